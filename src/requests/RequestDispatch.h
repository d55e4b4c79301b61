#pragma once

#include "requests/RequestContext.h"

#include <QString>
#include <QStringList>

#include <span>

namespace kwx {

enum class RequestFamily { Login, Group, FanUnit, Sensor, Report, User, GroupSetup, AlarmMail, General, Backup };

// A handler gets the request's context and the sub-request's parameters
// P1, P2, ... (exactly `parameterCount` of them). It refuses a parameter it
// cannot use with RequestRefused before it changes anything; a guard that
// the device state fails ends it silently.
using RequestHandler = void (*)(RequestContext &context, const QStringList &parameters);

struct RequestCode {
    const char *code;       // five characters, compared exactly
    RequestFamily family;
    int parameterCount;     // P1 .. Pn; fewer or more refuse the sub-request
    const char *name;       // the handler's name, in error-log lines
    RequestHandler handler;
    // Characters the handler appends to its marker ids after the numbers
    // (the fan slot digit of the all-fans requests); a request id longer
    // than kMaxRequestIdLength less these leaves the marker ids no room.
    int markerSuffixLength = 0;
};

// Every request code the service carries out.
std::span<const RequestCode> requestCodes();
// nullptr for a code that is not in the table.
const RequestCode *findRequestCode(const QString &code);

// The longest request id that leaves room for the marker ids of every
// sub-request of a request: kMaxRequestIdLength, less the marker suffix of
// the code that needs most. `limitedBy` gets that code (nullptr when no
// code lowers the bound). Sub-requests whose code is not in the table do
// not count.
int requestIdLimit(const QStringList &subRequests, const RequestCode **limitedBy = nullptr);

// Carries out one sub-request of a request: parses it, looks its code up,
// checks the user's authority for every family but the logins (an enabled
// account with a confirmed login) and the parameter count, and calls the
// handler. Empty sub-requests are ignored. Every refusal (unknown code,
// malformed sub-request, no authority, a handler's RequestRefused) and every
// failure a handler raises writes one error-log line that names the request
// and ends only this sub-request; what a handler did before a failure stays
// done.
void dispatchSubRequest(RequestContext &context, const QString &subRequest);

} // namespace kwx
