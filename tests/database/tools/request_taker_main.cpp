// One request intake on a connection of its own, for the tests that need a
// second taker running at the same time as the test's own component.
//
// Usage: request_taker HOST PORT   (the role's password on the first line of
// standard input). Prints "taken <n>" and then each item handed on, one per
// line, and exits 0; exits 2 when the connection cannot be opened.
#include "database/DriverConfiguration.h"
#include "database/U_Database.h"
#include "support/TempProgramFolder.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3)
        return 64;
    kwx::test::TempProgramFolder folder;
    if (!kwx::useOwnDriverConfiguration(folder.file(QStringLiteral("odbc"))))
        return 2;
    QTextStream input(stdin);
    const QString password = input.readLine();

    kwx::ServerAddress server;
    server.host = arguments[1];
    server.port = arguments[2].toInt();
    kwx::U_Database database(server);
    database.toOpenConn(QStringLiteral("kwx-02"), password, QStringLiteral("db_KWX-02"), QString());
    if (!database.isOpen())
        return 2;
    QStringList taken;
    database.toGETUserRequest(taken);
    QTextStream output(stdout);
    output << "taken " << taken.size() << "\n";
    for (const QString &item : taken)
        output << item << "\n";
    output.flush();
    return 0;
}
