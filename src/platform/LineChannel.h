#pragma once

#include <QByteArray>
#include <QStringList>

namespace kwx::platform {

// Lines of fields over a stream socket between this program and a helper
// process of it (ChildProcess): each field percent-encoded (so a field may
// hold blanks, line ends or nothing), fields separated by one blank, each
// line ended by LF. The socket stays the caller's; it is used non-blocking.
//
// A line is at most kMaxLineBytes long (its LF not counted): a peer that
// sends more without an LF is taken as ended (hasEnded(), lineTooLong()),
// and what it sent is dropped, so a peer gone wrong cannot grow this
// process.
class LineChannel {
public:
    enum class Wait { Line, End, Timeout };

    static constexpr qsizetype kMaxLineBytes = 64 * 1024;

    explicit LineChannel(int socket);

    int socket() const { return socket_; }

    // Writes one whole line; false when the peer is gone or takes nothing
    // for `timeoutMs` (0: only what the socket takes at once). Never raises
    // SIGPIPE.
    bool send(const QStringList &fields, int timeoutMs = 5000);
    // Takes in what the socket holds now, without waiting, but no more than
    // about kMaxLineBytes in one call: a peer that keeps writing cannot hold
    // the caller here (a read notifier fires again for the rest). False once
    // the peer has closed its end, reading fails or a line is too long.
    bool readAvailable();
    // Takes the oldest whole line that has come in; false when none.
    bool takeLine(QStringList &fields);
    // Waits until a whole line is there, the peer has closed, or
    // `timeoutMs` has passed (-1: no limit). Signals do not cut it short.
    Wait waitForLine(int timeoutMs);
    bool hasEnded() const { return ended_; }
    // The peer was taken as ended because a line passed kMaxLineBytes.
    bool lineTooLong() const { return tooLong_; }

private:
    int socket_;
    QByteArray buffer_;
    // Bytes at the end of buffer_ after its last LF: the line coming in.
    qsizetype partialLength_ = 0;
    bool ended_ = false;
    bool tooLong_ = false;
};

} // namespace kwx::platform
