#pragma once

// The lock part of the state: locking and unlocking, the local PIN with its limited tries, the idle lock
// and the noting of activity.

#include "clock.h"
#include "models.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace velmora {

class AppState;
class StateNotices;

class StateLock {
public:
    StateLock(AppState& state, StateNotices& notices);
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    // The operations AppState hands over (documented there).
    QCoro::Task<> lock();
    QCoro::Task<> unlock(QString password);
    QCoro::Task<std::optional<int>> unlockWithPin(QString pin);
    QCoro::Task<> setPin(QString password, QString pin);
    void lockIfIdle();
    void noteActivity();
    void setAppVisible(bool visible);
    QCoro::Task<> startIdleWatch();

private:
    // Both ways of unlocking end here.
    QCoro::Task<> opened();

    AppState& state_;
    StateNotices& notices_;
};

} // namespace velmora
