#include "system/SystemWorld.h"

#include "common/ProgramFolder.h"
#include "database/InstallationSettings.h"
#include "database/Schema.h"
#include "database/SmtpPasswordProtection.h"
#include "support/CommandStandIns.h"
#include "support/ErrorLogLines.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef KWX_SERVICE_BINARY
#error "KWX_SERVICE_BINARY must name the kwx02 program"
#endif

namespace kwx::test {
namespace {

const QString kServiceBinary = QStringLiteral(KWX_SERVICE_BINARY);
// Length of one event loop slice in waitFor. A condition that queries the database is therefore
// evaluated at most about twenty times a second.
constexpr int kPollMs = 50;

// The cluster of this test program with db_KWX-02 made afresh for `home`:
// the first world uses the database the cluster was made with (created
// while `home` was already the program folder), every later one drops and
// creates it again.
PgFixture &freshDatabaseFor(const QString &home)
{
    static bool used = false;
    // Has to precede PgFixture::instance(), because the first call there makes the database under
    // the program folder that is set at that moment.
    setProgramFolder(home);
    PgFixture &pg = PgFixture::instance();
    if (used)
        pg.recreateDatabase();
    used = true;
    return pg;
}

// A file that cannot be opened reads as empty text, so a log that does not exist yet needs no
// special case. Latin-1 turns each byte into one character and rejects none; a UTF-8 letter
// outside ASCII comes out as several characters.
QString readAllText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.readAll());
}

// Replaces the whole file and makes its parent folders first. The bytes go out unchanged, without
// text mode, so the CR LF line ends that setConfigValue puts in stay as they are.
bool writeText(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text) == text.size();
}

// writeMachineStandIns makes a recorder under each of these names, and serviceEnvironment puts
// their folder on the PATH. That catches commands looked up by name; a command started by its
// absolute path bypasses the recorder.
const QStringList kMachineCommands = {
    QStringLiteral("apt-get"),     QStringLiteral("apt"),         QStringLiteral("dpkg"),
    QStringLiteral("systemctl"),   QStringLiteral("service"),     QStringLiteral("invoke-rc.d"),
    QStringLiteral("update-rc.d"), QStringLiteral("a2ensite"),    QStringLiteral("a2dissite"),
    QStringLiteral("a2enmod"),     QStringLiteral("a2dismod"),    QStringLiteral("a2enconf"),
    QStringLiteral("a2disconf"),   QStringLiteral("apache2ctl"),  QStringLiteral("apachectl"),
    QStringLiteral("runuser"),     QStringLiteral("sudo"),        QStringLiteral("su"),
    QStringLiteral("psql"),        QStringLiteral("pg_ctlcluster"),
};

// Pads with a zero to the form the database keys use: 3 gives "03" and 12 gives "12". The width is
// a minimum, so 100 stays "100". Group levels count from one, which is why callers add 1 to a
// group index.
QString twoDigits(int number)
{
    return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
}

} // namespace

SystemWorld::SystemWorld() : SystemWorld(Options{}) {}

const QStringList &SystemWorld::machineCommands()
{
    return kMachineCommands;
}

// The previous program folder must be read before freshDatabaseFor replaces it, and home_ must
// exist before its path is passed on. Members are initialised in the order the class declares
// them, not in the order written here, so home_ and previousProgramFolder_ have to be declared
// before pg_.
SystemWorld::SystemWorld(Options options)
    : options_(std::move(options)), previousProgramFolder_(programFolder()), pg_(freshDatabaseFor(home_.path()))
{
    setUp();
}

// The service goes first, so that it does not run on while its display and dongles disappear. The
// block claim is released after the simulators, so another world cannot take the block while they
// still hold addresses in it.
SystemWorld::~SystemWorld()
{
    killService();
    if (display_) {
        display_->terminate();
        if (!display_->waitForFinished(5000))
            display_->kill();
        display_->waitForFinished(5000);
    }
    dongles_.clear();
    blockClaim_.reset();
    setProgramFolder(previousProgramFolder_);
}

// A step that fails records its reason and returns, so the steps below it can rely on those above.
// The service is not started here; a test can still change files and rows before it calls
// startService.
void SystemWorld::setUp()
{
    if (!home_.isValid() || !work_.isValid() || !runtime_.isValid() || !machine_.isValid()) {
        setupError_ = QStringLiteral("no temporary folder");
        return;
    }
    if (!writeMachineStandIns()) {
        setupError_ = QStringLiteral("cannot write the stand-in commands");
        return;
    }
    ::chmod(QFile::encodeName(runtime_.path()).constData(), 0700);
    // The runtime folder also serves as the XDG_RUNTIME_DIR of the service, which is expected to
    // be open to its owner alone, hence mode 0700. Both output files are opened for appending, so
    // they collect the text of successive starts.
    outputFile_ = runtime_.filePath(QStringLiteral("service-output.txt"));
    errorOutputFile_ = runtime_.filePath(QStringLiteral("service-errors.txt"));

    // With an empty login the server asks for no authentication. enableAlarmMail looks at the same
    // options to decide whether the service is given credentials.
    SmtpFixture::Options smtpOptions;
    smtpOptions.login = options_.smtpLogin;
    smtpOptions.password = options_.smtpPassword;
    smtp_ = std::make_unique<SmtpFixture>(smtpOptions);
    if (!smtp_->isRunning()) {
        setupError_ = QStringLiteral("SMTP server: ") + smtp_->setupError();
        return;
    }
    if (!claimLoopbackBlock()) {
        setupError_ = QStringLiteral("no free 127.X.Y.0/24 block");
        return;
    }
    // startDisplay fills in setupError_ itself, with what the display server printed, so there is
    // nothing to add before returning.
    if (options_.display && !startDisplay())
        return;
    writeDefaultConfig();
    writeInstallationSettings();
    deployWebSources();
    installStateRecorder();
}

bool SystemWorld::startDisplay()
{
    if (options_.displayKind == Options::DisplayKind::Wayland)
        return startWaylandDisplay();
    // Xvfb picks a free display number itself and writes it to stdout. No
    // reset when its last client leaves: a test's own look at the display
    // (xwininfo, a click) must not make the service's next connection fail.
    display_ = std::make_unique<QProcess>();
    // The channels stay apart so that messages on stderr cannot mix with the display number read
    // from stdout.
    display_->setProcessChannelMode(QProcess::SeparateChannels);
    display_->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                              QStringLiteral("tcp"), QStringLiteral("-noreset"), QStringLiteral("-screen"),
                                              QStringLiteral("0"), options_.screen});
    // The number may arrive in pieces, so reading goes on until its line end. The ten seconds
    // start anew for each piece, and the loop also ends when Xvfb exits. An output of "99" and a
    // line end becomes the display name ":99".
    QByteArray number;
    while (!number.contains('\n') && display_->waitForReadyRead(10000))
        number += display_->readAllStandardOutput();
    if (!number.contains('\n')) {
        setupError_ = QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(display_->readAllStandardError());
        return false;
    }
    displayName_ = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    return true;
}

bool SystemWorld::startWaylandDisplay()
{
    // A socket name of this world in its own runtime folder; the kiosk
    // shell without a configuration starts no client of its own.
    displayName_ = QStringLiteral("kwx-test-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    display_ = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    display_->setProcessEnvironment(environment);
    // With merged channels the output file set next receives stderr as well, so weston.log holds
    // the messages that setupError_ quotes when the start fails.
    display_->setProcessChannelMode(QProcess::MergedChannels);
    display_->setStandardOutputFile(runtime_.filePath(QStringLiteral("weston.log")));
    display_->start(QStringLiteral("weston"), {QStringLiteral("--backend=headless-backend.so"),
                                               QStringLiteral("--shell=kiosk-shell.so"), QStringLiteral("--no-config"),
                                               QStringLiteral("--idle-time=0"), QStringLiteral("--socket=") + displayName_});
    // The socket file is the sign that weston is up. The wait below also ends when weston exits,
    // to save the rest of the ten seconds, so the file is checked once more afterwards to tell the
    // two outcomes apart.
    const QString socket = runtime_.filePath(displayName_);
    if (!display_->waitForStarted(10000) || !waitFor([&] { return QFileInfo::exists(socket) || display_->state() == QProcess::NotRunning; }, 10000)
        || !QFileInfo::exists(socket)) {
        setupError_ = QStringLiteral("weston did not start: ") + readAllText(runtime_.filePath(QStringLiteral("weston.log")));
        return false;
    }
    return true;
}

// Gives the entry in NAME=value form, for example "DISPLAY=:99". In a world without a display the
// value part is empty.
QString SystemWorld::displayEnvironmentEntry() const
{
    const bool wayland = options_.displayKind == Options::DisplayKind::Wayland;
    return (wayland ? QStringLiteral("WAYLAND_DISPLAY=") : QStringLiteral("DISPLAY=")) + displayName_;
}

// Takes the display away while the world lives on. The display name is kept, so a service started
// afterwards is still pointed at the display that has gone and does not fall back to the offscreen
// platform.
void SystemWorld::endDisplay()
{
    if (!display_)
        return;
    display_->terminate();
    if (!display_->waitForFinished(10000))
        display_->kill();
    display_->waitForFinished(5000);
}

bool SystemWorld::claimLoopbackBlock()
{
    // 127.0.0.0/24 is left to the tests that draw single addresses there.
    for (int attempt = 0; attempt < 200; ++attempt) {
        const quint32 x = quint32(QRandomGenerator::global()->bounded(1, 255));
        const quint32 y = quint32(QRandomGenerator::global()->bounded(0, 255));
        const quint32 block = 0x7F000000u | (x << 16) | (y << 8);
        auto claim = std::make_unique<QUdpSocket>();
        if (claim->bind(QHostAddress(block | 1u), DongleSimulator::kUdpPort, QAbstractSocket::DontShareAddress)) {
            block_ = block;
            blockClaim_ = std::move(claim);
            return true;
        }
    }
    return false;
}

// The root folder becomes KWX_SYSTEM_ROOT of the service, the bin folder goes on its PATH, and
// commands.log is the file machineCommandLog reads back. An existing root folder counts as
// success.
bool SystemWorld::writeMachineStandIns()
{
    return QDir().mkpath(machine_.filePath(QStringLiteral("root")))
           && writeRecordingStandIns(machine_.filePath(QStringLiteral("bin")), kMachineCommands,
                                     machine_.filePath(QStringLiteral("commands.log")));
}

QString SystemWorld::machineCommandLog() const
{
    return readAllText(machine_.filePath(QStringLiteral("commands.log")));
}

void SystemWorld::writeDefaultConfig()
{
    const QString browser = home() + QStringLiteral("/browser.sh");
    writeText(browser, QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\n").arg(browserLog()).toUtf8());
    QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                       | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    QDir().mkpath(webRoot());
    setConfigValue(QStringLiteral("KWX"), QStringLiteral("Setup"), QStringLiteral("1"));
    setConfigValue(QStringLiteral("WebBrowser"), QStringLiteral("Path"), browser);
    setConfigValue(QStringLiteral("Apache"), QStringLiteral("Path"), home() + QStringLiteral("/apache/"));
    setConfigValue(QStringLiteral("Apache"), QStringLiteral("Port"), QStringLiteral("8080"));
    setConfigValue(QStringLiteral("Apache"), QStringLiteral("WebPath"), webRoot());
    setConfigValue(QStringLiteral("PHP"), QStringLiteral("Path"), home() + QStringLiteral("/php/"));
    setConfigValue(QStringLiteral("PostgreSQL"), QStringLiteral("Path"), QStringLiteral("/usr/lib/postgresql/15/"));
}

void SystemWorld::removeConfig()
{
    QFile::remove(home() + QStringLiteral("/Config.ini"));
}

void SystemWorld::setConfigValue(const QString &section, const QString &key, const QString &value)
{
    // Written as a text editor would: one section per header, the key
    // replaced in place or appended to its section.
    const QString path = home() + QStringLiteral("/Config.ini");
    // A missing file reads as no lines, so the first call creates Config.ini. Blank lines are
    // dropped here and do not come back when the lines are joined again.
    QStringList lines = readAllText(path).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    const QString header = QLatin1Char('[') + section + QLatin1Char(']');
    qsizetype sectionAt = lines.indexOf(header);
    if (sectionAt < 0) {
        lines << header;
        sectionAt = lines.size() - 1;
    }
    // Finds the next section header or the end of the file. For the lines [A], x=1, [B] and a new
    // key in A, end is 2, so the insertion below lands before [B] and the key stays in its own
    // section.
    qsizetype end = sectionAt + 1;
    while (end < lines.size() && !lines[end].startsWith(QLatin1Char('[')))
        ++end;
    const QString line = key + QLatin1Char('=') + value;
    for (qsizetype i = sectionAt + 1; i < end; ++i) {
        // The equals sign belongs to the comparison, so the key Path does not match a line that
        // starts with PathExtra=. Case counts, and a line with a blank before the equals sign is
        // not recognised as the key.
        if (lines[i].startsWith(key + QLatin1Char('='))) {
            lines[i] = line;
            writeText(path, (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLatin1());
            return;
        }
    }
    lines.insert(end, line);
    writeText(path, (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLatin1());
}

// Points the service at the cluster of this test program, which is running by now because pg_ was
// set in the constructor. A failure is recorded, and setUp still goes through its remaining steps.
void SystemWorld::writeInstallationSettings()
{
    const InstallationSettings settings(home());
    if (!settings.setDatabaseServer(pg_.server()) || !settings.setDatabasePassword(pg_.rolePassword()))
        setupError_ = QStringLiteral("cannot write ") + settings.filePath();
}

// Changes the password in the service's settings file and leaves the database role alone, so a
// test can make the two differ.
void SystemWorld::setDatabasePassword(const QString &password)
{
    InstallationSettings(home()).setDatabasePassword(password);
}

void SystemWorld::deployWebSources()
{
    writeText(home() + QStringLiteral("/KWX-02/index.php"), "<?php echo 'KWX-02'; ?>\n");
    writeText(home() + QStringLiteral("/KWX-02/css/style.css"), "body { margin: 0; }\n");
}

// The recorder lives in a schema of its own, apart from the service's tables, and goes away when
// the next world drops the database. Triggers run inside the transaction that writes, so a state
// that lasts shorter than one poll is still kept, while a change that is rolled back leaves no
// trace. The serial n gives the order.
void SystemWorld::installStateRecorder()
{
    pg_.exec(QStringLiteral("CREATE SCHEMA kwx_test"));
    pg_.exec(QStringLiteral("CREATE TABLE kwx_test.service_states (n BIGSERIAL PRIMARY KEY, value TEXT NOT NULL)"));
    pg_.exec(QStringLiteral("CREATE FUNCTION kwx_test.record_service_state() RETURNS trigger LANGUAGE plpgsql AS "
                            "'BEGIN INSERT INTO kwx_test.service_states (value) VALUES (NEW.\"Value\"); RETURN NEW; END'"));
    // Fires for each insert or update of the Service row, also when the value stays the same, so
    // this history can hold repeats.
    pg_.exec(QStringLiteral("CREATE TRIGGER kwx_test_service_state AFTER INSERT OR UPDATE ON \"tb_SystemStatus\" "
                            "FOR EACH ROW WHEN (NEW.\"Idx\" = 'Service') EXECUTE FUNCTION kwx_test.record_service_state()"));
    pg_.exec(QStringLiteral("CREATE TABLE kwx_test.group_states (n BIGSERIAL PRIMARY KEY, level TEXT NOT NULL, "
                            "conn TEXT NOT NULL, search TEXT NOT NULL, pw TEXT NOT NULL)"));
    pg_.exec(QStringLiteral("CREATE FUNCTION kwx_test.record_group_state() RETURNS trigger LANGUAGE plpgsql AS "
                            "'BEGIN INSERT INTO kwx_test.group_states (level, conn, search, pw) VALUES "
                            "(NEW.\"GroupLevel\", NEW.\"ConnStatus\", NEW.\"SearchStatus\", NEW.\"PwStatus\"); RETURN NEW; END'"));
    // Here a row is added only when one of the three states differs. IS DISTINCT FROM also
    // compares NULL properly: NULL and NULL are equal, NULL and a value are not. An update that
    // writes the same states again leaves no entry.
    pg_.exec(QStringLiteral("CREATE TRIGGER kwx_test_group_state AFTER UPDATE ON \"tb_IPDGroup\" FOR EACH ROW WHEN "
                            "(OLD.\"ConnStatus\" IS DISTINCT FROM NEW.\"ConnStatus\" OR OLD.\"SearchStatus\" IS DISTINCT FROM "
                            "NEW.\"SearchStatus\" OR OLD.\"PwStatus\" IS DISTINCT FROM NEW.\"PwStatus\") "
                            "EXECUTE FUNCTION kwx_test.record_group_state()"));
}

QString SystemWorld::loopbackAddress(int host) const
{
    return QHostAddress(block_ | quint32(host & 0xFF)).toString();
}

// The world owns the simulator. A start that fails is reported as a test failure without ending
// the test, and the simulator is stored all the same, so the reference returned is valid. A second
// call for the same index destroys the earlier simulator, and references to it must not be used
// after that.
DongleSimulator &SystemWorld::addDongle(int groupIndex)
{
    auto simulator = std::make_unique<DongleSimulator>();
    if (!simulator->start(QHostAddress(groupAddress(groupIndex))))
        ADD_FAILURE() << "simulated dongle at " << groupAddress(groupIndex).toStdString() << ": "
                      << simulator->errorString().toStdString();
    DongleSimulator &made = *simulator;
    dongles_[groupIndex] = std::move(simulator);
    return made;
}

// Sets up both sides so that they agree: the simulator gets the plain password and one unit, the
// database gets that unit's manufacturing code and the digest of the password. The index counts
// from 0 and the keys from 1, so index 0 gives group "01" and fan unit "0101". The group row is
// updated last, once the dongle and its unit row exist.
DongleSimulator &SystemWorld::addPolledGroup(int groupIndex, const QByteArray &devicePassword)
{
    DongleSimulator &dongle = addDongle(groupIndex);
    dongle.identity().password = devicePassword;
    const SimulatedFanUnit &unit = dongle.addUnit(0);
    const QString group = twoDigits(groupIndex + 1);
    insertRow(QStringLiteral("tb_FanUnit"),
              {{QStringLiteral("FanUnitID"), group + QStringLiteral("01")}, {QStringLiteral("GroupID"), group},
               {QStringLiteral("FanUnitLevel"), QStringLiteral("01")},
               {QStringLiteral("ManufacturingCode"), QString::fromLatin1(unit.manufacturingCode)},
               {QStringLiteral("FanUnitStatus"), QStringLiteral("1")}, {QStringLiteral("SearchStatus"), QStringLiteral("0")},
               {QStringLiteral("MaintenanceStatus"), QStringLiteral("0")}, {QStringLiteral("LogInterval"), QStringLiteral("900")}});
    setGroup(groupIndex, groupAddress(groupIndex), devicePassword);
    return dongle;
}

DongleSimulator *SystemWorld::dongle(int groupIndex)
{
    const auto found = dongles_.find(groupIndex);
    return found == dongles_.end() ? nullptr : found->second.get();
}

// Hashes twice, with the characters of the first result reversed in between: a first digest that
// starts with "0A1B" enters the second hash ending in "B1A0". The second hash works on the 32
// upper-case hex characters, not on the 16 raw bytes, so the case matters for the result.
QString SystemWorld::passwordDigest(const QByteArray &password)
{
    const auto md5 = [](const QByteArray &bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper();
    };
    QByteArray first = md5(password);
    std::reverse(first.begin(), first.end());
    return QString::fromLatin1(md5(first));
}

// Updates a row that must exist already; for a level without a row nothing changes. Index 0
// addresses level "01". The database receives the digest, not the password itself.
void SystemWorld::setGroup(int groupIndex, const QString &address, const QByteArray &devicePassword, bool enabled)
{
    pg_.exec(QStringLiteral("UPDATE \"tb_IPDGroup\" SET \"Enable\" = ?, \"IPAddress\" = ?, \"DevicePw\" = ? "
                            "WHERE \"GroupLevel\" = ?"),
             {enabled ? QStringLiteral("1") : QStringLiteral("0"), address, passwordDigest(devicePassword),
              twoDigits(groupIndex + 1)});
}

void SystemWorld::enableAlarmMail(const QStringList &recipients, quint16 port, int intervalSeconds)
{
    // Port 0 stands for this world's own SMTP server, and credentials are given out just for that
    // one, when it has a login. A server on another port is entered without authentication. The
    // authentication flag, "1" or "0", goes into the POP3Server column.
    const bool authenticate = port == 0 && !options_.smtpLogin.isEmpty();
    QString storedPassword = QStringLiteral("-");
    // The password is stored in protected form, made with the key from this program folder's
    // installation settings, so those settings must belong to the same home as the service.
    if (authenticate)
        storedPassword = protectSmtpPassword(options_.smtpPassword, InstallationSettings(home()).smtpPasswordKey());
    pg_.exec(QStringLiteral("UPDATE \"tb_SMTPServer\" SET \"Enable\" = '1', \"SMTPServer\" = '127.0.0.1', "
                            "\"SMTPPort\" = ?, \"POP3Server\" = ?, \"POP3Port\" = '0', \"UserEmail\" = ?, "
                            "\"UserName\" = ?, \"UserPw\" = ?, \"Interval\" = ? WHERE \"Idx\" = 'SystemIndex'"),
             {QString::number(port == 0 ? smtp_->port() : port), authenticate ? QStringLiteral("1") : QStringLiteral("0"),
              kSender, authenticate ? options_.smtpLogin : QStringLiteral("-"), storedPassword,
              QString::number(intervalSeconds)});
    // Recipients take the even ids: the first goes to "00", the second to "02", the third to "04".
    // Rows beyond the list keep the address they had.
    for (int i = 0; i < recipients.size(); ++i)
        pg_.exec(QStringLiteral("UPDATE \"tb_SMTPRecipient\" SET \"EmailAddress\" = ? WHERE \"RecipientID\" = ?"),
                 {recipients[i], twoDigits(2 * i)});
}

void SystemWorld::insertRow(const QString &table, const QMap<QString, QString> &values)
{
    const schema::Table *definition = schema::findTable(table);
    if (!definition) {
        ADD_FAILURE() << "no table " << table.toStdString();
        return;
    }
    // The row is put together in the column order of the schema, not in the map's order, because
    // the insert statement takes its values by position. A column the caller leaves out gets "-".
    QStringList row;
    for (const schema::Column &column : definition->columns)
        row << values.value(column.name, QStringLiteral("-"));
    // A misspelt column would otherwise vanish silently, as the loop above asks just for names it
    // knows. The mistake is reported and the row is inserted all the same.
    for (const QString &name : values.keys())
        if (!definition->hasColumn(name))
            ADD_FAILURE() << "no column " << name.toStdString() << " in " << table.toStdString();
    pg_.exec(schema::insertRowStatement(*definition), row);
}

int SystemWorld::rowCount(const QString &table)
{
    return pg_.value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(schema::quoted(table))).toInt();
}

QStringList SystemWorld::groupValues(int groupIndex, const QStringList &columns)
{
    // Names are quoted because PostgreSQL folds unquoted ones to lower case, and GroupLevel would
    // then not be found. A group without a row gives an empty list.
    QStringList quotedColumns;
    for (const QString &column : columns)
        quotedColumns << schema::quoted(column);
    const QList<QStringList> found = pg_.rows(
        QStringLiteral("SELECT %1 FROM \"tb_IPDGroup\" WHERE \"GroupLevel\" = ?").arg(quotedColumns.join(QLatin1Char(','))),
        {twoDigits(groupIndex + 1)});
    return found.isEmpty() ? QStringList() : found.first();
}

// Idx settles the order of events that carry the same date and time.
QList<QStringList> SystemWorld::deviceEvents(int groupIndex)
{
    return pg_.rows(QStringLiteral("SELECT \"Event\", \"Description\", \"Result\", \"Remark\" FROM %1 "
                                   "ORDER BY \"Date\", \"Time\", \"Idx\"")
                        .arg(schema::quoted(schema::eventTableName(groupIndex))));
}

QList<QStringList> SystemWorld::groupHistory(int groupIndex)
{
    return pg_.rows(QStringLiteral("SELECT conn, search, pw FROM kwx_test.group_states WHERE level = ? ORDER BY n"),
                    {twoDigits(groupIndex + 1)});
}

QString SystemWorld::serviceState()
{
    return pg_.value(QStringLiteral("SELECT \"Value\" FROM \"tb_SystemStatus\" WHERE \"Idx\" = 'Service'"));
}

// Reads what the trigger recorded since set-up, oldest first. It shows brief states that repeated
// calls of serviceState can miss.
QStringList SystemWorld::serviceStates()
{
    QStringList states;
    for (const QStringList &row : pg_.rows(QStringLiteral("SELECT value FROM kwx_test.service_states ORDER BY n")))
        states << row.value(0);
    return states;
}

QProcessEnvironment SystemWorld::serviceEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Removed even when a replacement follows, so that a value from the developer's own shell does
    // not lead the service to another program folder.
    environment.remove(QStringLiteral("KWX_HOME"));
    if (!kwxHome_.isEmpty())
        environment.insert(QStringLiteral("KWX_HOME"), kwxHome_);
    environment.remove(QStringLiteral("KWX_SUPERUSER_PASSWORD"));
    // Without a display name the service runs on Qt's offscreen platform and needs no display
    // server.
    if (displayName_.isEmpty()) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else if (options_.displayKind == Options::DisplayKind::Wayland) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), displayName_);
    } else {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), displayName_);
    }
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
    environment.insert(QStringLiteral("KWX_SYSTEM_ROOT"), machine_.filePath(QStringLiteral("root")));
    // Kept before the test's own entries are applied, because the inherited part must be
    // recognised later inside a PATH that a test has extended.
    const QString inheritedPath = environment.value(QStringLiteral("PATH"));
    // The service sets up its own driver list, whatever ODBCSYSINI says.
    for (auto it = options_.environment.cbegin(); it != options_.environment.cend(); ++it)
        environment.insert(it.key(), it.value());
    // Comes after the additions, so a name that appears in both options ends up unset.
    for (const QString &name : options_.unsetEnvironment)
        environment.remove(name);
    // The stand-ins go just before the inherited folders: after a test's own
    // commands, before the machine's.
    QString path = environment.value(QStringLiteral("PATH"));
    if (!inheritedPath.isEmpty() && path.endsWith(inheritedPath)) {
        path.insert(path.size() - inheritedPath.size(), machine_.filePath(QStringLiteral("bin")) + QLatin1Char(':'));
        environment.insert(QStringLiteral("PATH"), path);
    }
    return environment;
}

// Takes effect at the next start. An empty program selects the built service again. A KWX_HOME
// given here also reaches startAnotherInstance, which shares the environment but keeps its own
// program and its --home argument.
void SystemWorld::setServiceProgram(const QString &program, bool homeArgument, const QString &kwxHome)
{
    serviceProgram_ = program;
    homeArgument_ = homeArgument;
    kwxHome_ = kwxHome;
}

// Returns true once the process exists, which does not yet mean that the service is ready;
// startServiceAndWait adds that wait. A service still running from an earlier call is killed
// first.
bool SystemWorld::startService(const QStringList &extraArguments)
{
    killService();
    service_ = std::make_unique<QProcess>();
    service_->setProgram(serviceProgram_.isEmpty() ? kServiceBinary : serviceProgram_);
    service_->setArguments((homeArgument_ ? QStringList{QStringLiteral("--home"), home()} : QStringList()) + extraArguments);
    service_->setWorkingDirectory(workFolder());
    service_->setProcessEnvironment(serviceEnvironment());
    if (options_.separateErrorOutput) {
        service_->setProcessChannelMode(QProcess::SeparateChannels);
        service_->setStandardErrorFile(errorOutputFile_, QIODevice::Append);
    } else {
        service_->setProcessChannelMode(QProcess::MergedChannels);
    }
    service_->setStandardOutputFile(outputFile_, QIODevice::Append);
    service_->setStandardInputFile(QProcess::nullDevice());
    // Copied into locals so that the function run in the child carries plain values and does not
    // reach back into this object.
    const bool ignoreChildSignal = options_.ignoreChildSignal;
    const bool outputWithoutReader = options_.outputWithoutReader;
    const qint64 fileSizeLimit = options_.fileSizeLimitBytes;
    if (ignoreChildSignal || outputWithoutReader || fileSizeLimit > 0) {
        // Runs in the child between fork and exec, where just async-signal-safe calls are allowed:
        // no allocation and no Qt. Ignored signals, limits and open descriptors survive exec, so
        // the service starts with them.
        service_->setChildProcessModifier([ignoreChildSignal, outputWithoutReader, fileSizeLimit] {
            if (ignoreChildSignal)
                ::signal(SIGCHLD, SIG_IGN);
            // Passing the size limit normally kills a process through SIGXFSZ. With the signal
            // ignored, the write fails with an error instead, and the service can react to it. The
            // limit holds for whatever file the service writes, its redirected output included.
            if (fileSizeLimit > 0) {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            // Replaces the output files set above with a pipe whose read end is already closed.
            // The pipe is made in the child, so no other process holds a reader, and output
            // written there meets a broken pipe.
            int ends[2];
            if (outputWithoutReader && ::pipe(ends) == 0) {
                ::close(ends[0]);
                ::dup2(ends[1], STDOUT_FILENO);
                ::dup2(ends[1], STDERR_FILENO);
                ::close(ends[1]);
            }
        });
    }
    service_->start();
    if (!service_->waitForStarted(10000)) {
        ADD_FAILURE() << "cannot start " << service_->program().toStdString() << ": " << service_->errorString().toStdString();
        return false;
    }
    return true;
}

bool SystemWorld::waitForServiceState(const QString &state, int timeoutMs)
{
    return waitFor([&] { return serviceState() == state; }, timeoutMs);
}

// The process start is followed by a wait for the value "1" in the status table, which the service
// reports when it is running.
bool SystemWorld::startServiceAndWait(int timeoutMs)
{
    return startService() && waitForServiceState(QStringLiteral("1"), timeoutMs);
}

// The check matters: without a process the id is 0, and kill with 0 would send the signal to the
// test program's own process group.
void SystemWorld::signalService(int signal)
{
    if (isServiceRunning())
        ::kill(pid_t(service_->processId()), signal);
}

bool SystemWorld::waitForServiceExit(int timeoutMs)
{
    return waitFor([&] { return !isServiceRunning(); }, timeoutMs);
}

// Reads the state QProcess last learnt of. That state changes while the event loop runs or inside
// one of QProcess's own waiting calls, so a bare loop on this method would not see the service
// end; waitForServiceExit uses waitFor for that reason.
bool SystemWorld::isServiceRunning() const
{
    return service_ && service_->state() != QProcess::NotRunning;
}

qint64 SystemWorld::servicePid() const
{
    return isServiceRunning() ? service_->processId() : 0;
}

// Gives -1 when no service was started yet. The code of a process that crashed or was killed means
// nothing, so check serviceExitedNormally first.
int SystemWorld::serviceExitCode() const
{
    return service_ ? service_->exitCode() : -1;
}

bool SystemWorld::serviceExitedNormally() const
{
    return service_ && service_->state() == QProcess::NotRunning && service_->exitStatus() == QProcess::NormalExit;
}

QString SystemWorld::serviceOutput() const
{
    return readAllText(outputFile_);
}

// Stays empty unless the separateErrorOutput option is set; otherwise stderr is merged into
// serviceOutput.
QString SystemWorld::serviceErrorOutput() const
{
    return readAllText(errorOutputFile_);
}

namespace {

// The ids of every process whose /proc entry passes `select` (given the
// entry's folder).
QList<qint64> processesWhere(const std::function<bool(const QString &folder)> &select)
{
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        // Processes are the folders with a numeric name; others, such as sys, fail the conversion
        // and are passed over.
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && select(QStringLiteral("/proc/") + entry))
            found << pid;
    }
    return found;
}

// A process can end between the listing and this read. The result is then empty, and the callers'
// tests must turn that down without failing.
QByteArray readProcFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QList<qint64> SystemWorld::serviceChildren() const
{
    const qint64 parent = servicePid();
    if (parent == 0)
        return {};
    return processesWhere([parent](const QString &folder) {
        // "pid (name) state ppid ...": the name may hold blanks and brackets.
        const QByteArray stat = readProcFile(folder + QStringLiteral("/stat"));
        // Counting starts after the last closing bracket: from "42 (a) b) S 17 ..." remain "S",
        // "17" and so on, so field 1 is the parent id. An empty entry yields a single field, which
        // the size check turns down. Grandchildren are not found this way.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 1 && fields.at(1).toLongLong() == parent;
    });
}

QList<qint64> SystemWorld::programFolderProcesses() const
{
    const QByteArray folder = QFile::encodeName(home());
    return processesWhere([&folder](const QString &entry) {
        // The kernel separates the arguments with zero bytes, so a path containing blanks stays in
        // one piece. A process that has ended but was not yet collected has an empty command line
        // and does not count.
        const QList<QByteArray> arguments = readProcFile(entry + QStringLiteral("/cmdline")).split('\0');
        return std::any_of(arguments.cbegin(), arguments.cend(),
                           [&folder](const QByteArray &argument) {
                               // The slash keeps neighbours apart: for /tmp/a, the argument
                               // /tmp/a/x matches and /tmp/ab does not. A path inside a larger
                               // argument, as in --home=/tmp/a, is not found.
                               return argument == folder || argument.startsWith(folder + '/');
                           });
    });
}

// Sends SIGKILL, so the service gets no chance to clean up or to write a final state. The process
// object is kept, and its exit status can still be asked for.
void SystemWorld::killService()
{
    if (!isServiceRunning())
        return;
    service_->kill();
    service_->waitForFinished(5000);
}

SystemWorld::Run SystemWorld::runAnotherInstance(int timeoutMs)
{
    const std::unique_ptr<QProcess> process = startAnotherInstance();
    return process ? finishAnotherInstance(*process, timeoutMs) : Run();
}

// Leaves service_ alone, so both processes can run on the same program folder at once. The caller
// owns the result and gets null when the start fails. Output stays in the process object until
// finishAnotherInstance reads it.
std::unique_ptr<QProcess> SystemWorld::startAnotherInstance()
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(kServiceBinary);
    process->setArguments({QStringLiteral("--home"), home()});
    process->setWorkingDirectory(workFolder());
    process->setProcessEnvironment(serviceEnvironment());
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    process->start();
    if (!process->waitForStarted(10000))
        return nullptr;
    return process;
}

SystemWorld::Run SystemWorld::finishAnotherInstance(QProcess &process, int timeoutMs)
{
    Run run;
    // The event loop inside waitFor keeps draining the child's pipe, so a talkative process does
    // not block on a full one. After a timeout finished stays false, the process is killed and its
    // exit code carries no meaning.
    run.finished = waitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    run.exitCode = process.exitCode();
    run.output = QString::fromLocal8Bit(process.readAll());
    return run;
}

// Checks at least once, even with a timeout of 0, and once more after the deadline, so a condition
// met during the last slice still counts. The event loop runs between checks instead of a sleep,
// so slots and timers of the test can be called while this waits. The time spent in a slow
// condition comes on top of the timeout.
bool SystemWorld::waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return condition();
        QEventLoop slice;
        QTimer::singleShot(kPollMs, &slice, &QEventLoop::quit);
        slice.exec();
    }
    return true;
}

// Returns the rows of the last query whether or not they matched, so a test can compare them
// itself and its failure message shows what was really there.
QList<QStringList> SystemWorld::waitForRows(const QString &statement, const QList<QStringList> &expected,
                                            const QStringList &values, int timeoutMs)
{
    QList<QStringList> found;
    waitFor([&] { return (found = pg_.rows(statement, values)) == expected; }, timeoutMs);
    return found;
}

QString SystemWorld::waitForValue(const QString &statement, const QString &expected, const QStringList &values,
                                  int timeoutMs)
{
    QString found;
    waitFor([&] { return (found = pg_.value(statement, values)) == expected; }, timeoutMs);
    return found;
}

QString SystemWorld::errorLogText() const
{
    QString text;
    // The iterator gives files in the order the folder holds them, unsorted and without
    // subfolders. The text is good for searching, not for judging the order of entries from
    // different files.
    QDirIterator files(home() + QStringLiteral("/Error"), QDir::Files);
    while (files.hasNext())
        text += readAllText(files.next());
    return text;
}

QStringList SystemWorld::errorLogLines() const
{
    return test::errorLogLines(home());
}

QString SystemWorld::serverLogText() const
{
    return readAllText(pg_.baseFolder() + QStringLiteral("/data/server.log"));
}

// Collects the passwords and keys of this world in their plain, stored and hashed forms. It
// queries the database, so the result reflects the rows at the time of the call.
QStringList SystemWorld::secrets()
{
    QStringList found{pg_.rolePassword(), pg_.superuserPassword()};
    if (!options_.smtpPassword.isEmpty())
        found << options_.smtpPassword;
    const QString stored = pg_.value(QStringLiteral("SELECT \"UserPw\" FROM \"tb_SMTPServer\""));
    if (stored != QStringLiteral("-"))
        found << stored;
    const QString installation = readAllText(InstallationSettings(home()).filePath());
    for (const QString &line : installation.split(QLatin1Char('\n'))) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Trimming also removes a CR left over from the split at LF. For Password="abc" the equals
        // sign is at 8, and the value loses its quotes to become abc. The size check keeps a lone
        // quote from being taken for a pair.
        QString value = line.mid(equals + 1).trimmed();
        if (value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')) && value.size() >= 2)
            value = value.mid(1, value.size() - 2);
        if (equals > 0 && (line.startsWith(QStringLiteral("Password")) || line.startsWith(QStringLiteral("SuperuserPassword"))
                           || line.startsWith(QStringLiteral("SmtpPasswordKey"))))
            found << value;
    }
    const QStringList digestQueries{QStringLiteral("SELECT \"DevicePw\" FROM \"tb_IPDGroup\""),
                                    QStringLiteral("SELECT \"CmdPw\" FROM \"tb_IPDGroup\""),
                                    QStringLiteral("SELECT \"Password\" FROM \"tb_SystemUser\""),
                                    QStringLiteral("SELECT \"Pw\" FROM \"tb_IPDongle\"")};
    // A digest is 32 hex characters long, so the length test passes over placeholders such as "-",
    // which would turn up in ordinary text.
    for (const QString &query : digestQueries)
        for (const QStringList &row : pg_.rows(query))
            if (row.value(0).size() == 32)
                found << row.value(0);
    // An empty entry is contained in every text, so a search for it would report a hit everywhere.
    found.removeAll(QString());
    found.removeDuplicates();
    return found;
}

} // namespace kwx::test
