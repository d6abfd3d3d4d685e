#include "window_place_watch.h"

#include "x11_connection.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace velmora::host {

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// The shown top-level window of this process with that X id, or nothing (pop-ups are placed by Qt itself
// and never framed).
QWindow* topLevelOf(xcb_window_t id) {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->handle() && window->winId() == id && window->isVisible() &&
            !(window->flags() & Qt::BypassWindowManagerHint) && window->type() != Qt::Popup &&
            window->type() != Qt::ToolTip)
            return window;
    }
    return nullptr;
}

// A point of the X server's (device pixels) in Qt's logical pixels on the window's screen.
QPoint logicalOf(const QWindow* window, QPoint native) {
    const QScreen* screen = window->screen();
    const qreal ratio = window->devicePixelRatio();
    if (!screen || ratio <= 0 || ratio == 1.0)
        return native;
    const QPoint origin = screen->geometry().topLeft(); // Qt keeps screen origins in device pixels
    const QPointF offset = QPointF(native - origin) / ratio;
    return origin + QPoint(int(std::lround(offset.x())), int(std::lround(offset.y())));
}

} // namespace

std::unique_ptr<WindowPlaceWatch> WindowPlaceWatch::createForDisplay() {
    const std::optional<X11Connection> x11 = qtX11();
    if (!x11)
        return nullptr;
    return std::make_unique<WindowPlaceWatch>(x11->connection, x11->root);
}

WindowPlaceWatch::WindowPlaceWatch(xcb_connection_t* connection, xcb_window_t root)
    : connection_(connection)
    , root_(root) {
    QCoreApplication::instance()->installNativeEventFilter(this);
}

WindowPlaceWatch::~WindowPlaceWatch() {
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool WindowPlaceWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const bool sent = event->response_type & 0x80;
    switch (event->response_type & 0x7f) {
    case XCB_REPARENT_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
        if (const auto frame = clientsOf_.find(e->window); frame != clientsOf_.end()) {
            // A frame of ours went elsewhere: the chain up to the root is another one now.
            for (xcb_window_t client : std::set(frame->second))
                schedule(client, true);
        } else if (topLevelOf(e->window)) {
            schedule(e->window, true);
        }
        break;
    }
    case XCB_MAP_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        if (e->event == e->window && topLevelOf(e->window))
            schedule(e->window, !framesOf_.contains(e->window));
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        if (const auto frame = clientsOf_.find(e->window); frame != clientsOf_.end()) {
            for (xcb_window_t client : frame->second)
                schedule(client, false);
        } else if (!sent && e->event == e->window && topLevelOf(e->window)) {
            // Qt asks the server where the window is while handling this, which can be before the frame
            // has reached its place; a synthetic notice carries the place itself and is taken as it is.
            schedule(e->window, false);
        }
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        if (const auto frame = clientsOf_.find(e->window); frame != clientsOf_.end()) {
            for (xcb_window_t client : frame->second)
                framesOf_[client].erase(e->window);
            clientsOf_.erase(frame);
        }
        forgetFrames(e->window);
        break;
    }
    default:
        break;
    }
    return false; // only watched: Qt handles every event as before
}

void WindowPlaceWatch::schedule(xcb_window_t window, bool framesChanged) {
    pending_.insert(window);
    if (framesChanged)
        reframed_.insert(window);
    if (checkQueued_)
        return;
    // Once the events that arrived together have all been handled, so Qt's place is the one it settled on.
    checkQueued_ = true;
    QMetaObject::invokeMethod(this, &WindowPlaceWatch::checkPending, Qt::QueuedConnection);
}

void WindowPlaceWatch::checkPending() {
    checkQueued_ = false;
    const std::set<xcb_window_t> windows = std::exchange(pending_, {});
    const std::set<xcb_window_t> reframed = std::exchange(reframed_, {});
    for (xcb_window_t window : windows) {
        if (!topLevelOf(window)) {
            forgetFrames(window);
            continue;
        }
        // The frames are watched before the place is read: a move of theirs after the reading is then
        // announced.
        if (reframed.contains(window))
            watchFrames(window);
        check(window);
    }
}

void WindowPlaceWatch::forgetFrames(xcb_window_t window) {
    const auto frames = framesOf_.find(window);
    if (frames == framesOf_.end())
        return;
    for (xcb_window_t frame : frames->second) {
        auto clients = clientsOf_.find(frame);
        if (clients == clientsOf_.end())
            continue;
        clients->second.erase(window);
        if (clients->second.empty())
            clientsOf_.erase(clients);
    }
    framesOf_.erase(frames);
}

void WindowPlaceWatch::watchFrames(xcb_window_t window) {
    forgetFrames(window);
    std::set<xcb_window_t>& frames = framesOf_[window];
    xcb_window_t current = window;
    // A manager may nest frames; a few levels are all there ever are.
    for (int depth = 0; depth < 8; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, current), nullptr));
        if (!tree || tree->parent == XCB_NONE || tree->parent == root_)
            break;
        current = tree->parent;
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        // Checked, and the answer dropped: a frame that has just gone is no error worth a warning.
        const xcb_void_cookie_t cookie =
            xcb_change_window_attributes_checked(connection_, current, XCB_CW_EVENT_MASK, &mask);
        xcb_discard_reply(connection_, cookie.sequence);
        frames.insert(current);
        clientsOf_[current].insert(window);
    }
}

void WindowPlaceWatch::check(xcb_window_t window) {
    QWindow* qt = topLevelOf(window);
    if (!qt)
        return;
    const xcb_translate_coordinates_cookie_t placeCookie =
        xcb_translate_coordinates(connection_, window, root_, 0, 0);
    const xcb_get_geometry_cookie_t sizeCookie = xcb_get_geometry(connection_, window);
    Reply<xcb_translate_coordinates_reply_t> place(
        xcb_translate_coordinates_reply(connection_, placeCookie, nullptr));
    Reply<xcb_get_geometry_reply_t> size(xcb_get_geometry_reply(connection_, sizeCookie, nullptr));
    if (!place || !size || !place->same_screen)
        return;
    const QPoint actual(place->dst_x, place->dst_y);
    if (logicalOf(qt, actual) == qt->geometry().topLeft())
        return;

    // What a window manager sends a window it moved; sent with no event mask, it reaches only the client that
    // created the window, this process.
    xcb_configure_notify_event_t notice{};
    notice.response_type = XCB_CONFIGURE_NOTIFY;
    notice.event = window;
    notice.window = window;
    notice.above_sibling = XCB_NONE;
    notice.x = int16_t(actual.x());
    notice.y = int16_t(actual.y());
    notice.width = size->width;
    notice.height = size->height;
    notice.border_width = 0;
    notice.override_redirect = 0;
    char bytes[32] = {}; // every event on the wire is 32 bytes long
    static_assert(sizeof notice <= sizeof bytes);
    std::memcpy(bytes, &notice, sizeof notice);
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, bytes);
    xcb_flush(connection_);
}

} // namespace velmora::host
