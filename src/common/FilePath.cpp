#include "common/FilePath.h"

#include "common/ErrorLog.h"

#include <algorithm>

namespace kwx {

bool isControlCharacter(QChar character)
{
    const char16_t code = character.unicode();
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

QString withoutControlCharacters(const QString &text)
{
    QString shown = text;
    std::replace_if(shown.begin(), shown.end(), isControlCharacter, QChar(u'?'));
    return shown;
}

bool isUsablePath(const QString &procedure, std::initializer_list<QString> paths)
{
    for (const QString &path : paths) {
        if (std::any_of(path.begin(), path.end(), isControlCharacter)) {
            logErrorNumber(procedure, kErrorBadFileName, withoutControlCharacters(path));
            return false;
        }
    }
    return true;
}

} // namespace kwx
