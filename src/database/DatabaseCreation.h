#pragma once

#include "database/ConnectionString.h"
#include "database/Schema.h"

#include <QString>
#include <QStringList>

namespace kwx {

// Everything the creation of the database needs. Passwords are held in
// memory only and never logged.
struct DatabaseCreation {
    ServerAddress server;
    QString superuser = QStringLiteral("postgres");
    QString superuserPassword;
    QString maintenanceDatabase = QStringLiteral("postgres");
    QString role = QStringLiteral("kwx-02");
    QString rolePassword;
    QString database = QStringLiteral("db_KWX-02");
    schema::DefaultRowValues defaults;
};

// Why a creation did not leave a complete database.
enum class CreationFailure {
    None,
    SuperuserConnection, // the superuser cannot work on the server: not reached, refused, no such role, not a
                         // superuser, or no maintenance database (the text says which); nothing was created
    RoleLoginRefused,    // the login exists and the server refuses rolePassword for it; nothing was created
    RoleLoginFailed,     // the login exists but cannot log in for another cause, which the text gives (not
                         // permitted to log in, its password expired, refused by pg_hba.conf, ...); nothing was
                         // created
    DatabaseNotUsable,   // the database (existing, or as the template would make it) would not let the login
                         // work: see LoginLack; nothing was created
    Incomplete,          // something is still missing after the statements ran; the text says what this run
                         // made (it may have made part of the database) and what is missing
};

// What keeps the login from working in the database (DatabaseNotUsable).
enum class LoginLack {
    None,
    Connect,         // the CONNECT privilege on the database
    SchemaUsage,     // the USAGE privilege on the schema of its tables
    SchemaCreate,    // the CREATE privilege on its schema, for the missing tables
    TableRows,       // SELECT, INSERT, UPDATE or DELETE on one of its tables
    TableDefinition, // a table differs from the schema (columns, types, widths, NOT NULL, primary key)
    Setting,         // a setting of the login's sessions makes them read-only
    SearchPath,      // the login's search_path does not lead to its tables
};

struct CreationResult {
    CreationFailure failure = CreationFailure::None;
    LoginLack lack = LoginLack::None;
    // Says what failed and, for Incomplete, what is missing; holds no secret.
    QString errorText;
    bool roleCreated = false;
    bool databaseCreated = false;
    QStringList tablesCreated; // in creation order, each with its default rows
    int defaultRowsCreated = 0; // the default rows of those tables
    bool ok() const { return failure == CreationFailure::None; }
};

// Makes what is missing of: the login role, the database owned by it, and,
// connected as the role, every table in creation order, each created table
// with its default rows (a table and its rows in one transaction, so a table
// never exists without them). What exists is left as it is: an existing
// login keeps its password and attributes, an existing table keeps its rows.
// A run that stopped half-way is completed by the next one.
//
// Before it creates anything it looks, as the superuser, at the catalog:
// that the superuser is one; that an existing login may log in (LOGIN, a
// password not expired) and that the server accepts `rolePassword` for it
// (tried on the product database, else on a database the login may
// connect to; a refusal that names pg_hba.conf is not taken for the
// password); and what the login's sessions would meet in the database, or,
// before it exists, in the template "template1" it is made from: the
// CONNECT privilege, read-only settings of the login or the database, a
// search_path under which its tables are not found, USAGE on the schema of
// its tables, every existing table against the schema (columns, types,
// widths, NOT NULL, primary key), CREATE on the schema where tables are
// missing, and SELECT, INSERT, UPDATE and DELETE on every table. Otherwise
// it stops with nothing created and the text names the first cause. A login
// refused on the other databases for a cause other than its password (a
// pg_hba.conf that admits it to its own database only) is tried on the
// database once made; refused there too, the empty database is removed again.
//
// A statement that fails does not stop the run, but a session the server
// ended makes no more tables; success is decided afterwards by looking, as
// the login, at what exists: the login, the database, all 106 tables and
// the 50 default rows (by their keys).
//
// Never raises: every failure is a result.
//
// The role password is sent only in the CREATE ROLE statement of a session
// that has statement logging turned off, and in connection strings; it never
// reaches a log. Writes no error-log line.
CreationResult runDatabaseCreation(const DatabaseCreation &creation);

// runDatabaseCreation for the command line and the tests: true on success;
// on failure `errorText` (optional) gets the result's text and one error-log
// line "createDatabase" is written. `outcome` (optional) gets the result.
bool createDatabase(const DatabaseCreation &creation, QString *errorText = nullptr, CreationResult *outcome = nullptr);

// What a successful run did, in one line for the command line: what it
// created (the login, the database, tables, default rows) and what was
// there already, or that nothing was created.
QString describeCreation(const DatabaseCreation &creation, const CreationResult &result);

// The line of the command line for a failed run: "the database was not
// created: <errorText>" when the run made nothing, else "the database is not
// complete: <errorText>" (which says what it made and what is missing).
QString describeFailure(const CreationResult &result);

// The password as a string constant for CREATE/ALTER ROLE, where it cannot
// be a bound parameter: E'…' with backslash and apostrophe escaped, so its
// meaning does not depend on standard_conforming_strings.
QString passwordLiteral(const QString &password);

} // namespace kwx
