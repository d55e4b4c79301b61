#pragma once

#include "common/PrintableText.h"

#include <QString>
#include <QStringList>

namespace kwx {

// The text forms of a web request, parsed once.
//
// A taken request is "RequestID GS UserID GS Input" (GS = Chr(29)); parts
// after the third are ignored, so a GS inside the Input cuts it there.
// The Input is a sequence of sub-requests, each ended by RS (Chr(30)); text
// after the last RS is ignored. A sub-request splits at US (Chr(31)) into
// fields: field 0 is four characters the service does not read followed by
// the five-character request code, field 1 is not read, fields 2 and on are
// the parameters P1, P2, ...

struct TakenRequest {
    QString requestId;
    QString userId;
    QString input;       // up to its first GS
    bool cut = false;    // the Input held a GS: what follows it is not read
    QString cutOff;      // the text after that GS
};

TakenRequest splitTakenRequest(const QString &item);

// The sub-requests of an Input in their order, empty ones included.
QStringList subRequestsOf(const QString &input);
// The text after the last RS of an Input (all of it without RS): no
// sub-request carries it out.
QString unterminatedText(const QString &input);

struct SubRequest {
    QString code;            // characters 5 to 9; shorter when the text is
    QStringList parameters;  // P1, P2, ... (fields 2 and on)
    bool wellFormed = false; // field 1 is present (and field 0 holds the code)
};

SubRequest parseSubRequest(const QString &text);

// A process marker id is the request id, three numbers 0 .. 100 (up to nine
// digits) and, for the commands of every fan of a unit, the fan slot digit;
// the marker column holds 25 characters.
inline constexpr int kMarkerIdWidth = 25;
inline constexpr int kMarkerNumberDigits = 9;
inline constexpr int kMaxRequestIdLength = kMarkerIdWidth - kMarkerNumberDigits;  // 16

// The request id as the service accepts it: 1 to 16 printable ASCII
// characters. It heads the ids of process markers and command entries
// (whose fields are joined by control characters), and with the longest
// draw of a marker's numbers every marker id of a plain command still fits
// the marker column; a longer id is refused as a whole, so no request is
// ever carried out in part because of its id.
bool isRequestIdText(const QString &text);

// True when the text is minimum .. maximum ASCII decimal digits and nothing
// else (no sign, blank or other script's digit).
bool isDigits(const QString &text, int minimum, int maximum);

// A level parameter: one or two decimal digits naming 1 .. maximum ("1" and
// "01" alike); 0 otherwise (signs, blanks, three digits, other text).
int levelParameter(const QString &text, int maximum);

// A temperature parameter: one to four decimal digits; anything else is not
// a number to the service.
bool isTemperatureText(const QString &text);

} // namespace kwx
