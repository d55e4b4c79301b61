#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kwx {

// The 23-byte search datagram sent to a dongle's UDP port 8890.
QByteArray searchDatagram();

// The identity a dongle reports, as the host stores it in its dongle record.
struct IdentityTexts {
    QString name;
    QString pw;  // digest of the reported password, never the password
    QString location;
    QString dhcp;
    QString ipAddress;
    QString subnet;
    QString gateway;
    QString port;
    QString serialNumber;
    QString macAddress;
    QString firmware;
};

// The three-part answer to a search: checks each part's head, keeps the raw
// fields (hex notation) of parts 0 and 2, and turns them into the identity.
// The dongle's password is digested as soon as part 0 arrives; its clear
// text is not kept.
class DongleIdentity {
public:
    static constexpr int kFieldCount = 37;
    static constexpr int kPasswordField = 4;

    DongleIdentity();

    // Checks part 0, 1 or 2 and stores its fields. False when a check fails:
    // byte 0 not 0x50, the identifier (bytes 1-6) of part 1 or 2 not that of
    // the last part 0, byte 7 not the part number, or too few bytes. The
    // identifier of part 0 is kept even when its byte 7 is wrong.
    bool toParseSearchReply(int part, const QByteArray &datagram);

    // The identity texts from the fields stored so far.
    IdentityTexts toGETIPDData() const;

    // Bytes 1-6 of the last part 0, in hex notation ("" before the first).
    QString searchId() const { return searchId_; }
    // Raw field `index` (0..36) in hex notation; the password field stays "".
    QString searchField(int index) const { return searchFields_.value(index); }

private:
    QString searchId_;
    QStringList searchFields_;
    QString passwordDigest_;
};

} // namespace kwx
