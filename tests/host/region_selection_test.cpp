/*
 * Pins the geometry of a dragged screen region and the picture painted for it. The first two tests
 * are plain arithmetic on points and rectangles. The last one sends a flat red screenshot through
 * dimming and painting, reads single pixels back, and uses the label placement function to find
 * where the size label must lie.
 */
#include "region_selection.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>

using namespace velmora::host;

// Both sides need at least 4 pixels, so 3 by 50 is refused. The rectangle is filled in either way,
// and its size is the plain difference: 10 to 14 gives 4, not 5.
TEST(RegionSelection, SmallestSelectionAndDirection) {
    struct Case {
        QPoint start, end;
        bool accepted;
        QRect rect;
    } cases[] = {
        {{10, 10}, {14, 14}, true, QRect(10, 10, 4, 4)},
        {{10, 10}, {13, 60}, false, QRect(10, 10, 3, 50)},
        {{10, 10}, {60, 13}, false, QRect(10, 10, 50, 3)},
        {{740, 580}, {100, 100}, true, QRect(100, 100, 640, 480)}, // right to left, bottom to top
        {{100, 580}, {740, 100}, true, QRect(100, 100, 640, 480)},
        {{5, 5}, {5, 5}, false, QRect(5, 5, 0, 0)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hasRegionSelection(c.start, c.end), c.accepted);
        EXPECT_EQ(regionSelectionRect(c.start, c.end), c.rect);
    }
}

// The label sits its own height plus 4 above the selection: 200 - 16 - 4 = 180. From a top of 19
// that would be -1, so it goes 4 below the top edge, to 23.
TEST(RegionSelection, LabelTextAndPlacement) {
    EXPECT_EQ(regionSelectionLabel({640, 480}), " 640 x 480 ");
    EXPECT_EQ(regionSelectionLabelPosition(QRect(100, 200, 640, 480), 16), QPoint(100, 180));
    EXPECT_EQ(regionSelectionLabelPosition(QRect(100, 20, 640, 480), 16), QPoint(100, 0));
    EXPECT_EQ(regionSelectionLabelPosition(QRect(100, 19, 640, 480), 16), QPoint(100, 23)); // inside
    EXPECT_EQ(regionSelectionLabelPosition(QRect(0, 0, 64, 48), 16), QPoint(0, 4));
}

TEST(RegionSelection, PaintsDimmedScreenWithTheSelectionUndimmed) {
    QImage shot(300, 200, QImage::Format_RGB32);
    shot.fill(QColor(200, 40, 40));
    const QImage dimmed = dimmedScreenshot(shot);
    EXPECT_LT(dimmed.pixelColor(0, 0).red(), 200);
    EXPECT_GT(dimmed.pixelColor(0, 0).red(), 80);

    QImage out(shot.size(), QImage::Format_RGB32);
    {
        QPainter p(&out);
        paintRegionSelection(p, shot, dimmed, {250, 150}, {50, 60});
    }
    EXPECT_EQ(out.pixelColor(150, 120), QColor(200, 40, 40));     // inside: the screen as it is
    EXPECT_EQ(out.pixelColor(280, 190), dimmed.pixelColor(0, 0)); // outside: dimmed
    EXPECT_EQ(out.pixelColor(150, 60), QColor("#3b6ef5"));        // the frame's top edge
    const int labelHeight = QFontMetrics(QApplication::font()).height();
    const QPoint label = regionSelectionLabelPosition(QRect(50, 60, 200, 90), labelHeight);
    EXPECT_EQ(out.pixelColor(label + QPoint(1, 1)), QColor("#202020"));

    // A new QImage holds undefined pixels, so equality with the dimmed one also proves that
    // painting covers the whole area.
    QImage none(shot.size(), QImage::Format_RGB32);
    {
        QPainter p(&none);
        paintRegionSelection(p, shot, dimmed, {50, 60}, {53, 150}); // too narrow: nothing drawn
    }
    EXPECT_EQ(none, dimmed);
    if (const QString dir = qEnvironmentVariable("VELMORA_RENDER_DIR"); !dir.isEmpty())
        out.save(dir + "/region_selection.png");
}
