/*
 * Tests the asynchronous helpers: detached coroutines started with spawn(), results shared by
 * several awaiters, and named method channels. Where a coroutine sleeps, ScopedVirtualTime
 * supplies the clock, so nothing after the sleep runs until the test calls advance(). Failures are
 * observed either through a Qt message handler that collects log lines or through the handler
 * passed to spawn(). Checks placed directly after a call rely on coroutines running on at once
 * until their first real wait.
 */
#include "app_error.h"
#include "method_channel.h"
#include "shared_future.h"
#include "spawn.h"
#include "test_support.h"
#include "virtual_time.h"

#include <gtest/gtest.h>

#include <QPointer>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// Gives the tests an error with a fixed type name that differs from its message, so a log line
// shows which of the two was used.
class Boom : public AppException {
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("Boom"); }
};

// Global because a Qt message handler is a plain function pointer and can't carry state of its
// own.
QStringList captured;
void captureMessages(QtMsgType, const QMessageLogContext&, const QString& text) {
    captured << text;
}

// Redirects Qt's log output into captured for its lifetime and starts with an empty list.
// Installing a handler returns the one before it, which the destructor puts back.
struct CaptureLog {
    QtMessageHandler previous;
    CaptureLog()
        : previous(qInstallMessageHandler(captureMessages)) {
        captured.clear();
    }
    ~CaptureLog() { qInstallMessageHandler(previous); }
};

} // namespace

TEST(Spawn, FailureIsLoggedWithTheStepAndTypeName) {
    ScopedVirtualTime vt;
    CaptureLog log;
    spawn(
        []() -> QCoro::Task<> {
            QCoro::Task<> sleeping = Scheduler::current().sleep(10ms);
            co_await std::move(sleeping);
            throw Boom(QStringLiteral("secret detail"));
        }(),
        QStringLiteral("refresh"));
    // The coroutine is still asleep, so spawn() has returned without a failure to report.
    EXPECT_TRUE(captured.isEmpty());
    vt.time.advance(10ms);
    ASSERT_EQ(captured.size(), 1);
    // With a step name the log holds the type only; the exception's message must stay out of it.
    EXPECT_EQ(captured[0], QStringLiteral("refresh failed: Boom"));
}

TEST(Spawn, FailureWithoutStepIsUncaughtAndHandlerWins) {
    CaptureLog log;
    spawn([]() -> QCoro::Task<> {
        throw Boom(QStringLiteral("bad"));
        // Never reached, but its presence makes the lambda a coroutine. Without it the throw would
        // happen in the call itself, before spawn() got a task.
        co_return;
    }());
    ASSERT_EQ(captured.size(), 1);
    EXPECT_EQ(captured[0], QStringLiteral("uncaught: Boom: bad"));

    QString seen;
    spawn(
        []() -> QCoro::Task<> {
            throw std::runtime_error("plain");
            co_return;
        }(),
        {}, [&](std::exception_ptr e) { seen = describeException(e); });
    EXPECT_EQ(seen, QStringLiteral("plain"));
    // The count is unchanged, so a failure given to a handler is not logged as well.
    EXPECT_EQ(captured.size(), 1);
}

TEST(SharedFuture, EveryAwaiterGetsTheOneResult) {
    ScopedVirtualTime vt;
    int runs = 0;
    // The counter comes in as a parameter, not a capture: the closure is a temporary that is gone
    // by the time the coroutine resumes, while the parameter is kept in the coroutine's frame.
    SharedFuture<int> shared([](int& runs) -> QCoro::Task<int> {
        ++runs;
        QCoro::Task<> sleeping = Scheduler::current().sleep(5ms);
        co_await std::move(sleeping);
        co_return 42;
    }(runs));
    QList<int> got;
    for (int i = 0; i < 3; ++i)
        spawn([](SharedFuture<int> f, QList<int>& got) -> QCoro::Task<> {
            const int value = co_await f;
            got << value;
        }(shared, got));
    EXPECT_TRUE(got.isEmpty());
    vt.time.advance(5ms);
    EXPECT_EQ(got, QList<int>({42, 42, 42}));
    // An awaiter that comes after completion gets the value at once.
    spawn([](SharedFuture<int> f, QList<int>& got) -> QCoro::Task<> {
        const int value = co_await f;
        got << value;
    }(shared, got));
    // The fourth value arrives without advancing the clock, and runs stays at 1 because late
    // awaiters don't restart the work.
    EXPECT_EQ(got.size(), 4);
    EXPECT_EQ(runs, 1);
}

TEST(SharedFuture, EveryAwaiterSeesTheFailure) {
    ScopedVirtualTime vt;
    SharedFuture<int> shared([]() -> QCoro::Task<int> {
        QCoro::Task<> sleeping = Scheduler::current().sleep(1ms);
        co_await std::move(sleeping);
        throw Boom(QStringLiteral("gone"));
    }());
    QStringList errors;
    for (int i = 0; i < 2; ++i) {
        spawn([](SharedFuture<int> f) -> QCoro::Task<> { co_await f; }(shared), {},
              [&](std::exception_ptr e) { errors << exceptionTypeName(e); });
    }
    vt.time.advance(1ms);
    EXPECT_EQ(errors, QStringList({"Boom", "Boom"}));
}

TEST(MethodChannel, CallsReachTheHandlerAndAnswersComeBack) {
    MethodChannel channel(QStringLiteral("velmora/test"));
    // A stand-by result that ignores its answer, replaced when the "later" call comes in.
    MethodResult pending([](int, QVariant, QString, QString) {});
    channel.setMethodCallHandler([&](const QString& method, const QVariant& args, MethodResult result) {
        if (method == "echo")
            result.success(args);
        else if (method == "fail")
            result.error(QStringLiteral("bad_args"), QStringLiteral("Bad arguments"));
        else if (method == "later")
            pending = result;
        // any other method: the result is dropped, which answers "not implemented"
    });

    EXPECT_EQ(test::await(MethodChannel::invokeMethod("velmora/test", "echo", 7)).toInt(), 7);
    try {
        test::await(MethodChannel::invokeMethod("velmora/test", "fail"));
        FAIL() << "expected an error";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code(), "bad_args");
        EXPECT_EQ(e.message(), "Bad arguments");
    }
    EXPECT_THROW(test::await(MethodChannel::invokeMethod("velmora/test", "unknown")), MissingPluginException);

    QVariant late;
    bool done = false;
    spawn([](QVariant& late, bool& done) -> QCoro::Task<> {
        QCoro::Task<QVariant> invoking = MethodChannel::invokeMethod("velmora/test", "later");
        late = co_await std::move(invoking);
        done = true;
    }(late, done));
    // The handler has returned, but the copy in pending keeps the call open, so it is not answered
    // as "not implemented".
    EXPECT_FALSE(done);
    pending.success(QStringLiteral("png"));
    // The waiting coroutine is resumed inside success(), with no event loop turn in between.
    EXPECT_TRUE(done);
    EXPECT_EQ(late.toString(), "png");
}

TEST(MethodChannel, ClosedOrHandlerlessChannelAnswersNotImplemented) {
    EXPECT_THROW(test::await(MethodChannel::invokeMethod("velmora/none", "x")), MissingPluginException);
    {
        // A channel that exists but has no handler answers just like one that was never created.
        // Leaving the block removes its name from the registry, which the find() below confirms.
        MethodChannel open(QStringLiteral("velmora/none"));
        EXPECT_THROW(test::await(MethodChannel::invokeMethod("velmora/none", "x")), MissingPluginException);
    }
    EXPECT_EQ(MethodChannel::find("velmora/none"), nullptr);
}
