// The sticker views and their animation rules, in virtual time; the message list's sticker clock.
#include "l10n.h"
#include "message_list_fixture.h"
#include "screens/gw_stickers.h"
#include "screens/message_list.h"
#include "screens/sticker_view.h"
#include "virtual_time.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Follows sticker animation from the pure function of elapsed time, through the single drawing and
// the view around it, to the message list that ticks for the stickers it paints. One play lasts
// 1600 ms and the value counts plays, so 0.5 is the middle of the first. The fixture replaces the
// clock, and tests move time forward by hand before reading the value. Language and reduced motion
// are shared by the whole process and are put back after each fixture test. This helper reads the
// lookup's result unchecked, so it must be given a reference that resolves.
Sticker sticker(const char* reference) {
    return *stickerNamed(QString::fromLatin1(reference));
}

class StickerAnimation : public testing::Test {
protected:
    void SetUp() override { L10n::use(QStringLiteral("en")); }
    void TearDown() override {
        // Left on, this would keep the stickers of every later test in the process still.
        setAnimationsReduced(false);
        L10n::use(QStringLiteral("ko"));
    }
    // A fixture member outlives the widgets local to a test body, so their timers are gone before
    // the virtual clock is.
    ScopedVirtualTime time;
};

TEST(StickerValue, ValueOverTimeForEachPlayCount) {
    struct Case {
        qint64 elapsed;
        // No value means an endless loop, while 0 means no play at all.
        std::optional<int> plays;
        qreal value;
    };
    // With a count the value climbs and then holds: 2400 / 1600 = 1.5, and 60000 ms still gives 3.
    // Without one it wraps at each whole play: 4000 ms is 2.5 plays, which gives 0.5. For 2000
    // plays the climb to 1000 is spread over 3,200,000 ms, so it runs at half speed and reaches
    // 500 after 1,600,000 ms.
    const Case cases[] = {
        {0, 3, 0},
        {2400, 3, 1.5},
        {4800, 3, 3},
        {60000, 3, 3},
        {800, std::nullopt, 0.5},
        {1600, std::nullopt, 0},
        {4000, std::nullopt, 0.5},
        {5000, 0, 0},
        {1600, 1, 1},
        {9999, 1, 1},
        // Bounded at 1000: the run to the bound takes as long as all the plays asked for.
        {1600 * 1000, 2000, 500},
        {1600 * 2000, 2000, 1000},
        {1600 * 3000, 2000, 1000},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(stickerValueAt(c.elapsed, c.plays), c.value, 1e-9)
            << c.elapsed << " ms, plays " << (c.plays ? *c.plays : -1);
    EXPECT_EQ(stickerPlayMs(3), 4800);
    // An endless loop has no length, so callers must handle the empty result before doing
    // arithmetic with it.
    EXPECT_EQ(stickerPlayMs(std::nullopt), std::nullopt);
}

TEST_F(StickerAnimation, ThreePlaysRunFor4800MsAndRestAtThree) {
    StickerArt art(sticker("kim/yes"), 100, 3, true);
    EXPECT_TRUE(art.rounds().animating());
    time.time.advance(Millis(2400));
    EXPECT_NEAR(art.rounds().value(), 1.5, 1e-9);
    // This reaches 4784 ms, 16 short of the end. The next 16 ms land exactly on 4800, where the
    // animation must already count as stopped.
    time.time.advance(Millis(2384));
    EXPECT_TRUE(art.rounds().animating());
    time.time.advance(Millis(16));
    EXPECT_FALSE(art.rounds().animating());
    EXPECT_EQ(art.rounds().value(), 3);
    // Nothing ticks any more.
    EXPECT_EQ(time.time.pendingTimers(), 0);
    time.time.advance(Millis(10000));
    EXPECT_EQ(art.rounds().value(), 3);
}

TEST_F(StickerAnimation, ATapReplaysOnlyWhenStopped) {
    StickerArt art(sticker("kim/yes"), 100, 3, true);
    time.time.advance(Millis(1600));
    art.tap(); // during play: ignored
    time.time.advance(Millis(800));
    // 1600 + 800 ms since the start gives 1.5. Had the tap restarted the play, this would be 0.5.
    EXPECT_NEAR(art.rounds().value(), 1.5, 1e-9);
    time.time.advance(Millis(2400));
    ASSERT_FALSE(art.rounds().animating());
    art.tap();
    EXPECT_TRUE(art.rounds().animating());
    // The replay begins from 0 at once, before any time passes, so the resting value 3 is not kept
    // as an offset.
    EXPECT_EQ(art.rounds().value(), 0);
    time.time.advance(Millis(800));
    EXPECT_NEAR(art.rounds().value(), 0.5, 1e-9);
    time.time.advance(Millis(4000));
    EXPECT_EQ(art.rounds().value(), 3);
}

TEST_F(StickerAnimation, AClickOnTheDrawingIsATap) {
    StickerArt art(sticker("kim/yes"), 100, 1, true);
    time.time.advance(Millis(1600));
    ASSERT_FALSE(art.rounds().animating());
    QTest::mouseClick(&art, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_TRUE(art.rounds().animating());
    // The last argument decides whether a click counts as a tap.
    StickerArt still(sticker("kim/yes"), 100, 1, false);
    // Lets the single play of the second drawing finish, since otherwise it would still be
    // animating whatever the click did.
    time.time.advance(Millis(1600));
    QTest::mouseClick(&still, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_FALSE(still.rounds().animating());
}

TEST_F(StickerAnimation, WithoutAPlayCountItLoopsAndTapsNeverRestartIt) {
    StickerArt art(sticker("dust/bye"), 100, std::nullopt, true);
    time.time.advance(Millis(1600 * 7 + 400));
    EXPECT_TRUE(art.rounds().animating());
    // Seven whole loops drop out and 400 / 1600 = 0.25 remains. After the tap another 400 ms gives
    // 0.5, where a restart would have given 0.25 again.
    EXPECT_NEAR(art.rounds().value(), 0.25, 1e-9);
    art.tap();
    time.time.advance(Millis(400));
    EXPECT_NEAR(art.rounds().value(), 0.5, 1e-9);
}

TEST_F(StickerAnimation, NoPlaysDrawsTheStillFrame) {
    StickerArt art(sticker("kim/ok"), 100, 0, true);
    EXPECT_FALSE(art.rounds().animating());
    // No timer is left waiting from construction, so a still sticker costs no wakeups.
    EXPECT_EQ(time.time.pendingTimers(), 0);
    art.tap();
    time.time.advance(Millis(1000));
    EXPECT_EQ(art.rounds().value(), 0);
    EXPECT_FALSE(art.rounds().animating());
}

TEST_F(StickerAnimation, ReducedMotionKeepsEveryStickerStill) {
    // Set before the drawings are made, because they start playing on construction. It overrides
    // the endless loop, the play count and the tap alike.
    setAnimationsReduced(true);
    StickerArt looped(sticker("kim/ok"), 100, std::nullopt, true);
    StickerArt played(sticker("kim/ok"), 100, 3, true);
    time.time.advance(Millis(800));
    for (StickerArt* art : {&looped, &played}) {
        EXPECT_FALSE(art->rounds().animating());
        EXPECT_EQ(art->rounds().value(), 0);
        art->tap();
        EXPECT_FALSE(art->rounds().animating());
    }
    EXPECT_EQ(time.time.pendingTimers(), 0);
}

TEST_F(StickerAnimation, ANewStickerOrPlayCountRestartsTheSameOnesDoNot) {
    StickerArt art(sticker("kim/ok"), 100, 3, true);
    time.time.advance(Millis(800));
    art.setSticker(sticker("bear/ok"), 3); // the same sticker by another word
    time.time.advance(Millis(800));
    // Stickers are compared after resolving, so "bear/ok" equals "kim/ok" and the play runs on:
    // 1600 ms gives 1, where a restart would give 0.5.
    EXPECT_NEAR(art.rounds().value(), 1, 1e-9);
    art.setSticker(sticker("kim/yes"), 3);
    EXPECT_EQ(art.rounds().value(), 0);
    time.time.advance(Millis(800));
    EXPECT_NEAR(art.rounds().value(), 0.5, 1e-9);
    // The count is part of what is compared: the same sticker with 2 plays instead of 3 goes back
    // to 0 from 0.5.
    art.setSticker(sticker("kim/yes"), 2);
    EXPECT_EQ(art.rounds().value(), 0);
    EXPECT_TRUE(art.rounds().animating());
}

TEST_F(StickerAnimation, PlaysAbove1000StopAtTheBound) {
    StickerArt art(sticker("kim/ok"), 100, 5000, true);
    // The bound limits the value, not the duration, so the full time of 5000 plays has to pass:
    // 8,000,000 ms at a fifth of the usual speed.
    time.time.advance(Millis(1600LL * 5000));
    EXPECT_FALSE(art.rounds().animating());
    EXPECT_EQ(art.rounds().value(), 1000);
}

TEST_F(StickerAnimation, TheViewShowsCaptionAndDrawingOrWhatItCannotShow) {
    StickerView drawn(QStringLiteral("bear/yes"), 100, 3);
    const auto* caption = drawn.findChild<QLabel*>(QStringLiteral("stickerCaption"));
    ASSERT_TRUE(caption);
    // The view resolves the older pack word before looking up the caption, which would otherwise
    // come back as "bear/yes".
    EXPECT_EQ(caption->text(), QStringLiteral("Yes!"));
    ASSERT_TRUE(drawn.art());
    EXPECT_EQ(drawn.art()->sticker().name(), QStringLiteral("kim/yes"));
    EXPECT_EQ(drawn.art()->size(), QSize(100, 100));
    EXPECT_EQ(drawn.accessibleName(), QStringLiteral("Kim from the office sticker: Yes!"));

    // A reference that does not resolve gets a text label in place of both drawing and caption, so
    // art() is null and must be checked before use.
    StickerView unknown(QStringLiteral("kim/hello"), 100);
    EXPECT_FALSE(unknown.art());
    EXPECT_FALSE(unknown.findChild<QLabel*>(QStringLiteral("stickerCaption")));
    const auto* text = unknown.findChild<QLabel*>(QStringLiteral("stickerUnknown"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), QStringLiteral("Sticker (update the app to see it)"));

    // A groupware reference: its picture alone, no caption; without a session it cannot come, and the view
    // says so.
    StickerView gw(QStringLiteral("x/123"), 100);
    EXPECT_FALSE(gw.art());
    EXPECT_FALSE(gw.findChild<QLabel*>(QStringLiteral("stickerCaption")));
    ASSERT_TRUE(gw.gwImage());
    EXPECT_EQ(gw.gwImage()->id(), QStringLiteral("123"));
    EXPECT_EQ(gw.gwImage()->size(), QSize(100, 100));
    EXPECT_EQ(gw.gwImage()->shown(), GwStickerImage::Shown::missing);
}

TEST_F(StickerAnimation, TheViewKeepsARunningAnimationForTheSameReference) {
    StickerView view(QStringLiteral("kim/yes"), 100, 3);
    StickerArt* art = view.art();
    time.time.advance(Millis(800));
    view.setReference(QStringLiteral("bear/yes"), 3);
    // The same drawing object is kept when the new reference resolves to the same sticker, which
    // is why its 800 ms of play survive.
    EXPECT_EQ(view.art(), art);
    EXPECT_NEAR(art->rounds().value(), 0.5, 1e-9);
    view.setReference(QStringLiteral("kim/ok"), 3);
    // Asks the view again, since the earlier pointer is only known to hold while the sticker stays
    // the same.
    EXPECT_EQ(view.art()->rounds().value(), 0);
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("stickerCaption"))->text(), QStringLiteral("Got it"));
    view.setReference(QStringLiteral("nothing"), 3);
    EXPECT_FALSE(view.art());
}

TEST_F(StickerAnimation, TheListTicksOnlyWhileAShownStickerMoves) {
    MessageList list;
    list.resize(600, 400);
    Message m = test::message(1, QStringLiteral("kim/yes"));
    m.kind = QStringLiteral("sticker");
    list.setEntries({test::entryOf(m)});
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    // Virtual time stands still until advanced, so the plays start at 0 even if showing the window
    // has painted already.
    list.viewport()->repaint(); // its first paint starts its three plays
    const QString key = list.entries().first().key();
    EXPECT_TRUE(list.stickersTicking());
    time.time.advance(Millis(2000));
    EXPECT_TRUE(list.stickers().animating(key));
    EXPECT_TRUE(list.stickersTicking());
    // 2000 + 2816 = 4816 ms, 16 past the end of the plays, which leaves room for the tick that
    // notices the end.
    time.time.advance(Millis(2816));
    EXPECT_FALSE(list.stickers().animating(key));
    // The tick that finds it stopped asks for its resting frame and ends the ticks.
    EXPECT_FALSE(list.stickersTicking());
    EXPECT_EQ(time.time.pendingTimers(), 0);
    time.time.advance(Millis(10000));
    // Painting a sticker that has finished must not start it again, or each redraw of the list
    // would replay it.
    list.viewport()->repaint();
    EXPECT_FALSE(list.stickersTicking());
    // A click on the drawing plays it again, and the ticks come back.
    const EntryGeometry g =
        layoutEntry(list.entries().first(), list.viewport()->width() - 2 * kListSideSpace, list.style());
    const PartRect* art = g.part(EntryPart::stickerArt);
    ASSERT_TRUE(art);
    // The layout's rectangles are relative to their entry, so the entry's own corner is added to
    // get a point in the viewport, where the click is sent.
    const QPoint centre = (art->rect.center() + list.entryRect(0).topLeft()).toPoint();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, centre);
    EXPECT_TRUE(list.stickers().animating(key));
    EXPECT_TRUE(list.stickersTicking());
    // A click while it plays does not start it again: it still ends 4800 ms after the first.
    time.time.advance(Millis(800));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, centre);
    // 800 + 4000 = 4800 ms since the first click. Had the second one restarted the play, 800 ms
    // would remain.
    time.time.advance(Millis(4000));
    EXPECT_FALSE(list.stickers().animating(key));
}

TEST_F(StickerAnimation, TheListStopsTickingWhenHidden) {
    MessageList list;
    list.resize(600, 400);
    Message m = test::message(1, QStringLiteral("penguin/sleep"));
    m.kind = QStringLiteral("sticker");
    list.setEntries({test::entryOf(m)});
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    list.viewport()->repaint();
    ASSERT_TRUE(list.stickersTicking());
    list.hide();
    // Checked before time moves: hiding itself ends the ticks, although the plays have all of
    // their 4800 ms left. The advance that follows shows that no late tick brings them back.
    EXPECT_FALSE(list.stickersTicking());
    time.time.advance(Millis(100));
    EXPECT_FALSE(list.stickersTicking());
}

TEST_F(StickerAnimation, ReducedMotionListPaintsStillAndNeverTicks) {
    setAnimationsReduced(true);
    MessageList list;
    list.resize(600, 400);
    Message m = test::message(1, QStringLiteral("kim/yes"));
    m.kind = QStringLiteral("sticker");
    list.setEntries({test::entryOf(m)});
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    // The first paint is what would start the plays, so it is forced here; without it the list
    // might be still merely because nothing was drawn.
    list.viewport()->repaint();
    EXPECT_FALSE(list.stickersTicking());
}

} // namespace
} // namespace velmora
