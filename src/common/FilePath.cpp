#include "common/FilePath.h"

#include "common/ErrorLog.h"
#include "common/PrintableText.h"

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

} // namespace kwx
