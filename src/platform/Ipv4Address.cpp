/*
 * Splits the text at its dots and shifts the four checked parts into one number, the first part
 * highest.
 */
#include "platform/Ipv4Address.h"

#include <QStringList>

namespace kwx::platform {

std::optional<quint32> parseDottedIPv4(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    quint32 address = 0;
    for (const QString &part : parts) {
        // split() keeps empty parts, so "1..2.3" gets this far with four; at most three digits
        // keep value below 1000.
        if (part.isEmpty() || part.size() > 3)
            return std::nullopt;
        // "010" would be octal to inet_addr: refuse it rather than guess.
        if (part.size() > 1 && part.front() == QLatin1Char('0'))
            return std::nullopt;
        int value = 0;
        for (QChar character : part) {
            if (character < QLatin1Char('0') || character > QLatin1Char('9'))
                return std::nullopt;
            value = value * 10 + (character.unicode() - '0');
        }
        if (value > 255)
            return std::nullopt;
        address = (address << 8) | quint32(value);
    }
    return address;
}

} // namespace kwx::platform
