#include "common/FilePath.h"

#include "common/ErrorLog.h"
#include "common/PrintableText.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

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

QString resolvedPath(const QString &path)
{
    QString existing = QDir::cleanPath(path);
    QString rest;
    while (!QFileInfo::exists(existing)) {
        const QFileInfo level(existing);
        rest = rest.isEmpty() ? level.fileName() : level.fileName() + QLatin1Char('/') + rest;
        const QString parent = level.path();
        if (parent == existing)
            break;
        existing = parent;
    }
    QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = existing;
    return rest.isEmpty() ? canonical : QDir::cleanPath(canonical + QLatin1Char('/') + rest);
}

bool pathHolds(const QString &outer, const QString &inner)
{
    return inner == outer || inner.startsWith(outer == u"/" ? outer : outer + QLatin1Char('/'));
}

} // namespace kwx
