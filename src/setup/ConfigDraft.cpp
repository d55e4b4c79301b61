/*
 * Replaces an INI file by way of a temporary copy in the same folder. prepare() copies the current
 * content, sets the keys in the copy and compares what it reads back; commit() renames the copy
 * over the target. draft_ is set only after every check has passed, so commit() takes a null
 * draft_ as "nothing prepared". Until then a local QTemporaryFile owns the copy and deletes it on
 * each failing return.
 */
#include "setup/ConfigDraft.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kwx::setup {

namespace {

// The buffer the values are read back with: longer than any value written.
constexpr int kReadBackBuffer = 4096;

QString errnoText(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

// The file a link names, followed to its end; the file itself otherwise.
QString linkTarget(const QString &file)
{
    QString target = file;
    // The limit of 40 ends the loop for links that point at each other.
    for (int hops = 0; hops < 40 && QFileInfo(target).isSymLink(); ++hops)
        target = QFileInfo(target).symLinkTarget();
    return target;
}

// Why an existing file cannot be replaced by a rename although its folder
// takes new files: "" when nothing is known against it.
QString replaceRefusal(const QString &file)
{
    const int descriptor = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    // A file that cannot be opened here proves nothing about the rename, so it counts as no
    // refusal.
    if (descriptor < 0)
        return QString();
    int flags = 0;
    // Not every file system has these flags; when the call fails, neither test below applies.
    const bool known = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(descriptor);
    if (known && (flags & FS_IMMUTABLE_FL))
        return QStringLiteral("it is immutable (chattr +i)");
    if (known && (flags & FS_APPEND_FL))
        return QStringLiteral("it may only be appended to (chattr +a)");
    return QString();
}

} // namespace

// file_ is declared before target_, so it is already set when linkTarget() reads it.
ConfigDraft::ConfigDraft(QString file) : file_(std::move(file)), target_(linkTarget(file_)) {}

// Defined here, where QTemporaryFile is a complete type, as the unique_ptr needs to delete it.
ConfigDraft::~ConfigDraft() = default;

bool ConfigDraft::prepare(const QList<IniKey> &keys, QString &error)
{
    draft_.reset();
    const QFileInfo target(target_);
    QByteArray content;
    if (target.exists()) {
        QFile existing(target_);
        if (!target.isFile() || !existing.open(QIODevice::ReadOnly)) {
            error = target.isFile() ? existing.errorString() : QStringLiteral("it is not a file");
            return false;
        }
        content = existing.readAll();
        error = replaceRefusal(target_);
        if (!error.isEmpty())
            return false;
    }
    // rename() works only within one file system, hence the same folder. Config.ini gives the
    // template ".Config.ini.XXXXXX", whose X's become a unique ending.
    auto draft = std::make_unique<QTemporaryFile>(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                                                  QStringLiteral(".XXXXXX"));
    if (!draft->open()) {
        error = draft->errorString();
        return false;
    }
    // QTemporaryFile creates its file for the owner alone; without this, other users could lose
    // their access after the rename.
    if (target.exists())
        draft->setPermissions(target.permissions());
    if (draft->write(content) != content.size() || !draft->flush() || ::fsync(draft->handle()) != 0) {
        error = draft->errorString();
        return false;
    }
    draft->close();
    if (toSETIniFileKeys(keys, draft->fileName()).isEmpty()) {
        error = QStringLiteral("its new version cannot be written beside it");
        return false;
    }
    for (const IniKey &key : keys) {
        QString read;
        toGETIniFile(key.section, key.key, read, draft->fileName(), kReadBackBuffer);
        if (read != key.value) {
            error = QStringLiteral("its new version does not read back [%1] %2").arg(key.section, key.key);
            return false;
        }
    }
    draft_ = std::move(draft);
    return true;
}

bool ConfigDraft::commit(QString &error)
{
    if (!draft_) {
        error = QStringLiteral("no new version was made");
        return false;
    }
    if (::rename(QFile::encodeName(draft_->fileName()).constData(), QFile::encodeName(target_).constData()) != 0) {
        error = errnoText(errno);
        draft_.reset();
        return false;
    }
    // After the rename nothing bears the draft's own name any more, so the destructor has nothing
    // to remove.
    draft_->setAutoRemove(false);
    draft_.reset();
    return true;
}

} // namespace kwx::setup
