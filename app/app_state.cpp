// The state object itself: construction, change notification, event streams, the client's callbacks and
// disposal.

#include "app_state.h"

#include "app_state_account.h"
#include "app_state_caches.h"
#include "app_state_conversations.h"
#include "app_state_incoming.h"
#include "app_state_link.h"
#include "app_state_lock.h"
#include "app_state_messages.h"
#include "app_state_sending.h"
#include "app_state_session.h"
#include "app_state_settings.h"
#include "app_state_shell_hooks.h"
#include "app_state_translations.h"
#include "message_log.h"
#include "secure_store.h"
#include "spawn.h"

#include <QDebug>
#include <QUrl>
#include <QWebSocket>

namespace velmora {

namespace {

// Views that are refreshing right now, and the states that were asked to notify meanwhile.
int refreshDepth = 0;
// The list is built on first use. Its QPointer entries turn null when a state is destroyed, so the
// walk over it has to test each one.
QList<QPointer<AppState>>& statesAwaitingRefreshEnd() {
    static QList<QPointer<AppState>> states;
    return states;
}

// The hooks of a state whose process set none: nothing is done.
ShellHooks& noShell() {
    // One object shared by every state without hooks, so shell() can return a reference in every
    // case.
    static ShellHooks none;
    return none;
}

} // namespace

QString themeModeName(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::system:
        return QStringLiteral("system");
    case ThemeMode::dark:
        return QStringLiteral("dark");
    case ThemeMode::light:
        break;
    }
    // Reached by light and also by a value outside the enumerators, so the answer is never an
    // empty name.
    return QStringLiteral("light");
}

// In the initialiser list `store` is the parameter, not the message cache field of the same name.
// Members are built in the header's order: the parts come last there, so the fields they work on
// exist before them and are destroyed after them.
AppState::AppState(ApiClient& client, std::shared_ptr<SecureStore> store, QObject* parent)
    : QObject(parent)
    , lastActivity(Clock::current().now())
    , api(client)
    , secureStore(store ? std::move(store) : std::make_shared<KeychainSecureStore>())
    , session_(std::make_unique<StateSession>(*this, notices()))
    , settings_(std::make_unique<StateSettings>(*this, notices()))
    , lock_(std::make_unique<StateLock>(*this, notices()))
    , account_(std::make_unique<StateAccount>(*this, notices()))
    , link_(std::make_unique<StateLink>(*this, notices()))
    , conversations_(std::make_unique<StateConversations>(*this, notices()))
    , messages_(std::make_unique<StateMessages>(*this, notices()))
    , incoming_(std::make_unique<StateIncoming>(*this, notices()))
    , sending_(std::make_unique<StateSending>(*this, notices()))
    , caches_(std::make_unique<StateCaches>(*this, notices()))
    , translations_(std::make_unique<StateTranslations>(*this, notices())) {
    api.onSessionLost = [this](const std::optional<QString>& sentToken) { handleSessionLost(sentToken); };
    api.onUpdateRequired = [this] { handleUpdateRequired(); };
    clearSessionStep = [this] { return clearSession(); };
}

AppState::~AppState() {
    // The client may outlive its state (tests); its callbacks must not reach a destroyed one.
    api.onSessionLost = nullptr;
    api.onUpdateRequired = nullptr;
    // This has to run while the QObject base is still whole: the listed pointers still compare
    // equal to this one, whereas after QObject's destructor they would be null and match nothing.
    statesAwaitingRefreshEnd().removeAll(QPointer<AppState>(this));
    if (socket)
        socket->deleteLater();
}

// ---- Change notification ------------------------------------------------------------------------------

AppState::RefreshScope::RefreshScope() {
    ++refreshDepth;
}

AppState::RefreshScope::~RefreshScope() {
    // Only the outermost scope delivers: with two nested scopes the inner end takes the depth from
    // 2 to 1 and returns, the outer one takes it to 0 and goes on.
    if (--refreshDepth > 0)
        return;
    // Taking the list out leaves an empty one behind, so a state that registers in a later scope
    // is not mixed into this round.
    const QList<QPointer<AppState>> states = std::exchange(statesAwaitingRefreshEnd(), {});
    for (const QPointer<AppState>& state : states) {
        if (!state)
            continue;
        AppState* s = state.data();
        // Queued rather than called directly, so no listener runs inside the destructor of a
        // view's scope. With the state as context, Qt drops the call if the state is destroyed
        // first.
        QMetaObject::invokeMethod(
            s, [s] { s->deliverScheduledNotification(); }, Qt::QueuedConnection);
    }
}

bool AppState::RefreshScope::active() {
    return refreshDepth > 0;
}

void AppState::notifyListeners() {
    StateChanges unknown;
    unknown.unspecified = true;
    notify(unknown);
}

// The typed notice is only queued by record(), while changed() is emitted at once outside a
// refresh scope, so plain listeners normally run first. What they record in turn joins the same
// batch. An empty `what` still emits changed().
void AppState::notify(const StateChanges& what) {
    record(what);
    emitChanged();
}

void AppState::record(const StateChanges& what) {
    if (disposed || what.isEmpty())
        return;
    batch_.merge(what);
    // One queued delivery serves the whole batch: three records in a turn merge into batch_, but
    // only the first posts a call, and changes() is emitted once.
    if (deliveryPlanned_)
        return;
    deliveryPlanned_ = true;
    QMetaObject::invokeMethod(this, &AppState::deliverChanges, Qt::QueuedConnection);
}

void AppState::deliverChanges() {
    // The flag is cleared and the batch swapped out before emitting, so a listener that records
    // something plans a new delivery with a fresh batch instead of altering the one being
    // delivered.
    deliveryPlanned_ = false;
    const StateChanges delivered = std::exchange(batch_, {});
    if (!disposed && !delivered.isEmpty())
        emit changes(delivered);
}

// Turns the log's own changes into a typed notice for its conversation, without emitting
// changed(); the caller does that if plain listeners must know. False means the log had nothing to
// tell.
bool StateNotices::recordLog(const QString& conversationId, MessageLog& log, bool olderPage) {
    ConversationChange change = log.takeChanges();
    if (change.isEmpty())
        return false;
    // Messages of an older page arrive as appended entries; they are moved to `older`, leaving
    // `appended` empty, so listeners do not take them for new messages at the end.
    if (olderPage)
        change.older = std::exchange(change.appended, {});
    StateChanges what;
    what.conversations.insert(conversationId, std::move(change));
    record(what);
    return true;
}

void AppState::emitChanged() {
    if (disposed)
        return;
    if (!RefreshScope::active()) {
        emit changed();
        return;
    }
    // Within refresh scopes the first call registers the state and the others stop here: five
    // notifications lead to one changed(). The flag stays set until the queued delivery runs, not
    // just until the scope closes.
    if (notifyScheduled)
        return;
    notifyScheduled = true;
    statesAwaitingRefreshEnd().append(QPointer<AppState>(this));
}

void AppState::deliverScheduledNotification() {
    // Cleared before emitting, so a listener that notifies from within a new refresh scope can
    // register the state again.
    notifyScheduled = false;
    if (!disposed)
        emit changed();
}

// ---- Event streams ------------------------------------------------------------------------------------

void AppState::post(std::function<void()> emitter) {
    if (disposed)
        return;
    // `disposed` is tested again at delivery because dispose() may run between raising and
    // delivering. Calls queued to the same object run in posting order, so events keep the order
    // in which they were raised.
    QMetaObject::invokeMethod(
        this,
        [this, emitter = std::move(emitter)] {
            if (!disposed)
                emitter();
        },
        Qt::QueuedConnection);
}

// The lambda captures a copy of the message, since the caller's reference may no longer be valid
// when the event is delivered.
void AppState::raiseAnnouncement(const Message& message) {
    post([this, message] { emit announcements(message); });
}

void AppState::raiseOpenRequest(const QString& conversationId) {
    post([this, conversationId] { emit openRequests(conversationId); });
}

void AppState::raiseSwitcherRequest() {
    post([this] { emit switcherRequests(); });
}

void AppState::raiseJumpRequest(const QString& conversationId, qint64 seq) {
    post([this, conversationId, seq] { emit jumpRequests(conversationId, seq); });
}

void AppState::raiseBoardChange(const QString& conversationId) {
    post([this, conversationId] { emit boardChanges(conversationId); });
}

void AppState::raiseRemoteEvent(const QString& type, const QVariant& payload) {
    post([this, type, payload] { emit remoteEvents(type, payload); });
}

void AppState::raiseRemovedConversation(const QString& conversationId) {
    post([this, conversationId] { emit removedConversations(conversationId); });
}

// ---- The client's callbacks ---------------------------------------------------------------------------

void AppState::handleSessionLost(const std::optional<QString>& sentToken) {
    // dispose() leaves the client's callbacks installed and only the destructor removes them, so a
    // refusal can still arrive here after disposal.
    if (disposed)
        return;
    // A refusal of a request sent without a token ends no session; nor does a late refusal of a request of
    // an earlier session (signed out, or signed in again since it was sent).
    if (!clearSessionStep || !sentToken || !api.token || *sentToken != *api.token)
        return;
    // The coroutine takes the state and the task as parameters, not captures: parameters are kept
    // in the coroutine's frame, while captures would vanish with this local lambda at the first
    // suspension. The QPointer shows afterwards whether the state outlived the clearing.
    auto clearThenNotify = [](QPointer<AppState> self, QCoro::Task<> clearing) -> QCoro::Task<> {
        co_await std::move(clearing);
        if (self && !self->disposed)
            self->notify(StateChanges::ofSession());
    };
    spawn(clearThenNotify(QPointer<AppState>(this), clearSessionStep()), QStringLiteral("session clear"));
}

void AppState::handleUpdateRequired() {
    if (updateRequired)
        return;
    // Set before notifying, so that views reading the field see it. While it stays set, further
    // refusals return above and neither notify nor start another update check.
    updateRequired = true;
    notify(StateChanges::ofSession());
    if (updater_ && updaterCheck_)
        updaterCheck_();
}

void AppState::attachUpdater(QObject* updater, std::function<void()> check) {
    // The previous updater is disconnected first, otherwise it would go on notifying after being
    // replaced. On the first call the connection is empty and this does nothing.
    QObject::disconnect(updaterConnection_);
    updaterConnection_ = {};
    // The updater is known here only as a QObject, so the connection is made by signature at run
    // time. Renaming changed() or updaterChanged() would still compile but break the link.
    if (updater)
        updaterConnection_ = connect(updater, SIGNAL(changed()), this, SLOT(updaterChanged()));
    updater_ = updater;
    // Passing no updater also drops the check, so handleUpdateRequired() then has nothing to run.
    updaterCheck_ = updater ? std::move(check) : std::function<void()>();
}

void AppState::updaterChanged() {
    notify(StateChanges::ofSession());
}

void AppState::spawnUpdateCheck(QCoro::Task<> task) {
    spawn(std::move(task), QStringLiteral("update check"));
}

// ---- The signed-in user -------------------------------------------------------------------------------

void AppState::setMe(std::optional<User> user) {
    // The poll key comes only with the user's own full record; a later partial answer must not lose it.
    if (user && !user->pollKey && me_ && me_->pollKey && me_->id == user->id)
        me_ = user->withPollKey(me_->pollKey);
    else
        me_ = std::move(user);
}

// ---- Shell hooks --------------------------------------------------------------------------------------

ShellHooks& AppState::shell() const {
    return shell_ ? *shell_ : noShell();
}

void AppState::setShellHooks(ShellHooks* hooks) {
    shell_ = hooks;
}

void AppState::onQuit() {
    shell().quit();
}

QCoro::Task<> AppState::onQuitForUpdate() {
    return shell().quitForUpdate();
}

bool AppState::openChatWindow(const QString& conversationId) {
    return shell().openChatWindow(conversationId);
}

bool AppState::isChatWindowOpen(const QString& conversationId) const {
    return shell().isChatWindowOpen(conversationId);
}

bool AppState::openMediaWindow(const QString& conversationId) {
    return shell().openMediaWindow(conversationId);
}

bool AppState::launchUrl(const QUrl& address) const {
    return shell().launchUrl(address);
}

bool AppState::reportActivity() {
    return shell().reportActivity();
}

std::optional<QByteArray> AppState::clipboardImage() const {
    return shell().clipboardImage();
}

std::optional<Millis> AppState::systemIdleTime() const {
    return shell().systemIdleTime();
}

// ---- Drafts -------------------------------------------------------------------------------------------

void AppState::keepDraft(const QString& conversationId, ChatDraft draft) {
    if (draft.worthKeeping())
        drafts.insert(conversationId, std::move(draft));
    else
        drafts.remove(conversationId);
}

// ---- Disposal -----------------------------------------------------------------------------------------

void AppState::dispose() {
    // Set before the steps below, so whatever they notify, record or post is discarded. A delivery
    // already queued finds the flag set and emits nothing.
    disposed = true;
    batch_ = {};
    idleTimer.cancel();
    incoming_->clearTyping();
    link_->disconnect();
    closeStore();
    // The streams are closed by `disposed`: nothing raised or queued is delivered any more. Then the
    // listeners go.
    QObject::disconnect(this, nullptr, nullptr, nullptr);
}

void AppState::closeStore() {
    // The cache closes its connection when its last holder lets it go.
    store.reset();
}

} // namespace velmora
