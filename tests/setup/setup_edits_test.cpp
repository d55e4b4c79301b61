// The configuration edits of the installation, against golden files.
#include "setup/SetupEdits.h"

#include "setup/FixtureTree.h"

#include <QFile>

#include <gtest/gtest.h>

namespace kwx::setup {
namespace {

using test::FixtureTree;

// A file that cannot be read yields a text with its path, so a comparison with it fails and shows
// which file was meant.
QByteArray readFile(const QString &path)
{
    QFile input(path);
    return input.open(QIODevice::ReadOnly) ? input.readAll() : QByteArray("<missing " + path.toUtf8() + ">");
}

QString fixture(const char *name)
{
    return QStringLiteral(KWX_SOURCE_DIR "/tests/setup/fixtures/") + QLatin1String(name);
}

// A final line break leaves an empty last part, which is dropped: "a\nb\n" gives two lines and an
// empty text gives none. Only one is removed, so blank lines at the end of a file survive.
QStringList linesOf(const QByteArray &text)
{
    QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The reverse of linesOf() for text that ends in a line break. One is added in any case, so an
// empty list becomes a single "\n".
QByteArray textOf(const QStringList &lines)
{
    return lines.join(QLatin1Char('\n')).toUtf8() + '\n';
}

TEST(SetupEdits, ShippedSiteFileWithItsMarkersReplaced)
{
    ApacheMarkers markers;
    markers.apacheRoot = QStringLiteral("/etc/apache2/");
    markers.phpFolder = QStringLiteral("/etc/php/");
    markers.webPath = QStringLiteral("/srv/kwx/www/");
    markers.cgiFolder = QStringLiteral("/usr/lib/cgi-bin/");
    markers.iconFolder = QStringLiteral("/usr/share/apache2/icons/");
    // This reads the site file from the source tree and not a fixture, so a change to that file
    // needs the same change in the golden file.
    const QStringList site = linesOf(readFile(QStringLiteral(KWX_SOURCE_DIR "/ServerParts/apache/kwx02.conf")));
    EXPECT_EQ(textOf(toReplaceMarkers(site, markers)).toStdString(), readFile(fixture("kwx02.conf.golden")).toStdString());
}

TEST(SetupEdits, EveryOccurrenceOfEveryMarkerWithBackslashesTurned)
{
    // By position the five values replace #####001 to #####005. The first line becomes "/a//a/
    // b/c/mod.so": both #####001 are replaced and the backslash is turned. #####006 and ####001,
    // with four signs, are no markers and stay.
    ApacheMarkers markers{QStringLiteral("/a/"), QStringLiteral("b\\c"), QStringLiteral("/w/"), QStringLiteral("/x/"),
                          QStringLiteral("/i/")};
    const QStringList lines = {QStringLiteral("#####001#####001 #####002/mod.so"),
                               QStringLiteral("x #####003 #####004 #####005 #####006 ####001")};
    const QStringList expected = {QStringLiteral("/a//a/ b/c/mod.so"), QStringLiteral("x /w/ /x/ /i/ #####006 ####001")};
    EXPECT_EQ(toReplaceMarkers(lines, markers), expected);
}

TEST(SetupEdits, DebianPortsFileListensOnTheTypedPort)
{
    FixtureTree tree;
    tree.copyFixture(QStringLiteral("debian-apache"), QString());
    const QStringList ports = linesOf(tree.read(QStringLiteral("/etc/apache2/ports.conf")));
    EXPECT_EQ(textOf(toSetListenPort(ports, QStringLiteral("8443"))).toStdString(),
              readFile(fixture("debian-ports.conf.golden")).toStdString());
}

TEST(SetupEdits, ListenLinesOutsideModuleBlocks)
{
    struct Case {
        QStringList lines;
        QStringList expected;
    };
    // In order: an empty file gains the line; the first Listen takes the new port and keeps its
    // indent while the second is dropped; one inside a module block stays and a new one is added
    // at the end; a comment and ListenBacklog do not count as Listen.
    const Case cases[] = {
        {{}, {QStringLiteral("Listen 81")}},
        {{QStringLiteral("  Listen 80"), QStringLiteral("Listen 8080")}, {QStringLiteral("  Listen 81")}},
        {{QStringLiteral("<IfModule ssl_module>"), QStringLiteral("Listen 443"), QStringLiteral("</IfModule>")},
         {QStringLiteral("<IfModule ssl_module>"), QStringLiteral("Listen 443"), QStringLiteral("</IfModule>"),
          QStringLiteral("Listen 81")}},
        {{QStringLiteral("# Listen 80"), QStringLiteral("ListenBacklog 5")},
         {QStringLiteral("# Listen 80"), QStringLiteral("ListenBacklog 5"), QStringLiteral("Listen 81")}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(toSetListenPort(c.lines, QStringLiteral("81")), c.expected) << c.lines.join(QLatin1Char('|')).toStdString();
}

TEST(SetupEdits, SessionPathInDebiansPhpIni)
{
    FixtureTree tree;
    // toSETSessionPath works on the file itself, so it gets a copy and the fixture stays as it
    // was. The result is then read back from disk.
    QFile::copy(fixture("php.ini"), tree.path(QStringLiteral("/php.ini")));
    ASSERT_FALSE(toSETSessionPath(tree.path(QStringLiteral("/php.ini")), QStringLiteral("/var/lib/php/sessions/")).isEmpty());
    EXPECT_EQ(tree.read(QStringLiteral("/php.ini")).toStdString(), readFile(fixture("php.ini.golden")).toStdString());
}

} // namespace
} // namespace kwx::setup
