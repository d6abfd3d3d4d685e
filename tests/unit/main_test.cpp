// The role choice, the window position, the root view's page order and the work after the first frame.
#include "app_host.h"
#include "main.h"
#include "state_fixture.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include <cmath>

using namespace velmora;

TEST(Roles, ChoiceTable) {
    struct Case {
        QStringList arguments;
        Role role;
        QString rest;
    } cases[] = {
        {{}, Role::main, {}},
        {{"--unknown", "plain"}, Role::main, {}},
        {{"--chat=r1"}, Role::chatWindow, "r1"},
        {{"--media=r1"}, Role::mediaWindow, "r1"},
        {{"--remote=s9"}, Role::remoteWindow, "s9"},
        {{"--picture=eyJ9"}, Role::pictureWindow, "eyJ9"},
        // The roles are tested in a fixed order, whatever the order of the arguments.
        {{"--media=A", "--chat=B"}, Role::chatWindow, "B"},
        {{"--media=A", "--remote=S"}, Role::remoteWindow, "S"},
        {{"--remote=S", "--picture=P"}, Role::pictureWindow, "P"},
        // The first argument with a prefix counts; later ones are ignored.
        {{"--chat=A", "--chat=B"}, Role::chatWindow, "A"},
        {{"--chat="}, Role::chatWindow, ""},
        // A prefix inside another argument is not a role.
        {{"--note=x--chat=r1"}, Role::main, {}},
        {{"--CHAT=r1"}, Role::main, {}},
        {{"--at=100,200"}, Role::main, {}},
    };
    for (const auto& c : cases) {
        const RoleChoice choice = chooseRole(c.arguments);
        EXPECT_EQ(choice.role, c.role) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(choice.rest, c.rest) << c.arguments.join(' ').toStdString();
    }
    EXPECT_EQ(roleLogName(Role::main), "main");
    EXPECT_EQ(roleLogName(Role::chatWindow), "chat-window");
    EXPECT_EQ(roleLogName(Role::mediaWindow), "media-window");
    EXPECT_EQ(roleLogName(Role::pictureWindow), "picture-window");
    EXPECT_EQ(roleLogName(Role::remoteWindow), "remote-window");
}

TEST(Roles, PositionTable) {
    struct Case {
        QString text;
        std::optional<QPointF> position;
    } cases[] = {
        {"100,200", QPointF(100, 200)},
        {"-428,100", QPointF(-428, 100)},
        {"10.5,0", QPointF(10.5, 0)},
        {"100", std::nullopt},
        {"1,2,3", std::nullopt},
        {"a,2", std::nullopt},
        {"1,", std::nullopt},
        {"", std::nullopt},
        {",", std::nullopt},
        {"nan,5", std::nullopt},
        {"5,inf", std::nullopt},
        {"1e999,5", std::nullopt}, // too large to be finite
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsePosition(c.text), c.position) << c.text.toStdString();

    // Parsed in every process, from the first "--at=" only.
    EXPECT_EQ(chooseRole({"--at=100,200", "--chat=r1", "--at=5,5"}).position, QPointF(100, 200));
    EXPECT_EQ(chooseRole({"--at=100", "--media=r1", "--at=5,5"}).position, std::nullopt);
    const RoleChoice mainWithAt = chooseRole({"--at=100,200"});
    EXPECT_EQ(mainWithAt.role, Role::main);
    EXPECT_EQ(mainWithAt.position, QPointF(100, 200));
}

TEST(RootView, PageOrderTable) {
    // Each row: the inputs, and the page shown. Every row sets the conditions of all later pages too, so a
    // page wins only through its place in the order.
    struct Case {
        RootInputs in;
        RootPage page;
    } cases[] = {
        {{.restoring = true, .updateRequired = true, .updateOffered = true, .storeUnavailable = true},
         RootPage::progress},
        // An unreadable secure store says nothing about the server: it is not taken for a new computer.
        {{.storeUnavailable = true, .hasServer = false}, RootPage::storeUnavailable},
        {{.updateRequired = true, .updateOffered = true, .hasServer = false}, RootPage::updateRequired},
        {{.updateOffered = true, .storeUnavailable = true, .hasServer = false}, RootPage::updateOffered},
        {{.storeUnavailable = true, .hasServer = false, .signedIn = true}, RootPage::storeUnavailable},
        {{.hasServer = false, .signedIn = true, .locked = true}, RootPage::serverSetup},
        // An unreadable store matters only while no server is known.
        {{.storeUnavailable = true, .hasServer = true, .signedIn = true}, RootPage::home},
        {{.hasServer = true, .signedIn = false, .locked = true, .mustChangePassword = true}, RootPage::login},
        {{.hasServer = true, .signedIn = true, .locked = true, .mustChangePassword = true}, RootPage::lock},
        {{.hasServer = true, .signedIn = true, .mustChangePassword = true}, RootPage::changePassword},
        {{.hasServer = true, .signedIn = true}, RootPage::home},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rootPageFor(c.in), c.page) << int(c.page);
}

class RootViewTest : public velmora::test::StateFixture {
protected:
    // Stand-in pages that name themselves; the login one has a field to type into.
    RootPages standIns() {
        RootPages pages;
        for (RootPage page : {RootPage::progress, RootPage::serverSetup, RootPage::home, RootPage::lock}) {
            pages[page] = [this, page](AppState&) {
                ++built[page];
                auto* w = new QWidget;
                w->setObjectName(QStringLiteral("page%1").arg(int(page)));
                return w;
            };
        }
        pages[RootPage::login] = [this](AppState&) {
            ++built[RootPage::login];
            auto* field = new QLineEdit;
            field->setObjectName(QStringLiteral("loginField"));
            return field;
        };
        return pages;
    }
    std::map<RootPage, int> built;
};

TEST_F(RootViewTest, FollowsTheStateAndKeepsAPageAcrossNotifications) {
    api.apiBase.clear();
    Root root(*state, standIns());
    EXPECT_EQ(root.page(), RootPage::progress); // a new state is restoring

    state->restoring = false;
    state->notifyListeners();
    settle();
    EXPECT_EQ(root.page(), RootPage::serverSetup);

    api.apiBase = server.baseUrl();
    state->notifyListeners();
    settle();
    ASSERT_EQ(root.page(), RootPage::login);
    auto* field = qobject_cast<QLineEdit*>(root.pageView());
    ASSERT_TRUE(field);
    field->setText(QStringLiteral("alice"));
    state->notifyListeners();
    state->notifyListeners();
    settle();
    EXPECT_EQ(root.pageView(), field);
    EXPECT_EQ(field->text(), "alice");
    EXPECT_EQ(built[RootPage::login], 1);

    signIn();
    settle();
    EXPECT_EQ(root.page(), RootPage::home);
    test::await(state->lock());
    settle();
    EXPECT_EQ(root.page(), RootPage::lock);
}

TEST_F(RootViewTest, APageWithoutAScreenIsEmpty) {
    state->restoring = false;
    state->updateRequired = true;
    Root root(*state, standIns());
    EXPECT_EQ(root.page(), RootPage::updateRequired);
    ASSERT_TRUE(root.pageView());
    EXPECT_EQ(root.pageView()->objectName(), "emptyPage");
    EXPECT_TRUE(root.pageView()->children().isEmpty());
}

TEST_F(RootViewTest, TheProgramShowsAProgressIndicatorWhileRestoring) {
    MessengerApp app(*state);
    app.ensurePolished(); // the first page is built then
    EXPECT_EQ(app.root()->page(), RootPage::progress);
    EXPECT_EQ(app.root()->pageView()->objectName(), "progressPage");
    EXPECT_EQ(app.windowTitle(), "Velmora");
}

TEST_F(RootViewTest, TheFirstPageIsBuiltOnceInsideTheWindowThatShowsIt) {
    // Built before the frame and the window are put around it, every widget of the page would take fonts
    // and style again at each step; the page is built once, for the state as it stands by then.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    MessengerApp* app = nullptr;
    QWidget* windowAtBuild = nullptr;
    RootPages pages = standIns();
    pages[RootPage::login] = [&](AppState&) {
        ++built[RootPage::login];
        windowAtBuild = app->window();
        return new QLineEdit;
    };
    app = new MessengerApp(*state, std::move(pages));
    EXPECT_TRUE(built.empty());

    // Restored while the window is being put together: the progress page is never built.
    state->restoring = false;
    state->notifyListeners();
    EXPECT_TRUE(built.empty());

    // As the program does: into the window before the event loop turns.
    layout->addWidget(app);
    window.show();
    settle();
    EXPECT_EQ(app->root()->page(), RootPage::login);
    EXPECT_EQ(built[RootPage::login], 1);
    EXPECT_EQ(windowAtBuild, &window);
    EXPECT_EQ(built.count(RootPage::progress), 0u);
}

TEST_F(RootViewTest, AChangeOfThemeFadesTheOldLookOut) {
    MessengerApp app(*state, standIns());
    app.resize(400, 300);
    app.show();
    state->themeMode = ThemeMode::light;
    state->notifyListeners();
    settle();
    // The first look applies at once; only a change fades.
    ASSERT_EQ(app.findChild<QLabel*>(QStringLiteral("themeFade")), nullptr);
    const QColor lightWindow = app.palette().color(QPalette::Window);

    state->themeMode = ThemeMode::dark;
    state->notifyListeners();
    settle();
    auto* cover = app.findChild<QLabel*>(QStringLiteral("themeFade"));
    ASSERT_NE(cover, nullptr);
    EXPECT_EQ(cover->geometry(), app.rect());
    // The cover shows the old, light window; the window under it is already dark.
    const QImage old = cover->pixmap().toImage();
    EXPECT_EQ(old.pixelColor(old.width() / 2, old.height() - 2), lightWindow);
    EXPECT_NE(app.palette().color(QPalette::Window), lightWindow);

    auto* fade = cover->findChild<QPropertyAnimation*>();
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->duration(), MessengerApp::themeFadeMs);
    QPointer<QLabel> gone(cover);
    fade->setCurrentTime(MessengerApp::themeFadeMs); // the animation's end, without waiting for it
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
}

namespace {

// Counts the paints a widget receives.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget* view) { view->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

TEST(AfterFirstFrame, RunsOnceAfterTheViewIsFirstDrawnAndNeverAgain) {
    ScopedVirtualTime time;
    QWidget window;
    auto* view = new QWidget(&window);
    new QVBoxLayout(&window);
    window.layout()->addWidget(view);
    PaintCount count(view);
    int runs = 0;
    int paintsAtRun = -1;
    afterFirstFrame(view, [&] {
        ++runs;
        paintsAtRun = count.paints;
    });
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0); // not drawn yet

    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(test::runUntil([&] { return runs == 1; }));
    EXPECT_EQ(paintsAtRun, 1); // after the frame, not before it

    view->repaint();
    time.time.advance(Millis(60'000));
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
}

TEST(AfterFirstFrame, RunsAtTheLatestAfterItsTimeWhenTheViewIsNotDrawn) {
    ScopedVirtualTime time;
    QWidget view;
    int runs = 0;
    afterFirstFrame(
        &view, [&] { ++runs; }, Millis(2000));
    time.time.advance(Millis(1999));
    EXPECT_EQ(runs, 0);
    time.time.advance(Millis(1));
    EXPECT_EQ(runs, 1);

    view.resize(100, 100);
    view.show();
    test::runUntil([] { return false; }, 100);
    EXPECT_EQ(runs, 1);
}

TEST(AfterFirstFrame, NothingRunsForAViewThatGoesFirst) {
    ScopedVirtualTime time;
    int runs = 0;
    {
        QWidget view;
        afterFirstFrame(&view, [&] { ++runs; });
    }
    time.time.advance(Millis(60'000));
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(time.time.pendingTimers(), 0);
}
