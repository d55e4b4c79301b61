#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <memory>

namespace kwx::test {

// A user's hand on an X display: finds top-level windows by title, moves
// the pointer, clicks and presses keys through the XTEST extension (as a
// real device would), and asks a window to close as a window manager's
// close box does (WM_DELETE_WINDOW). XTEST's client library is loaded at run
// time (the machine has it with x11-utils; its header is not installed).
class XInput {
public:
    explicit XInput(const QString &display);
    ~XInput();
    XInput(const XInput &) = delete;
    XInput &operator=(const XInput &) = delete;

    // "" when the display and XTEST can be used; otherwise what is missing.
    QString error() const;

    struct Window {
        unsigned long id = 0;
        QRect rect;  // on the root window
    };
    // The mapped windows titled `title`, in the order the tree lists them.
    QList<Window> windows(const QString &title) const;

    void moveTo(QPoint at);
    void click(QPoint at);
    // A key by its X keysym name ("Return").
    void pressKey(const char *name);
    // What a window manager sends when the window's close box is clicked.
    void askToClose(unsigned long window);

private:
    class Connection;
    struct Private;
    std::unique_ptr<Private> d_;
};

} // namespace kwx::test
