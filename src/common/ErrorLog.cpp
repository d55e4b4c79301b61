#include "common/ErrorLog.h"

#include "common/DateTimeText.h"
#include "common/KwxError.h"
#include "common/ProgramFolder.h"

#include <QDir>
#include <QFile>

namespace kwx {

QString toWriteErrorLog(const QString &line)
{
    const QString folder = programFolder() + QStringLiteral("/Error");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/errlog_") + dayStamp() + QStringLiteral(".txt");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return QString();
    // One call, one line: a line break inside the text (a driver's multi-line
    // message, a device text) would forge or split lines, so it becomes a blank.
    QString text = line;
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Single-byte text: characters outside Latin-1 become "?".
    const QByteArray bytes = text.toLatin1() + QByteArrayLiteral("\r\n");
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    if (!written || file.error() != QFileDevice::NoError)
        return QString();
    return path;
}

void logError(const QString &procedure, long number, const QString &description)
{
    toWriteErrorLog(procedure + QStringLiteral(", ") + QString::number(number) + QStringLiteral(", ") + description);
}

void logErrorNumber(const QString &procedure, ErrorNumber number, const QString &detail)
{
    logError(procedure, number, errorDescription(number, detail));
}

void logError(const QString &procedure, const std::exception &error)
{
    if (const auto *own = dynamic_cast<const KwxError *>(&error))
        logError(procedure, own->number(), own->description());
    else
        logError(procedure, 0, QString::fromUtf8(error.what()));
}

} // namespace kwx
