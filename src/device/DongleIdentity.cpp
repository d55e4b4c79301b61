/*
 * Builds the search datagram and turns the dongle's answer into identity texts. Part 0 sets the
 * identifier that parts 1 and 2 must repeat, so it has to be parsed first. Fields are cut by width
 * tables and held as hex notation, four characters a byte, until toGETIPDData converts them. A new
 * part 0 does not clear the fields of an earlier part 2, so a complete identity needs both parts
 * from the same answer.
 */
#include "device/DongleIdentity.h"

#include "common/Encryption.h"
#include "common/HexNotation.h"
#include "common/ReplyFields.h"

namespace kwx {

namespace {

// Widths of fields 0..31 of part 0 and 32..36 of part 2, from byte 8 on.
constexpr int kPart0Widths[] = {1, 1, 16, 16, 16, 4, 4, 4, 6, 1, 1, 48, 16, 16, 16, 2,
                                1, 1, 1,  1,  1,  1, 4, 2, 2, 1, 1, 1,  1,  2,  1,  1};
constexpr int kPart2Widths[] = {8, 16, 4, 4, 1};
// Byte 0 is the mark, bytes 1 to 6 the identifier and byte 7 the part number. With the widths
// above, part 0 needs at least 8 + 190 = 198 bytes and part 2 at least 8 + 33 = 41; longer
// datagrams pass and the rest is ignored.
constexpr int kHeadSize = 8;

template <std::size_t N>
constexpr int sum(const int (&widths)[N])
{
    int total = 0;
    for (int width : widths)
        total += width;
    return total;
}

QString text(const QString &field, int length) { return toConvertCmdStr2Text(field, length); }

} // namespace

QByteArray searchDatagram()
{
    // This constructor stops at the literal's terminating zero, so the zero byte that belongs to
    // the datagram is appended by hand.
    QByteArray datagram("Larkspur Devices Corp.");
    datagram.append('\0');
    return datagram;
}

// The list starts with all its empty entries in place, because parsing assigns by index and never
// appends.
DongleIdentity::DongleIdentity() : searchFields_(kFieldCount) {}

bool DongleIdentity::toParseSearchReply(int part, const QByteArray &datagram)
{
    if (part < 0 || part > 2 || datagram.size() < kHeadSize)
        return false;
    if (static_cast<quint8>(datagram.at(0)) != 0x50)
        return false;
    const QString identifier = toConvertByte2CmdStr(datagram.mid(1, 6));
    if (part == 0)
        searchId_ = identifier;
    else if (identifier != searchId_)
        return false;
    if (static_cast<quint8>(datagram.at(7)) != part)
        return false;

    // The length is tested before any field is written, so a short datagram leaves the earlier
    // fields as they were. Part 1 is accepted on its head alone and nothing of it is stored.
    if (part == 0) {
        if (datagram.size() < kHeadSize + sum(kPart0Widths))
            return false;
        int offset = kHeadSize;
        int index = 0;
        for (int width : kPart0Widths) {
            const QString field = toConvertByte2CmdStr(datagram.mid(offset, width));
            if (index == kPasswordField) {
                // The password is compared only as its digest.
                passwordDigest_ = toEncryptStr(text(field, 16));
                searchFields_[index].clear();
            } else {
                searchFields_[index] = field;
            }
            // Advances past the password field too: that field covers bytes 42 to 57, and field 5
            // starts at 58.
            offset += width;
            ++index;
        }
    } else if (part == 2) {
        if (datagram.size() < kHeadSize + sum(kPart2Widths))
            return false;
        int offset = kHeadSize;
        int index = 32;
        for (int width : kPart2Widths) {
            searchFields_[index++] = toConvertByte2CmdStr(datagram.mid(offset, width));
            offset += width;
        }
    }
    return true;
}

// Fields not yet received are converted as empty strings. The port's two tokens are swapped before
// conversion: "<BA><22>" becomes "<22><BA>", which is 0x22BA or 8890.
IdentityTexts DongleIdentity::toGETIPDData() const
{
    const QStringList &f = searchFields_;
    IdentityTexts identity;
    identity.name = text(f[2], 16);
    identity.pw = passwordDigest_;
    identity.location = text(f[11], 16);
    identity.dhcp = toConvertCmdStr2ANY(kCmdToDecimal, f[1], kFilterNone);
    identity.ipAddress = toConvertCmdStr2IP(f[5]);
    identity.subnet = toConvertCmdStr2IP(f[6]);
    identity.gateway = toConvertCmdStr2IP(f[7]);
    // The port travels low byte first.
    identity.port = toConvertCmdStr2Dec(f[15].mid(4, 4) + f[15].left(4));
    identity.serialNumber = text(f[14], 16);
    identity.macAddress = toConvertCmdStr2MAC(f[8]);
    identity.firmware = (toConvertCmdStr2ANY(kCmdToCharacter, f[32], kFilterBoth) + QStringLiteral("-") +
                         toConvertCmdStr2ANY(kCmdToCharacter, f[33], kFilterBoth))
                            .left(16);
    return identity;
}

} // namespace kwx
