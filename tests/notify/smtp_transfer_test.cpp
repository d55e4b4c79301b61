// The SMTP transfer and the composed message against a real SMTP server
// (aiosmtpd on 127.0.0.1): plain, AUTH LOGIN, STARTTLS and TLS with a test
// certificate authority, and the ways a send fails.
#include "notify/MailComposer.h"
#include "notify/SmtpTransfer.h"
#include "support/EventLoopWait.h"
#include "support/SmtpFixture.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace kwx {
namespace {

using test::SmtpFixture;

// Result of one transfer as send() sees it. It is filled either by the finished() signal or, when
// start() declines the settings, straight from the error text that start() returned.
struct Outcome {
    // Set on both paths, so it tells that the attempt ended, not that it succeeded. If the wait
    // runs out, it stays false.
    bool finished = false;
    bool refusedAtStart = false;  // start() said no; no connection was tried
    bool sent = false;
    QString error;
    // Can be filled whether or not the mail was sent, since refusing some recipients does not stop
    // the delivery to the others.
    QStringList refusedRecipients;
};

class SmtpTransferTest : public ::testing::Test {
protected:
    // Composes the mail with the production functions instead of filling OutgoingMail by hand, so
    // these tests also cover the headers and body that composeMail() writes. The fixed date makes
    // the Date header predictable.
    static OutgoingMail sampleMail(const QStringList &recipients = {QStringLiteral("ops@example.com")})
    {
        const ComposedMail composed = composeMail(QStringLiteral("kwx@example.com"), recipients,
                                                  QStringLiteral("Fan failure  - Master IP group 03"),
                                                  toHtmlMailBody(QStringLiteral("2026/03/09 10:00:00"),
                                                                 QStringLiteral("Fan failure  - Master IP group 03")),
                                                  QDateTime(QDate(2026, 3, 9), QTime(10, 0, 5)));
        // EXPECT is used because an ASSERT macro returns without a value and cannot stand in a
        // function that returns one.
        EXPECT_TRUE(composed.error.isEmpty()) << composed.error.toStdString();
        return composed.mail;
    }

    // Sets the address and the time-outs and leaves secure mode, login and CA file at their
    // defaults, which give a plain connection without AUTH. Tests change just the fields they are
    // about.
    static SmtpSettings settingsFor(quint16 port)
    {
        SmtpSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = QString::number(port);
        settings.connectTimeoutMs = 3000;
        settings.totalTimeoutMs = 10000;
        return settings;
    }

    // Runs one transfer to its end on the event loop.
    static Outcome send(const SmtpSettings &settings, const OutgoingMail &mail)
    {
        SmtpTransfer transfer;
        Outcome outcome;
        // The handler writes into local variables by reference, which works because send() does
        // not return before the transfer ends or the wait runs out. The unnamed third argument of
        // the signal is not used in these tests.
        QObject::connect(&transfer, &SmtpTransfer::finished,
                         [&](bool sent, const QString &error, const QString &, const QStringList &refused) {
                             outcome.finished = true;
                             outcome.sent = sent;
                             outcome.error = error;
                             outcome.refusedRecipients = refused;
                         });
        QString error;
        // When start() returns false the helper does not wait for finished(). The reason is in the
        // error argument, and refusedAtStart separates this case from a connection that failed.
        if (!transfer.start(settings, mail, &error)) {
            outcome.finished = true;
            outcome.refusedAtStart = true;
            outcome.error = error;
            return outcome;
        }
        EXPECT_FALSE(outcome.finished) << "finished() must not come from inside start()";
        // The 30 s limit guards against a transfer that never reports. It lies well above the 10 s
        // total time-out from settingsFor(), so a normal failure ends earlier.
        test::waitUntil([&] { return outcome.finished; }, 30000);
        return outcome;
    }
};

TEST_F(SmtpTransferTest, PlainSendDeliversEnvelopeHeadersAndHtmlBody)
{
    SmtpFixture server;
    ASSERT_TRUE(server.isRunning()) << server.setupError().toStdString();
    const Outcome outcome = send(settingsFor(server.port()), sampleMail({QStringLiteral("ops@example.com"),
                                                                         QStringLiteral("duty@example.com")}));
    ASSERT_TRUE(outcome.sent) << outcome.error.toStdString();

    const auto mails = server.waitForMails(1);
    ASSERT_EQ(mails.size(), 1);
    const test::ReceivedMail &mail = mails.first();
    EXPECT_EQ(mail.mailFrom, QStringLiteral("kwx@example.com"));
    EXPECT_EQ(mail.recipients, (QStringList{QStringLiteral("ops@example.com"), QStringLiteral("duty@example.com")}));
    EXPECT_FALSE(mail.overTls);
    // The server needs no login here, and an empty mechanism confirms that none was attempted.
    EXPECT_EQ(mail.authMechanism, QString());
    EXPECT_EQ(mail.header("Subject"), QStringLiteral("Fan failure  - Master IP group 03"));
    // The address serves as display name too: once in quotes and once in angle brackets. The To
    // header below repeats this pattern for each recipient, separated by commas.
    EXPECT_EQ(mail.header("From"), QStringLiteral("\"kwx@example.com\" <kwx@example.com>"));
    EXPECT_EQ(mail.header("To"), QStringLiteral("\"ops@example.com\" <ops@example.com>, \"duty@example.com\" <duty@example.com>"));
    // Compares just the part before the zone offset, since the offset depends on the machine
    // running the test. The seconds come from QTime(10, 0, 5) in sampleMail().
    EXPECT_TRUE(mail.header("Date").startsWith(QStringLiteral("Mon, 09 Mar 2026 10:00:05 "))) << mail.header("Date").toStdString();
    EXPECT_TRUE(mail.header("Message-ID").endsWith(QStringLiteral("@example.com>")));
    EXPECT_EQ(mail.header("Content-Type"), QStringLiteral("text/html; charset=UTF-8"));
    EXPECT_EQ(mail.decodedBody(),
              QByteArray("<HTML><STYLE> BODY { font-family: Trebuchet MS, Helvetica, sans-serif; font-size: 12px; } </STYLE>"
                         "This email was created at 2026/03/09 10:00:00<br /><br />Fan failure  - Master IP group 03</HTML>"));
}

TEST_F(SmtpTransferTest, AuthLoginSendsTheLoginAndRefusedLoginFails)
{
    // The password contains a semicolon and braces, so the login succeeds only if these characters
    // arrive unchanged.
    SmtpFixture server({SmtpFixture::Mode::Plain, QStringLiteral("mailer"), QStringLiteral("s3cret;{pw}"), {}});
    ASSERT_TRUE(server.isRunning()) << server.setupError().toStdString();
    SmtpSettings settings = settingsFor(server.port());
    settings.authenticate = true;
    settings.userName = QStringLiteral("mailer");
    settings.password = QStringLiteral("s3cret;{pw}");
    const Outcome good = send(settings, sampleMail());
    ASSERT_TRUE(good.sent) << good.error.toStdString();
    const auto mails = server.waitForMails(1);
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails.first().authMechanism, QStringLiteral("LOGIN"));
    EXPECT_EQ(mails.first().authLogin, QStringLiteral("mailer"));

    // The settings differ from the successful send in the password alone, so the 535 reply must
    // come from it.
    settings.password = QStringLiteral("wrong-password");
    const Outcome refused = send(settings, sampleMail());
    EXPECT_FALSE(refused.sent);
    EXPECT_TRUE(refused.error.contains(QStringLiteral("535"))) << refused.error.toStdString();
    // Error texts may end up in a log, so the password must not be part of them.
    EXPECT_FALSE(refused.error.contains(QStringLiteral("wrong-password")));

    // Without the authentication flag no AUTH is sent and the server refuses the mail.
    settings.authenticate = false;
    const Outcome unauthenticated = send(settings, sampleMail());
    EXPECT_FALSE(unauthenticated.sent);
    EXPECT_TRUE(unauthenticated.error.contains(QStringLiteral("530"))) << unauthenticated.error.toStdString();
    // The two refused sends added nothing to the single delivered mail.
    EXPECT_EQ(server.mails().size(), 1);
}

TEST_F(SmtpTransferTest, StartTlsAndImplicitTlsVerifyTheServer)
{
    // Pairs a kind of server with the setting that fits it: "2" upgrades a plain connection
    // through STARTTLS, and "1" speaks TLS from the first byte.
    struct Case {
        SmtpFixture::Mode mode;
        const char *secureMode;
    } const cases[] = {{SmtpFixture::Mode::StartTls, "2"}, {SmtpFixture::Mode::Tls, "1"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.secureMode);
        SmtpFixture server({c.mode, QStringLiteral("mailer"), QStringLiteral("pw"), {}});
        ASSERT_TRUE(server.isRunning()) << server.setupError().toStdString();
        SmtpSettings settings = settingsFor(server.port());
        settings.secureMode = QString::fromLatin1(c.secureMode);
        settings.authenticate = true;
        settings.userName = QStringLiteral("mailer");
        settings.password = QStringLiteral("pw");

        // A certificate from an authority we do not trust is refused.
        settings.caFile = server.foreignCaFile();
        const Outcome untrusted = send(settings, sampleMail());
        // The login is correct and the server is running, so the certificate is the one thing
        // wrong. The second send changes just the CA file and succeeds, which confirms it.
        EXPECT_FALSE(untrusted.sent);

        settings.caFile = server.caFile();
        const Outcome trusted = send(settings, sampleMail());
        ASSERT_TRUE(trusted.sent) << trusted.error.toStdString();
        const auto mails = server.waitForMails(1);
        // One mail shows that the attempt with the foreign authority delivered nothing.
        ASSERT_EQ(mails.size(), 1);
        EXPECT_TRUE(mails.first().overTls);
        EXPECT_EQ(mails.first().authMechanism, QStringLiteral("LOGIN"));
    }
}

TEST_F(SmtpTransferTest, StartTlsNeverFallsBackToPlain)
{
    SmtpFixture server; // offers no STARTTLS
    ASSERT_TRUE(server.isRunning()) << server.setupError().toStdString();
    SmtpSettings settings = settingsFor(server.port());
    settings.secureMode = QStringLiteral("2");
    // The user asked for encryption that this server does not offer. The send has to fail instead
    // of going on unencrypted, which would expose the mail and the login.
    EXPECT_FALSE(send(settings, sampleMail()).sent);
    settings.secureMode = QStringLiteral("1");
    EXPECT_FALSE(send(settings, sampleMail()).sent);
    EXPECT_TRUE(server.mails().isEmpty());
    // Any other mode is plain.
    settings.secureMode = QStringLiteral("0");
    // The same server takes a plain mail, so the two failures before came from the secure mode and
    // not from a server that was unreachable.
    EXPECT_TRUE(send(settings, sampleMail()).sent);
}

TEST_F(SmtpTransferTest, RefusedRecipientsAreLeftOutAndTheOthersGetTheMail)
{
    SmtpFixture server({SmtpFixture::Mode::Plain, {}, {}, {QStringLiteral("gone@example.com"), QStringLiteral("old@example.com")}});
    ASSERT_TRUE(server.isRunning()) << server.setupError().toStdString();
    // Refused and accepted addresses alternate. This shows that the transfer goes on after a
    // refusal at the very start as well as after one in the middle.
    const Outcome partly = send(settingsFor(server.port()),
                                sampleMail({QStringLiteral("gone@example.com"), QStringLiteral("ops@example.com"),
                                            QStringLiteral("old@example.com"), QStringLiteral("duty@example.com")}));
    ASSERT_TRUE(partly.sent) << partly.error.toStdString();
    // The refused addresses are reported in the order of the envelope, first gone and then old.
    EXPECT_EQ(partly.refusedRecipients, (QStringList{QStringLiteral("gone@example.com"), QStringLiteral("old@example.com")}));
    const auto mails = server.waitForMails(1);
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].recipients, (QStringList{QStringLiteral("ops@example.com"), QStringLiteral("duty@example.com")}));

    // Every recipient refused: nothing is sent.
    const Outcome none = send(settingsFor(server.port()),
                              sampleMail({QStringLiteral("gone@example.com"), QStringLiteral("old@example.com")}));
    EXPECT_FALSE(none.sent);
    EXPECT_TRUE(none.error.contains(QStringLiteral("550"))) << none.error.toStdString();
    // The refused list is filled for a failed send as well, so the caller can name the addresses
    // in either case.
    EXPECT_EQ(none.refusedRecipients, (QStringList{QStringLiteral("gone@example.com"), QStringLiteral("old@example.com")}));
    EXPECT_EQ(server.mails().size(), 1);
}

TEST_F(SmtpTransferTest, ServerDownOrSilentFailsWithinTheTimeOut)
{
    // Nothing listens on this port, so the connection is refused. libcurl reports that as error 7,
    // could not connect.
    const Outcome down = send(settingsFor(test::unusedLocalPort()), sampleMail());
    EXPECT_FALSE(down.sent);
    EXPECT_TRUE(down.error.startsWith(QStringLiteral("libcurl 7:"))) << down.error.toStdString();

    // Never greets: the connect time-out ends it.
    test::SilentTcpServer silent;
    SmtpSettings settings = settingsFor(silent.port());
    // With 1 s for connecting and 60 s in total, an end within 4 s can come only from the connect
    // limit. It covers the wait for the server's greeting too, although the TCP connection itself
    // was accepted.
    settings.connectTimeoutMs = 1000;
    settings.totalTimeoutMs = 60000;
    QElapsedTimer elapsed;
    elapsed.start();
    const Outcome never = send(settings, sampleMail());
    EXPECT_FALSE(never.sent);
    EXPECT_TRUE(never.error.startsWith(QStringLiteral("libcurl 28:"))) << never.error.toStdString();
    EXPECT_LT(elapsed.elapsed(), 4000);
}

TEST_F(SmtpTransferTest, ServerStallingAfterDataIsLeftAtTheTotalTimeOut)
{
    // The fifth option makes the server stop answering after it has received the message.
    SmtpFixture server({SmtpFixture::Mode::Plain, {}, {}, {}, true});
    ASSERT_TRUE(server.isRunning()) << server.setupError().toStdString();
    SmtpSettings settings = settingsFor(server.port());
    // The reverse of the previous test: the connect limit is far away, so the total limit of 2 s
    // has to end the transfer.
    settings.connectTimeoutMs = 60000;
    settings.totalTimeoutMs = 2000;
    QElapsedTimer elapsed;
    elapsed.start();
    const Outcome stalled = send(settings, sampleMail());
    // Without the server's final reply the mail does not count as sent, even though all its data
    // arrived.
    EXPECT_FALSE(stalled.sent);
    EXPECT_TRUE(stalled.error.startsWith(QStringLiteral("libcurl 28:"))) << stalled.error.toStdString();
    // Well below five times the total time-out, however loaded the machine.
    EXPECT_LT(elapsed.elapsed(), 8000);
    EXPECT_EQ(server.stalledMessages(), 1) << "the whole message reached the server before it stalled";
}

TEST_F(SmtpTransferTest, TransferDoesNotBlockTheEventLoop)
{
    test::SilentTcpServer silent;
    SmtpSettings settings = settingsFor(silent.port());
    settings.connectTimeoutMs = 1500;
    settings.totalTimeoutMs = 1500;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // A 50 ms timer could fire about 30 times during the 1.5 s transfer. Asking for 10 leaves room
    // for a loaded machine, while a blocking transfer would leave the count near zero.
    ticker.start(50);
    send(settings, sampleMail());
    EXPECT_GE(ticks, 10) << "other timers must run while a transfer waits";
}

TEST_F(SmtpTransferTest, CancelEndsAWaitingTransferAtOnce)
{
    test::SilentTcpServer silent;
    SmtpSettings settings = settingsFor(silent.port());
    settings.connectTimeoutMs = 20000;
    settings.totalTimeoutMs = 20000;
    // Uses SmtpTransfer directly, because send() returns after the end and offers no moment at
    // which to cancel.
    SmtpTransfer transfer;
    bool finished = false;
    QObject::connect(&transfer, &SmtpTransfer::finished, [&] { finished = true; });
    QString error;
    ASSERT_TRUE(transfer.start(settings, sampleMail(), &error));
    // Lets the transfer reach the point where it waits for the greeting, so the cancel meets an
    // open connection.
    test::runEventsFor(300);
    QElapsedTimer elapsed;
    elapsed.start();
    transfer.cancel();
    EXPECT_LT(elapsed.elapsed(), 1000);
    EXPECT_FALSE(transfer.isRunning());
    // The event loop runs once more so that a finished() signal still on its way would be noticed.
    // A cancelled transfer must stay silent.
    test::runEventsFor(100);
    EXPECT_FALSE(finished);
}

TEST_F(SmtpTransferTest, BadHostOrPortIsRefusedBeforeAnyConnection)
{
    // A listening server that counts connections: none of the refused
    // settings may reach it.
    test::SilentTcpServer listening;
    const QString port = QString::number(listening.port());
    const OutgoingMail mail = sampleMail();
    // One value below the range, one just above it, a negative number, a number with trailing
    // text, and an empty text.
    const char *badPorts[] = {"0", "65536", "-25", "25x", ""};
    for (const char *text : badPorts) {
        SmtpSettings settings = settingsFor(listening.port());
        settings.port = QString::fromLatin1(text);
        const Outcome outcome = send(settings, mail);
        EXPECT_TRUE(outcome.refusedAtStart) << text;
        EXPECT_EQ(outcome.error, QStringLiteral("SMTP port is not a number from 1 to 65535")) << text;
    }
    // Apart from the empty one, each value holds characters with a meaning in a URL or in the SMTP
    // dialogue: path, user, port, space, fragment, query, and a line break followed by a command.
    // Accepted as they are, they could change where the connection goes or what is said on it.
    const QString badHosts[] = {QString(), QStringLiteral("127.0.0.1/x"), QStringLiteral("user@127.0.0.1"),
                                QStringLiteral("user:pw@127.0.0.1"), QStringLiteral("127.0.0.1:") + port,
                                QStringLiteral("a b"), QStringLiteral("127.0.0.1#x"), QStringLiteral("127.0.0.1?x"),
                                QStringLiteral("127.0.0.1\r\nRCPT TO:<x@example.com>")};
    for (const QString &host : badHosts) {
        SmtpSettings settings = settingsFor(listening.port());
        settings.host = host;
        const Outcome outcome = send(settings, mail);
        EXPECT_TRUE(outcome.refusedAtStart) << host.toStdString();
        EXPECT_EQ(outcome.error, QStringLiteral("SMTP server is not a host name or address")) << host.toStdString();
    }

    // The same server with usable settings is reached, and it is the first
    // connection it sees.
    SmtpTransfer transfer;
    QString error;
    ASSERT_TRUE(transfer.start(settingsFor(listening.port()), mail, &error)) << error.toStdString();
    // Waits until the connection is seen, because start() returns before it is made. Cancelling
    // earlier could leave the count at 0.
    ASSERT_TRUE(test::waitUntil([&] { return listening.connections() > 0; }, 10000));
    transfer.cancel();
    // A count of 1 covers the whole test: the 14 refused settings above opened no connection.
    EXPECT_EQ(listening.connections(), 1);
}

TEST_F(SmtpTransferTest, PortAbove32767Works)
{
    // The test servers live on ephemeral ports; make sure one of them is above 32767.
    std::unique_ptr<SmtpFixture> server;
    // The system chooses the port, so up to 20 servers are started until one lies high enough. The
    // new server exists before the assignment destroys the old one, so it cannot be given the same
    // port again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        server = std::make_unique<SmtpFixture>();
        if (server->isRunning() && server->port() > 32767)
            break;
    }
    // 32767 is the largest signed 16-bit value. A higher port turns negative if it is ever stored
    // in such a type, which a test on a low port would not reveal.
    ASSERT_GT(server->port(), 32767);
    EXPECT_TRUE(send(settingsFor(server->port()), sampleMail()).sent);
}

} // namespace
} // namespace kwx
