#pragma once

#include <QString>

namespace kwx {

// Replaces the deployed copy of the web interface: <webPath>/KWX-02 is
// deleted with everything in it, made again and filled from `sourceFolder`
// (the program folder's KWX-02). A web path that is "#NULL", empty,
// relative or the root, a deployed folder that is a link, and a deployed
// folder that holds or lies inside the source are refused with one
// error-log line "toDeployWebInterface" and nothing is deleted.
// Answers whether the copy was made.
bool toDeployWebInterface(const QString &webPath, const QString &sourceFolder);

} // namespace kwx
