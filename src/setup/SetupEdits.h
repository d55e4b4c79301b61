#pragma once

#include <QString>
#include <QStringList>

namespace kwx::setup {

// The values of the five markers of the kit's Apache site file.
struct ApacheMarkers {
    QString apacheRoot;   // "#####001": Apache's configuration folder
    QString phpFolder;    // "#####002": PHP's configuration folder
    QString webPath;      // "#####003": the document root
    QString cgiFolder;    // "#####004": the CGI folder
    QString iconFolder;   // "#####005": the icon folder
};

// Every occurrence of each marker in every line replaced by its value, every
// "\" of the value written as "/"; everything else of each line is kept.
QStringList toReplaceMarkers(const QStringList &lines, const ApacheMarkers &markers);

// Apache's ports file with the new Apache listening on `port`: the first
// `Listen` line outside any <IfModule> block becomes "Listen <port>" (its
// indentation kept) and later such lines are dropped; the lines of
// <IfModule> blocks (Debian's ssl ports) are kept. With no such line,
// "Listen <port>" is appended.
QStringList toSetListenPort(const QStringList &lines, const QString &port);

// Sets section `Session` key `session.save_path` of a php.ini to `folder`
// through the project's INI writer; answers the file name, "" on failure.
QString toSETSessionPath(const QString &phpIniFile, const QString &folder);

} // namespace kwx::setup
