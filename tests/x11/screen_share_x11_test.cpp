// The sharing side's WebRTC engine against a viewing webrtcbin over 127.0.0.1, capturing the X display.

#include "remote/screen_share.h"
#include "spawn.h"
#include "test_support.h"
#include "webrtc_test_viewer.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// A window over the whole screen in one colour.
class Colour final : public QWidget {
public:
    explicit Colour(QColor c)
        : colour(c) {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        setGeometry(QGuiApplication::primaryScreen()->geometry());
        show();
    }
    QColor colour;

protected:
    // Reads the colour at paint time, so a new value in the field shows only after update() and a
    // pass through the event loop.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour); }
};

// Each channel may be off by up to 39, which leaves room for what lossy video coding does to a
// flat colour. The two colours used below stay far apart: red 230 against 20 and green 30 against
// 200 both fail, so an old picture can't pass for a new one.
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

} // namespace

TEST(ScreenShareEngine, LoopbackSessionCarriesScreenAndMessages) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display";
    Colour shown(QColor(230, 30, 40));
    // The window is mapped and painted when the display itself shows its colour, however long the window
    // manager and the X server take on a loaded machine.
    QColor centre;
    ASSERT_TRUE(runUntil(
        [&] {
            // Window 0 is the root window, so the grab shows what is really on the display.
            // isVisible() alone turns true with show(), before the server has drawn anything.
            const QImage root = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            centre = root.pixelColor(root.width() / 2, root.height() / 2);
            return shown.isVisible() && near(centre, shown.colour);
        },
        10000))
        << centre.name().toStdString();

    std::unique_ptr<ScreenShare> share = makeWebRtcScreenShare({.loopbackOnly = true});
    QList<QVariantMap> fromViewer;
    // The two sides hand each other their signals directly, with no server between them. The
    // lambda reaches the share by reference, so the share is declared first and outlives the
    // viewer.
    WebRtcTestViewer viewer([&](const QJsonObject& s) { spawn(share->signal(s), "viewer signal"); });
    int failed = 0;
    QElapsedTimer clock;
    clock.start();
    await(share->start(
        {}, [&] { ++failed; }, [&](const QVariantMap& m) { fromViewer.append(m); },
        [&](const QJsonObject& s) { viewer.signal(s); }, 0));

    // Sending waits for the channel as well as the connection, since a connected peer may not have
    // its data channel open yet.
    ASSERT_TRUE(runUntil([&] { return viewer.state() == "connected" && viewer.channelOpen(); }, 5000))
        << viewer.state().toStdString();
    EXPECT_LT(clock.elapsed(), 5000);

    viewer.send({{"t", "hello"}});
    ASSERT_TRUE(runUntil([&] { return !fromViewer.isEmpty(); }, 3000));
    EXPECT_EQ(fromViewer, (QList<QVariantMap>{QVariantMap{{"t", "hello"}}}));
    await(share->send({{"t", "screens"}, {"count", 1}, {"current", 0}}));
    ASSERT_TRUE(runUntil([&] { return !viewer.messages().isEmpty(); }, 3000));
    // Leaves time for a duplicate or an echo to arrive, which the exact comparisons below would
    // then catch.
    QTest::qWait(100);
    EXPECT_EQ(viewer.messages(), (QList<QJsonObject>{{{"t", "screens"}, {"count", 1}, {"current", 0}}}));
    EXPECT_EQ(fromViewer.size(), 1);

    // The frames have the captured size and show what the display shows.
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size() *
                         QGuiApplication::primaryScreen()->devicePixelRatio();
    ASSERT_TRUE(runUntil([&] { return viewer.frames() > 5 && near(viewer.probe(), shown.colour); }, 5000))
        << viewer.probe().name().toStdString() << " after " << viewer.frames() << " frames of "
        << viewer.frameSize().width() << "x" << viewer.frameSize().height();
    // Compared in device pixels: a logical 960x540 at a ratio of 2 means frames of 1920x1080.
    EXPECT_EQ(viewer.frameSize(), screen);
    EXPECT_EQ(await(share->capturedSize()), std::optional<QSize>(screen));
    shown.colour = QColor(20, 200, 60);
    shown.update();
    EXPECT_TRUE(runUntil([&] { return near(viewer.probe(), shown.colour); }, 3000));

    // Statistics: frames and a rate.
    await(share->stats());
    // The first statistics are dropped; the checked ones follow 600 ms of streaming.
    QTest::qWait(600);
    const auto stats = await(share->stats());
    ASSERT_TRUE(stats);
    EXPECT_GT(stats->value("frames").toDouble(), 0);
    EXPECT_GT(stats->value("kbps").toDouble(), 0);
    EXPECT_EQ(stats->value("codec"), "VP8");
    EXPECT_EQ(stats->value("w").toInt(), screen.width());

    // Switching the screen again and again never stalls the picture.
    for (int i = 0; i < 20; ++i) {
        // Alternates between 0 and 1, beginning with the index the session started on. The count
        // is read after the switch has returned, so frames from before it don't satisfy the wait.
        await(share->switchScreen(i % 2));
        const int before = viewer.frames();
        ASSERT_TRUE(runUntil([&] { return viewer.frames() > before; }, 2000)) << "stalled at switch " << i;
    }

    QElapsedTimer stopping;
    stopping.start();
    await(share->stop());
    EXPECT_LT(stopping.elapsed(), 1000);
    // Checked last so that a failure reported while stopping counts too.
    EXPECT_EQ(failed, 0);
}
