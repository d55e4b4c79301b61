/*
 * Walks an Apache configuration line by line and keeps the last web path and port it meets. One
 * Reader makes the whole walk: readFile calls itself at each include, so an included file is read
 * in full before the line after the include. The server root and the set of loaded modules are
 * members, so what one file sets holds in the files and lines that come after it. The two free
 * functions at the end start the walk and hand out its result.
 */
#include "setup/ApacheConfiguration.h"

#include "common/Validators.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace kwx::setup {
namespace {

// A configuration that includes itself, directly or not, ends here.
constexpr int kMaximumIncludeDepth = 16;

QStringList readLines(const QString &file)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    QString pending;
    for (const QByteArray &raw : input.readAll().split('\n')) {
        QString line = QString::fromUtf8(raw);
        // The carriage return goes first; with it in place the backslash test below would miss a
        // continuation in a file with Windows line ends.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.endsWith(QLatin1Char('\\'))) {
            line.chop(1);
            pending += line + QLatin1Char(' ');
            continue;
        }
        lines.append(pending + line);
        pending.clear();
    }
    // Something is left only when the last piece of the file, with no line break after it, ends in
    // a backslash.
    if (!pending.isEmpty())
        lines.append(pending);
    return lines;
}

QString unquoted(QString text)
{
    text = text.trimmed();
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        text = text.mid(1, text.size() - 2);
    return text;
}

class Reader {
public:
    Reader(QString systemRoot, QString serverRoot) : systemRoot_(std::move(systemRoot)), serverRoot_(std::move(serverRoot)) {}

    void readFile(const QString &file, int depth)
    {
        // Depths 0 to 16 are read; a file at 17 is dropped before it is listed in `files`.
        if (depth > kMaximumIncludeDepth)
            return;
        // With the root `/tmp/t`, `/tmp/t/etc/a.conf` is noted as `/etc/a.conf`; the added slash
        // keeps a sibling such as `/tmp/tree` from matching.
        const QString named = !systemRoot_.isEmpty() && file.startsWith(systemRoot_ + QLatin1Char('/')) ? file.mid(systemRoot_.size()) : file;
        files.append(named);
        int skippedBlocks = 0;
        for (const QString &line : readLines(file)) {
            const QString trimmed = line.trimmed();
            if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
                continue;
            const qsizetype blank = trimmed.indexOf(QRegularExpression(QStringLiteral("\\s")));
            const QString word = blank < 0 ? trimmed : trimmed.left(blank);
            const QString rest = blank < 0 ? QString() : trimmed.mid(blank).trimmed();

            // Only IfModule tags count here, so a block nested in a skipped one does not end the
            // skipping early. A block whose condition holds is not counted, because its closing
            // tag matches no directive below.
            if (skippedBlocks > 0) {
                if (word.compare(QLatin1String("<IfModule"), Qt::CaseInsensitive) == 0)
                    ++skippedBlocks;
                else if (word.compare(QLatin1String("</IfModule>"), Qt::CaseInsensitive) == 0)
                    --skippedBlocks;
                continue;
            }
            if (word.compare(QLatin1String("<IfModule"), Qt::CaseInsensitive) == 0) {
                if (!isConditionMet(rest))
                    skippedBlocks = 1;
            } else if (word.compare(QLatin1String("DocumentRoot"), Qt::CaseInsensitive) == 0) {
                QString path = rest;
                path.remove(QLatin1Char('"'));
                path = path.trimmed();
                if (!path.isEmpty()) {
                    if (!path.endsWith(QLatin1Char('/')))
                        path.append(QLatin1Char('/'));
                    webPath = path;
                    webPathFile = named;
                }
            } else if (word.compare(QLatin1String("Listen"), Qt::CaseInsensitive) == 0) {
                const QString address = rest.section(QRegularExpression(QStringLiteral("\\s+")), 0, 0);
                const QString candidate = address.mid(address.lastIndexOf(QLatin1Char(':')) + 1);
                if (isPort(candidate))
                    port = candidate;
            } else if (word.compare(QLatin1String("ServerRoot"), Qt::CaseInsensitive) == 0) {
                serverRoot_ = systemPath(unquoted(rest));
            } else if (word.compare(QLatin1String("LoadModule"), Qt::CaseInsensitive) == 0) {
                noteModule(rest);
            } else if (word.compare(QLatin1String("Include"), Qt::CaseInsensitive) == 0
                       || word.compare(QLatin1String("IncludeOptional"), Qt::CaseInsensitive) == 0) {
                // The list is complete before the first file is read, so a ServerRoot inside one
                // of them moves later includes but not the rest of this list.
                for (const QString &included : expandInclude(unquoted(rest)))
                    readFile(included, depth + 1);
            }
        }
    }

    QString webPath;
    QString webPathFile;
    QString port;
    QStringList files;

private:
    // The server root is used as it stands, without the system root in front: a ServerRoot line
    // has already passed through here, and the starting value is the folder of the file as the
    // caller named it.
    QString systemPath(const QString &path) const
    {
        if (path.startsWith(QLatin1Char('/')))
            return systemRoot_ + path;
        return serverRoot_ + QLatin1Char('/') + path;
    }

    QStringList expandInclude(const QString &pattern) const
    {
        if (pattern.isEmpty())
            return {};
        const QString path = systemPath(pattern);
        const QFileInfo info(path);
        if (info.isDir()) {
            QStringList files;
            const QDir folder(path);
            // Hidden files count here but not in a wildcard; subfolders are not entered.
            for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name))
                files.append(folder.filePath(name));
            return files;
        }
        const QString name = info.fileName();
        // A plain name is returned without checking that it exists; a missing file then adds its
        // name to `files` and nothing else.
        if (!name.contains(QLatin1Char('*')) && !name.contains(QLatin1Char('?')) && !name.contains(QLatin1Char('[')))
            return {path};
        const QDir folder = info.dir();
        QStringList files;
        for (const QString &match : folder.entryList({name}, QDir::Files, QDir::Name))
            files.append(folder.filePath(match));
        return files;
    }

    // LoadModule ssl_module /usr/lib/apache2/modules/mod_ssl.so: both the
    // module's name and the source file name "mod_ssl.c" count as loaded.
    void noteModule(const QString &arguments)
    {
        const QStringList parts = arguments.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (parts.isEmpty())
            return;
        loaded_.insert(parts.at(0));
        if (parts.size() > 1) {
            QString file = QFileInfo(unquoted(parts.at(1))).fileName();
            if (file.endsWith(QLatin1String(".so")))
                file.chop(3);
            loaded_.insert(file + QStringLiteral(".c"));
        }
    }

    bool isConditionMet(QString condition) const
    {
        condition = condition.trimmed();
        if (condition.endsWith(QLatin1Char('>')))
            condition.chop(1);
        condition = unquoted(condition);
        bool negated = false;
        if (condition.startsWith(QLatin1Char('!'))) {
            negated = true;
            condition = condition.mid(1).trimmed();
        }
        // For `!mod_ssl.c>` the name is `mod_ssl.c` and negated is true: the block is read while
        // the name is absent from the set and skipped once it is there. The match is
        // case-sensitive.
        return loaded_.contains(condition) != negated;
    }

    QString systemRoot_;
    QString serverRoot_;
    QSet<QString> loaded_;
};

} // namespace

ApacheConfigurationRead readApacheConfiguration(const QString &configurationFile, const QString &systemRoot)
{
    Reader reader(systemRoot, QFileInfo(configurationFile).absolutePath());
    reader.readFile(configurationFile, 0);
    return {reader.webPath, reader.webPathFile, reader.port, reader.files};
}

void toGETApacheConf(const QString &configurationFile, QString &webPath, QString &port, const QString &systemRoot)
{
    const ApacheConfigurationRead read = readApacheConfiguration(configurationFile, systemRoot);
    if (!read.webPath.isEmpty())
        webPath = read.webPath;
    if (!read.port.isEmpty())
        port = read.port;
}

} // namespace kwx::setup
