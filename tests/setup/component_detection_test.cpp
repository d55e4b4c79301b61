// Detection of Apache, PHP and PostgreSQL against fixture trees of unit
// files, init scripts and Debian's package folders.
#include "setup/ComponentDetection.h"

#include "setup/FixtureTree.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace kwx::setup {
namespace {

using test::FixtureTree;

// One row of the service search: the files put into the tree, the executable looked for and the
// expected answer. `name` becomes part of the test's name, so it must be unique among the rows.
struct ServiceCase {
    const char *name;
    std::vector<std::pair<const char *, const char *>> files;  // machine path, content
    // The bare file name, compared with the last part of a path and with regard to case.
    const char *executable;
    bool found;
    // A machine path without the tree's root and without a slash at its end; empty when nothing is
    // found.
    const char *folder;
};

class ServiceSearchTable : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(ServiceSearchTable, MatchesTheExactFileName)
{
    const ServiceCase &c = GetParam();
    FixtureTree tree;
    // Gives the row without files a tree that still holds a folder.
    tree.makeFolder(QStringLiteral("/etc"));
    for (const auto &[path, content] : c.files)
        tree.write(QString::fromUtf8(path), content);
    // The seed shows that a failed search clears the folder instead of leaving an earlier result
    // in it.
    QString folder = QStringLiteral("stale");
    EXPECT_EQ(ComponentDetection(tree.root()).isServiceExist(QString::fromUtf8(c.executable), folder), c.found);
    EXPECT_EQ(folder.toStdString(), c.folder);
}

// The rows fix the order of precedence. Units under /etc come before those under /lib, even when
// z.service stands against a.service; inside one folder the first name wins, whatever the order of
// writing; inside one unit the last ExecStart wins. Init scripts come after units, even those in
// /usr/lib. A prefix such as "-" or "@" and quotes around the program are no part of its path.
// Only the program itself is compared: "pg_ctlcluster" is not "pg_ctl", and the argument
// httpd.conf does not make apachectl a match for "httpd".
INSTANTIATE_TEST_SUITE_P(
    Units, ServiceSearchTable,
    ::testing::Values(
        ServiceCase{"UnitExecStart",
                    {{"/lib/systemd/system/pg.service", "[Service]\nExecStart=/opt/pgsql/bin/pg_ctl start -D /data\n"}},
                    "pg_ctl", true, "/opt/pgsql/bin"},
        ServiceCase{"PgCtlClusterIsNotPgCtl",
                    {{"/lib/systemd/system/postgresql@.service",
                      "[Service]\nExecStart=-/usr/bin/pg_ctlcluster --skip-systemctl-redirect %i start\n"}},
                    "pg_ctl", false, ""},
        ServiceCase{"ConfigurationFileIsNotTheExecutable",
                    {{"/etc/systemd/system/web.service", "[Service]\nExecStart=/usr/sbin/apachectl -f /etc/httpd/httpd.conf\n"}},
                    "httpd", false, ""},
        ServiceCase{"PrefixedAndQuoted",
                    {{"/etc/systemd/system/web.service", "[Service]\nExecStart=@\"/usr/local/apache/bin/httpd\" httpd -k start\n"}},
                    "httpd", true, "/usr/local/apache/bin"},
        ServiceCase{"CapitalsDoNotMatch",
                    {{"/etc/systemd/system/web.service", "[Service]\nExecStart=/usr/local/apache/bin/HTTPD -k start\n"}},
                    "httpd", false, ""},
        ServiceCase{"OnlyExecStartCounts",
                    {{"/etc/systemd/system/web.service", "[Service]\nExecStop=/opt/a/bin/httpd -k stop\nDescription=/opt/b/bin/httpd\n"}},
                    "httpd", false, ""},
        ServiceCase{"LaterExecStartOfTheUnitWins",
                    {{"/etc/systemd/system/web.service", "[Service]\nExecStart=/opt/a/bin/httpd\nExecStart=/opt/b/bin/httpd\n"}},
                    "httpd", true, "/opt/b/bin"},
        ServiceCase{"FirstUnitByNameWins",
                    {{"/etc/systemd/system/b-web.service", "ExecStart=/opt/b/bin/httpd\n"},
                     {"/etc/systemd/system/a-web.service", "ExecStart=/opt/a/bin/httpd\n"}},
                    "httpd", true, "/opt/a/bin"},
        ServiceCase{"EtcBeforeLib",
                    {{"/lib/systemd/system/a.service", "ExecStart=/opt/lib/bin/httpd\n"},
                     {"/etc/systemd/system/z.service", "ExecStart=/opt/etc/bin/httpd\n"}},
                    "httpd", true, "/opt/etc/bin"},
        ServiceCase{"OnlyServiceUnits",
                    {{"/etc/systemd/system/web.socket", "ExecStart=/opt/a/bin/httpd\n"}}, "httpd", false, ""},
        ServiceCase{"NameWithoutPathGivesNoFolder",
                    {{"/etc/systemd/system/web.service", "ExecStart=httpd -k start\n"}}, "httpd", false, ""},
        ServiceCase{"InitScriptVariable",
                    {{"/etc/init.d/pgsql", "#!/bin/sh\nDAEMON=/usr/local/pgsql/bin/pg_ctl\n$DAEMON start\n"}},
                    "pg_ctl", true, "/usr/local/pgsql/bin"},
        ServiceCase{"InitScriptCommentIgnored",
                    {{"/etc/init.d/pgsql", "#!/bin/sh\n# was /usr/local/pgsql/bin/pg_ctl\nexit 0\n"}},
                    "pg_ctl", false, ""},
        ServiceCase{"UnitBeforeInitScript",
                    {{"/etc/init.d/a", "DAEMON=/opt/init/bin/httpd\n"}, {"/usr/lib/systemd/system/z.service", "ExecStart=/opt/unit/bin/httpd\n"}},
                    "httpd", true, "/opt/unit/bin"},
        ServiceCase{"NothingThere", {}, "httpd", false, ""}),
    [](const ::testing::TestParamInfo<ServiceCase> &info) { return std::string(info.param.name); });

// The program alone is not enough: the first search fails until apache2.conf exists as well. The
// same `detection` then finds it, so the tree has to be looked at on each call and not once at
// construction. For /usr/sbin the root folder is /etc/apache2/, where the configuration lies, and
// not a parent of the program.
TEST(ComponentDetection, DebianApacheNeedsBothTheProgramAndItsConfiguration)
{
    FixtureTree tree;
    tree.write(QStringLiteral("/usr/sbin/apache2"), "binary");
    const ComponentDetection detection(tree.root());
    QString path;
    EXPECT_FALSE(detection.isApacheExist(path));

    tree.write(QStringLiteral("/etc/apache2/apache2.conf"), "Listen 80\n");
    ASSERT_TRUE(detection.isApacheExist(path));
    EXPECT_EQ(path, QStringLiteral("/usr/sbin"));
    const QString root = detection.apacheRootFolder(path);
    EXPECT_EQ(root, QStringLiteral("/etc/apache2/"));
    EXPECT_EQ(detection.apacheConfigurationFile(root), QStringLiteral("/etc/apache2/apache2.conf"));
}

// Both kinds of installation are present, and the service has to win. Its root is the folder above
// bin, so /opt/apache/bin gives /opt/apache/, and the configuration is then conf/httpd.conf below
// it rather than the apache2.conf that Debian uses.
TEST(ComponentDetection, ApacheServiceBeforeDebianLocationWithItsOwnConfiguration)
{
    FixtureTree tree;
    tree.write(QStringLiteral("/usr/sbin/apache2"), "binary");
    tree.write(QStringLiteral("/etc/apache2/apache2.conf"), "Listen 80\n");
    tree.write(QStringLiteral("/etc/systemd/system/web.service"), "ExecStart=/opt/apache/bin/httpd -DFOREGROUND\n");
    tree.write(QStringLiteral("/opt/apache/conf/httpd.conf"), "Listen 8080\n");
    const ComponentDetection detection(tree.root());
    QString path;
    ASSERT_TRUE(detection.isApacheExist(path));
    EXPECT_EQ(path, QStringLiteral("/opt/apache/bin"));
    EXPECT_EQ(detection.apacheRootFolder(path), QStringLiteral("/opt/apache/"));
    EXPECT_EQ(detection.apacheConfigurationFile(QStringLiteral("/opt/apache/")), QStringLiteral("/opt/apache/conf/httpd.conf"));
}

TEST(ComponentDetection, NewestPostgreSQLVersionByNumber)
{
    FixtureTree tree;
    const ComponentDetection detection(tree.root());
    // A search that finds nothing empties the path, unlike the PHP search, which leaves its
    // arguments alone.
    QString path = QStringLiteral("untouched");
    EXPECT_FALSE(detection.isPostgreSQLExist(path));
    EXPECT_EQ(path, QString());

    // Compared as text, "9.6" would come after "15"; as numbers 15 is the newer. Version 16 is
    // higher still but has no pg_ctl, and "extra" is no version although it has one, so 15 is the
    // answer.
    tree.write(QStringLiteral("/usr/lib/postgresql/9.6/bin/pg_ctl"), "binary");
    tree.write(QStringLiteral("/usr/lib/postgresql/15/bin/pg_ctl"), "binary");
    tree.makeFolder(QStringLiteral("/usr/lib/postgresql/16/bin"));  // a leftover without pg_ctl
    tree.write(QStringLiteral("/usr/lib/postgresql/extra/bin/pg_ctl"), "binary");
    ASSERT_TRUE(detection.isPostgreSQLExist(path));
    EXPECT_EQ(path, QStringLiteral("/usr/lib/postgresql/15/bin"));
    EXPECT_EQ(ComponentDetection::postgreSQLFolder(path), QStringLiteral("/usr/lib/postgresql/15/"));
}

// One row of the PHP search: the text of php.ini, the extension folder read from it and the PHP
// folder derived from that.
struct PhpCase {
    const char *name;
    const char *phpIni;
    // "#NULL" is what the search gives when extension_dir is not set, which keeps that apart from
    // a path that was read.
    const char *phpPath;
    const char *phpFolder;
};

class PhpTable : public ::testing::TestWithParam<PhpCase> {};

// Version 8.2 has to be chosen between an older one, whose /old/ext must not show up in the
// result, and a newer one with only a cli folder. `phpFolder` is then fed with the two values the
// search gave, as its result depends on both.
TEST_P(PhpTable, ExtensionFolderAndPhpFolder)
{
    const PhpCase &c = GetParam();
    FixtureTree tree;
    tree.write(QStringLiteral("/etc/php/7.4/apache2/php.ini"), "[PHP]\nextension_dir = /old/ext\n");
    tree.write(QStringLiteral("/etc/php/8.2/apache2/php.ini"), c.phpIni);
    tree.write(QStringLiteral("/etc/php/8.3/cli/php.ini"), "[PHP]\n");  // no Apache module for 8.3
    QString phpPath;
    QString phpIni;
    ASSERT_TRUE(ComponentDetection(tree.root()).isPHPExist(phpPath, phpIni));
    EXPECT_EQ(phpIni, QStringLiteral("/etc/php/8.2/apache2/php.ini"));
    EXPECT_EQ(phpPath.toStdString(), c.phpPath);
    EXPECT_EQ(ComponentDetection::phpFolder(phpPath, phpIni).toStdString(), c.phpFolder);
}

INSTANTIATE_TEST_SUITE_P(
    Debian, PhpTable,
    ::testing::Values(PhpCase{"NotSet", "[PHP]\n;extension_dir = \"./\"\n", "#NULL", "/etc/php/8.2/"},
                      PhpCase{"QuotedExtFolder", "[PHP]\nextension_dir = '\"/opt/php/ext\"'\n", "/opt/php/ext", "/opt/php/"},
                      PhpCase{"OtherFolder", "[PHP]\nextension_dir = \"/usr/lib/php/20220829\"\n", "/usr/lib/php/20220829",
                              "/usr/lib/php/20220829/"},
                      PhpCase{"Relative", "[PHP]\nextension_dir = \"./\"\n", "./", "/etc/php/8.2/"}),
    [](const ::testing::TestParamInfo<PhpCase> &info) { return std::string(info.param.name); });

// A php.ini for the command line alone does not count as PHP for Apache, and the failed search
// must change neither argument.
TEST(ComponentDetection, NoPhpForApacheLeavesThePathAlone)
{
    FixtureTree tree;
    tree.write(QStringLiteral("/etc/php/8.2/cli/php.ini"), "[PHP]\n");
    QString phpPath = QStringLiteral("kept");
    QString phpIni = QStringLiteral("kept");
    EXPECT_FALSE(ComponentDetection(tree.root()).isPHPExist(phpPath, phpIni));
    EXPECT_EQ(phpPath, QStringLiteral("kept"));
    EXPECT_EQ(phpIni, QStringLiteral("kept"));
}

// Only the folder in the tree decides, so the answer does not depend on whether the machine
// running the tests uses systemd.
TEST(ComponentDetection, SystemdRunsWhenItsRuntimeFolderExists)
{
    FixtureTree tree;
    const ComponentDetection detection(tree.root());
    EXPECT_FALSE(detection.isSystemdRunning());
    tree.makeFolder(QStringLiteral("/run/systemd/system"));
    EXPECT_TRUE(detection.isSystemdRunning());
}

} // namespace
} // namespace kwx::setup
