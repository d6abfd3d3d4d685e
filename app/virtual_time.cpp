/*
 * Keeps the clock as a plain number and the pending timers in a map sorted by due time and start
 * order. advanceTo takes out the earliest entry, sets the clock to its due time and runs its
 * callback, until nothing is due by the target. A 100 ms period started at 0 and advanced by 250
 * runs at 100 and 200.
 */
#include "virtual_time.h"

namespace velmora {

VirtualTime::VirtualTime(qint64 startMs)
    : now_(startMs) {}

VirtualTime::~VirtualTime() {
    *alive_ = false;
    for (auto& [key, entry] : timers_)
        entry.control->active = false;
}

TimerHandle VirtualTime::add(qint64 delay, qint64 interval, std::function<void()> fn) {
    auto control = std::make_shared<TimerHandle::Control>();
    // A negative delay counts as due now. The sequence number keeps keys unique, so timers due
    // together do not displace each other.
    const Key key{now_ + qMax<qint64>(0, delay), seq_++};
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<TimerHandle::Control> weak = control;
    // Holds the control weakly: the control owns this function, and a strong pointer would keep
    // both alive for good.
    control->cancelFn = [this, alive, weak] {
        if (alive.expired())
            return;
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->second.control == weak.lock()) {
                timers_.erase(it);
                return;
            }
        }
    };
    timers_.emplace(key, Entry{std::move(fn), interval, control});
    return TimerHandle(control);
}

TimerHandle VirtualTime::singleShot(Millis delay, std::function<void()> fn) {
    return add(delay.count(), 0, std::move(fn));
}

TimerHandle VirtualTime::periodic(Millis interval, std::function<void()> fn) {
    // At least 1, because an interval of 0 marks a single shot.
    return add(interval.count(), qMax<qint64>(1, interval.count()), std::move(fn));
}

void VirtualTime::advance(Millis by) {
    advanceTo(now_ + qMax<qint64>(0, by.count()));
}

void VirtualTime::advanceTo(qint64 target) {
    while (!timers_.empty() && timers_.begin()->first.first <= target) {
        auto node = timers_.extract(timers_.begin());
        now_ = qMax(now_, node.key().first);
        Entry entry = std::move(node.mapped());
        if (entry.interval > 0) {
            // Re-arm before running, so the callback may cancel its own timer.
            timers_.emplace(Key{now_ + entry.interval, seq_++},
                            Entry{entry.fn, entry.interval, entry.control});
        } else {
            entry.control->active = false;
            entry.control->cancelFn = nullptr;
        }
        // The callback may destroy this object, after which no member may be touched.
        std::weak_ptr<bool> alive = alive_;
        entry.fn();
        if (alive.expired())
            return;
    }
    now_ = qMax(now_, target);
}

qint64 VirtualTime::nextDueIn() const {
    return timers_.empty() ? -1 : qMax<qint64>(0, timers_.begin()->first.first - now_);
}

quint32 FakeRandom::bounded(quint32 upperExclusive) {
    if (upperExclusive == 0)
        return 0;
    // A queued 300 with a bound of 256 gives 44; a bound of 0 has returned earlier without using
    // up a queued value.
    if (!queued_.isEmpty())
        return queued_.takeFirst() % upperExclusive;
    return std::uniform_int_distribution<quint32>(0, upperExclusive - 1)(engine_);
}

double FakeRandom::nextDouble() {
    if (!queued_.isEmpty())
        return (queued_.takeFirst() % 1'000'000) / 1'000'000.0;
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine_);
}

QByteArray FakeRandom::bytes(int count) {
    QByteArray out(qMax(0, count), Qt::Uninitialized);
    for (auto& b : out)
        b = char(bounded(256));
    return out;
}

ScopedVirtualTime::ScopedVirtualTime(qint64 startMs)
    : time(startMs) {
    installTimeSources(&time, &time, &rng);
}

ScopedVirtualTime::~ScopedVirtualTime() {
    // Runs before time and rng are destroyed, so the installed pointers do not outlive them.
    installTimeSources(nullptr, nullptr, nullptr);
}

} // namespace velmora
