#include "platform/DesktopProcess.h"

#include "platform/ChildProcess.h"
#include "platform/DesktopTray.h"
#include "platform/DisplayCheck.h"
#include "platform/LineChannel.h"
#include "platform/QtMessages.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <utility>

namespace kwx::platform {

namespace {

// The service gives the helper this long to answer a request; a helper that
// takes longer (a display that stopped answering) is ended.
constexpr int kAnswerTimeoutMs = 15000;
// A helper whose channel was closed ends at once; it is killed after this.
constexpr int kEndGraceMs = 2000;
// How often a helper that is ending is looked at, and how long after its
// kill it is waited for before its end is reported without its status.
constexpr int kReapIntervalMs = 50;
constexpr int kReapLimitMs = 5000;

// For tests: every request waits this long in the helper before it is
// carried out, as under a display that stalls.
constexpr char kStallVariable[] = "KWX_TEST_DESKTOP_STALL_MS";

// The lines between the service and the helper. First line of the helper:
//   hello DISPLAY                       the display its Qt platform uses,
//                                       as "WAYLAND_DISPLAY=wayland-0"
// Requests of the service:
//   tray TIP DEFAULT [CAPTION KEY]...   answered: tray 1|0 (shown or not)
//   menu                                pops the menu up
//   untray                              removes the icon
//   browser PROGRAM ADDRESS             answered: browser 1 | browser 0 REASON
//   message TEXT                        answered: message (once it is closed)
// Reports of the helper, from the icon and its menu:
//   click INDEX KEY
//   mouse BUTTON
const QString kHello = QStringLiteral("hello");
const QString kTray = QStringLiteral("tray");
const QString kMenu = QStringLiteral("menu");
const QString kUntray = QStringLiteral("untray");
const QString kBrowser = QStringLiteral("browser");
const QString kMessage = QStringLiteral("message");
const QString kClick = QStringLiteral("click");
const QString kMouse = QStringLiteral("mouse");

// The display a helper that has not said which one uses: with both
// variables set, Qt may take either.
QString possibleDisplays()
{
    const QString x11 = displayEntry("DISPLAY");
    const QString wayland = displayEntry("WAYLAND_DISPLAY");
    if (!x11.isEmpty() && !wayland.isEmpty())
        return x11 + QStringLiteral(" or ") + wayland;
    return displayName();
}

// What a helper's hello may put into a line: printable ASCII, cut short.
QString shownDisplay(const QString &text)
{
    QString shown;
    for (const QChar character : text.left(160))
        shown += character.unicode() >= 32 && character.unicode() < 127 ? character : QLatin1Char('?');
    return shown;
}

// ---- the service's side -----------------------------------------------------------

class DesktopProcessShell : public DesktopShell {
public:
    DesktopProcessShell(QStringList arguments, std::function<void(const QString &)> onEnded)
        : arguments_(std::move(arguments)), onEnded_(std::move(onEnded))
    {
        deadline_.setSingleShot(true);
        QObject::connect(&deadline_, &QTimer::timeout, &context_, [this] { onDeadline(); });
        reaper_.setInterval(kReapIntervalMs);
        QObject::connect(&reaper_, &QTimer::timeout, &context_, [this] { reap(); });
    }

    ~DesktopProcessShell() override
    {
        deadline_.stop();
        reaper_.stop();
        notifier_.reset();
        channel_.reset();
        // The closed channel ends the helper.
        child_.finish(kEndGraceMs);
    }

    bool hasDisplay() const override { return !ended_; }

    void showTray(const QString &tip, const QList<TrayMenuItem> &items, int defaultIndex, MenuClick onMenuClick,
                  MouseDown onMouseDown, TrayShown onShown) override
    {
        onMenuClick_ = std::move(onMenuClick);
        onMouseDown_ = std::move(onMouseDown);
        trayWanted_ = !ended_;
        QStringList request{kTray, tip, QString::number(defaultIndex)};
        for (const TrayMenuItem &item : items)
            request << item.caption << item.key;
        ask(request, kAnswerTimeoutMs, [this, onShown = std::move(onShown)](const QStringList &answer) {
            trayShown_ = trayWanted_ && answer.value(1) == QLatin1String("1");
            if (onShown)
                onShown(trayShown_);
        });
    }

    void showMenu() override
    {
        if (trayShown_)
            tell({kMenu});
    }

    void removeTray() override
    {
        // Also while the icon is still being added: the helper takes the
        // requests in order.
        if (trayWanted_)
            tell({kUntray});
        trayWanted_ = false;
        trayShown_ = false;
    }

    bool hasTray() const override { return trayShown_; }

    void startBrowser(const QString &program, const QString &address, BrowserStarted onStarted) override
    {
        ask({kBrowser, program, address}, kAnswerTimeoutMs, [onStarted = std::move(onStarted)](const QStringList &answer) {
            if (!onStarted)
                return;
            if (answer.value(1) == QLatin1String("1"))
                onStarted(true, QString());
            else
                onStarted(false, answer.isEmpty() ? QStringLiteral("no display") : answer.value(2));
        });
    }

    void showMessage(const QString &text, MessageClosed onClosed) override
    {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        std::fflush(stderr);
        // A box waits for its reader: no deadline.
        ask({kMessage, text}, -1, [onClosed = std::move(onClosed)](const QStringList &) {
            if (onClosed)
                onClosed();
        });
    }

private:
    // A request sent and not yet answered. The helper answers in order, but
    // a box it shows lets later requests through, so an answer is matched
    // by its verb to the oldest request of that verb.
    struct Pending {
        QString verb;
        int timeoutMs;  // -1: none
        QDeadlineTimer deadline;
        std::function<void(const QStringList &answer)> onAnswer;
    };

    // Starts the helper at the first use; false once it has ended.
    bool start()
    {
        if (ended_)
            return false;
        if (channel_)
            return true;
        QString error;
        if (!child_.start(arguments_, error)) {
            end(possibleDisplays() + QStringLiteral(": the desktop process was not started: ") + error, 0);
            return false;
        }
        channel_ = std::make_unique<LineChannel>(child_.channel());
        notifier_ = std::make_unique<QSocketNotifier>(child_.channel(), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { onReadable(); });
        return true;
    }

    // The display named in the lines about the helper.
    QString display() const { return display_.isEmpty() ? possibleDisplays() : display_; }

    void tell(const QStringList &request)
    {
        if (start() && !channel_->send(request, 0))
            endUnreachable();
    }

    // Sends `request`; `onAnswer` gets the answer line, or an empty list
    // when the helper has ended or is given up (at once when it is gone).
    void ask(const QStringList &request, int timeoutMs, std::function<void(const QStringList &)> onAnswer)
    {
        if (!start()) {
            onAnswer({});
            return;
        }
        const QDeadlineTimer deadline = timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
        pending_.append({request.value(0), timeoutMs, deadline, std::move(onAnswer)});
        armDeadline();
        // Nothing here waits for the helper: a helper that does not even
        // take the request in has stopped working.
        if (!channel_->send(request, 0))
            endUnreachable();
    }

    void armDeadline()
    {
        qint64 earliest = -1;
        for (const Pending &pending : std::as_const(pending_)) {
            if (pending.timeoutMs < 0)
                continue;
            const qint64 remaining = pending.deadline.remainingTime();
            if (earliest < 0 || remaining < earliest)
                earliest = remaining;
        }
        if (earliest < 0)
            deadline_.stop();
        else
            deadline_.start(int(earliest));
    }

    void onDeadline()
    {
        int missed = -1;
        for (const Pending &pending : std::as_const(pending_)) {
            if (pending.timeoutMs >= 0 && pending.deadline.hasExpired()) {
                missed = pending.timeoutMs;
                break;
            }
        }
        if (missed < 0)
            armDeadline();
        else
            end(display() + QStringLiteral(": the desktop process gave no answer within %1 ms").arg(missed), 0);
    }

    void onReadable()
    {
        // A callback that let events run must not read the channel under
        // the lines it is handling; the notifier fires again.
        if (ended_ || reading_)
            return;
        reading_ = true;
        const bool open = channel_->readAvailable();
        // Every whole line that has come in, answers and reports alike.
        QStringList line;
        while (!ended_ && channel_->takeLine(line))
            handleLine(line);
        if (!ended_ && !open) {
            if (channel_->lineTooLong())
                end(display() + QStringLiteral(": the desktop process sent a line longer than %1 bytes")
                                    .arg(LineChannel::kMaxLineBytes),
                    0);
            else
                end(display() + QStringLiteral(": the desktop process ended"), kEndGraceMs);
        }
        reading_ = false;
    }

    void handleLine(const QStringList &line)
    {
        const QString verb = line.value(0);
        if (verb == kHello) {
            display_ = shownDisplay(line.value(1));
            return;
        }
        for (qsizetype i = 0; i < pending_.size(); ++i) {
            if (pending_.at(i).verb != verb)
                continue;
            const std::function<void(const QStringList &)> onAnswer = std::move(pending_[i].onAnswer);
            pending_.removeAt(i);
            armDeadline();
            onAnswer(line);
            return;
        }
        // Reports of the icon reach the service while it wants the icon.
        if (!trayWanted_)
            return;
        if (verb == kClick && onMenuClick_)
            onMenuClick_(line.value(1).toInt(), line.value(2));
        else if (verb == kMouse && onMouseDown_)
            onMouseDown_(line.value(1).toInt());
    }

    void endUnreachable()
    {
        end(display() + QStringLiteral(": the desktop process took no request (it ended or stopped reading)"), 0);
    }

    // From now on the shell has no display. The helper is killed after
    // `graceMs` unless it has ended by then; its end is reported once it is
    // reaped, without waiting here. Requests still waiting are answered
    // with nothing.
    void end(const QString &reason, int graceMs)
    {
        if (ended_)
            return;
        ended_ = true;
        trayWanted_ = false;
        trayShown_ = false;
        deadline_.stop();
        if (notifier_ && reading_) {
            // Not inside the notifier's own signal.
            notifier_->setEnabled(false);
            notifier_.release()->deleteLater();
        }
        notifier_.reset();
        channel_.reset();
        child_.closeChannel();
        endReason_ = reason;
        endGraceMs_ = graceMs;
        killed_ = graceMs == 0;
        if (killed_)
            child_.kill();
        ending_.start();
        reap();
        if (!reported_)
            reaper_.start();
        const QList<Pending> unanswered = std::exchange(pending_, {});
        for (const Pending &pending : unanswered)
            pending.onAnswer({});
    }

    void reap()
    {
        QString how;
        if (child_.reapIfEnded(how)) {
            report(how);
            return;
        }
        if (!killed_ && ending_.hasExpired(endGraceMs_)) {
            child_.kill();
            killed_ = true;
        }
        // A process that does not die is reaped when the shell goes.
        if (ending_.hasExpired(endGraceMs_ + kReapLimitMs))
            report(QString());
    }

    void report(const QString &how)
    {
        reaper_.stop();
        if (reported_)
            return;
        reported_ = true;
        if (onEnded_)
            onEnded_(how.isEmpty() ? endReason_ : endReason_ + QStringLiteral(" (") + how + QLatin1Char(')'));
    }

    // The timers' receiver.
    QObject context_;
    QStringList arguments_;
    std::function<void(const QString &)> onEnded_;
    ChildProcess child_;
    std::unique_ptr<LineChannel> channel_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QList<Pending> pending_;
    QTimer deadline_;
    QTimer reaper_;
    QElapsedTimer ending_;
    QString endReason_;
    int endGraceMs_ = 0;
    QString display_;
    MenuClick onMenuClick_;
    MouseDown onMouseDown_;
    bool trayWanted_ = false;
    bool trayShown_ = false;
    bool ended_ = false;
    bool killed_ = false;
    bool reported_ = false;
    bool reading_ = false;
};

// ---- the helper's side ------------------------------------------------------------

class DesktopServer {
public:
    DesktopServer(int socket, DesktopShell &shell, int stallMs)
        : channel_(socket), shell_(shell), notifier_(socket, QSocketNotifier::Read), stallMs_(stallMs)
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
        if (stallMs_ > 0)
            QThread::msleep(stallMs_);
        const QString verb = request.value(0);
        if (verb == kTray) {
            QList<TrayMenuItem> items;
            for (qsizetype i = 3; i + 1 < request.size(); i += 2)
                items.append({request.at(i), request.at(i + 1)});
            shell_.showTray(
                request.value(1), items, request.value(2).toInt(),
                [this](int index, const QString &key) { channel_.send({kClick, QString::number(index), key}); },
                [this](int button) { channel_.send({kMouse, QString::number(button)}); },
                [this](bool shown) { channel_.send({kTray, shown ? QStringLiteral("1") : QStringLiteral("0")}); });
        } else if (verb == kMenu) {
            shell_.showMenu();
        } else if (verb == kUntray) {
            shell_.removeTray();
        } else if (verb == kBrowser) {
            shell_.startBrowser(request.value(1), request.value(2), [this](bool started, const QString &error) {
                if (started)
                    channel_.send({kBrowser, QStringLiteral("1")});
                else
                    channel_.send({kBrowser, QStringLiteral("0"), error});
            });
        } else if (verb == kMessage) {
            shell_.showMessage(request.value(1), [this] { channel_.send({kMessage}); });
        }
    }

    LineChannel channel_;
    DesktopShell &shell_;
    QSocketNotifier notifier_;
    int stallMs_;
};

// The display entry of the platform Qt has chosen.
QString platformDisplay()
{
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland"))) {
        const QString entry = displayEntry("WAYLAND_DISPLAY");
        return entry.isEmpty() ? QStringLiteral("WAYLAND_DISPLAY=wayland-0") : entry;
    }
    if (platform == QLatin1String("xcb"))
        return displayEntry("DISPLAY");
    return QStringLiteral("QT_QPA_PLATFORM=") + platform;
}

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
    // The service ends the helper by closing the channel.
    leaveStopSignalsToParent();

    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    installQtMessageFilter();
    LineChannel(socket).send({kHello, platformDisplay()});
    const std::unique_ptr<DesktopShell> shell = makeDesktopShell();
    return serveDesktop(socket, *shell, qEnvironmentVariableIntValue(kStallVariable));
}

int serveDesktop(int socket, DesktopShell &shell, int stallMs)
{
    DesktopServer server(socket, shell, stallMs);
    return QCoreApplication::exec();
}

} // namespace kwx::platform
