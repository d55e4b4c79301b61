#pragma once

#include "setup/HeadlessSetup.h"

#include <QStringList>

namespace kwx::setup {

// The setup wizard's window runs in a process of its own: the program
// started again with `arguments` (platform::ChildProcess), which holds the
// display connection, so that the service started after a hand-over never
// does. The window's process reports how the wizard ended over the channel
// before it ends; one that ends without that (its display ended, Qt ended
// it) has failed the wizard, with one error-log line naming the display.
// Waits until the window's process has ended.
SetupEnd runSetupWindowProcess(const QStringList &arguments);

// The window's process (the wizard of frm_Setup in a QApplication): its
// end goes to the starting process and is its exit status, 0 hand over, 1
// failed or left, 2 input refused; 1 also when it was not started by
// runSetupWindowProcess.
int runSetupWindow(int argc, char **argv);

} // namespace kwx::setup
