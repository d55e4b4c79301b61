/*
 * Drives an X display from outside through short-lived connections. The constructor stores the
 * display name and looks up the XTEST functions at run time; each later call opens the display,
 * sends its requests and closes it again. Input methods use the looked-up functions unchecked, so
 * error() must have returned "" before they are called. A display that cannot be opened makes them
 * return silently, and windows() return an empty list.
 */
#include "system/XInput.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

namespace kwx::test {

namespace {

using FakeMotion = int (*)(Display *, int, int, int, unsigned long);
using FakeButton = int (*)(Display *, unsigned int, Bool, unsigned long);
using FakeKey = int (*)(Display *, unsigned int, Bool, unsigned long);

// Windows come and go while the tree is searched.
int ignoreErrors(Display *, XErrorEvent *)
{
    // Xlib's default handler ends the process on an error such as BadWindow; returning lets the
    // failed call report zero to collect(), which then skips that window.
    return 0;
}

} // namespace

struct XInput::Private {
    QByteArray name;
    // Set by Connection and usable only while that Connection lives.
    Display *display = nullptr;
    void *library = nullptr;
    FakeMotion motion = nullptr;
    FakeButton button = nullptr;
    FakeKey key = nullptr;

    // Depth-first walk that appends a match before its descendants. Children are searched whether
    // or not their parent matched, since a window manager may put a client window inside a frame
    // of its own.
    void collect(::Window window, const QByteArray &title, QList<XInput::Window> &found) const
    {
        char *name = nullptr;
        if (XFetchName(display, window, &name) && name) {
            const bool match = title == name;
            XFree(name);
            XWindowAttributes attributes{};
            int x = 0;
            int y = 0;
            ::Window child = 0;
            // The attributes give a position relative to the parent, so the window's own origin
            // (0, 0) is translated to the root instead: a 300x200 window inside a frame may have x
            // = 4 there but 104 on the root, and the latter goes into the rectangle.
            if (match && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable
                && XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
                found.append({window, QRect(x, y, attributes.width, attributes.height)});
            }
        }
        ::Window root = 0;
        ::Window parent = 0;
        ::Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return;
        for (unsigned int i = 0; i < count; ++i)
            collect(children[i], title, found);
        if (children)
            XFree(children);
    }
};

// Each call holds its own connection, so that no connection is left open
// when the display ends (Xlib ends the process on a broken connection).
class XInput::Connection {
public:
    explicit Connection(const XInput &input) : display_(input.d_->display = XOpenDisplay(input.d_->name.constData())) {}
    ~Connection()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    explicit operator bool() const { return display_ != nullptr; }

private:
    Display *display_;
};

XInput::XInput(const QString &display) : d_(std::make_unique<Private>())
{
    XSetErrorHandler(ignoreErrors);
    d_->name = display.toLocal8Bit();
    d_->library = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (d_->library) {
        d_->motion = reinterpret_cast<FakeMotion>(dlsym(d_->library, "XTestFakeMotionEvent"));
        d_->button = reinterpret_cast<FakeButton>(dlsym(d_->library, "XTestFakeButtonEvent"));
        d_->key = reinterpret_cast<FakeKey>(dlsym(d_->library, "XTestFakeKeyEvent"));
    }
}

XInput::~XInput()
{
    if (d_->library)
        dlclose(d_->library);
}

QString XInput::error() const
{
    const Connection connection(*this);
    if (!connection)
        return QStringLiteral("the display cannot be opened");
    if (!d_->motion || !d_->button || !d_->key)
        return QStringLiteral("libXtst.so.6 cannot be loaded");
    return QString();
}

QList<XInput::Window> XInput::windows(const QString &title) const
{
    QList<Window> found;
    const Connection connection(*this);
    if (connection)
        d_->collect(DefaultRootWindow(d_->display), title.toLocal8Bit(), found);
    return found;
}

void XInput::moveTo(QPoint at)
{
    const Connection connection(*this);
    if (!connection)
        return;
    // Screen -1 means the screen the pointer is on; the last 0 is no delay.
    d_->motion(d_->display, -1, at.x(), at.y(), 0);
    // Waits until the server has handled the request, before the connection closes.
    XSync(d_->display, False);
}

void XInput::click(QPoint at)
{
    const Connection connection(*this);
    if (!connection)
        return;
    d_->motion(d_->display, -1, at.x(), at.y(), 0);
    d_->button(d_->display, 1, True, 0);
    d_->button(d_->display, 1, False, 0);
    XSync(d_->display, False);
}

void XInput::pressKey(const char *name)
{
    const Connection connection(*this);
    if (!connection)
        return;
    // Keycodes depend on the server's keyboard mapping, so the name is resolved at each press. No
    // modifier is held down.
    const unsigned int code = XKeysymToKeycode(d_->display, XStringToKeysym(name));
    d_->key(d_->display, code, True, 0);
    d_->key(d_->display, code, False, 0);
    XSync(d_->display, False);
}

void XInput::askToClose(unsigned long window)
{
    const Connection connection(*this);
    if (!connection)
        return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d_->display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(d_->display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(d_->display, window, False, NoEventMask, &event);
    XSync(d_->display, False);
}

} // namespace kwx::test
