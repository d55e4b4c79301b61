#pragma once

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
    QString input;
};

TakenRequest splitTakenRequest(const QString &item);

// The sub-requests of an Input in their order, empty ones included.
QStringList subRequestsOf(const QString &input);

struct SubRequest {
    QString code;            // characters 5 to 9; shorter when the text is
    QStringList parameters;  // P1, P2, ... (fields 2 and on)
    bool wellFormed = false; // field 0 is exactly 9 characters and field 1 is present
};

SubRequest parseSubRequest(const QString &text);

// The request id as the service accepts it: 1 to 25 printable ASCII
// characters (it heads the ids of process markers and command entries, whose
// fields are joined by control characters).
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

// Text that may stand in a command entry or an event: no character below 32
// (the entry's separators among them) and none above 126.
bool isPrintableAscii(const QString &text);

} // namespace kwx
