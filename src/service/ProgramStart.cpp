/*
 * Loads the start settings into g_SystemConfig through one small lambda bound to the given file,
 * and returns as soon as the choice is clear.
 */
#include "service/ProgramStart.h"

#include "common/IniFile.h"
#include "common/ProgramFolder.h"
#include "common/SystemRecords.h"

namespace kwx {

namespace {
constexpr int kValueBuffer = 256;
}

QString configFilePath()
{
    return programFolder() + QStringLiteral("/Config.ini");
}

StartChoice toReadStartConfig(const QString &configFile)
{
    T_SystemConfig &config = g_SystemConfig;
    auto read = [&](const char *section, const char *key, QString &field) {
        toGETIniFile(QLatin1String(section), QLatin1String(key), field, configFile, kValueBuffer);
    };
    read("KWX", "Setup", config.Setup);
    read("WebBrowser", "Path", config.WebBrowserPath);
    // Leaves before the server keys are read, so in setup mode their fields in g_SystemConfig keep
    // whatever they held before this call.
    if (config.Setup == QLatin1String("0"))
        return StartChoice::SetupWizard;
    read("Apache", "Path", config.ApachePath);
    read("Apache", "Port", config.ApachePort);
    read("Apache", "WebPath", config.WebPath);
    read("PHP", "Path", config.PHPPath);
    read("PostgreSQL", "Path", config.PostgreSQLPath);
    return StartChoice::Service;
}

} // namespace kwx
