#pragma once

#include <QString>

namespace kwx {

// Text that may stand in a command entry, an event or an error-log line as
// it is: no character below 32 (the protocol's separators among them) and
// none above 126.
bool isPrintableAscii(const QString &text);

// The text as an error-log line may show it: printable ASCII stays, a
// backslash is doubled, every other character is written as \xNN (\uNNNN
// above 255). Two different texts never give the same result.
QString printableText(const QString &text);

} // namespace kwx
