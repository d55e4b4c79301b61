#pragma once

#include "common/RecordArray.h"

#include <QString>

#include <span>

namespace kwx {

// The alarm-mail server settings, the one row "SystemIndex" of tb_SMTPServer.
struct T_SMTPServer {
    QString Idx;
    QString Enable;      // "1" alarm mail on
    QString SMTPServer;  // IPv4 address
    QString SMTPPort;
    QString POP3Server;  // carries the SMTP authentication switch, "1" authenticate
    QString POP3Port;    // carries the secure-connection mode "0", "1" or "2"
    QString UserEmail;   // sender address
    QString UserName;    // SMTP login
    QString UserPw;      // plain in memory only; stored in protected form
    QString Interval;    // seconds before a mail about the same item repeats
    QString LastDateModified;
};

// One of the five alarm recipients (tb_SMTPRecipient); "" is an empty slot.
// Index of g_SMTPRecipient is RecipientID as a number.
struct T_SMTPRecipient {
    QString RecipientID;
    QString EmailAddress;
    QString LastDateModified;
};

inline constexpr int kRecipientCount = 5;

extern T_SMTPServer g_SMTPServer;
extern T_SMTPServer g_SMTPServerRollback;
extern RecordArray<T_SMTPRecipient, kRecipientCount> g_SMTPRecipient;
extern T_SMTPRecipient g_SMTPRecipientRollback;

std::span<const RecordColumn<T_SMTPServer>> smtpServerColumns();
std::span<const RecordColumn<T_SMTPRecipient>> smtpRecipientColumns();

} // namespace kwx
