#pragma once

// An X server of the suite's own (Xvfb), with windows of known titles made through xcb and,
// when asked, a window manager (openbox): the windows the suite makes and raises never meet
// those of the suites that run beside it.

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

class TestDisplay
{
public:
    TestDisplay() = default;
    ~TestDisplay() { stop(); }
    TestDisplay(const TestDisplay &) = delete;
    TestDisplay &operator=(const TestDisplay &) = delete;

    // Starts Xvfb and connects; false (with the reason in why) when that cannot be done.
    bool start(QString &why)
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            why = QStringLiteral("Xvfb is not installed");
            return false;
        }
        // Xvfb picks a free display and writes its number to the descriptor given
        m_xvfb.start(xvfb,
                     {QStringLiteral("-displayfd"),
                      QStringLiteral("1"),
                      QStringLiteral("-nolisten"),
                      QStringLiteral("tcp"),
                      QStringLiteral("-screen"),
                      QStringLiteral("0"),
                      QStringLiteral("1024x768x24")});
        if (!m_xvfb.waitForStarted()) {
            why = QStringLiteral("Xvfb did not start");
            return false;
        }
        QByteArray number;
        QElapsedTimer started;
        started.start();
        while (!number.contains('\n') && started.elapsed() < 20000 && m_xvfb.state() == QProcess::Running) {
            m_xvfb.waitForReadyRead(200);
            number += m_xvfb.readAllStandardOutput();
        }
        if (!number.contains('\n')) {
            why = QStringLiteral("Xvfb did not say its display");
            return false;
        }
        m_display = ':' + number.trimmed();
        m_c = xcb_connect(m_display.constData(), nullptr);
        if (xcb_connection_has_error(m_c)) {
            why = QStringLiteral("cannot connect to Xvfb");
            return false;
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        m_netWmName = atom("_NET_WM_NAME");
        m_utf8 = atom("UTF8_STRING");
        m_netActive = atom("_NET_ACTIVE_WINDOW");
        m_netCheck = atom("_NET_SUPPORTING_WM_CHECK");
        m_wmState = atom("WM_STATE");
        m_wmSelection = atom("WM_S0");
        return m_home.isValid();
    }

    void stop()
    {
        setWindowManager(false);
        if (m_c) {
            xcb_disconnect(m_c);
            m_c = nullptr;
        }
        if (m_xvfb.state() != QProcess::NotRunning) {
            m_xvfb.terminate();
            m_xvfb.waitForFinished(5000);
        }
    }

    const QByteArray &name() const { return m_display; }
    xcb_connection_t *connection() const { return m_c; }
    xcb_window_t root() const { return m_root; }
    xcb_atom_t netWmName() const { return m_netWmName; }
    xcb_atom_t utf8() const { return m_utf8; }
    xcb_atom_t netActive() const { return m_netActive; }

    // A window of 120 by 60 pixels below parent (the root when 0), titled when title is not null.
    xcb_window_t makeWindow(const QString &title, xcb_window_t parent = 0, bool map = true)
    {
        const xcb_window_t w = xcb_generate_id(m_c);
        parent = parent ? parent : m_root;
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, w, parent, 10, 10, 120, 60, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (!title.isNull()) {
            setTitle(w, title);
        }
        if (map) {
            xcb_map_window(m_c, w);
        }
        if (parent == m_root) {
            m_windows.push_back(w);
        }
        return w;
    }

    void setProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const QByteArray &value)
    {
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, window, property, type, 8, uint32_t(value.size()), value.constData());
    }
    void setTitle(xcb_window_t window, const QString &title) { setProperty(window, m_netWmName, m_utf8, title.toUtf8()); }

    void raise(xcb_window_t window, uint32_t mode = XCB_STACK_MODE_ABOVE) { xcb_configure_window(m_c, window, XCB_CONFIG_WINDOW_STACK_MODE, &mode); }

    // The children of parent as the server stacks them, bottom first.
    std::vector<xcb_window_t> serverChildren(xcb_window_t parent)
    {
        const Reply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(m_c, xcb_query_tree(m_c, parent), nullptr));
        if (!reply) {
            return {};
        }
        const xcb_window_t *list = xcb_query_tree_children(reply.get());
        return std::vector<xcb_window_t>(list, list + xcb_query_tree_children_length(reply.get()));
    }

    // Destroys the top-level windows made so far.
    void destroyWindows()
    {
        for (const xcb_window_t w : m_windows) {
            xcb_destroy_window(m_c, w);
        }
        m_windows.clear();
        if (m_c) {
            sync();
        }
    }

    void sync() { const Reply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }

    // The window the manager names active, or else the one with the input focus.
    xcb_window_t frontWindow()
    {
        if (m_openbox.state() == QProcess::Running) {
            return windowProperty(m_root, m_netActive);
        }
        return inputFocus();
    }

    xcb_window_t inputFocus()
    {
        const Reply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
        return reply ? reply->focus : 0;
    }

    bool managed(xcb_window_t window)
    {
        const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, window, m_wmState, m_wmState, 0, 2), nullptr));
        return reply && xcb_get_property_value_length(reply.get()) >= 4;
    }

    // Until the window manager manages every window given.
    bool waitUntilManaged(const std::vector<xcb_window_t> &windows)
    {
        if (m_openbox.state() != QProcess::Running) {
            return true;
        }
        return waitFor([&] {
            for (const xcb_window_t w : windows) {
                if (!managed(w)) {
                    return false;
                }
            }
            return true;
        });
    }

    static bool waitFor(const std::function<bool()> &condition, int milliseconds = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > milliseconds) {
                return false;
            }
            QThread::msleep(10);
        }
        return true;
    }

    // Starts or stops openbox; false when it cannot be had.
    bool setWindowManager(bool running)
    {
        const auto owned = [this] {
            const Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, m_wmSelection), nullptr));
            return reply && reply->owner != 0;
        };
        if (!running) {
            if (m_openbox.state() != QProcess::NotRunning) {
                m_openbox.terminate();
                if (!m_openbox.waitForFinished(10000)) {
                    m_openbox.kill();
                    m_openbox.waitForFinished(5000);
                }
            }
            return m_c == nullptr || waitFor([&] { return !owned(); });
        }
        if (m_openbox.state() == QProcess::Running) {
            return true;
        }
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (openbox.isEmpty()) {
            return false;
        }
        // its own settings folders, so that no configuration of the machine's user is read
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_display));
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        m_openbox.setProcessEnvironment(environment);
        m_openbox.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_openbox.start(openbox, {QStringLiteral("--sm-disable")});
        if (!m_openbox.waitForStarted()) {
            return false;
        }
        // ready once it took the manager's selection and a probe window mapped now is managed
        if (!waitFor([&] { return m_openbox.state() == QProcess::Running && windowProperty(m_root, m_netCheck) != 0 && owned(); }, 15000)) {
            return false;
        }
        for (int attempt = 0; attempt < 15; ++attempt) {
            const xcb_window_t probe = makeWindow(QString());
            sync();
            const bool ready = waitFor([&] { return managed(probe); }, 1000);
            xcb_destroy_window(m_c, probe);
            m_windows.pop_back();
            sync();
            if (ready) {
                return true;
            }
        }
        return false;
    }

    xcb_atom_t atom(const char *name)
    {
        const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : 0;
    }

    xcb_window_t windowProperty(xcb_window_t window, xcb_atom_t property)
    {
        const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, window, property, XCB_ATOM_WINDOW, 0, 1), nullptr));
        if (!reply || xcb_get_property_value_length(reply.get()) < 4) {
            return 0;
        }
        return *static_cast<const xcb_window_t *>(xcb_get_property_value(reply.get()));
    }

private:
    template<typename T>
    struct FreeDeleter
    {
        void operator()(T *p) const { std::free(p); }
    };
    template<typename T>
    using Reply = std::unique_ptr<T, FreeDeleter<T>>;

    QProcess m_xvfb;
    QByteArray m_display;
    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_netWmName = 0;
    xcb_atom_t m_utf8 = 0;
    xcb_atom_t m_netActive = 0;
    xcb_atom_t m_netCheck = 0;
    xcb_atom_t m_wmState = 0;
    xcb_atom_t m_wmSelection = 0;
    std::vector<xcb_window_t> m_windows;
    QTemporaryDir m_home;
    QProcess m_openbox;
};
