#pragma once

#include <QByteArray>
#include <QString>

#include <ostream>

// GoogleTest printers for Qt texts, so that a failed comparison shows the
// text instead of its code units. Qt's types live in the global namespace,
// so the printers must too.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray &bytes, std::ostream *out)
{
    *out << "bytes[" << bytes.size() << "] " << bytes.toHex(' ').toStdString();
}
