#include "setup/WebFolderCheck.h"

#include "common/FilePath.h"
#include "setup/ComponentDetection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>

namespace kwx::setup {
namespace {

// Folders of the program folder that may not be published.
const QString kKitFolder = QStringLiteral("ServerParts");
const QString kWebSourceFolder = QStringLiteral("KWX-02");

// "/usr", "/etc/ssl": cleaned, without a trailing "/" (but "/" itself).
bool isSystemFolder(const QString &path)
{
    for (const char *itself : {"/", "/usr", "/var", "/home"}) {
        if (path == QLatin1String(itself))
            return true;
    }
    for (const char *tree : {"/etc", "/bin", "/sbin", "/boot", "/dev", "/proc", "/sys", "/run", "/root", "/usr/bin", "/usr/sbin",
                             "/var/log"}) {
        if (pathHolds(QLatin1String(tree), path))
            return true;
    }
    // The library folders, /lib* and (where /lib links there) /usr/lib*.
    for (const char *parent : {"/", "/usr/"}) {
        const QString parentText = QLatin1String(parent);
        if (path.startsWith(parentText) && path.mid(parentText.size()).startsWith(QLatin1String("lib")))
            return true;
    }
    return false;
}

QString withSlash(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// The first folder of `path` (a folder of the machine, cleaned), from the
// top, that every user may write to: looked up below `base` (the system
// root, or "" for the machine itself). "" when there is none.
QString firstOpenFolder(const QString &base, const QString &path)
{
    const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString folder;  // "" for "/"
    for (qsizetype level = 0; level <= names.size(); ++level) {
        if (level > 0)
            folder += QLatin1Char('/') + names.at(level - 1);
        const QString shown = folder.isEmpty() ? QStringLiteral("/") : folder;
        struct stat status {};
        if (::stat(QFile::encodeName(base + shown).constData(), &status) != 0)
            break;
        if (S_ISDIR(status.st_mode) && (status.st_mode & S_IWOTH) != 0)
            return shown;
    }
    return QString();
}

QChar firstWideCharacter(const QString &text)
{
    for (const QChar character : text) {
        if (character.unicode() > 0xFF)
            return character;
    }
    return QChar();
}

} // namespace

QString webFolderRefusal(const QString &folder, const ComponentDetection &detection, const QString &programFolder)
{
    const QString typed = QDir::cleanPath(folder);
    if (!folder.startsWith(QLatin1Char('/')) || typed == QLatin1String("/"))
        return QStringLiteral("The folder must be an absolute folder other than \"/\".");
    if (folder.size() > kLongestConfigValue)
        return QStringLiteral("The folder may hold at most %1 characters.").arg(kLongestConfigValue);
    const QChar wide = firstWideCharacter(folder);
    if (!wide.isNull()) {
        // Surrogate pairs are named whole.
        const qsizetype at = folder.indexOf(wide);
        const QString shown = wide.isHighSurrogate() ? folder.mid(at, 2) : QString(wide);
        return QStringLiteral("The folder may hold only single-byte (Latin-1) characters, not \"%1\".").arg(shown);
    }

    // The folder as it resolves on the machine: below the system root, or
    // outside it where a link leads there.
    const QString root = detection.systemRoot().isEmpty() ? QString() : resolvedPath(detection.systemRoot());
    const QString real = resolvedPath(detection.onSystem(typed));
    const QString onMachine = !root.isEmpty() && pathHolds(root, real) ? QDir::cleanPath(QLatin1Char('/') + real.mid(root.size())) : real;
    if (isSystemFolder(typed))
        return QStringLiteral("%1 is a folder of the system; Apache would publish it to everybody.").arg(folder);
    if (isSystemFolder(onMachine)) {
        return QStringLiteral("%1 leads to %2, a folder of the system; Apache would publish it to everybody.")
            .arg(folder, withSlash(onMachine));
    }

    const QString program = resolvedPath(programFolder);
    if (pathHolds(real, program)) {
        return real == program ? QStringLiteral("%1 is the program folder.").arg(folder)
                               : QStringLiteral("%1 holds the program folder %2.").arg(folder, program);
    }
    for (const QString &inner : {kKitFolder, kWebSourceFolder}) {
        const QString held = program + QLatin1Char('/') + inner;
        if (pathHolds(held, real))
            return QStringLiteral("%1 lies in %2 of the program folder.").arg(folder, withSlash(held));
    }
    // Whatever another user puts there would be published.
    const QString open = firstOpenFolder(!root.isEmpty() && pathHolds(root, real) ? root : QString(), onMachine);
    if (!open.isEmpty()) {
        return open == onMachine ? QStringLiteral("Every user may write to %1; Apache would publish their files to everybody.").arg(folder)
                                 : QStringLiteral("%1 lies in %2, which every user may write to; Apache would publish their "
                                                  "files to everybody.")
                                       .arg(folder, withSlash(open));
    }
    return QString();
}

} // namespace kwx::setup
