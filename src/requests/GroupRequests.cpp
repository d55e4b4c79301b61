/*
 * Handles two requests on a whole group through its link: letting a link that gave up connect
 * again, and queueing a status query and a clock-set command for each empty unit slot. The search
 * itself only clears slots and fills command queues.
 */
#include "requests/GroupRequests.h"

#include "common/DateTimeText.h"
#include "common/Records.h"
#include "common/TextHelpers.h"
#include "device/U_IPD.h"
#include "requests/DeviceRequests.h"

#include <exception>

namespace kwx {

void toResumeIPDGroup(RequestContext &context, const QStringList &parameters)
{
    const int g = groupIndexParameter(parameters[0]);
    context.link(g).toControlIPDongle(false);
}

// A marker that cannot be stored costs the marker only: every empty slot is
// searched, and the first such failure is raised once the search is queued.
void toSearchFanUnit(RequestContext &context, const QStringList &parameters)
{
    // Comes before the loop so that a refusal leaves every slot and queue as it was.
    requireMarkerRoom(context);
    const int g = groupIndexParameter(parameters[0]);
    U_IPD &link = context.link(g);
    std::exception_ptr markerFailure;
    for (int u = 0; u < kFanUnitsPerGroup; ++u) {
        // A FanUnitID of "-" marks an empty slot; occupied slots keep their records and get no
        // search.
        if (g_FanUnit(g, u).FanUnitID != QLatin1String("-"))
            continue;
        context.service.toDELFanUnitRecords(g, u);
        context.service.toClearFanUnitSlot(g, u);
        link.toSETSearch(u, true);
        const QString unit = twoDigits(u);
        const QString marker = processMarkerId(context);
        // For slot 4 the command reads "0x25F04---". It carries the same marker id that is stored
        // as the process below.
        link.toSETProfileList(u, commandEntry(marker, QStringLiteral("-"), QStringLiteral("0x25F") + unit + QStringLiteral("---"),
                                              QStringLiteral("1"), QStringLiteral("eCx0001")));
        try {
            // The query is already queued here, so a failure must not end the loop before the
            // clock-set command is queued too.
            context.service.toSETProcess(marker, g);
        } catch (...) {
            if (!markerFailure)
                markerFailure = std::current_exception();
        }
        link.toSETProfileList(u, commandEntry(QStringLiteral("KWX"), QStringLiteral("-"),
                                              QStringLiteral("0x01F") + unit + QStringLiteral("--") +
                                                  compactStamp(context.clock.now()),
                                              QStringLiteral("-"), QStringLiteral("-")));
    }
    if (markerFailure)
        std::rethrow_exception(markerFailure);
}

} // namespace kwx
