// What the kwx02 binary tells the terminal about its database: where the
// error log is, a database that cannot be opened at the start, and one that
// is lost while the service runs, each in one line on standard error with
// the server and the cause, repeats counted as in the error log. Never a
// password or a connection string.
#include "database/ConnectionString.h"
#include "database/InstallationSettings.h"
#include "system/SystemWorld.h"

#include "support/QtPrinters.h"

#include <QDate>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <numeric>

#include <signal.h>

namespace kwx::test {
namespace {

// Puts the service into one database failure at a time and compares the lines it writes to
// standard error with fixed wording and with the error log. The fixture builds its world from
// these options, so standard error is read apart from the start and stop messages, and a line's
// position and number can be checked. Both tests end the service through stop() before they look
// for secrets, so the search covers the shutdown output too. The second test also reads its lines
// after the stop, which brings in counts written while the service ends.
SystemWorld::Options separateErrors()
{
    SystemWorld::Options options;
    options.separateErrorOutput = true;
    return options;
}

class ServiceTerminalTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(world.setupError(), QString()); }

    // Empty parts are dropped, so the newline that ends the last message does not count as a line
    // and the size equals the number of messages. The split covers what has been captured up to
    // the call.
    QStringList errorLines() const { return world.serviceErrorOutput().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

    // Two searches complement each other: the world's secrets must match exactly, while the
    // keywords of a connection string are sought in either case, because ODBC accepts them in
    // both. A string that carries no password is therefore still found.
    void expectNoSecretOnTheTerminal()
    {
        const QString terminal = world.serviceOutput() + world.serviceErrorOutput();
        for (const QString &secret : world.secrets())
            EXPECT_FALSE(terminal.contains(secret)) << "a secret on the terminal:\n" << terminal.toStdString();
        for (const QString &key : {QStringLiteral("pwd="), QStringLiteral("uid="), QStringLiteral("driver={"),
                                   QStringLiteral("pqopt")})
            EXPECT_FALSE(terminal.contains(key, Qt::CaseInsensitive)) << "a connection string on the terminal:\n"
                                                                      << terminal.toStdString();
    }

    // Also checks the orderly end: exit code 0 after SIGTERM. It returns void because ASSERT_TRUE
    // leaves the function with a plain return.
    void stop()
    {
        world.signalService(SIGTERM);
        ASSERT_TRUE(world.waitForServiceExit()) << world.serviceOutput().toStdString();
        EXPECT_EQ(world.serviceExitCode(), 0);
    }

    SystemWorld world{separateErrors()};
};

TEST_F(ServiceTerminalTest, ADatabaseThatCannotBeOpenedAtTheStartIsToldWithTheServerTheCauseAndTheErrorLog)
{
    // A port where nothing listens: the connection is refused.
    quint16 port = 0;
    {
        // Port 0 lets the system choose a free port. Leaving the block closes the listener, and
        // the number kept in port then belongs to an address that refuses at once instead of
        // running into a timeout.
        QTcpServer taken;
        ASSERT_TRUE(taken.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        port = taken.serverPort();
    }
    // Written before the start, so that the service's first connection already goes to the closed
    // port.
    ASSERT_TRUE(InstallationSettings(world.home()).setDatabaseServer(ServerAddress{QStringLiteral("127.0.0.1"), port}));

    ASSERT_TRUE(world.startService());
    ASSERT_TRUE(world.waitFor([&] { return world.serviceOutput().contains(QLatin1String("kwx02: running")); }))
        << world.serviceOutput().toStdString();

    // The path is captured up to the next white space, and the closing newline in the pattern
    // makes sure that the message ends where expected.
    const QRegularExpression logLine(QStringLiteral("kwx02: errors are written to (\\S+) \\(a new file each day\\)\n"));
    const QRegularExpressionMatch printed = logLine.match(world.serviceOutput());
    ASSERT_TRUE(printed.hasMatch()) << world.serviceOutput().toStdString();
    EXPECT_EQ(printed.captured(1), world.home() + QStringLiteral("/Error/errlog_")
                                       + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".txt"));
    EXPECT_TRUE(QFileInfo(printed.captured(1)).isFile()) << "the printed file holds the lines";
    // captured(0) is the whole printed line; the log's place has to be told before the service
    // reports that it runs.
    EXPECT_TRUE(world.serviceOutput().indexOf(printed.captured(0)) < world.serviceOutput().indexOf(QLatin1String("kwx02: running")));

    // Exactly one line: further failed attempts during the start must not add a second one.
    const QStringList lines = errorLines();
    ASSERT_EQ(lines.size(), 1) << world.serviceErrorOutput().toStdString();
    const QString told = QStringLiteral("kwx02: the database db_KWX-02 on 127.0.0.1:%1 cannot be opened: ").arg(port);
    EXPECT_TRUE(lines[0].startsWith(told)) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QLatin1String("Connection refused"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QLatin1String("; the service runs on and opens it once the server answers")))
        << lines[0].toStdString();
    // The same failure is in the error log.
    EXPECT_TRUE(world.errorLogLines().first().startsWith(QStringLiteral("toOpenConn, ")))
        << world.errorLogText().toStdString();

    stop();
    expectNoSecretOnTheTerminal();
}

// One long loss gives two lines, the failed and the successful reopening. Two short losses then
// repeat the second message and must come out as counts.
TEST_F(ServiceTerminalTest, ADatabaseLostWhileRunningIsToldWhenItCannotBeOpenedAgainAndWhenItIsBackWithRepeatsCounted)
{
    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    EXPECT_EQ(world.serviceErrorOutput(), QString());
    const QString server = QStringLiteral("%1:%2").arg(world.database().server().host).arg(world.database().server().port);
    const QString connection = QStringLiteral("kwx02: the database connection to ") + server + QStringLiteral(" was lost");

    // The server stays down until the failed reopening is reported. Started earlier, it could
    // answer the first new attempt, and that line would never be written.
    world.database().stopServer();
    EXPECT_TRUE(world.waitFor([&] { return world.serviceErrorOutput().contains(QLatin1String("cannot be opened again")); }))
        << world.serviceErrorOutput().toStdString();
    world.database().startServer();
    EXPECT_TRUE(world.waitFor([&] { return world.serviceErrorOutput().contains(QLatin1String("has been opened again")); }))
        << world.serviceErrorOutput().toStdString();

    // Two more losses within the minute: counted, as in the error log.
    const auto backend = [&] {
        // The exact application name leaves out the mail component's connection, which is called
        // kwx02-mail.
        return world.database().value(
            QStringLiteral("SELECT pid FROM pg_stat_activity WHERE application_name = 'kwx02' AND usename = 'kwx-02'"));
    };
    for (int loss = 0; loss < 2; ++loss) {
        ASSERT_TRUE(world.waitFor([&] { return !backend().isEmpty(); }));
        const QString ended = backend();
        world.database().execAsSuperuser(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(ended));
        // Waiting for a different pid shows that the connection is open again, so the next round
        // is a separate loss and not part of this one.
        ASSERT_TRUE(world.waitFor([&] { return !backend().isEmpty() && backend() != ended; })) << loss;
    }
    stop();

    const QStringList lines = errorLines();
    // The two messages of the long loss and at least one count line.
    ASSERT_GE(lines.size(), 3) << world.serviceErrorOutput().toStdString();
    EXPECT_TRUE(lines[0].startsWith(connection)) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral(" and cannot be opened again: "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QLatin1String("; the service goes on and opens it once the server answers")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(connection)) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QLatin1String(" and has been opened again"))) << lines[1].toStdString();
    // The two later losses come as counts of that line (one count line, or
    // more when other lines came between), as the error log counts its line.
    const QRegularExpression counted(QStringLiteral("^(?:kwx02:|toWriteErrorLog, 0,) Repeated (\\d+) more times? from "
                                                    "\\S+ to \\S+: (.*)$"));
    QList<int> terminalCounts;
    for (const QString &line : lines.mid(2)) {
        // Group 1 is the number and group 2 the repeated message without its prefix: "kwx02:
        // Repeated 2 more times from ... to ...: text" gives 2 and "text".
        const QRegularExpressionMatch count = counted.match(line);
        ASSERT_TRUE(count.hasMatch()) << line.toStdString();
        EXPECT_EQ(QStringLiteral("kwx02: ") + count.captured(2), lines[1]);
        terminalCounts << count.captured(1).toInt();
    }
    QList<int> logCounts;
    for (const QString &line : world.errorLogLines()) {
        const QRegularExpressionMatch count = counted.match(line);
        // The error log may count other messages too, so its lines are narrowed to the one that
        // corresponds to the terminal's.
        if (count.hasMatch() && count.captured(2) == QLatin1String("toOpenConn, 0, The database connection was lost and has "
                                                                   "been opened again"))
            logCounts << count.captured(1).toInt();
    }
    // Compares the split as well as the sum: if the terminal counted 1 and 1, a single 2 in the
    // log fails.
    EXPECT_EQ(terminalCounts, logCounts) << world.errorLogText().toStdString();
    // The long loss is not in the sum, because its reopening was printed in full as lines[1]; the
    // two ended backends remain.
    EXPECT_EQ(std::accumulate(terminalCounts.begin(), terminalCounts.end(), 0), 2);
    expectNoSecretOnTheTerminal();
}

} // namespace
} // namespace kwx::test
