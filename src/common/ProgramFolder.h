#pragma once

#include <QString>

namespace kwx {

// The program folder holds Config.ini, the installation settings, Error/,
// EmailServ/Cache/ and the web interface files. By default it is the folder
// of the executable; the --home option or the KWX_HOME environment variable
// points it elsewhere. Absolute, without a trailing slash.
QString programFolder();
void setProgramFolder(const QString &folder);

// Applies KWX_HOME and a "--home DIR" / "--home=DIR" argument, in that order
// of precedence (the argument wins). Call once at start.
void configureProgramFolder(int argc, char **argv);

} // namespace kwx
