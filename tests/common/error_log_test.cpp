/*
 * Checks the date texts, the daily error log with its counting of repeated lines, and the bounds
 * check for indexes. A FakeClock supplies the time and a TempProgramFolder the place, so the
 * expected file names and stamps can be spelled out as literals. The log tests write lines, move
 * the clock, and compare the whole content of the files under Error. Repeats wait in state that
 * outlives a single call, so their count reaches the file only after a flush, a newly written
 * line, the timer or the end of the application. Folder and clock must therefore exist before the
 * first write.
 */
#include "common/DateTimeText.h"
#include "common/ErrorLog.h"
#include "common/KwxError.h"
#include "support/EventLoopWait.h"
#include "support/FakeClock.h"
#include "support/TempProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

#include <cstdio>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace kwx {
namespace {

// The marker text keeps a file that cannot be opened apart from an empty one, so a comparison with
// empty content fails instead of passing by accident.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TEST(DateTimeText, FormatsTheThreeFormsWhateverTheLocale)
{
    const QDateTime moment(QDate(2015, 1, 30), QTime(13, 5, 7));
    const QLocale previous;
    // The default locale belongs to the whole process, so the old one is put back at the end. The
    // EXPECT checks do not leave the function on failure, so that last line is reached even then.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(toFormatDateTime(moment, 0), "2015/01/30 13:05:07");
    EXPECT_EQ(toFormatDateTime(moment, 1), "2015/01/30");
    EXPECT_EQ(toFormatDateTime(moment, 2), "13:05:07");
    // A mode outside 0 to 2 gives an empty text, below the range as well as above it.
    for (int mode : {3, -1, 100})
        EXPECT_EQ(toFormatDateTime(moment, mode), "") << mode;
    EXPECT_EQ(compactStamp(moment), "20150130130507");
    EXPECT_EQ(dayStamp(moment), "20150130");
    QLocale::setDefault(previous);
}

TEST(DateTimeText, EdgeMomentsKeepTheirZeroPaddedNumbers)
{
    struct Case {
        QDateTime moment;
        const char *full, *date, *time, *compact, *day;
    };
    // The numbers are padded to a width, not cut to it: year -1 fills four places as "-001", and
    // year 10000 takes five, which makes the compact stamp 15 characters instead of 14.
    // Milliseconds are dropped, not rounded, so 09:08:07.999 stays at second 07. A null QDateTime
    // has date parts of 0 and time parts of -1, hence "0000/00/00 -1:-1:-1".
    const Case cases[] = {
        {QDateTime(QDate(1, 1, 1), QTime(0, 0, 0)), "0001/01/01 00:00:00", "0001/01/01", "00:00:00",
         "00010101000000", "00010101"},
        {QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59)), "9999/12/31 23:59:59", "9999/12/31", "23:59:59",
         "99991231235959", "99991231"},
        {QDateTime(QDate(2024, 2, 29), QTime(9, 8, 7, 999)), "2024/02/29 09:08:07", "2024/02/29", "09:08:07",
         "20240229090807", "20240229"},
        {QDateTime(QDate(-1, 3, 4), QTime(5, 6, 7)), "-001/03/04 05:06:07", "-001/03/04", "05:06:07",
         "-0010304050607", "-0010304"},
        {QDateTime(QDate(10000, 3, 4), QTime(5, 6, 7)), "10000/03/04 05:06:07", "10000/03/04", "05:06:07",
         "100000304050607", "100000304"},
        {QDateTime(), "0000/00/00 -1:-1:-1", "0000/00/00", "-1:-1:-1", "00000000-1-1-1", "00000000"},
    };
    // The full text labels every check of a case, so a failure names the moment it belongs to.
    for (const Case &c : cases) {
        EXPECT_EQ(toFormatDateTime(c.moment, 0), c.full) << c.full;
        EXPECT_EQ(toFormatDateTime(c.moment, 1), c.date) << c.full;
        EXPECT_EQ(toFormatDateTime(c.moment, 2), c.time) << c.full;
        EXPECT_EQ(compactStamp(c.moment), c.compact) << c.full;
        EXPECT_EQ(dayStamp(c.moment), c.day) << c.full;
    }
}

TEST(DateTimeText, ParsesItsOwnFormsBack)
{
    test::FakeClock clock(QDateTime(QDate(2020, 2, 29), QTime(8, 0, 0)));
    EXPECT_EQ(parseDateTimeText("2015/01/30 09:05:07"), QDateTime(QDate(2015, 1, 30), QTime(9, 5, 7)));
    EXPECT_EQ(parseDateTimeText("2015/01/30"), QDateTime(QDate(2015, 1, 30), QTime(0, 0)));
    // A time without a date takes its day from the clock, here 2020/02/29, while a date without a
    // time starts at midnight.
    EXPECT_EQ(parseDateTimeText("09:05:07"), QDateTime(QDate(2020, 2, 29), QTime(9, 5, 7)));
    // The texts fail for different reasons: nothing to read, a month of one digit, a day February
    // does not have, hour 24, and a leading blank that is not trimmed.
    for (const char *bad : {"", "-", "2015/1/30 09:05:07", "2015/02/30 00:00:00", "2015/01/30 24:00:00", " 2015/01/30"})
        EXPECT_FALSE(parseDateTimeText(bad).isValid()) << bad;

    bool ok = false;
    // One second up to midnight and ten minutes after it make 1 + 600 = 601, so the day change has
    // to be counted in.
    EXPECT_EQ(secondsBetween("2015/01/30 23:59:59", "2015/01/31 00:10:00", &ok), 601);
    EXPECT_TRUE(ok);
    // A result of 0 is also the true distance between two equal moments, so only the flag tells a
    // failed parse apart.
    EXPECT_EQ(secondsBetween("-", "2015/01/31 00:10:00", &ok), 0);
    EXPECT_FALSE(ok);
}

TEST(ErrorLog, AppendsOneLinePerCallToTheFileOfTheDay)
{
    test::TempProgramFolder folder;
    // One second before midnight, so that the later step of 2000 ms lands at 00:00:01 of the next
    // day and the log has to change to a new file.
    test::FakeClock clock(QDateTime(QDate(2015, 1, 30), QTime(23, 59, 59)));

    const QString first = toWriteErrorLog("toConvertHex2Dec, 0, Out Of Range ( Min. : 0, Max. : 65535 ) : 10000");
    EXPECT_EQ(first, folder.file("Error/errlog_20150130.txt"));
    logError("toOpenConn", 3146, "connection refused");
    EXPECT_EQ(readAll(first),
              "toConvertHex2Dec, 0, Out Of Range ( Min. : 0, Max. : 65535 ) : 10000\r\n"
              "toOpenConn, 3146, connection refused\r\n");

    clock.advanceMs(2000);
    // This overload takes number and text from the exception: constant 9 and its message give the
    // same three-part line as the form with separate arguments.
    logError("toGETFanUnit", KwxError(kErrorSubscriptOutOfRange, "Subscript out of range"));
    EXPECT_EQ(readAll(folder.file("Error/errlog_20150131.txt")), "toGETFanUnit, 9, Subscript out of range\r\n");
}

TEST(ErrorLog, ALineBreakInsideTheTextCannotAddALine)
{
    test::TempProgramFolder folder;
    test::FakeClock clock;
    // Every break character becomes one blank. The "\n" in the middle gives one, the "\r\n" at the
    // end gives two, and after those comes the line's own ending. Without this a server message
    // could pass for a separate log entry.
    logError("toSETFanUnit", 3146, "ERROR: value too long\nDETAIL: forged, 0, line\r\n");
    EXPECT_EQ(readAll(folder.file("Error/errlog_20150130.txt")),
              "toSETFanUnit, 3146, ERROR: value too long DETAIL: forged, 0, line  \r\n");
}

TEST(ErrorLog, AnUnwritableFileAnswersEmptyAndRaisesNothing)
{
    test::TempProgramFolder folder;
    test::FakeClock clock;
    // A folder of that name makes the open fail whatever rights the test runs with, which removed
    // write permission would not do for root.
    QDir().mkpath(folder.file("Error/errlog_20150130.txt")); // a folder where the file should be
    EXPECT_EQ(toWriteErrorLog("x, 0, y"), "");
}

// Repeats of one line: each step writes `line` (procedure, number, text)
// after moving the clock by `afterMs`; the day's files must then hold
// exactly the expected lines.
struct RepeatStep {
    qint64 afterMs;
    const char *line;
};

struct RepeatCase {
    const char *name;
    QDateTime start;
    std::vector<RepeatStep> steps;
    // False where the last step already forces the waiting counts out, so the case also proves
    // that no flush is needed there.
    bool flushAtEnd;
    // Day stamp and expected lines of each file. The number of pairs is checked as well, so a file
    // for an unexpected day fails the case.
    std::vector<std::pair<const char *, QStringList>> files;
};

const char *const kTick = "U_IPD_EventToReturnIPDGroupConnStatus, 13, Type mismatch";
const char *const kOther = "toSETFanUnit, 3146, connection lost";

// The times are those of the first and last repeat, not of the line's first writing: written at
// 09:05:07 and repeated once at 09:05:08, it gives "from 09:05:08 to 09:05:08". All four values go
// into one arg() call, so a percent sign inside the line is not taken for a placeholder.
QString countLine(const char *count, const char *from, const char *to, const char *line)
{
    return QStringLiteral("toWriteErrorLog, 0, Repeated %1 from %2 to %3: %4")
        .arg(QLatin1String(count), QLatin1String(from), QLatin1String(to), QLatin1String(line));
}

// Skipping empty parts removes the piece after the final line ending, but it would also hide a
// blank line in the file. A missing file comes back as the one entry "<missing>".
QStringList fileLines(const QString &path)
{
    return QString::fromLatin1(readAll(path)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

TEST(ErrorLog, IdenticalLinesWithinAMinuteAreCountedAndTheCountIsWrittenOnce)
{
    const QDateTime morning(QDate(2015, 1, 30), QTime(9, 5, 7));
    // The minute runs from the writing of the line and ends at exactly 60,000 ms. In the case with
    // 30000, 29999 and 1, the repeats at 09:05:37 and 09:06:06.999 are counted; at 09:06:07.000
    // the count is written, then the line again, and a new minute starts. A change of day ends the
    // minute early: the count goes to the old day's file and the line opens the new one.
    const RepeatCase cases[] = {
        {"a flood ended by another line", morning,
         {{0, kTick}, {200, kTick}, {200, kTick}, {200, kTick}, {200, kTick}, {200, kOther}},
         false,
         {{"20150130", {kTick, countLine("4 more times", "09:05:07", "09:05:07", kTick), kOther}}}},
        {"one repeat", morning, {{0, kTick}, {1000, kTick}, {0, kOther}}, false,
         {{"20150130", {kTick, countLine("1 more time", "09:05:08", "09:05:08", kTick), kOther}}}},
        {"another line between the repeats keeps the minute of the first", morning,
         {{0, kTick}, {0, kOther}, {1000, kTick}, {1000, kOther}, {1000, kTick}, {0, kTick}},
         true,
         {{"20150130", {kTick, kOther, countLine("3 more times", "09:05:08", "09:05:10", kTick),
                        countLine("1 more time", "09:05:09", "09:05:09", kOther)}}}},
        {"after its 60 s the line is written again", morning,
         {{0, kTick}, {30000, kTick}, {29999, kTick}, {1, kTick}, {1000, kTick}},
         true,
         {{"20150130", {kTick, countLine("2 more times", "09:05:37", "09:06:06", kTick), kTick,
                        countLine("1 more time", "09:06:08", "09:06:08", kTick)}}}},
        {"the 60 s end at the next line of any kind", morning,
         {{0, kTick}, {500, kTick}, {60000, kOther}},
         false,
         {{"20150130", {kTick, countLine("1 more time", "09:05:07", "09:05:07", kTick), kOther}}}},
        {"a new day's file starts with the line itself", QDateTime(QDate(2015, 1, 30), QTime(23, 59, 59)),
         {{0, kTick}, {500, kTick}, {800, kTick}, {200, kTick}},
         true,
         {{"20150130", {kTick, countLine("1 more time", "23:59:59", "23:59:59", kTick)}},
          {"20150131", {kTick, countLine("1 more time", "00:00:00", "00:00:00", kTick)}}}},
        {"different numbers or texts are different lines", morning,
         {{0, "toOpenConn, 1, a"}, {0, "toOpenConn, 2, a"}, {0, "toOpenConn, 1, b"}, {0, "toOpenConn, 1, a "}},
         true,
         {{"20150130", {"toOpenConn, 1, a", "toOpenConn, 2, a", "toOpenConn, 1, b", "toOpenConn, 1, a "}}}},
    };
    for (const RepeatCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Folder and clock are new for each case, and the first line must be written in full even
        // where the case before used the same text at nearly the same time.
        test::TempProgramFolder folder;
        test::FakeClock clock(c.start);
        for (const RepeatStep &step : c.steps) {
            clock.advanceMs(step.afterMs);
            // The path comes back for a repeat that is only counted, too, so an empty result is
            // left to mean that writing failed.
            const QString path = toWriteErrorLog(QLatin1String(step.line));
            EXPECT_EQ(path, folder.file(QStringLiteral("Error/errlog_%1.txt").arg(dayStamp(clock.now()))));
        }
        if (c.flushAtEnd)
            toFlushErrorLogRepeats();
        for (const auto &[day, lines] : c.files)
            EXPECT_EQ(fileLines(folder.file(QStringLiteral("Error/errlog_%1.txt").arg(QLatin1String(day)))), lines)
                << day;
        EXPECT_EQ(QDir(folder.file("Error")).entryList(QDir::Files).size(), qsizetype(c.files.size()));
    }
}

// Repeats are recognised by the finished line, after breaks have become blanks, and not by the
// function that was called. Five calls build the same text here, so one is written and four are
// counted.
TEST(ErrorLog, LinesWrittenDirectlyAndThroughTheHelpersAreTheSameLines)
{
    test::TempProgramFolder folder;
    test::FakeClock clock;
    logError("toGETFanUnit", KwxError(kErrorSubscriptOutOfRange, "Subscript out of range"));
    logError("toGETFanUnit", 9, "Subscript out of range");
    toWriteErrorLog("toGETFanUnit, 9, Subscript out of range");
    logErrorNumber("toGETFanUnit", kErrorSubscriptOutOfRange);
    toWriteErrorLog("toGETFanUnit, 9, Subscript\nout of range"); // written as it would be: with a blank
    toFlushErrorLogRepeats();
    // The first flush has used up the count, so a second one must not write it again.
    toFlushErrorLogRepeats(); // nothing waits any more
    EXPECT_EQ(fileLines(folder.file("Error/errlog_20150130.txt")),
              (QStringList{"toGETFanUnit, 9, Subscript out of range",
                           countLine("4 more times", "09:05:07", "09:05:07", "toGETFanUnit, 9, Subscript out of range")}));
}

TEST(ErrorLog, ALineThatCouldNotBeWrittenIsNotCountedButTriedAgain)
{
    test::TempProgramFolder folder;
    test::FakeClock clock;
    const QString path = folder.file("Error/errlog_20150130.txt");
    ASSERT_TRUE(QDir().mkpath(path)); // a folder where the file should be
    // A failed write must leave no memory of the line. Otherwise the third call, made once the
    // path is free, would be counted as a repeat of something that is in no file. As it is, the
    // third call writes and only the fourth is a repeat, hence "1 more time".
    EXPECT_EQ(toWriteErrorLog(kTick), "");
    EXPECT_EQ(toWriteErrorLog(kTick), "");
    ASSERT_TRUE(QDir().rmdir(path));
    EXPECT_EQ(toWriteErrorLog(kTick), path);
    EXPECT_EQ(toWriteErrorLog(kTick), path);
    toFlushErrorLogRepeats();
    EXPECT_EQ(fileLines(path), (QStringList{kTick, countLine("1 more time", "09:05:07", "09:05:07", kTick)}));
}

TEST(ErrorLog, WithoutFurtherLinesTheApplicationsTimerWritesTheCountAfterItsMinute)
{
    test::TempProgramFolder folder;
    test::FakeClock clock;
    const QString path = folder.file("Error/errlog_20150130.txt");
    toWriteErrorLog(kTick);
    clock.advanceMs(200);
    toWriteErrorLog(kTick);
    // The fake clock decides whether the minute is over, while the event loop runs in real time.
    // At 200 + 59000 = 59,200 ms the timer may fire but must leave the count alone; the further
    // 1000 ms make 60,200, and then it has to write.
    clock.advanceMs(59000);
    test::runEventsFor(1100);
    EXPECT_EQ(fileLines(path), QStringList{kTick}) << "within its minute the count waits";
    clock.advanceMs(1000);
    EXPECT_TRUE(test::waitUntil([&] { return fileLines(path).size() == 2; }, 5000));
    EXPECT_EQ(fileLines(path), (QStringList{kTick, countLine("1 more time", "09:05:07", "09:05:07", kTick)}));
}

TEST(ErrorLog, TheCountThatWaitsIsWrittenWhenTheApplicationQuits)
{
    test::TempProgramFolder folder;
    test::FakeClock clock;
    toWriteErrorLog(kTick);
    toWriteErrorLog(kTick);
    toWriteErrorLog(kTick);
    // The call is queued because quit() has no effect before exec() has started the loop. Nothing
    // flushes here by hand, so the count must be in the file by the time exec() returns.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    EXPECT_EQ(fileLines(folder.file("Error/errlog_20150130.txt")),
              (QStringList{kTick, countLine("2 more times", "09:05:07", "09:05:07", kTick)}));
}

// Standard error of this process in a file while the object lives.
class CapturedStandardError {
public:
    // Works on the file descriptor and not on the stream, so output is caught whichever library
    // writes it. Flushing first sends text that is already buffered to its old target, and the
    // duplicate in saved_ is what restore() later puts back.
    CapturedStandardError()
    {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int file = ::open(QFile::encodeName(path()).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    ~CapturedStandardError() { restore(); }
    // What was written, line by line; standard error is back after it.
    QStringList lines()
    {
        // Restoring first also flushes the stream into the file; read the other way round, the
        // last output could be absent.
        restore();
        return QString::fromLocal8Bit(readAll(path())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QString path() const { return folder_.filePath(QStringLiteral("stderr.txt")); }
    // Runs from lines() and again from the destructor. The value -1 in saved_ marks the work as
    // done, so the second run neither closes a descriptor twice nor disturbs a capture begun in
    // between.
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    // Deletes the captured file together with the object, so lines() has to be called while the
    // object lives.
    QTemporaryDir folder_;
    int saved_ = -1;
};

// A line the terminal must see as well: its notice goes to standard error
// when the line is written, and is counted with it, only where it came with
// the notice; the same line from elsewhere is the error log's alone.
TEST(ErrorLog, ANoticeIsToldTheTerminalWithItsLineAndCountedAsTheLineIs)
{
    test::TempProgramFolder folder;
    test::FakeClock clock;
    const char *const line = "toOpenConn, 101, connection refused";
    const QString notice = QStringLiteral("the database cannot be opened: connection refused");
    CapturedStandardError terminal;
    EXPECT_EQ(errorLogPath(), folder.file("Error/errlog_20150130.txt"));
    // Written first without its notice (another connection), then with it.
    EXPECT_EQ(toWriteErrorLog(QLatin1String(line)), errorLogPath());
    // The line is already a repeat here, yet its notice is new and is told at once. Later the line
    // counts 5 repeats, from this call to logErrorAndTellTerminal, while the notice counts only
    // the 2 calls that bring the same text again. The differing notice for the same line does not
    // show up on the terminal.
    EXPECT_EQ(toWriteErrorLogAndTellTerminal(QLatin1String(line), notice), errorLogPath());
    clock.advanceMs(1000);
    toWriteErrorLogAndTellTerminal(QLatin1String(line), notice);
    toWriteErrorLogAndTellTerminal(QLatin1String(line), notice);
    toWriteErrorLog(QLatin1String(line));
    logErrorAndTellTerminal(QStringLiteral("toOpenConn"), 101, QStringLiteral("connection refused"), QStringLiteral("another\nnotice"));
    toFlushErrorLogRepeats();
    EXPECT_EQ(terminal.lines(), (QStringList{QStringLiteral("kwx02: ") + notice,
                                             QStringLiteral("kwx02: Repeated 2 more times from 09:05:08 to 09:05:08: ") + notice}));
    EXPECT_EQ(fileLines(errorLogPath()),
              (QStringList{QLatin1String(line), countLine("5 more times", "09:05:07", "09:05:08", line)}));

    // A line of its own: its notice at once, with a line break made a blank.
    CapturedStandardError again;
    clock.advanceMs(60000);
    logErrorAndTellTerminal(QStringLiteral("toOpenConn"), 0, QStringLiteral("opened"), QStringLiteral("the database\nis open"));
    EXPECT_EQ(again.lines(), QStringList{QStringLiteral("kwx02: the database is open")});
}

TEST(ErrorLog, ACountWhoseFileWasRemovedIsDropped)
{
    test::FakeClock clock;
    QString gonePath;
    {
        test::TempProgramFolder gone;
        // Kept outside the block because the folder object, and the folder with it, is gone before
        // the check. At that point one repeat is still waiting for a file that no longer exists,
        // and it must not turn up in the new folder's log either.
        gonePath = gone.path();
        toWriteErrorLog(kTick);
        toWriteErrorLog(kTick);
    }
    test::TempProgramFolder folder;
    toWriteErrorLog(kOther);
    toFlushErrorLogRepeats();
    EXPECT_EQ(fileLines(folder.file("Error/errlog_20150130.txt")), QStringList{kOther});
    EXPECT_FALSE(QDir(gonePath).exists()) << "the count does not make the removed folder again";
}

// Valid indexes run from 0 to count - 1, so with 30 elements 29 is the last one accepted and 30
// itself raises.
TEST(KwxError, CheckIndexRaisesOutsideTheBounds)
{
    EXPECT_NO_THROW(checkIndex(0, 30));
    EXPECT_NO_THROW(checkIndex(29, 30));
    EXPECT_THROW(checkIndex(30, 30), KwxError);
    EXPECT_THROW(checkIndex(-1, 30), KwxError);
}

} // namespace
} // namespace kwx
