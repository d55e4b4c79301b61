#include "common/ErrorLog.h"

#include "common/DateTimeText.h"
#include "common/KwxError.h"
#include "common/ProgramFolder.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace kwx {
namespace {

constexpr qint64 kRepeatWindowMs = 60000;
// Distinct lines inside their 60 s at one time; beyond, the oldest is let go.
constexpr std::size_t kMaxCountedLines = 64;
constexpr int kRepeatCheckIntervalMs = 1000;

// One line and CR LF appended to `path`; false when it was not written. With
// `mayCreate` false a missing file is left missing (a count whose file was
// removed is dropped).
bool appendLine(const QString &path, const QString &text, bool mayCreate)
{
    QFile file(path);
    if (!mayCreate && !file.exists())
        return false;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    // Single-byte text: characters outside Latin-1 become "?".
    const QByteArray bytes = text.toLatin1() + QByteArrayLiteral("\r\n");
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

// The error log of the day of `moment`.
QString errorLogPathOn(const QDateTime &moment)
{
    return programFolder() + QStringLiteral("/Error/errlog_") + dayStamp(moment) + QStringLiteral(".txt");
}

// One line on standard error: "kwx02: <text>".
void tellTerminal(const QString &text)
{
    std::fprintf(stderr, "kwx02: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

QString repeatCount(int repeats)
{
    return repeats == 1 ? QStringLiteral("1 more time") : QStringLiteral("%1 more times").arg(repeats);
}

// A line written less than 60 s ago and the repeats of it since its last
// count line.
struct CountedLine {
    QString text;
    QString path;          // the file that holds it
    qint64 writtenMs = 0;  // monotonic time of the write
    int repeats = 0;
    QDateTime firstRepeat;
    QDateTime lastRepeat;
    // Told the terminal with the line ("" for none), and the repeats that
    // came with the same notice (the line alone may come from elsewhere too).
    QString notice;
    int noticeRepeats = 0;
    QDateTime firstNoticeRepeat;
    QDateTime lastNoticeRepeat;
};

class RepeatCounter {
public:
    RepeatCounter() = default;
    RepeatCounter(const RepeatCounter &) = delete;
    RepeatCounter &operator=(const RepeatCounter &) = delete;
    // The program ends: no count is lost. The application and its timer
    // are gone by now.
    ~RepeatCounter()
    {
        for (CountedLine &line : lines_)
            writeCount(line);
    }

    QString write(const QString &text, const QString &notice)
    {
        const platform::Clock &clock = platform::clock();
        const QDateTime now = clock.now();
        const qint64 nowMs = clock.monotonicMs();
        const QString path = errorLogPathOn(now);

        closeEnded(nowMs);
        for (auto line = lines_.begin(); line != lines_.end(); ++line) {
            if (line->text != text)
                continue;
            if (line->path == path) {
                if (line->repeats++ == 0)
                    line->firstRepeat = now;
                line->lastRepeat = now;
                if (!notice.isEmpty() && line->notice.isEmpty()) {
                    // The line came from elsewhere first: the notice is new.
                    line->notice = notice;
                    tellTerminal(notice);
                } else if (!notice.isEmpty() && notice == line->notice) {
                    if (line->noticeRepeats++ == 0)
                        line->firstNoticeRepeat = now;
                    line->lastNoticeRepeat = now;
                }
                startChecks();
                return path;
            }
            // Another day's file (or another program folder): the line
            // starts afresh there.
            writeCount(*line);
            lines_.erase(line);
            break;
        }

        // Another line: the counts so far come before it.
        for (CountedLine &line : lines_)
            writeCount(line);
        if (!notice.isEmpty())
            tellTerminal(notice);
        QDir().mkpath(QFileInfo(path).path());
        if (!appendLine(path, text, true))
            return QString();
        if (lines_.size() >= kMaxCountedLines)
            lines_.erase(lines_.begin());
        lines_.push_back(CountedLine{text, path, nowMs, 0, {}, {}, notice, 0, {}, {}});
        return path;
    }

    void flushDue()
    {
        closeEnded(platform::clock().monotonicMs());
        stopChecksWhenNothingWaits();
    }

    void flushAll()
    {
        for (CountedLine &line : lines_)
            writeCount(line);
        lines_.clear();
        stopChecksWhenNothingWaits();
    }

private:
    // Lets go of the lines whose 60 s are over, writing their counts. A
    // monotonic time that went back (another clock installed) ends them too.
    void closeEnded(qint64 nowMs)
    {
        for (auto line = lines_.begin(); line != lines_.end();) {
            const qint64 age = nowMs - line->writtenMs;
            if (age >= kRepeatWindowMs || age < 0) {
                writeCount(*line);
                line = lines_.erase(line);
            } else {
                ++line;
            }
        }
    }

    static void writeCount(CountedLine &line)
    {
        if (line.repeats > 0)
            appendLine(line.path,
                       QStringLiteral("toWriteErrorLog, 0, ") + countText(line.repeats, line.firstRepeat, line.lastRepeat)
                           + line.text,
                       false);
        if (line.noticeRepeats > 0)
            tellTerminal(countText(line.noticeRepeats, line.firstNoticeRepeat, line.lastNoticeRepeat) + line.notice);
        line.repeats = 0;
        line.noticeRepeats = 0;
    }

    static QString countText(int repeats, const QDateTime &first, const QDateTime &last)
    {
        return QStringLiteral("Repeated %1 from %2 to %3: ")
            .arg(repeatCount(repeats), toFormatDateTime(first, 2), toFormatDateTime(last, 2));
    }

    // While counts wait, a timer of the application writes them once their
    // 60 s are over, even when no further line comes; the application's
    // aboutToQuit writes what still waits.
    void startChecks()
    {
        QCoreApplication *application = QCoreApplication::instance();
        if (!application || QThread::currentThread() != application->thread())
            return;
        if (!timer_) {
            timer_ = new QTimer(application);
            timer_->setInterval(kRepeatCheckIntervalMs);
            QObject::connect(timer_, &QTimer::timeout, timer_, [this] { flushDue(); });
            QObject::connect(application, &QCoreApplication::aboutToQuit, timer_, [this] { flushAll(); });
        }
        if (!timer_->isActive())
            timer_->start();
    }

    void stopChecksWhenNothingWaits()
    {
        for (const CountedLine &line : lines_)
            if (line.repeats > 0)
                return;
        if (timer_ && QThread::currentThread() == timer_->thread())
            timer_->stop();
    }

    std::vector<CountedLine> lines_;
    QPointer<QTimer> timer_;
};

// One call, one line: a line break inside the text (a driver's multi-line
// message, a device text) would forge or split lines, so it becomes a blank.
QString oneLine(const QString &line)
{
    QString text = line;
    return text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

RepeatCounter &repeatCounter()
{
    // Made after the clock and the program folder it uses, so that it is
    // destroyed, and writes its last counts, before them.
    platform::clock();
    programFolder();
    static RepeatCounter counter;
    return counter;
}

} // namespace

QString errorLogPath()
{
    return errorLogPathOn(platform::clock().now());
}

QString toWriteErrorLog(const QString &line)
{
    return repeatCounter().write(oneLine(line), QString());
}

QString toWriteErrorLogAndTellTerminal(const QString &line, const QString &notice)
{
    return repeatCounter().write(oneLine(line), oneLine(notice));
}

void toFlushErrorLogRepeats()
{
    repeatCounter().flushAll();
}

void logError(const QString &procedure, long number, const QString &description)
{
    toWriteErrorLog(procedure + QStringLiteral(", ") + QString::number(number) + QStringLiteral(", ") + description);
}

void logErrorAndTellTerminal(const QString &procedure, long number, const QString &description, const QString &notice)
{
    toWriteErrorLogAndTellTerminal(procedure + QStringLiteral(", ") + QString::number(number) + QStringLiteral(", ")
                                       + description,
                                   notice);
}

void logErrorNumber(const QString &procedure, ErrorNumber number, const QString &detail)
{
    logError(procedure, number, errorDescription(number, detail));
}

void logError(const QString &procedure, const std::exception &error)
{
    if (const auto *own = dynamic_cast<const KwxError *>(&error))
        logError(procedure, own->number(), own->description());
    else
        logError(procedure, 0, QString::fromUtf8(error.what()));
}

} // namespace kwx
