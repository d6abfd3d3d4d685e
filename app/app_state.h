#pragma once

// The one observable state object of a process. Views read its fields directly, call its operations and
// refresh when it emits changed(), or update what changed from its typed notices (changes()); it owns the
// realtime link, the message cache connection, its timers and its event streams. Each operation hands over
// to the part of the state for its concern (session, settings, lock, account, link, conversations,
// messages, incoming, sending, caches, translations: app_state_<concern>.h/.cpp), which works on the fields
// below and records what it changed through StateNotices. This header keeps the operations by area.

#include "api.h"
#include "app_state_notices.h"
#include "clock.h"
#include "models.h"
#include "shared_future.h"
#include "state_changes.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class QWebSocket;

namespace velmora {

class ApiClient;
class AppUpdater;
class MessageLog;
class MessageStore;
class RemoteHost;
class RemoteViewer;
class SecureStore;
class ShellHooks;
class StateAccount;
class StateCaches;
class StateConversations;
class StateIncoming;
class StateLink;
class StateLock;
class StateMessages;
class StateSending;
class StateSession;
class StateSettings;
class StateTranslations;
struct PendingMessage;
struct PollDraft;
struct RoomSettingsChange;

// State of the realtime link.
enum class ConnectionStatus { offline, connecting, online };

// The look the user chose; "system" follows the operating system.
enum class ThemeMode { system, light, dark };
// "system", "light" or "dark".
QString themeModeName(ThemeMode mode);

// Unsent composer content of one conversation, in memory only.
struct ChatDraft {
    QString text;
    std::optional<Message> replyTo;
    QList<Mention> mentions;

    // A draft is kept only while it holds text or a reply target.
    bool worthKeeping() const { return !text.isEmpty() || replyTo.has_value(); }
    bool operator==(const ChatDraft&) const = default;
};

// A map that remembers the order in which keys were first added (oldest first). Re-inserting a key keeps
// its place; remove and insert again to make it the newest.
template <typename V> class OrderedMap {
public:
    using Entry = std::pair<QString, V>;

    OrderedMap() = default;
    OrderedMap(const OrderedMap& other)
        : entries_(other.entries_) {
        reindex();
    }
    OrderedMap& operator=(const OrderedMap& other) {
        if (this != &other) {
            entries_ = other.entries_;
            reindex();
        }
        return *this;
    }
    // std::list keeps its nodes (and so the index's iterators) when moved.
    OrderedMap(OrderedMap&&) noexcept = default;
    OrderedMap& operator=(OrderedMap&&) noexcept = default;

    bool contains(const QString& key) const { return index_.contains(key); }
    V* find(const QString& key) {
        const auto it = index_.constFind(key);
        return it == index_.constEnd() ? nullptr : &(*it)->second;
    }
    const V* find(const QString& key) const {
        const auto it = index_.constFind(key);
        return it == index_.constEnd() ? nullptr : &(*it)->second;
    }
    V& insert(const QString& key, V value) {
        if (V* existing = find(key)) {
            *existing = std::move(value);
            return *existing;
        }
        entries_.emplace_back(key, std::move(value));
        index_.insert(key, std::prev(entries_.end()));
        return entries_.back().second;
    }
    // Makes an existing key the newest entry.
    void touch(const QString& key) {
        const auto it = index_.constFind(key);
        if (it != index_.constEnd())
            entries_.splice(entries_.end(), entries_, *it);
    }
    bool remove(const QString& key) {
        const auto it = index_.constFind(key);
        if (it == index_.constEnd())
            return false;
        entries_.erase(*it);
        index_.erase(it);
        return true;
    }
    void removeFirst() {
        if (!entries_.empty())
            remove(entries_.front().first);
    }
    QStringList keys() const {
        QStringList out;
        out.reserve(size());
        for (const auto& e : entries_)
            out.append(e.first);
        return out;
    }
    qsizetype size() const { return qsizetype(entries_.size()); }
    bool isEmpty() const { return entries_.empty(); }
    void clear() {
        entries_.clear();
        index_.clear();
    }
    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }
    auto begin() const { return entries_.cbegin(); }
    auto end() const { return entries_.cend(); }

    bool operator==(const OrderedMap& other) const { return entries_ == other.entries_; }

private:
    void reindex() {
        index_.clear();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            index_.insert(it->first, it);
    }
    std::list<Entry> entries_;
    QHash<QString, typename std::list<Entry>::iterator> index_;
};

class AppState : public QObject, private StateNotices {
    Q_OBJECT

public:
    // The state takes the process's client for its whole life and installs its session-lost and
    // update-required callbacks on it. Every setting and session key goes through `secureStore`.
    // Without a store the state takes the system keychain's (KeychainSecureStore).
    explicit AppState(ApiClient& api, std::shared_ptr<SecureStore> secureStore = nullptr,
                      QObject* parent = nullptr);
    ~AppState() override;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // ---- Change notification -------------------------------------------------------------------------

    // Held by a view while it refreshes from the state (the toolkit has no frame-build phase of its own).
    // Notifications raised while any scope is open are merged into one per state, delivered from the event
    // loop after the last scope has closed. Scopes nest.
    class RefreshScope {
    public:
        RefreshScope();
        ~RefreshScope();
        RefreshScope(const RefreshScope&) = delete;
        RefreshScope& operator=(const RefreshScope&) = delete;
        static bool active();
    };

    // Ends the state: timers, typing marks, the realtime link and the message cache are let go, no event or
    // notification leaves it afterwards and every listener is dropped. No process calls it in normal
    // running; a process ends with its state alive.
    void dispose();

public slots:
    // Emits changed() now, or once after the current refresh scopes; nothing after dispose(). The typed
    // notice of this turn says that something unspecified changed (views refresh whole).
    void notifyListeners() override;

signals:
    void changed();
    // The typed notices: once per turn of the event loop, everything that changed in that turn; nothing
    // after dispose().
    void changes(const velmora::StateChanges& changes);

    // Event streams. Each event is delivered from the event loop after the raising operation has
    // returned, to whoever is connected then; nothing is delivered after dispose().
    void announcements(const velmora::Message& message);
    void openRequests(const QString& conversationId);
    void switcherRequests();
    void jumpRequests(const QString& conversationId, qint64 seq);
    void boardChanges(const QString& conversationId);
    // "remote.session" with a RemoteSession, "remote.signal" with the raw data object (QJsonObject).
    void remoteEvents(const QString& type, const QVariant& payload);
    void removedConversations(const QString& conversationId);

public:
    // Raising the streams: queued, so a raiser is never re-entered by its listeners.
    void raiseAnnouncement(const Message& message);
    void raiseOpenRequest(const QString& conversationId);
    void raiseSwitcherRequest();
    void raiseJumpRequest(const QString& conversationId, qint64 seq);
    void raiseBoardChange(const QString& conversationId);
    void raiseRemoteEvent(const QString& type, const QVariant& payload);
    void raiseRemovedConversation(const QString& conversationId);

    // ---- Device settings and stored keys (app_state_settings.cpp) --------------------------------------

    // Reads language, appearance, notification, capture and download settings and the saved files from the
    // secure store; an unreadable value takes its default. Notifies at the end.
    QCoro::Task<> restoreDeviceSettings();
    // Each setter sets the field, notifies, then writes its key; a failed write reaches the caller with the
    // field already changed.
    QCoro::Task<> setThemeMode(ThemeMode mode);
    QCoro::Task<> setFont(QString fontName);
    QCoro::Task<> setFontScale(double scale);
    QCoro::Task<> setNotifySound(bool on);
    QCoro::Task<> setNotifyPopup(bool on);
    QCoro::Task<> setCaptureHidesWindow(bool on);
    QCoro::Task<> setDownloadDir(QString folder);
    QCoro::Task<> rememberServerLanguages(QStringList codes);
    // Switches the interface language (and the server client's request language); nothing for the
    // current one.
    QCoro::Task<> setLanguage(QString code);
    // Back to the defaults of appearance, notifications, download folder and lock; the PIN is removed.
    QCoro::Task<> resetAppSettings();
    // The sign-in screen's stay-signed-in choice: false only when "auto_login" holds "false".
    QCoro::Task<bool> autoLoginChoice();
    QCoro::Task<std::optional<QString>> lastLoginId();
    QCoro::Task<std::optional<QString>> lastLoginCompany();
    QCoro::Task<std::optional<QString>> lastServerAddress();
    // Records where a download was saved, as the newest of at most kMaxSavedFiles entries.
    QCoro::Task<> rememberSaved(QString fileId, QString path);
    // The recorded path of a file id while a file still exists there.
    std::optional<QString> savedPathOf(const QString& fileId) const;
    // downloadDir, or the default download folder when it is empty.
    QString downloadFolder() const;
    // The setting's text form of a text size: shortest round-trip decimal, ".0" for whole numbers.
    static QString fontScaleText(double scale);

    static constexpr qsizetype kMaxSavedFiles = 500;

    // ---- Lock settings used by the reset (app_state_settings.cpp) --------------------------------------

    // Sets the automatic lock time in whole minutes (0 = never) and counts idle time from now.
    QCoro::Task<> setAutoLock(int minutes);
    // Forgets the local PIN; the session stays locked or unlocked as it was.
    QCoro::Task<> removePin();

    // ---- Update hooks ----------------------------------------------------------------------------------

    // The update service of an installed copy; nullptr when there is none. An updater is a change notifier
    // (a QObject with a changed() signal) with a check() operation; every change of it re-notifies the
    // state's listeners. The type is resolved where the setter is used, so this header needs only the
    // updater's name.
    template <typename Updater = AppUpdater> Updater* updater() const {
        return qobject_cast<Updater*>(updater_.data());
    }
    template <typename Updater = AppUpdater> void setUpdater(Updater* updater) {
        std::function<void()> check;
        if (updater) {
            check = [guard = QPointer<Updater>(updater)] {
                if (!guard)
                    return;
                if constexpr (std::is_void_v<decltype(guard->check())>)
                    guard->check();
                else
                    runUpdateCheck(guard->check());
            };
        }
        attachUpdater(updater, std::move(check));
    }

    // ---- Session (app_state_session.cpp) ----

    // Start-up of a window process: device settings, then the server and the session from the secure store,
    // then the sign-in steps. Never fails; clears `restoring` and notifies at its end in every case.
    QCoro::Task<> restore();
    // Asks the secure store, in one request, for everything restore() reads first (device settings, server,
    // session), so its answer can arrive while the window is being set up; restore() then uses that answer.
    // Without this call restore() makes the same one request itself.
    void readStartKeysEarly();
    // The keys of that request, in its order: a search started ahead of the state (KeychainSecureStore::
    // searchAhead) for this list is the one the request takes.
    static QStringList startKeys();
    // After a start-up whose secure store could not be read: clears the mark and restores again.
    void retryRestore();
    // Whether a session token is stored.
    QCoro::Task<bool> hasSavedSession();
    // Discovers the server from a groupware address as entered and makes it the current one. Fails with the
    // discovery's ServerAddressException (or another error of discovery) with nothing changed.
    QCoro::Task<> connectServer(QString address);
    // connectServer for a different server: also clears the session and forgets the remembered sign-in id
    // and company. A failed discovery changes nothing.
    QCoro::Task<> switchServer(QString address);
    // Signs in and runs the sign-in steps. The server's ApiException reaches the caller; nothing is stored
    // before the server accepted the credentials.
    QCoro::Task<> login(QString loginId, QString password, std::optional<QString> companyId,
                        bool staySignedIn);
    // Signs out on the server (a failure is ignored) and clears the session. Never fails.
    QCoro::Task<> logout();

protected:
    // The sign-in steps run by restore, login and changePassword: message cache, cached list, list refresh,
    // retention notice, realtime link, idle watch. Nothing for a user who must change the password.
    QCoro::Task<> afterSignIn();
    // Forgets the session in memory, in the secure store (for every process of the user) and in the message
    // cache. Does not notify.
    QCoro::Task<> clearSession();
    // Reloads `me` from the server; an answer that arrives after the session changed is dropped.
    QCoro::Task<> refreshUser();
    // Runs a read against the open message cache; an empty result when none is open or the read fails.
    template <typename Read> std::invoke_result_t<Read, MessageStore&> stored(Read read) const {
        using Result = std::invoke_result_t<Read, MessageStore&>;
        if (!store)
            return Result{};
        try {
            return read(*store);
        } catch (...) {
            logStoreReadFailure(std::current_exception());
        }
        return Result{};
    }

    // Records what changed for this turn's typed notice, then emits changed() as notifyListeners() does.
    void notify(const StateChanges& what) override;
    // Records what changed for this turn's typed notice only (a later notify() of the same step tells the
    // plain listeners).
    void record(const StateChanges& what) override;

private:
    static void logStoreReadFailure(std::exception_ptr error);
    void emitChanged() override;
    void deliverChanges();
    StateChanges batch_; // what changed in this turn so far
    bool deliveryPlanned_ = false;

protected:
    // The session a step started in: an answer that arrives after it ended (signed out, lost, signed in
    // again) belongs to no one and changes nothing.
    struct SessionMark {
        quint64 epoch = 0;
        std::optional<QString> token;
    };
    SessionMark sessionMark() const;
    bool stillIn(const SessionMark& mark) const;

public:
    // ---- Lock (app_state_lock.cpp) ----

    // Locks now.
    QCoro::Task<> lock();
    // Unlocks with the account password, checked by the server; its ApiException leaves the session locked.
    QCoro::Task<> unlock(QString password);
    // None when the PIN was right and the session is unlocked; after a wrong PIN the tries left (4..1);
    // 0 when no PIN is stored any more (the fifth wrong PIN removes it).
    QCoro::Task<std::optional<int>> unlockWithPin(QString pin);
    // Stores a new PIN once the server accepted the account password; the session then survives restarts.
    QCoro::Task<> setPin(QString password, QString pin);
    // One check of the automatic lock.
    void lockIfIdle();
    // Records user activity and, in a window process, passes it on to the main process at most every
    // kActivityReportInterval.
    void noteActivity();
    // Whether the window has the user's attention; gaining it marks the open conversation read.
    void setAppVisible(bool visible);

    static constexpr Millis kIdleCheckInterval{15'000};
    static constexpr Millis kActivityReportInterval{20'000};
    static constexpr int kPinTries = 5;
    static constexpr int kPinHashRounds = 20'000;

protected:
    // Reads the automatic lock time and starts the periodic check (main process only).
    QCoro::Task<> startIdleWatch();
    // Base64 of SHA-256 applied kPinHashRounds times, first over the UTF-8 of salt + ":" + pin.
    static QString hashPin(const QString& pin, const QString& salt);

public:
    // ---- Account (app_state_account.cpp) ----

    // Each fails as a whole with the server's error; `me` and "session_user" then keep their values.
    QCoro::Task<> changePassword(QString currentPassword, QString newPassword);
    QCoro::Task<> updateProfile(QString displayName, QString email, QString jobTitle);
    QCoro::Task<> setAway(QString message); // the empty text ends the away state
    QCoro::Task<> setMyAvatar(QString fileName, QByteArray picture);
    QCoro::Task<> deleteMyAvatar();

    // "https://" + serverAddress for a user whose account the groupware manages; otherwise none.
    std::optional<QUrl> groupwareAddress() const;
    // Opens the groupware home in the browser, signed in when the server offers single sign-on.
    QCoro::Task<bool> openGroupware();
    // Opens the groupware page of a groupware notice; false when there is nothing to open.
    QCoro::Task<bool> openGwMessage(Message message);
    // The desktop page of a notice's link, resolved within the groupware; none for a link that is refused
    // or would leave the groupware's origin.
    std::optional<QUrl> gwPcPage(const QString& link) const;
    // The bar text shown after the first single sign-on of a session.
    QString ssoSharedPcNotice() const;
    // True exactly once per session, after the first single sign-on.
    bool takeSsoNotice();
    // The groupware notification modules the user muted; failures reach the caller.
    QCoro::Task<> loadGwMuted();
    QCoro::Task<> setGwMuted(QSet<QString> modules);

    // The groupware's notifier account, whose messages are groupware notices.
    static inline const QString kNotifierId = QStringLiteral("00000000-0000-4000-8000-000000a1a1a1");
    static bool isNotifier(const std::optional<QString>& userId);

    // Update hooks. The updater's type is resolved where they are used (see updater()).
    template <typename Updater = AppUpdater> bool updateOffered() const {
        const Updater* u = updater<Updater>();
        return u && u->offered && u->status == decltype(u->status)::ready;
    }
    template <typename Updater = AppUpdater> void dismissUpdateOffer() {
        if (Updater* u = updater<Updater>())
            u->dismissOffer();
    }
    // Leaves the update-required screen; the server's next refusal sets the flag again.
    void retryAfterUpdateRequired();
    // Asks the updater to install, quitting through onQuitForUpdate (else onQuit); false without an updater
    // or when the install did not start.
    template <typename Updater = AppUpdater> QCoro::Task<bool> installUpdate() {
        QPointer<Updater> u = updater<Updater>();
        if (!u)
            co_return false;
        auto installing = u->install(quitForUpdateFunction());
        auto started = co_await std::move(installing);
        if constexpr (std::is_same_v<decltype(started), bool>)
            co_return started;
        else
            co_return started.value_or(false);
    }

protected:
    // The single sign-on address into the groupware, or none when the server does not offer one.
    QCoro::Task<std::optional<QUrl>> ssoAddress(std::optional<QString> platform, std::optional<qint64> seq,
                                                bool plainIfRefused = false);
    // Server switches, started without waiting; they never fail (failures are logged).
    QCoro::Task<> refreshRetentionNotice();
    QCoro::Task<> checkRemoteSupport();

private:
    std::function<QCoro::Task<>()> quitForUpdateFunction();

public:
    // ---- Conversation drafts ---------------------------------------------------------------------------

    // Stores the draft of a conversation when it holds text or a reply target, otherwise removes the entry.
    void keepDraft(const QString& conversationId, ChatDraft draft);

    // ---- Realtime link (app_state_link.cpp) ----
    // One receive-only websocket per process. It opens with a one-time ticket, answers "hello" with a
    // catch-up, and after a drop reconnects with capped exponential back-off while a session is held.

    // Drops the current link and connects again at once with a fresh back-off; nothing while signed out.
    void reconnectNow();

    // Keep-alive: a ping every kPingInterval; a link whose pong is still missing kPongTimeout after its
    // ping is closed, which counts as a drop.
    static constexpr Millis kPingInterval{20'000};
    static constexpr Millis kPongTimeout{10'000};
    // A websocket handshake that neither completes nor fails is given up after this long, as a failed
    // opening.
    static constexpr Millis kHandshakeLimit{20'000};
    // The largest frame read from the realtime link. A larger one ends the connection before its payload is
    // read (a hostile frame of many megabytes would hold the thread while it is decoded); the catch-up after
    // the reconnection reads its message from the conversation's page instead, within the records' bounds.
    static constexpr qint64 kMaxLinkFrameBytes = 4 * 1024 * 1024;

protected:
    // Opens the link unless one is open or a reconnection is planned.
    void connectLink();
    // Refreshes the list, then catches up every loaded conversation (and its cached members) in turn.
    QCoro::Task<> catchUpAll();

public:
    // ---- Conversation list and room operations (app_state_conversations.cpp) ----

    // Reloads the list from the server; never fails (a failure is logged and the old data stays).
    QCoro::Task<> refreshConversations();
    // The cached member list of a conversation, or an empty list when none is cached.
    QList<Member> membersOf(const QString& conversationId) const;
    // Loads the members, notifies and answers the cached list.
    QCoro::Task<QList<Member>> freshMembers(QString conversationId);

    // Room operations. A failing server call reaches the caller unchanged and changes no state.
    QCoro::Task<ConversationSummary> openDirect(QString userId);
    QCoro::Task<ConversationSummary> openSelfChat();
    QCoro::Task<ConversationSummary> createGroup(QString title, QStringList memberIds);
    QCoro::Task<> leave(QString conversationId);
    QCoro::Task<> addMembers(QString conversationId, QStringList userIds);
    QCoro::Task<> removeMember(QString conversationId, QString userId);
    QCoro::Task<> transferOwner(QString conversationId, QString userId);
    QCoro::Task<> renameRoom(QString conversationId, QString title);
    QCoro::Task<> setRoomAvatar(QString conversationId, QString fileName, QByteArray bytes);
    QCoro::Task<> setShareHistory(QString conversationId, bool share);
    // Sends only the values the change gives.
    QCoro::Task<> updateRoomSettings(QString conversationId, RoomSettingsChange change);
    // postId none clears the notice.
    QCoro::Task<> setNotice(QString conversationId, std::optional<qint64> postId);
    QCoro::Task<BoardPost> createPost(QString conversationId, QString title, QString body, bool notice);
    QCoro::Task<BoardPost> updatePost(QString conversationId, qint64 postId, QString title, QString body);
    QCoro::Task<> deletePost(QString conversationId, qint64 postId);

    // A list this long may be cut short by the server: nothing is pruned from it.
    static constexpr qsizetype kPruneLimit = 500;

protected:
    // Plans a list refresh at a random moment within `within`; an earlier planned moment wins.
    void scheduleRefresh(Millis within);
    // Applies the server's retention floor (it only grows).
    void applyFirstSeq(const QString& conversationId, qint64 firstSeq);
    // Updates the list for a batch of messages the state fetched or sent itself.
    bool listTakes(QList<Message> messages);
    // Updates one list entry for one message; with reconcile a refresh is planned as well.
    // Both answer whether the list changed.
    bool updateListFor(const Message& message, bool unread, bool reconcile = true);

public:
    // ---- Messages (app_state_messages.cpp) ----
    // Message logs, paging towards older messages and catch-up after a gap.

    // The conversation's log, created empty (not loaded) on first use.
    std::shared_ptr<MessageLog> logFor(const QString& conversationId);
    // Shows a conversation: cached page first, then the server (or a catch-up), members and the read mark.
    // Fails only when the first server page fails.
    QCoro::Task<> open(QString conversationId);
    // The page before the oldest held message, cache first; fails when the server page fails.
    QCoro::Task<> loadOlder(QString conversationId);
    // Fetches everything after the held run, page by page. Never fails (logged); one at a time per
    // conversation. With markSeen, what came in is marked read when the conversation is being looked at
    // (an opening marks read itself).
    QCoro::Task<> catchUp(QString conversationId, bool markSeen = true);
    // The conversation view went away; the log stays.
    void close(const QString& conversationId);
    void requestJump(const QString& conversationId, qint64 seq);
    // The seq of the pending jump when it is for this conversation (taken once); otherwise none.
    std::optional<qint64> takePendingJump(const QString& conversationId);
    std::optional<QString> takePendingOpen();
    // Takes in a changed message (reaction, recall, poll or game change): replaces the copy a loaded log
    // holds, and updates the cache and the list's preview.
    void replaceMessage(const Message& message);

    // Catch-up pages ask for this many messages.
    static constexpr qint64 kCatchUpPage = 200;

public:
    // ---- Incoming (app_state_incoming.cpp) ----
    // Pushed messages, read marks, typing marks and announcements.

    // Marks the conversation read up to the end of the held run and tells the server. Never fails.
    QCoro::Task<> markRead(QString conversationId);
    // Members other than the sender whose read mark is below the message; 0 when members are not cached.
    int unreadBy(const Message& message) const;
    // Tells the server the user is typing, at most every kTypingInterval per conversation.
    void sendTyping(const QString& conversationId);
    // The cached members currently typing in the conversation, in member order, without the user.
    QList<Member> typingIn(const QString& conversationId) const;

    static constexpr Millis kTypingInterval{3000};
    static constexpr Millis kTypingShown{6000};

protected:
    // Handlers of the realtime frames "message.new", "read.updated" and "typing". A "read.updated" frame
    // whose keys do not have their types throws FormatException.
    void onMessage(const Message& message);
    void onRead(const QJsonObject& data);
    void onTyping(const QJsonObject& data);
    // Answers whether the user was marked typing (the change is recorded for the typed notices).
    bool stopTyping(const QString& conversationId, const QString& userId);

public:
    // ---- Sending (app_state_sending.cpp) ----
    // Every outgoing message. sendText, sendVoice, retry and discard never fail; every other operation fails
    // with the server's error and changes nothing then.

    // Shows a pending entry at once, then delivers it; a failed delivery leaves the entry failed.
    QCoro::Task<> sendText(QString conversationId, QString text, QStringList mentionIds = {},
                           std::optional<ReplyPreview> replyTo = std::nullopt);
    // A recorded voice message, as a file named `fileName`: pending like a text, it keeps the recording
    // until it is sent or discarded; a resend uploads it again only when its upload failed.
    QCoro::Task<> sendVoice(QString conversationId, QString fileName, QByteArray recording,
                            std::optional<ReplyPreview> replyTo = std::nullopt,
                            std::function<void(qint64)> onProgress = {});
    // Delivers a failed entry again under its client message id.
    QCoro::Task<> retry(QString conversationId, PendingMessage pending);
    void discard(const QString& conversationId, const PendingMessage& pending);
    QCoro::Task<> sendSticker(QString conversationId, QString sticker,
                              std::optional<ReplyPreview> replyTo = std::nullopt);
    // Uploads `length` bytes of `contents` into the conversation, then sends the file message.
    QCoro::Task<> sendFile(QString conversationId, QString fileName, qint64 length,
                           std::unique_ptr<QIODevice> contents, std::function<void(qint64)> onProgress = {},
                           std::optional<qint64> replyToSeq = std::nullopt);
    // Sends a copy of the message into the target conversation (a file is uploaded again).
    QCoro::Task<> forward(Message message, QString targetConversationId);
    QCoro::Task<> recallMessage(Message message);
    QCoro::Task<> toggleReaction(Message message, QString emoji);
    QCoro::Task<> createPoll(QString conversationId, PollDraft poll);
    QCoro::Task<> votePoll(Message message, QList<qint64> optionIds);
    QCoro::Task<> addPollOption(Message message, QString label);
    QCoro::Task<> closePoll(Message message);
    QCoro::Task<> createGame(QString conversationId, QStringList results, QString type);
    QCoro::Task<> startGame(Message message, bool skipUndecided = false);
    QCoro::Task<> chooseInGame(Message message, bool join, std::optional<qint64> slot = std::nullopt);
    QCoro::Task<> playGameAgain(Message message);
    // Only the user's latest message, while nobody else has read it.
    bool canRecall(const Message& message) const;

public:
    // ---- Caches (app_state_caches.cpp) ----
    // File contents, user and conversation pictures and the groupware's stickers, held in memory only and
    // downloaded once each.

    // The file's bytes. Callers asking at the same time share one download; finished downloads stay in a
    // least-recently-used cache of at most kFileCacheBytes (see the file for the exact rule). Fails like
    // ApiClient::downloadFile, and a failed download is not kept.
    QCoro::Task<QByteArray> fileBytes(QString fileId);
    // A person's or a conversation's picture for a picture version; none for a version below 1 and when
    // the download fails (logged). Kept per version without bound.
    QCoro::Task<std::optional<QByteArray>> userAvatar(QString userId, qint64 version);
    QCoro::Task<std::optional<QByteArray>> roomAvatar(QString conversationId, qint64 version);
    // Reloads the groupware sticker packs, at most every kStickerReloadSpacing unless forced. Never fails.
    QCoro::Task<> loadGwStickers(bool force = false);
    // The load of a groupware sticker's picture, shared by every view asking for it; ends with none after
    // a failure, which is retried by the first request more than kStickerRetryDelay later.
    SharedFuture<std::optional<QByteArray>> gwStickerImage(const QString& stickerId);

    static constexpr qint64 kFileCacheBytes = 83'886'080;
    static constexpr Millis kStickerReloadSpacing{300'000};
    static constexpr Millis kStickerRetryDelay{30'000};

protected:
    // Empties every cache of this area (clearing the session does): downloads, sizes, pictures, sticker
    // packs, sticker pictures and failures. Loads still running no longer write into the caches.
    void clearCaches();
    // The bound of the file cache; a test may lower it to keep its files small.
    qint64 fileCacheLimit = kFileCacheBytes;

public:
    // ---- Translations (app_state_translations.cpp) ----
    // Messages of others in a language other than the interface's are shown translated by the server.

    // The message should be shown translated and is not yet: translation is offered, a text of someone
    // else, not empty, in another language than the current one, with no translation for it.
    bool wantsTranslation(const Message& message) const;
    // Asks the server for the translations of the given messages that are wanted and not yet asked for in
    // the current language, in batches of kTranslationBatch. Never fails; a failed batch pauses every
    // request for kTranslationPause.
    QCoro::Task<> translateMissing(QString conversationId, QList<Message> messages);
    // Raises the message on `announcements` once its translation arrives (translated), or untranslated
    // after kTranslationHold; at once when no translation is wanted.
    void holdForTranslation(const Message& message);

    static constexpr qsizetype kTranslationBatch = 50;
    static constexpr Millis kTranslationPause{60'000};
    static constexpr Millis kTranslationHold{3000};

protected:
    // Run on every "hello": asks whether the server offers translation. Never fails (logged).
    QCoro::Task<> checkTranslation();
    // The handler of "message.translated". Throws FormatException when a key does not have its type.
    void onTranslated(const QJsonObject& data);

public:
    // ---- Shell hooks -----------------------------------------------------------------------------------
    // What the state and its views ask of the program around it, answered by the process's shell (see
    // ShellHooks); without one every hook does nothing and answers false or none.

    // The hooks in use: the ones set, else hooks that do nothing.
    ShellHooks& shell() const;
    // Not owned: the shell outlives the state or sets none again before it goes.
    void setShellHooks(ShellHooks* hooks);

    // The hooks under the names the views call them by.
    void onQuit();
    QCoro::Task<> onQuitForUpdate();
    bool openChatWindow(const QString& conversationId);
    bool isChatWindowOpen(const QString& conversationId) const;
    bool openMediaWindow(const QString& conversationId);
    bool launchUrl(const QUrl& address) const;
    bool reportActivity();
    std::optional<QByteArray> clipboardImage() const;
    std::optional<Millis> systemIdleTime() const;

    // ---- Fields, in declaration order ------------------------------------------------------------------
    // Written by the operations of their area; views read them.

private:
    QPointer<QObject> updater_; // see updater()
    std::function<void()> updaterCheck_;

public:
    bool updateRequired = false;
    bool isPrimary = true;
    bool isRemoteWindow = false;
    bool pinSet = false;
    bool pinRequiredAtStart = false;
    int autoLockMinutes = 0;
    QDateTime lastActivity;
    QDateTime lastActivityReport = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    TimerHandle idleTimer; // inactive = none
    ApiClient& api;
    std::shared_ptr<SecureStore> secureStore;

    // The signed-in user; none when signed out.
    const std::optional<User>& me() const { return me_; }
    // Keeps the previous poll key when the new record of the same user carries none. Does not notify.
    void setMe(std::optional<User> user);

private:
    std::optional<User> me_;

public:
    bool restoring = true;
    // The secure store could not be read at start-up, so whether a server is set up is unknown.
    bool secureStoreUnavailable = false;
    ConnectionStatus connectionStatus = ConnectionStatus::offline;
    QList<ConversationSummary> conversations;
    std::optional<QString> openConversationId;
    QHash<QString, ChatDraft> drafts;
    // announcements: signal above.
    std::optional<QString> serverAddress;
    std::optional<QString> pendingOpen;
    std::optional<std::pair<QString, qint64>> pendingJump;
    // jumpRequests: signal above.
    bool locked = false;
    QHash<QString, std::pair<qint64, QByteArray>> pictureCache; // key -> (picture version, bytes)
    // switcherRequests, openRequests, boardChanges, remoteEvents: signals above.
    std::shared_ptr<RemoteHost> remoteHost;
    std::shared_ptr<RemoteViewer> remoteViewer;
    bool remoteSupportAllowed = false;
    QList<GwStickerPack> gwStickerPacks;
    std::optional<QDateTime> gwStickersLoadedAt;
    QHash<QString, SharedFuture<std::optional<QByteArray>>> gwStickerImages;
    QHash<QString, QDateTime> gwStickerFailures;
    QSet<QString> gwMuted;
    // removedConversations: signal above.
    bool appVisible = true;
    OrderedMap<std::shared_ptr<MessageLog>> logs;
    QHash<QString, QList<Member>> memberLists;
    QSet<QString> catchingUp;
    std::shared_ptr<MessageStore> store; // released (and so closed) by disposal
    QPointer<QWebSocket> socket;         // owned by the state: closed and deleted when it is forgotten
    QList<QMetaObject::Connection> socketSubscription; // empty while no link is open
    TimerHandle reconnectTimer;
    TimerHandle refreshTimer;
    std::optional<QDateTime> refreshDue;
    int reconnectAttempts = 0;
    bool disposed = false;
    std::map<QString, std::map<QString, TimerHandle>> typingTimers; // conversation -> user -> expiry
    QHash<QString, QDateTime> typingSentAt;
    ThemeMode themeMode = ThemeMode::light;
    QStringList serverLanguages;
    QString fontChoice;
    double fontScale = 1.0;
    bool notifySound = true;
    bool captureHidesWindow = true;
    OrderedMap<QString> savedFiles; // file id -> path of the saved copy, oldest first
    bool notifyPopup = true;
    QString downloadDir;
    bool notifyScheduled = false;
    bool ssoUsed = false;
    bool ssoNoticeShown = false;
    QHash<QString, qint64> firstSeqs;
    std::optional<RetentionNotice> retentionNotice;
    bool translationAvailable = false;
    QSet<QString> translationsRequested;
    std::optional<QDateTime> translationPauseUntil;
    QHash<QString, std::function<void(const QString&)>> awaitingTranslation;
    OrderedMap<SharedFuture<QByteArray>> fileDownloads; // least recently used first
    QHash<QString, qint64> fileSizes;

protected:
    // What a lost session runs: clearSession(), installed by the constructor (a test may replace it).
    std::function<QCoro::Task<>()> clearSessionStep;

private:
    // The client's callbacks. sentToken: the token of the refused request; only the current one ends the
    // session.
    void handleSessionLost(const std::optional<QString>& sentToken);
    void handleUpdateRequired();

    void closeStore();

    void attachUpdater(QObject* updater, std::function<void()> check);
    template <typename T> static void runUpdateCheck(QCoro::Task<T> task) {
        spawnUpdateCheck(discard(std::move(task)));
    }
    static void runUpdateCheck(QCoro::Task<> task) { spawnUpdateCheck(std::move(task)); }
    template <typename T> static QCoro::Task<> discard(QCoro::Task<T> task) { co_await std::move(task); }
    static void spawnUpdateCheck(QCoro::Task<> task);

    void post(std::function<void()> emitter);
    void deliverScheduledNotification();
    friend class RefreshScope;

    QMetaObject::Connection updaterConnection_;
    ShellHooks* shell_ = nullptr;
    StateNotices& notices() { return *this; }

    // The parts of the state by concern, each working on the fields above; the operations hand over to
    // them.
    friend class StateAccount;
    friend class StateCaches;
    friend class StateConversations;
    friend class StateIncoming;
    friend class StateLink;
    friend class StateLock;
    friend class StateMessages;
    friend class StateSending;
    friend class StateSession;
    friend class StateSettings;
    friend class StateTranslations;
    std::unique_ptr<StateSession> session_;
    std::unique_ptr<StateSettings> settings_;
    std::unique_ptr<StateLock> lock_;
    std::unique_ptr<StateAccount> account_;
    std::unique_ptr<StateLink> link_;
    std::unique_ptr<StateConversations> conversations_;
    std::unique_ptr<StateMessages> messages_;
    std::unique_ptr<StateIncoming> incoming_;
    std::unique_ptr<StateSending> sending_;
    std::unique_ptr<StateCaches> caches_;
    std::unique_ptr<StateTranslations> translations_;

private slots:
    // The updater changed: its state is part of the session's.
    void updaterChanged();
};

} // namespace velmora
