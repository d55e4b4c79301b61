#pragma once

#include <QString>

namespace kwx {

// The program's own configuration of the PostgreSQL ODBC driver.
//
// psqlODBC takes its logging switches from the [PostgreSQL Unicode] entry of
// the driver list that unixODBC finds through ODBCSYSINI and ODBCINSTINI
// (default /etc/odbcinst.ini), once, at the first connection of a process;
// later changes of the environment are not seen. With Debug=1 in that entry
// every connection string, passwords included, goes into a world-readable
// /tmp/mylog_<program>_<user><pid>.log before the Debug=0 of the string is
// read; with CommLog=1 (Debian's default) each process leaves a
// /tmp/psqlodbc_*.log. A driver manager trace ([ODBC] Trace=Yes in the same
// list, or in the user's own ~/.odbcinst.ini, which unixODBC reads whatever
// ODBCSYSINI says) records the connection string and every statement too.
// So the program never connects under the machine's list: before its first
// connection it writes a list of its own, whose Trace=No wins over the
// user's file,
//
//   [ODBC]
//   Trace=No
//
//   [PostgreSQL Unicode]
//   Driver=psqlodbcw.so      (the library Debian's package installs)
//   Debug=0
//   CommLog=0
//
// into a folder only its user may enter (0700), points ODBCSYSINI at that
// folder and removes ODBCINSTINI. Commands the program starts inherit it.
//
// `folder` is made when missing (and the folders above it, a program folder
// not made yet); an existing one must be a folder (not a
// link) owned by the process's user, and is given mode 0700. The list is
// rewritten (atomically) only when it differs; a list that differs (one the
// user edited, or the copy of the machine's list that earlier versions of
// scripts/run.sh kept there) is first moved aside to
// odbcinst.ini.saved-YYYYMMDD-HHMMSS, whose path is put in `savedCopy`
// (left empty when nothing was moved). Answers false with `error`
// when the folder or the list cannot be made; the environment is then left
// as it was, and every connection of the process is refused (see
// requireOwnDriverConfiguration). Call it once, before the first
// connection.
bool useOwnDriverConfiguration(const QString &folder, QString *error = nullptr, QString *savedCopy = nullptr);

// The folder of the program's driver list: "odbc" in the program folder.
QString ownDriverConfigurationFolder();

// Raises KwxError unless the program's own driver list is in use: every
// connection of the program goes through this check first.
void requireOwnDriverConfiguration();

} // namespace kwx
