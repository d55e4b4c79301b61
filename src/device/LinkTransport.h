#pragma once

#include <QByteArray>
#include <QHostAddress>

#include <functional>

namespace kwx {

// The TCP client socket of a group link. The link reads only these states:
// connected, closed, or neither (connecting). Callbacks run on the event loop
// thread; they may be invoked from inside connectTo() or close().
class TcpTransport {
public:
    virtual ~TcpTransport() = default;

    virtual bool isConnected() const = 0;
    virtual bool isClosed() const = 0;
    // Starts a connection; the outcome shows later as the state.
    virtual void connectTo(const QHostAddress &address, quint16 port) = 0;
    // Drops the connection at once (no lingering closing state).
    virtual void close() = 0;
    virtual qint64 bytesAvailable() const = 0;
    // The waiting bytes, left waiting.
    virtual QByteArray peekAll() = 0;
    // The waiting bytes, consumed.
    virtual QByteArray readAll() = 0;
    // False when the socket refused the bytes.
    virtual bool write(const QByteArray &bytes) = 0;

    std::function<void()> onDataArrival;
    std::function<void()> onError;
};

// One received UDP datagram with its sender.
struct Datagram {
    QByteArray data;
    QHostAddress sender;
    quint16 senderPort = 0;
};

// The UDP socket of a group link: open (bound to a local port) or closed.
class UdpTransport {
public:
    virtual ~UdpTransport() = default;

    virtual bool isOpen() const = 0;
    // Binds a local port on every IPv4 interface; false when refused.
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool hasPendingDatagram() const = 0;
    // Takes the next datagram whole.
    virtual Datagram receive() = 0;
    virtual bool sendTo(const QByteArray &bytes, const QHostAddress &address, quint16 port) = 0;

    std::function<void()> onDataArrival;
    std::function<void()> onError;
};

} // namespace kwx
