// The KWX-02 management service.
//
//   kwx02 [--home DIR]                    run the service
//   kwx02 [--home DIR] --create-database  create the login, the database and
//                                         its tables with their default rows
//   kwx02 [--home DIR] --setup [OPTIONS]  the setup wizard without a window
//                                         (see setup/HeadlessSetup.h), then
//                                         the service
//   kwx02 --help | --version
//
// The command line is read whole first (service/CommandLine.h): an unknown
// or incomplete option ends the program with status 2 and the usage on
// standard error, before anything is written or connected; --help and
// --version print and end with nothing else done.
//
// Config.ini with Setup "0" runs the setup wizard first: its window on a
// display, else the same steps printed (as --setup). A display that the
// environment names but that cannot be opened (an ended SSH session, a
// stale DISPLAY) is logged once and the process runs as without one: no
// tray icon, no browser, the wizard printed. After a successful
// installation the service starts in the same process. The wizard runs
// commands found through PATH and edits the machine's files; KWX_SYSTEM_ROOT
// puts a folder in front of every machine path it reads or edits.
//
// The service never holds a display connection itself: the tray icon, the
// browser's start and message boxes live in a helper process of this
// program (--desktop-process), the wizard's window in another
// (--setup-window-process); both die with the service. When the display
// ends, the helper ends with it and the service runs on without the desktop,
// with one error-log line.
//
// The program folder (Config.ini, Installation.ini, Error/, EmailServ/Cache/,
// KWX-02/, odbc/ with the program's own driver list) is decided once, right
// after the command line: --home, else KWX_HOME, else the executable's
// folder, never the current folder (common/ProgramFolder.h). The superuser
// password for --create-database comes from the environment variable
// KWX_SUPERUSER_PASSWORD, else from the installation settings.
//
// Exit status: 0 after an orderly stop (tray Exit, SIGTERM, SIGINT, SIGHUP),
// a stop signal during the display check, a created database, --help or
// --version; 1 when another instance runs on the same program folder, the
// database was not created, or the setup wizard failed or was left (its
// window's display ended, or a stop signal while it ran, included); 2 when
// the command line or the setup wizard's input was refused (nothing done).
#include "common/DateTimeText.h"
#include "common/ErrorLog.h"
#include "common/KwxError.h"
#include "common/PrintableText.h"
#include "common/ProgramFolder.h"
#include "database/DatabaseCreation.h"
#include "database/DriverConfiguration.h"
#include "database/InstallationSettings.h"
#include "platform/DesktopProcess.h"
#include "platform/DesktopShell.h"
#include "platform/DisplayCheck.h"
#include "platform/EnvironmentSecret.h"
#include "platform/InstanceLock.h"
#include "platform/QtMessages.h"
#include "platform/StopSignals.h"
#include "service/CommandLine.h"
#include "service/ProgramStart.h"
#include "service/ServiceWorld.h"
#include "setup/CommandRunner.h"
#include "setup/ComponentDetection.h"
#include "setup/HeadlessSetup.h"
#include "setup/SetupWindowProcess.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

const QString kLockFileName = QStringLiteral("kwx02.lock");
// A display answers within milliseconds; a remote one may take a second.
constexpr int kDisplayCheckMs = 5000;
// The helper processes of the desktop; not for the command line.
constexpr char kDesktopProcessOption[] = "--desktop-process";
constexpr char kSetupWindowOption[] = "--setup-window-process";

// The superuser password given in the environment, taken out of it so that
// no command the wizard runs, nor the service's children, inherit it, and
// /proc/<pid>/environ no longer shows it.
QString takeSuperuserPassword()
{
    return kwx::platform::takeEnvironmentSecret("KWX_SUPERUSER_PASSWORD");
}

int createDatabaseCommand(const QString &superuserPassword)
{
    const kwx::InstallationSettings settings;
    // Without the file the shipped defaults would name a server (and a
    // password) that are not this installation's: nothing is tried.
    if (!settings.exists()) {
        std::fprintf(stderr,
                     "kwx02: the program folder %s has no %s, which names the database server (Host, Port) and holds "
                     "the passwords; scripts/run.sh makes it with its own cluster, or write it as docs/program-folder.md "
                     "shows (\"Installation.ini\"); nothing was created\n",
                     qPrintable(kwx::printableText(kwx::programFolder())),
                     qPrintable(kwx::InstallationSettings::kFileName));
        return 1;
    }
    kwx::DatabaseCreation creation;
    creation.server = settings.databaseServer();
    creation.superuserPassword = superuserPassword.isEmpty() ? settings.superuserPassword() : superuserPassword;
    creation.rolePassword = settings.databasePassword();
    creation.defaults.now = kwx::nowDateTimeText();
    creation.defaults.defaultPasswordDigest = settings.defaultPasswordDigest();
    creation.defaults.programFolder = kwx::programFolder();
    kwx::CreationResult result;
    if (!kwx::createDatabase(creation, nullptr, &result)) {
        std::fprintf(stderr, "kwx02: %s\n", qPrintable(kwx::describeFailure(result)));
        return 1;
    }
    std::printf("kwx02: %s\n", qPrintable(kwx::describeCreation(creation, result)));
    return 0;
}

// The setup wizard, in a window or printed; 0 when the service is to start.
int runSetup(bool window, const QMap<QString, QString> &options, const QString &superuserPassword)
{
    const kwx::setup::ComponentDetection detection(QString::fromLocal8Bit(qgetenv("KWX_SYSTEM_ROOT")));
    kwx::setup::ProcessCommandRunner runner;
    kwx::setup::SetupEnd end = kwx::setup::SetupEnd::Failed;
    if (window) {
        end = kwx::setup::runSetupWindowProcess(
            {QStringLiteral("--home"), kwx::programFolder(), QString::fromLatin1(kSetupWindowOption)});
    } else {
        end = kwx::setup::runHeadlessSetup(detection, runner, kwx::programFolder(), options, superuserPassword, stdout);
    }
    switch (end) {
    case kwx::setup::SetupEnd::HandOver:
        return 0;
    case kwx::setup::SetupEnd::InputRejected:
        return 2;
    case kwx::setup::SetupEnd::Failed:
        break;
    }
    return 1;
}

void say(const char *text)
{
    std::printf("kwx02: %s\n", text);
    std::fflush(stdout);
}

// The desktop shell of this process: the helper process on a display, else
// the headless one.
std::unique_ptr<kwx::platform::DesktopShell> makeShell(bool display, std::function<void(const QString &)> onEnded)
{
    if (!display)
        return kwx::platform::makeHeadlessShell();
    return kwx::platform::makeDesktopProcessShell(
        {QStringLiteral("--home"), kwx::programFolder(), QString::fromLatin1(kDesktopProcessOption)}, std::move(onEnded));
}

// Another instance holds the lock of the program folder: the message (a box
// on a display, waited for), the folder on standard error, status 1. This
// process runs no desktop of the service, so the end of its box's display
// is nothing for the error log.
int refuseSecondStart(bool display, const QString &lockPath)
{
    const std::unique_ptr<kwx::platform::DesktopShell> shell = makeShell(display, {});
    bool closed = false;
    QEventLoop waitForBox;
    shell->showMessage(QStringLiteral("System is already opened."), [&] {
        closed = true;
        waitForBox.quit();
    });
    std::fprintf(stderr, "kwx02: the program folder %s is in use by a running instance (its lock %s is held)\n",
                 qPrintable(kwx::programFolder()), qPrintable(lockPath));
    std::fflush(stderr);
    if (!closed)
        waitForBox.exec();
    return 1;
}

int runService(bool display, const kwx::CommandLine &commandLine, const QString &superuserPassword)
{
    const QString lockPath = kwx::programFolder() + QLatin1Char('/') + kLockFileName;
    kwx::platform::InstanceLock lock(lockPath);
    switch (lock.acquire()) {
    case kwx::platform::InstanceLock::Result::Acquired:
        break;
    case kwx::platform::InstanceLock::Result::HeldElsewhere:
        return refuseSecondStart(display, lockPath);
    case kwx::platform::InstanceLock::Result::Failed:
        std::fprintf(stderr, "kwx02: cannot open the instance lock in %s: %s\n", qPrintable(kwx::programFolder()),
                     qPrintable(lock.errorText()));
        return 1;
    }

    const std::unique_ptr<kwx::platform::DesktopShell> shell = makeShell(display, [](const QString &reason) {
        const QString text = reason + QStringLiteral("; running on without the tray icon and the browser");
        kwx::logError(QStringLiteral("frm_SystemTray"), 0, text);
        std::printf("kwx02: %s\n", qPrintable(text));
        std::fflush(stdout);
    });

    const bool setupAsked = commandLine.mode == kwx::ProgramMode::Setup;
    if (kwx::toReadStartConfig(kwx::configFilePath()) == kwx::StartChoice::SetupWizard || setupAsked) {
        const int setupStatus = runSetup(display && !setupAsked, commandLine.setupOptions, superuserPassword);
        if (setupStatus != 0)
            return setupStatus;
        // The service starts only on a Config.ini that says Setup "1".
        if (kwx::toReadStartConfig(kwx::configFilePath()) != kwx::StartChoice::Service)
            return 1;
    }

    kwx::ServiceWorld service(*shell, kwx::ServiceSettings::fromInstallation());
    kwx::platform::StopSignals stopSignals;
    QObject::connect(&stopSignals, &kwx::platform::StopSignals::stopRequested, &service, [&service](int) {
        say("stopping");
        service.requestExit();
    });
    QObject::connect(&service, &kwx::ServiceWorld::finished, QCoreApplication::instance(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    say("starting");
    std::printf("kwx02: errors are written to %s (a new file each day)\n", qPrintable(kwx::errorLogPath()));
    std::fflush(stdout);
    service.Form_Load();
    std::printf("kwx02: running, program folder %s; stop with Ctrl+C\n", qPrintable(kwx::programFolder()));
    std::fflush(stdout);
    const int status = QCoreApplication::exec();
    say("stopped");
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const kwx::CommandLine commandLine = kwx::readCommandLine(arguments);
    if (!commandLine.error.isEmpty()) {
        std::fprintf(stderr, "kwx02: %s\n%sRun kwx02 --help for every option.\n", qPrintable(commandLine.error),
                     qPrintable(kwx::shortUsageText()));
        return 2;
    }
    switch (commandLine.mode) {
    case kwx::ProgramMode::Help:
        std::fputs(qPrintable(kwx::usageText()), stdout);
        return 0;
    case kwx::ProgramMode::Version:
        std::fputs(qPrintable(kwx::versionText()), stdout);
        return 0;
    default:
        break;
    }
    kwx::configureProgramFolder(commandLine.home);
    if (commandLine.mode == kwx::ProgramMode::DesktopProcess)
        return kwx::platform::runDesktopProcess(argc, argv);
    // Before any connection (the wizard's window process connects too): the
    // driver never sees the machine's driver entry, whose logs could keep
    // passwords. Without it every connection is refused.
    QString driverError;
    QString savedDriverList;
    const bool ownDriver =
        kwx::useOwnDriverConfiguration(kwx::ownDriverConfigurationFolder(), &driverError, &savedDriverList);
    if (!savedDriverList.isEmpty())
        std::printf("kwx02: the driver list of the program folder differed from the program's own; kept as %s\n",
                    qPrintable(kwx::printableText(savedDriverList)));
    if (!ownDriver) {
        kwx::logError(QStringLiteral("frm_Startup"), kwx::kErrorFile,
                      driverError + QStringLiteral("; no database connection can be opened"));
        std::fprintf(stderr, "kwx02: %s; no database connection can be opened\n", qPrintable(driverError));
    }
    if (commandLine.mode == kwx::ProgramMode::SetupWindowProcess)
        return kwx::setup::runSetupWindow(argc, argv);
    const QString superuserPassword = takeSuperuserPassword();
    if (commandLine.mode == kwx::ProgramMode::CreateDatabase) {
        QCoreApplication app(argc, argv);
        kwx::platform::installQtMessageFilter();
        return createDatabaseCommand(superuserPassword);
    }
    // Before any Qt application object (the check forks). A stop signal
    // during the check ends the program: nothing has started yet.
    bool display = kwx::platform::isDisplayPresent();
    QString displayFailure;
    if (display) {
        switch (kwx::platform::checkDisplay(kDisplayCheckMs, displayFailure)) {
        case kwx::platform::DisplayCheckResult::Usable:
            break;
        case kwx::platform::DisplayCheckResult::Unusable:
            display = false;
            break;
        case kwx::platform::DisplayCheckResult::StopRequested:
            say("stopped");
            return 0;
        }
    }
    QCoreApplication app(argc, argv);
    kwx::platform::installQtMessageFilter();
    if (!displayFailure.isEmpty()) {
        kwx::logError(QStringLiteral("frm_Startup"), 0,
                      displayFailure + QStringLiteral("; running without the desktop (no tray icon, no browser)"));
        say("the display cannot be opened; running without the desktop");
    }
    return runService(display, commandLine, superuserPassword);
}
