/*
 * Drives timers, the clock and sleeping coroutines by hand. While a ScopedVirtualTime exists,
 * Scheduler::current() and Clock::current() follow its time, and advance() runs what falls due on
 * the way. A timer lives as long as its handle, so the tests keep handles in locals even where
 * they don't read them. The last test covers the random source, which serves queued values before
 * its own.
 */
#include "clock.h"
#include "spawn.h"
#include "virtual_time.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace velmora;
using namespace std::chrono_literals;

TEST(VirtualTime, TimersFireInDueOrderAsTimeAdvances) {
    ScopedVirtualTime vt;
    QStringList fired;
    auto c = Scheduler::current().singleShot(300ms, [&] { fired << "c"; });
    auto a = Scheduler::current().singleShot(100ms, [&] { fired << "a"; });
    auto b1 = Scheduler::current().singleShot(200ms, [&] { fired << "b1"; });
    auto b2 = Scheduler::current().singleShot(200ms, [&] { fired << "b2"; }); // same due time: start order
    // One millisecond short of b1 and b2; the next step lands exactly on 200 ms, which already
    // counts as due.
    vt.time.advance(199ms);
    EXPECT_EQ(fired, QStringList({"a"}));
    vt.time.advance(1ms);
    EXPECT_EQ(fired, QStringList({"a", "b1", "b2"}));
    vt.time.advance(1000ms);
    EXPECT_EQ(fired, QStringList({"a", "b1", "b2", "c"}));
    EXPECT_FALSE(a.active());
    EXPECT_EQ(vt.time.pendingTimers(), 0);
}

// The clock stops at each due time on the way: 1000 + 250 = 1250 inside the callback, then 1000 +
// 10000 = 11000 once advance() is done.
TEST(VirtualTime, ClockShowsTheDueTimeInsideACallback) {
    ScopedVirtualTime vt(1000);
    qint64 seen = 0;
    auto t = Scheduler::current().singleShot(250ms, [&] { seen = Clock::current().nowMs(); });
    vt.time.advance(10s);
    EXPECT_EQ(seen, 1250);
    EXPECT_EQ(Clock::current().nowMs(), 11000);
}

TEST(VirtualTime, CancelledAndDroppedTimersNeverFire) {
    ScopedVirtualTime vt;
    int fired = 0;
    auto cancelled = Scheduler::current().singleShot(10ms, [&] { ++fired; });
    cancelled.cancel();
    {
        auto dropped = Scheduler::current().singleShot(10ms, [&] { ++fired; });
    }
    TimerHandle replaced = Scheduler::current().singleShot(10ms, [&] { ++fired; });
    replaced = Scheduler::current().singleShot(50ms, [&] { fired += 100; }); // the first one is cancelled
    vt.time.advance(1s);
    // Exactly 100: a cancelled, dropped or replaced timer that still fired would add 1.
    EXPECT_EQ(fired, 100);
}

TEST(VirtualTime, PeriodicTimerRepeatsUntilItCancelsItself) {
    ScopedVirtualTime vt;
    QList<qint64> at;
    // Declared before it is assigned, because the callback cancels the timer through this
    // variable.
    TimerHandle tick;
    tick = Scheduler::current().periodic(15s, [&] {
        // A ScopedVirtualTime without an argument starts at this value, so the list holds the time
        // since the start. 120 s has room for eight ticks; the cancel in the third ends them.
        at << Clock::current().nowMs() - 1'700'000'000'000;
        if (at.size() == 3)
            tick.cancel();
    });
    vt.time.advance(120s);
    EXPECT_EQ(at, QList<qint64>({15000, 30000, 45000}));
}

TEST(VirtualTime, TimersStartedByTimersFireInTheSameAdvance) {
    ScopedVirtualTime vt;
    QStringList fired;
    TimerHandle inner;
    auto outer = Scheduler::current().singleShot(100ms, [&] {
        fired << "outer";
        inner = Scheduler::current().singleShot(50ms, [&] { fired << "inner"; });
    });
    auto late = Scheduler::current().singleShot(140ms, [&] { fired << "late"; });
    // inner is due at 100 + 50 = 150 ms, counted from the callback's time and not from the 200 ms
    // target, so it comes after late at 140.
    vt.time.advance(200ms);
    EXPECT_EQ(fired, QStringList({"outer", "late", "inner"}));
}

TEST(VirtualTime, SleepResumesTheCoroutineAtItsTime) {
    ScopedVirtualTime vt;
    QStringList steps;
    // steps is a parameter and not a capture: the lambda is a temporary that is gone while the
    // coroutine still sleeps, but parameters are kept in the coroutine's frame.
    spawn([](QStringList& steps) -> QCoro::Task<> {
        steps << "start";
        QCoro::Task<> first = Scheduler::current().sleep(2s);
        co_await std::move(first);
        steps << "after 2s";
        QCoro::Task<> second = Scheduler::current().sleep(1s);
        co_await std::move(second);
        steps << "after 3s";
    }(steps));
    EXPECT_EQ(steps, QStringList({"start"}));
    vt.time.advance(1999ms);
    EXPECT_EQ(steps.size(), 1);
    vt.time.advance(1ms);
    EXPECT_EQ(steps, QStringList({"start", "after 2s"}));
    vt.time.advance(5s);
    EXPECT_EQ(steps.size(), 3);
}

TEST(FakeRandom, QueuedValuesComeFirstAndStayInBounds) {
    FakeRandom r(7);
    r.push(1234);
    // A queued value is reduced to the bound: 1234 mod 1000 = 234.
    EXPECT_EQ(r.bounded(1000), 234u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_LT(r.bounded(30), 30u);
        const double d = r.nextDouble();
        EXPECT_GE(d, 0.0);
        EXPECT_LT(d, 1.0);
    }
    // A bound of zero has no value below it; the answer is 0 instead of a division by zero.
    EXPECT_EQ(r.bounded(0), 0u);
    EXPECT_EQ(r.bytes(16).size(), 16);
}
