// The widgets that the message list hosts over its entries (a voice message's player, a poll's or a game's
// card): one per entry while the entry stays of a kind that hosts one, told of every replaced entry and of
// another style, placed over the entry's hosted part while it is in view and hidden otherwise, so their own
// state (a playing message, picks, a vote in flight) survives scrolling and updates. They are children of
// the viewport: a wheel turn, a secondary press or a move that they leave alone reaches the list as if it
// were over the entry. Their size goes into the entry, and so into the measured heights. Their controls
// stand in the window's focus chain right after the list, in reading order.

#include "message_list.h"

#include "screens/entry_kinds.h"
#include "screens/keyboard_focus.h"

#include <QEvent>
#include <QPointer>

#include <algorithm>

namespace velmora {

QWidget* MessageListDelegate::hostedWidget(const ListEntry&, QWidget*) {
    return nullptr;
}

void MessageListDelegate::hostedEntryChanged(QWidget*, const ListEntry&) {}

void MessageList::host(ListEntry& entry) const {
    if (!entry.layout || !delegate_)
        return;
    const QString key = entry.key();
    auto found = hosted_.find(key);
    if (!kindOf(entry).hostsWidget()) {
        // A message recalled or replaced by one of another kind no longer has its widget.
        if (found != hosted_.end()) {
            delete found->widget.data();
            hosted_.erase(found);
        }
        return;
    }
    // The size noted last time is no news of the entry.
    entry.hosted.reset();
    const size_t revision = entry.revision();
    if (found == hosted_.end() || !found->widget) {
        auto* self = const_cast<MessageList*>(this);
        QWidget* widget = delegate_->hostedWidget(entry, self->viewport());
        if (!widget)
            return;
        widget->hide();
        widget->installEventFilter(self);
        found = hosted_.insert(key, Hosted{widget, revision, entry.layout->message, style_.id});
        queueFocusOrder();
    } else if (found->revision != revision || found->message != entry.layout->message) {
        found->revision = revision;
        found->message = entry.layout->message;
        found->style = style_.id;
        delegate_->hostedEntryChanged(found->widget, entry);
    }
    QWidget* widget = found->widget;
    const int width = widget->sizeHint().width();
    entry.hosted = QSizeF(width, widget->hasHeightForWidth() ? widget->heightForWidth(width)
                                                             : widget->sizeHint().height());
}

QWidget* MessageList::hosted(const QString& key) const {
    const auto found = hosted_.constFind(key);
    return found == hosted_.constEnd() ? nullptr : found->widget.data();
}

std::optional<QString> MessageList::hostedKeyOf(const QWidget* widget) const {
    if (!widget || !viewport()->isAncestorOf(widget))
        return std::nullopt;
    for (auto it = hosted_.cbegin(); it != hosted_.cend(); ++it) {
        if (it->widget && (it->widget == widget || it->widget->isAncestorOf(widget)))
            return it.key();
    }
    return std::nullopt;
}

void MessageList::scrollToShow(const QWidget* widget) {
    if (!widget || !viewport()->isAncestorOf(widget))
        return;
    const QRect rect(widget->mapTo(viewport(), QPoint(0, 0)), widget->size());
    const QRect view = viewport()->rect();
    // A larger offset moves the entries down.
    if (rect.top() < view.top())
        setOffset(offset() + view.top() - rect.top());
    else if (rect.bottom() > view.bottom())
        setOffset(offset() - std::min(rect.bottom() - view.bottom(), rect.top() - view.top()));
}

void MessageList::queueFocusOrder() const {
    if (focusOrderQueued_)
        return;
    focusOrderQueued_ = true;
    auto* self = const_cast<MessageList*>(this);
    QMetaObject::invokeMethod(
        self, [self] { self->orderHostedFocus(); }, Qt::QueuedConnection);
}

void MessageList::orderHostedFocus() {
    focusOrderQueued_ = false;
    // Right after the list, the oldest entry's first: Tab goes from the list through the controls of the
    // widgets in view, top to bottom, and on to what follows the list; Shift+Tab comes back the same way.
    // Widgets out of view are hidden, so Tab passes them by.
    QWidget* previous = this;
    for (qsizetype i = entries_.size() - 1; i >= 0; --i) {
        const auto found = hosted_.constFind(entries_[i].key());
        if (found == hosted_.constEnd() || !found->widget)
            continue;
        for (QWidget* stop : hostedTabStops(found->widget)) {
            QWidget::setTabOrder(previous, stop);
            previous = stop;
        }
    }
}

void MessageList::placeHosted() {
    if (hosted_.isEmpty())
        return;
    QSet<QString> placed;
    // A list not shown yet is not measured for a guessed width here: its widgets wait for it to be shown.
    const auto range = isVisible() ? visibleRange() : std::nullopt;
    for (qsizetype i = range ? range->first : 0; range && i <= range->second; ++i) {
        const ListEntry& entry = entries_[i];
        const QString key = entry.key();
        const auto found = hosted_.find(key);
        if (found == hosted_.end() || !found->widget)
            continue;
        const PartRect* part = geometryOf(i).part(EntryPart::hosted);
        if (!part)
            continue;
        if (found->style != style_.id) {
            // Another theme or text size: colours and fonts the widget was handed follow it.
            found->style = style_.id;
            delegate_->hostedEntryChanged(found->widget, entry);
        }
        const QRect place = part->rect.translated(entryRect(i).topLeft()).toAlignedRect();
        if (found->widget->geometry() != place)
            found->widget->setGeometry(place);
        if (!found->widget->isVisible())
            found->widget->show();
        placed.insert(key);
    }
    // Out of view: hidden, not destroyed, so what it holds (a playing voice message) goes on.
    for (auto it = hosted_.begin(); it != hosted_.end(); ++it) {
        if (it->widget && !placed.contains(it.key()) && it->widget->isVisible())
            it->widget->hide();
    }
}

void MessageList::hostedResized(QWidget* widget) {
    for (auto it = hosted_.cbegin(); it != hosted_.cend(); ++it) {
        if (it->widget != widget)
            continue;
        const auto index = indexOfKey(it.key());
        if (!index || !entries_[*index].hosted)
            return;
        const int width = widget->sizeHint().width();
        const QSizeF size(width, widget->hasHeightForWidth() ? widget->heightForWidth(width)
                                                             : widget->sizeHint().height());
        if (size == *entries_[*index].hosted)
            return;
        // host() notes the new size as it takes the entry again.
        replaceEntry(*index, entries_[*index]);
        return;
    }
}

bool MessageList::eventFilter(QObject* watched, QEvent* event) {
    // A hosted widget whose content changed (an option added, another language) asks for a new layout; one
    // shown for the first time takes its style's fonts, which no layout request may tell while it was
    // hidden. Its size is looked at once the event is over.
    switch (event->type()) {
    case QEvent::LayoutRequest:
    case QEvent::Show:
    case QEvent::FontChange:
    case QEvent::StyleChange:
        // Its controls may have changed too (a card that made its body again, an added option).
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
            queueFocusOrder();
        if (watched->isWidgetType()) {
            QMetaObject::invokeMethod(
                this,
                [this, widget = QPointer<QWidget>(static_cast<QWidget*>(watched))] {
                    if (widget)
                        hostedResized(widget);
                },
                Qt::QueuedConnection);
        }
        break;
    default:
        break;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

} // namespace velmora
