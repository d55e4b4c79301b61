// An orderly stop while the mail component is in the middle of a send.
#include "system/SystemWorld.h"

#include "support/QtPrinters.h"

#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

namespace kwx::test {
namespace {

// An SMTP server that takes connections and never greets, so a send stays
// in progress until the client gives up. Counts the connections.
class MuteSmtpServer {
public:
    MuteSmtpServer()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = server_.nextPendingConnection()) {
                socket->setParent(&server_);
                ++accepted_;
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }
    int accepted() const { return accepted_; }

private:
    QTcpServer server_;
    int accepted_ = 0;
};

TEST(ServiceStopWhileSendingTest, StopEndsInOrderAndTheMailStaysQueuedForTheNextRun)
{
    SystemWorld world;
    ASSERT_EQ(world.setupError(), QString());
    MuteSmtpServer smtp;
    // A wrong password disconnects the group at once: one alarm mail.
    DongleSimulator &dongle = world.addDongle(0);
    dongle.identity().password = "4321";
    world.setGroup(0, world.groupAddress(0), "1234");
    world.enableAlarmMail({QStringLiteral("ops@example.test")}, smtp.port());

    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    ASSERT_TRUE(world.waitFor([&] { return smtp.accepted() == 1; })) << "the mail was never offered to the server";

    world.signalService(SIGTERM);
    ASSERT_TRUE(world.waitForServiceExit()) << world.serviceOutput().toStdString();
    EXPECT_TRUE(world.serviceExitedNormally());
    EXPECT_EQ(world.serviceExitCode(), 0);

    const QStringList states = world.serviceStates();
    ASSERT_GE(states.size(), 4) << states.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(states.mid(0, 2), QStringList({"2", "1"}));
    EXPECT_EQ(states.last(), QStringLiteral("0"));
    for (const QString &closing : states.mid(2, states.size() - 3))
        EXPECT_EQ(closing, QStringLiteral("3")) << states.join(QLatin1Char(' ')).toStdString();

    // The interrupted mail is still queued, row and file, for the next run.
    const QList<QStringList> queued = world.database().rows(QStringLiteral("SELECT \"FileName\" FROM \"tb_SMTPList\""));
    ASSERT_EQ(queued.size(), 1);
    const QStringList files = QDir(world.mailCacheFolder()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(queued.first().first().endsWith(files.first())) << queued.first().first().toStdString();

    // The next run sends it: the group is off now (no new alarm) and the
    // mail server answers.
    world.database().exec(QStringLiteral("UPDATE \"tb_IPDGroup\" SET \"Enable\" = '0'"));
    world.database().exec(QStringLiteral("UPDATE \"tb_SMTPServer\" SET \"SMTPPort\" = ?"),
                          {QString::number(world.smtp().port())});
    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    const QList<ReceivedMail> mails = world.smtp().waitForMails(1, 30000);
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails.first().header("Subject"), QStringLiteral("Master IP disconnection - Master IP group 01"));
    EXPECT_TRUE(world.waitFor([&] {
        return world.rowCount(QStringLiteral("tb_SMTPList")) == 0 && QDir(world.mailCacheFolder()).isEmpty();
    }));
    world.signalService(SIGTERM);
    EXPECT_TRUE(world.waitForServiceExit());
    EXPECT_EQ(world.smtp().mails().size(), 1);
}

} // namespace
} // namespace kwx::test
