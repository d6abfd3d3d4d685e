// The long press in virtual time: a held press fires once at 500 ms where it began, a shorter one or one
// that wanders beyond the slop does not, and the release of a held press is no tap and reaches no widget.

#include "screens/long_press.h"
#include "virtual_time.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <gtest/gtest.h>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// Builds the mouse events that the table below feeds to LongPress by hand, without a real window.
// The global position is the local one moved by (1000, 2000), so (40, 30) becomes (1040, 2030) and
// a mix-up of the two would show in the results.
QMouseEvent mouse(QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
    return QMouseEvent(type, pos, pos + QPointF(1000, 2000), button, buttons, Qt::NoModifier);
}

// Counts the releases that really reach a widget, which shows whether one was swallowed on its way
// through QApplication.
struct ReleaseProbe : QWidget {
    int releases = 0;
    void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
};

// One scripted action. Only wait uses the time and only the others use the position; move has the
// left button down, hover has no button.
struct Step {
    enum Kind { press, pressRight, move, hover, release, wait } kind;
    QPointF pos;
    Millis time = 0ms;
};

// Each case replays its steps on a new LongPress and a new virtual clock, then compares how often
// it fired, what the last release reported and how many later releases reach a widget.
TEST(LongPress, FiresOnlyForAPressHeldStill) {
    const QPointF at(40, 30);
    struct Case {
        const char* name;
        QList<Step> steps;
        int fired;        // times onLongPress ran
        bool releaseHeld; // the last release reported a held press
    };
    // The cases sit right at the limits: 500 ms fires and 499 ms does not. The slop applies per
    // axis, as (8, -8) is still inside while (9, 0) is outside, although the first is the longer
    // way. Leaving it ends the press for good, even after coming back. Two presses of 300 ms each
    // do not add up to a long one.
    const Case cases[] = {
        {"held", {{Step::press, at}, {Step::wait, {}, 500ms}, {Step::release, at}}, 1, true},
        {"released at 499 ms",
         {{Step::press, at}, {Step::wait, {}, 499ms}, {Step::release, at}, {Step::wait, {}, 50ms}},
         0,
         false},
        {"wandering inside the slop",
         {{Step::press, at},
          {Step::move, at + QPointF(8, -8)},
          {Step::move, at + QPointF(-8, 8)},
          {Step::wait, {}, 500ms},
          {Step::release, at}},
         1,
         true},
        {"moved beyond the slop and back",
         {{Step::press, at},
          {Step::move, at + QPointF(9, 0)},
          {Step::move, at},
          {Step::wait, {}, 600ms},
          {Step::release, at}},
         0,
         false},
        {"moved after firing stays held",
         {{Step::press, at},
          {Step::wait, {}, 500ms},
          {Step::move, at + QPointF(40, 0)},
          {Step::release, at + QPointF(40, 0)}},
         1,
         true},
        {"hovering after the menu closed ends it",
         {{Step::press, at},
          {Step::wait, {}, 500ms},
          {Step::hover, at},
          {Step::press, at},
          {Step::release, at}},
         1,
         false},
        {"the secondary button",
         {{Step::pressRight, at}, {Step::wait, {}, 600ms}, {Step::release, at}},
         0,
         false},
        {"a second press starts the wait again",
         {{Step::press, at},
          {Step::wait, {}, 300ms},
          {Step::release, at},
          {Step::press, at},
          {Step::wait, {}, 300ms},
          {Step::release, at}},
         0,
         false},
    };
    for (const Case& c : cases) {
        // Created before the LongPress, so that its timer runs on virtual time from the start, and
        // destroyed after it.
        ScopedVirtualTime time;
        LongPress press;
        int fired = 0;
        QPointF firedAt;
        QPoint firedGlobal;
        press.onLongPress = [&](QPointF pos, QPoint globalPos) {
            ++fired;
            firedAt = pos;
            firedGlobal = globalPos;
        };
        // Each release overwrites this, so for a case with two releases the last one counts.
        bool held = false;
        for (const Step& s : c.steps) {
            switch (s.kind) {
            case Step::press: {
                const QMouseEvent e = mouse(QEvent::MouseButtonPress, s.pos, Qt::LeftButton, Qt::LeftButton);
                press.press(&e);
                break;
            }
            case Step::pressRight: {
                const QMouseEvent e =
                    mouse(QEvent::MouseButtonPress, s.pos, Qt::RightButton, Qt::RightButton);
                press.press(&e);
                break;
            }
            // A move without a button means that the release happened elsewhere, for instance in a
            // menu, so it must end the held state. The next short press is then an ordinary one.
            case Step::move:
            case Step::hover: {
                const QMouseEvent e = mouse(QEvent::MouseMove, s.pos, Qt::NoButton,
                                            s.kind == Step::move ? Qt::LeftButton : Qt::NoButton);
                press.move(&e);
                break;
            }
            case Step::release: {
                // The release has to name the button that went down, which the first step of the
                // case tells.
                const bool right = c.steps.front().kind == Step::pressRight;
                const QMouseEvent e = mouse(QEvent::MouseButtonRelease, s.pos,
                                            right ? Qt::RightButton : Qt::LeftButton, Qt::NoButton);
                held = press.release(&e);
                break;
            }
            case Step::wait:
                time.time.advance(s.time);
                break;
            }
        }
        EXPECT_EQ(fired, c.fired) << c.name;
        EXPECT_EQ(held, c.releaseHeld) << c.name;
        if (fired) {
            // The place is where the press began, not where the pointer was last: in the wandering
            // case the last move is at (32, 38), yet (40, 30) is expected.
            EXPECT_EQ(firedAt, at) << c.name;
            EXPECT_EQ(firedGlobal, (at + QPointF(1000, 2000)).toPoint()) << c.name;
        }
        EXPECT_FALSE(press.waiting()) << c.name;
        // The release of a held press reaches no widget, wherever it goes; the next one does again.
        ReleaseProbe probe;
        // The steps above called release() directly, so no release has gone through QApplication
        // yet. After firing, the first of these two is swallowed and the second arrives, giving 1;
        // without firing both arrive, giving 2.
        for (int i = 0; i < 2; ++i) {
            QMouseEvent up = mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
            QApplication::sendEvent(&probe, &up);
        }
        EXPECT_EQ(probe.releases, fired ? 1 : 2) << c.name;
    }
}

} // namespace
