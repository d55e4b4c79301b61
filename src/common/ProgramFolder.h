#pragma once

#include <QString>

namespace kwx {

// The program folder holds Config.ini, the installation settings, Error/,
// EmailServ/Cache/ and the web interface files. It is decided once, at the
// start, before anything reads it (configureProgramFolder): the --home
// option, else the KWX_HOME environment variable, else the folder of the
// executable (links resolved); never the current folder, so a service
// manager that starts the program from "/" does not make "/" its folder.
// Absolute, without a trailing slash.
QString programFolder();
void setProgramFolder(const QString &folder);

// Decides the program folder: `homeArgument` (the value of --home; a
// relative one is taken from the current folder) when not empty, else
// KWX_HOME when set and not empty, else executableFolder().
void configureProgramFolder(const QString &homeArgument);

// The folder of the running executable, from /proc/self/exe.
QString executableFolder();

} // namespace kwx
