/*
 * Runs one conversation window or media window as a process. runChatWindow builds the API client
 * and the state, prepares the host's window, connects the state and standard input to it, starts
 * restoring the session and hands a ChatWindowApp to the host. From then on AppState::changed
 * drives the display: refresh() works out the page that is due and rebuilds the body only when
 * that differs from the one shown. Two event filters work beside it, one on the window that keeps
 * the state's visible flag and one on the application that logs presses and handles Escape. The
 * objects of the role are kept in chatRole and are not deleted here.
 */
#include "chat_window.h"

#include "api.h"
#include "app_chrome.h"
#include "app_host.h"
#include "app_state.h"
#include "app_theme.h"
#include "app_update.h"
#include "desktop_hooks.h"
#include "desktop_style.h"
#include "http_client_io.h"
#include "l10n.h"
#include "models.h"
#include "notification_sound_io.h"
#include "picture_window.h"
#include "screens/chat_screen.h"
#include "screens/login_screen.h"
#include "screens/media_screen.h"
#include "spawn.h"
#include "window_pipes.h"

#include <QDebug>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

namespace velmora {

// The first matching condition wins, so the order matters: while restoring there may be no user
// yet, and testing me() first would show the sign-in text during every start. A state that is
// locked but has no user gives signIn, not lock.
ChatWindowPage chatWindowPageFor(const AppState& state, bool media) {
    if (state.restoring)
        return ChatWindowPage::progress;
    if (state.updateRequired)
        return ChatWindowPage::updateRequired;
    if (!state.me())
        return ChatWindowPage::signIn;
    if (state.locked)
        return ChatWindowPage::lock;
    return media ? ChatWindowPage::media : ChatWindowPage::chat;
}

// No value means silence, which differs from the "default" returned when the search finds no
// conversation with the message's id.
std::optional<QString> chatWindowSound(const AppState& state, const Message& message) {
    if (state.appVisible || !state.notifySound)
        return std::nullopt;
    for (const ConversationSummary& c : state.conversations) {
        if (c.id == message.conversationId)
            return c.notificationSound;
    }
    return QStringLiteral("default");
}

// The three requests are independent, and one chunk may carry several of them. The theme and look
// tasks are spawned, not awaited, so neither has to be finished when this returns.
void followWindowCommands(AppState& state, QWidget* window, const WindowCommands& commands) {
    if (commands.focus)
        bringWindowToFront(window);
    if (commands.theme)
        spawn(state.setThemeMode(*commands.theme), QStringLiteral("theme"));
    if (commands.look)
        spawn(state.restoreDeviceSettings(), QStringLiteral("look"));
}

// ---- The application view ---------------------------------------------------------------------------------

namespace {

// A wrapping text takes the page's width and centres its lines itself.
QWidget* centred(QWidget* content, const char* name, Qt::Alignment alignment = Qt::AlignCenter) {
    // The equal stretches above and below centre the content vertically. The alignment decides its
    // width: with an empty one the widget fills the row instead of shrinking to its size hint.
    auto* page = new QWidget;
    page->setObjectName(QLatin1String(name));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch();
    layout->addWidget(content, 0, alignment);
    layout->addStretch();
    return page;
}

QWidget* windowProgressPage() {
    auto* indicator = new QProgressBar;
    // A minimum and maximum of 0 make QProgressBar show a busy indicator instead of a percentage.
    indicator->setRange(0, 0);
    indicator->setTextVisible(false);
    indicator->setFixedWidth(120);
    indicator->setAccessibleName(QStringLiteral("progress"));
    return centred(indicator, "progressPage");
}

QWidget* signInPage() {
    auto* text = new QLabel(L10n::current().shellSignInInMainWindow());
    text->setObjectName(QStringLiteral("signInText"));
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    return centred(text, "signInPage", {});
}

} // namespace

// The chrome, activity watcher and text size scope are built once around body_, so refresh() can
// exchange the page inside body_ without touching them.
ChatWindowApp::ChatWindowApp(AppState& state, QString conversationId, bool media, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , conversationId_(std::move(conversationId))
    , media_(media) {
    setObjectName(QStringLiteral("chatWindowApp"));
    new ThemeBinding(state, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    body_ = new QWidget;
    body_->setObjectName(QStringLiteral("chatWindowBody"));
    auto* bodyLayout = new QVBoxLayout(body_);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    auto* chrome = new AppChrome(state, body_, /*showSearch=*/false, /*standalone=*/false);
    layout->addWidget(new TextSizeScope(state, new ActivityWatcher(state, chrome)));
    // Presses anywhere in the window are logged; keys that nothing below takes reach the window.
    qApp->installEventFilter(this);
    // The direct call below builds the first page from the state as it is now; the connection only
    // covers later changes.
    connect(&state_, &AppState::changed, this, &ChatWindowApp::refresh);
    refresh();
}

// Taking the filter off first keeps events sent during the base class's teardown from passing
// through this object.
ChatWindowApp::~ChatWindowApp() {
    qApp->removeEventFilter(this);
}

void ChatWindowApp::refresh() {
    qDebug("app build");
    // This comes before the page comparison, so a language change reaches the widgets' locale even
    // when the page stays.
    if (language_ != L10n::language()) {
        language_ = L10n::language();
        setLocale(QLocale(language_));
    }
    const ChatWindowPage wanted = chatWindowPageFor(state_, media_);
    // page_ starts as progress, so without built_ a first call that wants progress would return
    // here and leave the body empty.
    if (built_ && wanted == page_)
        return;
    // Must be worked out before page_ is overwritten. Going from chat to lock counts as leaving;
    // going from chat to updateRequired, or from lock to signIn, does not.
    const bool leavingSession = built_ && (page_ == ChatWindowPage::chat || page_ == ChatWindowPage::media) &&
                                (wanted == ChatWindowPage::signIn || wanted == ChatWindowPage::lock);
    built_ = true;
    page_ = wanted;
    if (leavingSession) {
        // Nothing of the session stays on the screen or usable over the lock or the sign-in text.
        closeDialogsAndMenus();
        endPictureWindow();
    }
    // The old page leaves the layout at once but is deleted later, because the change that led
    // here may have been set off by that page, with its code still on the stack.
    if (view_) {
        body_->layout()->removeWidget(view_);
        view_->deleteLater();
    }
    QWidget* view = nullptr;
    switch (wanted) {
    case ChatWindowPage::progress:
        view = windowProgressPage();
        break;
    case ChatWindowPage::updateRequired:
        view = new UpdateRequiredScreen(state_, true, updaterAccessOf(state_));
        break;
    case ChatWindowPage::signIn:
        view = signInPage();
        break;
    case ChatWindowPage::lock:
        view = new LockScreen(state_);
        break;
    case ChatWindowPage::media:
        view = new MediaScreen(state_, conversationId_);
        break;
    case ChatWindowPage::chat:
        // The callback closes the whole window, not just the page. It holds a QPointer so that a
        // call after this view has gone does nothing.
        view = new ChatScreen(state_, conversationId_, [self = QPointer(this)] {
            if (self)
                self->closeWindow();
        });
        break;
    }
    view_ = view;
    // Adding the page to the layout also makes it a child of body_, which then owns it.
    body_->layout()->addWidget(view);
}

// This widget is only the content, so the close goes to its top-level window.
void ChatWindowApp::closeWindow() {
    if (QWidget* w = window())
        w->close();
}

// Installed on the application, this sees the events of every object on the main thread, so each
// branch first checks that the event concerns this window.
bool ChatWindowApp::eventFilter(QObject* watched, QEvent* event) {
    QWidget* top = window();
    if (event->type() == QEvent::MouseButtonPress && event != lastPress_) {
        // One line per press, however far it travels up the widgets.
        auto* widget = qobject_cast<QWidget*>(watched);
        // The cast drops receivers that are not widgets, such as the native window object, and the
        // comparison drops presses in dialogs and menus, which are top-level windows themselves.
        if (widget && widget->window() == top) {
            // The pointer is kept only for comparing addresses and is never read through, as the
            // event is gone after its delivery.
            lastPress_ = event;
            // Turns the screen position into one relative to the window: with its top left at
            // 100,50, a press at 130,90 is logged as 30,40.
            const QPoint at =
                top->mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
            qDebug().noquote() << QStringLiteral("click at %1,%2 (mouse) frames=true life=%3")
                                      .arg(at.x())
                                      .arg(at.y())
                                      .arg(top->isActiveWindow() ? QStringLiteral("resumed")
                                                                 : QStringLiteral("inactive"));
        }
    }
    // An Escape that reaches the window itself was taken by nothing below it (a dialog or a menu is a
    // window of its own and closes itself first).
    if (watched == top && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        closeWindow();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- The role ---------------------------------------------------------------------------------------------

namespace {

// The window's focus, blur and minimise mark the process's window as seen or not.
class ChatWindowListener : public QObject {
public:
    // The window is the parent, so the listener goes with it; the state must outlive both.
    ChatWindowListener(AppState& state, QWidget* window)
        : QObject(window)
        , state_(state) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The cast holds because the filter is installed on the window alone.
        auto* window = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::WindowActivate:
            state_.setAppVisible(true);
            break;
        case QEvent::WindowDeactivate:
            state_.setAppVisible(false);
            break;
        case QEvent::WindowStateChange:
            // Only minimising is handled here. A restored window counts as seen again when
            // WindowActivate arrives.
            if (window->isMinimized())
                state_.setAppVisible(false);
            break;
        default:
            break;
        }
        // False lets every event continue to the window; this filter only observes.
        return false;
    }

private:
    AppState& state_;
};

// A window process reaches the desktop itself and tells the main process of the user's activity.
class ChatWindowHooks : public DesktopHooks {
public:
    bool reportActivity() override {
        writeOutputLine(pipe_lines::active);
        return true;
    }
};

// The window's objects live as long as the process.
struct ChatRole {
    ApiClient* api = nullptr;
    AppState* state = nullptr;
    PipeReader* input = nullptr;
    // Kept across chunks because a read from a pipe can end anywhere, even inside a multi-byte
    // character.
    ChunkDecoder decoder;
    QString title;
    // Held by value in a static object, so the address given to setShellHooks stays valid while
    // the process runs.
    ChatWindowHooks hooks;
};
ChatRole chatRole;

} // namespace

// Nothing is awaited here, so the set-up runs through in one go and the later work happens on the
// event loop.
QCoro::Task<> runChatWindow(QString conversationId, std::optional<QPointF> at, bool media) {
    auto* api = new ApiClient(createHttpClient());
    api->acceptLanguage = QStringLiteral("ko");
    auto* state = new AppState(*api);
    state->isPrimary = false;
    state->readStartKeysEarly(); // answered while the window is being set up
    state->setShellHooks(&chatRole.hooks);
    chatRole.api = api;
    chatRole.state = state;

    QWidget* window = AppHost::instance().window();
    if (window) {
        makeFrameless(window);
        window->setMinimumSize(380, 420);
        // chatWindowPlace computes the position for a window of 520 by 720, so change the size in
        // both places together. Without a position the window system chooses one.
        window->resize(520, 720);
        if (at)
            window->move(at->toPoint());
        new ChatWindowListener(*state, window);
    }

    // The title follows the conversation's once it is in the list.
    QObject::connect(state, &AppState::changed, state, [state, conversationId] {
        for (const ConversationSummary& c : state->conversations) {
            if (c.id != conversationId)
                continue;
            // AppState::changed fires for many reasons; comparing with the last title avoids
            // setting the same one again.
            if (c.title != chatRole.title) {
                chatRole.title = c.title;
                if (QWidget* w = AppHost::instance().window())
                    w->setWindowTitle(QStringLiteral("Velmora - ") + c.title);
            }
            break;
        }
    });

    auto* input = new PipeReader(STDIN_FILENO);
    chatRole.input = input;
    QObject::connect(input, &PipeReader::chunk, state, [state](const QByteArray& bytes) {
        // The window is looked up for each chunk instead of being captured, so no old pointer is
        // kept.
        followWindowCommands(*state, AppHost::instance().window(),
                             readWindowCommands(chatRole.decoder.decode(bytes)));
    });
    // A window of the main process's session ends with it: its pipe closes when that process has gone.
    endWithOpener(*input);

    // Every conversation counts, not only this window's.
    QObject::connect(state, &AppState::announcements, state, [state](const Message& message) {
        if (const std::optional<QString> sound = chatWindowSound(*state, message))
            playNotificationSound(*sound);
    });

    // Started only after the title, command and sound connections exist, so they miss none of its
    // signals. The view created next needs no such care, since its constructor reads the current
    // state.
    spawn(state->restore(), QStringLiteral("restore"));
    AppHost::instance().runApp(new ChatWindowApp(*state, conversationId, media));
    co_return;
}

} // namespace velmora
