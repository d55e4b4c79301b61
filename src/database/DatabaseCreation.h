#pragma once

#include "database/ConnectionString.h"
#include "database/Schema.h"
#include "database/ScopedConnection.h"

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
    // How long a statement may wait for a lock, and run.
    StatementBounds bounds = kCreationBounds;
};

// The sessions the service keeps open at once as the login: its own and its
// mail component's. A login or database that allows fewer is not usable.
inline constexpr int kServiceSessions = 2;

// Why a creation did not leave a complete database.
enum class CreationFailure {
    None,
    NotTried,            // no connection was tried: the installation's settings name no server (an invalid Port),
                         // or the program's own driver configuration is not in use (the text says which)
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
    Waited,              // a statement waited for a lock beyond its bound (or ran beyond its bound): the text
                         // names what it worked on and the session holding the lock; the run stopped there,
                         // and what it made before is complete in itself and named
};

// What keeps the login from working in the database (DatabaseNotUsable).
enum class LoginLack {
    None,
    Connect,         // the CONNECT privilege on the database
    SchemaUsage,     // the USAGE privilege on the schema of its tables
    SchemaCreate,    // the CREATE privilege on its schema, for the missing tables
    TableRows,       // SELECT, INSERT, UPDATE or DELETE on one of its tables
    TableDefinition, // a table differs from the schema (columns, types, widths, NOT NULL, primary key)
    WriteRules,      // on a table, row level security applies to the login, or a trigger or rule that is not the
                     // system's own changes what its statements do
    ConnectionLimit, // the login or the database allows fewer connections than the service opens
    Setting,         // a setting of the login's sessions makes them read-only, or switches them to another role
                     // that cannot use the tables
    SearchPath,      // the login's search_path does not lead to its tables
};

struct CreationResult {
    CreationFailure failure = CreationFailure::None;
    LoginLack lack = LoginLack::None;
    // Says what failed and, for Incomplete, what is missing; holds no secret.
    QString errorText;
    // What the catalog showed before anything was made (known once the
    // superuser could look: `examined`).
    bool examined = false;
    bool loginFound = false;
    bool databaseFound = false;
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
// password not expired) and that it and an existing database allow the
// kServiceSessions connections of the service (CONNECTION LIMIT); that the
// server accepts `rolePassword` for the login (tried on the product
// database, else on a database the login may connect to; only a refusal
// with the server's SQLSTATE 28P01 is taken for the password, any other,
// pg_hba.conf or no connection slot left, is named with the server's
// reason); and what the login's sessions would meet in the database, or,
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
// the 50 default rows (by their keys), and that the login opens the
// database through the ODBC driver as the service does.
//
// Every session has the lock and statement bounds of `creation.bounds`: a
// statement that waits longer for a lock another session holds (an
// uncommitted CREATE ROLE of the same login, an ALTER TABLE or VACUUM FULL
// on a table) is cancelled (it makes nothing) and the run stops with
// Waited, naming the session that holds the lock.
//
// Never raises: every failure is a result. Settings that name no server
// (ServerAddress::unusable), or a process without the program's own driver
// configuration, end it with NotTried before any connection.
//
// The role password never reaches the server: CREATE ROLE carries its
// SCRAM-SHA-256 verifier (scramVerifier), in a session whose statement
// logging, sampling included, is off; the password travels only in the
// login's connection requests. Writes no error-log line.
CreationResult runDatabaseCreation(const DatabaseCreation &creation);

// runDatabaseCreation for the command line and the tests: true on success;
// on failure `errorText` (optional) gets the result's text and one error-log
// line "createDatabase" is written. `outcome` (optional) gets the result.
bool createDatabase(const DatabaseCreation &creation, QString *errorText = nullptr, CreationResult *outcome = nullptr);

// What a successful run did, in one line for the command line: what it
// created (the login, the database, tables, default rows) and what was
// there already, or that nothing was created.
QString describeCreation(const DatabaseCreation &creation, const CreationResult &result);

// The line of the command line for a failed run: what the run found, then
// the text (which names what was there and what is missing). "the database
// is not complete: " when the run made part of it; when it made nothing,
// "the database is not ready for the service: " when the database was
// there, "the database was not created: " when it was not, and "the
// database could not be looked at: " when the server could not be (the
// settings name none, it was not reached, or its superuser refused).
QString describeFailure(const CreationResult &result);

// A text (a password verifier) as a string constant for CREATE/ALTER ROLE,
// where it cannot be a bound parameter: E'…' with backslash and apostrophe
// escaped, so its meaning does not depend on standard_conforming_strings.
QString passwordLiteral(const QString &password);

} // namespace kwx
