// After a run of the kwx02 binary no secret stands in the clear in its
// error log, its output or the database server's log.
#include "system/SystemWorld.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <signal.h>

namespace kwx::test {
namespace {

const QString kSmtpLogin = QStringLiteral("alarm-sender");
// The quote, semicolon, braces and equals sign all have a meaning in SQL text or in connection
// strings, so this value tries whatever quoting it passes through on its way to the mail login.
const QString kSmtpPassword = QStringLiteral("sm'tp;Pa55{w}=d");

SystemWorld::Options withSmtpLogin()
{
    SystemWorld::Options options;
    options.smtpLogin = kSmtpLogin;
    options.smtpPassword = kSmtpPassword;
    return options;
}

class ServiceSecretsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(world.setupError(), QString()); }

    void stop()
    {
        // The service has to be gone before the logs are compared, so that lines written during
        // shutdown are searched as well.
        world.signalService(SIGTERM);
        ASSERT_TRUE(world.waitForServiceExit()) << world.serviceOutput().toStdString();
    }

    // Secrets are matched exactly as they are spelled, connection-string keys in any case. An
    // empty entry in `secrets` would fail the check for every text, since each string contains the
    // empty one.
    void expectNoSecretIn(const QString &where, const QString &text, const QStringList &secrets)
    {
        for (const QString &secret : secrets)
            EXPECT_FALSE(text.contains(secret)) << where.toStdString() << " holds a secret:\n" << text.toStdString();
        // Connection-string keys give away the string itself.
        for (const QString &key : {QStringLiteral("pwd="), QStringLiteral("uid="), QStringLiteral("driver={")})
            EXPECT_FALSE(text.contains(key, Qt::CaseInsensitive)) << where.toStdString() << " holds a connection string:\n"
                                                                  << text.toStdString();
    }

    void expectNoSecretsAnywhere(const QStringList &extra = {})
    {
        const QStringList secrets = world.secrets() + extra;
        // Without a lower bound an empty or shortened list would let the searches below pass
        // without looking for anything.
        ASSERT_GE(secrets.size(), 5);
        expectNoSecretIn(QStringLiteral("the error log"), world.errorLogText(), secrets);
        expectNoSecretIn(QStringLiteral("the service's output"), world.serviceOutput(), secrets);
        expectNoSecretIn(QStringLiteral("the server log"), world.serverLogText(), secrets);
    }

    // The SMTP login goes in through the constructor, so it is already set when SetUp checks for a
    // setup error.
    SystemWorld world{withSmtpLogin()};
};

TEST_F(ServiceSecretsTest, RunWithConnectedAndRefusedGroupsAndAMailLeavesNoSecret)
{
    DongleSimulator &connected = world.addDongle(0);
    connected.identity().password = "1234";
    world.setGroup(0, world.groupAddress(0), "1234");
    DongleSimulator &refused = world.addDongle(1);
    // Dongle 1 holds 4321 while its group stores 1234, so this link is refused and gets no
    // tb_IPDongle row. That is why the test later waits for exactly one row, the one of group 0.
    refused.identity().password = "4321";
    world.setGroup(1, world.groupAddress(1), "1234");
    world.enableAlarmMail({QStringLiteral("ops@example.test")});

    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    // The mail went out with the SMTP login: the password was used.
    const QList<ReceivedMail> mails = world.smtp().waitForMails(1, 30000);
    // This has to stop the test on a timeout, because first() needs a list that is not empty.
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails.first().authLogin, kSmtpLogin);
    ASSERT_TRUE(world.waitFor([&] { return world.rowCount(QStringLiteral("tb_IPDongle")) == 1; }));
    stop();

    expectNoSecretsAnywhere();
}

TEST_F(ServiceSecretsTest, RunWithAWrongDatabasePasswordLeavesNoSecret)
{
    const QString wrong = QStringLiteral("Wr0ng'pass;{word}=x");
    world.setDatabasePassword(wrong);

    // The test does not wait for a completed start here. The first error-log text is its sign that
    // the service has tried the database.
    ASSERT_TRUE(world.startService());
    // The failed open is logged; nothing is written to the database.
    ASSERT_TRUE(world.waitFor([&] { return !world.errorLogText().isEmpty(); }, 20000)) << world.serviceOutput().toStdString();
    stop();
    EXPECT_EQ(world.serviceState(), QStringLiteral("0"));
    EXPECT_TRUE(world.serviceStates().isEmpty());

    // The wrong password is handed over as an extra secret, so a logged open error that quotes it
    // is caught too.
    expectNoSecretsAnywhere({wrong});
}

} // namespace
} // namespace kwx::test
