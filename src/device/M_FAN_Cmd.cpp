#include "device/M_FAN_Cmd.h"

#include "common/HexNotation.h"
#include "common/KwxError.h"

namespace kwx {

namespace {

enum class BodyKind { None, Content, Padded16, ContentThen100, SubContentThen003 };

struct CommandKind {
    const char *cmdId;
    const char *codeToken;
    BodyKind body;
    bool fixedGuard;  // always "4000"
};

// In table order: the first equal CmdID wins.
const CommandKind kCommands[] = {
    {"0x01F", "<0A>", BodyKind::Content, false},
    {"0x10F", "<03>", BodyKind::Content, true},
    {"0x11F", "<04>", BodyKind::Padded16, false},
    {"0x12F", "<05>", BodyKind::Padded16, false},
    {"0x16F", "<09>", BodyKind::ContentThen100, false},
    {"0x17F", "<10>", BodyKind::Padded16, false},
    {"0x18F", "<11>", BodyKind::Content, false},
    {"0x19F", "<12>", BodyKind::SubContentThen003, true},
    {"0x22F", "<22>", BodyKind::None, false},
    {"0x24F", "<24>", BodyKind::None, false},
    {"0x25F", "<25>", BodyKind::None, false},
    {"0x28F", "<28>", BodyKind::None, false},
    {"0x29F", "<29>", BodyKind::None, false},
    {"0x31F", "<2A>", BodyKind::None, false},
};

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

QList<int> &layoutStatus() { static QList<int> layout; return layout; }
QList<int> &layoutModel() { static QList<int> layout; return layout; }
QList<int> &layoutName() { static QList<int> layout; return layout; }
QList<int> &layoutLocation() { static QList<int> layout; return layout; }
QList<int> &layoutSensorLocation() { static QList<int> layout; return layout; }
QList<int> &layoutFanUnit() { static QList<int> layout; return layout; }

void splitByLayout(const QList<int> &layout, const QString &reply, QStringList &fields)
{
    if (layout.isEmpty())
        throw KwxError(kErrorSubscriptOutOfRange, QStringLiteral("Subscript out of range"));
    if (fields.size() < layout.size())
        throw KwxError(kErrorSubscriptOutOfRange, QStringLiteral("Subscript out of range"));
    qsizetype position = 0;
    for (qsizetype i = 0; i < layout.size(); ++i) {
        const qsizetype width = 4 * layout.at(i);
        fields[i] = reply.mid(position, width);
        position += width;
    }
}

} // namespace

QString toBuildCmd(const QString &CmdID, const QString &DeviceLevel, const QString &SubLevel,
                   const QString &Content, const QString &GuardTime)
{
    QString guard = QStringLiteral("0000");
    if (GuardTime != guard)
        guard = (QStringLiteral("0000") + GuardTime).right(4);

    QString body;
    for (const CommandKind &kind : kCommands) {
        if (CmdID != QLatin1String(kind.cmdId))
            continue;
        body = literal(DeviceLevel) + QLatin1String(kind.codeToken);
        switch (kind.body) {
        case BodyKind::None:
            break;
        case BodyKind::Content:
            body += literal(Content);
            break;
        case BodyKind::Padded16:
            body += literal(padded16(Content));
            break;
        case BodyKind::ContentThen100:
            body += literal(Content) + QStringLiteral("100");
            break;
        case BodyKind::SubContentThen003:
            body += literal(SubLevel) + literal(Content) + QStringLiteral("003");
            break;
        }
        if (kind.fixedGuard)
            guard = QStringLiteral("4000");
        break;
    }
    return guard + QStringLiteral("<06><46><41>") + body + QStringLiteral("<47><0D><0A>");
}

int toFrameGuard(const QString &cmdFrame)
{
    bool ok = false;
    const int guard = cmdFrame.left(4).toInt(&ok);
    if (!ok || cmdFrame.size() < 4)
        throw KwxError(kErrorTypeMismatch, QStringLiteral("Type mismatch"));
    return guard;
}

QByteArray toFrameWireBytes(const QString &cmdFrame)
{
    return toFrameBytes(cmdFrame.mid(4));
}

const QList<int> &LayoutStatus() { return layoutStatus(); }
const QList<int> &LayoutModel() { return layoutModel(); }
const QList<int> &LayoutName() { return layoutName(); }
const QList<int> &LayoutLocation() { return layoutLocation(); }
const QList<int> &LayoutSensorLocation() { return layoutSensorLocation(); }
const QList<int> &LayoutFanUnit() { return layoutFanUnit(); }

void toInitLayouts()
{
    layoutStatus() = {2, 1, 2, 1, 1, 14, 2, 4, 3, 4, 3, 1, 1, 1, 1, 1, 3, 10, 3, 8, 3};
    layoutModel() = {2, 1, 2, 1, 1, 22, 3};
    layoutName() = {2, 1, 2, 1, 1, 16, 3};
    layoutLocation() = {2, 1, 2, 1, 1, 16, 3};
    layoutSensorLocation() = {2, 1, 2, 1, 1, 16, 3};
    layoutFanUnit() = {2, 1, 2, 1, 1, 5, 1, 1, 1, 1, 1, 3};
}

void toSplitStatus(const QString &reply, QStringList &fields) { splitByLayout(layoutStatus(), reply, fields); }
void toSplitModel(const QString &reply, QStringList &fields) { splitByLayout(layoutModel(), reply, fields); }
void toSplitName(const QString &reply, QStringList &fields) { splitByLayout(layoutName(), reply, fields); }
void toSplitLocation(const QString &reply, QStringList &fields) { splitByLayout(layoutLocation(), reply, fields); }
void toSplitSensorLocation(const QString &reply, QStringList &fields)
{
    splitByLayout(layoutSensorLocation(), reply, fields);
}
void toSplitLayout(const QString &reply, QStringList &fields) { splitByLayout(layoutFanUnit(), reply, fields); }

} // namespace kwx
