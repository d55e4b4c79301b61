#pragma once

#include <QString>
#include <QStringList>

// Whole text files as lists of lines (module M_GS_TXT): single-byte text
// (Latin-1 bytes), no byte-order mark, lines ended by CR LF. Every function
// answers the file name on success and "" on failure, and logs its failures
// with its own name; none raises an error. A file path holding a control
// character is such a failure (nothing is opened).
namespace kwx {

// IO modes, numbered as the scripting file system object numbers them.
enum TextFileMode : int {
    kTextForReading = 1,
    kTextForWriting = 2,   // the file is emptied first
    kTextForAppending = 8,
};

// Writes the lines joined by CR LF, with nothing after the last one, in mode
// 2 or 8, creating the file when missing (never its folder). One empty line
// writes nothing. A text holding a character outside Latin-1 is refused
// (logged, "", the file untouched).
QString toSETTextFile(const QString &file, const QStringList &lines, int ioMode);

// Writes the text unchanged, adding no line break.
QString toSETTextFile_SingleLine(const QString &file, const QString &text, int ioMode);

// Replaces `lines` with the lines of the file, without their line breaks
// (CR LF or LF); a final line break gives a last empty element. A missing or
// empty file is a failure: logged, `lines` emptied, "".
QString toGETTextFile(const QString &file, QStringList &lines);

} // namespace kwx
