// The remote viewing window's process: one attach once signed in and online, its title, its end.

#include "api.h"
#include "app_state.h"
#include "http_client_io.h"
#include "l10n.h"
#include "remote/remote_viewer.h"
#include "remote_fakes.h"
#include "remote_window.h"
#include "secure_store.h"
#include "spawn.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Logs just the fetch, end and signal calls, the ones this file's tests compare, and answers
// without suspending.
class WindowApi final : public RemoteViewerApi {
public:
    explicit WindowApi(Log& log)
        : log(log) {}
    Log& log;
    // Goes into the record of each fetch, so a test must set it before the controller attaches.
    QString status = "active";
    QCoro::Task<RemoteSession> requestRemote(QString) override { co_return RemoteSession{}; }
    QCoro::Task<RemoteSession> getRemote(QString id) override {
        log.append("get " + id);
        RemoteSession s;
        s.id = id;
        // Has to equal the id used in signIn(); otherwise the viewer would take the session for
        // another user's and end it.
        s.requesterId = "u2";
        s.targetId = "u3";
        s.targetName = "Bob Lee";
        s.status = status;
        co_return s;
    }
    QCoro::Task<RemoteSession> endRemote(QString id) override {
        log.append("end " + id);
        co_return RemoteSession{};
    }
    QCoro::Task<RemoteSession> setRemoteControl(QString, QString) override { co_return RemoteSession{}; }
    QCoro::Task<QList<QJsonObject>> remoteIceServers(QString) override { co_return QList<QJsonObject>{}; }
    QCoro::Task<> remoteSignal(QString, QJsonObject s) override {
        log.append("signal " + s.value("type").toString());
        co_return;
    }
};

// Drops the callbacks it is given, so the connection is never reported up or failed and the viewer
// stays in connecting.
class QuietView final : public ScreenView {
public:
    QCoro::Task<> start(QList<QJsonObject>, std::function<void()>, std::function<void()>, PeerMessage,
                        SignalOut) override {
        co_return;
    }
    QCoro::Task<> signal(QJsonObject) override { co_return; }
    void send(const QJsonObject&) override {}
    QCoro::Task<> stop() override { co_return; }
};

class RemoteWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        state.isPrimary = false;
        state.isRemoteWindow = true;
        // The event source is empty, so the viewer learns about its session from the fetch alone.
        // The user id is read from the state when asked for, which lets signIn() come after
        // construction.
        viewer = std::make_unique<RemoteViewer>(std::make_shared<WindowApi>(log), RemoteViewer::EventSource{},
                                                [this]() -> std::optional<QString> {
                                                    if (const auto& me = state.me())
                                                        return me->id;
                                                    return std::nullopt;
                                                });
        viewer->createView = [] { return std::make_unique<QuietView>(); };
        controller = std::make_unique<RemoteWindowController>(state, *viewer, "r1");
        controller->destroyWindow = [this] { ++destroyed; };
        controller->setTitle = [this](const QString& t) { titles.append(t); };
    }
    // Takes things down in the reverse order of use: the controller works on the viewer and the
    // state, and the viewer's id callback reads the state.
    void TearDown() override {
        controller.reset();
        viewer.reset();
        state.dispose();
    }
    void signIn() {
        User user;
        user.id = "u2";
        state.setMe(user);
    }
    void link(ConnectionStatus status) {
        state.connectionStatus = status;
        state.notifyListeners();
        // Runs events that the notification may have queued, so the expectations after link() see
        // their effect.
        QCoreApplication::processEvents();
    }

    ScopedVirtualTime vt;
    Log log;
    ApiClient api{createHttpClient()};
    AppState state{api, std::make_shared<MemorySecureStore>()};
    std::unique_ptr<RemoteViewer> viewer;
    std::unique_ptr<RemoteWindowController> controller;
    int destroyed = 0;
    QStringList titles;
};

TEST_F(RemoteWindowTest, AttachesOnceWhenSignedInAndOnline) {
    // Each condition is tried alone first: online without a user, then a user without a
    // connection. Neither may cause a fetch.
    link(ConnectionStatus::online); // nobody signed in yet
    EXPECT_TRUE(log.isEmpty());
    signIn();
    link(ConnectionStatus::connecting);
    EXPECT_TRUE(log.isEmpty());
    link(ConnectionStatus::online);
    EXPECT_EQ(log, QStringList({"get r1", "signal ready"}));
    EXPECT_EQ(viewer->phase(), RemoteViewerPhase::connecting);
    EXPECT_EQ(titles, QStringList({"Velmora - " + L10n::current().remoteViewerTitle("Bob Lee")}));
    link(ConnectionStatus::offline);
    link(ConnectionStatus::online);
    // Losing the connection and getting it back must not attach a second time; the first attach
    // still stands.
    EXPECT_EQ(log.count("get r1"), 1);
}

TEST_F(RemoteWindowTest, AnEndedSessionShowsItsCardAndCloseEndsTheProcess) {
    signIn();
    // The viewer and controller are built again around this test's own api, because the one made
    // in SetUp() is not kept where its status could be changed.
    auto api = std::make_shared<WindowApi>(log);
    api->status = "rejected";
    viewer = std::make_unique<RemoteViewer>(api, RemoteViewer::EventSource{},
                                            [] { return std::optional<QString>("u2"); });
    controller = std::make_unique<RemoteWindowController>(state, *viewer, "r1");
    controller->destroyWindow = [this] { ++destroyed; };
    link(ConnectionStatus::online);
    EXPECT_EQ(viewer->phase(), RemoteViewerPhase::ended);
    EXPECT_EQ(viewer->message(), L10n::current().remoteEndedRejected("Bob Lee"));
    EXPECT_EQ(log, QStringList({"get r1"})); // no server call for a session already over
    // The end of the session alone leaves the window open, so the user can read the card; closing
    // the card is what destroys it.
    EXPECT_EQ(destroyed, 0);
    viewer->close();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(RemoteWindowTest, ClosingTheWindowEndsTheSessionFirst) {
    signIn();
    link(ConnectionStatus::online);
    // Drops the fetch and the "ready" signal of attaching, so the end call stands alone below.
    log.clear();
    spawn(controller->close());
    EXPECT_EQ(log, QStringList({"end r1"}));
    EXPECT_EQ(destroyed, 1);
    // A second close finds the work done: the window must not be destroyed twice.
    spawn(controller->close());
    EXPECT_EQ(destroyed, 1);
}

} // namespace
