/*
 * Stores queued mails as INI files in a cache folder and reads, checks, sets aside and deletes
 * them. A new mail is written under a temporary name, synced and then renamed, so a file with a
 * proper mail name has its full content. Renames never replace an existing entry, and a clash
 * leads to another name. Reading does no checking of its own: the fields go through mailFileDefect
 * to learn whether they can be sent. Deleting first tests that the path is a mail file of the
 * given folder.
 */
#include "notify/MailFile.h"

#include "common/DateTimeText.h"
#include "common/IniFile.h"
#include "common/KwxError.h"
#include "common/TextHelpers.h"

#include "notify/MailComposer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kwx {
namespace {

const QString kSection = QStringLiteral("Mail");
constexpr int kFieldBuffer = 256;
constexpr int kBodyBuffer = 10000;
// Five addresses of up to 256 characters and their separators fit easily.
constexpr int kRecipientBuffer = 8192;

// A field with this text counts as a missing key in mailFileDefect; an empty value is a different
// case and does not.
const QString kMissingValue = QStringLiteral("#NULL");
const QString kPartSuffix = QStringLiteral(".part");
// Draws of a free name before giving up: a folder where a thousand draws
// are all taken is not usable.
constexpr int kMaxDraws = 1000;

// Only builds the error; the caller has to throw it.
KwxError writeFailure(const QString &reason)
{
    return KwxError(kErrorFile, errorDescription(kErrorFile, reason));
}

// An open folder, closed on every way out.
class FolderHandle {
public:
    // A folder that cannot be opened leaves the descriptor negative instead of raising, so users
    // must test fd() first. While it is open, calls relative to it stay in the same folder even if
    // its path is renamed.
    explicit FolderHandle(const QString &folder)
        : fd_(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    ~FolderHandle()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    FolderHandle(const FolderHandle &) = delete;
    FolderHandle &operator=(const FolderHandle &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// True when the folder has an entry of that name, whatever it is.
bool hasEntry(int folder, const QByteArray &name)
{
    struct stat status {};
    // An error other than "no such entry" counts as taken, so a name is treated as free only when
    // that is certain. A link counts as an entry even if its target is gone.
    return ::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Renames `from` to `to` inside the folder unless `to` exists; never replaces
// and never follows a link at `to`. errno tells why it failed.
bool renameWithoutReplacing(int folder, const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(folder, from.constData(), folder, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // These two codes mean that the rename is not supported here; any other, such as EEXIST, is a
    // real answer and goes to the caller in errno.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without that rename: a hard link fails on any existing
    // entry just the same.
    if (::linkat(folder, from.constData(), folder, to.constData(), 0) != 0)
        return false;
    ::unlinkat(folder, from.constData(), 0);
    return true;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    // A write may take only part of the bytes, so the loop goes on from the count reached. An
    // interrupted call is repeated; a result of 0 is a failure, which keeps the loop from running
    // forever.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

// The bytes of a mail file: section "Mail" and the seven keys, as the INI
// service writes them into a new file.
QByteArray mailFileContent(const MailFileFields &fields)
{
    const std::pair<const char *, const QString *> keys[] = {
        {"DATETIME", &fields.dateTime}, {"TO", &fields.to},     {"CC", &fields.cc},   {"BCC", &fields.bcc},
        {"TITLE", &fields.title},       {"BODY", &fields.body}, {"ATT", &fields.att},
    };
    QByteArray content = "[Mail]\r\n";
    for (const auto &[key, value] : keys) {
        for (const QChar character : *value) {
            const char16_t code = character.unicode();
            // A line break would end the value and let the rest be read as further keys, and a
            // character above 0xFF has no Latin-1 byte. Chr(30) and Chr(31) pass, since the fields
            // use them as separators.
            if (code == u'\r' || code == u'\n' || code == 0 || code > 0xFF)
                throw writeFailure(QStringLiteral("the %1 of the mail holds a line break, NUL or a character "
                                                  "outside Latin-1").arg(QString::fromLatin1(key)));
        }
        content += key;
        content += '=';
        content += value->toLatin1();
        content += "\r\n";
    }
    return content;
}

QString canonicalFolder(const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    // The canonical path is empty for a folder that does not exist; the cleaned absolute path then
    // stands in, so such folders are compared by their text.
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
    // Tested before exists(), which follows links: a link with a missing target would otherwise
    // look like a free name and be accepted.
    if (entry.isSymLink())
        return false;
    // A path with no file yet is accepted; a folder or other special entry with a fitting name is
    // not.
    return !entry.exists() || entry.isFile();
}

// Returns the bare file name, without the folder. An exception means that the mail was not stored,
// and the failing steps remove what they had created.
QString writeNewMailFile(const QString &cacheFolder, const QDateTime &moment, const MailFileFields &fields)
{
    // Built first, so an unusable field raises before the folder is touched.
    const QByteArray content = mailFileContent(fields);
    const FolderHandle folder(cacheFolder);
    if (folder.fd() < 0)
        throw writeFailure(QStringLiteral("the mail cache folder cannot be opened"));

    for (int draw = 0; draw < kMaxDraws; ++draw) {
        const QString name = newMailFileName(moment);
        const QByteArray finalName = QFile::encodeName(name);
        const QByteArray partName = QFile::encodeName(name + kPartSuffix);
        // An early test that saves writing a file in vain; the rename below still decides, as the
        // name may be taken in between.
        if (hasEntry(folder.fd(), finalName))
            continue;
        // O_EXCL makes the creation fail if the temporary name exists, so two writers cannot share
        // a file; the loser draws another name.
        const int fd = ::openat(folder.fd(), partName.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            throw writeFailure(QStringLiteral("the mail file could not be written"));
        }
        // The content is synced before the rename, so a crash cannot leave the final name on a
        // file whose data never reached the disk.
        const bool written = writeAll(fd, content) && ::fsync(fd) == 0;
        // Closed whether or not the write worked, and a failing close counts as a failed write.
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            ::unlinkat(folder.fd(), partName.constData(), 0);
            throw writeFailure(QStringLiteral("the mail file could not be written"));
        }
        if (!renameWithoutReplacing(folder.fd(), partName, finalName)) {
            // Saved at once because the removal below may overwrite errno.
            const int reason = errno;
            ::unlinkat(folder.fd(), partName.constData(), 0);
            if (reason == EEXIST)
                continue; // the name was taken since it was drawn
            throw writeFailure(QStringLiteral("the mail file could not be put in place"));
        }
        // Syncing the folder makes the new name itself durable. If that fails the file is taken
        // back, so a mail reported as failed is not sent later.
        if (::fsync(folder.fd()) != 0) {
            ::unlinkat(folder.fd(), finalName.constData(), 0);
            throw writeFailure(QStringLiteral("the mail cache folder could not be synced"));
        }
        return name;
    }
    throw writeFailure(QStringLiteral("no free mail file name in the mail cache folder"));
}

bool isTemporaryMailFileName(const QString &name)
{
    // The suffix test has to come first, as it ensures the name is long enough to be shortened. A
    // mail name followed by ".part" is accepted.
    return name.endsWith(kPartSuffix) && isMailFileName(name.chopped(kPartSuffix.size()));
}

// Returns the reason why a mail cannot be sent, or "" when it can. Missing keys are tested first,
// so an absent DATETIME is reported as missing and not as a bad date.
QString mailFileDefect(const MailFileFields &fields)
{
    const std::pair<const char *, const QString *> keys[] = {
        {"DATETIME", &fields.dateTime}, {"TO", &fields.to},     {"CC", &fields.cc},   {"BCC", &fields.bcc},
        {"TITLE", &fields.title},       {"BODY", &fields.body}, {"ATT", &fields.att},
    };
    QStringList missing;
    for (const auto &[key, value] : keys) {
        if (*value == kMissingValue)
            missing << QString::fromLatin1(key);
    }
    if (!missing.isEmpty())
        return QStringLiteral("key(s) missing: ") + missing.join(QStringLiteral(", "));
    if (!parseDateTimeText(fields.dateTime).isValid())
        return QStringLiteral("DATETIME is not a date");
    // One usable address is enough; composeMail leaves out the others.
    for (const QString &recipient : recipientsOf(fields.to)) {
        if (isSafeMailAddress(recipient))
            return QString();
    }
    return QStringLiteral("TO holds no usable address");
}

// Renames a mail file so that isMailFileName no longer accepts it, while its content is kept.
// Returns the new name, or "" when the rename failed.
QString setMailFileAside(const QString &cacheFolder, const QString &name)
{
    const FolderHandle folder(cacheFolder);
    if (folder.fd() < 0)
        return QString();
    const QByteArray from = QFile::encodeName(name);
    for (int attempt = 1; attempt <= 100; ++attempt) {
        // The first try adds ".damaged", the next ones ".damaged-2", ".damaged-3" and so on up to
        // "-100".
        const QString aside = name + QStringLiteral(".damaged") + (attempt == 1 ? QString() : QStringLiteral("-%1").arg(attempt));
        if (renameWithoutReplacing(folder.fd(), from, QFile::encodeName(aside))) {
            ::fsync(folder.fd());
            return aside;
        }
        // Only a taken name is worth another try; any other error would come back with each
        // suffix.
        if (errno != EEXIST)
            return QString();
    }
    return QString();
}

MailFileFields readMailFile(const QString &path)
{
    MailFileFields fields;
    // TO gets a larger size than the other short fields because it holds all recipient addresses
    // in one value.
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
    // A path outside the cache folder, a link or a foreign name ends here, before anything is
    // removed.
    if (!isMailFilePath(path, cacheFolder))
        return false;
    QFile::remove(path);
    return true;
}

} // namespace kwx
