#include "common/TextFile.h"

#include "common/ErrorLog.h"
#include "common/FilePath.h"
#include "common/KwxError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kwx {

namespace {

// Error numbers of the file failures, as the error log has always shown them.
constexpr long kErrorBadFileMode = 54;
constexpr long kErrorFileNotFound = 53;
constexpr long kErrorPastEndOfFile = 62;
constexpr long kErrorPermissionDenied = 70;
constexpr long kErrorPathNotFound = 76;

bool fitsSingleByte(const QString &text)
{
    for (const QChar character : text)
        if (character.unicode() > 0xFF)
            return false;
    return true;
}

QString writeText(const QString &procedure, const QString &file, const QString &text, int ioMode)
{
    if (!isUsablePath(procedure, {file}))
        return QString();
    if (ioMode != kTextForWriting && ioMode != kTextForAppending) {
        logError(procedure, kErrorBadFileMode, QStringLiteral("Bad file mode : ") + QString::number(ioMode));
        return QString();
    }
    const QFileInfo info(file);
    if (!info.absoluteDir().exists()) {
        logError(procedure, kErrorPathNotFound, QStringLiteral("Path not found : ") + file);
        return QString();
    }
    // Refused rather than written with "?" in place of the character.
    if (!fitsSingleByte(text)) {
        logError(procedure, kErrorInvalidCall,
                 QStringLiteral("Invalid procedure call or argument : a character outside single-byte text : ") + file);
        return QString();
    }
    const QByteArray bytes = text.toLatin1();
    QFile stream(file);
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | (ioMode == kTextForAppending ? QIODevice::Append : QIODevice::Truncate);
    if (!stream.open(mode)) {
        logError(procedure, kErrorPermissionDenied, QStringLiteral("Permission denied : ") + file);
        return QString();
    }
    const bool written = stream.write(bytes) == bytes.size();
    stream.close();
    if (!written || stream.error() != QFileDevice::NoError) {
        logError(procedure, kErrorFile, QStringLiteral("Path/File access error : ") + file);
        return QString();
    }
    return file;
}

} // namespace

QString toSETTextFile(const QString &file, const QStringList &lines, int ioMode)
{
    return writeText(QStringLiteral("toSETTextFile"), file, lines.join(QStringLiteral("\r\n")), ioMode);
}

QString toSETTextFile_SingleLine(const QString &file, const QString &text, int ioMode)
{
    return writeText(QStringLiteral("toSETTextFile_SingleLine"), file, text, ioMode);
}

QString toGETTextFile(const QString &file, QStringList &lines)
{
    lines.clear();
    if (!isUsablePath(QStringLiteral("toGETTextFile"), {file}))
        return QString();
    QFile stream(file);
    if (!QFileInfo(file).isFile() || !stream.open(QIODevice::ReadOnly)) {
        logError(QStringLiteral("toGETTextFile"), kErrorFileNotFound, QStringLiteral("File not found : ") + file);
        return QString();
    }
    const QByteArray content = stream.readAll();
    if (stream.error() != QFileDevice::NoError) {
        logError(QStringLiteral("toGETTextFile"), kErrorFile, QStringLiteral("Path/File access error : ") + file);
        return QString();
    }
    if (content.isEmpty()) {
        logError(QStringLiteral("toGETTextFile"), kErrorPastEndOfFile, QStringLiteral("Input past end of file : ") + file);
        return QString();
    }
    qsizetype start = 0;
    while (true) {
        const qsizetype end = content.indexOf('\n', start);
        if (end < 0) {
            lines.append(QString::fromLatin1(content.mid(start)));
            break;
        }
        const qsizetype textEnd = end > start && content.at(end - 1) == '\r' ? end - 1 : end;
        lines.append(QString::fromLatin1(content.mid(start, textEnd - start)));
        start = end + 1;
    }
    return file;
}

} // namespace kwx
