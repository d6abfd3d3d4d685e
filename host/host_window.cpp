#include "host_window.h"

#include "monitors.h"
#include "native_remote_control.h"
#include "remote_channel.h"
#include "screen_channel.h"
#include "window_place_watch.h"

#include "app_host.h"
#include "method_channel.h"
#include "spawn.h"

#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace velmora::host {

namespace {

// The remote channel's work on this window: the native control where there is one, the system queries,
// and the input method of the window's own widgets.
class HostRemoteTarget final : public RemoteCallTarget {
public:
    HostRemoteTarget(QWidget* window, NativeRemoteControl* control)
        : window_(window)
        , control_(control) {}

    bool supported() const override { return control_ != nullptr; }
    QList<MonitorEntry> monitors() override { return enumerateMonitors(); }
    void setIme(bool enabled) override { setInputMethodEnabled(window_, enabled); }
    bool secureDesktop() override { return isSecureDesktopActive(); }
    void releaseAll() override {
        if (control_)
            control_->releaseAll();
    }
    void hideIndicator() override {
        if (control_)
            control_->hideIndicator();
    }
    void setMonitor(const MonitorRect& rect) override { control_->setMonitor(rect); }
    bool inject(const QVariantMap& message) override { return control_->inject(message); }
    void showIndicator(const QString& title, const QList<IndicatorButton>& buttons,
                       qint64 startedAtMs) override {
        control_->showIndicator(title, buttons, startedAtMs);
    }

private:
    QWidget* window_;
    NativeRemoteControl* control_;
};

QCoro::Task<> awaitQuietly(QCoro::Task<QVariant> call) {
    co_await std::move(call);
}

} // namespace

HostWindow::HostWindow(QString title) {
    setWindowTitle(title);
    setObjectName(QStringLiteral("hostWindow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

HostWindow::~HostWindow() {
    releaseChannels();
    if (AppHost::instance().window() == this)
        AppHost::instance().setWindow(nullptr);
}

bool HostWindow::create() {
    // Watching from before the first map: the manager frames and places the window as it is shown.
    if (!placeWatch_)
        placeWatch_ = WindowPlaceWatch::createForDisplay();
    setGeometry(QRect(kOrigin, kSize)); // logical pixels: Qt scales them with the screen's DPI
    winId();                            // creates the native window, still hidden
    if (!windowHandle())
        return false;

    auto& host = AppHost::instance();
    host.setWindow(this);
    screenChannel_ = std::make_unique<MethodChannel>(QStringLiteral("velmora/screen"));
    screenChannel_->setMethodCallHandler(&handleScreenCall);
    remoteChannel_ = std::make_unique<MethodChannel>(QStringLiteral("velmora/remote"));
    remoteControl_ =
        NativeRemoteControl::createForDisplay([this](const QString& id) { sendRemoteAction(id); });
    remoteTarget_ = std::make_unique<HostRemoteTarget>(this, remoteControl_.get());
    remoteChannel_->setMethodCallHandler([target = remoteTarget_.get()](const QString& method,
                                                                        const QVariant& arguments,
                                                                        MethodResult result) {
        handleRemoteCall(*target, method, arguments, result);
    });
    connect(&host, &AppHost::rootViewChanged, this, &HostWindow::attachRoot);
    if (host.rootView())
        attachRoot(host.rootView());
    return true;
}

void HostWindow::attachRoot(QWidget* root) {
    if (root_ == root)
        return;
    if (root_)
        layout()->removeWidget(root_);
    root_ = root;
    if (!root)
        return;
    layout()->addWidget(root);
    root->setFocus();
    if (!shownOnce_) {
        shownOnce_ = true;
        // Shown from the event loop once the view exists, so no empty window flashes first.
        QTimer::singleShot(0, this, [this] { show(); });
    }
}

void HostWindow::bringToFront() {
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void HostWindow::sendRemoteAction(const QString& id) {
    if (!remoteChannel_)
        return;
    // Only the main process listens; elsewhere nobody answers, which is no failure.
    spawn(awaitQuietly(remoteChannel_->invokeApplication(QStringLiteral("action"),
                                                         QVariantMap{{QStringLiteral("id"), id}})),
          QString(), [](std::exception_ptr) {});
}

void HostWindow::releaseChannels() {
    // The screen channel goes first and the remote channel last; the remote control lets go of held input
    // and removes the indicator in between.
    screenChannel_.reset();
    if (remoteChannel_)
        remoteChannel_->setMethodCallHandler({});
    remoteTarget_.reset();
    remoteControl_.reset();
    remoteChannel_.reset();
}

} // namespace velmora::host
