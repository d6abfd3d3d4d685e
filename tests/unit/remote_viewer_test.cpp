// The viewing side's controller with a fake server and a fake connection, in virtual time.

#include "api.h"
#include "l10n.h"
#include "remote/remote_native.h"
#include "remote/remote_viewer.h"
#include "remote_fakes.h"
#include "spawn.h"
#include "virtual_time.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// The defaults fit the fixture: requester u2 is the fixture's own user and target u3 is the
// default sender in relay(). Changing one of these ids alone turns the records into another user's
// session, which the viewer ignores.
RemoteSession sessionRecord(const QString& id, const QString& status, const QString& control = "none",
                            const QString& requester = "u2") {
    RemoteSession s;
    s.id = id;
    s.requesterId = requester;
    s.requesterName = "Alice Kim";
    s.targetId = "u3";
    s.targetName = "Bob Lee";
    s.status = status;
    s.control = control;
    return s;
}

// Methods write their entry before they answer or throw, into the same log the fake view uses, so
// one list shows the order of server calls and view calls. Apart from the ICE call, they add no
// suspension of their own.
class FakeViewerApi final : public RemoteViewerApi {
public:
    explicit FakeViewerApi(Log& log)
        : log(log) {}
    Log& log;
    // Lets a test choose the answer to a request or throw to play a refusal. While it is empty,
    // the answer is a pending r1.
    std::function<RemoteSession(QString)> requestAnswer;
    std::optional<RemoteSession> stored;
    bool failGet = false, failEnd = false;
    qint64 iceDelay = 0;
    QList<QJsonObject> posted;

    QCoro::Task<RemoteSession> requestRemote(QString target) override {
        log.append("api.request " + target);
        co_return requestAnswer ? requestAnswer(target) : sessionRecord("r1", "pending");
    }
    QCoro::Task<RemoteSession> getRemote(QString id) override {
        log.append("api.get " + id);
        // A missing record fails the same way as a failed fetch, so a test reaches the error path
        // by leaving stored empty.
        if (failGet || !stored)
            throw AppException("gone");
        co_return *stored;
    }
    QCoro::Task<RemoteSession> endRemote(QString id) override {
        // Logged before the possible throw, so a refused call still counts as an attempt.
        log.append("api.end " + id);
        if (failEnd)
            throw ApiException(401, "unauthorized", "signed out");
        co_return sessionRecord(id, "ended");
    }
    QCoro::Task<RemoteSession> setRemoteControl(QString id, QString control) override {
        log.append("api.control " + control);
        co_return sessionRecord(id, "active", control);
    }
    QCoro::Task<QList<QJsonObject>> remoteIceServers(QString id) override {
        log.append("api.ice " + id);
        // Holds the viewer between the accepted session and the start of its view. With 50 here,
        // signals relayed in the meantime find no view to go to and have to be kept.
        co_await waitMs(iceDelay);
        co_return QList<QJsonObject>{};
    }
    QCoro::Task<> remoteSignal(QString, QJsonObject signal) override {
        log.append("api.signal " + signal.value("type").toString());
        posted.append(signal);
        co_return;
    }
};

class FakeView final : public ScreenView {
public:
    explicit FakeView(Log& log)
        : log(log) {}
    Log& log;
    // Handed over by start(); tests call them to play the connection coming up or breaking down.
    // They are empty until then, and calling an empty std::function throws.
    std::function<void()> connected, failed;
    PeerMessage peer;
    SignalOut out;
    QList<QJsonObject> sent;

    QCoro::Task<> start(QList<QJsonObject>, std::function<void()> onConnected, std::function<void()> onFailed,
                        PeerMessage onPeer, SignalOut onSignal) override {
        log.append("view.start");
        connected = std::move(onConnected);
        failed = std::move(onFailed);
        peer = std::move(onPeer);
        out = std::move(onSignal);
        co_return;
    }
    QCoro::Task<> signal(QJsonObject s) override {
        // Type and candidate are joined without a space, so candidate c1 reads "view.signal
        // candidatec1", while an offer has no candidate and reads "view.signal offer".
        log.append("view.signal " + s.value("type").toString() + s.value("candidate").toString());
        co_return;
    }
    void send(const QJsonObject& m) override {
        sent.append(m);
        // Joined without a space too: a release of the left button reads "send upleft". The whole
        // message stays in sent for tests that look at single fields.
        log.append("send " + m.value("t").toString() + m.value("b").toString());
    }
    QCoro::Task<> stop() override {
        log.append("view.stop");
        co_return;
    }
    std::shared_ptr<VideoFrames> frames() const override { return pictures; }
    bool peerClosed() const override { return closed; }
    // The received pictures; the sharing side closed its channel.
    std::shared_ptr<VideoFrames> pictures = std::make_shared<VideoFrames>();
    bool closed = false;
};

// The viewer's event source is replaced by a captured handler, which push() and relay() call
// directly. No event loop is involved, so a test can check the phase on the line after the event.
class RemoteViewerTest : public ::testing::Test {
protected:
    // Table tests also call this inside their loops to get a new api and viewer for each case. The
    // virtual clock is not reset, so time runs on from one case to the next.
    void SetUp() override {
        log.clear();
        // These are raw pointers to views that the viewer being replaced owned, so none may be
        // kept for the next case.
        views.clear();
        api = std::make_shared<FakeViewerApi>(log);
        viewer = std::make_unique<RemoteViewer>(
            api,
            [this](QObject*, RemoteViewer::EventHandler h) {
                handler = std::move(h);
                return QMetaObject::Connection();
            },
            [this] { return me; });
        viewer->createView = [this] {
            auto v = std::make_unique<FakeView>(log);
            // The pointer is noted before ownership passes to the viewer, so it is good only as
            // long as the viewer keeps that view.
            views.append(v.get());
            return v;
        };
    }

    std::optional<QString> ask(const QString& target = "u3") {
        // An empty answer means the request went through, so the start value has to be a text. If
        // the request did not finish inside spawn, "not run" would remain and fail the comparison.
        std::optional<QString> answer = QStringLiteral("not run");
        // The lambda captures nothing and takes its values as parameters: those are copied into
        // the coroutine's frame, while captures would live in a temporary closure. The out pointer
        // refers to a local, so the request must finish before ask() returns.
        spawn([](RemoteViewer* v, QString t, std::optional<QString>* out) -> QCoro::Task<> {
            *out = co_await v->request(t);
        }(viewer.get(), target, &answer));
        return answer;
    }
    void push(const RemoteSession& s) { handler("remote.session", QVariant::fromValue(s)); }
    void relay(const QJsonObject& data, const QString& from = "u3", const QString& session = "r1") {
        handler("remote.signal",
                QVariant(QJsonObject{{"session_id", session}, {"from", from}, {"data", data}}));
    }
    // Requested, accepted and connected, with the given control word.
    FakeView* connected(const QString& control = "granted") {
        // Walks the viewer through its phases in the order it accepts them: waiting after the
        // request, connecting after the active record, connected after the view's callback. The
        // control word arrives last, in a second record for the same session.
        ask();
        push(sessionRecord("r1", "active"));
        EXPECT_EQ(viewer->phase(), RemoteViewerPhase::connecting);
        views.last()->connected();
        if (control != "none")
            push(sessionRecord("r1", "active", control));
        EXPECT_EQ(viewer->phase(), RemoteViewerPhase::connected);
        // Drops the entries of the setup, so a test that compares the whole log sees just what it
        // caused itself.
        log.clear();
        return views.last();
    }
    QJsonObject move(double x) { return {{"t", "move"}, {"x", x}, {"y", 0.5}}; }

    // Declared first and therefore destroyed last, so the viewer and anything it still has
    // scheduled go away while the virtual clock exists.
    ScopedVirtualTime vt;
    Log log;
    std::shared_ptr<FakeViewerApi> api;
    RemoteViewer::EventHandler handler;
    std::unique_ptr<RemoteViewer> viewer;
    QList<FakeView*> views;
    std::optional<QString> me = QString("u2");
};

TEST_F(RemoteViewerTest, ARequestInABusyPhaseAnswersBusyWithoutAskingTheServer) {
    struct Case {
        const char* name;
        // Reaches the phase through the fixture's members, so it works on the viewer that SetUp()
        // has just built for this round.
        std::function<void()> reach;
        RemoteViewerPhase phase;
    };
    const QList<Case> cases = {
        {"waiting", [this] { ask(); }, RemoteViewerPhase::waiting},
        {"elsewhere",
         [this] {
             // A window that reports success moves the viewer to elsewhere. The hook sits on this
             // round's viewer and is gone when the next case builds its own.
             viewer->openWindow = [](RemoteSession) -> QCoro::Task<bool> { co_return true; };
             ask();
             push(sessionRecord("r1", "active"));
         },
         RemoteViewerPhase::elsewhere},
        {"connecting",
         [this] {
             ask();
             push(sessionRecord("r1", "active"));
         },
         RemoteViewerPhase::connecting},
        {"connected", [this] { connected("none"); }, RemoteViewerPhase::connected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.reach();
        ASSERT_EQ(viewer->phase(), c.phase);
        // Getting into the phase logs a request of its own; after clearing, any entry would come
        // from the second request.
        log.clear();
        EXPECT_EQ(ask(), L10n::current().remoteBusy());
        EXPECT_TRUE(log.isEmpty()) << log.join(", ").toStdString();
        EXPECT_EQ(viewer->phase(), c.phase);
    }
}

// The 409 codes "unavailable" and "busy" have their own texts; another code or an error that is no
// server answer gets the general one. The cases share one viewer on purpose: a refusal that did
// not return to idle would make the next case answer busy.
TEST_F(RemoteViewerTest, RefusedRequestsAnswerTheirTextsAndLeaveThePhase) {
    struct Case {
        const char* name;
        std::function<RemoteSession(QString)> answer;
        QString text;
    };
    const AppLocalizations& t = L10n::current();
    const QList<Case> cases = {
        {"unavailable", [](QString) -> RemoteSession { throw ApiException(409, "unavailable", "x"); },
         t.remoteUnavailable()},
        {"busy", [](QString) -> RemoteSession { throw ApiException(409, "busy", "x"); }, t.remoteBusy()},
        {"other code", [](QString) -> RemoteSession { throw ApiException(403, "forbidden", "x"); },
         t.remoteRequestFailed()},
        {"network", [](QString) -> RemoteSession { throw AppException("offline"); }, t.remoteRequestFailed()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        api->requestAnswer = c.answer;
        EXPECT_EQ(ask(), c.text);
        EXPECT_EQ(viewer->phase(), RemoteViewerPhase::idle);
    }
    // With no answer set, the fake accepts again, which shows that four refusals in a row leave
    // the viewer able to ask.
    api->requestAnswer = {};
    EXPECT_EQ(ask(), std::nullopt);
    EXPECT_EQ(viewer->phase(), RemoteViewerPhase::waiting);
}

TEST_F(RemoteViewerTest, FramesOfAnotherSessionOrAnotherRequesterChangeNothing) {
    ask();
    int notices = 0;
    QObject::connect(viewer.get(), &RemoteViewer::changed, [&] { ++notices; });
    // The first record has the wrong session id, the other two the right id but the wrong
    // requester. Not even the rejected one may end the waiting request or raise a change notice.
    push(sessionRecord("r2", "active"));
    push(sessionRecord("r1", "active", "none", "u9"));
    push(sessionRecord("r1", "rejected", "none", "u9"));
    EXPECT_EQ(viewer->phase(), RemoteViewerPhase::waiting);
    EXPECT_EQ(notices, 0);
    EXPECT_TRUE(views.isEmpty());
}

TEST_F(RemoteViewerTest, TheMainProcessHandsTheSessionToAWindowOrConnectsItselfWhenNoneStarts) {
    QList<RemoteSession> opened;
    // Captured by reference, so setting it to false further down changes what the same hook
    // answers for the second session.
    bool starts = true;
    viewer->openWindow = [&](RemoteSession s) -> QCoro::Task<bool> {
        opened.append(s);
        co_return bool(starts);
    };
    ask();
    push(sessionRecord("r1", "active"));
    EXPECT_EQ(viewer->phase(), RemoteViewerPhase::elsewhere);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].id, "r1");
    EXPECT_TRUE(views.isEmpty());
    relay(QJsonObject{{"type", "offer"}, {"sdp", "v=0"}}); // the window process answers, not this one
    // While the session is elsewhere, signals are not queued either; a count of 1 would mean that
    // this process held an offer meant for the window.
    EXPECT_EQ(viewer->pendingSignalCount(), 0);

    push(sessionRecord("r1", "ended"));
    EXPECT_EQ(viewer->phase(), RemoteViewerPhase::idle); // no ended card here
    EXPECT_FALSE(viewer->session());

    starts = false;
    ask();
    push(sessionRecord("r1", "active"));
    EXPECT_EQ(viewer->phase(), RemoteViewerPhase::connecting);
    // The first view made in this test: the round handed to the window created none.
    EXPECT_EQ(views.size(), 1);
}

TEST_F(RemoteViewerTest, EarlySignalsAreAppliedInArrivalOrderOnceTheViewStarts) {
    api->iceDelay = 50;
    ask();
    // Arrives while the request is still waiting for acceptance, before there is an active
    // session, and must be kept all the same.
    relay(QJsonObject{{"type", "candidate"}, {"candidate", "c1"}});
    push(sessionRecord("r1", "active"));
    relay(QJsonObject{{"type", "offer"}, {"sdp", "v=0"}});
    relay(QJsonObject{{"type", "candidate"}, {"candidate", "c2"}});
    relay(QJsonObject{{"type", "candidate"}, {"candidate", "echo"}}, "u2");  // own post
    relay(QJsonObject{{"type", "candidate"}, {"candidate", "third"}}, "u7"); // someone else
    relay(QJsonObject{{"type", "candidate"}, {"candidate", "old"}}, "u3", "r0");
    handler("remote.signal", QVariant(QJsonObject{{"session_id", "r1"}, {"from", "u3"}, {"data", "text"}}));
    // Seven signals were relayed and three count: c1, the offer and c2. The others fail on the
    // sender, on the session id, or because their data is a text and not an object.
    EXPECT_EQ(viewer->pendingSignalCount(), 3);
    vt.time.advance(Millis(50));
    // The slice runs to the end of the log, so it also shows that a viewer that kept the early
    // signals itself posts no "ready".
    EXPECT_EQ(log.mid(log.indexOf("view.start")),
              QStringList(
                  {"view.start", "view.signal candidatec1", "view.signal offer", "view.signal candidatec2"}));
    relay(QJsonObject{{"type", "candidate"}, {"candidate", "c3"}});
    EXPECT_EQ(log.last(), "view.signal candidatec3");
    EXPECT_EQ(viewer->pendingSignalCount(), 0);
}

// The interval is 16 ms. A move inside it is held and replaced by the next one, so only the newest
// position leaves when the interval is over; any other input first sends the held move.
TEST_F(RemoteViewerTest, MovesLeaveAtMostOncePerIntervalAndNeverBehindAPress) {
    FakeView* view = connected();
    viewer->sendInput(move(0.01)); // the first move leaves at once
    EXPECT_EQ(view->sent.size(), 1);
    for (int i = 2; i <= 10; ++i) {
        // Advancing by zero runs whatever is already due without letting the interval pass, so
        // these nine moves all fall into the same 16 ms.
        vt.time.advance(Millis(0));
        viewer->sendInput(move(i / 100.0));
    }
    vt.time.advance(Millis(5));
    EXPECT_EQ(view->sent.size(), 1);
    vt.time.advance(Millis(10)); // 15 ms after the first
    EXPECT_EQ(view->sent.size(), 1);
    vt.time.advance(Millis(1)); // 16 ms
    ASSERT_EQ(view->sent.size(), 2);
    // The last of the held moves, 10 / 100.0; positions 0.02 to 0.09 were overwritten and not
    // sent.
    EXPECT_DOUBLE_EQ(view->sent[1].value("x").toDouble(), 0.10);

    // Comes right after the send at 16 ms, so it is held. The press 3 ms later pushes it out
    // first; otherwise the button would go down at the old position 0.10.
    viewer->sendInput(move(0.2));
    vt.time.advance(Millis(3));
    viewer->sendInput(QJsonObject{{"t", "down"}, {"b", "left"}, {"x", 0.2}, {"y", 0.5}});
    ASSERT_EQ(view->sent.size(), 4);
    EXPECT_EQ(view->sent[2].value("t"), "move");
    EXPECT_DOUBLE_EQ(view->sent[2].value("x").toDouble(), 0.2);
    EXPECT_EQ(view->sent[3].value("t"), "down");
    vt.time.advance(Millis(50));
    EXPECT_EQ(view->sent.size(), 4); // nothing left pending
}

TEST_F(RemoteViewerTest, InputIsDroppedWithoutControlOrOnTheSecureDesktop) {
    // Control that is merely requested does not count as granted, so the press below is dropped.
    FakeView* view = connected("requested");
    viewer->sendInput(QJsonObject{{"t", "down"}, {"b", "left"}, {"x", 0.5}, {"y", 0.5}});
    EXPECT_TRUE(view->sent.isEmpty());
    push(sessionRecord("r1", "active", "granted"));
    view->peer(*readPeerMessage(R"({"t":"secure","on":true})"));
    // The secure desktop suspends control although the session record still says granted.
    EXPECT_FALSE(viewer->controlling());
    viewer->sendInput(QJsonObject{{"t", "key"}, {"scan", 30}, {"ext", false}, {"down", true}});
    EXPECT_TRUE(view->sent.isEmpty());
    view->peer(*readPeerMessage(R"({"t":"secure","on":"yes"})")); // not a truth value: ignored
    EXPECT_TRUE(viewer->secure());
    view->peer(*readPeerMessage(R"({"t":"secure","on":false})"));
    viewer->sendInput(QJsonObject{{"t", "key"}, {"scan", 30}, {"ext", false}, {"down", true}});
    // One message, not two: the key pressed during the secure desktop was dropped, not saved for
    // later.
    EXPECT_EQ(view->sent.size(), 1);
}

TEST_F(RemoteViewerTest, NextScreenFollowsTheSharersScreensMessageAndNeedsNoControl) {
    FakeView* view = connected("none");
    viewer->nextScreen();
    EXPECT_TRUE(view->sent.isEmpty()); // one screen
    view->peer(*readPeerMessage(R"({"t":"screens","count":2.0,"current":0})"));
    // A count written as 2.0 is not taken for a whole number, so the message leaves the single
    // screen in place.
    EXPECT_EQ(viewer->screenCount(), 1);
    view->peer(*readPeerMessage(R"({"t":"screens","count":3,"current":2})"));
    EXPECT_EQ(viewer->screenCount(), 3);
    viewer->nextScreen();
    ASSERT_EQ(view->sent.size(), 1);
    // The index wraps round: screen 2 of 3 is the last, and the one after it is 0.
    EXPECT_EQ(view->sent[0], (QJsonObject{{"t", "switch"}, {"index", 0}}));
    EXPECT_EQ(viewer->currentScreen(), 2); // until the sharer answers
}

// The rate is rounded with halves away from zero (24.5 gives 25, -0.5 gives -1) and kbps is shown
// as Mbps with one decimal (12345 gives 12.3). An empty or non-text codec and a limit of "none"
// are left out; a missing or non-numeric size reads as 0.
TEST_F(RemoteViewerTest, StatsReadAsOneLine) {
    struct Case {
        const char* message;
        QString line;
        int frames;
    };
    const QList<Case> cases = {
        {R"({"t":"stats","w":1280,"h":720,"fps":29.6,"kbps":2500,"codec":"VP8","limit":"none","frames":10})",
         QString::fromUtf8("1280x720 · 30fps · 2.5Mbps · VP8"), 10},
        {R"({"t":"stats","w":1920,"h":1080,"fps":24.5,"kbps":800,"codec":"","limit":"bandwidth"})",
         QString::fromUtf8("1920x1080 · 25fps · 0.8Mbps · bandwidth"), 0},
        {R"({"t":"stats","w":"wide","fps":-0.5,"kbps":12345,"codec":7})",
         QString::fromUtf8("0x0 · -1fps · 12.3Mbps"), 0},
    };
    FakeView* view = connected("none");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        view->peer(*readPeerMessage(c.message));
        ASSERT_TRUE(viewer->stats());
        EXPECT_EQ(viewer->stats()->toString(), c.line);
        // The cases share one viewer, so the 0 of the second case shows that a new message
        // replaces the old figures completely: the 10 frames of the first do not carry over.
        EXPECT_EQ(viewer->stats()->frames, c.frames);
    }
}

TEST_F(RemoteViewerTest, ReleasingControlSendsTheHeldInputBeforeTheControlChange) {
    FakeView* view = connected("granted");
    // Plays the input side letting go of a held button. It goes through sendInput, which drops
    // input without control, so the viewer must call it before control changes or the button would
    // stay down at the sharer.
    viewer->releaseInput = [this] {
        viewer->sendInput(QJsonObject{{"t", "up"}, {"b", "left"}, {"x", 0.5}, {"y", 0.5}});
    };
    spawn(viewer->releaseControl());
    EXPECT_EQ(log, QStringList({"send upleft", "api.control none"}));
    EXPECT_FALSE(viewer->controlling());
    viewer->sendInput(QJsonObject{{"t", "up"}, {"b", "left"}, {"x", 0.5}, {"y", 0.5}});
    // Still the one release sent by the hook; the same message after the control change was
    // dropped.
    EXPECT_EQ(view->sent.size(), 1);
}

TEST_F(RemoteViewerTest, CloseAndEndOutsideTheirPhasesDoNothing) {
    int notices = 0;
    QObject::connect(viewer.get(), &RemoteViewer::changed, [&] { ++notices; });
    // In idle there is neither an ended card to close nor a session to end, so both calls must
    // pass without a server call or a change notice.
    viewer->close();
    spawn(viewer->end());
    EXPECT_EQ(viewer->phase(), RemoteViewerPhase::idle);
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(notices, 0);

    ask();
    viewer->close(); // waiting: not ended
    EXPECT_EQ(viewer->phase(), RemoteViewerPhase::waiting);
    spawn(viewer->end());
    EXPECT_EQ(viewer->phase(), RemoteViewerPhase::ended);
    EXPECT_EQ(viewer->message(), L10n::current().remoteEnded());
    EXPECT_EQ(log.last(), "api.end r1");
    // In the ended phase close() does act: it puts the card away and forgets the session.
    viewer->close();
    EXPECT_EQ(viewer->phase(), RemoteViewerPhase::idle);
    EXPECT_FALSE(viewer->session());
}

// The first end() stops the view and tells the server; the refusal neither keeps the session open
// nor makes later calls try again.
TEST_F(RemoteViewerTest, TheServerIsToldOnceHoweverOftenTheSessionIsEnded) {
    connected("none");
    api->failEnd = true; // signed out meanwhile: the server refuses
    spawn(viewer->end());
    spawn(viewer->end());
    spawn(viewer->end());
    EXPECT_EQ(log.count("api.end r1"), 1);
    EXPECT_EQ(log.count("view.stop"), 1);
    EXPECT_EQ(viewer->phase(), RemoteViewerPhase::ended);
}

TEST_F(RemoteViewerTest, AFailedConnectionEndsWithTheLostTextAndTellsTheServer) {
    FakeView* view = connected("none");
    // Copied before the failure, so it can be called afterwards without touching a view that the
    // viewer may have released.
    const auto late = view->connected;
    view->failed();
    EXPECT_EQ(viewer->phase(), RemoteViewerPhase::ended);
    EXPECT_EQ(viewer->message(), L10n::current().remoteEndedDisconnected());
    // The view is stopped before the server is told, so a slow server call cannot keep the
    // connection running.
    EXPECT_EQ(log, QStringList({"view.stop", "api.end r1"}));
    late(); // a late state changes nothing
    EXPECT_EQ(viewer->phase(), RemoteViewerPhase::ended);
}

// Only the first case gets past the fetch. In the others the log ends at "api.get r1": no view is
// started, and the server is not asked to end a session that is over or belongs to someone else.
TEST_F(RemoteViewerTest, AttachConnectsOnlyToAnActiveSessionOfThisUser) {
    const AppLocalizations& t = L10n::current();
    struct Case {
        const char* name;
        std::optional<RemoteSession> stored;
        RemoteViewerPhase phase;
        QString message;
        QStringList calls;
    };
    const QList<Case> cases = {
        {"active, mine",
         sessionRecord("r1", "active"),
         RemoteViewerPhase::connecting,
         "",
         {"api.get r1", "api.ice r1", "view.start", "api.signal ready"}},
        {"pending",
         sessionRecord("r1", "pending"),
         RemoteViewerPhase::ended,
         t.remoteEnded(),
         {"api.get r1"}},
        {"another requester",
         sessionRecord("r1", "active", "none", "u9"),
         RemoteViewerPhase::ended,
         t.remoteEnded(),
         {"api.get r1"}},
        {"rejected",
         sessionRecord("r1", "rejected"),
         RemoteViewerPhase::ended,
         t.remoteEndedRejected("Bob Lee"),
         {"api.get r1"}},
        {"expired",
         sessionRecord("r1", "expired"),
         RemoteViewerPhase::ended,
         t.remoteEndedExpired(),
         {"api.get r1"}},
        {"fetch failed", std::nullopt, RemoteViewerPhase::ended, t.remoteEndedDisconnected(), {"api.get r1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Has to follow SetUp(), which replaces the api. An empty record makes the fetch throw,
        // which reads as a lost connection rather than an ended session.
        api->stored = c.stored;
        spawn(viewer->attach("r1"));
        EXPECT_EQ(viewer->phase(), c.phase);
        EXPECT_EQ(viewer->message(), c.message);
        EXPECT_EQ(log, c.calls);
    }
}

} // namespace

// When no window starts, the main process connects itself; the offer and candidates relayed while it waited
// for the window were left for the window, so it asks the sharing side for them again, and they connect it.
TEST_F(RemoteViewerTest, ConnectingItselfAfterTheWindowFailedAsksForTheOfferAgain) {
    viewer->openWindow = [](RemoteSession) -> QCoro::Task<bool> {
        auto waiting = Scheduler::current().sleep(Millis(500)); // the window's process fails to start meanwhile
        co_await std::move(waiting);
        co_return false;
    };
    ask();
    push(sessionRecord("r1", "active"));
    ASSERT_EQ(viewer->phase(), RemoteViewerPhase::elsewhere);
    relay(QJsonObject{{"type", "offer"}, {"sdp", "v=0"}});
    relay(QJsonObject{{"type", "candidate"}, {"candidate", "c1"}});
    // Removes the request's own entry, so the list below begins where this process takes over.
    log.clear();
    vt.time.advance(Millis(500));
    ASSERT_EQ(viewer->phase(), RemoteViewerPhase::connecting);
    EXPECT_EQ(log, (QStringList{"api.ice r1", "view.start", "api.signal ready"}));
    ASSERT_EQ(api->posted.size(), 1);
    EXPECT_EQ(api->posted[0], (QJsonObject{{"type", "ready"}}));

    // The sharing side sends them again; now they reach the view.
    log.clear();
    relay(QJsonObject{{"type", "offer"}, {"sdp", "v=0"}});
    relay(QJsonObject{{"type", "candidate"}, {"candidate", "c1"}});
    EXPECT_EQ(log, (QStringList{"view.signal offer", "view.signal candidatec1"}));
    views.last()->connected();
    EXPECT_EQ(viewer->phase(), RemoteViewerPhase::connected);

    // A window that starts connects there; this process asks for nothing.
    SetUp();
    viewer->openWindow = [](RemoteSession) -> QCoro::Task<bool> { co_return true; };
    ask();
    push(sessionRecord("r1", "active"));
    // SetUp() made a new api, so the "ready" from the first half is not in this list.
    EXPECT_TRUE(api->posted.isEmpty());
}

// A sharing side that goes without a word (its program killed, its network gone) ends the session on this
// side within a bounded time, and the server is told so that the sharing user can be asked again. Pictures
// and messages keep a session alive; a channel the other side closed ends it soon.
TEST_F(RemoteViewerTest, ASharingSideThatFallsSilentEndsTheSession) {
    struct Case {
        const char* what;
        std::function<void(FakeView*)> keepAlive; // what the sharing side does every second before it goes
        std::function<void(FakeView*)> go;
        qint64 endsWithinMs;
    };
    const QList<Case> cases = {
        {"pictures stop", [](FakeView* v) { v->pictures->put(QImage(4, 4, QImage::Format_RGB32)); },
         [](FakeView*) {}, 10'000},
        {"messages stop",
         [](FakeView* v) {
             v->peer(QVariantMap{{"t", "stats"}, {"kbps", 5}});
         },
         [](FakeView*) {}, 10'000},
        {"the channel closes", [](FakeView* v) { v->pictures->put(QImage(4, 4, QImage::Format_RGB32)); },
         [](FakeView* v) { v->closed = true; }, 3'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        FakeView* view = connected("granted");
        // Thirty seconds is three times the longest limit, so the session survives only if the
        // case's one kind of sign counts by itself: pictures without messages, or messages without
        // pictures.
        for (int second = 0; second < 30; ++second) {
            c.keepAlive(view);
            vt.time.advance(Millis(1000));
        }
        ASSERT_EQ(viewer->phase(), RemoteViewerPhase::connected);
        EXPECT_FALSE(log.contains("api.end r1"));

        c.go(view);
        // Checked once a second: not before the limit less that second, and by the limit plus one.
        vt.time.advance(Millis(c.endsWithinMs) - viewer->peerCheckInterval * 2);
        EXPECT_EQ(viewer->phase(), RemoteViewerPhase::connected);
        // With a check each second and a limit of 10 s, the first advance was 8 s and this one
        // adds 3 s. The last sign came a second before the sharer went, so silence grows from 9 s
        // to 12 s. For the closed channel the times are 1 s and 4 s.
        vt.time.advance(viewer->peerCheckInterval * 3);
        EXPECT_EQ(viewer->phase(), RemoteViewerPhase::ended);
        EXPECT_EQ(viewer->message(), L10n::current().remoteEndedDisconnected());
        EXPECT_TRUE(log.contains("view.stop"));
        EXPECT_EQ(log.filter("api.end").size(), 1);
        // The clock is shared by the cases, so a check timer left running by this viewer or an
        // earlier one would show up here.
        EXPECT_EQ(vt.time.pendingTimers(), 0);
    }
}

// A connection that never comes up ends as lost too, after the connecting limit.
TEST_F(RemoteViewerTest, AConnectionThatNeverComesUpEnds) {
    ask();
    push(sessionRecord("r1", "active"));
    ASSERT_EQ(viewer->phase(), RemoteViewerPhase::connecting);
    // No time passes between the accepted record and this advance, so the limit is measured from
    // the start of connecting: a second before it nothing has happened, and on reaching it the
    // session ends.
    vt.time.advance(viewer->connectLimit - Millis(1000));
    EXPECT_EQ(viewer->phase(), RemoteViewerPhase::connecting);
    vt.time.advance(Millis(1000));
    EXPECT_EQ(viewer->phase(), RemoteViewerPhase::ended);
    EXPECT_EQ(viewer->message(), L10n::current().remoteEndedDisconnected());
    EXPECT_TRUE(log.contains("api.end r1"));
}
