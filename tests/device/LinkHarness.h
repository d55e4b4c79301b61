#pragma once

// One group link on fake sockets, a recording host and a fake clock, driven
// tick by tick.

#include "FakeLinkTransport.h"
#include "IdentityParts.h"

#include "support/FakeClock.h"
#include "support/QtPrinters.h"
#include "support/RecordingIpdHost.h"
#include "support/TempProgramFolder.h"
#include "common/Encryption.h"
#include "device/U_IPD.h"

#include <QDir>
#include <QFile>

#include <memory>

namespace kwx::test {

inline const QString kDongle = QStringLiteral("127.0.0.9");
inline constexpr int kGroup = 4;

inline QString entryOf(const QString &requestId, const QString &command, const QString &special,
                       const QString &eventNumber = QStringLiteral("-"), const QString &userId = QStringLiteral("-"))
{
    return QStringList{requestId, userId, command, special, eventNumber}.join(QChar(30));
}

// A reply frame for unit `level` ("03"): ack 0x06 or refusal 0x15, then
// `data` filler bytes so that the frame has the length of its code byte.
inline QByteArray replyFrame(const char *level, quint8 code, int length, quint8 ack = 0x06)
{
    return QByteArray("FA") + char(ack) + level + char(code) + QByteArray(length - 9, '0') + QByteArray("\x03\r\n");
}

class LinkHarness {
public:
    FakeClock clock;
    TempProgramFolder folder;
    RecordingIpdHost host;
    FakeTcp *tcp = nullptr;
    FakeUdp *udp = nullptr;
    std::unique_ptr<U_IPD> link;
    DongleAnswer answer;
    QString storedDigest = toEncryptStr(QStringLiteral("secret"));

    LinkHarness()
    {
        auto tcpOwned = std::make_unique<FakeTcp>();
        auto udpOwned = std::make_unique<FakeUdp>();
        tcp = tcpOwned.get();
        udp = udpOwned.get();
        link = std::make_unique<U_IPD>(kGroup, host, std::move(tcpOwned), std::move(udpOwned));
        link->toSETMTInterval(200);
        link->toStartTCPCapture(true);
    }

    void start(bool disconnected = false, const QString &address = kDongle)
    {
        link->toStartIPD(address, QStringLiteral("4000"), storedDigest, disconnected);
        host.clearEvents();
    }

    // One tick; the events it raised. Time moves on by one interval after it.
    QStringList tick()
    {
        host.clearEvents();
        link->tmr_Main_Timer();
        clock.advanceMs(200);
        return host.events();
    }
    void ticks(int count)
    {
        for (int i = 0; i < count; ++i)
            tick();
    }

    void answerSearch()
    {
        udp->arrive(answer.part0(), kDongle);
        udp->arrive(answer.part1(), kDongle);
        udp->arrive(answer.part2(), kDongle);
    }

    // Start, connect and identify: the next tick is a verified tick.
    void startVerified()
    {
        start();
        tick();  // slot granted, TCP connect
        tick();  // connected: slot back, UDP opened
        tick();  // search sent
        answerSearch();
        tick();  // identity verified
    }

    // What the service core does in its handlers: periodic reads go back
    // into the rotation, the unit stays managed; a unit without an entry
    // loses its lists.
    void behaveLikeServiceCore()
    {
        host.onDeviceData = [this](const FinishedCommand &done) {
            const int unit = done.deviceLevel.toInt();
            if (done.special == QLatin1String("0"))
                link->toSETCmdList(unit, entryOf(QStringLiteral("-"),
                                                 done.cmdId + done.deviceLevel + done.subLevel + done.content,
                                                 QStringLiteral("0")));
            else if (done.special == QLatin1String("-"))
                link->toSETCmdList(unit, QString());
            link->toSETControl(unit, true);
        };
        host.onErrorDevice = [this](int, const QString &level) {
            const int unit = level.toInt();
            link->toDELVariable(unit);
            link->toDELCriticalList(unit);
            link->toDELNormalList(unit);
        };
    }

    // A managed, answering unit.
    void manage(int unit)
    {
        link->toSETControl(unit, true);
        link->toSETStatus(unit, true);
    }

    // The unit levels ("03") of the frames written so far, from `from` on.
    QStringList sentLevels(int from = 0) const
    {
        QStringList levels;
        for (int i = from; i < tcp->written.size(); ++i)
            levels << QString::fromLatin1(tcp->written.at(i).mid(3, 2));
        return levels;
    }
    // The code byte of frame i.
    quint8 sentCode(int i) const { return quint8(tcp->written.at(i).at(5)); }

    QString errorLog() const
    {
        QString all;
        const QDir dir(folder.file(QStringLiteral("Error")));
        for (const QString &name : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                all += QString::fromLatin1(file.readAll());
        }
        return all;
    }
};

inline QStringList disconnectedTick()
{
    QStringList events;
    for (int level = 0; level < 16; ++level)
        events << QStringLiteral("EventToDELEvent(%1)").arg(level);
    events << QStringLiteral("EventToReturnIPDGroupSearchStatus(0)") << QStringLiteral("EventToReturnIPDGroupConnStatus(0)")
           << QStringLiteral("EventTimerCompleted(0)");
    return events;
}

} // namespace kwx::test
