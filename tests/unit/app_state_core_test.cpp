// The state object itself: notification, event streams, the client's callbacks, the signed-in user's
// setter, drafts and disposal.

#include "app_state.h"

#include "api_fixture.h"
#include "http_client_io.h"
#include "secure_store.h"
#include "test_shell_hooks.h"
#include "test_support.h"
#include "virtual_time.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonObject>
#include <QSignalSpy>
#include <QUrl>
#include <QWebSocket>

namespace velmora {
namespace {

using test::await;

// Delivers everything queued on the event loop.
void flush() {
    // Posted events go out first, then whatever else the loop has ready. One call is one round: a
    // test whose listeners queue more work flushes again instead of relying on a single pass.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Lets a test install the session-clearing step.
class TestState : public AppState {
public:
    using AppState::AppState;
    using AppState::clearSessionStep;
};

// A change notifier with a check, as the updater of an installed copy is.
class CoreFakeUpdater : public QObject {
    Q_OBJECT
public:
    int checks = 0;
    // A QCoro task runs as soon as it is called, up to its first suspension. This one has none, so
    // the count is already raised when the call returns, even if the caller drops the task.
    QCoro::Task<> check() {
        ++checks;
        co_return;
    }
signals:
    // setUpdater ties this signal to the state's own notification, so emitting it by hand stands
    // for progress in the updater.
    void changed();
};

// Members are destroyed in reverse order: the spy goes first, then the state, then the store and
// client it was built from. A new member that the state depends on belongs above it.
class AppStateCoreTest : public ::testing::Test {
protected:
    ApiClient api{createHttpClient()};
    std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
    TestState state{api, store};
    // Counts from here on; anything emitted while the state was being constructed is not included,
    // so tests start from zero.
    QSignalSpy notified{&state, &AppState::changed};
};

// ---- Notification ---------------------------------------------------------------------------------------

TEST_F(AppStateCoreTest, AChangeOutsideARefreshNotifiesAtOnce) {
    // No RefreshScope is alive, so the signal comes inside the call. That is why the counts are
    // checked without a flush between them.
    state.notifyListeners();
    EXPECT_EQ(notified.count(), 1);
    state.notifyListeners();
    EXPECT_EQ(notified.count(), 2);
}

TEST_F(AppStateCoreTest, ChangesDuringARefreshBecomeOneNotificationAfterIt) {
    {
        // The scope is built without naming a state; its lifetime alone marks the refresh. The
        // inner braces of this test exist to end it at a chosen point.
        AppState::RefreshScope refreshing;
        state.notifyListeners();
        state.notifyListeners();
        state.notifyListeners();
        EXPECT_EQ(notified.count(), 0);
        // This flag is the visible sign that a delivery is owed. It stays set past the end of the
        // scope and is cleared when the delivery runs.
        EXPECT_TRUE(state.notifyScheduled);
    }
    // Delivered from the event loop, not inside the closing view.
    EXPECT_EQ(notified.count(), 0);
    flush();
    EXPECT_EQ(notified.count(), 1);
    EXPECT_FALSE(state.notifyScheduled);
    // A second flush shows that the three calls queued one delivery and not three: a leftover one
    // would raise the count to 2 here.
    flush();
    EXPECT_EQ(notified.count(), 1);

    // Between refreshes a change notifies at once again.
    state.notifyListeners();
    EXPECT_EQ(notified.count(), 2);
}

TEST_F(AppStateCoreTest, NestedRefreshesDeliverOnlyAfterTheOutermost) {
    // A second state on the same client and store shows that deliveries are owed per state: both
    // change under the same outer scope, and each notifies once for itself.
    TestState other{api, store};
    QSignalSpy otherNotified{&other, &AppState::changed};
    {
        AppState::RefreshScope outer;
        {
            AppState::RefreshScope inner;
            state.notifyListeners();
        }
        // The inner scope has ended but the outer one is still open, so even a running event loop
        // must deliver nothing yet.
        flush();
        EXPECT_EQ(notified.count(), 0);
        other.notifyListeners();
        // This change joins the one made in the inner scope, so the total for this state after the
        // outer scope ends is 1, not 2.
        state.notifyListeners();
    }
    flush();
    EXPECT_EQ(notified.count(), 1);
    EXPECT_EQ(otherNotified.count(), 1);
}

TEST_F(AppStateCoreTest, NothingIsNotifiedAfterDispose) {
    {
        AppState::RefreshScope refreshing;
        state.notifyListeners();
        // Disposal comes while a notification is owed and the scope is still open, so the closing
        // scope meets a state that is already disposed.
        state.dispose();
    }
    QSignalSpy late{&state, &AppState::changed}; // a listener added after disposal hears nothing either
    flush();
    EXPECT_FALSE(state.notifyScheduled); // the pending delivery ran, silently
    state.notifyListeners();
    flush();
    EXPECT_EQ(notified.count(), 0);
    EXPECT_EQ(late.count(), 0);
}

TEST_F(AppStateCoreTest, AStateDestroyedWithANotificationPendingIsSkipped) {
    // Held by pointer so that it can be destroyed inside the scope, which the fixture's own state
    // cannot.
    auto doomed = std::make_unique<TestState>(api, store);
    {
        AppState::RefreshScope refreshing;
        doomed->notifyListeners();
        // The scope ends right after this. Whatever it remembered about the state must notice the
        // destruction and not follow a stale pointer.
        doomed.reset();
    }
    flush(); // must not touch the destroyed state (ASan would tell)
    SUCCEED();
}

// ---- Event streams --------------------------------------------------------------------------------------

TEST_F(AppStateCoreTest, EveryStreamDeliversAfterTheRaiserReturns) {
    Message message;
    message.conversationId = QStringLiteral("r1");
    message.seq = 7;
    QStringList heard;
    QObject::connect(&state, &AppState::announcements, [&](const Message& m) {
        // Text and number are joined without a space, so r1 with seq 7 is heard as "announce r17",
        // and the jump to r3 at 42 below as "jump r342".
        heard << "announce " + m.conversationId + QString::number(m.seq);
    });
    QObject::connect(&state, &AppState::openRequests, [&](const QString& id) { heard << "open " + id; });
    QObject::connect(&state, &AppState::switcherRequests, [&] { heard << QStringLiteral("switcher"); });
    QObject::connect(&state, &AppState::jumpRequests,
                     [&](const QString& id, qint64 seq) { heard << "jump " + id + QString::number(seq); });
    QObject::connect(&state, &AppState::boardChanges, [&](const QString& id) { heard << "board " + id; });
    // The payload travels as a QVariant; the listener has to turn it back into a JSON object
    // before it can read a key from it.
    QObject::connect(&state, &AppState::remoteEvents, [&](const QString& type, const QVariant& payload) {
        heard << type + u' ' + payload.toJsonObject().value("session_id").toString();
    });
    QObject::connect(&state, &AppState::removedConversations,
                     [&](const QString& id) { heard << "removed " + id; });

    // Seven different signals are raised in a row without the event loop running. The list
    // compared after the flush also fixes their order: they are heard in the order they were
    // raised, across streams.
    state.raiseAnnouncement(message);
    state.raiseOpenRequest(QStringLiteral("r2"));
    state.raiseSwitcherRequest();
    state.raiseJumpRequest(QStringLiteral("r3"), 42);
    state.raiseBoardChange(QStringLiteral("r4"));
    state.raiseRemoteEvent(QStringLiteral("remote.signal"), QVariant(QJsonObject{{"session_id", "s1"}}));
    state.raiseRemovedConversation(QStringLiteral("r5"));
    EXPECT_TRUE(heard.isEmpty());

    flush();
    EXPECT_EQ(heard, (QStringList{"announce r17", "open r2", "switcher", "jump r342", "board r4",
                                  "remote.signal s1", "removed r5"}));
}

TEST_F(AppStateCoreTest, AListenerThatRaisesAgainIsNotReentered) {
    int depth = 0;
    int maxDepth = 0;
    int heard = 0;
    QObject::connect(&state, &AppState::openRequests, [&](const QString&) {
        ++depth;
        // Were delivery direct, each raise would run inside the previous listener call and the
        // depth would reach 3. Queued delivery lets each call return first, so it stays at 1.
        maxDepth = std::max(maxDepth, depth);
        // The limit ends the chain: the first and second calls raise again, the third does not.
        if (++heard < 3)
            state.raiseOpenRequest(QStringLiteral("again"));
        --depth;
    });
    state.raiseOpenRequest(QStringLiteral("r1"));
    // Each repeat is queued by the listener before it. Three flushes leave room for all three
    // calls even if one flush delivers just one of them.
    flush();
    flush();
    flush();
    EXPECT_EQ(heard, 3);
    EXPECT_EQ(maxDepth, 1);
}

TEST_F(AppStateCoreTest, StreamsAreSilentAfterDispose) {
    state.raiseBoardChange(QStringLiteral("queued before"));
    state.dispose();
    // Attached after disposal but before the flush, so it would catch both the change queued
    // earlier and the one raised next.
    QSignalSpy boards{&state, &AppState::boardChanges};
    state.raiseBoardChange(QStringLiteral("raised after"));
    flush();
    EXPECT_EQ(boards.count(), 0);
}

// ---- The client's callbacks -----------------------------------------------------------------------------

class AppStateServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The address is known only once the server has started, so this comes before the client
        // is pointed at it. A failed assertion in SetUp also keeps the test body from running.
        ASSERT_TRUE(server.start());
        api.apiBase = server.baseUrl();
        api.token = server.issueToken(QStringLiteral("u1"));
    }
    // Answers the next GET /me with an error carrying this status and code; the call fails.
    void refuseMe(int status, const QString& code) {
        // Arms one refusal, which the call below uses up. Each further refusal needs its own call
        // of this helper, as the tests that refuse twice do.
        server.failNext("GET", QStringLiteral("/api/v1/me"), status, code);
        // The caller still gets the exception; the state learns of the refusal separately, through
        // the callbacks it has on the client. Tests then look only at what the state did.
        EXPECT_THROW(await(api.me()), ApiException);
    }

    test::LogCapture log;
    fake::FakeServer server;
    ApiClient api{createHttpClient()};
    std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
    TestState state{api, store};
    QSignalSpy notified{&state, &AppState::changed};
};

TEST_F(AppStateServerTest, TwoUpdateRefusalsSetTheFlagNotifyAndCheckOnce) {
    CoreFakeUpdater updater;
    state.setUpdater(&updater);
    refuseMe(426, QStringLiteral("app_update_required"));
    refuseMe(426, QStringLiteral("app_update_required"));
    EXPECT_TRUE(state.updateRequired);
    // The second refusal finds the flag already set, so it neither notifies again nor starts
    // another check.
    EXPECT_EQ(notified.count(), 1);
    EXPECT_EQ(updater.checks, 1);
}

TEST_F(AppStateServerTest, AnUpdateRefusalWithoutAnUpdaterOnlySetsTheFlag) {
    refuseMe(426, QStringLiteral("app_update_required"));
    EXPECT_TRUE(state.updateRequired);
    EXPECT_EQ(notified.count(), 1);
}

TEST_F(AppStateServerTest, OtherRefusalsDoNotAskForAnUpdate) {
    // Neither status touches the flag: these errors concern the one request and are left to its
    // caller.
    refuseMe(400, QStringLiteral("bad_request"));
    refuseMe(403, QStringLiteral("forbidden"));
    EXPECT_FALSE(state.updateRequired);
    EXPECT_EQ(notified.count(), 0);
}

TEST_F(AppStateServerTest, ALostSessionIsClearedThenNotified) {
    int clears = 0;
    bool notifiedBeforeClearEnded = false;
    // The step is a coroutine that the state waits for. Recording the notification count inside it
    // tells whether listeners heard of the loss too early, while session data was still there.
    state.clearSessionStep = [&]() -> QCoro::Task<> {
        ++clears;
        notifiedBeforeClearEnded = notified.count() > 0;
        co_return;
    };
    // Both refusals carry status 401, so the error code has to decide. Going by status alone would
    // sign the user out over a mistyped password.
    refuseMe(401, QStringLiteral("invalid_credentials")); // a wrong password is no lost session
    EXPECT_EQ(clears, 0);
    refuseMe(401, QStringLiteral("unauthorized"));
    // Clearing and notifying may finish after the failed call has returned to the test, so the
    // test waits for the notification before it counts.
    EXPECT_TRUE(test::runUntil([&] { return notified.count() == 1; }));
    EXPECT_EQ(clears, 1);
    EXPECT_FALSE(notifiedBeforeClearEnded);
}

TEST_F(AppStateServerTest, ALostSessionAfterDisposeDoesNothing) {
    int clears = 0;
    state.clearSessionStep = [&]() -> QCoro::Task<> {
        ++clears;
        co_return;
    };
    state.dispose();
    refuseMe(401, QStringLiteral("unauthorized"));
    flush();
    EXPECT_EQ(clears, 0);
}

TEST_F(AppStateServerTest, AClientOutlivingItsStateNoLongerCallsIt) {
    // Built on the same client as the fixture's state and destroyed before any request, so both
    // refusals below reach a client that has already lost one of its states.
    auto shortLived = std::make_unique<TestState>(api, store);
    shortLived.reset();
    refuseMe(401, QStringLiteral("unauthorized"));
    refuseMe(426, QStringLiteral("app_update_required"));
    SUCCEED(); // ASan reports a call into the destroyed state
}

// ---- Updater --------------------------------------------------------------------------------------------

TEST_F(AppStateCoreTest, TheUpdaterSetterMovesTheNotificationToTheNewUpdater) {
    CoreFakeUpdater first;
    CoreFakeUpdater second;
    state.setUpdater(&first);
    EXPECT_EQ(notified.count(), 0); // setting it notifies nobody by itself
    EXPECT_EQ(state.updater<CoreFakeUpdater>(), &first);
    emit first.changed();
    EXPECT_EQ(notified.count(), 1);

    state.setUpdater(&second);
    // The replaced updater is still alive and can still emit; its connection must be gone or the
    // count would rise to 2 here.
    emit first.changed();
    EXPECT_EQ(notified.count(), 1);
    emit second.changed();
    EXPECT_EQ(notified.count(), 2);

    // A bare nullptr gives the template nothing to deduce its type from, so the type is spelled
    // out.
    state.setUpdater<CoreFakeUpdater>(nullptr);
    emit second.changed();
    EXPECT_EQ(notified.count(), 2);
    EXPECT_EQ(state.updater<CoreFakeUpdater>(), nullptr);
}

// ---- The signed-in user ---------------------------------------------------------------------------------

TEST_F(AppStateCoreTest, TheUserSetterKeepsThePollKeyOfTheSameUser) {
    User withKey;
    withKey.id = QStringLiteral("u1");
    withKey.pollKey = QStringLiteral("pk-1");
    // Same id but no key, as when the user's data comes from an answer that leaves the key out.
    User sameWithout = withKey.withPollKey(std::nullopt);
    sameWithout.displayName = QStringLiteral("Renamed");
    User otherWithout;
    otherWithout.id = QStringLiteral("u2");
    User sameNewKey = withKey.withPollKey(QStringLiteral("pk-2"));

    state.setMe(withKey);
    // The missing key is filled in from the user held before, because the ids match; the new
    // display name is still taken.
    state.setMe(sameWithout);
    ASSERT_TRUE(state.me());
    EXPECT_EQ(state.me()->displayName, QStringLiteral("Renamed"));
    EXPECT_EQ(state.me()->pollKey, QStringLiteral("pk-1"));

    // A key that is present wins over the held one: carrying over fills a gap and does not freeze
    // the value.
    state.setMe(sameNewKey);
    EXPECT_EQ(state.me()->pollKey, QStringLiteral("pk-2"));

    // Another id, so pk-1 or pk-2 must not be carried over: it belongs to u1.
    state.setMe(otherWithout);
    EXPECT_EQ(state.me()->id, QStringLiteral("u2"));
    EXPECT_EQ(state.me()->pollKey, std::nullopt);

    state.setMe(std::nullopt);
    EXPECT_FALSE(state.me());
    // None of the five setter calls notified. Callers that want listeners to see the new user have
    // to notify themselves.
    EXPECT_EQ(notified.count(), 0);
}

// ---- Drafts ---------------------------------------------------------------------------------------------

TEST_F(AppStateCoreTest, ADraftIsKeptOnlyWithTextOrAReplyTarget) {
    Message target;
    target.seq = 3;
    target.body = QStringLiteral("quoted");
    const struct {
        const char* name;
        ChatDraft draft;
        bool kept;
    } cases[] = {
        {"text only", ChatDraft{QStringLiteral("hello"), std::nullopt, {}}, true},
        {"reply target only", ChatDraft{QString(), target, {}}, true},
        {"empty", ChatDraft{}, false},
        {"only mentions", ChatDraft{QString(), std::nullopt, {Mention{"u2", "Alice Park"}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An older draft is put in place for each case, so a case that is not kept proves removal,
        // not just that nothing was added.
        state.drafts.insert(QStringLiteral("r1"), ChatDraft{QStringLiteral("older"), std::nullopt, {}});
        state.keepDraft(QStringLiteral("r1"), c.draft);
        EXPECT_EQ(state.drafts.contains(QStringLiteral("r1")), c.kept);
        if (c.kept) {
            EXPECT_EQ(state.drafts.value(QStringLiteral("r1")), c.draft);
        }
    }
    state.keepDraft(QStringLiteral("r2"), ChatDraft{QString(), target, {}});
    EXPECT_TRUE(state.drafts.value(QStringLiteral("r2")).text.isEmpty());
    EXPECT_EQ(state.drafts.value(QStringLiteral("r2")).replyTo, target);
}

// ---- Disposal -------------------------------------------------------------------------------------------

struct CacheToken {}; // stands in for an open message cache

// ---- Shell hooks ----------------------------------------------------------------------------------------

// A state whose process has no shell, or whose shell went: every hook does nothing and says so.
TEST_F(AppStateCoreTest, WithoutShellHooksEveryHookDoesNothingAndAnswersNo) {
    test::TestShellHooks hooks;
    int opened = 0;
    hooks.onOpenChatWindow = [&](const QString&) { ++opened; };
    // Answers yes, so a no from launchUrl below can only mean that the hooks were not asked.
    hooks.onLaunchUrl = [&](const QUrl&) { return true; };
    hooks.onQuit = [&] { ++opened; };
    for (const bool hadHooks : {false, true}) {
        SCOPED_TRACE(hadHooks ? "hooks set and unset again" : "no hooks ever set");
        if (hadHooks) {
            state.setShellHooks(&hooks);
            // Proves that the hooks worked while they were set. It also counts one opened window,
            // which is why the counter is reset after they are unset.
            ASSERT_TRUE(state.openChatWindow(QStringLiteral("r1")));
            state.setShellHooks(nullptr);
            opened = 0;
        }
        EXPECT_FALSE(state.shell().opensWindows());
        EXPECT_FALSE(state.shell().canQuit());
        EXPECT_FALSE(state.openChatWindow(QStringLiteral("r1")));
        EXPECT_FALSE(state.openMediaWindow(QStringLiteral("r1")));
        EXPECT_FALSE(state.isChatWindowOpen(QStringLiteral("r1")));
        EXPECT_FALSE(state.launchUrl(QUrl(QStringLiteral("https://example.com/"))));
        EXPECT_FALSE(state.reportActivity());
        EXPECT_EQ(state.clipboardImage(), std::nullopt);
        EXPECT_EQ(state.systemIdleTime(), std::nullopt);
        state.onQuit();
        await(state.onQuitForUpdate());
        EXPECT_EQ(opened, 0);
    }
}

// Activity is reported only when someone took the report: without a shell the report time stays unset.
TEST_F(AppStateCoreTest, ActivityWithNobodyToTellIsNotCountedAsReported) {
    // Whatever the initial value is, it serves as the reference: the checks only ask whether
    // noteActivity moved it.
    const QDateTime never = state.lastActivityReport;
    state.noteActivity();
    EXPECT_EQ(state.lastActivityReport, never);

    test::TestShellHooks hooks;
    int reports = 0;
    hooks.onReportActivity = [&] { ++reports; };
    state.setShellHooks(&hooks);
    state.noteActivity();
    EXPECT_EQ(reports, 1);
    EXPECT_NE(state.lastActivityReport, never);
    // The hooks are a local and die before the fixture's state does, so the state must let go of
    // them here.
    state.setShellHooks(nullptr);
}

TEST(AppStateDisposeTest, DisposeLetsGoOfTimersTypingMarksTheLinkAndTheCache) {
    // Has to exist before the first timer is made: Scheduler::current() and Clock::current() then
    // give the virtual ones, and the minute below passes without waiting.
    ScopedVirtualTime virtualTime;
    ApiClient api{createHttpClient()};
    AppState state{api, std::make_shared<MemorySecureStore>()};
    int fired = 0;
    // All timers and the link raise the same counter. Left running, the 60 seconds below would
    // fire this one four times and the three single shots once each, and the message would add one
    // more.
    state.idleTimer = Scheduler::current().periodic(Millis(15'000), [&] { ++fired; });
    state.reconnectTimer = Scheduler::current().singleShot(Millis(1'000), [&] { ++fired; });
    state.refreshTimer = Scheduler::current().singleShot(Millis(2'000), [&] { ++fired; });
    state.typingTimers[QStringLiteral("r1")][QStringLiteral("u2")] =
        Scheduler::current().singleShot(Millis(6'000), [&] { ++fired; });
    state.typingSentAt.insert(QStringLiteral("r1"), Clock::current().now());
    bool cacheReleased = false;
    CacheToken token;
    // Only the deleter matters here. The pointer is not a real store and must not be used as one;
    // the deleter records that the last owner let go and frees nothing.
    state.store = std::shared_ptr<MessageStore>(reinterpret_cast<MessageStore*>(&token),
                                                [&](MessageStore*) { cacheReleased = true; });
    // The QPointer does not own the link. It turns null when the link is deleted, which the last
    // check relies on.
    QPointer<QWebSocket> link = new QWebSocket;
    state.socket = link.data();
    state.socketSubscription.append(
        QObject::connect(link.data(), &QWebSocket::textMessageReceived, [&](const QString&) { ++fired; }));
    // Values other than those expected after disposal, so the checks below show a real reset.
    state.connectionStatus = ConnectionStatus::online;
    state.reconnectAttempts = 3;

    state.dispose();
    virtualTime.time.advance(Millis(60'000));
    // The link still exists here because its deletion is only queued. Emitting on it shows that
    // the listener was disconnected and did not merely lose its sender.
    emit link->textMessageReceived(QStringLiteral("{}"));

    EXPECT_TRUE(state.disposed);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(state.typingTimers.empty());
    EXPECT_TRUE(state.typingSentAt.isEmpty());
    EXPECT_TRUE(cacheReleased);
    EXPECT_FALSE(state.store);
    EXPECT_FALSE(state.socket);
    EXPECT_TRUE(state.socketSubscription.isEmpty());
    EXPECT_EQ(state.connectionStatus, ConnectionStatus::offline);
    EXPECT_EQ(state.reconnectAttempts, 0);
    // Runs the queued deletion by asking for that event type explicitly, as no event loop is
    // running that would get to it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(link.isNull()); // the state owned the link
}

} // namespace
} // namespace velmora

#include "app_state_core_test.moc"
