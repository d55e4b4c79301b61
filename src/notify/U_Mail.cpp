#include "notify/U_Mail.h"

#include "common/DateTimeText.h"
#include "common/ErrorLog.h"
#include "common/KwxError.h"
#include "common/PrintableText.h"
#include "common/TextHelpers.h"
#include "database/DatabaseErrors.h"
#include "notify/M_KWXSMTP.h"
#include "notify/MailComposer.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace kwx {
namespace {

constexpr int kMailFields = 7;
// Bounds the memory of logged failures when rows vanish behind our back.
constexpr int kMaxRememberedFailures = 1000;

// Clears a flag on every way out of a scope.
class FlagGuard {
public:
    explicit FlagGuard(bool &flag) : flag_(flag) { flag_ = true; }
    ~FlagGuard() { flag_ = false; }

private:
    bool &flag_;
};

} // namespace

U_Mail::U_Mail(ServerAddress server, int tickIntervalMs, QObject *parent)
    : QObject(parent), queue_(std::move(server))
{
    tmr_MailControl.setInterval(tickIntervalMs);
    connect(&tmr_MailControl, &QTimer::timeout, this, &U_Mail::tmr_MailControl_Timer);
    connect(&transfer_, &SmtpTransfer::finished, this, &U_Mail::onTransferFinished);
    // After a start without the database, the connection first opens inside
    // some later statement: the folder is cleaned then.
    queue_.setReopenedHandler([this] { recoverCacheFolder(); });
}

U_Mail::~U_Mail()
{
    stopSending();
    userPassword_.fill(QLatin1Char('\0'));
}

void U_Mail::setTransferTimeouts(int connectMs, int totalMs)
{
    connectTimeoutMs_ = connectMs;
    totalTimeoutMs_ = totalMs;
}

// ---- Queue -------------------------------------------------------------------

void U_Mail::toOpenConn(const QString &M_User, const QString &M_Pw, const QString &M_Database, const QString &M_DataSource)
{
    Q_UNUSED(M_DataSource);
    try {
        queue_.open(M_User, M_Pw, M_Database);
    } catch (const std::exception &error) {
        logError(QStringLiteral("toOpenConn"), error);
        setDatabaseConnectionFailed();
        return;
    }
    recoverCacheFolder();
}

void U_Mail::toCloseConn()
{
    stopSending();
    queue_.close();
    recoveredCache_.clear();
}

void U_Mail::setSMTPCache(const QString &M_VAL)
{
    smtpCache_ = M_VAL;
    if (queue_.isOpen())
        recoverCacheFolder();
}

void U_Mail::recoverCacheFolder()
{
    // Its first statement may open the connection, which asks for it again.
    if (recovering_ || smtpCache_.isEmpty() || (!recoveredCache_.isEmpty() && isSameFolder(recoveredCache_, smtpCache_)))
        return;
    const QDir folder(smtpCache_);
    if (!folder.exists())
        return;
    const FlagGuard recovering(recovering_);
    try {
        const QFileInfoList entries =
            folder.entryInfoList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        // A temporary file is what a write interrupted by a crash left.
        for (const QFileInfo &entry : entries) {
            if (isTemporaryMailFileName(entry.fileName()))
                QFile::remove(entry.filePath());
        }

        QSet<QString> queued;
        for (const QString &stored : queue_.storedFileNames()) {
            const QFileInfo row(fromStoredBackslashes(stored));
            if (isSameFolder(row.absolutePath(), smtpCache_))
                queued.insert(row.fileName());
        }
        QFileInfoList unqueued;
        for (const QFileInfo &entry : entries) {
            if (isMailFileName(entry.fileName()) && !queued.contains(entry.fileName()) && entry.fileName() != beingQueued_
                && isMailFilePath(entry.filePath(), smtpCache_) && entry.isFile())
                unqueued << entry;
        }
        // Oldest first; each is queued at the moment it was written, so it
        // keeps its place among the mails queued before the crash.
        std::stable_sort(unqueued.begin(), unqueued.end(), [](const QFileInfo &left, const QFileInfo &right) {
            return left.lastModified() < right.lastModified();
        });
        const QDateTime now = platform::clock().now();
        int requeued = 0;
        for (const QFileInfo &entry : unqueued) {
            const QString path = folder.filePath(entry.fileName());
            if (setAsideIfDamaged(QStringLiteral("toOpenConn"), path))
                continue;
            const QDateTime written = entry.lastModified();
            queue_.insert(written.isValid() && written < now ? written : now, toStoredBackslashes(path));
            ++requeued;
        }
        if (requeued > 0)
            logError(QStringLiteral("toOpenConn"), 0,
                     QStringLiteral("%1 mail file(s) without a queue row were queued again").arg(requeued));
        recoveredCache_ = smtpCache_;
    } catch (const std::exception &error) {
        logError(QStringLiteral("toOpenConn"), error);
    }
}

bool U_Mail::setAsideIfDamaged(const QString &procedure, const QString &path)
{
    const QString defect = mailFileDefect(readMailFile(path));
    if (defect.isEmpty())
        return false;
    const QString name = QFileInfo(path).fileName();
    const QString aside = setMailFileAside(smtpCache_, name);
    logError(procedure, kErrorFile,
             QStringLiteral("Mail file ") + printableText(name) + QStringLiteral(" is damaged (") + defect + QStringLiteral("); ")
                 + (aside.isEmpty() ? QStringLiteral("it could not be set aside")
                                    : QStringLiteral("set aside as ") + printableText(aside)));
    return true;
}

QString U_Mail::toGetFileName(QString &M_TableKEY, const QString &M_FileName)
{
    const QString filter = M_FileName.isEmpty() ? QString() : toStoredBackslashes(M_FileName);
    return fromStoredBackslashes(queue_.oldest(M_TableKEY, filter));
}

QString U_Mail::toOutputMailFile(const QString &M_MailStr, const QString &M_FilePath)
{
    if (M_MailStr.isEmpty())
        return QString();
    if (smtpCache_.isEmpty())
        raiseError(kErrorFile, QStringLiteral("the mail cache folder is not set"));
    if (!M_FilePath.isEmpty() && !isSameFolder(M_FilePath, smtpCache_))
        raiseError(kErrorFile, QStringLiteral("mail files are kept in the cache folder only"));

    const QStringList parts = M_MailStr.split(kRecordSeparator);
    if (parts.size() < kMailFields)
        raiseError(kErrorSubscriptOutOfRange);
    const QDateTime moment = parseDateTimeText(parts[0]);
    if (!moment.isValid())
        raiseError(kErrorTypeMismatch);

    const MailFileFields fields{parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6]};
    const QString name = writeNewMailFile(smtpCache_, moment, fields);
    const QString path = QDir(smtpCache_).filePath(name);
    // The insert may be the statement that first opens the connection; the
    // clean-up it then runs must not queue this file a second time.
    beingQueued_ = name;
    try {
        queue_.insert(platform::clock().now(), toStoredBackslashes(path));
    } catch (...) {
        beingQueued_.clear();
        QFile::remove(path);
        throw;
    }
    beingQueued_.clear();
    // Only a queued alarm mail holds its alarm back.
    commitAlarmMailTime(M_MailStr);
    return path;
}

// ---- Sender ------------------------------------------------------------------

void U_Mail::toSendMail(const QString &M_MailIndex, const QString &M_FileName)
{
    if (tmr_MailControl.isActive())
        return;
    fields_ = MailFileFields();
    m_SendingMailIndex = M_MailIndex;
    m_MailFile = M_FileName;
    tmr_MailControl.start();
}

void U_Mail::stopSending()
{
    transfer_.cancel();
    tmr_MailControl.stop();
    toSetMailMode(kLoad);
}

void U_Mail::tmr_MailControl_Timer()
{
    // A step that is still running (the transfer) lets the ticks pass.
    if (tickRunning_ || transfer_.isRunning())
        return;
    FlagGuard running(tickRunning_);
    try {
        switch (m_MailMode) {
        case kLoad:
            toLoadMailFile();
            break;
        case kSend:
            toDeliverMail();
            break;
        case kFailed: {
            tmr_MailControl.stop();
            toSetMailMode(kLoad);
            const QString key = m_SendingMailIndex;
            logFailureOnce(key, failureKind_.isEmpty() ? failure_ : failureKind_, failure_);
            finishMail(key, false, [&] { queue_.renew(key); });
            break;
        }
        case kDone: {
            tmr_MailControl.stop();
            toSetMailMode(kLoad);
            const QString key = m_SendingMailIndex;
            const bool sent = sent_;
            loggedFailures_.remove(key);
            loggedRefusals_.remove(key);
            finishMail(key, sent, [&] {
                if (!leftQueue_)
                    toDeleteMailList(key, m_MailFile, !dropWithoutFile_);
            });
            break;
        }
        default:
            break;
        }
    } catch (const std::exception &error) {
        logError(QStringLiteral("tmr_MailControl_Timer"), error);
    }
}

void U_Mail::finishMail(const QString &key, bool sent, const std::function<void()> &queueWork)
{
    try {
        queueWork();
    } catch (...) {
        emit mailFinished(key, sent);
        throw;
    }
    emit mailFinished(key, sent);
}

void U_Mail::toLoadMailFile()
{
    sent_ = false;
    leftQueue_ = false;
    dropWithoutFile_ = false;
    failure_.clear();
    failureKind_.clear();
    if (smtpCache_.isEmpty()) {
        // Without its folder no mail file can be told from any other path:
        // keep the mail queued rather than drop it.
        failure_ = QStringLiteral("the mail cache folder is not set");
        toSetMailMode(kFailed);
        return;
    }
    if (!isMailFilePath(m_MailFile, smtpCache_)) {
        logError(QStringLiteral("toLoadMailFile"), kErrorFile,
                 QStringLiteral("Queued mail ") + printableText(m_SendingMailIndex)
                     + QStringLiteral(" does not name a mail file in the cache folder; its row is dropped"));
        dropWithoutFile_ = true;
        toSetMailMode(kDone);
        return;
    }
    if (!QFileInfo::exists(m_MailFile)) {
        toSetMailMode(kDone);
        return;
    }
    if (setAsideIfDamaged(QStringLiteral("toLoadMailFile"), m_MailFile)) {
        // Out of the queue: its row goes at the next step, the file stays aside.
        dropWithoutFile_ = true;
        toSetMailMode(kDone);
        return;
    }
    fields_ = readMailFile(m_MailFile);
    fields_.body = toHtmlMailBody(fields_.dateTime, fields_.body);
    toSetMailMode(kSend);
}

void U_Mail::toDeliverMail()
{
    const ComposedMail composed =
        composeMail(userEmail_, recipientsOf(fields_.to), fields_.title, fields_.body, platform::clock().now());
    if (!composed.refused.isEmpty())
        logRefusedRecipientsOnce(m_SendingMailIndex, composed.refused.size());
    if (!composed.error.isEmpty()) {
        failure_ = composed.error;
        toSetMailMode(kFailed);
        return;
    }
    SmtpSettings settings;
    settings.host = smtpServer_;
    settings.port = smtpPort_;
    settings.authenticate = authenticationFlag_ == QLatin1String("1");
    settings.secureMode = secureMode_;
    settings.userName = userName_;
    settings.password = userPassword_;
    settings.caFile = caFile_;
    settings.connectTimeoutMs = connectTimeoutMs_;
    settings.totalTimeoutMs = totalTimeoutMs_;
    QString error;
    if (!transfer_.start(settings, composed.mail, &error)) {
        failure_ = error;
        toSetMailMode(kFailed);
    }
    // Otherwise the state changes when the transfer has finished.
}

void U_Mail::onTransferFinished(bool sent, const QString &error, const QString &kind, const QStringList &refused)
{
    // Refused by the server while others took the mail: logged once, as the
    // mail leaves the queue. When all are refused the failure line says so.
    if (sent && !refused.isEmpty()) {
        QStringList shown;
        for (const QString &address : refused)
            shown.append(printableText(address));
        logError(QStringLiteral("toDeliverMail"), 0,
                 QStringLiteral("Mail ") + printableText(m_SendingMailIndex)
                     + QStringLiteral(" was sent, but the SMTP server refused the recipient(s) ") + shown.join(QStringLiteral(", ")));
    }
    sent_ = sent;
    failure_ = error;
    failureKind_ = kind;
    toSetMailMode(sent ? kDone : kFailed);
    if (!sent)
        return;
    // Accepted: the mail leaves the queue now rather than at the next tick,
    // so that a process ended in between does not send it again at its
    // next start. The finishing tick only announces it.
    leftQueue_ = true;
    try {
        toDeleteMailList(m_SendingMailIndex, m_MailFile, true);
    } catch (const std::exception &failure) {
        logError(QStringLiteral("tmr_MailControl_Timer"), failure);
    }
}

void U_Mail::toDeleteMailList(const QString &key, const QString &filePath, bool deleteFile)
{
    // The file first: a row whose file is gone is dropped at its next offer
    // without a send, so a row that cannot be deleted now (held by another
    // session, the server gone) never sends its mail a second time.
    if (deleteFile)
        deleteMailFile(filePath, smtpCache_);
    queue_.remove(key);
}

void U_Mail::logFailureOnce(const QString &key, const QString &kind, const QString &reason)
{
    const auto known = loggedFailures_.constFind(key);
    if (known != loggedFailures_.constEnd() && known.value() == kind)
        return;
    if (loggedFailures_.size() >= kMaxRememberedFailures)
        loggedFailures_.clear();
    loggedFailures_.insert(key, kind);
    logError(QStringLiteral("toDeliverMail"), 0,
             QStringLiteral("Mail ") + printableText(key) + QStringLiteral(" was not sent and stays queued: ")
                 + printableText(reason));
}

void U_Mail::logRefusedRecipientsOnce(const QString &key, qsizetype count)
{
    if (loggedRefusals_.contains(key))
        return;
    if (loggedRefusals_.size() >= kMaxRememberedFailures)
        loggedRefusals_.clear();
    loggedRefusals_.insert(key);
    logError(QStringLiteral("toDeliverMail"), 0,
             QStringLiteral("Mail ") + printableText(key) + QStringLiteral(": ") + QString::number(count)
                 + QStringLiteral(" recipient address(es) refused: blank, control character, \"<\" or \">\""));
}

} // namespace kwx
