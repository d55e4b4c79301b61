// The daily backup on the test cluster with the service's clock moved past
// midnight: the whole tree of one day compared byte for byte with the files
// under tests/service/data, which days are written, a failed table read that
// writes none of its files, an unwritable folder, and the yields of the run.
#include "common/PrintableText.h"
#include "common/Records.h"
#include "context/YieldDepth.h"
#include "database/DeviceTablesFixture.h"
#include "database/Schema.h"
#include "service/DailyBackup.h"
#include "service/WorkTimer.h"
#include "support/FakeClock.h"
#include "support/PlaceholderTexts.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace kwx {
namespace {

// The two moments lie three seconds apart on either side of midnight, so moving the clock from one
// to the other changes the date from 2015/01/29 to 2015/01/30.
const QDateTime kBeforeMidnight(QDate(2015, 1, 29), QTime(23, 59, 58));
const QDateTime kAfterMidnight(QDate(2015, 1, 30), QTime(0, 0, 1));
const QString kExpectedTree = QStringLiteral(KWX_SOURCE_DIR "/tests/service/data/backup_2015_01_29/KWX_Backup");

// Every file below `root` (hidden ones included) by its path relative to
// `root`, with its bytes.
QMap<QString, QByteArray> filesBelow(const QString &root)
{
    // QMap keeps its keys sorted, so keys() can be compared directly with the sorted list from
    // treeOfDay.
    QMap<QString, QByteArray> files;
    // Hidden entries matter here: a temporary file left behind under a dot name then shows up as
    // an extra key and fails the comparison.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        // The extra one drops the slash after the root, so root must be passed without a trailing
        // slash or the first letter of each name is lost.
        files.insert(path.mid(root.size() + 1), file.readAll());
    }
    return files;
}

// The 4830 file names of one day's tree.
QStringList treeOfDay(const QString &year, const QString &month, const QString &day)
{
    // Each group has 16 unit files, 16 times 9 fan files and one event file, which is 161, and 30
    // groups make 4830.
    QStringList names;
    const QString dayPath = QStringLiteral("/Year_%1/Month_%2/Date_%3/").arg(year, month, day);
    for (int g = 1; g <= 30; ++g) {
        // Numbers are padded to two digits with zeros, so group 3 becomes MasterIPGroup_03.
        const QString group = QStringLiteral("MasterIPGroup_%1/").arg(g, 2, 10, QLatin1Char('0'));
        for (int u = 1; u <= 16; ++u) {
            const QString level = QStringLiteral("Level_%1").arg(u, 2, 10, QLatin1Char('0'));
            names << group + QStringLiteral("FanUnitLog") + dayPath + level + QStringLiteral(".csv");
            for (int f = 1; f <= 9; ++f)
                names << group + QStringLiteral("FanLog") + dayPath + level +
                             QStringLiteral("_Fan_%1.csv").arg(f, 2, 10, QLatin1Char('0'));
        }
        names << group + QStringLiteral("DeviceEvent") + dayPath + QStringLiteral("DeviceEvent.csv");
    }
    // The loops do not produce the names in string order (DeviceEvent comes last but sorts first),
    // while the QMap keys they are compared with are sorted.
    names.sort();
    return names;
}

// Runs the backup against the database tables, a fake clock and a temporary folder. A test sets
// the stored day and the settings, calls tickAt, and then looks at the files, the stored day and
// the error log. The settings and the stored day are globals, so SetUp gives them known values
// before each test.
class DailyBackupTest : public test::DeviceTablesTest {
protected:
    void SetUp() override
    {
        DeviceTablesTest::SetUp();
        // The tests compare whole files, so a row left in any of the 90 tables could appear in a
        // file that should be empty.
        for (int g = 0; g < kGroupCount; ++g)
            for (const QString &table : {schema::fanUnitLogTableName(g), schema::fanLogTableName(g), schema::eventTableName(g)})
                pg.exec(QStringLiteral("DELETE FROM \"%1\"").arg(table));
        ASSERT_TRUE(backupFolder.isValid());
        g_BackupSetting.DataControl = QStringLiteral("1");
        // The setting ends in a slash, while root, which names the tree beneath it, does not, as
        // filesBelow needs.
        g_BackupSetting.Path = backupFolder.path() + QLatin1Char('/');
        root = backupFolder.path() + QStringLiteral("/KWX_Backup");
        // Clock and stored day agree on the 29th, so the day changes only when a test moves the
        // clock.
        clock.setNow(kBeforeMidnight);
        g_LastBackupDate = QStringLiteral("2015/01/29");
    }

    // One row; columns not named hold "-".
    void insertRow(const QString &table, const QMap<QString, QString> &values)
    {
        // A failed assertion here leaves only this function; the calling test goes on without the
        // row.
        const schema::Table *definition = schema::findTable(table);
        ASSERT_NE(definition, nullptr);
        QStringList row;
        // The row follows the column order of the table definition, as the insert statement takes
        // its values by position. A misspelt column in values is never looked up, so it is dropped
        // silently and the real column gets "-".
        for (const QString &column : definition->columnNames())
            row.append(values.value(column, QStringLiteral("-")));
        pg.exec(schema::insertRowStatement(*definition, table), row);
    }

    // The rows of the expected tree, and rows of other days and of no slot
    // that must stay out of it.
    void insertDayRows()
    {
        const QString day = QStringLiteral("2015/01/29");
        const QString units = QStringLiteral("tb_FanUnitLogGroup03");
        // The three rows go in out of time order (08:00:00, 08:20:02, 08:10:01), so the byte
        // comparison also pins the order of the rows in the file.
        insertRow(units, {{"Idx", "K1"}, {"Date", day}, {"Time", "08:00:00"}, {"FanUnitLevel", "05"}, {"Name", "Rack 5"}, {"CFM", "1"}});
        insertRow(units, {{"Idx", "K3"}, {"Date", day}, {"Time", "08:20:02"}, {"FanUnitLevel", "05"}, {"Name", "Rack 5"}, {"CFM", "3"}});
        insertRow(units, {{"Idx", "K2"}, {"Date", day}, {"Time", "08:10:01"}, {"FanUnitLevel", "05"}, {"Name", "Rack 5"}, {"CFM", "2"}});
        // K0 and K4 sit just outside the day, one on the last second of the 28th and the other on
        // the first second of the 30th.
        insertRow(units, {{"Idx", "K0"}, {"Date", "2015/01/28"}, {"Time", "23:59:59"}, {"FanUnitLevel", "05"}});
        insertRow(units, {{"Idx", "K4"}, {"Date", "2015/01/30"}, {"Time", "00:00:00"}, {"FanUnitLevel", "05"}});
        // Level "5" lacks the leading zero and "17" is above the 16 levels, so neither row belongs
        // to any file name of the tree.
        insertRow(units, {{"Idx", "K5"}, {"Date", day}, {"Time", "08:00:00"}, {"FanUnitLevel", "5"}});
        insertRow(units, {{"Idx", "K6"}, {"Date", day}, {"Time", "08:00:00"}, {"FanUnitLevel", "17"}});
        const QString fans = QStringLiteral("tb_FanLogGroup03");
        insertRow(fans, {{"Idx", "F1"}, {"Date", day}, {"Time", "09:00:00"}, {"FanUnitLevel", "05"}, {"FanLevel", "07"}, {"Fan_FanSpeed", "2"}});
        insertRow(fans, {{"Idx", "F2"}, {"Date", day}, {"Time", "10:00:00"}, {"FanUnitLevel", "05"}, {"FanLevel", "07"}, {"Fan_FanSpeed", "3"}});
        insertRow(fans, {{"Idx", "F3"}, {"Date", day}, {"Time", "23:59:59"}, {"FanUnitLevel", "06"}, {"FanLevel", "07"}, {"Fan_FanSpeed", "1"}});
        // Fan 10 is above the nine fans of a level, so this row has no file, while F3 above it
        // tests the last second of the day.
        insertRow(fans, {{"Idx", "F4"}, {"Date", day}, {"Time", "23:59:59"}, {"FanUnitLevel", "06"}, {"FanLevel", "10"}});
        const QString events = QStringLiteral("tb_EventIPDGroup01");
        insertRow(events, {{"Idx", "E1"}, {"Date", day}, {"Time", "12:00:00"}, {"Event", "Login"}, {"Description", "admin"}, {"Result", "0"}});
        // The quotes and the comma in the description check how the CSV field is quoted.
        insertRow(events, {{"Idx", "E2"}, {"Date", day}, {"Time", "13:00:00"}, {"Event", "Setup"}, {"Description", "Name \"A,B\" set"}, {"Result", "1"}});
        insertRow(events, {{"Idx", "E3"}, {"Date", "2015/01/30"}, {"Time", "00:00:00"}, {"Event", "Setup"}});
        // The last group, the last level and the first second of the day together cover the upper
        // ends of the loops and the start of the date range.
        insertRow(QStringLiteral("tb_FanUnitLogGroup30"),
                  {{"Idx", "Z1"}, {"Date", day}, {"Time", "00:00:00"}, {"FanUnitLevel", "16"}, {"Name", "a,\"b\""}});
    }

    void tickAt(const QDateTime &moment)
    {
        // The clock must move first, because the tick decides by the current date whether a day
        // has ended.
        clock.setNow(moment);
        timer.tick();
    }

    // Checks the tree of 2015/01/29 against the expected files: every other
    // file of the day is empty.
    void expectTreeOfTheDay(const QMap<QString, QByteArray> &except = {})
    {
        const QMap<QString, QByteArray> expected = filesBelow(kExpectedTree);
        // A missing expected folder would give an empty map, and every file would then be expected
        // to be empty. The count catches that before the contents are compared.
        ASSERT_EQ(expected.size(), 5);
        const QMap<QString, QByteArray> written = filesBelow(root);
        // Comparing all the names finds missing files as well as extra ones, and the loop below
        // can then rely on the full set.
        ASSERT_EQ(written.keys(), treeOfDay(QStringLiteral("2015"), QStringLiteral("01"), QStringLiteral("29")));
        for (auto it = written.begin(); it != written.end(); ++it) {
            // A name without an expected file yields an empty QByteArray, which is how the empty
            // files are checked. The contains test lets a caller ask for empty content in place of
            // an expected file.
            const QByteArray wanted = except.contains(it.key()) ? except.value(it.key()) : expected.value(it.key());
            EXPECT_EQ(it.value(), wanted) << it.key().toStdString();
        }
    }

    test::FakeClock clock;
    QTemporaryDir backupFolder;
    QString root;
    YieldDepth yields;
    // Members are built in the order declared and destroyed in reverse. The backup takes yields,
    // and the timer's callback uses the backup, so both must be declared before their users.
    DailyBackup backup{database, yields};
    WorkTimer timer{QStringLiteral("tmr_Backup_Timer"), 1000, [this] { backup.tmr_Backup_Timer(); }};
};

TEST_F(DailyBackupTest, FirstTickAfterMidnightWritesTheDayThatEnded)
{
    insertDayRows();
    // An old file is replaced; a link left under a temporary name is
    // removed, not followed.
    const QString unitFolder = root + QStringLiteral("/MasterIPGroup_03/FanUnitLog/Year_2015/Month_01/Date_29/");
    // QFile::open creates no folders, so the path has to exist before the old file is written.
    QDir().mkpath(unitFolder);
    QFile old(unitFolder + QStringLiteral("Level_05.csv"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old content\r\n");
    old.close();
    // The link's target lies outside the backup tree, so filesBelow does not count it, and writing
    // through the link would change its content from "keep".
    const QString outside = folder.file(QStringLiteral("outside.txt"));
    QFile outsideFile(outside);
    ASSERT_TRUE(outsideFile.open(QIODevice::WriteOnly));
    outsideFile.write("keep");
    outsideFile.close();
    ASSERT_TRUE(QFile::link(outside, unitFolder + QStringLiteral(".Level_01.csv.part")));

    // This is 23:59:59, the last second of the stored day.
    tickAt(kBeforeMidnight.addSecs(1));
    // The two files are the old Level_05.csv and the hidden link, both placed by the test itself.
    EXPECT_EQ(filesBelow(root).size(), 2) << "nothing written before midnight";

    // Events that run while the backup yields see its busy flag and the
    // yield counted.
    int eventsDuringRun = 0;
    // Once false this stays false, so a single event outside a yield, or at a depth other than
    // one, fails the test.
    bool alwaysInsideAYield = true;
    QTimer observer;
    // With interval zero the timer fires whenever events are processed. The tick blocks this
    // thread, so each count made during it comes from a yield of the backup.
    observer.setInterval(0);
    QObject::connect(&observer, &QTimer::timeout, [&] {
        ++eventsDuringRun;
        alwaysInsideAYield = alwaysInsideAYield && yields.depth() == 1 && timer.isBusy();
    });
    observer.start();
    tickAt(kAfterMidnight);
    observer.stop();

    expectTreeOfTheDay();
    EXPECT_EQ(g_LastBackupDate, QStringLiteral("2015/01/30"));
    // At least one event per file shows that the run yields throughout and not just once or twice.
    EXPECT_GE(eventsDuringRun, 4830);
    EXPECT_TRUE(alwaysInsideAYield);
    QFile kept(outside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep"));
    EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join('\n').toStdString();

    // Later ticks of the new day do nothing.
    QDir(root).removeRecursively();
    // At 01:00:01 on the 30th the stored day already equals the current date. The tree was removed
    // first so that any new write would be seen.
    tickAt(kAfterMidnight.addSecs(3600));
    EXPECT_FALSE(QDir(root).exists());
}

TEST_F(DailyBackupTest, OnlyTheStoredDayIsWrittenAndOnlyWhenTheBackupIsOn)
{
    struct Case {
        const char *name;
        QString storedDay;
        QString dataControl;
        QDateTime tick;
        QString storedAfter;
        QStringList dayFolders; // Date_ folders of group 01's unit log
    };
    // After the jump from 01/29 to 02/02 only the 29th is written; the days between get no folder,
    // yet the stored day becomes 02/02. With the backup off the stored day still advances, but
    // when the clock goes back it stays at 01/29.
    const QList<Case> cases{
        {"a day that ended", "2015/01/29", "1", kAfterMidnight, "2015/01/30", {"Month_01/Date_29"}},
        {"backup off at midnight", "2015/01/29", "0", kAfterMidnight, "2015/01/30", {}},
        {"clock jumped several days", "2015/01/29", "1", QDateTime(QDate(2015, 2, 2), QTime(7, 0)), "2015/02/02",
         {"Month_01/Date_29"}},
        {"clock set back a day", "2015/01/29", "1", QDateTime(QDate(2015, 1, 28), QTime(23, 0)), "2015/01/29", {}},
        {"still the same day", "2015/01/29", "1", kBeforeMidnight, "2015/01/29", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so files and globals from the previous case must be
        // replaced before each tick.
        QDir(root).removeRecursively();
        g_LastBackupDate = c.storedDay;
        g_BackupSetting.DataControl = c.dataControl;
        tickAt(c.tick);
        EXPECT_EQ(g_LastBackupDate, c.storedAfter);
        QStringList folders;
        QDirIterator it(root + QStringLiteral("/MasterIPGroup_01/FanUnitLog"), {QStringLiteral("Date_*")}, QDir::Dirs,
                        QDirIterator::Subdirectories);
        // Section -2 keeps the last two parts of the path, such as Month_01/Date_29. If nothing
        // was written the iterator finds nothing and the list stays empty.
        while (it.hasNext())
            folders << it.next().section(QLatin1Char('/'), -2);
        EXPECT_EQ(folders, c.dayFolders);
    }

    // Switched on again after a midnight passed with it off: the next
    // midnight writes the day then current.
    QDir(root).removeRecursively();
    g_LastBackupDate = QStringLiteral("2015/01/29");
    g_BackupSetting.DataControl = QStringLiteral("0");
    // This tick moves the stored day to the 30th without writing, so the 29th is not caught up
    // later. The tick at 00:05:01 sees no change of day, and the one on the 31st writes the 30th.
    tickAt(kAfterMidnight);
    g_BackupSetting.DataControl = QStringLiteral("1");
    tickAt(kAfterMidnight.addSecs(300));
    EXPECT_FALSE(QDir(root).exists());
    tickAt(kAfterMidnight.addDays(1));
    EXPECT_EQ(filesBelow(root).keys(), treeOfDay(QStringLiteral("2015"), QStringLiteral("01"), QStringLiteral("30")));
    EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join('\n').toStdString();
}

TEST_F(DailyBackupTest, FailedTableReadWritesNoneOfItsFilesAndIsLogged)
{
    insertDayRows();
    const QString fanFile = QStringLiteral("MasterIPGroup_03/FanLog/Year_2015/Month_01/Date_29/Level_05_Fan_07.csv");
    QDir().mkpath(QFileInfo(root + QLatin1Char('/') + fanFile).path());
    QFile earlier(root + QLatin1Char('/') + fanFile);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier run\r\n");
    earlier.close();

    // Renaming makes the read fail but keeps the rows. The name is restored before the checks,
    // since a failed ASSERT would leave the test early.
    pg.exec(QStringLiteral("ALTER TABLE \"tb_FanLogGroup03\" RENAME TO \"moved_away\""));
    tickAt(kAfterMidnight);
    pg.exec(QStringLiteral("ALTER TABLE \"moved_away\" RENAME TO \"tb_FanLogGroup03\""));

    // Group 03's 144 fan files are missing, except the one an earlier run
    // left, which stays as it was; everything else is written.
    QStringList names = treeOfDay(QStringLiteral("2015"), QStringLiteral("01"), QStringLiteral("29"));
    // Of the 144 names (16 levels times 9 fans) 143 are removed, which leaves 4687 files.
    names.removeIf([&](const QString &name) {
        return name.startsWith(QStringLiteral("MasterIPGroup_03/FanLog/")) && name != fanFile;
    });
    const QMap<QString, QByteArray> written = filesBelow(root);
    EXPECT_EQ(written.keys(), names);
    EXPECT_EQ(written.value(fanFile), QByteArray("earlier run\r\n"));
    const QString unitFile = QStringLiteral("MasterIPGroup_03/FanUnitLog/Year_2015/Month_01/Date_29/Level_05.csv");
    // The unit log of the same group must still be complete, so a failed read affects only the
    // files of its own table.
    EXPECT_EQ(written.value(unitFile), filesBelow(kExpectedTree).value(unitFile));
    const QStringList log = errorLines();
    // The failed read is logged once for the table, not once for each of its 144 files.
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("toGETFanLog_Day, "))) << log[0].toStdString();
    EXPECT_FALSE(timer.isBusy());
}

// A file that cannot be put in place (a folder holds its name) is logged
// with its path exactly as it is, whatever the backup path holds: "%N", a
// backslash, characters beyond printable ASCII.
TEST_F(DailyBackupTest, AFileThatCannotBePutInPlaceIsLoggedWithItsPathExactly)
{
    const QStringList texts = test::placeholderTexts(QStringLiteral("\\%1 \u00e9\U0001F300"));
    int made = 0;
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        // The running number gives each text its own folder. The text is joined with plus and not
        // passed through arg, which could replace a "%1" inside it.
        g_BackupSetting.Path = backupFolder.path() + QLatin1Char('/') + QString::number(++made) + text + QLatin1Char('/');
        const QString target = g_BackupSetting.Path
                               + QStringLiteral("KWX_Backup/MasterIPGroup_03/FanUnitLog/Year_2015/Month_01/Date_29/Level_05.csv");
        // Making the target a folder with something in it keeps a file from being renamed over it.
        ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/inner")));
        // The previous pass left the stored day at the 30th, and without this reset the next tick
        // would write nothing.
        g_LastBackupDate = QStringLiteral("2015/01/29");
        clock.setNow(kBeforeMidnight);
        // The log grows over the passes, so only the lines added by this tick are examined.
        const qsizetype before = errorLines().size();
        tickAt(kAfterMidnight);
        const QStringList fresh = errorLines().mid(before);
        // A single line also shows that the other files of the run were written without an error.
        ASSERT_EQ(fresh.size(), 1) << fresh.join('\n').toStdString();
        // The path is expected in the form printableText gives it, and the text after the last
        // separator is left open.
        EXPECT_TRUE(fresh[0].startsWith(QStringLiteral("toSETTextFile, 75, Path/File access error : ") + printableText(target)
                                        + QStringLiteral(" : ")))
            << fresh[0].toStdString();
    }
}

TEST_F(DailyBackupTest, UnwritableFolderLogsEveryFileAndTheRunEnds)
{
    // A regular file where the backup folder should be.
    const QString blocker = folder.file(QStringLiteral("not-a-folder"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // No folder can be created below a regular file, so every path of the tree fails.
    g_BackupSetting.Path = blocker + QLatin1Char('/');
    tickAt(kAfterMidnight);
    const QStringList log = errorLines();
    // One line per file shows that the run goes on after each failure instead of stopping at the
    // first.
    EXPECT_EQ(log.size(), 4830);
    EXPECT_TRUE(std::all_of(log.begin(), log.end(), [](const QString &line) {
        return line.startsWith(QStringLiteral("toSETTextFile, "));
    }));
    EXPECT_FALSE(timer.isBusy());
    // The stored day advances even though nothing was written, so the failed day is not tried
    // again on the next tick.
    EXPECT_EQ(g_LastBackupDate, QStringLiteral("2015/01/30"));
}

} // namespace
} // namespace kwx
