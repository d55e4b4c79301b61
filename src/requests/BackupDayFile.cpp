/*
 * Splits and builds the quoted cells of a backup line, and reads a whole day file into lines, with
 * a state that tells a missing day from an unreadable one.
 */
#include "requests/BackupDayFile.h"

#include <QFile>
#include <QFileInfo>

namespace kwx {

namespace {
const QString kCellStart = QStringLiteral("=\"");
const QString kCellJoint = QStringLiteral("\",=\"");
} // namespace

QStringList backupCellValues(const QString &line)
{
    // At least three characters: in a bare =" the one quote would pass as both start and end.
    if (line.size() < kCellStart.size() + 1 || !line.startsWith(kCellStart) || !line.endsWith(QLatin1Char('"')))
        return {};
    // From ="a",="b" this leaves a",="b, which the joint splits into a and b.
    const QString inner = line.mid(kCellStart.size(), line.size() - kCellStart.size() - 1);
    return inner.split(kCellJoint);
}

QString backupCell(const QString &value)
{
    return kCellStart + value + QLatin1Char('"');
}

BackupDayFile readBackupDayFile(const QString &path, qint64 maximumBytes)
{
    BackupDayFile day;
    const QFileInfo entry(path);
    // exists() follows links, so a dangling link counts as Unreadable, not Missing.
    if (!entry.exists() && !entry.isSymLink())
        return day;
    day.state = BackupDayFile::State::Unreadable;
    if (!entry.isFile() || entry.size() > maximumBytes)
        return day;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return day;
    // The extra byte reveals a file that grew past the bound after the size test.
    const QByteArray content = file.read(maximumBytes + 1);
    if (file.error() != QFileDevice::NoError || content.size() > maximumBytes)
        return day;
    const QString text = QString::fromLatin1(content);
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.isEmpty())
            day.lines.append(line);
    }
    day.state = day.lines.isEmpty() ? BackupDayFile::State::Empty : BackupDayFile::State::Read;
    return day;
}

} // namespace kwx
