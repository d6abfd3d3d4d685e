/*
 * Draws a translucent band holding one StickerView and a close button, and keeps it on the lower
 * edge of another widget. setReference() drives it: no reference hides the band, while a reference
 * creates the view on first use or updates it, then places, shows and raises the band. An event
 * filter on the area widget runs place() again when that widget moves or resizes.
 */
#include "screens/sticker_strip.h"

#include "app_icons.h"
#include "l10n.h"
#include "screens/screen_kit.h"
#include "screens/sticker_view.h"

#include <QEvent>
#include <QPainter>

namespace velmora {

namespace {

constexpr int kStripPadY = 8;
constexpr int kStripCloseInset = 8;

} // namespace

StickerStrip::StickerStrip(std::function<void()> onCancel, QWidget* area, AppState* state)
    : QWidget(area->parentWidget())
    , area_(area)
    , state_(state) {
    setObjectName(QStringLiteral("heldSticker"));
    close_ = new IconButton(L10n::current().chatCancelSticker(), icons::close, 18, std::move(onCancel), this);
    close_->setObjectName(QStringLiteral("cancelSticker"));
    close_->setLook(L10n::current().chatCancelSticker(), icons::close, QColor(Qt::white));
    close_->move(kStripCloseInset, kStripCloseInset);
    area->installEventFilter(this);
    // A child made before its parent is first shown would appear along with it, so the empty strip
    // hides itself explicitly.
    hide();
}

void StickerStrip::setReference(const std::optional<QString>& reference) {
    if (!reference) {
        hide();
        return;
    }
    if (!view_) {
        view_ = new StickerView(*reference, kStickerSize, std::nullopt, QColor(Qt::white), this, state_);
        view_->move(kStickerLeft, kStripPadY);
    } else {
        view_->setReference(*reference, std::nullopt);
    }
    view_->adjustSize();
    place();
    show();
    raise();
    // The view is created after the button and would stack above it.
    close_->raise();
}

// Setting the same reference again refreshes the view's texts; a drawn sticker keeps its running
// animation.
void StickerStrip::retranslate() {
    close_->setLook(L10n::current().chatCancelSticker(), icons::close, QColor(Qt::white));
    if (view_)
        view_->setReference(view_->reference(), std::nullopt);
}

// QRect::bottom() is the last row inside, hence the + 1: an area at y 100 and 500 high has bottom
// 599, so a 130 high strip starts at 470 and ends on row 599.
void StickerStrip::place() {
    const QRect area = area_->geometry();
    const int h = (view_ ? view_->sizeHint().height() : int(kStickerSize)) + 2 * kStripPadY;
    setGeometry(area.x(), area.bottom() + 1 - h, area.width(), h);
}

void StickerStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, qRound(0.38 * 255)));
}

bool StickerStrip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == area_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move) && isVisible())
        place();
    return QWidget::eventFilter(watched, event);
}

} // namespace velmora
