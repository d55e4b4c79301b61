#pragma once

#include "common/Records.h"
#include "database/DeviceTablesFixture.h"
#include "device/U_IPD.h"
#include "notify/U_Mail.h"
#include "service/GroupSupervision.h"
#include "support/FakeClock.h"

#include <QDir>
#include <QStringList>

namespace kwx::test {

// The supervision of 30 real links on the test cluster's database, with a
// mail component on its own cache folder, a fake clock, and an echo test
// that answers `echoAnswers` and records what it was asked. The links'
// tick interval is one hour unless a test chooses otherwise, so no link
// ticks on its own while a test drives the events by hand.
class SupervisionTest : public DeviceTablesTest {
protected:
    static constexpr int kQuietIntervalMs = 3600 * 1000;

    void SetUp() override
    {
        DeviceTablesTest::SetUp();
        for (const char *table : {"tb_Process", "tb_SMTPList", "tb_EventIPDGroup01", "tb_EventIPDGroup02",
                                  "tb_EventIPDGroup03"})
            pg.exec(QStringLiteral("DELETE FROM \"%1\"").arg(QLatin1String(table)));
        g_QueueCount = 0;
        g_isClosing = false;
        g_DBConnFailed = false;
        g_SMTPServer.Enable = QStringLiteral("1");
        g_SMTPServer.Interval = QStringLiteral("600");
        for (int slot = 0; slot < 5; ++slot)
            g_SMTPRecipient(slot).EmailAddress.clear();
        g_SMTPRecipient(0).EmailAddress = QStringLiteral("ops@example.com");

        const QString cache = folder.path() + QStringLiteral("/EmailServ/Cache/");
        QDir().mkpath(cache);
        mail.setSMTPCache(cache);
        mail.toOpenConn(PgFixture::kRole, pg.rolePassword(), PgFixture::kDatabase, QString());

        for (int g = 0; g < kGroupCount; ++g) {
            links[g] = std::make_unique<U_IPD>(g, supervision);
            links[g]->toSETMTInterval(kQuietIntervalMs);
            supervision.addIdle(g);
        }
        database.toGETIPDGroup();
    }

    void TearDown() override
    {
        for (auto &link : links)
            link.reset();
        g_isClosing = false;
    }

    // Starts group g (it must be idle) with its address answering the echo.
    void start(int g)
    {
        g_IPDGroup(g).IPAddress = QStringLiteral("127.0.0.1");
        supervision.toConnectIPDGroup(g);
    }

    static QStringList numbers(std::initializer_list<int> groups)
    {
        QStringList texts;
        for (int g : groups)
            texts << QString::number(g);
        return texts;
    }

    // Device events of group index g whose description ends in `text`.
    int deviceEvents(int g, const QString &text)
    {
        return pg.value(QStringLiteral("SELECT count(*) FROM \"tb_EventIPDGroup%1\" WHERE \"Description\" LIKE ?")
                            .arg(g + 1, 2, 10, QLatin1Char('0')),
                        {QLatin1Char('%') + text})
            .toInt();
    }

    int queuedMails() { return pg.value(QStringLiteral("SELECT count(*) FROM \"tb_SMTPList\"")).toInt(); }

    FakeClock clock{QDateTime(QDate(2026, 3, 9), QTime(10, 0, 0))};
    U_Mail mail{pg.server()};
    YieldDepth yields;
    GroupSupervision::Links links;
    bool echoAnswers = true;
    QStringList echoAsked;
    GroupSupervision supervision{database, mail, links, yields, [this](const QString &address) {
                                     echoAsked << address;
                                     return echoAnswers;
                                 }};
};

} // namespace kwx::test
