#include "setup/WebFolderCheck.h"

#include "common/FilePath.h"
#include "setup/ComponentDetection.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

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
    for (const char *tree : {"/etc", "/bin", "/sbin", "/boot", "/dev", "/proc", "/sys", "/run", "/root", "/usr/bin", "/usr/sbin"}) {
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
    return QString();
}

} // namespace kwx::setup
