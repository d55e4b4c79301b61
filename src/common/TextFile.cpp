/*
 * Reads and writes whole text files as single-byte Latin-1 text. Both writers go through writeText
 * and pass their own name, so a failure is logged under the function the caller used. Path, mode,
 * folder and characters are checked before the file is opened, because opening it may already
 * empty it. The reader takes in the whole content first and splits it into lines only after the
 * read has succeeded.
 */
#include "common/TextFile.h"

#include "common/ErrorLog.h"
#include "common/PrintableText.h"
#include "common/FilePath.h"
#include "common/KwxError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kwx {

namespace {

// Looks at UTF-16 units: a character beyond U+FFFF is refused through its two surrogates, which
// both lie above 0xFF.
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
        logErrorNumber(procedure, kErrorBadFileMode, QString::number(ioMode));
        return QString();
    }
    const QFileInfo info(file);
    if (!info.absoluteDir().exists()) {
        logErrorNumber(procedure, kErrorPathNotFound, printableText(file));
        return QString();
    }
    // Refused rather than written with "?" in place of the character.
    if (!fitsSingleByte(text)) {
        logErrorNumber(procedure, kErrorInvalidCall, QStringLiteral("a character outside single-byte text : ") + printableText(file));
        return QString();
    }
    // With all units at or below 0xFF this gives one byte per unit, so nothing is replaced.
    const QByteArray bytes = text.toLatin1();
    QFile stream(file);
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | (ioMode == kTextForAppending ? QIODevice::Append : QIODevice::Truncate);
    if (!stream.open(mode)) {
        logErrorNumber(procedure, kErrorPermissionDenied, printableText(file));
        return QString();
    }
    const bool written = stream.write(bytes) == bytes.size();
    stream.close();
    // write may only fill the buffer and close flushes it, so the error is asked for after close.
    // On this failure the file may already be emptied or hold a part of the text.
    if (!written || stream.error() != QFileDevice::NoError) {
        logErrorNumber(procedure, kErrorFile, printableText(file));
        return QString();
    }
    return file;
}

} // namespace

QString toSETTextFile(const QString &file, const QStringList &lines, int ioMode)
{
    // No break is put before the first line: appending "b" to a file that ends in "a" gives "ab".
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
    // isFile also turns away a folder; a file that exists but cannot be opened is logged as not
    // found too.
    if (!QFileInfo(file).isFile() || !stream.open(QIODevice::ReadOnly)) {
        logErrorNumber(QStringLiteral("toGETTextFile"), kErrorFileNotFound, printableText(file));
        return QString();
    }
    const QByteArray content = stream.readAll();
    if (stream.error() != QFileDevice::NoError) {
        logErrorNumber(QStringLiteral("toGETTextFile"), kErrorFile, printableText(file));
        return QString();
    }
    if (content.isEmpty()) {
        logErrorNumber(QStringLiteral("toGETTextFile"), kErrorPastEndOfFile, printableText(file));
        return QString();
    }
    qsizetype start = 0;
    while (true) {
        const qsizetype end = content.indexOf('\n', start);
        if (end < 0) {
            lines.append(QString::fromLatin1(content.mid(start)));
            break;
        }
        // The test end > start keeps an empty line from looking at the byte before its own start.
        // "a\r\nb\n" gives "a", "b" and "".
        const qsizetype textEnd = end > start && content.at(end - 1) == '\r' ? end - 1 : end;
        lines.append(QString::fromLatin1(content.mid(start, textEnd - start)));
        start = end + 1;
    }
    return file;
}

} // namespace kwx
