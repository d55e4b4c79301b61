#pragma once

#include <QString>

namespace kwx {

// What this process becomes once the single-instance lock is held.
enum class StartChoice { SetupWizard, Service };

// Config.ini in the program folder.
QString configFilePath();

// Reads Config.ini into g_SystemConfig and decides: Setup exactly "0" asks
// for the setup wizard (then only Setup and the browser path are read);
// anything else, a missing file or key included, starts the service after
// the Apache, PHP and PostgreSQL keys are read too. Every value is cut to
// 255 characters; a missing one reads "#NULL".
StartChoice toReadStartConfig(const QString &configFile);

} // namespace kwx
