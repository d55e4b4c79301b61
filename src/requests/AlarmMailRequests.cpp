/*
 * Changes one field of the mail server row, or one recipient's address, for each request. The
 * server requests differ only in the ServerSetting they pass to changeServerSetting(), which tests
 * the value, saves it, hands it to the mail component where a setter is given, and writes the
 * event. Recipients take a path of their own, because one change there can write two events. In
 * both paths a save that answers false ends the request before the hand-over and the events.
 */
#include "requests/AlarmMailRequests.h"

#include "common/SMTPRecords.h"
#include "common/Validators.h"
#include "database/U_Database.h"
#include "notify/U_Mail.h"
#include "requests/SettingsChange.h"

namespace kwx {

namespace {

constexpr int kAddressWidth = 256;  // UserEmail, EmailAddress

// Accepts ASCII digits only and refuses an empty text: "25" passes, "+25" and " 25" do not.
bool isDecimal(const QString &text)
{
    for (const QChar character : text) {
        if (character < QLatin1Char('0') || character > QLatin1Char('9'))
            return false;
    }
    return !text.isEmpty();
}

bool isOff(const QString &text) { return text == QLatin1String("0"); }
bool isOn(const QString &text) { return text == QLatin1String("1"); }
bool isSecureMode(const QString &text) { return isEnableFlag(text) || text == QLatin1String("2"); }
// Digits only: a sign would pass the whole-number tests and reach the
// settings as typed.
bool isPortText(const QString &text) { return isDecimal(text) && isPort(text); }
bool isIntervalText(const QString &text) { return isDecimal(text) && isMailInterval(text); }
// The width is tested first, so an address longer than its column is refused instead of reaching
// the database.
bool isAddress(const QString &text) { return text.size() <= kAddressWidth && isEmail(text); }

// One setting of the server row: its field, its test, the mail component's
// setter that takes it after a save (none for the values the alarm mail
// builder reads from the record itself) and its event.
struct ServerSetting {
    // A pointer to member, so that one function can change whichever field the table entry names.
    QString T_SMTPServer::*field;
    bool (*accepts)(const QString &);
    const char *refusal;
    // Null skips the hand-over in changeServerSetting().
    void (U_Mail::*handOver)(const QString &);
    const char *event;
};

// The off and on requests write the same field, but each accepts a single value. The event
// therefore matches what was stored: a disable that carries "1" fails its test and cannot be
// logged as eSx0301.
constexpr ServerSetting kAlarmOff{&T_SMTPServer::Enable, isOff, "alarm switch of a disable is not \"0\"", nullptr,
                                  "eSx0301"};
constexpr ServerSetting kAlarmOn{&T_SMTPServer::Enable, isOn, "alarm switch of an enable is not \"1\"", nullptr,
                                 "eSx0302"};
constexpr ServerSetting kServer{&T_SMTPServer::SMTPServer, isIPAddress, "SMTP server is not a dotted IPv4 address",
                                &U_Mail::setSMTPSer, "eSx0303"};
constexpr ServerSetting kPort{&T_SMTPServer::SMTPPort, isPortText, "SMTP port is not a whole number 0 to 65535",
                              &U_Mail::setSMTPPort, "eSx0304"};
// The field and setter named for a POP3 server carry the SMTP authentication flag here.
constexpr ServerSetting kAuthentication{&T_SMTPServer::POP3Server, isEnableFlag,
                                        "SMTP authentication is not \"0\" or \"1\"", &U_Mail::setPOP3Ser, "eSx0313"};
// Likewise, the field named for a POP3 port holds the secure mode, not a port number.
constexpr ServerSetting kSecure{&T_SMTPServer::POP3Port, isSecureMode, "secure mode is not \"0\", \"1\" or \"2\"",
                                &U_Mail::setPOP3Port, "eSx0314"};
constexpr ServerSetting kSender{&T_SMTPServer::UserEmail, isAddress, "sender is not a mail address",
                                &U_Mail::setUserEmail, "eSx0307"};
constexpr ServerSetting kUserName{&T_SMTPServer::UserName, isSMTPUserName,
                                  "SMTP user name is not 4 to 256 login characters", &U_Mail::setUserName, "eSx0308"};
constexpr ServerSetting kPassword{&T_SMTPServer::UserPw, isSMTPPassword,
                                  "SMTP password is not up to 16 login characters", &U_Mail::setUserPassword,
                                  "eSx0309"};
// No setter, so a new interval reaches only the record and the database from here.
constexpr ServerSetting kInterval{&T_SMTPServer::Interval, isIntervalText,
                                  "mail interval is not a whole number 600 to 3600", nullptr, "eSx0310"};

// The order matters: the test comes before any change, the hand-over only after the save, so the
// mail component does not run with a value the database did not take. The event comes last and
// carries its code alone, never the value.
void changeServerSetting(RequestContext &context, const QString &value, const ServerSetting &setting)
{
    requireParameter(setting.accepts(value), setting.refusal);
    // An empty value (a cleared password) is stored as '' and never as NULL.
    const QString stored = value.isEmpty() ? QStringLiteral("") : value;
    SettingsChange<T_SMTPServer> change(g_SMTPServer, g_SMTPServerRollback, smtpServerColumns());
    change.set(setting.field, stored);
    if (!change.save(SaveRule::WhenChanged,
                     [&](const ChangeList &changes) { return context.database().toSETSMTPServer(changes); }))
        return;
    // The mail component gets the same text that was saved, including the empty one of a cleared
    // password.
    if (setting.handOver)
        (context.service.mail().*setting.handOver)(stored);
    writeSystemEvent(context, QLatin1String(setting.event));
}

} // namespace

// Like the other server requests, it reads parameters[0] without a length test, so the caller must
// pass at least one parameter.
void toDisableAlarm(RequestContext &context, const QStringList &parameters)
{
    changeServerSetting(context, parameters[0], kAlarmOff);
}

void toEnableAlarm(RequestContext &context, const QStringList &parameters)
{
    changeServerSetting(context, parameters[0], kAlarmOn);
}

void toChangeSMTPServer(RequestContext &context, const QStringList &parameters)
{
    changeServerSetting(context, parameters[0], kServer);
}

void toChangeSMTPPort(RequestContext &context, const QStringList &parameters)
{
    changeServerSetting(context, parameters[0], kPort);
}

void toChangeSMTPAuthentication(RequestContext &context, const QStringList &parameters)
{
    changeServerSetting(context, parameters[0], kAuthentication);
}

void toChangeSMTPSecure(RequestContext &context, const QStringList &parameters)
{
    changeServerSetting(context, parameters[0], kSecure);
}

void toChangeUserEmail(RequestContext &context, const QStringList &parameters)
{
    changeServerSetting(context, parameters[0], kSender);
}

void toChangeUserName(RequestContext &context, const QStringList &parameters)
{
    changeServerSetting(context, parameters[0], kUserName);
}

void toChangeUserPw(RequestContext &context, const QStringList &parameters)
{
    changeServerSetting(context, parameters[0], kPassword);
}

void toChangeMailInterval(RequestContext &context, const QStringList &parameters)
{
    changeServerSetting(context, parameters[0], kInterval);
}

// The key names the recipient by its index, while the events count from 1: key "03" is index 3 and
// appears as recipient 4. An empty address is valid and clears the entry.
void toChangeMailRecipient(RequestContext &context, const QStringList &parameters)
{
    const QString &key = parameters[0];
    const int i = settingsKeyParameter(key, 0, kRecipientCount - 1, "recipient key");
    T_SMTPRecipient &recipient = g_SMTPRecipient(i);
    // The key in range is not enough: the record in that slot must carry the same key, otherwise
    // there is no row to update.
    if (recipient.RecipientID != key)
        refuseRequest(QStringLiteral("recipient %1 has no record").arg(key));
    const QString address = parameters[1].isEmpty() ? QStringLiteral("") : parameters[1];
    requireParameter(address.isEmpty() || isAddress(address), "recipient is neither empty nor a mail address");
    // A copy, not a reference: the change below works on this same record, and the removal event
    // needs the old address.
    const QString before = recipient.EmailAddress;
    SettingsChange<T_SMTPRecipient> change(recipient, g_SMTPRecipientRollback, smtpRecipientColumns());
    change.set(&T_SMTPRecipient::EmailAddress, address);
    if (!change.save(SaveRule::WhenChanged,
                     [&](const ChangeList &changes) { return context.database().toSETSMTPRecipient(i, changes); }))
        return;
    // Replacing address A by B writes eSx0311 with A, then eSx0312 with B. Clearing writes only
    // the first, filling an empty entry only the second.
    if (!before.isEmpty())
        writeSystemEvent(context, QStringLiteral("eSx0311"), i + 1, before);
    if (!address.isEmpty())
        writeSystemEvent(context, QStringLiteral("eSx0312"), i + 1, address);
}

} // namespace kwx
