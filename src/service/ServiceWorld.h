#pragma once

#include "context/ServiceContext.h"
#include "database/ConnectionString.h"
#include "database/U_Database.h"
#include "notify/U_Mail.h"
#include "requests/RequestIntake.h"
#include "service/DailyBackup.h"
#include "service/GroupSummary.h"
#include "service/GroupSupervision.h"
#include "service/LogTimer.h"
#include "service/MailTimer.h"
#include "service/ReplyHandling.h"
#include "service/WorkTimer.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

namespace kwx {

namespace platform {
class DesktopShell;
}

// Fixed values of the installation.
inline const QString kServiceModel = QStringLiteral("KWX-02");
inline const QString kServiceVersion = QStringLiteral("Q115V1");
inline const QString kServiceLogin = QStringLiteral("kwx-02");
inline const QString kServiceDatabase = QStringLiteral("db_KWX-02");
inline const QString kWebFolderName = QStringLiteral("KWX-02");

// Where the service's connections go and what they present. The password
// is never logged.
struct ServiceSettings {
    ServerAddress server;
    QString databasePassword;
    QString mailCaFile;  // "" trusts the system's certificates

    // From the installation settings of the program folder.
    static ServiceSettings fromInstallation();
};

// The running service: it owns the database component, the mail component,
// the 30 group links with their supervision, the work timers and the tray,
// runs the start-up sequence and the orderly stop.
//
// Life: Form_Load() once; then everything happens in timer ticks, link
// events and tray events; the Exit action (tray menu, SIGTERM, SIGINT)
// starts the closing timer, whose first tick with no busy work timer and no
// handler inside a yield stops everything and emits finished().
class ServiceWorld : public QObject, public ServiceContext {
    Q_OBJECT

public:
    static constexpr int kWorkTimerCount = 5;
    // Writes of the stopped state at most: with every write held for the
    // lock bound, the stop waits about 12 s for a held tb_SystemStatus.
    static constexpr int kStoppedStateAttempts = 4;

    // `shell` must outlive the service. An empty `echo` uses the ICMP echo.
    ServiceWorld(platform::DesktopShell &shell, ServiceSettings settings, GroupSupervision::EchoTest echo = {});
    ~ServiceWorld() override;

    // The start-up sequence.
    void Form_Load();

    // Tray actions: "Open" starts the browser, "Exit" begins the stop.
    void TQ_frm_SystemTray_MenuClick(int M_Index, const QString &sKEY);
    void TQ_frm_SystemTray_SysTrayMouseDown(int eButton);
    // The Exit action, for SIGTERM and SIGINT.
    void requestExit() { TQ_frm_SystemTray_MenuClick(2, QStringLiteral("Exit")); }

    // The closing tick (the closing timer calls it).
    void tmr_Closing_Timer();
    bool isClosingTimerActive() const { return tmr_Closing.isActive(); }
    // The start-up waits for the database (it could not be reached at start).
    bool isStartUpRetryActive() const { return startUpRetry_.isActive(); }
    bool hasFinished() const { return finished_; }

    // The local web address, from ApachePort.
    static QString webAddress();

    // ---- ServiceContext --------------------------------------------------------
    U_Database &database() override { return database_; }
    U_Mail &mail() override { return mail_; }
    U_IPD &link(int g) override;
    void toConnectIPDGroup(int g) override { supervision_.toConnectIPDGroup(g); }
    void toClearFanUnitSlot(int g, int u) override { supervision_.toClearFanUnitSlot(g, u); }
    void toDELFanUnitRecords(int g, int u) override { supervision_.toDELFanUnitRecords(g, u); }
    void toSETProcess(const QString &id, int g) override { supervision_.toSETProcess(id, g); }
    void refreshGroupSummary(int g) override { storeGroupSummary(database_, g); }
    YieldDepth &yieldDepth() override { return yields_; }

    // ---- For the owner and for tests -------------------------------------------
    GroupSupervision &supervision() { return supervision_; }
    WorkTimer &tmr_RequestHandler() { return requestHandler_; }
    WorkTimer &tmr_RequestTimeout() { return requestTimeout_; }
    WorkTimer &tmr_Log() { return log_; }
    WorkTimer &tmr_Backup() { return backup_; }
    WorkTimer &tmr_SMTP() { return smtp_; }
    QStringList &lbx_Request() { return lbx_Request_; }
    bool isAnyWorkBusy() const;
    // The mail queue folder.
    static QString mailCacheFolder();

signals:
    // The stop sequence has run to its end; the process may end.
    void finished();

private:
    void startBrowser(bool logFailure);
    void createTray();
    // Start-up steps that read or reset the stored state; they run again
    // once the database answers after a start without it.
    void loadStoredState();
    void loadMailSettings();
    void startGroups();
    void completeStartUp();
    void setWorkTimersEnabled(bool enabled);
    // Writes the service state; storedState_ follows what was written.
    void storeServiceState(const QString &state);
    // Writes "0", trying again while the connection stays open, up to
    // kStoppedStateAttempts writes (each bounded by the lock bound); a
    // state that could not be written is logged with what is stored.
    void storeStoppedState();
    void stopSequence();

    platform::DesktopShell &shell_;
    ServiceSettings settings_;
    YieldDepth yields_;
    U_Database database_;
    U_Mail mail_;
    GroupSupervision::Links links_;
    GroupSupervision supervision_;
    // The device replies of every link; the supervision forwards them.
    ReplyHandling replies_{*this};
    QStringList lbx_Request_;
    RequestIntake requests_{*this, lbx_Request_};

    WorkTimer requestHandler_;
    WorkTimer requestTimeout_;
    WorkTimer log_;
    WorkTimer backup_;
    WorkTimer smtp_;
    QTimer tmr_Closing;
    // Runs while a start-up that could not reach the database waits for it;
    // the Exit action ends it.
    QTimer startUpRetry_;
    bool finished_ = false;
    // The service state this run last wrote ("" before the first write).
    QString storedState_;

    LogTimer logTimer_{database_, yields_};
    MailTimer mailTimer_{mail_};
    DailyBackup dailyBackup_{database_, yields_};
};

} // namespace kwx
