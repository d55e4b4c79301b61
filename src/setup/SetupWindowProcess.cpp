#include "setup/SetupWindowProcess.h"

#include "common/ErrorLog.h"
#include "common/IniFile.h"
#include "common/ProgramFolder.h"
#include "platform/ChildProcess.h"
#include "platform/DisplayCheck.h"
#include "platform/LineChannel.h"
#include "platform/ProcessGroup.h"
#include "platform/QtMessages.h"
#include "platform/StopSignals.h"
#include "setup/CommandRunner.h"
#include "setup/ComponentDetection.h"
#include "setup/frm_Setup.h"

#include <QApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <sys/prctl.h>
#include <unistd.h>

namespace kwx::setup {

namespace {

// The lines between the two processes:
//   window -> starting process   "command GROUP"  a command runs in process group GROUP (0: none runs)
//                                "database 1"     the database is being made (the window hears
//                                                 nothing until Config.ini records it)
//                                "database 0"     that has ended
//                                "end STATUS TEXT" how the wizard ended, and its exit status
//   starting process -> window   "stop SIGNAL"    a stop signal came: end the wizard in order
const QString kEnd = QStringLiteral("end");
const QString kCommand = QStringLiteral("command");
const QString kDatabase = QStringLiteral("database");
const QString kStop = QStringLiteral("stop");
constexpr int kEndGraceMs = 2000;
// A window told to stop ends its command within the runner's grace; what
// it has not done by then is done for it. While it makes the database it
// is given the time that takes: the statements have bounds of their own,
// and a window ended then would leave a database without Config.ini.
constexpr int kStopBoundMs = ProcessCommandRunner::kGraceMs + 10000;
constexpr int kGroupGraceMs = 3000;
// A window whose starting process has gone ends its command and itself in
// order; one that has not ended by then is ended by SIGALRM.
constexpr unsigned kOrphanBoundSeconds = kStopBoundMs / 1000;

int exitStatus(SetupEnd end)
{
    switch (end) {
    case SetupEnd::HandOver:
        return 0;
    case SetupEnd::InputRejected:
        return 2;
    case SetupEnd::Failed:
        break;
    }
    return 1;
}

void say(const QString &line)
{
    std::printf("kwx02: %s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

// "signal 9" as ChildProcess::finish tells it, with the signal's name.
QString describeEnd(const QString &how)
{
    const QString prefix = QStringLiteral("signal ");
    if (!how.startsWith(prefix))
        return how;
    return how + QStringLiteral(" (") + platform::signalName(how.mid(prefix.size()).toInt()) + QLatin1Char(')');
}

// Config.ini reads Setup "1": the installation was complete before the
// window ended (the window runs only while it reads "0").
bool configWritten()
{
    QString setup;
    toGETIniFile(QStringLiteral("KWX"), QStringLiteral("Setup"), setup, programFolder() + QStringLiteral("/Config.ini"), 256);
    return setup == QLatin1String("1");
}

} // namespace

SetupEnd runSetupWindowProcess(const QStringList &arguments)
{
    const QString procedure = QStringLiteral("frm_Startup");
    platform::StopSignals stopSignals(nullptr, platform::StopSignals::Quit::Stop);
    platform::ChildProcess window;
    QString error;
    if (!window.start(arguments, error)) {
        logError(procedure, 0, QStringLiteral("the setup wizard's window was not started: ") + error);
        say(QStringLiteral("the setup wizard's window was not started: ") + error + QStringLiteral("; the setup wizard has failed"));
        return SetupEnd::Failed;
    }

    platform::LineChannel channel(window.channel());
    std::optional<int> status;
    QString told;
    qint64 group = 0;
    int stopSignal = 0;
    bool makingDatabase = false;
    bool databaseBegun = false;
    QEventLoop loop;
    QTimer stopBound;
    stopBound.setSingleShot(true);
    stopBound.setInterval(kStopBoundMs);
    QObject::connect(&stopBound, &QTimer::timeout, &loop, &QEventLoop::quit);
    QSocketNotifier notifier(channel.socket(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
        const bool open = channel.readAvailable();
        QStringList line;
        while (channel.takeLine(line)) {
            if (line.value(0) == kEnd) {
                status = line.value(1).toInt();
                told = line.value(2);
            } else if (line.value(0) == kCommand) {
                group = line.value(1).toLongLong();
            } else if (line.value(0) == kDatabase) {
                makingDatabase = line.value(1) == QLatin1String("1");
                databaseBegun = databaseBegun || makingDatabase;
                // The bound runs only while the window can act on the stop.
                if (makingDatabase)
                    stopBound.stop();
                else if (stopSignal != 0)
                    stopBound.start();
            }
        }
        // Told how it ended, the window ends by itself (finish() waits).
        if (!open || status) {
            notifier.setEnabled(false);
            loop.quit();
        }
    });
    QObject::connect(&stopSignals, &platform::StopSignals::stopRequested, &loop, [&](int number) {
        if (stopSignal != 0)
            return;
        stopSignal = number;
        if (!makingDatabase)
            stopBound.start();
        if (!channel.send({kStop, platform::signalName(number)}))
            loop.quit();
    });
    loop.exec();

    const QString how = window.finish(kEndGraceMs);
    // A command the window did not end (it was killed, or its display took
    // it down) goes with it, children included.
    const bool commandLeft = group > 1;
    if (commandLeft)
        platform::endProcessGroup(pid_t(group), kGroupGraceMs);

    if (status) {
        if (told.isEmpty())
            told = QStringLiteral("the setup wizard has ended (status %1)").arg(*status);
        say(commandLeft ? told + QStringLiteral("; its command was ended after it") : told);
        if (*status == 0)
            return SetupEnd::HandOver;
        return *status == 2 ? SetupEnd::InputRejected : SetupEnd::Failed;
    }

    // What the installation had done when the window ended: all of it
    // (Config.ini reads Setup "1"), or part of the database, or nothing that
    // a later run would meet.
    const bool complete = configWritten();
    const QString outcome =
        complete ? QStringLiteral("the installation was complete: the components are installed, the database is made and "
                                  "Config.ini written; the service starts at the next start")
                 : QStringLiteral("the setup wizard has failed") +
                       (databaseBegun ? QStringLiteral(" while it made the database") : QString());
    QString line;
    if (stopSignal != 0) {
        line = QStringLiteral("the setup wizard was stopped by ") + platform::signalName(stopSignal) +
               QStringLiteral("; its window did not end in order") +
               (how.isEmpty() ? QString() : QStringLiteral(" (") + describeEnd(how) + QLatin1Char(')'));
        if (complete)
            line += QStringLiteral("; ") + outcome;
    } else {
        logError(procedure, 0,
                 platform::displayName() + QStringLiteral(": the setup wizard's window ended") +
                     (how.isEmpty() ? QString() : QStringLiteral(" (") + how + QLatin1Char(')')) + QStringLiteral("; ") +
                     outcome);
        // Qt ends the window's process with an exit status when its display
        // goes; a signal is something else's doing.
        line = how.startsWith(QLatin1String("signal "))
                   ? QStringLiteral("the setup wizard's window was ended by ") + describeEnd(how)
                   : QStringLiteral("the setup wizard's window ended with its display") +
                         (how.isEmpty() ? QString() : QStringLiteral(" (") + how + QLatin1Char(')'));
        line += QStringLiteral("; ") + outcome;
    }
    if (commandLeft)
        line += QStringLiteral("; the running command was ended");
    if (!complete)
        line += QStringLiteral("; Config.ini is unchanged");
    say(line);
    return SetupEnd::Failed;
}

int runSetupWindow(int argc, char **argv)
{
    const int socket = platform::takeParentChannel();
    if (socket < 0) {
        std::fprintf(stderr, "kwx02: the setup wizard's window is started by kwx02 only\n");
        return 1;
    }
    platform::disableCoreFiles();
    // The starting process tells the window to stop.
    platform::leaveStopSignalsToParent();
    // Killed at once with the starting process, the window would leave the
    // children of its running command that ignore SIGTERM running: it sees
    // that process end on the channel instead, and ends in order.
    ::prctl(PR_SET_PDEATHSIG, 0);
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    platform::installQtMessageFilter();

    platform::LineChannel channel(socket);
    const ComponentDetection detection(QString::fromLocal8Bit(qgetenv("KWX_SYSTEM_ROOT")));
    ProcessCommandRunner runner;
    runner.onGroupChanged = [&channel](qint64 group) { channel.send({kCommand, QString::number(group)}); };
    MessageBoxDialogs dialogs;
    SetupEnd end = SetupEnd::Failed;
    QString endLine;
    {
        frm_Setup wizard(detection, runner, dialogs, programFolder());
        QObject::connect(&wizard, &frm_Setup::finished, &application, [&end](bool handOver) {
            end = handOver ? SetupEnd::HandOver : SetupEnd::Failed;
            QCoreApplication::exit(0);
        });
        QObject::connect(&wizard, &frm_Setup::creatingDatabase, &application, [&channel](bool running) {
            channel.send({kDatabase, running ? QStringLiteral("1") : QStringLiteral("0")});
        });
        QSocketNotifier notifier(socket, QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &wizard, [&] {
            const bool open = channel.readAvailable();
            QStringList line;
            while (channel.takeLine(line)) {
                if (line.value(0) == kStop)
                    wizard.stop(QStringLiteral("the setup wizard was stopped by ") + line.value(1));
            }
            if (!open) {
                notifier.setEnabled(false);
                ::alarm(kOrphanBoundSeconds);
                wizard.stop(QStringLiteral("the setup wizard's starting process has ended"));
            }
        });
        wizard.show();
        QCoreApplication::exec();
        // A refused input brings the component page back: the window never
        // ends on it, so its status is that of how it did end.
        endLine = wizard.endLine();
    }
    const int status = exitStatus(end);
    // With the starting process gone the window says it itself.
    if (!channel.send({kEnd, QString::number(status), endLine}) && !endLine.isEmpty())
        say(endLine);
    return status;
}

} // namespace kwx::setup
