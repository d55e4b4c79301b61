// Passwords reach the server exactly as given: psqlODBC URL-decodes a
// password outside braces ('+' becomes a blank, "%41" an "A"), so a
// password with '+' or '%' would be another one. Through the creation (the
// superuser's and the new login's), the service's connection and the mail
// component's.
#include "common/SystemRecords.h"
#include "database/DatabaseCreation.h"
#include "database/U_Database.h"
#include "notify/U_Mail.h"
#include "support/ErrorLogLines.h"
#include "support/PgFixture.h"
#include "support/TempProgramFolder.h"

#include <QDir>

#include <gtest/gtest.h>

namespace kwx {
namespace {

using test::PgFixture;

const QStringList &passwords()
{
    // Decoded by mistake, "a+b" would arrive as "a b" and "%41bc" as "Abc". The closing brace in
    // "pa}ss{" could end a braced value too early, and the last entry combines plus, percent,
    // blank and closing brace.
    static const QStringList list{QStringLiteral("Super+Pass1"), QStringLiteral("a+b"),      QStringLiteral("%41bc"),
                                  QStringLiteral("100%"),        QStringLiteral("pa}ss{"),   QStringLiteral("two words"),
                                  QStringLiteral("+%41 100%}x")};
    return list;
}

// Each password gets a login and a database of its own. The creation makes them, both components
// connect with them, and a second creation has to find the login and get in with the same
// password.
TEST(ConnectionPasswordTest, ALoginPasswordWithPlusPercentBraceOrBlankOpensTheServiceAndMailConnections)
{
    PgFixture &pg = PgFixture::instance();
    for (qsizetype i = 0; i < passwords().size(); ++i) {
        const QString password = passwords().at(i);
        SCOPED_TRACE(password.toStdString());
        test::TempProgramFolder folder;
        DatabaseCreation creation = pg.creation();
        // The number keeps the rounds apart, so roleCreated does not depend on what an earlier
        // round left.
        creation.role = QStringLiteral("kwx-pw-%1").arg(i);
        creation.database = QStringLiteral("kwx_pw_%1").arg(i);
        creation.rolePassword = password;
        CreationResult result = runDatabaseCreation(creation);
        // Stops the test at once, as nothing below can connect without the login and its database.
        ASSERT_TRUE(result.ok()) << result.errorText.toStdString();
        EXPECT_TRUE(result.roleCreated);

        // A failed open sets this global flag; clearing it makes the check below speak for this
        // round alone.
        g_DBConnFailed = false;
        {
            U_Database database(pg.server());
            database.toOpenConn(creation.role, password, creation.database, QString());
            EXPECT_TRUE(database.isOpen());
        }
        {
            QDir().mkpath(folder.file(QStringLiteral("EmailServ/Cache")));
            U_Mail mail(pg.server());
            mail.setSMTPCache(folder.file(QStringLiteral("EmailServ/Cache/")));
            mail.toOpenConn(creation.role, password, creation.database, QString());
            QString key;
            // Nested so that one call is checked twice: it must not throw, and it must return an
            // empty text.
            EXPECT_NO_THROW(EXPECT_EQ(mail.toGetFileName(key), QString()));
            mail.toCloseConn();
        }
        EXPECT_FALSE(g_DBConnFailed);
        EXPECT_EQ(test::errorLogLines(), QStringList());

        // Again with the login there: the server accepts its password.
        result = runDatabaseCreation(creation);
        EXPECT_TRUE(result.ok()) << result.errorText.toStdString();
        EXPECT_FALSE(result.roleCreated);

        // The database goes first, because PostgreSQL drops no role that still owns one. FORCE
        // ends sessions still connected to it.
        pg.execAsSuperuser(QStringLiteral("DROP DATABASE \"%1\" WITH (FORCE)").arg(creation.database));
        pg.execAsSuperuser(QStringLiteral("DROP ROLE \"%1\"").arg(creation.role));
    }
}

// The superuser's password belongs to the whole cluster, so the test puts the fixture's own back
// at its end; later superuser logins need it.
TEST(ConnectionPasswordTest, ASuperuserPasswordWithPlusPercentBraceOrBlankWorksTheCreation)
{
    PgFixture &pg = PgFixture::instance();
    test::TempProgramFolder folder;
    pg.recreateDatabase();
    // Without this drop the first round would find the database and databaseCreated would be
    // false.
    pg.execAsSuperuser(QStringLiteral("DROP DATABASE \"db_KWX-02\" WITH (FORCE)"));
    for (const QString &password : passwords()) {
        SCOPED_TRACE(password.toStdString());
        // The fixture's superuser connection stays open across the change.
        pg.execAsSuperuser(QStringLiteral("ALTER ROLE postgres PASSWORD %1").arg(passwordLiteral(password)));
        DatabaseCreation creation = pg.creation();
        // The server accepts only this round's password now.
        creation.superuserPassword = password;
        const CreationResult result = runDatabaseCreation(creation);
        EXPECT_TRUE(result.ok()) << result.errorText.toStdString();
        EXPECT_TRUE(result.databaseCreated);
        // Lets the next round create the database again; IF EXISTS covers a round whose creation
        // failed.
        pg.execAsSuperuser(QStringLiteral("DROP DATABASE IF EXISTS \"db_KWX-02\" WITH (FORCE)"));
    }
    pg.execAsSuperuser(QStringLiteral("ALTER ROLE postgres PASSWORD %1").arg(passwordLiteral(pg.superuserPassword())));
    pg.recreateDatabase();
}

} // namespace
} // namespace kwx
