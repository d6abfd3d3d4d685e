// Finding the server and the session: restore at start, connecting and switching servers, signing in and
// out, the sign-in steps, a lost session and clearing the session for every process of the user.

#include "json_kit.h"
#include "state_fixture.h"

#include "message_store.h"
#include "secure_store.h"
#include "server_discovery.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

namespace velmora {
namespace {

using namespace test;

// Every key clearing the session deletes, for every process of the user.
const QStringList kSessionKeys{"session_token", "session_user", "session_locked", "session_ephemeral",
                               "pin_hash",      "pin_salt",     "pin_failures"};

// Adds to the shared fixture the stored form of a session, so that a test can start from what an
// earlier run would have left behind. storeSession() writes that form, restore() or a sign-in is
// then run against it, and storedSessionKeys() tells what is left once the session has been ended.
class SessionTest : public StateFixture {
protected:
    // The stored record of a seeded user, as the server sends it to that user.
    QString userJson(const QString& id) const {
        // The result of user(id) is dereferenced without a check, so id must belong to a user the
        // fake server holds. The cast is needed because this helper is const while data() is
        // reached through a non-const server.
        return QString::fromUtf8(
            QJsonDocument(server.userJson(*const_cast<fake::FakeServer&>(server).data().user(id), true))
                .toJson(QJsonDocument::Compact));
    }
    // The keys of a session of `user` kept by an earlier run, with a token the server accepts.
    QString storeSession(const SeedUser& user = kAlice) {
        // The token is issued by the fake server rather than made up, so requests carrying it are
        // accepted and userForToken() can map it back to the user. It is returned for tests that
        // compare it later.
        const QString token = server.issueToken(user.id);
        // The address keys belong to the stored state as well: tests empty api.apiBase before
        // restore(), which then has to find the server through these keys.
        secureStore->setValue("server_api_base", server.baseUrl());
        secureStore->setValue("server_address", "gw.example.test");
        secureStore->setValue("session_token", token);
        secureStore->setValue("session_user", userJson(user.id));
        return token;
    }
    // Returns names instead of a count, so a test can see which keys are left. Presence is what
    // counts: a key stored with an empty value would still be listed. An empty result means that
    // each key in kSessionKeys is gone.
    QStringList storedSessionKeys() const {
        QStringList left;
        for (const QString& k : kSessionKeys) {
            if (secureStore->value(k))
                left << k;
        }
        return left;
    }
};

// ---- Restore ------------------------------------------------------------------------------------------

TEST_F(SessionTest, RestoreTable) {
    // The defaults describe the plain case, a main process with a stored server and session that
    // ends signed in, so a row states only what differs. Designated initialisers must follow the
    // declaration order, so a new field has to be placed where the existing rows still compile.
    struct Case {
        const char* name;
        bool primary = true;
        bool server = true;
        bool session = true;
        // Written after the session itself, so a pair here would replace a value that
        // storeSession() wrote under the same key.
        QList<std::pair<QString, QString>> extra;
        bool mustChangeOnServer = false;
        // Expected.
        bool signedIn = true;
        // The locked flag and a stored PIN are separate reasons to start locked. The flag locks
        // either kind of process and leaves pinRequired false; a PIN locks only the main process
        // and sets both.
        bool locked = false;
        bool pinRequired = false;
        bool stepsRan = true; // message cache opened and idle watch started (main process)
        // True means exactly one GET of the profile, false means none: a readable stored record
        // without a pending password change is used without asking the server.
        bool askedServer = false;
        bool sessionKept = true;
    };
    // Rows that differ only in primary show what a conversation window does differently. It keeps
    // an ephemeral session, because the main process that created it may still be running, and it
    // does not ask for the PIN, whereas the main process ends the one and locks for the other.
    const Case cases[] = {
        {.name = "no server", .server = false, .session = false, .signedIn = false, .stepsRan = false},
        {.name = "server without session", .session = false, .signedIn = false, .stepsRan = false},
        {.name = "session"},
        {.name = "ephemeral session, main process",
         .extra = {{"session_ephemeral", "true"}},
         .signedIn = false,
         .stepsRan = false,
         .sessionKept = false},
        {.name = "ephemeral session, conversation window",
         .primary = false,
         .extra = {{"session_ephemeral", "true"}}},
        {.name = "locked flag", .extra = {{"session_locked", "true"}}, .locked = true},
        {.name = "locked flag, conversation window",
         .primary = false,
         .extra = {{"session_locked", "true"}},
         .locked = true},
        {.name = "stored PIN, main process",
         .extra = {{"pin_hash", "x"}, {"pin_salt", "y"}},
         .locked = true,
         .pinRequired = true},
        {.name = "stored PIN, conversation window",
         .primary = false,
         .extra = {{"pin_hash", "x"}, {"pin_salt", "y"}}},
        {.name = "pending password change",
         .mustChangeOnServer = true,
         .stepsRan = false,
         .askedServer = true},
    };
    // The keys come in one request to the store, made by restore or earlier by the process, or one by one
    // where that request fails: the same outcome.
    for (const bool early : {false, true})
        for (const bool batchFails : {false, true})
            for (const Case& c : cases) {
                // Ten rows under two values each of early and batchFails make 40 runs, so the
                // trace has to name all three parts for a failure to be found.
                SCOPED_TRACE(std::string(c.name) + (batchFails ? ", read one by one" : "") +
                             (early ? ", asked early" : ""));
                // Each run gets a new store, so keys such as pin_hash from one row cannot change
                // the outcome of the next. The state under test is created further down, after the
                // store has been filled.
                secureStore = std::make_shared<MemorySecureStore>();
                secureStore->setReadManyFailing(batchFails);
                // The check on profile requests below compares an exact number, so requests from
                // earlier runs must not be counted.
                server.clearRequests();
                // The flag is written when it is false too. The last row sets it to true on a
                // server shared by all runs, and the next pass over the table would otherwise
                // start with it still set.
                server.data().userMut(kAlice.id)->insert("must_change_password", c.mustChangeOnServer);
                QString token;
                if (c.server) {
                    secureStore->setValue("server_api_base", server.baseUrl());
                    secureStore->setValue("server_address", "gw.example.test");
                }
                if (c.session) {
                    token = storeSession();
                    if (c.mustChangeOnServer) {
                        // The stored record says so too; the server's record is the one that counts.
                        QJsonObject stale = QJsonDocument::fromJson(userJson(kAlice.id).toUtf8()).object();
                        // Only the name differs between the two records, which shows which one was
                        // used: "Stale Name" would mean the stored copy, "Alice Park" the
                        // server's. The flag is already in the stored copy, since the server's
                        // data was changed before storeSession() ran.
                        stale.insert("display_name", "Stale Name");
                        secureStore->setValue("session_user",
                                              QJsonDocument(stale).toJson(QJsonDocument::Compact));
                    }
                }
                for (const auto& [k, v] : c.extra)
                    secureStore->setValue(k, v);

                TestAppState& restored = otherProcess(c.primary);
                // Emptied so that a base address found after restore() can only have come from the
                // store.
                restored.api.apiBase.clear();
                QSignalSpy changed(&restored, &AppState::changed);
                // Only the early request is started here, without waiting for it, so restore() has
                // to cope with an answer that may still be on its way.
                if (early)
                    restored.readStartKeysEarly();
                await(restored.restore());

                EXPECT_FALSE(restored.restoring);
                EXPECT_GE(changed.count(), 1);
                EXPECT_EQ(restored.api.apiBase.isEmpty(), !c.server);
                EXPECT_EQ(restored.serverAddress.has_value(), c.server);
                EXPECT_EQ(restored.me().has_value(), c.signedIn);
                if (c.signedIn) {
                    EXPECT_EQ(restored.me()->id, kAlice.id);
                    EXPECT_EQ(restored.api.token, token);
                    EXPECT_EQ(restored.me()->mustChangePassword, c.mustChangeOnServer);
                } else {
                    // Without a user there must be no token either, even in the ephemeral row,
                    // where the store did hold one.
                    EXPECT_FALSE(restored.api.token);
                }
                EXPECT_EQ(restored.locked, c.locked);
                EXPECT_EQ(restored.pinRequiredAtStart, c.pinRequired);
                EXPECT_EQ(restored.store != nullptr, c.stepsRan);
                // The cache is opened in both kinds of process, but the idle watch runs only in
                // the main one. For the ephemeral session in a conversation window, stepsRan is
                // true and primary false: the store is set and the timer stays inactive.
                EXPECT_EQ(restored.idleTimer.active(), c.stepsRan && c.primary);
                EXPECT_EQ(server.requestsTo("GET", "/api/v1/me").size(), c.askedServer ? 1 : 0);
                if (c.askedServer) {
                    EXPECT_EQ(restored.me()->displayName,
                              "Alice Park"); // the server's record, and it is stored
                    EXPECT_TRUE(secureStore->value("session_user")->contains("Alice Park"));
                }
                // Rows without a session are skipped: sessionKept keeps its default of true there,
                // and the check would fail on a token that was never stored.
                if (c.session)
                    EXPECT_EQ(secureStore->value("session_token").has_value(), c.sessionKept);
                // The state is shut down and given time to finish before the next run replaces the
                // store and clears the request list, so late work cannot show up in another row's
                // checks.
                restored.dispose();
                settle(100);
            }
}

// The early answer serves one restore, which asks the store nothing more for those keys; a later read of the
// settings sees the store as it is then.
TEST_F(SessionTest, KeysAskedEarlyServeOneRestoreAndALaterRestoreReadsAgain) {
    storeSession();
    secureStore->setValue("theme_mode", "dark");
    TestAppState& restored = otherProcess(true);
    restored.api.apiBase.clear();
    // Cleared after the seeding, so the journal holds only what the state under test does from
    // here on.
    secureStore->clearJournal();
    restored.readStartKeysEarly();
    settle();
    const QStringList early = secureStore->journal();
    EXPECT_TRUE(early.contains("read:session_token"));
    EXPECT_TRUE(early.contains("read:theme_mode"));
    secureStore->setValue("theme_mode", "light");   // after the answer: this start keeps the answer
    EXPECT_TRUE(await(restored.hasSavedSession())); // the shell's question, from the same answer
    await(restored.restore());
    // One read per key covers the early request, hasSavedSession() and restore() together. A
    // second entry would mean that one of them went back to the store instead of using the answer.
    for (const QString& key : {"session_token", "server_api_base", "theme_mode"})
        EXPECT_EQ(secureStore->journal().count("read:" + key), 1) << key.toStdString();
    EXPECT_EQ(restored.themeMode, ThemeMode::dark);
    ASSERT_TRUE(restored.me());

    // The early answer was used up by restore(), so this call reads the store again and finds the
    // "light" written in between. Were the answer kept, the theme would stay dark.
    await(restored.restoreDeviceSettings());
    EXPECT_EQ(restored.themeMode, ThemeMode::light);
}

TEST_F(SessionTest, AnEphemeralSessionIsEndedOnTheServerWhenTheMainProcessStarts) {
    const QString token = storeSession();
    secureStore->setValue("session_ephemeral", "true");
    // A PIN key is added so that the check for an empty key list also covers keys that
    // storeSession() does not write.
    secureStore->setValue("pin_failures", "2");
    api.apiBase.clear();

    await(state->restore());
    // The request is waited for, since restore() may return before it has reached the server.
    ASSERT_TRUE(waitFor([&] { return callsTo("POST", "/api/v1/auth/logout") == 1; }));
    // The old token has to be sent although the state never signs in with it; without it the
    // server could not tell which session to end.
    EXPECT_EQ(server.requestsTo("POST", "/api/v1/auth/logout").first().header("Authorization"),
              "Bearer " + token.toUtf8());
    EXPECT_TRUE(server.userForToken(token).isEmpty());
    EXPECT_FALSE(state->me());
    EXPECT_TRUE(storedSessionKeys().isEmpty());
    EXPECT_EQ(secureStore->value("server_api_base"), server.baseUrl()); // the server stays set up
}

TEST_F(SessionTest, AnEphemeralSessionTheServerWillNotEndIsClearedAllTheSame) {
    storeSession();
    secureStore->setValue("session_ephemeral", "true");
    api.apiBase.clear();
    // The refusal must not hold up the local clearing. If the keys stayed until the server agreed,
    // the next start would find the ephemeral session again.
    server.failNext("POST", "/api/v1/auth/logout", 500, "internal");

    await(state->restore());
    EXPECT_FALSE(state->me());
    EXPECT_FALSE(api.token);
    EXPECT_TRUE(storedSessionKeys().isEmpty());
    EXPECT_TRUE(waitFor([&] { return log.mentions("old session not ended: ApiException"); }));
}

TEST_F(SessionTest, ARefusedTokenAtStartClearsTheStoredSession) {
    storeSession();
    // Both values are needed. A refused token alone would go unnoticed here, because a readable
    // stored record is used without asking the server; the unreadable one forces the request that
    // brings the refusal.
    secureStore->setValue("session_token", "revoked-token");
    secureStore->setValue("session_user", "not json"); // so restore asks the server
    api.apiBase.clear();

    await(state->restore());
    settle();
    EXPECT_FALSE(state->me());
    EXPECT_FALSE(api.token);
    EXPECT_FALSE(state->restoring);
    EXPECT_TRUE(storedSessionKeys().isEmpty());
    EXPECT_TRUE(log.mentions("stored user unreadable: FormatException"));
}

TEST_F(SessionTest, AnUnreachableServerAtStartKeepsTheStoredSessionForTheNextStart) {
    const QString token = storeSession();
    secureStore->setValue("session_user", "{}"); // unreadable: restore asks the server
    // A 503 says nothing about the token, unlike the refusal in the test above. The session is
    // therefore not used in this run, but its key stays in the store so that a later start can try
    // again.
    server.failNext("GET", "/api/v1/me", 503, "maintenance");

    await(state->restore());
    EXPECT_FALSE(state->me());
    EXPECT_FALSE(api.token);
    EXPECT_FALSE(state->restoring);
    EXPECT_EQ(secureStore->value("session_token"), token);
    EXPECT_TRUE(log.mentions("session restore failed: 503"));
}

TEST_F(SessionTest, AStoreThatCannotBeReadAtStartLeavesTheUserSignedOutAndLogsTheType) {
    storeSession();
    api.apiBase = server.baseUrl();
    // The failure is switched on only after the session has been stored, and off again before the
    // checks, the last of which looks into the store.
    secureStore->setFailing(true);
    await(state->restore());
    secureStore->setFailing(false);
    EXPECT_FALSE(state->me());
    EXPECT_FALSE(state->restoring);
    EXPECT_TRUE(log.mentions("session restore failed: SecureStoreException"));
    EXPECT_TRUE(secureStore->value("session_token")); // nothing deleted
}

TEST_F(SessionTest, HasSavedSessionFollowsTheStoredToken) {
    EXPECT_FALSE(await(state->hasSavedSession()));
    secureStore->setValue("session_token", "t");
    EXPECT_TRUE(await(state->hasSavedSession()));

    // With the keys asked early, from their answer; where that request failed, from a read of its own.
    for (const bool batchFails : {false, true}) {
        SCOPED_TRACE(batchFails ? "early request failed" : "early request answered");
        for (const bool stored : {false, true}) {
            // The key is set or removed explicitly because the store is shared by the four runs:
            // the second pass begins with the token the first one left.
            if (stored)
                secureStore->setValue("session_token", "t");
            else
                await(secureStore->remove("session_token"));
            secureStore->setReadManyFailing(batchFails);
            TestAppState& starting = otherProcess(true);
            starting.readStartKeysEarly();
            settle();
            // Cleared once the early request is over, so the count covers hasSavedSession() alone:
            // 0 reads when the answer was there, 1 when the request had failed.
            secureStore->clearJournal();
            EXPECT_EQ(await(starting.hasSavedSession()), stored);
            EXPECT_EQ(secureStore->journal().count("read:session_token"), batchFails ? 1 : 0);
            starting.dispose();
        }
    }
}

// ---- Signing in -----------------------------------------------------------------------------------------

TEST_F(SessionTest, SignInStoresTheSessionAndTheChoicesThenRunsTheSignInSteps) {
    const int before = notified->count();
    // Not staying signed in still stores the token, which other processes of the user need. The
    // session_ephemeral mark beside it is what makes the next start of the main process end the
    // session.
    await(state->login(kAlice.loginId, kAlice.password, QStringLiteral("c1"), /*staySignedIn=*/false));
    ASSERT_TRUE(state->me());
    EXPECT_EQ(state->me()->id, kAlice.id);
    EXPECT_GT(notified->count(), before);
    ASSERT_TRUE(api.token);
    // The token must agree in three places: the server knows it as this user's, the client sends
    // it and the store keeps it for other processes.
    EXPECT_EQ(server.userForToken(*api.token), kAlice.id);
    EXPECT_EQ(secureStore->value("session_token"), api.token);
    EXPECT_EQ(secureStore->value("session_ephemeral"), "true");
    EXPECT_EQ(secureStore->value("auto_login"), "false");
    EXPECT_EQ(secureStore->value("last_login_id"), "alice");
    EXPECT_EQ(secureStore->value("login_company"), "c1");
    const User stored =
        User::fromJson(QJsonDocument::fromJson(secureStore->value("session_user")->toUtf8()).object());
    EXPECT_EQ(stored.id, kAlice.id);
    // The sign-in steps: cache open, idle watch running.
    EXPECT_TRUE(state->store);
    EXPECT_TRUE(state->idleTimer.active());
    EXPECT_TRUE(log.mentions("session: signing in to " + server.baseUrl()));
    // The log may name the server but must not contain the password.
    EXPECT_FALSE(log.mentions(kAlice.password));

    // Signing in again, keeping the sign-in this time, forgets the ephemeral mark.
    await(state->logout());
    // The first sign-in left an ephemeral mark and auto_login "false". If the mark outlived this
    // one, the next start would end a session the user chose to keep.
    await(state->login(kAlice.loginId, kAlice.password, std::nullopt, /*staySignedIn=*/true));
    EXPECT_FALSE(secureStore->value("session_ephemeral"));
    EXPECT_EQ(secureStore->value("auto_login"), "true");
    EXPECT_EQ(secureStore->value("login_company"), "c1"); // kept from before: no company this time
}

TEST_F(SessionTest, AWrongPasswordStoresNothingAndReachesTheCaller) {
    // Clears what the setup may have written, so any "write:" entry afterwards comes from the
    // refused sign-in.
    secureStore->clearJournal();
    try {
        await(state->login(kAlice.loginId, "wrong", std::nullopt, true));
        // Without this line a sign-in that wrongly succeeded would leave the try block quietly.
        // The exception is caught by hand because its code is checked as well.
        ADD_FAILURE() << "no failure";
    } catch (const ApiException& e) {
        EXPECT_EQ(e.code(), "invalid_credentials");
    }
    EXPECT_FALSE(state->me());
    EXPECT_FALSE(api.token);
    EXPECT_TRUE(secureStore->journal().filter("write:").isEmpty());
    EXPECT_FALSE(log.mentions("wrong"));
}

TEST_F(SessionTest, AUserWhoMustChangeThePasswordGetsNoSignInStepsUntilTheChange) {
    // Set on the server before signing in, so the new session starts with the change pending.
    server.data().userMut(kAlice.id)->insert("must_change_password", true);
    signIn();
    EXPECT_TRUE(state->me()->mustChangePassword);
    EXPECT_FALSE(state->store);
    EXPECT_FALSE(state->idleTimer.active());
    // Gives requests that should not happen the time to show up; a count of zero taken at once
    // would prove little.
    settle();
    EXPECT_EQ(callsTo("GET", "/api/v1/conversations"), 0);
    EXPECT_EQ(callsTo("POST", "/api/v1/ws-ticket"), 0);

    // The change has to run the withheld steps itself, as no second sign-in follows: the cache
    // opens, the idle watch starts and the conversation list is fetched.
    await(state->changePassword(kAlice.password, "a-much-longer-secret"));
    EXPECT_FALSE(state->me()->mustChangePassword);
    EXPECT_TRUE(state->store);
    EXPECT_TRUE(state->idleTimer.active());
    EXPECT_TRUE(waitFor([&] { return callsTo("GET", "/api/v1/conversations") >= 1; }));
    EXPECT_FALSE(log.mentions("a-much-longer-secret"));
}

TEST_F(SessionTest, TheCachedListShowsBeforeTheServerAnswers) {
    // A list cached by an earlier run of this user.
    {
        // Opened for the same user and with the same secure store as the sign-in below, and closed
        // before it, so the state opens the file itself and finds the list there.
        auto cache = await(openDefaultMessageStore(secureStore, kAlice.id));
        ConversationSummary cached;
        cached.id = "cached-room";
        cached.kind = "group";
        cached.title = "From the cache";
        cached.memberCount = 2;
        cached.updatedAt = Clock::current().now();
        cache->saveConversations({cached});
        cache->close();
    }
    // With the server's list held back for 60 seconds, the one conversation seen after signing in
    // can only come from the cache.
    server.delayNext("GET", "/api/v1/conversations", Millis(60'000));
    signIn();
    EXPECT_FALSE(log.mentions("message store read failed"));
    ASSERT_EQ(state->conversations.size(), 1);
    EXPECT_EQ(state->conversations.first().id, "cached-room");
    advance(Millis(60'000)); // the server's answer, so nothing is left waiting
}

TEST_F(SessionTest, ACacheThatCannotOpenOnlyCostsTheCache) {
    // A data folder that is a file: no cache can be made below it.
    QFile blocker(dataDir.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Set before signing in, because the cache is opened during the sign-in steps. Only the cache
    // may be lost: the idle watch must still start.
    qputenv("LOCALAPPDATA", dataDir.filePath("blocked").toLocal8Bit());
    signIn();
    EXPECT_FALSE(state->store);
    EXPECT_TRUE(state->idleTimer.active());
    EXPECT_TRUE(log.mentions("message store unavailable: "));
}

// ---- Signing out and clearing -----------------------------------------------------------------------------

TEST_F(SessionTest, SignOutClearsTheKeysForASecondStateOnTheSameStore) {
    signIn();
    // A window process of the same user, started while signed in, restores the same session.
    TestAppState& window = otherProcess();
    await(window.restore());
    ASSERT_TRUE(window.me());

    // A plain sign-in does not leave these keys, so they are written by hand. Without them, the
    // check that the lock and PIN keys are gone would pass without testing anything.
    secureStore->setValue("session_locked", "true");
    secureStore->setValue("pin_hash", "h");
    secureStore->setValue("pin_salt", "s");
    secureStore->setValue("pin_failures", "3");
    secureStore->setValue("theme_mode", "dark");
    await(state->logout());

    EXPECT_FALSE(state->me());
    EXPECT_TRUE(storedSessionKeys().isEmpty());
    // Kept: the server, the device settings and the remembered sign-in choices.
    EXPECT_EQ(secureStore->value("theme_mode"), "dark");
    EXPECT_EQ(secureStore->value("last_login_id"), "alice");
    EXPECT_EQ(secureStore->value("auto_login"), "true");
    // Signing out must delete the cache file and not merely close it, or the messages would stay
    // on the disk.
    EXPECT_FALSE(QFileInfo::exists(defaultMessageStorePath()));
    EXPECT_EQ(callsTo("POST", "/api/v1/auth/logout"), 1);

    // The next process of that user finds no session.
    TestAppState& next = otherProcess();
    // A session_locked key left behind would show here as a locked state without a user.
    await(next.restore());
    EXPECT_FALSE(next.me());
    EXPECT_FALSE(next.locked);
}

TEST_F(SessionTest, ClearingEmptiesTheSessionInMemory) {
    signInSettled();
    // Each field gets a value that differs from its empty state, so the checks after signing out
    // prove that it was reset. The last three assignments are the opposite: their values must
    // survive, as they do not belong to the session. A new field that holds a user's data should
    // be added to both halves.
    state->drafts.insert("r1", ChatDraft{"unsent", std::nullopt, {}});
    state->memberLists.insert("r1", {});
    state->pictureCache.insert("user:u2", {1, "png"});
    state->fileSizes.insert("f1", 10);
    state->gwMuted = {"mail"};
    state->ssoUsed = true;
    state->ssoNoticeShown = true;
    state->openConversationId = "r1";
    state->locked = true;
    state->pinSet = true;
    state->pinRequiredAtStart = true;
    state->retentionNotice = RetentionNotice{30, std::nullopt};
    state->remoteSupportAllowed = true;
    state->updateRequired = true;

    await(state->logout());
    EXPECT_FALSE(state->me());
    EXPECT_TRUE(state->conversations.isEmpty());
    EXPECT_TRUE(state->drafts.isEmpty());
    EXPECT_TRUE(state->memberLists.isEmpty());
    EXPECT_TRUE(state->logs.isEmpty());
    EXPECT_TRUE(state->pictureCache.isEmpty());
    EXPECT_TRUE(state->fileSizes.isEmpty());
    EXPECT_TRUE(state->fileDownloads.isEmpty());
    EXPECT_TRUE(state->gwMuted.isEmpty());
    EXPECT_FALSE(state->ssoUsed);
    EXPECT_FALSE(state->ssoNoticeShown);
    EXPECT_FALSE(state->openConversationId);
    EXPECT_FALSE(state->locked);
    EXPECT_FALSE(state->pinSet);
    EXPECT_FALSE(state->pinRequiredAtStart);
    EXPECT_FALSE(state->idleTimer.active());
    EXPECT_FALSE(state->store);
    EXPECT_EQ(state->connectionStatus, ConnectionStatus::offline);
    EXPECT_FALSE(state->socket);
    // Kept.
    EXPECT_TRUE(state->retentionNotice);
    EXPECT_TRUE(state->remoteSupportAllowed);
    EXPECT_TRUE(state->updateRequired);
    EXPECT_EQ(api.apiBase, server.baseUrl());
}

TEST_F(SessionTest, ClearingTheSessionGoesOnWhateverFails) {
    // Where the message cache file belongs, a folder: the cache can neither open nor be deleted.
    ASSERT_TRUE(QDir().mkpath(defaultMessageStorePath()));
    signInSettled();
    state->locked = true;
    state->pinSet = true;
    state->pinRequiredAtStart = true;
    // Switched on only around the sign-out, so the sign-in still works and every key removal
    // fails. What is kept in memory must be cleared all the same, or the user would seem signed in
    // because of a storage error.
    secureStore->setFailing(true);
    await(state->logout());
    secureStore->setFailing(false);

    EXPECT_FALSE(state->me());
    EXPECT_FALSE(api.token);
    EXPECT_FALSE(state->locked);
    EXPECT_FALSE(state->pinSet);
    EXPECT_FALSE(state->pinRequiredAtStart);
    EXPECT_FALSE(state->idleTimer.active());
    EXPECT_EQ(state->connectionStatus, ConnectionStatus::offline);
    EXPECT_TRUE(log.mentions("message store not erased: "));
    // Each key that could not be deleted is named; the next one is still tried.
    for (const QString& k : kSessionKeys)
        EXPECT_TRUE(log.mentions("session key not removed: " + k + " SecureStoreException"))
            << k.toStdString();
}

TEST_F(SessionTest, SignOutWithoutAServerStillClearsTheLocalSession) {
    signIn();
    // The server both drops its open connections and refuses the sign-out request; neither may
    // keep the local session alive.
    server.cutConnections();
    server.failNext("POST", "/api/v1/auth/logout", 500, "internal");
    await(state->logout());
    EXPECT_FALSE(state->me());
    EXPECT_TRUE(storedSessionKeys().isEmpty());
}

TEST_F(SessionTest, SignOutTwiceMakesOneServerCall) {
    signInSettled();
    server.delayNext("POST", "/api/v1/auth/logout", Millis(1000));
    auto first = startCall(state->logout());
    auto second = startCall(state->logout());
    // The second call has to finish while the first is still held at the server. Time is moved on
    // only afterwards, so a second call that waited for the first would fail here.
    ASSERT_TRUE(waitFor([&] { return second->done; }));
    ASSERT_TRUE(waitFor([&] { return callsTo("POST", "/api/v1/auth/logout") == 1; }));
    advance(Millis(1000));
    ASSERT_TRUE(waitFor([&] { return first->done; }));
    EXPECT_FALSE(first->error);
    EXPECT_FALSE(second->error);
    await(state->logout()); // and once more, already signed out
    settle();
    EXPECT_FALSE(state->me());
    EXPECT_EQ(callsTo("POST", "/api/v1/auth/logout"), 1);
    EXPECT_TRUE(storedSessionKeys().isEmpty());
}

TEST_F(SessionTest, ALostSessionClearsAndNotifies) {
    signIn();
    // Copied, because api.token is emptied when the session is cleared.
    const QString token = *api.token;
    server.revokeToken(token);
    const int before = notified->count();
    await(state->refreshUser()); // answered 401: the client reports the lost session
    // The clearing may still be running when refreshUser() returns, so its effects are waited for,
    // first in memory and then in the store.
    ASSERT_TRUE(waitFor([&] { return !state->me() && notified->count() > before; }));
    EXPECT_TRUE(waitFor([&] { return storedSessionKeys().isEmpty(); }));
    EXPECT_FALSE(api.token);
}

TEST_F(SessionTest, ALateRefusalOfAnEarlierSessionLeavesTheNewSessionAlone) {
    signInSettled();
    const QString first = *api.token;
    // A request of the first session, held at the server.
    const qsizetype asked = callsTo("GET", "/api/v1/me");
    server.delayNext("GET", "/api/v1/me", Millis(1000));
    auto refreshing = startCall(state->refreshUser());
    ASSERT_TRUE(waitFor([&] { return callsTo("GET", "/api/v1/me") == asked + 1; }));
    // Signed out (the server forgets the first token) and in again before it is answered.
    await(state->logout());
    signInSettled();
    const QString second = *api.token;
    // The test depends on this: with equal tokens the late refusal would rightly count against the
    // new session.
    ASSERT_NE(first, second);

    const int before = notified->count();
    advance(Millis(1000)); // now answered 401, for the first token
    ASSERT_TRUE(waitFor([&] { return refreshing->done; }));
    settle(100);
    // Proves that the refusal did arrive; without it, an unchanged session would say nothing about
    // how the refusal is handled.
    EXPECT_TRUE(log.mentions("api: 401 unauthorized /api/v1/me"));
    ASSERT_TRUE(state->me());
    EXPECT_EQ(state->me()->id, kAlice.id);
    EXPECT_EQ(api.token, second);
    EXPECT_EQ(secureStore->value("session_token"), second);
    EXPECT_TRUE(secureStore->value("session_user"));
    EXPECT_TRUE(state->store);
    EXPECT_TRUE(state->idleTimer.active());
    EXPECT_EQ(state->connectionStatus, ConnectionStatus::online);
    // No notification at all may follow the late refusal, so a session that was cleared and
    // quickly rebuilt would be noticed too.
    EXPECT_EQ(notified->count(), before);

    // A refusal of the current token still ends the session.
    server.revokeToken(second);
    await(state->refreshUser());
    ASSERT_TRUE(waitFor([&] { return !state->me() && notified->count() > before; }));
    EXPECT_TRUE(waitFor([&] { return storedSessionKeys().isEmpty(); }));
    EXPECT_FALSE(api.token);
}

TEST_F(SessionTest, OnlyARefusalOfTheCurrentTokenEndsTheSession) {
    signInSettled();
    const QString current = *api.token;
    // The rows share one signed-in state, so the row that ends the session has to come last.
    const struct {
        const char* name;
        std::optional<QString> sentToken;
        bool ends;
    } cases[] = {
        {"sent without a token", std::nullopt, false},
        {"an earlier session's token", QStringLiteral("an-earlier-token"), false},
        {"the current token", current, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Called directly with the token the refused request had carried. Comparing that token
        // with the current one decides the outcome, so a request sent without a token ends
        // nothing.
        api.onSessionLost(c.sentToken);
        if (c.ends)
            ASSERT_TRUE(waitFor([&] { return !state->me() && !secureStore->value("session_token"); }));
        else
            settle(100);
        EXPECT_EQ(!state->me(), c.ends);
        EXPECT_EQ(!secureStore->value("session_token"), c.ends);
        EXPECT_EQ(!api.token, c.ends);
    }
}

TEST_F(SessionTest, TheSessionLostDuringSignInEndsSignedOut) {
    // The sign-in's first step that reaches the server with the new token finds it refused.
    server.delayNext("POST", "/api/v1/auth/login", Millis(500));
    // Started without waiting, so that clearSession() can run while the answer is held at the
    // server. The login then succeeds for a state that has been cleared in the meantime, and its
    // result must be dropped without an error.
    auto signingIn = startCall(state->login(kAlice.loginId, kAlice.password, std::nullopt, true));
    ASSERT_TRUE(waitFor([&] { return callsTo("POST", "/api/v1/auth/login") == 1; }));
    // Meanwhile another call of the old session is refused, which clears the session.
    await(state->clearSession());
    advance(Millis(500));
    ASSERT_TRUE(waitFor([&] { return signingIn->done; }));
    settle();
    EXPECT_FALSE(signingIn->error);
    EXPECT_FALSE(state->me());
    EXPECT_FALSE(api.token);
    EXPECT_TRUE(storedSessionKeys().isEmpty());
    EXPECT_FALSE(state->idleTimer.active());
    // No token was held when the session was cleared, so there was nothing to sign out of on the
    // server. The missing ticket request shows that the dropped sign-in did not go on to connect.
    EXPECT_EQ(callsTo("POST", "/api/v1/auth/logout"), 0);
    EXPECT_EQ(callsTo("POST", "/api/v1/ws-ticket"), 0);
}

TEST_F(SessionTest, AProfileRefreshAnsweredAfterSignOutDoesNotBringTheUserBack) {
    signInSettled();
    const qsizetype asked = callsTo("GET", "/api/v1/me");
    server.delayNext("GET", "/api/v1/me", Millis(1000));
    auto refreshing = startCall(state->refreshUser());
    ASSERT_TRUE(waitFor([&] { return callsTo("GET", "/api/v1/me") == asked + 1; }));
    await(state->logout());
    advance(Millis(1000));
    ASSERT_TRUE(waitFor([&] { return refreshing->done; }));
    EXPECT_FALSE(state->me());
    // The store matters as much as memory: a record written by the late refresh would leave a
    // user's data behind after signing out.
    EXPECT_FALSE(secureStore->value("session_user"));
}

TEST_F(SessionTest, AProfileRefreshStoresTheNewRecord) {
    signIn();
    // Changed only on the server, so the new name can reach the state and the store only through
    // the refresh.
    server.data().userMut(kAlice.id)->insert("display_name", "Alice Renamed");
    const int before = notified->count();
    await(state->refreshUser());
    EXPECT_EQ(state->me()->displayName, "Alice Renamed");
    EXPECT_TRUE(secureStore->value("session_user")->contains("Alice Renamed"));
    EXPECT_GT(notified->count(), before);
}

TEST_F(SessionTest, AFailedProfileRefreshChangesNothing) {
    signInSettled();
    // Copies are taken of both the record in memory and the stored text, as a failed refresh may
    // alter neither. The number of notifications must stay the same too, since nothing changed for
    // a listener to show.
    const User before = *state->me();
    const QString storedBefore = *secureStore->value("session_user");
    const int notifications = notified->count();
    server.failNext("GET", "/api/v1/me", 503, "unavailable");
    await(state->refreshUser());
    EXPECT_EQ(*state->me(), before);
    EXPECT_EQ(secureStore->value("session_user"), storedBefore);
    EXPECT_EQ(notified->count(), notifications);
    EXPECT_TRUE(log.mentions("profile refresh failed: ApiException"));
}

// ---- Servers ------------------------------------------------------------------------------------------

TEST_F(SessionTest, ConnectingToAServerStoresItsAddresses) {
    api.apiBase.clear();
    // Entered without a scheme, to show that two forms are kept: serverAddress holds the text as
    // typed, while apiBase holds the full address that requests use.
    const QString entered = "127.0.0.1:" + QString::number(server.port());
    await(state->connectServer(entered));
    EXPECT_EQ(api.apiBase, server.baseUrl());
    EXPECT_EQ(state->serverAddress, entered);
    EXPECT_EQ(secureStore->value("server_api_base"), server.baseUrl());
    EXPECT_EQ(secureStore->value("server_address"), entered);
}

TEST_F(SessionTest, SwitchingServersClearsTheSessionAndTheRememberedSignIn) {
    // Signs in with a company so that login_company exists and its removal can be seen.
    await(state->login(kAlice.loginId, kAlice.password, QStringLiteral("c1"), true));
    fake::FakeServer other;
    ASSERT_TRUE(other.start());
    const QString entered = "127.0.0.1:" + QString::number(other.port());
    await(state->switchServer(entered));
    EXPECT_FALSE(state->me());
    EXPECT_TRUE(storedSessionKeys().isEmpty());
    // Unlike a plain sign-out, which keeps the remembered sign-in, a switch drops it: the login
    // name and company belong to the server being left.
    EXPECT_FALSE(secureStore->value("last_login_id"));
    EXPECT_FALSE(secureStore->value("login_company"));
    EXPECT_EQ(api.apiBase, other.baseUrl());
    EXPECT_EQ(secureStore->value("server_api_base"), other.baseUrl());
    EXPECT_EQ(secureStore->value("server_address"), entered);
}

TEST_F(SessionTest, ASwitchWhoseDiscoveryFailsLeavesTheSessionUntouched) {
    signIn();
    const QString token = *api.token;
    // The new server has to be found before anything of the old session is cleared. In the reverse
    // order, a mistyped address would sign the user out and leave no server to return to.
    EXPECT_THROW(await(state->switchServer("http://127.0.0.1:1")), ServerAddressException);
    EXPECT_TRUE(state->me());
    EXPECT_EQ(api.token, token);
    EXPECT_EQ(secureStore->value("session_token"), token);
    EXPECT_EQ(secureStore->value("last_login_id"), "alice");
    EXPECT_EQ(api.apiBase, server.baseUrl());
}

// ---- The cache read -------------------------------------------------------------------------------------

class FailingCache final : public MessageStore {
public:
    // Only the two reads of latest() and conversations() throw; the other methods do nothing, so a
    // logged failure can come only from a read.
    void dropBefore(const QString&, qint64) override {}
    void forget(const QString&) override {}
    void retain(const QSet<QString>&) override {}
    void saveConversations(const QList<ConversationSummary>&) override {}
    void save(const QString&, const QList<Message>&, qint64) override {}
    QList<Message> latest(const QString&) override {
        throw SqliteException(11, "database disk image is malformed");
    }
    QList<Message> older(const QString&, qint64) override { return {}; }
    QList<ConversationSummary> conversations() override { throw SqliteException(11, "malformed"); }
    void close() override {}
};

TEST_F(SessionTest, TheCacheReadAnswersEmptyWithoutACacheOrWhenTheReadFails) {
    // The read is passed in as a function, so stored() can skip it when there is no cache and
    // catch what it throws when there is one. Nobody has signed in here, so the first check runs
    // without a cache.
    auto latest = [](MessageStore& cache) { return cache.latest("r1"); };
    EXPECT_TRUE(state->stored(latest).isEmpty());
    state->store = std::make_shared<FailingCache>();
    EXPECT_TRUE(state->stored(latest).isEmpty());
    EXPECT_TRUE(log.mentions("message store read failed: SqliteException"));
    state->store.reset();
}

} // namespace
} // namespace velmora
