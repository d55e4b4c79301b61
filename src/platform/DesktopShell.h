#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace kwx::platform {

// One item of the tray menu: a caption ("-" shows a separator) and its key.
struct TrayMenuItem {
    QString caption;
    QString key;
};

// What the service shows on a desktop: the tray icon with its menu, the
// browser on the web interface and message boxes. On a server without a
// display the headless shell stands in: no icon, no browser, messages go to
// standard error.
//
// The calls never wait for the desktop: what they bring about is answered
// through a callback on the event loop, at once when the shell has nothing
// to wait for (no display, a shell that lives in this process), else once
// the desktop has answered or has been given up. A callback may come before
// the call returns.
class DesktopShell {
public:
    using MenuClick = std::function<void(int index, const QString &key)>;
    // 1 left, 2 right button.
    using MouseDown = std::function<void(int button)>;
    using TrayShown = std::function<void(bool shown)>;
    // `error` holds the reason when the browser did not start.
    using BrowserStarted = std::function<void(bool started, const QString &error)>;
    using MessageClosed = std::function<void()>;

    virtual ~DesktopShell() = default;

    virtual bool hasDisplay() const = 0;

    // Adds the icon with its tip and menu. Item `defaultIndex` is the default
    // item, shown bold. Menu clicks and button presses on the icon come back
    // through the callbacks. `onShown` gets false when no tray is there; the
    // service runs on without it.
    virtual void showTray(const QString &tip, const QList<TrayMenuItem> &items, int defaultIndex,
                          MenuClick onMenuClick, MouseDown onMouseDown, TrayShown onShown = {}) = 0;
    // Pops the menu up at the mouse position.
    virtual void showMenu() = 0;
    // Removes the icon; nothing when there is none.
    virtual void removeTray() = 0;
    // The icon is shown (its showTray has been answered with true).
    virtual bool hasTray() const = 0;

    // Starts `program` with the one argument `address`, without a shell and
    // without waiting for it to end.
    virtual void startBrowser(const QString &program, const QString &address, BrowserStarted onStarted) = 0;

    // Shows `text` in a box with an OK button; `onClosed` once it is closed
    // (or the display has gone).
    virtual void showMessage(const QString &text, MessageClosed onClosed = {}) = 0;
};

// No display: no icon, no browser; messages on standard error.
std::unique_ptr<DesktopShell> makeHeadlessShell();

// True when the environment names an X11 or Wayland display (and Qt was not
// asked for the offscreen platform).
bool isDisplayPresent();

} // namespace kwx::platform
