// Connections of the program as the driver sees them, for the test of the
// driver's own logs (driver_log_test.cpp): the program's own driver
// configuration in FOLDER, set up as the program does before its first
// connection, whatever ODBCSYSINI and ODBCINSTINI the process inherited;
// then the service login with a query, a statement the server refuses (its
// bound value included), a statement on a table that does not exist, and a
// login refused for its password.
//
// Usage: driver_log_probe FOLDER HOST PORT   (the role's password on the
// first line of standard input). Exits 0 when the refusals came as expected.
#include "common/KwxError.h"
#include "database/DriverConfiguration.h"
#include "database/SqlSession.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4)
        return 64;
    if (!kwx::useOwnDriverConfiguration(arguments[1]))
        return 6;
    QTextStream input(stdin);
    const QString password = input.readLine();
    kwx::ServerAddress server;
    server.host = arguments[2];
    server.port = arguments[3].toInt();

    int status = 0;
    {
        kwx::SqlSession session(QStringLiteral("database connection"));
        try {
            session.open(kwx::connectionTo(server, QStringLiteral("db_KWX-02"), QStringLiteral("kwx-02"), password));
            kwx::SqlRows rows = session.select(QStringLiteral("SELECT \"Value\" FROM \"tb_SystemStatus\" WHERE \"Idx\"=?"),
                                               {QStringLiteral("Model")});
            if (!rows.next())
                status = 4;
        } catch (const kwx::KwxError &) {
            return 2;
        }
        for (const QString &statement :
             {QStringLiteral("SELECT CAST(? AS integer)"), QStringLiteral("SELECT * FROM no_such_table")}) {
            try {
                session.execute(statement, statement.contains(QLatin1Char('?')) ? QStringList{QStringLiteral("probe-value")}
                                                                                : QStringList{});
                status = 5;
            } catch (const kwx::KwxError &) {
            }
        }
        session.close();
    }
    kwx::SqlSession refused(QStringLiteral("refused login"));
    try {
        refused.open(kwx::connectionTo(server, QStringLiteral("db_KWX-02"), QStringLiteral("kwx-02"),
                                       QStringLiteral("not-the-password")));
        status = 3;
    } catch (const kwx::KwxError &) {
    }
    return status;
}
