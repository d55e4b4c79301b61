// The error-log lines of the request handling show the stored texts they
// carry exactly as stored: a "%N" inside a request id, a user, a Timeout or
// an account key is never filled by the values placed after it, and two
// different rows never give the same line (which the error log would count
// as repeats of one line).
#include "requests/RequestIntake.h"
#include "requests/RequestText.h"
#include "requests/RequestWorld.h"

#include "common/ErrorLog.h"
#include "common/UserRecords.h"
#include "support/QtPrinters.h"
#include "support/PlaceholderTexts.h"

#include <gmock/gmock.h>

namespace kwx::test {
namespace {

const QString RS(kRecordSeparator);
const QString GS(kGroupSeparator);

class RequestLogLinesTest : public RequestWorldTest {
protected:
    void addRow(const QString &id, const QString &input, const QString &status, const QString &timeout,
                const QString &user = QStringLiteral("admin"))
    {
        pg.exec(QStringLiteral("INSERT INTO \"tb_Request\" VALUES (?,?,'-',?,?,?,?)"),
                {id, input, status, timeout, user, QStringLiteral("2015/01/30 09:%1:00").arg(10 + rows_++)});
    }
    void carryOut(const QString &id, const QString &input)
    {
        intake.carryOut(id + GS + QStringLiteral("admin") + GS + input);
    }

    QStringList waiting;
    RequestIntake intake{context, waiting, [] {}};
    int rows_ = 0;
};

// Every line of a request that carries stored text, fed "%1", "%2", "%9",
// "%%" and a backslash: each shows the request id and the other stored text
// exactly as printableText gives them. (Ids that are not printable ASCII
// reach only the intake's own line; the ids and users of that line hold a
// tab and an "ö" here.)
TEST_F(RequestLogLinesTest, EachRequestLineShowsItsStoredTextsExactly)
{
    const QString cfm = sub(QStringLiteral("FDT03"), {"1", "3", "2"}) + RS;
    struct Line {
        const char *name;
        // Makes the line for the stored text `text`; answers the texts it
        // must show (as they are stored), in their order.
        std::function<QStringList(const QString &)> make;
        const char *procedure;
    };
    const QList<Line> lines{
        {"id longer than 16",
         [&](const QString &text) {
             const QString id = (QStringLiteral("L") + text).leftJustified(20, QLatin1Char('x'));
             carryOut(id, cfm);
             return QStringList{QStringLiteral("request ") + id + QStringLiteral(": request id is not 1 to 16")};
         },
         "tmr_RequestHandler_Timer"},
        {"id without room for the fan digit",
         [&](const QString &text) {
             const QString id = (QStringLiteral("B") + text).leftJustified(16, QLatin1Char('x'));
             carryOut(id, cfm + sub(QStringLiteral("FDT04"), {"1", "3", "0"}) + RS);
             return QStringList{QStringLiteral("request ") + id + QStringLiteral(": request id of 16 characters")};
         },
         "tmr_RequestHandler_Timer"},
        {"id outside printable ASCII",
         [&](const QString &text) {
             const QString id = QStringLiteral("I") + text + QChar(9);
             addRow(id, cfm, QStringLiteral("1"), QStringLiteral("0"));
             context.database().toGETUserRequest(waiting);
             return QStringList{QStringLiteral("request ") + id + QStringLiteral(": RequestID holds")};
         },
         "toGETUserRequest"},
        {"user outside printable ASCII",
         [&](const QString &text) {
             const QString id = QStringLiteral("U") + text;
             addRow(id, cfm, QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("J\u00f6rg") + text);
             context.database().toGETUserRequest(waiting);
             return QStringList{QStringLiteral("request ") + id + QStringLiteral(": UserID holds")};
         },
         "toGETUserRequest"},
        {"Timeout that is no whole number",
         [&](const QString &text) {
             const QString id = QStringLiteral("T") + text;
             addRow(id, QString(""), QStringLiteral("0"), text);
             context.database().toDELUserRequest();
             return QStringList{QStringLiteral("request ") + id + QStringLiteral(": Timeout \"") + text
                                + QStringLiteral("\" is not a whole number; row deleted")};
         },
         "toDELUserRequest"},
        {"Status neither 1 nor 0",
         [&](const QString &text) {
             const QString id = QStringLiteral("S") + text;
             addRow(id, QString(""), QStringLiteral("%"), QStringLiteral("0"));
             context.database().toDELUserRequest();
             return QStringList{QStringLiteral("request ") + id + QStringLiteral(": Status \"%\" is neither")};
         },
         "toDELUserRequest"},
        {"unknown code",
         [&](const QString &text) {
             const QString id = QStringLiteral("C") + text;
             const QString code = (QStringLiteral("X") + text + QStringLiteral("999")).left(5);
             carryOut(id, sub(code, {"1"}) + RS);
             return QStringList{QStringLiteral("request ") + id,
                                QStringLiteral(": unknown request code \"") + code + QLatin1Char('"')};
         },
         "tmr_RequestHandler_Timer"},
        {"text without end mark",
         [&](const QString &text) {
             const QString id = QStringLiteral("W") + text;
             const QString code = (QStringLiteral("X") + text + QStringLiteral("999")).left(5);
             carryOut(id, QStringLiteral("0000") + code);
             return QStringList{QStringLiteral("request ") + id, QStringLiteral("(code \"") + code + QStringLiteral("\")")};
         },
         "tmr_RequestHandler_Timer"},
        {"GS cutting the Input",
         [&](const QString &text) {
             const QString id = QStringLiteral("G") + text;
             const QString code = (QStringLiteral("X") + text + QStringLiteral("999")).left(5);
             carryOut(id, QStringLiteral("0000") + code + GS + RS);
             return QStringList{QStringLiteral("request ") + id, QStringLiteral("(code \"") + code + QStringLiteral("\")")};
         },
         "tmr_RequestHandler_Timer"},
        {"parameter count",
         [&](const QString &text) {
             const QString id = QStringLiteral("P") + text;
             carryOut(id, sub(QStringLiteral("FDT03"), {"1", "3"}) + RS);
             return QStringList{QStringLiteral("request ") + id
                                + QStringLiteral(" FDT03: malformed sub-request (3 parameters expected, 2 given)")};
         },
         "toChangeUnitCFM"},
        {"handler refusal",
         [&](const QString &text) {
             const QString id = QStringLiteral("F") + text;
             carryOut(id, sub(QStringLiteral("FDT03"), {"1", "3", "4"}) + RS);
             return QStringList{QStringLiteral("request ") + id + QStringLiteral(" FDT03: CFM level")};
         },
         "toChangeUnitCFM"},
        {"handler failure",
         [&](const QString &text) {
             const QString id = QStringLiteral("E") + text;
             const QString backupPath = g_BackupSetting.Path;
             g_BackupSetting.Path = QStringLiteral("#NULL");
             carryOut(id, sub(QStringLiteral("REP03"), {"01", "-", "-", "2015", "01"}) + RS);
             g_BackupSetting.Path = backupPath;
             return QStringList{QStringLiteral("(request ") + id + QStringLiteral(" REP03)")};
         },
         "toReportDeviceEventLog"},
        {"login name used by an account",
         [&](const QString &text) {
             T_SystemUser &other = g_SystemUser(1);
             const QString key = other.SystemUserID;
             other.SystemUserID = QStringLiteral("0") + text;
             other.UserID = QStringLiteral("taken");
             const QString id = QStringLiteral("A") + text;
             carryOut(id, sub(QStringLiteral("USE01"), {"00", "taken", "taken-pw"}) + RS);
             const QString shown = other.SystemUserID;
             other.SystemUserID = key;
             other.UserID = QString("");
             return QStringList{QStringLiteral("request ") + id, QStringLiteral(": login name is used by account ") + shown};
         },
         "toChangeAdministrator"},
    };
    const QStringList texts = placeholderTexts();
    for (const Line &line : lines) {
        for (const QString &text : texts) {
            SCOPED_TRACE(std::string(line.name) + " with " + text.toStdString());
            clock.advanceMs(60000);  // a line alike an earlier one is written again
            const qsizetype before = errorLogLines().size();
            const QStringList stored = line.make(text);
            const QStringList fresh = errorLogLines().mid(before);
            ASSERT_EQ(fresh.size(), 1) << fresh.join('\n').toStdString();
            EXPECT_TRUE(fresh[0].startsWith(QLatin1String(line.procedure) + QStringLiteral(", "))) << fresh[0].toStdString();
            qsizetype at = 0;
            for (const QString &part : stored) {
                at = fresh[0].indexOf(printableText(part), at);
                EXPECT_GE(at, 0) << "no " << printableText(part).toStdString() << " in\n" << fresh[0].toStdString();
            }
            EXPECT_TRUE(isPrintableAscii(fresh[0])) << fresh[0].toStdString();
        }
    }
}

// Rows that chained placeholders once logged alike: "T%3" with Timeout
// "%3" and "T3" with "%3" (both became `request T3: Timeout "3"`), and ids
// "R%2-..." and "R16-..." refused for their length. Each row gives its own
// line, written at once; none is counted as a repeat of another.
TEST_F(RequestLogLinesTest, RowsThatDifferGiveLinesThatDifferAndAreNotCountedAsRepeats)
{
    addRow(QStringLiteral("T%3"), QString(""), QStringLiteral("0"), QStringLiteral("%3"));
    addRow(QStringLiteral("T3"), QString(""), QStringLiteral("0"), QStringLiteral("%3"));
    context.database().toDELUserRequest();
    carryOut(QStringLiteral("R%2-xxxxxxxxxxxxxxx"), QString(""));
    carryOut(QStringLiteral("R16-xxxxxxxxxxxxxxx"), QString(""));
    toFlushErrorLogRepeats();
    const QStringList lines = errorLogLines();
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("Repeated")).size(), 0) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("request T%3: Timeout \"%3\"")).size(), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("request T3: Timeout \"%3\"")).size(), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("request R%2-xxxxxxxxxxxxxxx: ")).size(), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("request R16-xxxxxxxxxxxxxxx: ")).size(), 1) << lines.join('\n').toStdString();
}

} // namespace
} // namespace kwx::test
