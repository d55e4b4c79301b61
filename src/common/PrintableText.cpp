/*
 * Tests text for printable ASCII and escapes the rest, one UTF-16 unit at a time.
 */
#include "common/PrintableText.h"

namespace kwx {

namespace {

bool isPrintable(char16_t code)
{
    return code >= 32 && code <= 126;
}

} // namespace

bool isPrintableAscii(const QString &text)
{
    // An empty text passes.
    for (const QChar character : text) {
        if (!isPrintable(character.unicode()))
            return false;
    }
    return true;
}

QString printableText(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar character : text) {
        const char16_t code = character.unicode();
        // Tested before isPrintable, which would accept a backslash: doubling it keeps a typed
        // \x0a distinct from an escaped line feed.
        if (code == u'\\')
            shown += QStringLiteral("\\\\");
        else if (isPrintable(code))
            shown += character;
        else if (code < 256)
            shown += QStringLiteral("\\x%1").arg(int(code), 2, 16, QLatin1Char('0'));
        else
            shown += QStringLiteral("\\u%1").arg(int(code), 4, 16, QLatin1Char('0'));
    }
    return shown;
}

} // namespace kwx
