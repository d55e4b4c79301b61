#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace kwx::platform {

// Reads an IPv4 address written as exactly four dotted decimal parts
// ("192.168.0.10"), each 0..255 without sign, blank or leading zero. Host
// names, octal and hexadecimal forms and shortened forms ("127.1") are
// refused: no text ever reaches a resolver. Returns the address in host byte
// order, or nothing.
std::optional<quint32> parseDottedIPv4(const QString &text);

} // namespace kwx::platform
