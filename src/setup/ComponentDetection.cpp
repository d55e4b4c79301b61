/*
 * Looks for Apache, PHP and PostgreSQL by reading unit files, init scripts and version folders
 * below a root prefix. The probes open files through onSystem() but report paths without the
 * prefix, so a result can be compared with literals such as /usr/sbin and handed to onSystem()
 * again. What a probe reports then goes into the matching folder function, which turns the folder
 * of an executable or extension into the component's base folder. The object keeps only the root
 * string and caches no result, so the probes can run in any order.
 */
#include "setup/ComponentDetection.h"

#include "common/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QVersionNumber>

namespace kwx::setup {
namespace {

constexpr int kIniValueBuffer = 256;

const QStringList kUnitFolders = {
    QStringLiteral("/etc/systemd/system"),
    QStringLiteral("/run/systemd/system"),
    QStringLiteral("/lib/systemd/system"),
    QStringLiteral("/usr/lib/systemd/system"),
};
const QString kInitScriptFolder = QStringLiteral("/etc/init.d");

// A file that cannot be opened gives an empty list, which the callers treat like a file without a
// match.
QStringList readLines(const QString &file)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(input.readAll()).split(QLatin1Char('\n'));
}

// The folder of the first word of `command` that is an absolute path to
// `executable`; "" when there is none.
QString matchingFolder(const QString &command, const QString &executable)
{
    // Quotes, "=" and shell punctuation part words just as blanks do: DAEMON="/usr/sbin/httpd"
    // splits into DAEMON and /usr/sbin/httpd.
    static const QRegularExpression separators(QStringLiteral("[\\s\"'=;:()`|&<>]+"));
    for (const QString &word : command.split(separators, Qt::SkipEmptyParts)) {
        const qsizetype slash = word.lastIndexOf(QLatin1Char('/'));
        // Position 0 is skipped too: for "/httpd" the folder would be "", which callers read as no
        // match.
        if (slash <= 0 || !word.startsWith(QLatin1Char('/')))
            continue;
        // The whole last element is compared: /usr/lib/postgresql/15/bin/pg_ctl answers
        // /usr/lib/postgresql/15/bin.
        if (word.mid(slash + 1) == executable)
            return word.left(slash);
    }
    return {};
}

// A unit file: the ExecStart lines; the last matching one wins.
QString unitFileFolder(const QString &file, const QString &executable)
{
    QString folder;
    for (const QString &line : readLines(file)) {
        const QString trimmed = line.trimmed();
        // The "=" belongs to the test, so ExecStartPre= and ExecStartPost= lines are passed over.
        if (!trimmed.startsWith(QLatin1String("ExecStart=")))
            continue;
        const QString match = matchingFolder(trimmed.mid(10), executable);
        // A later ExecStart line that names another program must not wipe out an earlier match.
        if (!match.isEmpty())
            folder = match;
    }
    return folder;
}

// An init script: every line that is not a comment; the first match wins.
QString initScriptFolder(const QString &file, const QString &executable)
{
    for (const QString &line : readLines(file)) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1Char('#')))
            continue;
        const QString match = matchingFolder(trimmed, executable);
        if (!match.isEmpty())
            return match;
    }
    return {};
}

// Takes a folder that already has the root prefix and answers paths that have it too. The order by
// name makes the first match repeatable; a missing folder gives an empty list.
QStringList filesOf(const QString &folder, const QStringList &patterns)
{
    QStringList files;
    const QDir directory(folder);
    for (const QString &name : directory.entryList(patterns, QDir::Files, QDir::Name))
        files.append(directory.filePath(name));
    return files;
}

// Keeps the slash: "/opt/apache/bin" gives "/opt/apache/". A folder that already ends in "/" comes
// back unchanged, so callers cut that slash off first.
QString parentFolder(const QString &folder)
{
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : folder.left(slash + 1);
}

QString lastElement(const QString &folder)
{
    return folder.mid(folder.lastIndexOf(QLatin1Char('/')) + 1);
}

QString withSlash(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

} // namespace

// The paths appended by onSystem() begin with "/", so trailing slashes go; a root of "/" becomes
// "", the live machine.
ComponentDetection::ComponentDetection(QString systemRoot) : root_(std::move(systemRoot))
{
    while (root_.endsWith(QLatin1Char('/')))
        root_.chop(1);
}

bool ComponentDetection::isServiceExist(const QString &executable, QString &folder) const
{
    folder.clear();
    for (const QString &unitFolder : kUnitFolders) {
        for (const QString &file : filesOf(onSystem(unitFolder), {QStringLiteral("*.service")})) {
            const QString match = unitFileFolder(file, executable);
            if (!match.isEmpty()) {
                folder = match;
                return true;
            }
        }
    }
    for (const QString &file : filesOf(onSystem(kInitScriptFolder), {QStringLiteral("*")})) {
        const QString match = initScriptFolder(file, executable);
        if (!match.isEmpty()) {
            folder = match;
            return true;
        }
    }
    return false;
}

bool ComponentDetection::isApacheExist(QString &apachePath) const
{
    for (const QString &name : {QStringLiteral("apache2"), QStringLiteral("httpd")}) {
        if (isServiceExist(name, apachePath))
            return true;
    }
    // Reached only when neither name has a service; isServiceExist() has then left `apachePath`
    // empty, and it stays so when this test fails as well.
    if (QFileInfo(onSystem(QStringLiteral("/usr/sbin/apache2"))).isFile()
        && QFileInfo(onSystem(QStringLiteral("/etc/apache2"))).isDir()) {
        apachePath = QStringLiteral("/usr/sbin");
        return true;
    }
    return false;
}

bool ComponentDetection::isPostgreSQLExist(QString &postgreSQLPath) const
{
    if (isServiceExist(QStringLiteral("pg_ctl"), postgreSQLPath))
        return true;
    // Here pg_ctl is found by its place on disk: a version folder /usr/lib/postgresql/15 gives the
    // answer /usr/lib/postgresql/15/bin.
    const QString version = newestVersionFolder(QStringLiteral("/usr/lib/postgresql"), QStringLiteral("bin/pg_ctl"));
    if (version.isEmpty())
        return false;
    postgreSQLPath = version + QStringLiteral("/bin");
    return true;
}

bool ComponentDetection::isPHPExist(QString &phpPath, QString &phpIniFile) const
{
    const QString version = newestVersionFolder(QStringLiteral("/etc/php"), QStringLiteral("apache2/php.ini"));
    if (version.isEmpty())
        return false;
    phpIniFile = version + QStringLiteral("/apache2/php.ini");
    QString value;
    // The file is read below the root, while `phpIniFile` itself stays without the prefix for the
    // caller.
    toGETIniFile(QStringLiteral("PHP"), QStringLiteral("extension_dir"), value, onSystem(phpIniFile), kIniValueBuffer);
    value.remove(QLatin1Char('\''));
    value.remove(QLatin1Char('"'));
    phpPath = value;
    return true;
}

QString ComponentDetection::apacheRootFolder(const QString &apachePath) const
{
    if (apachePath.isEmpty())
        return {};
    // Must come before the general "sbin" rule, which would turn /usr/sbin into /usr/.
    if (apachePath == QLatin1String("/usr/sbin") && QFileInfo(onSystem(QStringLiteral("/etc/apache2"))).isDir())
        return QStringLiteral("/etc/apache2/");
    const QString last = lastElement(apachePath);
    if (last == QLatin1String("bin") || last == QLatin1String("sbin"))
        return parentFolder(apachePath);
    return withSlash(apachePath);
}

// Expects a root that ends in "/", as apacheRootFolder() gives it, because the names are appended
// directly.
QString ComponentDetection::apacheConfigurationFile(const QString &apacheRoot) const
{
    if (apacheRoot.isEmpty())
        return {};
    for (const QString &name : {QStringLiteral("conf/httpd.conf"), QStringLiteral("apache2.conf"), QStringLiteral("httpd.conf")}) {
        if (QFileInfo(onSystem(apacheRoot + name)).isFile())
            return apacheRoot + name;
    }
    return {};
}

QString ComponentDetection::phpFolder(const QString &phpPath, const QString &phpIniFile)
{
    if (phpPath.isEmpty() || phpPath == QLatin1String("#NULL") || !phpPath.startsWith(QLatin1Char('/'))) {
        // No usable extension folder: the folder above the SAPI's folder.
        if (phpIniFile.isEmpty())
            return {};
        // /etc/php/8.2/apache2/php.ini gives /etc/php/8.2/apache2/, and without its last slash
        // that gives /etc/php/8.2/.
        return parentFolder(parentFolder(phpIniFile).chopped(1));
    }
    QString folder = phpPath;
    // With a slash left at the end the last element would be "" and "ext" would not be recognised;
    // the size test keeps "/" itself.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    if (lastElement(folder) == QLatin1String("ext"))
        return parentFolder(folder);
    return withSlash(folder);
}

QString ComponentDetection::postgreSQLFolder(const QString &postgreSQLPath)
{
    if (postgreSQLPath.isEmpty())
        return {};
    if (lastElement(postgreSQLPath) == QLatin1String("bin"))
        return parentFolder(postgreSQLPath);
    return withSlash(postgreSQLPath);
}

bool ComponentDetection::isSystemdRunning() const
{
    return QFileInfo(onSystem(QStringLiteral("/run/systemd/system"))).isDir();
}

// Versions are compared as numbers, so 10 beats 9 although "10" sorts before "9" by name.
QString ComponentDetection::newestVersionFolder(const QString &parent, const QString &inside) const
{
    QString best;
    QVersionNumber bestVersion;
    const QDir folder(onSystem(parent));
    for (const QString &name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        qsizetype suffix = 0;
        const QVersionNumber version = QVersionNumber::fromString(name, &suffix);
        // The whole name must be a version: "8.2-old" stops at position 3 of 7 and is skipped.
        if (version.isNull() || suffix != name.size())
            continue;
        // A newer folder without the wanted file must not hide an older one that has it.
        if (!QFileInfo(folder.filePath(name) + QLatin1Char('/') + inside).isFile())
            continue;
        if (best.isEmpty() || version > bestVersion) {
            best = parent + QLatin1Char('/') + name;
            bestVersion = version;
        }
    }
    return best;
}

} // namespace kwx::setup
