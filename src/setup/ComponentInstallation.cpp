/*
 * Installs or takes over Apache, PHP and PostgreSQL, adds the ODBC driver, creates the database
 * and records the result in Config.ini. toInstallSoftwareComponent() runs the steps in a fixed
 * order and returns at the first that fails, except that a failed Apache restart is only reported.
 * validate() fills paths_, the PHP and PostgreSQL steps correct it with what the packages put on
 * disk, and writeConfig() saves it and copies it to g_SystemConfig. Commands go through run(),
 * which starts nothing once a stop is requested; progress() looks for a stop between steps.
 * inputValid_, setupDone_ and complete_ carry the outcome.
 */
#include "setup/ComponentInstallation.h"

#include "common/FileControl.h"
#include "common/IniFile.h"
#include "common/PrintableText.h"
#include "common/SystemRecords.h"
#include "common/Validators.h"
#include "database/DatabaseCreation.h"
#include "database/InstallationSettings.h"
#include "setup/ApacheConfiguration.h"
#include "setup/SetupEdits.h"
#include "setup/WebFolderCheck.h"
#include "setup/WizardDatabase.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

namespace kwx::setup {
namespace {

// Seconds for one command, not for a step: aptInstall() may run two commands, each with the full
// limit.
constexpr int kLimit = 300;
constexpr int kLongLimit = 600;
// The buffer the service reads each Config.ini value with.
constexpr int kConfigValueBuffer = int(kLongestConfigValue) + 1;

// A refused input's message: the text, then the rule on a line of its own.
const QString kInvalidFolder = QStringLiteral("Invalid Apache folder.\r\n");
const QString kInvalidPort = QStringLiteral("Invalid Apache port.\r\nThe port must be a whole number from 1 to 65535.");
const QString kInvalidPassword =
    QStringLiteral("Invalid PostgreSQL password.\r\nThe password must be 8 to 16 printable ASCII characters without "
                   "\" # & ' ; \\.");
const QString kConfigFailed = QStringLiteral("CAN NOT write Config.ini.");
const QString kApacheFailed = QStringLiteral("CAN NOT install Apache.");
const QString kExistingApacheFailed = QStringLiteral("CAN NOT use the existing Apache.");
const QString kPhpFailed = QStringLiteral("CAN NOT install PHP.");
const QString kApacheStartFailed = QStringLiteral("Failure to start Apache.");
const QString kPostgreSQLFailed = QStringLiteral("CAN NOT install PostgreSQL.");
const QString kDriverFailed = QStringLiteral("CAN NOT install PostgreSQL driver.");

// `ok` tells an unreadable file from an empty one. The empty element after the last line feed is
// dropped because writeLines() adds that line feed again; otherwise each rewrite would make the
// file one empty line longer.
QStringList readLines(const QString &file, bool *ok)
{
    QFile input(file);
    *ok = input.open(QIODevice::ReadOnly);
    if (!*ok)
        return {};
    QStringList lines = QString::fromUtf8(input.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Leaves `input` empty and `forwardOutput` on; a command that carries a secret must set both
// itself, as installPostgreSQL() does.
Command command(const QString &program, const QStringList &arguments, int limitSeconds,
                const QMap<QString, QString> &environment = {})
{
    Command result;
    result.program = program;
    result.arguments = arguments;
    result.limitSeconds = limitSeconds;
    result.environment = environment;
    return result;
}

// Apache reads LF files; the whole file appears at once.
bool writeLines(const QString &file, const QStringList &lines)
{
    QSaveFile output(file);
    if (!output.open(QIODevice::WriteOnly))
        return false;
    output.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    // A write error is remembered by QSaveFile and makes commit() answer false, with the old file
    // left in place, so the write above needs no test of its own.
    return output.commit();
}

// What a command that did not do its work did, for the cause of the step's
// message; "" for a command ended by a stop.
QString commandFailure(const Command &command, const CommandResult &result)
{
    // text() holds program and arguments but not `input`, so what a command reads on standard
    // input does not get into the message.
    const QString named = QStringLiteral("the command \"%1\" ").arg(command.text());
    switch (result.outcome) {
    case CommandResult::Outcome::Finished:
        return named + QStringLiteral("ended with exit status %1").arg(result.exitCode);
    case CommandResult::Outcome::NotStarted:
        return named + QStringLiteral("could not be started");
    case CommandResult::Outcome::TimedOut:
        return named + QStringLiteral("did not end within its time limit of %1 s and was ended").arg(command.limitSeconds);
    case CommandResult::Outcome::Crashed:
        return named + QStringLiteral("was ended by a signal");
    case CommandResult::Outcome::Stopped:
        break;
    }
    return QString();
}

// Fills g_SystemConfig from `paths` once `configFile` reads Setup "1".
bool fillSystemConfig(const QString &configFile, const InstalledPaths &paths)
{
    QString setup;
    // The value comes from the file on disk, not from `paths`, so g_SystemConfig stays as it was
    // unless the file really records a finished setup.
    toGETIniFile(QStringLiteral("KWX"), QStringLiteral("Setup"), setup, configFile, kConfigValueBuffer);
    if (setup != QLatin1String("1"))
        return false;
    // The PostgreSQL password in `paths` is copied neither here nor by setupConfigKeys().
    T_SystemConfig &config = g_SystemConfig;
    config.Setup = setup;
    config.ApachePath = paths.apachePath;
    config.ApachePort = paths.apachePort;
    config.WebPath = paths.webPath;
    config.PHPPath = paths.phpPath;
    config.PostgreSQLPath = paths.postgreSQLPath;
    return true;
}

// The files of a configuration that hold its sites, as Debian enables them;
// the main file when it has none.
QStringList siteFiles(const ApacheConfigurationRead &read)
{
    QStringList sites;
    for (const QString &file : read.files) {
        if (file.contains(QLatin1String("/sites-enabled/")))
            sites.append(file);
    }
    // Takes the first file for the main one, so it depends on the order of `read.files`. The
    // answer is empty only when no file was read at all.
    if (sites.isEmpty() && !read.files.isEmpty())
        sites.append(read.files.first());
    return sites;
}

} // namespace

// The trial in setupConfigRefusal(), the draft and toWriteSetupConfig() all take their keys from
// this list, so a key added here is tested and written alike. fillSystemConfig() has its own list
// of fields and must be extended separately.
QList<IniKey> setupConfigKeys(const InstalledPaths &paths)
{
    return {
        {QStringLiteral("KWX"), QStringLiteral("Setup"), QStringLiteral("1")},
        {QStringLiteral("Apache"), QStringLiteral("Path"), paths.apachePath},
        {QStringLiteral("Apache"), QStringLiteral("Port"), paths.apachePort},
        {QStringLiteral("Apache"), QStringLiteral("WebPath"), paths.webPath},
        {QStringLiteral("PHP"), QStringLiteral("Path"), paths.phpPath},
        {QStringLiteral("PostgreSQL"), QStringLiteral("Path"), paths.postgreSQLPath},
    };
}

// A path counts only when its flag is true: for a component not found, Apache's and PostgreSQL's
// paths come back empty and PHP's keep their initial values.
DetectionResult DetectionResult::toAnalyseSoftwareComponent(const ComponentDetection &detection)
{
    DetectionResult result;
    result.apacheExist = detection.isApacheExist(result.apachePath);
    result.phpExist = detection.isPHPExist(result.phpPath, result.phpIniFile);
    result.postgreSQLExist = detection.isPostgreSQLExist(result.postgreSQLPath);
    return result;
}

ComponentInstallation::ComponentInstallation(const ComponentDetection &detection, CommandRunner &runner,
                                             SetupFeedback &feedback, QString programFolder)
    : detection_(detection), runner_(runner), feedback_(feedback), programFolder_(std::move(programFolder))
{
}

void ComponentInstallation::toInstallSoftwareComponent(const DetectionResult &detected, SetupInputs &inputs)
{
    // Everything a former run left behind is reset, so the same object can run again. setupDone_
    // starts true and is cleared by whatever fails, while complete_ becomes true only at the very
    // end.
    inputValid_ = true;
    setupDone_ = true;
    complete_ = false;
    packageListsUpdated_ = false;
    paths_ = InstalledPaths();
    phpIniFile_ = detected.phpIniFile;
    existingApache_ = ApacheConfigurationRead();
    configDraft_.reset();

    // Refused input leaves setupDone_ true, so inputValid_ has to be read along with it.
    if (!validate(detected, inputs)) {
        inputValid_ = false;
        return;
    }
    // A server the settings do not name is found before the machine changes.
    const WizardAnswer server = checkServerSettings(InstallationSettings(programFolder_).databaseServer());
    if (server.failed) {
        setupDone_ = false;
        feedback_.showMessage(server.message, SetupFeedback::Icon::None);
        return;
    }
    // The stop is looked for first; checkBeforeSteps() then only reads, so a refusal there leaves
    // the machine as it was.
    if (!progress(10) || !checkBeforeSteps(detected))
        return;
    // Every step's value is shown in turn, also for a step not needed.
    if ((!detected.apacheExist && !installApache()) || !progress(20))
        return;
    // With PHP present the left side is false without a call and progress(30) still runs; when
    // installPhp() fails, the "||" returns before 30 is shown.
    if ((!detected.phpExist && !installPhp()) || !progress(30))
        return;
    // installApache() enables the service without starting it, so this restart is where a new
    // Apache takes up its site, its port and PHP. The result is not looked at: the installation
    // goes on after a failed restart.
    if (!detected.apacheExist)
        restartApache();
    if (!progress(40))
        return;
    if ((!detected.postgreSQLExist && !installPostgreSQL()) || !progress(50))
        return;
    // No detection result guards the driver: its packages are requested also when all three
    // components were found.
    if (!installOdbcDriver() || !progress(60))
        return;
    if ((detected.postgreSQLExist && !checkExistingServer()) || !progress(70))
        return;
    // Once the database is made nothing may yield before Config.ini records
    // it: a stop that comes now is honoured after that (the installation is
    // complete), and a process that ends at the yield leaves it complete.
    // A value the file cannot record, and a file that cannot be replaced,
    // are found before: a database made without Config.ini would stop every
    // later run at "already exist".
    if (!checkConfigValues())
        return;
    feedback_.creatingDatabase(true);
    // The "&&" keeps Config.ini untouched when the database was not made. creatingDatabase(false)
    // follows before the result is looked at, so a failure ends that state as well.
    const bool made = createDatabase() && writeConfig();
    feedback_.creatingDatabase(false);
    if (!made)
        return;
    // Must come before progress(100): with complete_ set, progress() disregards a late stop, which
    // would otherwise clear setupDone_ for a finished installation.
    complete_ = true;
    progress(100);
}

// Finds what would make a later step fail while nothing has been changed yet; its messages say
// "nothing was installed", so no step that changes the machine may run before it.
bool ComponentInstallation::checkBeforeSteps(const DetectionResult &detected)
{
    if (detected.apacheExist && !checkExistingApache())
        return false;
    struct KitNeed {
        bool chosen;        // the step runs
        QString file;       // below the program folder
        QString message;    // the step's failure message
    };
    // One row for each kit file a step reads. The site file matters only when installApache() will
    // run.
    const KitNeed needs[] = {
        {!detected.apacheExist, kKitSiteFile, kApacheFailed},
    };
    for (const KitNeed &need : needs) {
        if (!need.chosen)
            continue;
        const QString file = programFolder_ + QLatin1Char('/') + need.file;
        QFile input(file);
        // Opening the file shows that it can be read, which its mere existence does not; isFile()
        // keeps out a folder of that name.
        if (QFileInfo(file).isFile() && input.open(QIODevice::ReadOnly))
            continue;
        feedback_.failureCause(QStringLiteral("the installation kit's file %1 %2; nothing was installed")
                                   .arg(file, QFileInfo::exists(file) ? QStringLiteral("cannot be read")
                                                                      : QStringLiteral("is missing")));
        fail(need.message);
        return false;
    }
    return true;
}

// The service deploys the web interface into the web folder of Config.ini:
// an existing Apache must give an absolute one.
bool ComponentInstallation::checkExistingApache()
{
    // Stays empty while the web folder is usable; otherwise it holds the first half of the cause.
    // validate() must have filled paths_ and existingApache_ before.
    QString missing;
    if (paths_.webPath.isEmpty()) {
        const QStringList sites = siteFiles(existingApache_);
        // The list is empty when validate() found no configuration file, because existingApache_
        // then still has its reset value.
        missing = sites.isEmpty() ? QStringLiteral("the existing Apache has no configuration file to read a DocumentRoot from")
                  : sites.size() == 1
                      ? QStringLiteral("the enabled site %1 has no DocumentRoot").arg(sites.first())
                      : QStringLiteral("the enabled sites %1 have no DocumentRoot").arg(sites.join(QStringLiteral(", ")));
    } else if (!paths_.webPath.startsWith(QLatin1Char('/'))) {
        // "DocumentRoot htdocs" ends here: Apache would resolve it against its ServerRoot, but
        // Config.ini would get a folder that means nothing by itself.
        missing = QStringLiteral("the DocumentRoot \"%1\" of %2 is not an absolute folder")
                      .arg(printableText(paths_.webPath), existingApache_.webPathFile);
    }
    if (missing.isEmpty())
        return true;
    // The cause is given before fail() shows the step's message; the other steps keep the same
    // order.
    feedback_.failureCause(missing + QStringLiteral(", so the service would have no web folder to put the web interface "
                                                    "into; give it one (DocumentRoot /var/www/html); nothing was installed"));
    fail(kExistingApacheFailed);
    return false;
}

// Fills paths_ and also rewrites the typed folders in `inputs` with toFixPath(), so the caller
// sees them as they are used. It stops at the first refused value with a message; paths_ may then
// be half filled, which does no harm because the run ends there.
bool ComponentInstallation::validate(const DetectionResult &detected, SetupInputs &inputs)
{
    if (detected.apacheExist) {
        paths_.apachePath = detection_.apacheRootFolder(detected.apachePath);
        const QString configuration = detection_.apacheConfigurationFile(paths_.apachePath);
        // Without a configuration file webPath stays empty, and checkExistingApache() refuses the
        // Apache later with a cause of its own.
        if (!configuration.isEmpty()) {
            existingApache_ = readApacheConfiguration(detection_.onSystem(configuration), detection_.systemRoot());
            paths_.webPath = existingApache_.webPath;
            paths_.apachePort = existingApache_.port;
        }
    } else {
        inputs.apacheFolder = toFixPath(inputs.apacheFolder);
        paths_.apachePath = kNewApacheRoot;
        paths_.webPath = inputs.apacheFolder;
        // The typed folder is the document root, granted to everybody.
        const QString refused = webFolderRefusal(inputs.apacheFolder, detection_, programFolder_);
        if (!refused.isEmpty()) {
            feedback_.showMessage(kInvalidFolder + refused, SetupFeedback::Icon::Information);
            return false;
        }
        // Apache cannot listen on port 0.
        if (!isPort(inputs.apachePort) || inputs.apachePort.toInt() == 0) {
            feedback_.showMessage(kInvalidPort, SetupFeedback::Icon::Information);
            return false;
        }
        // Decimal digits, as ports.conf and Config.ini take it ("+80" is 80).
        paths_.apachePort = QString::number(inputs.apachePort.toInt());
    }

    if (detected.phpExist) {
        paths_.phpPath = ComponentDetection::phpFolder(detected.phpPath, detected.phpIniFile);
    } else {
        inputs.phpFolder = toFixPath(inputs.phpFolder);
        // Holds only until installPhp() puts the folder of the installed php.ini in its place.
        paths_.phpPath = inputs.phpFolder;
    }

    QString password;
    // An existing server needs the password it already has; a new one gets the typed password in
    // installPostgreSQL().
    if (detected.postgreSQLExist) {
        paths_.postgreSQLPath = ComponentDetection::postgreSQLFolder(detected.postgreSQLPath);
        password = inputs.existingPassword;
    } else {
        inputs.postgreSQLFolder = toFixPath(inputs.postgreSQLFolder);
        paths_.postgreSQLPath = inputs.postgreSQLFolder;
        password = inputs.newPassword;
    }
    // The same rule holds for both, so an existing server whose password breaks it is refused as
    // well.
    if (!isDBPassword(password)) {
        feedback_.showMessage(kInvalidPassword, SetupFeedback::Icon::Information);
        return false;
    }
    paths_.postgreSQLPw = password;
    return true;
}

// Works in the order the tools need: the package brings the folders below /etc/apache2, then the
// site file and port are written, and only then can a2ensite enable the site by name.
bool ComponentInstallation::installApache()
{
    feedback_.stepStarted(QStringLiteral("Installing Apache"));
    if (!aptInstall({QStringLiteral("apache2")}, kLimit)) {
        fail(kApacheFailed);
        return false;
    }
    // Minutes may have passed since the folder was checked: what is there
    // now (a link put in its place) is what Apache will publish.
    const QString refused = webFolderRefusal(paths_.webPath, detection_, programFolder_);
    if (!refused.isEmpty()) {
        feedback_.failureCause(QStringLiteral("the web folder changed during the installation: ") + refused +
                               QStringLiteral(" Nothing was written into it"));
        fail(kApacheFailed);
        return false;
    }
    toCreateFolder(detection_.onSystem(paths_.webPath));

    bool read = false;
    // checkBeforeSteps() has opened this file already, but it may have gone since, so `read` is
    // tested again before anything is written.
    const QStringList site = readLines(programFolder_ + QLatin1Char('/') + kKitSiteFile, &read);
    ApacheMarkers markers;
    // The markers get paths without the system root, since Apache reads them as paths of the
    // machine; only the files written here go through onSystem().
    markers.apacheRoot = paths_.apachePath;
    markers.phpFolder = paths_.phpPath;
    markers.webPath = paths_.webPath;
    markers.cgiFolder = kCgiFolder;
    markers.iconFolder = kIconFolder;
    // The file name and the a2ensite argument both come from kSiteName and must stay equal:
    // a2ensite looks for that name with ".conf" added.
    const QString siteFile = detection_.onSystem(paths_.apachePath + QStringLiteral("sites-available/") + kSiteName + QStringLiteral(".conf"));
    bool portsRead = false;
    const QString portsFile = detection_.onSystem(paths_.apachePath + QStringLiteral("ports.conf"));
    const QStringList ports = readLines(portsFile, &portsRead);
    if (!read || !writeLines(siteFile, toReplaceMarkers(site, markers))
        || !writeLines(portsFile, toSetListenPort(ports, paths_.apachePort))) {
        fail(kApacheFailed);
        return false;
    }

    bool ok = run(command(QStringLiteral("a2ensite"), {kSiteName}, kLimit));
    const QString defaultSite = paths_.apachePath + QStringLiteral("sites-enabled/000-default.conf");
    // Apache answers requests that match no site from the first one loaded, and Debian loads sites
    // by name, so an enabled 000-default could take them. When it is not enabled, there is nothing
    // to disable.
    if (ok && QFileInfo::exists(detection_.onSystem(defaultSite)))
        ok = run(command(QStringLiteral("a2dissite"), {QStringLiteral("000-default")}, kLimit));
    if (ok)
        ok = enableAndStart(QStringLiteral("apache2"), false);
    if (!ok) {
        fail(kApacheFailed);
        return false;
    }
    return true;
}

bool ComponentInstallation::installPhp()
{
    feedback_.stepStarted(QStringLiteral("Installing PHP"));
    if (!aptInstall({QStringLiteral("php"), QStringLiteral("libapache2-mod-php"), QStringLiteral("php-pgsql")}, kLimit)) {
        fail(kPhpFailed);
        return false;
    }
    QString extensionFolder;
    // The version folder is known only after the package is there, so PHP is detected anew. This
    // fills phpIniFile_ and fails the step when there is no apache2/php.ini.
    if (!detection_.isPHPExist(extensionFolder, phpIniFile_)) {
        fail(kPhpFailed);
        return false;
    }
    paths_.phpPath = ComponentDetection::phpFolder(extensionFolder, phpIniFile_);
    // The session folder is made before php.ini names it, so PHP is not pointed at a folder that
    // is still to come.
    toCreateFolder(detection_.onSystem(kSessionFolder));
    if (toSETSessionPath(detection_.onSystem(phpIniFile_), kSessionFolder).isEmpty()) {
        fail(kPhpFailed);
        return false;
    }
    return true;
}

void ComponentInstallation::restartApache()
{
    feedback_.stepStarted(QStringLiteral("Restarting Apache"));
    // Without systemd the init script is called directly, by its path below the system root.
    Command restart = detection_.isSystemdRunning()
                          ? command(QStringLiteral("systemctl"), {QStringLiteral("restart"), QStringLiteral("apache2")}, kLimit)
                          : command(detection_.onSystem(QStringLiteral("/etc/init.d/apache2")), {QStringLiteral("restart")}, kLimit);
    if (!run(restart))
        feedback_.showMessage(kApacheStartFailed, SetupFeedback::Icon::None);
}

bool ComponentInstallation::installPostgreSQL()
{
    feedback_.stepStarted(QStringLiteral("Installing PostgreSQL"));
    // The server has to run before psql can connect, so a failed start ends the step here.
    bool ok = aptInstall({QStringLiteral("postgresql")}, kLongLimit) && enableAndStart(QStringLiteral("postgresql"), true);
    QString serverFolder;
    // The folder found on disk replaces the typed one in paths_. A server that cannot be found
    // after its installation fails the step.
    if (ok && detection_.isPostgreSQLExist(serverFolder))
        paths_.postgreSQLPath = ComponentDetection::postgreSQLFolder(serverFolder);
    else
        ok = false;
    if (ok) {
        // The password reaches psql on standard input only, in a session
        // that keeps its statements out of the server's log; psql's output
        // (which could quote the statement) is discarded.
        const QString port = QString::number(InstallationSettings(programFolder_).databaseServer().port);
        // runuser makes psql connect as the system user postgres, whom Debian's default rules let
        // in locally without a password. ON_ERROR_STOP=1 is what makes a failed statement show:
        // without it psql would go on and end with status 0. -X keeps a personal psqlrc from
        // changing the session.
        Command password = command(QStringLiteral("runuser"),
                         {QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), QStringLiteral("psql"),
                          QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                          QStringLiteral("-p"), port, QStringLiteral("-d"), QStringLiteral("postgres")},
                         kLimit);
        // The server gets the password's verifier, never the password.
        QString verifier;
        // An exception leaves `verifier` empty; then `input` stays empty too, and the step fails
        // below without starting psql.
        try {
            verifier = scramVerifier(paths_.postgreSQLPw, QStringLiteral("postgres"));
        } catch (const KwxError &) {
        }
        // The SET lines must come first, because they only affect statements that follow them in
        // the same session.
        if (!verifier.isEmpty())
            password.input = QStringLiteral("SET log_statement = 'none';\nSET log_min_error_statement = 'panic';\n"
                                        "SET log_min_duration_statement = -1;\nSET log_min_duration_sample = -1;\n"
                                        "SET log_transaction_sample_rate = 0;\nALTER ROLE postgres PASSWORD %1;\n")
                             .arg(passwordLiteral(verifier))
                             .toUtf8();
        password.forwardOutput = false;
        ok = !password.input.isEmpty() && run(password);
    }
    if (!ok) {
        fail(kPostgreSQLFailed);
        return false;
    }
    return true;
}

bool ComponentInstallation::installOdbcDriver()
{
    feedback_.stepStarted(QStringLiteral("Installing the PostgreSQL ODBC driver"));
    // unixodbc is the driver manager; odbc-postgresql is the driver it loads.
    if (!aptInstall({QStringLiteral("odbc-postgresql"), QStringLiteral("unixodbc")}, kLimit)) {
        fail(kDriverFailed);
        return false;
    }
    return true;
}

bool ComponentInstallation::checkExistingServer()
{
    feedback_.stepStarted(QStringLiteral("Checking the PostgreSQL server"));
    const WizardAnswer answer = checkServerIsFree(InstallationSettings(programFolder_).databaseServer(), paths_.postgreSQLPw);
    // A message does not mean failure: it is shown whenever there is one, and the test below
    // decides separately.
    if (!answer.message.isEmpty())
        feedback_.showMessage(answer.message, answer.informationIcon ? SetupFeedback::Icon::Information : SetupFeedback::Icon::None);
    // setupDone_ is cleared here and not through fail(), which would show a second message.
    if (answer.failed || !answer.value) {
        setupDone_ = false;
        return false;
    }
    return true;
}

bool ComponentInstallation::createDatabase()
{
    feedback_.stepStarted(QStringLiteral("Creating the database"));
    // validate() chose this password and installPostgreSQL() has given it to the role postgres of
    // a new server, so one call serves new and existing servers.
    const WizardAnswer answer = toCreateDatabase(wizardCreationFromSettings(paths_.postgreSQLPw));
    if (!answer.message.isEmpty())
        feedback_.showMessage(answer.message, answer.informationIcon ? SetupFeedback::Icon::Information : SetupFeedback::Icon::None);
    if (answer.failed || !answer.value) {
        setupDone_ = false;
        return false;
    }
    return true;
}

// True only for exit status 0. On false the cause has been passed on already, and the calling step
// adds its own message through fail().
bool ComponentInstallation::run(const Command &command)
{
    if (feedback_.stopRequested())
        return false;
    feedback_.commandStarted(command.text());
    const CommandResult result = runner_.run(command);
    if (result.ok())
        return true;
    const QString failure = commandFailure(command, result);
    // The runner goes on handling events while it waits, so a stop can arrive during the command.
    // It is asked for again here, so that a command ended by the stop is not reported as a
    // failure.
    if (!failure.isEmpty() && !feedback_.stopRequested())
        feedback_.failureCause(failure);
    return false;
}

bool ComponentInstallation::aptInstall(const QStringList &packages, int limitSeconds)
{
    // Keeps package scripts from waiting for an answer that nobody can type; -y does the same for
    // apt-get's own question.
    const QMap<QString, QString> quiet{{QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive")}};
    // The lists are fetched once in a run: after Apache's step, PHP's runs only the install
    // command. The flag is set on success alone.
    if (!packageListsUpdated_) {
        if (!run(command(QStringLiteral("apt-get"), {QStringLiteral("update")}, limitSeconds, quiet)))
            return false;
        packageListsUpdated_ = true;
    }
    return run(command(QStringLiteral("apt-get"), QStringList{QStringLiteral("install"), QStringLiteral("-y")} + packages, limitSeconds, quiet));
}

// With `start` false, as for Apache, "!start" gives true and no start command runs; PostgreSQL
// passes true because psql needs the server at once.
bool ComponentInstallation::enableAndStart(const QString &service, bool start)
{
    if (detection_.isSystemdRunning()) {
        if (!run(command(QStringLiteral("systemctl"), {QStringLiteral("enable"), service}, kLimit)))
            return false;
        return !start || run(command(QStringLiteral("systemctl"), {QStringLiteral("start"), service}, kLimit));
    }
    // Without systemd the package's postinst has enabled its init script.
    return !start || run(command(detection_.onSystem(QStringLiteral("/etc/init.d/") + service), {QStringLiteral("start")}, kLimit));
}

// Marks the run as failed but does not end it: the caller must still return false itself.
void ComponentInstallation::fail(const QString &message)
{
    setupDone_ = false;
    // A step ended by a stop has not failed on its own: no message.
    if (!feedback_.stopRequested())
        feedback_.showMessage(message, SetupFeedback::Icon::None);
}

// False tells the caller to return. The stop is looked for after the value is shown, so one that
// arrives meanwhile counts at once.
bool ComponentInstallation::progress(int value)
{
    feedback_.setProgress(value);
    if (complete_ || !feedback_.stopRequested())
        return true;
    setupDone_ = false;
    return false;
}

bool ComponentInstallation::checkConfigValues()
{
    // Each value is tried out in a temporary file first, so the message can name the very key that
    // does not fit.
    const QString refused = setupConfigRefusal(paths_);
    if (!refused.isEmpty()) {
        // The limit shown is the buffer less its one extra byte, which is kLongestConfigValue.
        feedback_.failureCause(QStringLiteral("Config.ini cannot hold %1 as it is (only single-byte text without line breaks, "
                                              "at most %2 characters, no blanks or quotes around it); the database was not made")
                                   .arg(refused)
                                   .arg(kConfigValueBuffer - 1));
        fail(kConfigFailed);
        return false;
    }
    // The new file is written where it will replace the old one, and read
    // back, before the database is made.
    configDraft_ = std::make_unique<ConfigDraft>(programFolder_ + QStringLiteral("/Config.ini"));
    QString error;
    // On success the draft stays in configDraft_ until writeConfig() commits it, after the
    // database is made.
    if (configDraft_->prepare(setupConfigKeys(paths_), error))
        return true;
    feedback_.failureCause(QStringLiteral("the file %1 cannot be replaced: %2; the database was not made")
                               .arg(configDraft_->target(), error));
    // Dropped only now because the cause above still needs target().
    configDraft_.reset();
    fail(kConfigFailed);
    return false;
}

bool ComponentInstallation::writeConfig()
{
    QString error;
    // The order matters: commit() puts the new file in place, and fillSystemConfig() then reads it
    // back before it changes g_SystemConfig.
    if (configDraft_ && configDraft_->commit(error) && fillSystemConfig(configDraft_->target(), paths_))
        return true;
    // `error` is empty when the commit worked but the file did not read back Setup "1"; the
    // brackets are then left out.
    feedback_.failureCause(QStringLiteral("the file %1 could not be written%2; the database is made")
                               .arg(configDraft_ ? configDraft_->target() : programFolder_ + QStringLiteral("/Config.ini"),
                                    error.isEmpty() ? QString() : QStringLiteral(" (") + error + QLatin1Char(')')));
    fail(kConfigFailed);
    return false;
}

QString setupConfigRefusal(const InstalledPaths &paths)
{
    // Each value written with the file's own writer and read back as the
    // service reads it.
    QTemporaryDir folder;
    // Without a temporary folder nothing can be tried out and no value is refused;
    // checkConfigValues() goes on to prepare the draft.
    if (!folder.isValid())
        return QString();
    const QString file = folder.filePath(QStringLiteral("Config.ini"));
    for (const IniKey &key : setupConfigKeys(paths)) {
        // Each key starts without a file, so a failed write cannot be hidden by what the key
        // before it left.
        QFile::remove(file);
        QString read;
        if (!toSETIniFileKeys({key}, file).isEmpty())
            toGETIniFile(key.section, key.key, read, file, kConfigValueBuffer);
        // A failed write leaves `read` empty, so it refuses any value that is not empty. A value
        // the reader shortens is refused too, such as one longer than the buffer holds.
        if (read != key.value)
            return QStringLiteral("[%1] %2 \"%3\"").arg(key.section, key.key, printableText(key.value));
    }
    return QString();
}

// Prepares, commits and reads back in one call, without the trial of setupConfigRefusal(). The
// error text is dropped; the caller learns only that it failed, and g_SystemConfig is then
// unchanged.
bool toWriteSetupConfig(const QString &configFile, const InstalledPaths &paths)
{
    ConfigDraft draft(configFile);
    QString error;
    return draft.prepare(setupConfigKeys(paths), error) && draft.commit(error) && fillSystemConfig(configFile, paths);
}

} // namespace kwx::setup
