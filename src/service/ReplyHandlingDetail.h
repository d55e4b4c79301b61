#pragma once

// Shared by the files of the reply handling only.

#include "service/ReplyHandling.h"

#include <QChar>
#include <QString>
#include <QStringList>

namespace kwx {

// The fields of the command entry that finished, as the link returned them.
struct ReplyHandling::Finished {
    QString requestId;
    QString userId;
    QString cmdId;
    QString deviceLevel;
    QString subLevel;
    QString content;
    QString data;       // the reply in hex notation, "-" for none
    QString special;    // a parser may set it to "1" (a replaced unit)
    QString eventNumber;
};

namespace replies {

// Byte n (0-based) of a reply in hex notation: "<06>".
inline QString replyByte(const QString &reply, int n) { return reply.mid(4 * n, 4); }

// A command entry: request id, user id, command, special, event number.
inline QString commandEntry(const QString &requestId, const QString &userId, const QString &command,
                            const QString &special, const QString &eventNumber)
{
    return QStringList{requestId, userId, command, special, eventNumber}.join(QChar(30));
}

// The unit index of field 2 of a reply (two ASCII digits); raises KwxError
// when it is missing, not a number or outside 0..15.
int unitIndexOfField(const QStringList &fields);

// Field `index` of a cut reply; raises KwxError when the reply was too short
// to fill it.
const QString &field(const QStringList &fields, int index);

} // namespace replies

} // namespace kwx
