// Idle time and work areas on a real X server.

#include "system_idle_io.h"
#include "test_support.h"
#include "work_area_io.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include <cmath>
#include <limits>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace velmora;
using namespace std::chrono_literals;

TEST(SystemIdleX11, ResetByInputAndGrowingWithoutIt) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    Display* display = x11->display();
    ASSERT_NE(display, nullptr);

    // Synthetic pointer motion counts as user input for the server.
    XTestFakeRelativeMotionEvent(display, 5, 5, CurrentTime);
    XSync(display, False);
    const std::optional<Millis> fresh = systemIdleTime();
    ASSERT_TRUE(fresh.has_value());
    EXPECT_LT(*fresh, 500ms);

    // Real time on a real server: nothing virtual can stand in for the X server's own clock here.
    QThread::msleep(1200);
    const std::optional<Millis> later = systemIdleTime();
    ASSERT_TRUE(later.has_value());
    EXPECT_GE(*later, 1000ms);

    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XStringToKeysym("Shift_L")), True, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XStringToKeysym("Shift_L")), False, CurrentTime);
    XSync(display, False);
    EXPECT_LT(*systemIdleTime(), 500ms);
}

TEST(WorkAreaX11, TheNearestScreensAvailableGeometry) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    EXPECT_EQ(workAreaAt(QPointF(10.4, 10.6)), area);
    EXPECT_EQ(workAreaAt(QPointF(-5000, 99999)), area); // outside every screen: the nearest
    EXPECT_EQ(workAreaAt(QPointF(std::nan(""), 0)), std::nullopt);
    EXPECT_EQ(workAreaAt(QPointF(0, std::numeric_limits<double>::infinity())), std::nullopt);
}
