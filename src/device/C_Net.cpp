/*
 * Pings IPv4 addresses, looks up their hardware addresses and words the resulting status numbers.
 * NetPing checks the address and the payload size before it opens an echo socket, so bad input is
 * answered without any traffic. The hardware address lookup sends nothing either: it reads the
 * kernel's neighbour table and finds an address only while the kernel holds a complete entry for
 * it.
 */
#include "device/C_Net.h"

#include "common/ErrorLog.h"
#include "platform/IcmpEcho.h"
#include "platform/Ipv4Address.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

namespace kwx {
namespace {

// Stands for "not found". toResolveMAC refuses addresses that begin with four zero bytes, so a
// resolved address cannot be mistaken for it.
const QString kNoMac = QStringLiteral("00-00-00-00-00-00");

// The neighbour table of the kernel, "IP address  HW type  Flags  HW address  Mask  Device".
// That of the calling thread's network namespace: /proc/net names the
// process's, which a thread may have left. Older kernels lack thread-self.
const char kArpTable[] = "/proc/thread-self/net/arp";
const char kProcessArpTable[] = "/proc/net/arp";
// Bit the kernel sets once the hardware address of an entry is known.
constexpr int kArpFlagComplete = 0x2;

} // namespace

QByteArray C_Net::echoPayload() const
{
    return pingText_.isEmpty() ? QByteArrayLiteral("Kestrelvalley Ping Test") : pingText_.toLatin1();
}

qint32 C_Net::NetPing(const QString &sAddress) const
{
    const std::optional<quint32> address = platform::parseDottedIPv4(sAddress);
    // The all-ones address is the parse failure value of the system's parser.
    if (!address || *address == 0xFFFFFFFFu)
        return -1;
    // On Linux 0.0.0.0 reaches this machine; it names no dongle.
    if (*address == 0)
        return platform::kIcmpBadDestination;
    const QByteArray payload = echoPayload();
    // The longest text that passes is 8 bytes shorter than kReplyDataRoom; the default text of 23
    // bytes counts as 31.
    if (payload.size() + 8 > kReplyDataRoom)
        return platform::kIcmpBufferTooSmall;

    platform::IcmpEcho echo;
    if (!echo.isOpen()) {
        logError(QStringLiteral("NetPing"), 0, echo.openError());
        return 0;
    }
    return echo.send(*address, payload, pingTimeout_).status;
}

QString C_Net::GetMACbyIP(const QString &inIPStr) const
{
    QString macText;
    return toResolveMAC(inIPStr, macText) ? macText : kNoMac;
}

// Writes macText only on success, which is why GetMACbyIP puts kNoMac in its place otherwise.
bool C_Net::toResolveMAC(const QString &address, QString &macText) const
{
    const std::optional<quint32> parsed = platform::parseDottedIPv4(address);
    if (!parsed || *parsed == 0 || *parsed == 0xFFFFFFFFu)
        return false;
    QFile table(QString::fromLatin1(kArpTable));
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text)) {
        table.setFileName(QString::fromLatin1(kProcessArpTable));
        if (!table.open(QIODevice::ReadOnly | QIODevice::Text))
            return false;
    }
    table.readLine();  // column titles
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    while (!table.atEnd()) {
        const QStringList columns = QString::fromLatin1(table.readLine()).trimmed().split(blanks);
        if (columns.size() < 4 || columns[0] != address)
            continue;
        bool ok = false;
        // Base 16 accepts the 0x prefix of the table: "0x2" and "0x6" have the complete bit, "0x0"
        // has not.
        const int flags = columns[2].toInt(&ok, 16);
        // The first line for the address decides; a second entry on another device is not looked
        // at.
        if (!ok || !(flags & kArpFlagComplete))
            return false;
        const QStringList bytes = columns[3].split(QLatin1Char(':'));
        // An address whose first four bytes are zero is no station's.
        if (bytes.size() != 6 || bytes.mid(0, 4) == QStringList(4, QStringLiteral("00")))
            return false;
        // 00:1a:2b:3c:4d:5e becomes 00-1A-2B-3C-4D-5E.
        macText = bytes.join(QLatin1Char('-')).toUpper();
        return true;
    }
    return false;
}

// Keeps the number beside its text, so a status absent from the table can still be told apart:
// 11010 gives "11010 [ ip req timed out ]", -1 gives "-1 [ unknown msg returned ]".
QString C_Net::GetStatusCode(qint32 status)
{
    static const QHash<qint32, QString> texts = {
        {0, QStringLiteral("ip success")},
        {11001, QStringLiteral("ip buf too_small")},
        {11002, QStringLiteral("ip dest net unreachable")},
        {11003, QStringLiteral("ip dest host unreachable")},
        {11004, QStringLiteral("ip dest prot unreachable")},
        {11005, QStringLiteral("ip dest port unreachable")},
        {11006, QStringLiteral("ip no resources")},
        {11007, QStringLiteral("ip bad option")},
        {11008, QStringLiteral("ip hw_error")},
        {11009, QStringLiteral("ip packet too_big")},
        {11010, QStringLiteral("ip req timed out")},
        {11011, QStringLiteral("ip bad req")},
        {11012, QStringLiteral("ip bad route")},
        {11013, QStringLiteral("ip ttl expired transit")},
        {11014, QStringLiteral("ip ttl expired reassem")},
        {11015, QStringLiteral("ip param_problem")},
        {11016, QStringLiteral("ip source quench")},
        {11017, QStringLiteral("ip option too_big")},
        {11018, QStringLiteral("ip bad destination")},
        {11019, QStringLiteral("ip addr deleted")},
        {11020, QStringLiteral("ip spec mtu change")},
        {11021, QStringLiteral("ip mtu_change")},
        {11022, QStringLiteral("ip unload")},
        {11023, QStringLiteral("ip addr added")},
        {11050, QStringLiteral("ip general failure")},
        {11255, QStringLiteral("ip pending")},
    };
    return QString::number(status) + QStringLiteral(" [ ")
        + texts.value(status, QStringLiteral("unknown msg returned")) + QStringLiteral(" ]");
}

} // namespace kwx
