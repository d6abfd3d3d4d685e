// Finding the server and the session: restore at start, connecting to a server, signing in and out, the
// sign-in steps and clearing the session.

#include "app_state_session.h"

#include "app_state.h"
#include "app_state_incoming.h"
#include "app_state_keys.h"
#include "app_state_link.h"
#include "app_state_settings.h"
#include "app_state_shell_hooks.h"
#include "message_log.h"
#include "secure_store.h"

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

StateSession::StateSession(AppState& state, StateNotices& notices)
    : state_(state)
    , notices_(notices) {}

void AppState::logStoreReadFailure(std::exception_ptr error) {
    qWarning().noquote() << QStringLiteral("message store read failed: ") + typeOf(error);
}

// ---- Restore ------------------------------------------------------------------------------------------

QCoro::Task<> StateSession::restore() {
    QPointer<AppState> self(&state_);
    // The device settings, the server and the session in one request to the store (made earlier where the
    // process could). Used once: a later restore reads again.
    if (!startKeys_.valid())
        readStartKeysEarly();
    const SharedFuture<std::optional<QHash<QString, QString>>> request = std::exchange(startKeys_, {});
    const std::optional<QHash<QString, QString>> early = co_await request;
    if (!self)
        co_return;
    if (early)
        state_.settings_->applyDeviceSettings(*early);
    else
        co_await state_.restoreDeviceSettings();
    if (!self)
        co_return;

    bool haveServer = true;
    if (state_.api.apiBase.isEmpty()) {
        std::optional<QString> base;
        bool unreadable = false;
        try {
            QCoro::Task<std::optional<QString>> reading =
                readEarly(state_.secureStore.get(), &early, key::serverApiBase);
            base = co_await std::move(reading);
        } catch (...) {
            // Not the same as a new computer: the user is told and may try again.
            qWarning().noquote() << QStringLiteral("secure store unavailable: ") +
                                        typeOf(std::current_exception());
            unreadable = true;
        }
        if (!self)
            co_return;
        if (unreadable) {
            state_.secureStoreUnavailable = true;
            state_.restoring = false;
            notices_.notify(StateChanges::ofSession());
            co_return;
        }
        if (base) {
            state_.api.apiBase = *base;
            if (early) {
                QCoro::Task<std::optional<QString>> reading =
                    readEarly(state_.secureStore.get(), &early, key::serverAddress);
                state_.serverAddress = co_await std::move(reading);
            } else {
                state_.serverAddress = co_await state_.settings_->readKey(key::serverAddress);
            }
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
            QCoro::Task<std::optional<QString>> readingToken =
                readEarly(state_.secureStore.get(), &early, key::sessionToken);
            const std::optional<QString> token = co_await std::move(readingToken);
            if (!self)
                co_return;
            if (token && state_.isPrimary) {
                QCoro::Task<std::optional<QString>> readingEphemeral =
                    readEarly(state_.secureStore.get(), &early, key::sessionEphemeral);
                const std::optional<QString> ephemeral = co_await std::move(readingEphemeral);
                if (!self)
                    co_return;
                if (ephemeral == QStringLiteral("true")) {
                    // A sign-in that was not to be kept ends with the main process.
                    state_.api.token = *token;
                    spawn(endOldSession(&state_.api));
                    ended = true;
                }
            }
            if (token && !ended) {
                state_.api.token = *token;
                QCoro::Task<std::optional<QString>> readingLocked =
                    readEarly(state_.secureStore.get(), &early, key::sessionLocked);
                const std::optional<QString> locked = co_await std::move(readingLocked);
                state_.locked = locked == QStringLiteral("true");
                if (!self)
                    co_return;
                QCoro::Task<std::optional<QString>> readingPin =
                    readEarly(state_.secureStore.get(), &early, key::pinHash);
                const std::optional<QString> pinHash = co_await std::move(readingPin);
                state_.pinSet = pinHash.has_value();
                if (!self)
                    co_return;
                // A stored PIN locks the main process at every start; the other processes follow the flag.
                if (state_.pinSet && state_.isPrimary) {
                    state_.locked = true;
                    state_.pinRequiredAtStart = true;
                }
                const std::optional<User> known = co_await knownUser();
                if (!self)
                    co_return;
                if (!known || known->mustChangePassword) {
                    User fresh = co_await state_.api.me();
                    if (!self)
                        co_return;
                    state_.setMe(std::move(fresh));
                    co_await rememberUser();
                } else {
                    state_.setMe(*known);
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
                state_.api.token.reset();
                state_.setMe(std::nullopt);
            }
        }
        if (!self)
            co_return;
    }

    state_.restoring = false;
    notices_.notify(StateChanges::ofSession());
}

QStringList AppState::startKeys() {
    QStringList keys = StateSettings::deviceSettingKeys();
    keys << key::serverApiBase << key::serverAddress << key::sessionToken << key::sessionEphemeral
         << key::sessionLocked << key::pinHash;
    return keys;
}

void StateSession::readStartKeysEarly() {
    QStringList keys = state_.startKeys();
    startKeys_ = SharedFuture<std::optional<QHash<QString, QString>>>(
        [](std::shared_ptr<SecureStore> store,
           QStringList keys) -> QCoro::Task<std::optional<QHash<QString, QString>>> {
            try {
                co_return co_await store->readMany(std::move(keys));
            } catch (...) {
                // Each key is read on its own later, where a failure is handled as it concerns that key.
                co_return std::nullopt;
            }
        }(state_.secureStore, std::move(keys)));
}

void StateSession::retryRestore() {
    if (!state_.secureStoreUnavailable)
        return;
    state_.secureStoreUnavailable = false;
    state_.restoring = true;
    notices_.notify(StateChanges::ofSession());
    spawn(restore(), QStringLiteral("session restore"));
}

QCoro::Task<bool> StateSession::hasSavedSession() {
    // At start the keys asked for early answer this too: one request to the store instead of two.
    if (const SharedFuture<std::optional<QHash<QString, QString>>> request = startKeys_; request.valid()) {
        if (const std::optional<QHash<QString, QString>> early = co_await request)
            co_return early->contains(key::sessionToken);
    }
    QCoro::Task<std::optional<QString>> reading = state_.settings_->readKey(key::sessionToken);
    const std::optional<QString> token = co_await std::move(reading);
    co_return token.has_value();
}

// ---- Servers ------------------------------------------------------------------------------------------

QCoro::Task<> StateSession::connectServer(QString address) {
    QPointer<AppState> self(&state_);
    const ServerInfo info = co_await discoverServer(&state_.api, address);
    if (!self)
        co_return;
    state_.api.apiBase = info.apiBase;
    state_.serverAddress = info.address;
    co_await state_.secureStore->write(key::serverApiBase, info.apiBase);
    co_await state_.secureStore->write(key::serverAddress, info.address);
    if (self)
        notices_.notify(StateChanges::ofSession());
}

QCoro::Task<> StateSession::switchServer(QString address) {
    QPointer<AppState> self(&state_);
    const ServerInfo info = co_await discoverServer(&state_.api, address);
    if (!self)
        co_return;
    co_await clearSession();
    if (!self)
        co_return;
    co_await state_.secureStore->remove(key::loginCompany);
    co_await state_.secureStore->remove(key::lastLoginId);
    if (!self)
        co_return;
    state_.api.apiBase = info.apiBase;
    state_.serverAddress = info.address;
    co_await state_.secureStore->write(key::serverApiBase, info.apiBase);
    co_await state_.secureStore->write(key::serverAddress, info.address);
    if (self)
        notices_.notify(StateChanges::ofSession());
}

// ---- Signing in and out -------------------------------------------------------------------------------

QCoro::Task<> StateSession::login(QString loginId, QString password, std::optional<QString> companyId,
                                  bool staySignedIn) {
    QPointer<AppState> self(&state_);
    // The address only: never the id or the password.
    qInfo().noquote() << QStringLiteral("session: signing in to ") + state_.api.apiBase;
    const quint64 epoch = sessionEpoch_;
    User user = co_await state_.api.login(loginId, password, companyId);
    if (!self)
        co_return;
    const std::optional<QString> token = state_.api.token;

    // A clearing of the session since the sign-in began (the session was lost meanwhile) ends the sign-in
    // signed out; what it cleared stays cleared and nothing more goes to the server.
    auto lost = [&] {
        if (!self)
            return true;
        if (sessionEpoch_ == epoch)
            return false;
        if (token && state_.api.token == token)
            state_.api.token.reset();
        if (state_.me_ && state_.me_->id == user.id)
            state_.setMe(std::nullopt);
        notices_.notify(StateChanges::ofSession());
        return true;
    };
    if (lost())
        co_return;

    state_.setMe(user);
    QCoro::Task<> writingToken = state_.secureStore->write(key::sessionToken, token.value_or(QString()));
    co_await std::move(writingToken);
    if (lost())
        co_return;
    if (staySignedIn) {
        co_await state_.secureStore->remove(key::sessionEphemeral);
    } else {
        QCoro::Task<> writing = state_.secureStore->write(key::sessionEphemeral, QStringLiteral("true"));
        co_await std::move(writing);
    }
    if (lost())
        co_return;
    QCoro::Task<> writingAutoLogin = state_.secureStore->write(
        key::autoLogin, staySignedIn ? QStringLiteral("true") : QStringLiteral("false"));
    co_await std::move(writingAutoLogin);
    if (lost())
        co_return;
    co_await state_.secureStore->write(key::lastLoginId, loginId);
    if (lost())
        co_return;
    if (companyId) {
        co_await state_.secureStore->write(key::loginCompany, *companyId);
        if (lost())
            co_return;
    }
    co_await rememberUser();
    if (lost())
        co_return;
    co_await afterSignIn();
    if (lost())
        co_return;
    notices_.notify(StateChanges::ofSession());
}

QCoro::Task<> StateSession::logout() {
    QPointer<AppState> self(&state_);
    // A sign-out already on its way to the server, or no session on the client, needs no second call.
    if (!signingOut_ && state_.api.token) {
        signingOut_ = true;
        QCoro::Task<> endingShare = state_.shell().beforeSignOut();
        co_await std::move(endingShare);
        if (!self)
            co_return;
        try {
            co_await state_.api.logout();
        } catch (...) {
            // The local session ends whatever the server says.
        }
        if (!self)
            co_return;
        signingOut_ = false;
    }
    co_await clearSession();
    if (self)
        notices_.notify(StateChanges::ofSession());
}

// ---- Sign-in steps ------------------------------------------------------------------------------------

QCoro::Task<> StateSession::afterSignIn() {
    if (!state_.me_ || state_.me_->mustChangePassword)
        co_return;
    QPointer<AppState> self(&state_);
    const quint64 epoch = sessionEpoch_;
    auto gone = [&] { return !self || sessionEpoch_ != epoch || !state_.me_; };

    if (!state_.store) {
        try {
            std::shared_ptr<MessageStore> opened =
                co_await openDefaultMessageStore(state_.secureStore, state_.me_->id);
            if (gone()) {
                if (opened)
                    opened->close();
                co_return;
            }
            if (!state_.store)
                state_.store = std::move(opened);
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

    if (state_.conversations.isEmpty())
        state_.conversations = state_.stored([](MessageStore& cache) { return cache.conversations(); });

    spawn(state_.refreshConversations(), QStringLiteral("conversation refresh"));
    spawn(state_.refreshRetentionNotice(), QStringLiteral("retention notice"));
    state_.connectLink();
    co_await state_.startIdleWatch();
}

QCoro::Task<std::optional<User>> StateSession::knownUser() {
    try {
        const std::optional<QString> text = co_await state_.secureStore->read(key::sessionUser);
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

QCoro::Task<> StateSession::rememberUser() {
    if (!state_.me_)
        co_return;
    const QString text =
        QString::fromUtf8(QJsonDocument(state_.me_->toJson()).toJson(QJsonDocument::Compact));
    co_await state_.secureStore->write(key::sessionUser, text);
}

QCoro::Task<> StateSession::refreshUser() {
    QPointer<AppState> self(&state_);
    const std::optional<QString> token = state_.api.token;
    try {
        User fresh = co_await state_.api.me();
        // Signed out or signed in again meanwhile: the answer belongs to another session.
        if (!self || state_.api.token != token || !token)
            co_return;
        state_.setMe(std::move(fresh));
        co_await rememberUser();
        if (self)
            notices_.notify(StateChanges::ofSession());
    } catch (...) {
        qWarning().noquote() << QStringLiteral("profile refresh failed: ") + typeOf(std::current_exception());
    }
}

// ---- Clearing the session -----------------------------------------------------------------------------

QCoro::Task<> StateSession::clearSession() {
    QPointer<AppState> self(&state_);
    // Steps of the session that are still waiting see the change and stop. Raised again at the end, so a
    // sign-in that started while the clearing ran does not survive it half done.
    ++sessionEpoch_;

    state_.link_->disconnect();
    state_.api.token.reset();
    state_.setMe(std::nullopt);
    state_.conversations = QList<ConversationSummary>();
    state_.gwMuted = QSet<QString>();
    state_.ssoUsed = false;
    state_.ssoNoticeShown = false;
    state_.openConversationId.reset();
    state_.incoming_->clearTyping();
    state_.clearCaches();
    state_.logs.clear();
    state_.memberLists.clear();
    state_.drafts.clear();

    co_await eraseStore();
    if (!self)
        co_return;

    for (const QString& name : sessionKeys()) {
        try {
            co_await state_.secureStore->remove(name);
        } catch (...) {
            // The key name only; the rest of the session is cleared all the same.
            qWarning().noquote() << QStringLiteral("session key not removed: ") + name + u' ' +
                                        typeOf(std::current_exception());
        }
        if (!self)
            co_return;
    }

    state_.pinSet = false;
    state_.pinRequiredAtStart = false;
    state_.idleTimer.cancel();
    state_.locked = false;
    state_.clearCaches();
    ++sessionEpoch_;
}

QCoro::Task<> StateSession::eraseStore() {
    if (state_.store) {
        state_.store->close();
        state_.store.reset();
    }
    try {
        co_await deleteDefaultMessageStore();
    } catch (...) {
        qWarning().noquote() << QStringLiteral("message store not erased: ") +
                                    typeOf(std::current_exception());
    }
}

AppState::SessionMark AppState::sessionMark() const {
    return SessionMark{session_->epoch(), api.token};
}

bool AppState::stillIn(const SessionMark& mark) const {
    return !disposed && mark.token && session_->epoch() == mark.epoch && api.token == mark.token;
}

// ---- The state's operations of this area ------------------------------------------------------------

QCoro::Task<> AppState::restore() {
    return session_->restore();
}

void AppState::readStartKeysEarly() {
    session_->readStartKeysEarly();
}

void AppState::retryRestore() {
    session_->retryRestore();
}

QCoro::Task<bool> AppState::hasSavedSession() {
    return session_->hasSavedSession();
}

QCoro::Task<> AppState::connectServer(QString address) {
    return session_->connectServer(std::move(address));
}

QCoro::Task<> AppState::switchServer(QString address) {
    return session_->switchServer(std::move(address));
}

QCoro::Task<> AppState::login(QString loginId, QString password, std::optional<QString> companyId,
                              bool staySignedIn) {
    return session_->login(std::move(loginId), std::move(password), std::move(companyId),
                           std::move(staySignedIn));
}

QCoro::Task<> AppState::logout() {
    return session_->logout();
}

QCoro::Task<> AppState::afterSignIn() {
    return session_->afterSignIn();
}

QCoro::Task<> AppState::clearSession() {
    return session_->clearSession();
}

QCoro::Task<> AppState::refreshUser() {
    return session_->refreshUser();
}

} // namespace velmora
