#pragma once

// Pictures of the screen from the desktop program over "velmora/screen": the whole screen or a region the
// user drags, optionally with the process's window out of the way while the picture is taken, and the name
// a capture is sent under.

#include "clock.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace velmora {

// How long a hidden window is given to leave the screen before the picture is taken.
inline constexpr Millis kCaptureHideWait{350};

// The window that a capture hides and brings back.
class CaptureWindow {
public:
    virtual ~CaptureWindow() = default;
    // Completes once the window is hidden; may fail.
    virtual QCoro::Task<> hide() = 0;
    // Completes once the window is shown again; may fail.
    virtual QCoro::Task<> show() = 0;
    virtual void focus() = 0;
};

// The top-level window that holds `widget`.
std::shared_ptr<CaptureWindow> captureWindowOf(QWidget* widget);

// PNG bytes of the whole virtual screen. A missing or empty picture fails with the PlatformException
// "capture_failed"; the host's own failures come through unchanged.
QCoro::Task<QByteArray> captureScreen(bool hideWindow, std::shared_ptr<CaptureWindow> window);
// PNG bytes of the region the user selected, or none when the selection was cancelled.
QCoro::Task<std::optional<QByteArray>> captureRegion(bool hideWindow, std::shared_ptr<CaptureWindow> window);

// "screenshot-YYYYMMDD-HHMMSS.png" of a local time (the year as a plain number, the rest in two digits).
QString screenshotName(const QDateTime& localTime);

} // namespace velmora
