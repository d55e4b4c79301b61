#pragma once

#include <QByteArray>
#include <QStringList>

namespace kwx::platform {

// Lines of fields over a stream socket between this program and a helper
// process of it (ChildProcess): each field percent-encoded (so a field may
// hold blanks, line ends or nothing), fields separated by one blank, each
// line ended by LF. The socket stays the caller's; it is used non-blocking.
class LineChannel {
public:
    enum class Wait { Line, End, Timeout };

    explicit LineChannel(int socket);

    int socket() const { return socket_; }

    // Writes one whole line; false when the peer is gone or takes nothing
    // for `timeoutMs`. Never raises SIGPIPE.
    bool send(const QStringList &fields, int timeoutMs = 5000);
    // Takes in what the socket holds now, without waiting; false once the
    // peer has closed its end (or reading fails).
    bool readAvailable();
    // Takes the oldest whole line that has come in; false when none.
    bool takeLine(QStringList &fields);
    // Waits until a whole line is there, the peer has closed, or
    // `timeoutMs` has passed (-1: no limit). Signals do not cut it short.
    Wait waitForLine(int timeoutMs);
    bool hasEnded() const { return ended_; }

private:
    int socket_;
    QByteArray buffer_;
    bool ended_ = false;
};

} // namespace kwx::platform
