#pragma once

#include "system/SystemWorld.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace kwx::test {

// What the web interface writes into the request tables, for system tests
// that drive the running service through them.

// One sub-request: four characters the service does not read and the code,
// a field it does not read, then the parameters, fields joined by US and the
// whole ended by RS.
inline QString webSubRequest(const QString &code, const QStringList &parameters)
{
    QString text = QStringLiteral("0000") + code + QChar(31) + QStringLiteral("-");
    for (const QString &parameter : parameters)
        text += QChar(31) + parameter;
    return text + QChar(30);
}

// A tb_Request row waiting to be taken (Status "1"), stamped now.
inline void insertWebRequest(SystemWorld &world, const QString &id, const QString &input,
                             const QString &user = QStringLiteral("admin"))
{
    world.insertRow(QStringLiteral("tb_Request"),
                    {{QStringLiteral("RequestID"), id}, {QStringLiteral("Input"), input},
                     {QStringLiteral("Status"), QStringLiteral("1")}, {QStringLiteral("Timeout"), QStringLiteral("0")},
                     {QStringLiteral("UserID"), user},
                     {QStringLiteral("LastDateModified"),
                      QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"))}});
}

// Gives the administrator account (SystemUserID "00") this password.
inline void setAdministratorPassword(SystemWorld &world, const QByteArray &password)
{
    world.database().exec(QStringLiteral("UPDATE \"tb_SystemUser\" SET \"Password\"=? WHERE \"SystemUserID\"='00'"),
                          {SystemWorld::passwordDigest(password)});
}

// Logs the administrator in as the web interface does: a login row with the
// ticket `passport`, then the login request `requestId` with the password's
// digest as given; true once the service has confirmed the row.
inline bool loginAdministrator(SystemWorld &world, const QString &requestId, const QString &passport,
                               const QString &digest)
{
    world.insertRow(QStringLiteral("tb_SystemUserLoggedin"),
                    {{QStringLiteral("Passport"), passport}, {QStringLiteral("Status"), QStringLiteral("0")},
                     {QStringLiteral("LastDateModified"), QStringLiteral("2015/01/30 09:00:00")}});
    insertWebRequest(world, requestId, webSubRequest(QStringLiteral("0x001"), {QStringLiteral("admin"), digest, passport}));
    return world.waitFor([&] {
        return world.database().value(QStringLiteral("SELECT \"Status\"||\"SystemUserID\" FROM \"tb_SystemUserLoggedin\" "
                                                     "WHERE \"Passport\"=?"),
                                      {passport})
               == "100";
    });
}

} // namespace kwx::test
