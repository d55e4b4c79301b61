// The Qt sockets behind a group link, on loopback.

#include "device/QtLinkTransport.h"

#include "support/EventLoopWait.h"
#include "support/QtPrinters.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace kwx {
namespace {

using test::waitUntil;

// The sockets work through the Qt event loop, so a result that depends on the other side is
// awaited with waitUntil before it is checked. Checked straight after the call, it would still
// show the old state.
TEST(QtTcpTransportLoopback, ConnectPeekReadWriteAndDrop)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QtTcpTransport transport;
    int arrivals = 0;
    int errors = 0;
    transport.onDataArrival = [&] { ++arrivals; };
    transport.onError = [&] { ++errors; };
    EXPECT_TRUE(transport.isClosed());

    transport.connectTo(QHostAddress::LocalHost, server.serverPort());
    EXPECT_FALSE(transport.isClosed());
    ASSERT_TRUE(waitUntil([&] { return transport.isConnected() && server.hasPendingConnections(); }));
    // The server is the Qt parent of this socket. Declared after the server, the pointer deletes
    // the socket first, which takes it off the server's child list. In the reverse order it would
    // be deleted twice.
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());

    // fromHex skips the spaces, so this is nine bytes: 06 46 41 30 33, then 25, then 47 0D 0A.
    ASSERT_TRUE(transport.write(QByteArray::fromHex("0646413033 25 470D0A")));
    ASSERT_TRUE(waitUntil([&] { return peer->bytesAvailable() == 9; }));
    EXPECT_EQ(peer->readAll(), QByteArray::fromHex("0646413033 25 470D0A"));

    // The literal is split because a hex escape takes all hex digits that follow: "\x0603" would
    // be read as one character. Joined, the two parts are five bytes.
    peer->write("FA\x06" "03");
    ASSERT_TRUE(waitUntil([&] { return arrivals > 0; }));
    EXPECT_EQ(transport.peekAll(), QByteArray("FA\x06" "03"));
    EXPECT_EQ(transport.bytesAvailable(), 5);  // peeking leaves the bytes waiting
    peer->write("\x25\x03\r\n");
    ASSERT_TRUE(waitUntil([&] { return transport.bytesAvailable() == 9; }));
    EXPECT_GE(arrivals, 2);  // more bytes arrive although the first are unread
    EXPECT_EQ(transport.readAll(), QByteArray("FA\x06" "03\x25\x03\r\n"));

    // The peer's closing reaches the transport as an error. The test then closes its own side,
    // after which a write has to report failure.
    peer->close();
    ASSERT_TRUE(waitUntil([&] { return errors > 0; }));
    transport.close();
    EXPECT_TRUE(transport.isClosed());
    EXPECT_FALSE(transport.write("x"));
}

TEST(QtTcpTransportLoopback, RefusedConnectionEndsClosed)
{
    // The probe gives its port back at the end of its scope, so the number is known while nobody
    // listens there.
    quint16 freePort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        freePort = probe.serverPort();
    }
    QtTcpTransport transport;
    int errors = 0;
    transport.onError = [&] { ++errors; };
    transport.connectTo(QHostAddress::LocalHost, freePort);
    EXPECT_FALSE(transport.isClosed());
    // The transport closes itself: the handler only notes the error.
    ASSERT_TRUE(waitUntil([&] { return errors > 0; }));
    EXPECT_TRUE(transport.isClosed());
}

TEST(QtTcpTransportLoopback, CloseIsImmediateWithDataStillUnsent)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QtTcpTransport transport;
    transport.connectTo(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(waitUntil([&] { return transport.isConnected(); }));
    // One MiB is queued and no event loop turn follows before close, so close cannot count on a
    // later turn to finish sending.
    transport.write(QByteArray(1 << 20, 'x'));
    transport.close();
    EXPECT_TRUE(transport.isClosed());
}

TEST(QtUdpTransportLoopback, SendReceiveWithSenderAndClose)
{
    QUdpSocket dongle;
    ASSERT_TRUE(dongle.bind(QHostAddress::LocalHost, 0));
    QtUdpTransport transport;
    int arrivals = 0;
    transport.onDataArrival = [&] { ++arrivals; };
    EXPECT_FALSE(transport.isOpen());
    ASSERT_TRUE(transport.open());
    EXPECT_TRUE(transport.isOpen());

    // The explicit length 7 keeps the closing zero byte, which a plain C string would lose.
    ASSERT_TRUE(transport.sendTo(QByteArray("search\0", 7), QHostAddress::LocalHost, dongle.localPort()));
    ASSERT_TRUE(waitUntil([&] { return dongle.hasPendingDatagrams(); }));
    QHostAddress from;
    quint16 fromPort = 0;
    // The buffer takes the datagram's size beforehand, because readDatagram drops what does not
    // fit.
    QByteArray request(int(dongle.pendingDatagramSize()), '\0');
    dongle.readDatagram(request.data(), request.size(), &from, &fromPort);
    EXPECT_EQ(request, QByteArray("search\0", 7));

    // Different sizes and fill bytes show that the datagrams stay separate and in order: 1008
    // bytes first, then 982, not 1990 in one piece.
    dongle.writeDatagram(QByteArray(1008, 'P'), from, fromPort);
    dongle.writeDatagram(QByteArray(982, 'Q'), from, fromPort);
    ASSERT_TRUE(waitUntil([&] { return arrivals > 0; }));
    ASSERT_TRUE(waitUntil([&] {
        return transport.hasPendingDatagram();
    }));
    const Datagram first = transport.receive();
    EXPECT_EQ(first.data, QByteArray(1008, 'P'));
    EXPECT_EQ(first.sender, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(first.senderPort, dongle.localPort());
    ASSERT_TRUE(waitUntil([&] { return transport.hasPendingDatagram(); }));
    EXPECT_EQ(transport.receive().data.size(), 982);

    transport.close();
    EXPECT_FALSE(transport.isOpen());
    EXPECT_FALSE(transport.hasPendingDatagram());
}

} // namespace
} // namespace kwx
