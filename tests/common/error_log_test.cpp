#include "common/DateTimeText.h"
#include "common/ErrorLog.h"
#include "common/KwxError.h"
#include "support/FakeClock.h"
#include "support/TempProgramFolder.h"

#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

namespace kwx {
namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TEST(DateTimeText, FormatsTheThreeFormsWhateverTheLocale)
{
    const QDateTime moment(QDate(2015, 1, 30), QTime(13, 5, 7));
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(toFormatDateTime(moment, 0), "2015/01/30 13:05:07");
    EXPECT_EQ(toFormatDateTime(moment, 1), "2015/01/30");
    EXPECT_EQ(toFormatDateTime(moment, 2), "13:05:07");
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
    EXPECT_EQ(parseDateTimeText("09:05:07"), QDateTime(QDate(2020, 2, 29), QTime(9, 5, 7)));
    for (const char *bad : {"", "-", "2015/1/30 09:05:07", "2015/02/30 00:00:00", "2015/01/30 24:00:00", " 2015/01/30"})
        EXPECT_FALSE(parseDateTimeText(bad).isValid()) << bad;

    bool ok = false;
    EXPECT_EQ(secondsBetween("2015/01/30 23:59:59", "2015/01/31 00:10:00", &ok), 601);
    EXPECT_TRUE(ok);
    EXPECT_EQ(secondsBetween("-", "2015/01/31 00:10:00", &ok), 0);
    EXPECT_FALSE(ok);
}

TEST(ErrorLog, AppendsOneLinePerCallToTheFileOfTheDay)
{
    test::TempProgramFolder folder;
    test::FakeClock clock(QDateTime(QDate(2015, 1, 30), QTime(23, 59, 59)));

    const QString first = toWriteErrorLog("toConvertHex2Dec, 0, Out Of Range ( Min. : 0, Max. : 65535 ) : 10000");
    EXPECT_EQ(first, folder.file("Error/errlog_20150130.txt"));
    logError("toOpenConn", 3146, "connection refused");
    EXPECT_EQ(readAll(first),
              "toConvertHex2Dec, 0, Out Of Range ( Min. : 0, Max. : 65535 ) : 10000\r\n"
              "toOpenConn, 3146, connection refused\r\n");

    clock.advanceMs(2000);
    logError("toGETFanUnit", KwxError(kErrorSubscriptOutOfRange, "Subscript out of range"));
    EXPECT_EQ(readAll(folder.file("Error/errlog_20150131.txt")), "toGETFanUnit, 9, Subscript out of range\r\n");
}

TEST(ErrorLog, ALineBreakInsideTheTextCannotAddALine)
{
    test::TempProgramFolder folder;
    test::FakeClock clock;
    logError("toSETFanUnit", 3146, "ERROR: value too long\nDETAIL: forged, 0, line\r\n");
    EXPECT_EQ(readAll(folder.file("Error/errlog_20150130.txt")),
              "toSETFanUnit, 3146, ERROR: value too long DETAIL: forged, 0, line  \r\n");
}

TEST(ErrorLog, AnUnwritableFileAnswersEmptyAndRaisesNothing)
{
    test::TempProgramFolder folder;
    test::FakeClock clock;
    QDir().mkpath(folder.file("Error/errlog_20150130.txt")); // a folder where the file should be
    EXPECT_EQ(toWriteErrorLog("x, 0, y"), "");
}

TEST(KwxError, CheckIndexRaisesOutsideTheBounds)
{
    EXPECT_NO_THROW(checkIndex(0, 30));
    EXPECT_NO_THROW(checkIndex(29, 30));
    EXPECT_THROW(checkIndex(30, 30), KwxError);
    EXPECT_THROW(checkIndex(-1, 30), KwxError);
}

} // namespace
} // namespace kwx
