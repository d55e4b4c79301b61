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
class DesktopShell {
public:
    using MenuClick = std::function<void(int index, const QString &key)>;
    // 1 left, 2 right button.
    using MouseDown = std::function<void(int button)>;

    virtual ~DesktopShell() = default;

    virtual bool hasDisplay() const = 0;

    // Adds the icon with its tip and menu. Item `defaultIndex` is the default
    // item, shown bold. Menu clicks and button presses on the icon come back
    // through the callbacks. False when no tray is there; the service runs on
    // without it.
    virtual bool showTray(const QString &tip, const QList<TrayMenuItem> &items, int defaultIndex,
                          MenuClick onMenuClick, MouseDown onMouseDown) = 0;
    // Pops the menu up at the mouse position.
    virtual void showMenu() = 0;
    // Removes the icon; nothing when there is none.
    virtual void removeTray() = 0;
    virtual bool hasTray() const = 0;

    // Starts `program` with the one argument `address`, without a shell and
    // without waiting. False, with the reason in `error`, when it did not start.
    virtual bool startBrowser(const QString &program, const QString &address, QString &error) = 0;

    virtual void showMessage(const QString &text) = 0;
};

// No display: no icon, no browser; messages on standard error.
std::unique_ptr<DesktopShell> makeHeadlessShell();

// True when the environment names an X11 or Wayland display (and Qt was not
// asked for the offscreen platform).
bool isDisplayPresent();

} // namespace kwx::platform
