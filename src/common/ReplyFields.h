#pragma once

#include <QString>

// Readers that turn one field of a device reply (a CmdStr) into the text the
// records store (module M_Convertion). Each answers a fixed failure value for
// a bad argument of its own and writes no error-log line itself; the hex
// notation conversions it calls log their own failures (a field shorter than
// its layout gives empty pieces and those lines, it is not a failure here).
namespace kwx {

// Printable characters without reserved ones, trimmed of spaces, then cut to
// at most n characters. "-" for a negative n.
QString toConvertCmdStr2Text(const QString &cmdStr, int n);

// The first four tokens in decimal joined by ".": "192.168.1.10".
QString toConvertCmdStr2IP(const QString &cmdStr);

// The hex digits of the first six tokens, as they stand, joined by ":".
QString toConvertCmdStr2MAC(const QString &cmdStr);

// The hex digits of all tokens as one number (most significant byte first),
// in decimal; "0" above 65535 (with the conversion's log line).
QString toConvertCmdStr2Dec(const QString &cmdStr);

// Fourteen characters "YYYYMMDDHHNNSS" written as "YYYY/MM/DD HH:NN:SS";
// the characters are not checked, missing ones give empty pieces.
QString toConvertCmdStr2DateTime(const QString &cmdStr);

// `length` binary digits from position `start` (1-based) of the 8 or 16 bits
// of a 1- or 2-byte field. "" for start < 1 or length < 0.
QString toGETCmdStrBits(const QString &cmdStr, int start, int length);

// Bits 3 and 2 of a one-byte field: "01" -> "1", "10" -> "2", "11" -> "3",
// any other pair unchanged ("00").
QString toGETCmdStrLevel(const QString &cmdStr);

// Bit k of the field, k = 0 the least significant bit of the last byte.
// "0" for a negative k, "" for a k beyond the field.
QString toGETCmdStrBit(const QString &cmdStr, int k);

// Fan k's 4 bits of a 10-byte field (digits 77-4k..80-4k of its 80 bits).
// Selector 0: the high pair, "00" -> "0", any other -> "1" (failure status).
// Other selectors: the low pair as 0..3 (speed). A pair cut short by a short
// field is returned as it stands. "0" for a k above 19.
QString toGETFanBits(const QString &cmdStr, int k, int selector);

// "0" gives "0"; any other text "1".
QString toConvert2Flag(const QString &text);

} // namespace kwx
