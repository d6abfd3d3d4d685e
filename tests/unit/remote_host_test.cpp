// The sharing side with a fake server, native side and connection, in virtual time.

#include "l10n.h"
#include "remote/remote_host.h"
#include "remote_fakes.h"
#include "spawn.h"
#include "test_support.h"
#include "virtual_time.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Connects a RemoteHost to the fakes and plays the server by calling the event handler the host
// registered. By default u3 is signed in, there is one primary monitor and no call is delayed, so
// a press or a pushed record has had its full effect when the call returns. Tests that need a
// moment in between set a delay first and then advance the virtual time.
class RemoteHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        api = std::make_shared<FakeApi>(log);
        native = std::make_shared<FakeNative>(log);
        native->screens = {{0, 0, 1920, 1080, true}};
        host = std::make_unique<RemoteHost>(
            api,
            [this](QObject*, RemoteHost::EventHandler h) {
                // The test calls this handler directly, so there is no real signal behind it and
                // an empty connection is enough as the answer.
                handler = std::move(h);
                return QMetaObject::Connection();
            },
            [this] { return me; }, native);
        // The settings are read when the host creates a connection, so shareDelay, shareFails and
        // capture have to be set before accept(). Changing them later affects the next connection
        // only.
        host->shareFactory = [this] {
            auto s = std::make_unique<FakeShare>(log);
            s->startDelay = shareDelay;
            s->failStart = shareFails;
            s->size = capture;
            // The host owns the connection; this list holds plain pointers in order of creation. A
            // pointer is good only as long as the host keeps the object, and last() is the newest
            // one.
            shares.append(s.get());
            return s;
        };
        host->onRequest = [this](const RemoteSession& r) { shown.append(r.id); };
        host->onCleared = [this] { ++cleared; };
    }

    RemoteSession record(const QString& id, const QString& status, const QString& control = "none") {
        RemoteSession s = FakeApi::base(id);
        s.status = status;
        s.control = control;
        // The expiry is taken from the virtual clock, 60 seconds after the moment the record is
        // made.
        s.expiresAt = Clock::current().now().addSecs(60);
        return s;
    }
    void push(const RemoteSession& s) { handler("remote.session", QVariant::fromValue(s)); }
    // The defaults are the viewer and the session that share() sets up; a test passes others to
    // play a stranger or another session.
    void relay(const QJsonObject& data, const QString& from = "u2", const QString& session = "r1") {
        handler("remote.signal",
                QVariant(QJsonObject{{"session_id", session}, {"from", from}, {"data", data}}));
    }
    void accept() { spawn(host->accept()); }
    // A request shown, accepted and shared.
    FakeShare* share() {
        // Needs the default zero delays: with a delayed accept, server list or start, the
        // expectation below would run too early.
        push(record("r1", "pending"));
        accept();
        EXPECT_TRUE(host->sharing());
        return shares.isEmpty() ? nullptr : shares.last();
    }
    void peer(const QVariantMap& m) { shares.last()->peer(m); }
    void control(const QString& word) { push(record("r1", "active", word)); }

    // Declared first and so destroyed last: the virtual time and the log are still there while the
    // host and the fakes holding references to the log go away.
    ScopedVirtualTime vt;
    Log log;
    std::shared_ptr<FakeApi> api;
    std::shared_ptr<FakeNative> native;
    RemoteHost::EventHandler handler;
    std::unique_ptr<RemoteHost> host;
    QList<FakeShare*> shares;
    // Empty means that nobody is signed in.
    std::optional<QString> me = QString("u3");
    QStringList shown;
    int cleared = 0;
    qint64 shareDelay = 0;
    bool shareFails = false;
    std::optional<QSize> capture;
};

const QVariantMap kMove{{"t", "move"}, {"x", 0.5}, {"y", 0.5}};

} // namespace

// The first pending request holds the prompt. A second record of the same id refreshes its data
// without announcing it again, which is why shown keeps a single "r1" although the name changes.
// Requests of another id, or aimed at another user, are passed over.
TEST_F(RemoteHostTest, RequestGating) {
    push(record("r1", "pending"));
    EXPECT_EQ(shown, QStringList{"r1"});
    RemoteSession other = record("r2", "pending");
    push(other);
    RemoteSession newer = record("r1", "pending");
    newer.requesterName = "Alice K.";
    push(newer);
    RemoteSession notMine = record("r3", "pending");
    notMine.targetId = "u9";
    push(notMine);
    EXPECT_EQ(shown, QStringList{"r1"});
    EXPECT_EQ(host->request()->id, "r1");
    EXPECT_EQ(host->request()->requesterName, "Alice K.");
    // The countdown reaching zero changes nothing; the expired record removes the request.
    vt.time.advance(Millis(70'000));
    // 70 seconds have passed and the record was good for 60, yet only the server's word takes the
    // prompt away.
    EXPECT_TRUE(host->request());
    // An expiry counts only for the request being shown, so that of r2 leaves r1 in place.
    push(record("r2", "expired"));
    EXPECT_TRUE(host->request());
    push(record("r1", "expired"));
    EXPECT_FALSE(host->request());
    EXPECT_EQ(cleared, 1);
    // Nobody signed in: nothing is shown.
    me.reset();
    push(record("r4", "pending"));
    EXPECT_FALSE(host->request());
}

TEST_F(RemoteHostTest, ActiveRecordBeforeTheAcceptAnswerKeepsThePrompt) {
    api->acceptDelay = 500;
    push(record("r1", "pending"));
    accept();
    // The server's event can overtake the answer to the accept call. The prompt has to survive it,
    // since the accept still under way is what clears the prompt and starts the sharing.
    push(record("r1", "active"));
    EXPECT_TRUE(host->request());
    spawn(host->accept()); // a second press while the first is under way
    vt.time.advance(Millis(500));
    EXPECT_FALSE(host->request());
    // One call for two presses: the second returned without asking the server.
    EXPECT_EQ(log.count("api.accept r1"), 1);
    EXPECT_TRUE(host->sharing());
}

TEST_F(RemoteHostTest, FailedAcceptClearsAndRejectTellsTheServer) {
    api->failAccept = true;
    push(record("r1", "pending"));
    accept();
    EXPECT_FALSE(host->request());
    EXPECT_FALSE(host->session());
    // The failed accept left neither request nor session behind, otherwise r2 would not be taken
    // up and there would be nothing to reject. Each of the two prompts is cleared once, which
    // makes 2.
    push(record("r2", "pending"));
    spawn(host->reject());
    EXPECT_FALSE(host->request());
    EXPECT_EQ(log.last(), "api.reject r2");
    EXPECT_EQ(cleared, 2);
}

TEST_F(RemoteHostTest, StartOrderWithThePrimaryThird) {
    // The primary monitor is at index 2, so both the native side and the connection have to start
    // with 2 rather than with the first of the list.
    native->screens = {{0, 0, 1280, 1024, false}, {1280, 0, 1280, 1024, false}, {2560, 0, 1920, 1080, true}};
    // The two waits of 100 ms split the start into stages: during the first no connection exists
    // yet, during the second it exists but its start has not finished. Signals arrive in both
    // stages.
    api->iceDelay = 100;
    shareDelay = 100;
    push(record("r1", "pending"));
    accept();
    // Signals before the connection exists wait, "ready" among them is dropped.
    relay({{"type", "candidate"}, {"candidate", "a"}});
    relay({{"type", "ready"}});
    vt.time.advance(Millis(100));
    relay({{"type", "answer"}, {"sdp", "x"}});
    relay({{"type", "candidate"}, {"candidate", "b"}});
    vt.time.advance(Millis(100));
    // The offer is posted from inside start, so it comes before the signals that waited. Those are
    // applied once start has finished, in order of arrival: candidate a from the first stage, then
    // the answer and candidate b from the second.
    EXPECT_EQ(log,
              (QStringList{"api.accept r1", "native.monitors", "native.setMonitor 2",
                           "native.showIndicator end", "api.ice r1", "share.start 2", "api.signal offer",
                           "share.signal candidatea", "share.signal answer", "share.signal candidateb"}));
    EXPECT_EQ(native->title, L10n::current().remoteBarSharing("Alice Kim"));
    // From now on signals go straight in, "ready" resends, and strangers are not heard.
    log.clear();
    relay({{"type", "ready"}});
    relay({{"type", "candidate"}, {"candidate", "c"}});
    // Three refusals: a sender who is not the requester, the requester under another session's id,
    // and the sharing user's own id.
    relay({{"type", "candidate"}, {"candidate", "x"}}, "u7");
    relay({{"type", "candidate"}, {"candidate", "y"}}, "u2", "r9");
    relay({{"type", "candidate"}, {"candidate", "z"}}, "u3");
    EXPECT_EQ(log, (QStringList{"share.resendOffer", "share.signal candidatec"}));
}

TEST_F(RemoteHostTest, NoMonitorsMeansOneScreenAndNoSwitch) {
    native->screens.clear();
    FakeShare* s = share();
    EXPECT_FALSE(log.join(";").contains("setMonitor"));
    EXPECT_TRUE(log.contains("share.start 0"));
    peer({{"t", "hello"}});
    ASSERT_EQ(s->sentOf("screens").size(), 1);
    // An empty monitor list is reported to the viewer as one screen with index 0, not as none.
    EXPECT_EQ(s->sentOf("screens")[0], (QJsonObject{{"t", "screens"}, {"count", 1}, {"current", 0}}));
    // With a count of 1, index 0 is already current and index 1 is out of range, so neither
    // reaches the connection.
    peer({{"t", "switch"}, {"index", 0}});
    peer({{"t", "switch"}, {"index", 1}});
    EXPECT_FALSE(log.join(";").contains("share.switch"));
    // Well past the three seconds after which the picture's size is compared with the monitors;
    // with no monitors there is nothing to set.
    vt.time.advance(Millis(5000));
    EXPECT_FALSE(log.join(";").contains("setMonitor"));
}

TEST_F(RemoteHostTest, EndWhileStartingLeavesNothingBehind) {
    api->iceDelay = 100;
    push(record("r1", "pending"));
    accept();
    // Runs while the list of servers is still awaited. When that answer comes 100 ms later, the
    // host has to notice that the session is gone and create no connection.
    spawn(host->end());
    vt.time.advance(Millis(100));
    EXPECT_TRUE(shares.isEmpty());
    EXPECT_FALSE(host->session());
    EXPECT_TRUE(log.contains("api.end r1"));
    EXPECT_TRUE(log.contains("native.hideIndicator"));

    // Ended while the connection starts: that connection is stopped.
    log.clear();
    api->iceDelay = 0;
    shareDelay = 100;
    push(record("r2", "pending"));
    accept();
    // The connection already exists here, because it is created before its delayed start is
    // awaited; ending now means stopping it.
    ASSERT_EQ(shares.size(), 1);
    push(record("r2", "ended")); // the viewer ended it: the server is told nothing
    vt.time.advance(Millis(100));
    EXPECT_TRUE(log.contains("share.stop"));
    EXPECT_FALSE(host->sharing());
    EXPECT_FALSE(log.contains("api.end r2"));
    // The repeated checks and the stats must not go on after the session; a timer left behind
    // would show up here.
    EXPECT_EQ(vt.time.pendingTimers(), 0);
}

TEST_F(RemoteHostTest, FailedStartEndsTheSession) {
    shareFails = true;
    push(record("r1", "pending"));
    accept();
    // The start failed after the connection was created, so it has to be stopped as well as the
    // session ended on the server.
    EXPECT_TRUE(log.contains("share.stop"));
    EXPECT_TRUE(log.contains("api.end r1"));
    EXPECT_FALSE(host->session());

    log.clear();
    shareFails = false;
    api->failIce = true;
    push(record("r2", "pending"));
    accept();
    EXPECT_TRUE(log.contains("api.end r2"));
    // The list of servers is fetched first, so its failure comes before any connection is made:
    // the one counted is still that of r1.
    EXPECT_EQ(shares.size(), 1);
}

TEST_F(RemoteHostTest, ControlAndTheBar) {
    FakeShare* s = share();
    control("requested");
    EXPECT_EQ(native->buttons, (QStringList{"grant", "decline", "end"}));
    EXPECT_EQ(native->title, L10n::current().remoteBarRequested("Alice Kim"));
    // Declining a request releases nothing and changes the bar at once.
    log.clear();
    // The delay opens a gap between the press and the server's answer, so the checks below show
    // what the host does without waiting for it.
    api->controlDelay = 100;
    native->onAction("decline");
    EXPECT_EQ(native->buttons, QStringList{"end"});
    EXPECT_EQ(log, (QStringList{"native.showIndicator end", "api.control none"}));
    vt.time.advance(Millis(100));

    // Granting is checked only after the answer, unlike declining and taking back, whose new bar
    // is expected at once.
    native->onAction("grant");
    vt.time.advance(Millis(100));
    EXPECT_EQ(native->buttons, (QStringList{"revoke", "end"}));
    EXPECT_EQ(native->title, L10n::current().remoteBarControlling("Alice Kim"));
    EXPECT_TRUE(host->controlGranted());
    // Taking control back lets go of held input before the server answers.
    log.clear();
    native->onAction("revoke");
    EXPECT_EQ(log, (QStringList{"native.releaseAll", "native.showIndicator end", "api.control none"}));
    EXPECT_FALSE(host->controlGranted());
    vt.time.advance(Millis(100));
    // An id that is no button of the bar. The session has to survive it, as the End below still
    // finds r1 to end.
    native->onAction("other");
    // The bar's End tells the server.
    native->onAction("end");
    EXPECT_TRUE(log.contains("share.stop"));
    EXPECT_TRUE(log.contains("api.end r1"));
    log.clear();
    // With no session left, a late press makes no call at all, not even one to hide the bar.
    native->onAction("end");
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(RemoteHostTest, InputPassesOnlyWhileGrantedAndNotSecure) {
    FakeShare* s = share();
    // Sent under "none" and then under "requested": asking for control is not yet having it.
    peer(kMove);
    control("requested");
    peer(kMove);
    EXPECT_TRUE(native->inputs.isEmpty());
    control("granted");
    peer(kMove);
    peer({{"t", "move"}, {"x", 2.0}, {"y", 0.5}});
    peer({{"t", "key"}, {"down", true}, {"vk", 20}});
    // Of the three messages only the first passes. An x of 2.0 lies outside 0 to 1, and 20 is not
    // among the virtual keys that are accepted.
    EXPECT_EQ(native->inputs, QList<QVariantMap>{kMove});

    native->secure = true;
    log.clear();
    // The secure desktop is looked at once a second, so 1000 ms is enough to notice a change. On
    // entering it the viewer is told, held input is let go and further input is dropped although
    // control stays granted.
    vt.time.advance(Millis(1000));
    EXPECT_EQ(s->sentOf("secure"), (QList<QJsonObject>{{{"t", "secure"}, {"on", true}}}));
    EXPECT_TRUE(log.contains("native.releaseAll"));
    peer(kMove);
    EXPECT_EQ(native->inputs.size(), 1);
    vt.time.advance(Millis(1000)); // unchanged: nothing more is sent
    EXPECT_EQ(s->sentOf("secure").size(), 1);
    native->secure = false;
    vt.time.advance(Millis(1000));
    EXPECT_EQ(s->sentOf("secure").last(), (QJsonObject{{"t", "secure"}, {"on", false}}));
    // Control was never taken away, so input passes again without a new grant.
    peer(kMove);
    EXPECT_EQ(native->inputs.size(), 2);
    // Going from granted to anything else releases held input.
    log.clear();
    control("none");
    EXPECT_EQ(log.first(), "native.releaseAll");
}

TEST_F(RemoteHostTest, SwitchingAndMonitorMatching) {
    // One monitor has the size 1920 x 1080 and two share 1280 x 1024, which gives the size
    // matching below one clear case and one ambiguous case.
    native->screens = {{0, 0, 1920, 1080, true}, {1920, 0, 1280, 1024, false}, {3200, 0, 1280, 1024, false}};
    capture = QSize(1920, 1080);
    FakeShare* s = share();
    log.clear();
    // Five requests without effect: the current screen, one past the last index 2, a negative
    // index, a number that is not of an integer type, and a text.
    peer({{"t", "switch"}, {"index", 0}});
    peer({{"t", "switch"}, {"index", 3}});
    peer({{"t", "switch"}, {"index", -1}});
    peer({{"t", "switch"}, {"index", 1.0}});
    peer({{"t", "switch"}, {"index", "1"}});
    EXPECT_TRUE(log.isEmpty());
    EXPECT_TRUE(s->sent.isEmpty());
    peer({{"t", "switch"}, {"index", qint64(1)}}); // control is "none": switching is still allowed
    // Held input is let go before the picture changes, so no key or button stays down across the
    // switch; the native rectangle follows after the connection has switched.
    EXPECT_EQ(log, (QStringList{"native.releaseAll", "share.switch 1", "native.setMonitor 1"}));
    EXPECT_EQ(s->sentOf("screens").last(), (QJsonObject{{"t", "screens"}, {"count", 3}, {"current", 1}}));
    EXPECT_EQ(host->screenIndex(), 1);

    // Three seconds later the picture is 1920 x 1080: exactly one monitor has that size.
    log.clear();
    s->size = QSize(1920, 1080);
    // 2999 ms and then 1 more pin the check to exactly 3000 ms after the switch.
    vt.time.advance(Millis(2999));
    EXPECT_TRUE(log.filter("setMonitor").isEmpty());
    vt.time.advance(Millis(1));
    EXPECT_EQ(log.filter("setMonitor"), QStringList{"native.setMonitor 0"});
    // Only the rectangle used for input was corrected to monitor 0; the index of the shared screen
    // stays what the viewer asked for.
    EXPECT_EQ(host->screenIndex(), 1);
    // Two monitors of the size: nothing changes.
    log.clear();
    peer({{"t", "switch"}, {"index", qint64(2)}});
    s->size = QSize(1280, 1024);
    // Switching on before the three seconds are over leaves the size to be judged for the latest
    // choice. 1280 x 1024 fits monitors 1 and 2 alike, so the log holds just the two calls made by
    // the switches.
    peer({{"t", "switch"}, {"index", qint64(0)}});
    s->size = QSize(1280, 1024);
    vt.time.advance(Millis(3000));
    EXPECT_EQ(log.filter("setMonitor"), (QStringList{"native.setMonitor 2", "native.setMonitor 0"}));
}

TEST_F(RemoteHostTest, StatsEveryTwoSecondsAndFailuresInChecksGoOn) {
    FakeShare* s = share();
    vt.time.advance(Millis(1999));
    EXPECT_TRUE(s->sentOf("stats").isEmpty());
    vt.time.advance(Millis(1));
    EXPECT_EQ(s->sentOf("stats").size(), 1);
    // From here the check of the secure desktop throws every time. Stats still go out at 4000 and
    // 6000 ms, which with the one at 2000 makes 3, and the sharing goes on.
    native->failSecure = true;
    vt.time.advance(Millis(4000));
    EXPECT_EQ(s->sentOf("stats").size(), 3);
    EXPECT_TRUE(host->sharing());
}

TEST_F(RemoteHostTest, AFailedConnectionEndsTheSession) {
    FakeShare* s = share();
    // Plays a connection that breaks after a good start; it is cleaned up like an End, the server
    // being told too.
    s->failed();
    EXPECT_TRUE(log.contains("share.stop"));
    EXPECT_TRUE(log.contains("api.end r1"));
    EXPECT_EQ(vt.time.pendingTimers(), 0);
}

TEST_F(RemoteHostTest, RequestsWhileSharingAreNotShownAndDisposeEnds) {
    share();
    push(record("r2", "pending"));
    EXPECT_FALSE(host->request());
    EXPECT_EQ(shown, QStringList{"r1"});
    // Disposing while sharing is a full end: the server hears of it and the session is gone.
    host->dispose();
    EXPECT_TRUE(log.contains("api.end r1"));
    EXPECT_FALSE(host->session());
}

// Only the connection of the session being shared speaks for its viewer: a connection of an earlier session
// (stopped, but still able to deliver what was on its way) neither injects input into the next session, nor
// answers in it, nor ends it.
TEST_F(RemoteHostTest, APeerMessageCountsOnlyFromTheCurrentSessionsConnection) {
    FakeShare* first = share();
    control("granted");
    native->onAction("end");
    ASSERT_FALSE(host->session());
    ASSERT_TRUE(first->stopped);

    push(record("r2", "pending"));
    accept();
    ASSERT_TRUE(host->sharing());
    FakeShare* second = shares.last();
    ASSERT_NE(second, first);
    // Control is granted in the second session as well. Without it the old connection's move would
    // be dropped for lack of control, and the test would say nothing about where the message came
    // from.
    push(record("r2", "active", "granted"));
    ASSERT_TRUE(host->controlGranted());
    log.clear();

    first->peer(kMove);
    first->peer({{"t", "hello"}});
    first->peer({{"t", "switch"}, {"index", qint64(0)}});
    first->failed();
    EXPECT_TRUE(native->inputs.isEmpty());
    EXPECT_TRUE(second->sent.isEmpty());
    EXPECT_TRUE(host->sharing());
    EXPECT_FALSE(log.contains("api.end r2"));

    // The same messages from the current connection do get through, so the silence above is due to
    // the sender and not to the messages.
    second->peer(kMove);
    second->peer({{"t", "hello"}});
    EXPECT_EQ(native->inputs, QList<QVariantMap>{kMove});
    EXPECT_EQ(second->sentOf("screens").size(), 1);
}
