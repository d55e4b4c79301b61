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
    const QStringList subRequests = subRequestsOf(request.input);
    const RequestCode *limitedBy = nullptr;
    const int limit = requestIdLimit(subRequests, &limitedBy);
    // A request is carried out whole or not at all: its id is checked
    // against the bound of every one of its sub-requests before any runs.
    QString refusal;
    if (!isRequestIdText(request.requestId)) {
        refusal = QStringLiteral("request id is not 1 to ") + QString::number(kMaxRequestIdLength)
                  + QStringLiteral(" printable characters");
    } else if (request.requestId.size() > limit) {
        refusal = QStringLiteral("request id of ") + QString::number(request.requestId.size())
                  + QStringLiteral(" characters leaves no room for the marker ids of ") + QLatin1String(limitedBy->code)
                  + QStringLiteral(" (") + QString::number(limit) + QStringLiteral(" characters at most)");
    }
    if (refusal.isEmpty()) {
        for (const QString &subRequest : subRequests) {
            dispatchSubRequest(context, subRequest);
            yieldEvents();
        }
    } else {
        logErrorNumber(QStringLiteral("tmr_RequestHandler_Timer"), kErrorInvalidCall,
                       QStringLiteral("request ") + printableText(request.requestId) + QStringLiteral(": ") + refusal
                           + QStringLiteral("; request not carried out"));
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
