// The creation on a server whose messages are in German (lc_messages of
// this test program's cluster, with a locale compiled into the test's own
// folder): the causes of a refused login are found in the catalog and in
// what any language of the server names alike, never in English wording.
// And a pg_hba.conf that admits the login to its own database only.
#include "database/DatabaseCreation.h"
#include "database/OpenConnection.h"
#include "support/EventLoopWait.h"
#include "support/ForeignOwnedDatabase.h"
#include "support/PgFixture.h"
#include "support/QtWarnings.h"
#include "support/ServerChange.h"
#include "support/TempProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kwx {
namespace {

using test::PgFixture;

// The cluster of this program, its messages in German. The locale is
// compiled with localedef into a folder of the test (LOCPATH of the server
// process); nothing of the machine changes.
PgFixture *germanServer()
{
    static PgFixture *server = []() -> PgFixture * {
        static QTemporaryDir locales;
        if (!locales.isValid())
            return nullptr;
        QFile::setPermissions(locales.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                  | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        for (const char *locale : {"de_DE", "C"}) {
            QProcess localedef;
            localedef.start(QStringLiteral("localedef"),
                            {QStringLiteral("-i"), QLatin1String(locale), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                             locales.filePath(QLatin1String(locale) + QStringLiteral(".UTF-8"))});
            if (!localedef.waitForFinished(120000) || localedef.exitCode() != 0)
                return nullptr;
        }
        QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX"), locales.path()});
        qputenv("LOCPATH", QFile::encodeName(locales.path()));
        PgFixture &pg = PgFixture::instance(); // starts the server with LOCPATH
        pg.execAsSuperuser(QStringLiteral("ALTER SYSTEM SET lc_messages = 'de_DE.UTF-8'"));
        pg.execAsSuperuser(QStringLiteral("SELECT pg_reload_conf()"));
        const bool german = test::waitUntil(
            [&] { return pg.value(QStringLiteral("SELECT current_setting('lc_messages')")) == QLatin1String("de_DE.UTF-8"); },
            30000);
        return german ? &pg : nullptr;
    }();
    return server;
}

bool databaseExists(PgFixture &pg)
{
    QString found;
    test::execAsSuperuserOn(pg, pg.superuserPassword(), QStringLiteral("postgres"),
                            {QStringLiteral("SELECT count(*) FROM pg_database WHERE datname = 'db_KWX-02'")}, &found);
    return found == QLatin1String("1");
}

class ForeignLanguageServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_ = germanServer();
        ASSERT_NE(server_, nullptr) << "no German server (localedef and the locales' sources are needed)";
    }
    PgFixture &pg() { return *server_; }

    // The server's refusal of a wrong password, in its language.
    QString refusedPasswordText()
    {
        try {
            const QString name = QStringLiteral("kwx_german_probe");
            openOdbcConnection(name, connectionTo(pg().server(), QStringLiteral("postgres"), QStringLiteral("kwx-02"),
                                                  QStringLiteral("not-the-password")));
            QSqlDatabase::removeDatabase(name);
        } catch (const KwxError &error) {
            return error.description();
        }
        return {};
    }

    PgFixture *server_ = nullptr;
    test::TempProgramFolder folder_;
};

TEST_F(ForeignLanguageServerTest, TheServerAnswersInGerman)
{
    EXPECT_TRUE(refusedPasswordText().contains(QStringLiteral("Passwort-Authentifizierung"))) << refusedPasswordText().toStdString();
}

struct RefusalCase {
    const char *name;
    QString rolePassword;     // "" the installation's
    QStringList maintenance;  // as the superuser on "postgres" before the run
    QStringList undo;
    bool dropDatabase;
    CreationFailure failure;
    LoginLack lack;
    QString textStart;
    bool databaseAfter;
};

TEST_F(ForeignLanguageServerTest, ARefusedLoginIsToldByItsCauseNotByTheServersWording)
{
    const QString wrong = QStringLiteral("an0ther-pass");
    const QString refused = QStringLiteral("the login \"kwx-02\" exists already but does not open with the installation's "
                                           "database password (connection to server at \"127.0.0.1\", port %1 failed: "
                                           "FATAL:  Passwort-Authentifizierung für Benutzer »kwx-02« fehlgeschlagen); "
                                           "nothing was created")
                                .arg(pg().server().port);
    const QStringList harden{QStringLiteral("REVOKE CONNECT ON DATABASE postgres FROM PUBLIC")};
    const QStringList soften{QStringLiteral("GRANT CONNECT ON DATABASE postgres TO PUBLIC")};
    const RefusalCase cases[] = {
        {"no CONNECT on the database", QString(),
         {QStringLiteral("REVOKE CONNECT ON DATABASE \"db_KWX-02\" FROM PUBLIC"),
          QStringLiteral("REVOKE CONNECT ON DATABASE \"db_KWX-02\" FROM \"kwx-02\""),
          QStringLiteral("ALTER DATABASE \"db_KWX-02\" OWNER TO postgres")},
         {}, false, CreationFailure::DatabaseNotUsable, LoginLack::Connect,
         QStringLiteral("the database \"db_KWX-02\" exists already but the login \"kwx-02\" lacks the CONNECT privilege on "
                        "the database \"db_KWX-02\"; nothing was created"),
         true},
        {"another password", wrong, {}, {}, false, CreationFailure::RoleLoginRefused, LoginLack::None, refused, true},
        {"another password, no database", wrong, {}, {}, true, CreationFailure::RoleLoginRefused, LoginLack::None, refused,
         false},
        {"hardened maintenance database, another password", wrong, harden, soften, true, CreationFailure::RoleLoginRefused,
         LoginLack::None, refused, false},
        {"hardened maintenance database", QString(), harden, soften, true, CreationFailure::None, LoginLack::None, QString(),
         true},
        {"password expired", QString(), {QStringLiteral("ALTER ROLE \"kwx-02\" VALID UNTIL '2001-02-03 04:05:06+00'")},
         {QStringLiteral("ALTER ROLE \"kwx-02\" VALID UNTIL 'infinity'")}, true, CreationFailure::RoleLoginFailed,
         LoginLack::None,
         QStringLiteral("the login \"kwx-02\" exists already but its password expired at 2001-02-03 04:05:06+00 (VALID "
                        "UNTIL); nothing was created"),
         false},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        pg().recreateDatabase();
        if (c.dropDatabase)
            pg().execAsSuperuser(QStringLiteral("DROP DATABASE \"db_KWX-02\" WITH (FORCE)"));
        const test::ServerChange change(QStringLiteral("postgres"), c.maintenance, c.undo);
        ASSERT_TRUE(change.applied());
        DatabaseCreation creation = pg().creation();
        if (!c.rolePassword.isEmpty())
            creation.rolePassword = c.rolePassword;
        const CreationResult result = runDatabaseCreation(creation);
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(result.lack, c.lack);
        EXPECT_EQ(result.errorText.toStdString(), c.textStart.toStdString());
        EXPECT_EQ(result.databaseCreated, c.failure == CreationFailure::None && c.dropDatabase);
        EXPECT_EQ(databaseExists(pg()), c.databaseAfter);
    }
    pg().recreateDatabase();
}

// Whether the login opens a connection to the maintenance database.
bool loginOpensOnMaintenance(PgFixture &pg)
{
    const QString name = QStringLiteral("kwx_hba_probe");
    try {
        openOdbcConnection(name, connectionTo(pg.server(), QStringLiteral("postgres"), PgFixture::kRole, pg.rolePassword()));
    } catch (const KwxError &) {
        return false;
    }
    QSqlDatabase::database(name, false).close();
    QSqlDatabase::removeDatabase(name);
    return true;
}

// pg_hba.conf of this program's cluster replaced for the scope (the
// superuser keeps its line); the server reloads it, which shows when the
// login's connections to the maintenance database are refused, and opened
// again once the original is back.
class HostRules {
public:
    HostRules(PgFixture &pg, const QStringList &loginLines) : pg_(pg), path_(pg.baseFolder() + QStringLiteral("/data/pg_hba.conf"))
    {
        QFile file(path_);
        if (file.open(QIODevice::ReadOnly))
            original_ = file.readAll();
        file.close();
        QByteArray rules = "local all all trust\nhost all postgres 127.0.0.1/32 scram-sha-256\n";
        for (const QString &line : loginLines)
            rules += line.toUtf8() + '\n';
        applied_ = !original_.isEmpty() && write(rules, false);
    }
    ~HostRules()
    {
        if (!original_.isEmpty()) {
            EXPECT_TRUE(write(original_, true));
        }
    }
    bool applied() const { return applied_; }

private:
    bool write(const QByteArray &rules, bool loginOpens)
    {
        QFile file(path_);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(rules) != rules.size())
            return false;
        file.close();
        test::execAsSuperuserOn(pg_, pg_.superuserPassword(), QStringLiteral("postgres"),
                                {QStringLiteral("SELECT pg_reload_conf()")});
        return test::waitUntil([&] { return loginOpensOnMaintenance(pg_) == loginOpens; }, 20000);
    }

    PgFixture &pg_;
    QString path_;
    QByteArray original_;
    bool applied_ = false;
};

// A login made beforehand that pg_hba.conf admits to its own database only
// gets that database: refused on the others for a cause that is not its
// password, it is tried on the database once made. Refused there too (here
// for its password, or by a rule that rejects it), the empty database goes
// again and the cause is named.
TEST_F(ForeignLanguageServerTest, ALoginAdmittedToItsOwnDatabaseOnlyGetsItOrNothingIsLeft)
{
    const QString ownOnly = QStringLiteral("host \"db_KWX-02\" \"kwx-02\" 127.0.0.1/32 scram-sha-256");
    const QString port = QString::number(pg().server().port);
    struct Case {
        const char *name;
        QStringList rules;
        QString rolePassword;
        CreationFailure failure;
        QString text;
    };
    const Case cases[] = {
        {"own database only", {ownOnly}, QString(), CreationFailure::None, QString()},
        {"own database only, another password", {ownOnly}, QStringLiteral("an0ther-pass"), CreationFailure::RoleLoginRefused,
         QStringLiteral("the login \"kwx-02\" exists already but does not open with the installation's database password "
                        "(connection to server at \"127.0.0.1\", port %1 failed: FATAL:  Passwort-Authentifizierung für "
                        "Benutzer »kwx-02« fehlgeschlagen); the database this run made was removed again; nothing was "
                        "created")
             .arg(port)},
        {"rejected everywhere", {QStringLiteral("host all \"kwx-02\" 127.0.0.1/32 reject")}, QString(),
         CreationFailure::RoleLoginFailed,
         QStringLiteral("the login \"kwx-02\" exists already but cannot log in to the database \"db_KWX-02\" (connection to "
                        "server at \"127.0.0.1\", port %1 failed: FATAL:  pg_hba.conf lehnt Verbindung ab für Host "
                        "»127.0.0.1«, Benutzer »kwx-02«, Datenbank »db_KWX-02«, keine Verschlüsselung); the database this "
                        "run made was removed again; nothing was created")
             .arg(port)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pg().recreateDatabase();
        pg().execAsSuperuser(QStringLiteral("DROP DATABASE \"db_KWX-02\" WITH (FORCE)"));
        CreationResult result;
        {
            const HostRules rules(pg(), c.rules);
            ASSERT_TRUE(rules.applied());
            DatabaseCreation creation = pg().creation();
            if (!c.rolePassword.isEmpty())
                creation.rolePassword = c.rolePassword;
            const test::QtWarnings warnings;
            result = runDatabaseCreation(creation);
            // Nothing but the result: no stray line (the command prints its
            // Qt messages on standard error).
            EXPECT_EQ(warnings.messages().join(QLatin1Char('\n')).toStdString(), "");
        }
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(result.errorText.toStdString(), c.text.toStdString());
        EXPECT_FALSE(result.roleCreated);
        EXPECT_EQ(result.databaseCreated, c.failure == CreationFailure::None);
        EXPECT_EQ(databaseExists(pg()), c.failure == CreationFailure::None);
        if (c.failure == CreationFailure::None) {
            EXPECT_EQ(result.tablesCreated.size(), 106);
        }
    }
    pg().recreateDatabase();
}

} // namespace
} // namespace kwx
