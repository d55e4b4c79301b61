/*
 * Carries out the changes to the web accounts: names, passwords, and the filling and emptying of
 * operator slots. A handler checks who is asking and resolves the slot key, then tests the new
 * values, and only after that opens an AccountChange on the record. saveAccount stores the listed
 * columns and ends the account's logins, and the system events follow only when it returns true.
 * All slots share one rollback record, so one account change must be finished before another
 * begins.
 */
#include "requests/UserRequests.h"

#include "common/Encryption.h"
#include "common/PrintableText.h"
#include "common/UserRecords.h"
#include "common/Validators.h"
#include "database/U_Database.h"
#include "requests/SettingsChange.h"

namespace kwx {

namespace {

using AccountChange = SettingsChange<T_SystemUser>;

constexpr int kAdministratorSlot = 0;

bool isAdministrator(const RequestContext &context)
{
    // The name must not be empty, since otherwise a request without a user id would match an
    // administrator record without a name.
    const T_SystemUser &administrator = g_SystemUser(kAdministratorSlot);
    return administrator.SystemCreated == QLatin1String("1") && !administrator.UserID.isEmpty()
           && administrator.UserID == context.userId;
}

void requireAdministrator(const RequestContext &context)
{
    requireParameter(isAdministrator(context), "only the administrator changes accounts");
}

int accountParameter(const QString &text)
{
    const int i = settingsKeyParameter(text, 0, kSystemUserCount - 1, "account key");
    // The slot must also carry the key in its own record: "03" is accepted only when slot 3 holds
    // SystemUserID "03".
    if (g_SystemUser(i).SystemUserID != text)
        refuseRequest(QStringLiteral("account %1 has no record").arg(text));
    return i;
}

int administratorParameter(const QString &text)
{
    const int i = accountParameter(text);
    // Both the slot and its SystemCreated mark must agree, so neither alone makes an account the
    // administrator.
    requireParameter(i == kAdministratorSlot && g_SystemUser(i).SystemCreated == QLatin1String("1"),
                     "account is not the built-in administrator");
    return i;
}

int operatorParameter(const QString &text)
{
    const int i = accountParameter(text);
    // Slot 0 is excluded whatever its mark says, which keeps the operator requests away from the
    // administrator's record.
    requireParameter(i != kAdministratorSlot && g_SystemUser(i).SystemCreated == QLatin1String("0"),
                     "account is not an operator");
    return i;
}

// A login name for slot i: login characters, and no other account's name.
const QString &loginNameParameter(const QString &text, int i)
{
    requireParameter(isLoginText(text), "login name is not 4 to 16 login characters");
    for (int j = 0; j < kSystemUserCount; ++j) {
        // The account's own slot is skipped so that it may keep its name. The comparison is
        // case-sensitive, so names differing only in case count as different.
        if (j != i && g_SystemUser(j).UserID == text)
            refuseRequest(QStringLiteral("login name is used by account ") + printableText(g_SystemUser(j).SystemUserID));
    }
    // This returns the caller's own string, so the reference is valid only as long as the
    // parameter list lives.
    return text;
}

QString loginPasswordDigest(const QString &text)
{
    requireParameter(isLoginText(text), "new password is not 4 to 16 login characters");
    return toEncryptStr(text);
}

AccountChange accountChange(int i)
{
    return AccountChange(g_SystemUser(i), g_SystemUserRollback, systemUserColumns());
}

// The save of an account runs also when nothing differs; one that succeeded
// ends every login of the account.
bool saveAccount(const RequestContext &context, int i, AccountChange &change)
{
    // The record is already changed in memory at this point; a failed save restores it, and the
    // logins are left alone.
    if (!change.save(SaveRule::Always,
                     [&](const ChangeList &changes) { return context.database().toSETSystemUser(i, changes); }))
        return false;
    // The logins are found by the slot key, which none of these changes touches, so it is the same
    // before and after a rename.
    context.database().toDELTimeoutLogin(g_SystemUser(i).SystemUserID);
    return true;
}

// A new login name with its password (USE01, USE05): both stored only when
// the name differs. Events: the name replaced (when there was one), then
// the new name.
void renameAccount(RequestContext &context, int i, const QString &name, const QString &digest, int eventIndex,
                   const char *removedCode, const char *addedCode)
{
    T_SystemUser &account = g_SystemUser(i);
    // This must be a copy taken before set(), which overwrites the name that the first event still
    // has to report.
    const QString before = account.UserID;
    AccountChange change = accountChange(i);
    if (name != account.UserID) {
        change.set(&T_SystemUser::UserID, name);
        change.set(&T_SystemUser::Password, digest);
    }
    if (!saveAccount(context, i, change))
        return;
    // Going from "oper1" to "oper2" writes removedCode with "oper1", then addedCode with "oper2".
    // An unchanged name gets both events too, and an unnamed slot gets only the second.
    if (!before.isEmpty())
        writeSystemEvent(context, QLatin1String(removedCode), eventIndex, before);
    writeSystemEvent(context, QLatin1String(addedCode), eventIndex, name);
}

void changePassword(RequestContext &context, int i, const QString &digest, int eventIndex, const char *code)
{
    AccountChange change = accountChange(i);
    change.set(&T_SystemUser::Password, digest);
    if (!saveAccount(context, i, change))
        return;
    // The name can be read after the save because only the password column was set.
    writeSystemEvent(context, QLatin1String(code), eventIndex, g_SystemUser(i).UserID);
}

} // namespace

void toChangeAdministrator(RequestContext &context, const QStringList &parameters)
{
    // The permission test precedes the parameters, so other users are refused before any slot or
    // name is looked up.
    requireAdministrator(context);
    const int i = administratorParameter(parameters[0]);
    const QString &name = loginNameParameter(parameters[1], i);
    const QString digest = loginPasswordDigest(parameters[2]);
    renameAccount(context, i, name, digest, 0, "eSx0201", "eSx0202");
}

void toChangeAdministratorPassword(RequestContext &context, const QStringList &parameters)
{
    requireAdministrator(context);
    const int i = administratorParameter(parameters[0]);
    changePassword(context, i, loginPasswordDigest(parameters[1]), 0, "eSx0203");
}

void toAddOperator(RequestContext &context, const QStringList &parameters)
{
    requireAdministrator(context);
    const int i = operatorParameter(parameters[0]);
    requireParameter(isEnableFlag(parameters[1]), "new Enable is not \"0\" or \"1\"");
    const QString &name = loginNameParameter(parameters[2], i);
    const QString digest = loginPasswordDigest(parameters[3]);
    AccountChange change = accountChange(i);
    // Enable decides for all three columns. A stored "0" with P2 "1" takes the name and password
    // as well; a stored "1" with P2 "1" lists nothing, yet the save, the logout and the event
    // still follow.
    if (parameters[1] != g_SystemUser(i).Enable) {
        change.set(&T_SystemUser::Enable, parameters[1]);
        change.set(&T_SystemUser::UserID, name);
        change.set(&T_SystemUser::Password, digest);
    }
    if (!saveAccount(context, i, change))
        return;
    writeSystemEvent(context, QStringLiteral("eSx0205"), i, name);
}

void toDeleteOperator(RequestContext &context, const QStringList &parameters)
{
    requireAdministrator(context);
    const int i = operatorParameter(parameters[0]);
    requireParameter(parameters[1] == QLatin1String("0"), "new Enable of a deletion is not \"0\"");
    T_SystemUser &account = g_SystemUser(i);
    // The event reports the name that the slot held, so it is copied before the columns are set.
    const QString before = account.UserID;
    AccountChange change = accountChange(i);
    // A slot whose Enable is already "0" lists no column, but its logins are still ended and the
    // event is still written.
    if (parameters[1] != account.Enable) {
        change.set(&T_SystemUser::Enable, parameters[1]);
        change.set(&T_SystemUser::UserID, QStringLiteral(""));
        change.set(&T_SystemUser::Password, QStringLiteral(""));
    }
    if (!saveAccount(context, i, change))
        return;
    writeSystemEvent(context, QStringLiteral("eSx0204"), i, before);
}

void toChangeOperator(RequestContext &context, const QStringList &parameters)
{
    requireAdministrator(context);
    const int i = operatorParameter(parameters[0]);
    const QString &name = loginNameParameter(parameters[1], i);
    const QString digest = loginPasswordDigest(parameters[2]);
    // The slot number serves as the event index here, where the administrator's requests pass 0.
    renameAccount(context, i, name, digest, i, "eSx0204", "eSx0205");
}

void toChangeOperatorPassword(RequestContext &context, const QStringList &parameters)
{
    // The slot is resolved before the permission test because the operator's own name is needed
    // for it. A bad key is therefore refused first, whoever asks.
    const int i = operatorParameter(parameters[0]);
    const T_SystemUser &account = g_SystemUser(i);
    // An operator slot without a name matches nobody, so its password can be set only by the
    // administrator.
    requireParameter(isAdministrator(context) || (!account.UserID.isEmpty() && account.UserID == context.userId),
                     "only the administrator or the operator changes an operator's password");
    changePassword(context, i, loginPasswordDigest(parameters[1]), i, "eSx0206");
}

} // namespace kwx
