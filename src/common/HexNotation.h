#pragma once

#include <QByteArray>
#include <QString>

// The hex command notation of device bytes (module M_Convertion).
//
// A CmdChr is one byte written as exactly four characters: "<", two
// upper-case hex digits, ">" ("<06>"). A CmdStr is a run of CmdChr tokens,
// one per byte, without separators. Received datagrams and TCP replies are
// turned into a CmdStr at once; command frames are written in a mixed form
// (tokens for control bytes, plain characters for the rest) and turned into
// bytes only when they are sent.
//
// Byte <-> character mapping is Latin-1 (byte 0xNN <-> U+00NN) in both
// directions, so a byte string passes through the notation unchanged.
//
// Failure style: every function except toConvertByte2CmdStr traps its own
// failures, writes one error-log line with its own name and returns its
// failure value; nothing is raised.
namespace kwx {

// Conversion types of toConvertCmdStr2ANY / toConvertCmdChr2ANY.
enum CmdConversion : int {
    kCmdToCharacter = 0,     // the byte as a character, subject to the filter
    kCmdToDecimal = 1,       // "6", "255"
    kCmdToBinary = 2,        // "00000110"
    kCmdToHex = 3,           // "06"
    kCmdToDecimalList = 4,   // decimal, joined by "," and not trimmed
};

// Filter kinds (type 0 only): which bytes give "" instead of a character.
enum CmdFilter : int {
    kFilterNone = 0,
    kFilterUnprintable = 1,  // below 32 or above 126
    kFilterReserved = 2,     // " # & ' ; backslash
    kFilterBoth = 3,
};

// Every byte as a CmdChr: 06 46 41 gives "<06><46><41>".
// Throws KwxError(9) for an empty array (callers only pass received data).
QString toConvertByte2CmdStr(const QByteArray &bytes);

// Converts each token of `cmdStr` (token i is characters 4i-3..4i, the count
// is length/4 rounded half to even) and joins the pieces: type 4 with ",",
// every other type without separator and then trimmed of spaces at both ends.
// A bad token contributes "" and its own log line. Zero tokens: logged, "".
QString toConvertCmdStr2ANY(int type, const QString &cmdStr, int filter);

// One token. A malformed token or a type outside 0..4 logs
// "toConvertCmdChr2ANY, 0, Out Of Range : <token>" and gives "". A byte
// dropped by the filter gives "" without a log line.
QString toConvertCmdChr2ANY(int type, const QString &cmdChr, int filter);

// Mixed frame text -> characters: every well-formed token becomes the
// character of its byte, everything else stands for itself. "" is a failure.
QString toForceConvert2Str(const QString &frameText);

// The bytes to send for a mixed frame text: toForceConvert2Str as Latin-1.
// A character above U+00FF cannot be sent and becomes "?".
QByteArray toFrameBytes(const QString &frameText);

// True exactly for the characters "0".."9" and "A".."F" (the first character
// of the text is tested). An empty text is logged and gives false.
bool isHexSymbol(const QString &character);

// The leading hex digits of `text` (either case) as a number 0..65535; a text
// that does not start with a digit reads as 0 silently. A value outside
// 0..65535 (eight digits FFFFFFFF read as -1) is logged and gives 0.
int toConvertHex2Dec(const QString &text);

// 1 to 4 upper-case hex digits -> 4 binary digits each ("A5" -> "10100101").
// Anything else is logged and gives "0".
QString toConvertHex2Bin(const QString &text);

// Keeps the characters 32..126 other than the reserved ones, then trims
// spaces: "Rack #1; A&B" -> "Rack 1 AB". An empty input is logged and gives "".
QString toConvertStr2PureStr(const QString &text);

// True for the six characters never kept in device texts: " # & ' ; backslash.
bool isReservedCharacter(QChar character);

} // namespace kwx
