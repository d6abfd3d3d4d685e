/*
 * Lets the user drag out a rectangle on a frozen picture of the screen and hands it back as PNG
 * bytes. start() takes the picture, opens a window over it and grabs the input. The mouse handlers
 * then move two drag corners, kept in screenshot pixels, and each repaint derives the selection,
 * frame and label from those corners. Every way of ending goes through finish(), which lets go of
 * the grabs, hides the window and calls the callback once. The free functions hold the geometry
 * and drawing and need no window.
 */
#include "region_selection.h"

#include "indicator_windows.h"
#include "screen_capture.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <cstdlib>

namespace velmora::host {

namespace {

const QColor kFrame(0x3b, 0x6e, 0xf5);
const QColor kLabelBackground(0x20, 0x20, 0x20);
constexpr int kDimAlpha = 110;

// The QPointer clears itself if the window is destroyed without finish(), so a lost window can't
// block later selections.
QPointer<RegionCapture>& running() {
    static QPointer<RegionCapture> current;
    return current;
}

} // namespace

// Both differences must be at least 4: a drag of 4 by 4 counts, one of 3 by 100 does not.
bool hasRegionSelection(QPoint start, QPoint end) {
    return std::abs(end.x() - start.x()) > 3 && std::abs(end.y() - start.y()) > 3;
}

// A drag from (50, 40) back to (10, 10) gives left 10, top 10, width 40, height 30, so column 50
// and row 40 are left out.
QRect regionSelectionRect(QPoint start, QPoint end) {
    const int l = std::min(start.x(), end.x());
    const int r = std::max(start.x(), end.x());
    const int t = std::min(start.y(), end.y());
    const int b = std::max(start.y(), end.y());
    return QRect(l, t, r - l, b - t);
}

QString regionSelectionLabel(QSize size) {
    return QString::asprintf(" %d x %d ", size.width(), size.height());
}

// With a label 16 high, a selection at top 30 puts it at 10; at top 10 the result would be -10, so
// it goes inside at 14.
QPoint regionSelectionLabelPosition(const QRect& selection, int labelHeight) {
    const int above = selection.top() - labelHeight - 4;
    return QPoint(selection.left(), above < 0 ? selection.top() + 4 : above);
}

QImage dimmedScreenshot(const QImage& screenshot) {
    QImage dimmed = screenshot.convertToFormat(QImage::Format_RGB32);
    QPainter p(&dimmed);
    // Black at alpha 110 of 255 leaves 145/255 of each channel, so white becomes 145. Painting
    // detaches the copy, which keeps the screenshot's own pixels unchanged even when the formats
    // match.
    p.fillRect(dimmed.rect(), QColor(0, 0, 0, kDimAlpha));
    return dimmed;
}

void paintRegionSelection(QPainter& painter, const QImage& screenshot, const QImage& dimmed, QPoint start,
                          QPoint end) {
    painter.drawImage(QPoint(0, 0), dimmed);
    if (!hasRegionSelection(start, end))
        return;
    const QRect sel = regionSelectionRect(start, end);
    // Frame and label are painted over this on the window alone; finish() cuts from the screenshot
    // itself, so neither gets into the PNG.
    painter.drawImage(sel.topLeft(), screenshot, sel);
    painter.save();
    painter.setPen(QPen(kFrame, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(sel.left(), sel.top(), sel.width() + 1, sel.height() + 1));

    const QString label = regionSelectionLabel(sel.size());
    const QFontMetrics metrics(QApplication::font());
    const QSize labelSize(metrics.horizontalAdvance(label), metrics.height());
    const QRect labelRect(regionSelectionLabelPosition(sel, labelSize.height()), labelSize);
    painter.fillRect(labelRect, kLabelBackground);
    painter.setFont(QApplication::font());
    painter.setPen(Qt::white);
    painter.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
    painter.restore();
}

RegionCapture* RegionCapture::current() {
    return running();
}

bool RegionCapture::start(Done onDone) {
    if (running())
        return false;
    QImage shot = captureVirtualScreen();
    if (shot.isNull())
        return false;
    auto* window = new RegionCapture(std::move(shot), std::move(onDone));
    running() = window;
    placeAtPhysical(window, window->screenshot_.rect());
    window->show();
    window->raise();
    window->activateWindow();
    window->grabInput();
    // The window may become viewable only after the server has handled the map; try again then.
    QTimer::singleShot(0, window, [window] { window->grabInput(); });
    return true;
}

// A dialog to the application, so that it ends with the other dialogs when the session locks or ends rather
// than leave its picture of the screen over the lock screen.
RegionCapture::RegionCapture(QImage screenshot, Done onDone)
    : QWidget(nullptr, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::X11BypassWindowManagerHint)
    , screenshot_(std::move(screenshot))
    , dimmed_(dimmedScreenshot(screenshot_))
    , onDone_(std::move(onDone)) {
    // finish() schedules the deletion itself, so closing must not delete the window as well.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The dimmed picture covers the whole window on each paint, so Qt need not clear the
    // background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowTitle(QString());
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

void RegionCapture::grabInput() {
    if (finishing_)
        return;
    // The widget's grabs send the keys and the pointer here whichever window Qt counts as active. Taken
    // again they would be let go first, and letting go hands Qt's focus to another window: taken once.
    if (keyboardGrabber() != this)
        grabKeyboard();
    if (mouseGrabber() != this)
        grabMouse();
    if (QWindow* w = windowHandle()) {
        // The server refuses the keyboard until the window is viewable; once given, it is kept.
        if (!holdsKeyboard_)
            holdsKeyboard_ = w->setKeyboardGrabEnabled(true);
        w->setMouseGrabEnabled(true);
    }
    setFocus();
}

// Mouse positions come in logical units, the corners are kept in physical pixels: at a ratio of
// 1.5, (100, 50) becomes (150, 75). paintEvent() scales by the inverse, so both must use the same
// ratio.
QPoint RegionCapture::screenshotPoint(const QPointF& logical) const {
    const qreal ratio = screen() ? screen()->devicePixelRatio() : 1.0;
    return QPoint(int(std::lround(logical.x() * ratio)), int(std::lround(logical.y() * ratio)));
}

void RegionCapture::finish(bool accept) {
    if (finishing_)
        return;
    // Set before anything else, because releasing the grabs and hiding can change the activation
    // and lead back here through changeEvent().
    finishing_ = true;
    QByteArray png;
    if (accept && hasRegionSelection(dragStart_, dragEnd_))
        png = encodePng(screenshot_.copy(regionSelectionRect(dragStart_, dragEnd_)));
    releaseKeyboard();
    releaseMouse();
    if (QWindow* w = windowHandle()) {
        w->setKeyboardGrabEnabled(false);
        w->setMouseGrabEnabled(false);
    }
    hide();
    // Cleared before the callback runs, so that the callback can start a new selection.
    if (running() == this)
        running() = nullptr;
    Done done = std::move(onDone_);
    // Deferred, since finish() is called from this window's own event handlers, which still have
    // to return. The callback was moved to a local and gets empty bytes when nothing was accepted.
    deleteLater();
    if (done)
        done(png);
}

void RegionCapture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const qreal ratio = screen() ? screen()->devicePixelRatio() : 1.0;
    p.scale(1 / ratio, 1 / ratio);
    paintRegionSelection(p, screenshot_, dimmed_, dragStart_, dragEnd_);
}

void RegionCapture::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        finish(false);
}

void RegionCapture::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    dragging_ = true;
    // Equal corners make an empty selection, so the rectangle of an earlier drag disappears at the
    // next paint.
    dragStart_ = dragEnd_ = screenshotPoint(event->position());
    update();
}

void RegionCapture::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_)
        return;
    dragEnd_ = screenshotPoint(event->position());
    update();
}

void RegionCapture::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        finish(false);
        return;
    }
    if (event->button() != Qt::LeftButton || !dragging_)
        return;
    dragging_ = false;
    dragEnd_ = screenshotPoint(event->position());
    if (hasRegionSelection(dragStart_, dragEnd_))
        finish(true);
    else
        update(); // too small: it disappears and the user can drag again
}

void RegionCapture::closeEvent(QCloseEvent* event) {
    event->ignore(); // finish() hides and deletes the window itself
    finish(false);
}

void RegionCapture::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || finishing_)
        return;
    if (isActiveWindow())
        wasActive_ = true;
    else if (wasActive_)
        finish(false);
}

} // namespace velmora::host
