/*
 * Holds the program-wide mail settings and recipients, each kind with one rollback copy, and the
 * tables that tie column names to fields. RecordChange looks a field up in these tables to name
 * the column it lists.
 */
#include "common/SMTPRecords.h"

namespace kwx {

T_SMTPServer g_SMTPServer;
T_SMTPServer g_SMTPServerRollback;
RecordArray<T_SMTPRecipient, kRecipientCount> g_SMTPRecipient;
T_SMTPRecipient g_SMTPRecipientRollback;

namespace {
// A field without an entry here makes RecordChange::set() raise KwxError 5.
constexpr RecordColumn<T_SMTPServer> kServerColumns[] = {
    {"Idx", &T_SMTPServer::Idx},
    {"Enable", &T_SMTPServer::Enable},
    {"SMTPServer", &T_SMTPServer::SMTPServer},
    {"SMTPPort", &T_SMTPServer::SMTPPort},
    {"POP3Server", &T_SMTPServer::POP3Server},
    {"POP3Port", &T_SMTPServer::POP3Port},
    {"UserEmail", &T_SMTPServer::UserEmail},
    {"UserName", &T_SMTPServer::UserName},
    {"UserPw", &T_SMTPServer::UserPw},
    {"Interval", &T_SMTPServer::Interval},
    {"LastDateModified", &T_SMTPServer::LastDateModified},
};

constexpr RecordColumn<T_SMTPRecipient> kRecipientColumns[] = {
    {"RecipientID", &T_SMTPRecipient::RecipientID},
    {"EmailAddress", &T_SMTPRecipient::EmailAddress},
    {"LastDateModified", &T_SMTPRecipient::LastDateModified},
};
} // namespace

std::span<const RecordColumn<T_SMTPServer>> smtpServerColumns()
{
    // The span views a static array, so it stays valid after the return.
    return kServerColumns;
}

std::span<const RecordColumn<T_SMTPRecipient>> smtpRecipientColumns()
{
    return kRecipientColumns;
}

} // namespace kwx
