// The notification service's capabilities are asked without waiting: a stand-in service on the private
// session bus answers only when the event loop runs, as a service that the bus is still starting would.
#include "../unit/api_fixture.h"
#include "desktop_notifications.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QMutex>
#include <QUuid>

#include <memory>
#include <utility>

using namespace velmora;

namespace {

// Answers GetCapabilities and Notify as a notification service does, and remembers what it was asked. Held,
// it keeps the capabilities' question unanswered until answerHeld(), as a service still starting would.
// Qt may call it on its bus thread: what it keeps is behind a lock.
class StandInService : public QDBusVirtualObject {
public:
    explicit StandInService(QStringList capabilities, bool hold = false)
        : capabilities_(std::move(capabilities))
        , hold_(hold) {}

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QMutexLocker lock(&mutex_);
        if (message.member() == u"GetCapabilities") {
            ++asked_;
            if (hold_) {
                held_.append(message);
                connection_ = std::make_unique<QDBusConnection>(connection);
            } else {
                connection.send(message.createReply(QVariant(capabilities_)));
            }
            return true;
        }
        if (message.member() == u"Notify") {
            bodies_.append(message.arguments().value(4).toString());
            connection.send(message.createReply(QVariant::fromValue(uint(bodies_.size()))));
            return true;
        }
        return false;
    }
    void answerHeld() {
        QMutexLocker lock(&mutex_);
        hold_ = false;
        for (const QDBusMessage& m : std::exchange(held_, {}))
            connection_->send(m.createReply(QVariant(capabilities_)));
    }
    int asked() const {
        QMutexLocker lock(&mutex_);
        return asked_;
    }
    int held() const {
        QMutexLocker lock(&mutex_);
        return int(held_.size());
    }
    QStringList bodies() const {
        QMutexLocker lock(&mutex_);
        return bodies_;
    }

private:
    mutable QMutex mutex_;
    QStringList capabilities_;
    bool hold_;
    int asked_ = 0;
    QList<QDBusMessage> held_;
    std::unique_ptr<QDBusConnection> connection_;
    QStringList bodies_;
};

// A bus name of this test's own, so the desktop's real notification daemon is left alone.
QString uniqueServiceName() {
    return QStringLiteral("org.velmora.test.N") + QUuid::createUuid().toString(QUuid::Id128);
}

template <class Done> bool runUntil(Done&& done, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class NotificationServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "needs a session bus (scripts/test)";
        serviceBus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stand-in")));
        ASSERT_TRUE(serviceBus_->isConnected());
    }
    void TearDown() override {
        serviceBus_->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        if (!name_.isEmpty())
            serviceBus_->unregisterService(name_);
        serviceBus_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("stand-in"));
    }
    void registerService(StandInService& service, const QString& name) {
        ASSERT_TRUE(
            serviceBus_->registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &service));
        ASSERT_TRUE(serviceBus_->registerService(name));
        name_ = name;
    }

    std::unique_ptr<QDBusConnection> serviceBus_;
    QString name_;
};

} // namespace

TEST_F(NotificationServiceTest, SettingUpDoesNotWaitForTheServiceAndWhatIsShownMeanwhileWaitsForItsAnswer) {
    StandInService service({QStringLiteral("body-markup"), QStringLiteral("actions")}, /*hold=*/true);
    const QString name = uniqueServiceName();
    registerService(service, name);

    FreedesktopNotifications notifications(QStringLiteral("Velmora"), nullptr, name);
    // The service does not answer yet: a set-up that waited for it would wait until its call timed out and
    // then report the notifications unavailable.
    ASSERT_NO_THROW(notifications.setUp());
    // Shown before the capabilities are known: held, then sent escaped for the service that reads markup.
    notifications.show(QStringLiteral("Kim"), QStringLiteral("<b>lunch</b> & more"), {});
    ASSERT_TRUE(runUntil([&] { return service.held() == 1; }));
    EXPECT_TRUE(service.bodies().isEmpty());
    service.answerHeld();
    ASSERT_TRUE(runUntil([&] { return !service.bodies().isEmpty(); }));
    EXPECT_EQ(service.asked(), 1);
    EXPECT_EQ(service.bodies(), QStringList{QStringLiteral("&lt;b&gt;lunch&lt;/b&gt; &amp; more")});

    // Once the answer is known a notification goes out at once.
    notifications.show(QStringLiteral("Kim"), QStringLiteral("second"), {});
    ASSERT_TRUE(runUntil([&] { return service.bodies().size() == 2; }));
    EXPECT_EQ(service.bodies().last(), QStringLiteral("second"));
    EXPECT_EQ(service.asked(), 1);
}

TEST_F(NotificationServiceTest, AServiceWithoutMarkupGetsTheTextAsItIs) {
    StandInService service({QStringLiteral("actions")});
    const QString name = uniqueServiceName();
    registerService(service, name);

    FreedesktopNotifications notifications(QStringLiteral("Velmora"), nullptr, name);
    notifications.setUp();
    notifications.show(QStringLiteral("Kim"), QStringLiteral("a < b"), {});
    ASSERT_TRUE(runUntil([&] { return !service.bodies().isEmpty(); }));
    EXPECT_EQ(service.bodies(), QStringList{QStringLiteral("a < b")});
}

TEST_F(NotificationServiceTest, WithNoServiceWhatIsShownIsDroppedAndNothingWaits) {
    const QString name = uniqueServiceName();
    velmora::test::LogCapture log;
    FreedesktopNotifications notifications(QStringLiteral("Velmora"), nullptr, name);
    ASSERT_NO_THROW(notifications.setUp());
    for (int i = 0; i < 20; ++i)
        notifications.show(QStringLiteral("Kim"), QStringLiteral("held %1").arg(i), {});
    // The bus answers that nobody has the name; a service that comes later is not sent the held ones.
    ASSERT_TRUE(runUntil([&] { return log.mentions(QStringLiteral("notifications unavailable")); }));
    StandInService late({QStringLiteral("body-markup")});
    registerService(late, name);
    notifications.show(QStringLiteral("Kim"), QStringLiteral("after"), {});
    // A round trip to the stand-in on the connection the notifications use: what they sent before it has
    // arrived by the time it is answered.
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        name, QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities"));
    const QDBusPendingCall answer = QDBusConnection::sessionBus().asyncCall(ping);
    ASSERT_TRUE(runUntil([&] { return answer.isFinished(); }));
    EXPECT_EQ(late.asked(), 1);
    EXPECT_TRUE(late.bodies().isEmpty());
}
