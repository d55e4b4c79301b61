#include "platform/DesktopShell.h"

#include <cstdio>

namespace kwx::platform {

namespace {

class HeadlessShell : public DesktopShell {
public:
    bool hasDisplay() const override { return false; }
    bool showTray(const QString &, const QList<TrayMenuItem> &, int, MenuClick, MouseDown) override { return false; }
    void showMenu() override {}
    void removeTray() override {}
    bool hasTray() const override { return false; }
    bool startBrowser(const QString &, const QString &, QString &error) override
    {
        error = QStringLiteral("no display");
        return false;
    }
    void showMessage(const QString &text) override
    {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        std::fflush(stderr);
    }
};

} // namespace

std::unique_ptr<DesktopShell> makeHeadlessShell()
{
    return std::make_unique<HeadlessShell>();
}

bool isDisplayPresent()
{
    if (qgetenv("QT_QPA_PLATFORM").startsWith("offscreen"))
        return false;
    return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

} // namespace kwx::platform
