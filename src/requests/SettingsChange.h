#pragma once

#include "common/RecordChange.h"
#include "requests/RequestContext.h"

#include <QString>

#include <span>
#include <utility>

namespace kwx {

// How every settings request (group setup, users, alarm mail, backup) changes
// a stored record:
//
//   1. the handler reads and tests every parameter first, refusing what it
//      cannot use (RequestRefused) before anything changes; a password
//      becomes its digest here;
//   2. SettingsChange copies the record into its kind's rollback copy;
//      set() changes and lists only the columns whose value differs;
//   3. save() stamps LastDateModified when a column is listed and saves the
//      listed columns; a failed save puts the record back as it was;
//   4. only a save that succeeded is followed by what the change means to
//      the rest of the service (a mail setting handed over, a link stopped,
//      a logout) and by the system event: no event tells of a change that
//      the table did not take.
//
//   SettingsChange change(g_SMTPServer, g_SMTPServerRollback, smtpServerColumns());
//   change.set(&T_SMTPServer::SMTPPort, port);
//   if (!change.save(SaveRule::WhenChanged, [&](const ChangeList &c) { return database.toSETSMTPServer(c); }))
//       return;
//   ...hand over, writeSystemEvent(...)
//
// REQUIRES: no yield to event processing between construction and save().
enum class SaveRule {
    WhenChanged,  // nothing listed: no save, the request ends with nothing written
    Always,       // nothing listed: the empty save succeeds and the request goes on
};

template <typename Record>
class SettingsChange {
public:
    SettingsChange(Record &record, Record &rollback, std::span<const RecordColumn<Record>> columns)
        : change_(record, rollback, columns)
    {
    }

    void set(QString Record::*field, const QString &value) { change_.set(field, value); }
    bool changed() const { return !change_.changes().isEmpty(); }

    // True only when the save ran and its saver answered true. False for a
    // failed save (the record is restored) and, under WhenChanged, for an
    // unchanged record (nothing saved). A saver that throws restores the
    // record and the error goes on to the caller.
    template <typename Saver>
    bool save(SaveRule rule, Saver &&saver)
    {
        if (rule == SaveRule::WhenChanged && !changed())
            return false;
        return change_.save(std::forward<Saver>(saver));
    }

private:
    RecordChange<Record> change_;
};

// Stores the system event `code` of the request's user, result "1",
// remark "-"; `index` and `value` as the event's text needs them. Raises
// to the caller when the event cannot be stored.
void writeSystemEvent(const RequestContext &context, const QString &code, int index = 0,
                      const QString &value = QString());

// The slot named by a settings key: exactly two decimal digits from `first`
// to `last` (the key texts of the records are two digits, so "1" names no
// record). Refuses the request otherwise; `what` names the key in the reason.
int settingsKeyParameter(const QString &text, int first, int last, const char *what);

// The stored digest of a password parameter. Refuses a password holding a
// character the digest cannot take (beyond U+00FF); the reason never holds
// the password.
QString passwordDigestParameter(const QString &text, const char *what);

// Refuses the request with `reason` unless `accepted`.
void requireParameter(bool accepted, const char *reason);

} // namespace kwx
