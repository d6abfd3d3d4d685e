// How a shared screen ends when its user leaves the program: signing out and every way of quitting tell the
// server before the session's token or the process goes, so that the viewer learns it and the user can be
// asked again. The main window's shell over the fake server, with the sharing side's connection faked.

#include "api.h"
#include "desktop_shell.h"
#include "method_channel.h"
#include "remote/remote_host.h"
#include "remote/remote_native.h"
#include "remote_fakes.h"
#include "state_fixture.h"

#include <gtest/gtest.h>

#include <QWidget>

using namespace velmora;
using velmora::test::await;
using velmora::test::kAlice;
using velmora::test::kBob;

namespace {

class RemoteEndingsTest : public velmora::test::StateFixture {
protected:
    void SetUp() override {
        StateFixture::SetUp();
        // The desktop program's remote channel, answering every call.
        channel = std::make_unique<MethodChannel>(ChannelRemoteNative::kChannel);
        channel->setMethodCallHandler([](const QString& method, const QVariant&, MethodResult result) {
            result.success(method == u"monitors" ? QVariant(QVariantList{}) : QVariant());
        });
        bob.apiBase = api.apiBase;
        bob.token = server.issueToken(kBob.id);
    }
    void TearDown() override {
        shell.reset();
        StateFixture::TearDown();
        channel.reset();
    }

    void startShell() {
        window.setGeometry(10, 10, 1100, 720);
        shell = std::make_unique<DesktopShell>(*state, &window);
        shell->trayAvailable = [] { return false; };
        shell->exitProcess = [this](int code) {
            exits.append(code);
            statusAtExit = status();
        };
        await(shell->start());
        shell->startDesktopServices();
        state->remoteHost->shareFactory = [this] { return std::make_unique<test::FakeShare>(shareLog); };
    }

    // Bob asks for Alice's screen and she allows it.
    void share() {
        asked = await(bob.requestRemote(kAlice.id)).id;
        ASSERT_TRUE(waitFor([&] { return state->remoteHost->request().has_value(); }));
        await(state->remoteHost->accept());
        ASSERT_TRUE(state->remoteHost->sharing());
        ASSERT_EQ(status(), "active");
    }

    QString status() {
        const QJsonObject* s = server.data().remoteSession(asked);
        return s ? s->value("status").toString() : QString();
    }

    std::unique_ptr<MethodChannel> channel;
    ApiClient bob{createHttpClient()};
    QWidget window;
    std::unique_ptr<DesktopShell> shell;
    test::Log shareLog;
    QString asked;
    QList<int> exits;
    QString statusAtExit;
};

TEST_F(RemoteEndingsTest, SigningOutWhileSharingEndsTheSessionOnTheServerFirst) {
    signInSettled();
    startShell();
    ASSERT_NO_FATAL_FAILURE(share());

    await(state->logout());
    settle();
    EXPECT_FALSE(state->me());
    EXPECT_FALSE(state->remoteHost->session());
    EXPECT_TRUE(shareLog.contains("share.stop"));
    EXPECT_EQ(status(), "ended");
    EXPECT_FALSE(log.mentions("remote host: end failed"));

    // Signed in again, she can be asked once more.
    signInSettled();
    const QString before = asked;
    ASSERT_NO_FATAL_FAILURE(share());
    EXPECT_NE(asked, before);
}

TEST_F(RemoteEndingsTest, QuittingWhileSharingTellsTheServerBeforeTheProcessEnds) {
    struct Case {
        const char* how;
        std::function<void()> quit;
    };
    const QList<Case> cases = {
        {"the tray's Quit", [this] { state->onQuit(); }},
        {"closing the window without a tray", [this] { window.close(); }},
        {"quitting for an update", [this] { await(state->onQuitForUpdate()); }},
    };
    signInSettled();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        exits.clear();
        statusAtExit.clear();
        // A shell of its own each time, with remote-support sides of its own (they reach the shell).
        state->remoteHost.reset();
        state->remoteViewer.reset();
        shell.reset();
        window.show();
        startShell();
        ASSERT_NO_FATAL_FAILURE(share());

        c.quit();
        ASSERT_TRUE(waitFor([&] { return !exits.isEmpty(); }));
        EXPECT_EQ(exits, QList<int>{0});
        EXPECT_EQ(statusAtExit, "ended");
        EXPECT_FALSE(state->remoteHost->session());
        EXPECT_FALSE(window.isVisible());
    }
}

// Quitting with nothing shared ends at once, as before.
TEST_F(RemoteEndingsTest, QuittingWithNothingSharedEndsAtOnce) {
    signInSettled();
    startShell();
    state->onQuit();
    EXPECT_EQ(exits, QList<int>{0});
}

} // namespace
