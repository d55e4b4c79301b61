#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace kwx {

// One mail ready for the SMTP transfer: the envelope and the message bytes
// (headers, blank line, body; CR LF line ends, no line over 998 octets).
struct OutgoingMail {
    QString sender;          // MAIL FROM
    QStringList recipients;  // RCPT TO, in order
    QByteArray message;
};

// An address is usable in the envelope and in a header only when it is
// printable ASCII without blanks, "<" or ">": CR, LF and angle brackets
// would let stored text add SMTP commands or header lines.
bool isSafeMailAddress(const QString &address);

// The recipient list of a mail file (addresses joined by Chr(31)) up to its
// first empty element.
QStringList recipientsOf(const QString &recipientList);

// The HTML body of an alarm mail: the fixed template with the creation time
// and the body text put in, each HTML-escaped; every Chr(30) of the body
// becomes "<br /><br />".
QString toHtmlMailBody(const QString &dateTimeText, const QString &body);

struct ComposedMail {
    OutgoingMail mail;
    QString error;           // why nothing can be sent; "" when `mail` is usable
    QStringList refused;     // recipients left out as unsafe
};

// Builds the mail from "sender <sender>" to every safe recipient, with Date
// and Message-ID headers (`moment` is the Date) and the subject without CR
// and LF. An unsafe sender, or no safe recipient, gives an error.
ComposedMail composeMail(const QString &senderAddress, const QStringList &recipients, const QString &subject,
                         const QString &htmlBody, const QDateTime &moment);

} // namespace kwx
