// What the server keeps of the login's password when the creation makes the
// login: its administrator may log statements by sampling (which logs them
// whatever log_statement says), and a statement that waits shows its text
// in pg_stat_activity. The server gets a SCRAM-SHA-256 verifier made on the
// client, never the password, and the login opens with the password
// through the driver as the service's connection does.
#include "database/DatabaseCreation.h"
#include "database/ScopedConnection.h"
#include "database/SqlSession.h"
#include "support/EventLoopWait.h"
#include "support/ForeignOwnedDatabase.h"
#include "support/PgFixture.h"
#include "support/TempProgramFolder.h"

#include <QFile>

#include <gtest/gtest.h>

#include <utility>

namespace kwx {
namespace {

using test::PgFixture;

QString serverLog()
{
    QFile file(PgFixture::instance().baseFolder() + QStringLiteral("/data/server.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Settings of the whole server by ALTER SYSTEM, as an administrator sets
// them; reset when the scope ends.
class ServerSettings {
public:
    explicit ServerSettings(QList<std::pair<QString, QString>> settings) : settings_(std::move(settings))
    {
        for (const auto &[name, value] : settings_)
            PgFixture::instance().execAsSuperuser(QStringLiteral("ALTER SYSTEM SET %1 = '%2'").arg(name, value));
        reload(true);
    }
    ~ServerSettings()
    {
        for (const auto &setting : settings_)
            PgFixture::instance().execAsSuperuser(QStringLiteral("ALTER SYSTEM RESET %1").arg(setting.first));
        reload(false);
    }
    ServerSettings(const ServerSettings &) = delete;
    ServerSettings &operator=(const ServerSettings &) = delete;

private:
    // Until a new session has every setting (`set`), or every default.
    void reload(bool set)
    {
        PgFixture &pg = PgFixture::instance();
        pg.execAsSuperuser(QStringLiteral("SELECT pg_reload_conf()"));
        for (const auto &[name, value] : settings_) {
            EXPECT_TRUE(test::waitUntil(
                [&, name = name, value = value] {
                    QString same;
                    test::execAsSuperuserOn(
                        pg, pg.superuserPassword(), QStringLiteral("postgres"),
                        {QStringLiteral("SELECT (setting = %1)::int FROM pg_settings WHERE name = '%2'")
                             .arg(set ? QStringLiteral("'%1'").arg(value) : QStringLiteral("boot_val"), name)},
                        &same);
                    return same == QLatin1String("1");
                },
                30000))
                << name.toStdString();
        }
    }

    QList<std::pair<QString, QString>> settings_;
};

QString storedPassword(const QString &role)
{
    PgFixture &pg = PgFixture::instance();
    QString stored;
    test::execAsSuperuserOn(pg, pg.superuserPassword(), QStringLiteral("postgres"),
                            {QStringLiteral("SELECT rolpassword FROM pg_authid WHERE rolname = '%1'").arg(role)}, &stored);
    return stored;
}

bool opensThroughTheDriver(const QString &role, const QString &password, const QString &database)
{
    SqlSession session(QStringLiteral("check"));
    try {
        session.open(connectionTo(PgFixture::instance().server(), database, role, password));
    } catch (const KwxError &) {
        return false;
    }
    return session.isOpen();
}

struct SamplingCase {
    const char *name;
    QList<std::pair<QString, QString>> settings;
};

// Sampling logs statements whatever log_statement and
// log_min_duration_statement say: with every transaction, or every
// statement, sampled, the server log shows the creation's sessions as the
// login (which cannot turn sampling off), but never the password; the login
// holds a SCRAM-SHA-256 verifier and opens with the password.
TEST(CreationSecretsTest, WithStatementSamplingOnTheServerLogNeverHoldsThePassword)
{
    PgFixture &pg = PgFixture::instance();
    const SamplingCase cases[] = {
        {"every transaction sampled", {{QStringLiteral("log_transaction_sample_rate"), QStringLiteral("1")}}},
        {"every statement sampled",
         {{QStringLiteral("log_min_duration_sample"), QStringLiteral("0")},
          {QStringLiteral("log_statement_sample_rate"), QStringLiteral("1")}}},
    };
    int run = 0;
    for (const SamplingCase &c : cases) {
        SCOPED_TRACE(c.name);
        test::TempProgramFolder folder;
        const qsizetype logStart = serverLog().size();
        DatabaseCreation creation = pg.creation();
        creation.role = QStringLiteral("kwx-sampled-login");
        creation.database = QStringLiteral("kwx_sampled");
        creation.rolePassword = QStringLiteral("S4mpled'pa\\ss;{x}=%1").arg(++run);
        {
            const ServerSettings sampling(c.settings);
            QString error;
            ASSERT_TRUE(createDatabase(creation, &error)) << error.toStdString();
        }
        EXPECT_TRUE(storedPassword(creation.role).startsWith(QStringLiteral("SCRAM-SHA-256$4096:")));
        EXPECT_TRUE(opensThroughTheDriver(creation.role, creation.rolePassword, creation.database));

        const QString log = serverLog().mid(logStart);
        // The sampling was on: the statements of the login's own sessions
        // (the check of its tables) are in the log...
        EXPECT_TRUE(log.contains(QStringLiteral("pg_table_is_visible"))) << log.left(3000).toStdString();
        // ...but neither the password nor the role statement.
        EXPECT_FALSE(log.contains(creation.rolePassword));
        EXPECT_FALSE(log.contains(QStringLiteral("S4mpled")));
        EXPECT_FALSE(log.contains(QStringLiteral("CREATE ROLE")));
        EXPECT_FALSE(log.contains(pg.superuserPassword()));

        pg.execAsSuperuser(QStringLiteral("DROP DATABASE \"kwx_sampled\" WITH (FORCE)"));
        pg.execAsSuperuser(QStringLiteral("DROP ROLE \"kwx-sampled-login\""));
    }
}

// The verifier made on the client opens the login with the password as the
// server takes it: the server normalizes a password (SASLprep) before it
// checks it, and so does the verifier (a ligature, a no-break space and a
// composed character are the same password as their normal forms; a
// password that is no valid text is taken as it is).
TEST(CreationSecretsTest, TheVerifierMadeOnTheClientOpensTheLoginWithThePassword)
{
    PgFixture &pg = PgFixture::instance();
    const QString role = QStringLiteral("kwx-verified");
    pg.execAsSuperuser(QStringLiteral("CREATE ROLE \"kwx-verified\" LOGIN"));
    const QString passwords[] = {
        QStringLiteral("vnt-58"),
        QStringLiteral("+%41 100%}x'\\\";"),
        QString(1000, QLatin1Char('k')),
        QStringLiteral("Gr\u00fc\u00dfe-\u20ac-2024"),
        QStringLiteral("\ufb01x\u00a0y"),      // ligature fi, no-break space
        QStringLiteral("e\u0301t\u00e9"),      // decomposed and composed e-acute
        QStringLiteral("tab\there\u0007bell"), // control characters: SASLprep refuses, taken as it is
    };
    for (const QString &password : passwords) {
        SCOPED_TRACE(password.left(40).toStdString());
        const QString verifier = scramVerifier(password, role);
        EXPECT_TRUE(verifier.startsWith(QStringLiteral("SCRAM-SHA-256$4096:")));
        EXPECT_FALSE(verifier.contains(password));
        // Two verifiers of one password differ (a new salt each time).
        EXPECT_NE(scramVerifier(password, role), verifier);
        pg.execAsSuperuser(QStringLiteral("ALTER ROLE \"kwx-verified\" PASSWORD %1").arg(passwordLiteral(verifier)));
        EXPECT_EQ(storedPassword(role), verifier);
        EXPECT_TRUE(opensThroughTheDriver(role, password, QStringLiteral("postgres")));
        EXPECT_FALSE(opensThroughTheDriver(role, password + QLatin1Char('x'), QStringLiteral("postgres")));
    }
    pg.execAsSuperuser(QStringLiteral("DROP ROLE \"kwx-verified\""));
}

} // namespace
} // namespace kwx
