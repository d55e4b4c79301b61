/*
 * Answers the setup wizard's database questions: whether the server can be reached, whether the
 * product's database and role are already there, and how their creation ended. A WizardDatabase
 * holds one named Qt connection, which must be open before the existence queries can succeed.
 * checkServerIsFree runs such an object through opening and both queries, while toCreateDatabase
 * hands its values to runDatabaseCreation and turns the result into operator text. Outcomes travel
 * as WizardAnswer, in which a failure carries the message to show.
 */
#include "setup/WizardDatabase.h"

#include "common/DateTimeText.h"
#include "common/ErrorLog.h"
#include "common/PrintableText.h"
#include "common/ProgramFolder.h"
#include "database/DatabaseCreation.h"
#include "database/InstallationSettings.h"
#include "database/OpenConnection.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

namespace kwx::setup {
namespace {

// The existence queries, the creation and the messages share these two names, so what is checked
// is what gets created. The queries compare them exactly, case included.
const QString kProductDatabase = QStringLiteral("db_KWX-02");
const QString kServiceLogin = QStringLiteral("kwx-02");

WizardAnswer failure(const QString &message, bool informationIcon = false)
{
    WizardAnswer answer;
    answer.failed = true;
    answer.message = message;
    answer.informationIcon = informationIcon;
    return answer;
}

// A value of false is still a success: exists() answers that way when no row is found. Callers
// therefore test failed before they read value.
WizardAnswer success(bool value = true)
{
    WizardAnswer answer;
    answer.value = value;
    return answer;
}

// The open failure's message: the form's text, and the cause on a line of
// its own, which the error log gets too.
WizardAnswer openFailure(const QString &cause)
{
    // The log gets the cause through printableText, while the message carries it as it came.
    logError(QStringLiteral("toOpenConn"), kErrorDatabase, printableText(cause));
    return failure(kOpenFailedMessage + QStringLiteral("\r\n") + cause);
}

// What the operator can do about what the login lacks; "" when nothing
// sure can be said.
QString lackAdvice(LoginLack lack)
{
    // Each advice starts with its own line break, so toCreateDatabase can append it straight to
    // the error text, and an empty one leaves no blank line behind.
    switch (lack) {
    case LoginLack::None:
        break;
    case LoginLack::Connect:
        return QStringLiteral("\r\nPlease grant the user role the CONNECT privilege on the database before continue the "
                              "installation.");
    case LoginLack::SchemaCreate:
        return QStringLiteral("\r\nPlease grant the user role the CREATE privilege on the schema public of the database, "
                              "or make it the owner of the database, before continue the installation.");
    case LoginLack::TableRows:
        return QStringLiteral("\r\nPlease grant the user role the SELECT, INSERT, UPDATE and DELETE privileges on the "
                              "tables of the database before continue the installation.");
    case LoginLack::SchemaUsage:
        return QStringLiteral("\r\nPlease grant the user role the USAGE privilege on the schema before continue the "
                              "installation.");
    case LoginLack::TableDefinition:
        return QStringLiteral("\r\nPlease restore the table from a backup of this system, or delete the database, before "
                              "continue the installation.");
    case LoginLack::WriteRules:
        return QStringLiteral("\r\nPlease remove the trigger or rule named above, or turn off the row level security of "
                              "the table, before continue the installation.");
    case LoginLack::ConnectionLimit:
        return QStringLiteral("\r\nPlease remove the connection limit named above (CONNECTION LIMIT -1) before continue the "
                              "installation.");
    case LoginLack::Setting:
    case LoginLack::SearchPath:
        return QStringLiteral("\r\nPlease reset the setting named above before continue the installation.");
    }
    return {};
}

} // namespace

QString databaseExistsMessage()
{
    return QStringLiteral("Database \"%1\" is already exist.\r\nPlease rename or delete the databse before continue the installation.")
        .arg(kProductDatabase);
}

QString userExistsMessage()
{
    return QStringLiteral("User role \"%1\" is already exist.\r\nPlease rename or delete the user role before continue the installation.")
        .arg(kServiceLogin);
}

WizardDatabase::WizardDatabase()
    : WizardDatabase(InstallationSettings().databaseServer())
{
}

WizardDatabase::WizardDatabase(ServerAddress server)
    : server_(std::move(server))
{
    // Qt keeps connections in one registry by name, so each object needs a name of its own:
    // kwx_wizard_1, then kwx_wizard_2. With a shared name, one object would close the connection
    // of another.
    static int counter = 0;
    connectionName_ = QStringLiteral("kwx_wizard_%1").arg(++counter);
}

WizardDatabase::~WizardDatabase()
{
    // Callers may return early, as checkServerIsFree does on a failure, without leaving a
    // registered connection behind.
    toCloseConn();
}

WizardAnswer WizardDatabase::toOpenConn(const QString &login, const QString &password, const QString &database)
{
    // The earlier connection goes first, whatever follows: after a failed call the object is
    // closed and does not still point to the previous login or database.
    toCloseConn();
    if (!server_.unusable.isEmpty())
        return openFailure(server_.unusable);
    try {
        openOdbcConnection(connectionName_, connectionTo(server_, database, login, password));
        return success();
    } catch (const KwxError &error) {
        // The text names login, database, host and port but not the password, since openFailure
        // sends it to the error log as well as to the operator.
        return openFailure(QStringLiteral("The login \"%1\" on the database \"%2\" at %3:%4: %5")
                               .arg(login, database, server_.host)
                               .arg(server_.port)
                               .arg(error.description()));
    }
}

WizardAnswer WizardDatabase::isDatabaseExist()
{
    return exists(QStringLiteral("SELECT \"datname\" FROM \"pg_database\" WHERE \"datname\" = ?"), kProductDatabase,
                  kDatabaseQueryFailedMessage);
}

WizardAnswer WizardDatabase::isUserExist()
{
    return exists(QStringLiteral("SELECT \"rolname\" FROM \"pg_roles\" WHERE \"rolname\" = ?"), kServiceLogin,
                  kUserQueryFailedMessage);
}

// Answers true when the statement returns at least one row for the bound name. A closed
// connection, a failed prepare and a failed execution all give the caller's one message, so "not
// found" is never confused with "could not ask".
WizardAnswer WizardDatabase::exists(const QString &statement, const QString &name, const QString &failureMessage)
{
    if (!isOpen())
        return failure(failureMessage);
    // The false keeps Qt from opening a closed connection by itself; isOpen() and toCloseConn()
    // pass it for the same reason.
    QSqlQuery query(QSqlDatabase::database(connectionName_, false));
    query.setForwardOnly(true);
    if (!query.prepare(statement))
        return failure(failureMessage);
    query.addBindValue(name);
    if (!query.exec())
        return failure(failureMessage);
    return success(query.next());
}

void WizardDatabase::toCloseConn()
{
    // Makes the call harmless when nothing is registered, as on the first toOpenConn or in the
    // destructor after an explicit close.
    if (!QSqlDatabase::contains(connectionName_))
        return;
    {
        // The handle lives in a block of its own because Qt wants no QSqlDatabase copy left when
        // removeDatabase runs; otherwise it warns that the connection is still in use.
        QSqlDatabase connection = QSqlDatabase::database(connectionName_, false);
        if (connection.isOpen())
            connection.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
}

bool WizardDatabase::isOpen() const
{
    return QSqlDatabase::contains(connectionName_) && QSqlDatabase::database(connectionName_, false).isOpen();
}

// Judges the settings alone, without contacting the server.
WizardAnswer checkServerSettings(const ServerAddress &server)
{
    return server.unusable.isEmpty() ? success() : openFailure(server.unusable);
}

// Stops at the first finding: when both the database and the role exist, the operator hears of the
// database first and of the role only on a later check.
WizardAnswer checkServerIsFree(const ServerAddress &server, const QString &superuserPassword)
{
    WizardDatabase connection(server);
    const WizardAnswer opened = connection.toOpenConn(kSuperuser, superuserPassword, kMaintenanceDatabase);
    if (opened.failed)
        return opened;
    const WizardAnswer database = connection.isDatabaseExist();
    if (database.failed)
        return database;
    // Finding the name is a successful query but a refusal for the wizard, so it becomes a failure
    // here, shown with the information icon.
    if (database.value)
        return failure(databaseExistsMessage(), true);
    const WizardAnswer role = connection.isUserExist();
    if (role.failed)
        return role;
    if (role.value)
        return failure(userExistsMessage(), true);
    connection.toCloseConn();
    return success();
}

WizardCreation wizardCreationFromSettings(const QString &superuserPassword)
{
    const InstallationSettings settings;
    WizardCreation creation;
    creation.server = settings.databaseServer();
    creation.superuserPassword = superuserPassword;
    creation.databasePassword = settings.databasePassword();
    // The time is taken when the values are gathered, not when toCreateDatabase runs with them.
    creation.defaults.now = nowDateTimeText();
    creation.defaults.defaultPasswordDigest = settings.defaultPasswordDigest();
    creation.defaults.programFolder = programFolder();
    return creation;
}

WizardAnswer toCreateDatabase(const WizardCreation &creation)
{
    DatabaseCreation procedure;
    procedure.server = creation.server;
    procedure.superuser = kSuperuser;
    procedure.superuserPassword = creation.superuserPassword;
    procedure.maintenanceDatabase = kMaintenanceDatabase;
    procedure.role = kServiceLogin;
    procedure.rolePassword = creation.databasePassword;
    procedure.database = kProductDatabase;
    procedure.defaults = creation.defaults;

    const CreationResult result = runDatabaseCreation(procedure);
    const QString role = QStringLiteral("\"") + kServiceLogin + QStringLiteral("\"");
    const QString database = QStringLiteral("\"") + kProductDatabase + QStringLiteral("\"");
    switch (result.failure) {
    case CreationFailure::None:
        return success();
    // These two go through openFailure and so reach the error log here; the other failures below
    // are only returned as messages.
    case CreationFailure::NotTried:
    case CreationFailure::SuperuserConnection:
        return openFailure(result.errorText);
    case CreationFailure::Waited:
        return failure(QStringLiteral("The database creation waited too long for another session of the server.\r\n")
                       + result.errorText
                       + QStringLiteral("\r\nPlease end that session, or wait until it ends, before continue the "
                                        "installation."));
    // The only failure whose message leaves out errorText; the fixed text already names the cause
    // and the remedy.
    case CreationFailure::RoleLoginRefused:
        return failure(QStringLiteral("User role ") + role
                       + QStringLiteral(" exists already with another password.\r\n"
                                        "Nothing was created. Please delete the user role, or give it the database "
                                        "password of this installation, before continue the installation."));
    case CreationFailure::RoleLoginFailed:
        // The password may well be right: the advice does not touch it.
        return failure(QStringLiteral("User role ") + role + QStringLiteral(" cannot log in.\r\n")
                       + result.errorText
                       + QStringLiteral("\r\nPlease let the user role log in before continue the installation."));
    case CreationFailure::DatabaseNotUsable:
        return failure(QStringLiteral("The database ") + database + QStringLiteral(" cannot be used by the user role ") + role
                       + QStringLiteral(".\r\n") + result.errorText + lackAdvice(result.lack));
    case CreationFailure::Incomplete:
        break;
    }
    // "Is there but not complete" needs a database that was found and a run that created nothing.
    // If the database was found but one table was added, or if it was not found at all, the text
    // is "was not created completely".
    const bool madePart = result.roleCreated || result.databaseCreated || !result.tablesCreated.isEmpty();
    return failure(QStringLiteral("The database ") + database
                   + (madePart || !result.databaseFound ? QStringLiteral(" was not created completely.\r\n")
                                                        : QStringLiteral(" is there but not complete.\r\n"))
                   + result.errorText);
}

} // namespace kwx::setup
