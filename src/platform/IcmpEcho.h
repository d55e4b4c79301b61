#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace kwx::platform {

// IP status codes of an echo, with the values the callers store and compare.
enum IcmpStatus : qint32 {
    kIcmpSuccess = 0,
    kIcmpBufferTooSmall = 11001,
    kIcmpDestinationNetUnreachable = 11002,
    kIcmpDestinationHostUnreachable = 11003,
    kIcmpDestinationProtocolUnreachable = 11004,
    kIcmpDestinationPortUnreachable = 11005,
    kIcmpTimedOut = 11010,
    kIcmpTtlExpiredTransit = 11013,
    kIcmpTtlExpiredReassembly = 11014,
    kIcmpBadDestination = 11018,
    kIcmpGeneralFailure = 11050,
};

struct IcmpEchoReply {
    qint32 status = kIcmpGeneralFailure;
    QByteArray data;  // the echoed payload; empty unless status is kIcmpSuccess
};

// One ICMP echo handle over a Linux socket: an ICMP datagram ("ping") socket
// where net.ipv4.ping_group_range allows it, a raw socket otherwise (root or
// CAP_NET_RAW). Opened by the constructor, closed by the destructor. No
// external program is ever run.
class IcmpEcho {
public:
    IcmpEcho();
    ~IcmpEcho();
    IcmpEcho(const IcmpEcho &) = delete;
    IcmpEcho &operator=(const IcmpEcho &) = delete;

    bool isOpen() const { return descriptor_ >= 0; }
    bool isRaw() const { return raw_; }
    // Why neither socket could be opened; "" when open.
    QString openError() const { return openError_; }

    // Sends one echo request carrying `payload` to `address` (host byte
    // order) and blocks until its reply arrives or `timeoutMs` have passed on
    // the monotonic clock. Replies are matched on sequence number, payload and
    // source address (and on the identifier with a raw socket: a ping socket
    // rewrites it, and the kernel routes its replies to that socket alone).
    // REQUIRES: isOpen().
    IcmpEchoReply send(quint32 address, const QByteArray &payload, int timeoutMs);

private:
    int descriptor_ = -1;
    bool raw_ = false;
    quint16 identifier_ = 0;
    quint16 sequence_ = 0;
    QString openError_;
};

} // namespace kwx::platform
