/*
 * Runs a Python mail server as a child process and reads back what it received from JSON files in
 * a temporary mailbox folder. The constructor makes certificates when TLS is wanted, starts the
 * script and waits for the line that tells its port. The child and the tests share only that
 * folder, so mails() and stalledMessages() look at the disk afresh on each call. ReceivedMail then
 * takes the raw message apart. Two further helpers give a listener that sends nothing and a port
 * with no listener.
 */
#include "support/SmtpFixture.h"

#include "support/EventLoopWait.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

namespace kwx::test {
namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");

QString serverScript()
{
    // The path is fixed at build time, so the source tree must still be there when the tests run.
    return QStringLiteral(KWX_SOURCE_DIR "/tests/support/smtp_server.py");
}

} // namespace

QByteArray ReceivedMail::headerBlock() const
{
    const qsizetype end = data.indexOf("\r\n\r\n");
    // Keeps the line end of the last header but not the blank line: "A: b", CRLF, CRLF, "hi" gives
    // "A: b" and one CRLF. Without a blank line the whole message counts as headers, and
    // decodedBody() gives an empty body.
    return end < 0 ? data : data.left(end + 2);
}

// Returns the first header of that name, unfolded, ignoring case. A missing header and an empty
// one both give an empty text, and encoded words are left encoded.
QString ReceivedMail::header(const QByteArray &name) const
{
    const QList<QByteArray> lines = headerBlock().split('\n');
    QByteArray value;
    bool inHeader = false;
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (inHeader && (line.startsWith(' ') || line.startsWith('\t'))) {
            // The leading blank of a continuation line is kept, so "Subject: one" followed by "
            // two" gives "one two".
            value += line;
            continue;
        }
        if (inHeader)
            break;
        // The name must have at least one character before the colon; later colons belong to the
        // value.
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            inHeader = true;
            value = line.mid(colon + 1).trimmed();
        }
    }
    return QString::fromUtf8(value);
}

QByteArray ReceivedMail::decodedBody() const
{
    const qsizetype end = data.indexOf("\r\n\r\n");
    QByteArray body = end < 0 ? QByteArray() : data.mid(end + 4);
    // Only base64 is undone; a body in another encoding, such as quoted-printable, comes back as
    // it was sent.
    if (header("Content-Transfer-Encoding").compare(QStringLiteral("base64"), Qt::CaseInsensitive) == 0)
        return QByteArray::fromBase64(body.replace("\r\n", ""));
    return body;
}

SmtpFixture::SmtpFixture() : SmtpFixture(Options{}) {}

// Does not throw on a failed set-up: it returns early, so a test must check that the server is up
// before using the port.
SmtpFixture::SmtpFixture(Options options) : options_(std::move(options))
{
    if (!folder_.isValid()) {
        setupError_ = QStringLiteral("no temporary folder");
        return;
    }
    mailbox_ = folder_.filePath(QStringLiteral("mailbox"));
    QDir().mkpath(mailbox_);

    QStringList arguments{serverScript(), QStringLiteral("--mailbox"), mailbox_};
    // A plain server gets no mode option and needs no openssl run.
    if (options_.mode != Mode::Plain) {
        if (!makeCertificates())
            return;
        arguments << QStringLiteral("--mode")
                  << (options_.mode == Mode::Tls ? QStringLiteral("tls") : QStringLiteral("starttls"))
                  << QStringLiteral("--cert") << folder_.filePath(QStringLiteral("server.pem"))
                  << QStringLiteral("--key") << folder_.filePath(QStringLiteral("server.key"));
    }
    if (!options_.login.isEmpty())
        arguments << QStringLiteral("--auth") << options_.login + QLatin1Char(':') + options_.password;
    // The option is repeated, once for each refused address.
    for (const QString &address : options_.refusedRecipients)
        arguments << QStringLiteral("--refuse-rcpt") << address;
    if (options_.stallAfterData)
        arguments << QStringLiteral("--stall-after-data");

    process_ = std::make_unique<QProcess>();
    // The port line is read from standard output alone, so anything on standard error cannot get
    // mixed into it and is kept for the failure text.
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->start(kPython, arguments);
    if (!process_->waitForStarted(10000)) {
        setupError_ = QStringLiteral("cannot start ") + kPython;
        return;
    }
    QByteArray line;
    // The line may arrive in pieces, so reading goes on until a line end. The 15 seconds hold for
    // each wait, not for the whole; the loop also ends when the child exits.
    while (!line.contains('\n') && process_->waitForReadyRead(15000))
        line += process_->readAllStandardOutput();
    if (!line.startsWith("PORT ")) {
        // Both outputs must be read before stop(), which destroys the process object.
        setupError_ = QStringLiteral("server did not start: ") + QString::fromUtf8(line)
                      + QString::fromUtf8(process_->readAllStandardError());
        stop();
        return;
    }
    // "PORT 2525" gives 2525; a text that is no number would give 0.
    port_ = static_cast<quint16>(line.mid(5).trimmed().toUInt());
}

SmtpFixture::~SmtpFixture()
{
    // Runs before the members are destroyed, so the child is stopped before its mailbox folder
    // goes.
    stop();
}

// May be called again at any time: without a process it only sets the port to 0. The mailbox
// stays, so mails received so far can still be read.
void SmtpFixture::stop()
{
    port_ = 0;
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        // The child sees the end of its standard input and has three seconds to finish by itself
        // before it is killed.
        process_->closeWriteChannel();
        if (!process_->waitForFinished(3000)) {
            process_->kill();
            process_->waitForFinished(3000);
        }
    }
    process_.reset();
}

// Blocks for up to 30 seconds. Relative file names in the arguments land in the temporary folder,
// as that is the working directory; a failure keeps the command and its error output in
// setupError_.
bool SmtpFixture::runOpenssl(const QStringList &arguments)
{
    QProcess openssl;
    openssl.setWorkingDirectory(folder_.path());
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        setupError_ = QStringLiteral("openssl ") + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ")
                      + QString::fromUtf8(openssl.readAllStandardError());
        return false;
    }
    return true;
}

// The order matters: the last step signs server.csr with ca.pem and ca.key, so both must exist by
// then, and the chain stops at the first failure. The foreign CA signs nothing here, so a client
// that trusts only that one has no path to the server certificate.
bool SmtpFixture::makeCertificates()
{
    QFile extensions(folder_.filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    extensions.write("subjectAltName=IP:127.0.0.1\n"
                     "basicConstraints=CA:FALSE\n"
                     "keyUsage=digitalSignature,keyEncipherment\n"
                     "extendedKeyUsage=serverAuth\n");
    extensions.close();

    // P-256 keys: quick to make, and accepted by every TLS stack here.
    const QStringList newKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes")};
    // Writes name.key and name.pem, a self-signed certificate valid for two days.
    const auto selfSigned = [&](const QString &name, const QString &subject) {
        return runOpenssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + newKey
                          + QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                                        name + QStringLiteral(".pem"), QStringLiteral("-days"), QStringLiteral("2"),
                                        QStringLiteral("-subj"), subject});
    };
    return selfSigned(QStringLiteral("ca"), QStringLiteral("/CN=KWX test CA"))
           && selfSigned(QStringLiteral("foreign-ca"), QStringLiteral("/CN=KWX foreign CA"))
           && runOpenssl(QStringList{QStringLiteral("req")} + newKey
                         + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                                       QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")})
           && runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                          QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                          QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                          QStringLiteral("-extfile"), QStringLiteral("server.ext"), QStringLiteral("-out"),
                          QStringLiteral("server.pem")});
}

QList<ReceivedMail> SmtpFixture::mails() const
{
    QList<ReceivedMail> result;
    QDir mailbox(mailbox_);
    // Sorted by file name, so the order of the result is that of the names the server gives its
    // files.
    const QStringList names = mailbox.entryList({QStringLiteral("mail-*.json")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        QFile file(mailbox.filePath(name));
        // A file that cannot be opened is left out; one without valid JSON still counts, as a mail
        // with empty fields.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
        ReceivedMail mail;
        mail.mailFrom = object.value(QStringLiteral("mail_from")).toString();
        for (const QJsonValue &recipient : object.value(QStringLiteral("rcpt_tos")).toArray())
            mail.recipients << recipient.toString();
        // The message is base64 inside the JSON, which keeps its exact bytes, line ends included.
        mail.data = QByteArray::fromBase64(object.value(QStringLiteral("data")).toString().toLatin1());
        mail.overTls = object.value(QStringLiteral("tls")).toBool();
        mail.authMechanism = object.value(QStringLiteral("auth_mechanism")).toString();
        mail.authLogin = object.value(QStringLiteral("auth_login")).toString();
        result << mail;
    }
    return result;
}

int SmtpFixture::stalledMessages() const
{
    // These files have their own name pattern, so a stalled message is not counted by mails()
    // through them.
    return static_cast<int>(QDir(mailbox_).entryList({QStringLiteral("stalled-*.json")}, QDir::Files).size());
}

// Returns what the last look found: fewer than `count` after a timeout, perhaps more otherwise, so
// the caller must check the size.
QList<ReceivedMail> SmtpFixture::waitForMails(int count, int timeoutMs) const
{
    QList<ReceivedMail> received;
    waitUntil([&] {
        received = mails();
        return received.size() >= count;
    }, timeoutMs);
    return received;
}

SilentTcpServer::SilentTcpServer()
{
    // Runs from the event loop, so the count grows only while the test lets events be processed.
    // The inner loop takes every waiting connection, as one signal may stand for several.
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
        // The sockets stay open, children of the server, until it goes.
        while (server_.nextPendingConnection())
            ++connections_;
    });
    server_.listen(QHostAddress::LocalHost, 0);
}

// Port 0 lets the system choose a free port, and closing the probe leaves it without a listener.
// Nothing reserves it afterwards, so use it soon.
quint16 unusedLocalPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace kwx::test
