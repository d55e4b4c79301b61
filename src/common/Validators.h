#pragma once

#include <QString>

namespace kwx {

// Tests applied to a value before it is sent to a device or stored. Each
// answers true or false and never raises or logs: a text that is no number,
// or any other error inside a test, answers false.
//
// Whole number: an optional sign and decimal digits, nothing else (no blanks,
// fraction, separators or exponent), within a signed 32-bit integer (16-bit
// in isTempThreshold). Flag tests compare the whole text exactly: " 1" and
// "01" are not "1".

bool isCFMLevel(const QString &text);      // "1", "2" or "3"
bool isFanSwitch(const QString &text);     // "0" or "1"
bool isSensorSwitch(const QString &text);  // "0" or "1"
bool isEnableFlag(const QString &text);    // "0" or "1"
bool isTempUnit(const QString &text);      // "0" or "1"

// Exactly four dotted decimal parts 0 to 255, each written without sign or
// leading zero, so that the address passed is the address the network layer
// reads ("010" would be octal to it).
bool isIPAddress(const QString &text);

bool isRefreshRate(const QString &text);   // whole number 10 .. 60
bool isScanRate(const QString &text);      // whole number 5 .. 60
bool isPort(const QString &text);          // whole number 0 .. 65535
bool isMailInterval(const QString &text);  // whole number 600 .. 3600

// One "@" between a local part and a domain, both non-empty, of ASCII letters,
// digits, "_", "-" and "."; neither starts or ends with "."; no ".."; the
// domain holds a "." and its last label has 2 to 63 characters (the length
// limit of a DNS label: ".info", ".email", a company's own domain).
bool isEmail(const QString &text);

// Login character set: printable ASCII 0x20 .. 0x7E except " # & ' ; \ .
bool isLoginText(const QString &text);      // 4 .. 16 characters
bool isDBPassword(const QString &text);     // 8 .. 16 characters
bool isSMTPUserName(const QString &text);   // 4 .. 256 characters
bool isSMTPPassword(const QString &text);   // 0 .. 16 characters

// Alarm temperature `first`, alert `second` and a third threshold, in tenths
// of a degree, each a 16-bit whole number: true when 1 <= first <= maximum,
// second is 0 or 1 <= second < first, and third is 0 or 1 <= third < second
// (< first when second is 0). On true the three texts are rewritten with
// leading zeros to `width` characters (250 gives "0250" for width 4); on false
// none of them changes.
bool isTempThreshold(int width, const QString &maximum, QString &first, QString &second, QString &third);

// A backup folder, after removing blanks at both ends: absolute, ending with
// "/", without "//", without any of \ : * ? " < > | . or a control character,
// without "#SL" (the stored form of a backslash, which would load back as
// "\"), on a file system that is ready. "/" passes.
bool isBackupPath(const QString &text);

// Repairs a folder text: blanks at both ends removed, every forbidden folder
// character (\ : * ? " < > | . and control characters) dropped, "//" made "/"
// until none is left, "/" appended when missing. A result that is not
// absolute or whose file system is not ready becomes "/".
QString toFixPath(const QString &text);

} // namespace kwx
