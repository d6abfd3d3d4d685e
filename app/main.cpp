#include "main.h"

#include "api.h"
#include "app_chrome.h"
#include "app_error.h"
#include "app_host.h"
#include "app_log.h"
#include "app_state.h"
#include "app_theme.h"
#include "app_update.h"
#include "chat_window.h"
#include "desktop_shell.h"
#include "desktop_style.h"
#include "http_client_io.h"
#include "l10n.h"
#include "picture_window.h"
#include "reduced_motion.h"
#include "remote/remote_prompt.h"
#include "remote/remote_viewer.h"
#include "remote/remote_viewer_layer.h"
#include "remote_window.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "screens/message_items.h"
#include "secure_store.h"
#include "spawn.h"
#include "system_idle_io.h"
#include "trusted_roots_io.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

namespace velmora {

// ---- Roles ---------------------------------------------------------------------------------------------

namespace {

const QString kAtPrefix = QStringLiteral("--at=");

struct RolePrefix {
    QString prefix;
    Role role;
};
// In the order in which they are tested.
const RolePrefix kRolePrefixes[] = {
    {QStringLiteral("--chat="), Role::chatWindow},
    {QStringLiteral("--picture="), Role::pictureWindow},
    {QStringLiteral("--remote="), Role::remoteWindow},
    {QStringLiteral("--media="), Role::mediaWindow},
};

std::optional<QString> firstWithPrefix(const QStringList& arguments, const QString& prefix) {
    for (const QString& argument : arguments) {
        if (argument.startsWith(prefix))
            return argument.mid(prefix.size());
    }
    return std::nullopt;
}

} // namespace

std::optional<QPointF> parsePosition(const QString& text) {
    const QStringList pieces = text.split(QLatin1Char(','));
    if (pieces.size() != 2)
        return std::nullopt;
    double values[2];
    for (int i = 0; i < 2; ++i) {
        bool ok = false;
        values[i] = pieces[i].trimmed().toDouble(&ok);
        // "nan" and "inf" parse as numbers but place nothing.
        if (!ok || !std::isfinite(values[i]))
            return std::nullopt;
    }
    return QPointF(values[0], values[1]);
}

RoleChoice chooseRole(const QStringList& arguments) {
    RoleChoice choice;
    if (const auto at = firstWithPrefix(arguments, kAtPrefix))
        choice.position = parsePosition(*at);
    for (const RolePrefix& candidate : kRolePrefixes) {
        if (const auto rest = firstWithPrefix(arguments, candidate.prefix)) {
            choice.role = candidate.role;
            choice.rest = *rest;
            break;
        }
    }
    return choice;
}

QString roleLogName(Role role) {
    switch (role) {
    case Role::main:
        return QStringLiteral("main");
    case Role::chatWindow:
        return QStringLiteral("chat-window");
    case Role::pictureWindow:
        return QStringLiteral("picture-window");
    case Role::remoteWindow:
        return QStringLiteral("remote-window");
    case Role::mediaWindow:
        return QStringLiteral("media-window");
    }
    return QStringLiteral("main");
}

RoleRunners& roleRunners() {
    // The remote viewing window joins with the viewing side of remote support.
    static RoleRunners runners{runChatWindow, runPictureWindow, runRemoteWindow};
    return runners;
}

namespace {

// A window role whose window is not part of this build.
class RoleUnavailableException : public AppException {
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("RoleUnavailableException"); }
};

// The main window's shell, which also tells the state how long the whole desktop has been idle.
class MainShell : public DesktopShell {
public:
    using DesktopShell::DesktopShell;
    std::optional<Millis> systemIdleTime() override { return velmora::systemIdleTime(); }
};

// The objects of the main role live as long as the process and are never disposed. They are reachable from
// here, so leak checkers do not count them.
struct MainRole {
    AppUpdater* updater = nullptr;
    ApiClient* api = nullptr;
    AppState* state = nullptr;
    DesktopShell* shell = nullptr;
};
MainRole mainRole;

QCoro::Task<> runMainRole() {
    installFileLog(roleLogName(Role::main));

    // An installer that an earlier run prepared starts before anything else is set up or shown.
    AppUpdater* updater = AppUpdater::forThisPc().release();
    mainRole.updater = updater;
    if (updater) {
        co_await updater->prepare();
        if (co_await updater->shouldInstallAtStart()) {
            // Started in a statement of its own: GCC 12 destroys argument temporaries inside co_await twice.
            std::function<QCoro::Task<>()> quitNow = []() -> QCoro::Task<> {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
                co_return;
            };
            auto installing = updater->install(std::move(quitNow));
            const bool started = co_await std::move(installing);
            if (started)
                co_return;
        }
    }

    auto* api = new ApiClient(createHttpClient());
    api->acceptLanguage = QStringLiteral("ko");
    auto* state = new AppState(*api);
    // The store's answer for the first screen arrives while the window is being set up.
    state->readStartKeysEarly();
    mainRole.api = api;
    mainRole.state = state;
    state->setUpdater(updater);
    if (updater)
        updater->start();

    auto* shell = new MainShell(*state);
    mainRole.shell = shell;
    co_await shell->start();

    spawn(state->restore(), QStringLiteral("restore"));
    auto* app = new MessengerApp(*state);
    AppHost::instance().runApp(app);
    // The desktop's services wait on the session bus or the display, and nothing on the first screen needs
    // them: they are asked for once it is drawn.
    afterFirstFrame(app, [shell] {
        ReducedMotion::instance();
        shell->startDesktopServices();
    });
}

QCoro::Task<> runRole(const RoleChoice& choice) {
    if (choice.role == Role::main) {
        co_await runMainRole();
        co_return;
    }
    installFileLog(roleLogName(choice.role));
    const RoleRunners& runners = roleRunners();
    switch (choice.role) {
    case Role::chatWindow:
    case Role::mediaWindow: {
        if (!runners.chatWindow)
            throw RoleUnavailableException(QStringLiteral("conversation windows are not available"));
        QCoro::Task<> running =
            runners.chatWindow(choice.rest, choice.position, choice.role == Role::mediaWindow);
        co_await std::move(running);
        break;
    }
    case Role::pictureWindow:
        if (!runners.pictureWindow)
            throw RoleUnavailableException(QStringLiteral("picture windows are not available"));
        co_await runners.pictureWindow(choice.rest);
        break;
    case Role::remoteWindow:
        if (!runners.remoteWindow)
            throw RoleUnavailableException(QStringLiteral("remote viewing windows are not available"));
        co_await runners.remoteWindow(choice.rest);
        break;
    case Role::main:
        break;
    }
}

} // namespace

QCoro::Task<> main(QStringList arguments) {
    setPictureWindowOpener(openPictureWindow);
    try {
        co_await trustBundledRoots();
        const RoleChoice choice = chooseRole(arguments);
        // Asked now, so the desktop's answer is in before the first sticker plays; the main window asks once
        // its first screen is drawn, long before any sticker can show there.
        if (choice.role != Role::main)
            ReducedMotion::instance();
        QCoro::Task<> running = runRole(choice);
        co_await std::move(running);
    } catch (...) {
        qWarning().noquote() << "uncaught:" << describeException(std::current_exception());
        // Queued: the event loop may not run yet when the failure comes before the first wait.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    }
}

void startMainRoleAhead() {
    KeychainSecureStore::searchAhead(AppState::startKeys());
}

// ---- Root view ------------------------------------------------------------------------------------------

RootPage rootPageFor(const RootInputs& in) {
    if (in.restoring)
        return RootPage::progress;
    if (in.updateRequired)
        return RootPage::updateRequired;
    if (in.updateOffered)
        return RootPage::updateOffered;
    if (!in.hasServer && in.storeUnavailable)
        return RootPage::storeUnavailable;
    if (!in.hasServer)
        return RootPage::serverSetup;
    if (!in.signedIn)
        return RootPage::login;
    if (in.locked)
        return RootPage::lock;
    if (in.mustChangePassword)
        return RootPage::changePassword;
    return RootPage::home;
}

RootInputs rootInputsOf(const AppState& state) {
    RootInputs in;
    in.restoring = state.restoring;
    in.updateRequired = state.updateRequired;
    in.updateOffered = state.updateOffered<AppUpdater>();
    in.storeUnavailable = state.secureStoreUnavailable;
    in.hasServer = !state.api.apiBase.isEmpty();
    in.signedIn = state.me().has_value();
    in.locked = state.locked;
    in.mustChangePassword = state.me() && state.me()->mustChangePassword;
    return in;
}

namespace {

QString pageName(RootPage page) {
    switch (page) {
    case RootPage::progress:
        return QStringLiteral("progress");
    case RootPage::updateRequired:
        return QStringLiteral("update required");
    case RootPage::updateOffered:
        return QStringLiteral("update offered");
    case RootPage::storeUnavailable:
        return QStringLiteral("store unavailable");
    case RootPage::serverSetup:
        return QStringLiteral("server setup");
    case RootPage::login:
        return QStringLiteral("login");
    case RootPage::lock:
        return QStringLiteral("lock");
    case RootPage::changePassword:
        return QStringLiteral("change password");
    case RootPage::home:
        return QStringLiteral("home");
    }
    return {};
}

QWidget* progressPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("progressPage"));
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    auto* indicator = new QProgressBar;
    indicator->setRange(0, 0); // busy, without a known end
    indicator->setTextVisible(false);
    indicator->setFixedWidth(120);
    indicator->setAccessibleName(QStringLiteral("progress"));
    layout->addWidget(indicator, 0, Qt::AlignCenter);
    layout->addStretch();
    return page;
}

} // namespace

RootPages mainWindowPages() {
    RootPages pages;
    pages[RootPage::progress] = [](AppState&) { return progressPage(); };
    pages[RootPage::updateRequired] = [](AppState& s) {
        return new UpdateRequiredScreen(s, true, updaterAccessOf(s));
    };
    pages[RootPage::updateOffered] = [](AppState& s) {
        return new UpdateRequiredScreen(s, false, updaterAccessOf(s));
    };
    pages[RootPage::storeUnavailable] = [](AppState& s) { return new StoreUnavailableScreen(s); };
    pages[RootPage::serverSetup] = [](AppState& s) { return new ServerSetupScreen(s); };
    pages[RootPage::login] = [](AppState& s) { return new LoginScreen(s); };
    pages[RootPage::lock] = [](AppState& s) { return new LockScreen(s); };
    pages[RootPage::changePassword] = [](AppState& s) { return new ChangePasswordScreen(s); };
    pages[RootPage::home] = [](AppState& s) { return new HomeScreen(s); };
    return pages;
}

Root::Root(AppState& state, RootPages pages, QWidget* parent, FirstPage first)
    : QWidget(parent)
    , state_(state)
    , pages_(std::move(pages)) {
    setObjectName(QStringLiteral("root"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(&state_, &AppState::changed, this, &Root::refresh);
    waitForPolish_ = first == FirstPage::whenPolished;
    refresh();
}

bool Root::event(QEvent* event) {
    if (event->type() == QEvent::Polish && waitForPolish_) {
        waitForPolish_ = false;
        refresh();
    }
    return QWidget::event(event);
}

void Root::refresh() {
    if (waitForPolish_)
        return; // the page the state asks for then is built at the polish
    const RootPage wanted = rootPageFor(rootInputsOf(state_));
    if (built_ && wanted == page_)
        return;
    built_ = true;
    page_ = wanted;
    if (view_) {
        layout()->removeWidget(view_);
        view_->deleteLater();
    }
    const auto factory = pages_.find(wanted);
    QWidget* view = factory != pages_.end() && factory->second ? factory->second(state_) : nullptr;
    if (!view) {
        // A page whose screen is not part of this build: an empty page, never a stand-in.
        view = new QWidget;
        view->setObjectName(QStringLiteral("emptyPage"));
    }
    view_ = view;
    paintLogged_ = false;
    view->installEventFilter(this);
    layout()->addWidget(view);
}

bool Root::eventFilter(QObject* watched, QEvent* event) {
    // One line when a page first reaches the screen: start-up times can be read from the log.
    if (watched == view_ && event->type() == QEvent::Paint && !paintLogged_) {
        paintLogged_ = true;
        qInfo().noquote() << "root: page shown:" << pageName(page_);
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Application view ----------------------------------------------------------------------------------

MessengerApp::MessengerApp(AppState& state, RootPages pages, QWidget* parent)
    : QWidget(parent)
    , state_(state) {
    setObjectName(QStringLiteral("messengerApp"));
    setWindowTitle(QStringLiteral("Velmora"));
    // The look follows the state's theme mode and font choice (and the desktop's scheme for "system").
    auto* binding = new ThemeBinding(state, this);
    connect(binding, &ThemeBinding::aboutToChangeTheme, this, &MessengerApp::fadeOutOldLook);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The first page is built inside the finished frame and window: built earlier, its widgets would take
    // fonts and style again each time a part of the frame, and then the window, is put around them.
    root_ = new Root(state, std::move(pages), nullptr, Root::FirstPage::whenPolished);
    // The remote-support request goes over the root view, below the title bar.
    auto* requests = new RemoteRequestLayer(state.remoteHost.get(), root_);
    requests->followSession(state);
    // The viewing side's cards (and its screen, when no window of its own could start) go over all of it.
    auto* viewing = new RemoteViewerLayer(state.remoteViewer.get(), requests);
    viewing->followSession(state);
    auto* chrome = new AppChrome(state, viewing, /*showSearch=*/true, /*standalone=*/false);
    // The bar goes bare while an update is offered, as the offer screen fills the window.
    chrome->updateOffered = [&state] { return state.updateOffered<AppUpdater>(); };
    auto* watcher = new ActivityWatcher(state, chrome);
    layout->addWidget(new TextSizeScope(state, watcher));
    connect(&state_, &AppState::changed, this, &MessengerApp::followLanguage);
    followLanguage();
}

void MessengerApp::fadeOutOldLook() {
    if (!isVisible() || size().isEmpty())
        return;
    // A picture of the old look lies over the window and fades, so the new colours come in smoothly.
    auto* cover = new QLabel(this);
    cover->setObjectName(QStringLiteral("themeFade"));
    cover->setAttribute(Qt::WA_TransparentForMouseEvents);
    cover->setPixmap(grab());
    cover->setGeometry(rect());
    auto* opacity = new QGraphicsOpacityEffect(cover);
    cover->setGraphicsEffect(opacity);
    cover->show();
    cover->raise();
    auto* fade = new QPropertyAnimation(opacity, "opacity", cover);
    fade->setDuration(themeFadeMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, cover, &QObject::deleteLater);
    fade->start();
}

void MessengerApp::followLanguage() {
    if (language_ == L10n::language())
        return;
    language_ = L10n::language();
    setLocale(QLocale(language_));
}

} // namespace velmora
