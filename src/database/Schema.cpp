/*
 * Describes the database as data and derives the SQL texts and the first rows from it. The single
 * tables sit in one list; the three per-group kinds come from shared builders that take the full
 * table name. Statement builders pass each table and column name through quoted(), which looks it
 * up in a set filled from allTables(), so a new table or column has to be added to the builders
 * before a statement can mention it. Rows are string lists matched to columns by position, which
 * ties column order, defaultRows() and the INSERT and SELECT texts together. The shared
 * definitions are function-local statics, built on first use.
 */
#include "database/Schema.h"

#include "common/KwxError.h"
#include "common/TextHelpers.h"

#include <QDir>
#include <QSet>

namespace kwx::schema {
namespace {

// The eighteen fan-unit columns from Name to ChangedStatus, shared by the
// unit table and both log tables.
QList<Column> unitStateColumns()
{
    // Order counts as much as content: rows are written and read by position, so a column added
    // here moves the ones behind it in the unit table and in both kinds of log table at once.
    // Widths are VARCHAR lengths in characters, and PostgreSQL refuses longer text instead of
    // cutting it, save for trailing spaces.
    return {
        {QStringLiteral("Name"), 16},
        {QStringLiteral("Location"), 16},
        {QStringLiteral("ManufacturingCode"), 16},
        {QStringLiteral("Model"), 32},
        {QStringLiteral("RealTimeClock"), 19},
        {QStringLiteral("CFM"), 1},
        {QStringLiteral("FanUnitLayout"), 16},
        {QStringLiteral("TempUnit"), 1},
        {QStringLiteral("TotalNumberOfFan"), 5},
        {QStringLiteral("EventPointer"), 3},
        {QStringLiteral("LogInterval"), 5},
        {QStringLiteral("FanUnitStatus"), 1},
        {QStringLiteral("SearchStatus"), 1},
        {QStringLiteral("RTCStatus"), 1},
        {QStringLiteral("FanStatus"), 1},
        {QStringLiteral("TStatus"), 1},
        {QStringLiteral("MaintenanceStatus"), 1},
        {QStringLiteral("ChangedStatus"), 1},
    };
}

// Copied into the tables when singleTables() first runs, not at program start. A call to
// singleTables() from a static initialiser in another source file could come before this constant
// is constructed.
const Column kLastDateModified{QStringLiteral("LastDateModified"), 19};

// Idx is the primary key, so a setting name occurs once per table and a second insert of the same
// name fails. Values longer than 25 characters do not fit these tables.
Table keyValueTable(const QString &name)
{
    return {name, {{QStringLiteral("Idx"), 25}, {QStringLiteral("Value"), 25}}, QStringLiteral("Idx"), {}};
}

// One shape serves tb_SystemEvent and the event table of each group, so a row in column order fits
// either. There is no foreign key, which lets an event be stored whatever rows the other tables
// hold.
Table makeEventTable(const QString &name)
{
    return {name,
            {{QStringLiteral("Idx"), 25},
             {QStringLiteral("Date"), 10},
             {QStringLiteral("Time"), 8},
             {QStringLiteral("Event"), 50},
             {QStringLiteral("Description"), 5000},
             {QStringLiteral("Result"), 1},
             {QStringLiteral("Remark"), 100}},
            QStringLiteral("Idx"),
            {}};
}

// A log row carries its own copy of the unit's state and of the sensor's values instead of
// pointing to them. Without a foreign key it stays as it was written when the unit's row later
// changes or goes.
Table makeFanUnitLogTable(const QString &name)
{
    QList<Column> columns{{QStringLiteral("Idx"), 25},
                          {QStringLiteral("Date"), 10},
                          {QStringLiteral("Time"), 8},
                          {QStringLiteral("FanUnitLevel"), 2}};
    // The shared columns start at index 4 here, so Name is 4 and ChangedStatus is 21.
    columns += unitStateColumns();
    // The prefix keeps names apart within one table: Location is already among the shared unit
    // columns, and CREATE TABLE refuses a repeated column name. With 4 + 18 columns before it,
    // Sensor_SensorControl has index 22 and Sensor_Location 24, of 31 columns in all.
    columns += QList<Column>{{QStringLiteral("Sensor_SensorControl"), 1},
                             {QStringLiteral("Sensor_CFMControl"), 1},
                             {QStringLiteral("Sensor_Location"), 16},
                             {QStringLiteral("Sensor_TempReading"), 4},
                             {QStringLiteral("Sensor_TempAlarm"), 4},
                             {QStringLiteral("Sensor_TempAlert"), 4},
                             {QStringLiteral("Sensor_TempLow"), 4},
                             {QStringLiteral("Sensor_SensorStatus"), 1},
                             {QStringLiteral("Sensor_TempReadingStatus"), 1}};
    return {name, columns, QStringLiteral("Idx"), {}};
}

// Differs from the unit log in its FanLevel column, which moves the shared columns to indexes 5 to
// 22, and in ending with the values of one fan. An index taken from one log kind must not be used
// on the other.
Table makeFanLogTable(const QString &name)
{
    QList<Column> columns{{QStringLiteral("Idx"), 25},
                          {QStringLiteral("Date"), 10},
                          {QStringLiteral("Time"), 8},
                          {QStringLiteral("FanUnitLevel"), 2},
                          {QStringLiteral("FanLevel"), 2}};
    columns += unitStateColumns();
    // LogInterval and FanStatus exist both for the unit and for the fan, so the fan's values need
    // the prefix. They take indexes 23 to 27.
    columns += QList<Column>{{QStringLiteral("Fan_FanConnection"), 1},
                             {QStringLiteral("Fan_FanStatus"), 1},
                             {QStringLiteral("Fan_FanONOFF"), 1},
                             {QStringLiteral("Fan_FanSpeed"), 1},
                             {QStringLiteral("Fan_LogInterval"), 5}};
    return {name, columns, QStringLiteral("Idx"), {}};
}

// The order of the appends is the creation order. PostgreSQL refuses a foreign key to a table that
// does not exist yet, so kIPDGroup has to come before kIPDongle and kFanUnit, and kFanUnit before
// kFan and kSensor. A new table belongs behind those it refers to.
QList<Table> buildSingleTables()
{
    QList<Table> tables;

    // GroupID is what the dongle and fan unit tables refer to, so a group's row must be there
    // before theirs. The 15 characters of IPAddress just hold the longest dotted IPv4 address,
    // 255.255.255.255.
    tables.append({kIPDGroup,
                   {{QStringLiteral("GroupID"), 2},
                    {QStringLiteral("GroupLevel"), 2},
                    {QStringLiteral("CmdPwControl"), 1},
                    {QStringLiteral("CmdPw"), 50},
                    {QStringLiteral("Enable"), 1},
                    {QStringLiteral("IPAddress"), 15},
                    {QStringLiteral("DevicePw"), 50},
                    {QStringLiteral("ConnStatus"), 1},
                    {QStringLiteral("SearchStatus"), 1},
                    {QStringLiteral("PwStatus"), 1},
                    {QStringLiteral("FanStatus"), 1},
                    {QStringLiteral("TStatus"), 1},
                    {QStringLiteral("MaintenanceStatus"), 1},
                    kLastDateModified},
                   QStringLiteral("GroupID"),
                   {}});

    tables.append({kIPDongle,
                   {{QStringLiteral("GroupID"), 2},
                    {QStringLiteral("GroupLevel"), 2},
                    {QStringLiteral("Name"), 16},
                    {QStringLiteral("Pw"), 50},
                    {QStringLiteral("Location"), 16},
                    {QStringLiteral("DHCP"), 1},
                    {QStringLiteral("IPAddress"), 15},
                    {QStringLiteral("Subnet"), 15},
                    {QStringLiteral("Gateway"), 15},
                    {QStringLiteral("Port"), 5},
                    {QStringLiteral("SerialNumber"), 16},
                    {QStringLiteral("MACAddress"), 17},
                    {QStringLiteral("Firmware"), 16},
                    kLastDateModified},
                   QStringLiteral("GroupLevel"),
                   {{QStringLiteral("GroupID"), kIPDGroup, QStringLiteral("GroupID")}}});

    // Put together in steps because the shared columns sit in the middle: 3 keys and levels, 18
    // shared columns and the date make 22.
    QList<Column> unitColumns{{QStringLiteral("FanUnitID"), 4},
                              {QStringLiteral("GroupID"), 2},
                              {QStringLiteral("FanUnitLevel"), 2}};
    unitColumns += unitStateColumns();
    unitColumns.append(kLastDateModified);
    tables.append({kFanUnit,
                   unitColumns,
                   QStringLiteral("FanUnitID"),
                   {{QStringLiteral("GroupID"), kIPDGroup, QStringLiteral("GroupID")}}});

    // FanUnitID has the same width here, in kSensor and in kFanUnit, so a unit's key fits wherever
    // it is referred to. Keep the three equal when one changes.
    tables.append({kFan,
                   {{QStringLiteral("FanID"), 6},
                    {QStringLiteral("FanUnitID"), 4},
                    {QStringLiteral("FanLevel"), 2},
                    {QStringLiteral("FanConnection"), 1},
                    {QStringLiteral("FanStatus"), 1},
                    {QStringLiteral("FanONOFF"), 1},
                    {QStringLiteral("FanSpeed"), 1},
                    {QStringLiteral("LogInterval"), 5},
                    kLastDateModified},
                   QStringLiteral("FanID"),
                   {{QStringLiteral("FanUnitID"), kFanUnit, QStringLiteral("FanUnitID")}}});

    tables.append({kSensor,
                   {{QStringLiteral("SensorID"), 6},
                    {QStringLiteral("FanUnitID"), 4},
                    {QStringLiteral("SensorLevel"), 2},
                    {QStringLiteral("SensorControl"), 1},
                    {QStringLiteral("CFMControl"), 1},
                    {QStringLiteral("Location"), 16},
                    {QStringLiteral("TempReading"), 4},
                    {QStringLiteral("TempAlarm"), 4},
                    {QStringLiteral("TempAlert"), 4},
                    {QStringLiteral("TempLow"), 4},
                    {QStringLiteral("SensorStatus"), 1},
                    {QStringLiteral("TempReadingStatus"), 1},
                    kLastDateModified},
                   QStringLiteral("SensorID"),
                   {{QStringLiteral("FanUnitID"), kFanUnit, QStringLiteral("FanUnitID")}}});

    tables.append(keyValueTable(kSystemStatus));

    tables.append({kRequest,
                   {{QStringLiteral("RequestID"), 25},
                    {QStringLiteral("Input"), 5000},
                    {QStringLiteral("Output"), 5000},
                    {QStringLiteral("Status"), 1},
                    {QStringLiteral("Timeout"), 5},
                    {QStringLiteral("UserID"), 16},
                    kLastDateModified},
                   QStringLiteral("RequestID"),
                   {}});

    tables.append(keyValueTable(kProcess));

    tables.append({kSystemUser,
                   {{QStringLiteral("SystemUserID"), 16},
                    {QStringLiteral("Enable"), 1},
                    {QStringLiteral("UserID"), 16},
                    {QStringLiteral("Password"), 32},
                    {QStringLiteral("SystemCreated"), 1},
                    kLastDateModified},
                   QStringLiteral("SystemUserID"),
                   {}});

    tables.append({kSystemUserLoggedin,
                   {{QStringLiteral("Passport"), 100},
                    {QStringLiteral("SystemUserID"), 16},
                    {QStringLiteral("Status"), 1},
                    kLastDateModified},
                   QStringLiteral("Passport"),
                   {}});

    tables.append(keyValueTable(kSystemSetup));

    tables.append({kBackupSetting,
                   {{QStringLiteral("Idx"), 25},
                    {QStringLiteral("DataControl"), 1},
                    {QStringLiteral("SystemControl"), 1},
                    {QStringLiteral("Path"), 5000},
                    kLastDateModified},
                   QStringLiteral("Idx"),
                   {}});

    // UserPw holds the protected form of a password of up to 16 characters
    // (prefix, nonce, ciphertext and tag in base64: well under 128).
    tables.append({kSMTPServer,
                   {{QStringLiteral("Idx"), 25},
                    {QStringLiteral("Enable"), 1},
                    {QStringLiteral("SMTPServer"), 15},
                    {QStringLiteral("SMTPPort"), 5},
                    {QStringLiteral("POP3Server"), 15},
                    {QStringLiteral("POP3Port"), 5},
                    {QStringLiteral("UserEmail"), 256},
                    {QStringLiteral("UserName"), 256},
                    {QStringLiteral("UserPw"), 128},
                    {QStringLiteral("Interval"), 5},
                    kLastDateModified},
                   QStringLiteral("Idx"),
                   {}});

    tables.append({kSMTPRecipient,
                   {{QStringLiteral("RecipientID"), 2}, {QStringLiteral("EmailAddress"), 256}, kLastDateModified},
                   QStringLiteral("RecipientID"),
                   {}});

    tables.append({kSMTPList,
                   {{QStringLiteral("Idx"), 25}, {QStringLiteral("FileName"), 5000}, kLastDateModified},
                   QStringLiteral("Idx"),
                   {}});

    tables.append(makeEventTable(kSystemEvent));
    return tables;
}

// Pads to at least two characters with zeros: 7 gives "07" and 12 gives "12". A number of three
// digits would come out whole, and isGroupLevel() would then refuse it.
QString twoDigits(int number)
{
    return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
}

} // namespace

QStringList Table::columnNames() const
{
    QStringList names;
    names.reserve(columns.size());
    for (const Column &column : columns)
        names.append(column.name);
    return names;
}

bool Table::hasColumn(const QString &column) const
{
    return columnIndex(column) >= 0;
}

// The index also fits a row read with selectRowStatement() and a row of defaultRows(), since both
// follow the order of `columns`. Check for -1 before using it as a list index.
int Table::columnIndex(const QString &column) const
{
    for (int i = 0; i < columns.size(); ++i) {
        if (columns[i].name == column)
            return i;
    }
    return -1;
}

// The reference is to a static list, so findTable() can hand out pointers into it that stay valid
// for the rest of the run.
const QList<Table> &singleTables()
{
    static const QList<Table> tables = buildSingleTables();
    return tables;
}

// The suffix becomes part of a table name, so it is checked first: "07" is taken, while "7", "00"
// and "31" raise the error. Unlike the shared definitions of eventTable() and its siblings, these
// tables carry the real name of their group and can be created as they are.
QList<Table> groupTables(const QString &groupLevel)
{
    if (!isGroupLevel(groupLevel))
        raiseError(kErrorSubscriptOutOfRange);
    return {makeEventTable(kEventIPDGroupPrefix + groupLevel),
            makeFanUnitLogTable(kFanUnitLogGroupPrefix + groupLevel),
            makeFanLogTable(kFanLogGroupPrefix + groupLevel)};
}

// The single tables come first, then 3 tables for each of the 30 groups: 16 + 90 = 106. This makes
// a new list at each call; knownNames() keeps the names from one such call.
QList<Table> allTables()
{
    QList<Table> tables = singleTables();
    for (int group = 1; group <= kGroupCount; ++group)
        tables += groupTables(twoDigits(group));
    return tables;
}

// For a per-group name the definition found is the shared one, whose own name ends in "01":
// "tb_FanLogGroup07" gives a table named "tb_FanLogGroup01". Pass the wanted name to
// insertRowStatement() or selectRowStatement() as well, or the statement goes to group 01. The
// pointer belongs to this module and must not be deleted.
const Table *findTable(const QString &name)
{
    for (const Table &table : singleTables()) {
        if (table.name == name)
            return &table;
    }
    // Holding references is enough, because the prefixes are constants and the definitions are
    // statics that outlive the call. The address returned below is therefore not one of a local
    // copy.
    struct Kind {
        const QString &prefix;
        const Table &table;
    };
    const Kind kinds[] = {{kEventIPDGroupPrefix, eventTable()},
                          {kFanUnitLogGroupPrefix, fanUnitLogTable()},
                          {kFanLogGroupPrefix, fanLogTable()}};
    for (const Kind &kind : kinds) {
        // The length test comes first and leaves exactly two characters for the level. For
        // "tb_FanLogGroup07" that is 14 + 2 = 16, so a suffix of "7" or "007" does not match.
        if (name.size() == kind.prefix.size() + 2 && name.startsWith(kind.prefix)
            && isGroupLevel(name.right(2))) {
            return &kind.table;
        }
    }
    return nullptr;
}

// Index 0 gives "01" and index 29 gives "30". checkIndex() must run before the text is made, as
// the table name functions below add the result to their prefix without another check.
QString groupLevelOfIndex(int groupIndex)
{
    checkIndex(groupIndex, kGroupCount);
    return twoDigits(groupIndex + 1);
}

bool isGroupLevel(const QString &text)
{
    // The length is tested first, so the two characters can be read without running past the end
    // of a shorter text.
    if (text.size() != 2 || !text[0].isDigit() || !text[1].isDigit())
        return false;
    if (text[0].unicode() > '9' || text[1].unicode() > '9') // other scripts' digits
        return false;
    // Two plain digits can still be "00" or 31 to 99, which the range test turns away.
    const int level = text.toInt();
    return level >= 1 && level <= kGroupCount;
}

// Index 4 gives "tb_EventIPDGroup05". The result is one of the names of allTables(), so quoted()
// accepts it.
QString eventTableName(int groupIndex)
{
    return kEventIPDGroupPrefix + groupLevelOfIndex(groupIndex);
}

QString fanUnitLogTableName(int groupIndex)
{
    return kFanUnitLogGroupPrefix + groupLevelOfIndex(groupIndex);
}

QString fanLogTableName(int groupIndex)
{
    return kFanLogGroupPrefix + groupLevelOfIndex(groupIndex);
}

// Use this for the columns of an event table and give the group's own table name separately. The
// same holds for the two log definitions that follow.
const Table &eventTable()
{
    static const Table table = makeEventTable(kEventIPDGroupPrefix + QStringLiteral("01"));
    return table;
}

const Table &fanUnitLogTable()
{
    static const Table table = makeFanUnitLogTable(kFanUnitLogGroupPrefix + QStringLiteral("01"));
    return table;
}

const Table &fanLogTable()
{
    static const Table table = makeFanLogTable(kFanLogGroupPrefix + QStringLiteral("01"));
    return table;
}

namespace {

// The quotes are needed for more than odd characters: PostgreSQL folds unquoted names to lower
// case, so tb_IPDGroup without them would be looked up as tb_ipdgroup. A name such as a"b becomes
// "a""b".
QString escapedIdentifier(const QString &name)
{
    QString inner = name;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

// Every table and column name of the database.
const QSet<QString> &knownNames()
{
    // Filled once, on the first call of quoted(). The functions used here must not call quoted()
    // themselves, because entering the initialisation of a static again while it still runs is
    // undefined behaviour.
    static const QSet<QString> names = [] {
        QSet<QString> made;
        for (const Table &table : allTables()) {
            made.insert(table.name);
            for (const Column &column : table.columns)
                made.insert(column.name);
        }
        return made;
    }();
    return names;
}

} // namespace

QString quoted(const QString &name)
{
    // Statement texts carry names of this module and nothing else, so no
    // outside text can become part of a statement.
    if (!knownNames().contains(name))
        raiseError(kErrorInvalidCall, QStringLiteral("a name outside the database schema"));
    return escapedIdentifier(name);
}

QString quotedServerObject(const QString &name)
{
    return escapedIdentifier(name);
}

// Naming the columns, rather than relying on the table's order in the server, is what lets a row's
// positions match columnIndex().
QString quotedColumnList(const Table &table)
{
    QStringList names;
    for (const Column &column : table.columns)
        names.append(quoted(column.name));
    return names.join(QLatin1Char(','));
}

// For kSystemStatus this gives CREATE TABLE "tb_SystemStatus" ("Idx" VARCHAR(25) NOT NULL, "Value"
// VARCHAR(25) NOT NULL, PRIMARY KEY ("Idx")). Tables have to be created in the order of
// allTables() for the references to resolve.
QString createTableStatement(const Table &table)
{
    QStringList parts;
    for (const Column &column : table.columns)
        parts.append(QStringLiteral("%1 VARCHAR(%2) NOT NULL").arg(quoted(column.name)).arg(column.width));
    parts.append(QStringLiteral("PRIMARY KEY (%1)").arg(quoted(table.primaryKey)));
    for (const ForeignKey &key : table.foreignKeys) {
        // The three names go into one arg() call, which fills the places in a single pass, so
        // inserted text is not searched for place marks again.
        parts.append(QStringLiteral("FOREIGN KEY (%1) REFERENCES %2 (%3)")
                         .arg(quoted(key.column), quoted(key.referencedTable), quoted(key.referencedColumn)));
    }
    return QStringLiteral("CREATE TABLE %1 (%2)").arg(quoted(table.name), parts.join(QStringLiteral(", ")));
}

// The columns come from `table` and the target from `tableName`, so one definition serves 30
// tables. The override goes through quoted() too, and a name outside the schema raises an error
// before anything is sent.
QString insertRowStatement(const Table &table, const QString &tableName)
{
    // One mark per column: two columns give VALUES (?,?). ScopedConnection turns them into $1 and
    // $2, and the server refuses the statement when the number of values differs.
    QStringList marks;
    for (int i = 0; i < table.columns.size(); ++i)
        marks.append(QStringLiteral("?"));
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(quoted(tableName.isEmpty() ? table.name : tableName), quotedColumnList(table), marks.join(QLatin1Char(',')));
}

QString selectRowStatement(const Table &table, const QString &tableName)
{
    return QStringLiteral("SELECT %1 FROM %2")
        .arg(quotedColumnList(table), quoted(tableName.isEmpty() ? table.name : tableName));
}

// The table is chosen by its name, and one that matches no branch gives an empty list, not an
// error. Each row must have as many entries as its table has columns, so a column added to one of
// these tables needs an entry at the same position here.
QList<QStringList> defaultRows(const Table &table, const DefaultRowValues &values)
{
    const QString &now = values.now;
    const QString &digest = values.defaultPasswordDigest;
    QList<QStringList> rows;

    // One row per group, with GroupID and GroupLevel both "01" to "30". These keys must be in
    // place before dongle or fan unit rows can refer to them.
    if (table.name == kIPDGroup) {
        for (int group = 1; group <= kGroupCount; ++group) {
            const QString level = twoDigits(group);
            rows.append({level, level, QStringLiteral("0"), digest, QStringLiteral("0"), QStringLiteral("0.0.0.0"),
                         QStringLiteral("-"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"),
                         QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"), now});
        }
    } else if (table.name == kSystemStatus) {
        rows = {{QStringLiteral("Service"), QStringLiteral("0")},
                {QStringLiteral("Brindlecastle"), QStringLiteral("0")},
                {QStringLiteral("Model"), QStringLiteral("KWX-02")},
                {QStringLiteral("Version"), QStringLiteral("Q115V1")},
                {QStringLiteral("Timezone"), QStringLiteral("-")}};
    } else if (table.name == kSystemUser) {
        // User "00" is the one row created enabled and with the default digest; "01" to "04"
        // follow with Enable at "0".
        rows.append({QStringLiteral("00"), QStringLiteral("1"), QStringLiteral("admin"), digest, QStringLiteral("1"), now});
        for (int user = 1; user <= 4; ++user)
            rows.append({twoDigits(user), QStringLiteral("0"), QString(""), QString(""), QStringLiteral("0"), now});
    } else if (table.name == kSystemSetup) {
        rows = {{QStringLiteral("AutoRefresh"), QStringLiteral("10")},
                {QStringLiteral("AutoScan"), QStringLiteral("5")},
                {QStringLiteral("TempUnit"), QStringLiteral("0")}};
    } else if (table.name == kBackupSetting) {
        // The program folder with a closing separator, in the stored form.
        const QString folder = QDir::toNativeSeparators(values.programFolder) + QDir::separator();
        // The separator is added without looking at the end of the folder, so programFolder has to
        // come without one: "/opt/kwx02" becomes "/opt/kwx02/" on Linux.
        rows.append({QStringLiteral("SystemIndex"), QStringLiteral("1"), QStringLiteral("0"), toStoredBackslashes(folder), now});
    } else if (table.name == kSMTPServer) {
        rows.append({QStringLiteral("SystemIndex"), QStringLiteral("0"), QStringLiteral("192.168.0.1"), QStringLiteral("25"),
                     QStringLiteral("192.168.0.1"), QStringLiteral("110"), values.senderAddress,
                     QStringLiteral("User name"), QStringLiteral("-"), QStringLiteral("600"), now});
    } else if (table.name == kSMTPRecipient) {
        // Five rows, "00" to "04", exist from the start, so later code can update a recipient by
        // its key instead of inserting one.
        for (int recipient = 0; recipient <= 4; ++recipient)
            rows.append({twoDigits(recipient), QString(""), now});
    }
    return rows;
}

} // namespace kwx::schema
