/*
 * Shows a small strip with a reply button and emoji next to the message under the pointer, and
 * turns a click on it into a callback carrying that message. Hover reports from the list become a
 * message seq: entering a row starts a delay that creates the strip, leaving starts a shorter one
 * that removes it. The strip feeds its own enter and leave into the same steps, so crossing from
 * row to strip cancels the pending removal. Row state and timers are keyed by seq, and the list
 * index is looked up again when needed.
 */
#include "screens/hover_bar.h"

#include "app_icons.h"
#include "app_theme.h"
#include "drawn_buttons.h"
#include "l10n.h"
#include "screens/message_list.h"
#include "screens/reaction_views.h"

#include <QEasingCurve>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace velmora {

namespace {

constexpr qreal kEmojiCell = 27; // six of them make the estimated 162
constexpr qreal kReplyWidth = 36;
constexpr qreal kDividerWidth = 14;
constexpr qreal kEdgeGap = 8;
constexpr qreal kRoomBelow = 40;
constexpr qreal kBodyGap = 2;
constexpr qreal kRadius = 16;
constexpr Millis kFadeFrame{16};

} // namespace

// With both parts this gives 162 + 14 + 36 = 212; a sticker's bar, reply only, gives 50.
qreal quickBarWidth(bool showEmoji, bool reply) {
    return (showEmoji ? 6 * kEmojiCell : 0) + (reply ? kDividerWidth + kReplyWidth : 0);
}

// The bar is anchored at the body's outer edge and grows inwards, so the shift corrects the
// opposite end. For an own message with its right edge at 120 and a 212 wide bar, the left end
// would be at -92; the shift of 100 brings it to 8. For another's message at left 200 in an
// overlay 400 wide, the shift is 180 - 200 = -20, and the bar ends at 392.
QuickBarPlacement placeQuickBar(const QRectF& body, const QSizeF& overlay, bool mine, qreal barWidth) {
    if (body.isEmpty() || overlay.isEmpty())
        return {};
    QuickBarPlacement placement;
    placement.shift = mine ? std::max<qreal>(0, kEdgeGap - (body.right() - barWidth))
                           : std::min<qreal>(0, (overlay.width() - kEdgeGap - barWidth) - body.left());
    // The 40 pixels cover the 2 pixel gap and the 36 pixel bar. In an overlay 600 high, a body
    // ending at 560 still gets the bar below, one ending at 561 gets it above.
    placement.below = body.bottom() + kRoomBelow <= overlay.height();
    return placement;
}

QRectF quickBarRect(const QRectF& body, const QuickBarPlacement& placement, bool mine, const QSizeF& bar) {
    const qreal left = mine ? body.right() - bar.width() : body.left();
    const qreal top = placement.below ? body.bottom() + kBodyGap : body.top() - kBodyGap - bar.height();
    return QRectF(QPointF(left + placement.shift, top), bar);
}

// ---- QuickReactions
// ------------------------------------------------------------------------------------------

QuickReactions::QuickReactions(bool showEmoji, bool reply, QWidget* parent)
    : QWidget(parent)
    , showEmoji_(showEmoji)
    , reply_(reply) {
    setObjectName(QStringLiteral("quickReactions"));
    makeDrawnButtonsAccessible(this);
    // Without tracking, Qt delivers moves only while a button is held, and the hover highlight
    // would not follow the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    // The widget is larger than the box by the shadow's room on each side: a box of 212 by 36
    // makes a widget of 218 by 42. The minimum keeps the width from being zero when both parts are
    // off.
    const qreal width = std::max<qreal>(quickBarWidth(showEmoji, reply), kReplyWidth);
    setFixedSize(qCeil(width) + 2 * kShadow, kHeight + 2 * kShadow);
}

QRectF QuickReactions::box() const {
    return QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow);
}

QRectF QuickReactions::replyRect() const {
    if (!reply_)
        return {};
    const QRectF b = box();
    // Without emoji the button is alone in the box and sits in its middle.
    const qreal left = showEmoji_ ? b.left() : b.center().x() - kReplyWidth / 2;
    return QRectF(left, b.top(), kReplyWidth, b.height());
}

// Cells follow the reply button and divider directly. With reply shown the first starts at 3 + 50
// = 53, so index 2 starts at 107 and index 5 ends at 215, the box's right edge.
QRectF QuickReactions::emojiRect(int index) const {
    if (!showEmoji_)
        return {};
    const QRectF b = box();
    const qreal start = b.left() + (reply_ ? kReplyWidth + kDividerWidth : 0);
    return QRectF(start + index * kEmojiCell, b.top(), kEmojiCell, b.height());
}

// A missing reply button has an empty rectangle, which contains no point, so it needs no check
// here. The divider belongs to no part. QRectF includes its edges, so a point on the border of two
// cells goes to the lower index.
std::optional<int> QuickReactions::partAt(QPointF pos) const {
    if (replyRect().contains(pos))
        return -1;
    for (int i = 0; showEmoji_ && i < quickReactions().size(); ++i) {
        if (emojiRect(i).contains(pos))
            return i;
    }
    return std::nullopt;
}

void QuickReactions::paintEvent(QPaintEvent*) {
    const AppTheme& theme = themeOf(this);
    const ColorScheme& s = theme.scheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(fade_);

    const QRectF b = box();
    // A faint shadow: a few widening rings under the box.
    p.setPen(Qt::NoPen);
    // The rings overlap, so their low opacities add up towards the box and the shadow thins
    // outwards. Each is moved down by one pixel.
    for (int ring = 1; ring <= kShadow; ++ring) {
        QColor shade = s.shadow;
        shade.setAlphaF(0.05f);
        p.setBrush(shade);
        p.drawRoundedRect(b.adjusted(-ring, -ring + 1, ring, ring + 1), kRadius + ring, kRadius + ring);
    }

    const auto mix = [](const QColor& a, const QColor& c, qreal t) {
        return QColor::fromRgbF(float(a.redF() * (1 - t) + c.redF() * t),
                                float(a.greenF() * (1 - t) + c.greenF() * t),
                                float(a.blueF() * (1 - t) + c.blueF() * t));
    };
    QColor fill = mix(s.surface, s.onSurface, 0.05);
    fill.setAlphaF(0.88f);
    QColor border = s.outlineVariant;
    border.setAlphaF(0.5f);
    p.setBrush(fill);
    p.setPen(QPen(border, 1));
    // The half pixel inset keeps the one pixel pen inside the box, since a pen is drawn centred on
    // its outline.
    p.drawRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);

    QPainterPath clip;
    clip.addRoundedRect(b, kRadius, kRadius);
    p.setClipPath(clip);
    p.setPen(Qt::NoPen);
    if (hovered_) {
        const QRectF cell = *hovered_ < 0 ? replyRect() : emojiRect(*hovered_);
        p.setBrush(theme.highlightColor);
        // The highlight is a square centred in the part: 21 pixels for an emoji cell of 27 by 36,
        // 30 for the reply button.
        const qreal side = std::min(cell.width(), cell.height()) - 6;
        p.drawRoundedRect(QRectF(cell.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), 8, 8);
    }
    if (reply_) {
        paintIcon(p, icons::reply, replyRect(), 18, s.onSurfaceVariant);
        if (showEmoji_) {
            const qreal x = replyRect().right() + kDividerWidth / 2;
            p.fillRect(QRectF(x - 0.5, b.top() + 9, 1, b.height() - 18), s.outlineVariant);
        }
    }
    if (showEmoji_) {
        p.setFont(emojiFont(16));
        p.setPen(s.onSurface);
        for (int i = 0; i < quickReactions().size(); ++i)
            p.drawText(emojiRect(i), Qt::AlignCenter, quickReactions()[i]);
    }
}

void QuickReactions::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each showing starts the fade again, also when the bar returns after its message was scrolled
    // out of view.
    fade_ = 0;
    shownAt_ = Clock::current().nowMs();
    const QEasingCurve curve(QEasingCurve::OutCubic);
    fading_ = Scheduler::current().periodic(kFadeFrame, [this, curve] {
        // Progress comes from the clock and not from counted frames, so late ticks make the fade
        // coarser but not longer. At 110 of 220 ms t is 0.5, which the curve turns into 0.875.
        // Capping t at 1 makes the last tick end at full opacity before the timer stops itself.
        const qreal t = std::min<qreal>(1, qreal(Clock::current().nowMs() - shownAt_) / kFadeTime.count());
        fade_ = curve.valueForProgress(t);
        update();
        if (t >= 1)
            fading_.cancel();
    });
}

void QuickReactions::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (onEnter)
        onEnter();
}

void QuickReactions::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovered(std::nullopt);
    if (onLeave)
        onLeave();
}

// The early return spares a repaint for every move within the same part.
void QuickReactions::setHovered(std::optional<int> part) {
    if (part == hovered_)
        return;
    hovered_ = part;
    setCursor(part ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void QuickReactions::mouseMoveEvent(QMouseEvent* event) {
    setHovered(partAt(event->position()));
    event->accept(); // the list under the bar must not take the bar's moves for its own
}

void QuickReactions::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void QuickReactions::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    // The part under the pointer at release counts, so sliding off the buttons before letting go
    // chooses nothing.
    if (const auto part = partAt(event->position()))
        choose(*part);
}

// Mouse clicks and assistive technology both end here. A part the bar does not show, or one
// without a callback, is ignored.
void QuickReactions::choose(int part) {
    if (part < 0) {
        if (onReply && reply_)
            onReply();
    } else if (onReact && showEmoji_ && part < quickReactions().size()) {
        onReact(quickReactions()[part]);
    }
}

bool QuickReactions::event(QEvent* event) {
    // The buttons wait for their own time before their tooltips show.
    const bool handled = toolTip_.follow(event, [this](QPointF pos) -> std::optional<ToolTipRegion> {
        const auto part = partAt(pos);
        if (!part)
            return std::nullopt;
        const AppLocalizations& l = L10n::current();
        return ToolTipRegion{(*part < 0 ? replyRect() : emojiRect(*part)).toAlignedRect(),
                             *part < 0 ? l.chatReply() : l.chatReactionWith(quickReactions()[*part]),
                             kSlowToolTipDelay};
    });
    // An event the tooltip has handled goes no further; the others reach the usual handlers.
    return handled || QWidget::event(event);
}

// ---- HoverBar
// ------------------------------------------------------------------------------------------------

HoverBar::HoverBar(MessageList* list, std::function<void(const Message&)> onReply,
                   std::function<void(const Message&, const QString&)> onReact)
    : QObject(list)
    , list_(list)
    , onReply_(std::move(onReply))
    , onReact_(std::move(onReact))
    , before_(list->onHoverEntry) {
    // The list has a single listener slot, so the earlier listener, saved in the initialiser
    // above, is called first and keeps working.
    list_->onHoverEntry = [this](std::optional<qsizetype> index) {
        if (before_)
            before_(index);
        hoverEntry(index);
    };
    viewport_ = list_->viewport();
    viewport_->installEventFilter(this);
    connect(list_, &MessageList::positionChanged, this, &HoverBar::place);
}

HoverBar::~HoverBar() {
    // The timers go with the rows; the bar goes with the list.
    rows_.clear();
    // The bar is also a child of the list, which may have deleted it already; the QPointer is null
    // then.
    if (bar_)
        bar_->deleteLater();
}

// Returns a copy, so callers can go on using the message after the bar is gone or the list has
// changed.
std::optional<Message> HoverBar::messageOf(qint64 seq) const {
    const auto index = list_->indexOfSeq(seq);
    if (!index)
        return std::nullopt;
    return list_->entries()[*index].layout->message;
}

bool HoverBar::canReact(const Message& message) {
    return message.kind != u"recalled" && message.kind != u"system";
}

// The index is turned into a seq at once, because timers fire later, when the entry may have
// moved. An index out of range or an entry without a layout counts as no row. Repeated reports of
// the same row stop here, so they do not restart its timers.
void HoverBar::hoverEntry(std::optional<qsizetype> index) {
    std::optional<qint64> seq;
    if (index && *index < list_->entries().size() && list_->entries()[*index].layout)
        seq = list_->entries()[*index].layout->message.seq;
    if (seq == rowSeq_)
        return;
    const auto previous = rowSeq_;
    rowSeq_ = seq;
    if (previous)
        leave(*previous);
    if (seq)
        enter(*seq);
}

bool HoverBar::eventFilter(QObject* watched, QEvent* event) {
    // Back from the bar onto the row the list last reported: the list still holds that row as hovered and
    // reports nothing, so the row is entered anew here.
    // Compared by the pointer kept: while the list goes away its viewport still gets events.
    if (event->type() != QEvent::MouseMove || watched != viewport_ || onBar_ || !rowSeq_)
        return false;
    const auto found = rows_.find(*rowSeq_);
    // A row with a pending hide has been left although its flag is still set, and one already
    // forgotten is not in the map; both must be entered again.
    const bool resting = found != rows_.end() && found->second.hovering && !found->second.hide.active();
    const auto index = list_->indexOfSeq(*rowSeq_);
    if (!resting && index && list_->entryRect(*index).contains(static_cast<QMouseEvent*>(event)->position()))
        enter(*rowSeq_);
    return false;
}

// Cancelling the hide comes before the checks, since returning to the row that owns the bar must
// keep it even though no new bar is needed. A show already pending is left running, so the 400 ms
// count from the first entry.
void HoverBar::enter(qint64 seq) {
    Row& row = rows_[seq];
    row.hide.cancel();
    row.hovering = true;
    const auto message = messageOf(seq);
    if (!message || !canReact(*message) || barSeq_ == seq || row.show.active())
        return;
    row.show = Scheduler::current().singleShot(kShowDelay, [this, seq] {
        const auto found = rows_.find(seq);
        if (found != rows_.end() && found->second.hovering && barSeq_ != seq)
            showBar(seq);
    });
}

// A pointer gone before the show delay ends never gets a bar. The 120 ms before hiding give it
// time to cross the gap to the bar, whose enter cancels this timer. If another row has taken over
// the bar meanwhile, just this row's record is dropped.
void HoverBar::leave(qint64 seq) {
    Row& row = rows_[seq];
    row.show.cancel();
    row.hide = Scheduler::current().singleShot(kHideDelay, [this, seq] {
        if (barSeq_ == seq)
            hideBar();
        forget(seq);
    });
}

void HoverBar::forget(qint64 seq) {
    // An idle row keeps nothing; erasing destroys its (finished) timers.
    const auto found = rows_.find(seq);
    if (found != rows_.end())
        rows_.erase(found);
}

void HoverBar::showBar(qint64 seq) {
    const auto message = messageOf(seq);
    if (!message)
        return;
    // This resets barSeq_, so the new seq must be set after it.
    hideBar();
    barSeq_ = seq;
    auto* bar = new QuickReactions(message->kind != u"sticker", true, list_);
    bar_ = bar;
    // The bar counts as its own row: on it, the row the list still reports (the pointer may have crossed
    // another message on its way) is left.
    bar->onEnter = [this] {
        onBar_ = true;
        if (rowSeq_ && rowSeq_ != barSeq_)
            leave(*rowSeq_);
        if (barSeq_)
            enter(*barSeq_);
    };
    bar->onLeave = [this] {
        onBar_ = false;
        if (barSeq_)
            leave(*barSeq_);
    };
    // The message is fetched first and the bar removed before the callback runs, so whatever the
    // callback opens does not find the bar still there. If the message has left the list, the
    // click just closes the bar.
    bar->onReply = [this, seq] {
        const auto chosen = messageOf(seq);
        hideBar();
        if (chosen && onReply_)
            onReply_(*chosen);
    };
    bar->onReact = [this, seq](const QString& emoji) {
        const auto chosen = messageOf(seq);
        hideBar();
        if (chosen && onReact_)
            onReact_(*chosen, emoji);
    };
    place();
}

void HoverBar::hideBar() {
    barSeq_.reset();
    onBar_ = false;
    if (!bar_)
        return;
    QuickReactions* bar = bar_;
    // The members are cleared before the widget is hidden, so a nested call finds no bar and
    // returns. Deletion is deferred because this can run inside a callback of the bar itself.
    bar_.clear();
    // Hiding sends the bar a leave of its own; it must not count as the pointer leaving the row.
    bar->onEnter = nullptr;
    bar->onLeave = nullptr;
    bar->hide();
    bar->deleteLater();
}

void HoverBar::place() {
    if (!bar_ || !barSeq_)
        return;
    const auto index = list_->indexOfSeq(*barSeq_);
    // A message removed or recalled while its bar is up loses the bar at the next placement.
    if (!index || !canReact(list_->entries()[*index].layout->message)) {
        hideBar();
        return;
    }
    const ListEntry& entry = list_->entries()[*index];
    const QRect viewport = list_->viewport()->geometry();
    const QRectF body = list_->bodyRect(*index);
    const QSizeF size = bar_->box().size();
    const QuickBarPlacement placement =
        placeQuickBar(body, viewport.size(), entry.mine, quickBarWidth(bar_->showsEmoji(), bar_->hasReply()));
    // The body's rectangle is in the viewport's coordinates; the bar lives on the list around it.
    const QRectF box = quickBarRect(body, placement, entry.mine, size).translated(viewport.topLeft());
    const bool onScreen = !body.isEmpty() && body.intersects(QRectF(QPointF(0, 0), viewport.size()));
    // The move comes before showing, so the bar does not appear in an old place. The shadow's
    // width is subtracted to put the box, not the widget's corner, at the computed point.
    bar_->move((box.topLeft() - QPointF(QuickReactions::kShadow, QuickReactions::kShadow)).toPoint());
    // A bar scrolled out of view is hidden but kept with its seq. Testing the hidden state first
    // avoids restarting the fade on every scroll step.
    if (onScreen && bar_->isHidden()) {
        bar_->show();
        bar_->raise();
    } else if (!onScreen && !bar_->isHidden()) {
        bar_->hide();
    }
}

// The painted bar as assistive technology sees it: a tool bar of buttons named as their tooltips.

int QuickReactions::drawnButtonCount() const {
    return (reply_ ? 1 : 0) + (showEmoji_ ? int(quickReactions().size()) : 0);
}

// With a reply button, button 0 becomes part -1 and button 3 becomes emoji 2; without one, the
// numbers are the same.
int QuickReactions::partOfButton(int index) const {
    return reply_ ? index - 1 : index;
}

QString QuickReactions::drawnButtonName(int index) const {
    const int part = partOfButton(index);
    const AppLocalizations& l = L10n::current();
    return part < 0 ? l.chatReply() : l.chatReactionWith(quickReactions()[part]);
}

QRect QuickReactions::drawnButtonRect(int index) const {
    const int part = partOfButton(index);
    return (part < 0 ? replyRect() : emojiRect(part)).toAlignedRect();
}

void QuickReactions::pressDrawnButton(int index) {
    choose(partOfButton(index));
}

} // namespace velmora
