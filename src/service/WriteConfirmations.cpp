#include "service/ReplyHandling.h"

#include "common/ErrorLog.h"
#include "common/TextHelpers.h"
#include "context/ServiceContext.h"
#include "device/U_IPD.h"
#include "service/ReplyHandlingDetail.h"

#include <exception>

namespace kwx {

using namespace replies;

namespace {

// What the acknowledgement of a write queues to read its result back, and
// the prefix of the read-back's id. A write without a row (the clock set)
// queues nothing.
struct ReadBack {
    const char *writeCmdId;
    const char *readCmdId;
    const char *idPrefix;
};

constexpr ReadBack kReadBacks[] = {
    {"0x11F", "0x28F", "CMDA01"},  // unit location
    {"0x12F", "0x24F", "CMDA02"},  // unit name
    {"0x17F", "0x29F", "CMDA03"},  // sensor location
    {"0x10F", "0x25F", "CMDA04"},  // CFM level
    {"0x16F", "0x25F", "CMDA04"},  // temperature alarm
    {"0x18F", "0x25F", "CMDA04"},  // sensor on/off and automatic CFM
    {"0x19F", "0x25F", "CMDA04"},  // one fan on or off
};

const ReadBack *readBackOf(const DeviceCommand &write)
{
    for (const ReadBack &row : kReadBacks)
        if (QLatin1String(row.writeCmdId) == QLatin1String(write.cmdId))
            return &row;
    return nullptr;
}

// Attempts at a marker id before the read-back goes out with the last one.
constexpr int kMarkerAttempts = 5;

} // namespace

QString ReplyHandling::newServiceRequestID(const QString &prefix)
{
    return prefix + randomNumbersText(4);
}

void ReplyHandling::queueReadBack(int g, int u, const DeviceCommand &write, const Finished &done)
{
    const ReadBack *readBack = readBackOf(write);
    if (!readBack)
        return;
    // The marker table refuses an id it holds already: such an id is drawn
    // again. A marker that cannot be written at all costs the marker only;
    // the read-back still goes out.
    QString id;
    QString lastFailure;
    bool marked = false;
    for (int attempt = 0; attempt < kMarkerAttempts && !marked; ++attempt) {
        id = newServiceRequestID(QLatin1String(readBack->idPrefix));
        try {
            context_.toSETProcess(id, g);
            marked = true;
        } catch (const std::exception &error) {
            lastFailure = QString::fromUtf8(error.what());
        }
    }
    context_.link(g).toSETProfileList(u,
                                      commandEntry(id, done.userId,
                                                   QLatin1String(readBack->readCmdId) + twoDigits(u)
                                                       + QStringLiteral("--") + QStringLiteral("-"),
                                                   QStringLiteral("0"), done.eventNumber),
                                      0);
    if (!marked)
        logError(QStringLiteral("U_IPD_EventToReturnDeviceData"), 0,
                 QStringLiteral("process marker not written: ") + lastFailure);
}

void ReplyHandling::queueFullRead(int g, int u)
{
    U_IPD &link = context_.link(g);
    const QString level = twoDigits(u);
    const auto entry = [&](const char *cmdId, const char *special) {
        return commandEntry(QStringLiteral("-"), QStringLiteral("-"),
                            QLatin1String(cmdId) + level + QStringLiteral("--") + QStringLiteral("-"),
                            QLatin1String(special), QStringLiteral("-"));
    };
    for (const char *cmdId : {"0x22F", "0x24F", "0x28F", "0x29F", "0x31F"})
        link.toSETCmdList(u, entry(cmdId, "-"));
    link.toSETCmdList(u, entry("0x25F", "0"));
}

} // namespace kwx
