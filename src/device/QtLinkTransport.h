/*
 * Declares the Qt socket versions of the link's TCP and UDP transports; each holds its socket as a
 * member, so socket and transport live and end together.
 */
#pragma once

#include "device/LinkTransport.h"

#include <QTcpSocket>
#include <QUdpSocket>

namespace kwx {

// TcpTransport over QTcpSocket.
class QtTcpTransport final : public TcpTransport {
public:
    QtTcpTransport();
    ~QtTcpTransport() override;

    bool isConnected() const override;
    // Not the opposite of isConnected: during a connection attempt both are false.
    bool isClosed() const override;
    void connectTo(const QHostAddress &address, quint16 port) override;
    void close() override;
    qint64 bytesAvailable() const override;
    QByteArray peekAll() override;
    QByteArray readAll() override;
    bool write(const QByteArray &bytes) override;

private:
    QTcpSocket socket_;
};

// UdpTransport over QUdpSocket.
class QtUdpTransport final : public UdpTransport {
public:
    QtUdpTransport();
    ~QtUdpTransport() override;

    bool isOpen() const override;
    bool open() override;
    // After this, isOpen is false and open may bind the socket again.
    void close() override;
    bool hasPendingDatagram() const override;
    Datagram receive() override;
    bool sendTo(const QByteArray &bytes, const QHostAddress &address, quint16 port) override;

private:
    QUdpSocket socket_;
};

} // namespace kwx
