// Native remote control and screen capture against a real X server (run under Xvfb, label x11).
#include "channel_reply.h"
#include "host_window.h"
#include "monitors.h"
#include "native_remote_control.h"
#include "region_selection.h"
#include "remote_channel.h"
#include "screen_capture.h"
#include "screen_channel.h"
#include "test_support.h"
#include "x11_connection.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>

#include <csignal>
#include <cstdlib>
#include <memory>

#include <xcb/xtest.h>

using namespace velmora::host;
using velmora::test::catchReply;
using velmora::test::ChannelReply;
using velmora::test::runUntil;

namespace {

// Gives the connection and root window the helpers below talk through. Without an X connection it
// throws, which gtest reports as a failure of the running test, so callers need no check of their
// own.
X11Connection x11() {
    const auto x = qtX11();
    if (!x)
        throw std::runtime_error("these tests need an X server");
    return *x;
}

// A round trip to the server. It handles the requests of one connection in order, so once this
// reply is in, the input sent before it on the same connection has been processed. The reply
// itself is of no interest and is just freed. Qt may still have to read the resulting events,
// which is why tests follow up with runUntil.
void syncX() {
    const X11Connection x = x11();
    std::free(xcb_get_input_focus_reply(x.connection, xcb_get_input_focus(x.connection), nullptr));
}

// Sends one XTest event. The detail is a key code for keys and a button number for buttons; for
// motion, 0 means that rootX and rootY are absolute. The time argument asks for no delay. The
// request is flushed but not waited for, so call syncX before reading server state that depends on
// it.
void fake(quint8 type, quint8 detail, int rootX = 0, int rootY = 0) {
    const X11Connection x = x11();
    xcb_test_fake_input(x.connection, type, detail, XCB_CURRENT_TIME, x.root, qint16(rootX), qint16(rootY),
                        0);
    xcb_flush(x.connection);
}

// The key codes the server holds down now.
QList<int> keysDown() {
    syncX();
    const X11Connection x = x11();
    std::unique_ptr<xcb_query_keymap_reply_t, decltype(&std::free)> k(
        xcb_query_keymap_reply(x.connection, xcb_query_keymap(x.connection), nullptr), &std::free);
    // The server answers with 32 bytes, one bit for each key code. Key code 50 is byte 50 / 8 = 6,
    // bit 50 % 8 = 2. The list comes out in ascending order, so expected lists must be sorted by
    // key code and not by the order of pressing. Without a reply it stays empty.
    QList<int> down;
    for (int i = 0; k && i < 256; ++i) {
        if (k->keys[i / 8] & (1 << (i % 8)))
            down << i;
    }
    return down;
}

// Button events carry no position of their own and land where the pointer is, so the motion has to
// go first. On return the server has handled the click, but the widget has yet to receive it
// through the event loop.
void click(QPoint at, quint8 button = 1) {
    fake(XCB_MOTION_NOTIFY, 0, at.x(), at.y());
    fake(XCB_BUTTON_PRESS, button);
    fake(XCB_BUTTON_RELEASE, button);
    syncX();
}

// Asks the server rather than Qt, so the answer doesn't depend on events Qt has yet to read. A
// failed query gives (-1, -1), which matches no pixel the tests expect.
QPoint pointer() {
    const X11Connection x = x11();
    std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> r(
        xcb_query_pointer_reply(x.connection, xcb_query_pointer(x.connection, x.root), nullptr), &std::free);
    return r ? QPoint(r->root_x, r->root_y) : QPoint(-1, -1);
}

// A plain window of one colour, placed exactly (no window manager runs), that counts the presses it gets.
class ColourWindow : public QWidget {
public:
    // The bypass flag keeps a window manager from framing or moving the window, so the geometry
    // passed in is also its place on the screen and tests can compute pixels from it.
    ColourWindow(QRect geometry, QColor colour)
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint)
        , colour_(colour) {
        setGeometry(geometry);
    }
    // Paints at once instead of waiting for the event loop, though the server may show the new
    // colour a little later.
    void setColour(QColor c) {
        colour_ = c;
        repaint();
    }
    // Positions are relative to the window. They equal screen positions just for a window placed
    // at 0,0, as the tests that read them do.
    QList<QPoint> presses;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_); }
    void mousePressEvent(QMouseEvent* e) override { presses << e->position().toPoint(); }

private:
    QColor colour_;
};

// Exposed means the window is on the screen, not that its pixels have arrived. Tests that look at
// colours call screenShows afterwards.
bool showAndWait(QWidget& w) {
    w.show();
    return QTest::qWaitForWindowExposed(&w, 5000);
}

// Waits until the screen shows the colour at the point (painting reaches the server a little later).
bool screenShows(QPoint at, QColor colour) {
    // Takes a fresh capture on each try and wants the exact colour. A capture that fails counts as
    // not yet, so it is tried again until runUntil gives up. The point indexes the picture, which
    // matches root coordinates as long as the virtual screen starts at 0,0.
    return runUntil([&] {
        syncX();
        const QImage shot = captureVirtualScreen();
        return !shot.isNull() && shot.pixelColor(at) == colour;
    });
}

// Keeps a picture for looking at by eye, and just when VELMORA_RENDER_DIR is set. The outcome of
// saving is not checked, so it has no influence on the test result.
void saveRender(const QImage& image, const QString& name) {
    if (const QString dir = qEnvironmentVariable("VELMORA_RENDER_DIR"); !dir.isEmpty())
        image.save(dir + "/" + name);
}

// Lets a test write an input message as a braced list; the "t" field names the kind of input.
QVariantMap msg(std::initializer_list<std::pair<const QString, QVariant>> fields) {
    return QVariantMap(fields);
}

// The callback holds the address of this object, so a Remote must stay where it was built. The
// list is declared before the control, so it exists before the first callback can come and is
// destroyed after the control.
struct Remote {
    QStringList actions;
    std::unique_ptr<NativeRemoteControl> control =
        NativeRemoteControl::createForDisplay([this](const QString& id) { actions << id; });
};

} // namespace

TEST(X11RemoteControl, PointerLandsOnTheExpectedPixel) {
    Remote r;
    ASSERT_TRUE(r.control);
    // The four numbers are edges, left, top, right and bottom, with the right and bottom ones
    // exclusive.
    r.control->setMonitor({0, 0, 1920, 1080});
    struct Case {
        double x, y;
        QPoint pixel;
    } cases[] = {
        {0.25, 0.5, {480, 540}}, {0.0, 0.0, {0, 0}}, {1.0, 1.0, {1919, 1079}}, {0.5, 0.1, {960, 108}}};
    // A quarter of 1920 gives column 480 and half of 1080 gives row 540. The fraction 1.0 has to
    // land on 1919 and 1079, the last pixels, since 1920 and 1080 already lie outside the monitor.
    for (const auto& c : cases) {
        ASSERT_TRUE(r.control->inject(msg({{"t", "move"}, {"x", c.x}, {"y", c.y}})));
        syncX();
        EXPECT_EQ(pointer(), c.pixel) << c.x << "," << c.y;
    }
    // This monitor spans columns 960 to 1919 and rows 0 to 539, so x 0.0 is column 960 and y 1.0
    // is row 539.
    r.control->setMonitor({960, 0, 1920, 540}); // a monitor's fractions, not the screen's
    ASSERT_TRUE(r.control->inject(msg({{"t", "move"}, {"x", 0.0}, {"y", 1.0}})));
    syncX();
    EXPECT_EQ(pointer(), QPoint(960, 539));
}

TEST(X11RemoteControl, FocusedTextFieldReceivesUnicodeText) {
    QWidget window(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    window.setGeometry(200, 200, 400, 60);
    auto* field = new QLineEdit(&window);
    (new QVBoxLayout(&window))->addWidget(field);
    ASSERT_TRUE(showAndWait(window));
    // Injected keys go to whatever window has the input focus, so the window must be active and
    // the field focused before text is sent.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 5000));
    field->setFocus();

    // Taken before the control has typed anything, as the state the keyboard must be back in at
    // the end. Typing characters the layout lacks needs at least one key code without a binding.
    const QList<xcb_keycode_t> spare = X11Keyboard::read(x11().connection).spareKeycodes();
    ASSERT_FALSE(spare.isEmpty());
    // Held by pointer so that the test can destroy the control midway and look at the keyboard
    // mapping afterwards.
    auto r = std::make_unique<Remote>();
    ASSERT_TRUE(r->control->inject(msg({{"t", "text"}, {"s", QStringLiteral("héllo 한글")}})));
    EXPECT_TRUE(runUntil([&] { return field->text() == QStringLiteral("héllo 한글"); }, 5000))
        << field->text().toStdString();
    // A second text reuses bindings and binds new ones; characters that repeat come out right too.
    ASSERT_TRUE(r->control->inject(msg({{"t", "text"}, {"s", QStringLiteral("!글é")}})));
    EXPECT_TRUE(runUntil([&] { return field->text() == QStringLiteral("héllo 한글!글é"); }, 5000))
        << field->text().toStdString();
    EXPECT_NE(X11Keyboard::read(x11().connection).spareKeycodes(), spare); // borrowed for now
    // Destroying the control is what returns the borrowed key codes; no other call asks for it.
    r.reset();
    EXPECT_EQ(X11Keyboard::read(x11().connection).spareKeycodes(), spare); // and given back
}

TEST(X11RemoteControl, KeyMapIsCleanAfterReleaseAll) {
    const X11Connection x = x11();
    // Reads the three button bits from the server's pointer state. Other bits of the mask, such as
    // held modifiers, are cut off so that Shift and Control don't disturb the comparison.
    const auto buttonsDown = [&] {
        std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> p(
            xcb_query_pointer_reply(x.connection, xcb_query_pointer(x.connection, x.root), nullptr),
            &std::free);
        return p->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3);
    };
    // The key state belongs to the server and outlives a test, so a key left down earlier would
    // spoil the exact lists below.
    ASSERT_TRUE(keysDown().isEmpty());

    Remote r;
    r.control->setMonitor({0, 0, 1920, 1080});
    r.control->inject(msg({{"t", "key"}, {"scan", 42}}));                // left Shift
    r.control->inject(msg({{"t", "key"}, {"scan", 29}, {"ext", true}})); // right Control
    r.control->inject(msg({{"t", "key"}, {"scan", 30}}));                // A
    r.control->inject(msg({{"t", "key"}, {"vk", 21}}));                  // Hangul
    r.control->inject(msg({{"t", "down"}, {"b", "left"}, {"x", 0.9}, {"y", 0.9}}));
    r.control->inject(msg({{"t", "down"}, {"b", "right"}, {"x", 0.9}, {"y", 0.9}}));
    // Scan code 42 shows up as key code 50 and 30 as 38, both 8 higher; the extended Control is
    // 105 and the Hangul key 130. The list is sorted by key code, while the presses came in the
    // order 50, 105, 38, 130.
    EXPECT_EQ(keysDown(), (QList<int>{38, 50, 105, 130}));
    // X numbers the left button 1 and the right one 3.
    EXPECT_EQ(buttonsDown(), XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_3);
    // With no new action given, sigaction just reports the present one and changes nothing.
    const auto termHandler = [] {
        struct sigaction now {};
        ::sigaction(SIGTERM, nullptr, &now);
        return now.sa_handler;
    };
    EXPECT_NE(termHandler(), SIG_DFL); // a SIGTERM now lets go of the keys first

    r.control->releaseAll();
    EXPECT_TRUE(keysDown().isEmpty());
    EXPECT_EQ(buttonsDown(), 0);
    EXPECT_EQ(termHandler(), SIG_DFL); // nothing held: the signal ends the process at once again
}

TEST(X11RemoteControl, DestroyingTheControlLetsGoOfHeldKeys) {
    {
        // The inner scope ends the control's life without a call to releaseAll, so the check after
        // it tests the destructor alone.
        Remote r;
        r.control->inject(msg({{"t", "key"}, {"scan", 56}})); // left Alt
        EXPECT_EQ(keysDown(), QList<int>{64});
    }
    EXPECT_TRUE(keysDown().isEmpty());
}

// The monitors as xrandr lists them, in its order: "left,top,width,height" and a "*" for the primary.
QStringList xrandrMonitors() {
    QProcess p;
    p.start("xrandr", {"--listmonitors"});
    p.waitForFinished(5000);
    QStringList out;
    // Takes a line such as "0: +*Right 1920/508x1080/286+0+0" apart into the star, width, height,
    // left and top; the sizes in millimetres are skipped. The offsets may be negative, as in
    // "+-960+0". The heading line has no index in front and doesn't match.
    static const QRegularExpression line(R"(^\s*\d+: \+?(\*?)\S+ (\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+))");
    for (const QString& l : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
        const auto m = line.match(l);
        // The captures come as star, width, height, left, top and are put into the order left,
        // top, width, height, star. The example above becomes "0,0,1920,1080*".
        if (m.hasMatch())
            out << QString("%1,%2,%3,%4%5")
                       .arg(m.captured(4), m.captured(5), m.captured(2), m.captured(3), m.captured(1));
    }
    return out;
}

// Defines two monitors on the one screen, first with the right one as primary and then the left,
// and compares enumerateMonitors both with fixed values and with what xrandr prints.
TEST(X11Monitors, TwoMonitorsFromXrandrInOrderWithThePrimary) {
    struct Case {
        const char* left;
        const char* right;
        QList<MonitorEntry> expected; // the server lists its primary first
    } cases[] = {
        {"Left", "*Right", {{MonitorRect{0, 0, 1920, 1080}, true}, {MonitorRect{-960, 0, 0, 1080}, false}}},
        {"*Left", "Right", {{MonitorRect{-960, 0, 0, 1080}, true}, {MonitorRect{0, 0, 1920, 1080}, false}}},
    };
    for (const auto& c : cases) {
        // 960 pixels wide and 1080 high, with its left edge at -960, so it ends where the other
        // monitor begins. It belongs to no output.
        ASSERT_EQ(QProcess::execute("xrandr", {"--setmonitor", c.left, "960/254x1080/286+-960+0", "none"}),
                  0);
        // Tied to the output "screen", this monitor stands in for the one the server makes for
        // that output by itself, so exactly two are listed.
        ASSERT_EQ(QProcess::execute("xrandr", {"--setmonitor", c.right, "1920/508x1080/286+0+0", "screen"}),
                  0);
        syncX();
        // Both lists have to be read before the monitors are deleted below.
        const QList<MonitorEntry> monitors = enumerateMonitors();
        const QStringList listed = xrandrMonitors();
        // Monitors defined this way live in the server and would outlast the test. They go before
        // the comparisons, so that the next round and later tests, one of which expects a single
        // monitor, start from the plain screen.
        QProcess::execute("xrandr", {"--delmonitor", "Left"});
        QProcess::execute("xrandr", {"--delmonitor", "Right"});
        EXPECT_EQ(monitors, c.expected) << listed.join(" ").toStdString();
        QStringList ours;
        for (const MonitorEntry& m : monitors)
            ours << QString("%1,%2,%3,%4%5")
                        .arg(m.rect.left)
                        .arg(m.rect.top)
                        .arg(m.rect.width())
                        .arg(m.rect.height())
                        .arg(m.primary ? "*" : "");
        EXPECT_EQ(ours, listed); // the same order as the server gives everyone
    }
}

TEST(X11Monitors, ScreenSaverCountsAsSecureDesktop) {
    EXPECT_FALSE(isSecureDesktopActive());
    ASSERT_EQ(QProcess::execute("xset", {"s", "activate"}), 0);
    EXPECT_TRUE(runUntil([] { return isSecureDesktopActive(); }, 3000));
    // The saver state is shared by everything on the display, so it is switched off again before
    // the test ends.
    ASSERT_EQ(QProcess::execute("xset", {"s", "reset"}), 0);
    EXPECT_TRUE(runUntil([] { return !isSecureDesktopActive(); }, 3000));
}

TEST(X11Indicator, ClickInsideTheRingReachesTheWindowBelowAndBarButtonsAct) {
    // Covers the whole screen at 0,0, so a press it records has the same coordinates as on the
    // screen, and its colour shows wherever the indicator draws nothing.
    ColourWindow below(QRect(0, 0, 1920, 1080), QColor("#204060"));
    ASSERT_TRUE(showAndWait(below));
    Remote r;
    r.control->setMonitor({0, 0, 1920, 1080});
    r.control->showIndicator(QStringLiteral("화면 공유 중"),
                             {{"grant", QStringLiteral("제어 허용")}, {"end", "종료"}},
                             velmora::Clock::current().nowMs() - 65'000);
    ASSERT_TRUE(r.control->hotKeyRegistered());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(r.control->barWindow(), 5000));
    ASSERT_TRUE(screenShows({2, 540}, QColor("#f97316")));  // the ring is there
    ASSERT_TRUE(screenShows({10, 540}, QColor("#204060"))); // and the inside is not
    saveRender(captureVirtualScreen().copy(0, 0, 1920, 80), "indicator_on_screen.png");

    // 0.001 of 1920 is 1.92, which lands on column 2, and half of 1080 is row 540. That is the
    // very pixel that showed the ring's colour above, so the press must pass through the ring to
    // the window below.
    r.control->inject(msg({{"t", "down"}, {"b", "left"}, {"x", 0.001}, {"y", 0.5}}));
    r.control->inject(msg({{"t", "up"}, {"b", "left"}, {"x", 0.001}, {"y", 0.5}}));
    ASSERT_TRUE(runUntil([&] { return !below.presses.isEmpty(); }, 5000));
    EXPECT_EQ(below.presses.first(), QPoint(2, 540));

    IndicatorBarWindow* bar = r.control->barWindow();
    // The rectangles are relative to the bar, so its screen position is added for each click. They
    // follow the order the buttons were given in: 0 is "grant" and 1 is "end".
    const QList<QRect> rects = bar->content().buttonRects;
    ASSERT_EQ(rects.size(), 2);
    click(bar->geometry().topLeft() + rects[1].center());
    EXPECT_TRUE(r.actions.isEmpty()); // posted to the next turn of the loop, not called from the click
    ASSERT_TRUE(runUntil([&] { return r.actions == QStringList{"end"}; }, 5000))
        << r.actions.join(",").toStdString();
    click(bar->geometry().topLeft() + rects[0].center());
    ASSERT_TRUE(runUntil([&] { return r.actions == QStringList({"end", "grant"}); }, 5000));
    click(bar->geometry().topLeft() + QPoint(3, 3)); // outside any button
    // That nothing happens can't be polled for, so the test gives a wrong action time to arrive
    // and then counts.
    QTest::qWait(100);
    EXPECT_EQ(r.actions.size(), 2);
    EXPECT_FALSE(bar->isActiveWindow()); // clicks never give it the focus

    r.control->hideIndicator();
    ASSERT_TRUE(screenShows({2, 540}, QColor("#204060")));
}

TEST(X11Indicator, HotKeySentThroughXTestDeliversEnd) {
    Remote r;
    // No buttons are passed, so "end" can come from the hot key alone.
    r.control->showIndicator("Sharing", {}, velmora::Clock::current().nowMs());
    ASSERT_TRUE(r.control->hotKeyRegistered());
    // Control_L, Alt_L, Shift_L, x; with Num Lock on as well, which X counts as a modifier.
    for (quint8 key : {77, 37, 64, 50, 53})
        fake(XCB_KEY_PRESS, key);
    // Releasing the keys doesn't undo Num Lock: it is a toggle and stays on until its key is
    // pressed again.
    for (quint8 key : {53, 50, 64, 37, 77})
        fake(XCB_KEY_RELEASE, key);
    EXPECT_TRUE(runUntil([&] { return r.actions == QStringList{"end"}; }, 5000))
        << r.actions.join(",").toStdString();
    // Hiding comes before the second round of keys, which must then leave the list at its single
    // "end".
    r.control->hideIndicator();
    fake(XCB_KEY_PRESS, 77); // Num Lock off again
    fake(XCB_KEY_RELEASE, 77);
    for (quint8 key : {37, 64, 50, 53})
        fake(XCB_KEY_PRESS, key);
    for (quint8 key : {53, 50, 64, 37})
        fake(XCB_KEY_RELEASE, key);
    QTest::qWait(200);
    EXPECT_EQ(r.actions, QStringList{"end"}); // no longer grabbed once hidden
}

TEST(X11ScreenChannel, CaptureMatchesAColouredWindow) {
    ColourWindow window(QRect(100, 120, 300, 200), QColor("#12ab34"));
    ASSERT_TRUE(showAndWait(window));
    ASSERT_TRUE(screenShows({150, 150}, QColor("#12ab34")));
    // The first part is handed to the call as its result, the second records what the call
    // answers. The capture is answered before handleScreenCall returns, so no waiting is needed.
    auto [result, reply] = catchReply();
    handleScreenCall("capture", {}, result);
    ASSERT_EQ(reply->kind, ChannelReply::Success) << reply->code.toStdString();
    const QImage png = QImage::fromData(reply->value.toByteArray(), "PNG");
    ASSERT_EQ(png.size(), QSize(1920, 1080));
    // The window covers columns 100 to 399 and rows 120 to 319. Its first and last pixels must
    // have the colour, and the pixels diagonally outside them, 99,119 and 400,320, must not.
    EXPECT_EQ(png.pixelColor(100, 120), QColor("#12ab34"));
    EXPECT_EQ(png.pixelColor(399, 319), QColor("#12ab34"));
    EXPECT_NE(png.pixelColor(400, 320), QColor("#12ab34"));
    EXPECT_NE(png.pixelColor(99, 119), QColor("#12ab34"));

    auto [other, otherReply] = catchReply();
    handleScreenCall("captureWindow", {}, other);
    EXPECT_EQ(otherReply->kind, ChannelReply::NotImplemented);
}

TEST(X11ScreenChannel, DragReturnsTheSelectedPartOfTheFrozenScreen) {
    ColourWindow window(QRect(0, 0, 1920, 1080), QColor("#c02020"));
    ASSERT_TRUE(showAndWait(window));
    ASSERT_TRUE(screenShows({500, 500}, QColor("#c02020")));

    auto [result, reply] = catchReply();
    handleScreenCall("captureRegion", {}, result);
    // The call returns with no answer yet; the reply comes when the user ends the selection.
    ASSERT_EQ(reply->kind, ChannelReply::None);
    ASSERT_TRUE(RegionCapture::current());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(RegionCapture::current(), 5000));

    // One selection at a time.
    auto [second, secondReply] = catchReply();
    handleScreenCall("captureRegion", {}, second);
    EXPECT_EQ(secondReply->kind, ChannelReply::Error);
    EXPECT_EQ(secondReply->code, "capture_failed");
    EXPECT_EQ(secondReply->message, "The screen could not be captured.");

    window.setColour(QColor("#2020c0")); // what happens behind the selection does not count
    // Dragged from the lower right to the upper left, so the rectangle has to be put the right way
    // round: 740 - 100 = 640 wide and 580 - 100 = 480 high.
    fake(XCB_MOTION_NOTIFY, 0, 740, 580);
    fake(XCB_BUTTON_PRESS, 1);
    fake(XCB_MOTION_NOTIFY, 0, 300, 300);
    fake(XCB_MOTION_NOTIFY, 0, 100, 100);
    syncX();
    // The point lies inside the dragged part and still shows the red taken at the start, though
    // the window behind has turned blue.
    ASSERT_TRUE(runUntil([&] { return screenShows({400, 300}, QColor("#c02020")); }, 5000));
    saveRender(captureVirtualScreen().copy(0, 0, 960, 720), "region_selection_on_screen.png");
    fake(XCB_BUTTON_RELEASE, 1);
    ASSERT_TRUE(runUntil([&] { return reply->kind != ChannelReply::None; }, 5000));
    ASSERT_EQ(reply->kind, ChannelReply::Success);
    const QImage png = QImage::fromData(reply->value.toByteArray(), "PNG");
    ASSERT_EQ(png.size(), QSize(640, 480));
    // The two opposite corners and the middle, so a shift of the cut-out by one pixel would meet
    // whatever lies outside the picture's bounds.
    for (QPoint p : {QPoint(0, 0), QPoint(639, 479), QPoint(320, 240)})
        EXPECT_EQ(png.pixelColor(p), QColor("#c02020"));
    EXPECT_FALSE(RegionCapture::current());
}

TEST(X11ScreenChannel, EscapeRightClickAndLosingFocusAnswerNoValue) {
    ColourWindow below(QRect(0, 0, 1920, 1080), QColor("#406040"));
    ASSERT_TRUE(showAndWait(below));
    QWidget other(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    other.setGeometry(1800, 1000, 50, 50);
    ASSERT_TRUE(showAndWait(other));

    // Three ways to end a selection without a picture, each run against a new selection in the
    // loop below.
    const std::function<void()> ways[] = {
        [] {
            fake(XCB_KEY_PRESS, 9); // Escape
            fake(XCB_KEY_RELEASE, 9);
        },
        [] {
            click({500, 500}, 3);
        },
        [&] {
            const X11Connection x = x11();
            xcb_set_input_focus(x.connection, XCB_INPUT_FOCUS_POINTER_ROOT, xcb_window_t(other.winId()),
                                XCB_CURRENT_TIME);
            xcb_flush(x.connection);
        },
    };
    int way = 0;
    for (const auto& cancel : ways) {
        SCOPED_TRACE(way++);
        auto [result, reply] = catchReply();
        handleScreenCall("captureRegion", {}, result);
        // A QPointer turns null when the selection is deleted, so it can't dangle after the
        // cancel.
        QPointer<RegionCapture> selection = RegionCapture::current();
        ASSERT_TRUE(selection);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(selection, 5000));
        // Escape reaches just the window with the focus, and losing the focus needs it to be there
        // first, so the selection must be active before the cancel.
        ASSERT_TRUE(runUntil([&] { return selection->isActiveWindow(); }, 5000));
        fake(XCB_MOTION_NOTIFY, 0, 400, 400);
        fake(XCB_BUTTON_PRESS, 1); // a drag in progress is cancelled too
        fake(XCB_MOTION_NOTIFY, 0, 600, 600);
        syncX();
        cancel();
        ASSERT_TRUE(runUntil([&] { return reply->kind != ChannelReply::None; }, 5000));
        // The drag's button is still down in the server. It must come up before the click further
        // down and before the next round.
        fake(XCB_BUTTON_RELEASE, 1);
        EXPECT_EQ(reply->kind, ChannelReply::Success);
        // Cancelling is a success without a value and not an error, which is how the caller tells
        // it from a failed capture.
        EXPECT_FALSE(reply->value.isValid());
        EXPECT_FALSE(RegionCapture::current());
        EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
        EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
        // Keyboard and pointer are free again: a click reaches the window below.
        below.presses.clear();
        QTest::qWait(50);
        click({700, 300});
        EXPECT_TRUE(runUntil([&] { return !below.presses.isEmpty(); }, 5000));
    }
}

TEST(X11HostWindow, ChannelsReachTheNativeSideAndActionsComeBack) {
    using velmora::MethodChannel;
    using velmora::test::await;
    auto window = std::make_unique<HostWindow>(QStringLiteral("Velmora"));
    ASSERT_TRUE(window->create());
    ASSERT_TRUE(window->remoteControl());
    QVariantList actions;
    // Plays the application's side of the channel: the host calls "action" here when a bar button
    // is pressed, and the answer completes that call.
    MethodChannel::find("velmora/remote")
        ->setApplicationHandler(
            [&](const QString& method, const QVariant& args, velmora::MethodResult result) {
                if (method == "action")
                    actions << args;
                result.success();
            });

    const QVariantList monitors = await(MethodChannel::invokeMethod("velmora/remote", "monitors")).toList();
    ASSERT_EQ(monitors.size(), 1);
    EXPECT_EQ(monitors.first().toMap().value("width").toLongLong(), 1920);
    // The channel takes a width and a height, unlike setMonitor on the control, which takes the
    // right and bottom edges.
    await(
        MethodChannel::invokeMethod("velmora/remote", "setMonitor",
                                    QVariantMap{{"left", 0}, {"top", 0}, {"width", 1920}, {"height", 1080}}));
    // Shift goes down here and is deliberately not released; closing the window has to do that at
    // the end.
    EXPECT_EQ(await(MethodChannel::invokeMethod("velmora/remote", "input",
                                                QVariantMap{{"t", "key"}, {"scan", 42}})),
              QVariant(true));
    await(MethodChannel::invokeMethod(
        "velmora/remote", "showIndicator",
        QVariantMap{{"title", "Sharing"},
                    {"buttons", QVariantList{QVariantMap{{"id", "end"}, {"label", "Stop"}}}},
                    {"startedAt", velmora::Clock::current().nowMs()}}));
    IndicatorBarWindow* bar = window->remoteControl()->barWindow();
    ASSERT_TRUE(bar && QTest::qWaitForWindowExposed(bar, 5000));
    click(bar->geometry().topLeft() + bar->content().buttonRects.first().center());
    ASSERT_TRUE(runUntil([&] { return !actions.isEmpty(); }, 5000));
    EXPECT_EQ(actions, (QVariantList{QVariantMap{{"id", "end"}}}));

    const QByteArray png = await(MethodChannel::invokeMethod("velmora/screen", "capture")).toByteArray();
    EXPECT_EQ(QImage::fromData(png, "PNG").size(), QSize(1920, 1080));

    // Closing the window lets go of the held Shift and takes the indicator away.
    QPointer<IndicatorBarWindow> watched = bar;
    EXPECT_EQ(keysDown(), QList<int>{50});
    window.reset();
    EXPECT_TRUE(keysDown().isEmpty());
    EXPECT_FALSE(watched);
    EXPECT_EQ(MethodChannel::find("velmora/remote"), nullptr);
}

// Runs twice: the test starts a copy of this program that holds Shift through the remote control and
// waits; then it ends that copy with SIGTERM and looks whether the key came up.
TEST(X11RemoteControl, SigtermLetsGoOfHeldKeysBeforeTheProcessEnds) {
    // The branch the copy runs. The variable is set just for the child, which keeps the copy from
    // starting a further one.
    if (qEnvironmentVariableIsSet("VELMORA_HOLD_SHIFT")) {
        Remote r;
        r.control->inject(msg({{"t", "key"}, {"scan", 42}}));
        std::fputs("held\n", stdout);
        // Output to a pipe is buffered, so without the flush the parent would wait in vain for the
        // word.
        std::fflush(stdout);
        QTest::qWait(20000); // ended by the signal long before
        FAIL() << "not ended";
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELMORA_HOLD_SHIFT", "1");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=X11RemoteControl.SigtermLetsGoOfHeldKeysBeforeTheProcessEnds"});
    ASSERT_TRUE(runUntil([&] { return child.readAllStandardOutput().contains("held"); }, 20000));
    // The key was pressed by the other process, but the key state is the server's, so it can be
    // read from here.
    EXPECT_EQ(keysDown(), QList<int>{50});
    child.terminate();
    ASSERT_TRUE(child.waitForFinished(10000));
    // QProcess reports a death by signal as CrashExit. Had the handler let go of the key and then
    // left through a normal exit, this would be NormalExit.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit); // still ended by the signal
    EXPECT_TRUE(keysDown().isEmpty());
}
