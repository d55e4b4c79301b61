#pragma once

#include "database/ConnectionString.h"
#include "database/DatabaseCreation.h"
#include "database/InstallationSettings.h"
#include "setup/CommandRunner.h"
#include "setup/ComponentInstallation.h"
#include "setup/FixtureTree.h"
#include "support/PgFixture.h"
#include "support/TempProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>

#include <functional>

namespace kwx::test {

// Records every command and answers it: exit status 0 unless `answer` says
// otherwise. Nothing is run.
class RecordingRunner : public setup::CommandRunner {
public:
    setup::CommandResult run(const setup::Command &command) override
    {
        commands.append(command);
        log.append(command.text());
        setup::CommandResult result;
        result.outcome = setup::CommandResult::Outcome::Finished;
        result.exitCode = 0;
        if (answer)
            answer(command, result);
        if (onRun)
            onRun(command);
        return result;
    }
    QList<setup::Command> commands;
    QStringList log;
    std::function<void(const setup::Command &, setup::CommandResult &)> answer;
    std::function<void(const setup::Command &)> onRun;
};

// The wizard's superuser password, valid for the wizard's checks, set on the
// test program's cluster for the life of this object.
class WizardSuperuser {
public:
    static inline const QString kPassword = QStringLiteral("Wiz4rd-Pass_015");

    explicit WizardSuperuser(PgFixture &pg) : pg_(pg)
    {
        pg_.execAsSuperuser(QStringLiteral("ALTER ROLE postgres PASSWORD %1").arg(passwordLiteral(kPassword)));
    }
    ~WizardSuperuser() { exec(QStringLiteral("ALTER ROLE postgres PASSWORD %1").arg(passwordLiteral(pg_.superuserPassword()))); }

    // A statement as the superuser while the password is changed, in
    // `databaseName`.
    bool exec(const QString &statement, const QString &databaseName = QStringLiteral("postgres")) const
    {
        const QString name = QStringLiteral("kwx_wizard_superuser");
        bool ok = false;
        {
            QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
            database.setDatabaseName(toBuildConnectionString(
                connectionTo(pg_.server(), databaseName, QStringLiteral("postgres"), kPassword)));
            if (database.open()) {
                QSqlQuery query(database);
                ok = query.exec(statement);
            }
            database.close();
        }
        QSqlDatabase::removeDatabase(name);
        return ok;
    }

    // The product database and its login: none, only the login, or both
    // (made afresh by the project's creation procedure).
    void dropDatabase() const { exec(QStringLiteral("DROP DATABASE IF EXISTS \"db_KWX-02\" WITH (FORCE)")); }
    void dropDatabaseAndLogin() const
    {
        dropDatabase();
        exec(QStringLiteral("DROP ROLE IF EXISTS \"kwx-02\""));
    }
    void recreateDatabase() const
    {
        dropDatabase();
        DatabaseCreation creation = pg_.creation();
        creation.superuserPassword = kPassword;
        createDatabase(creation);
    }

private:
    PgFixture &pg_;
};

// A machine tree on which Apache, PHP and PostgreSQL are all detected, with
// systemd running. The service the wizard hands over to deploys the web
// interface into the web folder Apache serves: one inside the tree, which
// is answered.
inline QString fillDetectedMachine(const FixtureTree &machine)
{
    machine.copyFixture(QStringLiteral("debian-apache"), QString());
    const QString webFolder = machine.path(QStringLiteral("/srv/kwx/www"));
    const QString site = QStringLiteral("/etc/apache2/sites-enabled/000-default.conf");
    machine.write(site, QString::fromUtf8(machine.read(site))
                            .replace(QStringLiteral("\"/srv/kwx/www\""), QLatin1Char('"') + webFolder + QLatin1Char('"'))
                            .toUtf8());
    machine.write(QStringLiteral("/usr/sbin/apache2"), "binary");
    machine.write(QStringLiteral("/etc/php/8.2/apache2/php.ini"), "[PHP]\nengine = On\n");
    machine.write(QStringLiteral("/usr/lib/postgresql/15/bin/pg_ctl"), "binary");
    machine.makeFolder(QStringLiteral("/run/systemd/system"));
    return webFolder;
}

// The installation kit's file a new Apache reads, put into the program
// folder `home` (ServerParts/apache/kwx02.conf).
inline bool copyApacheKit(const QString &home)
{
    const QString file = home + QStringLiteral("/ServerParts/apache/kwx02.conf");
    return QDir().mkpath(QFileInfo(file).path())
           && QFile::copy(QStringLiteral(KWX_SOURCE_DIR "/ServerParts/apache/kwx02.conf"), file);
}

// A program folder with ServerParts/ and Installation.ini naming the test
// cluster, and a machine tree for the files the installation edits.
class SetupWorld {
public:
    SetupWorld() : pg(PgFixture::instance())
    {
        InstallationSettings settings(program.path());
        settings.setDatabaseServer(pg.server());
        settings.setDatabasePassword(pg.rolePassword());
        copyApacheKit(program.path());
    }

    // Debian's files as the packages leave them: each "apt-get install"
    // puts its package's files into the tree when the recorder sees it.
    void installPackagesOnRecord(RecordingRunner &runner)
    {
        runner.onRun = [this](const setup::Command &command) {
            if (command.program != QLatin1String("apt-get") || command.arguments.value(0) != QLatin1String("install"))
                return;
            if (command.arguments.contains(QLatin1String("apache2")))
                addApache();
            if (command.arguments.contains(QLatin1String("php")))
                addPhp();
            if (command.arguments.contains(QLatin1String("postgresql")))
                addPostgreSQL();
        };
    }
    void addApache()
    {
        machine.copyFixture(QStringLiteral("debian-apache"), QString());
        machine.write(QStringLiteral("/usr/sbin/apache2"), "binary");
    }
    void addPhp() { machine.write(QStringLiteral("/etc/php/8.2/apache2/php.ini"), "[PHP]\nengine = On\n\n[Session]\nsession.save_handler = files\n"); }
    void addPostgreSQL() { machine.write(QStringLiteral("/usr/lib/postgresql/15/bin/pg_ctl"), "binary"); }

    PgFixture &pg;
    TempProgramFolder program;
    FixtureTree machine;
};

} // namespace kwx::test
