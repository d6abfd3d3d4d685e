// The application's screen capture against the real screen channel under Xvfb, with openbox managing the
// windows: the whole screen with the application's window hidden, and a region dragged with xdotool.

#include "app_host.h"
#include "host_window.h"
#include "method_channel.h"
#include "region_selection.h"
#include "screens/screen_capture.h"
#include "spawn.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <X11/Xlib.h>

using namespace velmora;
using velmora::test::runUntil;

namespace {

// A window painted in one colour.
class Solid : public QWidget {
public:
    // Without a bypass flag the window manager may frame and move this window, so the geometry is
    // a request. Tests ask mapToGlobal where the window really is.
    Solid(QRect geometry, QColor colour)
        : colour_(colour) {
        setGeometry(geometry);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_); }

private:
    QColor colour_;
};

// Shown, exposed and given a moment to be drawn.
bool showAndWait(QWidget& window) {
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 5000))
        return false;
    // A condition that stays false makes runUntil a plain wait, here of 300 ms, in which the
    // painting can reach the screen.
    runUntil([] { return false; }, 300);
    return true;
}

// The colour at a point of the screen as the window shows it, in the captured picture.
QColor at(const QImage& picture, const QWidget& window) {
    // Uses a screen position directly as a pixel of the picture, which holds while the virtual
    // desktop starts at 0,0 and the device pixel ratio is 1.
    const QPoint centre = window.mapToGlobal(window.rect().center());
    return picture.pixelColor(centre);
}

// Blocks until xdotool has ended, so this process handles the resulting events afterwards, in the
// next runUntil. A failed assertion leaves just this helper; the calling test goes on to its own
// checks.
void xdotool(const QStringList& args) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), args), 0) << args.join(' ').toStdString();
}

// openbox on the display the tests share, for the tests of this suite only.
class ScreenCaptureX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        manager = new QProcess;
        manager->setStandardOutputFile(QProcess::nullDevice());
        manager->setStandardErrorFile(QProcess::nullDevice());
        manager->start(QStringLiteral("openbox"), {});
        // A connection of its own for watching the manager start, closed again before the first
        // test.
        Display* display = XOpenDisplay(nullptr);
        // A window manager for screen 0 owns this selection by convention, so an owner means that
        // one has started.
        const Atom selection = XInternAtom(display, "WM_S0", False);
        // Owning the selection comes first; the manager handles new windows once it has announced itself
        // on the root window as well.
        const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        managed = runUntil(
            [&] {
                if (XGetSelectionOwner(display, selection) == None)
                    return false;
                Atom type = None;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* value = nullptr;
                // A property that doesn't exist also gives Success, with a count of 0, so the
                // count has to be checked too.
                const bool announced =
                    XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                       AnyPropertyType, &type, &format, &count, &after, &value) == Success &&
                    count == 1;
                // Xlib allocates the value on each successful read, and this runs once for each
                // poll.
                if (value)
                    XFree(value);
                return announced;
            },
            15000);
        XCloseDisplay(display);
        // Leaves the manager another half second to settle before windows are shown.
        runUntil([] { return false; }, 500);
    }
    // Asks openbox to end and kills it if it is still there after 5 seconds. The second wait
    // collects the killed process before the object is deleted; after an orderly end it has
    // nothing to wait for.
    static void TearDownTestSuite() {
        manager->terminate();
        if (!manager->waitForFinished(5000))
            manager->kill();
        manager->waitForFinished(5000);
        delete manager;
        manager = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        // A fatal failure in SetUp skips the test body, so no test runs without a manager.
        ASSERT_TRUE(managed) << "openbox did not start";
        host = std::make_unique<host::HostWindow>(QStringLiteral("Velmora"));
        // Creating the host window registers the channels the capture goes through, so it must
        // exist before a test asks for a picture.
        ASSERT_TRUE(host->create());
    }
    // Takes the channels away again, so the next test can create a host window of its own.
    void TearDown() override { host.reset(); }

    // The manager and the flag are shared by the whole suite, while the host window is made anew
    // for each test.
    static inline QProcess* manager = nullptr;
    static inline bool managed = false;
    std::unique_ptr<host::HostWindow> host;
};

} // namespace

TEST_F(ScreenCaptureX11, TheWholeScreenIsTakenWithTheWindowOutOfTheWayAndTheWindowComesBack) {
    const QColor known("#13a57c");
    const QColor mine("#d01dc8");
    Solid behind(QRect(200, 200, 600, 400), known);
    ASSERT_TRUE(showAndWait(behind));
    // The application's window over the known one.
    Solid app(QRect(300, 250, 400, 300), mine);
    ASSERT_TRUE(showAndWait(app));

    QImage before;
    // The first argument says whether to hide the window. This picture, taken with the window left
    // in place, proves that it really covers the point, without which the check after hiding would
    // mean nothing.
    const QByteArray shown = test::await(captureScreen(false, captureWindowOf(&app)));
    before = QImage::fromData(shown, "PNG");
    ASSERT_FALSE(before.isNull());
    EXPECT_EQ(at(before, app), mine);

    const QByteArray png = test::await(captureScreen(true, captureWindowOf(&app)));
    const QImage picture = QImage::fromData(png, "PNG");
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The picture is in device pixels and the screen geometry in logical ones, hence the factor.
    EXPECT_EQ(picture.size(), screen->virtualGeometry().size() * screen->devicePixelRatio());
    // What lies under the hidden window shows instead of it.
    EXPECT_EQ(at(picture, app), known);
    // A point near the corner of the lower window that the application's window doesn't cover, so
    // it has this colour whether or not anything is hidden.
    EXPECT_EQ(picture.pixelColor(behind.mapToGlobal(QPoint(20, 20))), known);
    // The window is back, and has the focus once the manager hands it over.
    EXPECT_TRUE(app.isVisible());
    EXPECT_TRUE(runUntil([&] { return app.isActiveWindow(); }, 5000));
}

TEST_F(ScreenCaptureX11, ADraggedRegionAnswersThatRectangle) {
    const QColor known("#2a61d4");
    // Unmanaged, so no frame or placement of the manager's moves it (managed windows beside the selection:
    // the next test).
    Solid behind(QRect(100, 100, 800, 600), known);
    // The flags have to be set before the window is first shown, so that the manager doesn't take
    // it over.
    behind.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    behind.setGeometry(100, 100, 800, 600);
    ASSERT_TRUE(showAndWait(behind));
    const QPoint origin = behind.mapToGlobal(QPoint(0, 0));

    // The outer optional is filled when the capture has ended, the inner one when it gave a
    // picture. An outer value with an empty inner one means the selection was cancelled.
    std::optional<std::optional<QByteArray>> answer;
    // The lambda captures nothing and gets the variable as a parameter. The lambda object is gone
    // after this statement while the coroutine still runs; parameters live in the coroutine's
    // frame, captures would not. The variable itself must outlive the capture.
    spawn([](std::optional<std::optional<QByteArray>>& answer) -> QCoro::Task<> {
        answer = co_await captureRegion(false, nullptr);
    }(answer));
    ASSERT_TRUE(runUntil([] { return host::RegionCapture::current() != nullptr; }, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host::RegionCapture::current(), 5000));
    // The drag starts once the selection has the focus, so that it isn't sent while the selection
    // is still coming up.
    ASSERT_TRUE(runUntil([] { return host::RegionCapture::current()->isActiveWindow(); }, 5000));

    const QPoint from = origin + QPoint(50, 40);
    // The end point is not part of the region: with the origin at 100,100 the drag runs from
    // 150,140 to 450,390 and gives 300 by 250 pixels.
    const QPoint to = from + QPoint(300, 250);
    // The button stays down in the server after this xdotool has ended, so the next two calls
    // continue the same drag.
    xdotool({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"});
    xdotool({"mousemove", QString::number(from.x() + 100), QString::number(from.y() + 100)});
    xdotool({"mousemove", QString::number(to.x()), QString::number(to.y()), "mouseup", "1"});
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }, 5000));
    ASSERT_TRUE(answer->has_value());
    const QImage region = QImage::fromData(**answer, "PNG");
    EXPECT_EQ(region.size(), QSize(300, 250));
    // The last pixel of a picture of 300 by 250 is 299,249. The corners show that the cut-out
    // stays within the window.
    for (QPoint p : {QPoint(0, 0), QPoint(299, 249), QPoint(150, 125)})
        EXPECT_EQ(region.pixelColor(p), known);
}

TEST_F(ScreenCaptureX11, TheSelectionLastsBesideAnotherManagedWindowUntilTheUserEndsIt) {
    // Another program's window that the manager looks after, and the application's own window, hidden
    // around the selection or left on the screen. The selection ends by a drag or by Escape.
    struct Case {
        bool hide;
        bool escape;
    };
    // The windows are made inside the loop, so they are gone before the next case begins.
    for (const Case c : {Case{true, false}, Case{false, false}, Case{false, true}}) {
        SCOPED_TRACE(QStringLiteral("hide %1, escape %2").arg(c.hide).arg(c.escape).toStdString());
        const QColor known("#c43d1a");
        Solid other(QRect(100, 100, 800, 600), known);
        ASSERT_TRUE(showAndWait(other));
        Solid app(QRect(1000, 150, 400, 300), QColor("#1a8fc4"));
        ASSERT_TRUE(showAndWait(app));
        // The application has the focus first, so the manager has to move it when the selection
        // opens or the window is hidden.
        ASSERT_TRUE(runUntil([&] { return app.isActiveWindow(); }, 5000));
        // The manager may have added a frame or chosen another place, so the drag is measured from
        // where the content really is.
        const QPoint origin = other.mapToGlobal(QPoint(0, 0));

        std::optional<std::optional<QByteArray>> answer;
        // The pointer and the flag are parameters too, so they are copied into the coroutine's
        // frame and stay valid after this statement.
        spawn([](std::optional<std::optional<QByteArray>>& answer, QWidget* app, bool hide) -> QCoro::Task<> {
            QCoro::Task<std::optional<QByteArray>> capturing = captureRegion(hide, captureWindowOf(app));
            answer = co_await std::move(capturing);
        }(answer, &app, c.hide));
        ASSERT_TRUE(runUntil([] { return host::RegionCapture::current() != nullptr; }, 5000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host::RegionCapture::current(), 5000));
        // The manager settles its focus meanwhile; the selection waits for the user all the same.
        EXPECT_FALSE(runUntil([&] { return answer.has_value(); }, 1000));
        ASSERT_TRUE(host::RegionCapture::current());

        if (c.escape) {
            xdotool({"key", "Escape"});
            ASSERT_TRUE(runUntil([&] { return answer.has_value(); }, 5000));
            // Ended, but without a picture.
            EXPECT_FALSE(answer->has_value());
            continue;
        }
        const QPoint from = origin + QPoint(60, 30);
        const QPoint to = from + QPoint(200, 120);
        xdotool({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"});
        xdotool({"mousemove", QString::number(from.x() + 50), QString::number(from.y() + 50)});
        xdotool({"mousemove", QString::number(to.x()), QString::number(to.y()), "mouseup", "1"});
        ASSERT_TRUE(runUntil([&] { return answer.has_value(); }, 5000));
        ASSERT_TRUE(answer->has_value()) << "the selection was cancelled";
        const QImage region = QImage::fromData(**answer, "PNG");
        EXPECT_EQ(region.size(), QSize(200, 120));
        for (QPoint p : {QPoint(0, 0), QPoint(199, 119)})
            EXPECT_EQ(region.pixelColor(p), known);
        // Matters for the case that hid the window; in the other one it has stayed on the screen
        // throughout.
        EXPECT_TRUE(runUntil([&] { return app.isVisible(); }, 5000));
    }
}

TEST_F(ScreenCaptureX11, EscapeInTheSelectionAnswersNothingAndShowsTheWindowAgain) {
    Solid app(QRect(300, 250, 400, 300), QColor("#808020"));
    ASSERT_TRUE(showAndWait(app));
    std::optional<std::optional<QByteArray>> answer;
    spawn([](std::optional<std::optional<QByteArray>>& answer, QWidget* app) -> QCoro::Task<> {
        QCoro::Task<std::optional<QByteArray>> capturing = captureRegion(true, captureWindowOf(app));
        answer = co_await std::move(capturing);
    }(answer, &app));
    ASSERT_TRUE(runUntil([] { return host::RegionCapture::current() != nullptr; }, 5000));
    // The window is already hidden when the selection appears, so it isn't part of the frozen
    // picture.
    EXPECT_FALSE(app.isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host::RegionCapture::current(), 5000));
    ASSERT_TRUE(runUntil([] { return host::RegionCapture::current()->isActiveWindow(); }, 5000));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }, 5000));
    EXPECT_FALSE(answer->has_value());
    // Cancelling has to undo the hiding just as a finished drag does, and the focus returns as
    // well.
    EXPECT_TRUE(runUntil([&] { return app.isVisible() && app.isActiveWindow(); }, 5000));
}

TEST_F(ScreenCaptureX11, TheSelectionEndsWithTheDialogsWhenTheSessionLocks) {
    Solid app(QRect(300, 250, 400, 300), QColor("#208080"));
    ASSERT_TRUE(showAndWait(app));
    std::optional<std::optional<QByteArray>> answer;
    spawn([](std::optional<std::optional<QByteArray>>& answer, QWidget* app) -> QCoro::Task<> {
        QCoro::Task<std::optional<QByteArray>> capturing = captureRegion(true, captureWindowOf(app));
        answer = co_await std::move(capturing);
    }(answer, &app));
    ASSERT_TRUE(runUntil([] { return host::RegionCapture::current() != nullptr; }, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host::RegionCapture::current(), 5000));
    // Watches the selection without keeping it alive, since it may be deleted while it closes.
    QPointer<QWidget> selection = host::RegionCapture::current();

    // What locking the session runs over the process's windows.
    closeDialogsAndMenus();
    // The waiting capture has to end when its window is closed from outside; otherwise the
    // coroutine would hang and the application's window would stay hidden.
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }, 5000));
    EXPECT_FALSE(answer->has_value());
    EXPECT_FALSE(host::RegionCapture::current());
    // Already deleted or just hidden are both fine here; what counts is that it no longer covers
    // the screen.
    EXPECT_TRUE(!selection || !selection->isVisible());
    EXPECT_TRUE(runUntil([&] { return app.isVisible(); }, 5000));
}
