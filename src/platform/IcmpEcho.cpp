#include "platform/IcmpEcho.h"

#include <QRandomGenerator>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kwx::platform {
namespace {

constexpr quint8 kEchoReply = 0;
constexpr quint8 kDestinationUnreachable = 3;
constexpr quint8 kEchoRequest = 8;
constexpr quint8 kTimeExceeded = 11;
constexpr int kIcmpHeaderSize = 8;
constexpr int kReceiveBufferSize = 65536;

quint16 checksum(const QByteArray &bytes)
{
    quint32 sum = 0;
    const auto *data = reinterpret_cast<const quint8 *>(bytes.constData());
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i + 1 < size; i += 2)
        sum += quint32(data[i]) << 8 | data[i + 1];
    if (size % 2)
        sum += quint32(data[size - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return quint16(~sum);
}

quint16 readWord(const quint8 *data) { return quint16(data[0] << 8 | data[1]); }

QString errnoText(int number) { return QString::fromLocal8Bit(std::strerror(number)); }

qint32 statusOfSendError(int number)
{
    switch (number) {
    case ENETUNREACH: return kIcmpDestinationNetUnreachable;
    case EHOSTUNREACH: return kIcmpDestinationHostUnreachable;
    case EACCES:   // a broadcast destination
    case EINVAL:
    case EADDRNOTAVAIL: return kIcmpBadDestination;
    default: return kIcmpGeneralFailure;
    }
}

qint32 statusOfUnreachableCode(quint8 code)
{
    switch (code) {
    case 0: return kIcmpDestinationNetUnreachable;
    case 2: return kIcmpDestinationProtocolUnreachable;
    case 3: return kIcmpDestinationPortUnreachable;
    default: return kIcmpDestinationHostUnreachable;
    }
}

// What one received ICMP message says about our request.
struct Verdict {
    bool matches = false;
    IcmpEchoReply reply;
};

} // namespace

IcmpEcho::IcmpEcho()
{
    descriptor_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
    if (descriptor_ >= 0)
        return;
    const int pingError = errno;
    descriptor_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
    if (descriptor_ >= 0) {
        raw_ = true;
        return;
    }
    const int rawError = errno;
    openError_ = QStringLiteral("no ICMP socket: ping socket: %1; raw socket: %2")
                     .arg(errnoText(pingError), errnoText(rawError));
}

IcmpEcho::~IcmpEcho()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

IcmpEchoReply IcmpEcho::send(quint32 address, const QByteArray &payload, int timeoutMs)
{
    IcmpEchoReply failure;
    if (descriptor_ < 0)
        return failure;

    // A fresh identifier and sequence per request: other processes ping
    // through the same raw traffic, and a late reply to an earlier request
    // of ours must not count.
    identifier_ = quint16(QRandomGenerator::global()->bounded(1, 0x10000));
    sequence_ = quint16(QRandomGenerator::global()->bounded(1, 0x10000));

    QByteArray request(kIcmpHeaderSize, '\0');
    request[0] = char(kEchoRequest);
    request[4] = char(identifier_ >> 8);
    request[5] = char(identifier_ & 0xFF);
    request[6] = char(sequence_ >> 8);
    request[7] = char(sequence_ & 0xFF);
    request += payload;
    const quint16 sum = checksum(request);
    request[2] = char(sum >> 8);
    request[3] = char(sum & 0xFF);

    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr.s_addr = htonl(address);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(qMax(0, timeoutMs));

    if (::sendto(descriptor_, request.constData(), size_t(request.size()), 0,
                 reinterpret_cast<const sockaddr *>(&destination), sizeof destination) < 0) {
        failure.status = statusOfSendError(errno);
        return failure;
    }

    // Judges one received message; `icmp` points at its ICMP header.
    auto judge = [&](const quint8 *icmp, qsizetype size, quint32 source) {
        Verdict verdict;
        if (size < kIcmpHeaderSize)
            return verdict;
        const quint8 type = icmp[0];
        if (type == kEchoReply) {
            if (source != address || readWord(icmp + 6) != sequence_)
                return verdict;
            if (raw_ && readWord(icmp + 4) != identifier_)
                return verdict;
            const QByteArray data(reinterpret_cast<const char *>(icmp + kIcmpHeaderSize), size - kIcmpHeaderSize);
            if (data != payload)
                return verdict;
            verdict.matches = true;
            verdict.reply.status = kIcmpSuccess;
            verdict.reply.data = data;
            return verdict;
        }
        if (type != kDestinationUnreachable && type != kTimeExceeded)
            return verdict;
        // An error message quotes the IP header and the first 8 bytes of
        // the request it concerns.
        const quint8 *quoted = icmp + kIcmpHeaderSize;
        const qsizetype quotedSize = size - kIcmpHeaderSize;
        if (quotedSize < 20 || (quoted[0] >> 4) != 4)
            return verdict;
        const int quotedHeader = (quoted[0] & 0x0F) * 4;
        if (quotedHeader < 20 || quotedSize < quotedHeader + kIcmpHeaderSize || quoted[9] != IPPROTO_ICMP)
            return verdict;
        quint32 quotedDestination;
        std::memcpy(&quotedDestination, quoted + 16, 4);
        const quint8 *quotedIcmp = quoted + quotedHeader;
        if (ntohl(quotedDestination) != address || quotedIcmp[0] != kEchoRequest
            || readWord(quotedIcmp + 6) != sequence_ || readWord(quotedIcmp + 4) != identifier_)
            return verdict;
        verdict.matches = true;
        verdict.reply.status = type == kTimeExceeded
            ? (icmp[1] == 0 ? kIcmpTtlExpiredTransit : kIcmpTtlExpiredReassembly)
            : statusOfUnreachableCode(icmp[1]);
        return verdict;
    };

    auto deadlinePassed = [&] { return std::chrono::steady_clock::now() >= deadline; };

    QByteArray buffer(kReceiveBufferSize, '\0');
    auto *bytes = reinterpret_cast<quint8 *>(buffer.data());
    for (;;) {
        // Drain what is waiting. A raw socket sees every ICMP message of the
        // machine: under steady foreign traffic the queue may never run dry,
        // so the deadline is checked after each message that is not ours.
        for (bool first = true; first || !deadlinePassed(); first = false) {
            sockaddr_in source{};
            socklen_t sourceSize = sizeof source;
            const ssize_t received = ::recvfrom(descriptor_, bytes, size_t(buffer.size()), MSG_DONTWAIT,
                                                reinterpret_cast<sockaddr *>(&source), &sourceSize);
            if (received < 0) {
                if (errno == EINTR)
                    continue;
                break;  // EAGAIN, or a queued error that tells nothing about this request
            }
            const quint8 *icmp = bytes;
            qsizetype size = received;
            if (raw_) {
                // A raw socket delivers the IP header too, and on loopback
                // also our own request: the type test drops it.
                if (size < 20 || (bytes[0] >> 4) != 4)
                    continue;
                const int headerSize = (bytes[0] & 0x0F) * 4;
                if (headerSize < 20 || size < headerSize)
                    continue;
                icmp = bytes + headerSize;
                size -= headerSize;
            }
            const Verdict verdict = judge(icmp, size, ntohl(source.sin_addr.s_addr));
            if (verdict.matches)
                return verdict.reply;
        }

        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0)
            break;
        pollfd waiting{descriptor_, POLLIN, 0};
        // Round up so that a sub-millisecond rest does not spin; bounded so
        // that the longest time-out cannot overflow into an endless wait.
        const int pollResult = ::poll(&waiting, 1, int(qMin<qint64>(remaining.count() + 1, 0x7FFFFFFF)));
        if (pollResult < 0 && errno != EINTR) {
            failure.status = kIcmpGeneralFailure;
            return failure;
        }
    }
    failure.status = kIcmpTimedOut;
    return failure;
}

} // namespace kwx::platform
