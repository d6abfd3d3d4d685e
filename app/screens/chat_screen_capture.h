#pragma once

// The composer's capture menu, built apart from the screen for painting and tests, and the wait for the
// window a capture hid to have the keyboard back.

#include "clock.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <functional>

class QMenu;
class QWidget;

namespace velmora {

// The capture button's menu, not shown: "region" and "full" entries, a divider and the "hide" check entry
// (checked when the window is hidden for captures). The chosen entry's answer is the menu's "velmoraChosen"
// property once it closes. Owned by `context`.
QMenu* buildCaptureMenu(QWidget* context, bool hidesWindow);

// How long the editor waits for the window to have the keyboard back: a window manager may keep it elsewhere.
inline constexpr Millis kKeyboardBackWait{1000};

// Completes once `window`, shown again after a capture that hid it, has asked for the keyboard (`asked`) and
// has it, or kKeyboardBackWait on. A window opened before then would lose the keyboard to that request,
// which reaches the window system a turn or more after the picture is answered.
QCoro::Task<> keyboardBack(QPointer<QWidget> window, std::function<bool()> asked);

} // namespace velmora
