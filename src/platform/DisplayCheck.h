#pragma once

#include <QString>

namespace kwx::platform {

enum class DisplayCheckResult {
    Usable,
    Unusable,
    // SIGTERM or SIGINT came while the check ran; nothing of it is left.
    StopRequested,
};

// Whether the display that the environment names can be used, checked
// before any desktop part is made: a child process makes Qt's GUI
// application object on it (which ends a process when the display is gone,
// refuses the connection or is not there at all) and must be through within
// `timeoutMs` (a display that never answers holds it until then). Unusable,
// with the display named and the reason in `failure`, when it cannot.
//
// While the check runs, SIGTERM and SIGINT end it (the child is killed and
// reaped) and SIGCHLD has its default action; the previous actions of the
// three signals come back before it returns. The child dies with this
// process.
// REQUIRES: no Qt application object exists yet and no other thread runs
// (the check forks).
DisplayCheckResult checkDisplay(int timeoutMs, QString &failure);

// The display the environment names, as a message shows it: the variable
// and its value ("DISPLAY=:0"), printable characters only, cut to a
// sensible length.
QString displayName();

// The display `variable` names in the form of displayName() ("" when the
// variable is not set): a helper that knows which of DISPLAY and
// WAYLAND_DISPLAY its Qt platform uses names that one.
QString displayEntry(const char *variable);

} // namespace kwx::platform
