#include "common/KwxError.h"

namespace kwx {

KwxError::KwxError(long number, const QString &description)
    : std::runtime_error(description.toStdString()), number_(number), description_(description)
{
}

void checkIndex(long index, long size)
{
    if (index < 0 || index >= size)
        throw KwxError(kErrorSubscriptOutOfRange, QStringLiteral("Subscript out of range"));
}

} // namespace kwx
