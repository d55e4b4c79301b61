// The creation against a server where another session holds a lock it
// needs (an uncommitted CREATE ROLE of the same login, an ALTER TABLE or
// VACUUM FULL in progress): it waits no longer than its lock bound, ends
// with a line that names what it waited on and the session holding the
// lock, and leaves nothing made by the statement that waited. The holder
// here lets go by itself after a while (the server ends it), so that a
// creation without a bound ends too, with everything made.
#include "database/DatabaseCreation.h"
#include "support/ErrorLogLines.h"
#include "support/ForeignOwnedDatabase.h"
#include "support/LockHolder.h"
#include "support/PgFixture.h"
#include "support/TempProgramFolder.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace kwx {
namespace {

using test::PgFixture;

// The bounds of these runs: short, so that the cases take seconds.
constexpr StatementBounds kShortBounds{1500, 10000};
// How long the holder keeps its lock when nobody ends its wait.
constexpr int kHolderIdleMs = 20000;

bool roleExists(const QString &name)
{
    return PgFixture::instance().execAsSuperuser(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = ?"), {name}) == 1;
}

bool databaseExists(const QString &name)
{
    return PgFixture::instance().execAsSuperuser(QStringLiteral("SELECT 1 FROM pg_database WHERE datname = ?"), {name}) == 1;
}

bool tableExists(const QString &name)
{
    PgFixture &pg = PgFixture::instance();
    QString found;
    test::execAsSuperuserOn(pg, pg.superuserPassword(), PgFixture::kDatabase,
                            {QStringLiteral("SELECT count(*) FROM pg_class WHERE relname = '%1'").arg(name)}, &found);
    return found == QLatin1String("1");
}

struct LockCase {
    const char *name;
    bool productDatabase;       // the product database is there (complete), else neither it nor the login
    QStringList dropped;        // tables dropped from it before the run, as the login
    QString holderDatabase;     // where the holder works
    QStringList holderStatements;
    QString subject;            // what the line names as waited on
};

TEST(CreationWaitsTest, ALockHeldElsewhereEndsTheRunAtItsBoundNamingTheHolderAndMakesNothing)
{
    PgFixture &pg = PgFixture::instance();
    const LockCase cases[] = {
        {"another session's uncommitted CREATE ROLE of the login", false, {}, QStringLiteral("postgres"),
         {QStringLiteral("CREATE ROLE \"kwx-02\" LOGIN")}, QStringLiteral("the login \"kwx-02\"")},
        {"an exclusive lock on a table the check reads", true, {}, PgFixture::kDatabase,
         {QStringLiteral("LOCK TABLE \"tb_SystemStatus\" IN ACCESS EXCLUSIVE MODE")},
         QStringLiteral("the table \"tb_SystemStatus\"")},
        {"an ALTER TABLE of the table a missing one refers to", true, {QStringLiteral("tb_Sensor")}, PgFixture::kDatabase,
         {QStringLiteral("ALTER TABLE \"tb_FanUnit\" ADD COLUMN \"Note\" varchar(5)")},
         QStringLiteral("the table \"tb_Sensor\"")},
    };
    for (const LockCase &c : cases) {
        SCOPED_TRACE(c.name);
        test::TempProgramFolder folder;
        pg.recreateDatabase();
        if (!c.productDatabase) {
            pg.execAsSuperuser(QStringLiteral("DROP DATABASE \"db_KWX-02\" WITH (FORCE)"));
            pg.execAsSuperuser(QStringLiteral("DROP ROLE \"kwx-02\""));
        }
        for (const QString &table : c.dropped)
            pg.exec(QStringLiteral("DROP TABLE \"%1\"").arg(table));

        CreationResult result;
        QElapsedTimer clock;
        {
            const test::LockHolder holder(c.holderDatabase, c.holderStatements, kHolderIdleMs);
            ASSERT_TRUE(holder.holding());
            DatabaseCreation creation = pg.creation();
            creation.bounds = kShortBounds;
            clock.start();
            result = runDatabaseCreation(creation);
            EXPECT_LT(clock.elapsed(), kHolderIdleMs / 2);
            EXPECT_EQ(result.failure, CreationFailure::Waited);
            EXPECT_EQ(result.errorText.toStdString(),
                      QStringLiteral("a statement on %1 waited 1.5 s for a lock held by %2; nothing was created")
                          .arg(c.subject, holder.named())
                          .toStdString());
        }
        // The holder has rolled back: the statement that waited was
        // cancelled and left nothing behind.
        EXPECT_FALSE(result.roleCreated);
        EXPECT_FALSE(result.databaseCreated);
        EXPECT_TRUE(result.tablesCreated.isEmpty());
        if (!c.productDatabase) {
            EXPECT_FALSE(roleExists(PgFixture::kRole));
            EXPECT_FALSE(databaseExists(PgFixture::kDatabase));
        }
        for (const QString &table : c.dropped)
            EXPECT_FALSE(tableExists(table));
        EXPECT_TRUE(test::errorLogLines().isEmpty());

        // Once the lock is gone, the next run completes the database.
        const CreationResult next = runDatabaseCreation(pg.creation());
        EXPECT_TRUE(next.ok()) << next.errorText.toStdString();
    }
    pg.recreateDatabase();
}

} // namespace
} // namespace kwx
