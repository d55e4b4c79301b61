#pragma once

#include "database/ConnectionString.h"
#include "database/Schema.h"

#include <QString>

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

// Creates the login role (or, when it exists, sets its attributes and
// password), the database owned by the role, and, connected as the role,
// every table in creation order with its default rows. The one procedure
// used by the setup wizard, the command-line tool and the tests.
//
// Returns true on success. On failure `errorText` (optional) gets a
// description without any secret, and one error-log line "createDatabase"
// is written. A database that already exists is a failure: nothing is
// dropped.
bool createDatabase(const DatabaseCreation &creation, QString *errorText = nullptr);

// The password as a string constant for CREATE/ALTER ROLE, where it cannot
// be a bound parameter: E'…' with backslash and apostrophe escaped, so its
// meaning does not depend on standard_conforming_strings.
QString passwordLiteral(const QString &password);

} // namespace kwx
