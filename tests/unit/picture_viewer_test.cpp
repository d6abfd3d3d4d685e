// The picture shown large: zoom limits and panning, the viewer's two forms, and the dialog that stands in
// when no picture window takes the picture.
#include "picture_bytes.h"
#include "screen_fixture.h"

#include "screens/message_items.h"
#include "screens/picture_viewer.h"
#include "spawn.h"

#include <QDialog>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

using namespace velmora;
using namespace velmora::test;

namespace {

// One notch of a common mouse wheel is 120 units in Qt, so steps counts notches, and a positive
// number zooms in. sendEvent delivers at once, so the view has changed when this returns and the
// event can live on the stack.
void wheel(QWidget* target, QPointF at, int steps) {
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

TEST(PictureZoom, NeverBelowTheFittedSizeNorAboveSixTimes) {
    ZoomView view(QImage(800, 400, QImage::Format_RGB32), 1, PictureViewer::kMaxZoom);
    view.resize(400, 400);
    // The 800 x 400 picture is halved to fit a width of 400, giving 400 x 200. Centred in a height
    // of 400, it leaves 100 above and below.
    EXPECT_EQ(view.fittedSize(), QSizeF(400, 200));
    EXPECT_EQ(view.pictureRect(), QRectF(0, 100, 400, 200));
    const struct {
        int steps;
        // The cases run one after another on the same view, so each starts at the zoom the last
        // one left. From 1, two notches give 1.25 * 1.25 = 1.5625; forty more stop at 6, one more
        // changes nothing, and -100 returns to 1.
        qreal zoom;
    } cases[] = {{-3, 1}, {2, 1.5625}, {40, 6}, {1, 6}, {-100, 1}};
    for (const auto& c : cases) {
        wheel(&view, QPointF(100, 200), c.steps);
        EXPECT_NEAR(view.zoom(), c.zoom, 1e-9) << c.steps;
        EXPECT_GE(view.pictureRect().width(), 400 - 1e-9);
        // The fitted width is 400, so six times that, 2400, is the widest the picture may get. The
        // small tolerance allows for rounding in repeated multiplication.
        EXPECT_LE(view.pictureRect().width(), 2400 + 1e-9);
    }
}

TEST(PictureZoom, ZoomsAroundThePointerAndPansWithinTheView) {
    ZoomView view(QImage(400, 400, QImage::Format_RGB32), 1, 6);
    view.resize(400, 400);
    view.show();
    // At double size the point 100 from the picture's edge lies 200 from it, so the edge must move
    // to 100 - 200 = -100 to keep that point under the pointer.
    view.zoomTo(2, QPointF(100, 100));
    // The picture's point that was under (100, 100) stays there.
    EXPECT_EQ(view.pictureRect(), QRectF(-100, -100, 800, 800));
    // From -100 this would put the left edge at 400 and open a gap, so it stops at 0.
    view.panBy(QPointF(500, 0));
    EXPECT_EQ(view.pictureRect().left(), 0); // no farther than its edge
    // The other limit is the view's size less the picture's: 400 - 800 = -400 in both directions.
    view.panBy(QPointF(-5000, -5000));
    EXPECT_EQ(view.pictureRect(), QRectF(-400, -400, 800, 800));
    view.zoomTo(1, QPointF(0, 0));
    EXPECT_EQ(view.pictureRect(), QRectF(0, 0, 400, 400)); // back at the fitted size, centred
    // A drag pans.
    view.zoomTo(3, QPointF(200, 200));
    // Three times the size around the centre puts the corner at (-400, -400), with the limits at
    // -800 and 0. The drag by (30, -10) therefore stays clear of both and must be followed
    // exactly.
    const QRectF before = view.pictureRect();
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(200, 200));
    QTest::mouseMove(&view, QPoint(230, 190));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(230, 190));
    EXPECT_EQ(view.pictureRect().topLeft(), before.topLeft() + QPointF(30, -10));
}

TEST(PictureViewerForms, OwnWindowHasNoBackAndForwardLeavesItOpen) {
    L10n::use(QStringLiteral("en"));
    const QByteArray bytes = pngBytes(40, 30, Qt::green);
    const FileInfo file{QStringLiteral("f1"), QStringLiteral("a.png"), QStringLiteral("image/png"), 10};
    const struct {
        bool ownWindow;
        bool forward;
    } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const auto& c : cases) {
        QStringList events;
        int saves = 0;
        // Left empty when the case has no forward action, and the viewer then makes no forward
        // button.
        std::function<void()> forward;
        if (c.forward)
            forward = [&] { events.append(QStringLiteral("forward")); };
        PictureViewer viewer(file, bytes, forward, c.ownWindow, [&] { ++saves; });
        // Both the close request and the forward action write to the same list, so their order can
        // be checked as well as their number.
        QObject::connect(&viewer, &PictureViewer::closeRequested,
                         [&] { events.append(QStringLiteral("close")); });
        viewer.resize(500, 400);
        viewer.show();
        EXPECT_EQ(viewer.backButton() != nullptr, !c.ownWindow);
        EXPECT_EQ(viewer.forwardButton() != nullptr, c.forward);
        EXPECT_EQ(viewer.saveButton()->text(), "Save");
        EXPECT_EQ(viewer.zoomView()->minZoom(), 1);
        EXPECT_EQ(viewer.zoomView()->maxZoom(), 6);
        // Save at the bottom left, forward at the bottom right, 12 from the edges.
        EXPECT_EQ(viewer.saveButton()->geometry().left(), 12);
        // QRect::bottom() is the last row inside the rectangle, y + height - 1, hence the extra 1.
        // The same holds for right() below.
        EXPECT_EQ(viewer.saveButton()->geometry().bottom(), 400 - 12 - 1);
        viewer.saveButton()->click();
        EXPECT_EQ(saves, 1);
        if (c.forward) {
            EXPECT_EQ(viewer.forwardButton()->geometry().right(), 500 - 12 - 1);
            viewer.forwardButton()->click();
            // In its own window the viewer stays open on forwarding. Otherwise it asks to be
            // closed before the forward action runs.
            EXPECT_EQ(events, c.ownWindow ? QStringList({"forward"}) : QStringList({"close", "forward"}));
        }
        if (!c.ownWindow) {
            EXPECT_EQ(viewer.backButton()->pos(), QPoint(8, 8));
            // The forward click above may have left entries, which would spoil the check of the
            // back button.
            events.clear();
            viewer.backButton()->click();
            EXPECT_EQ(events, QStringList({"close"}));
        }
    }
    L10n::use(QStringLiteral("ko"));
}

class PictureDialogTest : public ScreenFixture {
protected:
    void TearDown() override {
        // The opener is shared by the whole process, so it is reset here for the tests that
        // follow. A dialog still open is closed before the fixture takes down the rest.
        setPictureWindowOpener({});
        if (QDialog* dialog = shownPictureDialog())
            dialog->close();
        ScreenFixture::TearDown();
    }
};

TEST_F(PictureDialogTest, ShownWhenNoWindowTakesThePictureAndForwardClosesItFirst) {
    // Answering false means that no window took the picture, which makes showPicture fall back to
    // the dialog.
    setPictureWindowOpener(
        [](FileInfo, QByteArray, std::function<void()>) -> QCoro::Task<bool> { co_return false; });
    window = std::make_unique<QWidget>();
    window->resize(800, 600);
    window->show();
    const FileInfo file{QStringLiteral("p1"), QStringLiteral("photo.png"), QStringLiteral("image/png"), 10};
    // Starts as true, so the last check passes only if the forward action really ran and found the
    // dialog closed or hidden.
    bool dialogOpenAtForward = true;
    bool forwarded = false;
    bool done = false;
    // The returned task is dropped: a QCoro task starts at once and runs on without its handle.
    // done is a reference to a local, so the test waits for it before going on.
    [](QWidget* context, AppState& state, FileInfo file, std::function<void()> onForward,
       bool& done) -> QCoro::Task<> {
        QCoro::Task<> showing = showPicture(context, state, file, pngBytes(300, 200, Qt::blue), onForward);
        co_await std::move(showing);
        done = true;
    }(
                       window.get(), *state, file,
                       [&] {
                           forwarded = true;
                           dialogOpenAtForward = shownPictureDialog() && shownPictureDialog()->isVisible();
                       },
                       done);
    ASSERT_TRUE(waitFor([] { return shownPictureDialog() && shownPictureDialog()->isVisible(); }));
    QDialog* dialog = shownPictureDialog();
    EXPECT_TRUE(dialog->findChild<QWidget*>(QStringLiteral("pictureSave")));
    EXPECT_TRUE(dialog->findChild<QWidget*>(QStringLiteral("pictureClose")));
    auto* zoom = dialog->findChild<ZoomView*>();
    ASSERT_TRUE(zoom);
    EXPECT_FALSE(zoom->image().isNull());
    auto* forward = dialog->findChild<QAbstractButton*>(QStringLiteral("pictureForward"));
    ASSERT_TRUE(forward);
    forward->click();
    waitFor([&] { return done; });
    EXPECT_TRUE(forwarded);
    EXPECT_FALSE(dialogOpenAtForward);
    EXPECT_TRUE(done);

    // Without a forward action there is no forward button.
    spawn(showPicture(window.get(), *state, file, pngBytes(30, 20, Qt::blue), {}));
    ASSERT_TRUE(waitFor([] { return shownPictureDialog() && shownPictureDialog()->isVisible(); }));
    EXPECT_FALSE(shownPictureDialog()->findChild<QWidget*>(QStringLiteral("pictureForward")));
    shownPictureDialog()->findChild<QAbstractButton*>(QStringLiteral("pictureClose"))->click();
    // Gives the closed dialog time to go away before checking that none is registered as shown.
    settle(20);
    EXPECT_FALSE(shownPictureDialog());
}

TEST_F(PictureDialogTest, NothingShownWhenThePictureWindowTookIt) {
    // Answering true means the picture window has taken the picture, so showPicture must finish
    // without opening a dialog.
    setPictureWindowOpener(
        [](FileInfo, QByteArray, std::function<void()>) -> QCoro::Task<bool> { co_return true; });
    window = std::make_unique<QWidget>();
    window->show();
    await(showPicture(window.get(), *state, FileInfo{}, pngBytes(3, 3, Qt::red), {}));
    EXPECT_FALSE(shownPictureDialog());
}

} // namespace
