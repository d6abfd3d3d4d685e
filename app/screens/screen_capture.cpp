/*
 * Runs a screen capture as a chain of coroutines: hide the window if asked, wait until it has left
 * the screen, call the platform channel, then bring the window back. Both captures go through
 * withWindowHidden() with their own channel method and differ in what an empty answer means: an
 * exception for the whole screen, no value for a region. The window is reached through
 * CaptureWindow, whose widget version must allow for the window being destroyed between two steps.
 */
#include "screens/screen_capture.h"

#include "method_channel.h"
#include "spawn.h"

#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace velmora {

namespace {

const QString kChannel = QStringLiteral("velmora/screen");

// Completes on the event loop's next turn, once what was asked of the window system has gone out.
QCoro::Task<> nextTurn() {
    const std::chrono::milliseconds noDelay{0};
    QCoro::Task<> turning = QCoro::sleepFor(noDelay);
    co_await std::move(turning);
}

class WidgetCaptureWindow final : public CaptureWindow {
public:
    explicit WidgetCaptureWindow(QWidget* window)
        : window_(window) {}

    QCoro::Task<> hide() override {
        if (!window_)
            throw AppException(QStringLiteral("no window"));
        window_->hide();
        co_await nextTurn();
        // The window may have been destroyed during the suspension, so the pointer is tested
        // again. A window that was shown again in the meantime counts as a failed hide.
        if (window_ && window_->isVisible())
            throw AppException(QStringLiteral("window still shown"));
    }
    QCoro::Task<> show() override {
        if (!window_)
            throw AppException(QStringLiteral("no window"));
        window_->show();
        window_->raise();
        co_await nextTurn();
    }
    void focus() override {
        if (!window_)
            return;
        window_->raise();
        window_->activateWindow();
    }

private:
    QPointer<QWidget> window_;
};

QCoro::Task<> showAndFocus(std::shared_ptr<CaptureWindow> window) {
    co_await window->show();
    window->focus();
}

// Runs the request with the window hidden when asked: hidden, then kCaptureHideWait so the screen no
// longer shows it, and shown and focused again afterwards whether the request succeeded or not. The
// result does not wait for the window to come back.
QCoro::Task<QVariant> withWindowHidden(bool hide, std::shared_ptr<CaptureWindow> window,
                                       std::function<QCoro::Task<QVariant>()> request) {
    // Becomes true once hide() has completed, so a window that failed to hide is not raised and
    // focused later. If only the wait fails, it is already true and the window still comes back.
    bool hidden = false;
    if (hide && window) {
        try {
            co_await window->hide();
            hidden = true;
            QCoro::Task<> waiting = Scheduler::current().sleep(kCaptureHideWait);
            co_await std::move(waiting);
        } catch (...) {
            // A failed hide is logged and the capture goes ahead all the same.
            qWarning().noquote() << QStringLiteral("window not hidden for capture: ") +
                                        exceptionTypeName(std::current_exception());
        }
    }
    // The failure is kept instead of leaving at once, because the window has to be brought back on
    // both paths before it is rethrown.
    std::exception_ptr failure;
    QVariant answer;
    try {
        answer = co_await request();
    } catch (...) {
        failure = std::current_exception();
    }
    // Not awaited; the task holds its own shared_ptr, so the CaptureWindow outlives this
    // coroutine.
    if (hidden)
        spawn(showAndFocus(window), QString(), [](std::exception_ptr) {});
    if (failure)
        std::rethrow_exception(failure);
    co_return answer;
}

// The name is taken by value so that the coroutine frame owns it; a reference could dangle once
// the caller's temporary is gone.
QCoro::Task<QVariant> callChannel(QString method) {
    co_return co_await MethodChannel::invokeMethod(kChannel, method);
}

} // namespace

// A null widget still gives an object, but its hide() throws, so the capture runs without hiding
// anything.
std::shared_ptr<CaptureWindow> captureWindowOf(QWidget* widget) {
    return std::make_shared<WidgetCaptureWindow>(widget ? widget->window() : nullptr);
}

QCoro::Task<QByteArray> captureScreen(bool hideWindow, std::shared_ptr<CaptureWindow> window) {
    QCoro::Task<QVariant> capturing = withWindowHidden(hideWindow, std::move(window),
                                                       [] { return callChannel(QStringLiteral("capture")); });
    const QVariant answer = co_await std::move(capturing);
    const QByteArray png = answer.toByteArray();
    // An answer that does not convert to bytes also comes out empty here.
    if (png.isEmpty())
        throw PlatformException(QStringLiteral("capture_failed"),
                                QStringLiteral("The screen could not be captured."));
    co_return png;
}

QCoro::Task<std::optional<QByteArray>> captureRegion(bool hideWindow, std::shared_ptr<CaptureWindow> window) {
    QCoro::Task<QVariant> capturing = withWindowHidden(
        hideWindow, std::move(window), [] { return callChannel(QStringLiteral("captureRegion")); });
    const QVariant answer = co_await std::move(capturing);
    const QByteArray png = answer.toByteArray();
    if (png.isEmpty())
        co_return std::nullopt;
    co_return png;
}

QString screenshotName(const QDateTime& localTime) {
    const QDate date = localTime.date();
    const QTime time = localTime.time();
    // Pads to two digits: 7 March 2025, 09:05:02 gives "screenshot-20250307-090502.png". Two
    // captures within one second get the same name.
    const auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    return QStringLiteral("screenshot-") + QString::number(date.year()) + two(date.month()) +
           two(date.day()) + QLatin1Char('-') + two(time.hour()) + two(time.minute()) + two(time.second()) +
           QStringLiteral(".png");
}

} // namespace velmora
