/*
 * Turns the text of one sub-request into a call of its handler. A constant table ties each code to
 * its family, parameter count, log name and handler, and one lookup in it serves both the dispatch
 * and the bound on the request id. The dispatch runs its checks in a fixed order (empty text,
 * code, form, parameter count, login), and the handler runs only when they pass. Refusals and
 * standard exceptions end here as a log line, so the caller can go on with the next sub-request.
 * The intake asks for the id bound before it dispatches anything.
 */
#include "requests/RequestDispatch.h"

#include "common/ErrorLog.h"
#include "common/KwxError.h"
#include "common/PrintableText.h"
#include "database/U_Database.h"
#include "requests/AlarmMailRequests.h"
#include "requests/FanUnitRequests.h"
#include "requests/GeneralRequests.h"
#include "requests/GroupSetupRequests.h"
#include "requests/GroupRequests.h"
#include "requests/LoginRequests.h"
#include "requests/MonthlyReports.h"
#include "requests/RequestText.h"
#include "requests/SensorRequests.h"
#include "requests/UserRequests.h"

#include <exception>

namespace kwx {

namespace {

using F = RequestFamily;

// The lookup returns the first match, so a code entered twice would hide its second row. The last
// value is set only for FDT04 and FDT05; the other rows keep the default of 0.
constexpr RequestCode kCodes[] = {
    {"0x001", F::Login, 3, "toLoginUser", toLoginUser},
    {"0x002", F::Login, 1, "toLogoutUser", toLogoutUser},
    {"0x003", F::Group, 1, "toResumeIPDGroup", toResumeIPDGroup},
    {"0x004", F::Group, 1, "toSearchFanUnit", toSearchFanUnit},
    {"FDT01", F::FanUnit, 3, "toChangeUnitRack", toChangeUnitRack},
    {"FDT02", F::FanUnit, 3, "toChangeUnitPosition", toChangeUnitPosition},
    {"FDT03", F::FanUnit, 3, "toChangeUnitCFM", toChangeUnitCFM},
    {"FDT04", F::FanUnit, 3, "toSwitchAllFanOFF", toSwitchAllFanOFF, 1},
    {"FDT05", F::FanUnit, 3, "toSwitchAllFanON", toSwitchAllFanON, 1},
    {"FDT06", F::FanUnit, 4, "toSwitchFanOFF", toSwitchFanOFF},
    {"FDT07", F::FanUnit, 4, "toSwitchFanON", toSwitchFanON},
    {"FDT08", F::FanUnit, 3, "toChangeUnitMaintenance", toChangeUnitMaintenance},
    {"FDT09", F::FanUnit, 2, "toDisableUnitMonitoring", toDisableUnitMonitoring},
    {"SDT01", F::Sensor, 4, "toDeactivateTempSensor", toDeactivateTempSensor},
    {"SDT02", F::Sensor, 4, "toActivateTempSensor", toActivateTempSensor},
    {"SDT03", F::Sensor, 4, "toChangeAutoCFMControl", toChangeAutoCFMControl},
    {"SDT04", F::Sensor, 4, "toChangeTempLocation", toChangeTempLocation},
    {"SDT05", F::Sensor, 5, "toChangeTempAlarm", toChangeTempAlarm},
    {"SDT06", F::Sensor, 5, "toChangeTempRisingAlert", toChangeTempRisingAlert},
    {"USE01", F::User, 3, "toChangeAdministrator", toChangeAdministrator},
    {"USE02", F::User, 2, "toChangeAdministratorPassword", toChangeAdministratorPassword},
    {"USE03", F::User, 4, "toAddOperator", toAddOperator},
    {"USE04", F::User, 2, "toDeleteOperator", toDeleteOperator},
    {"USE05", F::User, 3, "toChangeOperator", toChangeOperator},
    {"USE06", F::User, 2, "toChangeOperatorPassword", toChangeOperatorPassword},
    {"SET01", F::GroupSetup, 2, "toDeactivateIPDGroup", toDeactivateIPDGroup},
    {"SET02", F::GroupSetup, 4, "toActivateIPDGroup", toActivateIPDGroup},
    {"SET03", F::GroupSetup, 2, "toChangeIPDGroupIPAddress", toChangeIPDGroupIPAddress},
    {"SET04", F::GroupSetup, 2, "toChangeIPDGroupPassword", toChangeIPDGroupPassword},
    {"SET05", F::GroupSetup, 2, "toDisableCmdPassword", toDisableCmdPassword},
    {"SET06", F::GroupSetup, 3, "toEnableCmdPassword", toEnableCmdPassword},
    {"SET07", F::GroupSetup, 2, "toChangeCmdPassword", toChangeCmdPassword},
    {"ALA01", F::AlarmMail, 1, "toDisableAlarm", toDisableAlarm},
    {"ALA02", F::AlarmMail, 1, "toEnableAlarm", toEnableAlarm},
    {"ALA03", F::AlarmMail, 1, "toChangeSMTPServer", toChangeSMTPServer},
    {"ALA04", F::AlarmMail, 1, "toChangeSMTPPort", toChangeSMTPPort},
    {"ALA05", F::AlarmMail, 1, "toChangeSMTPAuthentication", toChangeSMTPAuthentication},
    {"ALA06", F::AlarmMail, 1, "toChangeSMTPSecure", toChangeSMTPSecure},
    {"ALA07", F::AlarmMail, 1, "toChangeUserEmail", toChangeUserEmail},
    {"ALA08", F::AlarmMail, 1, "toChangeUserName", toChangeUserName},
    {"ALA09", F::AlarmMail, 1, "toChangeUserPw", toChangeUserPw},
    {"ALA10", F::AlarmMail, 1, "toChangeMailInterval", toChangeMailInterval},
    {"ALA11", F::AlarmMail, 2, "toChangeMailRecipient", toChangeMailRecipient},
    {"GEN01", F::General, 1, "toChangeRefreshRate", toChangeRefreshRate},
    {"GEN02", F::General, 1, "toChangeScanRate", toChangeScanRate},
    {"GEN03", F::General, 1, "toChangeTempUnit", toChangeTempUnit},
    {"BAC01", F::Backup, 1, "toDisableDailyBackup", toDisableDailyBackup},
    {"BAC02", F::Backup, 1, "toEnableDailyBackup", toEnableDailyBackup},
    {"BAC03", F::Backup, 1, "toChangeBackupPath", toChangeBackupPath},
    {"REP01", F::Report, 5, "toReportFanUnitLog", toReportFanUnitLog},
    {"REP02", F::Report, 5, "toReportFanLog", toReportFanLog},
    {"REP03", F::Report, 5, "toReportDeviceEventLog", toReportDeviceEventLog},
};

// Stands in as the procedure name when the code is unknown and there is no handler name to log.
const QString kDispatcher = QStringLiteral("tmr_RequestHandler_Timer");

// "request R1 FDT01"; the code only when it is one of the table. The request
// id names the row in every line, so the lines of different rows differ.
QString requestName(const RequestContext &context, const RequestCode *code)
{
    QString name = QStringLiteral("request ") + printableText(context.requestId);
    if (code)
        name += QLatin1Char(' ') + QLatin1String(code->code);
    return name;
}

// " (request R1 FDT01)", after the description of a failure.
QString requestNamed(const RequestContext &context, const RequestCode *code)
{
    return QStringLiteral(" (") + requestName(context, code) + QLatin1Char(')');
}

// "request R1 FDT01: reason".
void logRefusal(const QString &procedure, const RequestContext &context, const RequestCode *code, const QString &reason)
{
    // A null code is allowed here and gives "request R1: reason". Refusals share this one error
    // number, while failures keep their own or get 0.
    logErrorNumber(procedure, kErrorInvalidCall, requestName(context, code) + QStringLiteral(": ") + reason);
}

} // namespace

std::span<const RequestCode> requestCodes()
{
    // The span and the row pointers refer to the static table itself, so they stay valid while the
    // program runs.
    return kCodes;
}

const RequestCode *findRequestCode(const QString &code)
{
    for (const RequestCode &row : kCodes) {
        // The match is exact and case matters: "fdt01" or "FDT1" finds no row.
        if (code == QLatin1String(row.code))
            return &row;
    }
    return nullptr;
}

int requestIdLimit(const QStringList &subRequests, const RequestCode **limitedBy)
{
    int limit = kMaxRequestIdLength;
    const RequestCode *limiting = nullptr;
    for (const QString &subRequest : subRequests) {
        // Only the code is looked at here, so a sub-request that is later refused for its form or
        // parameter count still lowers the bound.
        const RequestCode *code = findRequestCode(parseSubRequest(subRequest).code);
        // The strict comparison keeps the first of equal codes: with FDT05 before FDT04 the limit
        // is one below the maximum and FDT05 is the code reported.
        if (code && kMaxRequestIdLength - code->markerSuffixLength < limit) {
            limit = kMaxRequestIdLength - code->markerSuffixLength;
            limiting = code;
        }
    }
    // The result is null exactly when the limit is still the maximum. The intake relies on this:
    // it reads the code only for an id that is within the maximum but over the limit.
    if (limitedBy)
        *limitedBy = limiting;
    return limit;
}

void dispatchSubRequest(RequestContext &context, const QString &subRequest)
{
    // Two record separators in a row leave an empty piece between them, which is skipped without a
    // log line.
    if (subRequest.isEmpty())
        return;
    const SubRequest parsed = parseSubRequest(subRequest);
    const RequestCode *code = findRequestCode(parsed.code);
    // This comes before the other checks because their log lines need the handler's name from the
    // row. The parser takes at most five characters as the code, so no more of the input is
    // quoted.
    if (!code) {
        logRefusal(kDispatcher, context, nullptr,
                   QStringLiteral("unknown request code \"") + printableText(parsed.code) + QLatin1Char('"'));
        return;
    }
    const QString procedure = QLatin1String(code->name);
    // A known code can still fail here, either because the text has no unit separator or because
    // one stands within its first four characters.
    if (!parsed.wellFormed) {
        logRefusal(procedure, context, code, QStringLiteral("malformed sub-request (no field after the code)"));
        return;
    }
    // Parameters start at the third field, so FDT01 with three of them needs five fields. An empty
    // field counts too: a trailing separator adds one parameter. The message gives counts only,
    // never values.
    if (parsed.parameters.size() != code->parameterCount) {
        logRefusal(procedure, context, code,
                   QStringLiteral("malformed sub-request (%1 parameters expected, %2 given)")
                       .arg(code->parameterCount)
                       .arg(parsed.parameters.size()));
        return;
    }
    try {
        // The lookup sits inside the try block, so a database error is logged and the handler does
        // not run. Logins are exempt, as no session can exist before them.
        if (code->family != RequestFamily::Login && !context.database().toCheckUserSession(context.userId)) {
            logRefusal(procedure, context, code, QStringLiteral("the user has no confirmed login"));
            return;
        }
        code->handler(context, parsed.parameters);
    } catch (const RequestRefused &refused) {
        // This catch must stay ahead of the one for std::exception, which RequestRefused derives
        // from; otherwise a refusal would be logged as a failure with number 0.
        logRefusal(procedure, context, code, refused.reason());
    } catch (const KwxError &error) {
        logError(procedure, error.number(), error.description() + requestNamed(context, code));
    } catch (const std::exception &error) {
        logError(procedure, 0, QString::fromUtf8(error.what()) + requestNamed(context, code));
    }
}

} // namespace kwx
