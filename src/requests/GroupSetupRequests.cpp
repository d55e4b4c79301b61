/*
 * Switches a group on or off and changes its dongle address, dongle password and command password.
 * Each request tests its parameters first, gathers the new values in a SettingsChange over the
 * group record and ends early when the save reports false. After a save it writes the system event
 * and, where the connection is concerned, steers the group's link. The link connects with the
 * stored values, so the save has to come before the link is told anything.
 */
#include "requests/GroupSetupRequests.h"

#include "common/Encryption.h"
#include "common/KwxError.h"
#include "common/Records.h"
#include "common/Validators.h"
#include "database/InstallationSettings.h"
#include "database/U_Database.h"
#include "device/U_IPD.h"
#include "requests/RequestText.h"
#include "requests/SettingsChange.h"

namespace kwx {

namespace {

using GroupChange = SettingsChange<T_IPDGroup>;

const QString kOff = QStringLiteral("0");
const QString kOn = QStringLiteral("1");

// The group index of a group key that names a configured group.
int groupParameter(const QString &text)
{
    // Keys count from 1 and indexes from 0: "01" gives 0 and "30" gives 29.
    const int g = settingsKeyParameter(text, 1, kGroupCount, "group key") - 1;
    // The whole text must equal the record's key, so "1" does not pass for a group whose
    // GroupLevel is "01".
    if (g_IPDGroup(g).GroupLevel != text)
        refuseRequest(QStringLiteral("group %1 is not configured").arg(text));
    return g;
}

// The dongle reports its password in printable ASCII only; a password with
// any other character could never match the digest the link compares.
QString donglePasswordDigest(const QString &text)
{
    requireParameter(isPrintableAscii(text), "dongle password holds a character outside printable ASCII");
    return toEncryptStr(text);
}

QString resetCommandPasswordDigest()
{
    return toEncryptStr(InstallationSettings().resetCommandPassword());
}

// The groups share one rollback copy, so a change of one group must be finished before a change of
// another begins.
GroupChange groupChange(int g)
{
    return GroupChange(g_IPDGroup(g), g_IPDGroupRollback, ipdGroupColumns());
}

// False means that nothing was saved, be it for lack of a difference or because the save did not
// succeed. Callers stop at either, without an event and without touching the link.
bool saveGroup(const RequestContext &context, int g, GroupChange &change)
{
    return change.save(SaveRule::WhenChanged,
                       [&](const ChangeList &changes) { return context.database().toSETIPDGroup(g, changes); });
}

// Starts the link of an activated group with its stored address and
// password. A link still running towards a requested stop is not idle, so it
// cannot be started; it starts over with the stored values at its next tick
// instead of stopping. An idle link is started (which clears any request).
void connectGroup(RequestContext &context, int g)
{
    U_IPD &link = context.link(g);
    if (!link.isStopRequested()) {
        context.service.toConnectIPDGroup(g);
        return;
    }
    // The stop is withdrawn before the restart is requested, otherwise the link would still end at
    // its next tick.
    link.toStopIPDongle(false);
    link.toRestartIPDongle(true);
    try {
        // Tried even so, because the link may have become idle already, and then it has to be
        // started rather than left to a restart request.
        context.service.toConnectIPDGroup(g);
    } catch (const KwxError &error) {
        // Only this error number means that the link still runs; any other error goes on to the
        // caller.
        if (error.number() != kErrorInvalidCall)
            throw;
        // Running: the restart connects it.
    }
}

} // namespace

void toDeactivateIPDGroup(RequestContext &context, const QStringList &parameters)
{
    const int g = groupParameter(parameters[0]);
    requireParameter(parameters[1] == kOff, "new Enable of a deactivation is not \"0\"");
    // Fetched before the first change, so an exception here leaves the record, the row and the
    // link untouched.
    const QString resetDigest = resetCommandPasswordDigest();
    T_IPDGroup &group = g_IPDGroup(g);
    // A group that is already disabled gets no save, no event and no second stop.
    if (parameters[1] == group.Enable)
        return;
    GroupChange change = groupChange(g);
    // The whole reset goes out as one save, so the row is not left disabled with its old address
    // or passwords still in it.
    change.set(&T_IPDGroup::CmdPwControl, kOff);
    change.set(&T_IPDGroup::CmdPw, resetDigest);
    change.set(&T_IPDGroup::Enable, parameters[1]);
    change.set(&T_IPDGroup::IPAddress, QStringLiteral("0.0.0.0"));
    change.set(&T_IPDGroup::DevicePw, QStringLiteral("-"));
    change.set(&T_IPDGroup::ConnStatus, kOff);
    change.set(&T_IPDGroup::FanStatus, kOff);
    if (!saveGroup(context, g, change))
        return;
    // The dongle row goes by the group's key (the dongle record may be empty).
    g_IPDongle(g).GroupID = group.GroupID;
    // Has to run between the line above, which supplies the key, and the reset of the dongle
    // record below.
    context.database().toDELIPDongle(g);
    toResetIPDongle(g);
    writeSystemEvent(context, QStringLiteral("eSx0101"), g);
    // This is a request only; the link may still be running when an activation follows, which is
    // the case connectGroup handles.
    context.link(g).toStopIPDongle(true);
}

void toActivateIPDGroup(RequestContext &context, const QStringList &parameters)
{
    const int g = groupParameter(parameters[0]);
    requireParameter(parameters[1] == kOn, "new Enable of an activation is not \"1\"");
    requireParameter(isIPAddress(parameters[2]), "dongle address is not a dotted IPv4 address");
    const QString digest = donglePasswordDigest(parameters[3]);
    T_IPDGroup &group = g_IPDGroup(g);
    // For a group already enabled the address and password sent along are dropped; "SET03" and
    // "SET04" change those.
    if (parameters[1] == group.Enable)
        return;
    GroupChange change = groupChange(g);
    change.set(&T_IPDGroup::Enable, parameters[1]);
    change.set(&T_IPDGroup::IPAddress, parameters[2]);
    change.set(&T_IPDGroup::DevicePw, digest);
    if (!saveGroup(context, g, change))
        return;
    writeSystemEvent(context, QStringLiteral("eSx0102"), g);
    // Set in memory only, and before connecting, since afterwards it could overwrite a state the
    // link has already reported.
    group.ConnStatus = QStringLiteral("#");  // until the link reports its state
    connectGroup(context, g);
}

void toChangeIPDGroupIPAddress(RequestContext &context, const QStringList &parameters)
{
    const int g = groupParameter(parameters[0]);
    requireParameter(isIPAddress(parameters[1]), "dongle address is not a dotted IPv4 address");
    GroupChange change = groupChange(g);
    change.set(&T_IPDGroup::IPAddress, parameters[1]);
    // Sending the stored address again ends here, so it does not interrupt a working connection.
    if (!saveGroup(context, g, change))
        return;
    writeSystemEvent(context, QStringLiteral("eSx0103"), g);
    context.link(g).toRestartIPDongle(true);
}

void toChangeIPDGroupPassword(RequestContext &context, const QStringList &parameters)
{
    const int g = groupParameter(parameters[0]);
    const QString digest = donglePasswordDigest(parameters[1]);
    GroupChange change = groupChange(g);
    change.set(&T_IPDGroup::DevicePw, digest);
    if (!saveGroup(context, g, change))
        return;
    writeSystemEvent(context, QStringLiteral("eSx0104"), g);
    context.link(g).toRestartIPDongle(true);
}

void toDisableCmdPassword(RequestContext &context, const QStringList &parameters)
{
    const int g = groupParameter(parameters[0]);
    requireParameter(parameters[1] == kOff, "new CmdPwControl of a disable is not \"0\"");
    const QString resetDigest = resetCommandPasswordDigest();
    // With the command password already off, the stored digest is left as it is.
    if (parameters[1] == g_IPDGroup(g).CmdPwControl)
        return;
    GroupChange change = groupChange(g);
    change.set(&T_IPDGroup::CmdPwControl, parameters[1]);
    // The old command password does not outlive the switch-off: switching on again requires a new
    // one.
    change.set(&T_IPDGroup::CmdPw, resetDigest);
    if (!saveGroup(context, g, change))
        return;
    writeSystemEvent(context, QStringLiteral("eSx0105"), g);
}

void toEnableCmdPassword(RequestContext &context, const QStringList &parameters)
{
    const int g = groupParameter(parameters[0]);
    requireParameter(parameters[1] == kOn, "new CmdPwControl of an enable is not \"1\"");
    const QString digest = passwordDigestParameter(parameters[2], "command password");
    // With the command password already on, the password sent along is ignored; "SET07" is the
    // request that replaces it.
    if (parameters[1] == g_IPDGroup(g).CmdPwControl)
        return;
    GroupChange change = groupChange(g);
    change.set(&T_IPDGroup::CmdPwControl, parameters[1]);
    change.set(&T_IPDGroup::CmdPw, digest);
    if (!saveGroup(context, g, change))
        return;
    writeSystemEvent(context, QStringLiteral("eSx0106"), g);
}

// CmdPwControl is neither tested nor changed, so the digest can be replaced while the command
// password is off.
void toChangeCmdPassword(RequestContext &context, const QStringList &parameters)
{
    const int g = groupParameter(parameters[0]);
    const QString digest = passwordDigestParameter(parameters[1], "command password");
    GroupChange change = groupChange(g);
    change.set(&T_IPDGroup::CmdPw, digest);
    if (!saveGroup(context, g, change))
        return;
    writeSystemEvent(context, QStringLiteral("eSx0107"), g);
}

} // namespace kwx
