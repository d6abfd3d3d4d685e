#pragma once

// The one observable state object of a process. Views read its fields directly, call its operations and
// refresh when it emits changed(); it owns the realtime link, the message cache connection, its timers and
// its event streams. The operations live in app_state_*.cpp by concern; this header keeps them by area.

#include "api.h"
#include "clock.h"
#include "models.h"
#include "secure_store.h"
#include "shared_future.h"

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

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class QWebSocket;

namespace velmora {

class AppUpdater;
class MessageLog;
class MessageStore;
class RemoteHost;
class RemoteViewer;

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

class AppState : public QObject {
    Q_OBJECT

public:
    // The state takes the process's client for its whole life and installs its session-lost and
    // update-required callbacks on it. Every setting and session key goes through `secureStore`.
    explicit AppState(ApiClient& api,
                      std::shared_ptr<SecureStore> secureStore = std::make_shared<KeychainSecureStore>(),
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
    // Emits changed() now, or once after the current refresh scopes; nothing after dispose().
    void notifyListeners();

signals:
    void changed();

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

    // ---- Conversation drafts ---------------------------------------------------------------------------

    // Stores the draft of a conversation when it holds text or a reply target, otherwise removes the entry.
    void keepDraft(const QString& conversationId, ChatDraft draft);

    // ---- Fields, in declaration order ------------------------------------------------------------------
    // Written by the operations of their area; views read them.

private:
    QPointer<QObject> updater_; // see updater()
    std::function<void()> updaterCheck_;

public:
    bool updateRequired = false;
    bool isPrimary = true;
    bool isRemoteWindow = false;
    std::function<void()> reportActivity;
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
    ConnectionStatus connectionStatus = ConnectionStatus::offline;
    QList<ConversationSummary> conversations;
    std::optional<QString> openConversationId;
    QHash<QString, ChatDraft> drafts;
    // announcements: signal above.
    std::optional<QString> serverAddress;
    std::function<bool(const QUrl&)> launchUrl; // opens an address outside the program
    std::function<void()> onQuit;
    std::function<QCoro::Task<>()> onQuitForUpdate;
    std::optional<QString> pendingOpen;
    std::optional<std::pair<QString, qint64>> pendingJump;
    // jumpRequests: signal above.
    std::function<void(const QString&)> openChatWindow;
    std::function<bool(const QString&)> isChatWindowOpen;
    std::function<void(const QString&)> openMediaWindow;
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
    std::function<std::optional<QByteArray>()> clipboardImage; // the clipboard's picture as PNG

protected:
    // Clears the session in memory, in the secure store and in the message cache. The session code
    // installs it; until then a lost session is only logged.
    std::function<QCoro::Task<>()> clearSessionStep;

private:
    // The client's callbacks.
    void handleSessionLost();
    void handleUpdateRequired();

    // Steps of dispose() whose areas own them.
    void clearTyping();
    void disconnect();
    void closeStore();

    // Settings helpers.
    QCoro::Task<std::optional<QString>> readKey(QString key);
    QCoro::Task<> restoreSavedFiles();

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
};

} // namespace velmora
