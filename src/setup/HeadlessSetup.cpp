/*
 * Runs the component installation without a window and turns its outcome into a SetupEnd. The
 * detection's result and the options, or their presets, fill the inputs; ComponentInstallation
 * then does the work and reports through PrintedFeedback. That object also carries the stop state:
 * the signal handler stores the signal's name in it, and the installation asks stopRequested() to
 * learn of it. Afterwards the outcome is judged in a fixed order: a stop first, then rejected
 * input, then a failed step.
 */
#include "setup/HeadlessSetup.h"

#include "database/InstallationSettings.h"
#include "platform/ProcessGroup.h"
#include "platform/StopSignals.h"
#include "setup/ComponentInstallation.h"

#include <QCoreApplication>

#include <functional>

namespace kwx::setup {
namespace {

// Indexes into headlessOptions().
constexpr int kWebFolder = 0;
// These indexes must follow the order of the list in headlessOptions(); moving an entry there
// without its index would give an input another option's value.
constexpr int kPort = 1;
constexpr int kPhpFolder = 2;
constexpr int kPostgreSQLFolder = 3;

// Prints each report as a line and remembers a stop. The signal's name doubles as the flag: an
// empty stoppedBy means that no stop was asked for.
class PrintedFeedback : public SetupFeedback {
public:
    explicit PrintedFeedback(std::FILE *out) : out_(out) {}
    void showMessage(const QString &text, Icon) override
    {
        QString shown = text;
        // Reduces Windows line ends to the plain line feed a terminal expects.
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        print(QStringLiteral("message: ") + shown);
    }
    void setProgress(int value) override
    {
        // The first progress comes after the validation, before any step.
        if (beforeFirstStep) {
            // Called once and then cleared, so the web server line appears a single time, ahead of
            // the first progress line.
            beforeFirstStep();
            beforeFirstStep = nullptr;
        }
        print(QStringLiteral("progress %1").arg(value));
        // A stop signal is taken here and while a command runs.
        QCoreApplication::processEvents();
    }
    void stepStarted(const QString &description) override { print(description); }
    void failureCause(const QString &text) override { print(text); }
    bool stopRequested() const override { return !stoppedBy.isEmpty(); }

    QString stoppedBy;       // the stop signal's name
    QString endedCommand;    // the command it ended
    std::function<void()> beforeFirstStep;

    void print(const QString &text) const
    {
        std::fprintf(out_, "kwx02 setup: %s\n", text.toLocal8Bit().constData());
        // Flushed line by line, so that progress shows at once even when the output goes to a pipe
        // or a file.
        std::fflush(out_);
    }

private:
    std::FILE *out_;
};

const HeadlessOption &headlessOption(int index)
{
    // at() throws on an index outside the list instead of reading past its end.
    return headlessOptions().at(std::size_t(index));
}

QString option(const QMap<QString, QString> &options, int index)
{
    const HeadlessOption &named = headlessOption(index);
    // The preset stands in only for an option that is absent: without --port the result is "80",
    // with --port 8080 it is "8080", and an option given with an empty value stays empty.
    return options.value(QLatin1String(named.name), QLatin1String(named.preset));
}

// The web folder and the port the run goes on with, and where they come
// from; typed ones that an existing Apache leaves unused are named.
QString webServerLine(bool apacheExists, const InstalledPaths &paths, const QMap<QString, QString> &options)
{
    const QString folder = paths.webPath.isEmpty() ? QStringLiteral("(none found)") : paths.webPath;
    const QString port = paths.apachePort.isEmpty() ? QStringLiteral("(none found)") : paths.apachePort;
    if (!apacheExists)
        return QStringLiteral("web folder %1 and port %2, for a new Apache").arg(folder, port);
    QString line = QStringLiteral("web folder %1 and port %2, of the existing Apache").arg(folder, port);
    QStringList unused;
    // With an existing Apache and only --port typed, the line ends in "; --port applies to a new
    // Apache only"; with both typed it reads "--web-folder and --port apply".
    for (const int index : {kWebFolder, kPort}) {
        if (options.contains(QLatin1String(headlessOption(index).name)))
            unused << QLatin1String(headlessOption(index).name);
    }
    if (!unused.isEmpty())
        line += QStringLiteral("; %1 %2 to a new Apache only")
                    .arg(unused.join(QStringLiteral(" and ")), unused.size() == 1 ? QStringLiteral("applies")
                                                                                  : QStringLiteral("apply"));
    return line;
}

QString describe(bool exists, const QString &folder)
{
    return exists ? QStringLiteral("existing (%1)").arg(folder) : QStringLiteral("not found, a new one is installed");
}

} // namespace

const std::vector<HeadlessOption> &headlessOptions()
{
    // Built on the first call and kept until the program ends, so references to its entries stay
    // valid.
    static const std::vector<HeadlessOption> options{
        {"--web-folder", "DIR", "/var/www/", "document root of a new Apache"},
        {"--port", "N", "80", "port of a new Apache"},
        {"--php-folder", "DIR", "/etc/php/", "folder of a new PHP"},
        {"--postgresql-folder", "DIR", "/usr/lib/postgresql/", "folder of a new PostgreSQL"},
    };
    return options;
}

SetupEnd runHeadlessSetup(const ComponentDetection &detection, CommandRunner &runner, const QString &programFolder,
                          const QMap<QString, QString> &options, const QString &superuserPassword, std::FILE *out)
{
    PrintedFeedback feedback(out);
    const DetectionResult detected = DetectionResult::toAnalyseSoftwareComponent(detection);
    feedback.print(QStringLiteral("Apache: ") + describe(detected.apacheExist, detected.apachePath));
    feedback.print(QStringLiteral("PHP: ") + describe(detected.phpExist, detected.phpIniFile));
    feedback.print(QStringLiteral("PostgreSQL: ") + describe(detected.postgreSQLExist, detected.postgreSQLPath));

    const QString password =
        superuserPassword.isEmpty() ? InstallationSettings(programFolder).superuserPassword() : superuserPassword;
    SetupInputs inputs;
    inputs.apacheFolder = option(options, kWebFolder);
    inputs.apachePort = option(options, kPort);
    inputs.phpFolder = option(options, kPhpFolder);
    inputs.postgreSQLFolder = option(options, kPostgreSQLFolder);
    // One password serves both cases, since the detection decides whether PostgreSQL is new or
    // existing.
    inputs.newPassword = password;
    inputs.existingPassword = password;

    // SIGTERM, SIGINT, SIGHUP and SIGQUIT end the running command (with its
    // process group) and the installation, in order.
    platform::StopSignals stopSignals(nullptr, platform::StopSignals::Quit::Stop);
    // The handler uses feedback and runner by reference. stopSignals is declared after feedback
    // and so destroyed before it, which ends the connection while feedback still exists.
    QObject::connect(&stopSignals, &platform::StopSignals::stopRequested, &stopSignals, [&](int number) {
        // Only the first signal counts; a later one would otherwise overwrite the name and the
        // ended command.
        if (feedback.stopRequested())
            return;
        feedback.stoppedBy = platform::signalName(number);
        // Asked before stop(), while the command to be named is still the running one.
        feedback.endedCommand = runner.runningCommand();
        runner.stop();
    });
    ComponentInstallation installation(detection, runner, feedback, programFolder);
    // Set before the installation starts, but paths() is read only when the function is called, so
    // the line shows the values the installation has settled on by then.
    feedback.beforeFirstStep = [&] {
        feedback.print(webServerLine(detected.apacheExist, installation.paths(), options));
    };
    installation.toInstallSoftwareComponent(detected, inputs);
    // Tested before setupDone(), because a stop during the database's creation can still leave a
    // complete installation. Such a run says so in its line but returns Failed, so there is no
    // hand-over to the service.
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
