#include "database/DriverConfiguration.h"

#include "common/KwxError.h"
#include "common/PrintableText.h"
#include "common/ProgramFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kwx {
namespace {

bool inUse = false;

// The driver manager's trace is off here, in the list it reads first: a
// user's own ~/.odbcinst.ini with Trace=Yes is read as well, and its trace
// would keep every statement.
const QByteArray kDriverList = "[ODBC]\n"
                               "Trace=No\n"
                               "\n"
                               "[PostgreSQL Unicode]\n"
                               "Description=PostgreSQL ODBC driver (Unicode), the program's own entry\n"
                               "Driver=psqlodbcw.so\n"
                               "Debug=0\n"
                               "CommLog=0\n";
// The list earlier versions of the program wrote: replaced without a copy.
const QByteArray kEarlierDriverList = kDriverList.mid(kDriverList.indexOf("[PostgreSQL Unicode]"));

bool failWith(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString ownDriverConfigurationFolder()
{
    return programFolder() + QStringLiteral("/odbc");
}

bool useOwnDriverConfiguration(const QString &folder, QString *error, QString *savedCopy)
{
    if (savedCopy)
        savedCopy->clear();
    const QByteArray path = QFile::encodeName(QDir::cleanPath(QDir(folder).absolutePath()));
    const QString shown = printableText(QFile::decodeName(path));
    // A program folder not made yet is made here, as the error log would
    // make it, so that the first run on it opens its connections.
    QDir().mkpath(QFileInfo(QFile::decodeName(path)).path());
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return failWith(error, QStringLiteral("cannot make the folder %1 of the driver's configuration: %2").arg(shown, systemError()));
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0)
        return failWith(error, QStringLiteral("cannot examine %1: %2").arg(shown, systemError()));
    // A folder another user could write into would let that user turn the
    // driver's logs on.
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return failWith(error, QStringLiteral("%1 is not a folder of this user").arg(shown));
    if ((status.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return failWith(error, QStringLiteral("cannot make %1 private: %2").arg(shown, systemError()));

    const QString listPath = QFile::decodeName(path) + QStringLiteral("/odbcinst.ini");
    QFile current(listPath);
    const bool exists = current.open(QIODevice::ReadOnly);
    const QByteArray content = exists ? current.readAll() : QByteArray();
    const bool same = exists && content == kDriverList;
    current.close();
    if (exists && !same && content != kEarlierDriverList) {
        // Never replaced unseen: the old list is kept beside the new one. A
        // name taken already (two starts in one second) is never replaced
        // either; a list another start has just moved is gone already.
        const QString saved = listPath + QStringLiteral(".saved-")
                              + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        if (::renameat2(AT_FDCWD, QFile::encodeName(listPath).constData(), AT_FDCWD,
                        QFile::encodeName(saved).constData(), RENAME_NOREPLACE)
            == 0) {
            if (savedCopy)
                *savedCopy = saved;
        } else if (errno != ENOENT) {
            return failWith(error, QStringLiteral("cannot keep %1 as %2: %3")
                                       .arg(printableText(listPath), printableText(saved), systemError()));
        }
    }
    if (!same) {
        QSaveFile list(listPath);
        if (!list.open(QIODevice::WriteOnly) || list.write(kDriverList) != kDriverList.size() || !list.commit())
            return failWith(error, QStringLiteral("cannot write %1: %2").arg(printableText(listPath), list.errorString()));
    }
    ::setenv("ODBCSYSINI", path.constData(), 1);
    ::unsetenv("ODBCINSTINI");
    inUse = true;
    return true;
}

void requireOwnDriverConfiguration()
{
    if (!inUse)
        raiseError(kErrorConnectionState, QStringLiteral("the program's own driver configuration is not in use"));
}

} // namespace kwx
