#include "requests/DeviceRequests.h"

#include "common/HexNotation.h"
#include "common/Records.h"
#include "common/TextHelpers.h"
#include "database/U_Database.h"
#include "notify/M_KWXEvent.h"
#include "requests/RequestText.h"

namespace kwx {

namespace {

constexpr int kMarkerWidth = 25;  // Idx of tb_Process
constexpr int kMarkerDraws = 20;

} // namespace

int groupIndexParameter(const QString &text)
{
    const int level = levelParameter(text, kGroupCount);
    if (level == 0)
        refuseRequest(QStringLiteral("group level is not a whole number 1 to 30"));
    if (g_IPDGroup(level - 1).GroupID == QLatin1String("-"))
        refuseRequest(QStringLiteral("group %1 is not configured").arg(levelText(level - 1)));
    return level - 1;
}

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

QString writeProcessMarker(const RequestContext &context, int g, const QString &suffix)
{
    for (int draw = 0; draw < kMarkerDraws; ++draw) {
        const QString id = context.requestId + randomNumbersText(3) + suffix;
        if (id.size() > kMarkerWidth)
            continue;  // fewer digits may still fit
        if (context.database().isProcessExist(id))
            continue;
        context.service.toSETProcess(id, g);
        return id;
    }
    refuseRequest(QStringLiteral("no free process marker id of at most 25 characters"));
}

QString commandEntry(const QString &id, const QString &userId, const QString &command, const QString &special,
                     const QString &eventNumber)
{
    return QStringList{id, userId, command, special, eventNumber}.join(kRecordSeparator);
}

QString deviceText16(const QString &text)
{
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
