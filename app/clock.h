#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

namespace velmora {

using Millis = std::chrono::milliseconds;

// Wall-clock time. Every rule that depends on "now" asks this, so tests can move time by hand.
class Clock {
public:
    virtual ~Clock() = default;
    static Clock& current();          // the process's clock
    virtual qint64 nowMs() const = 0; // milliseconds since the Unix epoch, UTC
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs(), Qt::UTC); }
};

// A scheduled callback. Move-only; destroying or cancelling it guarantees the callback never runs again,
// so whoever holds the handle owns the timer.
class TimerHandle {
public:
    struct Control;
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<Control> control);
    TimerHandle(TimerHandle&&) noexcept = default;
    TimerHandle& operator=(TimerHandle&& other) noexcept;
    TimerHandle(const TimerHandle&) = delete;
    TimerHandle& operator=(const TimerHandle&) = delete;
    ~TimerHandle();

    void cancel();
    bool active() const;

private:
    std::shared_ptr<Control> control_;
};

struct TimerHandle::Control {
    std::function<void()> cancelFn;
    bool active = true;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;
    static Scheduler& current(); // the process's scheduler
    [[nodiscard]] virtual TimerHandle singleShot(Millis delay, std::function<void()> fn) = 0;
    [[nodiscard]] virtual TimerHandle periodic(Millis interval, std::function<void()> fn) = 0;
    // Completes after the delay; on the event loop, never blocking it.
    QCoro::Task<> sleep(Millis delay);
};

class Random {
public:
    virtual ~Random() = default;
    static Random& current();                            // the process's random source
    virtual quint32 bounded(quint32 upperExclusive) = 0; // 0 .. upperExclusive-1; 0 when the bound is 0
    virtual double nextDouble() = 0;                     // [0, 1)
    virtual QByteArray bytes(int count) = 0;             // cryptographically secure in the program
};

// The program uses the real clock, scheduler and random source; a test installs virtual ones
// (see virtual_time.h) for its whole run.
void installTimeSources(Clock* clock, Scheduler* scheduler, Random* random); // nullptr restores the real one

class RealClock final : public Clock {
public:
    qint64 nowMs() const override;
};

class RealScheduler final : public Scheduler {
public:
    TimerHandle singleShot(Millis delay, std::function<void()> fn) override;
    TimerHandle periodic(Millis interval, std::function<void()> fn) override;
};

class SystemRandom final : public Random {
public:
    quint32 bounded(quint32 upperExclusive) override;
    double nextDouble() override;
    QByteArray bytes(int count) override;
};

} // namespace velmora
