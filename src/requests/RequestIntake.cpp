#include "requests/RequestIntake.h"

#include "common/ErrorLog.h"
#include "common/PrintableText.h"
#include "common/TextHelpers.h"
#include "database/U_Database.h"
#include "platform/Clock.h"
#include "requests/RequestContext.h"
#include "requests/RequestDispatch.h"
#include "requests/RequestText.h"

#include <QCoreApplication>

#include <exception>

namespace kwx {

namespace {

const QString kIntake = QStringLiteral("tmr_RequestHandler_Timer");

// One line for the text of a carried-out request that no sub-request ran:
// the sub-request a GS cuts off with everything after it, or text after the
// last sub-request without its end mark. Only its length and the code it
// would carry are shown: the rest may hold a password.
void logUnreadText(const TakenRequest &request)
{
    const QString unterminated = unterminatedText(request.input);
    if (!request.cut && unterminated.isEmpty())
        return;
    const QString dropped = request.cut ? unterminated + kGroupSeparator + request.cutOff : unterminated;
    QString what = request.cut ? QStringLiteral("a GS (Chr(29)) at character %1 of its Input cuts it")
                                     .arg(request.input.size() + 1)
                               : QStringLiteral("text after its last sub-request has no end mark (Chr(30))");
    what += QStringLiteral("; the %1 characters after its last whole sub-request are not carried out").arg(dropped.size());
    const SubRequest piece = parseSubRequest(unterminated);
    if (piece.code.size() == 5)
        what += QStringLiteral(" (code \"") + printableText(piece.code) + QStringLiteral("\")");
    logErrorNumber(kIntake, kErrorInvalidCall,
                   QStringLiteral("request ") + printableText(request.requestId) + QStringLiteral(": ") + what);
}

} // namespace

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
    if (room > 0) {
        // A fetch that fails takes no row; the next tick fetches again, and
        // the requests already waiting are carried out meanwhile.
        try {
            service_.database().toGETUserRequest(waiting_, int(room));
            fetchFailures_.succeeded();
        } catch (const std::exception &error) {
            fetchFailures_.failed(error);
        }
    }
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
    // The id is checked against the bound of every one of its sub-requests
    // before any runs: an id too long for one of them runs none of them.
    // Past that check the sub-requests run one by one, and one that is
    // refused or fails does not stop the others.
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
        logUnreadText(request);
        for (const QString &subRequest : subRequests) {
            dispatchSubRequest(context, subRequest);
            yieldEvents();
        }
    } else {
        logErrorNumber(kIntake, kErrorInvalidCall,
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
    // A pass that fails is not repeated before its time: the rows it
    // counted up already would be counted twice.
    try {
        service_.database().toDELUserRequest();
        ageingFailures_.succeeded();
    } catch (const std::exception &error) {
        ageingFailures_.failed(error);
    }
}

} // namespace kwx
