#include "requests/GroupRequests.h"

#include "common/DateTimeText.h"
#include "common/Records.h"
#include "common/TextHelpers.h"
#include "device/U_IPD.h"
#include "requests/DeviceRequests.h"

namespace kwx {

void toResumeIPDGroup(RequestContext &context, const QStringList &parameters)
{
    const int g = groupIndexParameter(parameters[0]);
    context.link(g).toControlIPDongle(false);
}

void toSearchFanUnit(RequestContext &context, const QStringList &parameters)
{
    const int g = groupIndexParameter(parameters[0]);
    U_IPD &link = context.link(g);
    for (int u = 0; u < kFanUnitsPerGroup; ++u) {
        if (g_FanUnit(g, u).FanUnitID != QLatin1String("-"))
            continue;
        context.service.toDELFanUnitRecords(g, u);
        context.service.toClearFanUnitSlot(g, u);
        link.toSETSearch(u, true);
        const QString unit = twoDigits(u);
        const QString marker = writeProcessMarker(context, g);
        link.toSETProfileList(u, commandEntry(marker, QStringLiteral("-"), QStringLiteral("0x25F") + unit + QStringLiteral("---"),
                                              QStringLiteral("1"), QStringLiteral("eCx0001")));
        link.toSETProfileList(u, commandEntry(QStringLiteral("KWX"), QStringLiteral("-"),
                                              QStringLiteral("0x01F") + unit + QStringLiteral("--") +
                                                  compactStamp(context.clock.now()),
                                              QStringLiteral("-"), QStringLiteral("-")));
    }
}

} // namespace kwx
