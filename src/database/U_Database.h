#pragma once

#include "common/ChangeList.h"
#include "database/ConnectionString.h"
#include "database/HistoryScopeCounts.h"
#include "database/SqlSession.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kwx {

// The service's database component: one connection to the PostgreSQL
// database, made by toOpenConn and released by toCloseConn. Members never
// yield to event processing and never call back into their caller, so at
// most one of them runs at a time.
//
// Failure styles: the members that trap write one error-log line
// "member, number, description" and return normally (false where they have
// a result); the others let a KwxError reach the caller's trap.
class U_Database {
public:
    // `server` is where toOpenConn connects: the installation's database
    // host and port.
    explicit U_Database(ServerAddress server = ServerAddress());
    ~U_Database();
    U_Database(const U_Database &) = delete;
    U_Database &operator=(const U_Database &) = delete;

    // ---- Connection -------------------------------------------------------
    // Opens the connection as M_User/M_Pw to M_Database on the configured
    // server. M_DataSource is accepted and not used. On failure: one
    // error-log line "toOpenConn", g_DBConnFailed set, nothing raised.
    void toOpenConn(const QString &M_User, const QString &M_Pw, const QString &M_Database,
                    const QString &M_DataSource);
    // Closes and releases the connection. Closing what is not open is silent.
    void toCloseConn();
    bool isOpen() const;

    // ---- Web requests, process markers, logins and sessions ---------------
    // Intake: takes the new requests (Status "1"), oldest LastDateModified
    // first, at most M_MaxRows of them (all when negative), and appends the
    // item (RequestID, Chr(29), UserID, Chr(29), Input) of each. One
    // statement locks the rows, marks them "0" and empties their Input
    // (passwords a request carries stay in memory only) and gives back the
    // Input each row held when it was taken; only rows it moved from "1" to
    // "0" come back, so a request is never handed on twice. A row another
    // session holds locked is skipped and taken by a later intake as it
    // stands then. A row whose RequestID or UserID holds a character outside
    // printable ASCII is taken the same way but not handed on (one
    // error-log line), and the process marker named by its bare RequestID
    // is deleted; it is aged like any taken row. A failure reaches the
    // caller; no row is taken then.
    void toGETUserRequest(QStringList &M_Listbox, int M_MaxRows = -1);
    // Ageing pass over taken requests: a Timeout above 2 deletes the row,
    // any other whole number (negative ones too: the web interface keeps a
    // row longer with them) gets Timeout + 1 written. A row whose Timeout is
    // not a whole number (blanks around it and a sign allowed) or is one
    // outside 32 bits, or whose Status is neither "1" nor "0", is deleted
    // with one error-log line; with the latter goes the process marker named
    // by its bare RequestID (the intake, which deletes it for the rows it
    // takes, never took it). A failure ends the pass and reaches the caller;
    // what the pass changed before it stays.
    void toDELUserRequest();
    // These raise their failures to the caller.
    void toSETUserRequest_RequestID(const QString &M_Index, const QString &M_VAL);
    void toSETProcess(const QString &M_Index, const QString &M_VAL);
    void toDELProcess(const QString &M_Index);
    void toDELProcess_IPDGroup(const QString &M_Value);
    // True when a process marker with this Idx exists. Raises its failures.
    bool isProcessExist(const QString &M_Index);
    // True when the web account whose login name is M_UserID is enabled and
    // holds a confirmed login row. Raises its failures.
    bool toCheckUserSession(const QString &M_UserID);
    // True (and M_SystemID set) only for an account whose Enable is "1" and
    // whose UserID and Password digest match exactly. Failures give false.
    bool toAuthenticateUserLogin(const QString &M_UserID, const QString &M_Password, QString &M_SystemID);
    void toDELTimeoutLogin(const QString &M_SystemID);
    void toSETUserPassport(const QString &M_SystemID, const QString &M_Passport);
    void toDELUserPassport(const QString &M_Passport);
    bool toSETUserEnable(const QString &M_SystemUserID, const QString &M_VAL);
    bool toSETUserID(const QString &M_SystemUserID, const QString &M_VAL);
    bool toSETUserPassword(const QString &M_SystemUserID, const QString &M_VAL);

    // ---- Settings records ---------------------------------------------------
    // Loaders and change-list saves trap and log under their own name; the
    // three single-value setters raise to the caller. A save with an empty
    // change list writes nothing and gives true; otherwise it is true only
    // when exactly one row changed. Saves never insert.
    void toGETSystemSetup();
    void toGETSystemRefresh();
    void toGETSystemScan();
    void toGETSystemTempUnit();
    bool toSETSystemRefresh(const QString &M_VAL);
    bool toSETSystemScan(const QString &M_VAL);
    bool toSETSystemTempUnit(const QString &M_VAL);
    void toGETBackupSetting();
    bool toSETBackupSetting(const ChangeList &M_FieldChanged);
    // UserPw is stored in protected form and loaded back as plain text. A
    // stored password that does not open under this installation's key (a
    // database restored onto another machine, Installation.ini made again)
    // loads as "" with every other column as stored; one error-log line says
    // it must be typed again, once for as long as that stored value stays
    // the same (not again at every reload).
    void toGETSMTPServer();
    bool toSETSMTPServer(const ChangeList &M_FieldChanged);
    void toGETSMTPRecipient();
    bool toSETSMTPRecipient(int M_RecipientID, const ChangeList &M_FieldChanged);
    // M_Level 99 loads all five accounts, 0 to 4 the one in that slot.
    void toGETSystemUser(int M_Level = 99);
    bool toSETSystemUser(int M_SystemUserID, const ChangeList &M_FieldChanged);

    // The key that protects the stored SMTP password. By default it is the
    // installation's key (InstallationSettings in the program folder, made
    // on first use); a test may set its own 32 bytes.
    void setSmtpPasswordKey(const QByteArray &key) { smtpPasswordKey_ = key; }

    // ---- Housekeeping at start and stop (trap and log) --------------------
    // True when the state was written.
    bool toSETService(const QString &M_SystemStatus);
    void toSETDatabase(const QString &M_Model, const QString &M_Version);
    void toSETIPDGroupDisconnected();
    void toSETFanUnitDisconnected();
    void toDELFanUnitSearch();

    // ---- Device tables, log and event store, day extracts ------------------
    // Device table loaders: copy rows of the device tables into the records,
    // each row into the slot of its own level column. A slot without a row
    // keeps what it held; run-time fields are never touched. Each traps its
    // failures (one error-log line under its name); what was stored before a
    // failure stays. Indexes are 0-based; 99 loads every group.
    void toGETIPDGroup(int M_GroupLevel = 99);
    void toGETIPDongle(int M_GroupLevel);
    void toGETFanUnit(int M_GroupLevel);
    void toGETFan(int M_GroupLevel, int M_FanUnitLevel);
    void toGETSensor(int M_GroupLevel, int M_FanUnitLevel);

    // Device record savers: update the listed columns and LastDateModified of
    // the record's row; when no row was updated, insert the whole record.
    // True only when the last statement touched exactly one row; an empty
    // list writes nothing and gives true. A listed name that is not a column
    // of the table (LastDateModified included) or is listed twice fails the
    // whole save before any statement. Failures are logged and give false.
    bool toSETIPDGroup(int M_GroupLevel, const ChangeList &M_FieldChanged);
    bool toSETIPDongle(int M_GroupLevel, const ChangeList &M_FieldChanged);
    bool toSETFanUnit(int M_GroupLevel, int M_FanUnitLevel, const ChangeList &M_FieldChanged);
    bool toSETFan(int M_GroupLevel, int M_FanUnitLevel, int M_FanLevel, const ChangeList &M_FieldChanged);
    bool toSETSensor(int M_GroupLevel, int M_FanUnitLevel, int M_SensorLevel, const ChangeList &M_FieldChanged);

    // Deletes, keyed on the group record's GroupID (dongle) or the unit
    // record's FanUnitID (unit, all its fans, all its sensor rows). Failures
    // are logged.
    void toDELIPDongle(int M_GroupLevel);
    void toDELFanUnit(int M_GroupLevel, int M_FanUnitLevel);
    void toDELFan(int M_GroupLevel, int M_FanUnitLevel);
    void toDELSensor(int M_GroupLevel, int M_FanUnitLevel);

    // Day extracts: every row of one scope whose Date is M_Date, newest
    // first, one LogCSVLine each, followed by one empty element. M_LogStr is
    // replaced only on success; failures (a 10001st row among them) are
    // logged. The table and levels come from the indexes.
    void toGETFanUnitLog_Date(const QString &M_Date, int M_GroupLevel, int M_FanUnitLevel, QStringList &M_LogStr);
    void toGETFanLog_Date(const QString &M_Date, int M_GroupLevel, int M_FanUnitLevel, int M_FanLevel,
                          QStringList &M_LogStr);
    void toGETDeviceEvent_Date(const QString &M_Date, int M_GroupLevel, QStringList &M_LogStr);
    void toGETSystemEvent_Date(const QString &M_Date, QStringList &M_LogStr);

    // Whole-table day extracts, for the daily backup: one statement reads
    // the day's rows of every slot of one group table and splits them by
    // slot, each slot's lines as the single-slot extract above gives them
    // (newest first, one empty element last). Slots: unit u of the unit log
    // (16), unit u and fan f of the fan log at u * 9 + f (144), the whole
    // event table (1). Rows whose level texts name no slot are left out. A
    // slot of more than 10000 lines is nullopt and logged; the other slots
    // stand. A failed statement is logged under the member's name, leaves
    // M_Slots untouched and gives false.
    using DaySlots = QList<std::optional<QStringList>>;
    bool toGETFanUnitLog_Day(const QString &M_Date, int M_GroupLevel, DaySlots &M_Slots);
    bool toGETFanLog_Day(const QString &M_Date, int M_GroupLevel, DaySlots &M_Slots);
    bool toGETDeviceEvent_Day(const QString &M_Date, int M_GroupLevel, DaySlots &M_Slots);

    // Log and event store: append one row with a fresh key and the current
    // date and time, keeping each scope at 2001 rows at most (the oldest by
    // Date and Time go first). No trap: a failure reaches the caller as a
    // KwxError; what ran before it stays done. M_Event is an EventRecord
    // (four fields joined by Chr(30); fewer fields fail after the trim).
    void toCreateFanUnitLog(int M_GroupLevel, int M_FanUnitLevel);
    void toCreateFanLog(int M_GroupLevel, int M_FanUnitLevel, int M_FanLevel);
    void toCreateDeviceEvent(int M_GroupLevel, const QString &M_Event);
    void toCreateSystemEvent(const QString &M_Event);

    // The remembered scope counts of the store (see HistoryScopeCounts).
    HistoryScopeCounts &historyScopeCounts() { return historyCounts_; }

private:
    struct HistoryScope;

    // Loads the rows of `statement` one by one: the row's `levelColumn`
    // (a whole number 1 .. slotCount) chooses the slot, then `store` takes
    // every column of the row in select order. Raises on the first failure.
    void loadRows(const QString &statement, const QStringList &values, const QString &levelColumn, int slotCount,
                  const std::function<void(int slot, const QString &column, const QString &value)> &store);
    // The update of a save and, when it touched no row, the whole-row insert;
    // false, with `member`'s line (changedOneRow), when neither changed one.
    bool saveRow(const QString &member, const QString &table, const QString &keyColumn, const QString &keyValue,
                 const ChangeList &changes, const std::function<QString(const QString &column)> &valueOf);

    QString toGENLogIdx(const QDateTime &instant) const;
    bool isLogIdxExist(const QString &table, const QString &key);
    // Steps of one history write: a free key, the count, the trim, the insert.
    QString freeLogIdx(const QString &table, const QDateTime &instant);
    HistoryScopeCounts::Scope countedScope(const HistoryScope &scope);
    void countTable(const HistoryScope &scope);
    void trimScope(const HistoryScope &scope);
    void writeHistoryRow(const HistoryScope &scope, const QDateTime &instant,
                         const std::function<QStringList(const QString &key)> &rowOf);
    QStringList readDay(const QString &table, const QStringList &columns, const QStringList &conditionColumns,
                        const QStringList &values);
    // The day of a whole table split by `slotOf` (the level columns' values
    // to a slot, -1 for none) into `slotCount` slots.
    DaySlots readDaySlots(const QString &member, const QString &table, const QStringList &columns,
                          const QStringList &levelColumns, const QString &date, int slotCount,
                          const std::function<int(const QStringList &levels)> &slotOf);

    // ---- Statements, for every member of the component ---------------------
    // Each runs on the component's one session (see SqlSession): one
    // statement on its own, values bound in order to the '?' marks, names
    // quoted by schema::quoted, failures raised as KwxError.

    // Runs a write statement and returns the number of rows it touched.
    int execute(const QString &statement, const QStringList &values = {});
    // Runs a query; the rows are read forward only.
    SqlRows select(const QString &statement, const QStringList &values = {});
    // Runs `body`; a failure (any exception) writes the error-log line of
    // `member` and gives false. Used by every member that traps.
    bool trapped(const QString &member, const std::function<void()> &body);
    // For a write of one row that must change it (a row of tb_SystemStatus,
    // a settings row): true when `changed` is 1; else one error-log line of
    // `member` naming the row (`row`, e.g. row "Service" of
    // "tb_SystemStatus"), since the statement itself did not fail.
    bool changedOneRow(const QString &member, int changed, const QString &row);

    QByteArray smtpPasswordKey();
    // The plain password of a stored UserPw; "" when it does not open.
    QString openedSmtpPassword(const QString &stored);
    bool saveSetting(const QString &member, const QString &table, const QStringList &takenColumns,
                     const ChangeList &changes, const std::function<QString(const QString &)> &valueOf,
                     const QString &keyColumn, const std::function<QString()> &keyValue);
    bool setSystemSetupValue(const QString &key, const QString &value);
    void getSystemSetupValue(const QString &key, QString &field);
    void releaseConnection();

    ServerAddress server_;
    HistoryScopeCounts historyCounts_;
    SqlSession session_{QStringLiteral("database connection")};
    QByteArray smtpPasswordKey_; // empty until needed
    // The stored UserPw that last failed to open, already logged.
    QString unopenedSmtpPassword_;
};

} // namespace kwx
