#pragma once

#include "common/SystemLimits.h"

#include <QList>
#include <QString>
#include <QStringList>

// The one definition of the database: every table in creation order, its
// columns in order with their widths, the keys, the four foreign keys and
// the default rows. Statements, the creation procedure and the tests take
// table and column names from here and nowhere else.
namespace kwx::schema {

struct Column {
    QString name;
    int width = 0; // VARCHAR(width) NOT NULL
};

struct ForeignKey {
    QString column;
    QString referencedTable;
    QString referencedColumn;
};

struct Table {
    QString name;
    QList<Column> columns;
    QString primaryKey;
    QList<ForeignKey> foreignKeys;

    QStringList columnNames() const;
    // Exact, case-sensitive match.
    bool hasColumn(const QString &column) const;
    // -1 when the column is not in the table.
    int columnIndex(const QString &column) const;
};

// Table names of the single tables.
inline const QString kIPDGroup = QStringLiteral("tb_IPDGroup");
inline const QString kIPDongle = QStringLiteral("tb_IPDongle");
inline const QString kFanUnit = QStringLiteral("tb_FanUnit");
inline const QString kFan = QStringLiteral("tb_Fan");
inline const QString kSensor = QStringLiteral("tb_Sensor");
inline const QString kSystemStatus = QStringLiteral("tb_SystemStatus");
inline const QString kRequest = QStringLiteral("tb_Request");
inline const QString kProcess = QStringLiteral("tb_Process");
inline const QString kSystemUser = QStringLiteral("tb_SystemUser");
inline const QString kSystemUserLoggedin = QStringLiteral("tb_SystemUserLoggedin");
inline const QString kSystemSetup = QStringLiteral("tb_SystemSetup");
inline const QString kBackupSetting = QStringLiteral("tb_BackupSetting");
inline const QString kSMTPServer = QStringLiteral("tb_SMTPServer");
inline const QString kSMTPRecipient = QStringLiteral("tb_SMTPRecipient");
inline const QString kSMTPList = QStringLiteral("tb_SMTPList");
inline const QString kSystemEvent = QStringLiteral("tb_SystemEvent");

// Name prefixes of the three tables that exist once per group.
inline const QString kEventIPDGroupPrefix = QStringLiteral("tb_EventIPDGroup");
inline const QString kFanUnitLogGroupPrefix = QStringLiteral("tb_FanUnitLogGroup");
inline const QString kFanLogGroupPrefix = QStringLiteral("tb_FanLogGroup");

// The 16 single tables in creation order.
const QList<Table> &singleTables();
// The three tables of one group, in creation order. The suffix must be a
// checked group level ("01" to "30").
QList<Table> groupTables(const QString &groupLevel);
// All 106 tables in creation order: the single tables, then for each group
// its event, unit log and fan log table.
QList<Table> allTables();

// The definition of a table by its exact name (single or per-group);
// nullptr for any other name.
const Table *findTable(const QString &name);

// The two-digit level "01" to "30" of a 0-based group index. Throws
// KwxError(kErrorSubscriptOutOfRange) for any other index, so a per-group
// table name never comes from anything but a checked number.
QString groupLevelOfIndex(int groupIndex);
// True for exactly "01" to "30".
bool isGroupLevel(const QString &text);

// Per-group table names from a 0-based group index (checked as above).
QString eventTableName(int groupIndex);
QString fanUnitLogTableName(int groupIndex);
QString fanLogTableName(int groupIndex);

// Definitions of the per-group table kinds (columns are the same in every
// group; the name carries group "01").
const Table &eventTable();
const Table &fanUnitLogTable();
const Table &fanLogTable();

// Statement texts. Names are always written between double quotes.
//
// A table or column name of this module between double quotes (a double
// quote inside is doubled). Any other text raises KwxError
// (kErrorInvalidCall): statement texts take their names from here only.
QString quoted(const QString &name);
// The installation's login role or database name, for the creation
// statements: quoted and escaped as above, without the schema check (these
// names are settings of the installation, not of the schema).
QString quotedServerObject(const QString &name);
// "col1","col2",... of the whole table, in table order.
QString quotedColumnList(const Table &table);
// CREATE TABLE with every column VARCHAR(n) NOT NULL, the primary key and
// the foreign keys (no delete or update actions).
QString createTableStatement(const Table &table);
// INSERT INTO "t" ("c1",...) VALUES (?,...) of the whole row, table order;
// `tableName` overrides the name (per-group tables).
QString insertRowStatement(const Table &table, const QString &tableName = QString());
// SELECT "c1",... FROM "t" (whole rows in table order) without condition.
QString selectRowStatement(const Table &table, const QString &tableName = QString());

// Values the default rows depend on.
struct DefaultRowValues {
    QString now;                   // one DateTimeText shared by every row
    QString defaultPasswordDigest; // 32 upper-case hex characters
    QString programFolder;         // native path, e.g. "/opt/kwx02" or "C:\KWX"
    QString senderAddress = QStringLiteral("alarm@example.com");
};

// The default rows of a table, each in table column order; empty for the
// tables that have none. 50 rows in all.
QList<QStringList> defaultRows(const Table &table, const DefaultRowValues &values);

} // namespace kwx::schema
