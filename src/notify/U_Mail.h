#pragma once

#include "database/ConnectionString.h"
#include "notify/MailFile.h"
#include "notify/MailQueue.h"
#include "notify/SmtpTransfer.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>

namespace kwx {

// The mail component: it queues alarm mails (a mail file in the cache folder
// and a tb_SMTPList row naming it) and sends them one at a time through SMTP.
//
// Sending: toSendMail takes a mail only while idle; then tmr_MailControl
// steps it, one step per tick: load the file, send it, finish. The transfer
// runs on the event loop and never blocks it; ticks that come while it runs
// do nothing. A sent mail leaves the queue (file, then row) as soon as the
// server has accepted it. A failed one stays queued behind
// every mail queued before the failure, and its failure is logged once per
// distinct reason. Recipients that the server refuses are left out while
// others take the mail. A row whose file is missing is dropped; a file that
// lacks a key, a date or a usable recipient is set aside and its row
// dropped, with one error-log line; a row naming
// anything but a mail file directly inside the cache folder is dropped and
// logged without touching that path.
class U_Mail : public QObject {
    Q_OBJECT

public:
    // `server`: where the database listens. `tickIntervalMs`: the period of
    // tmr_MailControl.
    explicit U_Mail(ServerAddress server = ServerAddress(), int tickIntervalMs = 1000, QObject *parent = nullptr);
    ~U_Mail() override;

    // ---- Queue ------------------------------------------------------------
    // Opens the component's own database connection. A failure writes the
    // error-log line "toOpenConn" and sets g_DBConnFailed; nothing is raised,
    // and the first later statement that reaches the server opens it.
    // Once open with a cache folder set (here, by setSMTPCache after it, or
    // by that first statement), the folder is cleaned of what a crash left:
    // temporary files are removed, and every mail file without a queue row
    // is queued at the time it was written (oldest first) or, when damaged,
    // set aside and logged.
    void toOpenConn(const QString &M_User, const QString &M_Pw, const QString &M_Database, const QString &M_DataSource);
    // Ends a send in progress (its mail stays queued), then closes the
    // connection. Closing what is not open is silent.
    void toCloseConn();
    // The file of the oldest queued mail (only among rows naming
    // `M_FileName`, when given) with its key in M_TableKEY; "" when none.
    // Raises KwxError on a database failure.
    QString toGetFileName(QString &M_TableKEY, const QString &M_FileName = QString());
    // Queues an alarm-mail record (seven fields joined by Chr(30)) and
    // returns the path of its mail file; "" for the empty record. The file is
    // complete before its row exists, and removed again when the row cannot
    // be inserted. `M_FilePath`, when given, must be the cache folder.
    // Raises KwxError for fewer than seven fields, a DATETIME that is not a
    // DateTimeText, a file that cannot be written or a database failure.
    QString toOutputMailFile(const QString &M_MailStr, const QString &M_FilePath = QString());

    // ---- Sender -------------------------------------------------------------
    // Starts sending the queued mail unless one is in progress (then ignored).
    void toSendMail(const QString &M_MailIndex, const QString &M_FileName);
    bool isSending() const { return tmr_MailControl.isActive(); }

    // Settings, taken at the next send step (the values of tb_SMTPServer).
    void setSMTPSer(const QString &M_VAL) { smtpServer_ = M_VAL; }
    void setSMTPPort(const QString &M_VAL) { smtpPort_ = M_VAL; }
    // "1": AUTH LOGIN with UserName and UserPassword; anything else: no AUTH.
    void setPOP3Ser(const QString &M_VAL) { authenticationFlag_ = M_VAL; }
    // "1": TLS from the first byte; "2": STARTTLS required; anything else: plain.
    void setPOP3Port(const QString &M_VAL) { secureMode_ = M_VAL; }
    void setUserEmail(const QString &M_VAL) { userEmail_ = M_VAL; }
    void setUserName(const QString &M_VAL) { userName_ = M_VAL; }
    void setUserPassword(const QString &M_VAL) { userPassword_ = M_VAL; }
    // The folder of the mail files; the service creates it at start. While
    // the connection is open, a newly set folder is cleaned as at the open.
    void setSMTPCache(const QString &M_VAL);
    // Stored only; nothing reads it.
    void setPingTimeout(int M_VAL) { pingTimeout_ = M_VAL; }
    // Certificates to trust for TLS; "" uses the system's.
    void setCAFile(const QString &path) { caFile_ = path; }
    void setTransferTimeouts(int connectMs, int totalMs);

signals:
    // After the finishing step of a mail: sent, failed or dropped.
    void mailFinished(const QString &mailIndex, bool sent);

private:
    enum MailMode : qint16 { kLoad = 0, kSend = 1, kFailed = 100, kDone = 200 };

    void tmr_MailControl_Timer();
    void toSetMailMode(qint16 mode) { m_MailMode = mode; }
    void toLoadMailFile();
    void toDeliverMail();
    void onTransferFinished(bool sent, const QString &error, const QString &kind, const QStringList &refused);
    void recoverCacheFolder();
    // Sets a damaged mail file aside with one error-log line; false (and
    // nothing done) when the file can be sent.
    bool setAsideIfDamaged(const QString &procedure, const QString &path);
    void toDeleteMailList(const QString &key, const QString &filePath, bool deleteFile);
    void stopSending();
    // Runs the queue work of the finishing step, then announces the end of
    // the mail (also when that work raises).
    void finishMail(const QString &key, bool sent, const std::function<void()> &queueWork);
    void logFailureOnce(const QString &key, const QString &kind, const QString &reason);
    void logRefusedRecipientsOnce(const QString &key, qsizetype count);

    MailQueue queue_;
    SmtpTransfer transfer_;
    QTimer tmr_MailControl;

    QString smtpServer_, smtpPort_, authenticationFlag_, secureMode_;
    QString userEmail_, userName_, userPassword_, smtpCache_, caFile_;
    // The cache folder cleaned since the connection was opened.
    QString recoveredCache_;
    // The name of the mail file whose row toOutputMailFile is inserting.
    QString beingQueued_;
    int pingTimeout_ = 0;
    int connectTimeoutMs_ = 15000;
    int totalTimeoutMs_ = 60000;

    QString m_SendingMailIndex;
    QString m_MailFile;
    MailFileFields fields_;
    qint16 m_MailMode = kLoad;
    bool tickRunning_ = false;
    bool recovering_ = false;
    bool dropWithoutFile_ = false;
    bool sent_ = false;
    // The mail's file and row went when the server accepted it.
    bool leftQueue_ = false;
    QString failure_;
    QString failureKind_;
    QHash<QString, QString> loggedFailures_;
    // Mails whose refused recipients are logged already: a mail that keeps
    // failing is tried again every few seconds.
    QSet<QString> loggedRefusals_;
};

} // namespace kwx
