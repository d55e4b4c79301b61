/*
 * Keeps a temporary folder and maps machine paths into it by plain string joining, so tests can
 * lay out, read and copy files without touching the real system. Every operation goes through the
 * same mapping, so a file written at a machine path is found again at that path. The folder and
 * its content go when the object is destroyed.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

namespace kwx::test {

// A throwaway folder that stands for the root of a machine: files are
// written at their machine paths below it.
class FixtureTree {
public:
    QString root() const { return dir_.path(); }
    // `machinePath` must start with a slash, since none is put in between; an empty one gives the
    // root itself.
    QString path(const QString &machinePath) const { return dir_.path() + machinePath; }

    void write(const QString &machinePath, const QByteArray &content) const
    {
        const QString file = path(machinePath);
        // QFile creates no folders, so the parents have to exist before the open.
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile output(file);
        if (output.open(QIODevice::WriteOnly | QIODevice::Truncate))
            output.write(content);
    }
    void makeFolder(const QString &machinePath) const { QDir().mkpath(path(machinePath)); }

    QByteArray read(const QString &machinePath) const
    {
        QFile input(path(machinePath));
        // A missing file and an empty one both give an empty array.
        return input.open(QIODevice::ReadOnly) ? input.readAll() : QByteArray();
    }

    // Copies a folder of tests/setup/fixtures into the tree at `machinePath`.
    void copyFixture(const QString &fixture, const QString &machinePath) const
    {
        copyFolder(QStringLiteral(KWX_SOURCE_DIR "/tests/setup/fixtures/") + fixture, path(machinePath));
    }

private:
    static void copyFolder(const QString &from, const QString &to)
    {
        QDir().mkpath(to);
        const QDir source(from);
        // Hidden entries are asked for by name because QDir leaves them out otherwise; without
        // NoDotAndDotDot the recursion would never end.
        for (const QFileInfo &entry : source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
            if (entry.isDir())
                copyFolder(entry.filePath(), to + QLatin1Char('/') + entry.fileName());
            else
                QFile::copy(entry.filePath(), to + QLatin1Char('/') + entry.fileName());
        }
    }

    QTemporaryDir dir_;
};

} // namespace kwx::test
