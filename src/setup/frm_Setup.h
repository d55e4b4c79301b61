#pragma once

#include "setup/CommandRunner.h"
#include "setup/ComponentDetection.h"
#include "setup/ComponentInstallation.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace kwx::setup {

// The message boxes of the wizard: a seam so that tests answer them.
class SetupDialogs {
public:
    virtual ~SetupDialogs() = default;
    // An OK-only box; returns when it is closed.
    virtual void message(QWidget *parent, const QString &text, SetupFeedback::Icon icon) = 0;
    // A Yes/No box without icon; true for Yes.
    virtual bool confirm(QWidget *parent, const QString &text) = 0;
    // Closes the box shown now, if any, as its close button would (a
    // confirmation answers No).
    virtual void dismiss() {}
};

// QMessageBox boxes, captioned with the wizard's caption.
class MessageBoxDialogs : public SetupDialogs {
public:
    void message(QWidget *parent, const QString &text, SetupFeedback::Icon icon) override;
    bool confirm(QWidget *parent, const QString &text) override;
    void dismiss() override;

private:
    QPointer<QMessageBox> shown_;
};

// The start-up setting wizard: the welcome, component, progress and failure
// pages, the detection at every entry into the component page, and the
// installation of its Install button. It ends by closing: finished(true)
// only after a successful installation whose Config.ini reads Setup "1";
// every other close (Cancel confirmed, the close box, a close during the
// installation, stop()) gives finished(false).
//
// The installation's commands run while the window's events are handled
// (the runner waits in a local event loop): the window repaints, the
// progress page names the step and command that run, and the close box or
// stop() ends the running command (the runner ends its process group), then
// the installation without a further message, then the wizard. Once the
// database is made the installation first writes Config.ini; the wizard then
// still ends without handing over, and the next start runs the service.
// endLine() tells how it ended, in one line.
class frm_Setup : public QWidget {
    Q_OBJECT

public:
    // Sizes of the window, from twips at 15 per pixel.
    static constexpr QSize kSmallSize{10785 / 15, 3645 / 15};
    static constexpr QSize kComponentSize{13095 / 15, 8715 / 15};

    // All must outlive the form. `programFolder` holds Config.ini,
    // Installation.ini and ServerParts/.
    frm_Setup(const ComponentDetection &detection, CommandRunner &runner, SetupDialogs &dialogs, QString programFolder,
              QWidget *parent = nullptr);
    ~frm_Setup() override;

    bool setupDone() const { return m_SetupDone; }
    bool inputValid() const { return m_InputValid; }

    // Ends the wizard as the close box does, at any moment (a message box
    // shown is closed first); `how` tells why ("the setup wizard was stopped
    // by SIGTERM"). The first reason given is kept.
    void stop(const QString &how);
    // How the wizard ended, for one line of output: why, the command that
    // was ended, and what became of Config.ini. "" while it runs.
    QString endLine() const;

signals:
    void finished(bool handOver);
    // The installation makes the database (true; the window handles no
    // event until Config.ini records it), or that has ended (false).
    void creatingDatabase(bool running);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    class Feedback;

    void Form_Load();
    void cmd_Next_Click();
    void cmd_Close_Click();
    void cmd_Back_Click();
    void cmd_Install_Click();
    void opt_A1_Click();
    void opt_A2_Click();
    void opt_B1_Click();
    void opt_B2_Click();
    void opt_C1_Click();
    void opt_C2_Click();
    void toAnalyseSoftwareComponent();
    void showPage(QFrame *page, QSize size);
    void pushBack(bool contrary, const QString &text, QRadioButton *other, void (frm_Setup::*otherClick)());
    void buildPages();
    void showStep(const QString &text);
    // Asks the runner to end its command, remembering which one it was.
    void endRunningCommand();

    const ComponentDetection &detection_;
    CommandRunner &runner_;
    SetupDialogs &dialogs_;
    QString programFolder_;

    DetectionResult detected_;
    bool m_SetupDone = false;
    bool m_InputValid = false;
    bool installing_ = false;
    bool closeRequested_ = false;
    bool configWritten_ = false;
    bool finishedSent_ = false;
    QString how_;             // why the wizard ends, once it does
    QString endedCommand_;    // the command a close or stop ended

    QFrame *fam_A1 = nullptr;
    QFrame *fam_A2 = nullptr;
    QFrame *fam_A3 = nullptr;
    QFrame *fam_A4 = nullptr;
    QFrame *fam_D1 = nullptr;
    QFrame *fam_E1 = nullptr;
    QFrame *fam_F1 = nullptr;
    QFrame *fam_F2 = nullptr;
    QPushButton *cmd_Next = nullptr;
    QPushButton *cmd_Close1 = nullptr;
    QPushButton *cmd_Close2 = nullptr;
    QPushButton *cmd_Close3 = nullptr;
    QPushButton *cmd_Install = nullptr;
    QPushButton *cmd_Back = nullptr;
    QRadioButton *opt_A1 = nullptr;
    QRadioButton *opt_A2 = nullptr;
    QRadioButton *opt_B1 = nullptr;
    QRadioButton *opt_B2 = nullptr;
    QRadioButton *opt_C1 = nullptr;
    QRadioButton *opt_C2 = nullptr;
    QLineEdit *txt_A1 = nullptr;
    QLineEdit *txt_A2 = nullptr;
    QLineEdit *txt_B1 = nullptr;
    QLineEdit *txt_C1 = nullptr;
    QLineEdit *txt_C2 = nullptr;
    QLineEdit *txt_C3 = nullptr;
    QProgressBar *psb_A1 = nullptr;
    QLabel *lbl_Step = nullptr;
};

} // namespace kwx::setup
