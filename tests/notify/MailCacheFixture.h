#pragma once

#include "notify/U_Mail.h"
#include "support/FakeClock.h"
#include "support/PgFixture.h"
#include "support/TempProgramFolder.h"

#include <QDir>

#include <gtest/gtest.h>

namespace kwx::test {

// A mail component on the test cluster's database, with an empty queue and
// its own cache folder in a fresh program folder, at a fixed moment.
class MailCacheFixture : public ::testing::Test {
protected:
    explicit MailCacheFixture(int tickIntervalMs = 1000) : mail_(PgFixture::instance().server(), tickIntervalMs) {}

    static void SetUpTestSuite() { PgFixture::instance().recreateDatabase(); }

    void SetUp() override
    {
        pg_.exec(QStringLiteral(R"(DELETE FROM "tb_SMTPList")"));
        cache_ = home_.file(QStringLiteral("EmailServ/Cache/"));
        QDir().mkpath(cache_);
        mail_.setSMTPCache(cache_);
        mail_.toOpenConn(PgFixture::kRole, pg_.rolePassword(), PgFixture::kDatabase, QString());
    }

    PgFixture &pg_ = PgFixture::instance();
    TempProgramFolder home_;
    FakeClock clock_{QDateTime(QDate(2026, 3, 9), QTime(10, 20, 30))};
    U_Mail mail_;
    QString cache_;
};

} // namespace kwx::test
