#pragma once

// A picture shown large: the zoomable view, the full-window viewer (the picture on black with back, save
// and forward) and the dialog that shows a picture inside a window when no picture window can be used.

#include "models_messages.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

class QDialog;
class QToolButton;

namespace velmora {

class AppState;

// A picture fitted inside the view and centred, which the wheel zooms (around the pointer) and a drag
// pans, between a smallest and a largest zoom (1 = the fitted size). The picture never leaves the view: a
// side smaller than the view stays centred, a larger one covers it.
class ZoomView : public QWidget {
    Q_OBJECT
public:
    ZoomView(QImage image, qreal minZoom, qreal maxZoom, QWidget* parent = nullptr);
    qreal zoom() const { return zoom_; }
    qreal minZoom() const { return minZoom_; }
    qreal maxZoom() const { return maxZoom_; }
    // Zooms to a value (held within the limits), keeping the picture's point under `anchor` in place.
    void zoomTo(qreal zoom, QPointF anchor);
    // Moves the picture by a distance, within the bounds.
    void panBy(QPointF delta);
    // Where the picture is drawn now, in the view's coordinates.
    QRectF pictureRect() const;
    // The picture's size at zoom 1.
    QSizeF fittedSize() const;
    const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void keepInside();
    QImage image_;
    qreal minZoom_;
    qreal maxZoom_;
    qreal zoom_ = 1;
    QPointF offset_; // of the picture's centre from the view's centre
    std::optional<QPointF> dragFrom_;
};

// The picture on black, zoomable from the fitted size to 6×, with a save button and, when given, a forward
// button at the bottom; outside its own window (`ownWindow` false) also a back button at the top left that
// closes it. `save` runs for the save button. Forward closes the viewer first unless it is its window's
// whole content.
class PictureViewer : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kMaxZoom = 6;

    PictureViewer(FileInfo file, QByteArray bytes, std::function<void()> forward, bool ownWindow,
                  std::function<void()> save, QWidget* parent = nullptr);
    QToolButton* saveButton() const { return save_; }
    QToolButton* forwardButton() const { return forward_; }
    QToolButton* backButton() const { return back_; }
    ZoomView* zoomView() const { return zoom_; }

signals:
    // The viewer asked to be closed (back, or forward outside its own window).
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    void refreshTexts();
    FileInfo file_;
    ZoomView* zoom_;
    QToolButton* back_ = nullptr;
    QToolButton* save_ = nullptr;
    QToolButton* forward_ = nullptr;
};

// The picture in a modal dialog inside the window of `context`: the file name with save, forward (when
// given: it closes the dialog, then runs) and close, over the zoomable picture. Saves report in the window
// of `context`. Completes when the dialog has closed.
QCoro::Task<> showPictureDialog(QWidget* context, AppState& state, FileInfo file, QByteArray bytes,
                                std::function<void()> onForward);
// The dialog that showPictureDialog opens, built but not shown (deleted when closed).
QDialog* makePictureDialog(QWidget* context, AppState& state, FileInfo file, QByteArray bytes,
                           std::function<void()> onForward);
// The dialog shown by showPictureDialog while it is open (tests); nullptr when none is.
QDialog* shownPictureDialog();

} // namespace velmora
