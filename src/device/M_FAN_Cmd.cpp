/*
 * Turns commands into frame texts and cuts replies into fields, both driven by the command table.
 * A frame text is four guard digits followed by the frame in hex notation; toFrameGuard reads the
 * first part and toFrameWireBytes converts the rest. Replies are cut by layouts held in one shared
 * static array. toInitLayouts must fill that array before the first split, because an empty layout
 * raises an error.
 */
#include "device/M_FAN_Cmd.h"

#include "common/HexNotation.h"
#include "common/KwxError.h"

#include <array>

namespace kwx {

namespace {

// A field of the command as it must reach the wire: every "<" becomes its
// token, so no run of its characters is read as a token when sent.
QString literal(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('<'), QStringLiteral("<3C>"));
    return out;
}

QString padded16(const QString &content)
{
    return (content + QString(16, QLatin1Char(' '))).left(16);
}

// The layouts as the splitters use them, indexed by ReplyLayout; empty
// until toInitLayouts copies them from the command table.
std::array<QList<int>, kReplyLayouts> &layouts()
{
    static std::array<QList<int>, kReplyLayouts> all;
    return all;
}

// None has the value -1 and would index outside the array, so toSplitReply turns it away before
// calling this.
const QList<int> &layoutOf(ReplyLayout layout) { return layouts()[size_t(layout)]; }

void splitByLayout(const QList<int> &layout, const QString &reply, QStringList &fields)
{
    if (layout.isEmpty())
        raiseError(kErrorSubscriptOutOfRange);
    // The caller sizes the list beforehand, for example 21 entries for Status or 7 for Name.
    // Surplus entries keep their old values.
    if (fields.size() < layout.size())
        raiseError(kErrorSubscriptOutOfRange);
    qsizetype position = 0;
    for (qsizetype i = 0; i < layout.size(); ++i) {
        // Widths count bytes, and a byte takes four characters in hex notation. In a Status reply
        // the widths 2, 1, 2, 1 put the code token at characters 20 to 23. A reply that ends early
        // gives empty fields instead of an error.
        const qsizetype width = 4 * layout.at(i);
        fields[i] = reply.mid(position, width);
        position += width;
    }
}

} // namespace

// For "0x10F", level "03" and content "1" the result is "4000<06><46><41>03<03>1<47><0D><0A>". An
// id that is not in the table still gives a frame, with nothing between head and trailer.
QString toBuildCmd(const QString &CmdID, const QString &DeviceLevel, const QString &SubLevel,
                   const QString &Content, const QString &GuardTime)
{
    QString guard = QStringLiteral("0000");
    // Pads to four digits: "500" becomes "0500". Only the last four characters are kept, so the
    // guard must not exceed 9999.
    if (GuardTime != guard)
        guard = (QStringLiteral("0000") + GuardTime).right(4);

    QString body;
    if (const DeviceCommand *command = findDeviceCommand(CmdID)) {
        body = literal(DeviceLevel) + command->codeToken();
        switch (command->body) {
        case CommandBody::None:
            break;
        case CommandBody::Content:
            body += literal(Content);
            break;
        case CommandBody::Padded16:
            // Padding comes before the escaping, since a "<" grows to four characters but is still
            // one byte on the wire. The other order would count it as four of the 16.
            body += literal(padded16(Content));
            break;
        case CommandBody::ContentThen100:
            body += literal(Content) + QStringLiteral("100");
            break;
        case CommandBody::SubLevelContent003:
            body += literal(SubLevel) + literal(Content) + QStringLiteral("003");
            break;
        }
        // A guard fixed in the table replaces the caller's, whatever value was passed.
        if (command->fixedGuardMs > 0)
            guard = QStringLiteral("%1").arg(command->fixedGuardMs, 4, 10, QLatin1Char('0'));
    }
    return guard + QStringLiteral("<06><46><41>") + body + QStringLiteral("<47><0D><0A>");
}

int toFrameGuard(const QString &cmdFrame)
{
    bool ok = false;
    const int guard = cmdFrame.left(4).toInt(&ok);
    // The size is tested as well because a shorter text such as "12" would convert without
    // complaint.
    if (!ok || cmdFrame.size() < 4)
        raiseError(kErrorTypeMismatch);
    return guard;
}

QByteArray toFrameWireBytes(const QString &cmdFrame)
{
    // The guard digits are for the sender's timing only and must not reach the unit.
    return toFrameBytes(cmdFrame.mid(4));
}

// These return references into the shared array, so a reference taken before toInitLayouts shows
// the widths once it has run.
const QList<int> &LayoutStatus() { return layoutOf(ReplyLayout::Status); }
const QList<int> &LayoutModel() { return layoutOf(ReplyLayout::Model); }
const QList<int> &LayoutName() { return layoutOf(ReplyLayout::Name); }
const QList<int> &LayoutLocation() { return layoutOf(ReplyLayout::Location); }
const QList<int> &LayoutSensorLocation() { return layoutOf(ReplyLayout::SensorLocation); }
const QList<int> &LayoutFanUnit() { return layoutOf(ReplyLayout::FanUnit); }

void toInitLayouts()
{
    // Running this again assigns the same widths, so repeated calls change nothing.
    for (const DeviceCommand &command : deviceCommands())
        if (command.layout != ReplyLayout::None)
            layouts()[size_t(command.layout)] = QList<int>(command.widths.begin(), command.widths.end());
}

void toSplitReply(ReplyLayout layout, const QString &reply, QStringList &fields)
{
    if (layout == ReplyLayout::None)
        raiseError(kErrorSubscriptOutOfRange);
    splitByLayout(layoutOf(layout), reply, fields);
}

void toSplitStatus(const QString &reply, QStringList &fields) { toSplitReply(ReplyLayout::Status, reply, fields); }
void toSplitModel(const QString &reply, QStringList &fields) { toSplitReply(ReplyLayout::Model, reply, fields); }
void toSplitName(const QString &reply, QStringList &fields) { toSplitReply(ReplyLayout::Name, reply, fields); }
void toSplitLocation(const QString &reply, QStringList &fields) { toSplitReply(ReplyLayout::Location, reply, fields); }
void toSplitSensorLocation(const QString &reply, QStringList &fields)
{
    toSplitReply(ReplyLayout::SensorLocation, reply, fields);
}
// Despite its general name this cuts only by the FanUnit layout, the 20-byte reply to "0x31F",
// into 12 fields.
void toSplitLayout(const QString &reply, QStringList &fields) { toSplitReply(ReplyLayout::FanUnit, reply, fields); }

} // namespace kwx
