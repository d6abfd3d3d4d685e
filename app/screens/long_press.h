#pragma once

// A long press: the primary button held down, without moving, for a while. Where there is no secondary
// button (touch screens, one-button habits) it does what a secondary-button press does. The owner feeds
// it its mouse events; the wait runs on the process's scheduler (virtual in tests).

#include "clock.h"

#include <QPoint>
#include <QPointF>

#include <functional>

class QMouseEvent;

namespace velmora {

class LongPress {
public:
    LongPress() = default;
    // The wait refers to this object: it stays where its owner made it.
    LongPress(const LongPress&) = delete;
    LongPress& operator=(const LongPress&) = delete;

    // How long the button must stay down.
    static constexpr Millis kTime{500};
    // How far (in logical pixels, either way) the pointer may wander before the press counts as a move.
    static constexpr qreal kSlop = 8;

    // Runs once the press has been held: where it began, in the owner's and in screen coordinates. The
    // release of that press then reaches no widget (a menu opened under the pointer takes it for no click).
    std::function<void(QPointF pos, QPoint globalPos)> onLongPress;

    // A button went down: a press of the primary button starts the wait, any other ends it.
    void press(const QMouseEvent* event);
    // The pointer moved: beyond the slop, or with the button up, a waiting press is no long press.
    void move(const QMouseEvent* event);
    // A button came up. True when it ends a press that was held: that release is no tap. (The release
    // is normally held back before it reaches the owner.)
    bool release(const QMouseEvent* event);
    // Forgets the press (a drag took it over, the view went away).
    void cancel();

    // The press is held and has not reached kTime yet.
    bool waiting() const { return timer_.active(); }
    // The current press was a long press (until the pointer moves on or the next press).
    bool fired() const { return fired_; }

private:
    TimerHandle timer_;
    QPointF pos_;
    bool fired_ = false;
};

} // namespace velmora
