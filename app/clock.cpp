/*
 * Supplies time, timers and randomness through three process-wide pointers that installTimeSources
 * can redirect. The real scheduler wraps a QTimer and ties it to a TimerHandle through a shared
 * control block: the handle owns the block, while the timer's callback refers to it weakly.
 * Dropping the handle therefore stops the timer, and sleep() relies on this for its own
 * cancellation.
 */
#include "clock.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <coroutine>

namespace velmora {

TimerHandle::TimerHandle(std::shared_ptr<Control> control)
    : control_(std::move(control)) {}

TimerHandle& TimerHandle::operator=(TimerHandle&& other) noexcept {
    // Without this check, moving a handle onto itself would cancel its own timer. Otherwise the
    // timer held so far is cancelled before the new one is taken over.
    if (this != &other) {
        cancel();
        control_ = std::move(other.control_);
    }
    return *this;
}

TimerHandle::~TimerHandle() {
    cancel();
}

void TimerHandle::cancel() {
    if (!control_)
        return;
    // Moving the block out first makes a nested cancel() a no-op and keeps the block alive while
    // cancelFn runs.
    auto control = std::move(control_);
    if (control->active) {
        control->active = false;
        if (control->cancelFn)
            control->cancelFn();
    }
}

bool TimerHandle::active() const {
    return control_ && control_->active;
}

namespace {

// Trivially destructible on purpose (GCC 12 mishandles awaiters with destructors); the timer lives in the
// sleeping coroutine's frame, so destroying that frame cancels it.
struct SleepAwaiter {
    Scheduler* scheduler;
    Millis delay;
    TimerHandle* timer;

    // Even a delay of 0 suspends and goes through the scheduler.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        *timer = scheduler->singleShot(delay, [h] { h.resume(); });
    }
    void await_resume() noexcept {}
};

// The timer has no parent: it is freed either after a single shot fires or by cancelFn.
TimerHandle startQtTimer(Millis delay, bool repeat, std::function<void()> fn) {
    auto control = std::make_shared<TimerHandle::Control>();
    auto* timer = new QTimer;
    timer->setSingleShot(!repeat);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(delay);
    std::weak_ptr<TimerHandle::Control> weak = control;
    QPointer<QTimer> guard(timer);
    QObject::connect(timer, &QTimer::timeout, timer, [weak, fn = std::move(fn), repeat, timer] {
        // The lock keeps the block alive during fn(), even if fn() destroys the handle.
        auto c = weak.lock();
        if (!c || !c->active)
            return;
        // A single shot is marked finished before fn() runs, so active() is already false inside
        // it and cancel() there does nothing. The timer is deleted later because its own signal is
        // still being delivered.
        if (!repeat) {
            c->active = false;
            c->cancelFn = nullptr;
            timer->deleteLater();
        }
        fn();
    });
    control->cancelFn = [guard] {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    };
    timer->start();
    return TimerHandle(control);
}

RealClock realClock;
RealScheduler realScheduler;
SystemRandom systemRandom;
Clock* currentClock = &realClock;
Scheduler* currentScheduler = &realScheduler;
Random* currentRandom = &systemRandom;

} // namespace

QCoro::Task<> Scheduler::sleep(Millis delay) {
    TimerHandle timer;
    SleepAwaiter awaiter{this, delay, &timer};
    co_await awaiter;
}

qint64 RealClock::nowMs() const {
    return QDateTime::currentMSecsSinceEpoch();
}

TimerHandle RealScheduler::singleShot(Millis delay, std::function<void()> fn) {
    return startQtTimer(delay, false, std::move(fn));
}

TimerHandle RealScheduler::periodic(Millis interval, std::function<void()> fn) {
    return startQtTimer(interval, true, std::move(fn));
}

quint32 SystemRandom::bounded(quint32 upperExclusive) {
    // A bound of 0 leaves no value to draw from, so it is answered without asking the generator.
    return upperExclusive == 0 ? 0 : QRandomGenerator::system()->bounded(upperExclusive);
}

double SystemRandom::nextDouble() {
    return QRandomGenerator::system()->generateDouble();
}

QByteArray SystemRandom::bytes(int count) {
    // A negative count gives an empty array.
    QByteArray out(qMax(0, count), Qt::Uninitialized);
    for (auto& b : out)
        b = char(QRandomGenerator::system()->bounded(256));
    return out;
}

Clock& Clock::current() {
    return *currentClock;
}
Scheduler& Scheduler::current() {
    return *currentScheduler;
}
Random& Random::current() {
    return *currentRandom;
}

void installTimeSources(Clock* c, Scheduler* s, Random* r) {
    // Only the pointers are stored, so installed objects must stay alive until they are replaced.
    currentClock = c ? c : &realClock;
    currentScheduler = s ? s : &realScheduler;
    currentRandom = r ? r : &systemRandom;
}

} // namespace velmora
