#include "desktop_shell.h"

#include "app_error.h"
#include "app_host.h"
#include "assets.h"
#include "desktop_notifications.h"
#include "l10n.h"
#include "models.h"
#include "notification_sound_io.h"
#include "picture_window.h"
#include "remote/remote_host.h"
#include "remote/remote_native.h"
#include "remote/remote_viewer.h"
#include "screens/remote_ask.h"
#include "spawn.h"
#include "window_pipes.h"
#include "work_area_io.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCoro/QCoroProcess>
#include <QDebug>
#include <QIcon>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>

#include <cmath>
#include <coroutine>
#include <vector>

namespace velmora {

namespace {

// How long quitting and signing out wait for the server to hear that a remote-support session ended.
constexpr Millis kRemoteEndLimit{5000};

// Tasks that run on their own while someone waits for all of them, or for the limit.
struct Finishing {
    int left = 0;
    bool done = false;
    std::coroutine_handle<> waiter;
    void wake() {
        if (done)
            return;
        done = true;
        if (auto w = std::exchange(waiter, nullptr))
            w.resume();
    }
};

QCoro::Task<> finishOne(QCoro::Task<> task, std::shared_ptr<Finishing> finishing) {
    try {
        co_await std::move(task);
    } catch (...) {
        qWarning().noquote() << "remote end failed:" << exceptionTypeName(std::current_exception());
    }
    if (--finishing->left == 0)
        finishing->wake();
}

// Completes when every task has, or after the limit; what is left goes on without a waiter.
QCoro::Task<> finishWithin(std::vector<QCoro::Task<>> tasks, Millis limit) {
    auto finishing = std::make_shared<Finishing>();
    finishing->left = int(tasks.size());
    if (tasks.empty())
        co_return;
    for (QCoro::Task<>& task : tasks)
        spawn(finishOne(std::move(task), finishing));
    if (finishing->done)
        co_return;
    const TimerHandle limitTimer = Scheduler::current().singleShot(limit, [finishing] { finishing->wake(); });
    // A named, trivially destructible awaiter: GCC 12 mishandles temporaries with destructors in co_await.
    struct Awaiter {
        Finishing* finishing;
        bool await_ready() const noexcept { return finishing->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { finishing->waiter = h; }
        void await_resume() const noexcept {}
    };
    Awaiter awaiter{finishing.get()};
    co_await awaiter;
}

QCoro::Task<> endShare(std::shared_ptr<RemoteHost> host) {
    co_await host->end();
}

QCoro::Task<> endViewing(std::shared_ptr<RemoteViewer> viewer) {
    co_await viewer->end();
}

bool viewsHere(RemoteViewerPhase phase) {
    return phase == RemoteViewerPhase::waiting || phase == RemoteViewerPhase::connecting ||
           phase == RemoteViewerPhase::connected;
}

} // namespace

QPointF chatWindowPlace(const QRectF& main, int count, const std::optional<QRectF>& work) {
    constexpr double gap = 8;
    constexpr double step = 24;
    constexpr double width = 520;
    constexpr double height = 720;
    double x = main.right() + gap;
    double y = main.top() + (count % 8) * step;
    if (!work)
        return {x, y};
    if (x + width > work->right()) {
        x = main.left() - gap - width;
        if (x < work->left())
            x = work->right() - width;
    }
    x = std::clamp(x, work->left(), std::max(work->left(), work->right() - width));
    const double h = std::min(height, work->bottom() - work->top());
    y = std::clamp(y, work->top(), std::max(work->top(), work->bottom() - h));
    return {x, y};
}

DesktopShell::DesktopShell(AppState& state_, QWidget* window, QObject* parent)
    : QObject(parent)
    , state(state_)
    , notifications(std::make_unique<FreedesktopNotifications>(QStringLiteral("Velmora")))
    , playSound(playNotificationSound)
    , trayIconPath([] { return assetPath(QStringLiteral("tray_icon.ico")); })
    , trayAvailable(QSystemTrayIcon::isSystemTrayAvailable)
    , exitProcess([](int code) { QCoreApplication::exit(code); })
    , workArea(workAreaAt)
    , window_(window ? window : AppHost::instance().window()) {}

DesktopShell::~DesktopShell() {
    if (&state.shell() == this)
        state.setShellHooks(nullptr);
    if (window_)
        window_->removeEventFilter(this);
    closeChatWindows();
}

QCoro::Task<> DesktopShell::start() {
    if (started_)
        co_return;
    started_ = true;
    QPointer<DesktopShell> self(this);

    if (window_)
        window_->installEventFilter(this);

    const bool saved = co_await state.hasSavedSession();
    if (!self)
        co_return;
    if (saved) {
        if (window_)
            window_->setMinimumSize(kMainMinimum);
    } else {
        useSignInWindow();
    }

    // The window draws its own title bar.
    if (window_)
        window_->setWindowFlag(Qt::FramelessWindowHint, true);

    connect(&state, &AppState::announcements, this, &DesktopShell::notify);

    state.setShellHooks(this);

    // The sharing side of remote support: it listens on the "velmora/remote" channel, and the shell raises
    // the window and notifies for its requests.
    if (!state.remoteHost)
        setUpRemoteHost();
    // The viewing side: it asks for another user's screen and hands an accepted session to a window.
    if (!state.remoteViewer)
        setUpRemoteViewer();
    viewerSignedIn_ = state.me().has_value();

    sessionOpen_ = state.me() && !state.locked;
    connect(&state, &AppState::changed, this, &DesktopShell::onStateChanged);
    // However the program ends, its picture window and the plain copies of pictures go with it.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &DesktopShell::endPictures);
}

void DesktopShell::startDesktopServices() {
    if (servicesStarted_)
        return;
    servicesStarted_ = true;
    try {
        setUpNotifications();
    } catch (...) {
        qWarning().noquote() << "notifications unavailable:" << exceptionTypeName(std::current_exception());
        notificationsReady_ = false;
    }
    try {
        setUpTray();
    } catch (...) {
        qWarning().noquote() << "tray unavailable:" << exceptionTypeName(std::current_exception());
    }
}

// ---- Layouts ---------------------------------------------------------------------------------------------

void DesktopShell::useSignInWindow() {
    signInMode = true;
    if (!window_)
        return;
    if (window_->isMaximized())
        window_->showNormal();
    // Equal minimum and maximum: neither resizable nor maximisable.
    window_->setMinimumSize(kSignInSize);
    window_->setMaximumSize(kSignInSize);
    window_->resize(kSignInSize);
    centreWindow();
}

void DesktopShell::useMainWindow() {
    signInMode = false;
    if (!window_)
        return;
    window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    window_->setMinimumSize(kMainMinimum);
    window_->resize(kMainSize);
    centreWindow();
}

void DesktopShell::centreWindow() {
    const QScreen* screen = window_->screen();
    if (!screen)
        return;
    QRect frame(QPoint(), window_->size());
    frame.moveCenter(screen->availableGeometry().center());
    window_->move(frame.topLeft());
}

void DesktopShell::showWindow() {
    if (!window_)
        return;
    window_->show();
    if (window_->isMinimized())
        window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->raise();
    window_->activateWindow();
}

// ---- The state listener -----------------------------------------------------------------------------------

void DesktopShell::onStateChanged() {
    const bool signedIn = state.me().has_value();
    const bool open = signedIn && !state.locked;
    if (!open) {
        // Locking, signing out and a lost session leave nothing of the session on the screen: its windows,
        // its pictures and the dialogs, menus and pop-ups over the main window all end before the lock or
        // sign-in screen shows (this listener runs before the root view's). Form state is dropped; nothing
        // is sent.
        if (sessionOpen_)
            closeDialogsAndMenus();
        closeChatWindows();
        if (sessionOpen_)
            endPictures();
    }
    sessionOpen_ = open;
    // Signing out, losing the session and locking end a shared screen and tell the server.
    if (!open && state.remoteHost && state.remoteHost->session())
        spawn(state.remoteHost->end(), QStringLiteral("remote host: end"));
    // Signing out ends a viewing session once, on the change: the server refuses the call without a user,
    // and a refused call must not bring another.
    if (viewerSignedIn_ && !signedIn && state.remoteViewer &&
        state.remoteViewer->phase() != RemoteViewerPhase::idle)
        spawn(state.remoteViewer->end(), QStringLiteral("remote viewer: end"));
    viewerSignedIn_ = signedIn;

    if (tray_ && trayLanguage_ != L10n::language())
        labelTrayMenu();

    if (state.restoring)
        return;

    const bool wantSignIn = !signedIn;
    if (wantSignIn != signInMode) {
        if (wantSignIn)
            useSignInWindow();
        else
            useMainWindow();
    }

    if (sentTheme != state.themeMode) {
        sentTheme = state.themeMode;
        writeToWindows(pipe_lines::theme(state.themeMode));
    }
    const Look look{state.fontChoice, state.fontScale, state.notifySound};
    if (sentLook != look) {
        sentLook = look;
        writeToWindows(pipe_lines::look);
    }
}

void DesktopShell::writeToWindows(const QByteArray& line) {
    // A child that has gone leaves the table when its exit is noticed; a write to it meanwhile fails quietly.
    for (const auto& [key, process] : windows) {
        if (process && process->state() == QProcess::Running)
            process->write(line);
    }
}

// ---- Child windows ---------------------------------------------------------------------------------------

void DesktopShell::closeChatWindows() {
    auto table = std::exchange(windows, {});
    for (const auto& [key, process] : table) {
        if (!process)
            continue;
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            // Ended at once: a window of a session that is gone must not stay on the screen.
            process->kill();
            process->waitForFinished(1000);
        }
        process->deleteLater();
    }
}

void DesktopShell::forgetWindow(const QString& key, QProcess* process) {
    // An entry that already belongs to a newer process of the same key stays.
    const auto entry = windows.find(key);
    if (entry != windows.end() && entry->second == process)
        windows.erase(entry);
    process->disconnect(this);
    process->deleteLater();
}

QCoro::Task<> DesktopShell::openChatWindow(QString conversationId, bool media) {
    const QString key = chatWindowKey(conversationId, media);
    if (const auto open = windows.find(key); open != windows.end()) {
        if (open->second && open->second->state() != QProcess::NotRunning)
            open->second->write(pipe_lines::focus);
        co_return;
    }
    // The key is taken before anything is awaited: a second open meanwhile only focuses, and a sign-out or a
    // lock meanwhile empties the table, so the process is then never started.
    QPointer<QProcess> process = newWindowProcess({});
    windows[key] = process;
    QPointer<DesktopShell> self(this);

    // The window being opened is not one of those it goes beside.
    ++opening_;
    const std::optional<QPointF> place = co_await besideMainWindow();
    if (!self)
        co_return; // the table went with the shell
    --opening_;
    if (!process)
        co_return;
    if (const auto entry = windows.find(key); entry == windows.end() || entry->second != process) {
        process->deleteLater();
        co_return;
    }
    try {
        if (place && (!std::isfinite(place->x()) || !std::isfinite(place->y())))
            throw WindowStartException(QStringLiteral("the place is not a finite point"));
        process->setArguments(chatWindowArguments(conversationId, media, place));
        connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
            // Whatever the child writes counts as the user's activity; it is not read as lines.
            if (process && !process->readAllStandardOutput().isEmpty())
                state.noteActivity();
        });
        connect(process, &QProcess::finished, this, [this, key, process] {
            if (process)
                forgetWindow(key, process);
        });
        connect(process, &QProcess::errorOccurred, this, [this, key, process](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart || !process)
                return;
            qWarning("chat window not opened: WindowStartException");
            forgetWindow(key, process);
        });
        sentTheme = state.themeMode;
        process->start(QIODevice::ReadWrite);
    } catch (...) {
        qWarning().noquote() << "chat window not opened:" << exceptionTypeName(std::current_exception());
        forgetWindow(key, process);
    }
}

QCoro::Task<std::optional<QPointF>> DesktopShell::besideMainWindow() {
    try {
        if (!window_)
            throw WindowStartException(QStringLiteral("no main window"));
        // Qt's window geometry and screens are already in logical pixels of the desktop.
        const QRectF bounds = window_->frameGeometry();
        std::optional<QRectF> work;
        if (workArea) {
            if (const std::optional<QRect> area = workArea(bounds.center()))
                work = QRectF(*area);
        }
        co_return chatWindowPlace(bounds, int(windows.size()) - opening_, work);
    } catch (...) {
        qWarning().noquote() << "window place unknown:" << exceptionTypeName(std::current_exception());
        co_return std::nullopt;
    }
}

QCoro::Task<bool> DesktopShell::openRemoteWindow(RemoteSession session) {
    // The process is never ended from here and outlives the main process: its viewing session ends when
    // the user closes it. Its exit is where the viewing side learns that the window has gone.
    QProcess* process = newWindowProcess({QStringLiteral("--remote=") + session.id});
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        if (!process->readAllStandardOutput().isEmpty())
            state.noteActivity();
    });
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    // A window that has gone while the main viewer still waits on it for this session ends the session.
    QPointer<DesktopShell> self(this);
    connect(process, &QProcess::finished, this, [self, id = session.id] {
        if (!self || !self->state.remoteViewer)
            return;
        RemoteViewer& viewer = *self->state.remoteViewer;
        if (viewer.phase() == RemoteViewerPhase::elsewhere && viewer.session() && viewer.session()->id == id)
            spawn(viewer.end(), QStringLiteral("remote viewer: end"));
    });
    auto starting = qCoro(process);
    const bool started = co_await starting.start(QIODevice::ReadWrite);
    if (!started) {
        qWarning("remote window not opened: WindowStartException");
        process->deleteLater();
        co_return false;
    }
    co_return true;
}

// ---- Notifications ---------------------------------------------------------------------------------------

void DesktopShell::setUpNotifications() {
    if (!notifications)
        throw NotificationsUnavailableException(QStringLiteral("none"));
    notifications->setUp();
    notificationsReady_ = true;
}

void DesktopShell::notify(const Message& message) {
    // A conversation window of that conversation handles its own messages; a media window does not count.
    if (windows.contains(message.conversationId))
        return;
    const ConversationSummary* summary = nullptr;
    for (const ConversationSummary& c : state.conversations) {
        if (c.id == message.conversationId) {
            summary = &c;
            break;
        }
    }
    if (state.notifySound && playSound)
        playSound(summary ? summary->notificationSound : QStringLiteral("default"));
    if (state.appVisible || !state.notifyPopup)
        return;

    const AppLocalizations& texts = L10n::current();
    QString title;
    QString body;
    if (state.locked) {
        title = QStringLiteral("Velmora");
        body = texts.shellNewMessage();
    } else {
        const QString text =
            message.kind == u"file" ? QString() : message.shownTranslation().value_or(message.body);
        body = previewText(message.kind, text);
        const std::optional<QString> me = state.me() ? std::optional(state.me()->id) : std::nullopt;
        title = message.mentionsUser(me) ? texts.shellMentionedYou(message.senderName) : message.senderName;
    }
    if (!notificationsReady_)
        return;
    QPointer<DesktopShell> self(this);
    notifications->show(title, body, [self, id = message.conversationId] {
        if (!self)
            return;
        self->showWindow();
        self->state.raiseOpenRequest(id);
    });
}

void DesktopShell::setUpRemoteHost() {
    auto host = std::make_shared<RemoteHost>(
        std::make_shared<ApiRemoteHostApi>(state.api),
        [this](QObject* context, RemoteHost::EventHandler handler) {
            return connect(&state, &AppState::remoteEvents, context, std::move(handler));
        },
        [this]() -> std::optional<QString> {
            if (const auto& me = state.me())
                return me->id;
            return std::nullopt;
        },
        std::make_shared<ChannelRemoteNative>());
    QPointer<DesktopShell> self(this);
    host->onRequest = [self](const RemoteSession& request) {
        if (self)
            self->showForRemoteRequest(request);
    };
    host->onCleared = [self] {
        if (self)
            self->remoteRequestCleared();
    };
    state.remoteHost = std::move(host);
}

namespace {

QCoro::Task<std::optional<QString>> askRemote(std::weak_ptr<RemoteViewer> weak, QString userId) {
    if (const auto viewer = weak.lock())
        co_return co_await viewer->request(std::move(userId));
    co_return std::nullopt;
}

} // namespace

void DesktopShell::setUpRemoteViewer() {
    auto viewer = std::make_shared<RemoteViewer>(
        std::make_shared<ApiRemoteViewerApi>(state.api),
        [this](QObject* context, RemoteViewer::EventHandler handler) {
            return connect(&state, &AppState::remoteEvents, context, std::move(handler));
        },
        [this]() -> std::optional<QString> {
            if (const auto& me = state.me())
                return me->id;
            return std::nullopt;
        });
    QPointer<DesktopShell> self(this);
    viewer->openWindow = [self](RemoteSession session) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        co_return co_await self->openRemoteWindow(std::move(session));
    };
    // The directory's person card asks through it.
    setRemoteAsk([weak = std::weak_ptr<RemoteViewer>(viewer)](QString userId) {
        return askRemote(weak, std::move(userId));
    });
    state.remoteViewer = std::move(viewer);
}

void DesktopShell::showForRemoteRequest(const RemoteSession& session) {
    if (state.notifySound && playSound)
        playSound(QStringLiteral("default"));
    if (window_) {
        window_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        showWindow();
    }
    if (state.notifyPopup && notificationsReady_) {
        const AppLocalizations& texts = L10n::current();
        QPointer<DesktopShell> self(this);
        notifications->show(texts.remoteRequestTitle(), texts.remoteRequestNotify(session.requesterName),
                            [self] {
                                if (self)
                                    self->showWindow();
                            });
    }
}

void DesktopShell::remoteRequestCleared() {
    if (!window_ || !(window_->windowFlags() & Qt::WindowStaysOnTopHint))
        return;
    const bool visible = window_->isVisible();
    window_->setWindowFlag(Qt::WindowStaysOnTopHint, false);
    // Changing a flag takes the window down; put it back as it was.
    if (visible)
        window_->show();
}

// ---- Tray ------------------------------------------------------------------------------------------------

void DesktopShell::setUpTray() {
    if (!trayAvailable || !trayAvailable())
        throw TrayUnavailableException(QStringLiteral("no notification area"));
    const QIcon icon(trayIconPath ? trayIconPath() : QString());
    if (icon.availableSizes().isEmpty())
        throw TrayUnavailableException(QStringLiteral("icon not readable"));
    tray_ = new QSystemTrayIcon(icon, this);
    tray_->setToolTip(QStringLiteral("Velmora"));
    trayMenu_ = std::make_unique<QMenu>();
    openAction_ = trayMenu_->addAction(QString());
    openAction_->setObjectName(QStringLiteral("open"));
    trayMenu_->addSeparator();
    quitAction_ = trayMenu_->addAction(QString());
    quitAction_->setObjectName(QStringLiteral("quit"));
    labelTrayMenu();
    connect(openAction_, &QAction::triggered, this, &DesktopShell::showWindow);
    connect(quitAction_, &QAction::triggered, this, &DesktopShell::quit);
    tray_->setContextMenu(trayMenu_.get());
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            showWindow();
    });
    tray_->show();
    interceptClose_ = true;
}

void DesktopShell::labelTrayMenu() {
    trayLanguage_ = L10n::language();
    const AppLocalizations& texts = L10n::current();
    openAction_->setText(texts.open());
    quitAction_->setText(texts.quit());
}

void DesktopShell::removeTray() {
    if (!tray_)
        return;
    tray_->hide();
    tray_->deleteLater();
    tray_ = nullptr;
    openAction_ = quitAction_ = nullptr;
    trayMenu_.release()->deleteLater();
}

// ---- Window events and quitting ---------------------------------------------------------------------------

bool DesktopShell::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_)
        return false;
    switch (event->type()) {
    case QEvent::Close:
        if (interceptClose_) {
            event->ignore();
            state.setAppVisible(false);
            window_->hide();
            return true;
        }
        // Without a tray the close ends the program, and everything goes as on Quit: a window left behind
        // would stay signed in with no lock over it. A remote-support session is ended on the server first,
        // with the window hidden meanwhile.
        if (!quitting_) {
            const bool later = remoteToEndOnQuit();
            quit();
            if (later) {
                event->ignore();
                return true;
            }
        }
        break;
    case QEvent::WindowStateChange:
        if (window_->isMinimized())
            state.setAppVisible(false);
        break;
    case QEvent::WindowDeactivate:
        state.setAppVisible(false);
        break;
    case QEvent::WindowActivate:
        state.setAppVisible(true);
        break;
    default:
        break;
    }
    return false;
}

void DesktopShell::endPictures() {
    endPictureWindow();
    removePictureFiles();
}

bool DesktopShell::openChatWindow(const QString& conversationId) {
    spawn(openChatWindow(conversationId, false));
    return true;
}

bool DesktopShell::isChatWindowOpen(const QString& conversationId) const {
    return windows.contains(conversationId);
}

bool DesktopShell::openMediaWindow(const QString& conversationId) {
    spawn(openChatWindow(conversationId, true));
    return true;
}

bool DesktopShell::remoteToEndOnQuit() const {
    return (state.remoteHost && state.remoteHost->session()) ||
           (state.remoteViewer && viewsHere(state.remoteViewer->phase()));
}

QCoro::Task<> DesktopShell::endRemoteSessions(bool handedOver) {
    std::vector<QCoro::Task<>> ends;
    if (state.remoteHost && state.remoteHost->session())
        ends.push_back(endShare(state.remoteHost));
    if (const auto& viewer = state.remoteViewer) {
        if (viewsHere(viewer->phase()) || (handedOver && viewer->phase() == RemoteViewerPhase::elsewhere))
            ends.push_back(endViewing(viewer));
    }
    co_await finishWithin(std::move(ends), kRemoteEndLimit);
}

QCoro::Task<> DesktopShell::beforeSignOut() {
    // The server hears of the end while the session's token still counts.
    co_await endRemoteSessions(true);
}

void DesktopShell::quit() {
    if (endingForQuit_)
        return; // the process ends once the server has heard
    const bool remote = remoteToEndOnQuit();
    quitting_ = true;
    closeChatWindows();
    endPictures();
    removeTray();
    interceptClose_ = false;
    if (remote) {
        // The other side and the server learn of the end before the process goes; a remote viewing window
        // of its own keeps its session.
        if (window_)
            window_->hide();
        endingForQuit_ = true;
        spawn(quitAfterRemote(), QStringLiteral("quit"));
        return;
    }
    if (window_)
        window_->close();
    if (exitProcess)
        exitProcess(0);
}

QCoro::Task<> DesktopShell::quitAfterRemote() {
    QPointer<DesktopShell> self(this);
    co_await endRemoteSessions(false);
    if (!self)
        co_return;
    if (window_)
        window_->close();
    if (exitProcess)
        exitProcess(0);
}

QCoro::Task<> DesktopShell::quitForUpdate() {
    quitting_ = true;
    closeChatWindows();
    endPictures();
    try {
        if (window_)
            window_->hide();
        removeTray();
    } catch (...) {
        qWarning().noquote() << "update quit:" << exceptionTypeName(std::current_exception());
    }
    QPointer<DesktopShell> self(this);
    endingForQuit_ = true;
    co_await endRemoteSessions(false);
    if (!self)
        co_return;
    qInfo("update: quitting for the installer");
    if (exitProcess)
        exitProcess(0);
}

} // namespace velmora
