/*
 * Holds the steps that settings handlers share around a record change: parameter checks that
 * refuse the request before anything is altered, and the system event written after a successful
 * save.
 */
#include "requests/SettingsChange.h"

#include "common/Encryption.h"
#include "common/KwxError.h"
#include "database/U_Database.h"
#include "notify/M_KWXEvent.h"

namespace kwx {

void writeSystemEvent(const RequestContext &context, const QString &code, int index, const QString &value)
{
    context.database().toCreateSystemEvent(
        toGENSystemEvent(code, context.userId, QStringLiteral("1"), QStringLiteral("-"), index, value));
}

int settingsKeyParameter(const QString &text, int first, int last, const char *what)
{
    // isDigit also accepts digits of other scripts, so the limit of 128 keeps the key to ASCII.
    const bool twoDigits = text.size() == 2 && text[0].isDigit() && text[0].unicode() < 128 && text[1].isDigit()
                           && text[1].unicode() < 128;
    // The -1 falls below a first of 0 or more, so malformed text and numbers out of range share
    // one refusal.
    const int number = twoDigits ? text.toInt() : -1;
    if (number < first || number > last)
        refuseRequest(QStringLiteral("%1 is not two digits %2 to %3")
                          .arg(QLatin1String(what))
                          .arg(first, 2, 10, QLatin1Char('0'))
                          .arg(last, 2, 10, QLatin1Char('0')));
    return number;
}

QString passwordDigestParameter(const QString &text, const char *what)
{
    try {
        return toEncryptStr(text);
    } catch (const KwxError &) {
        // Only the parameter's name enters the reason, which turns the digest error into an
        // ordinary refusal.
        refuseRequest(QStringLiteral("%1 holds a character beyond Latin-1").arg(QLatin1String(what)));
    }
}

void requireParameter(bool accepted, const char *reason)
{
    if (!accepted)
        refuseRequest(QLatin1String(reason));
}

} // namespace kwx
