#pragma once

#include "platform/DesktopShell.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace kwx::platform {

// The service's desktop shell when a display is there: the tray icon, its
// menu, the browser's start and the message boxes live in a helper process
// of the program (ChildProcess, started with `arguments` at the first use),
// which holds the display connection, so that the service never does. When
// the display ends, Qt ends that process; the service runs on without it.
//
// Nothing waits for the helper: requests go out over a LineChannel and the
// answers come back on the event loop, like the clicks and button presses
// on the icon. A request that has no answer within 15 s (showMessage
// excepted: a box waits for its reader) gives the helper up.
//
// `onEnded` is called once, with the reason, when the helper ends or is
// given up while the shell lives: it gave no answer in time, took no
// request, or sent a line longer than the channel's bound (it is then
// killed). The reason names the display the helper's Qt platform uses, as
// the helper reported it ("WAYLAND_DISPLAY=wayland-0"; both variables while
// it has not said). From then on the shell has no display and does
// nothing. Not called when the shell is destroyed.
// REQUIRES: a QCoreApplication exists for as long as the shell lives.
std::unique_ptr<DesktopShell> makeDesktopProcessShell(QStringList arguments,
                                                      std::function<void(const QString &reason)> onEnded);

// The helper's side: makes the QApplication, shows what the service asks
// for with the widget shell (DesktopTray) and reports back, until the
// service closes the channel. Its status: 0 after that, 1 when it was not
// started as a helper. Qt ends the process when the display ends.
int runDesktopProcess(int argc, char **argv);

// The helper's work: carries out the service's requests on `socket` with
// `shell` and reports its icon's clicks, running the event loop until the
// service closes the channel; answers the loop's status. `stallMs` holds
// every request that long first (for tests: a display that stalls; the
// helper takes it from KWX_TEST_DESKTOP_STALL_MS).
// REQUIRES: a QCoreApplication (a QApplication for the widget shell).
int serveDesktop(int socket, DesktopShell &shell, int stallMs = 0);

} // namespace kwx::platform
