// Web requests, process markers, web logins and sessions.
#include "database/U_Database.h"

#include "common/TextHelpers.h"

#include "common/DateTimeText.h"
#include "common/ErrorLog.h"
#include "common/KwxError.h"
#include "common/PrintableText.h"
#include "database/Schema.h"

#include <QVariant>


namespace kwx {
namespace {


// A pass deletes a taken row whose Timeout is above 2 and counts every
// other whole number up, negative ones included: the web interface's first
// Timeout sets how long a taken row (and a report's answer in it) stays.
constexpr int kAgeingLimit = 2;

// A Timeout as the ageing reads it: a whole number in decimal text, blanks
// around it and a sign allowed. A number outside 32 bits is not counted up.
struct AgeCount {
    enum class Kind { Number, NotANumber, OutOfRange } kind = Kind::NotANumber;
    int value = 0;
};

AgeCount ageCount(const QString &text)
{
    const QString trimmed = text.trimmed();
    const qsizetype start = !trimmed.isEmpty() && (trimmed[0] == QLatin1Char('-') || trimmed[0] == QLatin1Char('+')) ? 1 : 0;
    if (start == trimmed.size())
        return {};
    for (qsizetype i = start; i < trimmed.size(); ++i) {
        if (trimmed[i] < QLatin1Char('0') || trimmed[i] > QLatin1Char('9'))
            return {};
    }
    bool ok = false;
    const int value = trimmed.toInt(&ok);
    if (!ok)
        return {AgeCount::Kind::OutOfRange, 0};
    return {AgeCount::Kind::Number, value};
}

struct TakenRow {
    QString requestId;
    QString userId;
    QString input;
};

} // namespace

void U_Database::toGETUserRequest(QStringList &M_Listbox, int M_MaxRows)
{
    if (M_MaxRows == 0)
        return;
    // One statement takes the rows: it locks each, marks it "0" and empties
    // its Input, and hands back the Input the row held when it was locked,
    // so a change the web interface commits in between is never lost nor
    // wiped. A row another session holds locked (the web interface changing
    // it in an open transaction) is skipped, not waited for: it is taken by
    // a later intake, as it stands then. Only rows this statement moved from
    // "1" to "0" come back, so a second taker never doubles a request.
    // Text order of the date-time texts, whatever the database collation.
    QString chosen = QStringLiteral("SELECT %1,%2 FROM %3 WHERE %4='1' ORDER BY %5 COLLATE \"C\" ASC")
                         .arg(schema::quoted("RequestID"), schema::quoted("Input"), schema::quoted(schema::kRequest),
                              schema::quoted("Status"), schema::quoted("LastDateModified"));
    QStringList values;
    if (M_MaxRows > 0) {
        chosen += QStringLiteral(" LIMIT CAST(? AS integer)");
        values.append(QString::number(M_MaxRows));
    }
    chosen += QStringLiteral(" FOR UPDATE SKIP LOCKED");
    const QString statement =
        QStringLiteral("WITH chosen AS (%1), taken AS (UPDATE %2 AS r SET %3='0',%4='' FROM chosen "
                       "WHERE r.%5=chosen.%5 AND r.%3='1' RETURNING r.%5,r.%6,chosen.%4,r.%7) "
                       "SELECT %5,%6,%4 FROM taken ORDER BY %7 COLLATE \"C\" ASC")
            .arg(chosen, schema::quoted(schema::kRequest), schema::quoted("Status"), schema::quoted("Input"),
                 schema::quoted("RequestID"), schema::quoted("UserID"), schema::quoted("LastDateModified"));
    QList<TakenRow> taken;
    {
        SqlRows query = select(statement, values);
        while (query.next())
            taken.append({query.value(0).toString(), query.value(1).toString(), query.value(2).toString()});
    }
    for (const TakenRow &row : taken) {
        // A separator inside the id or the user would shift the fields of
        // the joined item: such a row is taken (and aged like any other) but
        // never handed on.
        if (!isPrintableAscii(row.requestId) || !isPrintableAscii(row.userId)) {
            const QString column = isPrintableAscii(row.requestId) ? QStringLiteral("UserID") : QStringLiteral("RequestID");
            logErrorNumber(QStringLiteral("toGETUserRequest"), kErrorInvalidCall,
                           QStringLiteral("request ") + printableText(row.requestId) + QStringLiteral(": ") + column
                               + QStringLiteral(" holds a character outside printable ASCII; request not carried out"));
            // Like every request the intake is done with (carried out or
            // refused), its own marker goes.
            try {
                toDELProcess(row.requestId);
            } catch (const std::exception &) {
                // The web interface's own marker; all go at the next stop.
            }
            continue;
        }
        M_Listbox.append(row.requestId + kGroupSeparator + row.userId + kGroupSeparator + row.input);
    }
}

void U_Database::toDELUserRequest()
{
    struct AgedRow {
        QString requestId;
        QString status;
        QString timeout;
    };
    QList<AgedRow> visited;
    {
        SqlRows query = select(QStringLiteral("SELECT %1,%2,%3 FROM %4 WHERE %2<>'1'")
                                   .arg(schema::quoted("RequestID"), schema::quoted("Status"), schema::quoted("Timeout"),
                                        schema::quoted(schema::kRequest)));
        while (query.next())
            visited.append({query.value(0).toString(), query.value(1).toString(), query.value(2).toString()});
    }
    const QString remove = QStringLiteral("DELETE FROM %1 WHERE %2=? AND %3=?")
                               .arg(schema::quoted(schema::kRequest), schema::quoted("RequestID"), schema::quoted("Status"));
    // A row the intake never took never had its bare marker deleted: it goes
    // with the row.
    const QString removeUntaken =
        QStringLiteral("WITH gone AS (DELETE FROM %1 WHERE %2=? AND %3=? RETURNING %2) "
                       "DELETE FROM %4 WHERE %5 IN (SELECT %2 FROM gone)")
            .arg(schema::quoted(schema::kRequest), schema::quoted("RequestID"), schema::quoted("Status"),
                 schema::quoted(schema::kProcess), schema::quoted("Idx"));
    const QString count = QStringLiteral("UPDATE %1 SET %2=? WHERE %3=? AND %4='0'")
                              .arg(schema::quoted(schema::kRequest), schema::quoted("Timeout"), schema::quoted("RequestID"), schema::quoted("Status"));
    const QString procedure = QStringLiteral("toDELUserRequest");
    for (const AgedRow &row : visited) {
        // Rows that neither the web interface ("1") nor the service ("0")
        // can have written, and Timeouts that are no whole number the pass
        // can count up, go now instead of staying for ever.
        if (row.status != QLatin1String("0")) {
            logErrorNumber(procedure, kErrorInvalidCall,
                           QStringLiteral("request %1: Status \"%2\" is neither \"1\" nor \"0\"; row deleted")
                               .arg(printableText(row.requestId), printableText(row.status)));
            execute(removeUntaken, {row.requestId, row.status});
            continue;
        }
        const AgeCount age = ageCount(row.timeout);
        if (age.kind != AgeCount::Kind::Number) {
            const QString reason = age.kind == AgeCount::Kind::OutOfRange
                                       ? QStringLiteral("\" is a whole number outside 32 bits; row deleted")
                                       : QStringLiteral("\" is not a whole number; row deleted");
            logErrorNumber(procedure, kErrorTypeMismatch,
                           QStringLiteral("request ") + printableText(row.requestId) + QStringLiteral(": Timeout \"")
                               + printableText(row.timeout) + reason);
            execute(remove, {row.requestId, row.status});
        } else if (age.value > kAgeingLimit) {
            execute(remove, {row.requestId, row.status});
        } else {
            execute(count, {QString::number(age.value + 1), row.requestId});
        }
    }
}

void U_Database::toSETUserRequest_RequestID(const QString &M_Index, const QString &M_VAL)
{
    execute(QStringLiteral("UPDATE %1 SET %2=? WHERE %3=?").arg(schema::quoted(schema::kRequest), schema::quoted("Output"), schema::quoted("RequestID")),
            {toStoredBackslashes(M_VAL), M_Index});
}

void U_Database::toSETProcess(const QString &M_Index, const QString &M_VAL)
{
    execute(QStringLiteral("INSERT INTO %1 (%2,%3) VALUES (?,?)").arg(schema::quoted(schema::kProcess), schema::quoted("Idx"), schema::quoted("Value")),
            {M_Index, M_VAL});
}

void U_Database::toDELProcess(const QString &M_Index)
{
    execute(QStringLiteral("DELETE FROM %1 WHERE %2=?").arg(schema::quoted(schema::kProcess), schema::quoted("Idx")), {M_Index});
}

void U_Database::toDELProcess_IPDGroup(const QString &M_Value)
{
    execute(QStringLiteral("DELETE FROM %1 WHERE %2=?").arg(schema::quoted(schema::kProcess), schema::quoted("Value")), {M_Value});
}

bool U_Database::isProcessExist(const QString &M_Index)
{
    SqlRows query = select(QStringLiteral("SELECT 1 FROM %1 WHERE %2=?").arg(schema::quoted(schema::kProcess), schema::quoted("Idx")),
                           {M_Index});
    return query.next();
}

bool U_Database::toCheckUserSession(const QString &M_UserID)
{
    SqlRows query = select(QStringLiteral("SELECT 1 FROM %1 AS u JOIN %2 AS l ON l.%3=u.%3 WHERE u.%4=? AND u.%5='1' AND l.%6='1'")
                               .arg(schema::quoted(schema::kSystemUser), schema::quoted(schema::kSystemUserLoggedin),
                                    schema::quoted("SystemUserID"), schema::quoted("UserID"), schema::quoted("Enable"),
                                    schema::quoted("Status")),
                           {M_UserID});
    return query.next();
}

bool U_Database::toAuthenticateUserLogin(const QString &M_UserID, const QString &M_Password, QString &M_SystemID)
{
    try {
        SqlRows query = select(QStringLiteral("SELECT %1 FROM %2 WHERE %3=? AND %4=? AND %5='1'")
                                     .arg(schema::quoted("SystemUserID"), schema::quoted(schema::kSystemUser), schema::quoted("UserID"), schema::quoted("Password"), schema::quoted("Enable")),
                                 {M_UserID, M_Password});
        if (!query.next())
            return false;
        M_SystemID = query.value(0).toString();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void U_Database::toDELTimeoutLogin(const QString &M_SystemID)
{
    execute(QStringLiteral("DELETE FROM %1 WHERE %2=?").arg(schema::quoted(schema::kSystemUserLoggedin), schema::quoted("SystemUserID")),
            {M_SystemID});
}

void U_Database::toSETUserPassport(const QString &M_SystemID, const QString &M_Passport)
{
    execute(QStringLiteral("UPDATE %1 SET %2=?,%3=?,%4='1',%5=? WHERE %2=?")
                .arg(schema::quoted(schema::kSystemUserLoggedin), schema::quoted("Passport"), schema::quoted("SystemUserID"), schema::quoted("Status"), schema::quoted("LastDateModified")),
            {M_Passport, M_SystemID, nowDateTimeText(), M_Passport});
}

void U_Database::toDELUserPassport(const QString &M_Passport)
{
    execute(QStringLiteral("DELETE FROM %1 WHERE %2=?").arg(schema::quoted(schema::kSystemUserLoggedin), schema::quoted("Passport")), {M_Passport});
}

bool U_Database::toSETUserEnable(const QString &M_SystemUserID, const QString &M_VAL)
{
    return execute(QStringLiteral("UPDATE %1 SET %2=? WHERE %3=?").arg(schema::quoted(schema::kSystemUser), schema::quoted("Enable"), schema::quoted("SystemUserID")),
                   {M_VAL, M_SystemUserID})
           > 0;
}

bool U_Database::toSETUserID(const QString &M_SystemUserID, const QString &M_VAL)
{
    return execute(QStringLiteral("UPDATE %1 SET %2=? WHERE %3=?").arg(schema::quoted(schema::kSystemUser), schema::quoted("UserID"), schema::quoted("SystemUserID")),
                   {M_VAL, M_SystemUserID})
           == 1;
}

bool U_Database::toSETUserPassword(const QString &M_SystemUserID, const QString &M_VAL)
{
    return execute(QStringLiteral("UPDATE %1 SET %2=? WHERE %3=?").arg(schema::quoted(schema::kSystemUser), schema::quoted("Password"), schema::quoted("SystemUserID")),
                   {M_VAL, M_SystemUserID})
           > 0;
}

} // namespace kwx
