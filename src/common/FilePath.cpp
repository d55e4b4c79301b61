/*
 * Checks path texts for control characters and works out where a path really leads. isUsablePath
 * judges the text alone, while resolvedPath reads the file system level by level. pathHolds
 * compares texts only, so both its paths need to be in resolved form for the answer to hold on
 * disk.
 */
#include "common/FilePath.h"

#include "common/ErrorLog.h"
#include "common/PrintableText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <unistd.h>

namespace kwx {

bool isControlCharacter(QChar character)
{
    const char16_t code = character.unicode();
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

bool isUsablePath(const QString &procedure, std::initializer_list<QString> paths)
{
    for (const QString &path : paths) {
        if (std::any_of(path.begin(), path.end(), isControlCharacter)) {
            logErrorNumber(procedure, kErrorBadFileName, printableText(path));
            return false;
        }
    }
    return true;
}

namespace {

// Links followed in one path at most, as the system does (ELOOP).
constexpr int kMostLinks = 40;

QString joined(const QString &folder, const QString &name)
{
    return folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
}

QString parentOf(const QString &folder)
{
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    // The parent of "/" and of "/a" is "/", so ".." can never climb above the root.
    return slash <= 0 ? QStringLiteral("/") : folder.left(slash);
}

// The text of the link `path`; "" when it is none.
QString linkText(const QString &path)
{
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer.data(), size_t(buffer.size()));
    // A link text that fills the whole buffer may have been cut short, so it counts as no link,
    // just as a failed read does.
    return length > 0 && length < buffer.size() ? QFile::decodeName(buffer.left(length)) : QString();
}

} // namespace

// Works through a list of names still to visit, with `resolved` as the part already settled. For
// "/a/l/../b" with l linking to "/x/y", the list becomes x, y, .., b and the result is "/x/b";
// cleaning the text first would wrongly give "/a/b".
QString resolvedPath(const QString &path)
{
    const QString absolute = QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
    QStringList pending = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString resolved = QStringLiteral("/");
    int links = 0;
    // Past a level that does not exist the rest is taken as written.
    bool missing = false;
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            resolved = parentOf(resolved);
            continue;
        }
        const QString next = joined(resolved, name);
        if (!missing) {
            // The link test comes before the existence test because exists() is false for a link
            // whose target is missing. After 40 links a further one is kept as a plain name, which
            // ends loops of links.
            const QString target = QFileInfo(next).isSymLink() && links < kMostLinks ? linkText(next) : QString();
            if (!target.isEmpty()) {
                ++links;
                // The target's names go in front of the remaining ones, so links inside the target
                // are resolved too. A relative target continues from the folder holding the link;
                // an absolute one restarts at the root.
                pending = target.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
                if (target.startsWith(QLatin1Char('/')))
                    resolved = QStringLiteral("/");
                continue;
            }
            missing = !QFileInfo::exists(next);
        }
        resolved = next;
    }
    return resolved;
}

bool pathHolds(const QString &outer, const QString &inner)
{
    // The added "/" keeps "/a" from holding "/ab". The root already ends in one, and "//" would
    // match nothing.
    return inner == outer || inner.startsWith(outer == u"/" ? outer : outer + QLatin1Char('/'));
}

} // namespace kwx
