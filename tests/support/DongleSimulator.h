#pragma once

#include "support/SimulatedDongleIdentity.h"
#include "support/SimulatedFanUnit.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QUdpSocket;

namespace kwx::test {

// A simulated IP dongle on the Qt event loop of the calling thread: the
// identity answer on UDP (three datagrams to a search datagram) and the
// command frames of up to 16 fan units on TCP, with the faults that the
// group link must survive. Every frame received and sent is journaled with
// the program clock's monotonic time. Cheap enough for 30 dongles of 16
// units in one process: one UDP socket, one listening socket and the open
// connections per dongle.
class DongleSimulator : public QObject {
public:
    static constexpr quint16 kUdpPort = 8890;
    static constexpr quint16 kTcpPort = 4000;

    using Identity = SimulatedDongleIdentity;

    // How one answer to a search goes wrong.
    enum class IdentityFault {
        None,
        Silent,           // no datagram at all
        LosePart0, LosePart1, LosePart2,
        BadHead,          // part 0 does not begin with 0x50
        WrongPartNumber,  // part 0 carries part number 1
        WrongIdentifier,  // part 2 repeats another identifier
        WrongSize,        // part 1 is one byte short
        ExtraPart,        // part 1 is sent twice
        PartTwoFirst,     // parts in the order 2, 0, 1
        OneDatagram,      // all three parts in one datagram of 2835 bytes
    };

    enum class Channel { Udp, Tcp };
    enum class Direction { Received, Sent };
    struct Frame {
        qint64 monotonicMs;
        Channel channel;
        Direction direction;
        QByteArray bytes;
        QHostAddress peer;  // the other end: the sender or the receiver
        quint16 peerPort = 0;
    };

    explicit DongleSimulator(QObject *parent = nullptr);
    ~DongleSimulator() override;

    // Binds UDP and TCP on `address`; false (see errorString()) when either
    // is taken. The UDP port is bound exclusively, so two simulators never
    // share one address.
    bool start(const QHostAddress &address, quint16 udpPort = kUdpPort, quint16 tcpPort = kTcpPort);
    // start() on 127.0.0.N with N drawn from 2..254, again on bind failure.
    bool startOnFreeLoopback(quint16 udpPort = kUdpPort, quint16 tcpPort = kTcpPort, int attempts = 100);
    void stop();

    QHostAddress address() const { return address_; }
    QString addressText() const { return address_.toString(); }
    quint16 udpPort() const { return udpPort_; }
    quint16 tcpPort() const { return tcpPort_; }
    QString errorString() const { return error_; }

    Identity &identity() { return identity_; }

    // Fan units by 0-based level 0..15 (the "NN" of the command frames).
    SimulatedFanUnit &addUnit(int level);
    void removeUnit(int level);
    SimulatedFanUnit *unit(int level);
    // Puts a new unit in the slot: factory state and a manufacturing code
    // that differs from the one before.
    SimulatedFanUnit &replaceUnit(int level);
    void addUnits(int count);  // levels 0..count-1

    // Faults of the identity answer, one per search received, in order;
    // searches after the list is used up are answered correctly.
    void queueIdentityFaults(const QList<IdentityFault> &faults);
    // While true the TCP port is closed, so connection attempts are refused.
    bool setRefuseConnections(bool refuse);
    // Aborts every open TCP connection now.
    void dropConnections();
    // The next complete command frame received aborts its connection
    // instead of being answered.
    void dropConnectionAtNextCommand() { dropAtNextCommand_ = true; }
    // Replies go out as two writes: the first `firstPartBytes` bytes, then
    // after `pauseMs` the rest. 0 sends replies whole.
    void setReplySplit(int firstPartBytes, int pauseMs);
    void setReplyDelay(int ms) { replyDelayMs_ = ms; }
    // While holding, replies are kept back in the order they were made;
    // releaseHeldReply() sends the oldest one (false when none is held).
    // A late answer is thus delivered exactly when a test wants it.
    void setHoldReplies(bool hold) { holdReplies_ = hold; }
    bool releaseHeldReply();
    int heldReplies() const { return int(held_.size()); }
    // Writes `bytes` as they stand to every open connection.
    void sendRaw(const QByteArray &bytes);

    // Journal.
    const std::vector<Frame> &frames() const { return frames_; }
    QList<QByteArray> framesOf(Channel channel, Direction direction) const;
    void clearFrames() { frames_.clear(); }
    void setRecording(bool on) { recording_ = on; }
    // Called with every frame as it is journaled (also while recording is off).
    void setFrameObserver(std::function<void(const Frame &)> observer) { observer_ = std::move(observer); }
    int connectionsAccepted() const { return connectionsAccepted_; }
    // Monotonic time (as in the frame journal) of every accepted connection.
    const std::vector<qint64> &connectionTimes() const { return connectionTimes_; }
    int openConnections() const { return int(connections_.size()); }
    int searchesReceived() const { return searchesReceived_; }

    // The search datagram and the three answer parts, as the dongle sends them.
    static QByteArray searchDatagram() { return Identity::searchDatagram(); }
    QList<QByteArray> identityParts() const { return identity_.answerParts(address_.toIPv4Address()); }

private:
    struct Connection {
        QTcpSocket *socket;
        QByteArray buffer;
    };

    void onSearchDatagrams();
    void onNewConnection();
    void onTcpData(QTcpSocket *socket);
    void forget(QTcpSocket *socket);
    void handleCommand(QTcpSocket *socket, const QByteArray &frame);
    void reply(QTcpSocket *socket, const QByteArray &bytes);
    void writeNow(QTcpSocket *socket, const QByteArray &bytes);
    void answerSearch(const QHostAddress &peer, quint16 peerPort);
    void record(Channel channel, Direction direction, const QByteArray &bytes, const QHostAddress &peer,
                quint16 peerPort);
    void record(QTcpSocket *socket, Direction direction, const QByteArray &bytes);
    Connection *connectionOf(QTcpSocket *socket);

    QHostAddress address_;
    quint16 udpPort_ = kUdpPort;
    quint16 tcpPort_ = kTcpPort;
    QString error_;
    Identity identity_;
    std::array<std::unique_ptr<SimulatedFanUnit>, 16> units_;
    std::unique_ptr<QUdpSocket> udp_;
    std::unique_ptr<QTcpServer> server_;
    std::vector<Connection> connections_;
    QList<IdentityFault> identityFaults_;
    bool dropAtNextCommand_ = false;
    int splitFirstPart_ = 0;
    int splitPauseMs_ = 0;
    int replyDelayMs_ = 0;
    bool holdReplies_ = false;
    struct HeldReply {
        QPointer<QTcpSocket> socket;
        QByteArray bytes;
    };
    std::vector<HeldReply> held_;
    bool recording_ = true;
    std::vector<Frame> frames_;
    std::function<void(const Frame &)> observer_;
    int connectionsAccepted_ = 0;
    std::vector<qint64> connectionTimes_;
    int searchesReceived_ = 0;
    int replacements_ = 0;
};

} // namespace kwx::test
