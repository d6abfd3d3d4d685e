#include "xtest_input.h"

#include "key_map.h"

#include <cstdlib>
#include <memory>

#include <xcb/xtest.h>

namespace velmora::host {

namespace {

// How long typing must rest before the borrowed key codes are given back.
constexpr Millis kRestoreAfter{3000};

void fake(const X11Connection& x, quint8 type, quint8 detail, qint16 rootX = 0, qint16 rootY = 0) {
    xcb_test_fake_input(x.connection, type, detail, XCB_CURRENT_TIME, x.root, rootX, rootY, 0);
}

} // namespace

XTestInput::XTestInput(X11Connection x11)
    : x11_(x11) {}

XTestInput::~XTestInput() {
    restoreKeyboard();
}

MonitorRect XTestInput::virtualScreen() {
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
        xcb_get_geometry_reply(x11_.connection, xcb_get_geometry(x11_.connection, x11_.root), nullptr),
        &std::free);
    if (!g)
        return {};
    return MonitorRect{0, 0, g->width, g->height};
}

void XTestInput::movePointer(QPoint pixel) {
    fake(x11_, XCB_MOTION_NOTIFY, 0, qint16(pixel.x()), qint16(pixel.y()));
}

void XTestInput::button(int number, bool down) {
    fake(x11_, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, quint8(number));
}

void XTestInput::key(quint8 keycode, bool down) {
    fake(x11_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode);
}

void XTestInput::setKeysym(xcb_keycode_t keycode, xcb_keysym_t keysym) {
    // The same keysym on both levels, so that a held Shift or Caps Lock does not change the character.
    const xcb_keysym_t syms[2] = {keysym, keysym};
    xcb_change_keyboard_mapping(x11_.connection, 1, keycode, 2, syms);
}

std::optional<xcb_keycode_t> XTestInput::bind(char32_t codePoint, const QList<xcb_keycode_t>& inUse) {
    for (qsizetype i = 0; i < spare_.size(); ++i) {
        const xcb_keycode_t code = spare_.at(i);
        if (inUse.contains(code))
            continue;
        for (auto it = bound_.begin(); it != bound_.end(); ++it) {
            if (*it == code) {
                bound_.erase(it);
                break;
            }
        }
        setKeysym(code, keysymForCodePoint(codePoint));
        bound_.insert(codePoint, code);
        return code;
    }
    return std::nullopt;
}

InputSender::Typed XTestInput::type(const QList<char32_t>& codePoints, qsizetype from, qsizetype most) {
    if (!keyboardRead_) {
        keyboardRead_ = true;
        spare_ = X11Keyboard::read(x11_.connection).spareKeycodes();
    }
    const quint8 enter = *keycodeForScanCode(28, false);
    Typed typed;
    for (qsizetype i = from; i < codePoints.size() && typed.count < most; ++i) {
        const char32_t cp = codePoints.at(i);
        if (cp == U'\n') {
            key(enter, true);
            key(enter, false);
            ++typed.count;
            continue;
        }
        std::optional<xcb_keycode_t> code;
        if (auto it = bound_.constFind(cp); it != bound_.cend())
            code = *it;
        if (!code) {
            code = bind(cp, inUse_);
            if (!code && !inUse_.isEmpty()) {
                // Every borrowed key code already typed a character since the last pause. Before one of them
                // is bound again, the clients read the keys pressed so far with their old meaning: the
                // caller goes on after a pause, and the round trip makes sure the server has them all.
                flush();
                std::free(xcb_get_input_focus_reply(x11_.connection, xcb_get_input_focus(x11_.connection),
                                                    nullptr));
                inUse_.clear();
                typed.pause = true;
                break;
            }
        }
        ++typed.count;
        if (!code)
            continue; // no key code is free: the character cannot be typed
        spare_.removeOne(*code);
        spare_.append(*code);
        if (!inUse_.contains(*code))
            inUse_.append(*code);
        key(*code, true);
        key(*code, false);
    }
    flush();
    restoreTimer_ = Scheduler::current().singleShot(kRestoreAfter, [this] { restoreKeyboard(); });
    return typed;
}

void XTestInput::restoreKeyboard() {
    restoreTimer_.cancel();
    inUse_.clear();
    if (bound_.isEmpty())
        return;
    for (xcb_keycode_t code : std::as_const(bound_))
        setKeysym(code, 0);
    bound_.clear();
    flush();
}

void XTestInput::flush() {
    xcb_flush(x11_.connection);
}

} // namespace velmora::host
