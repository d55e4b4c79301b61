/*
 * Confirms or ends a web login, identified by its ticket. A login has to pass the format tests,
 * the database's check of name and digest, and a comparison with the user record in memory;
 * failing after the ticket test deletes the login row. Only then is the ticket stored for the
 * user.
 */
#include "requests/LoginRequests.h"

#include "common/UserRecords.h"
#include "common/Validators.h"
#include "database/U_Database.h"
#include "requests/RequestText.h"

namespace kwx {

namespace {

constexpr int kPassportWidth = 100;

bool isPassportText(const QString &text)
{
    return !text.isEmpty() && text.size() <= kPassportWidth && isPrintableAscii(text);
}

bool isDigestText(const QString &text)
{
    if (text.size() != 32)
        return false;
    for (const QChar character : text) {
        const char16_t code = character.toUpper().unicode();
        if (!((code >= u'0' && code <= u'9') || (code >= u'A' && code <= u'F')))
            return false;
    }
    return true;
}

} // namespace

void toLoginUser(RequestContext &context, const QStringList &parameters)
{
    const QString &name = parameters[0];
    const QString &passport = parameters[2];
    U_Database &database = context.database();
    // Tested before the rest because refuse() deletes by this ticket; a malformed ticket is
    // refused without any database statement.
    if (!isPassportText(passport))
        refuseRequest(QStringLiteral("login ticket is not 1 to 100 printable characters"));
    const auto refuse = [&] { database.toDELUserPassport(passport); };
    if (!isLoginText(name) || !isDigestText(parameters[1])) {
        refuse();
        refuseRequest(QStringLiteral("login name or password digest malformed"));
    }
    QString systemId;
    // The digest goes out in upper case, as isDigestText lets both cases through.
    if (!database.toAuthenticateUserLogin(name, parameters[1].toUpper(), systemId)) {
        refuse();
        return;
    }
    bool isNumber = false;
    const int account = systemId.toInt(&isNumber);
    // The id becomes an index into the user records, so only 0 to kSystemUserCount - 1 may pass.
    if (!isNumber || account < 0 || account >= kSystemUserCount) {
        refuse();
        return;
    }
    const T_SystemUser &user = g_SystemUser(account);
    // The name must match the record exactly, so a looser match in the database does not get
    // through, nor does a disabled user.
    if (user.Enable != QLatin1String("1") || user.UserID != name) {
        refuse();
        return;
    }
    database.toDELTimeoutLogin(systemId);
    database.toSETUserPassport(systemId, passport);
}

void toLogoutUser(RequestContext &context, const QStringList &parameters)
{
    if (!isPassportText(parameters[0]))
        refuseRequest(QStringLiteral("login ticket is not 1 to 100 printable characters"));
    context.database().toDELUserPassport(parameters[0]);
}

} // namespace kwx
