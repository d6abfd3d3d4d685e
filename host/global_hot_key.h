#pragma once

#include "x11_connection.h"

#include <QAbstractNativeEventFilter>
#include <QObject>

namespace velmora::host {

// A key combination grabbed on the root window, so it reaches this program whichever window has the
// focus. The grab is repeated with Num Lock and Caps Lock on, since X counts them as modifiers.
class GlobalHotKey final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // modifiers: X modifier bits (Shift, Control; Mod1 for Alt is looked up from the keyboard).
    GlobalHotKey(X11Connection x11, xcb_keysym_t keysym, quint16 modifiers);
    ~GlobalHotKey() override;

    // False when another program holds the combination (or the key does not exist); nothing is reported.
    bool registered() const { return registered_; }

    // The Alt modifier bit of the current keyboard (Mod1 when it cannot be told).
    static quint16 altMask(xcb_connection_t* connection);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void activated();

private:
    void ungrab();

    X11Connection x11_;
    xcb_keycode_t keycode_ = 0;
    quint16 modifiers_ = 0;
    QList<quint16> grabbed_;
    bool registered_ = false;
    bool down_ = false; // held keys repeat; one press is one activation
};

} // namespace velmora::host
