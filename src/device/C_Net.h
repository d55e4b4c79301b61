#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace kwx {

// The echo test and the physical-address lookup of one address. An object
// serves one call of toPingIP and is then released; nothing survives it.
class C_Net {
public:
    // Room for echoed data in the reply; a longer payload cannot be echoed.
    static constexpr int kReplyDataRoom = 250;

    void SetPING_TIMEOUT(qint32 ICMP_PING_TIMEOUT) { pingTimeout_ = ICMP_PING_TIMEOUT; }
    qint32 GetPING_TIMEOUT() const { return pingTimeout_; }
    void SetPING_TEXT(const QString &ICMP_PING_TEXT) { pingText_ = ICMP_PING_TEXT; }
    QString GetPING_TEXT() const { return pingText_; }

    // The MAC address of `inIPStr` as found in the system's neighbour (ARP)
    // table, six upper-case hex pairs joined by "-"; "00-00-00-00-00-00"
    // when there is none. Sends nothing.
    QString GetMACbyIP(const QString &inIPStr) const;

    // One echo to `sAddress` with the time-out and payload set: 0 for a
    // reply, an IP status code (11010: no reply in time) otherwise, -1 for an
    // address that is not a dotted IPv4 address or is the all-ones broadcast
    // address. 0 also when no ICMP socket can be opened: the caller then
    // connects as if the dongle had answered; the reason goes to the error log.
    qint32 NetPing(const QString &sAddress) const;

    // The payload bytes NetPing sends: PING_TEXT as Latin-1, or
    // "Kestrelvalley Ping Test" when it is empty.
    QByteArray echoPayload() const;

    // "<status> [ <text> ]", e.g. "11010 [ ip req timed out ]".
    static QString GetStatusCode(qint32 status);

private:
    bool toResolveMAC(const QString &address, QString &macText) const;

    qint32 pingTimeout_ = 0;
    QString pingText_;
};

} // namespace kwx
