#pragma once

#include "database/ConnectionString.h"
#include "database/Schema.h"

#include <QString>
#include <QStringList>

// The setup wizard's own connection to the PostgreSQL server, its checks
// for an existing product database or login, and the creation of the
// database. Nothing here shows a window or writes the error log: every
// step answers a WizardAnswer, and the form shows its message (OK button
// only, information icon when `informationIcon`) and clears its success
// flag when `failed`. The one exception is a connection that cannot be
// opened: its message carries the cause on a second line, and the cause also
// goes to the error log.
namespace kwx::setup {

// Texts the form shows.
inline const QString kOpenFailedMessage = QStringLiteral("Progress toOpenConn - Cannot connect to database");
inline const QString kDatabaseQueryFailedMessage = QStringLiteral("Progress isDatabaseExist - Cannot connect to database");
inline const QString kUserQueryFailedMessage = QStringLiteral("Progress isUserExist - Cannot connect to database");
// "Database "db_KWX-02" is already exist." CR LF "Please rename or delete ..."
QString databaseExistsMessage();
// "User role "kwx-02" is already exist." CR LF "Please rename or delete ..."
QString userExistsMessage();

inline const QString kSuperuser = QStringLiteral("postgres");
inline const QString kMaintenanceDatabase = QStringLiteral("postgres");

struct WizardAnswer {
    bool value = false;           // opened / exists / created, as the call says
    bool failed = false;          // the step could not do its work: the installation has failed
    QString message;              // shown when not empty
    bool informationIcon = false; // the message box carries the information icon
};

// One connection at a time, to the server of the installation settings
// (host and port of [Database]). Calling order: toOpenConn, any number of
// checks, toCloseConn before the next toOpenConn (a second toOpenConn drops
// the first connection). The password travels in the connection string only
// and is never kept after the open.
class WizardDatabase {
public:
    // The server named by the installation settings of the program folder.
    WizardDatabase();
    explicit WizardDatabase(ServerAddress server);
    ~WizardDatabase();
    WizardDatabase(const WizardDatabase &) = delete;
    WizardDatabase &operator=(const WizardDatabase &) = delete;

    // value: the connection is open. On failure: failed, kOpenFailedMessage
    // with the cause (the server's or driver's reason: refused password, no
    // server, no answer in time, ...) on a second line; one error-log line
    // "toOpenConn" with the cause.
    WizardAnswer toOpenConn(const QString &login, const QString &password, const QString &database);
    // value: the server holds a database named exactly "db_KWX-02". A query
    // that cannot run (also: not open): failed, kDatabaseQueryFailedMessage,
    // value false.
    WizardAnswer isDatabaseExist();
    // value: the server holds a role named exactly "kwx-02"; failure as above
    // with kUserQueryFailedMessage.
    WizardAnswer isUserExist();
    // Closes whatever is open; never fails, harmless when nothing is open.
    void toCloseConn();
    bool isOpen() const;

private:
    WizardAnswer exists(const QString &statement, const QString &name, const QString &failureMessage);

    ServerAddress server_;
    QString connectionName_;
};

// The server the installation settings name: a Port that is not a port
// number fails with kOpenFailedMessage and the setting on a second line (one
// error-log line), before anything is installed; value true otherwise.
WizardAnswer checkServerSettings(const ServerAddress &server);

// The installation's step over an existing server: open as "postgres" on
// "postgres" with the typed superuser password, check the database, then the
// login, close. `value` true: neither exists, the installation may go on.
// Otherwise `failed` with the first message that applies (open failure,
// query failure, database exists, role exists); nothing was created.
WizardAnswer checkServerIsFree(const ServerAddress &server, const QString &superuserPassword);

// What the database creation needs beside the server.
struct WizardCreation {
    ServerAddress server;
    QString superuserPassword;     // typed on the component page
    QString databasePassword;      // installation setting, the login kwx-02's
    schema::DefaultRowValues defaults; // now, default digest, program folder
};
// The same from the installation settings of the program folder, with the
// current time and the program folder.
WizardCreation wizardCreationFromSettings(const QString &superuserPassword);

// Creates what is missing of the login, the database, its 106 tables and
// the default rows of the tables it makes; changes nothing that exists.
// value: everything is there afterwards. failed with a message when:
// the superuser cannot connect or is no superuser (kOpenFailedMessage and
// the cause on a second line, one error-log line; nothing created); the
// server refuses the installation's database password for the existing
// login (nothing created; the advice is to delete the login or give it that
// password); the existing login cannot log in for another cause (nothing
// created; the server's reason, no advice on the password); the existing
// database would not let the login connect, make its missing tables, or
// read, add, change or delete the rows of a table it has, or row level
// security, a trigger or a rule would change its writes, or a connection
// limit allows fewer sessions than the service opens (nothing created; the
// message names what it lacks on which table and advises the remedy); a
// statement waited beyond its bound for a lock another session holds (the
// message names that session); or anything is still missing at the end
// (what the run made or found, and what is missing).
WizardAnswer toCreateDatabase(const WizardCreation &creation);

} // namespace kwx::setup
