/*
 * Keeps one chosen entry of the message list, and optionally one of its actions, for the keyboard,
 * and draws a ring over it. The choice is held as the entry's key, because indexes shift when
 * entries come and go; lastIndex_ is a hint for finding it again and the place to fall back on
 * when it has left. Key presses pass through the event filter before the list sees them and mostly
 * end in choose(). Focus entering a hosted widget moves the choice through focusMoved(), and the
 * list's positionChanged runs follow(), which repairs the choice and moves the ring.
 */
#include "screens/message_list_keys.h"

#include "app_theme.h"
#include "screens/message_list.h"
#include "screens/message_list_actions.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

namespace velmora {

// The ring around the chosen entry or action, over the painted list; it takes no input.
class KeyRing : public QWidget {
public:
    static constexpr int kWidth = 2;
    static constexpr int kMargin = 3;

    explicit KeyRing(QWidget* viewport)
        : QWidget(viewport) {
        setObjectName(QStringLiteral("keyRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

    // Rings `rect` (viewport coordinates) with the margin outside it.
    void ring(const QRectF& rect) {
        // The rectangle is rounded outward first, so the margin is never less than kMargin. An
        // area 20 high becomes 26 high with radius 13, a full pill; one 60 high becomes 66 and is
        // held at radius 14.
        const QRect outer = rect.toAlignedRect().adjusted(-kMargin, -kMargin, kMargin, kMargin);
        radius_ = std::min<qreal>(outer.height() / 2.0, 14);
        setGeometry(outer);
        // Hosted widgets are children of the same viewport, and one created after the ring would
        // otherwise lie over it.
        raise();
        show();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(themeOf(this).scheme.primary, kWidth));
        p.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so the path is drawn half a pen width inside; on the
        // widget's edge the outer half of the stroke would be cut off.
        const qreal half = kWidth / 2.0;
        p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), radius_, radius_);
    }

private:
    qreal radius_ = 8;
};

MessageListKeys::MessageListKeys(MessageList* list)
    : QObject(list)
    , list_(list) {
    setObjectName(QStringLiteral("messageListKeys"));
    list->installEventFilter(this);
    connect(list, &MessageList::positionChanged, this, &MessageListKeys::follow);
    // Focus moving into a hosted widget's control sends no event to the list that tells which
    // control it was, so the whole application's focus changes are watched and focusMoved() drops
    // those outside the list.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { focusMoved(now); });
}

MessageListKeys::~MessageListKeys() = default;

MessageListKeys* MessageListKeys::of(const MessageList* list) {
    return list ? list->findChild<MessageListKeys*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// Finds the chosen key's present index. None means no choice, or a chosen entry that has left the
// list and that follow() has not replaced yet.
std::optional<qsizetype> MessageListKeys::entry() const {
    if (key_.isEmpty())
        return std::nullopt;
    const QList<ListEntry>& entries = list_->entries();
    // Most often where it was last.
    if (lastIndex_ < entries.size() && entries[lastIndex_].key() == key_)
        return lastIndex_;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries[i].key() == key_)
            return i;
    }
    return std::nullopt;
}

// The index is clamped to the list, but the action is taken as given: callers check it against the
// entry's actions.
void MessageListKeys::choose(qsizetype index, std::optional<int> action) {
    const QList<ListEntry>& entries = list_->entries();
    if (entries.isEmpty()) {
        key_.clear();
        action_.reset();
        placeRing();
        emit choiceChanged();
        return;
    }
    index = std::clamp<qsizetype>(index, 0, entries.size() - 1);
    // Read before key_ changes, since it tells the direction of the move for the scroll below.
    const auto before = entry();
    key_ = entries[index].key();
    lastIndex_ = index;
    action_ = action;
    // Into view: an older entry at the upper edge, a newer one at the lower edge.
    const QRectF rect = list_->entryRect(index);
    const QRectF view = list_->viewport()->rect();
    if (rect.top() < view.top() || rect.bottom() > view.bottom())
        list_->scrollToIndex(index, before && index > *before ? 1.0 : 0.0);
    // Only after the scroll, as the entry's rectangle depends on the list's offset.
    placeRing();
    emit choiceChanged();
}

bool MessageListKeys::eventFilter(QObject* watched, QEvent* event) {
    if (watched != list_)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
        // A key comes here from a hosted widget's control too, when the control leaves it alone.
        if (list_->hostedKeyOf(QApplication::focusWidget()))
            return hostedKey(static_cast<QKeyEvent*>(event));
        return key(static_cast<QKeyEvent*>(event));
    // placeRing() asks for the focus itself, so both events share one path, and the list still
    // receives them.
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        placeRing();
        break;
    default:
        break;
    }
    return false;
}

bool MessageListKeys::key(QKeyEvent* event) {
    const QList<ListEntry>& entries = list_->entries();
    if (entries.isEmpty())
        return false;
    const auto current = entry();
    const int key = event->key();
    // Shift is not counted here, because Shift+F10 must get through to the menu; the other keys
    // refuse it further down.
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (!current) {
        // The first key chooses the newest entry in view.
        if (plain &&
            (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right)) {
            // The range's first index is the newest entry in view, as index 0 is the newest of
            // all.
            const auto range = list_->visibleRange();
            choose(range ? range->first : 0);
            return true;
        }
        return false;
    }
    const qsizetype index = *current;
    if (key == Qt::Key_Menu || (key == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        const QList<EntryAction> actions = entryActions(*list_, index);
        std::optional<HitRegion> hit;
        if (action_ && *action_ < actions.size())
            hit = actions[*action_].hit;
        openEntryMenu(*list_, index, hit);
        return true;
    }
    if (!plain || (event->modifiers() & Qt::ShiftModifier))
        return false;
    switch (key) {
    case Qt::Key_Up:
        // Older entries have higher indexes.
        if (index + 1 < entries.size())
            choose(index + 1);
        // Consumed at the oldest entry too, so the list does not act on the key.
        return true;
    case Qt::Key_Down:
        if (index > 0)
            choose(index - 1);
        return true;
    case Qt::Key_Right: {
        const qsizetype count = entryActions(*list_, index).size();
        // With three actions, Right goes from the entry to 0, 1 and 2 and then stays; Left goes
        // back the same way and from 0 to the entry itself.
        const int next = action_ ? *action_ + 1 : 0;
        if (next < count)
            choose(index, next);
        return true;
    }
    case Qt::Key_Left:
        if (action_)
            choose(index, *action_ > 0 ? std::optional<int>(*action_ - 1) : std::nullopt);
        return true;
    case Qt::Key_Escape:
        if (!action_)
            return false;
        choose(index);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: {
        // Asked for anew, since the entry's actions may have become fewer since one was chosen.
        const QList<EntryAction> actions = entryActions(*list_, index);
        if (!action_ || *action_ >= actions.size())
            return false;
        runEntryAction(*list_, index, actions[*action_].hit);
        return true;
    }
    default:
        return false;
    }
}

bool MessageListKeys::hostedKey(QKeyEvent* event) {
    const auto key = list_->hostedKeyOf(QApplication::focusWidget());
    if (!key || event->key() != Qt::Key_Escape || event->modifiers() != Qt::NoModifier)
        return false;
    // Out of the card, back to its entry.
    if (const auto index = list_->indexOfKey(*key)) {
        key_ = *key;
        lastIndex_ = *index;
        action_.reset();
    }
    list_->setFocus(Qt::OtherFocusReason);
    emit choiceChanged();
    return true;
}

void MessageListKeys::focusMoved(QWidget* now) {
    const auto key = list_->hostedKeyOf(now);
    if (!key)
        return;
    // The entry of the card the keyboard is in is the chosen one: Shift+Tab or Escape back to the list
    // goes on from there.
    const auto index = list_->indexOfKey(*key);
    if (!index)
        return;
    key_ = *key;
    lastIndex_ = *index;
    action_.reset();
    list_->scrollToShow(now);
    // The control has the focus now and not the list, so this hides the ring.
    placeRing();
    emit choiceChanged();
}

void MessageListKeys::follow() {
    if (key_.isEmpty())
        return;
    if (const auto index = entry()) {
        lastIndex_ = *index;
        // If three actions shrink to one, a chosen action 2 becomes 0; with none left the entry
        // itself stays chosen.
        const qsizetype count = entryActions(*list_, *index).size();
        if (action_ && *action_ >= count)
            action_ = count > 0 ? std::optional<int>(int(count - 1)) : std::nullopt;
        placeRing();
        return;
    }
    // The entry left the list (a discarded send, a recalled message): the one now at its place.
    if (list_->entries().isEmpty()) {
        key_.clear();
        action_.reset();
        placeRing();
        emit choiceChanged();
        return;
    }
    // Removing entry 2 moves the next older one to index 2, which is then chosen; if the oldest of
    // five leaves, 4 is held to 3.
    const qsizetype index = std::min(lastIndex_, list_->entries().size() - 1);
    key_ = list_->entries()[index].key();
    lastIndex_ = index;
    action_.reset();
    placeRing();
    emit choiceChanged();
}

void MessageListKeys::placeRing() {
    const auto index = entry();
    if (!index || !list_->hasFocus()) {
        if (ring_)
            ring_->hide();
        return;
    }
    if (!ring_)
        ring_ = new KeyRing(list_->viewport());
    const QRectF entryRect = list_->entryRect(*index);
    QRectF rect;
    if (action_) {
        const QList<EntryAction> actions = entryActions(*list_, *index);
        if (*action_ < actions.size())
            rect = actions[*action_].hit.rect.translated(entryRect.topLeft());
    }
    // Without a chosen action, or when it is no longer among the entry's actions, the ring goes
    // around the entry's body.
    if (rect.isEmpty())
        rect = entryBodyRect(*list_, *index);
    ring_->ring(rect);
}

} // namespace velmora
