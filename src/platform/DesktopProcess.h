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
// The helper answers each request over a LineChannel; the calls that have
// an answer (showTray, startBrowser) wait for it up to a bound, showMessage
// until the box is closed. Clicks and button presses on the icon come back
// through the callbacks on the event loop, never inside one of these calls.
//
// `onEnded` is called once, with the reason, when the helper ends or gives no
// answer while the shell lives (it is then killed); from then on the shell
// has no display and does nothing. Not called when the shell is destroyed.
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
// service closes the channel; answers the loop's status.
// REQUIRES: a QCoreApplication (a QApplication for the widget shell).
int serveDesktop(int socket, DesktopShell &shell);

} // namespace kwx::platform
