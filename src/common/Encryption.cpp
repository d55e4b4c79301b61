#include "common/Encryption.h"

#include "common/C_MD5.h"

#include <algorithm>

namespace kwx {

QString toEncryptStr(const QString &text)
{
    C_MD5 digest;
    QString reversed = digest.DigestStrToHexStr(text);
    std::reverse(reversed.begin(), reversed.end());
    return digest.DigestStrToHexStr(reversed);
}

QString toEncryptStr(const QByteArray &bytes)
{
    // Every byte is the Latin-1 character of its code: no overflow here.
    return toEncryptStr(QString::fromLatin1(bytes));
}

} // namespace kwx
