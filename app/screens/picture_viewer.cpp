/*
 * Decodes picture bytes into a QImage and shows it in a zoomable view, either inside a viewer
 * widget with overlaid buttons or inside a modal dialog with a title row. Wheel and drag events go
 * through zoomTo and panBy, which change the zoom factor and the centre offset; keepInside then
 * limits the offset, and painting derives the picture's rectangle from both. The viewer lays its
 * buttons out by hand above the view, while the dialog uses layouts and sizes the view from the
 * picture and the surrounding window. The open dialog is remembered in one guarded pointer, set
 * just before it opens.
 */
#include "picture_viewer.h"

#include "app_icons.h"
#include "app_state.h"
#include "app_theme.h"
#include "l10n.h"
#include "screens/file_saving.h"
#include "screens/screen_kit.h"
#include "spawn.h"

#include <QBuffer>
#include <QDialog>
#include <QHBoxLayout>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <QCoro/QCoroSignal>

#include <cmath>

namespace velmora {

namespace {

AppIconData strokesOfViewer(std::initializer_list<QString> paths) {
    return AppIconData{QStringList(paths), {}};
}

const AppIconData saveIconOfViewer = strokesOfViewer(
    {QStringLiteral("M12 4v11M7 10l5 5 5-5"), QStringLiteral("M4 17v1a3 3 0 003 3h10a3 3 0 003-3v-1")});
const AppIconData forwardIcon =
    strokesOfViewer({QStringLiteral("M14 6l6 6-6 6"), QStringLiteral("M20 12h-9a7 7 0 00-7 7")});
const AppIconData closeIcon = strokesOfViewer({QStringLiteral("M6 6l12 12M18 6L6 18")});
const AppIconData backIcon = strokesOfViewer({QStringLiteral("M15 6l-6 6 6 6")});

// The zoom limits of a zoomable view where no others are asked for.
constexpr qreal kDefaultMinZoom = 0.8;
constexpr qreal kDefaultMaxZoom = 2.5;

// Auto transform must be set before the read, so that a stored orientation is applied to the
// pixels. Bytes that cannot be decoded give a null image, which the callers handle as a picture
// without a size.
QImage decodePicture(QByteArray bytes) {
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return reader.read();
}

const QString kButtonSheet =
    QStringLiteral("QToolButton { background: rgba(0,0,0,115); color: white; border: none;"
                   " border-radius: 18px; padding: 8px 14px; }"
                   "QToolButton:hover { background: rgba(0,0,0,170); }");

// The button is created without text; the viewer's refreshTexts sets it, so a change there needs a
// new adjustSize.
QToolButton* labelledButton(const AppIconData& icon, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(iconOf(icon, Qt::white, 20));
    button->setIconSize(QSize(20, 20));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(kButtonSheet);
    return button;
}

// The QPointer turns null by itself when the dialog is deleted, so nobody has to reset it after
// closing.
QPointer<QDialog>& dialogHolder() {
    static QPointer<QDialog> dialog;
    return dialog;
}

} // namespace

// ---- Zoom

ZoomView::ZoomView(QImage image, qreal minZoom, qreal maxZoom, QWidget* parent)
    : QWidget(parent)
    , image_(std::move(image))
    , minZoom_(minZoom)
    , maxZoom_(maxZoom) {
    setObjectName(QStringLiteral("zoomView"));
    setCursor(Qt::OpenHandCursor);
}

// Small pictures are scaled up too: 400×200 in a view of 800×600 gives 800×400. Without a picture
// or an area the result is an invalid size of -1×-1, for which keepInside finds no room and puts
// the offset back to zero.
QSizeF ZoomView::fittedSize() const {
    if (image_.isNull() || width() <= 0 || height() <= 0)
        return {};
    return QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
}

QRectF ZoomView::pictureRect() const {
    const QSizeF shown = fittedSize() * zoom_;
    QRectF rect(QPointF(), shown);
    rect.moveCenter(QRectF(this->rect()).center() + offset_);
    return rect;
}

void ZoomView::keepInside() {
    const QSizeF shown = fittedSize() * zoom_;
    // Half of what sticks out is how far the centre may move: 1600 shown in a width of 800 allows
    // 400 either way, while 640 allows none and stays centred. The floor of zero also keeps the
    // lower bound of std::clamp from exceeding the upper one.
    const qreal roomX = std::max<qreal>(0, (shown.width() - width()) / 2);
    const qreal roomY = std::max<qreal>(0, (shown.height() - height()) / 2);
    offset_.setX(std::clamp(offset_.x(), -roomX, roomX));
    offset_.setY(std::clamp(offset_.y(), -roomY, roomY));
}

void ZoomView::zoomTo(qreal zoom, QPointF anchor) {
    const qreal target = std::clamp(zoom, minZoom_, maxZoom_);
    // Compared after clamping, so turning the wheel further at a limit does not shift the picture.
    if (target == zoom_)
        return;
    // The picture's point under the anchor stays under it.
    const QPointF centre = QRectF(rect()).center();
    // Uses the old offset and zoom, so it has to run before either is replaced. With the anchor
    // 100 right of the centre, no offset and a zoom from 1 to 2, the new offset is 100 - 100 * 2 =
    // -100. The bounds applied afterwards take precedence over the anchor.
    const QPointF fromPicture = anchor - (centre + offset_);
    offset_ = anchor - centre - fromPicture * (target / zoom_);
    zoom_ = target;
    keepInside();
    update();
}

void ZoomView::panBy(QPointF delta) {
    offset_ += delta;
    keepInside();
    update();
}

void ZoomView::paintEvent(QPaintEvent*) {
    if (image_.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(pictureRect(), image_);
}

void ZoomView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The fitted size follows the view's size, so an offset that was within bounds before the
    // resize may be too large now.
    keepInside();
}

void ZoomView::wheelEvent(QWheelEvent* event) {
    // A usual wheel notch reports 120, and finer devices report parts of it. The power makes steps
    // multiply: two notches give 1.25 * 1.25 = 1.5625, and two back undo them unless a limit was
    // hit.
    const qreal steps = event->angleDelta().y() / 120.0;
    if (steps != 0)
        zoomTo(zoom_ * std::pow(1.25, steps), event->position());
    event->accept();
}

void ZoomView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragFrom_ = event->position();
        setCursor(Qt::ClosedHandCursor);
    }
}

void ZoomView::mouseMoveEvent(QMouseEvent* event) {
    // Set only by a left press, so moves with another button alone do not pan.
    if (!dragFrom_)
        return;
    panBy(event->position() - *dragFrom_);
    // Measuring from the last position, not from the press, keeps distance lost at an edge from
    // piling up: dragging back moves the picture at once.
    dragFrom_ = event->position();
}

void ZoomView::mouseReleaseEvent(QMouseEvent*) {
    dragFrom_.reset();
    setCursor(Qt::OpenHandCursor);
}

// ---- The viewer

PictureViewer::PictureViewer(FileInfo file, QByteArray bytes, std::function<void()> forward, bool ownWindow,
                             std::function<void()> save, QWidget* parent)
    : QWidget(parent)
    , file_(std::move(file))
    , zoom_(new ZoomView(decodePicture(std::move(bytes)), 1, kMaxZoom, this)) {
    setObjectName(QStringLiteral("pictureViewer"));
    // In its own window back_ stays null, which refreshTexts and place check for, as they do for
    // forward_.
    if (!ownWindow) {
        back_ = new QToolButton(this);
        back_->setObjectName(QStringLiteral("pictureBack"));
        back_->setIcon(iconOf(backIcon, Qt::white, 24));
        back_->setIconSize(QSize(24, 24));
        back_->setCursor(Qt::PointingHandCursor);
        back_->setStyleSheet(QStringLiteral("QToolButton { background: rgba(0,0,0,115); border: none;"
                                            " border-radius: 20px; padding: 8px; }"));
        connect(back_, &QToolButton::clicked, this, &PictureViewer::closeRequested);
    }
    save_ = labelledButton(saveIconOfViewer, QStringLiteral("pictureSave"), this);
    connect(save_, &QToolButton::clicked, this, [save] {
        if (save)
            save();
    });
    if (forward) {
        forward_ = labelledButton(forwardIcon, QStringLiteral("pictureForward"), this);
        connect(forward_, &QToolButton::clicked, this, [this, forward, ownWindow] {
            if (!ownWindow)
                emit closeRequested();
            forward();
        });
    }
    // The texts come first, because place sizes the buttons by them.
    refreshTexts();
    place();
}

void PictureViewer::refreshTexts() {
    const AppLocalizations& texts = L10n::current();
    save_->setText(texts.save());
    save_->setToolTip(texts.save());
    save_->setAccessibleName(texts.save());
    if (forward_) {
        forward_->setText(texts.forwardAction());
        forward_->setToolTip(texts.forwardAction());
        forward_->setAccessibleName(texts.forwardAction());
    }
    if (back_) {
        back_->setToolTip(texts.pictureBack());
        back_->setAccessibleName(texts.pictureBack());
    }
}

// The view covers the whole widget, so the buttons are raised above it. Each is sized before it is
// moved, since the bottom positions depend on the button's own size: in a height of 600, a button
// 36 high lands at 600 - 12 - 36 = 552.
void PictureViewer::place() {
    zoom_->setGeometry(rect());
    if (back_) {
        back_->adjustSize();
        back_->move(8, 8);
        back_->raise();
    }
    save_->adjustSize();
    save_->move(12, height() - 12 - save_->height());
    save_->raise();
    if (forward_) {
        forward_->adjustSize();
        forward_->move(width() - 12 - forward_->width(), height() - 12 - forward_->height());
        forward_->raise();
    }
}

void PictureViewer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void PictureViewer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The view paints nothing but the picture, so this black shows around it.
    painter.fillRect(rect(), Qt::black);
}

// ---- The dialog

QDialog* shownPictureDialog() {
    return dialogHolder().data();
}

QDialog* makePictureDialog(QWidget* context, AppState& state, FileInfo file, QByteArray bytes,
                           std::function<void()> onForward) {
    // The dialog belongs to the window, not to the context widget, so it can outlive the context;
    // the save handler therefore checks both pointers when clicked.
    QPointer<QWidget> owner(context);
    QPointer<AppState> appState(&state);
    auto* dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("pictureDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setWindowTitle(file.name);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(16, 4, 4, 4);
    row->setSpacing(0);
    auto* name = new ElidedLabel(file.name, dialog);
    name->setObjectName(QStringLiteral("pictureName"));
    row->addWidget(name, 1);
    const AppLocalizations& l = L10n::current();
    auto* save = new IconButton(l.save(), saveIconOfViewer, 20, [owner, appState, file] {
        if (owner && appState)
            spawn(saveSharedFile(owner, *appState, file), QStringLiteral("save"));
    });
    save->setObjectName(QStringLiteral("pictureSave"));
    row->addWidget(save);
    if (onForward) {
        auto* forward = new IconButton(l.forwardAction(), forwardIcon, 20, [dialog, onForward] {
            // Delete-on-close defers the deletion to the event loop, so this handler and the
            // callback it holds still exist after close() returns.
            dialog->close();
            onForward();
        });
        forward->setObjectName(QStringLiteral("pictureForward"));
        row->addWidget(forward);
    }
    auto* close = new IconButton(l.close(), closeIcon, 20, [dialog] { dialog->close(); });
    close->setObjectName(QStringLiteral("pictureClose"));
    row->addWidget(close);
    column->addLayout(row);
    const QImage image = decodePicture(bytes);
    auto* picture = new ZoomView(image, kDefaultMinZoom, kDefaultMaxZoom, dialog);
    column->addWidget(picture, 1);
    // As tall as the picture needs inside the window, less the dialog's margins around it.
    const QSize room = (context ? context->window()->size() : QSize(800, 600)) - QSize(80, 48 + 48);
    QSize shown = image.isNull() ? QSize(320, 240) : image.size();
    if (shown.width() > room.width() || shown.height() > room.height())
        shown.scale(room.expandedTo(QSize(1, 1)), Qt::KeepAspectRatio);
    picture->setMinimumSize(shown.expandedTo(QSize(240, 160)));
    return dialog;
}

QCoro::Task<> showPictureDialog(QWidget* context, AppState& state, FileInfo file, QByteArray bytes,
                                std::function<void()> onForward) {
    QDialog* dialog =
        makePictureDialog(context, state, std::move(file), std::move(bytes), std::move(onForward));
    dialogHolder() = dialog;
    // open() returns at once; the wait for the dialog's end is the await below.
    dialog->open();
    co_await qCoro(dialog, &QDialog::finished);
}

} // namespace velmora
