#include "requests/RequestText.h"

#include "common/TextHelpers.h"

namespace kwx {

namespace {

constexpr int kCodeStart = 4;
constexpr int kCodeLength = 5;

} // namespace

bool isDigits(const QString &text, int minimum, int maximum)
{
    if (text.size() < minimum || text.size() > maximum)
        return false;
    for (const QChar character : text) {
        if (character < QLatin1Char('0') || character > QLatin1Char('9'))
            return false;
    }
    return true;
}

TakenRequest splitTakenRequest(const QString &item)
{
    const QStringList parts = item.split(kGroupSeparator);
    TakenRequest request;
    request.requestId = parts.value(0);
    request.userId = parts.value(1);
    request.input = parts.value(2);
    request.cut = parts.size() > 3;
    request.cutOff = parts.mid(3).join(kGroupSeparator);
    return request;
}

QStringList subRequestsOf(const QString &input)
{
    QStringList parts = input.split(kRecordSeparator);
    parts.removeLast();  // the text after the last RS (all of it without RS)
    return parts;
}

QString unterminatedText(const QString &input)
{
    return input.mid(input.lastIndexOf(kRecordSeparator) + 1);
}

SubRequest parseSubRequest(const QString &text)
{
    SubRequest parsed;
    parsed.code = text.mid(kCodeStart, kCodeLength);
    const QStringList fields = text.split(kUnitSeparator);
    // Field 0 may be longer than the code: the code is still characters 5
    // to 9, and what follows it is not read, like the first four.
    parsed.wellFormed = fields.size() >= 2 && fields[0].size() >= kCodeStart + kCodeLength;
    parsed.parameters = fields.mid(2);
    return parsed;
}

bool isRequestIdText(const QString &text)
{
    return !text.isEmpty() && text.size() <= kMaxRequestIdLength && isPrintableAscii(text);
}

int levelParameter(const QString &text, int maximum)
{
    if (!isDigits(text, 1, 2))
        return 0;
    const int level = text.toInt();
    return level >= 1 && level <= maximum ? level : 0;
}

bool isTemperatureText(const QString &text)
{
    return isDigits(text, 1, 4);
}

} // namespace kwx
