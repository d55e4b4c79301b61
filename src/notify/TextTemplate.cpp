/*
 * Builds display text from Latin-1 patterns and word tables, keeping no state between calls.
 */
#include "notify/TextTemplate.h"

#include <cstring>

namespace kwx {

QString expandTemplate(const char *pattern, const std::function<QString(char)> &field)
{
    QString result;
    const std::size_t length = std::strlen(pattern);
    for (std::size_t i = 0; i < length; ++i) {
        // A brace without its partner two places on is copied as text. For "{G}" at 0, i becomes 2
        // and the loop continues at 3.
        if (pattern[i] == '{' && i + 2 < length && pattern[i + 2] == '}') {
            result += field(pattern[i + 1]);
            i += 2;
            continue;
        }
        result += QLatin1Char(pattern[i]);
    }
    return result;
}

QString WordTable::wordFor(const QString &value) const
{
    for (const ValueWord &entry : words) {
        if (value == QLatin1String(entry.value))
            return QString::fromLatin1(entry.word);
    }
    return QString::fromLatin1(otherwise);
}

} // namespace kwx
