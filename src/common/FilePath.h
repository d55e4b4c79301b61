#pragma once

#include <QString>

#include <initializer_list>

namespace kwx {

// True for the control characters U+0000 to U+001F and U+007F to U+009F.
bool isControlCharacter(QChar character);

// The check every file function makes before it touches a path: a path
// holding a control character is refused. A NUL would end the name the
// operating system sees, so the call would reach another file, and a line
// break or escape never belongs to a name this system makes. True when every
// path is free of them; otherwise writes one error-log line
// "<procedure>, 52, Bad file name or number : <the first bad path>" (as
// printableText shows it) and answers false.
bool isUsablePath(const QString &procedure, std::initializer_list<QString> paths);

// The absolute `path` (a relative one from the current folder) with its
// existing levels resolved as the system resolves them: links followed as
// far as they go, also a link whose target does not exist yet, ".." and "."
// taken after the links before them. The levels from the first one that
// does not exist are appended as they are written.
QString resolvedPath(const QString &path);

// True when `inner` is `outer` or lies below it. Both cleaned, absolute and
// without a trailing "/" (but "/" itself).
bool pathHolds(const QString &outer, const QString &inner);

} // namespace kwx
