#include "platform/QtMessages.h"

#include <QtGlobal>
#include <QString>

#include <cstdio>

namespace kwx::platform {
namespace {

void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (message.contains(QLatin1String("QODBC")) || message.contains(QLatin1String("ODBC")))
        return;
    // First line only: anything a driver appends below it stays out.
    const QString firstLine = message.section(QLatin1Char('\n'), 0, 0);
    std::fprintf(stderr, "%s\n", firstLine.toLocal8Bit().constData());
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

void installQtMessageFilter()
{
    qInstallMessageHandler(handler);
}

} // namespace kwx::platform
