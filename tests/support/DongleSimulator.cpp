/*
 * Plays a dongle's network side on one event loop. A UDP search goes through onSearchDatagrams to
 * answerSearch, which uses up one queued fault and sends the identity parts. TCP bytes gather in a
 * buffer per connection; onTcpData cuts them into frames, handleCommand passes a command to the
 * fan unit at its level, and reply holds, delays or writes the answer. connections_ ties these
 * steps together, and a socket is looked up there again after anything that may have dropped it.
 * Stopping keeps the units and the journal.
 */
#include "support/DongleSimulator.h"

#include "platform/Clock.h"

#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

namespace kwx::test {
namespace {

// The literal is split because \x takes in every hex digit that follows, so F and A would become
// part of the escape.
const QByteArray kFrameStart("\x06" "FA", 3);
// Both markers are three bytes long; the offsets 3, 6 and 9 in the frame code rest on that.
const QByteArray kFrameEnd("G\r\n", 3);
// Without a frame start in sight, a connection's buffer keeps only this
// much: enough for a start split across two segments.
constexpr int kKeptWithoutStart = 2;
// An unknown code byte's frame ends at the first trailer; a run this long
// without one is dropped.
constexpr int kLongestUnknownFrame = 512;

} // namespace

DongleSimulator::DongleSimulator(QObject *parent) : QObject(parent) {}

DongleSimulator::~DongleSimulator()
{
    // Drops the sockets while connections_ still exists. Members die in reverse order, so sockets
    // dying with server_ would call forget on a destroyed vector.
    stop();
}

bool DongleSimulator::start(const QHostAddress &address, quint16 udpPort, quint16 tcpPort)
{
    stop();
    address_ = address;
    udpPort_ = udpPort;
    tcpPort_ = tcpPort;
    server_ = std::make_unique<QTcpServer>();
    if (!server_->listen(address, tcpPort)) {
        error_ = QStringLiteral("TCP %1:%2: %3").arg(address.toString()).arg(tcpPort).arg(server_->errorString());
        server_.reset();
        return false;
    }
    udp_ = std::make_unique<QUdpSocket>();
    // Exclusive: with the platform default (SO_REUSEADDR) two simulators
    // could share one address and steal each other's searches.
    if (!udp_->bind(address, udpPort, QAbstractSocket::DontShareAddress)) {
        // The text must be read before stop destroys udp_; stop leaves error_ alone, so the caller
        // still sees it.
        error_ = QStringLiteral("UDP %1:%2: %3").arg(address.toString()).arg(udpPort).arg(udp_->errorString());
        stop();
        return false;
    }
    connect(server_.get(), &QTcpServer::newConnection, this, &DongleSimulator::onNewConnection);
    connect(udp_.get(), &QUdpSocket::readyRead, this, &DongleSimulator::onSearchDatagrams);
    error_.clear();
    return true;
}

bool DongleSimulator::startOnFreeLoopback(quint16 udpPort, quint16 tcpPort, int attempts)
{
    QString errors;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Not the program's random source: a test may have seeded that one,
        // and parallel test processes must not all try the same addresses.
        const quint32 host = quint32(QRandomGenerator::global()->bounded(2, 255));
        if (start(QHostAddress(0x7F000000u | host), udpPort, tcpPort))
            return true;
        errors = error_;
    }
    error_ = QStringLiteral("no free loopback address after %1 attempts; last: %2").arg(attempts).arg(errors);
    return false;
}

void DongleSimulator::stop()
{
    held_.clear();
    // Must come before server_ is reset: accepted sockets are the server's children and would be
    // deleted with it while connections_ still points to them.
    dropConnections();
    if (server_)
        server_->close();
    server_.reset();
    udp_.reset();
}

// Level must be 0 to 15. A unit already there is destroyed, so earlier references to it no longer
// hold. Level 3 gets the code MC100003.
SimulatedFanUnit &DongleSimulator::addUnit(int level)
{
    Q_ASSERT(level >= 0 && level < 16);
    units_[size_t(level)] = std::make_unique<SimulatedFanUnit>();
    auto &added = *units_[size_t(level)];
    added.manufacturingCode = QByteArrayLiteral("MC") + QByteArray::number(100000 + level);
    return added;
}

void DongleSimulator::addUnits(int count)
{
    for (int level = 0; level < count && level < 16; ++level)
        addUnit(level);
}

void DongleSimulator::removeUnit(int level)
{
    if (level >= 0 && level < 16)
        units_[size_t(level)].reset();
}

SimulatedFanUnit &DongleSimulator::replaceUnit(int level)
{
    SimulatedFanUnit &replaced = addUnit(level);
    // The counter makes each code new: if the first two replacements are both at level 3, they get
    // RP100103 and RP100203. Levels stay below 100, so they never run into the counter's digits.
    replaced.manufacturingCode = QByteArrayLiteral("RP") + QByteArray::number(100000 + 100 * ++replacements_ + level);
    return replaced;
}

SimulatedFanUnit *DongleSimulator::unit(int level)
{
    // Null means either a level out of range or an empty slot; handleCommand leaves both
    // unanswered.
    return level >= 0 && level < 16 ? units_[size_t(level)].get() : nullptr;
}

void DongleSimulator::queueIdentityFaults(const QList<IdentityFault> &faults)
{
    identityFaults_ += faults;
}

bool DongleSimulator::setRefuseConnections(bool refuse)
{
    if (!server_)
        return false;
    if (refuse) {
        // Ends only the listening; accepted connections stay open until dropConnections.
        server_->close();
        return true;
    }
    if (server_->isListening())
        return true;
    if (!server_->listen(address_, tcpPort_)) {
        error_ = server_->errorString();
        return false;
    }
    return true;
}

void DongleSimulator::dropConnections()
{
    // abort() reports the disconnection at once, which edits the list.
    std::vector<QTcpSocket *> sockets;
    for (const Connection &connection : connections_)
        sockets.push_back(connection.socket);
    for (QTcpSocket *socket : sockets)
        socket->abort();
    // Sockets whose abort reported a disconnection are already forgotten and are skipped here. The
    // pointers are still valid, because forget deletes only later, from the event loop.
    for (QTcpSocket *socket : sockets)
        forget(socket);
}

// Both values are read when a reply is written, so a change also affects replies already held or
// delayed.
void DongleSimulator::setReplySplit(int firstPartBytes, int pauseMs)
{
    splitFirstPart_ = firstPartBytes;
    splitPauseMs_ = pauseMs;
}

// Bypasses holding, delay and splitting.
void DongleSimulator::sendRaw(const QByteArray &bytes)
{
    for (const Connection &connection : connections_) {
        record(connection.socket, Direction::Sent, bytes);
        connection.socket->write(bytes);
    }
}

// Received TCP entries can also be stray bytes that onTcpData discarded, not just whole frames.
QList<QByteArray> DongleSimulator::framesOf(Channel channel, Direction direction) const
{
    QList<QByteArray> found;
    for (const Frame &frame : frames_)
        if (frame.channel == channel && frame.direction == direction)
            found.append(frame.bytes);
    return found;
}

void DongleSimulator::onSearchDatagrams()
{
    while (udp_ && udp_->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = udp_->receiveDatagram();
        record(Channel::Udp, Direction::Received, datagram.data(), datagram.senderAddress(),
               quint16(datagram.senderPort()));
        // Any other datagram is journaled but gets no answer and uses up no queued fault.
        if (datagram.data() == searchDatagram())
            answerSearch(datagram.senderAddress(), quint16(datagram.senderPort()));
    }
}

void DongleSimulator::answerSearch(const QHostAddress &peer, quint16 peerPort)
{
    ++searchesReceived_;
    const IdentityFault fault = identityFaults_.isEmpty() ? IdentityFault::None : identityFaults_.takeFirst();
    QList<QByteArray> parts = identityParts();
    switch (fault) {
    case IdentityFault::None: break;
    // The search still counts in searchesReceived_.
    case IdentityFault::Silent: parts.clear(); break;
    case IdentityFault::LosePart0: parts.removeAt(0); break;
    case IdentityFault::LosePart1: parts.removeAt(1); break;
    case IdentityFault::LosePart2: parts.removeAt(2); break;
    case IdentityFault::BadHead: parts[0][0] = 0x51; break;
    case IdentityFault::WrongPartNumber: parts[0][7] = 0x01; break;
    // XOR with a nonzero value changes the byte whatever it was, which a fixed value could not
    // promise.
    case IdentityFault::WrongIdentifier: parts[2][6] = char(parts[2][6] ^ 0x5A); break;
    case IdentityFault::WrongSize: parts[1].chop(1); break;
    // The order becomes 0, 1, 1, 2.
    case IdentityFault::ExtraPart: parts.insert(2, parts[1]); break;
    case IdentityFault::PartTwoFirst: parts.move(2, 0); break;
    case IdentityFault::OneDatagram: parts = {parts[0] + parts[1] + parts[2]}; break;
    }
    for (const QByteArray &part : parts) {
        record(Channel::Udp, Direction::Sent, part, peer, peerPort);
        udp_->writeDatagram(part, peer, peerPort);
    }
}

void DongleSimulator::onNewConnection()
{
    while (server_ && server_->hasPendingConnections()) {
        QTcpSocket *socket = server_->nextPendingConnection();
        // Each reply write leaves at once: a reply split in two writes
        // reaches the link as two segments.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connections_.push_back({socket, QByteArray()});
        ++connectionsAccepted_;
        connectionTimes_.push_back(platform::clock().monotonicMs());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onTcpData(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
    }
}

// The pointer leads into the vector and is valid only until a connection is added or removed.
DongleSimulator::Connection *DongleSimulator::connectionOf(QTcpSocket *socket)
{
    for (Connection &connection : connections_)
        if (connection.socket == socket)
            return &connection;
    return nullptr;
}

void DongleSimulator::forget(QTcpSocket *socket)
{
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        if (it->socket == socket) {
            connections_.erase(it);
            // Cuts the signals back to this object, then deletes later, since this may run inside
            // one of the socket's own signals.
            socket->disconnect(this);
            socket->deleteLater();
            return;
        }
    }
}

void DongleSimulator::onTcpData(QTcpSocket *socket)
{
    Connection *connection = connectionOf(socket);
    if (!connection)
        return;
    connection->buffer += socket->readAll();
    for (;;) {
        // Handling a frame may drop the connection: look it up every time.
        connection = connectionOf(socket);
        if (!connection)
            return;
        QByteArray &buffer = connection->buffer;
        const qsizetype start = buffer.indexOf(kFrameStart);
        if (start < 0) {
            if (buffer.size() > kKeptWithoutStart) {
                record(socket, Direction::Received, buffer.left(buffer.size() - kKeptWithoutStart));
                buffer.remove(0, buffer.size() - kKeptWithoutStart);
            }
            return;
        }
        if (start > 0) {
            record(socket, Direction::Received, buffer.left(start));
            buffer.remove(0, start);
        }
        // A command the dongle does not know has neither level nor code.
        if (buffer.size() >= 6 && buffer.mid(3, 3) == kFrameEnd) {
            // Just start and trailer: handleCommand journals it and sends no answer.
            const QByteArray frame = buffer.left(6);
            buffer.remove(0, 6);
            handleCommand(socket, frame);
            continue;
        }
        if (buffer.size() < 6)
            return;
        // Bytes 0 to 2 are the start, 3 and 4 the level, 5 the code; the body and trailer follow.
        // A body of 4 makes a frame of 6 + 4 + 3 = 13 bytes. A negative length marks an unknown
        // code.
        const int bodyLength = SimulatedFanUnit::bodyLength(quint8(buffer[5]));
        qsizetype frameLength = 0;
        if (bodyLength < 0) {
            const qsizetype end = buffer.indexOf(kFrameEnd, 6);
            if (end < 0) {
                if (buffer.size() > kLongestUnknownFrame) {
                    record(socket, Direction::Received, buffer);
                    buffer.clear();
                }
                return;
            }
            frameLength = end + kFrameEnd.size();
        } else {
            frameLength = 6 + bodyLength + kFrameEnd.size();
            if (buffer.size() < frameLength)
                return;
            if (buffer.mid(frameLength - kFrameEnd.size(), kFrameEnd.size()) != kFrameEnd) {
                // Not a frame after all: skip its start and look again.
                record(socket, Direction::Received, buffer.left(1));
                // One byte is enough to break this start marker, so the next search moves on, yet
                // a real start inside the skipped bytes is still found.
                buffer.remove(0, 1);
                continue;
            }
        }
        const QByteArray frame = buffer.left(frameLength);
        // Removed before handling, because handleCommand may erase the connection that owns this
        // buffer.
        buffer.remove(0, frameLength);
        handleCommand(socket, frame);
    }
}

void DongleSimulator::handleCommand(QTcpSocket *socket, const QByteArray &frame)
{
    // Journaled before any abort, since the peer's address and port are read from the socket.
    record(socket, Direction::Received, frame);
    if (frame.size() <= 6)
        return;
    // The flag is shared by all connections and is used up by the first command with a level and
    // code, even if no unit has that level.
    if (dropAtNextCommand_) {
        dropAtNextCommand_ = false;
        socket->abort();
        forget(socket);
        return;
    }
    const QByteArray levelDigits = frame.mid(3, 2);
    bool ok = false;
    const int level = levelDigits.toInt(&ok);
    // toInt would accept "+5" as 5, so the first character must be a digit.
    SimulatedFanUnit *target = ok && levelDigits[0] >= '0' && levelDigits[0] <= '9' ? unit(level) : nullptr;
    if (!target)
        return;
    // The 9 is six leading bytes plus the trailer: a 13-byte frame passes on a body of 4.
    const QByteArray answer = target->answer(quint8(frame[5]), frame.mid(6, frame.size() - 9), levelDigits);
    if (!answer.isEmpty())
        reply(socket, answer);
}

// Replies whose connection has gone are discarded on the way, so true means one was handed to a
// live socket. Switching holding off sends none of them.
bool DongleSimulator::releaseHeldReply()
{
    while (!held_.empty()) {
        const HeldReply next = held_.front();
        held_.erase(held_.begin());
        if (next.socket && next.socket->state() == QAbstractSocket::ConnectedState) {
            writeNow(next.socket, next.bytes);
            return true;
        }
    }
    return false;
}

void DongleSimulator::reply(QTcpSocket *socket, const QByteArray &bytes)
{
    // Holding wins over the delay; a released reply goes out without it.
    if (holdReplies_) {
        held_.push_back({QPointer<QTcpSocket>(socket), bytes});
        return;
    }
    if (replyDelayMs_ > 0) {
        // The socket is the timer's context: a dropped connection cancels it.
        QTimer::singleShot(replyDelayMs_, socket, [this, socket, bytes] { writeNow(socket, bytes); });
        return;
    }
    writeNow(socket, bytes);
}

void DongleSimulator::writeNow(QTcpSocket *socket, const QByteArray &bytes)
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    // A split reply is journaled once, whole, before its first part is written; the second part
    // adds no entry.
    record(socket, Direction::Sent, bytes);
    // Both parts must have bytes: 4 splits a 10-byte reply into 4 and 6, while 10 or more sends it
    // whole.
    if (splitFirstPart_ <= 0 || splitFirstPart_ >= bytes.size()) {
        socket->write(bytes);
        return;
    }
    socket->write(bytes.left(splitFirstPart_));
    // Pushes the first part out now; left in the socket's write buffer, it could leave together
    // with the rest.
    socket->flush();
    const QByteArray rest = bytes.mid(splitFirstPart_);
    QTimer::singleShot(splitPauseMs_, socket, [socket, rest] {
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->write(rest);
    });
}

void DongleSimulator::record(QTcpSocket *socket, Direction direction, const QByteArray &bytes)
{
    record(Channel::Tcp, direction, bytes, socket->peerAddress(), socket->peerPort());
}

void DongleSimulator::record(Channel channel, Direction direction, const QByteArray &bytes, const QHostAddress &peer,
                             quint16 peerPort)
{
    if (!recording_ && !observer_)
        return;
    Frame frame{platform::clock().monotonicMs(), channel, direction, bytes, peer, peerPort};
    // The observer runs before the frame is moved into frames_, so frames() does not hold it yet.
    if (observer_)
        observer_(frame);
    if (recording_)
        frames_.push_back(std::move(frame));
}

} // namespace kwx::test
