#pragma once

// A drag with the mouse across the screen, as the user makes it over a window that may move under the
// pointer: the pointer's screen position moves by each step from where it was pressed, and each event's
// local position is that screen position seen from where the window stands at that moment.

#include <QList>
#include <QPoint>
#include <QTest>
#include <QWindow>

namespace velmora::test {

// Presses the left button at `at` (in the window), moves the pointer by each of `steps` (from the press,
// on the screen) and releases it at the last one.
inline void dragOnScreen(QWindow* window, QPoint at, const QList<QPoint>& steps) {
    const QPoint pressed = window->mapToGlobal(at);
    QTest::mousePress(window, Qt::LeftButton, {}, at);
    for (const QPoint& step : steps)
        QTest::mouseMove(window, window->mapFromGlobal(pressed + step));
    const QPoint last = steps.isEmpty() ? at : window->mapFromGlobal(pressed + steps.last());
    QTest::mouseRelease(window, Qt::LeftButton, {}, last);
}

} // namespace velmora::test
