/*
 * Runs the link to one group's dongle from a timer tick: it asks the host for a connection slot,
 * connects by TCP, checks the identity over UDP, then sends queued unit commands one at a time.
 * Ticks drive requests and time-outs while socket callbacks take in the answers; both work on the
 * same current command, send counter and flags. Host handlers may let events run, or stop or
 * restart the link in the middle of a step, so longer steps compare the life counter and end early
 * when it has changed. toStartIPD supplies address, port and password and has to come first.
 */
#include "device/U_IPD.h"

#include "common/ErrorLog.h"
#include "common/HexNotation.h"
#include "common/KwxError.h"
#include "common/PrintableText.h"
#include "common/TextHelpers.h"
#include "device/IPDHost.h"
#include "device/M_FAN_Cmd.h"
#include "device/QtLinkTransport.h"
#include "device/ReplyFrame.h"
#include "platform/Clock.h"
#include "platform/Ipv4Address.h"

#include <QCoreApplication>

namespace kwx {

namespace {

constexpr int kConnectWait = 3000;   // ms for a TCP attempt or an identity answer
constexpr int kReplyWait = 10000;    // ms for the reply to one transmission
constexpr int kTransmissions = 3;    // transmissions of a command before it fails
constexpr int kOfflineVisits = 5;    // rotation visits of a silent unit before it is polled
constexpr quint16 kSearchPort = 8890;
constexpr int kStopRounds = 100;     // event-processing rounds toStopIPD waits for the sockets

const QString kRunning = QStringLiteral("0");

qint64 nowMs() { return platform::clock().monotonicMs(); }

// After a step that takes the level at `position` out of the walked list
// (directly or through the host's handler): when a handler has put the same
// level back at that position, the walk moves on instead of repeating the
// step for ever.
void stepPastIfUnchanged(const QStringList &walked, qsizetype &position, const QString &item)
{
    if (position < walked.size() && walked.at(position) == item)
        ++position;
}

// Sets a busy flag for the life of a scope, also when an error passes.
class BusyFlag {
public:
    explicit BusyFlag(bool &flag) : flag_(flag) { flag_ = true; }
    ~BusyFlag() { flag_ = false; }
    BusyFlag(const BusyFlag &) = delete;
    BusyFlag &operator=(const BusyFlag &) = delete;

private:
    bool &flag_;
};

} // namespace

U_IPD::U_IPD(int group, IPDHost &host)
    : U_IPD(group, host, std::make_unique<QtTcpTransport>(), std::make_unique<QtUdpTransport>())
{
}

U_IPD::U_IPD(int group, IPDHost &host, std::unique_ptr<TcpTransport> tcp, std::unique_ptr<UdpTransport> udp)
    : group_(group), host_(host), tcp_(std::move(tcp)), udp_(std::move(udp)), queues_(host, group)
{
    // The waits are counted down by this interval at each tick, not measured by a clock: at 200
    // ms, the 3000 ms connect wait is used up after 15 ticks.
    timer_.setInterval(200);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { tmr_Main_Timer(); });
    tcp_->onDataArrival = [this] { wsk_TCP_DataArrival(); };
    // An error only closes the socket. The next tick finds it unconnected and decides there
    // whether to try again, ask for a new slot or give up.
    tcp_->onError = [this] { toCloseTCP(); };
    udp_->onDataArrival = [this] { wsk_UDP_DataArrival(); };
    udp_->onError = [this] { toCloseUDP(); };
}

U_IPD::~U_IPD()
{
    // The transports are destroyed after this body has run, so timer and callbacks are cut off
    // first; otherwise a late signal could reach a half-destroyed link.
    timer_.stop();
    tcp_->onDataArrival = nullptr;
    tcp_->onError = nullptr;
    udp_->onDataArrival = nullptr;
    udp_->onError = nullptr;
}

// ---- life cycle -----------------------------------------------------------

void U_IPD::toStartIPD(const QString &M_IP, const QString &M_Port, const QString &M_Pw, bool M_IsDisconnected)
{
    // Tells a tick or pass still running further up the stack that its work belongs to a life that
    // has ended.
    ++life_;
    toResetIPD();
    ip_ = M_IP;
    port_ = M_Port;
    pw_ = M_Pw;
    // When true, ticks only reset the link and report status "0"; no slot is asked for.
    disconnected_ = M_IsDisconnected;
    runState_ = kRunning;
    timer_.start();
}

void U_IPD::toStopIPD()
{
    // The event processing below can lead back into this method; the inner call returns and leaves
    // the work to the outer one.
    if (stopping_)
        return;
    BusyFlag busy(stopping_);
    ++life_;
    // Should toControlMT switch the timer on again, ticks will not reconnect the link while this
    // is set.
    disconnected_ = true;
    timer_.stop();
    if (slotHeld_)
        giveSlotBack();
    // Closing is repeated in each round because a handler run by processEvents may have opened a
    // socket again. After 100 rounds the method logs and gives up rather than hang.
    for (int round = 1;; ++round) {
        toCloseTCP();
        toCloseUDP();
        QCoreApplication::processEvents();
        if (tcp_->isClosed() && !udp_->isOpen())
            break;
        if (round >= kStopRounds) {
            logErrorNumber(QStringLiteral("toStopIPD"), kErrorConnectionState, QStringLiteral("sockets of group index %1 did not close").arg(group_));
            break;
        }
    }
}

void U_IPD::toControlMT(bool on)
{
    if (on)
        timer_.start();
    else
        timer_.stop();
}

void U_IPD::toSETMTInterval(int milliseconds) { timer_.setInterval(milliseconds); }

void U_IPD::toMaintainIPDongle(bool value)
{
    // Any text but "0" pauses the tick's work until the next toStartIPD.
    runState_ = value ? QStringLiteral("True") : QStringLiteral("False");
}

// False means the link was stopped or restarted while events ran; the caller must then return
// without touching the state of the new life.
bool U_IPD::yieldEvents()
{
    const quint64 life = life_;
    QCoreApplication::processEvents();
    return life == life_;
}

void U_IPD::giveSlotBack()
{
    // Cleared before the host is called, so a handler that comes back into this link cannot give
    // the same slot back twice.
    slotHeld_ = false;
    host_.EventToQueueOut(group_);
}

// Brings the link back to the state before its first connection. Address, password, run state,
// disconnected_ and the life counter stay as they are, and so do inTick_ and delivering_, which
// belong to scopes that may still be running.
void U_IPD::toResetIPD()
{
    if (slotHeld_)
        giveSlotBack();
    stopRequest_ = false;
    restartRequest_ = false;
    lastCritical_ = false;
    inFlight_ = false;
    toCloseTCP();
    toCloseUDP();
    queues_.toDELallVariable();
    queues_.toDELallList();
    slotGrant_ = false;
    slotHeld_ = false;
    tcpConnected_ = false;
    verified_ = false;
    searchSent_ = false;
    tcpAttempts_ = 0;
    udpAttempts_ = 0;
    partCount_ = 0;
    sendCount_ = 0;
    tcpWait_ = kConnectWait;
    udpWait_ = kConnectWait;
    replyWait_ = kReplyWait;
    current_ = CurrentCommand{};
}

void U_IPD::toCloseTCP()
{
    if (!tcp_->isClosed())
        tcp_->close();
}

void U_IPD::toCloseUDP()
{
    if (udp_->isOpen())
        udp_->close();
}

// ---- the tick -------------------------------------------------------------

void U_IPD::tmr_Main_Timer()
{
    // A tick still running further up the stack (it let events run) owns
    // this link; the timer stays on and the next tick comes as usual.
    if (inTick_)
        return;
    BusyFlag busy(inTick_);
    // Read once at the start, so a handler that changes the interval does not alter the step this
    // tick subtracts from its waits.
    const int interval = timer_.interval();
    // The timer is off from here on and the tick does not switch it back on; in this file only
    // toStartIPD and toControlMT do, so the next tick depends on one of them being called.
    timer_.stop();
    const quint64 life = life_;
    int mode = 0;
    try {
        mode = runTick(interval);
    } catch (const std::exception &error) {
        logError(QStringLiteral("tmr_Main_Timer"), error);
    }
    // Reported also when a handler stopped or restarted the link while the
    // tick ran (its work then ends early): the host's barrier waits for the
    // end of every tick of a link it counts as running.
    if (life != life_)
        mode = 0;
    try {
        host_.EventTimerCompleted(group_, mode);
    } catch (const std::exception &error) {
        logError(QStringLiteral("tmr_Main_Timer"), error);
    }
}

// Returns the mode that tmr_Main_Timer hands to the host: 1 for a stop request, 2 for a restart
// request, 0 otherwise. With both requests set, the stop wins.
int U_IPD::runTick(int interval)
{
    if (stopRequest_)
        return 1;
    if (restartRequest_)
        return 2;
    // While paused, the waits stand still and nothing new is sent, but socket callbacks still take
    // in what arrives.
    if (runState_ != kRunning)
        return 0;
    if (disconnected_) {
        toResetIPD();
        host_.EventToReturnIPDGroupSearchStatus(group_, QStringLiteral("0"));
        host_.EventToReturnIPDGroupConnStatus(group_, QStringLiteral("0"));
        return 0;
    }
    // A held slot means an attempt is under way; tcpConnected_ means a connection is up or has
    // just been lost. Only without either is a slot requested.
    if (slotHeld_ || tcpConnected_) {
        connectedStep(interval);
        return 0;
    }
    bool grant = slotGrant_;
    host_.EventToQueue(group_, grant);
    slotGrant_ = grant;
    // A grant is used up at once and becomes slotHeld_, which lasts until giveSlotBack.
    if (slotGrant_) {
        slotGrant_ = false;
        slotHeld_ = true;
        tcpConnected_ = false;
        toConnectTCP();
    }
    return 0;
}

void U_IPD::connectedStep(int interval)
{
    const quint64 life = life_;
    if (tcp_->isConnected()) {
        // The slot covers only the building of the connection, so it goes back as soon as the
        // socket is connected.
        if (slotHeld_)
            giveSlotBack();
        disconnected_ = false;
        tcpConnected_ = true;
        tcpWait_ = kConnectWait;
        tcpAttempts_ = 0;
        if (verified_) {
            udpWait_ = kConnectWait;
            udpAttempts_ = 0;
            searchSent_ = false;
            partCount_ = 0;
            host_.EventToReturnIPDGroupSearchStatus(group_, QStringLiteral("0"));
            host_.EventToReturnIPDGroupConnStatus(group_, QStringLiteral("1"));
            // The two reports above may have stopped or restarted the link, in which case this
            // tick must not send a command.
            if (tcpCapture_ && life == life_)
                toGETDeviceDate(interval);
        } else {
            identityStep(interval);
        }
        return;
    }
    // A new connection has to prove its identity again before any command goes out.
    verified_ = false;
    if (tcpConnected_) {
        // Lost: the next tick asks for a slot again.
        tcpConnected_ = false;
    } else if (tcpAttempts_ > 1) {
        if (slotHeld_)
            giveSlotBack();
        disconnected_ = true;
        tcpConnected_ = false;
    } else if (tcpWait_ > 0) {
        tcpWait_ -= interval;
    } else {
        toConnectTCP();
    }
}

void U_IPD::toConnectTCP()
{
    toCloseTCP();
    // Lets the old socket's closing settle. If the link was stopped or restarted meanwhile,
    // connecting now would open a socket nobody asked for.
    if (!yieldEvents())
        return;
    const std::optional<quint32> address = platform::parseDottedIPv4(ip_);
    bool portOk = false;
    const quint16 port = port_.toUShort(&portOk);
    if (address && portOk && port != 0)
        tcp_->connectTo(QHostAddress(*address), port);
    else
        logErrorNumber(QStringLiteral("toConnectTCP"), kErrorInvalidCall,
                       QStringLiteral("not an IPv4 address and port : ") + printableText(ip_) + QStringLiteral(" : ")
                           + printableText(port_));
    tcpWait_ = kConnectWait;
    // Counted for an unusable address too, so such a link ends in the disconnected state instead
    // of trying for ever.
    ++tcpAttempts_;
    host_.EventToReturnIPDGroupSearchStatus(group_, QStringLiteral("1"));
}

// ---- identity -------------------------------------------------------------

void U_IPD::identityStep(int interval)
{
    if (!udp_->isOpen()) {
        // Opening the socket raises the count to 1, then to 2; when the second socket has also
        // closed without a verified identity, the link gives up. A failed open counts as well.
        if (udpAttempts_ > 1)
            disconnected_ = true;
        else
            toConnectUDP();
        return;
    }
    if (!searchSent_) {
        searchSent_ = true;
        udpWait_ = kConnectWait;
        // Every search counts its own parts, so a retry after a lost
        // datagram can succeed.
        partCount_ = 0;
        toSendSearch();
        return;
    }
    if (udpWait_ > 0) {
        udpWait_ -= interval;
        // Three accepted parts make the identity complete. A wrong password disconnects the link
        // at once, without a further search.
        if (partCount_ == 3) {
            identityTexts_ = identity_.toGETIPDData();
            if (identityTexts_.pw == pw_) {
                verified_ = true;
                host_.EventToReturnIPDGroupPwStatus(group_, QStringLiteral("0"));
                host_.EventToReturnIPDData(group_);
                host_.EventToCaptureDevice(group_);
            } else {
                disconnected_ = true;
                verified_ = false;
                host_.EventToReturnIPDGroupPwStatus(group_, QStringLiteral("1"));
            }
            toCloseUDP();
        } else if (partCount_ > 3) {
            toCloseUDP();
        } else {
            yieldEvents();
        }
        return;
    }
    searchSent_ = false;
    toCloseUDP();
}

void U_IPD::toConnectUDP()
{
    toCloseUDP();
    if (!yieldEvents())
        return;
    if (!udp_->open())
        logErrorNumber(QStringLiteral("toConnectUDP"), kErrorConnectionState, QStringLiteral("no UDP socket for group index %1").arg(group_));
    ++udpAttempts_;
}

void U_IPD::toSendSearch()
{
    const std::optional<quint32> address = platform::parseDottedIPv4(ip_);
    if (address)
        udp_->sendTo(searchDatagram(), QHostAddress(*address), kSearchPort);
}

void U_IPD::wsk_UDP_DataArrival()
{
    try {
        const std::optional<quint32> dongle = platform::parseDottedIPv4(ip_);
        // Reads until nothing is pending, because QUdpSocket does not signal new datagrams while
        // old ones lie unread. isOpen is asked each time since takeDatagram may close the socket.
        while (udp_->isOpen() && udp_->hasPendingDatagram()) {
            const Datagram datagram = udp_->receive();
            bool isIPv4 = false;
            const quint32 sender = datagram.sender.toIPv4Address(&isIPv4);
            // Only the dongle's own address may take part in its identity.
            if (!dongle || !isIPv4 || sender != *dongle)
                continue;
            takeDatagram(datagram.data);
        }
    } catch (const std::exception &error) {
        logError(QStringLiteral("wsk_UDP_DataArrival"), error);
        toCloseUDP();
    }
}

void U_IPD::takeDatagram(const QByteArray &datagram)
{
    const qsizetype total = datagram.size();
    if (total > 2835 || !searchSent_) {
        toCloseUDP();
        return;
    }
    int part = 0;
    // The length alone tells which part a datagram begins with: 1008 is part 0, 982 part 1, 845
    // part 2. The larger values are sums, such as 1990 = 1008 + 982 and 1827 = 982 + 845, and take
    // the number of their first part.
    switch (total) {
    case 1008:
    case 1990:
    case 2835:
        part = 0;
        break;
    case 982:
    case 1827:
        part = 1;
        break;
    case 845:
        part = 2;
        break;
    default:
        toCloseUDP();
        return;
    }
    // Together with the increment below this gives 100, so no later part can bring the count to 3
    // and a damaged identity is never compared.
    if (!identity_.toParseSearchReply(part, datagram))
        partCount_ = 99;
    ++partCount_;
}

// ---- command engine -------------------------------------------------------

void U_IPD::toSETNoCommand(int M_Level)
{
    // Level 99 fits whichever unit the command is for. The test for an empty level is needed
    // because an empty text converts to 0 and would match level 0. The command is dropped without
    // a report to the host.
    if (M_Level == 99 || (!current_.deviceLevel.isEmpty() && current_.deviceLevel.toInt() == M_Level))
        clearCommand();
}

void U_IPD::toSETNoCommand_Maintenance(int M_Level)
{
    if (M_Level == 99) {
        clearCommand();
        return;
    }
    if (current_.deviceLevel.isEmpty() || current_.deviceLevel.toInt() != M_Level)
        return;
    if (!current_.cmdId.isEmpty()) {
        // Puts the fields together in the order in which makeCurrent takes them apart, so the
        // command can be sent again unchanged.
        const QString entry = QStringList{current_.requestId, current_.userId,
                                          current_.cmdId + current_.deviceLevel + current_.subLevel + current_.content,
                                          current_.special, current_.eventNumber}
                                  .join(kRecordSeparator);
        // Only a periodic read goes back into the rotation; a one-shot
        // command (a write among them) is sent once more, first.
        if (current_.special == QLatin1String("0"))
            queues_.toSETCmdList(M_Level, entry);
        else
            queues_.toSETProfileList(M_Level, entry, 0);
    }
    clearCommand();
}

void U_IPD::toGETDeviceDate(int interval)
{
    // A finished command is being handed to the host, which let events run.
    if (delivering_)
        return;
    try {
        // A count above 0 means a command is waiting for its reply, and no other is chosen until
        // it is answered, given up or cleared.
        if (sendCount_ > 0) {
            if (replyWait_ > 0) {
                replyWait_ -= interval;
                return;
            }
            replyWait_ = kReplyWait;
            // The count goes 1, 2, 3, with a full reply wait after each transmission, so a silent
            // unit is reported after about 30 seconds of ticks.
            if (sendCount_ >= kTransmissions) {
                toReturnNoReply();
            } else {
                ++sendCount_;
                transmit(unitLevelNumber(current_.deviceLevel));
            }
            return;
        }
        const quint64 life = life_;
        // Critical and normal lists take turns while both have entries, so a steady flow of
        // critical commands cannot starve the rotation.
        const bool priority =
            !queues_.critical().isEmpty() && (!lastCritical_ || queues_.normal().isEmpty());
        const int level = priority ? priorityPass() : rotationPass();
        if (life != life_) {
            // A handler stopped or restarted the link during the pass: the
            // choice belongs to the life that has ended.
            clearCommand();
            return;
        }
        if (level >= 0 && !current_.frame.isEmpty()) {
            // Set before transmit: when the write fails and raises an error, the command still
            // counts as sent and is repeated after the reply wait.
            sendCount_ = 1;
            transmit(level);
        }
    } catch (const std::exception &error) {
        logError(QStringLiteral("toGETDeviceDate"), error);
    }
}

// The walks below index the lists and read their length again after every
// step: the host's handlers change them while they run.

int U_IPD::priorityPass()
{
    lastCritical_ = true;
    const quint64 life = life_;
    QStringList &walked = queues_.critical();
    qsizetype i = 0;
    // A handler that stops or restarts the link ends the walk.
    while (i < walked.size() && life == life_) {
        const QString item = walked.at(i);
        const int level = unitLevelNumber(item);
        // A copy, so the tests below all see the same state even when list calls change the stored
        // one.
        const T_DeviceState unit = queues_.state(level);
        // A unit under maintenance keeps its place in the list and is merely passed over.
        if (unit.Maintenance) {
            ++i;
        } else if (!unit.Control && !unit.Search) {
            queues_.toDELVariable(level);
            queues_.toDELCriticalList(level);
            queues_.toDELNormalList(level);
            stepPastIfUnchanged(walked, i, item);
        } else if (!unit.Status && !unit.Search) {
            queues_.toDELCriticalList(level);
            queues_.toDELCmdList(level);
            stepPastIfUnchanged(walked, i, item);
        } else if (!isDue(level)) {
            ++i;
        } else if (queues_.profile(level).isEmpty()) {
            raiseErrorDevice(walked, i, level);
        } else {
            // List entry and command are both taken out before makeCurrent, which raises an error
            // on a malformed entry; a bad one is therefore not met again at every tick.
            walked.removeAt(i);
            makeCurrent(queues_.profile(level).takeFirst());
            return level;
        }
    }
    return -1;
}

int U_IPD::rotationPass()
{
    lastCritical_ = false;
    QStringList &walked = queues_.normal();
    if (walked.isEmpty()) {
        clearCommand();
        return -1;
    }
    const quint64 life = life_;
    qsizetype i = 0;
    while (i < walked.size() && life == life_) {
        const QString item = walked.at(i);
        const int level = unitLevelNumber(item);
        const T_DeviceState unit = queues_.state(level);
        if (unit.Maintenance) {
            ++i;
        } else if (!unit.Control) {
            queues_.toDELVariable(level);
            queues_.toDELCriticalList(level);
            queues_.toDELNormalList(level);
            stepPastIfUnchanged(walked, i, item);
        } else if (unit.Status) {
            if (!isDue(level)) {
                ++i;
            } else if (queues_.commands(level).isEmpty()) {
                raiseErrorDevice(walked, i, level);
            } else {
                const QString entry = queues_.commands(level).takeFirst();
                walked.removeAt(i);
                makeCurrent(entry);
                return level;
            }
        } else {
            // A unit that does not answer: its periodic entries go, and
            // every sixth visit polls its status.
            queues_.toDELCmdList(level);
            // A reference this time, since the changes below must reach the stored state.
            T_DeviceState &state = queues_.state(level);
            state.LastSend = nowMs();
            state.GuardTime = 0;
            if (state.OfflineVisits >= kOfflineVisits) {
                // Moved to the end so that the other units come first on the next walk. The visit
                // count stays at 5 until the poll's reply or its failure sets it to 0.
                walked.move(i, walked.size() - 1);
                // The three hyphens fill the places behind id and level: makeCurrent reads them as
                // sub-level "--" and content "-".
                makeCurrent(QStringList{QStringLiteral("-"), QStringLiteral("-"),
                                        QLatin1String(deviceCommandOfLayout(ReplyLayout::Status).cmdId) + item
                                            + QStringLiteral("---"),
                                        QStringLiteral("1"), QStringLiteral("-")}
                                .join(kRecordSeparator));
                return level;
            }
            ++state.OfflineVisits;
            ++i;
        }
    }
    return -1;
}

void U_IPD::raiseErrorDevice(QStringList &walked, qsizetype &position, int level)
{
    const QString item = walked.at(position);
    host_.EventToReturnErrorDevice(group_, unitLevelText(level));
    // The handler is expected to drop the level; when the position still
    // shows it, move on rather than raise the event again for it.
    stepPastIfUnchanged(walked, position, item);
}

bool U_IPD::isDue(int level) const
{
    const T_DeviceState &unit = queues_.state(level);
    // Rounding down to whole seconds can lengthen a guard but not shorten it: with a guard of
    // 4000, 3900 ms count as 3000 and the unit is not due; 4000 ms are enough.
    const qint64 wholeSeconds = (nowMs() - unit.LastSend) / 1000;
    return wholeSeconds * 1000 >= unit.GuardTime;
}

void U_IPD::makeCurrent(const QString &entry)
{
    const QStringList fields = entry.split(kRecordSeparator);
    if (fields.size() < 5)
        raiseError(kErrorSubscriptOutOfRange, QStringLiteral("command entry of %1 fields")
                                                      .arg(fields.size()));
    const QString &command = fields.at(2);
    // Filled completely before it replaces current_, so an error on the way leaves the current
    // command as it was.
    CurrentCommand next;
    next.requestId = fields.at(0);
    next.userId = fields.at(1);
    // Cut by fixed positions: "0x10F030112" gives id "0x10F", level "03", sub-level "01" and
    // content "12".
    next.cmdId = command.mid(0, 5);
    next.deviceLevel = command.mid(5, 2);
    next.subLevel = command.mid(7, 2);
    next.content = command.mid(9);
    next.special = fields.at(3);
    next.eventNumber = fields.at(4);
    // A reply is matched on this level alone: it must name a unit.
    unitLevelNumber(next.deviceLevel);
    next.command = findDeviceCommand(next.cmdId);
    next.frame = toBuildCmd(next.cmdId, next.deviceLevel, next.subLevel, next.content, QStringLiteral("0000"));
    current_ = next;
}

void U_IPD::transmit(int level)
{
    T_DeviceState &unit = queues_.state(level);
    unit.GuardTime = toFrameGuard(current_.frame);
    unit.LastSend = nowMs();
    // Bytes still waiting belong to something earlier; left there, they would stand in front of
    // the new reply and spoil its check.
    if (tcp_->bytesAvailable() > 0)
        tcp_->readAll();
    // Set before the write because toReturnNoReply reports a command to the host only while this
    // is true, and a failed write has to end there too.
    inFlight_ = true;
    if (!tcp_->write(toFrameWireBytes(current_.frame)))
        raiseError(kErrorConnectionState);
}

void U_IPD::clearCommand()
{
    inFlight_ = false;
    sendCount_ = 0;
    replyWait_ = kReplyWait;
    current_ = CurrentCommand{};
}

void U_IPD::toReturnDeviceData()
{
    if (!inFlight_ || delivering_)
        return;
    T_DeviceState &unit = queues_.state(unitLevelNumber(current_.deviceLevel));
    // Any accepted frame shows that the unit is present, even a refusal, so the unit counts as
    // answering again.
    unit.Search = false;
    unit.Status = true;
    unit.OfflineVisits = 0;
    deliverCommand();
}

void U_IPD::toReturnNoReply()
{
    if (!inFlight_ || delivering_) {
        clearCommand();
        return;
    }
    T_DeviceState &unit = queues_.state(unitLevelNumber(current_.deviceLevel));
    unit.Search = false;
    unit.Status = false;
    unit.OfflineVisits = 0;
    unit.LastSend = nowMs();
    unit.GuardTime = 0;
    // The hyphen stands where a reply's hex text would be, so the host receives a failed command
    // through the same event as an answered one.
    current_.data = QStringLiteral("-");
    deliverCommand();
}

void U_IPD::deliverCommand()
{
    // The handler gets copies: it may abandon or queue commands meanwhile.
    const CurrentCommand done = current_;
    {
        // While this is set, ticks choose no new command and arriving bytes are dropped.
        BusyFlag busy(delivering_);
        try {
            host_.EventToReturnDeviceData(group_, done.requestId, done.userId, done.cmdId, done.deviceLevel,
                                          done.subLevel, done.content, done.data, done.special, done.eventNumber);
        } catch (...) {
            // Otherwise the send count would stay above 0 and a command already handed over would
            // be transmitted again.
            clearCommand();
            throw;
        }
    }
    clearCommand();
}

void U_IPD::wsk_TCP_DataArrival()
{
    try {
        if (tcp_->bytesAvailable() <= 0)
            return;
        const bool awaiting = inFlight_ && !delivering_;
        // Only peeked, because a reply may arrive in pieces: on Wait the bytes stay in the socket
        // and the next arrival is judged together with them.
        const QByteArray waiting = awaiting ? tcp_->peekAll() : QByteArray();
        switch (judgeReply(waiting, awaiting, current_.deviceLevel, current_.command, sendCount_)) {
        case ReplyVerdict::Wait:
            return;
        case ReplyVerdict::Discard:
            tcp_->readAll();
            return;
        case ReplyVerdict::Accept:
            // The reply is kept as hex notation with four characters per byte, the form the split
            // functions of M_FAN_Cmd.h cut up; 15 bytes become 60 characters.
            current_.data = toConvertByte2CmdStr(tcp_->readAll());
            toReturnDeviceData();
            return;
        }
    } catch (const std::exception &error) {
        logError(QStringLiteral("wsk_TCP_DataArrival"), error);
    }
}

} // namespace kwx
