#pragma once

#include <QString>
#include <QStringList>

namespace kwx::setup {

// Reads the web path and the port of an existing Apache configuration,
// following the files it includes in Apache's own order (Debian keeps
// `Listen` in ports.conf and `DocumentRoot` in a site file):
//
// - a line whose first non-blank character is "#" is a comment; a line that
//   ends in "\" continues on the next;
// - directives are the line's first word, without regard to case;
// - `DocumentRoot`: the rest of the line, trimmed, without double quotes,
//   ending in "/";
// - `Listen`: its first argument; the port is the text after the last ":",
//   taken only when it passes isPort (an address without a usable port is
//   passed over);
// - `Include` / `IncludeOptional`: a file, a folder (every file in it) or a
//   wildcard in the last element, in name order; relative to the server root
//   (`ServerRoot`, else the folder of `configurationFile`);
// - `<IfModule name>` blocks of a module not loaded so far (`LoadModule`
//   lines; "!" negates) are passed over, so that Debian's ssl Listen 443
//   does not count while mod_ssl is off.
//
// Later lines replace earlier values: the last DocumentRoot and the last
// Listen win. A value that no line gives, or a file that cannot be read,
// leaves the argument as it was. `systemRoot` is put in front of every
// absolute path the configuration names ("" on the live machine; a fixture
// tree in tests); the values returned are the configuration's own paths.
void toGETApacheConf(const QString &configurationFile, QString &webPath, QString &port,
                     const QString &systemRoot = QString());

// The same reading, with where its values came from: the files read, in
// order, and the file of the last DocumentRoot, as the configuration names
// them (without `systemRoot`). A value no line gives is "".
struct ApacheConfigurationRead {
    QString webPath;
    QString webPathFile;
    QString port;
    QStringList files;
};
ApacheConfigurationRead readApacheConfiguration(const QString &configurationFile, const QString &systemRoot = QString());

} // namespace kwx::setup
