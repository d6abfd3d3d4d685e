// Idle time and work areas without an X server (the offscreen platform): idle time is unknown, work areas
// come from the screens Qt knows.

#include "system_idle_io.h"
#include "work_area_io.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

using namespace velmora;

TEST(SystemIdle, UnknownWithoutAnXServer) {
    ASSERT_NE(QGuiApplication::platformName(), "xcb");
    EXPECT_EQ(systemIdleTime(), std::nullopt);
}

TEST(WorkArea, NearestScreenOrNone) {
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(workAreaAt(QPointF(1, 1)), area);
    EXPECT_EQ(workAreaAt(QPointF(1e7, -1e7)), area);
    EXPECT_EQ(workAreaAt(QPointF(std::nan(""), 1)), std::nullopt);
    EXPECT_EQ(workAreaAt(QPointF(1e300, 1)), std::nullopt);
}
