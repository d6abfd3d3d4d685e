/*
 * Checks the sharing indicator from its arithmetic up to the live bar. Layout, scaling, hit
 * testing, clock text, painting and the border ring are called directly with plain values and
 * compared with worked-out numbers or pixels. The accessibility test then joins the parts: a
 * computed layout supplies the button rectangles, the bar window receives them, and presses come
 * back as button indexes. The remaining tests cover the secure desktop verdict, the input method
 * switch of a window and the release on a signal, which needs a running event loop. That last test
 * changes the process-wide SIGTERM handler and puts the earlier one back.
 */
#include "indicator_windows.h"
#include "monitors.h"
#include "native_remote_control.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QInputMethodQueryEvent>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <csignal>

using namespace velmora::host;

// Text widths go in as pixels already measured, so 200 and 30 stay the same in both cases while
// the paddings scale with the DPI. At 96 the button starts at 12 + 16 + 200 = 228 and is 54 wide,
// the bar is 294 wide and starts at 813; at 144 the same sums give 242, 66, 326 and 797.
TEST(IndicatorLayout, SizesFollowTheDpi) {
    struct Case {
        int dpi;
        int height;
        int buttonTop;
        int buttonHeight;
        int buttonLeft;
        int buttonWidth;
        int barWidth;
        int barTop;
    } cases[] = {
        // title 200 wide, one label 30 wide
        {96, 40, 6, 28, 12 + 16 + 200, 30 + 24, 12 + 16 + 200 + 54 + 12, 10},
        {144, 60, 9, 42, 18 + 24 + 200, 30 + 36, 18 + 24 + 200 + 66 + 18, 15},
    };
    for (const auto& c : cases) {
        const IndicatorLayout layout = layoutIndicator({0, 0, 1920, 1080}, c.dpi, 200, {30});
        // ASSERT stops the test here, because first() on an empty list is not allowed.
        ASSERT_EQ(layout.buttonRects.size(), 1);
        const QRect b = layout.buttonRects.first();
        EXPECT_EQ(layout.bar.height(), c.height) << c.dpi;
        EXPECT_EQ(b.top(), c.buttonTop) << c.dpi;
        EXPECT_EQ(b.height(), c.buttonHeight) << c.dpi;
        EXPECT_EQ(b.left(), c.buttonLeft) << c.dpi;
        EXPECT_EQ(b.width(), c.buttonWidth) << c.dpi;
        EXPECT_EQ(layout.bar.width(), c.barWidth) << c.dpi;
        EXPECT_EQ(layout.bar.top(), c.barTop) << c.dpi;
        EXPECT_EQ(layout.bar.left(), (1920 - c.barWidth) / 2) << c.dpi;
    }
}

TEST(IndicatorLayout, ButtonsFollowEachOtherAndTheBarCentresOnItsMonitor) {
    // The monitor is given by its edges, not by position and size: left -1920 and right 0 make it
    // 1920 wide. The buttons are 40 + 24 = 64 and 21 + 24 = 45 wide, so the second starts at 129 +
    // 64 + 8 = 201, the bar is 258 wide and its left edge lies at -1089.
    const IndicatorLayout two = layoutIndicator({-1920, 0, 0, 1080}, 96, 101, {40, 21});
    ASSERT_EQ(two.buttonRects.size(), 2);
    EXPECT_EQ(two.buttonRects[1].left(), two.buttonRects[0].left() + 64 + 8);
    const int width = two.buttonRects[1].left() + 45 + 12;
    EXPECT_EQ(two.bar.width(), width);
    EXPECT_EQ(two.bar.left(), -1920 + (1920 - width) / 2); // on the monitor left of the primary
    EXPECT_EQ(two.bar.top(), 10);

    const IndicatorLayout none = layoutIndicator({0, 100, 1000, 900}, 96, 101, {});
    // The gap of 8 after the last button is taken off the width, and this also happens with no
    // buttons, which gives 133. The monitor's top of 100 is added to the usual offset of 10.
    EXPECT_EQ(none.bar.width(), 12 + 16 + 101 - 8 + 12);
    EXPECT_EQ(none.bar.top(), 110);
    EXPECT_EQ(none.bar.left(), (1000 - 133) / 2);
}

// Values scale by dpi / 96 and round to the nearest whole pixel. The border starts from 4, so at
// 48 DPI it would come to 2 and the minimum of 3 applies.
TEST(IndicatorLayout, ScalingRoundsLikeTheSystem) {
    EXPECT_EQ(indicatorScaled(14, 96), 14);
    EXPECT_EQ(indicatorScaled(14, 144), 21);
    EXPECT_EQ(indicatorScaled(10, 120), 13); // 12.5 rounds up
    EXPECT_EQ(indicatorScaled(4, 72), 3);
    EXPECT_EQ(indicatorBorderThickness(96), 4);
    EXPECT_EQ(indicatorBorderThickness(144), 6);
    EXPECT_EQ(indicatorBorderThickness(48), 3); // never thinner than 3
}

TEST(IndicatorLayout, ButtonHitTestIncludesTopLeftOnly) {
    // The first rectangle covers x 10 to 59 and y 6 to 33, and the second starts at x 68, so 60 to
    // 67 is a gap where no button may answer.
    const QList<QRect> rects{QRect(10, 6, 50, 28), QRect(68, 6, 40, 28)};
    EXPECT_EQ(indicatorButtonAt(rects, {10, 6}), 0);
    EXPECT_EQ(indicatorButtonAt(rects, {59, 33}), 0);
    EXPECT_EQ(indicatorButtonAt(rects, {60, 20}), -1); // right edge is outside
    EXPECT_EQ(indicatorButtonAt(rects, {30, 34}), -1); // bottom edge is outside
    EXPECT_EQ(indicatorButtonAt(rects, {68, 6}), 1);
    EXPECT_EQ(indicatorButtonAt(rects, {5, 5}), -1);
}

TEST(IndicatorClock, Table) {
    // A fixed time makes the table independent of the real clock; each start is this value minus
    // agoMs. Part seconds are dropped, so 999 ms still reads 00:00, and hours appear from 3600 s
    // on without a leading zero. Of the two future starts, -500 would become zero by integer
    // division alone, while -5000 needs the clamp.
    const qint64 now = 1'700'000'000'000;
    struct Case {
        qint64 agoMs;
        const char* text;
    } cases[] = {
        {0, "00:00"},          {999, "00:00"},          {61'000, "01:01"}, {3599'000, "59:59"},
        {3600'000, "1:00:00"}, {36061'000, "10:01:01"}, {-5'000, "00:00"}, // a start in the future
        {-500, "00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(indicatorClock(now, now - c.agoMs), QString(c.text)) << c.agoMs;
}

TEST(IndicatorBar, PaintsDotButtonsAndHover) {
    const QSize size(400, 40);
    IndicatorBarContent content;
    content.title = "Sharing";
    content.clock = "00:05";
    content.buttons = {{"grant", "Allow"}, {"end", "Stop"}};
    content.buttonRects = {QRect(200, 6, 80, 28), QRect(288, 6, 80, 28)};
    // Changes the shared content before painting, so the renders differ in the hovered index
    // alone; -1 means no button is hovered.
    const auto render = [&](int hovered) {
        QImage image(size, QImage::Format_RGB32);
        content.hovered = hovered;
        QPainter p(&image);
        paintIndicatorBar(p, size, content);
        return image;
    };
    const QImage plain = render(-1);
    EXPECT_EQ(plain.pixelColor(2, 20), QColor("#1f2937"));
    EXPECT_EQ(plain.pixelColor(17, 20), QColor("#f97316")); // the dot's centre
    // Probes 4 pixels in and 3 down from a button's corner, which is meant to hit its fill and
    // miss both the rounded corner and the label.
    EXPECT_EQ(plain.pixelColor(204, 9), QColor("#374151"));
    EXPECT_EQ(plain.pixelColor(292, 9), QColor("#dc2626")); // "end" is red
    const QImage hovered = render(1);
    EXPECT_EQ(hovered.pixelColor(204, 9), QColor("#374151"));
    EXPECT_EQ(hovered.pixelColor(292, 9), QColor("#ef4444"));
    EXPECT_EQ(render(0).pixelColor(204, 9), QColor("#4b5563"));
    // Saves the hovered render for looking at when the variable is set; the test's result does not
    // depend on it.
    if (const QString dir = qEnvironmentVariable("VELMORA_RENDER_DIR"); !dir.isEmpty())
        hovered.save(dir + "/indicator_bar.png");
}

TEST(IndicatorBorder, RingLeavesTheInsideOut) {
    // With a thickness of 4 the ring covers x 0 to 3 and 96 to 99, so the checks sit on both sides
    // of each boundary.
    const QRegion ring = indicatorBorderRing({100, 80}, 4);
    EXPECT_TRUE(ring.contains(QPoint(0, 0)));
    EXPECT_TRUE(ring.contains(QPoint(3, 40)));
    EXPECT_FALSE(ring.contains(QPoint(4, 40)));
    EXPECT_TRUE(ring.contains(QPoint(96, 40)));
    EXPECT_FALSE(ring.contains(QPoint(95, 40)));
    EXPECT_TRUE(ring.contains(QPoint(50, 79)));
    EXPECT_FALSE(ring.contains(QPoint(50, 50)));
}

TEST(SecureDesktop, VerdictTable) {
    using O = std::optional<bool>;
    // Each of the three answers may be yes, no or unknown. One yes is enough for locked, whatever
    // the others say; without a yes, a single no is enough for not locked. If all three are
    // unknown the verdict falls to locked, the cautious side.
    struct Case {
        O login, saver, x;
        bool locked;
    } cases[] = {
        {O(), O(), O(), true}, // nobody could be asked
        {false, O(), O(), false},   {O(), O(), false, false}, {false, false, false, false},
        {true, false, false, true}, {false, true, O(), true}, {O(), O(), true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(secureDesktopVerdict(c.login, c.saver, c.x), c.locked);
}

// The drawn buttons as assistive technology reads and presses them, while the bar's buttons change.
TEST(IndicatorBar, AssistiveTechnologyFindsEachButtonWhereItIsAndPressesIt) {
    // Takes the button rectangles and the bar's place from one layout, so they agree. Label widths
    // are simply 8 pixels a character, which keeps the test independent of the installed fonts.
    const auto contentWith = [](const QList<IndicatorButton>& buttons) {
        IndicatorBarContent content;
        content.title = QStringLiteral("Remote support · Alice is viewing your screen");
        content.buttons = buttons;
        QList<int> widths;
        for (const IndicatorButton& b : buttons)
            widths.append(int(b.label.size()) * 8);
        const IndicatorLayout layout = layoutIndicator({0, 0, 1920, 1080}, 96, 300, widths);
        content.buttonRects = layout.buttonRects;
        return std::pair{content, layout.bar};
    };
    IndicatorBarWindow bar;
    QList<int> clicked;
    QObject::connect(&bar, &IndicatorBarWindow::buttonClicked, [&](int i) { clicked.append(i); });
    const auto [requested, place] = contentWith({{"grant", QStringLiteral("Allow control")},
                                                 {"decline", QStringLiteral("Decline")},
                                                 {"end", QStringLiteral("End")}});
    bar.setContent(requested);
    bar.place(place);

    // Qt keeps ownership of the interface, so the test does not delete it.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&bar);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::ToolBar);
    EXPECT_EQ(face->text(QAccessible::Name), requested.title);
    ASSERT_EQ(face->childCount(), 3);
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface* button = face->child(i);
        EXPECT_EQ(button->role(), QAccessible::Button);
        EXPECT_EQ(button->text(QAccessible::Name), requested.buttons[i].label);
        EXPECT_EQ(face->indexOfChild(button), i);
        const QRect r = requested.buttonRects[i];
        // The layout's rectangles are relative to the bar, while accessibility works in screen
        // coordinates, hence the mapping.
        EXPECT_EQ(button->rect(), QRect(bar.mapToGlobal(r.topLeft()), r.size()));
        // Compares pointers: looking a button up by index and by position must give the same
        // interface object, not a new one for each call.
        EXPECT_EQ(face->childAt(button->rect().center().x(), button->rect().center().y()), button);
    }
    face->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicked, QList<int>{0});

    // Control granted: two buttons; the third one read before is gone and presses nothing.
    QAccessibleInterface* formerEnd = face->child(2);
    const auto [granted, _] = contentWith({{"revoke", QStringLiteral("Take back control")},
                                           {"end", QStringLiteral("End")}});
    bar.setContent(granted);
    ASSERT_EQ(face->childCount(), 2);
    EXPECT_EQ(face->child(0)->text(QAccessible::Name), QStringLiteral("Take back control"));
    EXPECT_FALSE(formerEnd->isValid());
    formerEnd->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    face->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The press on End arrives as 1, its index in the new list. A press from the former third
    // button would have added an entry between the two.
    EXPECT_EQ(clicked, (QList<int>{0, 1}));
}

TEST(InputMethodSwitch, OffForTheWindowsWidgetsOnly) {
    QWidget window;
    auto* edit = new QLineEdit(&window);
    QWidget other;
    auto* otherEdit = new QLineEdit(&other);
    // Asks the widget through the event Qt itself uses for input method queries. sendEvent() is
    // synchronous, so the answer is ready on the next line, and the windows need not be shown.
    const auto enabled = [](QWidget* w) {
        QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImCursorRectangle);
        QCoreApplication::sendEvent(w, &query);
        return query.value(Qt::ImEnabled).toBool();
    };
    // The starting point has to be on, or the later check for off would prove nothing.
    ASSERT_TRUE(enabled(edit));
    setInputMethodEnabled(&window, false);
    EXPECT_FALSE(enabled(edit));
    EXPECT_FALSE(inputMethodEnabled(&window));
    EXPECT_TRUE(enabled(otherEdit));
    setInputMethodEnabled(&window, true);
    EXPECT_TRUE(enabled(edit)); // the default again: composition works as before
    EXPECT_TRUE(inputMethodEnabled(&window));
}

namespace {
// A signal handler may write to a variable of this type without undefined behaviour, which is not
// true of an ordinary int.
volatile std::sig_atomic_t formerHandlerRan = 0;
void formerHandler(int) {
    formerHandlerRan = 1;
}
} // namespace

TEST(ReleaseOnSignals, ReleasesOnTheLoopThenPassesTheSignalOn) {
    // A harmless handler is installed first because the guard passes the signal on to whatever was
    // there before; with the default action, SIGTERM would end the test process.
    struct sigaction former {};
    former.sa_handler = formerHandler;
    sigemptyset(&former.sa_mask);
    // Holds the handler found at the start, which the last line puts back so that later tests in
    // this process are not affected.
    struct sigaction saved {};
    ::sigaction(SIGTERM, &former, &saved);
    formerHandlerRan = 0;
    int released = 0;
    {
        ReleaseOnSignals guard([&] { ++released; });
        ::raise(SIGTERM);
        // raise() returns after the handler has run, so a count still at zero shows that the
        // release was put off to the event loop.
        EXPECT_EQ(released, 0); // not inside the signal handler
        // Waits for the former handler, the last step of the sequence, for up to 5 seconds; by
        // then the release must have run exactly once.
        EXPECT_TRUE(velmora::test::runUntil([&] { return formerHandlerRan == 1; }, 5000));
        EXPECT_EQ(released, 1);
    }
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &formerHandler); // put back when the guard goes
    ::sigaction(SIGTERM, &saved, nullptr);
}
