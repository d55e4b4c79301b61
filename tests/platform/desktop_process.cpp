// The service's desktop shell over its helper process, with a real process
// and socket: this program started again as the helper, serving a scripted
// shell in place of the widgets (no display needed), or as a raw helper that
// writes the channel's bytes itself. What the helper receives comes back in
// the one answer that carries a text (the browser's failure reason), so the
// test sees every field as it arrived.
#include "platform/ChildProcess.h"
#include "platform/DesktopProcess.h"
#include "platform/LineChannel.h"
#include "platform/QtMessages.h"

#include "support/EventLoopWait.h"
#include "support/QtPrinters.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kwx::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr char kHelperOption[] = "--desktop-process";
// The scripted helper, holding every request this many ms first.
constexpr char kStallingHelperOption[] = "--stalling-desktop-process";
// The raw helper: "--raw-desktop-process SCENARIO".
constexpr char kRawHelperOption[] = "--raw-desktop-process";
constexpr int kStallMs = 1500;

// The helper's stand-in for the widgets: a right press on the icon as it is
// shown, the last item chosen whenever the menu is shown; "untray" and the
// message "end" end the helper as Qt does when its display ends.
class ScriptedShell : public platform::DesktopShell {
public:
    bool hasDisplay() const override { return true; }
    void showTray(const QString &tip, const QList<platform::TrayMenuItem> &items, int defaultIndex, MenuClick onMenuClick,
                  MouseDown onMouseDown, TrayShown onShown) override
    {
        received_ = QStringList{tip, QString::number(defaultIndex)};
        for (const platform::TrayMenuItem &item : items)
            received_ << item.caption << item.key;
        items_ = items;
        onMenuClick_ = std::move(onMenuClick);
        // Before the answer: the report waits for the service's event loop.
        onMouseDown(2);
        onShown(true);
    }
    void showMenu() override { onMenuClick_(int(items_.size() - 1), items_.last().key); }
    void removeTray() override { QTimer::singleShot(0, [] { std::exit(1); }); }
    bool hasTray() const override { return true; }
    void startBrowser(const QString &program, const QString &address, BrowserStarted onStarted) override
    {
        onStarted(false, (received_ + QStringList{program, address}).join(QLatin1Char('|')));
    }
    void showMessage(const QString &text, MessageClosed onClosed) override
    {
        if (text == QLatin1String("end"))
            std::exit(1);
        onClosed();
    }

private:
    QStringList received_;
    QList<platform::TrayMenuItem> items_;
    MenuClick onMenuClick_;
};

const QList<platform::TrayMenuItem> kItems{{QStringLiteral("Open"), QStringLiteral("Open")},
                                           {QStringLiteral("-"), QString()},
                                           {QStringLiteral("Exit"), QStringLiteral("Exit")},
                                           {QStringLiteral("Grüße 100%"), QStringLiteral("key with\nline")}};
const QString kTip = QStringLiteral("Norvane Manager (KWX-02-Q115V1) %41 a  b");

struct Recorded {
    QList<int> buttons;
    QStringList clicks;
    QStringList endings;
    std::optional<bool> trayShown;
    std::optional<bool> browserStarted;
    QString browserError;
    int messagesClosed = 0;
};

std::unique_ptr<platform::DesktopShell> helperShell(Recorded &recorded, const QStringList &arguments = {QString::fromLatin1(kHelperOption)})
{
    return platform::makeDesktopProcessShell(arguments, [&recorded](const QString &reason) { recorded.endings << reason; });
}

void showTray(platform::DesktopShell &shell, Recorded &recorded)
{
    shell.showTray(
        kTip, kItems, 0,
        [&recorded](int index, const QString &key) { recorded.clicks << QString::number(index) + QLatin1Char(' ') + key; },
        [&recorded](int button) { recorded.buttons << button; }, [&recorded](bool shown) { recorded.trayShown = shown; });
}

void startBrowser(platform::DesktopShell &shell, Recorded &recorded, const QString &program, const QString &address)
{
    recorded.browserStarted.reset();
    shell.startBrowser(program, address, [&recorded](bool started, const QString &error) {
        recorded.browserStarted = started;
        recorded.browserError = error;
    });
}

TEST(DesktopProcessTest, TextsArriveWholeAndAnswersAndTheIconsReportsComeBackOnTheEventLoop)
{
    Recorded recorded;
    const auto shell = helperShell(recorded);
    showTray(*shell, recorded);
    // Nothing is answered inside a call of the service.
    EXPECT_FALSE(recorded.trayShown.has_value());
    EXPECT_EQ(recorded.buttons, QList<int>());
    ASSERT_TRUE(waitUntil([&] { return recorded.trayShown.has_value() && !recorded.buttons.isEmpty(); }));
    EXPECT_TRUE(*recorded.trayShown);
    EXPECT_TRUE(shell->hasTray());
    EXPECT_EQ(recorded.buttons, QList<int>{2});

    shell->showMenu();
    ASSERT_TRUE(waitUntil([&] { return !recorded.clicks.isEmpty(); }));
    EXPECT_THAT(recorded.clicks, ElementsAre(QStringLiteral("3 key with\nline")));

    startBrowser(*shell, recorded, QStringLiteral("/opt/my browser"), QStringLiteral("http://127.0.0.1:80/KWX-02/ %20"));
    ASSERT_TRUE(waitUntil([&] { return recorded.browserStarted.has_value(); }));
    EXPECT_FALSE(*recorded.browserStarted);
    EXPECT_EQ(recorded.browserError,
              QStringList({kTip, QStringLiteral("0"), QStringLiteral("Open"), QStringLiteral("Open"), QStringLiteral("-"),
                           QString(), QStringLiteral("Exit"), QStringLiteral("Exit"), QStringLiteral("Grüße 100%"),
                           QStringLiteral("key with\nline"), QStringLiteral("/opt/my browser"),
                           QStringLiteral("http://127.0.0.1:80/KWX-02/ %20")})
                  .join(QLatin1Char('|')));
    EXPECT_TRUE(shell->hasDisplay());
    EXPECT_EQ(recorded.endings, QStringList());
}

// A helper that takes its time (a display that stalls): the calls return at
// once, the event loop goes on meanwhile, and the answers come when the
// helper gives them.
TEST(DesktopProcessTest, ASlowHelperHoldsNothingAndItsAnswersComeLater)
{
    Recorded recorded;
    const auto shell = helperShell(recorded, {QString::fromLatin1(kStallingHelperOption)});
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);

    QElapsedTimer call;
    call.start();
    showTray(*shell, recorded);
    startBrowser(*shell, recorded, QStringLiteral("/bin/true"), QStringLiteral("http://127.0.0.1/"));
    EXPECT_LT(call.elapsed(), kStallMs / 2) << "the calls waited for the helper";
    EXPECT_FALSE(recorded.trayShown.has_value());
    EXPECT_FALSE(recorded.browserStarted.has_value());

    ASSERT_TRUE(waitUntil([&] { return recorded.trayShown.has_value(); }, 30000));
    EXPECT_GE(ticks, 5) << "the event loop did not run while the helper took its time";
    ASSERT_TRUE(waitUntil([&] { return recorded.browserStarted.has_value(); }, 30000));
    EXPECT_TRUE(*recorded.trayShown);
    EXPECT_EQ(recorded.endings, QStringList());
}

// The helper ends (its display ended) while the service waits for an answer,
// or between two calls: one report, the call waiting is answered with
// nothing, and the shell without display starts nothing again.
struct EndCase {
    const char *name;
    bool duringACall;
};

void PrintTo(const EndCase &endCase, std::ostream *out)
{
    *out << endCase.name;
}

class DesktopProcessEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(DesktopProcessEndTest, TheEndIsReportedOnceAndTheShellGoesQuiet)
{
    Recorded recorded;
    const auto shell = helperShell(recorded);
    showTray(*shell, recorded);
    ASSERT_TRUE(waitUntil([&] { return recorded.trayShown.has_value(); }));
    if (GetParam().duringACall) {
        shell->showMessage(QStringLiteral("end"), [&] { ++recorded.messagesClosed; });
        ASSERT_TRUE(waitUntil([&] { return recorded.messagesClosed > 0; }));
    } else {
        shell->removeTray();
    }
    ASSERT_TRUE(waitUntil([&] { return !recorded.endings.isEmpty(); }));
    ASSERT_EQ(recorded.endings.size(), 1);
    EXPECT_THAT(recorded.endings[0].toStdString(), HasSubstr(": the desktop process ended (exit status 1)"));
    EXPECT_FALSE(shell->hasDisplay());
    EXPECT_FALSE(shell->hasTray());

    startBrowser(*shell, recorded, QStringLiteral("/bin/true"), QStringLiteral("http://127.0.0.1/"));
    ASSERT_TRUE(recorded.browserStarted.has_value()) << "no display: answered at once";
    EXPECT_FALSE(*recorded.browserStarted);
    EXPECT_EQ(recorded.browserError, QStringLiteral("no display"));
    recorded.trayShown.reset();
    showTray(*shell, recorded);
    EXPECT_EQ(recorded.trayShown, std::optional<bool>(false));
    const int closed = recorded.messagesClosed;
    shell->showMessage(QStringLiteral("still there?"), [&] { ++recorded.messagesClosed; });
    EXPECT_EQ(recorded.messagesClosed, closed + 1);
    runEventsFor(100);
    EXPECT_EQ(recorded.endings.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Ends, DesktopProcessEndTest,
                         ::testing::Values(EndCase{"DuringACall", true}, EndCase{"BetweenCalls", false}),
                         [](const ::testing::TestParamInfo<EndCase> &info) { return std::string(info.param.name); });

// What a raw helper writes, byte for byte: an answer with a click behind it
// in the same write, then nothing more; or a line without end.
TEST(DesktopProcessChannelTest, AClickThatCameWithAnAnswerIsHandledWithoutWaitingForMore)
{
    Recorded recorded;
    const auto shell = helperShell(recorded, {QString::fromLatin1(kRawHelperOption), QStringLiteral("answer-and-click")});
    showTray(*shell, recorded);
    ASSERT_TRUE(waitUntil([&] { return recorded.trayShown.has_value(); }));
    startBrowser(*shell, recorded, QStringLiteral("/bin/true"), QStringLiteral("http://127.0.0.1/"));
    ASSERT_TRUE(waitUntil([&] { return recorded.browserStarted.has_value(); }));
    EXPECT_TRUE(*recorded.browserStarted);
    EXPECT_TRUE(waitUntil([&] { return !recorded.clicks.isEmpty(); })) << "the click waits for the helper's next write";
    EXPECT_THAT(recorded.clicks, ElementsAre(QStringLiteral("2 Exit")));
    EXPECT_EQ(recorded.endings, QStringList());
}

TEST(DesktopProcessChannelTest, AHelperWhoseLinePassesTheBoundIsEndedAtOnce)
{
    Recorded recorded;
    const auto shell = helperShell(recorded, {QString::fromLatin1(kRawHelperOption), QStringLiteral("endless-line")});
    startBrowser(*shell, recorded, QStringLiteral("/bin/true"), QStringLiteral("http://127.0.0.1/"));
    ASSERT_TRUE(waitUntil([&] { return !recorded.endings.isEmpty(); }, 30000));
    // Killed, or ended by its own write into the closed channel.
    EXPECT_THAT(recorded.endings[0].toStdString(),
                HasSubstr(": the desktop process sent a line longer than 65536 bytes (signal "));
    EXPECT_EQ(recorded.browserStarted, std::optional<bool>(false));
    EXPECT_FALSE(shell->hasDisplay());
}

// Writes all of `bytes`; stops early when the peer is gone.
void writeAll(int socket, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t count = ::write(socket, bytes.constData() + sent, size_t(bytes.size() - sent));
        if (count <= 0)
            return;
        sent += count;
    }
}

// The channel itself: every whole line of one read is there to take, and a
// line without end is cut off at the bound with the peer taken as ended.
TEST(LineChannelTest, TakesEveryLineOfOneReadAndEndsAPeerWhoseLinePassesTheBound)
{
    struct Case {
        const char *name;
        QByteArray written;
        QList<QStringList> lines;
        bool open;
        bool tooLong;
    } cases[] = {
        {"three lines", "a b\nc%20d\n\n", {{"a", "b"}, {"c d"}, {""}}, true, false},
        {"a line and a part", "a\nb", {{"a"}}, true, false},
        {"a line at the bound", QByteArray(platform::LineChannel::kMaxLineBytes, 'x') + "\n",
         {{QString(platform::LineChannel::kMaxLineBytes, QLatin1Char('x'))}}, true, false},
        {"a line past the bound", QByteArray(platform::LineChannel::kMaxLineBytes + 1, 'x'), {}, false, true},
    };
    for (const Case &c : cases) {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        // Written from a child, so that a line larger than the socket's
        // buffer does not block the test.
        const pid_t writer = ::fork();
        if (writer == 0) {
            ::close(ends[0]);
            writeAll(ends[1], c.written);
            ::pause();
            ::_exit(0);
        }
        ::close(ends[1]);
        platform::LineChannel channel(ends[0]);
        bool open = true;
        QList<QStringList> lines;
        QStringList line;
        const bool done = waitUntil([&] {
            open = channel.readAvailable();
            while (channel.takeLine(line))
                lines << line;
            return !open || lines.size() >= c.lines.size();
        });
        runEventsFor(50);
        open = open && channel.readAvailable();
        while (channel.takeLine(line))
            lines << line;
        EXPECT_TRUE(done) << c.name;
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(open, c.open) << c.name;
        EXPECT_EQ(channel.lineTooLong(), c.tooLong) << c.name;
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
        ::close(ends[0]);
    }
}

// ---- the raw helper ---------------------------------------------------------------

// Reads up to and with the next LF; false at the end.
bool readLine(int socket, QByteArray &line)
{
    line.clear();
    char byte = 0;
    while (::read(socket, &byte, 1) == 1) {
        if (byte == '\n')
            return true;
        line += byte;
    }
    return false;
}

int runRawHelper(int socket, const QByteArray &scenario)
{
    QByteArray request;
    while (readLine(socket, request)) {
        const QByteArray verb = request.left(request.indexOf(' '));
        if (scenario == "answer-and-click") {
            if (verb == "tray")
                writeAll(socket, "tray 1\n");
            else if (verb == "browser")
                writeAll(socket, "browser 1\nclick 2 Exit\n");
        } else if (scenario == "endless-line") {
            const QByteArray chunk(4096, 'x');
            for (int i = 0; i < 1024; ++i)
                writeAll(socket, chunk);
        }
    }
    return 0;
}

} // namespace
} // namespace kwx::test

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    kwx::platform::installQtMessageFilter();
    for (int i = 1; i < argc; ++i) {
        const bool stalling = std::strcmp(argv[i], kwx::test::kStallingHelperOption) == 0;
        const bool raw = std::strcmp(argv[i], kwx::test::kRawHelperOption) == 0;
        if (std::strcmp(argv[i], kwx::test::kHelperOption) == 0 || stalling || raw) {
            const int socket = kwx::platform::takeParentChannel();
            if (socket < 0)
                return 1;
            if (raw)
                return kwx::test::runRawHelper(socket, i + 1 < argc ? QByteArray(argv[i + 1]) : QByteArray());
            kwx::test::ScriptedShell shell;
            return kwx::platform::serveDesktop(socket, shell, stalling ? kwx::test::kStallMs : 0);
        }
    }
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
