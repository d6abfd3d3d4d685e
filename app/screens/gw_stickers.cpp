/*
 * Fetches, decodes and shows one sticker picture in a fixed square. Each load takes a new serial
 * number, waits for the shared bytes in a spawned task and hands them to finish, which drops the
 * answer if a later load has begun. finish then settles on a picture, drawn by paintEvent, or on
 * the fallback label, which paints itself as a child widget.
 */
#include "screens/gw_stickers.h"

#include "app_state.h"
#include "app_theme.h"
#include "l10n.h"
#include "spawn.h"

#include <QBuffer>
#include <QEvent>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

QImage decodeGwSticker(const QByteArray& bytes, int side) {
    if (side <= 0)
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size the picture says it has decides before anything is decoded: one far larger than any
    // sticker shows the fallback instead of holding the program while it decodes.
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > kMaxGwStickerPixels)
        return {};
    // Read at the size shown: formats that can (JPEG) decode only that much.
    if (size.width() > side || size.height() > side)
        reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    // The scaled size asked for above has at least one pixel each way: a 1000 × 1 picture for a
    // side of 100 is read as 100 × 1, not 100 × 0.
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (image.width() > side || image.height() > side)
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

GwStickerImage::GwStickerImage(AppState* state, const QString& id, qreal size, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , id_(id)
    , size_(size) {
    setObjectName(QStringLiteral("gwSticker"));
    const int side = int(std::ceil(size));
    setFixedSize(side, side);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    missing_ = new QLabel(this);
    missing_->setObjectName(QStringLiteral("stickerUnknown"));
    missing_->setTextFormat(Qt::PlainText);
    missing_->setWordWrap(true);
    missing_->setAlignment(Qt::AlignCenter);
    const TextStyle style = themeOf(this).text(TextRole::bodySmall);
    setTextFont(missing_, style.size, style.weight);
    missing_->hide();
    column->addWidget(missing_);
    applyTexts();
    // Comes last because load can reach finish before it returns, and finish uses the label made
    // above.
    load();
}

void GwStickerImage::setId(const QString& id) {
    if (id == id_)
        return;
    id_ = id;
    load();
}

QSize GwStickerImage::sizeHint() const {
    return size();
}

void GwStickerImage::load() {
    // Taking a new number makes every earlier fetch stale, even one for the same id.
    const quint64 serial = ++serial_;
    if (!state_) {
        finish(serial, std::nullopt);
        return;
    }
    const SharedFuture<std::optional<QByteArray>> bytes = state_->gwStickerImage(id_);
    // A fetch that has ended is shown at once (the task below runs through without waiting); a running
    // one shows nothing meanwhile.
    if (!bytes.isReady()) {
        shown_ = Shown::nothing;
        picture_ = QImage();
        missing_->hide();
        update();
    }
    // The lambda captures nothing and gets everything as parameters, which the coroutine keeps in
    // its own frame; captures would die with the lambda while the task still waits. The guarded
    // pointer covers a widget deleted meanwhile.
    spawn(
        [](QPointer<GwStickerImage> self, quint64 serial,
           SharedFuture<std::optional<QByteArray>> bytes) -> QCoro::Task<> {
            const std::optional<QByteArray> got = co_await bytes;
            if (self)
                self->finish(serial, got);
        }(this, serial, bytes),
        QStringLiteral("sticker picture"));
}

void GwStickerImage::finish(quint64 serial, const std::optional<QByteArray>& bytes) {
    if (serial != serial_)
        return;
    const qreal ratio = devicePixelRatioF();
    // Decodes for device pixels: a size of 40.5 at a ratio of 1.5 asks for 61. Setting the ratio
    // on the image below brings it back to about 40.7 logical units.
    QImage image = bytes ? decodeGwSticker(*bytes, int(std::ceil(size_ * ratio))) : QImage();
    if (image.isNull()) {
        shown_ = Shown::missing;
        picture_ = QImage();
        missing_->show();
    } else {
        image.setDevicePixelRatio(ratio);
        shown_ = Shown::picture;
        picture_ = std::move(image);
        missing_->hide();
    }
    update();
}

void GwStickerImage::applyTexts() {
    // Set even while the label is hidden, so that a later failure shows the current language.
    missing_->setText(L10n::current().stickerUnknown());
}

void GwStickerImage::paintEvent(QPaintEvent*) {
    if (shown_ != Shown::picture)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF logical = picture_.deviceIndependentSize();
    QSizeF fitted = logical;
    // This also enlarges: a 20 × 10 picture in a square of 40 is drawn 40 × 20, starting 10 from
    // the top.
    fitted.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    // Fitted inside the square without cropping, centred.
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    p.drawImage(target, picture_);
}

void GwStickerImage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::StyleChange)
        applyTexts();
}

} // namespace velmora
