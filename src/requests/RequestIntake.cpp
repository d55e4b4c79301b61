#include "requests/RequestIntake.h"

#include "common/ErrorLog.h"
#include "common/PrintableText.h"
#include "database/U_Database.h"
#include "platform/Clock.h"
#include "requests/RequestContext.h"
#include "requests/RequestDispatch.h"
#include "requests/RequestText.h"

#include <QCoreApplication>

#include <exception>

namespace kwx {

RequestIntake::RequestIntake(ServiceContext &service, QStringList &waiting, std::function<void()> yield)
    : service_(service), waiting_(waiting), yield_(std::move(yield))
{
}

void RequestIntake::yieldEvents()
{
    if (yield_) {
        yield_();
        return;
    }
    YieldScope scope(service_.yieldDepth());
    QCoreApplication::processEvents();
}

void RequestIntake::tmr_RequestHandler_Timer()
{
    const qsizetype room = kWaitingLimit - waiting_.size();
    if (room > 0)
        service_.database().toGETUserRequest(waiting_, int(room));
    if (waiting_.isEmpty())
        return;
    carryOut(waiting_.takeFirst());
}

void RequestIntake::carryOut(const QString &item)
{
    const TakenRequest request = splitTakenRequest(item);
    RequestContext context{service_, platform::clock(), request.requestId, request.userId};
    if (isRequestIdText(request.requestId)) {
        for (const QString &subRequest : subRequestsOf(request.input)) {
            dispatchSubRequest(context, subRequest);
            yieldEvents();
        }
    } else {
        // Refused as a whole, before any of its sub-requests runs.
        logErrorNumber(QStringLiteral("tmr_RequestHandler_Timer"), kErrorInvalidCall,
                       QStringLiteral("request %1: request id is not 1 to %2 printable characters; request not carried out")
                           .arg(printableText(request.requestId))
                           .arg(kMaxRequestIdLength));
    }
    try {
        service_.database().toDELProcess(request.requestId);
    } catch (const std::exception &) {
        // The web interface's own marker; a failure here is of no consequence.
    }
}

void RequestIntake::tmr_RequestTimeout_Timer()
{
    if (m_RequestTimeoutCount > 0) {
        --m_RequestTimeoutCount;
        return;
    }
    m_RequestTimeoutCount = kAgeingTicks;
    service_.database().toDELUserRequest();
}

} // namespace kwx
