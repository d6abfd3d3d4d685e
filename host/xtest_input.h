#pragma once

#include "remote_input.h"
#include "x11_connection.h"

#include "clock.h"

#include <QHash>

namespace velmora::host {

// Synthetic input through the XTest extension on Qt's X connection. Text is typed by binding spare key
// codes to the characters' keysyms; the bindings stay while typing goes on (a client reads the mapping only
// when it gets to the notice of the change) and are undone once typing has been idle for a while.
class XTestInput final : public InputSender {
public:
    explicit XTestInput(X11Connection x11);
    ~XTestInput() override;

    MonitorRect virtualScreen() override;
    void movePointer(QPoint pixel) override;
    void button(int number, bool down) override;
    void key(quint8 keycode, bool down) override;
    Typed type(const QList<char32_t>& codePoints, qsizetype from, qsizetype most) override;
    void flush() override;

    // Gives the borrowed key codes their empty mapping back.
    void restoreKeyboard();

private:
    std::optional<xcb_keycode_t> bind(char32_t codePoint, const QList<xcb_keycode_t>& inUse);
    void setKeysym(xcb_keycode_t keycode, xcb_keysym_t keysym);

    X11Connection x11_;
    bool keyboardRead_ = false;
    QList<xcb_keycode_t> spare_;           // least recently used first
    QHash<char32_t, xcb_keycode_t> bound_; // characters currently bound
    QList<xcb_keycode_t> inUse_;           // key codes pressed since typing last paused
    TimerHandle restoreTimer_;
};

} // namespace velmora::host
