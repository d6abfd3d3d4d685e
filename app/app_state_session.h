#pragma once

// The session part of the state: restoring the server and the session at start, signing in and out, the
// sign-in steps, and clearing a session the server no longer accepts.

#include "clock.h"
#include "models.h"
#include "shared_future.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <optional>

namespace velmora {

class AppState;
class StateNotices;

class StateSession {
public:
    StateSession(AppState& state, StateNotices& notices);
    StateSession(const StateSession&) = delete;
    StateSession& operator=(const StateSession&) = delete;

    // The operations AppState hands over (documented there).
    QCoro::Task<> restore();
    void readStartKeysEarly();
    void retryRestore();
    QCoro::Task<bool> hasSavedSession();
    QCoro::Task<> connectServer(QString address);
    QCoro::Task<> switchServer(QString address);
    QCoro::Task<> login(QString loginId, QString password, std::optional<QString> companyId,
                        bool staySignedIn);
    QCoro::Task<> logout();
    QCoro::Task<> afterSignIn();
    QCoro::Task<> clearSession();
    QCoro::Task<> refreshUser();

    // Steps that other parts of the state run as well.
    // Writes `me` under "session_user".
    QCoro::Task<> rememberUser();

    // The count of session clearings so far (see AppState::sessionMark).
    quint64 epoch() const { return sessionEpoch_; }

private:
    // The user stored under "session_user", or none when absent or unreadable.
    QCoro::Task<std::optional<User>> knownUser();
    // Closes the message cache and deletes its files; a failure is logged.
    QCoro::Task<> eraseStore();

    AppState& state_;
    StateNotices& notices_;
    // Changes with every clearing of the session, so a step that waited can tell that its session is gone.
    quint64 sessionEpoch_ = 0;
    bool signingOut_ = false;
    // The answer to readStartKeysEarly's request: nullopt when the request failed (each key is then read on
    // its own, where a failure is handled as it concerns that key).
    SharedFuture<std::optional<QHash<QString, QString>>> startKeys_;
};

} // namespace velmora
