#pragma once

#include <QString>
#include <QStringList>

namespace kwx {

// Reading back one day file of the daily backup tree. The backup writes
// single-byte text, one row per line, every line ended by CR LF, each cell
// `="value"` with the value as stored (nothing inside it escaped) and the
// cells joined by ",".

// The values of the cells of one backup line. Cells are told apart by the
// four characters `",="` that join two of them, never by a lone comma, so a
// comma or a double quote inside a value stays in its own cell. Answers an
// empty list when the line does not start with `="` or does not end with `"`.
QStringList backupCellValues(const QString &line);

// The cell `="value"` of a value.
QString backupCell(const QString &value);

struct BackupDayFile {
    enum class State {
        Missing,     // nothing at that path: no backup of that day
        Empty,       // 0 bytes (or only line ends): the slot had no rows
        Read,        // `lines` holds the rows
        Unreadable,  // something that is not a regular file we can read
    };
    State state = State::Missing;
    // The lines without their line ends (CR LF or LF), in the file's order.
    // A last line without a line end is a line like the others; empty lines
    // carry no row and are left out.
    QStringList lines;
};

// Reads one day file. Never raises and never logs; the caller decides what a
// day that cannot be read means. A file larger than any day the backup can
// write (`maximumBytes`) is Unreadable.
BackupDayFile readBackupDayFile(const QString &path, qint64 maximumBytes);

} // namespace kwx
