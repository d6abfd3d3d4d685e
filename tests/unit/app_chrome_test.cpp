/*
 * Checks the frame that AppChrome puts around a view: which parts show, where they lie, and how
 * the buttons act and are named. ChromeTest gives each test a light theme, English texts and an
 * AppState. A test changes that state, then calls notifyListeners and processEvents before it
 * looks at a chrome that already exists. The state matrix builds a new state for each case instead
 * and sets it up before the chrome. The last test covers TextSizeScope, which hands the font scale
 * of the state to a child widget.
 */
#include "api_fixture.h"
#include "app_chrome.h"
#include "app_error.h"
#include "app_state.h"
#include "app_theme.h"
#include "desktop_style.h"
#include "http_client_io.h"
#include "icon_views.h"
#include "l10n.h"
#include "secure_store.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QtMath>

using namespace velmora;

namespace {

// Chooses how the chrome is built: main sets isPrimary and the primary flag, picture and remote
// set the standalone flag, and conversation sets none of them.
enum class Kind { main, conversation, picture, remote };
// Locked still has a signed-in user; it adds the locked flag on top.
enum class Session { signedOut, signedIn, locked };

// The table fills these by position and all are bool, so a changed order would compile and
// silently check the wrong part.
struct Expected {
    bool bare, wordmark, pill, pin, maximize;
};

class ChromeTest : public ::testing::Test {
protected:
    void SetUp() override {
        applyTheme(buildTheme(Brightness::light, QString()));
        L10n::use(QStringLiteral("en"));
    }
    // The language is shared by the whole process, so it is set back to Korean; otherwise the
    // English of these tests would carry over into later ones.
    void TearDown() override {
        state.dispose();
        L10n::use(QStringLiteral("ko"));
    }
    // Only sets the user. Tests whose chrome is already built follow it with notifyListeners and
    // processEvents.
    void signIn() {
        User user;
        user.id = QStringLiteral("u2");
        state.setMe(user);
    }
    // Has to be declared before state, which is constructed from it.
    ApiClient api{createHttpClient()};
    AppState state{api, std::make_shared<MemorySecureStore>()};
};

} // namespace

TEST_F(ChromeTest, StateMatrix) {
    struct Case {
        Kind kind;
        Session session;
        Expected expected;
    };
    // Standalone windows look the same in every session listed. For the others, being signed out
    // or locked makes the window bare, and being signed out also takes away maximize. The pill
    // belongs to the signed-in main window, the pin to conversation windows with a user.
    const QList<Case> cases = {
        {Kind::main, Session::signedOut, {true, false, false, false, false}},
        {Kind::main, Session::signedIn, {false, true, true, false, true}},
        {Kind::main, Session::locked, {true, false, false, false, true}},
        {Kind::conversation, Session::signedOut, {true, false, false, false, false}},
        {Kind::conversation, Session::signedIn, {false, true, false, true, true}},
        {Kind::conversation, Session::locked, {true, false, false, true, true}},
        {Kind::picture, Session::signedOut, {false, true, false, false, true}},
        {Kind::picture, Session::locked, {false, true, false, false, true}},
        {Kind::remote, Session::signedOut, {false, true, false, false, true}},
        {Kind::remote, Session::signedIn, {false, true, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " session " << int(c.session));
        ApiClient client(createHttpClient());
        AppState s(client, std::make_shared<MemorySecureStore>());
        s.isPrimary = c.kind == Kind::main;
        if (c.session != Session::signedOut) {
            User user;
            user.id = QStringLiteral("u2");
            s.setMe(user);
        }
        s.locked = c.session == Session::locked;
        const bool standalone = c.kind == Kind::picture || c.kind == Kind::remote;
        AppChrome chrome(s, new QWidget, c.kind == Kind::main, standalone);
        chrome.resize(900, 600);
        chrome.show();
        EXPECT_EQ(chrome.bare(), c.expected.bare);
        // isVisibleTo asks whether the part would show if the chrome does, so the result does not
        // depend on the window really being on screen. The pin is different: without it there is
        // no button at all, hence the null check.
        EXPECT_EQ(chrome.wordmark()->isVisibleTo(&chrome), c.expected.wordmark);
        EXPECT_EQ(chrome.searchPill()->isVisibleTo(&chrome), c.expected.pill);
        EXPECT_EQ(chrome.pinButton() != nullptr, c.expected.pin);
        EXPECT_EQ(chrome.maximizeButton()->isVisibleTo(&chrome), c.expected.maximize);
        EXPECT_TRUE(chrome.minimizeButton()->isVisibleTo(&chrome));
        EXPECT_TRUE(chrome.closeButton()->isVisibleTo(&chrome));
        // Bare: the view fills the window and keeps the bar's height clear; else it starts below the line.
        if (c.expected.bare) {
            EXPECT_EQ(chrome.child()->geometry(), QRect(0, 0, 900, 600));
            EXPECT_EQ(topInsetOf(chrome.child()), 38);
        } else {
            // The bar takes 38 pixels and the line one, so the view starts at 39 and keeps 600 -
            // 39 = 561.
            EXPECT_EQ(chrome.child()->geometry(), QRect(0, 39, 900, 561));
            EXPECT_EQ(topInsetOf(chrome.child()), 0);
        }
        const int buttons = 2 + (c.expected.maximize ? 1 : 0) + (c.expected.pin ? 1 : 0);
        // Signed in, a conversation window has four buttons, 4 * 44 = 176. The signed-in main
        // window has three, which need 132, but its side stays at 150. Signed out it is bare with
        // two buttons, 88.
        EXPECT_EQ(chrome.rightPart().width(), c.expected.bare || c.expected.pin ? buttons * 44 : 150);
        s.dispose();
    }
}

TEST_F(ChromeTest, FollowsTheStateOnEveryNotification) {
    AppChrome chrome(state, new QWidget, true, false);
    chrome.resize(900, 600);
    EXPECT_TRUE(chrome.bare());
    signIn();
    state.notifyListeners();
    QCoreApplication::processEvents();
    EXPECT_FALSE(chrome.bare());
    EXPECT_TRUE(chrome.searchPill()->isVisibleTo(&chrome));
    // A required update makes the window bare even for a signed-in user.
    state.updateRequired = true;
    state.notifyListeners();
    QCoreApplication::processEvents();
    EXPECT_TRUE(chrome.bare());
    // Cleared first, so that only the updateOffered callback can be the cause of the next bare
    // state.
    state.updateRequired = false;
    chrome.updateOffered = [] { return true; };
    state.notifyListeners();
    QCoreApplication::processEvents();
    EXPECT_TRUE(chrome.bare());
    // Removed again, which leaves the password change as the only cause for the last check.
    chrome.updateOffered = {};
    User mustChange = *state.me();
    mustChange.mustChangePassword = true;
    state.setMe(mustChange);
    state.notifyListeners();
    QCoreApplication::processEvents();
    EXPECT_TRUE(chrome.bare());
    // Bare and the pill do not exclude each other: the pill depends on the session alone.
    EXPECT_TRUE(chrome.searchPill()->isVisibleTo(&chrome)); // signed in and not locked
}

TEST_F(ChromeTest, TheWordmarkIsPlacedWhenItShows) {
    // Signed out it is hidden and not measured; signing in shows it at its own width, centred on the bar.
    AppChrome chrome(state, new QWidget, true, false);
    chrome.resize(900, 600);
    chrome.show();
    ASSERT_FALSE(chrome.wordmark()->isVisibleTo(&chrome));
    signIn();
    state.notifyListeners();
    QCoreApplication::processEvents();
    ASSERT_TRUE(chrome.wordmark()->isVisibleTo(&chrome));
    // Rounded up, so that a fraction of a pixel does not cut off the end of the name.
    const int natural = qCeil(static_cast<AppWordmark*>(chrome.wordmark())->naturalWidth());
    ASSERT_GT(natural, 20); // the logo and the product name
    // Starts 16 pixels in, at y = 9, and may not grow past the 150-pixel side: at most 134 wide.
    EXPECT_EQ(chrome.wordmark()->geometry(), QRect(16, (38 - 20) / 2, std::min(150 - 16, natural), 20));
}

TEST_F(ChromeTest, SearchPillIsNarrowBelow640Pixels) {
    signIn();
    AppChrome chrome(state, new QWidget, true, false);
    // One pixel below the limit; 640 itself already counts as wide.
    chrome.resize(639, 400);
    chrome.show();
    EXPECT_FALSE(chrome.searchPill()->wide());
    EXPECT_EQ(chrome.searchPill()->size(), QSize(44, 30));
    chrome.resize(640, 400);
    EXPECT_TRUE(chrome.searchPill()->wide());
    EXPECT_EQ(chrome.searchPill()->size(), QSize(320, 30));
    // Centred in the middle part, between the 150-pixel sides.
    EXPECT_EQ(chrome.searchPill()->geometry(), QRect(150 + (340 - 320) / 2, 4, 320, 30));
    EXPECT_EQ(chrome.searchPill()->accessibleName(), "Search");
    QSignalSpy requests(&state, &AppState::switcherRequests);
    chrome.searchPill()->click();
    // wait() reports only signals that arrive after it starts, so the request has to come from the
    // event loop and not from within click().
    EXPECT_TRUE(requests.wait(1000));
}

TEST_F(ChromeTest, FailedAlwaysOnTopPutsThePinBack) {
    signIn();
    // Together with the two false flags this makes a conversation window, the kind that has a pin.
    state.isPrimary = false;
    AppChrome chrome(state, new QWidget, false, false);
    QList<bool> asked;
    chrome.setAlwaysOnTop = [&](bool on) { asked << on; };
    PinButton* pin = chrome.pinButton();
    ASSERT_TRUE(pin);
    EXPECT_FALSE(pin->pinned());
    // An eighth of a turn: the pin is tilted by 45 degrees until it is set.
    EXPECT_DOUBLE_EQ(pin->turns(), 0.125);
    EXPECT_EQ(pin->accessibleName(), "Always on top");
    pin->click();
    EXPECT_TRUE(pin->pinned());
    EXPECT_TRUE(pin->active());
    EXPECT_DOUBLE_EQ(pin->turns(), 0);
    EXPECT_EQ(pin->accessibleName(), "Turn off always on top");

    test::LogCapture log;
    // Records the request before it throws, so the list below proves that the click did ask for
    // false and that the pin went back because of the failure.
    chrome.setAlwaysOnTop = [&](bool on) {
        asked << on;
        throw AppException(QStringLiteral("refused"));
    };
    pin->click();
    EXPECT_EQ(asked, (QList<bool>{true, false}));
    EXPECT_TRUE(pin->pinned()); // back to pinned
    EXPECT_EQ(pin->accessibleName(), "Turn off always on top");
    // Matches a whole log line, so the line holds the type of the exception but not its message
    // "refused".
    EXPECT_TRUE(log.lines.contains("always on top not changed: AppException"))
        << log.lines.join('\n').toStdString();
}

TEST_F(ChromeTest, ButtonsAreNamedForAssistiveTechnology) {
    signIn();
    AppChrome chrome(state, new QWidget, true, false);
    EXPECT_EQ(chrome.minimizeButton()->accessibleName(), "Minimize");
    EXPECT_EQ(chrome.maximizeButton()->accessibleName(), "Maximize");
    EXPECT_EQ(chrome.closeButton()->accessibleName(), "Close");
    EXPECT_TRUE(chrome.closeButton()->danger());
    L10n::use(QStringLiteral("ko"));
    // The names are not fixed at construction; a notification is enough to take over a changed
    // language.
    state.notifyListeners();
    QCoreApplication::processEvents();
    EXPECT_EQ(chrome.closeButton()->accessibleName(), "닫기");
}

TEST_F(ChromeTest, TextSizeScopeScalesTextOnly) {
    auto* child = new QWidget;
    child->setFixedSize(120, 40);
    TextSizeScope scope(state, child);
    scope.show();
    EXPECT_DOUBLE_EQ(textScaleOf(child), 1.0);
    EXPECT_EQ(child->font().pixelSize(), QApplication::font().pixelSize());
    // Created after the scope is set up, so it counts only the changes made from here on.
    QSignalSpy changed(&scope, &TextSizeScope::scaleChanged);
    state.fontScale = 1.25;
    state.notifyListeners();
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_DOUBLE_EQ(textScaleOf(child), 1.25);
    // 14 * 1.25 is 17.5, which qRound takes up to 18.
    EXPECT_EQ(child->font().pixelSize(), qRound(14 * 1.25));
    EXPECT_EQ(themeFont(child, TextRole::titleLarge).pixelSize(), 25);
    EXPECT_EQ(child->size(), QSize(120, 40)); // pixel sizes stay
    state.notifyListeners();                  // no change of the value: nothing happens
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 1);
    state.fontScale = 1.0;
    state.notifyListeners();
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(textScaleOf(child), 1.0);
    // At 1.0 the property is removed and not set to 1.0, so the child falls back to the
    // application font.
    EXPECT_FALSE(scope.property(kTextScaleProperty).isValid());
    EXPECT_EQ(child->font().pixelSize(), QApplication::font().pixelSize());
}
