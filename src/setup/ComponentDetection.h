#pragma once

#include <QString>

namespace kwx::setup {

// Finds the server components the web interface needs on a Debian machine.
// Every path is looked up below `systemRoot` ("" on the live machine, a
// fixture tree in tests); the paths answered are the machine's own, without
// that prefix. Nothing here writes, runs a command or logs: whatever cannot
// be read counts as not found.
class ComponentDetection {
public:
    explicit ComponentDetection(QString systemRoot = QString());

    QString systemRoot() const { return root_; }
    // The file below the system root: systemRoot() + path.
    QString onSystem(const QString &path) const { return root_ + path; }

    // A service starts `executable` when a systemd unit file (its ExecStart
    // lines; /etc/systemd/system, /run/systemd/system, /lib/systemd/system,
    // /usr/lib/systemd/system, in that order, files by name) or an init
    // script (/etc/init.d, by name) names it by absolute path with exactly
    // that file name: "pg_ctl" does not match pg_ctlcluster, "httpd" does
    // not match httpd.conf. `folder` becomes the folder of the first match
    // in the first matching file (a later ExecStart of the same unit
    // replaces it), without a trailing "/"; "" when nothing matches.
    bool isServiceExist(const QString &executable, QString &folder) const;

    // A service of "apache2" or "httpd", else Debian's /usr/sbin/apache2
    // with /etc/apache2. `apachePath`: the folder of the executable.
    bool isApacheExist(QString &apachePath) const;
    // A service of "pg_ctl", else the newest /usr/lib/postgresql/<version>/bin/pg_ctl.
    bool isPostgreSQLExist(QString &postgreSQLPath) const;
    // The newest /etc/php/<version>/apache2/php.ini. `phpPath` becomes its
    // `extension_dir` (section PHP) without quotes, or "#NULL" when the key
    // is not set; `phpIniFile` the file. Neither changes when PHP is not found.
    bool isPHPExist(QString &phpPath, QString &phpIniFile) const;

    // Folders of an existing component, ending in "/" ("" when unknown):
    // Apache's configuration root from the executable's folder (Debian's
    // /usr/sbin gives /etc/apache2/; a "bin" or "sbin" folder its parent);
    // its main configuration file (conf/httpd.conf, apache2.conf or
    // httpd.conf in that root, the first that exists); the PHP folder from
    // the extension folder ("ext" gives its parent) or, when extension_dir
    // is not set, the folder above the php.ini's SAPI folder
    // (/etc/php/8.2/apache2/php.ini gives /etc/php/8.2/); PostgreSQL's
    // folder from pg_ctl's ("bin" gives its parent).
    QString apacheRootFolder(const QString &apachePath) const;
    QString apacheConfigurationFile(const QString &apacheRoot) const;
    static QString phpFolder(const QString &phpPath, const QString &phpIniFile);
    static QString postgreSQLFolder(const QString &postgreSQLPath);

    // True when systemd is the running init system (/run/systemd/system).
    bool isSystemdRunning() const;

private:
    QString newestVersionFolder(const QString &parent, const QString &inside) const;

    QString root_;
};

} // namespace kwx::setup
