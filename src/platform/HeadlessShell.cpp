/*
 * Stands in for a desktop where there is none: requests for a tray or a browser are answered at
 * once with failure through their callbacks, and message text goes to stderr.
 */
#include "platform/DesktopShell.h"

#include <cstdio>

namespace kwx::platform {

namespace {

class HeadlessShell : public DesktopShell {
public:
    bool hasDisplay() const override { return false; }
    void showTray(const QString &, const QList<TrayMenuItem> &, int, MenuClick, MouseDown, TrayShown onShown) override
    {
        // The callback runs before showTray() returns, so the caller must be ready for the answer
        // during its own call.
        if (onShown)
            onShown(false);
    }
    void showMenu() override {}
    void removeTray() override {}
    bool hasTray() const override { return false; }
    void startBrowser(const QString &, const QString &, BrowserStarted onStarted) override
    {
        if (onStarted)
            onStarted(false, QStringLiteral("no display"));
    }
    void showMessage(const QString &text, MessageClosed onClosed) override
    {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        std::fflush(stderr);
        if (onClosed)
            onClosed();
    }
};

} // namespace

std::unique_ptr<DesktopShell> makeHeadlessShell()
{
    return std::make_unique<HeadlessShell>();
}

bool isDisplayPresent()
{
    // Tested first, so an offscreen platform counts as no display even when DISPLAY is set.
    if (qgetenv("QT_QPA_PLATFORM").startsWith("offscreen"))
        return false;
    return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

} // namespace kwx::platform
