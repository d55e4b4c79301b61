#pragma once

#include "setup/CommandRunner.h"
#include "setup/ComponentDetection.h"

#include <QString>
#include <QStringList>

#include <cstdio>

namespace kwx::setup {

// How a run of the wizard ended.
enum class SetupEnd {
    HandOver,      // installed, Config.ini reads Setup "1": the service starts
    Failed,        // a step failed, or the wizard was left
    InputRejected, // a validation message: nothing was installed
};

// The wizard without a window, for servers without a display: the same
// detection, validation and steps, taking the detection's choices and the
// page's presets. Options override the presets:
//
//   --web-folder DIR          document root of a new Apache   (/var/www/)
//   --port N                  port of a new Apache            (80)
//   --php-folder DIR          folder of a new PHP             (/etc/php/)
//   --postgresql-folder DIR   folder of a new PostgreSQL      (/usr/lib/postgresql/)
//
// The superuser password is `superuserPassword` when not empty, else the
// installation's preset; it is never printed. Each step, the progress,
// every message and the cause behind a failure message (such as a missing
// file of the installation kit) are printed to `out`; Config.ini is written
// on success. SIGTERM, SIGINT, SIGHUP and SIGQUIT end the running command
// (its process group) and the installation in order, with one line (Failed;
// Config.ini is complete when the database was made already).
// REQUIRES: a QCoreApplication.
SetupEnd runHeadlessSetup(const ComponentDetection &detection, CommandRunner &runner, const QString &programFolder,
                          const QStringList &arguments, const QString &superuserPassword, std::FILE *out);

} // namespace kwx::setup
