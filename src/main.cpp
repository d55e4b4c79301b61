// The KWX-02 management service.
#include "common/ProgramFolder.h"
#include "platform/QtMessages.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    kwx::platform::installQtMessageFilter();
    kwx::configureProgramFolder(argc, argv);
    return 0;
}
