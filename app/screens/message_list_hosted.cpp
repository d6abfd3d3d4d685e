// The widgets that the message list hosts at their entries (poll cards): one per message while the list
// lives, handed every replaced message, placed over the entry's frame while it is in view and hidden
// otherwise, so their own state survives scrolling and updates. Their size goes into the entry, and so into
// the measured heights.

#include "message_list.h"

#include "screens/entry_kind.h"
#include "screens/hosted_item.h"

#include <QEvent>
#include <QPointer>

#include <cmath>

namespace velmora {

void MessageList::host(ListEntry& entry) const {
    if (!entry.layout || !delegate_ || !kindOf(entry).hostsWidget())
        return;
    const Message& m = entry.layout->message;
    auto* self = const_cast<MessageList*>(this);
    const std::pair<QString, qint64> key{m.conversationId, m.seq};
    auto found = hosted_.find(key);
    if (found == hosted_.end() || !found->second.widget) {
        QWidget* widget = delegate_->hostedWidget(entry, self);
        auto* item = dynamic_cast<HostedItem*>(widget);
        if (!item) {
            delete widget;
            return;
        }
        // Above the view's pixels, under the floating buttons and bars.
        widget->hide();
        widget->lower();
        self->viewport()->lower();
        widget->installEventFilter(self);
        found = hosted_.insert_or_assign(key, Hosted{widget, item, m}).first;
    } else if (found->second.message != m) {
        found->second.message = m;
        found->second.item->setMessage(m);
    }
    QWidget* widget = found->second.widget;
    const int width = widget->sizeHint().width();
    entry.hosted = QSizeF(width, widget->heightForWidth(width));
}

QWidget* MessageList::hostedWidget(qint64 seq) const {
    for (const auto& [key, hosted] : hosted_) {
        if (key.second == seq && hosted.widget)
            return hosted.widget;
    }
    return nullptr;
}

void MessageList::placeHosted() {
    if (hosted_.empty())
        return;
    // A list not shown yet is not measured for a guessed width here: its widgets wait for it to be shown.
    const auto range = isVisible() ? visibleRange() : std::nullopt;
    for (auto& [key, hosted] : hosted_) {
        if (!hosted.widget)
            continue;
        bool shown = false;
        if (range) {
            const auto index = indexOfSeq(key.second);
            if (index && *index >= range->first && *index <= range->second && entries_[*index].hosted &&
                entries_[*index].layout->message.conversationId == key.first) {
                const QRectF frame = geometryOf(*index).frame.translated(entryRect(*index).topLeft());
                const QPoint at =
                    viewport()->pos() + QPoint(int(std::round(frame.left())), int(std::round(frame.top())));
                hosted.widget->setGeometry(QRect(at, entries_[*index].hosted->toSize()));
                shown = true;
            }
        }
        hosted.widget->setVisible(shown);
    }
}

void MessageList::hostedResized(QWidget* widget) {
    for (const auto& [key, hosted] : hosted_) {
        if (hosted.widget != widget)
            continue;
        const auto index = indexOfSeq(key.second);
        if (!index || !entries_[*index].hosted)
            return;
        const int width = widget->sizeHint().width();
        const QSizeF size(width, widget->heightForWidth(width));
        if (size == *entries_[*index].hosted)
            return;
        ListEntry entry = entries_[*index];
        entry.hosted = size;
        replaceEntry(*index, std::move(entry));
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
