#pragma once

#include "setup/CommandRunner.h"
#include "setup/ComponentDetection.h"

#include <QMap>
#include <QString>

#include <cstdio>
#include <vector>

namespace kwx::setup {

// How a run of the wizard ended.
enum class SetupEnd {
    HandOver,      // installed, Config.ini reads Setup "1": the service starts
    Failed,        // a step failed, or the wizard was left
    InputRejected, // a validation message: nothing was installed
};

// An option of the wizard without a window (`kwx02 --setup`); its value
// overrides the page's preset.
struct HeadlessOption {
    const char *name;      // "--port"
    const char *valueName; // "N", as the usage text shows it
    const char *preset;
    const char *meaning;
};

// --web-folder, --port, --php-folder and --postgresql-folder, in this order.
const std::vector<HeadlessOption> &headlessOptions();

// The wizard without a window, for servers without a display: the same
// detection, validation and steps, taking the detection's choices and the
// page's presets, overridden by `options` (values by option name; the
// command line has refused every other name). Before the first step that
// changes the machine it prints the web folder and the port it goes on with.
// The superuser password is `superuserPassword` when not empty, else the
// installation's preset; it is never printed. Each step, the progress,
// every message and the cause behind a failure message (such as a missing
// file of the installation kit) are printed to `out`; Config.ini is written
// on success. SIGTERM, SIGINT, SIGHUP and SIGQUIT end the running command
// (its process group) and the installation in order, with one line (Failed;
// Config.ini is complete when the database was made already).
// REQUIRES: a QCoreApplication.
SetupEnd runHeadlessSetup(const ComponentDetection &detection, CommandRunner &runner, const QString &programFolder,
                          const QMap<QString, QString> &options, const QString &superuserPassword, std::FILE *out);

} // namespace kwx::setup
