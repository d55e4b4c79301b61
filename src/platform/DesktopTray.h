#pragma once

#include "platform/DesktopShell.h"

namespace kwx::platform {

// The desktop shell over Qt widgets: QSystemTrayIcon with a popup menu,
// QProcess for the browser, QMessageBox for messages (shown only: the
// service's side prints them). It runs in the desktop process
// (DesktopProcess.h), never in the service itself.
// REQUIRES: a QApplication exists for as long as the shell lives.
std::unique_ptr<DesktopShell> makeDesktopShell();

} // namespace kwx::platform
