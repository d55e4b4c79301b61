#pragma once

#include "context/ServiceContext.h"
#include "platform/Clock.h"

#include <QString>

#include <stdexcept>

namespace kwx {

// What a request handler works with: the running service's components and
// links, the clock, and the request it carries out (its id and the user on
// whose behalf it runs). One is made per request; tests make their own on a
// ServiceContext of their own.
struct RequestContext {
    ServiceContext &service;
    const platform::Clock &clock;
    QString requestId;
    QString userId;

    U_Database &database() const { return service.database(); }
    U_IPD &link(int g) const { return service.link(g); }
};

// Raised by a handler that finds a parameter it cannot use (malformed, out
// of range, naming no existing slot) before it changed anything. The
// dispatcher writes one error-log line with the reason; the reason never
// holds a parameter's value (they may be passwords or digests).
class RequestRefused : public std::runtime_error {
public:
    explicit RequestRefused(const QString &reason) : std::runtime_error(reason.toStdString()), reason_(reason) {}
    const QString &reason() const { return reason_; }

private:
    QString reason_;
};

[[noreturn]] inline void refuseRequest(const QString &reason)
{
    throw RequestRefused(reason);
}

} // namespace kwx
