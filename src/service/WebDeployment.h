#pragma once

#include <QString>

namespace kwx {

// Replaces the deployed copy of the web interface, <webPath>/KWX-02, by a
// copy of `sourceFolder` (the program folder's KWX-02). The copy is made
// beside it (<webPath>/.KWX-02.new) and takes its place in one rename, the
// old copy is deleted after: the served folder is the old one or the new
// one, never a mix. A web path that is "#NULL", empty, relative or the
// root, a deployed folder that is a link, and a deployed folder that holds
// or lies inside the source are refused with one error-log line
// "toDeployWebInterface" and nothing is deleted. A source folder that is
// missing, and a copy that fails (a file or folder that cannot be read, no
// room), leave the deployed folder as it was, with one line that names the
// folder or file. Answers whether the new copy is in place.
bool toDeployWebInterface(const QString &webPath, const QString &sourceFolder);

} // namespace kwx
