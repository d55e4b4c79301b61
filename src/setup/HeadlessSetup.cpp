#include "setup/HeadlessSetup.h"

#include "database/InstallationSettings.h"
#include "platform/ProcessGroup.h"
#include "platform/StopSignals.h"
#include "setup/ComponentInstallation.h"

#include <QCoreApplication>

namespace kwx::setup {
namespace {

class PrintedFeedback : public SetupFeedback {
public:
    explicit PrintedFeedback(std::FILE *out) : out_(out) {}
    void showMessage(const QString &text, Icon) override
    {
        QString shown = text;
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        print(QStringLiteral("message: ") + shown);
    }
    void setProgress(int value) override
    {
        print(QStringLiteral("progress %1").arg(value));
        // A stop signal is taken here and while a command runs.
        QCoreApplication::processEvents();
    }
    void stepStarted(const QString &description) override { print(description); }
    void failureCause(const QString &text) override { print(text); }
    bool stopRequested() const override { return !stoppedBy.isEmpty(); }

    QString stoppedBy;       // the stop signal's name
    QString endedCommand;    // the command it ended

    void print(const QString &text) const
    {
        std::fprintf(out_, "kwx02 setup: %s\n", text.toLocal8Bit().constData());
        std::fflush(out_);
    }

private:
    std::FILE *out_;
};

QString option(const QStringList &arguments, const QString &name, const QString &preset)
{
    const qsizetype at = arguments.indexOf(name);
    if (at >= 0 && at + 1 < arguments.size())
        return arguments.at(at + 1);
    for (const QString &argument : arguments) {
        if (argument.startsWith(name + QLatin1Char('=')))
            return argument.mid(name.size() + 1);
    }
    return preset;
}

QString describe(bool exists, const QString &folder)
{
    return exists ? QStringLiteral("existing (%1)").arg(folder) : QStringLiteral("not found, a new one is installed");
}

} // namespace

SetupEnd runHeadlessSetup(const ComponentDetection &detection, CommandRunner &runner, const QString &programFolder,
                          const QStringList &arguments, const QString &superuserPassword, std::FILE *out)
{
    PrintedFeedback feedback(out);
    const DetectionResult detected = DetectionResult::toAnalyseSoftwareComponent(detection);
    feedback.print(QStringLiteral("Apache: ") + describe(detected.apacheExist, detected.apachePath));
    feedback.print(QStringLiteral("PHP: ") + describe(detected.phpExist, detected.phpIniFile));
    feedback.print(QStringLiteral("PostgreSQL: ") + describe(detected.postgreSQLExist, detected.postgreSQLPath));

    const QString password =
        superuserPassword.isEmpty() ? InstallationSettings(programFolder).superuserPassword() : superuserPassword;
    SetupInputs inputs;
    inputs.apacheFolder = option(arguments, QStringLiteral("--web-folder"), QStringLiteral("/var/www/"));
    inputs.apachePort = option(arguments, QStringLiteral("--port"), QStringLiteral("80"));
    inputs.phpFolder = option(arguments, QStringLiteral("--php-folder"), QStringLiteral("/etc/php/"));
    inputs.postgreSQLFolder = option(arguments, QStringLiteral("--postgresql-folder"), QStringLiteral("/usr/lib/postgresql/"));
    inputs.newPassword = password;
    inputs.existingPassword = password;

    // SIGTERM, SIGINT, SIGHUP and SIGQUIT end the running command (with its
    // process group) and the installation, in order.
    platform::StopSignals stopSignals(nullptr, platform::StopSignals::Quit::Stop);
    QObject::connect(&stopSignals, &platform::StopSignals::stopRequested, &stopSignals, [&](int number) {
        if (feedback.stopRequested())
            return;
        feedback.stoppedBy = platform::signalName(number);
        feedback.endedCommand = runner.runningCommand();
        runner.stop();
    });
    ComponentInstallation installation(detection, runner, feedback, programFolder);
    installation.toInstallSoftwareComponent(detected, inputs);
    if (feedback.stopRequested()) {
        feedback.print(QStringLiteral("stopped by ") + feedback.stoppedBy +
                       (feedback.endedCommand.isEmpty() ? QString()
                                                        : QStringLiteral("; the running command was ended: ") + feedback.endedCommand) +
                       (installation.setupDone() ? QStringLiteral("; the installation is complete and Config.ini written")
                                                 : QStringLiteral("; Config.ini is unchanged")));
        return SetupEnd::Failed;
    }
    if (!installation.inputValid())
        return SetupEnd::InputRejected;
    if (!installation.setupDone()) {
        feedback.print(QStringLiteral("Installation is unsuccessful"));
        return SetupEnd::Failed;
    }
    feedback.print(QStringLiteral("installed; Config.ini written"));
    return SetupEnd::HandOver;
}

} // namespace kwx::setup
