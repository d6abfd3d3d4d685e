#include "host_window.h"

#include "app_host.h"
#include "method_channel.h"

#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace velmora::host {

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
    setGeometry(QRect(kOrigin, kSize)); // logical pixels: Qt scales them with the screen's DPI
    winId();                            // creates the native window, still hidden
    if (!windowHandle())
        return false;

    auto& host = AppHost::instance();
    host.setWindow(this);
    screenChannel_ = std::make_unique<MethodChannel>(QStringLiteral("velmora/screen"));
    remoteChannel_ = std::make_unique<MethodChannel>(QStringLiteral("velmora/remote"));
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

void HostWindow::releaseChannels() {
    // The screen channel goes first and the remote channel last, so that a sharing session can still
    // release held input through the remote side while the window goes away.
    screenChannel_.reset();
    remoteChannel_.reset();
}

} // namespace velmora::host
