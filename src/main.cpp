// The KWX-02 management service.
//
//   kwx02 [--home DIR]                    run the service
//   kwx02 [--home DIR] --create-database  create the login, the database and
//                                         its tables with their default rows
//
// The program folder (Config.ini, Installation.ini, Error/, EmailServ/Cache/,
// KWX-02/) is the executable's folder unless --home or KWX_HOME names
// another. The superuser password for --create-database comes from the
// environment variable KWX_SUPERUSER_PASSWORD, else from the installation
// settings.
//
// Exit status: 0 after an orderly stop (tray Exit, SIGTERM, SIGINT) or a
// created database; 1 when another instance runs on the same program folder
// or the database was not created; 2 when Config.ini asks for the setup
// wizard.
#include "common/DateTimeText.h"
#include "common/ProgramFolder.h"
#include "database/DatabaseCreation.h"
#include "database/InstallationSettings.h"
#include "platform/DesktopShell.h"
#include "platform/DesktopTray.h"
#include "platform/InstanceLock.h"
#include "platform/QtMessages.h"
#include "platform/StopSignals.h"
#include "service/ProgramStart.h"
#include "service/ServiceWorld.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <memory>

namespace {

const QString kLockFileName = QStringLiteral("kwx02.lock");

bool hasArgument(int argc, char **argv, const char *name)
{
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], name) == 0)
            return true;
    return false;
}

int createDatabaseCommand()
{
    const kwx::InstallationSettings settings;
    kwx::DatabaseCreation creation;
    creation.server = settings.databaseServer();
    const QByteArray fromEnvironment = qgetenv("KWX_SUPERUSER_PASSWORD");
    creation.superuserPassword = fromEnvironment.isEmpty() ? settings.superuserPassword()
                                                           : QString::fromLocal8Bit(fromEnvironment);
    creation.rolePassword = settings.databasePassword();
    creation.defaults.now = kwx::nowDateTimeText();
    creation.defaults.defaultPasswordDigest = settings.defaultPasswordDigest();
    creation.defaults.programFolder = kwx::programFolder();
    QString errorText;
    if (!kwx::createDatabase(creation, &errorText)) {
        std::fprintf(stderr, "kwx02: the database was not created: %s\n", qPrintable(errorText));
        return 1;
    }
    std::printf("kwx02: database %s created\n", qPrintable(kwx::kServiceDatabase));
    return 0;
}

void say(const char *text)
{
    std::printf("kwx02: %s\n", text);
    std::fflush(stdout);
}

int runService(bool display)
{
    const std::unique_ptr<kwx::platform::DesktopShell> shell =
        display ? kwx::platform::makeDesktopShell() : kwx::platform::makeHeadlessShell();

    kwx::platform::InstanceLock lock(kwx::programFolder() + QLatin1Char('/') + kLockFileName);
    switch (lock.acquire()) {
    case kwx::platform::InstanceLock::Result::Acquired:
        break;
    case kwx::platform::InstanceLock::Result::HeldElsewhere:
        shell->showMessage(QStringLiteral("System is already opened."));
        return 1;
    case kwx::platform::InstanceLock::Result::Failed:
        std::fprintf(stderr, "kwx02: cannot open the instance lock in %s: %s\n", qPrintable(kwx::programFolder()),
                     qPrintable(lock.errorText()));
        return 1;
    }

    if (kwx::toReadStartConfig(kwx::configFilePath()) == kwx::StartChoice::SetupWizard) {
        shell->showMessage(QStringLiteral("kwx02: Config.ini asks for the setup wizard (Setup=0), which this build "
                                          "does not include yet. Set Setup=1 in %1 to start the service.")
                               .arg(kwx::configFilePath()));
        return 2;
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
    kwx::configureProgramFolder(argc, argv);
    if (hasArgument(argc, argv, "--create-database")) {
        QCoreApplication app(argc, argv);
        kwx::platform::installQtMessageFilter();
        return createDatabaseCommand();
    }
    const bool display = kwx::platform::isDisplayPresent();
    std::unique_ptr<QCoreApplication> app;
    if (display) {
        auto widgets = std::make_unique<QApplication>(argc, argv);
        widgets->setQuitOnLastWindowClosed(false);
        app = std::move(widgets);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    kwx::platform::installQtMessageFilter();
    return runService(display);
}
