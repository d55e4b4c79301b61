#pragma once

#include "support/PgFixture.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace kwx::test {

// A second session on the test cluster's db_KWX-02, as the role, that keeps
// a transaction open: the web interface (or an operator's psql) holding the
// rows it changed locked until it commits. With `idleLimitMs` the server
// ends the session after that long idle in its transaction (its changes
// rolled back), so that a component that would wait on the locks for ever
// is let go instead of hanging its test.
class OpenTransaction {
public:
    explicit OpenTransaction(PgFixture &pg, int idleLimitMs = 0);
    ~OpenTransaction();
    OpenTransaction(const OpenTransaction &) = delete;
    OpenTransaction &operator=(const OpenTransaction &) = delete;

    // Runs one statement inside the transaction (begun with the first);
    // the rows it touched, -1 when it failed (the test fails).
    int exec(const QString &statement, const QStringList &values = {});
    // Ends the transaction; false when the server had ended it already.
    bool commit();

private:
    QString name_;
    bool open_ = false;
};

// What a statement that meets such a session's locks raised (the
// description of its KwxError, "" when it raised nothing) and how long it
// took.
struct Attempt {
    QString failure;
    qint64 elapsedMs = 0;
};
Attempt attempt(const std::function<void()> &statement);

} // namespace kwx::test
