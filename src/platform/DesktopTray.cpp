/*
 * Shows the tray icon, its menu, message boxes and the browser's start with Qt widgets, inside the
 * calling process. showTray builds menu and icon together through addIcon; showMenu, removeTray
 * and hasTray then work on that pair. The menu is not attached to the icon: a right press is only
 * reported, and the menu appears when the caller answers with showMenu. Callbacks that tell an
 * outcome run before their call returns.
 */
#include "platform/DesktopTray.h"

#include <QAction>
#include <QCursor>
#include <QFont>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QSystemTrayIcon>

namespace kwx::platform {

namespace {

// The service's icon: a blue square with a white "K".
QIcon serviceIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(QColor(0x1f, 0x4e, 0x9a));
    QPainter painter(&pixmap);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    // A size in pixels, not points, keeps the letter in proportion to the 32-pixel square whatever
    // the screen's resolution.
    font.setPixelSize(24);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("K"));
    return QIcon(pixmap);
}

class DesktopTray : public DesktopShell {
public:
    bool hasDisplay() const override { return true; }

    void showTray(const QString &tip, const QList<TrayMenuItem> &items, int defaultIndex, MenuClick onMenuClick,
                  MouseDown onMouseDown, TrayShown onShown) override
    {
        // Both handlers are called later without a test, so they must be set; only onShown may be
        // empty.
        const bool shown = addIcon(tip, items, defaultIndex, std::move(onMenuClick), std::move(onMouseDown));
        if (onShown)
            onShown(shown);
    }

    void showMenu() override
    {
        if (menu_)
            menu_->popup(QCursor::pos());
    }

    void removeTray() override
    {
        if (icon_)
            icon_->hide();
        icon_.reset();
        menu_.reset();
    }

    bool hasTray() const override { return icon_ != nullptr; }

    void startBrowser(const QString &program, const QString &address, BrowserStarted onStarted) override
    {
        QProcess process;
        process.setProgram(program);
        process.setArguments({address});
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        qint64 processId = 0;
        // The detached program outlives `process`, which ends with this method; errorString is
        // read while it still exists.
        const bool started = process.startDetached(&processId);
        if (onStarted)
            onStarted(started, started ? QString() : process.errorString());
    }

    void showMessage(const QString &text, MessageClosed onClosed) override
    {
        // The box runs an event loop of its own until it is closed, so other events are handled
        // inside this call.
        QMessageBox::information(nullptr, QStringLiteral("KWX-02"), text, QMessageBox::Ok);
        if (onClosed)
            onClosed();
    }

private:
    bool addIcon(const QString &tip, const QList<TrayMenuItem> &items, int defaultIndex, MenuClick onMenuClick,
                 MouseDown onMouseDown)
    {
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            return false;
        menu_ = std::make_unique<QMenu>();
        // Separators count too, in the reported index and in defaultIndex: with the captions
        // "Open", "-", "Quit" a click on the last reports 2. A defaultIndex that falls on a
        // separator or outside the list marks nothing.
        for (int index = 0; index < items.size(); ++index) {
            const TrayMenuItem &item = items.at(index);
            if (item.caption == QLatin1String("-")) {
                menu_->addSeparator();
                continue;
            }
            QAction *action = menu_->addAction(item.caption);
            QObject::connect(action, &QAction::triggered, menu_.get(),
                             [onMenuClick, index, key = item.key] { onMenuClick(index, key); });
            if (index == defaultIndex)
                menu_->setDefaultAction(action);
        }
        icon_ = std::make_unique<QSystemTrayIcon>(serviceIcon());
        icon_->setToolTip(tip);
        // Other reasons, such as a double or middle click, report nothing.
        QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                         [onMouseDown](QSystemTrayIcon::ActivationReason reason) {
                             if (reason == QSystemTrayIcon::Context)
                                 onMouseDown(2);
                             else if (reason == QSystemTrayIcon::Trigger)
                                 onMouseDown(1);
                         });
        icon_->show();
        return true;
    }

    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

} // namespace

std::unique_ptr<DesktopShell> makeDesktopShell()
{
    return std::make_unique<DesktopTray>();
}

} // namespace kwx::platform
