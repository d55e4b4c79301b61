#include "service/ServiceWorld.h"

#include "common/DateTimeText.h"
#include "common/ErrorLog.h"
#include "common/KwxError.h"
#include "common/PrintableText.h"
#include "common/ProgramFolder.h"
#include "common/Records.h"
#include "database/InstallationSettings.h"
#include "device/M_FAN_Cmd.h"
#include "device/U_IPD.h"
#include "platform/DesktopShell.h"
#include "service/ProgramStart.h"
#include "service/WebDeployment.h"

#include <QDir>
#include <QPointer>

#include <exception>

namespace kwx {

namespace {

constexpr int kLinkIntervalMs = 200;
constexpr int kMailPingTimeoutMs = 500;

// Runs one step of a sequence that must go on whatever happens: a failure
// is written to the error log under `procedure`.
template <typename Step>
void guarded(const QString &procedure, Step &&step)
{
    try {
        step();
    } catch (const std::exception &error) {
        logError(procedure, error);
    }
}

} // namespace

ServiceSettings ServiceSettings::fromInstallation()
{
    const InstallationSettings installation;
    ServiceSettings settings;
    settings.server = installation.databaseServer();
    settings.databasePassword = installation.databasePassword();
    settings.mailCaFile = installation.smtpCaFile();
    return settings;
}

ServiceWorld::ServiceWorld(platform::DesktopShell &shell, ServiceSettings settings, GroupSupervision::EchoTest echo)
    : shell_(shell),
      settings_(std::move(settings)),
      database_(settings_.server),
      mail_(settings_.server),
      supervision_(database_, mail_, links_, yields_, std::move(echo)),
      requestHandler_(QStringLiteral("tmr_RequestHandler_Timer"), 1000, [this] { requests_.tmr_RequestHandler_Timer(); }),
      requestTimeout_(QStringLiteral("tmr_RequestTimeout_Timer"), 60000, [this] { requests_.tmr_RequestTimeout_Timer(); }),
      log_(QStringLiteral("tmr_Log_Timer"), 1000, [this] { logTimer_.tmr_Log_Timer(); }),
      backup_(QStringLiteral("tmr_Backup_Timer"), 1000, [this] { dailyBackup_.tmr_Backup_Timer(); }),
      smtp_(QStringLiteral("tmr_SMTP_Timer"), 1000, [this] { mailTimer_.tmr_SMTP_Timer(); })
{
    for (int g = 0; g < kGroupCount; ++g)
        links_[g] = std::make_unique<U_IPD>(g, supervision_);
    supervision_.setReplyHandler(&replies_);
    tmr_Closing.setInterval(1000);
    connect(&tmr_Closing, &QTimer::timeout, this, &ServiceWorld::tmr_Closing_Timer);
    startUpRetry_.setInterval(1000);
    connect(&startUpRetry_, &QTimer::timeout, this, &ServiceWorld::completeStartUp);
}

ServiceWorld::~ServiceWorld()
{
    // The links report to the supervision while they go down.
    supervision_.stopCycleWatch();
    for (auto &link : links_)
        link.reset();
}

U_IPD &ServiceWorld::link(int g)
{
    checkIndex(g, kGroupCount);
    return *links_[g];
}

QString ServiceWorld::mailCacheFolder()
{
    return programFolder() + QStringLiteral("/EmailServ/Cache/");
}

QString ServiceWorld::webAddress()
{
    return QStringLiteral("http://127.0.0.1:") + g_SystemConfig.ApachePort + QLatin1Char('/') + kWebFolderName +
           QLatin1Char('/');
}

// ---- start-up -------------------------------------------------------------------

void ServiceWorld::Form_Load()
{
    if (g_isClosing || g_DBConnFailed)
        return;
    const QString procedure = QStringLiteral("Form_Load");
    toDeployWebInterface(g_SystemConfig.WebPath, programFolder() + QLatin1Char('/') + kWebFolderName);
    guarded(procedure, [] { toInitLayouts(); });
    guarded(procedure, [this] {
        for (int g = 0; g < kGroupCount; ++g) {
            toResetIPDGroup(g);
            toResetIPDongle(g);
            for (int u = 0; u < kFanUnitsPerGroup; ++u)
                supervision_.toClearFanUnitSlot(g, u);
        }
    });
    g_QueueCount = 0;
    g_LastBackupDate = nowDateText();
    lbx_Request_.clear();
    supervision_.clearLists();

    database_.toOpenConn(kServiceLogin, settings_.databasePassword, kServiceDatabase, QString());
    // A failed open is retried by every later statement; the steps below
    // then fail and log one by one, and the stored state is loaded again
    // once the database answers (completeStartUp).
    const bool databaseReached = !g_DBConnFailed;
    loadStoredState();

    startBrowser(true);
    createTray();

    mail_.toOpenConn(kServiceLogin, settings_.databasePassword, kServiceDatabase, QString());
    loadMailSettings();
    QDir().mkpath(mailCacheFolder());
    mail_.setSMTPCache(mailCacheFolder());
    mail_.setCAFile(settings_.mailCaFile);
    mail_.setPingTimeout(kMailPingTimeoutMs);

    database_.toGETIPDGroup();
    for (int g = 0; g < kGroupCount; ++g) {
        links_[g]->toStartTCPCapture(false);
        links_[g]->toSETMTInterval(kLinkIntervalMs);
        supervision_.addIdle(g);
    }
    startGroups();
    for (auto &link : links_)
        link->toStartTCPCapture(true);
    setWorkTimersEnabled(true);
    supervision_.startCycleWatch();
    storeServiceState(QStringLiteral("1"));
    if (!databaseReached)
        startUpRetry_.start();
}

void ServiceWorld::loadStoredState()
{
    storeServiceState(QStringLiteral("2"));
    database_.toSETDatabase(kServiceModel, kServiceVersion);
    database_.toSETIPDGroupDisconnected();
    database_.toSETFanUnitDisconnected();
    database_.toGETSystemUser();
    database_.toGETSystemSetup();
    database_.toGETBackupSetting();
}

void ServiceWorld::loadMailSettings()
{
    database_.toGETSMTPServer();
    database_.toGETSMTPRecipient();
    mail_.setSMTPSer(g_SMTPServer.SMTPServer);
    mail_.setSMTPPort(g_SMTPServer.SMTPPort);
    mail_.setPOP3Ser(g_SMTPServer.POP3Server);
    mail_.setPOP3Port(g_SMTPServer.POP3Port);
    mail_.setUserName(g_SMTPServer.UserName);
    mail_.setUserEmail(g_SMTPServer.UserEmail);
    mail_.setUserPassword(g_SMTPServer.UserPw);
}

void ServiceWorld::completeStartUp()
{
    // Once the Exit action has begun, the stop owns the stored state.
    if (g_isClosing || tmr_Closing.isActive()) {
        startUpRetry_.stop();
        return;
    }
    // The work timers' statements open the connection again once the server
    // answers; until then there is nothing to load.
    if (!database_.isOpen())
        return;
    startUpRetry_.stop();
    loadStoredState();
    loadMailSettings();
    database_.toGETIPDGroup();
    startGroups();
    storeServiceState(QStringLiteral("1"));
}

void ServiceWorld::startGroups()
{
    const QString procedure = QStringLiteral("Form_Load");
    for (int g = 0; g < kGroupCount; ++g) {
        T_IPDGroup &group = g_IPDGroup(g);
        if (group.GroupID == QLatin1String("-"))
            continue;
        if (group.Enable == QLatin1String("1")) {
            // A group already started (by a request while the start-up
            // waited for the database) is left as it runs.
            if (!supervision_.lbx_IPDDead().contains(QString::number(g)))
                continue;
            database_.toGETIPDongle(g);
            group.ConnStatus = QStringLiteral("#");
            guarded(procedure, [&] { supervision_.toConnectIPDGroup(g); });
        } else {
            g_IPDongle(g).GroupID = group.GroupID;
            database_.toDELIPDongle(g);
            toResetIPDongle(g);
        }
    }
}

void ServiceWorld::startBrowser(bool logFailure)
{
    if (!shell_.hasDisplay())
        return;
    const QString program = g_SystemConfig.WebBrowserPath;
    // No browser configured: nothing to start; the line at the start names
    // the setting.
    if (program.isEmpty() || program == QLatin1String("#NULL")) {
        if (logFailure)
            logError(QStringLiteral("Form_Load"), kErrorFile,
                     QStringLiteral("browser not started : no browser is configured ([WebBrowser] Path of %1 is %2)")
                         .arg(printableText(configFilePath()),
                              program.isEmpty() ? QStringLiteral("empty") : QStringLiteral("missing")));
        return;
    }
    // The answer comes on the event loop; the service does not wait for it.
    shell_.startBrowser(program, webAddress(),
                        [self = QPointer<ServiceWorld>(this), logFailure, program](bool started, const QString &reason) {
                            // A display lost on the way has a line of its own.
                            if (!self || started || !logFailure || !self->shell_.hasDisplay())
                                return;
                            logError(QStringLiteral("Form_Load"), kErrorFile,
                                     QStringLiteral("browser not started : %1 ([WebBrowser] Path of Config.ini): %2")
                                         .arg(printableText(program), printableText(reason)));
                        });
}

void ServiceWorld::createTray()
{
    const QList<platform::TrayMenuItem> items{
        {QStringLiteral("Open"), QStringLiteral("Open")},
        {QStringLiteral("-"), QString()},
        {QStringLiteral("Exit"), QStringLiteral("Exit")},
    };
    const QString tip = QStringLiteral("Norvane Manager (") + kServiceModel + QLatin1Char('-') + kServiceVersion +
                        QLatin1Char(')');
    shell_.showTray(
        tip, items, 0, [this](int index, const QString &key) { TQ_frm_SystemTray_MenuClick(index, key); },
        [this](int button) { TQ_frm_SystemTray_SysTrayMouseDown(button); });
}

void ServiceWorld::setWorkTimersEnabled(bool enabled)
{
    for (WorkTimer *timer : {&requestHandler_, &requestTimeout_, &log_, &backup_, &smtp_})
        timer->setEnabled(enabled);
}

bool ServiceWorld::isAnyWorkBusy() const
{
    return requestHandler_.isBusy() || requestTimeout_.isBusy() || log_.isBusy() || backup_.isBusy() ||
           smtp_.isBusy();
}

// ---- tray -------------------------------------------------------------------------

void ServiceWorld::TQ_frm_SystemTray_MenuClick(int, const QString &sKEY)
{
    if (sKEY == QLatin1String("Open")) {
        startBrowser(false);
    } else if (sKEY == QLatin1String("Exit")) {
        // A start-up still waiting for the database is not completed any
        // more: it would write "2" and "1" and start groups while the stop
        // waits in "3".
        startUpRetry_.stop();
        tmr_Closing.start();
        shell_.removeTray();
    }
}

void ServiceWorld::TQ_frm_SystemTray_SysTrayMouseDown(int eButton)
{
    if (eButton == 2)
        shell_.showMenu();
}

// ---- stop -------------------------------------------------------------------------

void ServiceWorld::tmr_Closing_Timer()
{
    // A tick that comes while the stop sequence yields (link stops) must not
    // write the state again: it ends as "0".
    if (g_isClosing)
        return;
    storeServiceState(QStringLiteral("3"));
    setWorkTimersEnabled(false);
    if (isAnyWorkBusy() || yields_.depth() > 0)
        return;
    g_isClosing = true;
    stopSequence();
}

void ServiceWorld::storeServiceState(const QString &state)
{
    if (database_.toSETService(state))
        storedState_ = state;
}

void ServiceWorld::storeStoppedState()
{
    // A row or table another session holds (an operator's LOCK TABLE, a
    // long transaction) makes each write give up at the lock bound; a lost
    // connection is opened again by the next one. Without "0" the web
    // interface shows a running service that is gone.
    for (int attempt = 1; attempt <= kStoppedStateAttempts; ++attempt) {
        if (database_.toSETService(QStringLiteral("0"))) {
            storedState_ = QStringLiteral("0");
            return;
        }
        if (!database_.isOpen())
            break;
    }
    const QString stored = storedState_.isEmpty()
                               ? QStringLiteral("what it read before this run")
                               : QStringLiteral("\"%1\"").arg(storedState_)
                                     + (storedState_ == QLatin1String("3") ? QStringLiteral(" (closing)")
                                                                           : QStringLiteral(" (running)"));
    logError(QStringLiteral("tmr_Closing_Timer"), 0,
             QStringLiteral("The stopped state \"0\" could not be stored; the service state in tb_SystemStatus still "
                            "reads %1 for the web interface")
                 .arg(stored));
}

void ServiceWorld::stopSequence()
{
    startUpRetry_.stop();
    supervision_.stopCycleWatch();
    storeStoppedState();
    database_.toSETDatabase(kServiceModel, kServiceVersion);
    for (auto &link : links_)
        guarded(QStringLiteral("tmr_Closing_Timer"), [&] { link->toStopIPD(); });
    mail_.toCloseConn();
    database_.toCloseConn();
    tmr_Closing.stop();
    finished_ = true;
    emit finished();
}

} // namespace kwx
