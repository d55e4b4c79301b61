/*
 * Turns a sender, a recipient list, a subject and an HTML body into the envelope and bytes of one
 * mail. Addresses pass a character test before they reach the envelope or a header, and the header
 * helpers rely on that test having been made. The body travels as base64, which keeps its lines
 * short and pure ASCII whatever the text holds. Results are returned as values, with an error text
 * in place of exceptions.
 */
#include "notify/MailComposer.h"

#include "common/TextHelpers.h"
#include "platform/Random.h"

#include <QLocale>
#include <QTimeZone>

namespace kwx {
namespace {

QByteArray displayName(const QString &text)
{
    QByteArray quoted = text.toUtf8();
    // Backslashes go first; in the other order the backslash added before a quote would itself be
    // doubled. The text a"b becomes "a\"b" with its outer quotes.
    quoted.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + quoted + '"';
}

QByteArray mailbox(const QString &address)
{
    // The Latin-1 conversion loses nothing because composeMail passes only addresses that
    // isSafeMailAddress accepted.
    return displayName(address) + " <" + address.toLatin1() + '>';
}

// RFC 5322 date: "Thu, 17 Dec 2026 12:00:00 +0100", English names whatever the locale.
QByteArray dateHeader(const QDateTime &moment)
{
    const QLocale english = QLocale::c();
    const int offsetMinutes = moment.offsetFromUtc() / 60;
    // The sign is kept apart from the digits, since an offset of -30 minutes has 0 hours and would
    // lose it. An offset of -210 gives 210, so 3 and 30, written "-0330".
    const int absolute = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    return english.toString(moment, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")).toLatin1()
           + (offsetMinutes < 0 ? '-' : '+')
           + QStringLiteral("%1%2").arg(absolute / 60, 2, 10, QLatin1Char('0')).arg(absolute % 60, 2, 10, QLatin1Char('0')).toLatin1();
}

QByteArray subjectHeader(QString subject)
{
    // A line break left in the subject would end the header and start a new one.
    subject.remove(QLatin1Char('\r'));
    subject.remove(QLatin1Char('\n'));
    bool plain = true;
    for (const QChar character : subject)
        plain = plain && character.unicode() >= 0x20 && character.unicode() < 0x7F;
    if (plain)
        return subject.toLatin1();
    // A single other character encodes the whole subject: "é" becomes "=?UTF-8?B?w6k=?=".
    return "=?UTF-8?B?" + subject.toUtf8().toBase64() + "?=";
}

QByteArray messageId(const QString &senderAddress, const QDateTime &moment)
{
    const qsizetype at = senderAddress.lastIndexOf(QLatin1Char('@'));
    // An address without "@", or with nothing after it, gets "localhost", so the part after the
    // "@" of the identifier is not empty.
    const QString domain = at >= 0 && at + 1 < senderAddress.size() ? senderAddress.mid(at + 1) : QStringLiteral("localhost");
    return '<' + moment.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + '.'
           + QByteArray::number(platform::randomBetween(0, 999999999)) + '.'
           + QByteArray::number(platform::randomBetween(0, 999999999)) + '@' + domain.toLatin1() + '>';
}

QByteArray base64Lines(const QByteArray &bytes)
{
    const QByteArray encoded = bytes.toBase64();
    QByteArray lines;
    // MIME allows 76 characters in a base64 line: 100 bytes encode to 136 characters, sent as
    // lines of 76 and 60. An empty input gives no line.
    for (qsizetype start = 0; start < encoded.size(); start += 76)
        lines += encoded.mid(start, 76) + "\r\n";
    return lines;
}

} // namespace

bool isSafeMailAddress(const QString &address)
{
    if (address.isEmpty())
        return false;
    for (const QChar character : address) {
        const char16_t code = character.unicode();
        // The lower bound takes in the blank and the control characters, among them the separators
        // Chr(30) and Chr(31); the upper one takes in DEL and all non-ASCII.
        if (code <= 0x20 || code >= 0x7F || code == u'<' || code == u'>')
            return false;
    }
    return true;
}

QStringList recipientsOf(const QString &recipientList)
{
    QStringList recipients;
    for (const QString &element : recipientList.split(kUnitSeparator)) {
        // Stops rather than skips: of "a", "" and "b" only "a" is kept. An empty list text splits
        // into one empty element and so gives no recipient.
        if (element.isEmpty())
            break;
        recipients << element;
    }
    return recipients;
}

QString toHtmlMailBody(const QString &dateTimeText, const QString &body)
{
    // Escaping has to precede the replacement, or the inserted break tags would be shown as text.
    QString paragraphs = body.toHtmlEscaped();
    paragraphs.replace(kRecordSeparator, QStringLiteral("<br /><br />"));
    return QStringLiteral("<HTML>")
           + QStringLiteral("<STYLE> BODY { font-family: Trebuchet MS, Helvetica, sans-serif; font-size: 12px; } </STYLE>")
           + QStringLiteral("This email was created at ") + dateTimeText.toHtmlEscaped() + QStringLiteral("<br /><br />")
           + paragraphs + QStringLiteral("</HTML>");
}

ComposedMail composeMail(const QString &senderAddress, const QStringList &recipients, const QString &subject,
                         const QString &htmlBody, const QDateTime &moment)
{
    ComposedMail composed;
    if (!isSafeMailAddress(senderAddress)) {
        composed.error = QStringLiteral("sender address refused: empty or holding a blank, a control character, "
                                        "a non-ASCII character, \"<\" or \">\"");
        return composed;
    }
    QList<QByteArray> toHeader;
    for (const QString &recipient : recipients) {
        if (!isSafeMailAddress(recipient)) {
            composed.refused << recipient;
            continue;
        }
        // Envelope and To header grow together, so both name the same recipients in the same
        // order.
        composed.mail.recipients << recipient;
        toHeader << mailbox(recipient);
    }
    if (composed.mail.recipients.isEmpty()) {
        // The refused addresses stay in the result here, so the caller can still report them.
        composed.error = QStringLiteral("no usable recipient address");
        return composed;
    }
    composed.mail.sender = senderAddress;

    QByteArray &message = composed.mail.message;
    message += "Date: " + dateHeader(moment) + "\r\n";
    message += "From: " + mailbox(senderAddress) + "\r\n";
    // The blank after the line break marks a continuation of the To header, which puts each
    // address on a line of its own.
    message += "To: " + toHeader.join(",\r\n ") + "\r\n";
    message += "Subject: " + subjectHeader(subject) + "\r\n";
    message += "Message-ID: " + messageId(senderAddress, moment) + "\r\n";
    message += "MIME-Version: 1.0\r\n";
    message += "Content-Type: text/html; charset=UTF-8\r\n";
    message += "Content-Transfer-Encoding: base64\r\n";
    // The empty line ends the headers; header lines have to be added above it.
    message += "\r\n";
    message += base64Lines(htmlBody.toUtf8());
    return composed;
}

} // namespace kwx
