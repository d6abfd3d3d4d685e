#pragma once

#include <QList>

#include <optional>
#include <vector>

#include <xcb/xcb.h>

namespace velmora::host {

// Qt's own connection to the X server; requests made on it keep their order with the window system's.
struct X11Connection {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
};

// Nothing when the program does not run on X11 (Wayland, the offscreen platform of the tests).
std::optional<X11Connection> qtX11();

// The core keyboard mapping: which keysyms each key code carries.
class X11Keyboard {
public:
    static X11Keyboard read(xcb_connection_t* connection);

    // The first key code that carries the keysym in any column.
    std::optional<xcb_keycode_t> keycodeFor(xcb_keysym_t keysym) const;
    // Key codes that carry no keysym at all: free to bind for a moment.
    QList<xcb_keycode_t> spareKeycodes() const;

private:
    xcb_keycode_t min_ = 0;
    int perCode_ = 0;
    std::vector<xcb_keysym_t> keysyms_;
};

// The modifier bit that the key code sets (for example NumLock's Mod2), or 0 when none.
quint16 modifierMaskOf(xcb_connection_t* connection, std::optional<xcb_keycode_t> keycode);

} // namespace velmora::host
