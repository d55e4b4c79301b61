#pragma once

#include <QString>

namespace kwx::setup {

class ComponentDetection;

// Config.ini gives the service at most this many characters of a value.
inline constexpr qsizetype kLongestConfigValue = 255;

// Why a new Apache's document root may not be `folder` (a folder of the
// machine as toFixPath cleans it, ending in "/"), as one sentence naming the
// rule and the folder; "" when it may. The folder is served to everybody,
// so it may not be:
// - "/" (also what a blank or relative text cleans to);
// - a text Config.ini cannot hold: more than kLongestConfigValue characters,
//   or a character outside single-byte (Latin-1) text;
// - one of the system's own folders: /, /usr, /var and /home themselves,
//   and /etc, /bin, /sbin, /lib*, /boot, /dev, /proc, /sys, /run, /root,
//   /usr/bin, /usr/sbin, /usr/lib* and /var/log with everything below them;
// - the program folder or a folder holding it, or a folder in its
//   installation kit (ServerParts) or in its web interface (KWX-02), which
//   the service deploys from;
// - a folder every user may write to (/tmp, /var/tmp), or one below it:
//   another user's files would be published.
// Links are followed as far as they go (resolvedPath; a link whose target
// does not exist yet too): a folder is judged as typed and as it resolves
// on the machine (below the detection's system root). The installation asks
// again right before it writes into the folder.
QString webFolderRefusal(const QString &folder, const ComponentDetection &detection, const QString &programFolder);

} // namespace kwx::setup
