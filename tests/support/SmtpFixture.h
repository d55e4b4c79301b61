#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>

namespace kwx::test {

// One message as the test SMTP server received it.
struct ReceivedMail {
    QString mailFrom;
    QStringList recipients;
    QByteArray data;           // the message as sent after DATA, CR LF line ends
    bool overTls = false;
    QString authMechanism;     // "" when the session did not authenticate
    QString authLogin;

    // First header of that name (case-insensitive), unfolded; "" when absent.
    QString header(const QByteArray &name) const;
    QByteArray headerBlock() const;
    // The body after the blank line, with a base64 transfer encoding undone.
    QByteArray decodedBody() const;
};

// A real SMTP server (Debian's aiosmtpd, tests/support/smtp_server.py) on
// 127.0.0.1 and a port of its own. TLS modes use a certificate authority and
// a server certificate for IP 127.0.0.1 that the fixture makes with the
// openssl command in its own temporary folder.
class SmtpFixture {
public:
    enum class Mode { Plain, StartTls, Tls };

    struct Options {
        Mode mode = Mode::Plain;
        QString login;        // with a login, AUTH is required
        QString password;
        QStringList refusedRecipients;
        // Takes the whole message after DATA, then never answers it.
        bool stallAfterData = false;
    };

    SmtpFixture();
    explicit SmtpFixture(Options options);
    ~SmtpFixture();

    SmtpFixture(const SmtpFixture &) = delete;
    SmtpFixture &operator=(const SmtpFixture &) = delete;

    bool isRunning() const { return port_ != 0; }
    quint16 port() const { return port_; }
    // The certificate of the authority that signed the server certificate.
    QString caFile() const { return folder_.filePath(QStringLiteral("ca.pem")); }
    // A second authority that signed nothing this server shows.
    QString foreignCaFile() const { return folder_.filePath(QStringLiteral("foreign-ca.pem")); }
    QString setupError() const { return setupError_; }

    // Messages received so far, oldest first.
    QList<ReceivedMail> mails() const;
    // Messages taken in by a server that stalls after DATA.
    int stalledMessages() const;
    // Runs the event loop until `count` messages arrived or the time is up.
    QList<ReceivedMail> waitForMails(int count, int timeoutMs = 15000) const;

    void stop();

private:
    bool makeCertificates();
    bool runOpenssl(const QStringList &arguments);

    Options options_;
    QTemporaryDir folder_;
    QString mailbox_;
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
    QString setupError_;
};

// A TCP server on 127.0.0.1 that accepts connections and never writes: an
// SMTP server that never greets. It counts the connections it accepted
// (while the event loop runs).
class SilentTcpServer {
public:
    SilentTcpServer();
    quint16 port() const { return server_.serverPort(); }
    int connections() const { return connections_; }

private:
    QTcpServer server_;
    int connections_ = 0;
};

// A port on 127.0.0.1 that nothing listens on (bound, read and released).
quint16 unusedLocalPort();

} // namespace kwx::test
