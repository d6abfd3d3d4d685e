// The state object itself: construction, change notification, event streams, the client's callbacks and
// disposal.

#include "app_state.h"

#include "file_transfer_io.h"
#include "message_log.h"
#include "spawn.h"

#include <QBuffer>
#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QImage>
#include <QWebSocket>

namespace velmora {

namespace {

// Views that are refreshing right now, and the states that were asked to notify meanwhile.
int refreshDepth = 0;
QList<QPointer<AppState>>& statesAwaitingRefreshEnd() {
    static QList<QPointer<AppState>> states;
    return states;
}

std::optional<QByteArray> clipboardPng() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return std::nullopt;
    const QImage image = QGuiApplication::clipboard()->image();
    if (image.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return std::nullopt;
    return png;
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
    return QStringLiteral("light");
}

AppState::AppState(ApiClient& client, std::shared_ptr<SecureStore> store, QObject* parent)
    : QObject(parent)
    , lastActivity(Clock::current().now())
    , api(client)
    , secureStore(std::move(store))
    , launchUrl(&openAddress)
    , clipboardImage(&clipboardPng) {
    api.onSessionLost = [this](const std::optional<QString>& sentToken) { handleSessionLost(sentToken); };
    api.onUpdateRequired = [this] { handleUpdateRequired(); };
    clearSessionStep = [this] { return clearSession(); };
}

AppState::~AppState() {
    // The client may outlive its state (tests); its callbacks must not reach a destroyed one.
    api.onSessionLost = nullptr;
    api.onUpdateRequired = nullptr;
    statesAwaitingRefreshEnd().removeAll(QPointer<AppState>(this));
    if (socket)
        socket->deleteLater();
}

// ---- Change notification ------------------------------------------------------------------------------

AppState::RefreshScope::RefreshScope() {
    ++refreshDepth;
}

AppState::RefreshScope::~RefreshScope() {
    if (--refreshDepth > 0)
        return;
    const QList<QPointer<AppState>> states = std::exchange(statesAwaitingRefreshEnd(), {});
    for (const QPointer<AppState>& state : states) {
        if (!state)
            continue;
        AppState* s = state.data();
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

void AppState::notify(const StateChanges& what) {
    record(what);
    emitChanged();
}

void AppState::record(const StateChanges& what) {
    if (disposed || what.isEmpty())
        return;
    batch_.merge(what);
    if (deliveryPlanned_)
        return;
    deliveryPlanned_ = true;
    QMetaObject::invokeMethod(this, &AppState::deliverChanges, Qt::QueuedConnection);
}

void AppState::deliverChanges() {
    deliveryPlanned_ = false;
    const StateChanges delivered = std::exchange(batch_, {});
    if (!disposed && !delivered.isEmpty())
        emit changes(delivered);
}

bool AppState::recordLog(const QString& conversationId, MessageLog& log, bool olderPage) {
    ConversationChange change = log.takeChanges();
    if (change.isEmpty())
        return false;
    if (olderPage)
        change.older = std::exchange(change.appended, {});
    StateChanges what;
    what.conversations.insert(conversationId, std::move(change));
    record(what);
    return true;
}

bool AppState::takeList(QList<ConversationSummary> list) {
    StateChanges what;
    bool sameRows = list.size() == conversations.size();
    for (qsizetype i = 0; sameRows && i < list.size(); ++i)
        sameRows = list[i].id == conversations[i].id;
    if (sameRows) {
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (!(list[i] == conversations[i]))
                what.rows.insert(list[i].id);
        }
    } else {
        what.list = true;
        // Rows that moved or changed: the views that show one conversation look for their own.
        QHash<QString, const ConversationSummary*> before;
        for (const ConversationSummary& entry : std::as_const(conversations))
            before.insert(entry.id, &entry);
        for (const ConversationSummary& entry : std::as_const(list)) {
            const ConversationSummary* was = before.value(entry.id);
            if (!was || !(*was == entry))
                what.rows.insert(entry.id);
        }
    }
    if (what.isEmpty())
        return false;
    conversations = std::move(list);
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
    if (notifyScheduled)
        return;
    notifyScheduled = true;
    statesAwaitingRefreshEnd().append(QPointer<AppState>(this));
}

void AppState::deliverScheduledNotification() {
    notifyScheduled = false;
    if (!disposed)
        emit changed();
}

// ---- Event streams ------------------------------------------------------------------------------------

void AppState::post(std::function<void()> emitter) {
    if (disposed)
        return;
    QMetaObject::invokeMethod(
        this,
        [this, emitter = std::move(emitter)] {
            if (!disposed)
                emitter();
        },
        Qt::QueuedConnection);
}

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
    if (disposed)
        return;
    // A refusal of a request sent without a token ends no session; nor does a late refusal of a request of
    // an earlier session (signed out, or signed in again since it was sent).
    if (!clearSessionStep || !sentToken || !api.token || *sentToken != *api.token)
        return;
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
    updateRequired = true;
    notify(StateChanges::ofSession());
    if (updater_ && updaterCheck_)
        updaterCheck_();
}

void AppState::attachUpdater(QObject* updater, std::function<void()> check) {
    QObject::disconnect(updaterConnection_);
    updaterConnection_ = {};
    if (updater)
        updaterConnection_ = connect(updater, SIGNAL(changed()), this, SLOT(updaterChanged()));
    updater_ = updater;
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

// ---- Drafts -------------------------------------------------------------------------------------------

void AppState::keepDraft(const QString& conversationId, ChatDraft draft) {
    if (draft.worthKeeping())
        drafts.insert(conversationId, std::move(draft));
    else
        drafts.remove(conversationId);
}

// ---- Disposal -----------------------------------------------------------------------------------------

void AppState::dispose() {
    disposed = true;
    batch_ = {};
    idleTimer.cancel();
    clearTyping();
    disconnect();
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
