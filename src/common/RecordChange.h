#pragma once

#include "common/ChangeList.h"
#include "common/DateTimeText.h"
#include "common/KwxError.h"
#include "common/RecordArray.h"

#include <QString>

#include <span>
#include <utility>

namespace kwx {

// The change pattern of a saved record, one object per change:
//
//   RecordChange change(g_FanUnit(g, u), g_FanUnitRollback, fanUnitColumns());
//   change.set(&T_FanUnit::Name, name);
//   change.set(&T_FanUnit::CFM, cfm);
//   if (!change.save([&](const ChangeList &changes) { return database.toSETFanUnit(g, u, changes); }))
//       ... // the record is back as it was
//
// The constructor copies the record into its kind's rollback copy. set()
// assigns a value that differs from the present one and lists its column.
// save() stamps LastDateModified with now when a column is listed (now is
// read once per change, at its first use: a change that lists nothing never
// reads the clock, and most saves of a status reply list nothing),
// calls the saver (also with an empty list: it writes nothing and answers
// true) and restores the rollback copy when the saver answers false or
// throws; a thrown error then goes on to the caller's trap. A change that is
// never saved (a set() that raised, an abandoned change) is undone when the
// object goes out of scope, so memory never keeps values the table lacks.
//
// REQUIRES: no yield to event processing while the object lives, so the one
// rollback copy of a kind is never used by two changes at once.
template <typename Record>
class RecordChange {
public:
    RecordChange(Record &record, Record &rollback, std::span<const RecordColumn<Record>> columns)
        : record_(record), rollback_(rollback), columns_(columns)
    {
        rollback_ = record_;
    }

    ~RecordChange()
    {
        if (!finished_)
            record_ = rollback_;
    }

    RecordChange(const RecordChange &) = delete;
    RecordChange &operator=(const RecordChange &) = delete;

    // Raises KwxError 5 when `field` has no column (run-time fields are
    // changed directly, never through a change) or is LastDateModified (the
    // save stamps it), KwxError 9 for a 52nd name. A column is listed once
    // per change however often it is set: the save refuses a list that
    // names a column twice.
    void set(QString Record::*field, const QString &value)
    {
        const char *column = columnOf(field);
        if (record_.*field == value)
            return;
        if (!isListed(column))
            changes_.append(QLatin1String(column));
        record_.*field = value;
    }

    const ChangeList &changes() const { return changes_; }
    const QString &now()
    {
        if (now_.isNull())
            now_ = nowDateTimeText();
        return now_;
    }

    // `saver` is called as saver(const ChangeList &) and answers bool.
    template <typename Saver>
    bool save(Saver &&saver)
    {
        if (!changes_.isEmpty())
            record_.LastDateModified = now();
        bool saved = false;
        try {
            saved = std::forward<Saver>(saver)(std::as_const(changes_));
        } catch (...) {
            record_ = rollback_;
            finished_ = true; // already restored
            throw;
        }
        if (!saved)
            record_ = rollback_;
        finished_ = true;
        return saved;
    }

private:
    bool isListed(const char *column) const
    {
        for (int index = 0; index < changes_.count(); ++index) {
            if (changes_.at(index) == QLatin1String(column))
                return true;
        }
        return false;
    }

    const char *columnOf(QString Record::*field) const
    {
        for (const RecordColumn<Record> &column : columns_) {
            if (column.field == field && QLatin1String(column.name) != QLatin1String("LastDateModified"))
                return column.name;
        }
        raiseError(kErrorInvalidCall);
    }

    Record &record_;
    Record &rollback_;
    std::span<const RecordColumn<Record>> columns_;
    QString now_;
    ChangeList changes_;
    bool finished_ = false;
};

} // namespace kwx
