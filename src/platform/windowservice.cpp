/*
 * Walks the window tree of an X11 display, reads titles and brings application windows to the
 * front, all over one lazily opened xcb connection. Public methods pass through ensure(), which
 * connects, or reconnects once after a lost server, before they use the connection. Walks are
 * answered from a cache of children, positions and titles that prefetchBelow fills level by level;
 * it is dropped when a walk starts at the root or when it grows too old. Activation goes past that
 * cache: it lists the client windows afresh, then either asks the window manager or maps, raises
 * and focuses the window itself. Requests are sent in groups before their replies are read, so the
 * waiting grows with the number of groups rather than of windows.
 */
#include "windowservice.h"

#include "formats/runtimeerror.h"

#include <QElapsedTimer>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>
#include <vector>

WindowService::~WindowService() = default;

WindowService &WindowService::system()
{
    // Built on the first call and destroyed at program exit, which closes the connection. Building
    // it does not connect yet; that waits for the first ensure().
    static X11WindowService service;
    return service;
}

namespace {

// A title is read through 255 units of 4 bytes: enough for 254 characters of 4 UTF-8 bytes.
constexpr uint32_t titleReadLongs = 255;
// The atoms the root lists as supported, at most.
constexpr uint32_t supportedReadLongs = 4096;
// Requests sent before their replies are read, at most: a bound on what waits in the buffers.
constexpr size_t pipelineBatch = 1024;
// A walk reads ahead the children and titles of this many windows at most.
constexpr size_t maxCachedWindows = 200000;
// A walk's view of the tree is kept this long; an older one is asked for again.
constexpr qint64 walkCacheMilliseconds = 2000;
// How long to wait for the server's answer that gives its current time.
constexpr int timestampWaitMilliseconds = 1000;

// xcb allocates replies, events and errors with malloc, so they must go back through free, not
// delete.
template<typename T>
struct FreeDeleter
{
    void operator()(T *p) const { std::free(p); }
};
// Owns a reply, an event or an error. An empty one means that the request failed, or, for a
// checked request, that it raised no error.
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// The first maxTitleLength characters, counting a surrogate pair as one; the text up to a NUL.
QString cutTitle(QString text)
{
    // The cut at the NUL comes first, so that text behind it does not count towards the length.
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    if (nul >= 0) {
        text.truncate(nul);
    }
    qsizetype units = 0;
    int characters = 0;
    // Counts characters but advances in UTF-16 units: 253 letters followed by two emoji outside
    // the BMP stop at 254 characters, which is 255 units, with the first emoji whole.
    while (units < text.size() && characters < WindowService::maxTitleLength) {
        // A lone surrogate counts as one character, so the loop moves on even in malformed text.
        // The size test has to stand before the look at the following unit.
        units += text[units].isHighSurrogate() && units + 1 < text.size() && text[units + 1].isLowSurrogate() ? 2 : 1;
        ++characters;
    }
    text.truncate(units);
    return text;
}

} // namespace

// The connection, its atoms and the walk cache. Outside connect(), c, root and the atoms may be
// used only in state Connected, which is what a true result of ensure() stands for.
struct X11WindowService::Connection
{
    // Failed is final: ensure() tries again only from NotTried, so without a display there is one
    // attempt, not one per call.
    enum class State
    {
        NotTried,
        Connected,
        Failed
    };

    // When true, $DISPLAY is read at the time of connecting, not when the service is built;
    // displayName is then ignored.
    bool fromEnvironment = true;
    QByteArray displayName;
    State state = State::NotTried;

    // Owned here and closed by disconnect(); null whenever there is no connection.
    xcb_connection_t *c = nullptr;
    int screenNumber = 0;
    xcb_window_t root = 0;
    xcb_ewmh_connection_t ewmh{};
    // True while ewmh holds data that disconnect() has to release.
    bool ewmhReady = false;
    xcb_atom_t wmState = XCB_ATOM_NONE;
    xcb_atom_t wmSelection = XCB_ATOM_NONE; // WM_S<screen>, owned by the running window manager
    xcb_atom_t timestampAtom = XCB_ATOM_NONE;
    // Made by the first serverTime() and reused after that; 0 while there is none on this
    // connection.
    xcb_window_t timestampWindow = 0;

    // One walk's view of the tree: each parent's children as the server listed them, each
    // window's place among its siblings, the titles read.
    struct Place
    {
        xcb_window_t parent;
        // Position in children[parent], bottom-most first. It means something only together with
        // that list, which is why storeChildren writes both.
        size_t index;
    };
    // A window that has gone is held with an empty list, so it is not asked for again during the
    // walk.
    std::unordered_map<xcb_window_t, std::vector<xcb_window_t>> children;
    std::unordered_map<xcb_window_t, Place> places;
    std::unordered_map<xcb_window_t, QString> titles;
    std::unordered_set<xcb_window_t> prefetched; // parents whose children were all read ahead
    // Counts from the last clearing, not from the last use; invalid until the first clearing.
    QElapsedTimer cacheAge;

    ~Connection() { disconnect(); }

    bool ensure();
    void connect();
    void disconnect();
    void clearCache();
    void expireCache();

    const std::vector<xcb_window_t> &childrenOf(xcb_window_t parent);
    void storeChildren(xcb_window_t parent, std::vector<xcb_window_t> list);
    void prefetchBelow(xcb_window_t parent);
    QString titleOf(xcb_window_t window);

    xcb_get_property_cookie_t requestNetName(xcb_window_t window);
    xcb_get_property_cookie_t requestWmName(xcb_window_t window);
    QString titleFromReplies(xcb_get_property_cookie_t netName, xcb_get_property_cookie_t wmName);
    static std::vector<xcb_window_t> childrenFromReply(xcb_query_tree_reply_t *reply);

    std::vector<xcb_window_t> applicationWindows(bool managerRunning);
    bool windowManagerRunning();
    bool managerActivates();
    xcb_timestamp_t serverTime();
    void activate(xcb_window_t window, bool managerRunning);
};

// Every use of the server starts here. A true result does not promise that the server stays:
// requests that fail later give null replies, which the readers treat as no children, no title or
// no client.
bool X11WindowService::Connection::ensure()
{
    if (state == State::Connected && xcb_connection_has_error(c)) {
        // the server went away: one new attempt
        disconnect();
        // disconnect() leaves state alone. Without this reset it would stay Connected over a null
        // c.
        state = State::NotTried;
    }
    if (state == State::NotTried) {
        connect();
    }
    if (state != State::Connected) {
        return false;
    }
    // the errors of reads of windows that went away wait here; nothing else comes unasked
    while (xcb_generic_event_t *event = xcb_poll_for_queued_event(c)) {
        // The polling call hands out events xcb has already read and does not touch the socket, so
        // this loop cannot block.
        std::free(event);
    }
    return true;
}

void X11WindowService::Connection::connect()
{
    // Set first, so that each early return below leaves Failed behind; only the last line of the
    // method turns it into Connected.
    state = State::Failed;
    const QByteArray name = fromEnvironment ? qgetenv("DISPLAY") : displayName;
    // An unset $DISPLAY ends up here too. An empty name must not reach xcb_connect, which would
    // fall back to $DISPLAY and so open the session's display for a service that was given none.
    if (name.isEmpty()) {
        return;
    }
    int screen = 0;
    xcb_connection_t *connection = xcb_connect(name.constData(), &screen);
    // xcb reports a failed connection as a non-null object in an error state, and that object
    // still has to be released.
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection) {
            xcb_disconnect(connection);
        }
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The iterator cannot be indexed, so it is stepped: ":0.1" gives screen 1 and takes one step.
    for (int i = 0; i < screen && it.rem; ++i) {
        xcb_screen_next(&it);
    }
    // Nothing remains when the display name asks for a screen the server does not have. c is not
    // set yet, so the local connection is closed by hand.
    if (!it.rem) {
        xcb_disconnect(connection);
        return;
    }
    c = connection;
    screenNumber = screen;
    root = it.data->root;

    // All the atom requests go out before the first reply is read, so that they share about one
    // round trip.
    xcb_intern_atom_cookie_t *ewmhCookies = xcb_ewmh_init_atoms(c, &ewmh);
    const QByteArray selectionName = "WM_S" + QByteArray::number(screen);
    // The 0 has the server create the atom when it is new, so WM_STATE is valid even if no window
    // manager has run yet. The 8 is the length of the name.
    const xcb_intern_atom_cookie_t stateCookie = xcb_intern_atom(c, 0, 8, "WM_STATE");
    const xcb_intern_atom_cookie_t selectionCookie = xcb_intern_atom(c, 0, uint16_t(selectionName.size()), selectionName.constData());
    const char timestampName[] = "_VEXMIRA_TIMESTAMP";
    // Atom names are sent with a length, so the closing NUL is left out of the count.
    const xcb_intern_atom_cookie_t timestampCookie = xcb_intern_atom(c, 0, uint16_t(sizeof timestampName - 1), timestampName);
    ewmhReady = xcb_ewmh_init_atoms_replies(&ewmh, ewmhCookies, nullptr) != 0;
    const auto atom = [this](xcb_intern_atom_cookie_t cookie) {
        const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    };
    wmState = atom(stateCookie);
    wmSelection = atom(selectionCookie);
    timestampAtom = atom(timestampCookie);
    if (!ewmhReady || wmState == XCB_ATOM_NONE || xcb_connection_has_error(c)) {
        disconnect();
        state = State::Failed;
        return;
    }
    state = State::Connected;
}

// Can be called at any time and more than once, since each release checks that there is something
// to release. It does not change state; the callers do.
void X11WindowService::Connection::disconnect()
{
    clearCache();
    if (ewmhReady) {
        xcb_ewmh_connection_wipe(&ewmh);
        ewmhReady = false;
    }
    if (c) {
        xcb_disconnect(c);
        c = nullptr;
    }
    root = 0;
    // The server destroys this window along with the connection, so the id is just forgotten.
    // Keeping it would make serverTime() use a window unknown to the next connection.
    timestampWindow = 0;
}

// The four containers are emptied together: a parent left in prefetched would claim that a subtree
// is held which is gone, and a left-over place would point into a missing list.
void X11WindowService::Connection::clearCache()
{
    children.clear();
    places.clear();
    titles.clear();
    prefetched.clear();
    cacheAge.start();
}

// Call this at the start of a public method, not while a list from childrenOf is in use, because
// clearing destroys that list. A walk of more than two seconds loses its cache midway; nextSibling
// then finds its place again through the parent.
void X11WindowService::Connection::expireCache()
{
    if (!cacheAge.isValid() || cacheAge.elapsed() > walkCacheMilliseconds) {
        clearCache();
    }
}

std::vector<xcb_window_t> X11WindowService::Connection::childrenFromReply(xcb_query_tree_reply_t *reply)
{
    // A window that went away yields a null reply and counts as childless.
    if (!reply) {
        return {};
    }
    const xcb_window_t *list = xcb_query_tree_children(reply);
    const int count = xcb_query_tree_children_length(reply);
    return std::vector<xcb_window_t>(list, list + std::max(count, 0));
}

void X11WindowService::Connection::storeChildren(xcb_window_t parent, std::vector<xcb_window_t> list)
{
    for (size_t i = 0; i < list.size(); ++i) {
        // A window moved to another parent during the walk gets its latest listing here. The loop
        // must run before the list is moved from below.
        places[list[i]] = Place{parent, i};
    }
    children[parent] = std::move(list);
}

// The reference stays good while other parents are added, since an unordered_map does not move its
// elements, but ends when this parent is erased or the cache is cleared.
const std::vector<xcb_window_t> &X11WindowService::Connection::childrenOf(xcb_window_t parent)
{
    auto found = children.find(parent);
    if (found == children.end()) {
        const Reply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr));
        storeChildren(parent, childrenFromReply(reply.get()));
        // storeChildren has inserted the entry, so the iterator from the first search, still at
        // the end, has to be renewed.
        found = children.find(parent);
    }
    return found->second;
}

// Sends the request without waiting. Each cookie from here and from requestWmName must be redeemed
// through titleFromReplies, or its reply stays in xcb's memory.
xcb_get_property_cookie_t X11WindowService::Connection::requestNetName(xcb_window_t window)
{
    return xcb_get_property(c, 0, window, ewmh._NET_WM_NAME, ewmh.UTF8_STRING, 0, titleReadLongs);
}

xcb_get_property_cookie_t X11WindowService::Connection::requestWmName(xcb_window_t window)
{
    // Accepts whatever type the property has, because the decoding is chosen from the type in the
    // reply.
    return xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, titleReadLongs);
}

QString X11WindowService::Connection::titleFromReplies(xcb_get_property_cookie_t netName, xcb_get_property_cookie_t wmName)
{
    // Both replies are taken even when the first is enough, so that neither is left behind in the
    // connection.
    const Reply<xcb_get_property_reply_t> net(xcb_get_property_reply(c, netName, nullptr));
    const Reply<xcb_get_property_reply_t> wm(xcb_get_property_reply(c, wmName, nullptr));
    if (net && net->type == ewmh.UTF8_STRING && net->format == 8) {
        const int length = xcb_get_property_value_length(net.get());
        // An empty _NET_WM_NAME does not count as a title; WM_NAME then gets its turn.
        if (length > 0) {
            // The read ends at 1020 bytes and may split the last character, but at least 254 whole
            // ones come before it, so the cut drops the broken end.
            return cutTitle(QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(net.get())), length));
        }
    }
    if (wm && wm->format == 8) {
        const int length = xcb_get_property_value_length(wm.get());
        const char *value = static_cast<const char *>(xcb_get_property_value(wm.get()));
        if (length > 0) {
            // WM_NAME is Latin-1 text (STRING); some programs put UTF-8 there and say so
            return cutTitle(wm->type == ewmh.UTF8_STRING ? QString::fromUtf8(value, length) : QString::fromLatin1(value, length));
        }
    }
    return QString();
}

QString X11WindowService::Connection::titleOf(xcb_window_t window)
{
    const auto found = titles.find(window);
    if (found != titles.end()) {
        return found->second;
    }
    // Both requests are sent before either reply is awaited, which makes one round trip instead of
    // two.
    const xcb_get_property_cookie_t net = requestNetName(window);
    const xcb_get_property_cookie_t wm = requestWmName(window);
    QString title = titleFromReplies(net, wm);
    titles[window] = title;
    return title;
}

// Reads the whole tree below parent a level at a time, the children and titles of every window
// of a level asked for at once, so that a walk waits for the server about once per level rather
// than once per window. Beyond maxCachedWindows the rest is read as the walk gets there.
void X11WindowService::Connection::prefetchBelow(xcb_window_t parent)
{
    // After firstChild on the desktop has read the tree, firstChild on the windows below it
    // returns here without asking the server.
    if (prefetched.contains(parent)) {
        return;
    }
    childrenOf(parent);
    struct Pending
    {
        xcb_window_t window;
        // tree and title tell whether the cookies beside them were really sent; a cookie whose
        // flag is false must not be waited for.
        bool tree;
        xcb_query_tree_cookie_t treeCookie;
        bool title;
        xcb_get_property_cookie_t netName;
        xcb_get_property_cookie_t wmName;
    };
    std::vector<Pending> pending;
    std::vector<xcb_window_t> level{parent};
    while (!level.empty() && titles.size() < maxCachedWindows) {
        std::vector<xcb_window_t> next;
        for (const xcb_window_t w : level) {
            prefetched.insert(w);
            // The list is there already: childrenOf read it for the starting window, and the round
            // before stored it for each deeper level.
            for (const xcb_window_t child : children[w]) {
                // Subtrees read before are not entered again. This also ends the descent if
                // windows change parents between replies and one turns up twice.
                if (!prefetched.contains(child)) {
                    next.push_back(child);
                }
            }
        }
        // With a batch of 1024, a level of 2500 windows goes out as 1024, 1024 and 452.
        for (size_t start = 0; start < next.size(); start += pipelineBatch) {
            pending.clear();
            const size_t end = std::min(next.size(), start + pipelineBatch);
            for (size_t i = start; i < end; ++i) {
                const xcb_window_t w = next[i];
                // Skips what the cache has, such as a title read earlier through title().
                Pending p{w, !children.contains(w), {}, !titles.contains(w), {}, {}};
                if (p.tree) {
                    p.treeCookie = xcb_query_tree(c, w);
                }
                if (p.title) {
                    p.netName = requestNetName(w);
                    p.wmName = requestWmName(w);
                }
                pending.push_back(p);
            }
            for (const Pending &p : pending) {
                if (p.tree) {
                    const Reply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(c, p.treeCookie, nullptr));
                    storeChildren(p.window, childrenFromReply(reply.get()));
                }
                if (p.title) {
                    titles[p.window] = titleFromReplies(p.netName, p.wmName);
                }
            }
        }
        level = std::move(next);
    }
}

bool X11WindowService::Connection::windowManagerRunning()
{
    const Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, wmSelection), nullptr));
    // No owner and a failed request both count as no window manager.
    return owner && owner->owner != XCB_WINDOW_NONE;
}

// Looks for _NET_ACTIVE_WINDOW among the features the window manager lists on the root. A missing
// or oddly typed list counts as not offered, and activate() then does the work itself.
bool X11WindowService::Connection::managerActivates()
{
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, ewmh._NET_SUPPORTED, XCB_ATOM_ATOM, 0, supportedReadLongs), nullptr));
    if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32) {
        return false;
    }
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    // The length is in bytes and an atom takes 4, so 240 bytes are 60 atoms.
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::find(atoms, atoms + std::max(count, 0), ewmh._NET_ACTIVE_WINDOW) != atoms + std::max(count, 0);
}

// The top-level client windows, the topmost first: those with a WM_STATE of normal or iconic
// among the children of the root and of the root's children (a window manager's frames); with no
// window manager, also the mapped children of the root that are neither input-only nor
// override-redirect (menus and tips).
std::vector<xcb_window_t> X11WindowService::Connection::applicationWindows(bool managerRunning)
{
    std::vector<xcb_window_t> top;
    {
        // Asks the server directly instead of childrenOf, because activation needs the stacking of
        // this moment.
        const Reply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
        top = childrenFromReply(reply.get());
    }
    // The server lists from the bottom up. Reversed, the first title that matches belongs to the
    // uppermost window.
    std::reverse(top.begin(), top.end());

    const auto requestState = [this](xcb_window_t w) { return xcb_get_property(c, 0, w, wmState, wmState, 0, 2); };
    const auto hasClientState = [this](xcb_get_property_cookie_t cookie) {
        const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
        // A window without the property gives an empty reply of format 0 and stops here, before
        // the value is read.
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
            return false;
        }
        const uint32_t value = *static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
        return value == XCB_ICCCM_WM_STATE_NORMAL || value == XCB_ICCCM_WM_STATE_ICONIC;
    };

    std::vector<xcb_window_t> result;
    for (size_t start = 0; start < top.size(); start += pipelineBatch) {
        const size_t end = std::min(top.size(), start + pipelineBatch);
        struct Pending
        {
            xcb_get_property_cookie_t state;
            xcb_get_window_attributes_cookie_t attributes;
            xcb_query_tree_cookie_t tree;
        };
        std::vector<Pending> pending;
        for (size_t i = start; i < end; ++i) {
            // Three requests per window go out blindly, before it is known which are needed. All
            // three replies are collected below in any case, so none is left waiting.
            pending.push_back({requestState(top[i]), xcb_get_window_attributes(c, top[i]), xcb_query_tree(c, top[i])});
        }
        // per top-level window: itself when it is a client, else the clients in its frame
        std::vector<std::vector<xcb_window_t>> framed(end - start);
        std::vector<char> isClient(end - start, 0);
        for (size_t i = start; i < end; ++i) {
            const Pending &p = pending[i - start];
            bool client = hasClientState(p.state);
            const Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, p.attributes, nullptr));
            const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, p.tree, nullptr));
            // Reached with no window manager running, when nothing sets WM_STATE and a window has
            // to be judged by its attributes.
            if (!client && !managerRunning && attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED && !attributes->override_redirect
                && attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT) {
                client = true;
            }
            isClient[i - start] = client;
            // The children of a client are not searched; its framed list stays empty and adds
            // nothing below.
            if (!client) {
                framed[i - start] = childrenFromReply(tree.get());
                std::reverse(framed[i - start].begin(), framed[i - start].end());
            }
        }
        // the states of the windows in all frames asked for at once
        std::vector<std::vector<xcb_get_property_cookie_t>> states(framed.size());
        for (size_t k = 0; k < framed.size(); ++k) {
            for (const xcb_window_t w : framed[k]) {
                states[k].push_back(requestState(w));
            }
        }
        // Keeps the stacking order across frames: a client A above a frame that holds P above Q
        // gives A, P, Q.
        for (size_t k = 0; k < framed.size(); ++k) {
            if (isClient[k]) {
                result.push_back(top[start + k]);
            }
            for (size_t j = 0; j < framed[k].size(); ++j) {
                if (hasClientState(states[k][j])) {
                    result.push_back(framed[k][j]);
                }
            }
        }
    }
    return result;
}

// The server's current time, from the notice of a change to a property of our own window; the
// current time of the request (0) when the notice does not come.
xcb_timestamp_t X11WindowService::Connection::serverTime()
{
    if (!timestampWindow) {
        timestampWindow = xcb_generate_id(c);
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // An input-only window that is never mapped, so it does not show. It selects property
        // changes from the start, which is how the notice reaches this connection.
        xcb_create_window(c, 0, timestampWindow, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    }
    // Appending zero bytes leaves the property as it is, yet the server still sends a notice
    // carrying its time.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, timestampWindow, timestampAtom, XCB_ATOM_STRING, 8, 0, nullptr);
    // The wait below watches the socket, not xcb's buffer; an unsent request would never be
    // answered.
    xcb_flush(c);
    QElapsedTimer waited;
    waited.start();
    while (!xcb_connection_has_error(c)) {
        // Empties what xcb has already read before sleeping, as such events would not wake poll().
        // Events other than the awaited notice are freed and dropped.
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            const Reply<xcb_generic_event_t> owned(event);
            // The top bit marks events sent by another client and is masked off to get the type.
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
                if (notify->window == timestampWindow && notify->atom == timestampAtom) {
                    return notify->time;
                }
            }
        }
        // Measured from the start, so that other traffic cannot stretch the wait: woken after 300
        // ms, it sleeps 700 ms more at most.
        const qint64 left = timestampWaitMilliseconds - waited.elapsed();
        if (left <= 0) {
            break;
        }
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, int(left));
    }
    return XCB_CURRENT_TIME;
}

void X11WindowService::Connection::activate(xcb_window_t window, bool managerRunning)
{
    // The server ignores a focus request dated before the last focus change, so a real server time
    // is fetched before either way is taken.
    const xcb_timestamp_t time = serverTime();
    if (managerRunning && managerActivates()) {
        // a pager's request (source 2): the window manager honours it without second thoughts
        xcb_ewmh_request_change_active_window(&ewmh, screenNumber, window, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER, time, XCB_WINDOW_NONE);
        // No reply is read here that would push the request out, so it has to be flushed. Whether
        // the window manager complies is not known on return.
        xcb_flush(c);
        return;
    }
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    // Mapping comes first because the server refuses the focus to a window that is not viewable.
    // All three requests are sent before the first check waits.
    const xcb_void_cookie_t map = xcb_map_window_checked(c, window);
    const xcb_void_cookie_t raise = xcb_configure_window_checked(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    const xcb_void_cookie_t focus = xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, window, time);
    const Reply<xcb_generic_error_t> mapError(xcb_request_check(c, map));
    const Reply<xcb_generic_error_t> raiseError(xcb_request_check(c, raise));
    const Reply<xcb_generic_error_t> focusError(xcb_request_check(c, focus));
    // a window manager may map the window later, so that it cannot take the focus yet
    if (mapError || raiseError || (focusError && !managerRunning)) {
        // A failed map or raise is an error in either case; a failed focus only when no window
        // manager is running.
        throw RuntimeError(ErrorNumber::InvalidProcedureCall);
    }
}

X11WindowService::X11WindowService() : m_connection(std::make_unique<Connection>()) { }

X11WindowService::X11WindowService(const QByteArray &displayName) : m_connection(std::make_unique<Connection>())
{
    m_connection->fromEnvironment = false;
    m_connection->displayName = displayName;
}

// Defined here, where Connection is complete, because unique_ptr has to be able to delete it.
X11WindowService::~X11WindowService() = default;

bool X11WindowService::hasDisplay()
{
    return m_connection->ensure();
}

WindowService::WindowId X11WindowService::desktopWindow()
{
    return m_connection->ensure() ? m_connection->root : 0;
}

WindowService::WindowId X11WindowService::firstChild(WindowId window)
{
    Connection &x = *m_connection;
    // Window 0 is turned away before ensure(), so asking about it does not open a connection.
    if (window == 0 || !x.ensure()) {
        return 0;
    }
    if (window == x.root) {
        // a walk from the desktop starts: the tree as it is now
        x.clearCache();
    } else {
        x.expireCache();
    }
    x.prefetchBelow(window);
    // Served from the cache just filled. The first entry is the bottom-most child, where a walk
    // with nextSibling begins.
    const std::vector<xcb_window_t> &list = x.childrenOf(window);
    return list.empty() ? 0 : list.front();
}

WindowService::WindowId X11WindowService::nextSibling(WindowId window)
{
    Connection &x = *m_connection;
    if (window == 0 || !x.ensure()) {
        return 0;
    }
    x.expireCache();
    auto place = x.places.find(window);
    if (place == x.places.end()) {
        // not met in this walk: ask for its parent, then for the parent's children
        xcb_window_t parent = 0;
        {
            const Reply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(x.c, xcb_query_tree(x.c, window), nullptr));
            parent = reply ? reply->parent : 0;
        }
        // The root has no parent, and a window that is gone gives no reply; neither has siblings.
        if (parent == 0) {
            return 0;
        }
        // The window is missing from places, so a cached list of this parent would be out of date.
        // It is dropped to make childrenOf ask again.
        x.children.erase(parent);
        x.childrenOf(parent);
        place = x.places.find(window);
        // The window may close or move to another parent between the two requests; it then counts
        // as having no next sibling.
        if (place == x.places.end() || place->second.parent != parent) {
            return 0;
        }
    }
    const std::vector<xcb_window_t> &siblings = x.children[place->second.parent];
    // The next index is the window directly above. With children 10, 20, 30, window 20 has index 1
    // and gives 30, while 30 leads to index 3, past the end, and gives 0.
    const size_t next = place->second.index + 1;
    return next < siblings.size() ? siblings[next] : 0;
}

QString X11WindowService::title(WindowId window)
{
    Connection &x = *m_connection;
    if (window == 0 || !x.ensure()) {
        return QString();
    }
    // Within a walk the title may be up to two seconds old; activateApplication reads its titles
    // fresh instead.
    x.expireCache();
    return x.titleOf(window);
}

void X11WindowService::activateApplication(const QString &title)
{
    Connection &x = *m_connection;
    // Every title begins with the empty text, so without this test an empty title would activate
    // whichever window is on top.
    if (title.isEmpty() || !x.ensure()) {
        throw RuntimeError(ErrorNumber::InvalidProcedureCall);
    }
    const bool managerRunning = x.windowManagerRunning();
    const std::vector<xcb_window_t> windows = x.applicationWindows(managerRunning);
    // the titles as they are now, read all at once
    std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> cookies;
    std::vector<QString> titles;
    titles.reserve(windows.size());
    for (size_t start = 0; start < windows.size(); start += pipelineBatch) {
        const size_t end = std::min(windows.size(), start + pipelineBatch);
        cookies.clear();
        for (size_t i = start; i < end; ++i) {
            cookies.emplace_back(x.requestNetName(windows[i]), x.requestWmName(windows[i]));
        }
        for (const auto &[net, wm] : cookies) {
            // One title per window, in the same order, including empty ones: the chosen position
            // is used below as an index into windows.
            titles.push_back(x.titleFromReplies(net, wm));
        }
    }
    // Cut like the titles read from the server, so that a wanted title of 300 letters can still
    // equal one, both being reduced to 254.
    const QString wanted = cutTitle(title);
    // An exact match anywhere wins over a prefix match higher up: "Note" picks the window "Note"
    // even when "Notebook" lies above it. Both searches respect case.
    auto chosen = std::find(titles.begin(), titles.end(), wanted);
    if (chosen == titles.end()) {
        chosen = std::find_if(titles.begin(), titles.end(), [&](const QString &t) { return t.startsWith(wanted); });
    }
    if (chosen == titles.end()) {
        throw RuntimeError(ErrorNumber::InvalidProcedureCall);
    }
    x.activate(windows[size_t(chosen - titles.begin())], managerRunning);
}

void X11WindowService::activateWindow(WindowId window)
{
    Connection &x = *m_connection;
    if (window == 0 || !x.ensure()) {
        throw RuntimeError(ErrorNumber::InvalidProcedureCall);
    }
    const bool managerRunning = x.windowManagerRunning();
    const std::vector<xcb_window_t> windows = x.applicationWindows(managerRunning);
    // Admits only what applicationWindows lists, so a window manager's frame, a control inside a
    // window or an id that is gone ends in the error.
    if (std::find(windows.begin(), windows.end(), window) == windows.end()) {
        throw RuntimeError(ErrorNumber::InvalidProcedureCall);
    }
    x.activate(window, managerRunning);
}
