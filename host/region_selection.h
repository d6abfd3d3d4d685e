#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

class QPainter;

namespace velmora::host {

// A drag counts as a selection when it spans more than 3 pixels both ways.
bool hasRegionSelection(QPoint start, QPoint end);
// The dragged rectangle whichever way the drag went: from the smaller to the larger coordinates, the far
// edges exclusive.
QRect regionSelectionRect(QPoint start, QPoint end);
// The size label, " 640 x 480 ".
QString regionSelectionLabel(QSize size);
// Where the label's top-left goes: 4 pixels above the selection, or inside below its top edge when there
// is no room above.
QPoint regionSelectionLabelPosition(const QRect& selection, int labelHeight);

// Draws the selection screen into a painter whose units are screenshot pixels: the dimmed copy, and over
// it the undimmed selection with its frame and size label.
void paintRegionSelection(QPainter& painter, const QImage& screenshot, const QImage& dimmed, QPoint start,
                          QPoint end);
// The screenshot darkened as the selection screen shows it.
QImage dimmedScreenshot(const QImage& screenshot);

// The full-screen window on which the user drags a rectangle over a frozen picture of the screen. One runs
// at a time in a process. It holds the keyboard and the pointer until it ends, and ends with the PNG bytes
// of the rectangle, or with none on Escape, a right click, closing or losing the focus.
class RegionCapture final : public QWidget {
    Q_OBJECT
public:
    using Done = std::function<void(const QByteArray& png)>;

    // False (and onDone is dropped uncalled) when a selection already runs or the screen cannot be read.
    static bool start(Done onDone);
    static RegionCapture* current();

    void finish(bool accept);
    const QImage& screenshot() const { return screenshot_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    RegionCapture(QImage screenshot, Done onDone);
    QPoint screenshotPoint(const QPointF& logical) const;
    void grabInput();

    QImage screenshot_;
    QImage dimmed_;
    Done onDone_;
    QPoint dragStart_;
    QPoint dragEnd_;
    bool dragging_ = false;
    bool finishing_ = false;
    bool wasActive_ = false;
    bool holdsKeyboard_ = false;
};

} // namespace velmora::host
