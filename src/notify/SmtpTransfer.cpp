/*
 * Sends one mail at a time over SMTP with libcurl, without blocking the event loop. start checks
 * the settings, fills a Handles object and hands it to libcurl; nothing goes out until the timer
 * calls poll, which moves the transfer on and reports its end. The callbacks in Handles feed the
 * message, track the socket and note refused recipients. handles_ doubles as the running flag: it
 * is set once a start has succeeded, and cleared by cancel or just before finished is emitted.
 */
#include "notify/SmtpTransfer.h"

#include <QRegularExpression>

#include <curl/curl.h>
#include <sys/socket.h>

#include <cstring>
#include <unistd.h>
#include <mutex>

namespace kwx {
namespace {

constexpr int kPollIntervalMs = 10;

// libcurl before 8.0 spells the option with three L.
#if LIBCURL_VERSION_NUM >= 0x080000
constexpr CURLoption kAllowRecipientFailures = CURLOPT_MAIL_RCPT_ALLOWFAILS;
#else
constexpr CURLoption kAllowRecipientFailures = CURLOPT_MAIL_RCPT_ALLLOWFAILS;
#endif

// curl_global_init must come before other libcurl use; call_once keeps several SmtpTransfer
// objects from repeating it.
void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isUsableHost(const QString &host)
{
    // Letters, digits, dots and hyphens only, with a letter or digit at both ends and at most 254
    // characters (1 + 252 + 1). A colon, slash or @ would otherwise change the meaning of the URL
    // built from the host.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9.-]{0,252}[A-Za-z0-9])?$"));
    return pattern.match(host).hasMatch();
}

// Returns 0 for unusable text, which no valid port can be: " 587 " gives 587, while "70000" and
// "abc" give 0.
int portNumber(const QString &text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    return ok && port >= 1 && port <= 65535 ? port : 0;
}

} // namespace

// Everything libcurl points to during a transfer. The object must stay at one address, because its
// callbacks receive a raw pointer to it, and the recipient list and error buffer must outlive the
// easy handle.
struct SmtpTransfer::Handles {
    CURLM *multi = nullptr;
    CURL *easy = nullptr;
    curl_slist *recipients = nullptr;
    QByteArray message;
    qsizetype sent = 0;
    QByteArray url, sender, userName, password, caFile;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_socket_t socket = CURL_SOCKET_BAD;
    // The recipient whose RCPT TO waits for its reply, and those refused.
    QByteArray pendingRecipient;
    QStringList refused;

    ~Handles()
    {
        // Closing an SMTP connection makes libcurl send QUIT and wait, in a
        // blocking call, for the answer (up to the whole time-out when the
        // server is silent). A socket shut down first answers at once, so
        // neither a cancel nor the end of a transfer blocks the event loop.
        // The mail's fate is settled before: accepted after DATA, or not.
        if (socket != CURL_SOCKET_BAD)
            ::shutdown(socket, SHUT_RDWR);
        // The easy handle leaves the multi handle before either is cleaned up, as libcurl
        // requires. The null checks serve a start that failed halfway.
        if (multi && easy)
            curl_multi_remove_handle(multi, easy);
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        // libcurl does not copy this list, so it is freed only after the easy handle is gone. A
        // null list is accepted.
        curl_slist_free_all(recipients);
        // The password copy leaves memory with the transfer.
        password.fill('\0');
    }

    static int socketOpened(void *self, curl_socket_t socket, curlsocktype)
    {
        static_cast<Handles *>(self)->socket = socket;
        return CURL_SOCKOPT_OK;
    }

    static int closeSocket(void *self, curl_socket_t socket)
    {
        auto *handles = static_cast<Handles *>(self);
        // Forgets the socket only when it is the one remembered: closing an earlier connection
        // attempt must not lose the current one. Once cleared, the destructor cannot shut down a
        // descriptor number that has been reused.
        if (handles->socket == socket)
            handles->socket = CURL_SOCKET_BAD;
        return ::close(socket);
    }

    // Sees the SMTP commands and replies. Only RCPT TO and the reply that
    // follows it are looked at; nothing is kept of the rest (the AUTH
    // exchange passes here too).
    static int debug(CURL *, curl_infotype type, char *data, size_t size, void *self)
    {
        auto *handles = static_cast<Handles *>(self);
        // Wraps libcurl's buffer without copying, so it is valid only during this call; mid below
        // makes the copy that is kept.
        const QByteArray line = QByteArray::fromRawData(data, static_cast<qsizetype>(size));
        if (type == CURLINFO_HEADER_OUT) {
            // Any new command ends the wait, so a later reply, such as the one to DATA, is never
            // charged to a recipient.
            handles->pendingRecipient.clear();
            if (line.startsWith("RCPT TO:<")) {
                // The prefix is 9 characters long. For "RCPT TO:<a@b>" the bracket is at 12, so 3
                // characters from position 9 give "a@b"; an empty address has it at 9 and is
                // skipped.
                const qsizetype close = line.indexOf('>');
                if (close > 9)
                    handles->pendingRecipient = line.mid(9, close - 9);
            }
        } else if (type == CURLINFO_HEADER_IN && !handles->pendingRecipient.isEmpty()) {
            // The last line of a reply has a blank (or nothing) after its code.
            if (line.size() >= 3 && (line.size() == 3 || line.at(3) != '-')) {
                // Codes 4xx and 5xx both count as refused. "550-No" is passed over as a continued
                // line, then "550 No" records the recipient once.
                if (line.at(0) == '4' || line.at(0) == '5')
                    handles->refused << QString::fromLatin1(handles->pendingRecipient);
                handles->pendingRecipient.clear();
            }
        }
        return 0;
    }

    static size_t read(char *buffer, size_t size, size_t count, void *self)
    {
        auto *handles = static_cast<Handles *>(self);
        const qsizetype room = static_cast<qsizetype>(size * count);
        // Hands over what fits and remembers the position. With 20000 bytes and room for 16384,
        // the calls return 16384, 3616 and then 0, which tells libcurl that the message is
        // complete.
        const qsizetype chunk = qMin(room, handles->message.size() - handles->sent);
        std::memcpy(buffer, handles->message.constData() + handles->sent, static_cast<size_t>(chunk));
        handles->sent += chunk;
        return static_cast<size_t>(chunk);
    }
};

SmtpTransfer::SmtpTransfer(QObject *parent) : QObject(parent)
{
    initialiseCurlOnce();
    pollTimer_.setInterval(kPollIntervalMs);
    connect(&pollTimer_, &QTimer::timeout, this, &SmtpTransfer::poll);
}

// Defined here because unique_ptr needs the full Handles type to delete it, and the header only
// declares that type.
SmtpTransfer::~SmtpTransfer() = default;

bool SmtpTransfer::isRunning() const
{
    return handles_ != nullptr;
}

void SmtpTransfer::cancel()
{
    pollTimer_.stop();
    // Destroying the handles drops the connection; with no handles left, poll has nothing to
    // report. Harmless when nothing is running.
    handles_.reset();
}

bool SmtpTransfer::start(const SmtpSettings &settings, const OutgoingMail &mail, QString *error)
{
    if (handles_) {
        *error = QStringLiteral("a transfer is already running");
        return false;
    }
    if (!isUsableHost(settings.host)) {
        *error = QStringLiteral("SMTP server is not a host name or address");
        return false;
    }
    const int port = portNumber(settings.port);
    if (port == 0) {
        *error = QStringLiteral("SMTP port is not a number from 1 to 65535");
        return false;
    }

    // Held locally until everything has succeeded, so each early return frees what was made and
    // leaves isRunning false.
    auto handles = std::make_unique<Handles>();
    handles->multi = curl_multi_init();
    handles->easy = curl_easy_init();
    if (!handles->multi || !handles->easy) {
        *error = QStringLiteral("libcurl could not start a transfer");
        return false;
    }
    const bool implicitTls = settings.secureMode == QLatin1String("1");
    const bool startTls = settings.secureMode == QLatin1String("2");
    handles->url = (implicitTls ? QByteArrayLiteral("smtps://") : QByteArrayLiteral("smtp://")) + settings.host.toLatin1()
                   + ':' + QByteArray::number(port);
    handles->sender = '<' + mail.sender.toLatin1() + '>';
    for (const QString &recipient : mail.recipients)
        handles->recipients = curl_slist_append(handles->recipients, ('<' + recipient.toLatin1() + '>').constData());
    handles->message = mail.message;

    CURL *easy = handles->easy;
    curl_easy_setopt(easy, CURLOPT_URL, handles->url.constData());
    // Restricts libcurl to the two mail schemes.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    // Keeps libcurl from using signals for its time-outs, which would affect the whole process.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &Handles::socketOpened);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, handles.get());
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Handles::closeSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, handles.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, handles->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeoutMs));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.totalTimeoutMs));
    curl_easy_setopt(easy, CURLOPT_MAIL_FROM, handles->sender.constData());
    curl_easy_setopt(easy, CURLOPT_MAIL_RCPT, handles->recipients);
    // One refused recipient must not keep the mail from the others.
    curl_easy_setopt(easy, kAllowRecipientFailures, 1L);
    // Verbose only feeds the debug function, which prints nothing.
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &Handles::debug);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, handles.get());
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    // Makes libcurl send a mail, taking its text from the read callback.
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Handles::read);
    curl_easy_setopt(easy, CURLOPT_READDATA, handles.get());
    // The first option checks the certificate chain, the second that the certificate belongs to
    // this host; both are needed to know the server.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Requires TLS: a server that does not offer STARTTLS makes the transfer fail before the login
    // or the mail is sent.
    if (implicitTls || startTls)
        curl_easy_setopt(easy, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (!settings.caFile.isEmpty()) {
        handles->caFile = settings.caFile.toLocal8Bit();
        curl_easy_setopt(easy, CURLOPT_CAINFO, handles->caFile.constData());
    }
    if (settings.authenticate) {
        handles->userName = settings.userName.toUtf8();
        handles->password = settings.password.toUtf8();
        curl_easy_setopt(easy, CURLOPT_USERNAME, handles->userName.constData());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, handles->password.constData());
        // Limits the login to the LOGIN mechanism, whatever else the server offers.
        curl_easy_setopt(easy, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    }
    if (curl_multi_add_handle(handles->multi, easy) != CURLM_OK) {
        *error = QStringLiteral("libcurl could not start a transfer");
        return false;
    }
    // Moving the pointer leaves the object where it is, so the addresses given to libcurl stay
    // valid.
    handles_ = std::move(handles);
    pollTimer_.start();
    return true;
}

void SmtpTransfer::poll()
{
    if (!handles_) {
        pollTimer_.stop();
        return;
    }
    int running = 0;
    // Does what is possible now without waiting for the network; the next tick continues.
    curl_multi_perform(handles_->multi, &running);
    int queued = 0;
    while (CURLMsg *message = curl_multi_info_read(handles_->multi, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        const CURLcode code = message->data.result;
        long reply = 0;
        curl_easy_getinfo(handles_->easy, CURLINFO_RESPONSE_CODE, &reply);
        QString error;
        const QString kind = QStringLiteral("libcurl %1, reply %2").arg(static_cast<int>(code)).arg(reply);
        if (code != CURLE_OK) {
            // The error buffer has the more specific text but can be empty; then libcurl's general
            // text for the code is used.
            const QString reason = handles_->errorBuffer[0] ? QString::fromLocal8Bit(handles_->errorBuffer)
                                                            : QString::fromLatin1(curl_easy_strerror(code));
            error = QStringLiteral("libcurl ") + QString::number(static_cast<int>(code)) + QStringLiteral(": ") + reason
                    + QStringLiteral("; last SMTP reply ") + QString::number(reply);
        }
        // Copied out first, since the reset destroys the list. The reset comes before the signal
        // so that a slot finds isRunning false and may start the next mail at once.
        const QStringList refused = handles_->refused;
        pollTimer_.stop();
        handles_.reset();
        emit finished(code == CURLE_OK, error, code == CURLE_OK ? QString() : kind, refused);
        // The multi handle that the loop reads from is gone, so the loop must not go round again.
        return;
    }
}

} // namespace kwx
