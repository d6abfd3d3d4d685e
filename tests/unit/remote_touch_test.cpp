// The touch zoom's arithmetic and the key strip's messages.

#include "remote/remote_touch.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Checks the touch control's two pure parts, with no widget involved. RemoteZoom holds a scale and
// an offset in area pixels, and each operation returns a new value, tested here against one 1000
// by 600 area. The key strip is a fixed list whose entries are turned into JSON key messages.
const QSizeF kArea(1000, 600);

TEST(RemoteZoomTest, ThePictureAlwaysCoversTheArea) {
    struct Case {
        RemoteZoom zoom;
        QPointF clamped;
    };
    // The offset may run from area * (1 - scale) to 0 on each axis: at 2x that is -1000 to 0
    // across and -600 to 0 down. Clamping leaves the scale alone.
    const QList<Case> cases = {
        {{1.0, {40, -30}}, {0, 0}},          // at 1x nothing moves
        {{2.0, {-400, -200}}, {-400, -200}}, // inside the range
        {{2.0, {50, 10}}, {0, 0}},           // would uncover the left and top
        {{2.0, {-1500, -900}}, {-1000, -600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom.scale);
        EXPECT_EQ(c.zoom.clampedTo(kArea).offset, c.clamped);
        EXPECT_EQ(c.zoom.clampedTo(kArea).scale, c.zoom.scale);
    }
    // unzoom takes off the offset and divides by the scale: (300 + 100) / 2 = 200 and (250 + 50) /
    // 2 = 150.
    EXPECT_EQ((RemoteZoom{2.0, {-100, -50}}).unzoom({300, 250}), QPointF(200, 150));
}

TEST(RemoteZoomTest, APinchKeepsThePointUnderTheFingersWithinItsLimits) {
    const RemoteZoom start{2.0, {-200, -100}};
    const QPointF focal(400, 300);
    const QPointF under = start.unzoom(focal);
    const RemoteZoom z = RemoteZoom::pinch(kArea, {420, 310}, start, focal, 1.5);
    EXPECT_DOUBLE_EQ(z.scale, 3.0);
    // The point under the fingers is (300, 200) in the unzoomed picture. At 3x, keeping it under
    // (420, 310) needs the offset (-480, -290), which is within range, so clamping changes
    // nothing.
    EXPECT_EQ(z.offset + under * z.scale, QPointF(420, 310));

    // The scale is held between 1 and 5: 4 * 2 would be 8, and below 2 * 0.2 would be 0.4, where
    // the offset also returns to zero.
    EXPECT_DOUBLE_EQ(RemoteZoom::pinch(kArea, focal, {4.0, {}}, focal, 2.0).scale, 5.0);
    const RemoteZoom out = RemoteZoom::pinch(kArea, focal, start, focal, 0.2);
    EXPECT_DOUBLE_EQ(out.scale, 1.0);
    EXPECT_EQ(out.offset, QPointF(0, 0));
}

TEST(RemoteKeyStripTest, CombinationsPressInOrderAndReleaseInReverse) {
    const auto& strip = remoteKeyStrip();
    ASSERT_EQ(strip.size(), 22);
    const auto find = [&](const QString& label) {
        for (const auto& k : strip)
            if (k.label == label)
                return k;
        // A missing label fails the test by name, and the empty key lets the remaining checks run.
        ADD_FAILURE() << label.toStdString();
        return RemoteStripKey{};
    };
    const auto key = [](int scan, bool ext, bool down) {
        return QJsonObject{{"t", "key"}, {"scan", scan}, {"ext", ext}, {"down", down}};
    };
    // Ctrl (29) encloses C (46), so the modifier is still down when C goes up.
    EXPECT_EQ(remoteStripMessages(find("Ctrl+C")),
              QList<QJsonObject>({key(29, false, true), key(46, false, true), key(46, false, false),
                                  key(29, false, false)}));
    EXPECT_EQ(remoteStripMessages(find("Del")),
              QList<QJsonObject>({key(83, true, true), key(83, true, false)}));
    // This key is sent by virtual key code and carries no scan or ext field.
    EXPECT_EQ(remoteStripMessages(find(QString::fromUtf8("한/영"))),
              QList<QJsonObject>({QJsonObject{{"t", "key"}, {"vk", 21}, {"down", true}},
                                  QJsonObject{{"t", "key"}, {"vk", 21}, {"down", false}}}));
    EXPECT_EQ(strip.first().label, "Enter");
    EXPECT_EQ(strip.last().label, "Shift+Tab");
}

} // namespace
