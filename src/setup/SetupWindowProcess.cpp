#include "setup/SetupWindowProcess.h"

#include "common/ErrorLog.h"
#include "common/ProgramFolder.h"
#include "platform/ChildProcess.h"
#include "platform/DisplayCheck.h"
#include "platform/LineChannel.h"
#include "platform/QtMessages.h"
#include "setup/CommandRunner.h"
#include "setup/ComponentDetection.h"
#include "setup/frm_Setup.h"

#include <QApplication>

#include <cstdio>
#include <optional>

namespace kwx::setup {

namespace {

// The one line of the window's process: "end STATUS".
const QString kEnd = QStringLiteral("end");
constexpr int kEndGraceMs = 2000;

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

} // namespace

SetupEnd runSetupWindowProcess(const QStringList &arguments)
{
    const QString procedure = QStringLiteral("frm_Startup");
    platform::ChildProcess window;
    QString error;
    if (!window.start(arguments, error)) {
        logError(procedure, 0, QStringLiteral("the setup wizard's window was not started: ") + error);
        return SetupEnd::Failed;
    }
    platform::LineChannel channel(window.channel());
    std::optional<int> status;
    while (channel.waitForLine(-1) == platform::LineChannel::Wait::Line) {
        QStringList line;
        while (channel.takeLine(line))
            if (line.value(0) == kEnd)
                status = line.value(1).toInt();
    }
    const QString how = window.finish(kEndGraceMs);
    if (status) {
        if (*status == 0)
            return SetupEnd::HandOver;
        return *status == 2 ? SetupEnd::InputRejected : SetupEnd::Failed;
    }
    logError(procedure, 0,
             platform::displayName() + QStringLiteral(": the setup wizard's window ended") +
                 (how.isEmpty() ? QString() : QStringLiteral(" (") + how + QLatin1Char(')')) +
                 QStringLiteral("; the setup wizard has failed"));
    std::printf("kwx02: the setup wizard's window ended with its display; the wizard has failed\n");
    std::fflush(stdout);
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
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    platform::installQtMessageFilter();

    const ComponentDetection detection(QString::fromLocal8Bit(qgetenv("KWX_SYSTEM_ROOT")));
    ProcessCommandRunner runner;
    MessageBoxDialogs dialogs;
    SetupEnd end = SetupEnd::Failed;
    {
        frm_Setup wizard(detection, runner, dialogs, programFolder());
        QObject::connect(&wizard, &frm_Setup::finished, &application, [&end](bool handOver) {
            end = handOver ? SetupEnd::HandOver : SetupEnd::Failed;
            QCoreApplication::exit(0);
        });
        wizard.show();
        QCoreApplication::exec();
        if (end != SetupEnd::HandOver && !wizard.inputValid() && wizard.setupDone())
            end = SetupEnd::InputRejected;
    }
    const int status = exitStatus(end);
    platform::LineChannel(socket).send({kEnd, QString::number(status)});
    return status;
}

} // namespace kwx::setup
