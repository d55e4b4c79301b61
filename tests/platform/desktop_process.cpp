// The service's desktop shell over its helper process, with a real process
// and socket: this program started again as the helper, serving a scripted
// shell in place of the widgets (no display needed). What the helper
// receives comes back in the one answer that carries a text (the browser's
// failure reason), so the test sees every field as it arrived.
#include "platform/ChildProcess.h"
#include "platform/DesktopProcess.h"
#include "platform/QtMessages.h"

#include "support/EventLoopWait.h"
#include "support/QtPrinters.h"

#include <QCoreApplication>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>

namespace kwx::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr char kHelperOption[] = "--desktop-process";

// The helper's stand-in for the widgets: a right press on the icon as it is
// shown, the last item chosen whenever the menu is shown; "untray" and the
// message "end" end the helper as Qt does when its display ends.
class ScriptedShell : public platform::DesktopShell {
public:
    bool hasDisplay() const override { return true; }
    bool showTray(const QString &tip, const QList<platform::TrayMenuItem> &items, int defaultIndex, MenuClick onMenuClick,
                  MouseDown onMouseDown) override
    {
        received_ = QStringList{tip, QString::number(defaultIndex)};
        for (const platform::TrayMenuItem &item : items)
            received_ << item.caption << item.key;
        items_ = items;
        onMenuClick_ = std::move(onMenuClick);
        // Before the answer: the report waits for the service's event loop.
        onMouseDown(2);
        return true;
    }
    void showMenu() override { onMenuClick_(int(items_.size() - 1), items_.last().key); }
    void removeTray() override { QTimer::singleShot(0, [] { std::exit(1); }); }
    bool hasTray() const override { return true; }
    bool startBrowser(const QString &program, const QString &address, QString &error) override
    {
        error = (received_ + QStringList{program, address}).join(QLatin1Char('|'));
        return false;
    }
    void showMessage(const QString &text) override
    {
        if (text == QLatin1String("end"))
            std::exit(1);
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
};

std::unique_ptr<platform::DesktopShell> helperShell(Recorded &recorded)
{
    return platform::makeDesktopProcessShell({QString::fromLatin1(kHelperOption)},
                                             [&recorded](const QString &reason) { recorded.endings << reason; });
}

bool showTray(platform::DesktopShell &shell, Recorded &recorded)
{
    return shell.showTray(
        kTip, kItems, 0,
        [&recorded](int index, const QString &key) { recorded.clicks << QString::number(index) + QLatin1Char(' ') + key; },
        [&recorded](int button) { recorded.buttons << button; });
}

TEST(DesktopProcessTest, TextsArriveWholeAndTheIconsReportsComeBackOnTheEventLoop)
{
    Recorded recorded;
    const auto shell = helperShell(recorded);
    ASSERT_TRUE(showTray(*shell, recorded));
    EXPECT_TRUE(shell->hasTray());
    // Reports never run inside a call of the service.
    EXPECT_EQ(recorded.buttons, QList<int>());
    ASSERT_TRUE(waitUntil([&] { return !recorded.buttons.isEmpty(); }));
    EXPECT_EQ(recorded.buttons, QList<int>{2});

    shell->showMenu();
    ASSERT_TRUE(waitUntil([&] { return !recorded.clicks.isEmpty(); }));
    EXPECT_THAT(recorded.clicks, ElementsAre(QStringLiteral("3 key with\nline")));

    QString error;
    EXPECT_FALSE(shell->startBrowser(QStringLiteral("/opt/my browser"), QStringLiteral("http://127.0.0.1:80/KWX-02/ %20"), error));
    EXPECT_EQ(error, QStringList({kTip, QStringLiteral("0"), QStringLiteral("Open"), QStringLiteral("Open"), QStringLiteral("-"),
                                  QString(), QStringLiteral("Exit"), QStringLiteral("Exit"), QStringLiteral("Grüße 100%"),
                                  QStringLiteral("key with\nline"), QStringLiteral("/opt/my browser"),
                                  QStringLiteral("http://127.0.0.1:80/KWX-02/ %20")})
                         .join(QLatin1Char('|')));
    EXPECT_TRUE(shell->hasDisplay());
    EXPECT_EQ(recorded.endings, QStringList());
}

// The helper ends (its display ended) while the service waits for an answer,
// or between two calls: one report, then a shell without display that
// starts nothing again.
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
    ASSERT_TRUE(showTray(*shell, recorded));
    if (GetParam().duringACall) {
        shell->showMessage(QStringLiteral("end"));
        EXPECT_EQ(recorded.endings.size(), 1);
    } else {
        shell->removeTray();
        ASSERT_TRUE(waitUntil([&] { return !recorded.endings.isEmpty(); }));
    }
    ASSERT_EQ(recorded.endings.size(), 1);
    EXPECT_THAT(recorded.endings[0].toStdString(), HasSubstr(": the desktop process ended (exit status 1)"));
    EXPECT_FALSE(shell->hasDisplay());
    EXPECT_FALSE(shell->hasTray());

    QString error;
    EXPECT_FALSE(shell->startBrowser(QStringLiteral("/bin/true"), QStringLiteral("http://127.0.0.1/"), error));
    EXPECT_EQ(error, QStringLiteral("no display"));
    EXPECT_FALSE(showTray(*shell, recorded));
    shell->showMessage(QStringLiteral("still there?"));
    runEventsFor(100);
    EXPECT_EQ(recorded.endings.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Ends, DesktopProcessEndTest,
                         ::testing::Values(EndCase{"DuringACall", true}, EndCase{"BetweenCalls", false}),
                         [](const ::testing::TestParamInfo<EndCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace kwx::test

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    kwx::platform::installQtMessageFilter();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], kwx::test::kHelperOption) == 0) {
            const int socket = kwx::platform::takeParentChannel();
            if (socket < 0)
                return 1;
            kwx::test::ScriptedShell shell;
            return kwx::platform::serveDesktop(socket, shell);
        }
    }
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
