// The wizard's window, offscreen, driven through its buttons with the
// message boxes answered by a recorder and the commands recorded.
//
// With KWX_SCREENSHOT_DIR set, the page tests save a picture of each page
// there (run under Xvfb with QT_QPA_PLATFORM=xcb to look at them).
#include "setup/frm_Setup.h"

#include "common/IniFile.h"
#include "platform/QtMessages.h"
#include "setup/SetupWorld.h"
#include "support/CommandStandIns.h"
#include "support/EventLoopWait.h"
#include "support/ForeignOwnedDatabase.h"
#include "support/ProcessProbe.h"
#include "support/QtPrinters.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

namespace kwx::setup {
namespace {

using test::RecordingRunner;
using test::SetupWorld;
using test::WizardSuperuser;

// Both calls return at once, so a click on a button runs through to its end inside the test,
// without a modal loop. Messages and questions share one list, in the order they appeared.
class RecordingDialogs : public SetupDialogs {
public:
    void message(QWidget *, const QString &text, SetupFeedback::Icon icon) override
    {
        // An information message is marked "[i] " and any other icon's text is logged bare. That
        // is how the expected texts below tell a push-back ("[i] NOT found Apache ...") from a
        // failed step ("CAN NOT install Apache ...").
        log.append((icon == SetupFeedback::Icon::Information ? QStringLiteral("[i] ") : QString()) + text);
    }
    bool confirm(QWidget *, const QString &text) override
    {
        log.append(QStringLiteral("[?] ") + text);
        // The value is read at the moment of the question, so a test can answer No to one click
        // and Yes to the next by changing `answer` in between.
        return answer;
    }
    QStringList log;
    // No by default: a Cancel the test has not prepared for leaves the wizard where it is.
    bool answer = false;
};

class Wizard : public ::testing::Test {
protected:
    // The state before a first installation. The password must be stored before open(), since the
    // component page is expected to show it in both password boxes. The [WebBrowser] section is no
    // business of the wizard and has to survive a successful run.
    void SetUp() override
    {
        world.machine.makeFolder(QStringLiteral("/run/systemd/system"));
        InstallationSettings(world.program.path()).setSuperuserPassword(WizardSuperuser::kPassword);
        world.machine.write(QStringLiteral("/dummy"), "");
        writeConfig("[KWX]\r\nSetup=0\r\n[WebBrowser]\r\nPath=/usr/bin/firefox\r\n");
    }
    // The ASSERT leaves only this helper, but GoogleTest skips the test body after a fatal failure
    // under SetUp(), so no test runs on a missing Config.ini.
    void writeConfig(const QByteArray &text)
    {
        // Opened without QIODevice::Text, as in config(), so that "\r\n" is written and read back
        // unchanged and the tests can compare byte for byte.
        QFile file(world.program.file(QStringLiteral("Config.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // Gives an empty array when the file cannot be opened, so a check such as contains("Setup=0")
    // fails then instead of passing by accident.
    QByteArray config() const
    {
        QFile file(world.program.file(QStringLiteral("Config.ini")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // With the recording runner and dialogs unless others are given.
    void open(CommandRunner *commands = nullptr, SetupDialogs *boxes = nullptr)
    {
        detection = std::make_unique<ComponentDetection>(world.machine.root());
        form = std::make_unique<frm_Setup>(*detection, commands ? *commands : runner, boxes ? *boxes : dialogs,
                                           world.program.path());
        // Connected before show(), so that nothing the window reports from then on is missed. The
        // connections belong to their sender and end with it when a later open() replaces the
        // form.
        QObject::connect(form.get(), &frm_Setup::finished, [this](bool handOver) { ends.append(handOver); });
        // valueChanged comes only when the value differs from the last one, so a step that sets
        // the same value again adds no entry. The first 0 is recorded because a new QProgressBar
        // stands below its minimum.
        QObject::connect(find<QProgressBar>("psb_A1"), &QProgressBar::valueChanged, [this](int value) { progress.append(value); });
        form->show();
    }
    // Searches at any depth and needs both the object name and the type to match. A wrong name is
    // reported with its text here, before the caller uses the pointer.
    template <typename T>
    T *find(const char *name) const
    {
        T *child = form->findChild<T *>(QLatin1String(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    // click() runs the button's handler before it returns, so after click("cmd_Install") the whole
    // installation is over. On a disabled button it does nothing, which is why some tests check
    // isEnabled() separately.
    void click(const char *name) { find<QAbstractButton>(name)->click(); }
    // isVisible() also requires every parent to be visible: a panel on a page that is not shown
    // counts as hidden, and so does everything once the window is closed.
    bool visible(const char *name) const { return find<QWidget>(name)->isVisible(); }
    bool checked(const char *name) const { return find<QRadioButton>(name)->isChecked(); }
    // Returns the first visible page in the order of the list, or an empty string when none is
    // visible.
    QString visiblePage() const
    {
        for (const char *page : {"fam_A1", "fam_A2", "fam_A3", "fam_A4"}) {
            if (visible(page))
                return QLatin1String(page);
        }
        return {};
    }
    // The result of save() is not looked at, so a folder that cannot be written to fails no test.
    void screenshot(const char *name) const
    {
        const QByteArray folder = qgetenv("KWX_SCREENSHOT_DIR");
        if (!folder.isEmpty())
            form->grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
    }
    // Called before open(), so that the component page comes up with the three "existing" options
    // chosen.
    void detectEverything()
    {
        world.addApache();
        world.addPhp();
        world.addPostgreSQL();
    }

    // Members are destroyed from the last to the first, so the form goes before the detection, the
    // dialogs and the runner it holds references to, and the superuser before the world whose
    // server it was given. Keep that order when adding members.
    SetupWorld world;
    WizardSuperuser superuser{world.pg};
    RecordingRunner runner;
    RecordingDialogs dialogs;
    std::unique_ptr<ComponentDetection> detection;
    std::unique_ptr<frm_Setup> form;
    // One entry for each finished() signal, true for a hand-over to the service. Comparing the
    // whole list therefore also shows that the wizard ended exactly once.
    QList<bool> ends;
    QList<int> progress;
};

// Runs on an empty machine, so that each preset on the component page is the one for a component
// that was not found.
TEST_F(Wizard, PagesSizesPresetsAndNavigation)
{
    open();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Norvane Manager ( KWX-02 )"));
    EXPECT_EQ(visiblePage(), QStringLiteral("fam_A1"));
    EXPECT_EQ(form->size(), QSize(719, 243));
    screenshot("1-welcome");

    click("cmd_Next");
    EXPECT_EQ(visiblePage(), QStringLiteral("fam_A2"));
    // The window takes its size from the page: 719 x 243 for the welcome page, 873 x 581 here, and
    // back to 719 x 243 on the failure page.
    EXPECT_EQ(form->size(), QSize(873, 581));
    // Nothing detected: every "new" option with its panel.
    EXPECT_TRUE(checked("opt_A2"));
    EXPECT_TRUE(checked("opt_B2"));
    EXPECT_TRUE(checked("opt_C2"));
    EXPECT_TRUE(visible("fam_D1"));
    EXPECT_TRUE(visible("fam_E1"));
    EXPECT_TRUE(visible("fam_F2"));
    // PostgreSQL has a panel for either choice, fam_F1 for an existing server and fam_F2 for a new
    // one; just one of them may show.
    EXPECT_FALSE(visible("fam_F1"));
    EXPECT_EQ(find<QLineEdit>("txt_A1")->text(), QStringLiteral("/var/www/"));
    EXPECT_EQ(find<QLineEdit>("txt_A2")->text(), QStringLiteral("80"));
    EXPECT_EQ(find<QLineEdit>("txt_A2")->maxLength(), 5);
    // Both boxes are filled from the stored password, although the panel with txt_C3 is hidden in
    // this state.
    for (const char *box : {"txt_C2", "txt_C3"}) {
        EXPECT_EQ(find<QLineEdit>(box)->echoMode(), QLineEdit::Password);
        EXPECT_EQ(find<QLineEdit>(box)->maxLength(), 16);
        EXPECT_EQ(find<QLineEdit>(box)->text(), WizardSuperuser::kPassword);
    }
    // Setting the presets must not count as a choice of the user, or opening the page would
    // already bring up a push-back message.
    EXPECT_TRUE(dialogs.log.isEmpty());
    screenshot("2-components");

    // Cancel answered No changes nothing; Yes ends without a hand-over.
    click("cmd_Close2");
    EXPECT_EQ(visiblePage(), QStringLiteral("fam_A2"));
    EXPECT_TRUE(ends.isEmpty());
    // The same button is now answered Yes. The first click must have left the page fully working
    // for this one to be asked again.
    dialogs.answer = true;
    click("cmd_Close2");
    EXPECT_EQ(ends, QList<bool>{false});
    // QStringList(2, text) is the same text twice: one question for each click and nothing else.
    EXPECT_EQ(dialogs.log, QStringList(2, QStringLiteral("[?] Are you sure to exist Norvane Manager start-up setting?")));
    EXPECT_EQ(config(), "[KWX]\r\nSetup=0\r\n[WebBrowser]\r\nPath=/usr/bin/firefox\r\n");
    EXPECT_TRUE(runner.log.isEmpty());
}

// The texts of a page as displayed: its labels, options and buttons.
QStringList pageTexts(const QWidget *page)
{
    QStringList texts;
    // findChildren() goes to any depth and includes hidden widgets, so a page can be read without
    // being shown, and the texts of both PostgreSQL panels are listed at once.
    for (const QLabel *label : page->findChildren<QLabel *>())
        texts.append(label->text());
    for (const QAbstractButton *button : page->findChildren<QAbstractButton *>())
        texts.append(button->text());
    // The order of children follows how the window was built, which is of no interest here;
    // sorting both sides leaves only the texts to compare.
    texts.sort();
    return texts;
}

// Takes its list by value, so the expected texts can be written in reading order and are sorted in
// a copy just as pageTexts() sorts the real ones.
QStringList sorted(QStringList texts)
{
    texts.sort();
    return texts;
}

// Whole lists are compared, so a missing, an additional or a repeated text fails. Repeats must be
// listed as often as they occur: "Folder :" stands three times on fam_A2, once for each component,
// and "PostgreSQL password :" twice, once for each PostgreSQL panel.
TEST_F(Wizard, EveryPageShowsItsTexts)
{
    open();
    EXPECT_EQ(pageTexts(find<QWidget>("fam_A1")),
              sorted({QStringLiteral("Norvane Manager start-up setting"),
                      QStringLiteral("Please follow the instruction to complete your own setting."),
                      QStringLiteral("Click \"Next\" to continue or \"Cancel\" to exit."), QStringLiteral("Next"),
                      QStringLiteral("Cancel")}));
    EXPECT_EQ(pageTexts(find<QWidget>("fam_A2")),
              sorted({QStringLiteral("Software component(s) analysis & installation"),
                      QStringLiteral("The following 3 software component(s) are required to run Norvane Manager ."),
                      QStringLiteral("( 1 ) Apache 2.2"), QStringLiteral("Please decide to use the existing or new Apache 2.2."),
                      QStringLiteral("( Tick this if the management PC has been already installed Apache )"),
                      QStringLiteral("Use existing Apache"), QStringLiteral("Install new Apache 2.2"), QStringLiteral("Folder :"),
                      QStringLiteral("Port :"), QStringLiteral("( 2 ) PHP 5"),
                      QStringLiteral("Please decide to use the existing or new PHP 5."),
                      QStringLiteral("( Tick this if the management PC has been already installed PHP )"),
                      QStringLiteral("Use existing PHP"), QStringLiteral("Install new PHP 5"), QStringLiteral("Folder :"),
                      QStringLiteral("( 3 ) PostgreSQL 9.0"),
                      QStringLiteral("Please decide to use the existing or new PostgreSQL 9.0."),
                      QStringLiteral("( Tick this if the management PC has been already installed PostgreSQL )"),
                      QStringLiteral("Use existing PostgreSQL"), QStringLiteral("Install new PostgreSQL 9.0"),
                      QStringLiteral("PostgreSQL password :"), QStringLiteral("Folder :"), QStringLiteral("PostgreSQL login :"),
                      QStringLiteral("postgres"), QStringLiteral("PostgreSQL password :"), QStringLiteral("Install"),
                      QStringLiteral("Cancel")}));
    EXPECT_EQ(pageTexts(find<QWidget>("fam_A3")),
              sorted({QStringLiteral("Installation is unsuccessful"),
                      QStringLiteral("Your existing software component(s) may not support Norvane Manager."),
                      QStringLiteral("Please"), QStringLiteral("-  repeat the steps to install new "),
                      QStringLiteral("Apache 2.2, PHP 5, PostgreSQL 9.0."), QStringLiteral("or"),
                      QStringLiteral("-  Install the Norvane Manager in another PC."), QStringLiteral("Back"),
                      QStringLiteral("Close")}));
    // The step label is empty until a step runs.
    EXPECT_EQ(pageTexts(find<QWidget>("fam_A4")),
              sorted({QStringLiteral("Processing"), QStringLiteral("The process may take a few minutes to complete."), QString()}));
    // The panels hold the inputs of their option.
    EXPECT_NE(find<QWidget>("fam_D1")->findChild<QLineEdit *>(QStringLiteral("txt_A2")), nullptr);
    EXPECT_NE(find<QWidget>("fam_E1")->findChild<QLineEdit *>(QStringLiteral("txt_B1")), nullptr);
    EXPECT_NE(find<QWidget>("fam_F1")->findChild<QLineEdit *>(QStringLiteral("txt_C3")), nullptr);
    EXPECT_NE(find<QWidget>("fam_F2")->findChild<QLineEdit *>(QStringLiteral("txt_C2")), nullptr);
    // The progress lists in the other tests, which end at 100 after a success, count on this
    // range.
    const QProgressBar *bar = find<QProgressBar>("psb_A1");
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
}

// The visible controls of the window as it stands: none overlaps another,
// each lies inside the window, and none is narrower than its text.
void expectTidyLayout(const QWidget *form, const char *state)
{
    // A control with its place in window coordinates, kept for the comparison in pairs below.
    struct Placed {
        const QWidget *widget;
        QRect rect;
    };
    QList<Placed> placed;
    for (QWidget *widget : form->findChildren<QWidget *>()) {
        // Panels and frames are left out because they enclose their controls and would overlap
        // them by design. A label is a QFrame too, but is taken here as a label.
        const bool control = qobject_cast<QLabel *>(widget) || qobject_cast<QAbstractButton *>(widget)
                             || qobject_cast<QLineEdit *>(widget) || qobject_cast<QProgressBar *>(widget);
        if (!control || !widget->isVisibleTo(form))
            continue;
        // A widget's own position is relative to its parent panel. Mapped to the window, controls
        // of different panels can be compared with each other.
        const QRect rect(widget->mapTo(form, QPoint(0, 0)), widget->size());
        EXPECT_TRUE(form->rect().contains(rect)) << state << ": " << widget->metaObject()->className() << " outside";
        // Only labels and buttons have a fixed text that could be cut off; an input box scrolls
        // its contents and a progress bar has none to measure here.
        if (qobject_cast<QLabel *>(widget) || qobject_cast<QAbstractButton *>(widget)) {
            EXPECT_GE(widget->width(), widget->sizeHint().width()) << state << ": cut text";
        }
        placed.append({widget, rect});
    }
    // Starting j after i takes each pair once and never a control with itself: three controls give
    // 0-1, 0-2 and 1-2. Controls that merely touch pass, since intersects() needs a shared pixel:
    // one at x 0 with width 10 and one at x 10 do not overlap.
    for (qsizetype i = 0; i < placed.size(); ++i) {
        for (qsizetype j = i + 1; j < placed.size(); ++j) {
            // The name used in the failure message: what the user reads on a label or button,
            // otherwise the object name.
            const auto text = [](const QWidget *widget) {
                if (const auto *label = qobject_cast<const QLabel *>(widget))
                    return label->text().toStdString();
                if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
                    return button->text().toStdString();
                return widget->objectName().toStdString();
            };
            EXPECT_FALSE(placed[i].rect.intersects(placed[j].rect))
                << state << ": \"" << text(placed[i].widget) << "\" overlaps \"" << text(placed[j].widget) << "\"";
        }
    }
}

// One window is led through five states. The failing driver package serves to reach the failure
// page, and the packages installed before it make the second visit to the component page show the
// "existing" options.
TEST_F(Wizard, NoPageHasOverlappingOrCutControls)
{
    open();
    expectTidyLayout(form.get(), "welcome");
    click("cmd_Next");
    expectTidyLayout(form.get(), "components, nothing found");

    // This must come before the test adds its own onRun, which keeps the hook set here as
    // `previous` and calls it without a check; calling an empty std::function would throw.
    world.installPackagesOnRecord(runner);
    // Only the command with the driver package gets an exit code of its own here; the results of
    // the others are left as they come.
    runner.answer = [](const Command &command, CommandResult &result) {
        if (command.arguments.contains(QLatin1String("odbc-postgresql")))
            result.exitCode = 100;
    };
    bool progressChecked = false;
    // The progress page is gone by the time click("cmd_Install") returns, so it has to be checked
    // from inside a command. The flag limits this to the first command that finds the page
    // showing.
    runner.onRun = [this, &progressChecked, previous = runner.onRun](const Command &command) {
        previous(command);
        if (!progressChecked && visiblePage() == QLatin1String("fam_A4")) {
            progressChecked = true;
            expectTidyLayout(form.get(), "progress");
        }
    };
    click("cmd_Install");
    // Without this the test would still pass if the page had not been seen at all and its layout
    // not checked.
    EXPECT_TRUE(progressChecked);
    ASSERT_EQ(visiblePage(), QStringLiteral("fam_A3"));
    expectTidyLayout(form.get(), "failure");

    // Back leads to the welcome page, not to the component page, so Next is needed as well.
    click("cmd_Back");
    click("cmd_Next");
    ASSERT_TRUE(checked("opt_C1"));
    expectTidyLayout(form.get(), "components, everything found");
}

// Each page's Cancel or Close asks first: No changes nothing, Yes ends the
// wizard without the service and without touching Config.ini.
TEST_F(Wizard, EveryCancelAsksFirst)
{
    // Every command fails, which takes the third case to the failure page. The first two cases
    // leave before any command is run.
    runner.answer = [](const Command &, CommandResult &result) { result.exitCode = 100; };
    // `reach` leads from the welcome page to the page whose button is tried. The end line differs
    // for the third case, since there an installation was attempted before the close.
    const struct {
        const char *button;
        const char *page;
        std::function<void()> reach;
        const char *endLine;
    } cases[] = {
        {"cmd_Close1", "fam_A1", [] {}, "the setup wizard was cancelled; Config.ini is unchanged"},
        {"cmd_Close2", "fam_A2", [this] { click("cmd_Next"); }, "the setup wizard was cancelled; Config.ini is unchanged"},
        {"cmd_Close3", "fam_A3", [this] { click("cmd_Next"); click("cmd_Install"); },
         "the setup wizard was closed after the installation failed; Config.ini is unchanged"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        // open() does not clear the list, and the round before left a `false` in it.
        ends.clear();
        open();
        c.reach();
        ASSERT_EQ(visiblePage(), QLatin1String(c.page));
        // Cleared only after `reach`, because the failed installation of the third case logs a
        // message of its own.
        dialogs.log.clear();
        // Set back to No, as the round before ended on Yes.
        dialogs.answer = false;
        click(c.button);
        EXPECT_EQ(visiblePage(), QLatin1String(c.page));
        EXPECT_TRUE(ends.isEmpty());
        dialogs.answer = true;
        click(c.button);
        EXPECT_EQ(ends, QList<bool>{false});
        EXPECT_EQ(dialogs.log, QStringList(2, QStringLiteral("[?] Are you sure to exist Norvane Manager start-up setting?")));
        EXPECT_EQ(config(), "[KWX]\r\nSetup=0\r\n[WebBrowser]\r\nPath=/usr/bin/firefox\r\n");
        EXPECT_EQ(form->endLine(), QLatin1String(c.endLine));
    }
}

// One choice that contradicts the detection: the option clicked, the only message expected, the
// option that must be selected afterwards, and a panel with the visibility it must have then.
struct PushBack {
    const char *clicked;
    const char *message;
    const char *selectedAfter;
    const char *panel;
    bool panelVisible;
};

// All cases run in the same window, so each one also relies on the previous push-back having left
// the page in order.
TEST_F(Wizard, ContraryChoicesArePushedBackWhenNothingIsDetected)
{
    open();
    click("cmd_Next");
    const PushBack cases[] = {
        {"opt_A1", "[i] NOT found Apache in management PC.\r\nPlease install the new one.", "opt_A2", "fam_D1", true},
        {"opt_B1", "[i] NOT found PHP in management PC.\r\nPlease install the new one.", "opt_B2", "fam_E1", true},
        {"opt_C1", "[i] NOT found PostgreSQL in management PC.\r\nPlease install the new one.", "opt_C2", "fam_F2", true},
    };
    for (const PushBack &c : cases) {
        dialogs.log.clear();
        click(c.clicked);
        // Exactly one message: the wizard's own change back to the other option must not set off a
        // second one.
        EXPECT_EQ(dialogs.log, QStringList{QString::fromUtf8(c.message)});
        EXPECT_TRUE(checked(c.selectedAfter)) << c.clicked;
        EXPECT_EQ(visible(c.panel), c.panelVisible) << c.clicked;
    }
    EXPECT_FALSE(visible("fam_F1"));
}

TEST_F(Wizard, ContraryChoicesArePushedBackWhenEverythingIsDetected)
{
    detectEverything();
    open();
    click("cmd_Next");
    EXPECT_TRUE(checked("opt_A1"));
    EXPECT_TRUE(checked("opt_B1"));
    EXPECT_TRUE(checked("opt_C1"));
    EXPECT_TRUE(dialogs.log.isEmpty());
    screenshot("2b-components-detected");
    // Here the panel named is the one for a new component, which must stay hidden. PostgreSQL also
    // has a panel for an existing server, so that one is checked after the loop.
    const PushBack cases[] = {
        {"opt_A2", "[i] Apache has been found in management PC.\r\nPlease use the existing one.", "opt_A1", "fam_D1", false},
        {"opt_B2", "[i] PHP has been found in management PC.\r\nPlease use the existing one.", "opt_B1", "fam_E1", false},
        {"opt_C2", "[i] PostgreSQL has been found in management PC.\r\nPlease use the existing one.", "opt_C1", "fam_F2", false},
    };
    for (const PushBack &c : cases) {
        dialogs.log.clear();
        click(c.clicked);
        EXPECT_EQ(dialogs.log, QStringList{QString::fromUtf8(c.message)});
        EXPECT_TRUE(checked(c.selectedAfter)) << c.clicked;
        EXPECT_EQ(visible(c.panel), c.panelVisible) << c.clicked;
    }
    EXPECT_TRUE(visible("fam_F1"));
}

TEST_F(Wizard, AValidationMessageLeadsBackToTheComponentPage)
{
    open();
    click("cmd_Next");
    // One above the highest port, and still five digits, so the box's limit of five characters
    // lets it through and the check at Install has to catch it.
    find<QLineEdit>("txt_A2")->setText(QStringLiteral("65536"));
    click("cmd_Install");
    EXPECT_EQ(dialogs.log, QStringList{QStringLiteral("[i] Invalid Apache port.\r\nThe port must be a whole number from 1 to 65535.")});
    EXPECT_EQ(visiblePage(), QStringLiteral("fam_A2"));
    // The page must be usable again after the message, so that the port can be corrected and
    // Install clicked once more.
    EXPECT_TRUE(find<QWidget>("fam_A2")->isEnabled());
    EXPECT_TRUE(find<QWidget>("cmd_Install")->isEnabled());
    // The inputs are checked before the first command, so a wrong port leaves the machine
    // untouched.
    EXPECT_TRUE(runner.log.isEmpty());
    // Closing now ends the program without the service.
    form->close();
    // The recorder still answers No, so this also shows that the window's close box, unlike
    // Cancel, does not depend on a confirmation.
    EXPECT_EQ(ends, QList<bool>{false});
    EXPECT_EQ(form->endLine(), QStringLiteral("the setup wizard's window was closed; Config.ini is unchanged"));
    EXPECT_TRUE(config().contains("Setup=0"));
}

// The driver package fails after Apache, PHP and PostgreSQL have been installed, so the retry
// begins on a machine that already holds all three.
TEST_F(Wizard, AFailedStepShowsTheFailurePageAndBackRetriesWithWhatItLeft)
{
    world.installPackagesOnRecord(runner);
    runner.answer = [](const Command &command, CommandResult &result) {
        if (command.arguments.contains(QLatin1String("odbc-postgresql")))
            result.exitCode = 100;
    };
    open();
    click("cmd_Next");
    click("cmd_Install");
    EXPECT_EQ(dialogs.log, QStringList{QStringLiteral("CAN NOT install PostgreSQL driver.\r\nThe command \"apt-get install -y "
                                                      "odbc-postgresql unixodbc\" ended with exit status 100.")});
    // The list stops at the value of the step that failed. A complete run goes on from 50 with 60,
    // 70 and 100.
    EXPECT_EQ(progress, (QList<int>{0, 10, 20, 30, 40, 50}));
    EXPECT_EQ(visiblePage(), QStringLiteral("fam_A3"));
    EXPECT_EQ(form->size(), QSize(719, 243));
    EXPECT_FALSE(form->setupDone());
    screenshot("4-failure");

    click("cmd_Back");
    EXPECT_EQ(visiblePage(), QStringLiteral("fam_A1"));
    // This second visit must use a new detection: on the first one nothing was found and the "new"
    // options were chosen.
    click("cmd_Next");
    // What the failed run installed now counts as existing.
    EXPECT_TRUE(checked("opt_A1"));
    EXPECT_TRUE(checked("opt_B1"));
    EXPECT_TRUE(checked("opt_C1"));
    EXPECT_TRUE(find<QWidget>("cmd_Install")->isEnabled());
    EXPECT_TRUE(config().contains("Setup=0"));
}

TEST_F(Wizard, ASuccessfulInstallationWritesConfigAndHandsOver)
{
    world.installPackagesOnRecord(runner);
    bool progressPageSeen = false;
    runner.onRun = [this, &progressPageSeen, previous = runner.onRun](const Command &command) {
        previous(command);
        if (!progressPageSeen && visiblePage() == QLatin1String("fam_A4")) {
            progressPageSeen = true;
            screenshot("3-progress");
        }
    };
    open();
    click("cmd_Next");
    // Typed with a leading blank, a doubled slash and no slash at the end. It must come out as
    // "/srv/kwx/www/", both in the box and as WebPath in Config.ini.
    find<QLineEdit>("txt_A1")->setText(QStringLiteral(" /srv//kwx/www"));
    find<QLineEdit>("txt_A2")->setText(QStringLiteral("8088"));
    click("cmd_Install");
    EXPECT_TRUE(progressPageSeen);
    EXPECT_TRUE(dialogs.log.isEmpty()) << dialogs.log.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(progress, (QList<int>{0, 10, 20, 30, 40, 50, 60, 70, 100}));
    EXPECT_EQ(ends, QList<bool>{true});
    EXPECT_EQ(form->endLine(), QStringLiteral("the setup wizard has installed the components and made the database; "
                                              "Config.ini is written"));
    EXPECT_EQ(find<QLineEdit>("txt_A1")->text(), QStringLiteral("/srv/kwx/www/"));
    // Only the value of Setup changes in the text that was there; the [WebBrowser] section keeps
    // its place and the new sections follow it. The port is the 8088 typed above, not the preset
    // 80.
    EXPECT_EQ(config().toStdString(),
              "[KWX]\r\nSetup=1\r\n[WebBrowser]\r\nPath=/usr/bin/firefox\r\n[Apache]\r\nPath=/etc/apache2/\r\n"
              "Port=8088\r\nWebPath=/srv/kwx/www/\r\n[PHP]\r\nPath=/etc/php/8.2/\r\n[PostgreSQL]\r\n"
              "Path=/usr/lib/postgresql/15/\r\n");
}

// One state of the existing database, made from `loginExists` and then `statements`, and the
// complete message the wizard must show for it.
struct RefusedDatabaseCase {
    const char *name;
    bool loginExists;       // the login is kept when the database is handed to "postgres"
    QStringList statements; // then, as the superuser on db_KWX-02
    QString message;
};

// A server of a new PostgreSQL that holds the product database already, in a
// state the login cannot use: Install ends on the failure page after a
// message that names the true cause, with advice that follows it (never to
// delete a login whose password is right), and nothing is made.
TEST_F(Wizard, ADatabaseTheLoginCannotUseEndsOnTheFailurePageWithTheCauseAndItsRemedy)
{
    // The beginning shared by the first three messages, where a privilege is the cause. The last
    // two cases concern the login itself and have a text of their own.
    const QString cannotBeUsed =
        QStringLiteral("The database \"db_KWX-02\" cannot be used by the user role \"kwx-02\".\r\nthe database \"db_KWX-02\" "
                       "exists already but ");
    // Each case leaves out a little more of the cause before it. With no login, all four
    // privileges are lacking on 106 tables, tb_IPDGroup and 105 more. SELECT granted to PUBLIC
    // would also cover a login not made yet, so three remain. CONNECT is revoked from PUBLIC
    // because PostgreSQL grants it there by default. In the fourth case both the password and
    // CONNECT are wrong, and the password must be the cause named.
    const RefusedDatabaseCase cases[] = {
        {"restored by the superuser", false, {},
         cannotBeUsed
             + QStringLiteral("a new login \"kwx-02\" would lack the SELECT, INSERT, UPDATE and DELETE privileges on the table "
                              "\"tb_IPDGroup\" of the database \"db_KWX-02\" (owned by \"postgres\"); the same for 105 more "
                              "of its tables; nothing was created\r\nPlease grant the user role the SELECT, INSERT, UPDATE and "
                              "DELETE privileges on the tables of the database before continue the installation.")},
        {"readable by everybody", false, {QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO PUBLIC")},
         cannotBeUsed
             + QStringLiteral("a new login \"kwx-02\" would lack the INSERT, UPDATE and DELETE privileges on the table "
                              "\"tb_IPDGroup\" of the database \"db_KWX-02\" (owned by \"postgres\"); the same for 105 more "
                              "of its tables; nothing was created\r\nPlease grant the user role the SELECT, INSERT, UPDATE and "
                              "DELETE privileges on the tables of the database before continue the installation.")},
        {"login with its password but without CONNECT", true,
         {QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO \"kwx-02\""),
          QStringLiteral("REVOKE CONNECT ON DATABASE \"db_KWX-02\" FROM PUBLIC")},
         cannotBeUsed
             + QStringLiteral("the login \"kwx-02\" lacks the CONNECT privilege on the database \"db_KWX-02\"; nothing was "
                              "created\r\nPlease grant the user role the CONNECT privilege on the database before continue "
                              "the installation.")},
        {"login with another password, without CONNECT", true,
         {QStringLiteral("REVOKE CONNECT ON DATABASE \"db_KWX-02\" FROM PUBLIC"),
          QStringLiteral("ALTER ROLE \"kwx-02\" PASSWORD 'an0ther-pass'")},
         QStringLiteral("User role \"kwx-02\" exists already with another password.\r\nNothing was created. Please delete the "
                        "user role, or give it the database password of this installation, before continue the "
                        "installation.")},
        {"login with its password, not permitted to log in", true,
         {QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO \"kwx-02\""),
          QStringLiteral("ALTER ROLE \"kwx-02\" NOLOGIN")},
         QStringLiteral("User role \"kwx-02\" cannot log in.\r\nthe login \"kwx-02\" exists already but is not permitted to "
                        "log in; nothing was created\r\nPlease let the user role log in before continue the installation.")},
    };
    // Takes back what the last two cases change on the login: LOGIN undoes NOLOGIN, and the
    // password replaces the other one.
    const QString rolePassword =
        QStringLiteral("ALTER ROLE \"kwx-02\" LOGIN PASSWORD ") + passwordLiteral(world.pg.rolePassword());
    world.installPackagesOnRecord(runner);
    for (const RefusedDatabaseCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The order counts: GRANT ... ON ALL TABLES reaches only the tables that exist at that
        // moment, so the database must be complete and handed over before the case's statements
        // run.
        superuser.recreateDatabase();
        ASSERT_TRUE(test::handDatabaseTo(world.pg, WizardSuperuser::kPassword, QStringLiteral("postgres"), c.loginExists));
        ASSERT_TRUE(test::execAsSuperuserOn(world.pg, WizardSuperuser::kPassword, test::PgFixture::kDatabase, c.statements));
        // Taken after the case is fully prepared, so that a difference found later can only come
        // from the wizard's run.
        const QString before = test::ownershipFingerprint(world.pg, WizardSuperuser::kPassword);
        dialogs.log.clear();
        progress.clear();
        // A new PostgreSQL each time (what the last case installed is gone).
        QFile::remove(world.machine.path(QStringLiteral("/usr/lib/postgresql/15/bin/pg_ctl")));
        open();
        click("cmd_Next");
        // With an existing PostgreSQL chosen the run would be another one than the case describes,
        // so the test stops here if the removal above was not enough.
        ASSERT_TRUE(checked("opt_C2"));
        click("cmd_Install");
        EXPECT_EQ(dialogs.log, QStringList{c.message});
        // 70 is the last value before 100 in a successful run: everything before the database has
        // been done when the refusal comes.
        EXPECT_EQ(progress, (QList<int>{0, 10, 20, 30, 40, 50, 60, 70}));
        EXPECT_EQ(visiblePage(), QStringLiteral("fam_A3"));
        EXPECT_FALSE(form->setupDone());
        EXPECT_TRUE(ends.isEmpty());
        EXPECT_TRUE(config().contains("Setup=0"));
        EXPECT_EQ(test::ownershipFingerprint(world.pg, WizardSuperuser::kPassword), before) << "nothing was made";
        superuser.exec(rolePassword);
    }
    superuser.exec(rolePassword);
    superuser.recreateDatabase();
}

// A kit file that a chosen step reads is missing: the window's message
// names it, as the wizard without a window prints it.
TEST_F(Wizard, AMissingKitFileIsNamedInTheMessage)
{
    // The kit lies in the program folder, so removing a file there touches just this test's copy.
    const QString siteFile = world.program.file(QStringLiteral("ServerParts/apache/kwx02.conf"));
    ASSERT_TRUE(QFile::remove(siteFile));
    open();
    click("cmd_Next");
    // The file is read only for a new Apache; with an existing one chosen this test would prove
    // nothing.
    ASSERT_TRUE(checked("opt_A2"));
    click("cmd_Install");
    EXPECT_EQ(dialogs.log, QStringList{QStringLiteral("CAN NOT install Apache.\r\nThe installation kit's file ") + siteFile
                                       + QStringLiteral(" is missing; nothing was installed.")});
    // Stops at 10, the value of the Apache step, and the empty command log below shows that the
    // file is looked for before apt-get is started.
    EXPECT_EQ(progress, (QList<int>{0, 10}));
    EXPECT_EQ(visiblePage(), QStringLiteral("fam_A3"));
    EXPECT_TRUE(runner.log.isEmpty());
}

// The service is started only on a Config.ini that says Setup "1"; one
// that cannot be written is a failed step with its message, found before
// the database is made.
TEST_F(Wizard, AConfigIniThatCannotBeWrittenEndsOnTheFailurePageWithoutHandOver)
{
    world.installPackagesOnRecord(runner);
    // A folder takes the file's place. It stops the replacement for any user, while file
    // permissions would not hold back root.
    QFile::remove(world.program.file(QStringLiteral("Config.ini")));
    ASSERT_TRUE(QDir().mkpath(world.program.file(QStringLiteral("Config.ini"))));
    open();
    click("cmd_Next");
    click("cmd_Install");
    // The same values as for a refused database, so it is the message that tells the two apart:
    // here the database was not made at all.
    EXPECT_EQ(progress, (QList<int>{0, 10, 20, 30, 40, 50, 60, 70}));
    EXPECT_EQ(dialogs.log, QStringList{QStringLiteral("CAN NOT write Config.ini.\r\nThe file %1 cannot be replaced: it is "
                                                      "not a file; the database was not made.")
                                           .arg(world.program.file(QStringLiteral("Config.ini")))});
    EXPECT_EQ(visiblePage(), QStringLiteral("fam_A3"));
    EXPECT_FALSE(form->setupDone());
    EXPECT_TRUE(ends.isEmpty());
    dialogs.answer = true;
    // The recorded message came without a question; now Close asks, is answered Yes and ends the
    // wizard without a hand-over.
    click("cmd_Close3");
    EXPECT_EQ(ends, QList<bool>{false});
}

TEST_F(Wizard, ClosingTheWindowDuringTheInstallationEndsWithoutHandOver)
{
    world.installPackagesOnRecord(runner);
    // Closes the window from inside the PHP command, while the installation is still on the call
    // stack. contains() on the argument list matches whole arguments, so "php" is not found in a
    // command that merely names "php-pgsql".
    runner.onRun = [this, previous = runner.onRun](const Command &command) {
        previous(command);
        if (command.arguments.contains(QLatin1String("php")))
            form->close();
    };
    open();
    click("cmd_Next");
    click("cmd_Install");
    EXPECT_EQ(ends, QList<bool>{false});
    // The command during which the window was closed is also the last one: PostgreSQL and the
    // driver are not begun.
    EXPECT_EQ(runner.log.last(), QStringLiteral("apt-get install -y php libapache2-mod-php php-pgsql"));
    EXPECT_TRUE(dialogs.log.isEmpty()) << "no message for what the close ended";
    EXPECT_EQ(form->endLine(),
              QStringLiteral("the setup wizard's window was closed during the installation; Config.ini is unchanged"));
    EXPECT_TRUE(config().contains("Setup=0"));
}

// The process runner on stand-ins for the machine's commands: a command's
// program is looked up in `folder` (nothing of the machine runs), and the
// texts recorded and shown are the commands' own.
class StandInRunner : public CommandRunner {
public:
    explicit StandInRunner(QString folder) : folder_(std::move(folder)) {}
    CommandResult run(const Command &command) override
    {
        log.append(command.text());
        Command redirected = command;
        redirected.program = folder_ + QLatin1Char('/') + command.program;
        redirected.forwardOutput = false;
        // Set for exactly the time the process runs. The wizard can ask for it while run() has not
        // returned yet and so name the command it is ending; afterwards it is empty again.
        running_ = command.text();
        const CommandResult result = process_.run(redirected);
        running_.clear();
        return result;
    }
    // Arrives while run() is still waiting on the call stack, from an event handled during that
    // wait, and is passed on to the process being waited for.
    void stop() override { process_.stop(); }
    QString runningCommand() const override { return running_; }
    QStringList log;

private:
    QString folder_;
    ProcessCommandRunner process_;
    QString running_;
};

// Calls `then` once both processes of the lasting command are there.
void whenCommandRuns(QTimer &poll, const QString &folder, std::function<void()> then)
{
    // The timer is held by reference and must outlive the polling; the folder and the callback are
    // copied. Waiting for both pids matters, because a close before the child exists could not
    // show that the child is ended too.
    QObject::connect(&poll, &QTimer::timeout, [&poll, folder, then] {
        if (test::pidInFile(folder + QStringLiteral("/child")) > 0 && test::pidInFile(folder + QStringLiteral("/leader")) > 0) {
            // Stopped before the callback, which may close the window and handle further events; a
            // second tick must not call it again.
            poll.stop();
            then();
        }
    });
    poll.start(20);
}

// While a command runs the window goes on: it shows the progress page with
// the step and the command, and its close box ends the command with every
// process of its group, then the installation (no further command, no
// message), then the wizard without a hand-over, at once.
TEST_F(Wizard, TheWindowAnswersWhileACommandRunsAndItsCloseBoxEndsTheCommand)
{
    QTemporaryDir commands;
    ASSERT_TRUE(test::writeLastingAptGet(commands.path()));
    StandInRunner standIns(commands.path());
    open(&standIns);
    click("cmd_Next");
    QString page;
    QString step;
    // A value the bar cannot have, so that a callback that did not run shows up in the comparison
    // below.
    int value = -1;
    QTimer poll;
    // Runs inside click("cmd_Install"), from the events handled while the command lasts. The page,
    // step and value have to be read there, because after the close there is no visible page any
    // more.
    whenCommandRuns(poll, commands.path(), [&] {
        page = visiblePage();
        step = find<QLabel>("lbl_Step")->text();
        value = find<QProgressBar>("psb_A1")->value();
        form->close();
    });
    QElapsedTimer elapsed;
    elapsed.start();
    click("cmd_Install");
    EXPECT_LT(elapsed.elapsed(), 20000) << "the close waited for the command";
    EXPECT_EQ(page, QStringLiteral("fam_A4"));
    EXPECT_EQ(step, QStringLiteral("Installing Apache: apt-get update"));
    EXPECT_EQ(value, 10);
    EXPECT_EQ(ends, QList<bool>{false});
    EXPECT_FALSE(form->isVisible());
    // A single entry: after the ended "apt-get update" no further command of the Apache step is
    // tried.
    EXPECT_EQ(standIns.log, QStringList{QStringLiteral("apt-get update")});
    EXPECT_TRUE(dialogs.log.isEmpty()) << dialogs.log.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(test::waitUntilProcessGone(test::pidInFile(commands.filePath(QStringLiteral("leader")))));
    EXPECT_TRUE(test::waitUntilProcessGone(test::pidInFile(commands.filePath(QStringLiteral("child")))))
        << "the command's child was left running";
    EXPECT_EQ(form->endLine(), QStringLiteral("the setup wizard's window was closed during the installation; the running "
                                              "command was ended: apt-get update; Config.ini is unchanged"));
    EXPECT_EQ(config(), "[KWX]\r\nSetup=0\r\n[WebBrowser]\r\nPath=/usr/bin/firefox\r\n");
}

// stop() (a stop signal) ends the wizard from every state: a page, a
// message box that is open (the real box, closed), a running command.
TEST_F(Wizard, AStopEndsTheWizardFromEveryState)
{
    QTemporaryDir commands;
    ASSERT_TRUE(test::writeLastingAptGet(commands.path()));
    StandInRunner standIns(commands.path());
    // The real message boxes, needed for the case in which a box is open when the stop comes; the
    // recorder never opens one.
    MessageBoxDialogs boxes;
    const QString stopped = QStringLiteral("the setup wizard was stopped by SIGTERM");
    const struct {
        const char *name;
        bool realBoxes;
        std::function<void(std::function<void()>)> reach;  // runs the stop once there
        QString endLine;
    } cases[] = {
        {"welcome page", false, [](const std::function<void()> &stop) { stop(); }, stopped + QStringLiteral("; Config.ini is unchanged")},
        {"Cancel's confirmation open", true,
         [this](const std::function<void()> &stop) {
             // click("cmd_Close1") does not return while the real box is open, so the polling is
             // prepared beforehand and starts from the box's own event loop. The timer is made on
             // the heap because this function returns long before the box is found.
             QTimer::singleShot(0, [stop] {
                 QTimer *poll = new QTimer;
                 QObject::connect(poll, &QTimer::timeout, [poll, stop] {
                     if (!qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                         return;
                     // deleteLater() and not delete, because the timer's own signal is still being
                     // handled here.
                     poll->deleteLater();
                     stop();
                 });
                 poll->start(10);
             });
             click("cmd_Close1");
         },
         stopped + QStringLiteral("; Config.ini is unchanged")},
        {"a command running", false,
         [this, &commands](const std::function<void()> &stop) {
             // Owned by the form, since the timer must still be there when the command starts,
             // after this statement's scope has been entered by the clicks below.
             auto *poll = new QTimer(form.get());
             whenCommandRuns(*poll, commands.path(), stop);
             click("cmd_Next");
             click("cmd_Install");
         },
         stopped + QStringLiteral("; the running command was ended: apt-get update; Config.ini is unchanged")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ends.clear();
        // Pids left by an earlier case would make whenCommandRuns() call the stop before the new
        // command is running.
        QFile::remove(commands.filePath(QStringLiteral("child")));
        QFile::remove(commands.filePath(QStringLiteral("leader")));
        StandInRunner fresh(commands.path());
        // The cast gives both sides of the condition a common type; pointers to two different
        // derived classes have none.
        open(&fresh, c.realBoxes ? static_cast<SetupDialogs *>(&boxes) : &dialogs);
        c.reach([this, &stopped] { form->stop(stopped); });
        // The end may come through the event loop after `reach` has returned, so it is waited for
        // instead of being checked at once.
        ASSERT_TRUE(test::waitUntil([this] { return !ends.isEmpty(); }, 20000));
        EXPECT_EQ(ends, QList<bool>{false});
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a box is left open";
        EXPECT_EQ(form->endLine(), c.endLine);
        EXPECT_TRUE(test::waitUntilProcessGone(test::pidInFile(commands.filePath(QStringLiteral("child")))));
        EXPECT_EQ(config(), "[KWX]\r\nSetup=0\r\n[WebBrowser]\r\nPath=/usr/bin/firefox\r\n");
    }
}

// The close box clicked while the database is being made (the close
// arrives as an event, taken at the next yield): the database and Config.ini
// are both complete before the wizard ends, so the next start runs the
// service; the wizard itself does not hand over.
TEST_F(Wizard, ACloseWhileTheDatabaseIsMadeLeavesConfigIniComplete)
{
    // With all three components present the run gets to the database without installing them.
    // Dropping the login makes its reappearance a sure sign that the wizard has begun creating.
    detectEverything();
    superuser.dropDatabaseAndLogin();
    open();
    click("cmd_Next");
    // The close box, clicked as soon as the creation has made the login.
    std::atomic<bool> done{false};
    // Set by the clicker and read after join(). Its counterpart `done` goes the other way and ends
    // the polling if the login does not appear.
    std::atomic<bool> posted{false};
    // The thread uses this pointer only for postEvent(), which may be called from any thread; the
    // widget's own methods may be called from the main thread alone.
    QWidget *window = form.get();
    const ServerAddress server = world.pg.server();
    std::thread clicker([&] {
        const QString name = QStringLiteral("kwx_close_clicker");
        {
            // A Qt database connection may be used only in the thread that made it, so the clicker
            // opens its own under its own name. The inner scope makes the connection and the query
            // objects go before removeDatabase(), which must not be called while they are in use.
            QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
            database.setDatabaseName(toBuildConnectionString(
                connectionTo(server, QStringLiteral("postgres"), QStringLiteral("postgres"), WizardSuperuser::kPassword)));
            if (database.open()) {
                QSqlQuery query(database);
                while (!done) {
                    // Another session sees the login only once its creation is committed, so the
                    // close cannot come before that point.
                    if (query.exec(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = 'kwx-02'")) && query.next()) {
                        // The event must be on the heap, as the queue takes it over and deletes
                        // it. It is delivered when the main thread next handles events, in the
                        // middle of the creation.
                        QCoreApplication::postEvent(window, new QCloseEvent);
                        posted = true;
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
            database.close();
        }
        QSqlDatabase::removeDatabase(name);
    });
    click("cmd_Install");
    // Must come before join(): if the login was not made, the thread would otherwise go on polling
    // and the join would wait for ever.
    done = true;
    clicker.join();
    // If no close was posted, the run was an ordinary one and the checks below would say nothing
    // about closing.
    ASSERT_TRUE(posted);
    // The complete list up to 100, as without a close; just the `false` in `ends` and the end line
    // show that the window was closed.
    EXPECT_EQ(progress, (QList<int>{0, 10, 20, 30, 40, 50, 60, 70, 100}));
    EXPECT_EQ(ends, QList<bool>{false});
    EXPECT_EQ(form->endLine(), QStringLiteral("the setup wizard's window was closed during the installation; the installation "
                                              "is complete and Config.ini written: the service starts at the next start"));
    EXPECT_TRUE(config().startsWith("[KWX]\r\nSetup=1\r\n")) << config().toStdString();
    // No folder is typed in here, and this is not the "/var/www/" preset for a new Apache, so the
    // value has to come from the Apache that was found.
    EXPECT_TRUE(config().contains("\r\nWebPath=/srv/kwx/www/\r\n")) << config().toStdString();
    // The full set of tables, the same 106 that the refused cases count as one and 105 more.
    EXPECT_EQ(world.pg.value(QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'")), QStringLiteral("106"));
}


} // namespace
} // namespace kwx::setup

// A main of its own, because widgets need a QApplication that lives until the last test is over.
int main(int argc, char **argv)
{
    // Must be done before the QApplication is made, which chooses its platform then. A value set
    // from outside is kept, so the tests can also run on a real or virtual display.
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kwx::platform::installQtMessageFilter();
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
