#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace kwx::test {

// Records the Qt messages (qWarning and the like, e.g. QString::arg's
// complaint about a missing argument) emitted while it lives, instead of
// printing them; the handler before it is put back at its end. One at a
// time.
class QtWarnings {
public:
    QtWarnings() : previous_(qInstallMessageHandler(&QtWarnings::record)) { current() = this; }
    ~QtWarnings()
    {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    QtWarnings(const QtWarnings &) = delete;
    QtWarnings &operator=(const QtWarnings &) = delete;

    QStringList messages() const { return messages_; }

private:
    static QtWarnings *&current()
    {
        static QtWarnings *instance = nullptr;
        return instance;
    }
    static void record(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        if (current())
            current()->messages_.append(message);
    }

    QtMessageHandler previous_;
    QStringList messages_;
};

} // namespace kwx::test
