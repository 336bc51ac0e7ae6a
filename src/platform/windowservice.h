#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

// The windows of the desktop, other programs' included: the tree from the desktop window down,
// each window's title, and bringing an application window to the front.
//
// Window ids are 32-bit values; 0 is no window. firstChild and nextSibling list a window's
// children in the order the system stacks them, from the bottom up. Used from the UI thread only.
class WindowService
{
public:
    using WindowId = uint32_t;

    // A title is at most this many characters, as read through a 255-character buffer.
    static constexpr int maxTitleLength = 254;

    virtual ~WindowService();

    virtual WindowId desktopWindow() = 0;
    // 0 when the window has no children, or is no window (any more).
    virtual WindowId firstChild(WindowId window) = 0;
    // The window stacked directly above this one under the same parent; 0 after the topmost.
    virtual WindowId nextSibling(WindowId window) = 0;
    // The empty text for a window without title or one that is gone.
    virtual QString title(WindowId window) = 0;

    // Brings to the front the application window whose title equals title, or else one whose
    // title begins with it. Throws RuntimeError 5 when there is none (and for the empty title).
    virtual void activateApplication(const QString &title) = 0;
    // Brings this window to the front; throws RuntimeError 5 when it is no application window.
    virtual void activateWindow(WindowId window) = 0;

    // The service of the session's display, made on first use.
    static WindowService &system();
};

// The window service of an X11 display, through xcb. It connects on first use; without a display,
// or when the connection fails, the desktop is window 0 without children and every activation
// fails with error 5.
//
// Application windows are the top-level client windows: those with the WM_STATE a window manager
// gives the windows it manages, found among the children of the root and of their frames; with no
// window manager running, the mapped children of the root. Activation asks the window manager
// (_NET_ACTIVE_WINDOW) when it offers that; otherwise the window is mapped, raised and given the
// input focus directly.
class X11WindowService : public WindowService
{
public:
    // The display of $DISPLAY.
    X11WindowService();
    // This display (":1", for instance); the empty name is no display.
    explicit X11WindowService(const QByteArray &displayName);
    ~X11WindowService() override;

    X11WindowService(const X11WindowService &) = delete;
    X11WindowService &operator=(const X11WindowService &) = delete;

    // Whether a display is connected (connecting when this is the first use).
    bool hasDisplay();

    WindowId desktopWindow() override;
    WindowId firstChild(WindowId window) override;
    WindowId nextSibling(WindowId window) override;
    QString title(WindowId window) override;
    void activateApplication(const QString &title) override;
    void activateWindow(WindowId window) override;

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};
