// Locking and unlocking, the PIN with its digest and its limited tries, the idle lock and activity.

#include "state_fixture.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Drives the lock through a signed-in state, a fake server, a secure store and a virtual clock,
// and checks the flags in memory together with the keys left in the store. The PIN's salt and
// digest, the count of wrong tries and the locked mark are kept in that store, so tests plant or
// remove keys to set up a case, and build a second state over the same store to act as another
// process. A PIN can be set only after signing in, because the server checks the account password
// first. The idle tests replace the system's idle time through a hook and move the clock to let
// the periodic check run.
constexpr const char* kPin = "482913";

class LockTest : public StateFixture {
protected:
    // Signed in with a PIN set through the server's password check, then locked.
    void signInWithPinAndLock() {
        signIn();
        await(state->setPin(kAlice.password, kPin));
        await(state->lock());
    }
    // No value means the PIN was right; a number is how many tries are left, and 0 also comes back
    // when there is no PIN record to compare with. The state is a parameter so that a test can
    // enter PINs in two states that share one store.
    std::optional<int> tryPin(AppState& s, const QString& pin) { return await(s.unlockWithPin(pin)); }
};

// ---- The digest ---------------------------------------------------------------------------------------

TEST_F(LockTest, ThePinDigestIsTwentyThousandRoundsOfSha256OverSaltColonPin) {
    // Expected values computed independently (Python hashlib): SHA-256 of UTF-8 "salt:pin", then SHA-256
    // of the 32-byte result until 20000 applications in all, Base64 of the last one.
    const struct {
        // The third PIN is not ASCII, so hashing Latin-1 or UTF-16 bytes instead of UTF-8 would
        // miss its expected digest even where the digit-only cases might still pass.
        QString pin;
        QString salt;
        QString digest;
    } cases[] = {
        {"482913", "AAECAwQFBgcICQoLDA0ODw==", "QLdbkdQ5nlCoOmVbn/QRmxBwVu5gLMnF/AZiR6ZpYys="},
        {"000000", "c2FsdHNhbHRzYWx0c2FsdA==", "WArHmK2eYp3TCZWQ1vuAzBG+AeONCR++bIYpBlW55tM="},
        {"비밀번호", "AAECAwQFBgcICQoLDA0ODw==", "byCzVQZFXs7TET36l6lRClABw8pwv2xsDPhWITqZmQE="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pin.toStdString());
        EXPECT_EQ(TestAppState::hashPin(c.pin, c.salt), c.digest);
    }
    // One round only would give this (same salt and PIN as the first case): the rounds matter.
    EXPECT_NE(TestAppState::hashPin("482913", "AAECAwQFBgcICQoLDA0ODw=="),
              "p8xXRca4Uy0tylNWBWhASe+duK3ArpIu0+zfhs4sDPg=");
}

// ---- Setting a PIN --------------------------------------------------------------------------------------

TEST_F(LockTest, SettingAPinStoresSaltAndDigestOnlyAfterThePasswordCheck) {
    signIn(kAlice, /*staySignedIn=*/false);
    // The server refuses the password before anything is written, so a failed attempt must leave
    // neither half of a PIN record behind.
    EXPECT_THROW(await(state->setPin("wrong", kPin)), ApiException);
    EXPECT_FALSE(secureStore->value("pin_hash"));
    EXPECT_FALSE(secureStore->value("pin_salt"));
    EXPECT_FALSE(state->pinSet);

    // Leftovers that setting a PIN has to overwrite: a surviving count of 3 would give the new PIN
    // two tries instead of five, and auto_login "false" contradicts a session that is to be kept
    // behind the PIN.
    secureStore->setValue("pin_failures", "3");
    secureStore->setValue("auto_login", "false");
    const int before = notified->count();
    await(state->setPin(kAlice.password, kPin));
    const std::optional<QString> salt = secureStore->value("pin_salt");
    const std::optional<QString> hash = secureStore->value("pin_hash");
    ASSERT_TRUE(salt && hash);
    // Base64 turns 16 bytes into 24 characters and the 32-byte SHA-256 result into 44, padding
    // included. Decoding the salt as well proves that it carries 16 real bytes and is not merely a
    // text of the right length.
    EXPECT_EQ(salt->size(), 24);
    EXPECT_EQ(QByteArray::fromBase64(salt->toLatin1()).size(), 16);
    EXPECT_EQ(hash->size(), 44);
    EXPECT_EQ(*hash, TestAppState::hashPin(kPin, *salt));
    EXPECT_FALSE(secureStore->value("pin_failures"));
    EXPECT_FALSE(secureStore->value("session_ephemeral"));
    EXPECT_EQ(secureStore->value("auto_login"), "true");
    EXPECT_TRUE(state->pinSet);
    EXPECT_GT(notified->count(), before);
    EXPECT_FALSE(log.mentions(kPin));
    EXPECT_FALSE(log.mentions(kAlice.password));

    // A new PIN gets a new salt.
    await(state->setPin(kAlice.password, kPin));
    // The PIN is the same as before, so only a freshly made salt can differ, and with it the
    // digest.
    EXPECT_NE(secureStore->value("pin_salt"), salt);
}

TEST_F(LockTest, ASessionProtectedByAPinSurvivesTheNextStartLocked) {
    signIn(kAlice, /*staySignedIn=*/false);
    await(state->setPin(kAlice.password, kPin));
    secureStore->setValue("server_api_base", server.baseUrl());

    TestAppState& nextStart = otherProcess(/*primary=*/true);
    // A fresh process knows no server address; clearing it makes the restore depend on the one put
    // in the store above.
    nextStart.api.apiBase.clear();
    await(nextStart.restore());
    ASSERT_TRUE(nextStart.me());
    // Nothing called lock() before this start. The session began as one not to be kept, setting
    // the PIN made it last, and restoring it with a PIN present is what locks it.
    EXPECT_TRUE(nextStart.locked);
    EXPECT_TRUE(nextStart.pinRequiredAtStart);
    EXPECT_EQ(tryPin(nextStart, kPin), std::nullopt);
    EXPECT_FALSE(nextStart.locked);
    EXPECT_FALSE(nextStart.pinRequiredAtStart);
}

// ---- Unlocking with the PIN -----------------------------------------------------------------------------

TEST_F(LockTest, FiveWrongPinsCountDownThenRemoveThePinAndStayLocked) {
    signInWithPinAndLock();
    // The result counts down while the store counts up: the first wrong PIN returns 4 and stores
    // "1", the fourth returns 1 and stores "4".
    const int expectedLeft[] = {4, 3, 2, 1};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tryPin(*state, "000000"), expectedLeft[i]);
        EXPECT_EQ(secureStore->value("pin_failures"), QString::number(i + 1));
        EXPECT_TRUE(state->locked);
    }
    // The fifth failure removes the salt, the digest and the count together, but session_locked
    // stays "true", so the lock outlives the PIN that could have opened it.
    EXPECT_EQ(tryPin(*state, "000000"), 0);
    EXPECT_FALSE(secureStore->value("pin_hash"));
    EXPECT_FALSE(secureStore->value("pin_salt"));
    EXPECT_FALSE(secureStore->value("pin_failures"));
    EXPECT_FALSE(state->pinSet);
    EXPECT_TRUE(state->locked);
    EXPECT_EQ(secureStore->value("session_locked"), "true");
    // The right PIN no longer helps: only the password unlocks now.
    EXPECT_EQ(tryPin(*state, kPin), 0);
    EXPECT_TRUE(state->locked);
    await(state->unlock(kAlice.password));
    EXPECT_FALSE(state->locked);
}

TEST_F(LockTest, TheCountOfWrongPinsSurvivesANewState) {
    signInWithPinAndLock();
    EXPECT_EQ(tryPin(*state, "111111"), 4);
    EXPECT_EQ(tryPin(*state, "222222"), 3);

    // Another process of the user (or the next start) goes on counting from the stored count.
    TestAppState& next = otherProcess(/*primary=*/true);
    // This state was not restored from the store, so it is handed the session's token directly.
    next.api.token = api.token;
    EXPECT_EQ(tryPin(next, "333333"), 2);
    EXPECT_EQ(tryPin(next, "444444"), 1);
    // This state last answered 3, yet its next wrong PIN is the fifth overall: two here, two in
    // the other state, then this one. A count kept in memory would answer 2 and leave the PIN in
    // place.
    EXPECT_EQ(tryPin(*state, "555555"), 0);
    EXPECT_FALSE(secureStore->value("pin_hash"));
}

TEST_F(LockTest, ARightPinUnlocksAndStartsTheCountAfresh) {
    signInWithPinAndLock();
    for (int i = 0; i < 3; ++i)
        tryPin(*state, "000000");
    // Set by hand to stand for a start that asked for the PIN, so that clearing it can be seen.
    state->pinRequiredAtStart = true;
    const QDateTime lockedAt = Clock::current().now();
    // The ten minutes separate the moment of locking from that of unlocking; lastActivity must be
    // the later one, 600 seconds on, or the idle lock would count the locked time.
    virtualTime.time.advance(10min);
    const int before = notified->count();

    EXPECT_EQ(tryPin(*state, kPin), std::nullopt);
    EXPECT_FALSE(state->locked);
    EXPECT_FALSE(state->pinRequiredAtStart);
    EXPECT_FALSE(secureStore->value("session_locked"));
    EXPECT_FALSE(secureStore->value("pin_failures"));
    EXPECT_EQ(state->lastActivity, lockedAt.addSecs(600));
    EXPECT_GT(notified->count(), before);

    await(state->lock());
    // Three failures came before the right PIN. Had their count survived, this fourth one would
    // return 1 instead of 4.
    EXPECT_EQ(tryPin(*state, "000000"), 4);
}

TEST_F(LockTest, APinRecordWithoutSaltOrDigestCountsAsNoPin) {
    signInWithPinAndLock();
    for (const char* lost : {"pin_salt", "pin_hash"}) {
        SCOPED_TRACE(lost);
        // The previous round left an incomplete record, so each round sets the PIN again. Doing so
        // does not lift the lock, which the last check of the round relies on.
        await(state->setPin(kAlice.password, kPin));
        // With a complete record, two earlier failures and one more would still leave 2 tries; the
        // 0 below therefore comes from the missing half and not from running out.
        secureStore->setValue("pin_failures", "2");
        await(secureStore->remove(lost));
        EXPECT_EQ(tryPin(*state, kPin), 0);
        EXPECT_FALSE(state->pinSet);
        EXPECT_TRUE(state->locked);
    }
}

TEST_F(LockTest, AStoredCountThatIsNoNumberCountsAsNone) {
    signInWithPinAndLock();
    // "-7" does parse as a number, but taking it as a count would grant more than five tries, so
    // negatives are treated like text and emptiness. The wrong PIN writes a proper count again,
    // which is why each round plants its own value.
    for (const char* stored : {"many", "-7", ""}) {
        SCOPED_TRACE(stored);
        secureStore->setValue("pin_failures", stored);
        EXPECT_EQ(tryPin(*state, "000000"), 4);
    }
}

// ---- Lock and unlock with the password ----------------------------------------------------------------

TEST_F(LockTest, LockingIsSharedThroughTheStoreAndAWrongPasswordKeepsItLocked) {
    signIn();
    await(state->lock());
    EXPECT_TRUE(state->locked);
    EXPECT_EQ(secureStore->value("session_locked"), "true");
    EXPECT_TRUE(log.mentions("session: locked"));

    // A conversation window started now starts locked.
    TestAppState& window = otherProcess();
    window.api.apiBase.clear();
    secureStore->setValue("server_api_base", server.baseUrl());
    await(window.restore());
    EXPECT_TRUE(window.locked);

    // EXPECT_THROW checks only the type; catching by hand also lets the test check the error code.
    try {
        await(state->unlock("wrong-password"));
        ADD_FAILURE() << "no failure";
    } catch (const ApiException& e) {
        EXPECT_EQ(e.code(), "invalid_credentials");
    }
    EXPECT_TRUE(state->locked);
    EXPECT_TRUE(state->me()); // a wrong password is no lost session

    await(state->unlock(kAlice.password));
    EXPECT_FALSE(state->locked);
    EXPECT_FALSE(secureStore->value("session_locked"));
    EXPECT_FALSE(log.mentions("wrong-password"));
}

// ---- The idle lock --------------------------------------------------------------------------------------

TEST_F(LockTest, IdleTable) {
    const struct {
        const char* name;
        int minutes;
        std::optional<Millis> systemIdle;
        bool locks;
    } cases[] = {
        {"4:59 of 5 minutes", 5, 4min + 59s, false}, {"5:00 of 5 minutes", 5, 5min, true},
        {"long past 5 minutes", 5, 3h, true},        {"off, 10 hours idle", 0, 10h, false},
        {"off, negative", -1, 10h, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The minutes have to be stored before signing in, since that is when the state takes them
        // over, as the check of autoLockMinutes below shows.
        secureStore->setValue("auto_lock_minutes", QString::number(c.minutes));
        signIn();
        hooks.onSystemIdleTime = [idle = c.systemIdle] { return idle; };
        EXPECT_EQ(state->autoLockMinutes, c.minutes);
        // One interval is enough for one check. The hook returns a fixed value that does not grow
        // with the clock, so 4:59 remains below the limit although time moves on here.
        advance(AppState::kIdleCheckInterval);
        EXPECT_EQ(state->locked, c.locks);
        if (c.locks)
            EXPECT_EQ(secureStore->value("session_locked"), "true");
        await(state->logout());
        settle(300); // the answers of the old session's last calls
    }
}

TEST_F(LockTest, WithoutASystemIdleTimeTheLockCountsFromTheLastActivity) {
    secureStore->setValue("auto_lock_minutes", "5");
    signIn();
    // No value from the system makes the state fall back on lastActivity.
    hooks.onSystemIdleTime = [] { return std::optional<Millis>(); };
    advance(4min);
    state->noteActivity(); // idle from here
    // This is 8:45 after signing in but only 4:45 after the noted activity, so a count from the
    // sign-in would already have locked.
    advance(4min + 45s);
    EXPECT_FALSE(state->locked);
    advance(30s); // the check after 5 minutes, at most 15 seconds late
    EXPECT_TRUE(state->locked);

    // Locked: further checks do nothing, and unlocking counts from the unlock.
    advance(10min);
    await(state->unlock(kAlice.password));
    advance(4min + 45s);
    EXPECT_FALSE(state->locked);
}

TEST_F(LockTest, OnlyTheMainProcessWatchesAndNobodySignedOutIsLocked) {
    secureStore->setValue("auto_lock_minutes", "1");
    // Has to be set before signing in, because that is where the idle timer would be started.
    state->isPrimary = false;
    signIn();
    hooks.onSystemIdleTime = [] { return std::optional<Millis>(1h); };
    EXPECT_FALSE(state->idleTimer.active());
    advance(5min);
    EXPECT_FALSE(state->locked);

    state->isPrimary = true;
    await(state->logout());
    // Set by hand and checked by a direct call, so the lock time is on, the hour of idleness is
    // past it, and the absence of a user is what prevents the lock.
    state->autoLockMinutes = 1;
    state->lockIfIdle();
    settle(10);
    EXPECT_FALSE(state->locked);
}

TEST_F(LockTest, ChangingTheLockTimeCountsFromNow) {
    signIn();
    hooks.onSystemIdleTime = [] { return std::optional<Millis>(); };
    advance(10min);
    // Ten idle minutes have already passed; counted from the sign-in, the new limit of 5 would
    // lock at the next check. Counting starts afresh instead: open at 4:50, locked by 5:05.
    await(state->setAutoLock(5));
    advance(4min + 50s);
    EXPECT_FALSE(state->locked);
    advance(15s);
    EXPECT_TRUE(state->locked);
}

// ---- Activity -------------------------------------------------------------------------------------------

TEST_F(LockTest, AWindowProcessReportsActivityAtMostEveryTwentySeconds) {
    int reports = 0;
    QList<qint64> reportedAt;
    const qint64 start = virtualTime.time.nowMs();
    hooks.onReportActivity = [&] {
        ++reports;
        reportedAt << virtualTime.time.nowMs() - start;
    };
    // Two notes a second for 61 seconds make 122 calls. Each one moves lastActivity, but a report
    // goes out only when 20 seconds have passed since the last; the very first goes out at once.
    for (int second = 0; second <= 60; ++second) {
        state->noteActivity();
        state->noteActivity();
        EXPECT_EQ(state->lastActivity, Clock::current().now());
        virtualTime.time.advance(1s);
    }
    EXPECT_EQ(reportedAt, (QList<qint64>{0, 20'000, 40'000, 60'000}));
    EXPECT_EQ(reports, 4);
}

TEST_F(LockTest, TheMainProcessOnlyNotesActivity) {
    virtualTime.time.advance(1min);
    state->noteActivity();
    EXPECT_EQ(state->lastActivity, Clock::current().now());
    // This test sets no report hook, so the time of the last report stays at its starting value,
    // the epoch, while lastActivity moves on.
    EXPECT_EQ(state->lastActivityReport, QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
}

// ---- Attention of the window ----------------------------------------------------------------------------

TEST_F(LockTest, GainingAttentionMarksTheOpenConversationRead) {
    signIn();
    server.addMessage("r2", kBob.id, "text", "hello alice");
    await(state->open("r2"));
    state->openConversationId = "r2";
    settle();

    const int before = notified->count();
    state->setAppVisible(false);
    EXPECT_FALSE(state->appVisible);
    EXPECT_EQ(notified->count(), before + 1);
    // Opening the conversation may already have marked it read; dropping those requests lets the
    // count below cover only what gaining attention sends.
    server.clearRequests();

    state->setAppVisible(true);
    EXPECT_TRUE(state->appVisible);
    // The read mark is sent without the setter waiting for it, so the test has to wait for the
    // request to arrive.
    EXPECT_TRUE(waitFor([&] { return callsTo("POST", "/api/v1/conversations/r2/read") == 1; }));
    const int afterVisible = notified->count();

    // The same value again changes nothing.
    state->setAppVisible(true);
    settle();
    EXPECT_EQ(callsTo("POST", "/api/v1/conversations/r2/read"), 1);
    EXPECT_EQ(notified->count(), afterVisible);
}

} // namespace
} // namespace velmora
