#pragma once

// Shared by the AppState tests: virtual time, a fake server seeded with the sample organisation, a client
// pointed at it, an in-memory secure store, a private folder for the message cache and the log lines, and
// an AppState on them. signIn() signs a seeded user in through the real sign-in.
//
//   class MyTest : public velmora::test::StateFixture {};
//   TEST_F(MyTest, Something) {
//       signIn();                       // alice, staying signed in
//       ... state->... ; server.pushFrame(...); settle(); ...
//   }

#include "api_fixture.h"
#include "app_state.h"
#include "fake_server.h"
#include "http_client_io.h"
#include "l10n.h"
#include "secure_store.h"
#include "test_shell_hooks.h"
#include "test_support.h"
#include "virtual_time.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebSocket>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora::test {

// A seeded account of the sample organisation (tests/fake_server/seed.json).
struct SeedUser {
    QString id;
    QString loginId;
    QString password;
};
inline const SeedUser kAdmin{QStringLiteral("u1"), QStringLiteral("admin"), QStringLiteral("admin-pass-1")};
inline const SeedUser kAlice{QStringLiteral("u2"), QStringLiteral("alice"), QStringLiteral("alice-pass-1")};
inline const SeedUser kBob{QStringLiteral("u3"), QStringLiteral("bob"), QStringLiteral("bob-pass-1")};
inline const SeedUser kCarol{QStringLiteral("u4"), QStringLiteral("carol"), QStringLiteral("carol-pass-1")};

// An AppState that lets tests reach the protected steps of the state (add `using` lines in a subclass of
// your own when you need more).
class TestAppState : public AppState {
public:
    using AppState::afterSignIn;
    using AppState::AppState;
    using AppState::checkRemoteSupport;
    using AppState::clearSession;
    using AppState::clearSessionStep;
    using AppState::hashPin;
    using AppState::onMessage;
    using AppState::refreshRetentionNotice;
    using AppState::refreshUser;
    using AppState::ssoAddress;
    using AppState::startIdleWatch;
    using AppState::stored;
};

class StateFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The message cache and the logs live below LOCALAPPDATA: a folder of this test's own.
        ASSERT_TRUE(dataDir.isValid());
        savedLocalAppData_ = qgetenv("LOCALAPPDATA");
        hadLocalAppData_ = qEnvironmentVariableIsSet("LOCALAPPDATA");
        qputenv("LOCALAPPDATA", dataDir.path().toLocal8Bit());
        ASSERT_TRUE(server.start());
        api.apiBase = server.baseUrl();
        state = std::make_unique<TestAppState>(api, secureStore);
        state->setShellHooks(&hooks);
        notified = std::make_unique<QSignalSpy>(state.get(), &AppState::changed);
    }

    void TearDown() override {
        notified.reset();
        // Let go of links and timers first and let running steps finish while the server and the clients
        // still exist; then the other processes' states, then this one.
        for (auto& other : others)
            other.state->dispose();
        if (state)
            state->dispose();
        settle(100);
        others.clear();
        state.reset();
        settle(10);
        L10n::use(QStringLiteral("ko"));
        if (hadLocalAppData_)
            qputenv("LOCALAPPDATA", savedLocalAppData_);
        else
            qunsetenv("LOCALAPPDATA");
    }

    // Signs a seeded user in through AppState::login (server, secure store, sign-in steps) and returns
    // when login has finished. The list refresh and the realtime link it starts may still be running: wait
    // for what the test needs with waitFor().
    void signIn(const SeedUser& user = kAlice, bool staySignedIn = true) {
        await(state->login(user.loginId, user.password, std::nullopt, staySignedIn));
        ASSERT_TRUE(state->me()) << "sign-in did not leave a user";
    }

    // signIn(), then waits until the realtime link is up and the calls that sign-in and "hello" start have
    // been answered, so a test's own server controls (failNext, delayNext) meet only its own calls.
    void signInSettled(const SeedUser& user = kAlice, bool staySignedIn = true) {
        signIn(user, staySignedIn);
        waitFor([&] { return state->connectionStatus == ConnectionStatus::online; }, 3000);
        settle(200);
    }

    // Another process of the same Windows user: its own client on the same server and the same secure
    // store (and message cache folder). Owned by the fixture.
    TestAppState& otherProcess(bool primary = false) {
        auto client = std::make_unique<ApiClient>(createHttpClient());
        client->apiBase = server.baseUrl();
        auto other = std::make_unique<TestAppState>(*client, secureStore);
        other->isPrimary = primary;
        others.push_back(Other{std::move(client), std::move(other)});
        return *others.back().state;
    }

    // Runs the event loop until the predicate holds (real time, at most timeoutMs); virtual time stands.
    bool waitFor(const std::function<bool()>& predicate, int timeoutMs = 5000) {
        return runUntil(predicate, timeoutMs);
    }
    // Delivers what is queued on the event loop (stream events, finished replies) for a short moment.
    void settle(int ms = 50) {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Opens a conversation and lets the list refresh that its read mark plans run to its end.
    void openQuietly(const QString& id) {
        test::await(state->open(id));
        waitFor([&] { return state->refreshTimer.active(); }, 2000);
        if (state->refreshTimer.active()) {
            const qsizetype calls = callsTo("GET", QStringLiteral("/api/v1/conversations"));
            advance(Millis(state->refreshDue->toMSecsSinceEpoch() - Clock::current().nowMs()));
            waitFor([&] { return callsTo("GET", QStringLiteral("/api/v1/conversations")) > calls; });
        }
        settle(100);
    }

    // Moves virtual time forward (due timers fire in order), then lets the event loop deliver.
    void advance(Millis by) {
        virtualTime.time.advance(by);
        settle(10);
    }

    // The number of requests the server received for method + path (path without query).
    qsizetype callsTo(const QByteArray& method, const QString& path) const {
        return server.requestsTo(method, path).size();
    }

    // Declared in the order they must be built; destroyed the other way round.
    ScopedVirtualTime virtualTime;
    LogCapture log;
    QTemporaryDir dataDir;
    fake::FakeServer server;
    ApiClient api{createHttpClient()};
    std::shared_ptr<MemorySecureStore> secureStore = std::make_shared<MemorySecureStore>();
    TestShellHooks hooks; // installed on `state`; a test sets the hooks it needs
    std::unique_ptr<TestAppState> state;
    std::unique_ptr<QSignalSpy> notified; // changed() of `state`

private:
    struct Other {
        std::unique_ptr<ApiClient> api;
        std::unique_ptr<TestAppState> state;
        Other(std::unique_ptr<ApiClient> a, std::unique_ptr<TestAppState> s)
            : api(std::move(a))
            , state(std::move(s)) {}
        Other(Other&&) = default;
        Other& operator=(Other&&) = default;
        ~Other() {
            state.reset(); // before its client
        }
    };

protected:
    std::vector<Other> others;

private:
    QByteArray savedLocalAppData_;
    bool hadLocalAppData_ = false;
};

} // namespace velmora::test
