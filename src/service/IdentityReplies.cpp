/*
 * Decodes the replies that describe a unit and its sensor: model, name, two locations and layout.
 * Four of the toSET methods only describe their reply with a TextReply and hand it to textReply,
 * while the layout method does its own decoding. Both paths find the unit from field 2, take the
 * payload from field 5 on, and save through a RecordChange. Exceptions stay inside and come out as
 * success = false, which parseReply passes on, so that such a reply ends in the no-answer path.
 */
#include "service/ReplyHandling.h"

#include "common/HexNotation.h"
#include "common/KwxError.h"
#include "common/Records.h"
#include "common/ReplyFields.h"
#include "context/ServiceContext.h"
#include "database/U_Database.h"
#include "service/ReplyHandlingDetail.h"

#include <algorithm>
#include <exception>

namespace kwx {

namespace replies {

// The unit index of field 2 (two ASCII digits); raises KwxError outside 0..15.
int unitIndexOfField(const QStringList &fields)
{
    if (fields.size() < 3)
        raiseError(kErrorSubscriptOutOfRange);
    // The text must be exactly two characters: "05" gives 5, while "5" is refused as a type
    // mismatch. A number that parses but lies outside the group is left to checkIndex.
    const QString digits = toConvertCmdStr2ANY(kCmdToCharacter, fields.at(2), kFilterNone);
    bool ok = digits.size() == 2;
    const int u = ok ? digits.toInt(&ok) : -1;
    if (!ok)
        raiseError(kErrorTypeMismatch, QStringLiteral("unit index ") + digits);
    checkIndex(u, kFanUnitsPerGroup);
    return u;
}

// An empty field counts as missing and raises the same error as an index past the end. The
// returned reference points into the list, so the list must stay unchanged while it is used.
const QString &field(const QStringList &fields, int index)
{
    if (index >= fields.size() || fields.at(index).isEmpty())
        raiseError(kErrorSubscriptOutOfRange, QStringLiteral("reply field %1").arg(index));
    return fields.at(index);
}

} // namespace replies

using namespace replies;

namespace {

// The four low bits of a one-byte field, most significant first.
QString lowNibble(const QString &cmdChr)
{
    // Eight bits are required so that mid(4, 4) yields four characters: "01011010" gives "1010".
    const QString bits = toConvertCmdChr2ANY(kCmdToBinary, cmdChr, kFilterNone);
    if (bits.size() != 8)
        raiseError(kErrorTypeMismatch, QStringLiteral("layout byte ") + cmdChr);
    return bits.mid(4, 4);
}

} // namespace

// Shared path of the text replies. A set unitField selects the unit record; a null one selects the
// sensor in slot s, which is the only use of s.
void ReplyHandling::textReply(int g, QStringList &fields, int s, const TextReply &reply, const QString &M_UserID,
                              const QString &M_EventNumber, bool &success)
{
    // Set first, so that a reply for a slot without an identified unit counts as handled and
    // changes nothing.
    success = true;
    try {
        const int u = unitIndexOfField(fields);
        T_FanUnit &unit = g_FanUnit(g, u);
        if (unit.FanUnitID == QLatin1String("-"))
            return;
        // A null confirmedEvent never confirms, so the null unitPending that goes with the model
        // reply is never used as a member pointer.
        const bool confirms = reply.confirmedEvent && M_EventNumber == QLatin1String(reply.confirmedEvent);
        U_Database &database = context_.database();
        if (reply.unitField) {
            RecordChange<T_FanUnit> change(unit, g_FanUnitRollback, fanUnitColumns());
            // Decoded before confirm runs: a missing field 5 raises here, while the pending
            // request is still open and no event has been written.
            const QString text = toConvertCmdStr2Text(field(fields, 5), reply.width);
            if (confirms)
                confirm(g, u, 0, g_FanUnitPending(g, u).*reply.unitPending, M_EventNumber, M_UserID);
            change.set(reply.unitField, text);
            change.save([&](const ChangeList &changes) { return database.toSETFanUnit(g, u, changes); });
        } else {
            T_Sensor &sensor = g_Sensor(g, u, s);
            RecordChange<T_Sensor> change(sensor, g_SensorRollback, sensorColumns());
            const QString text = toConvertCmdStr2Text(field(fields, 5), reply.width);
            if (confirms)
                confirm(g, u, 0, g_SensorPending(g, u, s).Location, M_EventNumber, M_UserID);
            change.set(&T_Sensor::Location, text);
            change.save([&](const ChangeList &changes) { return database.toSETSensor(g, u, s, changes); });
        }
    } catch (const std::exception &) {
        success = false;
    }
}

void ReplyHandling::toSETFanUnitModel(int g, QStringList &fields, const QString &M_UserID,
                                      const QString &M_EventNumber, QString &, bool &success)
{
    // The model answers no change request, hence the two null pointers; user and event number have
    // no effect.
    textReply(g, fields, 0, {&T_FanUnit::Model, 22, nullptr, nullptr}, M_UserID, M_EventNumber, success);
}

void ReplyHandling::toSETFanUnitName(int g, QStringList &fields, const QString &M_UserID,
                                     const QString &M_EventNumber, QString &, bool &success)
{
    textReply(g, fields, 0, {&T_FanUnit::Name, 16, "eCx0101", &T_FanUnitPending::Name}, M_UserID,
              M_EventNumber, success);
}

void ReplyHandling::toSETFanUnitLocation(int g, QStringList &fields, const QString &M_UserID,
                                         const QString &M_EventNumber, QString &, bool &success)
{
    textReply(g, fields, 0, {&T_FanUnit::Location, 16, "eCx0102", &T_FanUnitPending::Location},
              M_UserID, M_EventNumber, success);
}

void ReplyHandling::toSETSensorLocation(int g, QStringList &fields, int s, const QString &M_UserID,
                                        const QString &M_EventNumber, QString &, bool &success)
{
    // The null unitField leads to the sensor branch, which uses the sensor's own pending Location
    // instead of a unitPending.
    textReply(g, fields, s, {nullptr, 16, "eCx0204", nullptr}, M_UserID, M_EventNumber, success);
}

void ReplyHandling::toSETFanUnitLayout(int g, QStringList &fields, const QString &, const QString &, QString &,
                                       bool &success)
{
    success = true;
    try {
        const int u = unitIndexOfField(fields);
        T_FanUnit &unit = g_FanUnit(g, u);
        if (unit.FanUnitID == QLatin1String("-"))
            return;
        RecordChange<T_FanUnit> change(unit, g_FanUnitRollback, fanUnitColumns());
        change.set(&T_FanUnit::FanUnitLayout, toConvertCmdStr2Text(field(fields, 5), 5));
        // Fields 6 to 10 carry the fitted positions in their low nibbles,
        // the last byte the lowest positions: character k + 1 is position k.
        QString mask;
        for (int index = 6; index <= 10; ++index)
            mask += lowNibble(field(fields, index));
        // Five nibbles make 20 characters. If byte 10 ends in 0011 and the other nibbles are 0000,
        // the text ends in "0011" and reads "1100..." once reversed: positions 0 and 1 are fitted.
        std::reverse(mask.begin(), mask.end());
        // In memory only; restored with the record when the save fails.
        unit.FanMask = mask;
        change.save([&](const ChangeList &changes) { return context_.database().toSETFanUnit(g, u, changes); });
    } catch (const std::exception &) {
        success = false;
    }
}

} // namespace kwx
