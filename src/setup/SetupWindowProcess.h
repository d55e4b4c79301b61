#pragma once

#include "setup/HeadlessSetup.h"

#include <QStringList>

namespace kwx::setup {

// The setup wizard's window runs in a process of its own: the program
// started again with `arguments` (platform::ChildProcess), which holds the
// display connection, so that the service started after a hand-over never
// does. The window's process tells over the channel the process group of
// each command it runs, when it makes the database, and before it ends how
// the wizard ended; this process prints that as one line ("kwx02: ..."). A
// window that ends without telling (its display ended, it was killed) has
// failed the wizard, unless Config.ini was written already: the command it
// was running is ended with its whole process group, one error-log line
// names the display, and the line printed says what ended the window and
// what of the installation is done.
//
// SIGTERM, SIGINT, SIGHUP and SIGQUIT while the window is open are passed to
// it: the window ends its running command, then the wizard, and tells how; a
// window that has not ended some seconds later is killed and its command
// ended here. Those seconds do not run while the window makes the database
// (it hears the stop once Config.ini records the database).
// Runs the event loop until the window's process has ended.
SetupEnd runSetupWindowProcess(const QStringList &arguments);

// The window's process (the wizard of frm_Setup in a QApplication): its
// end goes to the starting process and is its exit status, 0 hand over, 1
// failed, left or stopped (a refused input brings the component page back
// and ends nothing); 1 also when it was not started by
// runSetupWindowProcess. Stop signals sent to it are left to the
// starting process. When that process ends without telling it (it was
// killed), the window ends its running command with the command's whole
// process group, then itself, as on a stop signal, and prints its line.
int runSetupWindow(int argc, char **argv);

} // namespace kwx::setup
