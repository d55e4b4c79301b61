#pragma once

#include "database/ConnectionString.h"

#include <QByteArray>
#include <QString>

namespace kwx {

// The settings of the installation that stay out of the database, in one
// INI file beside Config.ini, readable by the service's user only (0600):
//
//   [Database]  Host, Port, Password      the login kwx-02 and its server
//   [Defaults]  PasswordDigest            digest of the first accounts and groups
//   [Groups]    ResetCommandPassword      the groups' reset command password
//   [Setup]     SuperuserPassword         the wizard's preset for "postgres"
//   [Mail]      SmtpPasswordKey           base64 key protecting the stored SMTP password
//   [Mail]      CaFile                    certificates the mail sender trusts ("" the system's)
//
// A missing file or key reads as the shipped default; the SMTP password key
// has none and is made (32 random bytes) the first time it is needed.
// Values are written between double quotes so that blanks and quotes at
// their ends survive the INI reader, in UTF-8. A value is read as UTF-8
// when it is valid UTF-8, else as Latin-1 (what earlier versions wrote), so
// a password edited into the file reads as the file shows it. No value is
// ever logged.
class InstallationSettings {
public:
    static inline const QString kFileName = QStringLiteral("Installation.ini");

    // `folder` is the program folder (Config.ini's folder).
    explicit InstallationSettings(QString folder);
    // In the program folder.
    InstallationSettings();

    QString filePath() const { return path_; }
    // Whether the file is there (a missing one reads as the shipped defaults).
    bool exists() const;

    // A Port that is not a port number (decimal, 1 to 65535, no leading 0)
    // gives an address whose `unusable` names the file, the key and the
    // value: every connection to it is refused with that text.
    ServerAddress databaseServer() const;
    QString databasePassword() const;
    QString defaultPasswordDigest() const;
    QString resetCommandPassword() const;
    QString superuserPassword() const;
    // The CA certificate file for the SMTP server's TLS; "" uses the system's.
    QString smtpCaFile() const;
    // Throws KwxError when the key can neither be read nor made and stored.
    QByteArray smtpPasswordKey() const;

    // Each answers false (with an error-log line naming the key, never the
    // value) when the file cannot be written.
    bool setDatabaseServer(const ServerAddress &server) const;
    bool setDatabasePassword(const QString &password) const;
    bool setDefaultPasswordDigest(const QString &digest) const;
    bool setResetCommandPassword(const QString &password) const;
    bool setSuperuserPassword(const QString &password) const;

private:
    QString read(const QString &section, const QString &key, const QString &fallback) const;
    bool write(const QString &section, const QString &key, const QString &value) const;

    QString path_;
};

} // namespace kwx
