/*
 * Finds out whether a login could work with the service's tables in a database, and words the
 * first obstacle for the user; it only reads. The superuser session answers for roles, settings
 * and databases, while the examined session reads the catalogs of the database it is connected to.
 * The login's effective search_path decides which tables lookUp finds, and their oids then tie
 * together the checks of definition, row security, triggers and privileges. examine stops at the
 * first lack, and its later steps rely on what the earlier ones have ruled out.
 */
#include "database/CreationChecks.h"

#include "database/Schema.h"

#include <QMap>
#include <QSet>

namespace kwx::creation {
namespace {

// A boolean setting's text as the server reads it.
bool isOn(const QString &value)
{
    // The server accepts shortened words, so "t", "tr" and "y" count as on. The test for an empty
    // text is needed because every string starts with the empty one.
    const QString text = value.trimmed().toLower();
    return text == QLatin1String("on") || text == QLatin1String("1")
           || (!text.isEmpty() && (QStringLiteral("true").startsWith(text) || QStringLiteral("yes").startsWith(text)));
}

QString quotedName(const QString &name)
{
    return schema::quotedServerObject(name);
}

// What the service does on every one of its tables, in the order a missing
// one is named.
const QStringList &tablePrivileges()
{
    // The order matters beyond messages: examine builds one answer column per entry and reads them
    // back by position.
    static const QStringList privileges{QStringLiteral("SELECT"), QStringLiteral("INSERT"), QStringLiteral("UPDATE"),
                                        QStringLiteral("DELETE")};
    return privileges;
}

// One table of the schema as the login's sessions find it.
struct FoundTable {
    QString schemaName;
    // Kept as text, since it serves only as the key into the maps built from the catalog queries.
    QString oid;
};

// Each table of the schema ends up either in found or in missing; elsewhere repeats those of the
// missing ones that some schema outside the path holds.
struct Lookup {
    QStringList pathSchemas;               // existing schemas of the path, in order
    QMap<QString, FoundTable> found;       // table -> where the path finds it
    QList<std::pair<QString, QString>> elsewhere; // table, a schema outside the path holding it; creation order
    QList<schema::Table> missing;          // in creation order
};

// Resolves the table names the way the server would for the given path and login, not for the
// session's own. The session must be connected to the database in question, because pg_namespace
// and pg_class describe just the current one.
Lookup lookUp(ScopedConnection &session, const QString &searchPath, const QString &login)
{
    Lookup lookup;
    QSet<QString> existing;
    // A path may name schemas that do not exist. The server passes over them, so they must not
    // count when the schema for new tables is chosen.
    for (const QStringList &row : session.rows(QStringLiteral("SELECT nspname FROM pg_namespace")))
        existing.insert(row.value(0));
    for (QString name : searchPathNames(searchPath)) {
        // With the path "$user", public and a login that has no schema of its own name,
        // pathSchemas becomes just public. The loop variable is a copy so that it can be replaced
        // here.
        if (name == QLatin1String("$user"))
            name = login;
        if (existing.contains(name) && !lookup.pathSchemas.contains(name))
            lookup.pathSchemas.append(name);
    }
    QMap<QString, QMap<QString, QString>> bySchema; // schema -> table -> oid
    // Takes ordinary and partitioned tables; a view of the same name does not count as the table.
    // The prefix merely narrows the result, and the exact names are compared below.
    for (const QStringList &row : session.rows(QStringLiteral(
             "SELECT n.nspname, c.relname, c.oid::text FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
             "WHERE c.relkind IN ('r', 'p') AND c.relname LIKE 'tb%' AND n.nspname NOT IN ('pg_catalog', "
             "'information_schema') AND n.nspname NOT LIKE 'pg_temp%' AND n.nspname NOT LIKE 'pg_toast%'")))
        bySchema[row.value(0)].insert(row.value(1), row.value(2));
    for (const schema::Table &table : schema::allTables()) {
        bool found = false;
        // The first schema of the path that holds the table wins and hides a table of the same
        // name in a later one, hence the break.
        for (const QString &schemaName : std::as_const(lookup.pathSchemas)) {
            const auto tables = bySchema.constFind(schemaName);
            if (tables != bySchema.constEnd() && tables->contains(table.name)) {
                lookup.found.insert(table.name, {schemaName, tables->value(table.name)});
                found = true;
                break;
            }
        }
        if (found)
            continue;
        lookup.missing.append(table);
        // The map is sorted by schema name, so when several schemas outside the path hold the
        // table, the first by name is reported.
        for (auto tables = bySchema.constBegin(); tables != bySchema.constEnd(); ++tables)
            if (!lookup.pathSchemas.contains(tables.key()) && tables->contains(table.name)) {
                lookup.elsewhere.append({table.name, tables.key()});
                break;
            }
    }
    return lookup;
}

// The role a privilege is checked for, as a bound value: the login, or
// PUBLIC for a login not made yet.
QString grantee(const DatabaseCreation &creation, bool loginExists)
{
    // A login that is yet to be made holds no grants of its own, so what PUBLIC may do is what it
    // could do. The server's functions take "public" in place of a role name.
    return loginExists ? creation.role : QStringLiteral("public");
}

// has_*_privilege for the login; in a database it will own also what the
// owner of a database holds.
QString privilegeTest(const QString &function, const QString &object, const QString &privilege, bool newDatabase)
{
    // For has_table_privilege, c.oid and SELECT this gives has_table_privilege(?::name, c.oid,
    // 'SELECT'). The owner's half names its role as a literal, so either form needs exactly one
    // bound value.
    QString test = QStringLiteral("%1(?::name, %2, '%3')").arg(function, object, privilege);
    if (newDatabase)
        test = QStringLiteral("(%1 OR %2('pg_database_owner', %3, '%4'))").arg(test, function, object, privilege);
    return test;
}

// The first difference of the table `oid` from its definition; "" when none.
QString tableDifference(const schema::Table &table, const QList<QStringList> &columns, const QStringList &primaryKey)
{
    // Checks run in a fixed order: missing or deviating columns in the order of the definition,
    // then unknown columns in the order of the table, then the primary key. The position of a
    // column in the table does not matter.
    QMap<QString, QStringList> present; // name -> [is varchar, width, type text, not null]
    QStringList order;
    for (const QStringList &column : columns) {
        present.insert(column.value(0), column.mid(1));
        order.append(column.value(0));
    }
    for (const schema::Column &column : table.columns) {
        const auto found = present.constFind(column.name);
        if (found == present.constEnd())
            return QStringLiteral("column %1 is missing").arg(schema::quoted(column.name));
        // A varchar without a length arrives with width -1 and so differs from any defined width,
        // although its type is right.
        if (!isTrue(found->value(0)) || found->value(1).toInt() != column.width)
            return QStringLiteral("column %1 is %2, not character varying(%3)")
                .arg(schema::quoted(column.name), found->value(2))
                .arg(column.width);
        if (!isTrue(found->value(3)))
            return QStringLiteral("column %1 accepts NULL (it is NOT NULL)").arg(schema::quoted(column.name));
    }
    for (const QString &name : std::as_const(order))
        if (!table.hasColumn(name))
            return QStringLiteral("it has a column %1 that the service does not know").arg(quotedName(name));
    // The whole list is compared, so a key over two columns differs even when the expected column
    // is one of them.
    if (primaryKey != QStringList{table.primaryKey}) {
        if (primaryKey.isEmpty())
            return QStringLiteral("it has no primary key (it is %1)").arg(schema::quoted(table.primaryKey));
        QStringList shown;
        for (const QString &name : primaryKey)
            shown.append(quotedName(name));
        return QStringLiteral("its primary key is %1, not %2").arg(shown.join(QStringLiteral(", ")), schema::quoted(table.primaryKey));
    }
    return {};
}

// The role the login's sessions act as, for the checks of what it may do.
struct ActingRole {
    QString name;        // the role, or "" for a login not made yet (it would act as itself)
    QString text;        // as a message names it: "the login "kwx-02"", "the role "ro" …"
    bool bypassesRowSecurity = false;
};

// The first difference of a table of the schema from what the service
// needs, with what kind it is; an empty text when there is none.
struct Difference {
    QString table;
    QString text;
    LoginLack lack = LoginLack::None;
};

// Reads the catalogs once for all tables and sorts the rows into maps by oid, then walks the
// definitions in creation order. The number of queries thus does not grow with the number of
// tables. Within a table the definition is judged before row security and triggers.
Difference firstDifference(ScopedConnection &examined, const Lookup &lookup, const ActingRole &acting)
{
    if (lookup.found.isEmpty())
        return {};
    QMap<QString, QList<QStringList>> columns; // oid -> columns in order
    // The server stores the length of a varchar plus 4: atttypmod 54 means varchar(50), and -1
    // means no length. Columns with attnum below 1 are system columns, and dropped columns keep a
    // row in pg_attribute, so both are filtered out.
    for (const QStringList &row : examined.rows(QStringLiteral(
             "SELECT a.attrelid::text, a.attname, (a.atttypid = 'varchar'::regtype)::int::text, "
             "CASE WHEN a.atttypmod > 4 THEN a.atttypmod - 4 ELSE -1 END, format_type(a.atttypid, a.atttypmod), "
             "a.attnotnull::int::text FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
             "WHERE c.relkind IN ('r', 'p') AND c.relname LIKE 'tb%' AND a.attnum > 0 AND NOT a.attisdropped "
             "ORDER BY a.attrelid, a.attnum")))
        columns[row.value(0)].append(row.mid(1));
    QMap<QString, QStringList> keys; // oid -> primary key columns
    // array_position restores the order of the columns within the key, which a message about a
    // differing key shows.
    for (const QStringList &row : examined.rows(QStringLiteral(
             "SELECT k.conrelid::text, a.attname FROM pg_constraint k JOIN pg_attribute a ON a.attrelid = k.conrelid "
             "AND a.attnum = ANY (k.conkey) WHERE k.contype = 'p' ORDER BY k.conrelid, array_position(k.conkey, a.attnum)")))
        keys[row.value(0)].append(row.value(1));
    // Row level security binds a role that neither bypasses it nor owns the
    // table (a member of the owner counts as the owner), unless forced.
    QMap<QString, QString> rowSecurity; // oid -> why it applies
    // Superusers and roles with BYPASSRLS are exempt even from forced row security, so nothing is
    // collected for them.
    if (!acting.bypassesRowSecurity) {
        // A login not made yet owns no table, so the literal false takes the place of the
        // ownership test. The placeholder goes with it, which is why the list of bound values
        // below is empty in that case.
        const QString owns = acting.name.isEmpty() ? QStringLiteral("false")
                                                   : QStringLiteral("pg_has_role(?::name, c.relowner, 'USAGE')");
        for (const QStringList &row : examined.rows(
                 QStringLiteral("SELECT c.oid::text, c.relforcerowsecurity::int::text, (%1)::int::text FROM pg_class c "
                                "WHERE c.relkind IN ('r', 'p') AND c.relname LIKE 'tb%' AND c.relrowsecurity")
                     .arg(owns),
                 acting.name.isEmpty() ? QStringList() : QStringList{acting.name})) {
            // Forced row security binds the owner too and is therefore tested before ownership. A
            // table owned by the role and not forced gets no entry.
            if (isTrue(row.value(1)))
                rowSecurity.insert(row.value(0), QStringLiteral("FORCE ROW LEVEL SECURITY"));
            else if (!isTrue(row.value(2)))
                rowSecurity.insert(row.value(0), QStringLiteral("ENABLE ROW LEVEL SECURITY on a table it does not own"));
        }
    }
    // Triggers and rules that can drop or change the rows of the service's
    // INSERT, UPDATE and DELETE without a failure: enabled BEFORE … FOR
    // EACH ROW triggers (tgtype bits: row 1, before 2, insert 4, delete 8,
    // update 16) and DO INSTEAD rules. The foreign keys' own triggers are
    // internal; an AFTER trigger (an audit, say) leaves the writes as they
    // are, and one that fails makes the service's statement fail visibly.
    QMap<QString, QString> added; // oid -> the first trigger or rule
    // A BEFORE UPDATE row trigger has tgtype 1 + 2 + 16 = 19: 19 & 3 is 3 and 19 & 28 is 16, so it
    // is listed. The states O and A fire in an ordinary session; disabled and replica-only ones
    // are left out. The event types 2, 3 and 4 of a rule are UPDATE, INSERT and DELETE. The
    // sorting makes the entry kept per table the same on each run.
    for (const QStringList &row : examined.rows(QStringLiteral(
             "SELECT t.tgrelid::text, 'trigger \"' || replace(t.tgname, '\"', '\"\"') || '\"' FROM pg_trigger t "
             "WHERE NOT t.tgisinternal AND t.tgenabled IN ('O', 'A') AND t.tgtype & 3 = 3 AND t.tgtype & 28 <> 0 "
             "UNION ALL SELECT r.ev_class::text, 'rule \"' || replace(r.rulename, '\"', '\"\"') || '\"' FROM pg_rewrite r "
             "WHERE r.is_instead AND r.ev_type IN ('2', '3', '4') AND r.ev_enabled IN ('O', 'A') ORDER BY 1, 2")))
        if (!added.contains(row.value(0)))
            added.insert(row.value(0), row.value(1));
    for (const schema::Table &definition : schema::allTables()) {
        const auto found = lookup.found.constFind(definition.name);
        // Missing tables are no difference here; examine handles them by asking for the right to
        // create them.
        if (found == lookup.found.constEnd())
            continue;
        const QString difference = tableDifference(definition, columns.value(found->oid), keys.value(found->oid));
        if (!difference.isEmpty())
            return {definition.name, difference, LoginLack::TableDefinition};
        if (rowSecurity.contains(found->oid))
            return {definition.name,
                    QStringLiteral("row level security (%1) applies to %2").arg(rowSecurity.value(found->oid), acting.text),
                    LoginLack::WriteRules};
        if (added.contains(found->oid))
            return {definition.name, QStringLiteral("it has a %1 that is not the system's own").arg(added.value(found->oid)),
                    LoginLack::WriteRules};
    }
    return {};
}

// The role name a "role" setting names, "" for none.
QString settingRole(const QString &value)
{
    // A name in double quotes loses them and has its doubled quotes made single. It is returned
    // before the test for none, so just the bare word, in any case, stands for no role. An empty
    // value also gives "".
    QString name = value.trimmed();
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
        return name.mid(1, name.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    if (name.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return {};
    return name;
}

} // namespace

bool isTrue(const QString &answer)
{
    // The queries cast booleans to int and text, which yields "1"; the other spellings cover a
    // boolean read directly. Any other text is false, including the empty one that
    // QStringList::value gives for a column that is not there, so a missing answer counts as a
    // lack.
    return answer == QLatin1String("1") || answer == QLatin1String("t")
           || answer.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// "a", "a and b", "a, b and c".
QString joined(const QStringList &items)
{
    if (items.size() < 2)
        return items.join(QString());
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + items.last();
}

// Splits a search_path as the server writes it, one character at a time, because a comma inside
// quotes belongs to the name. "My ""S""",Public gives My "S" and public. The entry $user is handed
// on as it is, and lookUp puts the login in its place.
QStringList searchPathNames(const QString &value)
{
    QStringList names;
    QString current;
    bool quoted = false;
    bool wasQuoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar character = value.at(i);
        if (quoted) {
            if (character == QLatin1Char('"')) {
                // A doubled quote inside a quoted name stands for one quote; the second is skipped
                // so that it does not end the name.
                if (i + 1 < value.size() && value.at(i + 1) == QLatin1Char('"')) {
                    current.append(character);
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                current.append(character);
            }
        } else if (character == QLatin1Char('"')) {
            quoted = true;
            wasQuoted = true;
        } else if (character == QLatin1Char(',')) {
            // The server folds unquoted names to lower case and leaves quoted ones alone, so the
            // comparison with nspname needs the same treatment.
            names.append(wasQuoted ? current : current.trimmed().toLower());
            current.clear();
            wasQuoted = false;
        } else if (!character.isSpace() || !wasQuoted) {
            // Blanks after a closing quote do not get here, so they do not become part of the
            // name.
            current.append(character);
        }
    }
    // The last name has no comma after it and is added here. Text after the last comma that is
    // blank and unquoted adds nothing, so an empty value gives an empty list.
    if (!current.trimmed().isEmpty() || wasQuoted)
        names.append(wasQuoted ? current : current.trimmed().toLower());
    return names;
}

LoginFacts readLogin(ScopedConnection &superuser, const QString &role)
{
    LoginFacts facts;
    // Expiry is judged by the server's clock, the one that counts when the login connects. A role
    // without an end date gives NULL, which is turned into "not expired" and an empty validUntil.
    // A connection limit of -1 means no limit.
    const QList<QStringList> rows = superuser.rows(
        QStringLiteral("SELECT rolcanlogin::int::text, (rolvaliduntil IS NOT NULL AND rolvaliduntil < now())::int::text, "
                       "COALESCE(rolvaliduntil::text, ''), rolconnlimit::text FROM pg_roles WHERE rolname = ?::text"),
        {role});
    // No row means no such role: the facts keep their default values.
    if (rows.isEmpty())
        return facts;
    facts.exists = true;
    facts.canLogin = isTrue(rows.first().value(0));
    facts.expired = isTrue(rows.first().value(1));
    facts.validUntil = rows.first().value(2);
    facts.connectionLimit = rows.first().value(3).toInt();
    return facts;
}

DatabaseFacts readDatabase(ScopedConnection &superuser, const QString &database)
{
    DatabaseFacts facts;
    // pg_database is shared by the whole server, so the superuser session can ask about a database
    // it is not connected to. As with roles, a limit of -1 means none.
    const QList<QStringList> rows =
        superuser.rows(QStringLiteral("SELECT datallowconn::int::text, datconnlimit::text FROM pg_database WHERE datname = ?::text"),
                       {database});
    if (rows.isEmpty())
        return facts;
    facts.exists = true;
    facts.allowsConnections = isTrue(rows.first().value(0));
    facts.connectionLimit = rows.first().value(1).toInt();
    return facts;
}

bool mayConnect(ScopedConnection &superuser, const QString &role, bool roleExists, const QString &database)
{
    // The function raises an error for a role name the server does not know, so PUBLIC is asked
    // about until the login exists. A new database normally grants CONNECT to PUBLIC.
    return isTrue(superuser.value(QStringLiteral("SELECT has_database_privilege(?::name, ?::text, 'CONNECT')::int::text"),
                                  {roleExists ? role : QStringLiteral("public"), database}));
}

// Works out the value a new session of the login in the database would start with, and which
// statement set it, so that a message can name the place to change. It is read from the catalogs
// because the sessions used here belong to other settings than the login's.
EffectiveSetting effectiveSetting(ScopedConnection &superuser, const QString &name, const DatabaseCreation &creation)
{
    // The level ranks the sources as the server does: role in database 4, role 3, database 2, all
    // roles 1. When both the role and the database set search_path, the role's row sorts first and
    // LIMIT 1 keeps it. An entry such as role=ops is cut after its first "=". For a role or
    // database that does not exist the subquery gives NULL, so just the rows with 0 in that place
    // remain.
    const QList<QStringList> rows = superuser.rows(
        QStringLiteral("SELECT CASE WHEN s.setrole <> 0 AND s.setdatabase <> 0 THEN 4 WHEN s.setrole <> 0 THEN 3 "
                       "WHEN s.setdatabase <> 0 THEN 2 ELSE 1 END, substr(c, strpos(c, '=') + 1) "
                       "FROM pg_db_role_setting s, unnest(s.setconfig) c WHERE lower(split_part(c, '=', 1)) = ?::text "
                       "AND (s.setrole = 0 OR s.setrole = (SELECT oid FROM pg_roles WHERE rolname = ?::text)) "
                       "AND (s.setdatabase = 0 OR s.setdatabase = (SELECT oid FROM pg_database WHERE datname = ?::text)) "
                       "ORDER BY 1 DESC LIMIT 1"),
        {name, creation.role, creation.database});
    // Quoted for the wording of the origin only; the query above binds the plain names.
    const QString role = quotedName(creation.role);
    const QString database = quotedName(creation.database);
    // Without a stored row the server's own value is used. If the superuser's session has changed
    // the setting, reset_val would show that change, so the configuration file is asked first and
    // the built-in default after it.
    if (!rows.isEmpty()) {
        const int level = rows.first().value(0).toInt();
        const QString value = rows.first().value(1);
        switch (level) {
        case 4:
            return {value, QStringLiteral("ALTER ROLE %1 IN DATABASE %2 SET").arg(role, database)};
        case 3:
            return {value, QStringLiteral("ALTER ROLE %1 SET").arg(role)};
        case 2:
            return {value, QStringLiteral("ALTER DATABASE %1 SET").arg(database)};
        default:
            return {value, QStringLiteral("ALTER ROLE ALL SET")};
        }
    }
    // The server's own value: what this session started with, unless the
    // superuser's own settings changed it.
    return {superuser.value(
                QStringLiteral("SELECT CASE WHEN s.source IN ('user', 'database', 'database user', 'global', 'session', "
                               "'client') THEN COALESCE((SELECT f.setting FROM pg_file_settings f WHERE f.name = s.name "
                               "AND f.applied ORDER BY f.seqno DESC LIMIT 1), s.boot_val) ELSE s.reset_val END "
                               "FROM pg_settings s WHERE s.name = ?::text"),
                {name}),
            QStringLiteral("the server's configuration")};
}

TableLookup lookUpTables(ScopedConnection &session, const QString &searchPath, const QString &login)
{
    const Lookup lookup = lookUp(session, searchPath, login);
    // Gives "" as the schema when the path names none that exists. A table held by a schema
    // outside the path shows up here simply as missing; examine is the one that tells the two
    // apart.
    return {lookup.pathSchemas.value(0), lookup.missing};
}

// superuser must be able to read roles and settings, and examined must be connected to the
// database whose tables are judged. The two flags have to match the server's state, since they
// decide whose privileges are asked about. The steps go from settings through schemas and table
// definitions to row privileges. After the search path has passed, a failing result also carries
// the path, the target schema and the missing tables.
Examination examine(ScopedConnection &superuser, ScopedConnection &examined, const DatabaseCreation &creation,
                    bool loginExists, bool newDatabase)
{
    Examination result;
    const QString login = (loginExists ? QStringLiteral("the login ") : QStringLiteral("a new login "))
                          + quotedName(creation.role);
    // A database not made yet, or a login not made yet, is told in the
    // conditional.
    const bool certain = loginExists && !newDatabase;
    const QString lacks = certain ? QStringLiteral("lacks") : QStringLiteral("would lack");
    const QString has = certain ? QStringLiteral("has") : QStringLiteral("would have");
    const QString database = quotedName(creation.database);
    // Sets kind and text together and returns a copy of the result with all that has been gathered
    // so far.
    const auto fail = [&result](LoginLack lack, const QString &text) {
        result.lack = lack;
        result.text = text;
        return result;
    };

    // Either setting would make the login's transactions read-only. Both are looked up for the
    // login, because the sessions at hand may run with other values.
    for (const QString &name : {QStringLiteral("default_transaction_read_only"), QStringLiteral("transaction_read_only")}) {
        const EffectiveSetting setting = effectiveSetting(superuser, name, creation);
        if (isOn(setting.value))
            return fail(LoginLack::Setting, QStringLiteral("%1 %2 the setting %3 = %4 (%5), under which the service cannot "
                                                           "write")
                                                .arg(login, has, name, setting.value, setting.origin));
    }

    const EffectiveSetting searchPath = effectiveSetting(superuser, QStringLiteral("search_path"), creation);
    const Lookup lookup = lookUp(examined, searchPath.value, creation.role);
    const QString pathText = QStringLiteral("%1 %2 the setting search_path = %3 (%4), ").arg(login, has, searchPath.value,
                                                                                           searchPath.origin);
    // Has to come before targetSchema is taken, since first() needs a list that is not empty.
    if (lookup.pathSchemas.isEmpty())
        return fail(LoginLack::SearchPath, pathText + QStringLiteral("which names no schema of the database %1").arg(database));
    // Stopping here keeps a table that merely lies outside the path from being treated as missing
    // and made a second time in the target schema.
    if (!lookup.elsewhere.isEmpty()) {
        const auto &[table, schemaName] = lookup.elsewhere.first();
        return fail(LoginLack::SearchPath,
                    pathText + QStringLiteral("under which its table %1 in the schema %2 of the database %3 is not found")
                                   .arg(schema::quoted(table), quotedName(schemaName), database));
    }
    result.searchPath = searchPath.value;
    result.targetSchema = lookup.pathSchemas.first();
    result.missing = lookup.missing;

    // A login whose sessions switch to another role works with that role's
    // privileges.
    ActingRole acting{loginExists ? creation.role : QString(), login, false};
    // The subject and verb of the privilege messages, kept apart from login and lacks because a
    // switched role replaces them, while the message about CREATE still speaks of the login.
    QString actingSubject = login;
    QString actingLacks = lacks;
    const EffectiveSetting roleSetting = effectiveSetting(superuser, QStringLiteral("role"), creation);
    const QString switched = settingRole(roleSetting.value);
    // A setting that names the login itself changes nothing and is not treated as a switch.
    if (!switched.isEmpty() && switched != creation.role) {
        const QString settingText = QStringLiteral("%1 %2 the setting role = %3 (%4), under which its sessions act as the role %5")
                                        .arg(login, has, roleSetting.value, roleSetting.origin, quotedName(switched));
        if (superuser.value(QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname = ?::text"), {switched})
            == QLatin1String("0"))
            return fail(LoginLack::Setting, settingText + QStringLiteral(", which the server does not have"));
        // New tables would be made for the login, not for the role its sessions switch to. After
        // this return a switched role and missing tables no longer occur together, which the
        // CREATE check further down relies on.
        if (!lookup.missing.isEmpty())
            return fail(LoginLack::Setting,
                        settingText + QStringLiteral(", which could not use the tables this run would make for the login"));
        acting = {switched,
                  QStringLiteral("the role %1, which the sessions of %2 act as (setting role = %3, %4)")
                      .arg(quotedName(switched), login, roleSetting.value, roleSetting.origin),
                  false};
        // "the role "ro", which … (…), lacks …"
        actingSubject = acting.text + QLatin1Char(',');
        // The role exists on the server, so the statement is a plain fact even when the login or
        // the database is yet to be made.
        actingLacks = QStringLiteral("lacks");
    }
    // For a login not made yet there is no row to ask, and the value stays false.
    if (!acting.name.isEmpty())
        acting.bypassesRowSecurity = isTrue(superuser.value(
            QStringLiteral("SELECT (rolsuper OR rolbypassrls)::int::text FROM pg_roles WHERE rolname = ?::text"), {acting.name}));
    // The privileges of a login made from the database's owner count only
    // for the login itself.
    const bool asOwner = newDatabase && acting.text == login;

    // The schemas the login's sessions use: where its tables are, and where
    // the missing ones are made.
    QStringList usedSchemas;
    // The target schema counts only when something is to be made in it; the others come from the
    // tables found, each schema once.
    if (!lookup.missing.isEmpty())
        usedSchemas.append(result.targetSchema);
    for (const FoundTable &found : lookup.found)
        if (!usedSchemas.contains(found.schemaName))
            usedSchemas.append(found.schemaName);
    // An empty name occurs only for a login not made yet whose sessions do not switch, and then
    // PUBLIC is asked about.
    const QString who = acting.name.isEmpty() ? grantee(creation, false) : acting.name;
    // The placeholder of the inserted test stands before the one for nspname, so the role has to
    // be bound first and the schema second.
    const QString schemaTest = QStringLiteral("SELECT %1::int::text FROM pg_namespace n WHERE n.nspname = ?::text");
    for (const QString &schemaName : std::as_const(usedSchemas)) {
        // Without USAGE on the schema its tables are out of reach whatever is granted on them, so
        // this is settled before the table privileges.
        if (!isTrue(examined.value(schemaTest.arg(privilegeTest(QStringLiteral("has_schema_privilege"), QStringLiteral("n.oid"),
                                                                  QStringLiteral("USAGE"), asOwner)),
                                   {who, schemaName})))
            return fail(LoginLack::SchemaUsage, QStringLiteral("%1 %2 the USAGE privilege on the schema %3 of the database %4")
                                                    .arg(actingSubject, actingLacks, quotedName(schemaName), database));
    }

    // Differences go first: granting privileges would not help with a table the service cannot
    // work with as it is.
    const Difference difference = firstDifference(examined, lookup, acting);
    if (!difference.text.isEmpty())
        return fail(difference.lack, QStringLiteral("its table %1 differs from the service's: %2")
                                         .arg(schema::quoted(difference.table), difference.text));

    // Asked for the login itself, not the acting role: with tables missing, a switch of role has
    // already ended the check. When no table is missing, CREATE is not needed and its lack is no
    // failure.
    if (!lookup.missing.isEmpty()
        && !isTrue(examined.value(schemaTest.arg(privilegeTest(QStringLiteral("has_schema_privilege"), QStringLiteral("n.oid"),
                                                                 QStringLiteral("CREATE"), newDatabase)),
                                  {grantee(creation, loginExists), result.targetSchema})))
        return fail(LoginLack::SchemaCreate,
                    QStringLiteral("%1 %2 the CREATE privilege on the schema %3 of the database %4 and could not make its "
                                   "missing tables")
                        .arg(login, lacks, quotedName(result.targetSchema), database));

    // Each privilege on its own: has_table_privilege with a list of
    // privileges answers whether any one of them is held.
    QStringList tests;
    // Grows in step with tests, as each test brings one placeholder: four privileges mean the same
    // role bound four times.
    QStringList values;
    for (const QString &privilege : tablePrivileges()) {
        tests.append(privilegeTest(QStringLiteral("has_table_privilege"), QStringLiteral("c.oid"), privilege, asOwner)
                     + QStringLiteral("::int::text"));
        values.append(who);
    }
    // mid(1) drops the oid, which leaves the owner at 0 and the answers for SELECT, INSERT, UPDATE
    // and DELETE at 1 to 4.
    QMap<QString, QStringList> privilegeRows; // oid -> owner, then one answer per privilege
    for (const QStringList &row : examined.rows(QStringLiteral("SELECT c.oid::text, pg_get_userbyid(c.relowner), ")
                                                    + tests.join(QStringLiteral(", "))
                                                    + QStringLiteral(" FROM pg_class c WHERE c.relkind IN ('r', 'p') "
                                                                     "AND c.relname LIKE 'tb%'"),
                                                values))
        privilegeRows.insert(row.value(0), row.mid(1));
    struct TableLack {
        QString owner;
        QStringList privileges;
    };
    // Keeps the creation order, which decides the table named in the message; the map beside it is
    // sorted by name.
    QStringList tables;
    QMap<QString, TableLack> lacking;
    for (const schema::Table &table : schema::allTables()) {
        const auto found = lookup.found.constFind(table.name);
        if (found == lookup.found.constEnd())
            continue;
        // A table without a row gives an empty list, and all four privileges then count as
        // lacking.
        const QStringList row = privilegeRows.value(found->oid);
        TableLack lack{row.value(0), {}};
        // UPDATE is entry 2 of the privileges and so is read at position 3.
        for (qsizetype i = 0; i < tablePrivileges().size(); ++i)
            if (!isTrue(row.value(int(1 + i))))
                lack.privileges.append(tablePrivileges().at(i));
        if (!lack.privileges.isEmpty()) {
            tables.append(table.name);
            lacking.insert(table.name, lack);
        }
    }
    // The one exit on success: lack and text keep their defaults, and missing may still list
    // tables that have to be made.
    if (tables.isEmpty())
        return result;
    // The first table is described in full with its owner, who can grant what is lacking; the
    // others are only counted, to keep the message short.
    const TableLack first = lacking.value(tables.first());
    const QString privileges = first.privileges.size() == 1
                                   ? QStringLiteral("the ") + first.privileges.first() + QStringLiteral(" privilege")
                                   : QStringLiteral("the ") + joined(first.privileges) + QStringLiteral(" privileges");
    QString text = QStringLiteral("%1 %2 %3 on the table %4 of the database %5 (owned by %6)")
                       .arg(actingSubject, actingLacks, privileges, schema::quoted(tables.first()), database,
                            quotedName(first.owner));
    const qsizetype others = tables.size() - 1;
    if (others > 0) {
        // The lists can be compared directly, as all were filled in the order of tablePrivileges.
        // If three tables lack just UPDATE, the text ends with "the same for 2 more of its
        // tables"; if one of the others lacks something else, it says that 2 more lack privileges
        // the service needs.
        bool same = true;
        for (const QString &table : tables)
            same = same && lacking.value(table).privileges == first.privileges;
        if (same)
            text += QStringLiteral("; the same for ") + QString::number(others) + QStringLiteral(" more of its tables");
        else
            text += QStringLiteral("; ") + QString::number(others)
                    + (others == 1 ? QStringLiteral(" more of its tables lacks") : QStringLiteral(" more of its tables lack"))
                    + QStringLiteral(" privileges the service needs");
    }
    return fail(LoginLack::TableRows, text);
}

} // namespace kwx::creation
