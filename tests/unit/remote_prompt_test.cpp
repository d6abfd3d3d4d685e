// The request card over the window: its countdown, its buttons and the barrier around it.

#include "api.h"
#include "app_chrome.h"
#include "app_state.h"
#include "app_theme.h"
#include "desktop_style.h"
#include "http_client_io.h"
#include "l10n.h"
#include "remote/remote_prompt.h"
#include "remote_fakes.h"
#include "secure_store.h"
#include "spawn.h"
#include "test_support.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Drives a RemoteRequestLayer through a real RemoteHost whose server, native side and clock are
// fakes. SetUp keeps the event handler that the host hands over, so request() can deliver a
// pending record as the server would, and the tests then look up the layer's widgets by object
// name. Moving the virtual clock runs both the countdown and a delayed accept, while the shared
// log tells which server calls were made. The countdown's arithmetic is tested on its own, and a
// derived fixture puts the same layer inside a text size scope.
class RemotePromptTest : public ::testing::Test {
protected:
    void SetUp() override {
        api = std::make_shared<FakeApi>(log);
        native = std::make_shared<FakeNative>(log);
        // The connect function keeps the handler and returns an empty connection, so the host sees
        // an event only when a test calls handler itself.
        host = std::make_unique<RemoteHost>(
            api,
            [this](QObject*, RemoteHost::EventHandler h) {
                handler = std::move(h);
                return QMetaObject::Connection();
            },
            [] { return std::optional<QString>("u3"); }, native);
        host->shareFactory = [this] { return std::make_unique<FakeShare>(log); };
        // Made without a parent; the layer takes it in as a child widget and so deletes it. The
        // raw pointer is good only while the layer lives.
        child = new QPushButton("under");
        QObject::connect(child, &QPushButton::clicked, [this] { ++childClicks; });
        layer = std::make_unique<RemoteRequestLayer>(host.get(), child);
        layer->resize(800, 600);
        layer->show();
    }
    // The expiry counts from the virtual clock's present time, not from the first request. Passing
    // nullopt leaves expiresAt as the base record has it, and repeating an id makes a newer record
    // of the same request.
    void request(std::optional<qint64> expiresInMs = 60'000, const QString& id = "r1") {
        RemoteSession s = FakeApi::base(id);
        s.status = "pending";
        if (expiresInMs)
            s.expiresAt = Clock::current().now().addMSecs(*expiresInMs);
        handler("remote.session", QVariant::fromValue(s));
    }
    QLabel* countdown() const { return layer->findChild<QLabel*>("remoteRequestCountdown"); }
    QPushButton* button(const char* name) const { return layer->findChild<QPushButton*>(name); }

    // Members are destroyed in reverse order: the layer goes before the host it points to, and the
    // virtual clock outlives both.
    ScopedVirtualTime vt;
    Log log;
    std::shared_ptr<FakeApi> api;
    std::shared_ptr<FakeNative> native;
    RemoteHost::EventHandler handler;
    std::unique_ptr<RemoteHost> host;
    QPushButton* child = nullptr;
    int childClicks = 0;
    std::unique_ptr<RemoteRequestLayer> layer;
};

} // namespace

// Part seconds are cut off, not rounded, and the result stays within 0 to 999: 1'999 ms ahead
// gives 1, 999 ms gives 0, a time already past gives 0, and twenty minutes (1200 s) gives 999.
TEST(RemoteCountdown, SecondsLeft) {
    const qint64 now = 1'700'000'000'000;
    struct Case {
        qint64 aheadMs;
        int seconds;
    };
    for (const Case& c : {Case{120'000, 120}, Case{20 * 60'000, 999}, Case{-5'000, 0}, Case{1'999, 1},
                          Case{999, 0}, Case{-999, 0}, Case{999'999, 999}, Case{1'000'000, 999}})
        EXPECT_EQ(remoteCountdownSeconds(QDateTime::fromMSecsSinceEpoch(now + c.aheadMs, Qt::UTC), now),
                  c.seconds)
            << c.aheadMs;
}

TEST_F(RemotePromptTest, CardFollowsTheRequest) {
    EXPECT_FALSE(layer->barrier());
    request();
    ASSERT_TRUE(layer->barrier());
    // The barrier has to span the whole layer, or clicks beside the card would reach the child.
    EXPECT_EQ(layer->barrier()->geometry(), layer->rect());
    EXPECT_LE(layer->findChild<QWidget*>("remoteRequestCard")->width(), 400);
    EXPECT_EQ(countdown()->text(), L10n::current().remoteRequestCountdown(60));
    EXPECT_EQ(layer->findChild<QLabel*>("remoteRequestBody")->text(),
              L10n::current().remoteRequestBody("Alice Kim"));
    vt.time.advance(Millis(1000));
    EXPECT_EQ(countdown()->text(), L10n::current().remoteRequestCountdown(59));
    // A newer record of the same request keeps the card; another id gets a fresh one.
    RequestCard* card = layer->card();
    // One second has already gone by, yet the text must read 30, because the new expiry is set
    // from the current time and replaces the old one.
    request(30'000);
    EXPECT_EQ(layer->card(), card);
    EXPECT_EQ(countdown()->text(), L10n::current().remoteRequestCountdown(30));
    // Reaching zero does nothing by itself; the expired record removes it.
    vt.time.advance(Millis(40'000));
    EXPECT_EQ(countdown()->text(), L10n::current().remoteRequestCountdown(0));
    RemoteSession expired = FakeApi::base("r1");
    expired.status = "expired";
    handler("remote.session", QVariant::fromValue(expired));
    EXPECT_FALSE(layer->barrier());
    EXPECT_EQ(vt.time.pendingTimers(), 0); // the ticker went with the card
}

TEST_F(RemotePromptTest, NoExpiryNoCountdown) {
    request(std::nullopt);
    // The label still exists without an expiry; it is hidden rather than left out, so code that
    // looks it up finds it.
    ASSERT_TRUE(countdown());
    EXPECT_TRUE(countdown()->isHidden());
}

TEST_F(RemotePromptTest, AllowTwiceAcceptsOnce) {
    // Holds the server's answer back for 200 virtual milliseconds, so the repeated clicks fall
    // while the first accept is still under way.
    api->acceptDelay = 200;
    request();
    button("remoteAllow")->click();
    EXPECT_FALSE(button("remoteAllow")->isEnabled());
    EXPECT_FALSE(button("remoteDecline")->isEnabled());
    // click() calls the button directly and mouseClick goes through mouse events; the disabled
    // state has to stop both.
    button("remoteAllow")->click();
    QTest::mouseClick(button("remoteAllow"), Qt::LeftButton);
    EXPECT_EQ(log.count("api.accept r1"), 1);
    EXPECT_TRUE(layer->barrier()); // until the server has answered
    vt.time.advance(Millis(200));
    EXPECT_FALSE(layer->barrier());
    EXPECT_TRUE(host->sharing());
}

// No time is advanced between the click and the checks: declining drops the card at once, whereas
// accepting keeps it until the answer is in.
TEST_F(RemotePromptTest, DeclineRemovesTheCardAtOnce) {
    request();
    button("remoteDecline")->click();
    EXPECT_FALSE(layer->barrier());
    EXPECT_TRUE(log.contains("api.reject r1"));
}

TEST_F(RemotePromptTest, ClicksOnTheBarrierReachNothing) {
    request();
    // The child fills the layer; its corner lies under the barrier, away from the card.
    const QPoint corner = child->geometry().topLeft() + QPoint(3, 3);
    QWidget* hit = layer->childAt(corner);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit, layer->barrier());
    // The point is in the layer's coordinates, and mouseClick wants it in those of the widget that
    // was hit.
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(layer.get(), corner));
    EXPECT_EQ(childClicks, 0);
    EXPECT_TRUE(layer->barrier());
    // A click beside the card is no answer: the request stays open and is neither declined nor
    // dismissed.
    EXPECT_TRUE(host->request());
}

// A null host is allowed: there is no barrier, and the child is what lies under the pointer.
TEST(RemotePromptLayer, WithoutAHostTheChildIsAlone) {
    auto* child = new QLabel("content");
    RemoteRequestLayer layer(nullptr, child);
    layer.resize(400, 300);
    layer.show();
    EXPECT_FALSE(layer.barrier());
    EXPECT_EQ(layer.childAt(QPoint(10, 10)), child);
}

namespace {

// The card inside the program's text size scope: every text follows the size, when the card appears under
// a size already chosen and when the size changes while it is shown.
class RemotePromptTextSizeTest : public RemotePromptTest {
protected:
    // The theme is set before the base builds the layer, and the 1.25 scale before the scope
    // exists, so the first card appears under a size already chosen. After release() the layer
    // pointer is null, so countdown() and button() of the base must not be used here; look widgets
    // up through the scope.
    void SetUp() override {
        applyTheme(buildTheme(Brightness::light, QString()));
        RemotePromptTest::SetUp();
        layer->hide();
        state.fontScale = 1.25;
        scope = std::make_unique<TextSizeScope>(state, layer.release());
        scope->resize(800, 600);
        scope->show();
    }
    // The scope was built on the state, so it goes first, before the state is disposed.
    void TearDown() override {
        scope.reset();
        state.dispose();
    }
    // A missing widget gives -1, which fails the comparison instead of crashing the test.
    int pixels(const char* name) const {
        const QWidget* w = scope->findChild<QWidget*>(name);
        return w ? w->font().pixelSize() : -1;
    }

    // Hides the base's fake of the same name, which the host still uses. It stands before state
    // because state is constructed with it.
    ApiClient api{createHttpClient()};
    AppState state{api, std::make_shared<MemorySecureStore>()};
    std::unique_ptr<TextSizeScope> scope;
};

} // namespace

TEST_F(RemotePromptTextSizeTest, EveryTextOfTheCardFollowsTheTextSize) {
    request();
    // Sizes are rounded to whole pixels: at 1.25 the 16 becomes 20, the 12 becomes 15, and the 14
    // gives 17.5 and so 18.
    const auto expectSizes = [&](double scale) {
        EXPECT_EQ(pixels("remoteRequestTitle"), qRound(16 * scale));
        EXPECT_EQ(pixels("remoteRequestBody"), qRound(14 * scale));
        EXPECT_EQ(pixels("remoteRequestDetail"), qRound(12 * scale));
        EXPECT_EQ(pixels("remoteRequestCountdown"), qRound(12 * scale));
        EXPECT_EQ(pixels("remoteDecline"), qRound(14 * scale));
        EXPECT_EQ(pixels("remoteAllow"), qRound(14 * scale));
    };
    expectSizes(1.25);
    // The requester's name stands out.
    EXPECT_GE(scope->findChild<QWidget*>("remoteRequestBody")->font().weight(), QFont::DemiBold);
    state.fontScale = 1.0;
    state.notifyListeners();
    QCoreApplication::processEvents();
    expectSizes(1.0);
    state.fontScale = 1.25;
    state.notifyListeners();
    QCoreApplication::processEvents();
    expectSizes(1.25);
    // The card grows with its text and stays whole inside the window.
    QWidget* card = scope->findChild<QWidget*>("remoteRequestCard");
    // heightForWidth is the height the layout needs at the card's present width, wrapped lines
    // included; a lower card would cut text off.
    EXPECT_GE(card->height(), card->layout()->heightForWidth(card->width()));
}
