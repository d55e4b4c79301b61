#include "common/Encryption.h"

#include "common/C_MD5.h"

#include <algorithm>

namespace kwx {

QString toEncryptStr(const QByteArray &bytes)
{
    C_MD5 digest;
    QString reversed = digest.DigestStrToHexStr(bytes);
    std::reverse(reversed.begin(), reversed.end());
    // The reversed text is 32 ASCII characters: its UTF-8 bytes are its characters.
    return digest.DigestStrToHexStr(reversed);
}

QString toEncryptStr(const QString &text)
{
    return toEncryptStr(text.toUtf8());
}

} // namespace kwx
