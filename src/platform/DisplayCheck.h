#pragma once

#include <QString>

namespace kwx::platform {

// Whether the display that the environment names can be used, checked
// before any desktop part is made: a child process makes Qt's GUI
// application object on it (which ends a process when the display is gone,
// refuses the connection or is not there at all) and must be through within
// `timeoutMs` (a display that never answers holds it until then). False,
// with the display named and the reason in `failure`, when it cannot.
// REQUIRES: no Qt application object exists yet and no other thread runs
// (the check forks).
bool isDisplayAnswering(int timeoutMs, QString &failure);

} // namespace kwx::platform
