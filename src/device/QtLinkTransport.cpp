/*
 * Adapts Qt's TCP and UDP sockets to the link's transport interfaces. Socket signals are passed on
 * through onDataArrival and onError, which are looked up at every signal, so the owner may set or
 * clear them at any time. Closing means abort in both classes: unsent data is dropped and the
 * socket is unconnected at once.
 */
#include "device/QtLinkTransport.h"

#include <QNetworkDatagram>

namespace kwx {

QtTcpTransport::QtTcpTransport()
{
    QObject::connect(&socket_, &QTcpSocket::readyRead, &socket_, [this] {
        if (onDataArrival)
            onDataArrival();
    });
    QObject::connect(&socket_, &QTcpSocket::errorOccurred, &socket_, [this](QAbstractSocket::SocketError) {
        if (onError)
            onError();
    });
}

QtTcpTransport::~QtTcpTransport()
{
    // No callback may reach the owner while it is being torn down.
    QObject::disconnect(&socket_, nullptr, nullptr, nullptr);
    socket_.abort();
}

bool QtTcpTransport::isConnected() const { return socket_.state() == QAbstractSocket::ConnectedState; }

bool QtTcpTransport::isClosed() const { return socket_.state() == QAbstractSocket::UnconnectedState; }

void QtTcpTransport::connectTo(const QHostAddress &address, quint16 port) { socket_.connectToHost(address, port); }

void QtTcpTransport::close() { socket_.abort(); }

qint64 QtTcpTransport::bytesAvailable() const { return socket_.bytesAvailable(); }

// Leaves the bytes in the socket's buffer, so an incomplete reply can be looked at again when more
// has arrived.
QByteArray QtTcpTransport::peekAll() { return socket_.peek(socket_.bytesAvailable()); }

QByteArray QtTcpTransport::readAll() { return socket_.readAll(); }

bool QtTcpTransport::write(const QByteArray &bytes)
{
    // While still connecting, QTcpSocket would buffer the bytes and send them later; here such a
    // write fails instead.
    if (socket_.state() != QAbstractSocket::ConnectedState)
        return false;
    if (socket_.write(bytes) != bytes.size())
        return false;
    // True means the socket has taken the bytes, not that the peer has received them.
    socket_.flush();
    return true;
}

QtUdpTransport::QtUdpTransport()
{
    QObject::connect(&socket_, &QUdpSocket::readyRead, &socket_, [this] {
        if (onDataArrival)
            onDataArrival();
    });
    QObject::connect(&socket_, &QUdpSocket::errorOccurred, &socket_, [this](QAbstractSocket::SocketError) {
        if (onError)
            onError();
    });
}

QtUdpTransport::~QtUdpTransport()
{
    QObject::disconnect(&socket_, nullptr, nullptr, nullptr);
    socket_.abort();
}

bool QtUdpTransport::isOpen() const { return socket_.state() == QAbstractSocket::BoundState; }

// Port 0 lets the system choose a free local port; a successful bind gives the BoundState that
// isOpen tests.
bool QtUdpTransport::open() { return socket_.bind(QHostAddress::AnyIPv4, 0); }

void QtUdpTransport::close() { socket_.abort(); }

bool QtUdpTransport::hasPendingDatagram() const
{
    return socket_.state() == QAbstractSocket::BoundState && socket_.hasPendingDatagrams();
}

Datagram QtUdpTransport::receive()
{
    const QNetworkDatagram received = socket_.receiveDatagram();
    return Datagram{received.data(), received.senderAddress(), static_cast<quint16>(received.senderPort())};
}

bool QtUdpTransport::sendTo(const QByteArray &bytes, const QHostAddress &address, quint16 port)
{
    return socket_.writeDatagram(bytes, address, port) == bytes.size();
}

} // namespace kwx
