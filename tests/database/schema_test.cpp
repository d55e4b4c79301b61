// The database as created by the creation procedure, compared with the
// schema module: tables, columns, widths, keys and default rows.
#include "common/TextHelpers.h"
#include "common/DateTimeText.h"
#include "common/KwxError.h"
#include "common/ProgramFolder.h"
#include "database/Schema.h"
#include "support/PgFixture.h"

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace kwx {
namespace {

using test::PgFixture;

// Checks a live PostgreSQL database against the schema module: the expected side comes from calls
// into the schema namespace, the actual side from catalogue queries and row reads through the
// shared PgFixture. The suite recreates the database once before its first test, so its tests
// share one database and most of them only read. The foreign key test inserts rows and therefore
// recreates the database at its end, which keeps the default row checks valid in any test order.
// The last test exercises table naming and lookup alone and needs no database.
class SchemaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { PgFixture::instance().recreateDatabase(); }
    PgFixture &pg = PgFixture::instance();
};

TEST_F(SchemaTest, TablesExistInCreationOrderWithTheirColumnsAndWidths)
{
    const QList<schema::Table> tables = schema::allTables();
    ASSERT_EQ(tables.size(), 106);
    const QList<QStringList> found = pg.rows(QStringLiteral(
        "SELECT table_name::varchar(64) FROM information_schema.tables WHERE table_schema='public' ORDER BY table_name"));
    QStringList names;
    for (const QStringList &row : found)
        names.append(row.first());
    QStringList expected;
    for (const schema::Table &table : tables)
        expected.append(table.name);
    QStringList sortedExpected = expected;
    // Both lists are sorted again here because the server orders text by its collation, which can
    // differ from QString comparison. The unsorted list stays intact for the creation order check
    // below.
    std::sort(sortedExpected.begin(), sortedExpected.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, sortedExpected);

    // Creation order shows in the catalogue's object ids.
    const QList<QStringList> byOid = pg.rows(QStringLiteral(
        "SELECT relname::varchar(64) FROM pg_class WHERE relkind='r' AND relnamespace='public'::regnamespace ORDER BY oid"));
    QStringList createdOrder;
    for (const QStringList &row : byOid)
        createdOrder.append(row.first());
    // Compared with the unsorted list, so a table created out of turn fails here even when the set
    // of names matches. The filter on relkind 'r' keeps the indexes of the primary keys out of the
    // list.
    EXPECT_EQ(createdOrder, expected);

    for (const schema::Table &table : tables) {
        const QList<QStringList> columns = pg.rows(
            QStringLiteral("SELECT column_name::varchar(64), data_type::varchar(64), character_maximum_length::integer, "
                           "is_nullable::varchar(3), "
                           "COALESCE(column_default,'') FROM information_schema.columns "
                           "WHERE table_schema='public' AND table_name=? ORDER BY ordinal_position"),
            {table.name});
        // A fatal assertion, because the loop below uses one index for both lists and would read
        // past the shorter one.
        ASSERT_EQ(columns.size(), table.columns.size()) << table.name.toStdString();
        for (int i = 0; i < columns.size(); ++i) {
            SCOPED_TRACE(table.name.toStdString() + "." + table.columns[i].name.toStdString());
            EXPECT_EQ(columns[i][0], table.columns[i].name);
            EXPECT_EQ(columns[i][1], QStringLiteral("character varying"));
            // The fixture returns every value as text, so the width is turned into text before
            // comparing.
            EXPECT_EQ(columns[i][2], QString::number(table.columns[i].width));
            EXPECT_EQ(columns[i][3], QStringLiteral("NO"));
            // The query turns a missing default into an empty string. A column declared with an
            // empty text default would still fail, since the catalogue reports it as a quoted
            // expression with a cast.
            EXPECT_EQ(columns[i][4], QString());
        }
    }
}

TEST_F(SchemaTest, KeysAreOnePrimaryKeyPerTableAndFourForeignKeys)
{
    for (const schema::Table &table : schema::allTables()) {
        // PostgreSQL lets two tables use the same constraint name, so the join matches the table
        // name as well. A key of several columns would give several rows and fail the size check.
        const QList<QStringList> key = pg.rows(
            QStringLiteral("SELECT k.column_name::varchar(64) FROM information_schema.table_constraints c "
                           "JOIN information_schema.key_column_usage k ON k.constraint_name=c.constraint_name "
                           "AND k.table_name=c.table_name WHERE c.table_name=? AND c.constraint_type='PRIMARY KEY'"),
            {table.name});
        ASSERT_EQ(key.size(), 1) << table.name.toStdString();
        EXPECT_EQ(key.first().first(), table.primaryKey) << table.name.toStdString();
    }
    // The arrays conkey and confkey count from 1, so element 1 is the first column on each side of
    // the key. The value 'a' for delete and update means no action: the server refuses the change
    // instead of cascading it.
    const QList<QStringList> foreign = pg.rows(QStringLiteral(
        "SELECT cl.relname::varchar(64), a.attname::varchar(64), rf.relname::varchar(64), ra.attname::varchar(64), "
        "c.confdeltype::varchar(1), c.confupdtype::varchar(1) "
        "FROM pg_constraint c JOIN pg_class cl ON cl.oid=c.conrelid JOIN pg_class rf ON rf.oid=c.confrelid "
        "JOIN pg_attribute a ON a.attrelid=c.conrelid AND a.attnum=c.conkey[1] "
        "JOIN pg_attribute ra ON ra.attrelid=c.confrelid AND ra.attnum=c.confkey[1] "
        "WHERE c.contype='f' ORDER BY cl.relname"));
    QList<QStringList> expected;
    for (const schema::Table &table : schema::singleTables()) {
        for (const schema::ForeignKey &key : table.foreignKeys)
            expected.append({table.name, key.column, key.referencedTable, key.referencedColumn, "a", "a"});
    }
    // List comparison starts with the table name, the same field the query orders by.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected.size(), 4);
    EXPECT_EQ(foreign, expected);
    // No index besides the keys, no checks.
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM pg_indexes WHERE schemaname='public'")), QStringLiteral("106"));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM pg_constraint c JOIN pg_class cl ON cl.oid=c.conrelid "
                                      "WHERE cl.relnamespace='public'::regnamespace AND c.contype NOT IN ('p','f')")),
              QStringLiteral("0"));
}

TEST_F(SchemaTest, TablesBelongToTheRoleAndTheDatabaseToo)
{
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname='public' AND tableowner<>'kwx-02'")),
              QStringLiteral("0"));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT pg_get_userbyid(datdba)::varchar(64) FROM pg_database WHERE datname='db_KWX-02'")),
              QStringLiteral("kwx-02"));
    // Five booleans joined as text in query order: may log in, is not a superuser, inherits, may
    // create databases, may not create roles.
    EXPECT_EQ(pg.value(QStringLiteral("SELECT rolcanlogin::text||rolsuper::text||rolinherit::text||rolcreatedb::text||"
                                      "rolcreaterole::text FROM pg_roles WHERE rolname='kwx-02'")),
              QStringLiteral("truefalsetruetruefalse"));
}

TEST_F(SchemaTest, DefaultRowsAreExactlyTheFiftyOfTheDefinition)
{
    // Every default row carries the same creation time; read it back.
    const QString now = pg.value(QStringLiteral("SELECT \"LastDateModified\" FROM \"tb_IPDGroup\" LIMIT 1"));
    ASSERT_TRUE(parseDateTimeText(now).isValid()) << now.toStdString();
    // A copy of the values used at creation, with only the time replaced, so the expected rows can
    // match the stored ones exactly.
    schema::DefaultRowValues values = pg.creation().defaults;
    values.now = now;

    int total = 0;
    for (const schema::Table &table : schema::allTables()) {
        SCOPED_TRACE(table.name.toStdString());
        QList<QStringList> expected = schema::defaultRows(table, values);
        QList<QStringList> stored = pg.rows(schema::selectRowStatement(table));
        // Sorting both sides makes row order irrelevant, while a missing, extra or duplicated row
        // still shows.
        std::sort(expected.begin(), expected.end());
        std::sort(stored.begin(), stored.end());
        EXPECT_EQ(stored, expected);
        total += stored.size();
    }
    // The sum counts stored rows, so it also catches a default row lost from both the module and
    // the database, which the comparison per table would pass.
    EXPECT_EQ(total, 50);
}

TEST_F(SchemaTest, FreshDatabaseHasTheDocumentedStartingState)
{
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_IPDGroup\" WHERE \"Enable\"='0' AND "
                                      "\"CmdPw\"='0B1D2E3F4A5B6C7D8E9F0A1B2C3D4E5F'")),
              QStringLiteral("30"));
    // The whole result is compared, so a second enabled user would fail as well.
    EXPECT_EQ(pg.rows(QStringLiteral("SELECT \"SystemUserID\",\"UserID\" FROM \"tb_SystemUser\" WHERE \"Enable\"='1'")),
              (QList<QStringList>{{"00", "admin"}}));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT \"Enable\" FROM \"tb_SMTPServer\"")), QStringLiteral("0"));
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM \"tb_SMTPRecipient\" WHERE \"EmailAddress\"=''")),
              QStringLiteral("5"));
    const QString stored = pg.value(QStringLiteral("SELECT \"Path\" FROM \"tb_BackupSetting\""));
    // The path is stored with its backslashes in another form and is converted back first. It must
    // end with a separator.
    EXPECT_EQ(fromStoredBackslashes(stored), QDir::toNativeSeparators(programFolder()) + QDir::separator());
}

TEST_F(SchemaTest, ForeignKeysRefuseOrphansAndEarlyParentDeletes)
{
    const QString now = QStringLiteral("2015/01/30 09:05:07");
    // Values are bound by position in the column order of the table. Group 31 lies outside the
    // levels 01 to 30, so this unit has no parent row.
    const QStringList unit{"3101", "31", "01", "n", "l", "m", "mo", now, "0", "lay", "0", "9", "0", "60",
                           "0", "0", "0", "0", "0", "0", "0", now};
    // Only the unit and group ids change, so the insert that succeeds below shows that the other
    // values are acceptable and that the group caused the refusal.
    QStringList unitOfGroup01 = unit;
    unitOfGroup01[0] = "0101";
    unitOfGroup01[1] = "01";
    const schema::Table &fanUnit = *schema::findTable(schema::kFanUnit);
    const QString insertUnit = schema::insertRowStatement(fanUnit);

    // The fixture gives -1 for a refused statement and the number of affected rows otherwise. The
    // steps run from parent to child: the unit must be stored before its fan, and the fan before
    // the delete is tried.
    EXPECT_EQ(pg.execQuietly(insertUnit, unit), -1) << "unit of a missing group";
    ASSERT_EQ(pg.exec(insertUnit, unitOfGroup01), 1);
    const QString insertFan = schema::insertRowStatement(*schema::findTable(schema::kFan));
    EXPECT_EQ(pg.execQuietly(insertFan, {"990101", "9901", "01", "0", "0", "0", "0", "60", now}), -1)
        << "fan of a missing unit";
    ASSERT_EQ(pg.exec(insertFan, {"010101", "0101", "01", "0", "0", "0", "0", "60", now}), 1);
    EXPECT_EQ(pg.execQuietly(QStringLiteral("DELETE FROM \"tb_FanUnit\" WHERE \"FanUnitID\"='0101'")), -1)
        << "unit deleted before its fans";
    const QString insertDongle = schema::insertRowStatement(*schema::findTable(schema::kIPDongle));
    const QStringList dongle{"01", "01", "n", "p", "l", "0", "1.2.3.4", "255.0.0.0", "1.1.1.1", "4000", "s", "m", "f", now};
    ASSERT_EQ(pg.exec(insertDongle, dongle), 1);
    // The same row is sent twice, so the first insert proves the values valid and the second can
    // fail only as a duplicate.
    EXPECT_EQ(pg.execQuietly(insertDongle, dongle), -1) << "second dongle row of a group level";

    // Too long and null values are refused.
    EXPECT_EQ(pg.execQuietly(QStringLiteral("INSERT INTO \"tb_Process\" VALUES (?,?)"), {QString(26, 'x'), "01"}), -1);
    EXPECT_EQ(pg.execQuietly(QStringLiteral("INSERT INTO \"tb_Process\" VALUES ('a', NULL)")), -1);
    // The unit, fan and dongle rows inserted above would break the exact comparison of default
    // rows, so the database is rebuilt.
    pg.recreateDatabase();
}

TEST(SchemaModuleTest, PerGroupTableNamesComeOnlyFromCheckedLevels)
{
    // The index counts from 0 and the name from 1 with two digits: 0 gives 01, 9 gives 10 and 29
    // gives 30. Index 30 would need level 31 and throws, as does -1.
    EXPECT_EQ(schema::eventTableName(0), QStringLiteral("tb_EventIPDGroup01"));
    EXPECT_EQ(schema::fanUnitLogTableName(29), QStringLiteral("tb_FanUnitLogGroup30"));
    EXPECT_EQ(schema::fanLogTableName(9), QStringLiteral("tb_FanLogGroup10"));
    EXPECT_THROW(schema::eventTableName(30), KwxError);
    EXPECT_THROW(schema::eventTableName(-1), KwxError);
    EXPECT_THROW(schema::groupTables(QStringLiteral("00")), KwxError);
    EXPECT_THROW(schema::groupTables(QStringLiteral("31")), KwxError);
    // A double quote would end a quoted SQL identifier, so a level containing one must be refused
    // before it becomes part of a table name.
    EXPECT_THROW(schema::groupTables(QStringLiteral("1\"")), KwxError);
    EXPECT_NE(schema::findTable(QStringLiteral("tb_EventIPDGroup30")), nullptr);
    // Unlike the naming functions, the lookup reports an unknown name with a null pointer and does
    // not throw. It is also case sensitive, as the lower case name below shows.
    EXPECT_EQ(schema::findTable(QStringLiteral("tb_EventIPDGroup31")), nullptr);
    EXPECT_EQ(schema::findTable(QStringLiteral("tb_EventIPDGroup00")), nullptr);
    EXPECT_EQ(schema::findTable(QStringLiteral("tb_fanunit")), nullptr);
    EXPECT_EQ(schema::fanUnitLogTable().columns.size(), 31);
    EXPECT_EQ(schema::fanLogTable().columns.size(), 28);
}

} // namespace
} // namespace kwx
