/*
 * Runs one remote viewing session in a window of its own process. runRemoteWindow builds the
 * client, the state and the viewer, joins them through the controller and hands the page to the
 * application host. The state's change signal drives both the page, which picks progress or the
 * sign-in request, and the controller, which attaches the viewer. The viewer's change signal sets
 * the title and ends the process when viewing stops. A close by the user takes another path: the
 * listener holds the event back until the session has ended.
 */
#include "remote_window.h"

#include "api.h"
#include "app_chrome.h"
#include "app_host.h"
#include "app_state.h"
#include "desktop_style.h"
#include "http_client_io.h"
#include "l10n.h"
#include "remote/remote_viewer.h"
#include "remote/remote_viewer_layer.h"
#include "screens/screen_kit.h"
#include "spawn.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

namespace velmora {

// ---- RemoteWindowApp
// ---------------------------------------------------------------------------------------------

RemoteWindowApp::RemoteWindowApp(AppState& state, RemoteViewer* viewer, QWidget* parent)
    : QWidget(parent)
    , state_(state) {
    setObjectName(QStringLiteral("remoteWindowApp"));
    new ThemeBinding(state, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("remoteWindowPage"));
    page->setAutoFillBackground(true);
    QPalette black = page->palette();
    black.setColor(QPalette::Window, Qt::black);
    black.setColor(QPalette::WindowText, Qt::white);
    page->setPalette(black);
    auto* centre = new QVBoxLayout(page);
    auto* progress = new QProgressBar(page);
    progress->setObjectName(QStringLiteral("progress"));
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedWidth(160);
    progress_ = progress;
    auto* signIn = makeText(page, QStringLiteral("signInInMainWindow"), 14, true);
    signIn->setPalette(black);
    signIn_ = signIn;
    centre->addStretch(1);
    centre->addWidget(progress_, 0, Qt::AlignCenter);
    centre->addWidget(signIn_, 0, Qt::AlignCenter);
    centre->addStretch(1);

    // The nesting runs from the inside out: page, viewer layer, window chrome, text size scope.
    // Only the outermost goes into the layout.
    auto* layer = new RemoteViewerLayer(viewer, page);
    auto* chrome = new AppChrome(state, layer, /*showSearch=*/false, /*standalone=*/true);
    layout->addWidget(new TextSizeScope(state, chrome));
    connect(&state_, &AppState::changed, this, &RemoteWindowApp::refresh);
    refresh();
}

void RemoteWindowApp::refresh() {
    // A known user still counts as waiting; the sign-in text needs both restoring to be over and
    // nobody to be signed in.
    const bool waiting = state_.restoring || state_.me().has_value();
    progress_->setVisible(waiting);
    signIn_->setVisible(!waiting);
    static_cast<QLabel*>(signIn_)->setText(L10n::current().shellSignInInMainWindow());
}

// ---- RemoteWindowController
// --------------------------------------------------------------------------------------

RemoteWindowController::RemoteWindowController(AppState& state, RemoteViewer& viewer, QString sessionId,
                                               QObject* parent)
    : QObject(parent)
    , state_(state)
    , viewer_(viewer)
    , sessionId_(std::move(sessionId)) {
    connect(&state_, &AppState::changed, this, &RemoteWindowController::followState);
    connect(&viewer_, &RemoteViewer::changed, this, &RemoteWindowController::followViewer);
}

void RemoteWindowController::followState() {
    if (attached_ || !state_.me() || state_.connectionStatus != ConnectionStatus::online)
        return;
    attached_ = true; // once per process
    spawn(viewer_.attach(sessionId_), QStringLiteral("remote window: attach"));
}

void RemoteWindowController::followViewer() {
    const auto& s = viewer_.session();
    if (s && !s->targetName.isEmpty()) {
        const QString title = QStringLiteral("Velmora - ") + L10n::current().remoteViewerTitle(s->targetName);
        // title_ remembers only a title that was handed on; without the hook it stays as it was
        // and the next change tries again.
        if (title != title_ && setTitle) {
            title_ = title;
            setTitle(title);
        }
    }
    // The viewer may also be idle before the attach, so idle means the end only once attached_ is
    // set. closing_ keeps this from destroying the window while close() is already on its way to
    // do so.
    if (attached_ && viewer_.phase() == RemoteViewerPhase::idle && !closing_ && destroyWindow) {
        closing_ = true;
        destroyWindow();
    }
}

QCoro::Task<> RemoteWindowController::close() {
    if (closing_)
        co_return;
    closing_ = true;
    // The controller may be gone when end() returns, so self is checked before the member hook is
    // read.
    QPointer<RemoteWindowController> self(this);
    co_await viewer_.end();
    if (self && destroyWindow)
        destroyWindow();
}

namespace {

// Closing the window ends the session first; a session never outlives its window.
class RemoteWindowListener final : public QObject {
public:
    RemoteWindowListener(AppState& state, RemoteWindowController& controller, QWidget* window)
        : QObject(window)
        , state_(state)
        , controller_(controller) {
        window->installEventFilter(this);
    }
    bool going = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Close:
            if (going)
                return false;
            // The close is refused and the session ended first; the window goes later through
            // destroyWindow. A repeated click lands here too, and close() then returns at once.
            event->ignore();
            spawn(controller_.close(), QStringLiteral("remote window: close"));
            return true;
        case QEvent::WindowActivate:
            state_.setAppVisible(true);
            break;
        case QEvent::WindowDeactivate:
            state_.setAppVisible(false);
            break;
        default:
            break;
        }
        return false;
    }

private:
    AppState& state_;
    RemoteWindowController& controller_;
};

} // namespace

QCoro::Task<> runRemoteWindow(QString sessionId) {
    auto* api = new ApiClient(createHttpClient());
    api->acceptLanguage = QStringLiteral("ko");
    auto* state = new AppState(*api);
    state->isPrimary = false;
    state->isRemoteWindow = true;
    state->readStartKeysEarly();

    auto viewer = std::make_shared<RemoteViewer>(
        std::make_shared<ApiRemoteViewerApi>(*api),
        [state](QObject* context, RemoteViewer::EventHandler handler) {
            return QObject::connect(state, &AppState::remoteEvents, context, std::move(handler));
        },
        [state]() -> std::optional<QString> {
            if (const auto& me = state->me())
                return me->id;
            return std::nullopt;
        });
    // The state shares ownership of the viewer. The controller and the page hold only a reference
    // and a raw pointer, and the local pointer goes when this coroutine ends.
    state->remoteViewer = viewer;
    auto* controller = new RemoteWindowController(*state, *viewer, std::move(sessionId), state);

    QWidget* window = AppHost::instance().window();
    if (window) {
        makeFrameless(window);
        window->setMinimumSize(640, 420);
        window->resize(1280, 800);
        if (QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // Half of 1280 by 800 is taken off the centre: an area of 1920 by 1040 at the origin
            // has its centre at (959, 519), so the window goes to (319, 119).
            window->move(area.center() - QPoint(640, 400));
        }
        auto* listener = new RemoteWindowListener(*state, *controller, window);
        controller->setTitle = [window](const QString& title) { window->setWindowTitle(title); };
        controller->destroyWindow = [window, listener] {
            // This must come before close(), or the listener would hold this close back as well.
            listener->going = true;
            window->close();
            // The exit is queued, so the current event is finished before the loop stops.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        };
    }

    // Restoring starts after the controller is connected and its hooks are set, so no change it
    // signals is missed there. The page is built later but reads the state once in its
    // constructor.
    spawn(state->restore(), QStringLiteral("restore"));
    AppHost::instance().runApp(new RemoteWindowApp(*state, viewer.get()));
    co_return;
}

} // namespace velmora
