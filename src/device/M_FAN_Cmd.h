#pragma once

#include "device/DeviceCommands.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace kwx {

// Command frames and reply layouts of the fan units.
//
// A frame text is four guard digits (milliseconds during which nothing else
// may be sent to the same unit) followed by the wire frame in hex notation
// mixed with plain characters: "0000<06><46><41>03<25><47><0D><0A>".
// Fields taken from the command (level, sub-level, content) go out byte for
// byte as Latin-1: a "<" among them is written as its token "<3C>", so text
// that looks like a token ("<0D>") can never turn into other bytes.

// Builds the frame text of a command from its row of the command table
// (DeviceCommands.h). An unknown CmdID gives a frame without level, code or
// body. A command with a fixed guard ("0x10F" and "0x19F": 4000) always
// carries it; otherwise the guard is "0000", or the last four characters of
// "0000" & GuardTime when GuardTime is not "0000".
QString toBuildCmd(const QString &CmdID, const QString &DeviceLevel, const QString &SubLevel,
                   const QString &Content, const QString &GuardTime);

// The guard of a frame text in milliseconds (its first four characters).
// Raises KwxError when they are not a number.
int toFrameGuard(const QString &cmdFrame);

// The bytes that go out on the wire for a frame text: everything after the
// guard, through toFrameBytes (common/HexNotation.h).
QByteArray toFrameWireBytes(const QString &cmdFrame);

// Reply layouts: byte widths of the consecutive fields of each reply kind,
// as the command table gives them. Filled once by toInitLayouts before any
// split; empty before.
const QList<int> &LayoutStatus();
const QList<int> &LayoutModel();
const QList<int> &LayoutName();
const QList<int> &LayoutLocation();
const QList<int> &LayoutSensorLocation();
const QList<int> &LayoutFanUnit();

void toInitLayouts();

// Each cuts a reply (hex notation, 4 characters per byte) into fields of
// 4 x width characters by its layout, field 0 first, into `fields`. The
// caller supplies at least as many elements as the layout has fields; the
// list is not resized. A reply shorter than the layout leaves short or empty
// trailing fields. Raises KwxError 9 before toInitLayouts or when `fields`
// is too small.
void toSplitStatus(const QString &reply, QStringList &fields);
// The same for the layout of any command row (ReplyLayout::None raises 9).
void toSplitReply(ReplyLayout layout, const QString &reply, QStringList &fields);
void toSplitModel(const QString &reply, QStringList &fields);
void toSplitName(const QString &reply, QStringList &fields);
void toSplitLocation(const QString &reply, QStringList &fields);
void toSplitSensorLocation(const QString &reply, QStringList &fields);
void toSplitLayout(const QString &reply, QStringList &fields);

} // namespace kwx
