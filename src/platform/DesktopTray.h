#pragma once

#include "platform/DesktopShell.h"

namespace kwx::platform {

// The desktop shell over Qt widgets: QSystemTrayIcon with a popup menu,
// QProcess for the browser, QMessageBox for messages.
// REQUIRES: a QApplication exists for as long as the shell lives.
std::unique_ptr<DesktopShell> makeDesktopShell();

} // namespace kwx::platform
