#include "common/KwxError.h"
#include "database/DriverConfiguration.h"
#include "database/InstallationSettings.h"
#include "database/OpenConnection.h"
#include "database/SmtpPasswordProtection.h"
#include "support/ErrorLogLines.h"
#include "support/TempProgramFolder.h"

#include <QFile>

#include <gtest/gtest.h>

namespace kwx {
namespace {

constexpr QFile::Permissions kOthers =
    QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

TEST(InstallationSettingsTest, MissingFileGivesTheShippedDefaults)
{
    test::TempProgramFolder folder;
    const InstallationSettings settings;
    EXPECT_EQ(settings.filePath(), folder.file(QStringLiteral("Installation.ini")));
    EXPECT_EQ(settings.databaseServer().host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(settings.databaseServer().port, 5432);
    EXPECT_EQ(settings.databasePassword(), QStringLiteral("vnt-58"));
    EXPECT_EQ(settings.defaultPasswordDigest(), QStringLiteral("0B1D2E3F4A5B6C7D8E9F0A1B2C3D4E5F"));
    EXPECT_EQ(settings.resetCommandPassword(), QStringLiteral("73619428"));
    EXPECT_EQ(settings.superuserPassword(), QStringLiteral("7hjk8UIO"));
    EXPECT_FALSE(QFile::exists(settings.filePath())) << "reading creates nothing";
}

TEST(InstallationSettingsTest, WrittenValuesComeBackExactlyAndTheFileStaysPrivate)
{
    test::TempProgramFolder folder;
    const InstallationSettings settings;
    const QString awkward = QStringLiteral(" \"pw;=x' \\ ");
    ASSERT_TRUE(settings.setDatabasePassword(awkward));
    ASSERT_TRUE(settings.setDatabaseServer({QStringLiteral("127.0.0.5"), 6543}));
    ASSERT_TRUE(settings.setSuperuserPassword(QStringLiteral("su")));
    ASSERT_TRUE(settings.setResetCommandPassword(QStringLiteral("12345678")));
    ASSERT_TRUE(settings.setDefaultPasswordDigest(QStringLiteral("4391F262418E226EBE3B898ADAA7AA10")));
    EXPECT_EQ(settings.databasePassword(), awkward);
    EXPECT_EQ(settings.databaseServer().host, QStringLiteral("127.0.0.5"));
    EXPECT_EQ(settings.databaseServer().port, 6543);
    EXPECT_EQ(settings.superuserPassword(), QStringLiteral("su"));
    EXPECT_EQ(settings.resetCommandPassword(), QStringLiteral("12345678"));
    EXPECT_EQ(settings.defaultPasswordDigest(), QStringLiteral("4391F262418E226EBE3B898ADAA7AA10"));
    EXPECT_EQ(QFile::permissions(settings.filePath()) & kOthers, QFile::Permissions());
    EXPECT_FALSE(test::allErrorLogText().contains(QStringLiteral("pw;")));

    // A file someone made readable for all is put back to its owner.
    QFile::setPermissions(settings.filePath(), QFile::permissions(settings.filePath()) | QFile::ReadOther);
    EXPECT_EQ(settings.databasePassword(), awkward);
    EXPECT_EQ(QFile::permissions(settings.filePath()) & kOthers, QFile::Permissions());
}

// A password reads as the file shows it: in UTF-8, as an editor on this
// system writes it (and as the program writes it), or in Latin-1, as
// earlier versions wrote a non-ASCII character.
TEST(InstallationSettingsTest, ANonAsciiPasswordReadsAsTheFileShowsIt)
{
    test::TempProgramFolder folder;
    const InstallationSettings settings;
    const QString typed = QStringLiteral("P\u00e4ssw\u00f6rd-\u20ac1");
    struct Case {
        const char *name;
        QByteArray file;
        QString password;
    };
    const Case cases[] = {
        {"UTF-8", "[Database]\nPassword=" + typed.toUtf8() + "\n", typed},
        {"UTF-8 between quotes", "[Database]\r\nPassword=\"" + typed.toUtf8() + "\"\r\n", typed},
        {"Latin-1", "[Database]\nPassword=\"P\xe4ssw\xf6rd\"\n", QStringLiteral("P\u00e4ssw\u00f6rd")},
        {"ASCII", "[Database]\nPassword=plain+100%\n", QStringLiteral("plain+100%")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(settings.filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.file);
        file.close();
        EXPECT_EQ(settings.databasePassword(), c.password);
    }
    // What the program writes reads back the same, and stands in the file
    // in UTF-8.
    ASSERT_TRUE(settings.setDatabasePassword(typed));
    EXPECT_EQ(settings.databasePassword(), typed);
    QFile file(settings.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("Password=\"" + typed.toUtf8() + "\""));
}

TEST(InstallationSettingsTest, SmtpKeyIsMadeOnceAndKept)
{
    test::TempProgramFolder folder;
    const QByteArray key = InstallationSettings().smtpPasswordKey();
    EXPECT_EQ(key.size(), kSmtpPasswordKeySize);
    EXPECT_EQ(InstallationSettings().smtpPasswordKey(), key);
    EXPECT_EQ(QFile::permissions(InstallationSettings().filePath()) & kOthers, QFile::Permissions());
}

TEST(InstallationSettingsTest, DamagedSettingsAreReportedNotReplaced)
{
    test::TempProgramFolder folder;
    QFile file(folder.file(QStringLiteral("Installation.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Database]\r\nPort=none\r\n[Mail]\r\nSmtpPasswordKey=\"c2hvcnQ=\"\r\n");
    file.close();
    const InstallationSettings settings;
    // A Port that names no server gives none (see the test below).
    EXPECT_TRUE(settings.databaseServer().unusable.contains(QStringLiteral("is \"none\"")));
    EXPECT_THROW(settings.smtpPasswordKey(), KwxError);
    EXPECT_TRUE(test::errorLogLines().isEmpty());
}

// Port is a decimal port number 1 to 65535. Anything else names no server:
// not the shipped default, nor another number the digits could be read as
// ("07777" is 4095 to PostgreSQL and bash, 7777 to a decimal reader). The
// address says why, naming the file, the key and the value, and every
// connection to it is refused with that text.
TEST(InstallationSettingsTest, APortThatIsNotAPortNumberNamesNoServer)
{
    test::TempProgramFolder folder;
    const QString path = folder.file(QStringLiteral("Installation.ini"));
    struct Case {
        QByteArray written;
        int port;      // 0: none
        QString shown; // the value as the reason shows it
    };
    const Case cases[] = {
        {"5432", 5432, {}},       {"\"6543\"", 6543, {}},     {"1", 1, {}},           {"65535", 65535, {}},
        {"\" 6543 \"", 0, " 6543 "},
        {"24311x", 0, "24311x"}, {"70000", 0, "70000"},     {"0", 0, "0"},          {"07777", 0, "07777"},
        {"-1", 0, "-1"},         {"+5432", 0, "+5432"},     {"5432 5433", 0, "5432 5433"}, {"\"\"", 0, ""},
        {"\t12\x01", 0, "12\\x01"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written.toStdString());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[Database]\r\nPort=" + c.written + "\r\n");
        file.close();
        const ServerAddress server = InstallationSettings().databaseServer();
        if (c.port != 0) {
            EXPECT_EQ(server.port, c.port);
            EXPECT_EQ(server.unusable, QString());
            continue;
        }
        EXPECT_EQ(server.unusable.toStdString(),
                  QStringLiteral("Port of [Database] in %1 is \"%2\", not a port number: write a whole number from 1 to "
                                 "65535 without leading zeros")
                      .arg(path, c.shown)
                      .toStdString());
        try {
            openOdbcConnection(QStringLiteral("kwx_port_check"), connectionTo(server, QStringLiteral("db"),
                                                                              QStringLiteral("u"), QStringLiteral("p")));
            ADD_FAILURE() << "a connection was opened";
        } catch (const KwxError &refused) {
            EXPECT_TRUE(refused.description().contains(server.unusable)) << refused.description().toStdString();
        }
    }
    EXPECT_TRUE(test::errorLogLines().isEmpty());
}

// Installation.ini saved by a Windows editor begins with a UTF-8 byte order
// mark: its first section is read all the same, and a write keeps the mark.
TEST(InstallationSettingsTest, AFileThatBeginsWithAByteOrderMarkIsReadWhole)
{
    test::TempProgramFolder folder;
    QFile file(folder.file(QStringLiteral("Installation.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\xEF\xBB\xBF[Database]\r\nHost=127.0.0.7\r\nPort=6543\r\nPassword=\"Fr\xC3\xBCh-pw\"\r\n");
    file.close();
    const InstallationSettings settings;
    EXPECT_EQ(settings.databasePassword(), QStringLiteral("Fr\u00fch-pw"));
    EXPECT_EQ(settings.databaseServer().host, QStringLiteral("127.0.0.7"));
    EXPECT_EQ(settings.databaseServer().port, 6543);
    ASSERT_TRUE(settings.setSuperuserPassword(QStringLiteral("su-pw")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("\xEF\xBB\xBF[Database]\r\nHost=127.0.0.7\r\nPort=6543\r\nPassword=\"Fr\xC3\xBCh-pw\"\r\n"
                                         "[Setup]\r\nSuperuserPassword=\"su-pw\"\r\n"));
}

TEST(InstallationSettingsTest, UnwritableFolderIsAFailureWithoutTheValueInTheLog)
{
    const InstallationSettings settings(QStringLiteral("/nonexistent-kwx-folder"));
    test::TempProgramFolder folder; // the error log goes here
    EXPECT_FALSE(settings.setDatabasePassword(QStringLiteral("topsecret")));
    EXPECT_THROW(settings.smtpPasswordKey(), KwxError);
    EXPECT_FALSE(test::allErrorLogText().contains(QStringLiteral("topsecret")));
}

} // namespace
} // namespace kwx
