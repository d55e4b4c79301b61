// The live database against the table definitions the web interface relies
// on, written out here by hand rather than taken from the schema module: a
// width or key changed in the module shows up as a difference.
#include "support/PgFixture.h"
#include "support/QtPrinters.h"

#include <QMap>

#include <gtest/gtest.h>

namespace kwx {
namespace {

using test::PgFixture;

// Compares the tables of a freshly created database with definitions written out by hand.
// `expectedTables()` expands the constants and the per-group tables into one map from table name
// to primary key and column list. The test then builds the same shape from the server's catalogs
// and compares the two table by table, followed by the foreign keys. Widths and column order count
// as part of the definition, so a deliberate schema change has to be repeated in these constants.
struct SharedTable {
    const char *name;
    const char *primaryKey;
    // "Column width" pairs in column order, separated by commas.
    const char *columns;
};

// Shared by `tb_FanUnit` and both kinds of group log table, so an edit here changes the
// expectation for 1 + 30 + 30 = 61 tables.
const char *const kUnitState = "Name 16, Location 16, ManufacturingCode 16, Model 32, RealTimeClock 19, CFM 1, "
                               "FanUnitLayout 16, TempUnit 1, TotalNumberOfFan 5, EventPointer 3, LogInterval 5, "
                               "FanUnitStatus 1, SearchStatus 1, RTCStatus 1, FanStatus 1, TStatus 1, "
                               "MaintenanceStatus 1, ChangedStatus 1";

// Used for `tb_SystemEvent` and the 30 event tables of the groups.
const QString kEventColumns = QStringLiteral("Idx 25, Date 10, Time 8, Event 50, Description 5000, Result 1, Remark 100");
// The unit's state columns sit between the log's own columns and the `Sensor_` ones. The order
// matters because the lists are compared in column order.
const QString kUnitLogColumns = QStringLiteral("Idx 25, Date 10, Time 8, FanUnitLevel 2, ") + QLatin1String(kUnitState)
                                + QStringLiteral(", Sensor_SensorControl 1, Sensor_CFMControl 1, Sensor_Location 16, "
                                                 "Sensor_TempReading 4, Sensor_TempAlarm 4, Sensor_TempAlert 4, "
                                                 "Sensor_TempLow 4, Sensor_SensorStatus 1, Sensor_TempReadingStatus 1");
const QString kFanLogColumns = QStringLiteral("Idx 25, Date 10, Time 8, FanUnitLevel 2, FanLevel 2, ")
                               + QLatin1String(kUnitState)
                               + QStringLiteral(", Fan_FanConnection 1, Fan_FanStatus 1, Fan_FanONOFF 1, Fan_FanSpeed 1, "
                                                "Fan_LogInterval 5");

// A null column list marks a table whose columns are put together in `expectedTables()`, as they
// reuse one of the shared lists above. A new null entry needs its own branch there, or it is
// compared with an empty text.
const SharedTable kSingleTables[] = {
    {"tb_IPDGroup", "GroupID",
     "GroupID 2, GroupLevel 2, CmdPwControl 1, CmdPw 50, Enable 1, IPAddress 15, DevicePw 50, ConnStatus 1, "
     "SearchStatus 1, PwStatus 1, FanStatus 1, TStatus 1, MaintenanceStatus 1, LastDateModified 19"},
    {"tb_IPDongle", "GroupLevel",
     "GroupID 2, GroupLevel 2, Name 16, Pw 50, Location 16, DHCP 1, IPAddress 15, Subnet 15, Gateway 15, Port 5, "
     "SerialNumber 16, MACAddress 17, Firmware 16, LastDateModified 19"},
    {"tb_FanUnit", "FanUnitID", nullptr}, // FanUnitID 4, GroupID 2, FanUnitLevel 2, the unit state, LastDateModified 19
    {"tb_Fan", "FanID",
     "FanID 6, FanUnitID 4, FanLevel 2, FanConnection 1, FanStatus 1, FanONOFF 1, FanSpeed 1, LogInterval 5, "
     "LastDateModified 19"},
    {"tb_Sensor", "SensorID",
     "SensorID 6, FanUnitID 4, SensorLevel 2, SensorControl 1, CFMControl 1, Location 16, TempReading 4, TempAlarm 4, "
     "TempAlert 4, TempLow 4, SensorStatus 1, TempReadingStatus 1, LastDateModified 19"},
    {"tb_SystemStatus", "Idx", "Idx 25, Value 25"},
    {"tb_Request", "RequestID",
     "RequestID 25, Input 5000, Output 5000, Status 1, Timeout 5, UserID 16, LastDateModified 19"},
    {"tb_Process", "Idx", "Idx 25, Value 25"},
    {"tb_SystemUser", "SystemUserID",
     "SystemUserID 16, Enable 1, UserID 16, Password 32, SystemCreated 1, LastDateModified 19"},
    {"tb_SystemUserLoggedin", "Passport", "Passport 100, SystemUserID 16, Status 1, LastDateModified 19"},
    {"tb_SystemSetup", "Idx", "Idx 25, Value 25"},
    {"tb_BackupSetting", "Idx", "Idx 25, DataControl 1, SystemControl 1, Path 5000, LastDateModified 19"},
    // UserPw holds the protected form of a password of up to 16 characters.
    {"tb_SMTPServer", "Idx",
     "Idx 25, Enable 1, SMTPServer 15, SMTPPort 5, POP3Server 15, POP3Port 5, UserEmail 256, UserName 256, "
     "UserPw 128, Interval 5, LastDateModified 19"},
    {"tb_SMTPRecipient", "RecipientID", "RecipientID 2, EmailAddress 256, LastDateModified 19"},
    {"tb_SMTPList", "Idx", "Idx 25, FileName 5000, LastDateModified 19"},
    {"tb_SystemEvent", "Idx", nullptr}, // the event columns
};

// Table -> "Column width" list and primary key, all 106 tables.
QMap<QString, QPair<QString, QStringList>> expectedTables()
{
    // A QMap keeps its keys sorted, so the order in which tables are added does not matter for the
    // later comparison of key lists.
    QMap<QString, QPair<QString, QStringList>> tables;
    // Splits at comma and space, so "Idx 25, Value 25" becomes the two entries "Idx 25" and "Value
    // 25". A comma without the space would leave two columns joined in one entry.
    const auto add = [&](const QString &name, const QString &key, const QString &columns) {
        tables.insert(name, {key, columns.split(QStringLiteral(", "))});
    };
    for (const SharedTable &table : kSingleTables) {
        QString columns = table.columns ? QLatin1String(table.columns) : QString();
        // The two tables with a null list get their columns here, before `add` splits the text.
        if (QLatin1String(table.name) == QLatin1String("tb_FanUnit"))
            columns = QStringLiteral("FanUnitID 4, GroupID 2, FanUnitLevel 2, ") + QLatin1String(kUnitState)
                      + QStringLiteral(", LastDateModified 19");
        else if (QLatin1String(table.name) == QLatin1String("tb_SystemEvent"))
            columns = kEventColumns;
        add(QLatin1String(table.name), QLatin1String(table.primaryKey), columns);
    }
    // Three tables for each of 30 groups make 90. With the 16 single tables that gives the 106 the
    // test asks for.
    for (int group = 1; group <= 30; ++group) {
        // Pads the group number to two digits: group 1 gives "01", and thus `tb_EventIPDGroup01`.
        const QString level = QStringLiteral("%1").arg(group, 2, 10, QLatin1Char('0'));
        add(QStringLiteral("tb_EventIPDGroup") + level, QStringLiteral("Idx"), kEventColumns);
        add(QStringLiteral("tb_FanUnitLogGroup") + level, QStringLiteral("Idx"), kUnitLogColumns);
        add(QStringLiteral("tb_FanLogGroup") + level, QStringLiteral("Idx"), kFanLogColumns);
    }
    return tables;
}

class SharedTablesTest : public ::testing::Test {
protected:
    // Once for the suite is enough, since the test reads the catalogs and changes nothing.
    static void SetUpTestSuite() { PgFixture::instance().recreateDatabase(); }
    PgFixture &pg = PgFixture::instance();
};

TEST_F(SharedTablesTest, ColumnsWidthsAndKeysAreThoseTheWebInterfaceRelyOn)
{
    const QMap<QString, QPair<QString, QStringList>> expected = expectedTables();
    // Checks the handwritten side first: a name entered twice would overwrite its earlier entry in
    // the map and make the count fall short.
    ASSERT_EQ(expected.size(), 106);

    // Every column as "Column width", table by table in column order; only
    // bounded, not-null text columns without a default are written as such.
    QMap<QString, QStringList> columns;
    // A column that breaks the rule yields its type and nullability in place of a width. A
    // nullable one reads "character varying YES", which cannot equal an expected entry such as
    // "Value 25", so the comparison fails and shows the reason.
    const QList<QStringList> found = pg.rows(QStringLiteral(
        "SELECT CAST(table_name AS VARCHAR(64)), CAST(column_name AS VARCHAR(64)), "
        "CAST(CASE WHEN data_type = 'character varying' AND is_nullable = 'NO' AND column_default IS NULL "
        "THEN character_maximum_length::text ELSE data_type || ' ' || is_nullable END AS VARCHAR(64)) "
        "FROM information_schema.columns WHERE table_schema = 'public' ORDER BY table_name, ordinal_position"));
    // The first row of a table creates its list and the later ones append to it. The order within
    // a list comes from `ordinal_position` in the query.
    for (const QStringList &row : found)
        columns[row[0]].append(row[1] + QLatin1Char(' ') + row[2]);
    QMap<QString, QString> primaryKeys;
    // The columns of a primary key are joined with commas, so a key over two columns would read
    // "a,b" and differ from the single name expected.
    const QList<QStringList> keys = pg.rows(QStringLiteral(
        "SELECT CAST(cl.relname AS VARCHAR(64)), CAST(string_agg(a.attname, ',') AS VARCHAR(200)) "
        "FROM pg_constraint c JOIN pg_class cl ON cl.oid = c.conrelid "
        "JOIN pg_attribute a ON a.attrelid = c.conrelid AND a.attnum = ANY (c.conkey) "
        "WHERE c.contype = 'p' AND cl.relnamespace = 'public'::regnamespace GROUP BY cl.relname"));
    for (const QStringList &row : keys)
        primaryKeys.insert(row[0], row[1]);

    // Both key lists come sorted from a QMap, whatever order the server used. A surplus table
    // fails here as well as an absent one.
    EXPECT_EQ(columns.keys(), expected.keys());
    for (auto table = expected.constBegin(); table != expected.constEnd(); ++table) {
        // `value()` returns an empty list for a table the server lacks, so the loop goes on and
        // reports that table by name.
        EXPECT_EQ(columns.value(table.key()), table.value().second) << table.key().toStdString();
        EXPECT_EQ(primaryKeys.value(table.key()), table.value().first) << table.key().toStdString();
    }

    // The four foreign keys, without delete or update actions.
    const QList<QStringList> foreign = pg.rows(QStringLiteral(
        "SELECT CAST(cl.relname || '.' || a.attname || ' -> ' || rf.relname || '.' || ra.attname || ' ' || "
        "CAST(c.confdeltype AS TEXT) || CAST(c.confupdtype AS TEXT) AS VARCHAR(200)) "
        "FROM pg_constraint c JOIN pg_class cl ON cl.oid = c.conrelid JOIN pg_class rf ON rf.oid = c.confrelid "
        "JOIN pg_attribute a ON a.attrelid = c.conrelid AND a.attnum = c.conkey[1] "
        "JOIN pg_attribute ra ON ra.attrelid = c.confrelid AND ra.attnum = c.confkey[1] "
        "WHERE c.contype = 'f' ORDER BY 1"));
    // The two letters at the end are the delete and the update action, and 'a' is PostgreSQL's
    // code for NO ACTION. A cascading delete would show as "ca".
    EXPECT_EQ(foreign, (QList<QStringList>{{"tb_Fan.FanUnitID -> tb_FanUnit.FanUnitID aa"},
                                           {"tb_FanUnit.GroupID -> tb_IPDGroup.GroupID aa"},
                                           {"tb_IPDongle.GroupID -> tb_IPDGroup.GroupID aa"},
                                           {"tb_Sensor.FanUnitID -> tb_FanUnit.FanUnitID aa"}}));
}

} // namespace
} // namespace kwx
