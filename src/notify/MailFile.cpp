#include "notify/MailFile.h"

#include "common/DateTimeText.h"
#include "common/IniFile.h"
#include "common/KwxError.h"
#include "common/TextHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace kwx {
namespace {

const QString kSection = QStringLiteral("Mail");
constexpr int kFieldBuffer = 256;
constexpr int kBodyBuffer = 10000;
// Five addresses of up to 256 characters and their separators fit easily.
constexpr int kRecipientBuffer = 8192;

QString canonicalFolder(const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(folder).absolutePath()) : canonical;
}

} // namespace

QString newMailFileName(const QDateTime &moment)
{
    return compactStamp(moment) + randomNumbersText(3) + QStringLiteral(".ini");
}

bool isMailFileName(const QString &name)
{
    static const QRegularExpression form(QStringLiteral("^[0-9]{17,23}\\.ini$"));
    return form.match(name).hasMatch();
}

bool isSameFolder(const QString &folder, const QString &other)
{
    return canonicalFolder(folder) == canonicalFolder(other);
}

bool isMailFilePath(const QString &path, const QString &cacheFolder)
{
    if (path.isEmpty() || cacheFolder.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    const QFileInfo entry(path);
    if (!isMailFileName(entry.fileName()))
        return false;
    // The name is checked above; the folder part must be the cache folder
    // itself, compared after resolving links and "..".
    if (!isSameFolder(entry.absolutePath(), cacheFolder))
        return false;
    if (entry.isSymLink())
        return false;
    return !entry.exists() || entry.isFile();
}

void writeMailFile(const QString &cacheFolder, const QString &fileName, const MailFileFields &fields)
{
    const QString finalPath = QDir(cacheFolder).filePath(fileName);
    const QString partPath = finalPath + QStringLiteral(".part");
    QFile::remove(partPath);
    const std::pair<const char *, const QString *> keys[] = {
        {"DATETIME", &fields.dateTime}, {"TO", &fields.to},       {"CC", &fields.cc},   {"BCC", &fields.bcc},
        {"TITLE", &fields.title},       {"BODY", &fields.body},   {"ATT", &fields.att},
    };
    for (const auto &[key, value] : keys) {
        if (toSETIniFile(kSection, QString::fromLatin1(key), *value, partPath).isEmpty()) {
            QFile::remove(partPath);
            throw KwxError(kErrorFile, QStringLiteral("Path/File access error: the mail file could not be written"));
        }
    }
    // rename() never replaces an existing file.
    if (!QFile::rename(partPath, finalPath)) {
        QFile::remove(partPath);
        throw KwxError(kErrorFile, QStringLiteral("Path/File access error: the mail file could not be put in place"));
    }
}

MailFileFields readMailFile(const QString &path)
{
    MailFileFields fields;
    toGETIniFile(kSection, QStringLiteral("TO"), fields.to, path, kRecipientBuffer);
    toGETIniFile(kSection, QStringLiteral("CC"), fields.cc, path, kFieldBuffer);
    toGETIniFile(kSection, QStringLiteral("BCC"), fields.bcc, path, kFieldBuffer);
    toGETIniFile(kSection, QStringLiteral("TITLE"), fields.title, path, kFieldBuffer);
    toGETIniFile(kSection, QStringLiteral("DATETIME"), fields.dateTime, path, kFieldBuffer);
    toGETIniFile(kSection, QStringLiteral("BODY"), fields.body, path, kBodyBuffer);
    toGETIniFile(kSection, QStringLiteral("ATT"), fields.att, path, kFieldBuffer);
    return fields;
}

bool deleteMailFile(const QString &path, const QString &cacheFolder)
{
    if (!isMailFilePath(path, cacheFolder))
        return false;
    QFile::remove(path);
    return true;
}

} // namespace kwx
