#include "platform/DesktopProcess.h"

#include "platform/ChildProcess.h"
#include "platform/DesktopTray.h"
#include "platform/DisplayCheck.h"
#include "platform/LineChannel.h"
#include "platform/QtMessages.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

namespace kwx::platform {

namespace {

// The service waits this long for an answer of the helper; a helper that
// takes longer (a display that stopped answering) is ended.
constexpr int kAnswerTimeoutMs = 15000;
// A helper whose channel was closed ends at once; it is killed after this.
constexpr int kEndGraceMs = 2000;

// The lines between the service and the helper. Requests of the service:
//   tray TIP DEFAULT [CAPTION KEY]...   answered: tray 1|0 (shown or not)
//   menu                                pops the menu up
//   untray                              removes the icon
//   browser PROGRAM ADDRESS             answered: browser 1 | browser 0 REASON
//   message TEXT                        answered: message (once it is closed)
// Reports of the helper, from the icon and its menu:
//   click INDEX KEY
//   mouse BUTTON
const QString kTray = QStringLiteral("tray");
const QString kMenu = QStringLiteral("menu");
const QString kUntray = QStringLiteral("untray");
const QString kBrowser = QStringLiteral("browser");
const QString kMessage = QStringLiteral("message");
const QString kClick = QStringLiteral("click");
const QString kMouse = QStringLiteral("mouse");

// ---- the service's side -----------------------------------------------------------

class DesktopProcessShell : public DesktopShell {
public:
    DesktopProcessShell(QStringList arguments, std::function<void(const QString &)> onEnded)
        : arguments_(std::move(arguments)), onEnded_(std::move(onEnded))
    {
    }

    ~DesktopProcessShell() override
    {
        notifier_.reset();
        // The closed channel ends the helper.
        child_.finish(kEndGraceMs);
    }

    bool hasDisplay() const override { return !ended_; }

    bool showTray(const QString &tip, const QList<TrayMenuItem> &items, int defaultIndex, MenuClick onMenuClick,
                  MouseDown onMouseDown) override
    {
        onMenuClick_ = std::move(onMenuClick);
        onMouseDown_ = std::move(onMouseDown);
        QStringList request{kTray, tip, QString::number(defaultIndex)};
        for (const TrayMenuItem &item : items)
            request << item.caption << item.key;
        trayShown_ = ask(request, kAnswerTimeoutMs).value(1) == QLatin1String("1");
        return trayShown_;
    }

    void showMenu() override
    {
        if (trayShown_)
            tell({kMenu});
    }

    void removeTray() override
    {
        if (trayShown_)
            tell({kUntray});
        trayShown_ = false;
    }

    bool hasTray() const override { return trayShown_; }

    bool startBrowser(const QString &program, const QString &address, QString &error) override
    {
        const QStringList answer = ask({kBrowser, program, address}, kAnswerTimeoutMs);
        if (answer.value(1) == QLatin1String("1"))
            return true;
        error = answer.isEmpty() ? QStringLiteral("no display") : answer.value(2);
        return false;
    }

    void showMessage(const QString &text) override
    {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        std::fflush(stderr);
        ask({kMessage, text}, -1);
    }

private:
    // Starts the helper at the first use; false once it has ended.
    bool start()
    {
        if (ended_)
            return false;
        if (channel_)
            return true;
        QString error;
        if (!child_.start(arguments_, error)) {
            end(displayName() + QStringLiteral(": the desktop process was not started: ") + error, 0);
            return false;
        }
        channel_ = std::make_unique<LineChannel>(child_.channel());
        notifier_ = std::make_unique<QSocketNotifier>(child_.channel(), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { onReadable(); });
        return true;
    }

    void tell(const QStringList &request)
    {
        if (start() && !channel_->send(request))
            endLost();
    }

    // Sends `request` and waits for the answer named like it; reports that
    // come before it wait for the event loop. Empty when the helper ended.
    QStringList ask(const QStringList &request, int timeoutMs)
    {
        if (!start())
            return {};
        if (!channel_->send(request)) {
            endLost();
            return {};
        }
        const QDeadlineTimer deadline = timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
        for (;;) {
            QStringList line;
            while (channel_->takeLine(line)) {
                if (line.value(0) == request.value(0)) {
                    scheduleReports();
                    return line;
                }
                reports_.append(line);
            }
            switch (channel_->waitForLine(int(deadline.remainingTime()))) {
            case LineChannel::Wait::Line:
                break;
            case LineChannel::Wait::End:
                endLost();
                return {};
            case LineChannel::Wait::Timeout:
                end(displayName() + QStringLiteral(": the desktop process gave no answer within %1 ms").arg(timeoutMs), 0);
                return {};
            }
        }
    }

    void onReadable()
    {
        if (ended_)
            return;
        const bool open = channel_->readAvailable();
        QStringList line;
        while (channel_->takeLine(line))
            reports_.append(line);
        inNotifier_ = true;
        deliverReports();
        if (!open)
            endLost();
        inNotifier_ = false;
    }

    void scheduleReports()
    {
        if (!reports_.isEmpty())
            QMetaObject::invokeMethod(&context_, [this] { deliverReports(); }, Qt::QueuedConnection);
    }

    // Reports of the icon reach the service while the icon is there.
    void deliverReports()
    {
        while (!reports_.isEmpty() && !ended_) {
            const QStringList report = reports_.takeFirst();
            if (!trayShown_)
                continue;
            if (report.value(0) == kClick && onMenuClick_)
                onMenuClick_(report.value(1).toInt(), report.value(2));
            else if (report.value(0) == kMouse && onMouseDown_)
                onMouseDown_(report.value(1).toInt());
        }
    }

    void endLost() { end(displayName() + QStringLiteral(": the desktop process ended"), kEndGraceMs); }

    void end(const QString &reason, int graceMs)
    {
        if (ended_)
            return;
        ended_ = true;
        trayShown_ = false;
        reports_.clear();
        if (notifier_ && inNotifier_) {
            // Not inside the notifier's own signal.
            notifier_->setEnabled(false);
            notifier_.release()->deleteLater();
        }
        notifier_.reset();
        channel_.reset();
        const QString how = child_.finish(graceMs);
        if (onEnded_)
            onEnded_(how.isEmpty() ? reason : reason + QStringLiteral(" (") + how + QLatin1Char(')'));
    }

    // Runs the deliveries of reports that came in during a call.
    QObject context_;
    QStringList arguments_;
    std::function<void(const QString &)> onEnded_;
    ChildProcess child_;
    std::unique_ptr<LineChannel> channel_;
    std::unique_ptr<QSocketNotifier> notifier_;
    MenuClick onMenuClick_;
    MouseDown onMouseDown_;
    QList<QStringList> reports_;
    bool trayShown_ = false;
    bool ended_ = false;
    bool inNotifier_ = false;
};

// ---- the helper's side ------------------------------------------------------------

class DesktopServer {
public:
    DesktopServer(int socket, DesktopShell &shell)
        : channel_(socket), shell_(shell), notifier_(socket, QSocketNotifier::Read)
    {
        QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_, [this] { onReadable(); });
    }

private:
    void onReadable()
    {
        const bool open = channel_.readAvailable();
        QStringList request;
        while (channel_.takeLine(request))
            handle(request);
        if (!open)
            QCoreApplication::quit();
    }

    void handle(const QStringList &request)
    {
        const QString verb = request.value(0);
        if (verb == kTray) {
            QList<TrayMenuItem> items;
            for (qsizetype i = 3; i + 1 < request.size(); i += 2)
                items.append({request.at(i), request.at(i + 1)});
            const bool shown = shell_.showTray(
                request.value(1), items, request.value(2).toInt(),
                [this](int index, const QString &key) { channel_.send({kClick, QString::number(index), key}); },
                [this](int button) { channel_.send({kMouse, QString::number(button)}); });
            channel_.send({kTray, shown ? QStringLiteral("1") : QStringLiteral("0")});
        } else if (verb == kMenu) {
            shell_.showMenu();
        } else if (verb == kUntray) {
            shell_.removeTray();
        } else if (verb == kBrowser) {
            QString error;
            if (shell_.startBrowser(request.value(1), request.value(2), error))
                channel_.send({kBrowser, QStringLiteral("1")});
            else
                channel_.send({kBrowser, QStringLiteral("0"), error});
        } else if (verb == kMessage) {
            shell_.showMessage(request.value(1));
            channel_.send({kMessage});
        }
    }

    LineChannel channel_;
    DesktopShell &shell_;
    QSocketNotifier notifier_;
};

void keepRunning(int) {}

} // namespace

std::unique_ptr<DesktopShell> makeDesktopProcessShell(QStringList arguments,
                                                      std::function<void(const QString &reason)> onEnded)
{
    return std::make_unique<DesktopProcessShell>(std::move(arguments), std::move(onEnded));
}

int runDesktopProcess(int argc, char **argv)
{
    const int socket = takeParentChannel();
    if (socket < 0) {
        std::fprintf(stderr, "kwx02: the desktop process is started by the service only\n");
        return 1;
    }
    disableCoreFiles();
    // SIGTERM and SIGINT sent to the whole process group (Ctrl+C, a service
    // manager) are the service's to act on; it ends the helper by closing
    // the channel. A handler that does nothing rather than SIG_IGN, so that
    // the browser gets the default actions.
    struct sigaction keep {};
    keep.sa_handler = keepRunning;
    sigemptyset(&keep.sa_mask);
    keep.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &keep, nullptr);
    ::sigaction(SIGINT, &keep, nullptr);

    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    installQtMessageFilter();
    const std::unique_ptr<DesktopShell> shell = makeDesktopShell();
    return serveDesktop(socket, *shell);
}

int serveDesktop(int socket, DesktopShell &shell)
{
    DesktopServer server(socket, shell);
    return QCoreApplication::exec();
}

} // namespace kwx::platform
