// Finding the server and the session: restore at start, connecting to a server, signing in and out, the
// sign-in steps and clearing the session.

#include "app_state.h"

#include "json_kit.h"
#include "message_store.h"
#include "server_discovery.h"
#include "spawn.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace velmora {

namespace {

namespace key {
const QString serverApiBase = QStringLiteral("server_api_base");
const QString serverAddress = QStringLiteral("server_address");
const QString sessionToken = QStringLiteral("session_token");
const QString sessionUser = QStringLiteral("session_user");
const QString sessionLocked = QStringLiteral("session_locked");
const QString sessionEphemeral = QStringLiteral("session_ephemeral");
const QString pinHash = QStringLiteral("pin_hash");
const QString pinSalt = QStringLiteral("pin_salt");
const QString pinFailures = QStringLiteral("pin_failures");
const QString autoLogin = QStringLiteral("auto_login");
const QString lastLoginId = QStringLiteral("last_login_id");
const QString loginCompany = QStringLiteral("login_company");
} // namespace key

// Deleted when the session is cleared, in this order. Every process of the user shares them.
const QStringList& sessionKeys() {
    static const QStringList keys{key::sessionToken,     key::sessionUser, key::sessionLocked,
                                  key::sessionEphemeral, key::pinHash,     key::pinSalt,
                                  key::pinFailures};
    return keys;
}

QString typeOf(std::exception_ptr error) {
    return exceptionTypeName(error);
}

// Ends an old session on the server without anyone waiting for it.
QCoro::Task<> endOldSession(ApiClient* api) {
    try {
        co_await api->logout();
    } catch (...) {
        qWarning().noquote() << QStringLiteral("old session not ended: ") + typeOf(std::current_exception());
    }
}

// A key that restore reads: from the one request for all of them where that was answered, else on its own.
QCoro::Task<std::optional<QString>>
readEarly(SecureStore* store, const std::optional<QHash<QString, QString>>* early, QString name) {
    if (*early) {
        const auto it = (*early)->constFind(name);
        co_return it == (*early)->constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    co_return co_await store->read(name);
}

} // namespace

void AppState::logStoreReadFailure(std::exception_ptr error) {
    qWarning().noquote() << QStringLiteral("message store read failed: ") + typeOf(error);
}

// ---- Restore ------------------------------------------------------------------------------------------

QCoro::Task<> AppState::restore() {
    QPointer<AppState> self(this);
    // The device settings, the server and the session in one request to the store (made earlier where the
    // process could). Used once: a later restore reads again.
    if (!startKeys_.valid())
        readStartKeysEarly();
    const SharedFuture<std::optional<QHash<QString, QString>>> request = std::exchange(startKeys_, {});
    const std::optional<QHash<QString, QString>> early = co_await request;
    if (!self)
        co_return;
    if (early)
        applyDeviceSettings(*early);
    else
        co_await restoreDeviceSettings();
    if (!self)
        co_return;

    bool haveServer = true;
    if (api.apiBase.isEmpty()) {
        std::optional<QString> base;
        bool unreadable = false;
        try {
            base = co_await readEarly(secureStore.get(), &early, key::serverApiBase);
        } catch (...) {
            // Not the same as a new computer: the user is told and may try again.
            qWarning().noquote() << QStringLiteral("secure store unavailable: ") +
                                        typeOf(std::current_exception());
            unreadable = true;
        }
        if (!self)
            co_return;
        if (unreadable) {
            secureStoreUnavailable = true;
            restoring = false;
            notify(StateChanges::ofSession());
            co_return;
        }
        if (base) {
            api.apiBase = *base;
            if (early)
                serverAddress = co_await readEarly(secureStore.get(), &early, key::serverAddress);
            else
                serverAddress = co_await readKey(key::serverAddress);
            if (!self)
                co_return;
        } else {
            haveServer = false; // the server set-up screen follows
        }
    }

    if (haveServer) {
        // What went wrong in the session steps; handled after them (no co_await inside a handler).
        std::exception_ptr failure;
        bool ended = false;
        try {
            const std::optional<QString> token =
                co_await readEarly(secureStore.get(), &early, key::sessionToken);
            if (!self)
                co_return;
            if (token && isPrimary) {
                const std::optional<QString> ephemeral =
                    co_await readEarly(secureStore.get(), &early, key::sessionEphemeral);
                if (!self)
                    co_return;
                if (ephemeral == QStringLiteral("true")) {
                    // A sign-in that was not to be kept ends with the main process.
                    api.token = *token;
                    spawn(endOldSession(&api));
                    ended = true;
                }
            }
            if (token && !ended) {
                api.token = *token;
                locked = co_await readEarly(secureStore.get(), &early, key::sessionLocked) ==
                         QStringLiteral("true");
                if (!self)
                    co_return;
                pinSet = (co_await readEarly(secureStore.get(), &early, key::pinHash)).has_value();
                if (!self)
                    co_return;
                // A stored PIN locks the main process at every start; the other processes follow the flag.
                if (pinSet && isPrimary) {
                    locked = true;
                    pinRequiredAtStart = true;
                }
                const std::optional<User> known = co_await knownUser();
                if (!self)
                    co_return;
                if (!known || known->mustChangePassword) {
                    User fresh = co_await api.me();
                    if (!self)
                        co_return;
                    setMe(std::move(fresh));
                    co_await rememberUser();
                } else {
                    setMe(*known);
                }
                if (!self)
                    co_return;
                co_await afterSignIn();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (ended) {
            co_await clearSession();
        } else if (failure) {
            bool sessionRefused = false;
            try {
                std::rethrow_exception(failure);
            } catch (const ApiException& e) {
                if (e.status() == 401)
                    sessionRefused = true;
                else
                    qWarning().noquote()
                        << QStringLiteral("session restore failed: ") + QString::number(e.status());
            } catch (...) {
                qWarning().noquote() << QStringLiteral("session restore failed: ") + typeOf(failure);
            }
            if (sessionRefused) {
                co_await clearSession();
            } else {
                // Signed out for this run only: the stored keys stay so the next start tries again. The user
                // goes with the token, or the first call without one would clear the stored session.
                api.token.reset();
                setMe(std::nullopt);
            }
        }
        if (!self)
            co_return;
    }

    restoring = false;
    notify(StateChanges::ofSession());
}

QStringList AppState::startKeys() {
    QStringList keys = deviceSettingKeys();
    keys << key::serverApiBase << key::serverAddress << key::sessionToken << key::sessionEphemeral
         << key::sessionLocked << key::pinHash;
    return keys;
}

void AppState::readStartKeysEarly() {
    QStringList keys = startKeys();
    startKeys_ = SharedFuture<std::optional<QHash<QString, QString>>>(
        [](std::shared_ptr<SecureStore> store,
           QStringList keys) -> QCoro::Task<std::optional<QHash<QString, QString>>> {
            try {
                co_return co_await store->readMany(std::move(keys));
            } catch (...) {
                // Each key is read on its own later, where a failure is handled as it concerns that key.
                co_return std::nullopt;
            }
        }(secureStore, std::move(keys)));
}

void AppState::retryRestore() {
    if (!secureStoreUnavailable)
        return;
    secureStoreUnavailable = false;
    restoring = true;
    notify(StateChanges::ofSession());
    spawn(restore(), QStringLiteral("session restore"));
}

QCoro::Task<bool> AppState::hasSavedSession() {
    // At start the keys asked for early answer this too: one request to the store instead of two.
    if (const SharedFuture<std::optional<QHash<QString, QString>>> request = startKeys_; request.valid()) {
        if (const std::optional<QHash<QString, QString>> early = co_await request)
            co_return early->contains(key::sessionToken);
    }
    co_return (co_await readKey(key::sessionToken)).has_value();
}

// ---- Servers ------------------------------------------------------------------------------------------

QCoro::Task<> AppState::connectServer(QString address) {
    QPointer<AppState> self(this);
    const ServerInfo info = co_await discoverServer(&api, address);
    if (!self)
        co_return;
    api.apiBase = info.apiBase;
    serverAddress = info.address;
    co_await secureStore->write(key::serverApiBase, info.apiBase);
    co_await secureStore->write(key::serverAddress, info.address);
    if (self)
        notify(StateChanges::ofSession());
}

QCoro::Task<> AppState::switchServer(QString address) {
    QPointer<AppState> self(this);
    const ServerInfo info = co_await discoverServer(&api, address);
    if (!self)
        co_return;
    co_await clearSession();
    if (!self)
        co_return;
    co_await secureStore->remove(key::loginCompany);
    co_await secureStore->remove(key::lastLoginId);
    if (!self)
        co_return;
    api.apiBase = info.apiBase;
    serverAddress = info.address;
    co_await secureStore->write(key::serverApiBase, info.apiBase);
    co_await secureStore->write(key::serverAddress, info.address);
    if (self)
        notify(StateChanges::ofSession());
}

// ---- Signing in and out -------------------------------------------------------------------------------

QCoro::Task<> AppState::login(QString loginId, QString password, std::optional<QString> companyId,
                              bool staySignedIn) {
    QPointer<AppState> self(this);
    // The address only: never the id or the password.
    qInfo().noquote() << QStringLiteral("session: signing in to ") + api.apiBase;
    const quint64 epoch = sessionEpoch_;
    User user = co_await api.login(loginId, password, companyId);
    if (!self)
        co_return;
    const std::optional<QString> token = api.token;

    // A clearing of the session since the sign-in began (the session was lost meanwhile) ends the sign-in
    // signed out; what it cleared stays cleared and nothing more goes to the server.
    auto lost = [&] {
        if (!self)
            return true;
        if (sessionEpoch_ == epoch)
            return false;
        if (token && api.token == token)
            api.token.reset();
        if (me_ && me_->id == user.id)
            setMe(std::nullopt);
        notify(StateChanges::ofSession());
        return true;
    };
    if (lost())
        co_return;

    setMe(user);
    co_await secureStore->write(key::sessionToken, token.value_or(QString()));
    if (lost())
        co_return;
    if (staySignedIn)
        co_await secureStore->remove(key::sessionEphemeral);
    else
        co_await secureStore->write(key::sessionEphemeral, QStringLiteral("true"));
    if (lost())
        co_return;
    co_await secureStore->write(key::autoLogin,
                                staySignedIn ? QStringLiteral("true") : QStringLiteral("false"));
    if (lost())
        co_return;
    co_await secureStore->write(key::lastLoginId, loginId);
    if (lost())
        co_return;
    if (companyId) {
        co_await secureStore->write(key::loginCompany, *companyId);
        if (lost())
            co_return;
    }
    co_await rememberUser();
    if (lost())
        co_return;
    co_await afterSignIn();
    if (lost())
        co_return;
    notify(StateChanges::ofSession());
}

QCoro::Task<> AppState::logout() {
    QPointer<AppState> self(this);
    // A sign-out already on its way to the server, or no session on the client, needs no second call.
    if (!signingOut_ && api.token) {
        signingOut_ = true;
        try {
            co_await api.logout();
        } catch (...) {
            // The local session ends whatever the server says.
        }
        if (!self)
            co_return;
        signingOut_ = false;
    }
    co_await clearSession();
    if (self)
        notify(StateChanges::ofSession());
}

// ---- Sign-in steps ------------------------------------------------------------------------------------

QCoro::Task<> AppState::afterSignIn() {
    if (!me_ || me_->mustChangePassword)
        co_return;
    QPointer<AppState> self(this);
    const quint64 epoch = sessionEpoch_;
    auto gone = [&] { return !self || sessionEpoch_ != epoch || !me_; };

    if (!store) {
        try {
            std::shared_ptr<MessageStore> opened = co_await openDefaultMessageStore(secureStore, me_->id);
            if (gone()) {
                if (opened)
                    opened->close();
                co_return;
            }
            if (!store)
                store = std::move(opened);
            else if (opened)
                opened->close(); // another step opened it meanwhile
        } catch (...) {
            if (!self)
                co_return;
            qWarning().noquote() << QStringLiteral("message store unavailable: ") +
                                        typeOf(std::current_exception());
        }
        if (gone())
            co_return;
    }

    if (conversations.isEmpty())
        conversations = stored([](MessageStore& cache) { return cache.conversations(); });

    spawn(refreshConversations(), QStringLiteral("conversation refresh"));
    spawn(refreshRetentionNotice(), QStringLiteral("retention notice"));
    connectLink();
    co_await startIdleWatch();
}

QCoro::Task<std::optional<User>> AppState::knownUser() {
    try {
        const std::optional<QString> text = co_await secureStore->read(key::sessionUser);
        if (!text)
            co_return std::nullopt;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            throw FormatException(QStringLiteral("stored user: not a JSON object"));
        co_return User::fromJson(document.object());
    } catch (...) {
        qWarning().noquote() << QStringLiteral("stored user unreadable: ") + typeOf(std::current_exception());
    }
    co_return std::nullopt;
}

QCoro::Task<> AppState::rememberUser() {
    if (!me_)
        co_return;
    const QString text = QString::fromUtf8(QJsonDocument(me_->toJson()).toJson(QJsonDocument::Compact));
    co_await secureStore->write(key::sessionUser, text);
}

QCoro::Task<> AppState::refreshUser() {
    QPointer<AppState> self(this);
    const std::optional<QString> token = api.token;
    try {
        User fresh = co_await api.me();
        // Signed out or signed in again meanwhile: the answer belongs to another session.
        if (!self || api.token != token || !token)
            co_return;
        setMe(std::move(fresh));
        co_await rememberUser();
        if (self)
            notify(StateChanges::ofSession());
    } catch (...) {
        qWarning().noquote() << QStringLiteral("profile refresh failed: ") + typeOf(std::current_exception());
    }
}

// ---- Clearing the session -----------------------------------------------------------------------------

QCoro::Task<> AppState::clearSession() {
    QPointer<AppState> self(this);
    // Steps of the session that are still waiting see the change and stop. Raised again at the end, so a
    // sign-in that started while the clearing ran does not survive it half done.
    ++sessionEpoch_;

    disconnect();
    api.token.reset();
    setMe(std::nullopt);
    conversations = QList<ConversationSummary>();
    gwMuted = QSet<QString>();
    ssoUsed = false;
    ssoNoticeShown = false;
    openConversationId.reset();
    clearTyping();
    clearCaches();
    logs.clear();
    memberLists.clear();
    drafts.clear();

    co_await eraseStore();
    if (!self)
        co_return;

    for (const QString& name : sessionKeys()) {
        try {
            co_await secureStore->remove(name);
        } catch (...) {
            // The key name only; the rest of the session is cleared all the same.
            qWarning().noquote() << QStringLiteral("session key not removed: ") + name + u' ' +
                                        typeOf(std::current_exception());
        }
        if (!self)
            co_return;
    }

    pinSet = false;
    pinRequiredAtStart = false;
    idleTimer.cancel();
    locked = false;
    clearCaches();
    ++sessionEpoch_;
}

QCoro::Task<> AppState::eraseStore() {
    if (store) {
        store->close();
        store.reset();
    }
    try {
        co_await deleteDefaultMessageStore();
    } catch (...) {
        qWarning().noquote() << QStringLiteral("message store not erased: ") +
                                    typeOf(std::current_exception());
    }
}

} // namespace velmora
