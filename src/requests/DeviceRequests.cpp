/*
 * Helpers that turn request parameters into indexes and device texts, and build the markers, queue
 * entries and events of device commands. The parameter checks refuse a bad request before the
 * caller has changed anything. A marker id is checked for room, then drawn, then written by
 * writeProcessMarker(), whose answer goes into commandEntry().
 */
#include "requests/DeviceRequests.h"

#include "common/HexNotation.h"
#include "common/Records.h"
#include "common/TextHelpers.h"
#include "database/U_Database.h"
#include "notify/M_KWXEvent.h"
#include "requests/RequestText.h"

namespace kwx {

// Levels count from 1 and indexes from 0: "7" gives 6. The code relies on refuseRequest() not
// returning, since level 0 would read group -1.
int groupIndexParameter(const QString &text)
{
    const int level = levelParameter(text, kGroupCount);
    if (level == 0)
        refuseRequest(QStringLiteral("group level is not a whole number 1 to 30"));
    if (g_IPDGroup(level - 1).GroupID == QLatin1String("-"))
        refuseRequest(QStringLiteral("group %1 is not configured").arg(levelText(level - 1)));
    return level - 1;
}

// Tests the range only; whether the slot holds a unit is left to the caller.
int unitIndexParameter(const QString &text)
{
    const int level = levelParameter(text, kFanUnitsPerGroup);
    if (level == 0)
        refuseRequest(QStringLiteral("fan unit level is not a whole number 1 to 16"));
    return level - 1;
}

bool isUnitAnswering(int g, int u)
{
    const T_FanUnit &unit = g_FanUnit(g, u);
    return unit.FanUnitStatus == QLatin1String("1") && unit.MaintenanceStatus == QLatin1String("0");
}

void requireMarkerRoom(const RequestContext &context, int suffixLength)
{
    // Reserves the digits of the longest draw, so acceptance does not depend on which numbers come
    // up.
    const int room = kMarkerIdWidth - kMarkerNumberDigits - suffixLength;
    if (context.requestId.size() > room)
        refuseRequest(QStringLiteral("request id of %1 characters leaves no room for its marker ids (%2 characters at most)")
                          .arg(context.requestId.size())
                          .arg(room));
}

QString processMarkerId(const RequestContext &context, const QString &suffix)
{
    requireMarkerRoom(context, int(suffix.size()));
    return context.requestId + randomNumbersText(3) + suffix;
}

QString writeProcessMarker(const RequestContext &context, int g, const QString &suffix)
{
    const QString id = processMarkerId(context, suffix);
    // The id is returned only after the marker is written, so a caller cannot queue a command
    // without one.
    context.service.toSETProcess(id, g);
    return id;
}

QString commandEntry(const QString &id, const QString &userId, const QString &command, const QString &special,
                     const QString &eventNumber)
{
    return QStringList{id, userId, command, special, eventNumber}.join(kRecordSeparator);
}

QString deviceText16(const QString &text)
{
    // The last argument makes leftJustified() cut as well as pad: 20 characters become the first
    // 16, "AB" gets 14 blanks.
    return text.leftJustified(16, QLatin1Char(' '), true);
}

QString deviceTextParameter(const QString &text)
{
    if (text.size() > kMaxDeviceTextParameter)
        refuseRequest(QStringLiteral("text longer than %1 characters").arg(kMaxDeviceTextParameter));
    // An empty text stays empty (the cleaning would log it as an error).
    return text.isEmpty() ? QString("") : toConvertStr2PureStr(text);
}

void writeUnitEvent(const RequestContext &context, const QString &code, int g, int u)
{
    context.database().toCreateDeviceEvent(
        g, toGENDeviceEvent(code, context.userId, QStringLiteral("1"), QStringLiteral("-"), g, u, 0, 0, QString()));
}

} // namespace kwx
