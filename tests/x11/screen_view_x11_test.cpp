// The viewing side's WebRTC engine against the sharing side's over 127.0.0.1, on the X display.

#include "remote/screen_share.h"
#include "remote/screen_view.h"
#include "spawn.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

class Fill final : public QWidget {
public:
    explicit Fill(QColor c)
        : colour(c) {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        setGeometry(QGuiApplication::primaryScreen()->geometry());
        show();
    }
    QColor colour;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour); }
};

bool close(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

// The shared display filled with one colour before either side starts.
class ScreenViewEngine : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display";
        fill = std::make_unique<Fill>(QColor(40, 90, 220));
        ASSERT_TRUE(runUntil([&] { return fill->isVisible(); }));
        QTest::qWait(200);
    }
    std::unique_ptr<Fill> fill;
};

} // namespace

TEST_F(ScreenViewEngine, AnswersTheShareAndShowsTheSharedDisplay) {
    Fill& shown = *fill;

    std::unique_ptr<ScreenShare> share = makeWebRtcScreenShare({.loopbackOnly = true});
    std::unique_ptr<ScreenView> view = makeWebRtcScreenView({.loopbackOnly = true});
    QList<QVariantMap> atShare;
    QList<QVariantMap> atView;
    int connected = 0;
    int failed = 0;
    QList<QString> viewSignals;
    QElapsedTimer clock;
    clock.start();
    await(view->start(
        {}, [&] { ++connected; }, [&] { ++failed; }, [&](const QVariantMap& m) { atView.append(m); },
        [&](const QJsonObject& s) {
            viewSignals.append(s.value("type").toString());
            spawn(share->signal(s), "view signal");
        }));
    await(share->start(
        {}, [] {}, [&](const QVariantMap& m) { atShare.append(m); },
        [&](const QJsonObject& s) { spawn(view->signal(s), "share signal"); }, 0));
    ASSERT_TRUE(runUntil([&] { return connected > 0 && !atShare.isEmpty(); }, 5000));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(viewSignals.count("answer"), 1);
    EXPECT_EQ(viewSignals.count("offer"), 0);

    // The view greets once on the channel the sharing side opened.
    QTest::qWait(150);
    EXPECT_EQ(atShare, (QList<QVariantMap>{QVariantMap{{"t", "hello"}}}));
    // A second offer (sent again on "ready") changes nothing.
    await(share->resendOffer());
    QTest::qWait(150);
    EXPECT_EQ(viewSignals.count("answer"), 1);
    EXPECT_EQ(failed, 0);

    await(share->send({{"t", "screens"}, {"count", 2}, {"current", 1}}));
    ASSERT_TRUE(runUntil([&] { return !atView.isEmpty(); }, 3000));
    EXPECT_EQ(atView[0].value("count"), QVariant(qint64(2)));

    // Pictures of the captured size that show the display's colour.
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size() *
                         QGuiApplication::primaryScreen()->devicePixelRatio();
    const auto frames = view->frames();
    ASSERT_TRUE(frames);
    ASSERT_TRUE(runUntil([&] { return frames->size() == screen; }, 5000)) << frames->size().width();
    ASSERT_TRUE(runUntil(
        [&] {
            const QImage f = frames->latest();
            return !f.isNull() && close(f.pixelColor(f.width() / 4, f.height() / 4), shown.colour);
        },
        5000));
    // Input goes out on the channel; nothing after stop.
    view->send({{"t", "move"}, {"x", 0.5}, {"y", 0.25}});
    ASSERT_TRUE(runUntil([&] { return atShare.size() == 2; }, 3000));
    QElapsedTimer stopping;
    stopping.start();
    await(view->stop());
    EXPECT_LT(stopping.elapsed(), 1000);
    EXPECT_TRUE(frames->latest().isNull());
    view->send({{"t", "move"}, {"x", 0.1}, {"y", 0.1}});
    QTest::qWait(150);
    EXPECT_EQ(atShare.size(), 2);
    EXPECT_EQ(connected, 1);
    await(share->stop());
}

// A viewer that takes longer over each picture than the sender takes between them: what it shows stays
// within moments of the shared display instead of falling ever further behind.
TEST_F(ScreenViewEngine, ASlowViewerDropsStalePicturesAndKeepsUp) {
    Fill& shown = *fill;

    std::unique_ptr<ScreenShare> share = makeWebRtcScreenShare({.loopbackOnly = true});
    // About six pictures a second against the thirty sent.
    std::unique_ptr<ScreenView> view = makeWebRtcScreenView({.loopbackOnly = true, .pictureDelayMs = 150});
    int connected = 0;
    await(view->start(
        {}, [&] { ++connected; }, [] {}, [](const QVariantMap&) {},
        [&](const QJsonObject& s) { spawn(share->signal(s), "view signal"); }));
    await(share->start(
        {}, [] {}, [](const QVariantMap&) {},
        [&](const QJsonObject& s) { spawn(view->signal(s), "share signal"); }, 0));
    ASSERT_TRUE(runUntil([&] { return connected > 0; }, 5000));
    const auto frames = view->frames();
    const auto showing = [&](const QColor& c) {
        const QImage f = frames->latest();
        return !f.isNull() && close(f.pixelColor(f.width() / 4, f.height() / 4), c);
    };
    ASSERT_TRUE(runUntil([&] { return showing(shown.colour); }, 5000));

    // Four seconds of thirty pictures a second: a viewer that kept every one would now be some fifteen
    // seconds behind.
    QTest::qWait(4000);
    shown.colour = QColor(220, 60, 40);
    shown.update();
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(runUntil([&] { return showing(shown.colour); }, 15000));
    EXPECT_LT(clock.elapsed(), 3000);
    const qint64 before = frames->count();
    QTest::qWait(1000);
    EXPECT_GT(frames->count(), before); // pictures keep coming
    await(view->stop());
    await(share->stop());
}

// Over a real connection: a hostile side's deeply nested text, in either direction, is dropped and the
// session goes on.
TEST_F(ScreenViewEngine, HostileTextIsDroppedAndTheSessionGoesOn) {
    auto shareEngine = makeGstPeerEngine({.loopbackOnly = true});
    PeerEngine* shareSide = shareEngine.get();
    auto share = std::make_unique<WebRtcScreenShare>(std::move(shareEngine));
    auto viewEngine = makeGstViewEngine({.loopbackOnly = true});
    ViewEngine* viewSide = viewEngine.get();
    auto view = std::make_unique<WebRtcScreenView>(std::move(viewEngine));
    QList<QVariantMap> atShare;
    QList<QVariantMap> atView;
    int connected = 0;
    int failed = 0;
    await(view->start(
        {}, [&] { ++connected; }, [&] { ++failed; }, [&](const QVariantMap& m) { atView.append(m); },
        [&](const QJsonObject& s) { spawn(share->signal(s), "view signal"); }));
    await(share->start(
        {}, [&] { ++failed; }, [&](const QVariantMap& m) { atShare.append(m); },
        [&](const QJsonObject& s) { spawn(view->signal(s), "share signal"); }, 0));
    ASSERT_TRUE(runUntil([&] { return connected > 0 && !atShare.isEmpty(); }, 5000)); // the view's "hello"
    ASSERT_TRUE(runUntil([&] { return shareSide->channelOpen(); }, 3000));

    const auto nested = [](int levels) {
        return QByteArray(R"({"t":"x","a":)") + QByteArray(levels, '[') + QByteArray(levels, ']') + '}';
    };
    for (int levels : {24'000, 8'000}) {
        shareSide->sendText(nested(levels));
        viewSide->sendText(nested(levels));
    }
    await(share->send({{"t", "screens"}, {"count", 1}, {"current", 0}}));
    view->send({{"t", "switch"}, {"index", 0}});
    ASSERT_TRUE(runUntil([&] { return !atView.isEmpty() && atShare.size() == 2; }, 5000));
    EXPECT_EQ(atView, (QList<QVariantMap>{{{"t", "screens"}, {"count", qint64(1)}, {"current", qint64(0)}}}));
    EXPECT_EQ(atShare.last(), (QVariantMap{{"t", "switch"}, {"index", qint64(0)}}));
    EXPECT_EQ(failed, 0);
    EXPECT_FALSE(view->peerClosed());
    await(view->stop());
    await(share->stop());
}
