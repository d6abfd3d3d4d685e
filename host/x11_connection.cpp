/*
 * Borrows Qt's X connection and answers keyboard questions from the server's core mappings.
 * X11Keyboard::read takes one snapshot of the keysym table, which keycodeFor and spareKeycodes
 * search without asking the server, so later mapping changes stay unseen until another read. If
 * that request fails the snapshot stays empty and both lookups find nothing. modifierMaskOf asks
 * the server afresh whenever it is given a key code.
 */
#include "x11_connection.h"

#include <QGuiApplication>

#include <cstdlib>
#include <memory>

namespace velmora::host {

namespace {
struct FreeDeleter {
    // xcb allocates replies with malloc and leaves them to the caller, so they need free, not
    // delete.
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;
} // namespace

std::optional<X11Connection> qtX11() {
    if (!qGuiApp)
        return std::nullopt;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return std::nullopt;
    xcb_connection_t* c = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return std::nullopt;
    return X11Connection{c, screen->root};
}

X11Keyboard X11Keyboard::read(xcb_connection_t* connection) {
    X11Keyboard k;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    k.min_ = setup->min_keycode;
    // Both ends count: key codes 8 to 255 make 248.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr));
    if (!reply)
        return k;
    k.perCode_ = reply->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    k.keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    return k;
}

std::optional<xcb_keycode_t> X11Keyboard::keycodeFor(xcb_keysym_t keysym) const {
    if (perCode_ <= 0)
        return std::nullopt;
    for (std::size_t i = 0; i < keysyms_.size(); ++i) {
        // The table holds perCode_ keysyms per key code, in a row: with min_ 8 and perCode_ 7,
        // index 16 lies in row 2, key code 10.
        if (keysyms_[i] == keysym)
            return xcb_keycode_t(min_ + i / perCode_);
    }
    return std::nullopt;
}

QList<xcb_keycode_t> X11Keyboard::spareKeycodes() const {
    QList<xcb_keycode_t> spare;
    if (perCode_ <= 0)
        return spare;
    for (std::size_t code = 0; code * perCode_ < keysyms_.size(); ++code) {
        bool empty = true;
        // A single nonzero column makes the key code taken.
        for (int col = 0; col < perCode_; ++col)
            empty = empty && keysyms_[code * perCode_ + col] == 0;
        if (empty)
            spare.append(xcb_keycode_t(min_ + code));
    }
    return spare;
}

quint16 modifierMaskOf(xcb_connection_t* connection, std::optional<xcb_keycode_t> keycode) {
    if (!keycode)
        return 0;
    Reply<xcb_get_modifier_mapping_reply_t> reply(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    if (!reply)
        return 0;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply.get());
    const int per = reply->keycodes_per_modifier;
    for (int mod = 0; mod < 8; ++mod) {
        for (int i = 0; i < per; ++i) {
            // The row number is the modifier's bit: a match in row 4 gives 1 << 4 = 16, Mod2.
            if (codes[mod * per + i] == *keycode)
                return quint16(1u << mod);
        }
    }
    return 0;
}

} // namespace velmora::host
