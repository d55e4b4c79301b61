#pragma once

#include "database/ConnectionString.h"
#include "database/DatabaseCreation.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kwx {
class U_Database;
}

namespace kwx::test {

// A throwaway PostgreSQL 15 cluster for one test program: initdb as the
// postgres user in a private temporary folder, a free port on 127.0.0.1, a
// private socket folder, and the program's own driver configuration
// (useOwnDriverConfiguration in the cluster's folder). Started on first use; stopped and removed at exit, and by a watchdog
// process when the test program crashes or is killed.
//
// The role and the database are made with the project's own creation
// procedure (createDatabase). The role password holds characters that need
// escaping, so every test also exercises the connection string and the
// role literal.
class PgFixture {
public:
    static PgFixture &instance();

    static inline const QString kRole = QStringLiteral("kwx-02");
    static inline const QString kDatabase = QStringLiteral("db_KWX-02");

    ServerAddress server() const { return server_; }
    QString rolePassword() const { return rolePassword_; }
    QString superuserPassword() const { return superuserPassword_; }
    // Parameters of createDatabase for this cluster (defaults: now, the
    // shipped default digest, the current program folder).
    DatabaseCreation creation() const;
    ConnectionParameters roleParameters() const;

    // Drops db_KWX-02 (closing every connection to it) and creates it again
    // with createDatabase. Open U_Database instances must reopen afterwards.
    void recreateDatabase();
    // Opens `database` as the role on this cluster (toOpenConn).
    void open(U_Database &database) const;

    // Plain statements as the role on db_KWX-02, for a test's own set-up and
    // checks. Values bind in order; a failure fails the test (ADD_FAILURE)
    // and gives -1 / no rows.
    int exec(const QString &statement, const QStringList &values = {});
    QList<QStringList> rows(const QString &statement, const QStringList &values = {});
    // A statement that may fail: -1 on failure, without failing the test.
    int execQuietly(const QString &statement, const QStringList &values = {});
    // First column of the first row, "" when there is none.
    QString value(const QString &statement, const QStringList &values = {});
    // Same as the superuser on the maintenance database.
    int execAsSuperuser(const QString &statement, const QStringList &values = {});

    // Restarts the server (fast shutdown); existing connections are lost.
    void restartServer();
    // Stops / starts the server (for tests of an unreachable database).
    void stopServer();
    void startServer();

    QString baseFolder() const { return base_; }

private:
    PgFixture();
    ~PgFixture();
    void initCluster();
    void startOnFreePort();
    bool runPgCtl(const QStringList &arguments) const;
    void startWatchdog() const;
    void closeRoleConnection();
    QString roleConnectionName();
    void shutdown();

    QString base_;
    QString dataFolder_;
    QString socketFolder_;
    ServerAddress server_;
    QString superuserPassword_;
    QString rolePassword_;
    bool running_ = false;
    bool roleConnectionOpen_ = false;

    friend void stopSharedCluster();
};

} // namespace kwx::test
