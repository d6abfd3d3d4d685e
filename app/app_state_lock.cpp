// Locking and unlocking, the local PIN with its limited tries, the idle lock and the noting of activity.

#include "app_state_lock.h"

#include "app_state.h"
#include "app_state_keys.h"
#include "app_state_settings.h"
#include "message_log.h"
#include "secure_store.h"

#include "spawn.h"

#include <QDebug>
#include <QPointer>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

namespace velmora {

namespace {

// Base64 turns these 16 bytes into a 24-character salt string, the form in which it is both stored
// and hashed.
constexpr int kSaltBytes = 16;

// Compares two digests without letting the time taken tell how many leading characters matched.
bool sameDigest(const QByteArray& a, const QByteArray& b) {
    // CRYPTO_memcmp reads the same number of bytes from both sides, so the sizes must be equal
    // before it runs.
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

// A stored count of wrong PINs; anything but a non-negative decimal number counts as none.
int failureCount(const std::optional<QString>& stored) {
    if (!stored)
        return 0;
    bool ok = false;
    const int n = stored->toInt(&ok);
    return ok && n >= 0 ? n : 0;
}

} // namespace

StateLock::StateLock(AppState& state, StateNotices& notices)
    : state_(state)
    , notices_(notices) {}

// ---- Lock and unlock ----------------------------------------------------------------------------------

QCoro::Task<> StateLock::lock() {
    // The flag and the notice come before the write, so the state counts as locked while the store
    // is still busy. Nothing touches the state after the await, which is why no QPointer guard is
    // needed here.
    qInfo().noquote() << QStringLiteral("session: locked");
    state_.locked = true;
    notices_.notify(StateChanges::ofLock());
    QCoro::Task<> writing = state_.secureStore->write(key::sessionLocked, QStringLiteral("true"));
    co_await std::move(writing);
}

// Expects the password or PIN to have been accepted already, as it checks nothing itself. The
// state may be destroyed during the await, which would leave state_ dangling; the QPointer then
// turns null and the notice is skipped.
QCoro::Task<> StateLock::opened() {
    QPointer<AppState> self(&state_);
    state_.locked = false;
    state_.pinRequiredAtStart = false;
    // Idle time counts from the unlock, so the automatic lock does not strike again at once.
    state_.lastActivity = Clock::current().now();
    co_await state_.secureStore->remove(key::sessionLocked);
    if (self)
        notices_.notify(StateChanges::ofLock());
}

// An exception from the API call passes to the caller before opened() is reached, so the state
// stays locked.
QCoro::Task<> StateLock::unlock(QString password) {
    QPointer<AppState> self(&state_);
    co_await state_.api.unlock(password);
    if (self)
        co_await opened();
}

// Gives nullopt on success, otherwise the number of tries left. 0 means the PIN can no longer be
// used, either because none is stored or because the tries have run out.
QCoro::Task<std::optional<int>> StateLock::unlockWithPin(QString pin) {
    QPointer<AppState> self(&state_);
    const std::optional<QString> salt = co_await state_.secureStore->read(key::pinSalt);
    const std::optional<QString> hash = co_await state_.secureStore->read(key::pinHash);
    if (!self)
        co_return 0;
    // Without both halves no PIN can be checked, so pinSet is corrected and no failed try is
    // counted.
    if (!salt || !hash) {
        state_.pinSet = false;
        notices_.notify(StateChanges::ofLock());
        co_return 0;
    }
    if (sameDigest(state_.hashPin(pin, *salt).toLatin1(), hash->toLatin1())) {
        // Earlier wrong entries are forgotten on success, so the limit applies to wrong PINs in a
        // row.
        co_await state_.secureStore->remove(key::pinFailures);
        if (self)
            co_await opened();
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> reading = state_.secureStore->read(key::pinFailures);
    const std::optional<QString> stored = co_await std::move(reading);
    const int failures = failureCount(stored);
    // If kPinTries were 5 and 2 failures were stored, this third wrong PIN would store 3 and
    // return 5 - 1 - 2 = 2. With 4 stored, 4 + 1 < 5 fails and the PIN is removed.
    if (failures + 1 < AppState::kPinTries) {
        QCoro::Task<> writing = state_.secureStore->write(key::pinFailures, QString::number(failures + 1));
        co_await std::move(writing);
        co_return AppState::kPinTries - 1 - failures;
    }
    // The last try is gone: from now on only the account password unlocks.
    if (self)
        co_await state_.removePin();
    co_return 0;
}

// The account password goes to the API first, so an exception there leaves the stored PIN
// untouched. pinSet changes only after the last write, so a failing write does not announce a new
// PIN.
QCoro::Task<> StateLock::setPin(QString password, QString pin) {
    QPointer<AppState> self(&state_);
    co_await state_.api.unlock(password);
    if (!self)
        co_return;
    const QString salt = QString::fromLatin1(Random::current().bytes(kSaltBytes).toBase64());
    co_await state_.secureStore->write(key::pinSalt, salt);
    QCoro::Task<> writingHash = state_.secureStore->write(key::pinHash, state_.hashPin(pin, salt));
    co_await std::move(writingHash);
    // A new PIN starts with the full number of tries.
    co_await state_.secureStore->remove(key::pinFailures);
    // A session protected by a PIN survives restarts.
    co_await state_.secureStore->remove(key::sessionEphemeral);
    QCoro::Task<> writingAutoLogin = state_.secureStore->write(key::autoLogin, QStringLiteral("true"));
    co_await std::move(writingAutoLogin);
    if (!self)
        co_return;
    state_.pinSet = true;
    notices_.notify(StateChanges::ofLock());
}

// The first round hashes the UTF-8 text "salt:pin", and each later one hashes the 32-byte digest
// before it. setPin stores the Base64 result and unlockWithPin computes it again, so changing the
// separator, the round count or the encoding makes every stored PIN fail.
QString AppState::hashPin(const QString& pin, const QString& salt) {
    QByteArray input = (salt + u':' + pin).toUtf8();
    std::array<unsigned char, 32> digest{};
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Without a context the loop is skipped, and the function still wipes the input before it
    // throws.
    bool ok = context != nullptr;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(input.constData());
    size_t length = size_t(input.size());
    for (int round = 0; ok && round < kPinHashRounds; ++round) {
        std::array<unsigned char, 32> next{};
        unsigned int written = 0;
        ok = EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1 &&
             EVP_DigestUpdate(context.get(), data, length) == 1 &&
             EVP_DigestFinal_ex(context.get(), next.data(), &written) == 1 && written == next.size();
        // Copies the bytes into the same array, so the pointer taken below stays valid in later
        // rounds.
        digest = next;
        data = digest.data();
        length = digest.size();
    }
    // The PIN does not stay behind in freed memory.
    OPENSSL_cleanse(input.data(), size_t(input.size()));
    if (!ok)
        throw AppException(QStringLiteral("SHA-256 unavailable"));
    const QByteArray result(reinterpret_cast<const char*>(digest.data()), qsizetype(digest.size()));
    return QString::fromLatin1(result.toBase64());
}

// ---- Idle lock ----------------------------------------------------------------------------------------

QCoro::Task<> StateLock::startIdleWatch() {
    QPointer<AppState> self(&state_);
    const std::optional<QString> minutes = co_await state_.settings_->readKey(key::autoLockMinutes);
    if (!self)
        co_return;
    // A missing or unreadable setting ends as 0, which lockIfIdle treats as switched off.
    bool ok = false;
    const int value = minutes ? minutes->toInt(&ok) : 0;
    state_.autoLockMinutes = ok ? value : 0;
    state_.lastActivity = Clock::current().now();
    // Cancelling first keeps a repeated call from leaving two timers running, and leaves a
    // non-primary state with none.
    state_.idleTimer.cancel();
    if (state_.isPrimary)
        state_.idleTimer =
            Scheduler::current().periodic(AppState::kIdleCheckInterval, [this] { lockIfIdle(); });
}

void StateLock::lockIfIdle() {
    // The check for locked also keeps later timer ticks from locking again.
    if (state_.autoLockMinutes <= 0 || !state_.me_ || state_.locked)
        return;
    // The system's idle time takes precedence; the time since the last noted activity serves only
    // when there is none.
    const std::optional<Millis> systemIdle = state_.systemIdleTime();
    const qint64 idleMs =
        systemIdle ? qint64(systemIdle->count()) : state_.lastActivity.msecsTo(Clock::current().now());
    // Compared in microseconds, as minutes × 60,000,000.
    if (idleMs * 1000 >= qint64(state_.autoLockMinutes) * 60'000'000)
        spawn(lock(), QStringLiteral("lock"));
}

// Each call moves lastActivity, but reports are spaced by kActivityReportInterval. The report time
// moves only when reportActivity returns true, so after a false the next call tries again.
void StateLock::noteActivity() {
    const QDateTime now = Clock::current().now();
    state_.lastActivity = now;
    // Only a window process has a main process to tell.
    if (state_.lastActivityReport.msecsTo(now) >= AppState::kActivityReportInterval.count() &&
        state_.reportActivity())
        state_.lastActivityReport = now;
}

void StateLock::setAppVisible(bool visible) {
    if (visible == state_.appVisible)
        return;
    // Opening and catch-up skip marking as read while the app is hidden, so the open conversation
    // is marked when it becomes visible again.
    state_.appVisible = visible;
    if (visible && state_.openConversationId)
        spawn(state_.markRead(*state_.openConversationId), QStringLiteral("mark read"));
    notices_.notify(StateChanges::ofLock());
}

// ---- The state's operations of this area ------------------------------------------------------------

QCoro::Task<> AppState::lock() {
    return lock_->lock();
}

QCoro::Task<> AppState::unlock(QString password) {
    // This is a plain function that hands on the inner task. The password moves into a by-value
    // parameter kept in the coroutine's frame, so it outlives the caller's string across
    // suspensions.
    return lock_->unlock(std::move(password));
}

QCoro::Task<std::optional<int>> AppState::unlockWithPin(QString pin) {
    return lock_->unlockWithPin(std::move(pin));
}

QCoro::Task<> AppState::setPin(QString password, QString pin) {
    return lock_->setPin(std::move(password), std::move(pin));
}

void AppState::lockIfIdle() {
    lock_->lockIfIdle();
}

void AppState::noteActivity() {
    lock_->noteActivity();
}

void AppState::setAppVisible(bool visible) {
    lock_->setAppVisible(visible);
}

QCoro::Task<> AppState::startIdleWatch() {
    return lock_->startIdleWatch();
}

} // namespace velmora
