#pragma once

#include "clock.h"

#include <QList>

#include <map>
#include <random>

namespace velmora {

// Clock and scheduler driven by hand. advance() moves time forward and runs every timer that falls due,
// in order of due time (ties in the order they were started), including timers started by those timers.
class VirtualTime final : public Clock, public Scheduler {
public:
    explicit VirtualTime(qint64 startMs = 1'700'000'000'000);
    ~VirtualTime() override;

    qint64 nowMs() const override { return now_; }
    TimerHandle singleShot(Millis delay, std::function<void()> fn) override;
    TimerHandle periodic(Millis interval, std::function<void()> fn) override;

    void advance(Millis by);
    void advanceTo(qint64 ms);
    // Runs due timers only (time stands still); useful after queueing zero-delay work.
    void runDue() { advanceTo(now_); }
    int pendingTimers() const { return int(timers_.size()); }
    // Milliseconds until the next timer falls due, or -1 when none is pending.
    qint64 nextDueIn() const;

private:
    struct Entry {
        std::function<void()> fn;
        qint64 interval; // 0 for a single shot
        std::shared_ptr<TimerHandle::Control> control;
    };
    using Key = std::pair<qint64, quint64>; // due time, sequence
    TimerHandle add(qint64 delay, qint64 interval, std::function<void()> fn);

    qint64 now_;
    quint64 seq_ = 0;
    std::map<Key, Entry> timers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Deterministic random source. Values queued with push() come out first, then a seeded generator.
class FakeRandom final : public Random {
public:
    explicit FakeRandom(quint32 seed = 42)
        : engine_(seed) {}
    void push(quint32 value) { queued_.append(value); }
    quint32 bounded(quint32 upperExclusive) override;
    double nextDouble() override;
    QByteArray bytes(int count) override;

private:
    QList<quint32> queued_;
    std::mt19937 engine_;
};

// Installs virtual time and a fake random source for the scope's lifetime.
class ScopedVirtualTime {
public:
    explicit ScopedVirtualTime(qint64 startMs = 1'700'000'000'000);
    ~ScopedVirtualTime();
    ScopedVirtualTime(const ScopedVirtualTime&) = delete;
    ScopedVirtualTime& operator=(const ScopedVirtualTime&) = delete;

    VirtualTime time;
    FakeRandom rng;
};

} // namespace velmora
