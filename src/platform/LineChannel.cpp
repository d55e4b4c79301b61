/*
 * Turns field lists into LF-ended lines on a non-blocking socket and back. Incoming bytes gather
 * in buffer_ through readAvailable(), and takeLine() removes whole lines from its front;
 * waitForLine() alternates reading and polling, but leaves the line for takeLine(). Once ended_ is
 * set, sending and reading stop, while whole lines still in buffer_ can be taken.
 */
#include "platform/LineChannel.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kwx::platform {

namespace {

// poll() for `events` until `deadline`; false when it passed or poll failed.
bool awaitSocket(int socket, short events, const QDeadlineTimer &deadline)
{
    for (;;) {
        struct pollfd entry {socket, events, 0};
        const qint64 remaining = deadline.remainingTime();
        // A Forever deadline reports -1, which poll() takes as no limit. Other waits run in slices
        // of at most 60 s, so the value fits an int, and the loop goes on until the deadline.
        const int ready = ::poll(&entry, 1, remaining < 0 ? -1 : int(std::min<qint64>(remaining, 60000)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
        if (deadline.hasExpired())
            return false;
    }
}

} // namespace

LineChannel::LineChannel(int socket) : socket_(socket)
{
    if (socket_ >= 0)
        ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);
}

bool LineChannel::send(const QStringList &fields, int timeoutMs)
{
    if (socket_ < 0 || ended_)
        return false;
    QByteArrayList encoded;
    // Encoding turns a blank into %20 and an LF into %0A, so the raw ones added below can only be
    // separators.
    for (const QString &field : fields)
        encoded << field.toUtf8().toPercentEncoding();
    const QByteArray line = encoded.join(' ') + '\n';
    const QDeadlineTimer deadline(timeoutMs);
    qsizetype sent = 0;
    while (sent < line.size()) {
        const ssize_t written = ::send(socket_, line.constData() + sent, size_t(line.size() - sent), MSG_NOSIGNAL);
        if (written > 0) {
            sent += written;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && awaitSocket(socket_, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

bool LineChannel::readAvailable()
{
    if (socket_ < 0)
        ended_ = true;
    qsizetype taken = 0;
    while (!ended_ && taken <= kMaxLineBytes) {
        char bytes[4096];
        const ssize_t count = ::read(socket_, bytes, sizeof bytes);
        if (count > 0) {
            taken += count;
            const QByteArray chunk(bytes, count);
            const qsizetype lastEnd = chunk.lastIndexOf('\n');
            // 10 bytes with their last LF at index 6 leave 3 bytes of an unfinished line; without
            // an LF all 10 add to the earlier count.
            partialLength_ = lastEnd < 0 ? partialLength_ + count : count - lastEnd - 1;
            if (partialLength_ > kMaxLineBytes) {
                tooLong_ = true;
                ended_ = true;
                buffer_.clear();
                partialLength_ = 0;
                break;
            }
            buffer_.append(chunk);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        ended_ = true;
    }
    return !ended_;
}

bool LineChannel::takeLine(QStringList &fields)
{
    const qsizetype end = buffer_.indexOf('\n');
    if (end < 0)
        return false;
    const QByteArray line = buffer_.left(end);
    buffer_.remove(0, end + 1);
    fields.clear();
    // Two blanks in a row yield an empty field between them, just as send() writes one.
    for (const QByteArray &field : line.split(' '))
        fields << QString::fromUtf8(QByteArray::fromPercentEncoding(field));
    return true;
}

LineChannel::Wait LineChannel::waitForLine(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs));
    for (;;) {
        readAvailable();
        // Checked before ended_, so a line that came in just ahead of the peer's close is still
        // reported.
        if (buffer_.contains('\n'))
            return Wait::Line;
        if (ended_)
            return Wait::End;
        if (!awaitSocket(socket_, POLLIN, deadline))
            return deadline.hasExpired() ? Wait::Timeout : Wait::End;
    }
}

} // namespace kwx::platform
