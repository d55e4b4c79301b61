// The KWX-02 management service.
//
//   kwx02 [--home DIR]                    run the service
//   kwx02 [--home DIR] --create-database  create the login, the database and
//                                         its tables with their default rows
//
// The program folder (Config.ini, Installation.ini, Error/, EmailServ/Cache/)
// is the executable's folder unless --home or KWX_HOME names another. The
// superuser password for --create-database comes from the environment
// variable KWX_SUPERUSER_PASSWORD, else from the installation settings.
#include "common/DateTimeText.h"
#include "common/ErrorLog.h"
#include "common/ProgramFolder.h"
#include "common/Records.h"
#include "database/DatabaseCreation.h"
#include "database/InstallationSettings.h"
#include "database/U_Database.h"
#include "platform/QtMessages.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

const QString kModel = QStringLiteral("KWX-02");
const QString kVersion = QStringLiteral("Q115V1");
const QString kLogin = QStringLiteral("kwx-02");
const QString kDatabase = QStringLiteral("db_KWX-02");

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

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
    std::printf("kwx02: database %s created\n", qPrintable(kDatabase));
    return 0;
}

// The start-up and the orderly stop of the parts of the service that exist:
// the database connection, the service state, the housekeeping of groups
// and units, and the settings records.
int runService(QCoreApplication &app)
{
    QDir().mkpath(kwx::programFolder() + QStringLiteral("/EmailServ/Cache"));
    const kwx::InstallationSettings settings;
    kwx::U_Database database(settings.databaseServer());
    database.toOpenConn(kLogin, settings.databasePassword(), kDatabase, QString());
    if (!database.isOpen()) {
        std::fprintf(stderr, "kwx02: cannot open the database (see %s/Error/)\n", qPrintable(kwx::programFolder()));
        return 1;
    }
    database.toSETService(QStringLiteral("2"));
    database.toSETDatabase(kModel, kVersion);
    database.toSETIPDGroupDisconnected();
    database.toSETFanUnitDisconnected();
    database.toGETSystemUser();
    database.toGETSystemSetup();
    database.toGETBackupSetting();
    database.toGETSMTPServer();
    database.toGETSMTPRecipient();
    database.toGETIPDGroup();
    database.toSETService(QStringLiteral("1"));
    std::printf("kwx02: running, program folder %s; stop with Ctrl+C\n", qPrintable(kwx::programFolder()));
    std::fflush(stdout);

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    QTimer closing;
    closing.setInterval(1000);
    QObject::connect(&closing, &QTimer::timeout, &app, [&] {
        if (!stopRequested)
            return;
        closing.stop();
        database.toSETService(QStringLiteral("3"));
        database.toSETService(QStringLiteral("0"));
        database.toSETDatabase(kModel, kVersion);
        database.toCloseConn();
        app.quit();
    });
    closing.start();
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    kwx::platform::installQtMessageFilter();
    kwx::configureProgramFolder(argc, argv);
    if (hasArgument(argc, argv, "--create-database"))
        return createDatabaseCommand();
    return runService(app);
}
