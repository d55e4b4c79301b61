#pragma once

namespace kwx::platform {

// Routes Qt's own diagnostics through a handler of ours. The ODBC driver's
// warnings are dropped: they repeat statement failures that the database
// component logs itself, and their DETAIL lines can hold stored values.
void installQtMessageFilter();

} // namespace kwx::platform
