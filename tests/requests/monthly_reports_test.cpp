// Monthly reports from a fixture backup tree, through the dispatcher against
// the real database: the report files byte for byte, the request's Output,
// the days that add nothing, and parameters or folders that must build no
// path and write nothing.
#include "requests/RequestWorld.h"

#include "common/PrintableText.h"
#include "common/SystemRecords.h"
#include "requests/BackupDayFile.h"
#include "requests/MonthlyReports.h"

#include "support/QtPrinters.h"
#include "support/PlaceholderTexts.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>

namespace kwx::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Ends with a slash, so names are appended to it directly.
const QString kData = QStringLiteral(KWX_SOURCE_DIR "/tests/requests/data/reports/");

// A file that can't be opened gives a marker text instead of no bytes, so an absent report isn't
// mistaken for an empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Creates the parent folders and replaces older content completely. The file is closed when `file`
// goes out of scope, so the bytes are on disk before the caller runs a report. The function
// returns void because ASSERT_TRUE needs that, and a failure leaves only this helper, not the
// calling test.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// Every entry below `folder` (files, folders and links), relative to it.
QStringList entriesBelow(const QString &folder)
{
    QStringList entries;
    // Hidden and System bring in dot files and links without a target, so a forgotten temporary
    // file shows up too. Links are listed but not entered, because FollowSymlinks isn't set.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(folder).relativeFilePath(it.next());
    // The iterator gives no fixed order, and the ElementsAre checks depend on one.
    entries.sort();
    return entries;
}

// ---- reading backup lines ------------------------------------------------------

TEST(BackupLinesTest, CellsAreSplitAtTheJointBetweenCellsSoCommasAndQuotesInsideValuesStayInTheirCell)
{
    // The expected cells follow from removing the opening =" and the last quote, then cutting at
    // each ",=" sequence. In ="a"=",="b" the inside is a"=",="b, which is cut once into a"= and b.
    // A line holding just =" has no closing quote of its own, and a line whose last cell is left
    // open gives no cells at all, not the ones before the break.
    struct Case {
        QString line;
        QStringList values;
    } cases[] = {
        {R"(="01",="2015/01/30",="10:00:00")", {"01", "2015/01/30", "10:00:00"}},
        {R"(="Rack A, row 2",="x")", {"Rack A, row 2", "x"}},
        {R"(="a,b,c")", {"a,b,c"}},
        {R"(="Aisle "B"",="12" rack")", {R"(Aisle "B")", R"(12" rack)"}},
        {R"(="",="",="")", {"", "", ""}},
        {R"(=""")", {R"(")"}},
        {R"(="a"=",="b")", {R"(a"=)", "b"}},
        // Not of the form: no cells at all.
        {R"(01,02)", {}},
        {R"("01","02")", {}},
        {R"(="01",="02)", {}},
        {R"(=")", {}},
        {QString(), {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(backupCellValues(c.line), c.values) << c.line.toStdString();
}

TEST(BackupLinesTest, ADayFileGivesItsLinesWithAndWithoutAFinalLineEndAndTellsMissingEmptyAndUnreadableApart)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("day.csv"));
    using State = BackupDayFile::State;
    // Empty covers a file with nothing but line ends as well as one of 0 bytes, and blank lines
    // between others are dropped. The literals with \xe4 are split in two because the c after it
    // is a hex digit and would otherwise become part of the escape.
    struct Case {
        const char *name;
        QByteArray bytes;
        State state;
        QStringList lines;
    } cases[] = {
        {"CR LF", "=\"a\"\r\n=\"b\"\r\n", State::Read, {"=\"a\"", "=\"b\""}},
        {"no final line end", "=\"a\"\r\n=\"b\"", State::Read, {"=\"a\"", "=\"b\""}},
        {"LF", "=\"a\"\n=\"b\"\n", State::Read, {"=\"a\"", "=\"b\""}},
        {"blank lines", "\r\n=\"a\"\r\n\r\n", State::Read, {"=\"a\""}},
        {"8-bit bytes kept", "=\"R\xe4""ck\"\r\n", State::Read, {QString::fromLatin1("=\"R\xe4""ck\"")}},
        {"0 bytes", "", State::Empty, {}},
        {"line ends only", "\r\n\r\n", State::Empty, {}},
    };
    for (const Case &c : cases) {
        writeFile(path, c.bytes);
        const BackupDayFile day = readBackupDayFile(path, 1000);
        EXPECT_EQ(day.state, c.state) << c.name;
        EXPECT_EQ(day.lines, c.lines) << c.name;
    }
    // One byte more than the limit of 1000 passed in the next line. An oversized file is reported
    // as unreadable, not cut short.
    writeFile(path, QByteArray(1001, 'x'));
    EXPECT_EQ(readBackupDayFile(path, 1000).state, State::Unreadable);
    EXPECT_EQ(readBackupDayFile(dir.filePath(QStringLiteral("none.csv")), 1000).state, State::Missing);
    // Something does exist under this name, so the state must be Unreadable and not Missing. The
    // difference matters to the reports, which log an unreadable day but pass over a missing one
    // in silence.
    QDir().mkpath(dir.filePath(QStringLiteral("folder.csv")));
    EXPECT_EQ(readBackupDayFile(dir.filePath(QStringLiteral("folder.csv")), 1000).state, State::Unreadable);
    // The target is never created. A check that follows the link would find nothing and call the
    // day missing, while the link itself is there.
    QFile::link(dir.filePath(QStringLiteral("gone")), dir.filePath(QStringLiteral("dangling.csv")));
    EXPECT_EQ(readBackupDayFile(dir.filePath(QStringLiteral("dangling.csv")), 1000).state, State::Unreadable);
}

// ---- reports through the dispatcher ---------------------------------------------

class MonthlyReportsTest : public RequestWorldTest {
protected:
    // The base SetUp comes first because it empties tb_Request, and the row inserted here has to
    // survive. The two paths are process-wide settings, so their old values are kept for TearDown.
    void SetUp() override
    {
        RequestWorldTest::SetUp();
        ASSERT_TRUE(web.isValid());
        // The date folder of a report comes from this clock, which is why reportPath() has
        // 20160105 in it.
        clock.setNow(QDateTime(QDate(2016, 1, 5), QTime(8, 30)));
        previousWebPath = g_SystemConfig.WebPath;
        previousBackupPath = g_BackupSetting.Path;
        g_SystemConfig.WebPath = web.path() + QLatin1Char('/');
        g_BackupSetting.Path = kData + QStringLiteral("backup/");
        // The web interface folder must exist beforehand. Temp and the date folder below it are
        // left to the report code to create, so a test can tell from their absence that a request
        // was refused early.
        QDir().mkpath(web.filePath(QStringLiteral("KWX-02")));
        // Output starts as "-", which the tests read as "no answer stored".
        pg.exec(QStringLiteral("INSERT INTO \"tb_Request\" (\"RequestID\",\"Input\",\"Output\",\"Status\",\"Timeout\","
                               "\"UserID\",\"LastDateModified\") VALUES ('R1','-','-','0','0','admin','2016/01/05 08:30:00')"));
    }
    // Without this, later tests in the same process would keep pointing at a temporary folder that
    // is deleted along with the fixture.
    void TearDown() override
    {
        g_SystemConfig.WebPath = previousWebPath;
        g_BackupSetting.Path = previousBackupPath;
        RequestWorldTest::TearDown();
    }

    QString output() { return pg.value(QStringLiteral("SELECT \"Output\" FROM \"tb_Request\" WHERE \"RequestID\"='R1'")); }
    // Needs no WHERE, since SetUp leaves R1 as the sole row. Tests that send several requests call
    // this in between so an earlier answer can't pass for a new one.
    void resetOutput() { pg.exec(QStringLiteral("UPDATE \"tb_Request\" SET \"Output\"='-'")); }
    QString temp() const { return web.filePath(QStringLiteral("KWX-02/Temp")); }
    QString reportPath(const QString &name) const { return temp() + QStringLiteral("/20160105/") + name; }

    QTemporaryDir web;
    QString previousWebPath;
    QString previousBackupPath;
};

// One report request with the file name it must produce. The parameters are group, unit level, fan
// level, year and month, in that order, with "-" in the places a report doesn't use.
struct Report {
    QString code;
    QStringList parameters;
    QString name;
};

// The order matters to the first test, which names the files by index. Sorted by name they come
// out as 2, 1, 0, because "DeviceEvent" sorts before "FanLog" and "FanLog" before "FanUnitLog".
const Report kJanuaryReports[] = {
    {"REP01", {"01", "05", "-", "2015", "01"}, "FanUnitLog_MasterIPGroup01_FanUnitLevel05_2015_01.csv"},
    {"REP02", {"01", "05", "07", "2015", "01"}, "FanLog_MasterIPGroup01_FanUnitLevel05_Fan07_2015_01.csv"},
    {"REP03", {"01", "-", "-", "2015", "01"}, "DeviceEvent_MasterIPGroup01_2015_01.csv"},
};

TEST_F(MonthlyReportsTest, EachReportRunsNewestDayFirstWithItsConvertedColumnsAndAnswersItsPath)
{
    for (const Report &report : kJanuaryReports) {
        resetOutput();
        run(sub(report.code, report.parameters));
        // Latin-1 maps each byte to exactly one character, so this is still a byte comparison, but
        // a failure prints readable text.
        EXPECT_EQ(QString::fromLatin1(readFile(reportPath(report.name))),
                  QString::fromLatin1(readFile(kData + QStringLiteral("expected/") + report.name)))
            << report.name.toStdString();
        EXPECT_EQ(output(), QStringLiteral("Temp/20160105/") + report.name);
    }
    // Only the reports, readable by the web server; nothing left beside them.
    EXPECT_THAT(entriesBelow(temp()), ElementsAre("20160105", "20160105/" + kJanuaryReports[2].name,
                                                  "20160105/" + kJanuaryReports[1].name,
                                                  "20160105/" + kJanuaryReports[0].name));
    EXPECT_TRUE(QFileInfo(reportPath(kJanuaryReports[0].name)).permissions() & QFileDevice::ReadOther);
    EXPECT_THAT(errorLogLines(), IsEmpty());
}

// The number goes into the file name just as it was sent: group "1" gives MasterIPGroup1. The
// backup folders have two digits, as in MasterIPGroup_01, so nothing is found for it. That counts
// as a month without data, not as an error, so there is an answer and the log stays empty.
TEST_F(MonthlyReportsTest, AMonthWithoutBackupOrNumbersWithoutTheirLeadingZeroGiveTheHeaderRowAndStillAnswer)
{
    const QByteArray header = "=\"Date\",=\"Time\",=\"Event\",=\"Description\"\r\n";
    const struct {
        QStringList parameters;
        QString name;
    } cases[] = {
        {{"01", "-", "-", "2015", "02"}, "DeviceEvent_MasterIPGroup01_2015_02.csv"},
        {{"1", "-", "-", "2015", "01"}, "DeviceEvent_MasterIPGroup1_2015_01.csv"},
        {{"01", "-", "-", "2015", "1"}, "DeviceEvent_MasterIPGroup01_2015_1.csv"},
        {{"02", "-", "-", "2015", "01"}, "DeviceEvent_MasterIPGroup02_2015_01.csv"},
    };
    for (const auto &c : cases) {
        resetOutput();
        run(sub(QStringLiteral("REP03"), c.parameters));
        EXPECT_EQ(readFile(reportPath(c.name)), header) << c.name.toStdString();
        EXPECT_EQ(output(), QStringLiteral("Temp/20160105/") + c.name);
    }
    EXPECT_THAT(errorLogLines(), IsEmpty());
}

TEST_F(MonthlyReportsTest, TheSameReportAskedAgainReplacesTheFileAndAReportOfDecemberMadeInJanuaryLiesInJanuarysFolder)
{
    const Report &report = kJanuaryReports[0];
    // The old content is made longer than the new report on purpose. If the file were overwritten
    // in place without being cut, the rest of the dots would remain at its end and the comparison
    // would fail.
    writeFile(reportPath(report.name), "an older report, longer than the new one ......................................"
                                       "................................................................................"
                                       "................................................................................"
                                       "................................................................................"
                                       "................................................................................"
                                       "................................................................................"
                                       "................................................................................"
                                       "................................................................................"
                                       "................................................................................"
                                       "................................................................................"
                                       "................................................................................"
                                       "................................................................................\r\n");
    run(sub(report.code, report.parameters));
    EXPECT_EQ(QString::fromLatin1(readFile(reportPath(report.name))),
              QString::fromLatin1(readFile(kData + QStringLiteral("expected/") + report.name)));
    EXPECT_EQ(output(), QStringLiteral("Temp/20160105/") + report.name);

    // Month 12 of 2015 is asked for while the clock stands in January 2016. The file name carries
    // the requested month, the folder the day of the request.
    run(sub(QStringLiteral("REP01"), {"01", "05", "-", "2015", "12"}));
    EXPECT_EQ(output(), QStringLiteral("Temp/20160105/FanUnitLog_MasterIPGroup01_FanUnitLevel05_2015_12.csv"));
    EXPECT_TRUE(QFileInfo(reportPath(QStringLiteral("FanUnitLog_MasterIPGroup01_FanUnitLevel05_2015_12.csv"))).isFile());
    EXPECT_THAT(entriesBelow(temp()), ElementsAre("20160105", "20160105/FanUnitLog_MasterIPGroup01_FanUnitLevel05_2015_01.csv",
                                                  "20160105/FanUnitLog_MasterIPGroup01_FanUnitLevel05_2015_12.csv"));
}

TEST_F(MonthlyReportsTest, MissingEmptyAndUnreadableDaysAddNothingAndOnlyTheUnreadableOneIsLogged)
{
    QTemporaryDir backup;
    // The layout of the backup tree: group, kind of log, year, month, then one folder per day. Of
    // the 28 days of this February five get an entry below, and the other 23 have none.
    const QString month = backup.filePath(QStringLiteral("KWX_Backup/MasterIPGroup_03/DeviceEvent/Year_2015/Month_02/"));
    writeFile(month + QStringLiteral("Date_27/DeviceEvent.csv"), "=\"1\",=\"2015/02/27\",=\"07:00:00\",=\"E1\",=\"D, 1\",=\"-\",=\"-\"\r\n");
    writeFile(month + QStringLiteral("Date_26/DeviceEvent.csv"), "");
    writeFile(month + QStringLiteral("Date_25/DeviceEvent.csv"), "\r\n");
    // A folder where the day's file belongs can't be read as a file, and it is the one day
    // expected in the log.
    QDir().mkpath(month + QStringLiteral("Date_24/DeviceEvent.csv"));
    // This line has no line end, yet its row in the report must end with CR LF like the others.
    writeFile(month + QStringLiteral("Date_01/DeviceEvent.csv"), "=\"2\",=\"2015/02/01\",=\"06:00:00\",=\"E2\",=\"D2\",=\"-\",=\"-\"");
    g_BackupSetting.Path = backup.path() + QLatin1Char('/');

    run(sub(QStringLiteral("REP03"), {"03", "-", "-", "2015", "02"}));
    // Day 27 comes before day 01, as the newest day leads. Of the seven backup cells the second to
    // fifth are kept: date, time, event and description. The comma in "D, 1" stays inside its
    // cell.
    EXPECT_EQ(readFile(reportPath(QStringLiteral("DeviceEvent_MasterIPGroup03_2015_02.csv"))),
              "=\"Date\",=\"Time\",=\"Event\",=\"Description\"\r\n"
              "=\"2015/02/27\",=\"07:00:00\",=\"E1\",=\"D, 1\"\r\n"
              "=\"2015/02/01\",=\"06:00:00\",=\"E2\",=\"D2\"\r\n");
    EXPECT_EQ(output(), QStringLiteral("Temp/20160105/DeviceEvent_MasterIPGroup03_2015_02.csv"));
    const QStringList lines = errorLogLines();
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_THAT(lines[0].toStdString(), ::testing::HasSubstr("toGENDeviceEventLogCSVFile, 75, "));
    EXPECT_THAT(lines[0].toStdString(), ::testing::HasSubstr("Date_24/DeviceEvent.csv"));
}

TEST_F(MonthlyReportsTest, ABackupLineNotOfTheBackupsFormLeavesNoReportAndNoOutputAndKeepsTheEarlierReport)
{
    QTemporaryDir backup;
    const QString month = backup.filePath(QStringLiteral("KWX_Backup/MasterIPGroup_01/DeviceEvent/Year_2015/Month_01/"));
    // A device event line has seven cells. The faulty lines below have four, none in the backup's
    // form, and eight.
    const QString good = QStringLiteral("=\"1\",=\"2015/01/30\",=\"07:00:00\",=\"E1\",=\"D1\",=\"-\",=\"-\"\r\n");
    writeFile(month + QStringLiteral("Date_30/DeviceEvent.csv"), good.toLatin1());
    const QByteArray bad[] = {
        "=\"1\",=\"2015/01/02\",=\"07:00:00\",=\"E1\"\r\n",                                  // too few cells
        "1,2015/01/02,07:00:00,E1,D1,-,-\r\n",                                              // plain CSV
        "=\"1\",=\"2015/01/02\",=\"07:00:00\",=\"E1\",=\"D1\",=\"-\",=\"-\",=\"extra\"\r\n", // too many
    };
    g_BackupSetting.Path = backup.path() + QLatin1Char('/');
    const QString name = QStringLiteral("DeviceEvent_MasterIPGroup01_2015_01.csv");
    // The first run sees day 30 alone and succeeds. Its file is what the failing runs must leave
    // untouched.
    run(sub(QStringLiteral("REP03"), {"01", "-", "-", "2015", "01"}));
    const QByteArray earlier = readFile(reportPath(name));
    ASSERT_TRUE(earlier.contains("E1"));
    for (const QByteArray &line : bad) {
        clock.advanceMs(60000); // a minute each: the refusal lines are alike
        resetOutput();
        // Day 30 stays in place and, being newer, comes before the faulty day 02. The request
        // therefore fails after a good line, and the checks make sure that no partly filled report
        // replaces the earlier one or is left next to it.
        writeFile(month + QStringLiteral("Date_02/DeviceEvent.csv"), line);
        run(sub(QStringLiteral("REP03"), {"01", "-", "-", "2015", "01"}));
        EXPECT_EQ(output(), QStringLiteral("-")) << line.constData();
        EXPECT_EQ(readFile(reportPath(name)), earlier) << line.constData();
        EXPECT_THAT(entriesBelow(temp()), ElementsAre("20160105", "20160105/" + name)) << line.constData();
    }
    // One line for each faulty day file, and none for the first run.
    EXPECT_EQ(errorLogLines().size(), 3);
}

TEST_F(MonthlyReportsTest, HostileOrMalformedParametersBuildNoPathAndWriteNothing)
{
    // A set of parameters the reports accept. Each case replaces exactly one of them, so a refusal
    // can be traced to that value alone.
    const QStringList ok = {"01", "05", "07", "2015", "01"};
    // Group and month may have one or two ASCII digits, so "001" is refused although it reads as
    // 1. The year must have exactly four digits: "+201" has the right length but isn't all digits.
    // Signs, spaces, a line end, a null character and digits outside ASCII are there because a
    // lenient number conversion might let some of them through and the raw text would then end up
    // in a path.
    const struct {
        int index;  // of the parameter replaced
        QString value;
    } values[] = {
        {0, "../"}, {0, ".."}, {0, "0/"}, {0, "001"}, {0, "+1"}, {0, "-1"}, {0, " 1"}, {0, "1 "}, {0, ""},
        {0, QString::fromUtf8("\xef\xbc\x91")}, {0, QString::fromUtf8("\xd9\xa1")}, {0, "1\n"}, {0, QString(QChar(0)) + "1"},
        {1, "../../etc"}, {1, "123456789012345678901234567890"}, {1, "5/"}, {1, "0x5"},
        {2, "../"}, {2, "7 "},
        {3, "15"}, {3, "20150"}, {3, "-2015"}, {3, "2015/"}, {3, "../.."}, {3, "+201"}, {3, " 2015"}, {3, ""},
        {4, "001"}, {4, "1/"}, {4, ""}, {4, "-1"}, {4, "../Month_01"},
    };
    // Counts the requests sent so the log can be checked for one line each. With 32 values, REP01
    // skips the 2 for the fan, REP02 skips none and REP03 skips the 6 for unit and fan: 30 + 32 +
    // 26 = 88, and the short request at the end makes 89.
    int refused = 0;
    for (const char *code : {"REP01", "REP02", "REP03"}) {
        for (const auto &v : values) {
            // The fan matters to REP02 only, the unit to REP01 and REP02.
            if ((v.index == 2 && QLatin1String(code) != QLatin1String("REP02")) ||
                (v.index == 1 && QLatin1String(code) == QLatin1String("REP03")))
                continue;
            QStringList parameters = ok;
            parameters[v.index] = v.value;
            clock.advanceMs(60000); // a minute each: many refusal lines are alike
            run(sub(QLatin1String(code), parameters));
            ++refused;
            EXPECT_EQ(output(), QStringLiteral("-")) << code << " P" << v.index + 1 << " " << v.value.toStdString();
        }
    }
    // Too few parameters: nothing either.
    clock.advanceMs(60000);
    // With one parameter left out, "2015" moves into the place of the fan, "01" into that of the
    // year, and the month is absent.
    run(sub(QStringLiteral("REP03"), {"01", "-", "2015", "01"}));
    ++refused;
    EXPECT_EQ(output(), QStringLiteral("-"));
    // Not even Temp may have been created, so the parameters have to be checked before any folder
    // is made.
    EXPECT_THAT(entriesBelow(web.path()), ElementsAre("KWX-02"));
    EXPECT_EQ(errorLogLines().size(), refused);
    // The prefix "REP0" is common to the three codes, so this holds for whichever report was
    // refused.
    for (const QString &line : errorLogLines())
        EXPECT_THAT(line.toStdString(), ::testing::HasSubstr("request R1 REP0"));
}

TEST_F(MonthlyReportsTest, LinksAndFoldersInTheReportsWayAreNeverWrittenThroughOrRemoved)
{
    // Stands for a place outside the web folder. Its single file must come through all five
    // requests unchanged.
    QTemporaryDir outside;
    const QString victim = outside.filePath(QStringLiteral("victim.csv"));
    writeFile(victim, "keep me\r\n");
    const Report &report = kJanuaryReports[2];

    // The report's name is a link to a file elsewhere; then a folder.
    QDir().mkpath(temp() + QStringLiteral("/20160105"));
    ASSERT_TRUE(QFile::link(victim, reportPath(report.name)));
    run(sub(report.code, report.parameters));
    EXPECT_EQ(output(), QStringLiteral("-"));
    EXPECT_TRUE(QFileInfo(reportPath(report.name)).isSymLink());
    // Removes the link itself, not the file it points to, which frees the name for the folder
    // case.
    QFile::remove(reportPath(report.name));
    // The inner folder makes the obstacle non-empty, and finding it afterwards shows that the
    // report code didn't clear the name to make room.
    QDir().mkpath(reportPath(report.name) + QStringLiteral("/inner"));
    run(sub(report.code, report.parameters));
    EXPECT_EQ(output(), QStringLiteral("-"));
    EXPECT_TRUE(QFileInfo(reportPath(report.name) + QStringLiteral("/inner")).isDir());

    // The date folder, the Temp folder, the web interface folder: each a link.
    for (const QString &level : {temp() + QStringLiteral("/20160105"), temp(), web.filePath(QStringLiteral("KWX-02"))}) {
        // Starts each round from a bare web folder. removeRecursively() deletes links without
        // following them, so clearing the previous round doesn't touch `outside`.
        QDir(web.filePath(QStringLiteral("KWX-02"))).removeRecursively();
        QFile::remove(web.filePath(QStringLiteral("KWX-02")));
        // Only the parents of the tested level are made as real folders, and the level itself then
        // becomes the link. For Temp, for instance, KWX-02 is real and Temp leads outside.
        QDir().mkpath(QFileInfo(level).absolutePath());
        ASSERT_TRUE(QFile::link(outside.path(), level)) << level.toStdString();
        run(sub(report.code, report.parameters));
        EXPECT_EQ(output(), QStringLiteral("-")) << level.toStdString();
    }
    // Neither a report nor a date folder may have appeared behind the links.
    EXPECT_THAT(entriesBelow(outside.path()), ElementsAre("victim.csv"));
    EXPECT_EQ(readFile(victim), "keep me\r\n");
    // Two requests with the report's name taken and three with a folder replaced by a link, with
    // one log line each.
    EXPECT_EQ(errorLogLines().size(), 5);
}

TEST_F(MonthlyReportsTest, AWebPathOrBackupPathThatIsNotAnAbsoluteFolderWritesNothing)
{
    const Report &report = kJanuaryReports[2];
    // A relative path would land below the web folder, where it is looked for.
    const QString previousCurrent = QDir::currentPath();
    // The current folder belongs to the whole process, so it is set back at the end.
    QDir::setCurrent(web.path());
    // Each case spoils one of the two paths and keeps the other valid, so the refusal can come
    // from that path alone. The valid values are copied into the table before the loop starts to
    // change the settings. The last case is an absolute path, but the folder doesn't exist.
    const struct {
        QString webPath;
        QString backupPath;
    } cases[] = {
        {"#NULL", g_BackupSetting.Path},
        {"", g_BackupSetting.Path},
        {"www/", g_BackupSetting.Path},
        {g_SystemConfig.WebPath, "#NULL"},
        {g_SystemConfig.WebPath, ""},
        {g_SystemConfig.WebPath, "backup/"},
        {web.path() + QStringLiteral("/missing/"), g_BackupSetting.Path},
    };
    for (const auto &c : cases) {
        clock.advanceMs(60000); // a minute each: the refusal lines are alike
        g_SystemConfig.WebPath = c.webPath;
        g_BackupSetting.Path = c.backupPath;
        run(sub(report.code, report.parameters));
        EXPECT_EQ(output(), QStringLiteral("-")) << c.webPath.toStdString() << " " << c.backupPath.toStdString();
    }
    EXPECT_THAT(entriesBelow(web.path()), ElementsAre("KWX-02"));
    EXPECT_EQ(errorLogLines().size(), std::size(cases));
    // The loop uses EXPECT checks, which don't leave the function on failure, so this line is
    // reached either way. Otherwise later tests would run in a folder that is deleted with the
    // fixture.
    QDir::setCurrent(previousCurrent);
}

// Each line of a report that names a file or folder shows its path exactly
// as it is, whatever the backup and web paths hold: "%N", a backslash,
// characters beyond printable ASCII.
TEST_F(MonthlyReportsTest, EachReportLineShowsThePathItNamesExactly)
{
    const Report &report = kJanuaryReports[2];
    const QString monthOf = QStringLiteral("KWX_Backup/MasterIPGroup_01/DeviceEvent/Year_2015/Month_01/");
    // One kind of log line. `prepare` sets up the obstacle and points the matching setting at it,
    // and `shownAfter` is the text that must come directly before the path.
    struct Line {
        const char *name;
        // Prepares the case below `folder` and answers the path the line
        // must show.
        std::function<QString(const QString &folder)> prepare;
        const char *shownAfter;
    };
    // The first two cases move the backup path and leave the web path valid, the last two do the
    // opposite. The lambdas capture by reference, which is fine because they run only inside this
    // function.
    const QList<Line> lines{
        {"day file not readable",
         [&](const QString &folder) {
             g_BackupSetting.Path = folder + QLatin1Char('/');
             const QString dayFile = folder + QLatin1Char('/') + monthOf + QStringLiteral("Date_24/DeviceEvent.csv");
             QDir().mkpath(dayFile);
             return dayFile;
         },
         "toGENDeviceEventLogCSVFile, 75, Path/File access error : backup file not readable : "},
        {"day file line without its cells",
         [&](const QString &folder) {
             g_BackupSetting.Path = folder + QLatin1Char('/');
             const QString dayFile = folder + QLatin1Char('/') + monthOf + QStringLiteral("Date_02/DeviceEvent.csv");
             writeFile(dayFile, "=\"1\",=\"2015/01/02\"\r\n");
             return dayFile;
         },
         "toReportDeviceEventLog, 5, Invalid procedure call or argument : a backup line without its 7 cells : "},
        {"report folder a link",
         [&](const QString &folder) {
             g_SystemConfig.WebPath = folder + QLatin1Char('/');
             QFile::link(web.path(), folder + QStringLiteral("/KWX-02"));
             return folder + QStringLiteral("/KWX-02");
         },
         "toReportDeviceEventLog, 76, Path not found : report folder is missing or a link : "},
        {"report name taken by a folder",
         [&](const QString &folder) {
             g_SystemConfig.WebPath = folder + QLatin1Char('/');
             const QString taken = folder + QStringLiteral("/KWX-02/Temp/20160105/") + report.name;
             QDir().mkpath(taken);
             return taken;
         },
         "toReportDeviceEventLog, 75, Path/File access error : report name is taken by a link or folder : "},
    };
    // A "%1" in a path is dangerous where a line is put together with chained arg() calls, since a
    // later call also fills markers that an earlier one inserted: "%1 %2" with "a%2" and then "b"
    // becomes "ab b".
    const QStringList texts = placeholderTexts(QStringLiteral("\\%1 \u00e9\U0001F300"));
    QTemporaryDir base;
    const QString webPath = g_SystemConfig.WebPath;
    const QString backupPath = g_BackupSetting.Path;
    int made = 0;
    for (const Line &line : lines) {
        for (const QString &text : texts) {
            SCOPED_TRACE(std::string(line.name) + " in " + text.toStdString());
            // The previous round left one of the settings changed. Both go back to valid values so
            // that only the next prepare() call causes trouble.
            g_SystemConfig.WebPath = webPath;
            g_BackupSetting.Path = backupPath;
            // The running number gives each round its own folder, so leftovers of one case can't
            // influence another.
            const QString folder = base.path() + QLatin1Char('/') + QString::number(++made) + text;
            ASSERT_TRUE(QDir().mkpath(folder));
            const QString path = line.prepare(folder);
            clock.advanceMs(60000);
            // The log grows over the rounds. Remembering its length lets the check below look at
            // the lines of this request alone.
            const qsizetype before = errorLogLines().size();
            run(sub(report.code, report.parameters));
            const QStringList fresh = errorLogLines().mid(before);
            ASSERT_EQ(fresh.size(), 1) << fresh.join('\n').toStdString();
            // The expected path goes through printableText() as well, because that is the form in
            // which the log shows it. Text after the path isn't compared.
            EXPECT_TRUE(fresh[0].startsWith(QLatin1String(line.shownAfter) + printableText(path))) << fresh[0].toStdString();
        }
    }
    g_SystemConfig.WebPath = webPath;
    g_BackupSetting.Path = backupPath;
}

TEST_F(MonthlyReportsTest, PendingEventsRunInsideTheExportUnderAYieldAndTheCountIsBackAtZeroAfter)
{
    // Stays at -1 if the queued call never runs, so that case can't be confused with a depth of 0.
    int depthSeen = -1;
    // A queued call waits until events are processed. Nothing in this test does that, so it can
    // run only if the export itself lets events through during run(). It writes to a local
    // variable and must therefore have run before the test returns.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { depthSeen = context.yieldDepth().depth(); }, Qt::QueuedConnection);
    run(sub(kJanuaryReports[0].code, kJanuaryReports[0].parameters));
    // Depth 1 means the call ran while exactly one yield was open. Back at 0 afterwards, each
    // yield has been closed again, and the report is still answered in spite of the interruption.
    EXPECT_EQ(depthSeen, 1);
    EXPECT_EQ(context.yieldDepth().depth(), 0);
    EXPECT_EQ(output(), QStringLiteral("Temp/20160105/") + kJanuaryReports[0].name);
}

} // namespace
} // namespace kwx::test
