#pragma once

#include "requests/RequestContext.h"

#include <QStringList>

namespace kwx {

// Requests on the temperature sensor of one fan unit: P1 group level, P2
// unit level, P3 sensor level (only 1), then the values. Temperatures are
// tenths of a degree, 1 to 4 digits. SDT01 to SDT05 queue a device command
// with a pending value as the fan unit requests do; SDT06 changes the
// service's rising-alert threshold at once.

void toDeactivateTempSensor(RequestContext &context, const QStringList &parameters);  // SDT01: P4 "0"
void toActivateTempSensor(RequestContext &context, const QStringList &parameters);    // SDT02: P4 "1"
void toChangeAutoCFMControl(RequestContext &context, const QStringList &parameters);  // SDT03: P4 "0" or "1"
void toChangeTempLocation(RequestContext &context, const QStringList &parameters);    // SDT04: P4 location text
void toChangeTempAlarm(RequestContext &context, const QStringList &parameters);       // SDT05: P4 alarm, P5 rising alert
void toChangeTempRisingAlert(RequestContext &context, const QStringList &parameters); // SDT06: P4 alarm, P5 rising alert

} // namespace kwx
