/*
 * Grabs one key on the root window under several modifier masks and turns its presses into
 * activated(). The constructor looks up the keycode, makes the grabs and installs the native event
 * filter only if all of them succeed; the filter then matches events by root window and keycode.
 * grabbed_ records the masks held, so that ungrab() releases exactly those.
 */
#include "global_hot_key.h"

#include <QCoreApplication>

#include <cstdlib>

namespace velmora::host {

namespace {
constexpr xcb_keysym_t kNumLock = 0xff7f;
constexpr xcb_keysym_t kAltLeft = 0xffe9;
} // namespace

quint16 GlobalHotKey::altMask(xcb_connection_t* connection) {
    const quint16 mask = modifierMaskOf(connection, X11Keyboard::read(connection).keycodeFor(kAltLeft));
    return mask ? mask : quint16(XCB_MOD_MASK_1);
}

GlobalHotKey::GlobalHotKey(X11Connection x11, xcb_keysym_t keysym, quint16 modifiers)
    : x11_(x11)
    , modifiers_(modifiers) {
    const X11Keyboard keyboard = X11Keyboard::read(x11.connection);
    const auto code = keyboard.keycodeFor(keysym);
    if (!code)
        return;
    keycode_ = *code;
    const quint16 numLock = modifierMaskOf(x11.connection, keyboard.keycodeFor(kNumLock));
    // X matches a grab's modifiers exactly, hence one grab per lock state. Control (4) with Num
    // Lock on bit 16 gives 4, 6, 20 and 22.
    QList<quint16> variants{0, quint16(XCB_MOD_MASK_LOCK)};
    if (numLock)
        variants += {numLock, quint16(numLock | XCB_MOD_MASK_LOCK)};
    registered_ = true;
    for (quint16 extra : variants) {
        const quint16 mods = modifiers | extra;
        xcb_generic_error_t* error = xcb_request_check(
            x11.connection, xcb_grab_key_checked(x11.connection, 1, x11.root, mods, keycode_,
                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (error) {
            std::free(error);
            registered_ = false;
            break;
        }
        grabbed_.append(mods);
    }
    // A refusal part way leaves earlier grabs in place, so they are given back rather than working
    // in some lock states only.
    if (!registered_) {
        ungrab();
        return;
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
}

GlobalHotKey::~GlobalHotKey() {
    // The application object may already be gone when this runs.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    ungrab();
}

void GlobalHotKey::ungrab() {
    for (quint16 mods : std::as_const(grabbed_))
        xcb_ungrab_key(x11_.connection, keycode_, x11_.root, mods);
    grabbed_.clear();
    // xcb only queues the ungrab requests; the flush sends them.
    xcb_flush(x11_.connection);
}

bool GlobalHotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t")
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    const quint8 type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    if (key->event != x11_.root || key->detail != keycode_)
        return false;
    // Handled before the modifier test, so letting go of the modifier first still clears down_.
    if (type == XCB_KEY_RELEASE) {
        down_ = false;
        return true;
    }
    // Tests only the wanted bits, so lock bits in the state do not matter: 22 & 4 is still 4.
    if ((key->state & modifiers_) != modifiers_)
        return false;
    if (!down_) {
        down_ = true;
        emit activated();
    }
    return true;
}

} // namespace velmora::host
