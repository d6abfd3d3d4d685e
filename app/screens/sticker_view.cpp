/*
 * Shows a sticker reference as an animated drawing with a caption, a groupware picture or an
 * "unknown" text, and runs the drawing's animation. StickerView::build() picks one of the three
 * from the reference, and applyTexts() then fills in whatever build() left non-null. StickerRounds
 * turns clock time into an animation value through stickerValueAt(); each tick asks StickerArt to
 * repaint, and its paintEvent() reads the value back. Time is measured from the start of a play,
 * so late ticks skip ahead rather than slow the animation.
 */
#include "screens/sticker_view.h"

#include "app_theme.h"
#include "l10n.h"
#include "screens/gw_stickers.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr int kCaptionGap = 2;

} // namespace

// Three plays of 1600 ms give 4800; zero or negative counts give 0. No value means a loop, which
// tick() never ends by itself.
std::optional<qint64> stickerPlayMs(std::optional<int> plays) {
    if (!plays)
        return std::nullopt;
    return qint64(stickers::kCycleMs) * std::max(0, *plays);
}

qreal stickerValueAt(qint64 elapsedMs, std::optional<int> plays) {
    const qreal cycles = std::max<qint64>(0, elapsedMs) / stickers::kCycleMs;
    if (!plays)
        return std::fmod(cycles, 1.0);
    if (*plays <= 0)
        return 0;
    // The value runs to its bound over the time of all the plays asked for, as a bounded controller does.
    const qreal end = std::min<qreal>(*plays, StickerRounds::kMaxRounds);
    // The bound caps the value but not the duration: 2000 plays still take 3,200,000 ms and end at
    // 1000, so the drawing then cycles at half speed.
    return end * std::min<qreal>(1, elapsedMs / (stickers::kCycleMs * *plays));
}

// With reduced motion this returns before touching the timer or the value, so a caller that needs
// the resting frame must call stop(true) first. The timer's callback captures this object, which
// therefore has to stay at its address while playing.
void StickerRounds::play(std::optional<int> plays) {
    if (animationsReduced())
        return;
    timer_.cancel();
    plays_ = plays;
    value_ = 0;
    if (plays && *plays == 0) {
        if (onTick)
            onTick();
        return;
    }
    start_ = Clock::current().nowMs();
    timer_ = Scheduler::current().periodic(kFrame, [this] { tick(); });
    if (onTick)
        onTick();
}

void StickerRounds::stop(bool reset) {
    timer_.cancel();
    if (reset)
        value_ = 0;
}

qreal StickerRounds::value() const {
    return value_;
}

void StickerRounds::tick() {
    const qint64 elapsed = Clock::current().nowMs() - start_;
    value_ = stickerValueAt(elapsed, plays_);
    const auto length = stickerPlayMs(plays_);
    // The timer is cancelled before the last onTick, so that a listener sees the final value with
    // the animation already over. A negative play count has length 0 and ends at its first tick.
    if (length && elapsed >= *length)
        timer_.cancel();
    if (onTick)
        onTick();
}

StickerArt::StickerArt(const Sticker& sticker, qreal size, std::optional<int> plays, bool tappable,
                       QWidget* parent)
    : QWidget(parent)
    , sticker_(sticker)
    , size_(size)
    , plays_(plays)
    , tappable_(tappable) {
    // A fractional size is rounded up so the drawing is not cut off: 92.5 gives a 93 pixel square,
    // while painting still uses 92.5.
    const int side = int(std::ceil(size));
    setFixedSize(side, side);
    // Repaints only its own square: the surroundings are not drawn again on each tick.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    if (tappable)
        setCursor(Qt::PointingHandCursor);
    rounds_.onTick = [this] {
        if (isVisible())
            update();
    };
    // Switched off while it plays, it rests at once on the still drawing; switched on again, it waits for
    // a tap or a new sticker.
    connect(&ReducedMotion::instance(), &ReducedMotion::changed, this, [this](bool reduced) {
        if (!reduced)
            return;
        rounds_.stop(true);
        update();
    });
    rounds_.play(plays_);
}

// Names are compared after aliases are resolved, so two references that lead to the same pose
// count as the same sticker.
void StickerArt::setSticker(const Sticker& sticker, std::optional<int> plays) {
    if (sticker.name() == sticker_.name() && plays == plays_)
        return;
    sticker_ = sticker;
    plays_ = plays;
    // play() does nothing under reduced motion; without this reset the new sticker would be drawn
    // at the value the old one had reached.
    rounds_.stop(true);
    rounds_.play(plays_);
    update();
}

void StickerArt::setSize(qreal size) {
    if (size == size_)
        return;
    size_ = size;
    const int side = int(std::ceil(size));
    setFixedSize(side, side);
    // Sizes such as 92.2 and 92.8 share the same 93 pixel square, so setFixedSize() alone may
    // cause no repaint.
    update();
}

// Taps during a play are ignored, so a looping sticker does not jump back to its start. With a
// play count of 0 a tap leaves it at rest.
void StickerArt::tap() {
    if (!rounds_.animating())
        rounds_.play(plays_);
}

QSize StickerArt::sizeHint() const {
    return size();
}

void StickerArt::paintEvent(QPaintEvent*) {
    QPainter p(this);
    stickers::StickerPainter(sticker_.pack->who, *sticker_.pose).paint(p, size_, rounds_.value());
}

void StickerArt::mouseReleaseEvent(QMouseEvent* event) {
    // The release must land inside the square, so dragging off it before letting go cancels the
    // tap.
    if (tappable_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        tap();
    QWidget::mouseReleaseEvent(event);
}

StickerView::StickerView(const QString& reference, qreal size, std::optional<int> plays,
                         std::optional<QColor> labelColor, QWidget* parent, AppState* state)
    : QWidget(parent)
    , reference_(reference)
    , size_(size)
    , plays_(plays)
    , labelColor_(labelColor)
    , state_(state) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The view takes the layout's size hint as its fixed size, so it fits itself to whatever
    // build() puts in.
    column->setSizeConstraint(QLayout::SetFixedSize);
    build();
}

void StickerView::setReference(const QString& reference, std::optional<int> plays) {
    // Must be worked out before reference_ is overwritten. Equal answers to both questions mean
    // the existing child can be reused.
    const bool sameKind = isGwSticker(reference) == isGwSticker(reference_) &&
                          stickerNamed(reference).has_value() == stickerNamed(reference_).has_value();
    reference_ = reference;
    plays_ = plays;
    if (sameKind && gwImage_) {
        gwImage_->setId(gwStickerId(reference));
        return;
    }
    if (sameKind && art_) {
        // The lookup has a value here: art_ exists only for a reference that resolves, and
        // sameKind says the new one does too.
        art_->setSticker(*stickerNamed(reference), plays);
        applyTexts();
        return;
    }
    build();
}

// Needs the layout set up by the constructor. The old children are deleted and their pointers
// cleared before the new content is chosen, because applyTexts() and setReference() tell the kinds
// apart by which pointer is set.
void StickerView::build() {
    auto* column = static_cast<QVBoxLayout*>(layout());
    for (QWidget* w : {static_cast<QWidget*>(caption_), static_cast<QWidget*>(unknown_),
                       static_cast<QWidget*>(gwImage_), static_cast<QWidget*>(art_)}) {
        delete w;
    }
    caption_ = nullptr;
    unknown_ = nullptr;
    gwImage_ = nullptr;
    art_ = nullptr;
    // Deleted widgets leave the layout by themselves, but the spacing under a caption does not; it
    // would pile up with each rebuild.
    while (column->count())
        delete column->takeAt(0);

    if (isGwSticker(reference_)) {
        // The groupware's picture alone: no caption, no label.
        gwImage_ = new GwStickerImage(state_, gwStickerId(reference_), size_, this);
        column->addWidget(gwImage_);
        applyTexts();
        return;
    }
    const auto sticker = stickerNamed(reference_);
    if (!sticker) {
        unknown_ = new QLabel(this);
        unknown_->setObjectName(QStringLiteral("stickerUnknown"));
        unknown_->setTextFormat(Qt::PlainText);
        unknown_->setWordWrap(true);
        const TextStyle style = themeOf(this).text(TextRole::bodySmall);
        setTextFont(unknown_, style.size, style.weight);
        column->addWidget(unknown_);
        applyTexts();
        return;
    }
    caption_ = new QLabel(this);
    caption_->setObjectName(QStringLiteral("stickerCaption"));
    caption_->setTextFormat(Qt::PlainText);
    // The caption is as wide as the drawing. Fixing the width now also gives applyTexts() a real
    // width to shorten the text to, before the layout has run.
    caption_->setFixedWidth(int(std::ceil(size_)));
    setTextFont(caption_, themeOf(this).text(TextRole::labelLarge).size, 600);
    if (labelColor_) {
        QPalette palette = caption_->palette();
        palette.setColor(QPalette::WindowText, *labelColor_);
        caption_->setPalette(palette);
    }
    column->addWidget(caption_);
    column->addSpacing(kCaptionGap);
    art_ = new StickerArt(*sticker, size_, plays_, true, this);
    column->addWidget(art_);
    applyTexts();
}

// The visible caption may be shortened with an ellipsis, while the accessible name carries it in
// full along with the pack's name. For a groupware picture the view's own accessible name is
// cleared.
void StickerView::applyTexts() {
    const AppLocalizations& l = L10n::current();
    if (unknown_) {
        unknown_->setText(l.stickerUnknown());
        setAccessibleName(l.stickerUnknown());
        return;
    }
    if (!art_) {
        setAccessibleName(QString());
        return;
    }
    const Sticker& sticker = art_->sticker();
    const QString caption = stickerCaption(sticker.name());
    caption_->setText(caption_->fontMetrics().elidedText(caption, Qt::ElideRight, caption_->width()));
    caption_->setToolTip(QString());
    setAccessibleName(l.stickerSemantics(stickerPackName(sticker.pack->id), caption));
}

// A new font or style changes the text's width, so the caption has to be shortened afresh.
void StickerView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        applyTexts();
}

} // namespace velmora
