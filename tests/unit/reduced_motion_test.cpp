// Reduced motion from the desktop: a settings portal of the test's own on a private D-Bus daemon answers
// and changes the two settings the program reads, and what animates in the program follows them: drawn
// stickers (their own clock and the message list's) and a game's draw in its result dialog.

#include "message_list_fixture.h"
#include "reduced_motion.h"
#include "screen_fixture.h"
#include "screens/game_dialog.h"
#include "screens/message_list.h"
#include "screens/sticker_view.h"
#include "virtual_time.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using Setting = std::pair<QString, QString>;
const Setting kReducedMotion{QStringLiteral("org.freedesktop.appearance"), QStringLiteral("reduced-motion")};
const Setting kEnableAnimations{QStringLiteral("org.gnome.desktop.interface"),
                                QStringLiteral("enable-animations")};

// The desktop's settings portal as xdg-desktop-portal serves it: Read answers a value (in a variant of its
// own, as portals before ReadOne do) or the "not found" error, and SettingChanged tells of a new value.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    QHash<Setting, QVariant> values;
    int reads = 0;

    void change(const Setting& setting, const QVariant& value) {
        values.insert(setting, value);
        emit SettingChanged(setting.first, setting.second, QDBusVariant(value));
    }

public slots:
    QDBusVariant Read(const QString& ns, const QString& key) {
        ++reads;
        const auto found = values.constFind({ns, key});
        if (found == values.constEnd()) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("Requested setting not found"));
            return {};
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(*found)));
    }

signals:
    void SettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);
};

// A D-Bus daemon of the test's own, with the portal on a connection of its own when asked.
class ReducedMotionPortal : public testing::Test {
protected:
    void SetUp() override {
        daemon.setProgram(QStringLiteral("dbus-daemon"));
        daemon.setArguments(
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        daemon.start();
        ASSERT_TRUE(daemon.waitForStarted(10000)) << "dbus-daemon did not start";
        ASSERT_TRUE(test::runUntil([&] { return daemon.canReadLine(); }, 10000)) << "no bus address";
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        static int serial = 0;
        name = QStringLiteral("reduced-motion-%1").arg(++serial);
    }
    void TearDown() override {
        motion.reset();
        QDBusConnection::disconnectFromBus(name + QStringLiteral("-app"));
        QDBusConnection::disconnectFromBus(name + QStringLiteral("-portal"));
        daemon.terminate();
        daemon.waitForFinished(5000);
    }

    // The portal serves these values from now on.
    void servePortal(QHash<Setting, QVariant> values) {
        portal.values = std::move(values);
        QDBusConnection bus = QDBusConnection::connectToBus(address, name + QStringLiteral("-portal"));
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }
    // The program's side, asking the portal on the test's bus; returns once both questions are answered.
    ReducedMotion& ask() {
        motion = std::make_unique<ReducedMotion>(
            QDBusConnection::connectToBus(address, name + QStringLiteral("-app")));
        EXPECT_TRUE(test::runUntil([&] { return motion->answered() == 2; }, 10000));
        return *motion;
    }
    // Sends a change and waits until the program has followed it; the portal's signals arrive in the order
    // sent, so the changes before it have arrived too.
    void changeAndWait(const Setting& setting, const QVariant& value, bool reduced) {
        portal.change(setting, value);
        EXPECT_TRUE(test::runUntil([&] { return motion->reduced() == reduced; }, 5000));
    }

    QProcess daemon;
    QString address;
    QString name;
    FakePortal portal;
    std::unique_ptr<ReducedMotion> motion;
};

TEST_F(ReducedMotionPortal, EitherSettingAskingForItReducesMotion) {
    struct Case {
        const char* name;
        QHash<Setting, QVariant> values;
        bool reduced;
    };
    const Case cases[] = {
        {"reduced-motion 1", {{kReducedMotion, 1u}}, true},
        {"reduced-motion 0", {{kReducedMotion, 0u}}, false},
        {"enable-animations false", {{kEnableAnimations, false}}, true},
        {"enable-animations true", {{kEnableAnimations, true}}, false},
        {"no preference on either", {{kReducedMotion, 0u}, {kEnableAnimations, true}}, false},
        {"GNOME off, appearance without preference",
         {{kReducedMotion, 0u}, {kEnableAnimations, false}},
         true},
        {"neither setting known", {}, false},
        // A value of another type asks for nothing.
        {"enable-animations as text", {{kEnableAnimations, QStringLiteral("false")}}, false},
    };
    servePortal({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portal.values = c.values;
        EXPECT_EQ(ask().reduced(), c.reduced);
    }
}

TEST_F(ReducedMotionPortal, WithoutAPortalAnimationsRun) {
    EXPECT_FALSE(ask().reduced());
}

TEST_F(ReducedMotionPortal, FollowsTheDesktopWhileRunning) {
    servePortal({{kReducedMotion, 0u}, {kEnableAnimations, true}});
    ASSERT_FALSE(ask().reduced());
    QSignalSpy changed(motion.get(), &ReducedMotion::changed);

    changeAndWait(kReducedMotion, 1u, true);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toBool(), true);

    // GNOME's switch goes off as well, then the appearance setting back to no preference: still reduced,
    // nothing to tell; only GNOME's switch on again lets animations run.
    portal.change(kEnableAnimations, false);
    portal.change(kReducedMotion, 0u);
    changeAndWait(kEnableAnimations, true, false);
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed[1][0].toBool(), false);

    // Another setting of the same portal changes nothing.
    portal.change({QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme")}, 1u);
    changeAndWait(kReducedMotion, 1u, true);
    EXPECT_EQ(changed.size(), 3);
}

// ---- What animates follows the process's answer

Sticker motionSticker(const char* reference) {
    return *stickerNamed(QString::fromLatin1(reference));
}

class ReducedMotionViews : public testing::Test {
protected:
    void TearDown() override { setAnimationsReduced(false); }
    ScopedVirtualTime time;
};

TEST_F(ReducedMotionViews, APlayingStickerRestsAtOnceWhenMotionIsReduced) {
    StickerArt looped(motionSticker("kim/ok"), 100, std::nullopt, true);
    StickerArt played(motionSticker("kim/yes"), 100, 3, true);
    time.time.advance(Millis(800));
    ASSERT_TRUE(looped.rounds().animating());
    ASSERT_TRUE(played.rounds().animating());

    setAnimationsReduced(true);
    for (StickerArt* art : {&looped, &played}) {
        EXPECT_FALSE(art->rounds().animating());
        EXPECT_EQ(art->rounds().value(), 0);
    }
    EXPECT_EQ(time.time.pendingTimers(), 0);
    time.time.advance(Millis(800));
    EXPECT_EQ(played.rounds().value(), 0);

    // Allowed again, nothing plays by itself; a tap plays as before.
    setAnimationsReduced(false);
    EXPECT_FALSE(played.rounds().animating());
    played.tap();
    time.time.advance(Millis(800));
    EXPECT_NEAR(played.rounds().value(), 0.5, 1e-9);
}

TEST_F(ReducedMotionViews, TheListsStickersStopTickingWhenMotionIsReduced) {
    MessageList list;
    list.resize(600, 400);
    Message m = test::message(1, QStringLiteral("kim/yes"));
    m.kind = QStringLiteral("sticker");
    list.setEntries({test::entryOf(m)});
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    list.viewport()->repaint();
    ASSERT_TRUE(list.stickersTicking());
    time.time.advance(Millis(800));

    setAnimationsReduced(true);
    // The next tick paints the sticker at rest and ends the ticks.
    time.time.advance(StickerRounds::kFrame);
    EXPECT_FALSE(list.stickersTicking());
    EXPECT_EQ(time.time.pendingTimers(), 0);
}

} // namespace

namespace test {
namespace {

class ReducedMotionGameDialog : public ScreenFixture {
protected:
    void TearDown() override {
        closeGameDialog();
        setAnimationsReduced(false);
        ScreenFixture::TearDown();
    }
    static GameInfo startedLadder() {
        GameInfo g;
        g.type = QStringLiteral("ladder");
        g.status = QStringLiteral("started");
        g.results = {QStringLiteral("Coffee"), QStringLiteral("Blank")};
        g.columns = {QStringLiteral("u1"), QStringLiteral("u2")};
        g.rows = 4;
        return g;
    }
    GameDialog* open() {
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        window->show();
        auto* dialog = new GameDialog(*state, startedLadder(), 5, {}, 900, window.get());
        dialog->show();
        settle(10);
        return dialog;
    }
};

TEST_F(ReducedMotionGameDialog, TheDrawShowsAsItEndsWhenMotionIsReduced) {
    setAnimationsReduced(true);
    GameDialog* dialog = open();
    EXPECT_EQ(dialog->progress(), 1);
    EXPECT_TRUE(dialog->resultsShown());
    // Replay shows the end again at once.
    dialog->replay();
    EXPECT_EQ(dialog->progress(), 1);
    EXPECT_TRUE(dialog->resultsShown());
}

TEST_F(ReducedMotionGameDialog, ReducedWhileTheDrawRunsItGoesToItsEnd) {
    GameDialog* dialog = open();
    advance(Millis(1000));
    ASSERT_GT(dialog->progress(), 0);
    ASSERT_LT(dialog->progress(), 1);
    ASSERT_FALSE(dialog->resultsShown());
    setAnimationsReduced(true);
    EXPECT_EQ(dialog->progress(), 1);
    EXPECT_TRUE(dialog->resultsShown());
    EXPECT_EQ(virtualTime.time.pendingTimers(), 0);
}

} // namespace
} // namespace test
} // namespace velmora

#include "reduced_motion_test.moc"
