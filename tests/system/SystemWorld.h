#pragma once

#include "support/DongleSimulator.h"
#include "support/PgFixture.h"
#include "support/SmtpFixture.h"

#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>

namespace kwx::test {

// One world for a run of the kwx02 binary, shared by the system tests:
//
// - the throwaway PostgreSQL cluster of this test program with db_KWX-02
//   made afresh by the project's creation procedure (createDatabase), its
//   backup path pointing into this world's program folder;
// - a real SMTP server (aiosmtpd);
// - a program folder with Config.ini (web folder, browser script) and
//   Installation.ini (the cluster's address and the login's password), and a
//   separate, empty working folder for the process;
// - simulated dongles on a 127.X.Y.0/24 block of its own: the block is
//   claimed by binding UDP 127.X.Y.1:8890 exclusively, so parallel test
//   programs (each following the same rule) never share an address, and an
//   address of the block without a dongle refuses every connection;
// - the binary started as a process (`kwx02 --home DIR`) and stopped with a
//   signal; headless (QT_QPA_PLATFORM=offscreen) unless a private X or
//   Wayland display is asked for;
// - a machine of its own for the setup wizard: KWX_SYSTEM_ROOT names an
//   empty machine tree, and the machine's package, service and web-server
//   commands (apt-get, systemctl, a2ensite, runuser, ...) are stand-ins
//   found first on PATH that record their call and fail, so that no run
//   reaches the real machine. A test that gives the wizard a machine names
//   KWX_SYSTEM_ROOT and its own commands (first on PATH) in `environment`;
//   the world's stand-ins still come before the machine's own folders.
//
// Tests look only at what the service leaves outside: rows, the simulated
// dongles' journal, received mails and files. Every wait runs the event loop
// (the dongles live on it) and checks its condition every 50 ms up to a
// deadline.
//
// One world per test; it must be made on the main thread after the
// QCoreApplication.
class SystemWorld {
public:
    struct Options {
        // With a login the SMTP server requires AUTH LOGIN.
        QString smtpLogin;
        QString smtpPassword;
        // Runs the service on a private display instead of headless, so it
        // takes its desktop path (browser, tray): an X server (Xvfb), or a
        // Wayland compositor (weston, headless).
        bool display = false;
        enum class DisplayKind { X11, Wayland };
        DisplayKind displayKind = DisplayKind::X11;
        // The X screen: width x height x depth.
        QString screen = QStringLiteral("640x480x24");
        // Starts the service with SIGCHLD ignored, as a start script with
        // trap '' CHLD does.
        bool ignoreChildSignal = false;
        // The service's standard output and error go into a pipe whose
        // reader has gone, as into a program that ended with the terminal
        // (serviceOutput() stays empty).
        bool outputWithoutReader = false;
        // The service's standard error goes into a file of its own
        // (serviceErrorOutput()); serviceOutput() then holds standard output
        // only.
        bool separateErrorOutput = false;
        // A limit (RLIMIT_FSIZE) on the size of every file the service
        // writes, with SIGXFSZ ignored: a write beyond it fails as on a full
        // disk. 0: none.
        qint64 fileSizeLimitBytes = 0;
        // Added to the service's environment last (overrides the rest; a
        // PATH given here that ends with this process's PATH still gets the
        // world's stand-ins just before it).
        QMap<QString, QString> environment;
        // Removed from the service's environment after that.
        QStringList unsetEnvironment;
    };

    SystemWorld();
    explicit SystemWorld(Options options);
    ~SystemWorld();

    SystemWorld(const SystemWorld &) = delete;
    SystemWorld &operator=(const SystemWorld &) = delete;

    // Empty when the world is usable; otherwise what failed.
    QString setupError() const { return setupError_; }

    PgFixture &database() { return pg_; }
    SmtpFixture &smtp() { return *smtp_; }

    QString home() const { return home_.path(); }
    QString workFolder() const { return work_.path(); }
    // WebPath of Config.ini (with its closing '/'); the web interface goes
    // into its "KWX-02" folder.
    QString webRoot() const { return home() + QStringLiteral("/www/"); }
    // The browser script of Config.ini appends one line per start to this
    // file: its arguments, separated by blanks.
    QString browserLog() const { return home() + QStringLiteral("/browser.log"); }
    QString mailCacheFolder() const { return home() + QStringLiteral("/EmailServ/Cache"); }
    // What the world's stand-ins for the machine's commands were called
    // with, one line per call ("apt-get update"); empty when none ran.
    QString machineCommandLog() const;
    // The machine's commands a run of the service or its setup wizard could
    // reach through PATH (packages, services, the web server, other users),
    // which a world replaces with recording stand-ins.
    static const QStringList &machineCommands();

    // ---- Config.ini ------------------------------------------------------
    void removeConfig();
    void setConfigValue(const QString &section, const QString &key, const QString &value);

    // ---- Installation.ini ------------------------------------------------
    // The password of the login kwx-02 that the service is given.
    void setDatabasePassword(const QString &password);

    // ---- dongles ---------------------------------------------------------
    // 127.X.Y.host of this world's block (host 2 .. 254).
    QString loopbackAddress(int host) const;
    // The address a group's dongle gets: host = group index + 2.
    QString groupAddress(int groupIndex) const { return loopbackAddress(groupIndex + 2); }
    // A simulated dongle at groupAddress(groupIndex); fails the test when it
    // cannot bind. Owned by the world.
    DongleSimulator &addDongle(int groupIndex);
    DongleSimulator *dongle(int groupIndex);
    // A dongle for group `groupIndex` with a unit in slot 0 that the
    // database knows from an earlier run, and the group enabled with the
    // digest of `devicePassword`: the service polls that unit from its
    // start.
    DongleSimulator &addPolledGroup(int groupIndex, const QByteArray &devicePassword);

    // ---- database set-up and checks --------------------------------------
    // The stored form of a password (the digest the web interface and the
    // dongle link compare): MD5 in upper-case hex of the reversed upper-case
    // hex MD5 of the bytes.
    static QString passwordDigest(const QByteArray &password);
    // Group row `groupIndex` (level groupIndex + 1): Enable, IPAddress and
    // the digest of `devicePassword`.
    void setGroup(int groupIndex, const QString &address, const QByteArray &devicePassword, bool enabled = true);
    // Alarm mail on, interval `intervalSeconds`, the SMTP server at
    // 127.0.0.1:`port` (0: this world's SMTP server; with the world's login,
    // AUTH LOGIN), sender `sender`, `recipients` in slots 0, 2, 4, ...
    void enableAlarmMail(const QStringList &recipients, quint16 port = 0, int intervalSeconds = 600);
    static inline const QString kSender = QStringLiteral("kwx-alarm@example.test");

    // Inserts one row; columns not named get "-".
    void insertRow(const QString &table, const QMap<QString, QString> &values);
    int rowCount(const QString &table);
    // Values of `columns` of the group's row in tb_IPDGroup.
    QStringList groupValues(int groupIndex, const QStringList &columns);
    // Event, Description, Result, Remark of every row of the group's device
    // event table, oldest first.
    QList<QStringList> deviceEvents(int groupIndex);
    // ConnStatus, SearchStatus and PwStatus of the group's row after every
    // update that changed one of them, oldest first (a trigger records them).
    QList<QStringList> groupHistory(int groupIndex);
    QString serviceState();
    // Every value written to the "Service" row of tb_SystemStatus since the
    // world was made, in order (a trigger records them).
    QStringList serviceStates();

    // ---- the service process ---------------------------------------------
    // Later starts run `program` instead of the built binary, with
    // "--home DIR" only when `homeArgument`, and with KWX_HOME=`kwxHome`
    // when that is not empty (without both the program folder is the
    // program's own folder).
    void setServiceProgram(const QString &program, bool homeArgument, const QString &kwxHome = QString());
    // Starts the binary; false when the process does not start.
    bool startService(const QStringList &extraArguments = {});
    // Waits until the stored service state is `state`.
    bool waitForServiceState(const QString &state, int timeoutMs = 30000);
    // startService() and waitForServiceState("1").
    bool startServiceAndWait(int timeoutMs = 30000);
    void signalService(int signal);
    // Waits until the process has ended.
    bool waitForServiceExit(int timeoutMs = 30000);
    bool isServiceRunning() const;
    // The process id of the running service; 0 when none runs.
    qint64 servicePid() const;
    int serviceExitCode() const;
    bool serviceExitedNormally() const;
    // What the process wrote to stdout and stderr so far.
    QString serviceOutput() const;
    // What it wrote to stderr, with Options::separateErrorOutput.
    QString serviceErrorOutput() const;
    // Processes whose parent is the running service.
    QList<qint64> serviceChildren() const;
    // Processes whose command line names this world's program folder: the
    // service and the helpers it starts (their arguments name it), and
    // whatever it forked.
    QList<qint64> programFolderProcesses() const;

    // ---- the private display (Options::display) ----------------------------
    // What DISPLAY or WAYLAND_DISPLAY holds for the service: "VARIABLE=value".
    QString displayEnvironmentEntry() const;
    // Ends the display server (as a closed desktop session does) and waits
    // until it has gone.
    void endDisplay();

    struct Run {
        bool finished = false;
        int exitCode = -1;
        QString output;
    };
    // Runs a further process of the binary with the same program folder and
    // working folder to its end (killed after `timeoutMs`).
    Run runAnotherInstance(int timeoutMs = 30000);
    // The same in two steps, for a test that acts while it runs.
    std::unique_ptr<QProcess> startAnotherInstance();
    Run finishAnotherInstance(QProcess &process, int timeoutMs = 30000);

    // ---- waits and logs ----------------------------------------------------
    // Runs the event loop until `condition` holds (checked every 50 ms) or
    // the deadline passes; answers the last check. The deadline only bounds
    // a failing wait: it is generous for a machine under load.
    bool waitFor(const std::function<bool()> &condition, int timeoutMs = 30000);
    // Waits until `statement` (with `values` bound) reads exactly `expected`
    // and answers what it read last, for the test to compare with
    // `expected`. For a state the service reaches over several writes (a
    // unit's row, then its fans one by one, then its sensor): a sign written
    // early, such as the unit's status, does not mean the rest is there.
    QList<QStringList> waitForRows(const QString &statement, const QList<QStringList> &expected,
                                   const QStringList &values = {}, int timeoutMs = 30000);
    // The same for the first column of the first row ("" when there is none).
    QString waitForValue(const QString &statement, const QString &expected, const QStringList &values = {},
                         int timeoutMs = 30000);
    QString errorLogText() const;
    // The same, line by line (test::errorLogLines of the program folder).
    QStringList errorLogLines() const;
    // The PostgreSQL server's log of this test program's cluster.
    QString serverLogText() const;
    // Every secret of this world: database passwords, the SMTP password,
    // the digests stored in the database and the connection-string keys.
    QStringList secrets();

private:
    void setUp();
    bool claimLoopbackBlock();
    void writeDefaultConfig();
    void writeInstallationSettings();
    void deployWebSources();
    void installStateRecorder();
    QProcessEnvironment serviceEnvironment() const;
    void killService();
    bool startDisplay();
    bool writeMachineStandIns();
    bool startWaylandDisplay();

    Options options_;
    QString setupError_;
    QString previousProgramFolder_;
    // The folders come first: the cluster's database is made for home_.
    QTemporaryDir home_;
    QTemporaryDir work_;
    QTemporaryDir runtime_;
    // root/: the empty machine tree; bin/: the stand-in commands.
    QTemporaryDir machine_;
    PgFixture &pg_;
    std::unique_ptr<SmtpFixture> smtp_;
    std::unique_ptr<class QUdpSocket> blockClaim_;
    quint32 block_ = 0;  // 127.X.Y.0, host byte order
    std::map<int, std::unique_ptr<DongleSimulator>> dongles_;
    std::unique_ptr<QProcess> display_;
    QString displayName_;
    std::unique_ptr<QProcess> service_;
    QString serviceProgram_;
    bool homeArgument_ = true;
    QString kwxHome_;
    QString outputFile_;
    QString errorOutputFile_;
};

} // namespace kwx::test
