#pragma once

#include "database/DatabaseCreation.h"
#include "database/ScopedConnection.h"

#include <QList>
#include <QString>
#include <QStringList>

// The checks the creation of the database makes in the server's catalog as
// the superuser before it makes anything: what a login, existing or new,
// meets in the product database (or, while that does not exist, in the
// template it would be made from). Every function raises KwxError when a
// query fails.
namespace kwx::creation {

// The login and the database as the catalog has them.
struct LoginFacts {
    bool exists = false;
    bool canLogin = false;
    bool expired = false;    // VALID UNTIL lies in the past
    QString validUntil;      // as the server writes it; "" when unlimited
    int connectionLimit = -1; // CONNECTION LIMIT; -1 unlimited
};
LoginFacts readLogin(ScopedConnection &superuser, const QString &role);

struct DatabaseFacts {
    bool exists = false;
    bool allowsConnections = false;
    int connectionLimit = -1; // CONNECTION LIMIT; -1 unlimited
};
DatabaseFacts readDatabase(ScopedConnection &superuser, const QString &database);

// Whether `role` (an existing login; else every role, PUBLIC) holds CONNECT
// on `database`.
bool mayConnect(ScopedConnection &superuser, const QString &role, bool roleExists, const QString &database);

// A setting of the login's sessions in the product database as the server
// would apply it: from ALTER ROLE … IN DATABASE, ALTER ROLE, ALTER
// DATABASE, else the server's configuration (in that order).
struct EffectiveSetting {
    QString value;
    QString origin; // "ALTER ROLE "kwx-02" SET", …, or "the server's configuration"
};
EffectiveSetting effectiveSetting(ScopedConnection &superuser, const QString &name, const DatabaseCreation &creation);

// What the examination found.
struct Examination {
    LoginLack lack = LoginLack::None;
    QString text;                 // what is wrong; "" when nothing is
    QString searchPath;           // the login's search_path there
    QString targetSchema;         // where missing tables are made
    QList<schema::Table> missing; // tables the login's sessions would not find
};

// Examines, in a superuser session of `examined` (the product database, or
// the template a new one would be made from), what the login's sessions
// there would meet: its read-only and search_path settings, the role its
// sessions act as (a setting "role" of the login or the database: the
// privileges below are those of that role, and tables this run would make,
// owned by the login, are refused to it), the schema its search path leads
// to, USAGE on the schemas of its tables, every existing table against the
// schema (columns, types, widths, NOT NULL, primary key) and against what
// would change the service's writes there without a failure (row level
// security that applies to the acting role, BEFORE … FOR EACH ROW triggers
// and DO INSTEAD rules, none of which the system has),
// CREATE where tables are missing, and SELECT, INSERT, UPDATE and DELETE on
// every table. `newDatabase`: the database does not exist yet and the login
// will own it (so it will hold what the owner of a database holds).
Examination examine(ScopedConnection &superuser, ScopedConnection &examined, const DatabaseCreation &creation,
                    bool loginExists, bool newDatabase);

// The tables of the schema that sessions with `searchPath` find in the
// database of `session`, and which are missing, and the schema where
// missing tables are made (the first of the path that exists; "" when none
// does).
struct TableLookup {
    QString targetSchema;
    QList<schema::Table> missing;
};
TableLookup lookUpTables(ScopedConnection &session, const QString &searchPath, const QString &login);

// A boolean answer of the server ("1", "t" or "true", as the queries ask
// for it).
bool isTrue(const QString &answer);

// "a", "a and b", "a, b and c".
QString joined(const QStringList &items);

// The names of a search_path value, as the server reads them: unquoted
// names in lower case, quoted ones as written ("" inside a quoted name is
// one quote).
QStringList searchPathNames(const QString &value);

} // namespace kwx::creation
