/*
 * Presents four stacked frames in one fixed-size window and runs the component installation from
 * them. The welcome page leads to the component page, where detection decides which options may
 * stay selected; Install then runs the whole installation inside one button handler, which
 * afterwards picks the next page or closes the window. The nested Feedback object carries
 * progress, messages and the stop question between that run and the form. A close or stop that
 * arrives during the run only records the request in shared flags, and the handler acts on it once
 * the run has returned. Every normal ending passes through closeEvent, which emits finished a
 * single time.
 */
#include "setup/frm_Setup.h"

#include "database/InstallationSettings.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace kwx::setup {
namespace {

const QString kCaption = QStringLiteral("Norvane Manager ( KWX-02 )");
const QString kConfirmExit = QStringLiteral("Are you sure to exist Norvane Manager start-up setting?");
// How the wizard ends, for its one line.
const QString kInstalled = QStringLiteral("the setup wizard has installed the components and made the database");
const QString kCancelled = QStringLiteral("the setup wizard was cancelled");
const QString kLeftAfterFailure = QStringLiteral("the setup wizard was closed after the installation failed");
const QString kWindowClosed = QStringLiteral("the setup wizard's window was closed");
const QString kClosedDuringInstallation = QStringLiteral("the setup wizard's window was closed during the installation");
// Width in pixels of the step label, equal to the progress bar's. showStep cuts its text at 660,
// ten less, so the ellipsis keeps clear of the edge.
constexpr int kStepWidth = 670;
constexpr int kPasswordLength = 16;
// Five characters hold the highest port, 65535. The box has no validator, so letters or 99999
// reach the installation as typed.
constexpr int kPortLength = 5;

// Point size 0 keeps the default size. The parent owns the new label, as it does the widgets of
// the helpers below, so nothing here is deleted by hand.
QLabel *label(QWidget *parent, const QString &text, int x, int y, bool bold = false, int pointSize = 0)
{
    auto *result = new QLabel(text, parent);
    QFont font = result->font();
    font.setBold(bold);
    if (pointSize > 0)
        font.setPointSize(pointSize);
    result->setFont(font);
    result->move(x, y);
    // Must follow setFont: the size is computed from the font in force, and a bold or larger text
    // would otherwise be clipped.
    result->adjustSize();
    return result;
}

QPushButton *button(QWidget *parent, const char *name, const QString &text, int x, int y)
{
    auto *result = new QPushButton(text, parent);
    // The object name repeats the member's name, so that findChild can reach the widget from
    // outside the form.
    result->setObjectName(QLatin1String(name));
    result->setGeometry(x, y, 89, 28);
    return result;
}

QRadioButton *option(QWidget *parent, const char *name, const QString &text, int x, int y)
{
    auto *result = new QRadioButton(text, parent);
    result->setObjectName(QLatin1String(name));
    result->move(x, y);
    result->adjustSize();
    return result;
}

QLineEdit *textBox(QWidget *parent, const char *name, const QString &text, int x, int y, int width)
{
    auto *result = new QLineEdit(text, parent);
    result->setObjectName(QLatin1String(name));
    result->setGeometry(x, y, width, 24);
    return result;
}

// The limit applies to the preset as well as to typing: a preset of 20 characters enters the box
// as its first 16.
QLineEdit *passwordBox(QWidget *parent, const char *name, const QString &text, int x, int y)
{
    QLineEdit *result = textBox(parent, name, text.left(kPasswordLength), x, y, 180);
    result->setEchoMode(QLineEdit::Password);
    result->setMaxLength(kPasswordLength);
    return result;
}

QFrame *frame(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *result = new QFrame(parent);
    result->setObjectName(QLatin1String(name));
    result->setGeometry(geometry);
    return result;
}

} // namespace

void MessageBoxDialogs::message(QWidget *parent, const QString &text, SetupFeedback::Icon icon)
{
    QMessageBox box(icon == SetupFeedback::Icon::Information ? QMessageBox::Information : QMessageBox::NoIcon, kCaption, text,
                    QMessageBox::Ok, parent);
    // exec() handles events while the box is open, so dismiss() can be called from inside it and
    // needs this pointer. The box lives on the stack; when it is destroyed the QPointer turns null
    // by itself, and a later dismiss() does nothing.
    shown_ = &box;
    box.exec();
}

bool MessageBoxDialogs::confirm(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, kCaption, text, QMessageBox::Yes | QMessageBox::No, parent);
    shown_ = &box;
    // Only a pressed Yes counts as consent; a box closed in another way compares unequal and
    // answers false.
    return box.exec() == QMessageBox::Yes;
}

void MessageBoxDialogs::dismiss()
{
    // Closing ends the box's event loop, but message() or confirm() returns only after control has
    // gone back to it. Code that follows dismiss() therefore still runs before the caller of the
    // box continues.
    if (shown_)
        shown_->close();
}

// The progress page's side of the installation.
class frm_Setup::Feedback : public SetupFeedback {
public:
    explicit Feedback(frm_Setup &form) : form_(form) {}
    // The cause behind a failure message goes into that message, on a line
    // of its own.
    void showMessage(const QString &text, Icon icon) override
    {
        // The wizard is ending: what failed is the stop's doing.
        if (form_.closeRequested_)
            return;
        // With the text "T" and the cause "no answer in time", the box shows "T", a line break and
        // "No answer in time.". The cause is cleared once used, so that a later message does not
        // carry it again.
        QString shown = text;
        if (!cause_.isEmpty()) {
            shown += QStringLiteral("\r\n") + cause_.left(1).toUpper() + cause_.mid(1) + QLatin1Char('.');
            cause_.clear();
        }
        form_.dialogs_.message(&form_, shown, icon);
    }
    // Must be called before the message it explains; a second cause given in between replaces the
    // first.
    void failureCause(const QString &text) override { cause_ = text; }
    void setProgress(int value) override
    {
        form_.psb_A1->setValue(value);
        // Lets the window repaint between steps. A click on the close box can be handled here too,
        // so closeRequested_ may have changed when this returns.
        QCoreApplication::processEvents();
    }
    void stepStarted(const QString &description) override
    {
        // Kept so that the commands of this step appear behind its description, as "step:
        // command".
        step_ = description;
        form_.showStep(description);
    }
    void commandStarted(const QString &text) override
    {
        form_.showStep(step_.isEmpty() ? text : step_ + QStringLiteral(": ") + text);
    }
    // Answers the flag that stop() and closeEvent set, so the installation learns of a close the
    // next time it asks.
    bool stopRequested() const override { return form_.closeRequested_; }
    void creatingDatabase(bool running) override { emit form_.creatingDatabase(running); }

private:
    frm_Setup &form_;
    QString cause_;
    QString step_;
};

frm_Setup::frm_Setup(const ComponentDetection &detection, CommandRunner &runner, SetupDialogs &dialogs,
                     QString programFolder, QWidget *parent)
    : QWidget(parent), detection_(detection), runner_(runner), dialogs_(dialogs), programFolder_(std::move(programFolder))
{
    setObjectName(QStringLiteral("frm_Setup"));
    setWindowTitle(kCaption);
    // Needs programFolder_, which the initializer list has set by now, and must come before
    // Form_Load, which uses the widgets made here.
    buildPages();
    Form_Load();
}

frm_Setup::~frm_Setup() = default;

void frm_Setup::buildPages()
{
    // Presets both PostgreSQL password boxes, the one for an existing server and the one for a new
    // server.
    const QString superuserPreset = InstallationSettings(programFolder_).superuserPassword();

    // Welcome page.
    fam_A1 = frame(this, "fam_A1", QRect(QPoint(0, 0), kSmallSize));
    label(fam_A1, QStringLiteral("Norvane Manager start-up setting"), 24, 20, true, 14);
    label(fam_A1, QStringLiteral("Please follow the instruction to complete your own setting."), 24, 80);
    label(fam_A1, QStringLiteral("Click \"Next\" to continue or \"Cancel\" to exit."), 24, 108);
    cmd_Next = button(fam_A1, "cmd_Next", QStringLiteral("Next"), 510, 190);
    cmd_Close1 = button(fam_A1, "cmd_Close1", QStringLiteral("Cancel"), 610, 190);

    // Component page.
    fam_A2 = frame(this, "fam_A2", QRect(QPoint(0, 0), kComponentSize));
    label(fam_A2, QStringLiteral("Software component(s) analysis & installation"), 16, 10, true, 12);
    label(fam_A2, QStringLiteral("The following 3 software component(s) are required to run Norvane Manager ."), 16, 38);

    // The texts of one component's block. The loop below places them by offsets from top: for 66
    // the title stands at 66, the question at 88 and the hint at 114. The "Use existing" button of
    // each block is placed separately at the hint's height (114, 264, 394), so moving a block
    // means moving its options too.
    struct Block {
        int top;
        const char *title;
        const char *decide;
        const char *tick;
    };
    const Block blocks[] = {
        {66, "( 1 ) Apache 2.2", "Please decide to use the existing or new Apache 2.2.",
         "( Tick this if the management PC has been already installed Apache )"},
        {216, "( 2 ) PHP 5", "Please decide to use the existing or new PHP 5.",
         "( Tick this if the management PC has been already installed PHP )"},
        {346, "( 3 ) PostgreSQL 9.0", "Please decide to use the existing or new PostgreSQL 9.0.",
         "( Tick this if the management PC has been already installed PostgreSQL )"},
    };
    for (const Block &block : blocks) {
        label(fam_A2, QLatin1String(block.title), 24, block.top, true);
        label(fam_A2, QLatin1String(block.decide), 40, block.top + 22);
        label(fam_A2, QLatin1String(block.tick), 260, block.top + 48);
    }

    opt_A1 = option(fam_A2, "opt_A1", QStringLiteral("Use existing Apache"), 40, 114);
    opt_A2 = option(fam_A2, "opt_A2", QStringLiteral("Install new Apache 2.2"), 40, 144);
    fam_D1 = frame(fam_A2, "fam_D1", QRect(40, 170, 800, 36));
    label(fam_D1, QStringLiteral("Folder :"), 24, 8);
    txt_A1 = textBox(fam_D1, "txt_A1", QStringLiteral("/var/www/"), 90, 4, 300);
    label(fam_D1, QStringLiteral("Port :"), 420, 8);
    txt_A2 = textBox(fam_D1, "txt_A2", QStringLiteral("80"), 470, 4, 70);
    txt_A2->setMaxLength(kPortLength);

    opt_B1 = option(fam_A2, "opt_B1", QStringLiteral("Use existing PHP"), 40, 264);
    opt_B2 = option(fam_A2, "opt_B2", QStringLiteral("Install new PHP 5"), 40, 294);
    fam_E1 = frame(fam_A2, "fam_E1", QRect(300, 288, 540, 36));
    label(fam_E1, QStringLiteral("Folder :"), 24, 8);
    txt_B1 = textBox(fam_E1, "txt_B1", QStringLiteral("/etc/php/"), 90, 4, 300);

    opt_C1 = option(fam_A2, "opt_C1", QStringLiteral("Use existing PostgreSQL"), 40, 394);
    // Below the options, where the new server's panel lies when it is shown.
    fam_F1 = frame(fam_A2, "fam_F1", QRect(40, 450, 800, 36));
    label(fam_F1, QStringLiteral("PostgreSQL password :"), 24, 8);
    txt_C3 = passwordBox(fam_F1, "txt_C3", superuserPreset, 190, 4);
    opt_C2 = option(fam_A2, "opt_C2", QStringLiteral("Install new PostgreSQL 9.0"), 40, 424);
    fam_F2 = frame(fam_A2, "fam_F2", QRect(40, 450, 800, 70));
    label(fam_F2, QStringLiteral("Folder :"), 24, 8);
    txt_C1 = textBox(fam_F2, "txt_C1", QStringLiteral("/usr/lib/postgresql/"), 90, 4, 300);
    label(fam_F2, QStringLiteral("PostgreSQL login :"), 24, 42);
    // A plain label, since the login is fixed and is not among the inputs cmd_Install_Click
    // collects.
    label(fam_F2, QStringLiteral("postgres"), 160, 42);
    label(fam_F2, QStringLiteral("PostgreSQL password :"), 260, 42);
    txt_C2 = passwordBox(fam_F2, "txt_C2", superuserPreset, 426, 38);

    // All six radio buttons share the parent fam_A2 and would by default exclude one another,
    // leaving one choice for the whole page. A group for each pair keeps the three choices
    // independent.
    for (auto [first, second] : {std::pair{opt_A1, opt_A2}, std::pair{opt_B1, opt_B2}, std::pair{opt_C1, opt_C2}}) {
        auto *group = new QButtonGroup(fam_A2);
        group->addButton(first);
        group->addButton(second);
    }
    cmd_Install = button(fam_A2, "cmd_Install", QStringLiteral("Install"), 666, 538);
    cmd_Close2 = button(fam_A2, "cmd_Close2", QStringLiteral("Cancel"), 766, 538);

    // Failure page.
    fam_A3 = frame(this, "fam_A3", QRect(QPoint(0, 0), kSmallSize));
    label(fam_A3, QStringLiteral("Installation is unsuccessful"), 24, 14, true, 12);
    label(fam_A3, QStringLiteral("Your existing software component(s) may not support Norvane Manager."), 24, 48);
    label(fam_A3, QStringLiteral("Please"), 24, 74);
    label(fam_A3, QStringLiteral("-  repeat the steps to install new "), 40, 96);
    label(fam_A3, QStringLiteral("Apache 2.2, PHP 5, PostgreSQL 9.0."), 56, 116);
    label(fam_A3, QStringLiteral("or"), 40, 138);
    label(fam_A3, QStringLiteral("-  Install the Norvane Manager in another PC."), 40, 160);
    cmd_Back = button(fam_A3, "cmd_Back", QStringLiteral("Back"), 510, 190);
    cmd_Close3 = button(fam_A3, "cmd_Close3", QStringLiteral("Close"), 610, 190);

    // Progress page.
    fam_A4 = frame(this, "fam_A4", QRect(QPoint(0, 0), kSmallSize));
    label(fam_A4, QStringLiteral("Processing"), 24, 30, true, 12);
    label(fam_A4, QStringLiteral("The process may take a few minutes to complete."), 24, 66);
    psb_A1 = new QProgressBar(fam_A4);
    psb_A1->setObjectName(QStringLiteral("psb_A1"));
    psb_A1->setRange(0, 100);
    psb_A1->setGeometry(24, 110, 670, 24);
    // The step that runs, and its command.
    lbl_Step = new QLabel(fam_A4);
    lbl_Step->setObjectName(QStringLiteral("lbl_Step"));
    lbl_Step->setGeometry(24, 146, kStepWidth, 24);

    connect(cmd_Next, &QPushButton::clicked, this, &frm_Setup::cmd_Next_Click);
    for (QPushButton *close : {cmd_Close1, cmd_Close2, cmd_Close3})
        connect(close, &QPushButton::clicked, this, &frm_Setup::cmd_Close_Click);
    connect(cmd_Back, &QPushButton::clicked, this, &frm_Setup::cmd_Back_Click);
    connect(cmd_Install, &QPushButton::clicked, this, &frm_Setup::cmd_Install_Click);
    // The signal is clicked and not toggled: setChecked() does not raise it, so code that selects
    // an option must call the handler itself to switch the panels.
    connect(opt_A1, &QRadioButton::clicked, this, &frm_Setup::opt_A1_Click);
    connect(opt_A2, &QRadioButton::clicked, this, &frm_Setup::opt_A2_Click);
    connect(opt_B1, &QRadioButton::clicked, this, &frm_Setup::opt_B1_Click);
    connect(opt_B2, &QRadioButton::clicked, this, &frm_Setup::opt_B2_Click);
    connect(opt_C1, &QRadioButton::clicked, this, &frm_Setup::opt_C1_Click);
    connect(opt_C2, &QRadioButton::clicked, this, &frm_Setup::opt_C2_Click);

    // The state before the first detection: "Install new" for each component, with the handlers
    // called to show the matching panels.
    opt_A2->setChecked(true);
    opt_B2->setChecked(true);
    opt_C2->setChecked(true);
    opt_A2_Click();
    opt_B2_Click();
    opt_C2_Click();
}

// The page must be one of the four frames, otherwise all of them are hidden. The fixed size also
// keeps the user from resizing the window; the small pages come to 719 by 243 pixels, the
// component page to 873 by 581.
void frm_Setup::showPage(QFrame *page, QSize size)
{
    setFixedSize(size);
    for (QFrame *each : {fam_A1, fam_A2, fam_A3, fam_A4})
        each->setVisible(each == page);
}

// Serves both the first display and the Back button, so it enables again what cmd_Install_Click
// disabled before the failed run.
void frm_Setup::Form_Load()
{
    cmd_Install->setEnabled(true);
    cmd_Close2->setEnabled(true);
    fam_A2->setEnabled(true);
    showPage(fam_A1, kSmallSize);
    m_SetupDone = false;
}

void frm_Setup::cmd_Next_Click()
{
    showPage(fam_A2, kComponentSize);
    // Runs on each press of Next, so components added or removed since the last visit are taken
    // into account.
    toAnalyseSoftwareComponent();
}

void frm_Setup::toAnalyseSoftwareComponent()
{
    // Each flag is stored before its option is selected, so the option's
    // click raises no push-back.
    const DetectionResult found = DetectionResult::toAnalyseSoftwareComponent(detection_);
    detected_.apacheExist = found.apacheExist;
    detected_.apachePath = found.apachePath;
    (found.apacheExist ? opt_A1 : opt_A2)->setChecked(true);
    // Called by hand because setChecked() raises no click. With Apache found, opt_A1_Click hides
    // the folder panel, and its pushBack gets false and returns without a message.
    found.apacheExist ? opt_A1_Click() : opt_A2_Click();
    detected_.phpExist = found.phpExist;
    detected_.phpPath = found.phpPath;
    detected_.phpIniFile = found.phpIniFile;
    (found.phpExist ? opt_B1 : opt_B2)->setChecked(true);
    found.phpExist ? opt_B1_Click() : opt_B2_Click();
    detected_.postgreSQLExist = found.postgreSQLExist;
    detected_.postgreSQLPath = found.postgreSQLPath;
    (found.postgreSQLExist ? opt_C1 : opt_C2)->setChecked(true);
    found.postgreSQLExist ? opt_C1_Click() : opt_C2_Click();
}

// Undoes a choice that contradicts the detection. Example: Apache was not found and the user picks
// opt_A1; the message appears, opt_A2 is selected, and opt_A2_Click shows the folder panel again.
// That handler tests the opposite condition, which is false, so the two handlers cannot keep
// calling each other.
void frm_Setup::pushBack(bool contrary, const QString &text, QRadioButton *other, void (frm_Setup::*otherClick)())
{
    if (!contrary)
        return;
    dialogs_.message(this, text, SetupFeedback::Icon::Information);
    other->setChecked(true);
    (this->*otherClick)();
}

void frm_Setup::opt_A1_Click()
{
    // The panel is switched before pushBack, here and in the other option handlers. After a
    // push-back the other handler has set the panel for its own option, and a switch made later
    // would undo that.
    fam_D1->setVisible(false);
    pushBack(!detected_.apacheExist, QStringLiteral("NOT found Apache in management PC.\r\nPlease install the new one."), opt_A2,
             &frm_Setup::opt_A2_Click);
}

void frm_Setup::opt_A2_Click()
{
    fam_D1->setVisible(true);
    pushBack(detected_.apacheExist, QStringLiteral("Apache has been found in management PC.\r\nPlease use the existing one."),
             opt_A1, &frm_Setup::opt_A1_Click);
}

void frm_Setup::opt_B1_Click()
{
    fam_E1->setVisible(false);
    pushBack(!detected_.phpExist, QStringLiteral("NOT found PHP in management PC.\r\nPlease install the new one."), opt_B2,
             &frm_Setup::opt_B2_Click);
}

void frm_Setup::opt_B2_Click()
{
    fam_E1->setVisible(true);
    pushBack(detected_.phpExist, QStringLiteral("PHP has been found in management PC.\r\nPlease use the existing one."), opt_B1,
             &frm_Setup::opt_B1_Click);
}

void frm_Setup::opt_C1_Click()
{
    // PostgreSQL has a panel for either choice: an existing server needs its password, a new one
    // also a folder. Both lie at the same place, so each handler shows one and hides the other.
    fam_F1->setVisible(true);
    fam_F2->setVisible(false);
    pushBack(!detected_.postgreSQLExist, QStringLiteral("NOT found PostgreSQL in management PC.\r\nPlease install the new one."),
             opt_C2, &frm_Setup::opt_C2_Click);
}

void frm_Setup::opt_C2_Click()
{
    fam_F1->setVisible(false);
    fam_F2->setVisible(true);
    pushBack(detected_.postgreSQLExist,
             QStringLiteral("PostgreSQL has been found in management PC.\r\nPlease use the existing one."), opt_C1,
             &frm_Setup::opt_C1_Click);
}

void frm_Setup::showStep(const QString &text)
{
    // Cut to the label's width, so that a long command line stays on the page.
    lbl_Step->setText(lbl_Step->fontMetrics().elidedText(text, Qt::ElideRight, kStepWidth - 10));
    // Paints at once instead of waiting for the event loop, so the text is visible even if the
    // step that follows handles no events.
    lbl_Step->repaint();
}

void frm_Setup::cmd_Close_Click()
{
    // Read before the box opens, so the reason fits the page on which the button was pressed.
    const bool failurePage = fam_A3->isVisible();
    if (!dialogs_.confirm(this, kConfirmExit))
        return;
    // A reason already recorded stays, as in stop() and closeEvent.
    if (how_.isEmpty())
        how_ = failurePage ? kLeftAfterFailure : kCancelled;
    close();
}

void frm_Setup::cmd_Back_Click()
{
    Form_Load();
}

void frm_Setup::cmd_Install_Click()
{
    lbl_Step->clear();
    psb_A1->setValue(0);
    // Events are handled while the installation runs, so the component page is locked before it
    // starts and a second run cannot begin inside the first.
    cmd_Install->setEnabled(false);
    cmd_Close2->setEnabled(false);
    fam_A2->setEnabled(false);
    showPage(fam_A4, kSmallSize);

    SetupInputs inputs;
    inputs.apacheFolder = txt_A1->text();
    inputs.apachePort = txt_A2->text();
    inputs.phpFolder = txt_B1->text();
    inputs.postgreSQLFolder = txt_C1->text();
    // Both passwords are passed on whichever option is selected; a hidden box still gives its
    // text.
    inputs.newPassword = txt_C2->text();
    inputs.existingPassword = txt_C3->text();

    // Declared before the installation that refers to it, so it is destroyed after it. Being new
    // for each run, it starts without a cause or step from an earlier one.
    Feedback feedback(*this);
    ComponentInstallation installation(detection_, runner_, feedback, programFolder_);
    // Set for the length of the call, because a close or stop can arrive through events handled
    // inside it. Both then leave the closing to this function, whose local objects are still in
    // use.
    installing_ = true;
    installation.toInstallSoftwareComponent(detected_, inputs);
    installing_ = false;
    m_InputValid = installation.inputValid();
    m_SetupDone = installation.setupDone();
    // Shows the folder as inputs holds it after the run. This is done only for components that
    // were not found, whose folder panels the user can see.
    if (!detected_.apacheExist)
        txt_A1->setText(inputs.apacheFolder);
    if (!detected_.phpExist)
        txt_B1->setText(inputs.phpFolder);
    if (!detected_.postgreSQLExist)
        txt_C1->setText(inputs.postgreSQLFolder);

    // The installation writes Config.ini as its last step.
    configWritten_ = m_InputValid && m_SetupDone;

    // Tested first, so that after a close or stop no page appears, however the run ended.
    // installing_ is false by now, so this close() is accepted; configWritten_ is already set for
    // endLine().
    if (closeRequested_) {
        close();
        return;
    }
    if (!m_InputValid) {
        // Back to the component page with the inputs as typed, to correct them.
        cmd_Install->setEnabled(true);
        // The page is shown directly and not through cmd_Next_Click, so detection does not run
        // again and the selected options stay.
        cmd_Close2->setEnabled(true);
        fam_A2->setEnabled(true);
        showPage(fam_A2, kComponentSize);
        return;
    }
    if (m_SetupDone) {
        // Set before close(), because closeEvent would fill an empty reason with kWindowClosed.
        how_ = kInstalled;
        close();
        return;
    }
    // What remains is a run with valid inputs that did not complete. The component page stays
    // locked until Back calls Form_Load.
    showPage(fam_A3, kSmallSize);
}

void frm_Setup::endRunningCommand()
{
    // Asked before runner_.stop(), so that the name is that of the command about to be ended. Only
    // the first one is kept when close and stop both arrive.
    const QString running = runner_.runningCommand();
    if (!running.isEmpty() && endedCommand_.isEmpty())
        endedCommand_ = running;
    runner_.stop();
}

void frm_Setup::stop(const QString &how)
{
    // Once finished has been sent, a late stop changes neither the reason nor the line endLine()
    // gives.
    if (finishedSent_)
        return;
    if (how_.isEmpty())
        how_ = how;
    // Set before the command is ended and the box dismissed: the failure this causes then finds
    // the flag up, and Feedback shows no message for it. It also makes closeEvent report false,
    // even when no installation was running.
    closeRequested_ = true;
    endRunningCommand();
    dialogs_.dismiss();
    // After the box that was shown has returned; during the installation it
    // ends by itself and closes the wizard.
    if (!installing_)
        QTimer::singleShot(0, this, [this] { close(); });
}

// Joins the reason, the ended command if there was one, and the fate of Config.ini. A Cancel on
// the welcome page gives "the setup wizard was cancelled; Config.ini is unchanged".
QString frm_Setup::endLine() const
{
    if (!finishedSent_)
        return QString();
    QString line = how_.isEmpty() ? kWindowClosed : how_;
    if (!endedCommand_.isEmpty())
        line += QStringLiteral("; the running command was ended: ") + endedCommand_;
    // The middle case below is a run that still completed although a close or stop had come in; it
    // is told apart because the wizard then does not hand over.
    if (!configWritten_)
        line += QStringLiteral("; Config.ini is unchanged");
    else if (closeRequested_)
        line += QStringLiteral("; the installation is complete and Config.ini written: the service starts at the next start");
    else
        line += QStringLiteral("; Config.ini is written");
    return line;
}

void frm_Setup::closeEvent(QCloseEvent *event)
{
    if (installing_) {
        // The running command is ended; the installation then ends without
        // a further step or message, and the wizard closes without handing
        // over.
        if (how_.isEmpty())
            how_ = kClosedDuringInstallation;
        closeRequested_ = true;
        endRunningCommand();
        // Refusing the event keeps the form in existence while cmd_Install_Click is still running
        // on it. Hiding the window shows the user that the close was taken; the handler closes it
        // for good after the run.
        event->ignore();
        hide();
        return;
    }
    event->accept();
    if (!finishedSent_) {
        // Set before the signal, as is the reason, so a slot connected to finished can already
        // call endLine(). A further close is accepted but sends nothing.
        finishedSent_ = true;
        if (how_.isEmpty())
            how_ = kWindowClosed;
        // A hand-over needs all three conditions: a run that completed after the user had closed
        // the window gives true, true and not true, and so false.
        emit finished(m_SetupDone && configWritten_ && !closeRequested_);
    }
}

} // namespace kwx::setup
