#pragma once

#include "database/ConnectionString.h"

#include <QHostAddress>
#include <QString>
#include <QTcpServer>

namespace kwx::test {

// A host and port on loopback that take connections (the kernel accepts
// them into the listen queue) and never answer.
class SilentServer {
public:
    SilentServer() { listening_ = server_.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0); }
    bool listening() const { return listening_; }
    ServerAddress address() const { return {QStringLiteral("127.0.0.1"), server_.serverPort()}; }
    // What the program says of it once the connect bound has passed.
    QString noAnswer() const
    {
        return QStringLiteral("the server at 127.0.0.1:%1 gave no answer within %2 seconds")
            .arg(server_.serverPort())
            .arg(kConnectTimeoutSeconds);
    }
    // The listener, to see the connections that reached it.
    QTcpServer &server() { return server_; }

private:
    QTcpServer server_;
    bool listening_ = false;
};

} // namespace kwx::test
