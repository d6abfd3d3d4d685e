#pragma once

// Linear animations on the process's clock and scheduler, so tests step them in virtual time.

#include "clock.h"

#include <functional>

namespace velmora {

// The frames of one linear animation: `frame` gets the progress, 0 at start() (called at once), then about
// every kFrame, and 1 at exactly the end, which is the last frame. start() again restarts it; stop() or
// destroying it ends the frames. A frame may stop or destroy the animation.
class LinearAnimation {
public:
    static constexpr Millis kFrame{16};

    void start(Millis duration, std::function<void(qreal progress)> frame);
    void stop() { timer_.cancel(); }
    bool running() const { return timer_.active(); }

private:
    void schedule();

    qint64 start_ = 0;
    qint64 end_ = 0;
    std::function<void(qreal)> frame_;
    TimerHandle timer_;
};

} // namespace velmora
