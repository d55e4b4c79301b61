#pragma once

#include <QString>

namespace kwx {

// Cells of a backup line are `="value"`: an equals sign, a double quote, the
// value and a closing double quote. These functions take such cells apart and
// turn stored status flags into the words of the monthly reports. Every test
// compares whole texts exactly; the first test that holds gives the text.

// The value of a cell: the cell without its first two characters and its
// last. Raises KwxError 5 for a cell shorter than 3 characters.
QString toGETLogValue(const QString &cell);

// A temperature cell as degrees: "-" for the values "----" and "-", else the
// first three characters, "." and the fourth ("0253" gives "025.3").
// Raises KwxError 5 for a cell shorter than 3 characters.
QString toGETLogTemp(const QString &cell);

QString toGETFanUnitStatusText(const QString &FanUnitStatus, const QString &SearchStatus,
                               const QString &FanStatus, const QString &MaintenanceStatus);
QString toGETCFMText(const QString &CFM);
QString toGETFanStatusText(const QString &FanConnection, const QString &FanStatus,
                           const QString &FanONOFF, const QString &FanSpeed);
QString toGETSensorStatusText(const QString &SensorControl, const QString &SensorStatus,
                              const QString &TempReadingStatus);
QString toGETEnableText(const QString &flag);

} // namespace kwx
