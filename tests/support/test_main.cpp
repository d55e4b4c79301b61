// Test main of every test program: a QCoreApplication (event loop, sockets,
// timers) and our Qt message filter, then GoogleTest.
#include "platform/QtMessages.h"

#include <QCoreApplication>

#include <gmock/gmock.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    kwx::platform::installQtMessageFilter();
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
