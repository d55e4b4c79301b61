#include "common/IniFile.h"

#include "common/ErrorLog.h"
#include "common/PrintableText.h"
#include "common/FilePath.h"
#include "common/KwxError.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>

#include <optional>

namespace kwx {

namespace {

const QString kMissingValue = QStringLiteral("#NULL");

// The UTF-8 byte order mark that Windows editors put before the first line.
// It is not part of the first line: skipped when read, kept when written.
const QByteArray kByteOrderMark = "\xEF\xBB\xBF";

QByteArray withoutByteOrderMark(const QByteArray &content)
{
    return content.startsWith(kByteOrderMark) ? content.mid(kByteOrderMark.size()) : content;
}

// One line of the file: its text and the line break that followed it (CR LF,
// LF, CR, or none for the last line), so the file can be written back as it
// was read.
struct IniLine {
    QByteArray text;
    QByteArray lineBreak;
};

bool isBlank(char character)
{
    return character == ' ' || character == '\t';
}

QByteArray trimBlanks(const QByteArray &text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && isBlank(text.at(first)))
        ++first;
    while (last > first && isBlank(text.at(last - 1)))
        --last;
    return text.mid(first, last - first);
}

// Names given by the caller are trimmed as the names found in the file are,
// so " k " and "k" name one key.
QString trimBlanks(const QString &name)
{
    qsizetype first = 0;
    qsizetype last = name.size();
    while (first < last && (name.at(first) == u' ' || name.at(first) == u'\t'))
        ++first;
    while (last > first && (name.at(last - 1) == u' ' || name.at(last - 1) == u'\t'))
        --last;
    return name.mid(first, last - first);
}

QList<IniLine> splitLines(const QByteArray &content)
{
    QList<IniLine> lines;
    qsizetype start = 0;
    while (start < content.size()) {
        qsizetype end = start;
        while (end < content.size() && content.at(end) != '\r' && content.at(end) != '\n')
            ++end;
        IniLine line{content.mid(start, end - start), {}};
        if (end < content.size()) {
            const bool crlf = content.at(end) == '\r' && end + 1 < content.size() && content.at(end + 1) == '\n';
            line.lineBreak = content.mid(end, crlf ? 2 : 1);
        }
        start = end + line.lineBreak.size();
        lines.append(line);
    }
    return lines;
}

// The section name of a "[name]" line (trimmed), or nothing for other lines.
std::optional<QByteArray> sectionName(const QByteArray &line)
{
    const QByteArray trimmed = trimBlanks(line);
    if (!trimmed.startsWith('['))
        return std::nullopt;
    const qsizetype close = trimmed.indexOf(']');
    return trimBlanks(trimmed.mid(1, close < 0 ? -1 : close - 1));
}

// The key of a "key=value" line (trimmed); nothing for comments and for
// lines without "=".
std::optional<QByteArray> keyName(const QByteArray &line)
{
    const QByteArray trimmed = trimBlanks(line);
    const qsizetype equals = trimmed.indexOf('=');
    if (equals < 0 || trimmed.startsWith(';'))
        return std::nullopt;
    return trimBlanks(trimmed.left(equals));
}

QByteArray valueOf(const QByteArray &line)
{
    QByteArray value = trimBlanks(line.mid(line.indexOf('=') + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value;
}

bool sameName(const QByteArray &left, const QString &right)
{
    return QString::fromLatin1(left).compare(right, Qt::CaseInsensitive) == 0;
}

// Where a key is, or where it would go.
struct KeyPlace {
    qsizetype keyLine = -1;          // the line holding the key
    // The last key line (or the header) of the first matching section: blank
    // lines and comments after it stay with what follows.
    qsizetype lastLineOfSection = -1;
};

KeyPlace findKey(const QList<IniLine> &lines, const QString &section, const QString &key)
{
    KeyPlace place;
    bool inSection = false;
    bool inFirstSection = false;
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const QByteArray &text = lines.at(index).text;
        if (const auto name = sectionName(text)) {
            inSection = sameName(*name, section);
            inFirstSection = inSection && place.lastLineOfSection < 0;
            if (inFirstSection)
                place.lastLineOfSection = index;
            continue;
        }
        if (!inSection)
            continue;
        const auto name = keyName(text);
        if (inFirstSection && name)
            place.lastLineOfSection = index;
        if (name && sameName(*name, key)) {
            place.keyLine = index;
            return place;
        }
    }
    return place;
}

bool fitsSingleByte(const QString &text)
{
    for (const QChar character : text)
        if (character.unicode() > 0xFF)
            return false;
    return true;
}

// Why a write is refused, or "" when it may go ahead. REQUIRES: the section
// and key trimmed of blanks.
QString refusal(const QString &section, const QString &key, const QString &value)
{
    const auto hasLineBreakOrNul = [](const QString &text) {
        return text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(0));
    };
    if (hasLineBreakOrNul(section) || hasLineBreakOrNul(key) || hasLineBreakOrNul(value))
        return QStringLiteral("line break or NUL in the section, key or value");
    if (section.contains(u']'))
        return QStringLiteral("\"]\" in the section name");
    if (key.contains(u'=') || key.startsWith(u'[') || key.startsWith(u';'))
        return QStringLiteral("\"=\" in the key or a key starting with \"[\" or \";\"");
    if (!fitsSingleByte(section) || !fitsSingleByte(key) || !fitsSingleByte(value))
        return QStringLiteral("a character outside single-byte text");
    return QString();
}

// Puts key=value into the lines: in place of the key's value, after the last
// key of the section, or in a new section at the end.
// REQUIRES: the section and key trimmed of blanks and not refused.
void setKey(QList<IniLine> &lines, const QString &section, const QString &key, const QString &value,
            const QByteArray &lineBreak)
{
    const QByteArray keyBytes = key.toLatin1();
    const QByteArray valueBytes = value.toLatin1();
    const KeyPlace place = findKey(lines, section, key);
    if (place.keyLine >= 0) {
        QByteArray &text = lines[place.keyLine].text;
        text = text.left(text.indexOf('=') + 1) + valueBytes;
    } else if (place.lastLineOfSection >= 0) {
        IniLine &after = lines[place.lastLineOfSection];
        if (after.lineBreak.isEmpty())
            after.lineBreak = lineBreak;
        lines.insert(place.lastLineOfSection + 1, IniLine{keyBytes + '=' + valueBytes, lineBreak});
    } else {
        if (!lines.isEmpty() && lines.back().lineBreak.isEmpty())
            lines.back().lineBreak = lineBreak;
        lines.append(IniLine{'[' + section.toLatin1() + ']', lineBreak});
        lines.append(IniLine{keyBytes + '=' + valueBytes, lineBreak});
    }
}

} // namespace

QString toSETIniFile(const QString &section, const QString &key, const QString &value, const QString &file)
{
    return toSETIniFileKeys({IniKey{section, key, value}}, file);
}

QString toSETIniFileKeys(const QList<IniKey> &keys, const QString &file)
{
    if (!isUsablePath(QStringLiteral("toSETIniFile"), {file}))
        return QString();
    for (const IniKey &each : keys) {
        const QString refused = refusal(trimBlanks(each.section), trimBlanks(each.key), each.value);
        if (refused.isEmpty())
            continue;
        // The value is never logged (it may be a secret); the names are shown
        // as they are, escaped where not printable, so the log keeps one line.
        logErrorNumber(QStringLiteral("toSETIniFile"), kErrorInvalidCall,
                       refused + QStringLiteral(" [") + printableText(trimBlanks(each.section)) + QStringLiteral("] ")
                           + printableText(trimBlanks(each.key)));
        return QString();
    }

    QByteArray content;
    if (QFileInfo::exists(file)) {
        QFile existing(file);
        if (!existing.open(QIODevice::ReadOnly))
            return QString();
        content = existing.readAll();
        if (existing.error() != QFileDevice::NoError)
            return QString();
    }

    const bool byteOrderMark = content.startsWith(kByteOrderMark);
    QList<IniLine> lines = splitLines(withoutByteOrderMark(content));
    QByteArray lineBreak = "\r\n";
    for (const IniLine &line : lines) {
        if (!line.lineBreak.isEmpty()) {
            lineBreak = line.lineBreak;
            break;
        }
    }
    for (const IniKey &each : keys)
        setKey(lines, trimBlanks(each.section), trimBlanks(each.key), each.value, lineBreak);

    QByteArray written;
    written.reserve(content.size() + 64 * keys.size());
    if (byteOrderMark)
        written += kByteOrderMark;
    for (const IniLine &line : lines)
        written += line.text + line.lineBreak;

    // Written beside the file and renamed over it: a failed write leaves the
    // old file whole.
    QSaveFile target(file);
    if (!target.open(QIODevice::WriteOnly))
        return QString();
    if (target.write(written) != written.size() || !target.commit())
        return QString();
    return file;
}

QString toGETIniFile(const QString &givenSection, const QString &givenKey, QString &value, const QString &file,
                     int bufferSize)
{
    const QString section = trimBlanks(givenSection);
    const QString key = trimBlanks(givenKey);
    if (!isUsablePath(QStringLiteral("toGETIniFile"), {file})) {
        value = kMissingValue;
        return QString();
    }
    if (bufferSize < 0) {
        logErrorNumber(QStringLiteral("toGETIniFile"), kErrorInvalidCall);
        value = kMissingValue;
        return QString();
    }
    QString found = kMissingValue;
    QFile source(file);
    if (QFileInfo(file).isFile() && source.open(QIODevice::ReadOnly)) {
        const QList<IniLine> lines = splitLines(withoutByteOrderMark(source.readAll()));
        const KeyPlace place = findKey(lines, section, key);
        if (place.keyLine >= 0)
            found = QString::fromLatin1(valueOf(lines.at(place.keyLine).text));
    }
    value = found.left(std::max(bufferSize - 1, 0));
    return file;
}

} // namespace kwx
