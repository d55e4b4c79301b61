#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

namespace kwx {

class U_Database;
class YieldDepth;

// The periodic log rows: at every tick, one unit log row for every
// identified unit of a connected group whose interval has run out, and one
// fan log row for every fan of such a unit whose own interval has run out.
// A record is due when more whole seconds than its LogInterval have passed
// from its LastLogTime to the tick; its LastLogTime is stamped with the
// current time before its row is written, so a failed row is not tried again
// before the next interval.
//
// The tick yields to pending events after every row; the group, unit and
// fan records are read afresh after each yield, and a row is written only
// for a unit that is still identified in a connected group.
class LogTimer {
public:
    // `database` and `yields` must outlive the timer.
    LogTimer(U_Database &database, YieldDepth &yields);

    // The tick. A failing row, a LogInterval that is not a whole number or a
    // LastLogTime that is not a date-time text raises to the caller (the work
    // timer logs it); rows written before stay written.
    void tmr_Log_Timer();

private:
    // Whole seconds from a LastLogTime text to one tick, as secondsBetween
    // gives them. Each distinct text is read once per tick: the records of
    // one log round share a few stamps, and every local-time reading costs
    // a look at the time zone file.
    class TickSeconds {
    public:
        explicit TickSeconds(const QString &tickTime);
        // Raises KwxError 13 when `lastLogTime` is no date-time text.
        qint64 since(const QString &lastLogTime);

    private:
        QDateTime tick_;
        QHash<QString, qint64> seconds_;
    };

    // True when the record is due at the tick of `seconds`.
    static bool isDue(const QString &lastLogTime, const QString &logInterval, TickSeconds &seconds);
    static bool isLogged(int groupIndex, int unitIndex);
    void yieldToEvents();

    U_Database &database_;
    YieldDepth &yields_;
};

} // namespace kwx
