#pragma once

#include "common/IniFile.h"

#include <QList>
#include <QString>

#include <memory>

class QTemporaryFile;

namespace kwx::setup {

// A new version of an INI file (Config.ini) made in two steps, so that
// whether it can be replaced is known before anything depends on it:
// prepare() writes the whole new file beside the old one (in the folder of
// the file a link names, with its mode) and reads every key back as the
// service reads it; commit() renames it into place. A draft not committed
// is removed.
class ConfigDraft {
public:
    explicit ConfigDraft(QString file);
    ~ConfigDraft();
    ConfigDraft(const ConfigDraft &) = delete;
    ConfigDraft &operator=(const ConfigDraft &) = delete;

    // The file as it is with `keys` set (toSETIniFileKeys), beside it.
    // False, with the reason in `error`, when it cannot be made or does not
    // read back (a file or folder that cannot be written, a full disk, an
    // immutable file); the file is then as it was.
    bool prepare(const QList<IniKey> &keys, QString &error);
    // Renames the draft over the file. False, with the reason in `error`,
    // when it cannot; the file is then as it was.
    // REQUIRES: prepare() succeeded.
    bool commit(QString &error);

    // The file the draft replaces (the target of a link).
    QString target() const { return target_; }

private:
    QString file_;
    QString target_;
    std::unique_ptr<QTemporaryFile> draft_;
};

} // namespace kwx::setup
