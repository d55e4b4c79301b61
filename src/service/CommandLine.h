#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace kwx {

// What the command line asks this process to be.
enum class ProgramMode {
    Service,            // no mode option: the service (the wizard first when Config.ini says Setup "0")
    CreateDatabase,     // --create-database
    Setup,              // --setup: the wizard without a window, then the service
    Help,               // --help
    Version,            // --version
    DesktopProcess,     // --desktop-process: the service's desktop helper (started by the service)
    SetupWindowProcess, // --setup-window-process: the wizard's window (started by kwx02)
};

// The command line, read whole before the program does anything else. A
// mistake (an unknown option or argument, an option without its value or
// given twice, a setup option without --setup, two modes) is `error`: the
// program then ends with status 2, before it writes or connects anything.
struct CommandLine {
    ProgramMode mode = ProgramMode::Service;
    // --home DIR as given; empty when not given.
    QString home;
    // The setup wizard's options (setup::headlessOptions()) by name.
    QMap<QString, QString> setupOptions;
    // One line naming the mistake; empty for a usable command line.
    QString error;
};

// `arguments` without the program's name.
CommandLine readCommandLine(const QStringList &arguments);

// The whole usage text (--help), and its first lines, shown after a mistake.
QString usageText();
QString shortUsageText();
// The program, the model and its version (--version).
QString versionText();

} // namespace kwx
