#pragma once

#include "support/ForeignOwnedDatabase.h"
#include "support/PgFixture.h"

#include <QStringList>

namespace kwx::test {

// Statements as the superuser on one database of the test program's
// cluster, undone when the scope ends (also after a failed assertion): the
// cluster is shared by every test of the program. Each undo statement runs
// on its own, so write them to be harmless when there is nothing to undo.
class ServerChange {
public:
    ServerChange(QString database, const QStringList &statements, QStringList undo,
                 QString superuserPassword = PgFixture::instance().superuserPassword())
        : database_(std::move(database)), undo_(std::move(undo)), superuserPassword_(std::move(superuserPassword))
    {
        applied_ = execAsSuperuserOn(PgFixture::instance(), superuserPassword_, database_, statements);
    }
    ~ServerChange()
    {
        for (const QString &statement : undo_)
            execAsSuperuserOn(PgFixture::instance(), superuserPassword_, database_, {statement});
    }
    ServerChange(const ServerChange &) = delete;
    ServerChange &operator=(const ServerChange &) = delete;

    bool applied() const { return applied_; }

private:
    QString database_;
    QStringList undo_;
    QString superuserPassword_;
    bool applied_ = false;
};

// A server that ends the session making the tables when it makes the table
// "tb_Request": an event trigger that terminates its own backend. Set in
// "template1", a database made afterwards holds it too (remove it there
// with kRemove before that database is completed).
struct SessionEndsAtRequestTable {
    static inline const QString kFunction = QStringLiteral(
        "CREATE FUNCTION public.kwx_end_session() RETURNS event_trigger LANGUAGE plpgsql SECURITY DEFINER AS $$ "
        "BEGIN IF EXISTS (SELECT 1 FROM pg_event_trigger_ddl_commands() WHERE object_identity = 'public.\"tb_Request\"') "
        "THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF; END $$");
    static inline const QString kTrigger = QStringLiteral(
        "CREATE EVENT TRIGGER kwx_end_session ON ddl_command_end WHEN TAG IN ('CREATE TABLE') "
        "EXECUTE FUNCTION public.kwx_end_session()");
    static inline const QStringList kRemove = {QStringLiteral("DROP EVENT TRIGGER IF EXISTS kwx_end_session"),
                                              QStringLiteral("DROP FUNCTION IF EXISTS public.kwx_end_session()")};

    // Set in "template1" for the life of the object.
    SessionEndsAtRequestTable() : change_(QStringLiteral("template1"), {kFunction, kTrigger}, kRemove) {}
    bool applied() const { return change_.applied(); }

private:
    ServerChange change_;
};

} // namespace kwx::test
