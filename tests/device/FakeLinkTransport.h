/*
 * Replaces the two sockets of a group link with plain objects that hold no network resource. A
 * test sets public members to script how the next connect, write or open turns out, and later
 * reads the recorded calls from the lists and counters. The arrive and drop calls change the state
 * first and then run the callback if one is set, so a handler that reads at once finds the new
 * bytes or the closed state. All of it runs synchronously on the caller's stack.
 */
#pragma once

// Sockets for driving a group link tick by tick: the test decides when a
// connection comes up, what arrives and when it drops.

#include "device/LinkTransport.h"

#include <QList>

namespace kwx::test {

class FakeTcp final : public TcpTransport {
public:
    enum class State { Closed, Connecting, Connected };
    enum class Outcome { Connect, Pending, Refuse };

    State state = State::Closed;
    Outcome outcome = Outcome::Connect;  // what connectTo() leads to
    bool stuckOpen = false;              // close() leaves the socket as it is
    bool refuseWrites = false;
    QList<QPair<QHostAddress, quint16>> connects;
    QList<QByteArray> written;
    QByteArray inbox;
    int closes = 0;

    bool isConnected() const override { return state == State::Connected; }
    bool isClosed() const override { return state == State::Closed; }
    void connectTo(const QHostAddress &address, quint16 port) override
    {
        connects.append({address, port});
        // Pending leaves the socket in Connecting until the test assigns state itself. Refuse ends
        // in Closed at once, without a call of onError.
        state = outcome == Outcome::Connect ? State::Connected
              : outcome == Outcome::Pending ? State::Connecting
                                            : State::Closed;
    }
    void close() override
    {
        // Counted before the stuckOpen check, so attempts on a socket that stays open are counted
        // too; its state and inbox then remain as they were.
        ++closes;
        if (stuckOpen)
            return;
        state = State::Closed;
        inbox.clear();
    }
    qint64 bytesAvailable() const override { return inbox.size(); }
    QByteArray peekAll() override { return inbox; }
    QByteArray readAll() override
    {
        QByteArray all = inbox;
        inbox.clear();
        return all;
    }
    bool write(const QByteArray &bytes) override
    {
        // A write that fails is not recorded, so written holds accepted frames in their order.
        if (refuseWrites || state != State::Connected)
            return false;
        written.append(bytes);
        return true;
    }

    // Bytes from the dongle.
    void arrive(const QByteArray &bytes)
    {
        inbox += bytes;
        if (onDataArrival)
            onDataArrival();
    }
    // The dongle drops the connection: the socket reports an error.
    void drop()
    {
        state = State::Closed;
        inbox.clear();
        if (onError)
            onError();
    }
};

class FakeUdp final : public UdpTransport {
public:
    bool opened = false;
    bool refuseOpen = false;
    int opens = 0;
    QList<Datagram> pending;
    QList<QPair<QByteArray, QHostAddress>> sent;

    bool isOpen() const override { return opened; }
    bool open() override
    {
        ++opens;
        opened = !refuseOpen;
        return opened;
    }
    void close() override
    {
        opened = false;
        pending.clear();
    }
    bool hasPendingDatagram() const override { return opened && !pending.isEmpty(); }
    // The list must not be empty here: takeFirst has that precondition, so ask hasPendingDatagram
    // first.
    Datagram receive() override { return pending.takeFirst(); }
    bool sendTo(const QByteArray &bytes, const QHostAddress &address, quint16 port) override
    {
        if (!opened)
            return false;
        sent.append({bytes, address});
        lastPort = port;
        return true;
    }
    quint16 lastPort = 0;

    // A datagram arrives (while the socket is open).
    void arrive(const QByteArray &data, const QString &sender)
    {
        if (!opened)
            return;
        pending.append(Datagram{data, QHostAddress(sender), 8890});
        if (onDataArrival)
            onDataArrival();
    }
};

} // namespace kwx::test
