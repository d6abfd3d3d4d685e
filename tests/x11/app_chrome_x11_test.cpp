// Input through a real X server: the activity watcher sees what the window system delivers.

#include "app_chrome.h"
#include "app_state.h"
#include "app_theme.h"
#include "desktop_style.h"
#include "http_client_io.h"
#include "secure_store.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>
#include <QWindow>

using namespace velmora;
using velmora::test::runUntil;

namespace {

// Checks on a real X server how user input reaches the activity watcher, and how a frameless
// window changes its cursor at the edges. The fixture shows a watcher around an empty widget and
// waits until the window is exposed before a test sends input. Tests then read two fields of the
// shared state, the last activity time and the visible flag, which reset() first puts to known
// values so that a change shows. The edge test makes its own window and needs no fixture.
class ActivityX11 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        applyTheme(buildTheme(Brightness::light, QString()));
        watcher = std::make_unique<ActivityWatcher>(state, new QWidget);
        watcher->resize(400, 300);
        watcher->show();
        // The window handle is null until the native window exists, so it is tested before
        // isExposed().
        ASSERT_TRUE(
            runUntil([&] { return watcher->windowHandle() && watcher->windowHandle()->isExposed(); }));
        // Showing the window may itself have been noted, so the fields are cleared last.
        reset();
    }
    void TearDown() override {
        // The watcher was given a reference to the state, so it goes before the state is disposed.
        watcher.reset();
        state.dispose();
    }
    void reset() {
        // Time zero stands for "nothing noted"; noted() compares against it.
        state.lastActivity = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        state.appVisible = false;
    }
    bool noted() const { return state.lastActivity.toMSecsSinceEpoch() != 0; }
    QWindow* window() const { return watcher->windowHandle(); }

    // The order matters: the state is built from the client, and members are destroyed in reverse.
    ApiClient api{createHttpClient()};
    AppState state{api, std::make_shared<MemorySecureStore>()};
    std::unique_ptr<ActivityWatcher> watcher;
};

} // namespace

TEST_F(ActivityX11, PressAndKeySetVisibleHoverAndWheelOnlyNoteActivity) {
    struct Case {
        const char* what;
        std::function<void(QWindow*)> act;
        bool activity;
        bool visible;
    };
    const QList<Case> cases = {
        {"press", [](QWindow* w) { QTest::mousePress(w, Qt::LeftButton, {}, QPoint(50, 50)); }, true, true},
        {"key", [](QWindow* w) { QTest::keyClick(w, Qt::Key_A); }, true, true},
        {"hover", [](QWindow* w) { QTest::mouseMove(w, QPoint(120, 80)); }, true, false},
        {"wheel",
         [](QWindow* w) {
             QWheelEvent wheel(QPointF(60, 60), w->mapToGlobal(QPointF(60, 60)), QPoint(), QPoint(0, 120),
                               Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
             QGuiApplication::sendEvent(w, &wheel);
         },
         true, false},
        {"drag after a press adds nothing",
         [](QWindow* w) {
             // A move has no button of its own; the held left button in the next argument is what
             // sets it apart from a hover.
             QMouseEvent move(QEvent::MouseMove, QPointF(70, 70), w->mapToGlobal(QPointF(70, 70)),
                              Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
             QGuiApplication::sendEvent(w, &move);
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lets go of a button that an earlier row left pressed. The release is processed before
        // reset(), so its own effect does not count towards this row.
        QTest::mouseRelease(window(), Qt::LeftButton, {}, QPoint(5, 5));
        QCoreApplication::processEvents();
        reset();
        c.act(window());
        QCoreApplication::processEvents();
        EXPECT_EQ(noted(), c.activity);
        EXPECT_EQ(state.appVisible, c.visible);
    }
}

TEST_F(ActivityX11, KeyEventsGoOnToTheViews) {
    auto* edit = new QLineEdit(watcher->child());
    edit->show();
    edit->setFocus();
    // A widget gets keyboard focus only in an active window, so the test waits for focus before
    // typing.
    watcher->activateWindow();
    ASSERT_TRUE(runUntil([&] { return edit->hasFocus(); }, 3000));
    // Keys go to the watcher's window, not straight to the edit, so they reach it only if the
    // watcher lets them through.
    for (char c : {'a', 'b', 'c'})
        QTest::keyClick(window(), c);
    QCoreApplication::processEvents();
    EXPECT_EQ(edit->text(), "abc");
    EXPECT_TRUE(noted());
}

TEST(EdgeGripsX11, ResizeCursorAtTheEdgeOnlyWhileResizable) {
    auto window = std::make_unique<QWidget>();
    window->resize(400, 300);
    makeFrameless(window.get());
    window->show();
    ASSERT_TRUE(runUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    // In a window 400 wide and 300 high, x 398 is two pixels from the right edge and y 150 is far
    // from any corner, so the cursor is horizontal. At (398, 298) the bottom edge is near too,
    // which gives the diagonal one.
    QTest::mouseMove(window->windowHandle(), QPoint(398, 150));
    QCoreApplication::processEvents();
    EXPECT_EQ(window->cursor().shape(), Qt::SizeHorCursor);
    QTest::mouseMove(window->windowHandle(), QPoint(398, 298));
    QCoreApplication::processEvents();
    EXPECT_EQ(window->cursor().shape(), Qt::SizeFDiagCursor);
    QTest::mouseMove(window->windowHandle(), QPoint(200, 150));
    QCoreApplication::processEvents();
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
    // The fixed-size sign-in layout has no grips.
    window->setFixedSize(400, 300);
    // This is the point that gave the horizontal cursor before, so only the fixed size can explain
    // the arrow.
    QTest::mouseMove(window->windowHandle(), QPoint(398, 150));
    QCoreApplication::processEvents();
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
}
