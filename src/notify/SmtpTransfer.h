#pragma once

#include "notify/MailComposer.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace kwx {

// How to reach the SMTP server. Texts as the mail server record holds them.
struct SmtpSettings {
    QString host;            // host name or IPv4 address
    QString port;            // decimal 1 .. 65535
    bool authenticate = false;   // AUTH LOGIN with userName and password
    QString secureMode;      // "1" TLS from the first byte, "2" STARTTLS required, other: plain
    QString userName;
    QString password;        // handed to libcurl only; never logged
    QString caFile;          // certificates to trust; "" uses the system's
    int connectTimeoutMs = 15000;
    int totalTimeoutMs = 60000;
};

// One SMTP transfer through libcurl's multi interface, driven by a timer on
// the calling thread's event loop: start() returns at once and finished()
// follows later, never from inside start(). Certificates are always
// verified; STARTTLS never falls back to plain text; no proxy is used.
// Recipients that the server refuses are left out: the mail goes to the
// others, and the transfer fails only when every recipient was refused.
class SmtpTransfer : public QObject {
    Q_OBJECT

public:
    explicit SmtpTransfer(QObject *parent = nullptr);
    ~SmtpTransfer() override;

    // Starts the transfer of `mail`. False (with `error`) when the settings
    // cannot be used (host or port invalid) or one is already running.
    bool start(const SmtpSettings &settings, const OutgoingMail &mail, QString *error);
    bool isRunning() const;
    // Aborts a running transfer; finished() is not emitted for it.
    void cancel();

signals:
    // `error` holds libcurl's reason and the last SMTP reply code; it never
    // holds the password or the AUTH exchange. `kind` names the failure
    // without its varying details ("libcurl 7, reply 0"): two failures of
    // one kind have the same cause. `refused`: the recipients the server
    // refused, in the order they were sent.
    void finished(bool sent, const QString &error, const QString &kind, const QStringList &refused);

private:
    void poll();

    struct Handles;
    std::unique_ptr<Handles> handles_;
    QTimer pollTimer_;
};

} // namespace kwx
