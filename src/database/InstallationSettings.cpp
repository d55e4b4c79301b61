#include "database/InstallationSettings.h"

#include "common/ErrorLog.h"
#include "common/IniFile.h"
#include "common/KwxError.h"
#include "common/PrintableText.h"
#include "common/ProgramFolder.h"
#include "database/SmtpPasswordProtection.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <sys/stat.h>

namespace kwx {
namespace {

// Shipped defaults of the installation.
const QString kDefaultHost = QStringLiteral("127.0.0.1");
constexpr int kDefaultPort = 5432;
const QString kDefaultDatabasePassword = QStringLiteral("vnt-58");
const QString kDefaultPasswordDigest = QStringLiteral("0B1D2E3F4A5B6C7D8E9F0A1B2C3D4E5F");
const QString kDefaultResetCommandPassword = QStringLiteral("73619428");
const QString kDefaultSuperuserPassword = QStringLiteral("7hjk8UIO");

const QString kNull = QStringLiteral("#NULL");

// The INI reader and writer work on single bytes. A value that is valid
// UTF-8 is read as UTF-8 (as an editor on this system writes the file, and
// as this program writes it); any other as Latin-1, as earlier versions of
// the program wrote non-ASCII characters. So a password reads as the file
// shows it.
QString fromFileBytes(const QString &bytes)
{
    const QByteArray raw = bytes.toLatin1();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(raw);
    return utf8.hasError() ? bytes : decoded;
}

QString toFileBytes(const QString &value)
{
    return QString::fromLatin1(value.toUtf8());
}
constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;

} // namespace

InstallationSettings::InstallationSettings(QString folder) : path_(folder + QLatin1Char('/') + kFileName) {}

InstallationSettings::InstallationSettings() : InstallationSettings(programFolder()) {}

QString InstallationSettings::read(const QString &section, const QString &key, const QString &fallback) const
{
    if (!QFile::exists(path_))
        return fallback;
    // The file holds secrets: keep it to its owner, whoever made it.
    if (QFile::permissions(path_) & ~(kOwnerOnly | QFile::ReadUser | QFile::WriteUser))
        QFile::setPermissions(path_, kOwnerOnly);
    QString value;
    if (toGETIniFile(section, key, value, path_, 1024).isEmpty() || value == kNull)
        return fallback;
    return fromFileBytes(value);
}

bool InstallationSettings::write(const QString &section, const QString &key, const QString &value) const
{
    // Whatever file the writer makes (also a temporary one renamed over the
    // old) is born readable by its owner only.
    const mode_t previous = ::umask(077);
    if (!QFile::exists(path_)) {
        QFile file(path_);
        if (file.open(QIODevice::WriteOnly))
            file.close();
    }
    QFile::setPermissions(path_, kOwnerOnly);
    const bool written = !toSETIniFile(section, key, QLatin1Char('"') + toFileBytes(value) + QLatin1Char('"'), path_).isEmpty();
    QFile::setPermissions(path_, kOwnerOnly);
    ::umask(previous);
    if (!written) {
        logError(QStringLiteral("InstallationSettings"), kErrorFile,
                 QStringLiteral("Cannot write ") + key + QStringLiteral(" of [") + section + QStringLiteral("] in ")
                     + printableText(path_));
    }
    return written;
}

ServerAddress InstallationSettings::databaseServer() const
{
    ServerAddress server;
    server.host = read(QStringLiteral("Database"), QStringLiteral("Host"), kDefaultHost);
    const QString portText = read(QStringLiteral("Database"), QStringLiteral("Port"), QString::number(kDefaultPort));
    // Decimal digits only: a leading 0 reads as octal to PostgreSQL and
    // bash, and any other number would reach another server than the one
    // meant. Such a Port names no server at all.
    static const QRegularExpression decimal(QStringLiteral("^[1-9][0-9]{0,4}$"));
    if (decimal.match(portText).hasMatch() && portText.toInt() <= 65535) {
        server.port = portText.toInt();
    } else {
        server.port = 0;
        server.unusable = QStringLiteral("Port of [Database] in %1 is \"%2\", not a port number: write a whole number "
                                         "from 1 to 65535 without leading zeros")
                              .arg(printableText(path_), printableText(portText));
    }
    return server;
}

bool InstallationSettings::exists() const
{
    return QFileInfo::exists(path_);
}

QString InstallationSettings::databasePassword() const
{
    return read(QStringLiteral("Database"), QStringLiteral("Password"), kDefaultDatabasePassword);
}

QString InstallationSettings::defaultPasswordDigest() const
{
    return read(QStringLiteral("Defaults"), QStringLiteral("PasswordDigest"), kDefaultPasswordDigest);
}

QString InstallationSettings::resetCommandPassword() const
{
    return read(QStringLiteral("Groups"), QStringLiteral("ResetCommandPassword"), kDefaultResetCommandPassword);
}

QString InstallationSettings::superuserPassword() const
{
    return read(QStringLiteral("Setup"), QStringLiteral("SuperuserPassword"), kDefaultSuperuserPassword);
}

QString InstallationSettings::smtpCaFile() const
{
    return read(QStringLiteral("Mail"), QStringLiteral("CaFile"), QString());
}

QByteArray InstallationSettings::smtpPasswordKey() const
{
    const QString stored = read(QStringLiteral("Mail"), QStringLiteral("SmtpPasswordKey"), QString());
    if (!stored.isEmpty()) {
        const auto decoded = QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && decoded.decoded.size() == kSmtpPasswordKeySize)
            return decoded.decoded;
        // A damaged key is not replaced: passwords stored under it would be
        // lost for good.
        raiseError(kErrorInvalidCall, QStringLiteral("The SMTP password key in ") + printableText(path_) + QStringLiteral(" is damaged"));
    }
    const QByteArray key = newSmtpPasswordKey();
    if (!write(QStringLiteral("Mail"), QStringLiteral("SmtpPasswordKey"), QString::fromLatin1(key.toBase64())))
        raiseError(kErrorFile, QStringLiteral("Cannot store the SMTP password key in ") + printableText(path_));
    return key;
}

bool InstallationSettings::setDatabaseServer(const ServerAddress &server) const
{
    return write(QStringLiteral("Database"), QStringLiteral("Host"), server.host)
           && write(QStringLiteral("Database"), QStringLiteral("Port"), QString::number(server.port));
}

bool InstallationSettings::setDatabasePassword(const QString &password) const
{
    return write(QStringLiteral("Database"), QStringLiteral("Password"), password);
}

bool InstallationSettings::setDefaultPasswordDigest(const QString &digest) const
{
    return write(QStringLiteral("Defaults"), QStringLiteral("PasswordDigest"), digest);
}

bool InstallationSettings::setResetCommandPassword(const QString &password) const
{
    return write(QStringLiteral("Groups"), QStringLiteral("ResetCommandPassword"), password);
}

bool InstallationSettings::setSuperuserPassword(const QString &password) const
{
    return write(QStringLiteral("Setup"), QStringLiteral("SuperuserPassword"), password);
}

} // namespace kwx
