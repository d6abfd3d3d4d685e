// The viewing side's surface: cards by phase, the bar, and pointer, wheel and keys turned into input.

#include "l10n.h"
#include "method_channel.h"
#include "remote/remote_viewer.h"
#include "remote/remote_viewer_layer.h"
#include "remote_fakes.h"
#include "spawn.h"
#include "virtual_time.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cmath>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Feeds Qt events to the viewer's widgets and compares what reaches the other side as lines of
// text. A real RemoteViewer runs over an API that answers at once and a view that writes each
// outgoing message into the fixture's sent list. connect() takes the viewer from request to active
// session to connected picture to the wanted control state, in that order; area() then adds a
// focused video widget and empties the list. Session records go in through the captured handler
// and peer messages through the view's stored callback. The last test runs the whole layer through
// its phases.
RemoteSession record(const QString& status, const QString& control = "none") {
    RemoteSession s;
    s.id = "r1";
    s.requesterId = "u2";
    s.targetId = "u3";
    s.targetName = "Bob Lee";
    s.status = status;
    s.control = control;
    return s;
}

// Each call finishes without suspending, so the viewer has its answer by the time the call
// returns. setRemoteControl echoes the control asked for.
class QuietApi final : public RemoteViewerApi {
public:
    QCoro::Task<RemoteSession> requestRemote(QString) override {
        RemoteSession s = record("pending");
        // The 120 seconds that the waiting card starts counting from.
        s.expiresAt = Clock::current().now().addSecs(120);
        co_return s;
    }
    QCoro::Task<RemoteSession> getRemote(QString) override { co_return record("active"); }
    QCoro::Task<RemoteSession> endRemote(QString) override { co_return record("ended"); }
    QCoro::Task<RemoteSession> setRemoteControl(QString, QString c) override {
        co_return record("active", c);
    }
    QCoro::Task<QList<QJsonObject>> remoteIceServers(QString) override { co_return QList<QJsonObject>{}; }
    QCoro::Task<> remoteSignal(QString, QJsonObject) override { co_return; }
};

class PictureView final : public ScreenView {
public:
    std::function<void()> connected;
    PeerMessage peer;
    // Points at the fixture's list. createView sets it before the viewer gets the view, as send()
    // writes through it unchecked.
    QStringList* sent = nullptr;
    std::shared_ptr<VideoFrames> frames_ = std::make_shared<VideoFrames>();

    QCoro::Task<> start(QList<QJsonObject>, std::function<void()> onConnected, std::function<void()>,
                        PeerMessage onPeer, SignalOut) override {
        connected = std::move(onConnected);
        peer = std::move(onPeer);
        co_return;
    }
    QCoro::Task<> signal(QJsonObject) override { co_return; }
    void send(const QJsonObject& m) override {
        QStringList parts{m.value("t").toString()};
        // A fixed key order makes the text independent of how the JSON is ordered, and absent keys
        // are left out. A left press in the middle becomes "down b=left x=0.5 y=0.5".
        for (const char* key : {"b", "x", "y", "dy", "scan", "ext", "vk", "down", "index"})
            if (m.contains(key)) {
                const QJsonValue v = m.value(key);
                // Positions to a millionth, as the sharing side's pixels need far less.
                const QString text = v.isDouble() ? QString::number(std::round(v.toDouble() * 1e6) / 1e6)
                                                  : v.toVariant().toString();
                parts.append(QString::fromLatin1(key) + "=" + text);
            }
        sent->append(parts.join(' '));
    }
    QCoro::Task<> stop() override { co_return; }
    std::shared_ptr<VideoFrames> frames() const override { return frames_; }
};

class RemoteViewerLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        viewer = std::make_unique<RemoteViewer>(
            std::make_shared<QuietApi>(),
            [this](QObject*, RemoteViewer::EventHandler h) {
                handler = std::move(h);
                return QMetaObject::Connection();
            },
            [] { return std::optional<QString>("u2"); });
        viewer->createView = [this] {
            auto v = std::make_unique<PictureView>();
            v->sent = &sent;
            // The frame is there before any widget is, so pointer positions can be mapped from the
            // first event on.
            v->frames_->put(QImage(1920, 1080, QImage::Format_RGB32));
            // Kept for the tests to raise events on; the viewer owns the view.
            view = v.get();
            return v;
        };
        channel = std::make_unique<MethodChannel>("velmora/remote");
        // Records each setIme value in order, so a test can prove both that a switch happened and
        // that none did.
        channel->setMethodCallHandler(
            [this](const QString& method, const QVariant& args, MethodResult result) {
                if (method == "setIme")
                    ime.append(args.toMap().value("enabled").toBool());
                result.success();
            });
    }
    void connect(const QString& control) {
        // The viewer is passed as a parameter rather than captured: parameters are copied into the
        // coroutine's frame, while captures would die with the temporary lambda.
        spawn([](RemoteViewer* v) -> QCoro::Task<> {
            QCoro::Task<std::optional<QString>> requesting = v->request("u3");
            co_await std::move(requesting);
        }(viewer.get()));
        // This record must come before connected(), since view is set only once the viewer has
        // called createView.
        handler("remote.session", QVariant::fromValue(record("active")));
        view->connected();
        handler("remote.session", QVariant::fromValue(record("active", control)));
        QCoreApplication::processEvents();
    }
    // A bare video area of 1000 x 1000 over the connected viewer.
    std::unique_ptr<RemoteVideoArea> area(const QString& control = "granted") {
        connect(control);
        auto a = std::make_unique<RemoteVideoArea>(viewer.get());
        a->resize(1000, 1000);
        a->show();
        a->activateWindow();
        a->setFocus();
        QCoreApplication::processEvents();
        // Expectations then cover only the test's own input, not what setting up may have sent.
        sent.clear();
        return a;
    }
    // Qt's native scan code field carries the X key code, which is the evdev code plus 8.
    // sendEvent delivers directly and returns once the widget has handled the event.
    static void key(QWidget* w, QEvent::Type type, int qtKey, quint32 xKeyCode, bool repeat = false) {
        QKeyEvent e(type, qtKey, Qt::NoModifier, xKeyCode, 0, 0, QString(), repeat);
        QApplication::sendEvent(w, &e);
    }

    ScopedVirtualTime vt;
    std::unique_ptr<RemoteViewer> viewer;
    RemoteViewer::EventHandler handler;
    PictureView* view = nullptr;
    QStringList sent;
    std::unique_ptr<MethodChannel> channel;
    QList<bool> ime;
};

// The 1920 x 1080 picture is 1000 x 562.5 in this area, from y = 218.75 to 781.25. The press at
// its middle gives 0.5, 0.5. Its release falls on the bar but must still go out, with the last
// position on the picture, or the button would stay down remotely. A press that starts on the bar
// sends neither down nor up, and the back button is not sent at all.
TEST_F(RemoteViewerLayerTest, PressesMapOntoTheLetterboxedPictureOnly) {
    auto a = area();
    QTest::mousePress(a.get(), Qt::LeftButton, {}, {500, 500});
    QTest::mouseRelease(a.get(), Qt::LeftButton, {}, {500, 100});
    QTest::mousePress(a.get(), Qt::LeftButton, {}, {500, 100}); // on the bar above the picture
    QTest::mouseRelease(a.get(), Qt::LeftButton, {}, {500, 100});
    QTest::mousePress(a.get(), Qt::RightButton, {}, {0, 500}); // the picture's left edge
    QTest::mouseRelease(a.get(), Qt::RightButton, {}, {0, 500});
    QMouseEvent side(QEvent::MouseButtonPress, QPointF(500, 500), QPointF(500, 500), Qt::BackButton,
                     Qt::BackButton, Qt::NoModifier);
    QApplication::sendEvent(a.get(), &side);
    EXPECT_EQ(sent, QStringList({"down b=left x=0.5 y=0.5", "up b=left x=0.5 y=0.5", "down b=right x=0 y=0.5",
                                 "up b=right x=0 y=0.5"}));
}

TEST_F(RemoteViewerLayerTest, WheelDistancesCarryTheirRemainder) {
    auto a = area();
    for (int i = 0; i < 3; ++i) {
        // A full notch of 120 gives 40 pixels; the pixel distance of -20 given alongside does not
        // count.
        QWheelEvent notch(QPointF(500, 500), QPointF(500, 500), QPoint(0, -20), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(a.get(), &notch);
    }
    EXPECT_EQ(sent, QStringList({"wheel dy=-40", "wheel dy=-40", "wheel dy=-40"}));
    sent.clear();
    // A third of a pixel at a time, anywhere in the area (the bars too): the second sends one.
    for (int i = 0; i < 2; ++i) {
        QWheelEvent small(QPointF(500, 10), QPointF(500, 10), QPoint(), QPoint(0, -2), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(a.get(), &small);
    }
    // At 40 pixels per 120, one step of 2 is less than a whole pixel and is held back. Added to
    // the second step it passes one, so a single pixel is sent and the rest is kept.
    EXPECT_EQ(sent, QStringList({"wheel dy=-1"}));
}

TEST_F(RemoteViewerLayerTest, HeldKeysRepeatAsDownsAndGoUpOnce) {
    auto a = area();
    const quint32 xA = 30 + 8; // evdev KEY_A
    key(a.get(), QEvent::KeyPress, Qt::Key_A, xA);
    // A repeating key produces release and press pairs. The repeat's release is swallowed and its
    // press goes out as another down, so the other side sees the key held until the real release.
    key(a.get(), QEvent::KeyRelease, Qt::Key_A, xA, true);
    key(a.get(), QEvent::KeyPress, Qt::Key_A, xA, true);
    EXPECT_EQ(a->heldScans().size(), 1);
    key(a.get(), QEvent::KeyRelease, Qt::Key_A, xA);
    // Hangul is sent by virtual key code 21 instead of a scan code, and leaves nothing in
    // heldScans.
    key(a.get(), QEvent::KeyPress, Qt::Key_Hangul, 122 + 8);
    key(a.get(), QEvent::KeyRelease, Qt::Key_Hangul, 122 + 8);
    key(a.get(), QEvent::KeyPress, Qt::Key_Pause, 119 + 8); // carried by no table: nothing
    EXPECT_EQ(sent, QStringList({"key scan=30 ext=false down=true", "key scan=30 ext=false down=true",
                                 "key scan=30 ext=false down=false", "key vk=21 down=true",
                                 "key vk=21 down=false"}));
    EXPECT_TRUE(a->heldScans().isEmpty());
}

TEST_F(RemoteViewerLayerTest, EveryKeyStaysInTheAreaWhileControllingAndActsLocallyOtherwise) {
    for (const QString control : {"granted", "requested"}) {
        SCOPED_TRACE(control.toStdString());
        // Builds a fresh viewer for each control state. The area from the round before is already
        // gone by then, as it points at the viewer being replaced.
        SetUp();
        auto a = area(control);
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, 15 + 8, 0, 0);
        const bool taken = QApplication::sendEvent(a.get(), &tab);
        // Accepting a ShortcutOverride tells Qt to deliver the key as a normal press instead of
        // firing a local shortcut. With control only requested it must stay unaccepted, so that
        // Ctrl+W works locally.
        QKeyEvent shortcut(QEvent::ShortcutOverride, Qt::Key_W, Qt::ControlModifier, 17 + 8, 0, 0);
        QApplication::sendEvent(a.get(), &shortcut);
        const bool controlling = control == "granted";
        EXPECT_EQ(taken && tab.isAccepted(), controlling);
        EXPECT_EQ(shortcut.isAccepted(), controlling);
        // Only Tab shows up here: the override event claims the key but sends nothing itself.
        EXPECT_EQ(sent, controlling ? QStringList({"key scan=15 ext=false down=true"}) : QStringList());
    }
}

TEST_F(RemoteViewerLayerTest, LosingFocusReleasesWhatIsHeldAndTheSecureDesktopStopsInput) {
    auto a = area();
    QTest::mousePress(a.get(), Qt::LeftButton, {}, {250, 500});
    key(a.get(), QEvent::KeyPress, Qt::Key_Control, 29 + 8);
    sent.clear();
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(a.get(), &out);
    // Whatever is held is let go when focus is lost, the button at its last position (250 of 1000
    // is 0.25), since the real releases may go to another window.
    EXPECT_EQ(sent, QStringList({"up b=left x=0.25 y=0.5", "key scan=29 ext=false down=false"}));
    sent.clear();
    // While the peer reports its secure desktop, presses and keys are dropped even though control
    // is still granted.
    view->peer(QVariantMap{{"t", "secure"}, {"on", true}});
    QTest::mousePress(a.get(), Qt::LeftButton, {}, {250, 500});
    key(a.get(), QEvent::KeyPress, Qt::Key_A, 30 + 8);
    EXPECT_TRUE(sent.isEmpty());
}

TEST_F(RemoteViewerLayerTest, TheInputMethodIsOffWhileControllingAndOnAgainWhenTheScreenGoes) {
    auto a = area("none");
    QCoreApplication::processEvents();
    // Merely watching must not touch the input method: no call is made until control is granted.
    EXPECT_TRUE(ime.isEmpty());
    handler("remote.session", QVariant::fromValue(record("active", "granted")));
    QCoreApplication::processEvents();
    EXPECT_EQ(ime, QList<bool>({false}));
    EXPECT_FALSE(a->testAttribute(Qt::WA_InputMethodEnabled));
    // Destroying the area while still in control has to switch the input method back on, or it
    // would stay off for the rest of the program.
    a.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(ime, QList<bool>({false, true}));
}

TEST_F(RemoteViewerLayerTest, TheLayerShowsTheCardOrScreenOfThePhase) {
    auto* child = new QPushButton("under");
    RemoteViewerLayer layer(viewer.get(), child);
    layer.resize(1280, 800);
    layer.show();
    EXPECT_FALSE(layer.cover());
    spawn([](RemoteViewer* v) -> QCoro::Task<> {
        QCoro::Task<std::optional<QString>> requesting = v->request("u3");
        co_await std::move(requesting);
    }(viewer.get()));
    ASSERT_TRUE(layer.cover());
    // Belongs to the waiting card, so it must not be used once the phase changes and the cover is
    // replaced.
    auto* left = layer.cover()->findChild<QLabel*>("remoteWaitingLeft");
    ASSERT_TRUE(left);
    EXPECT_EQ(left->text(), L10n::current().remoteWaitingLeft(120));
    vt.time.advance(Millis(1000));
    EXPECT_EQ(left->text(), L10n::current().remoteWaitingLeft(119));

    handler("remote.session", QVariant::fromValue(record("active")));
    // The video area appears with the active record, before the connection is up.
    ASSERT_TRUE(layer.videoArea());
    view->connected();
    handler("remote.session", QVariant::fromValue(record("active", "granted")));
    view->peer(QVariantMap{{"t", "screens"}, {"count", qint64(2)}, {"current", qint64(0)}});
    auto* screens = layer.cover()->findChild<QPushButton*>("remoteSwitchScreen");
    auto* control = layer.cover()->findChild<QPushButton*>("remoteControl");
    EXPECT_FALSE(screens->isHidden());
    // The peer counts screens from 0 and the label from 1, so current 0 of 2 reads as 1 of 2.
    EXPECT_EQ(screens->text(), L10n::current().remoteSwitchScreen(1, 2));
    EXPECT_EQ(control->text(), L10n::current().remoteReleaseControl());
    handler("remote.session", QVariant::fromValue(record("active", "requested")));
    EXPECT_EQ(control->text(), L10n::current().remoteControlPending());
    // The button is disabled while an answer is pending, so control cannot be asked for twice. The
    // pointer fetched earlier still serves, as the bar is updated in place.
    EXPECT_FALSE(control->isEnabled());

    layer.cover()->findChild<QPushButton*>("remoteBarEnd")->click();
    // Needs no event processing in between, because the fake API answers endRemote at once.
    ASSERT_EQ(viewer->phase(), RemoteViewerPhase::ended);
    auto* close = layer.cover()->findChild<QPushButton*>("close");
    ASSERT_TRUE(close);
    EXPECT_EQ(layer.cover()->findChild<QLabel*>("remoteEndedMessage")->text(), L10n::current().remoteEnded());
    // An ended session keeps its message up until it is closed; only then is the viewer idle and
    // the cover gone.
    close->click();
    EXPECT_EQ(viewer->phase(), RemoteViewerPhase::idle);
    EXPECT_FALSE(layer.cover());
    EXPECT_EQ(vt.time.pendingTimers(), 0); // the waiting card's tick went with it
}

} // namespace
