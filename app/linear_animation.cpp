/*
 * Runs an animation as a chain of single-shot timers, with progress taken from the clock at each
 * tick, so a late tick skips ahead instead of lengthening the run.
 */
#include "linear_animation.h"

#include <algorithm>

namespace velmora {

void LinearAnimation::start(Millis duration, std::function<void(qreal)> frame) {
    timer_.cancel();
    start_ = Clock::current().nowMs();
    end_ = start_ + std::max<qint64>(0, duration.count());
    frame_ = std::move(frame);
    // A zero or negative duration books no timer: the only frame is 1.0, and the division by end_
    // - start_ is never reached.
    if (end_ > start_)
        schedule();
    // A copy: the frame may restart or destroy this animation.
    const auto first = frame_;
    first(end_ > start_ ? 0.0 : 1.0);
}

void LinearAnimation::schedule() {
    // With 5 ms left the wait is 5, not 16.
    const qint64 left = end_ - Clock::current().nowMs();
    timer_ = Scheduler::current().singleShot(Millis(std::clamp<qint64>(left, 0, kFrame.count())), [this] {
        const qint64 now = Clock::current().nowMs();
        const qreal progress = std::clamp<qreal>(qreal(now - start_) / qreal(end_ - start_), 0, 1);
        // Booked before the frame runs, so a stop() inside the frame cancels it.
        if (progress < 1)
            schedule();
        const auto frame = frame_;
        frame(progress);
    });
}

} // namespace velmora
