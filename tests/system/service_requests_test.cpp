// Web requests against the running kwx02 binary and simulated dongles, made
// as the web interface makes them: a login row, then tb_Request rows with
// Status "1". What counts is what leaves the service: frames on the wire,
// markers, login rows, request rows and error-log lines.
#include "system/SystemWorld.h"
#include "system/WebRequests.h"

#include "support/QtPrinters.h"

#include <QDateTime>
#include <QRegularExpression>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kwx::test {
namespace {

const QByteArray kDevicePassword = "1234";
const QByteArray kAdminPassword = "web-pass-1";

QString sub(const QString &code, const QStringList &parameters)
{
    return webSubRequest(code, parameters);
}

class ServiceRequestsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(world.setupError(), QString());
        setAdministratorPassword(world, kAdminPassword);
    }

    void request(const QString &id, const QString &input, const QString &user = QStringLiteral("admin"))
    {
        insertWebRequest(world, id, input, user);
    }
    bool waitTaken(const QString &id)
    {
        return world.waitFor([&] {
            return world.database().value(QStringLiteral("SELECT \"Status\" FROM \"tb_Request\" WHERE \"RequestID\"=?"), {id}) == "0";
        });
    }
    // Logs the administrator in with ticket `passport`, as the web interface does.
    bool loginAdmin(const QString &passport)
    {
        return loginAdministrator(world, QStringLiteral("L-") + passport, passport,
                                  SystemWorld::passwordDigest(kAdminPassword).toLower());
    }
    // Command frames the dongle received for unit `level` with code byte `code`.
    QList<QByteArray> received(DongleSimulator &dongle, int level, char code)
    {
        QList<QByteArray> frames;
        const QByteArray head = QByteArray::fromHex("064641") + QByteArray::number(level).rightJustified(2, '0') + code;
        for (const QByteArray &frame : dongle.framesOf(DongleSimulator::Channel::Tcp, DongleSimulator::Direction::Received))
            if (frame.startsWith(head))
                frames << frame;
        return frames;
    }

    SystemWorld world;
};

TEST_F(ServiceRequestsTest, LoginThenSearchQueriesAndSetsTheClockOfEverySlotAndAnUnauthorisedRequestChangesNothing)
{
    DongleSimulator &dongle = world.addDongle(0);
    dongle.identity().password = kDevicePassword;
    // Every slot answers, so the search of all 16 slots goes out without waits.
    dongle.addUnits(16);
    world.setGroup(0, world.groupAddress(0), kDevicePassword);
    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    ASSERT_TRUE(world.waitFor([&] { return world.groupValues(0, {QStringLiteral("ConnStatus")}).value(0) == "1"; }, 20000));

    // Refused: no confirmed login yet.
    request(QStringLiteral("U1"), sub(QStringLiteral("0x004"), {QStringLiteral("1")}));
    ASSERT_TRUE(waitTaken(QStringLiteral("U1")));
    ASSERT_TRUE(world.waitFor([&] { return world.errorLogText().contains(QStringLiteral("request U1 0x004")); }));

    // The refused search sent nothing.
    for (int level = 0; level < 16; ++level)
        EXPECT_TRUE(received(dongle, level, '\x25').isEmpty()) << level;

    ASSERT_TRUE(loginAdmin(QStringLiteral("ticket-A")));
    request(QStringLiteral("S1"), sub(QStringLiteral("0x004"), {QStringLiteral("01")}));
    // Every empty slot gets its status query, then its clock set; the units
    // that answer are brought in and polled from then on.
    ASSERT_TRUE(world.waitFor([&] {
        for (int level = 0; level < 16; ++level)
            if (received(dongle, level, '\x0A').isEmpty())
                return false;
        return true;
    }, 60000)) << world.errorLogText().toStdString();
    for (int level = 0; level < 16; ++level) {
        const QByteArray unit = QByteArray::number(level).rightJustified(2, '0');
        const QList<QByteArray> queries = received(dongle, level, '\x25');
        ASSERT_FALSE(queries.isEmpty()) << level;
        EXPECT_EQ(queries.first(), QByteArray::fromHex("064641") + unit + QByteArray::fromHex("25470D0A")) << level;
        EXPECT_EQ(received(dongle, level, '\x0A').size(), 1) << level;
    }
    EXPECT_EQ(world.database().value(QStringLiteral("SELECT \"Input\"||\"Status\" FROM \"tb_Request\" WHERE \"RequestID\"='S1'")),
              QStringLiteral("0"));
    EXPECT_EQ(world.errorLogText().count(QLatin1Char('\n')), 1) << world.errorLogText().toStdString();
    EXPECT_FALSE(world.errorLogText().contains(SystemWorld::passwordDigest(kAdminPassword), Qt::CaseInsensitive));
}

TEST_F(ServiceRequestsTest, ASecondLoginOfTheUserReplacesTheFirstAndLogoutEndsIt)
{
    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    ASSERT_TRUE(loginAdmin(QStringLiteral("ticket-A")));
    ASSERT_TRUE(loginAdmin(QStringLiteral("ticket-B")));
    EXPECT_EQ(world.rowCount(QStringLiteral("tb_SystemUserLoggedin")), 1);
    request(QStringLiteral("O1"), sub(QStringLiteral("0x002"), {QStringLiteral("ticket-B")}));
    ASSERT_TRUE(world.waitFor([&] { return world.rowCount(QStringLiteral("tb_SystemUserLoggedin")) == 0; }));
    EXPECT_EQ(world.errorLogText(), QString());
}

TEST_F(ServiceRequestsTest, CfmChangeGoesOutAsItsFrameAndItsConfirmationWritesTheEventWithTheUser)
{
    DongleSimulator &dongle = world.addDongle(0);
    dongle.identity().password = kDevicePassword;
    // Every slot answers: an empty slot would hold the link for three
    // unanswered transmissions of its search query.
    dongle.addUnits(16);
    world.setGroup(0, world.groupAddress(0), kDevicePassword);
    ASSERT_TRUE(world.startServiceAndWait()) << world.serviceOutput().toStdString();
    ASSERT_TRUE(loginAdmin(QStringLiteral("ticket-A")));
    request(QStringLiteral("S1"), sub(QStringLiteral("0x004"), {QStringLiteral("1")}));
    ASSERT_TRUE(world.waitFor([&] {
        return world.database().value(QStringLiteral("SELECT \"SearchStatus\" FROM \"tb_FanUnit\" WHERE \"FanUnitID\"='0101'")) == "0";
    }, 30000));
    request(QStringLiteral("C1"), sub(QStringLiteral("FDT03"), {QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("3")}));
    ASSERT_TRUE(world.waitFor([&] { return !received(dongle, 0, '\x03').isEmpty(); }, 20000))
        << world.errorLogText().toStdString();
    EXPECT_EQ(received(dongle, 0, '\x03'), QList<QByteArray>{QByteArray::fromHex("064641") + "00" + QByteArray::fromHex("03") + "3" + QByteArray::fromHex("470D0A")});
    ASSERT_TRUE(world.waitFor([&] { return !world.deviceEvents(0).isEmpty(); }, 20000));
    EXPECT_EQ(world.deviceEvents(0).last(),
              (QStringList{"Fan unit configuration", "[ admin ] : Change unit CFM to max. - Fan unit level 01", "1", "-"}));
    // The marker goes after the confirmation is handled.
    EXPECT_TRUE(world.waitFor([&] { return world.rowCount(QStringLiteral("tb_Process")) == 0; }));
}

} // namespace
} // namespace kwx::test
