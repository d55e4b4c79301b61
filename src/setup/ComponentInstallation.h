#pragma once

#include "setup/ApacheConfiguration.h"
#include "setup/CommandRunner.h"
#include "setup/ComponentDetection.h"
#include "setup/ConfigDraft.h"

#include <QString>

#include <memory>

namespace kwx::setup {

// What the detection found, as the component page keeps it.
struct DetectionResult {
    bool apacheExist = false;
    QString apachePath;      // folder of the Apache executable
    bool phpExist = false;
    QString phpPath;         // extension_dir of its php.ini, "#NULL" when not set
    QString phpIniFile;
    bool postgreSQLExist = false;
    QString postgreSQLPath;  // folder of pg_ctl

    // Runs the three detections in the order Apache, PHP, PostgreSQL.
    static DetectionResult toAnalyseSoftwareComponent(const ComponentDetection &detection);
};

// The inputs of the component page. The choices always equal the
// detection; the folders are written back cleaned by the validation.
struct SetupInputs {
    QString apacheFolder;      // new Apache: its document root
    QString apachePort;
    QString phpFolder;         // new PHP: PHP's configuration folder
    QString postgreSQLFolder;  // new PostgreSQL: the folder of its versions
    QString newPassword;       // superuser password for a new PostgreSQL
    QString existingPassword;  // superuser password of an existing PostgreSQL
};

// The installation's results, recorded in Config.ini: folders end in "/".
struct InstalledPaths {
    QString apachePath;  // Apache's configuration root
    QString apachePort;
    QString webPath;
    QString phpPath;
    QString postgreSQLPath;
    QString postgreSQLPw;  // never written anywhere
};

// How the installation reports to its form: messages, progress and steps.
class SetupFeedback {
public:
    enum class Icon { None, Information };
    virtual ~SetupFeedback() = default;
    // An OK-only message; returns when the user has closed it.
    virtual void showMessage(const QString &text, Icon icon) = 0;
    // The progress bar's new value; the form repaints before it returns.
    virtual void setProgress(int value) = 0;
    // A step begins (headless: printed).
    virtual void stepStarted(const QString &description) = 0;
    // A command of the step begins: its program and arguments.
    virtual void commandStarted(const QString &text) { stepStarted(text); }
    // Asked before every command and after every progress change: true
    // ends the installation there, as failed and without the step's
    // message (the window was closed, a stop signal came), unless the
    // database is made already: then Config.ini is written first and the
    // installation counts as done.
    virtual bool stopRequested() const { return false; }
    // What lies behind the failure message that follows (headless: printed;
    // the window: a line of that message).
    virtual void failureCause(const QString &) {}
    // The database is being made (true), until Config.ini records it or the
    // creation failed (false). Nothing yields in between: the creation's
    // statements have bounds of their own, and a process ended then would
    // leave a database that a later run may not make again.
    virtual void creatingDatabase(bool) {}
};

// The installation of the component page's Install button on a Debian
// machine: validation, checks before the first step (the installation kit
// holds every file the chosen steps read, else the first such step's
// message; an existing Apache serves an absolute web folder, else "CAN NOT
// use the existing Apache."; both with the cause, nothing installed), then
// the steps in their order, each judged by the exit status of its commands
// (a failed command is named, with how it ended or its time limit):
//
//   B  new Apache: apt-get install apache2; the web folder checked again
//      (webFolderRefusal) and made; the kit's site file with its markers
//      replaced into sites-available, Listen on the typed port in
//      ports.conf, a2ensite kwx02, a2dissite 000-default, service enabled
//   C  new PHP: apt-get install php libapache2-mod-php php-pgsql; the
//      session folder in its php.ini
//   D  Apache not detected: Apache restarted (a failure is only reported)
//   E  new PostgreSQL: apt-get install postgresql; service enabled and
//      started; the superuser's password set through psql on standard input
//   F  always: apt-get install odbc-postgresql unixodbc
//   G  existing PostgreSQL: neither the database nor the login may exist
//   H  always: the values checked against what Config.ini can hold
//      (setupConfigRefusal) and the new Config.ini written beside the old
//      one and read back (ConfigDraft), the database created (what is
//      missing of it), then the new Config.ini renamed into place before
//      anything can yield
//
// The progress goes through 10 (validated), 20, 30, 40, 50, 60, 70 (each at
// the end of its step, whether the step ran or was not needed) and 100 (the
// database made and Config.ini written); a failed step ends it at the value
// before.
//
// Files are reached below the detection's system root; commands are run
// through the runner. Services go through systemctl where systemd runs,
// else through the package's init script.
class ComponentInstallation {
public:
    static inline const QString kNewApacheRoot = QStringLiteral("/etc/apache2/");
    static inline const QString kSessionFolder = QStringLiteral("/var/lib/php/sessions/");
    static inline const QString kCgiFolder = QStringLiteral("/usr/lib/cgi-bin/");
    static inline const QString kIconFolder = QStringLiteral("/usr/share/apache2/icons/");
    static inline const QString kSiteName = QStringLiteral("kwx02");
    // The kit's site file of a new Apache, below the program folder.
    static inline const QString kKitSiteFile = QStringLiteral("ServerParts/apache/kwx02.conf");

    // All must outlive the installation. `programFolder` holds ServerParts/.
    ComponentInstallation(const ComponentDetection &detection, CommandRunner &runner, SetupFeedback &feedback,
                          QString programFolder);

    // Validation and steps B to H, and Config.ini. `inputs` get their
    // folders cleaned. Answers through inputValid() and setupDone() (true:
    // installed and Config.ini written); paths() holds the results.
    void toInstallSoftwareComponent(const DetectionResult &detected, SetupInputs &inputs);

    bool inputValid() const { return inputValid_; }
    bool setupDone() const { return setupDone_; }
    const InstalledPaths &paths() const { return paths_; }

private:
    bool validate(const DetectionResult &detected, SetupInputs &inputs);
    bool checkBeforeSteps(const DetectionResult &detected);
    bool checkExistingApache();
    bool installApache();
    bool installPhp();
    void restartApache();
    bool installPostgreSQL();
    bool installOdbcDriver();
    bool checkExistingServer();
    bool checkConfigValues();
    bool createDatabase();
    bool writeConfig();

    bool run(const Command &command);
    bool aptInstall(const QStringList &packages, int limitSeconds);
    bool enableAndStart(const QString &service, bool start);
    void fail(const QString &message);
    // False when the installation is to stop there.
    bool progress(int value);

    const ComponentDetection &detection_;
    CommandRunner &runner_;
    SetupFeedback &feedback_;
    QString programFolder_;
    bool inputValid_ = false;
    bool setupDone_ = false;
    bool complete_ = false;  // the database made and Config.ini written
    bool packageListsUpdated_ = false;
    InstalledPaths paths_;
    QString phpIniFile_;
    ApacheConfigurationRead existingApache_;
    std::unique_ptr<ConfigDraft> configDraft_;
};

// The keys of Config.ini that record the installation, in their order:
// [KWX] Setup=1, [Apache] Path, Port, WebPath, [PHP] Path, [PostgreSQL] Path.
QList<IniKey> setupConfigKeys(const InstalledPaths &paths);

// Writes the installation into Config.ini with the project's INI writer, in
// one write of the whole file (ConfigDraft: a new file beside it, renamed
// over it): the keys of setupConfigKeys ([WebBrowser] untouched). A value
// the file cannot hold (a character outside single-byte text) leaves the
// file as it was. True, with g_SystemConfig filled, when the file then reads
// Setup "1".
bool toWriteSetupConfig(const QString &configFile, const InstalledPaths &paths);

// Why Config.ini cannot record `paths` so that the service reads every value
// back as it is (a character outside single-byte text, a line break, more
// characters than the service reads, blanks or quotes around it): the first
// such key with its value ("[Apache] WebPath \"/srv/web\\u65e5/\""); "" when
// it can. Touches no file of the program.
QString setupConfigRefusal(const InstalledPaths &paths);

} // namespace kwx::setup
