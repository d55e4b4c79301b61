/*
 * Prepares the Apache and PHP settings of an installation. The two Apache edits take a file's
 * lines and return a new list without touching a file, so reading and writing stay with the
 * caller. The session path edit goes through the INI writer to the php.ini itself.
 */
#include "setup/SetupEdits.h"

#include "common/IniFile.h"

#include <QRegularExpression>

namespace kwx::setup {

QStringList toReplaceMarkers(const QStringList &lines, const ApacheMarkers &markers)
{
    const std::pair<QString, QString> replacements[] = {
        {QStringLiteral("#####001"), markers.apacheRoot}, {QStringLiteral("#####002"), markers.phpFolder},
        {QStringLiteral("#####003"), markers.webPath},    {QStringLiteral("#####004"), markers.cgiFolder},
        {QStringLiteral("#####005"), markers.iconFolder},
    };
    QStringList result;
    result.reserve(lines.size());
    for (QString line : lines) {
        for (const auto &[marker, value] : replacements) {
            // A Windows-style value such as C:\web goes in as C:/web; backslashes elsewhere in the
            // line stay as they are.
            QString written = value;
            written.replace(QLatin1Char('\\'), QLatin1Char('/'));
            line.replace(marker, written);
        }
        result.append(line);
    }
    return result;
}

QStringList toSetListenPort(const QStringList &lines, const QString &port)
{
    // Whitespace or the line's end must follow the word, so "ListenBacklog 511" does not match,
    // nor does a commented "#Listen 80".
    static const QRegularExpression listen(QStringLiteral("^(\\s*)Listen(\\s|$)"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression blockStart(QStringLiteral("^\\s*<IfModule[\\s>]"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression blockEnd(QStringLiteral("^\\s*</IfModule\\s*>"), QRegularExpression::CaseInsensitiveOption);
    QStringList result;
    int depth = 0;
    bool written = false;
    for (const QString &line : lines) {
        // Blocks may nest, hence a depth and not a flag. A closing tag without an opening one is
        // ignored: a negative depth would hide later Listen lines from the test for 0.
        if (blockStart.match(line).hasMatch())
            ++depth;
        else if (blockEnd.match(line).hasMatch() && depth > 0)
            --depth;
        const QRegularExpressionMatch match = listen.match(line);
        if (depth == 0 && match.hasMatch()) {
            if (!written)
                result.append(match.captured(1) + QStringLiteral("Listen ") + port);
            written = true;
            continue;
        }
        result.append(line);
    }
    if (!written)
        result.append(QStringLiteral("Listen ") + port);
    return result;
}

QString toSETSessionPath(const QString &phpIniFile, const QString &folder)
{
    return toSETIniFile(QStringLiteral("Session"), QStringLiteral("session.save_path"), folder, phpIniFile);
}

} // namespace kwx::setup
