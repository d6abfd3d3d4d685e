// The key tables shared by the viewing side and the injection, and the pointer's fractions of the picture.

#include "key_map.h"
#include "remote/remote_key_table.h"
#include "remote/remote_keys.h"

#include <gtest/gtest.h>

#include <set>

using namespace velmora;

namespace {

PhysicalKey usage(quint16 id) {
    return (7u << 16) | id;
}

} // namespace

TEST(RemoteKeys, TablesRoundTrip) {
    std::set<quint16> usages;
    for (const auto& e : remote_keys::kKeyTable) {
        usages.insert(e.usage);
        EXPECT_EQ(windowsScanCode(usage(e.usage)), (ScanCode{e.scan, e.extended})) << e.usage;
        // The Linux key code leads back to a key of the same scan code...
        const auto back = physicalKeyOfEvdev(e.evdev);
        ASSERT_TRUE(back) << e.evdev;
        EXPECT_EQ(windowsScanCode(*back), (ScanCode{e.scan, e.extended})) << e.usage;
        // ...and the injection presses that very key for the scan code.
        EXPECT_EQ(host::keycodeForScanCode(e.scan, e.extended), std::optional<quint8>(e.evdev + 8))
            << e.usage;
    }
    EXPECT_EQ(usages.size(), 124u);
}

TEST(RemoteKeys, EdgeCases) {
    EXPECT_EQ(usage(0x04), 458756u);
    EXPECT_EQ(windowsScanCode(usage(0x04)), (ScanCode{30, false}));
    EXPECT_EQ(windowsScanCode(usage(0xE0)), (ScanCode{29, false}));
    EXPECT_EQ(windowsScanCode(usage(0xE4)), (ScanCode{29, true}));
    EXPECT_EQ(windowsScanCode(usage(0xE2)), (ScanCode{56, false}));
    EXPECT_EQ(windowsScanCode(usage(0xE6)), (ScanCode{56, true}));
    EXPECT_EQ(windowsScanCode(usage(0x31)), (ScanCode{43, false}));
    EXPECT_EQ(windowsScanCode(usage(0x32)), (ScanCode{43, false}));
    EXPECT_EQ(windowsScanCode(usage(0x53)), (ScanCode{69, true}));
    EXPECT_EQ(windowsScanCode(usage(0x90)), (ScanCode{114, false}));
    for (quint16 missing : {0x48, 0x67, 0x74, 0x7F, 0xE8, 0x00})
        EXPECT_FALSE(windowsScanCode(usage(missing))) << missing;
    EXPECT_FALSE(windowsScanCode(0x04)); // another page
    EXPECT_EQ(physicalKeyOfEvdev(43), usage(0x31));
    EXPECT_FALSE(physicalKeyOfEvdev(119)); // Pause
    // The mode keys go by the logical key, as virtual keys.
    EXPECT_EQ(windowsModeKey(Qt::Key_Hangul), 21);
    EXPECT_EQ(windowsModeKey(Qt::Key_Hangul_Hanja), 25);
    EXPECT_EQ(windowsModeKey(Qt::Key_Kanji), 25);
    EXPECT_FALSE(windowsModeKey(Qt::Key_A));
    EXPECT_FALSE(windowsModeKey(Qt::Key_Hangul_Jamo));
}

TEST(RemoteKeys, VideoFraction) {
    struct Case {
        QPointF p;
        QSizeF area;
        QSizeF video;
        std::optional<QPointF> out;
    };
    const QList<Case> cases = {
        {{0, 0}, {800, 600}, {800, 600}, QPointF(0, 0)},
        {{800, 600}, {800, 600}, {800, 600}, QPointF(1, 1)},
        {{801, 300}, {800, 600}, {800, 600}, std::nullopt},
        {{500, 300}, {1000, 600}, {800, 600}, QPointF(0.5, 0.5)}, // bars left and right of 100
        {{400, 300}, {1000, 600}, {800, 600}, QPointF(0.375, 0.5)},
        {{99, 300}, {1000, 600}, {800, 600}, std::nullopt}, // on the bar
        {{100, 0}, {1000, 600}, {800, 600}, QPointF(0, 0)},
        {{900, 600}, {1000, 600}, {800, 600}, QPointF(1, 1)},
        {{500, 50}, {1000, 1000}, {1920, 1080}, std::nullopt}, // bars above and below
        {{500, 500}, {1000, 1000}, {1920, 1080}, QPointF(0.5, 0.5)},
        {{10, 10}, {800, 600}, {0, 0}, std::nullopt},
        {{10, 10}, {0, 600}, {800, 600}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = videoFraction(c.p, c.area, c.video);
        ASSERT_EQ(got.has_value(), c.out.has_value()) << c.p.x() << "," << c.p.y();
        if (got) {
            EXPECT_NEAR(got->x(), c.out->x(), 1e-9);
            EXPECT_NEAR(got->y(), c.out->y(), 1e-9);
        }
    }
}
