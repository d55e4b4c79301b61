// Settings records: system setup, backup setting, mail server, recipients
// and web accounts.
#include "database/U_Database.h"

#include "common/TextHelpers.h"

#include "common/ErrorLog.h"
#include "common/KwxError.h"
#include "common/PrintableText.h"
#include "common/Records.h"
#include "database/InstallationSettings.h"
#include "database/Schema.h"
#include "database/SmtpPasswordProtection.h"

#include <QVariant>

namespace kwx {
namespace {

// The slot of a recipient or account row: its key read as a whole number
// 0 to 4.
int slotOfKey(const QString &key)
{
    bool ok = false;
    const int slot = key.trimmed().toInt(&ok);
    // A failed toInt leaves 0, so without this check a row whose key is "abc" would land in slot 0
    // and replace the record held there.
    if (!ok)
        raiseError(kErrorTypeMismatch);
    // The 5 is a count, not the last index: key "4" passes and key "5" raises, as does "-1".
    checkIndex(slot, 5);
    return slot;
}

// Finds the field of a record that belongs to a database column by walking the column table, whose
// entries pair a column name with a pointer to member. The match is exact, upper and lower case
// included.
template <typename Record>
QString fieldOf(const Record &record, std::span<const RecordColumn<Record>> columns, const QString &name)
{
    for (const RecordColumn<Record> &column : columns) {
        if (name == QLatin1String(column.name))
            return record.*column.field;
    }
    // An unknown name raises instead of giving an empty text, which a save would otherwise write
    // over the stored value.
    raiseError(kErrorInvalidCall);
}

// Copies the columns of the current row into the record, in table order.
template <typename Record>
void copyRow(const SqlRows &query, Record &record, std::span<const RecordColumn<Record>> columns)
{
    // Values are fetched by column name, not by position, so the order of the columns in the
    // SELECT does not matter, but each column of the table must be among those selected.
    for (const RecordColumn<Record> &column : columns)
        record.*column.field = query.value(QLatin1String(column.name)).toString();
}

} // namespace

// Reads the key on first use and keeps it in smtpPasswordKey_ for later calls. An empty result
// does not count as kept: the next call asks the installation settings again.
QByteArray U_Database::smtpPasswordKey()
{
    if (smtpPasswordKey_.isEmpty())
        smtpPasswordKey_ = InstallationSettings().smtpPasswordKey();
    return smtpPasswordKey_;
}

// Shared UPDATE behind the toSET methods that take a ChangeList. The list only names columns; the
// values come through valueOf from the record in memory. For the changes Path and DataControl of
// the backup setting the statement sets "Path"=?,"DataControl"=?,"LastDateModified"=? WHERE
// "Idx"=?, with four values bound in that order.
bool U_Database::saveSetting(const QString &member, const QString &table, const QStringList &takenColumns,
                             const ChangeList &changes, const std::function<QString(const QString &)> &valueOf,
                             const QString &keyColumn, const std::function<QString()> &keyValue)
{
    // Nothing to save counts as success, and the row keeps its old LastDateModified.
    if (changes.count() < 1)
        return true;
    // Set only by the last step in the block below, so a raise in any earlier step leaves it
    // false.
    bool saved = false;
    trapped(member, [&] {
        // A name the save does not take, or one listed twice, fails the
        // whole save before anything is written.
        if (!changes.isValidFor(takenColumns))
            raiseError(kErrorInvalidCall);
        const schema::Table *definition = schema::findTable(table);
        QStringList assignments;
        QStringList values;
        for (int i = 0; i < changes.count(); ++i) {
            // Column names in the statement come from the schema module.
            const int index = definition->columnIndex(changes.at(i));
            if (index < 0)
                raiseError(kErrorInvalidCall);
            // The schema's spelling of the name is handed on, because fieldOf behind valueOf
            // compares names exactly.
            const QString &column = definition->columns[index].name;
            assignments.append(schema::quoted(column) + QStringLiteral("=?"));
            values.append(valueOf(column));
        }
        // Written with each save, and taken from the record, not from the clock: the row gets
        // whatever time the record holds. The column must stay out of the callers' takenColumns,
        // since PostgreSQL rejects an UPDATE that assigns one column twice.
        assignments.append(schema::quoted(QStringLiteral("LastDateModified")) + QStringLiteral("=?"));
        values.append(valueOf(QStringLiteral("LastDateModified")));
        // Asked for inside the trapped block, so that a bad slot index raised by the callback is
        // handled like any other failure here. It is appended last because its placeholder stands
        // in the WHERE clause, behind all assignments.
        const QString key = keyValue();
        values.append(key);
        saved = changedOneRow(member,
                              execute(QStringLiteral("UPDATE %1 SET %2 WHERE %3=?")
                                          .arg(schema::quoted(table), assignments.join(QLatin1Char(',')), schema::quoted(keyColumn)),
                                      values),
                              QStringLiteral("row \"%1\" of %2").arg(printableText(key), schema::quoted(table)));
    });
    return saved;
}

// Reads one value of the system setup into the field passed by reference. If the key has no row
// the loop does not run and the field keeps what it held.
void U_Database::getSystemSetupValue(const QString &key, QString &field)
{
    // Rebuilds the public method's name for the log: "AutoScan" gives toGETSystemScan. Any key
    // other than the first two is reported as TempUnit, so a new key needs its own branch here and
    // in setSystemSetupValue.
    const QString member = QStringLiteral("toGETSystem") + (key == QLatin1String("AutoRefresh") ? QStringLiteral("Refresh")
                                                            : key == QLatin1String("AutoScan")  ? QStringLiteral("Scan")
                                                                                                : QStringLiteral("TempUnit"));
    trapped(member, [&] {
        SqlRows query = select(QStringLiteral("SELECT %1 FROM %2 WHERE %3=?").arg(schema::quoted("Value"), schema::quoted(schema::kSystemSetup), schema::quoted("Idx")),
                                 {key});
        while (query.next())
            field = query.value(0).toString();
    });
}

// Changes the table only: g_SystemSetup keeps its old value until one of the getters reads the row
// again. The statement runs outside trapped, unlike the read, so an exception from execute goes on
// to the caller.
bool U_Database::setSystemSetupValue(const QString &key, const QString &value)
{
    const QString member = QStringLiteral("toSETSystem") + (key == QLatin1String("AutoRefresh") ? QStringLiteral("Refresh")
                                                            : key == QLatin1String("AutoScan")  ? QStringLiteral("Scan")
                                                                                                : QStringLiteral("TempUnit"));
    return changedOneRow(member,
                         execute(QStringLiteral("UPDATE %1 SET %2=? WHERE %3=?").arg(schema::quoted(schema::kSystemSetup), schema::quoted("Value"), schema::quoted("Idx")),
                                 {value, key}),
                         QStringLiteral("row \"%1\" of %2").arg(key, schema::quoted(schema::kSystemSetup)));
}

// Fills the three setup fields with a single query. Rows with other keys are passed over, and a
// field whose row is absent keeps its value.
void U_Database::toGETSystemSetup()
{
    trapped(QStringLiteral("toGETSystemSetup"), [&] {
        SqlRows query = select(QStringLiteral("SELECT %1,%2 FROM %3").arg(schema::quoted("Idx"), schema::quoted("Value"), schema::quoted(schema::kSystemSetup)));
        while (query.next()) {
            const QString key = query.value(0).toString();
            const QString value = query.value(1).toString();
            if (key == QLatin1String("AutoRefresh"))
                g_SystemSetup.AutoRefresh = value;
            else if (key == QLatin1String("AutoScan"))
                g_SystemSetup.AutoScan = value;
            else if (key == QLatin1String("TempUnit"))
                g_SystemSetup.TempUnit = value;
        }
    });
}

void U_Database::toGETSystemRefresh()
{
    getSystemSetupValue(QStringLiteral("AutoRefresh"), g_SystemSetup.AutoRefresh);
}

void U_Database::toGETSystemScan()
{
    getSystemSetupValue(QStringLiteral("AutoScan"), g_SystemSetup.AutoScan);
}

void U_Database::toGETSystemTempUnit()
{
    getSystemSetupValue(QStringLiteral("TempUnit"), g_SystemSetup.TempUnit);
}

bool U_Database::toSETSystemRefresh(const QString &M_VAL)
{
    return setSystemSetupValue(QStringLiteral("AutoRefresh"), M_VAL);
}

bool U_Database::toSETSystemScan(const QString &M_VAL)
{
    return setSystemSetupValue(QStringLiteral("AutoScan"), M_VAL);
}

bool U_Database::toSETSystemTempUnit(const QString &M_VAL)
{
    return setSystemSetupValue(QStringLiteral("TempUnit"), M_VAL);
}

// Loads the one row whose Idx is "SystemIndex" into g_BackupSetting; without that row the record
// stays as it was.
void U_Database::toGETBackupSetting()
{
    trapped(QStringLiteral("toGETBackupSetting"), [&] {
        const schema::Table &table = *schema::findTable(schema::kBackupSetting);
        SqlRows query = select(schema::selectRowStatement(table) + QStringLiteral(" WHERE %1=? LIMIT 1").arg(schema::quoted("Idx")),
                                 {QStringLiteral("SystemIndex")});
        while (query.next()) {
            copyRow(query, g_BackupSetting, backupSettingColumns());
            // Must follow copyRow, which puts the stored form of the path into the field.
            // toSETBackupSetting applies the opposite conversion, so the two have to change
            // together.
            g_BackupSetting.Path = fromStoredBackslashes(g_BackupSetting.Path);
        }
    });
}

bool U_Database::toSETBackupSetting(const ChangeList &M_FieldChanged)
{
    // The WHERE key is the Idx held in g_BackupSetting, not the literal the getter uses, so the
    // record needs its Idx before a save can find the row.
    return saveSetting(
        QStringLiteral("toSETBackupSetting"), schema::kBackupSetting,
        {QStringLiteral("DataControl"), QStringLiteral("SystemControl"), QStringLiteral("Path")}, M_FieldChanged,
        [](const QString &column) {
            const QString value = fieldOf(g_BackupSetting, backupSettingColumns(), column);
            return column == QLatin1String("Path") ? toStoredBackslashes(value) : value;
        },
        QStringLiteral("Idx"), [] { return g_BackupSetting.Idx; });
}

// Walks the columns itself instead of calling copyRow, because UserPw has to pass through
// openedSmtpPassword while the other columns are taken as they are.
void U_Database::toGETSMTPServer()
{
    trapped(QStringLiteral("toGETSMTPServer"), [&] {
        const schema::Table &table = *schema::findTable(schema::kSMTPServer);
        SqlRows query = select(schema::selectRowStatement(table) + QStringLiteral(" WHERE %1=? LIMIT 1").arg(schema::quoted("Idx")),
                                 {QStringLiteral("SystemIndex")});
        while (query.next()) {
            for (const RecordColumn<T_SMTPServer> &column : smtpServerColumns()) {
                const QString value = query.value(QLatin1String(column.name)).toString();
                if (QLatin1String(column.name) == QLatin1String("UserPw"))
                    g_SMTPServer.*column.field = openedSmtpPassword(value);
                else
                    g_SMTPServer.*column.field = value;
            }
        }
    });
}

// Turns the stored password into the plain one for g_SMTPServer. unopenedSmtpPassword_ remembers
// the last stored text that could not be opened, so repeated reads of the same row log the failure
// once. Any successful read clears it, and a later failure is logged again.
QString U_Database::openedSmtpPassword(const QString &stored)
{
    // A text without the protected form is taken as the plain password. It stays that way in the
    // table until a save lists UserPw.
    if (!isProtectedSmtpPassword(stored)) {
        unopenedSmtpPassword_.clear();
        return stored;
    }
    try {
        // The key is fetched inside the try as well, so a key that cannot be read ends in the same
        // empty password and log entry as a text that cannot be opened.
        const QString plain = unprotectSmtpPassword(stored, smtpPasswordKey());
        unopenedSmtpPassword_.clear();
        return plain;
    } catch (const std::exception &error) {
        // The rest of the row still loads: without its interval every alarm
        // decision would fail, and no alarm mail would be queued at all. A
        // send then fails at the server's login and is logged as such.
        if (stored != unopenedSmtpPassword_) {
            unopenedSmtpPassword_ = stored;
            // A KwxError brings its own number and description; any other exception is logged
            // under number 0 with its what() text.
            const auto *own = dynamic_cast<const KwxError *>(&error);
            logError(QStringLiteral("toGETSMTPServer"), own ? own->number() : 0,
                     (own ? own->description() : QString::fromUtf8(error.what()))
                         + QStringLiteral("; the SMTP password is left empty until it is typed again"));
        }
        // The stored text is not touched by this: a save that leaves UserPw out of its changes
        // keeps it in the table.
        return QString();
    }
}

bool U_Database::toSETSMTPServer(const ChangeList &M_FieldChanged)
{
    return saveSetting(
        QStringLiteral("toSETSMTPServer"), schema::kSMTPServer,
        {QStringLiteral("Enable"), QStringLiteral("SMTPServer"), QStringLiteral("SMTPPort"), QStringLiteral("POP3Server"),
         QStringLiteral("POP3Port"), QStringLiteral("UserEmail"), QStringLiteral("UserName"), QStringLiteral("UserPw"),
         QStringLiteral("Interval")},
        M_FieldChanged,
        [this](const QString &column) {
            // Runs while saveSetting collects the values, before the UPDATE. If the key or the
            // protection raises, no column of this save is written. The key is needed only when
            // UserPw is among the changes.
            const QString value = fieldOf(g_SMTPServer, smtpServerColumns(), column);
            // The plain password never reaches the table.
            return column == QLatin1String("UserPw") ? protectSmtpPassword(value, smtpPasswordKey()) : value;
        },
        QStringLiteral("Idx"), [] { return g_SMTPServer.Idx; });
}

// The rows come in no fixed order, which does no harm because each one goes to the slot its
// RecipientID names. Slots without a row keep their contents, and a bad key ends the loop with the
// earlier rows already copied.
void U_Database::toGETSMTPRecipient()
{
    trapped(QStringLiteral("toGETSMTPRecipient"), [&] {
        const schema::Table &table = *schema::findTable(schema::kSMTPRecipient);
        SqlRows query = select(schema::selectRowStatement(table) + QStringLiteral(" LIMIT 5"));
        while (query.next()) {
            const int slot = slotOfKey(query.value(QStringLiteral("RecipientID")).toString());
            copyRow(query, g_SMTPRecipient(slot), smtpRecipientColumns());
        }
    });
}

// The slot is looked up when the callbacks run, so an index outside the slots raises inside
// saveSetting before anything is written.
bool U_Database::toSETSMTPRecipient(int M_RecipientID, const ChangeList &M_FieldChanged)
{
    return saveSetting(
        QStringLiteral("toSETSMTPRecipient"), schema::kSMTPRecipient, {QStringLiteral("EmailAddress")}, M_FieldChanged,
        [M_RecipientID](const QString &column) {
            return fieldOf(g_SMTPRecipient(M_RecipientID), smtpRecipientColumns(), column);
        },
        QStringLiteral("RecipientID"), [M_RecipientID] { return g_SMTPRecipient(M_RecipientID).RecipientID; });
}

// Loads web accounts into their slots. Reading a single slot relies on the record in memory
// already holding its SystemUserID, because that is the value the query looks for.
void U_Database::toGETSystemUser(int M_Level)
{
    trapped(QStringLiteral("toGETSystemUser"), [&] {
        const schema::Table &table = *schema::findTable(schema::kSystemUser);
        // One slot reads the row of the slot's key (the slot index raises
        // outside 0 to 4); 99 reads all five in key order.
        SqlRows query = M_Level == 99
                            ? select(schema::selectRowStatement(table)
                                     + QStringLiteral(" ORDER BY %1 COLLATE \"C\" ASC LIMIT 5")
                                           .arg(schema::quoted(QStringLiteral("SystemUserID"))))
                            : select(schema::selectRowStatement(table)
                                         + QStringLiteral(" WHERE %1=?").arg(schema::quoted(QStringLiteral("SystemUserID"))),
                                     {g_SystemUser(M_Level).SystemUserID});
        while (query.next()) {
            // The slot comes from the key in the row, not from M_Level, so both kinds of read
            // place rows alike.
            const int slot = slotOfKey(query.value(QStringLiteral("SystemUserID")).toString());
            copyRow(query, g_SystemUser(slot), systemUserColumns());
        }
    });
}

// SystemUserID is not among the columns taken, so a save cannot move an account to another key; it
// only selects the row.
bool U_Database::toSETSystemUser(int M_SystemUserID, const ChangeList &M_FieldChanged)
{
    return saveSetting(
        QStringLiteral("toSETSystemUser"), schema::kSystemUser,
        {QStringLiteral("Enable"), QStringLiteral("UserID"), QStringLiteral("Password"), QStringLiteral("SystemCreated")},
        M_FieldChanged,
        [M_SystemUserID](const QString &column) {
            return fieldOf(g_SystemUser(M_SystemUserID), systemUserColumns(), column);
        },
        QStringLiteral("SystemUserID"), [M_SystemUserID] { return g_SystemUser(M_SystemUserID).SystemUserID; });
}

} // namespace kwx
