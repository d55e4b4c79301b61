#pragma once

#include <QString>

namespace kwx {

// Where the PostgreSQL server listens (an installation setting).
struct ServerAddress {
    QString host = QStringLiteral("127.0.0.1");
    int port = 5432;
    // Why the settings name no server ("" when they do): e.g. a Port that is
    // not a port number. Every connection to such an address is refused with
    // this text, and none is tried: no other server is ever reached instead.
    QString unusable{};
};

// Where and as whom a connection to the PostgreSQL server is opened.
struct ConnectionParameters {
    QString host = QStringLiteral("127.0.0.1");
    int port = 5432;
    QString unusable; // as ServerAddress::unusable
    QString database;
    QString user;
    QString password;
    // Shown by the server as the session's application_name ("" leaves
    // the driver's); letters, digits, '-' and '_' only.
    QString applicationName;
};

// The parameters for `database` as `user` on `server`.
ConnectionParameters connectionTo(const ServerAddress &server, const QString &database, const QString &user,
                                  const QString &password);

// How long opening a connection may take: a server that accepts the
// connection and does not answer is given up after this many seconds.
inline constexpr int kConnectTimeoutSeconds = 5;

// How the kernel finds out that the server's host or the network between
// has gone: an idle connection is probed after kKeepaliveIdleSeconds, every
// kKeepaliveIntervalSeconds, and dropped after kKeepaliveCount probes
// without answer; data the peer does not acknowledge within
// kTcpUserTimeoutMs drops the connection as well. A server whose host still
// acknowledges but does not answer is not found this way (see
// SocketWatchdog).
inline constexpr int kKeepaliveIdleSeconds = 30;
inline constexpr int kKeepaliveIntervalSeconds = 10;
inline constexpr int kKeepaliveCount = 3;
inline constexpr int kTcpUserTimeoutMs = 20000;

// The ODBC connection string of the PostgreSQL Unicode driver:
// Driver={PostgreSQL Unicode};CommLog=0;Debug=0;pqopt={connect_timeout=5 keepalives=1 …};Server=…;Port=…;Database=…;Uid=…;Pwd={…};
// with no blank after a semicolon (the driver then ignores Server and Port).
// CommLog and Debug keep the driver's session logs of this connection off;
// pqopt carries the connect bound, the keepalive and TCP time-out settings
// above and the application name.
//
// psqlODBC takes every value but the password as it stands (braces
// included), and URL-decodes a password that is not in braces ('+' becomes a
// blank, "%41" an "A"): the password is always written in braces, every '}'
// doubled, and so reaches the server exactly as given. Another value holding
// ';', '{' or '}' cannot be written at all and raises KwxError. The result
// holds the password: it is never logged.
QString toBuildConnectionString(const ConnectionParameters &parameters);

// The password as the string carries it; exposed for the tests.
QString connectionStringPassword(const QString &password);

} // namespace kwx
