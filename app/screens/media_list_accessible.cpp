/*
 * Builds the accessibility tree of a painted media list, whose items are no widgets of their own.
 * One interface stands for the viewport and lists the layout places in view; it makes an item
 * interface for a place on demand and keeps its id, so the same place answers with the same
 * object. Item interfaces store no content: they look into the list's layout and messages at each
 * query, and a place that is gone turns invalid. A factory recognises the viewport by a property
 * set on it, and focus is announced from a queued call.
 */
#include "media_list_accessible.h"

#include "l10n.h"
#include "screens/media_screen.h"
#include "screens/screen_kit.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QScrollBar>

namespace velmora {

namespace {

// The list is the parent of its viewport. Gives null for a null viewport and for one that belongs
// to another kind of widget, so callers must test the result.
MediaListView* viewOf(QWidget* viewport) {
    return viewport ? qobject_cast<MediaListView*>(viewport->parentWidget()) : nullptr;
}

// One heading, tile or row, found again by its place in the layout: paging only adds items after the held
// ones and a new width keeps their order, so the place stays the item's own.
class MediaItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    MediaItemAccessible(QWidget* viewport, qsizetype index)
        : viewport_(viewport)
        , index_(index) {}

    // Points into the list's layout and is good only until the next relayout, so it is fetched
    // again for each query and not kept. A destroyed viewport clears the QPointer and gives null.
    const MediaListView::Item* item() const {
        MediaListView* view = viewOf(viewport_);
        if (!view || index_ >= view->items().size())
            return nullptr;
        return &view->items()[index_];
    }
    // Null for headings too, which carry -1 in place of a message index.
    const Message* message() const {
        const MediaListView::Item* i = item();
        if (!i || i->message < 0 || i->message >= viewOf(viewport_)->messages().size())
            return nullptr;
        return &viewOf(viewport_)->messages()[i->message];
    }
    bool loading() const {
        const MediaListView::Item* i = item();
        const Message* m = message();
        return i && m && i->kind == MediaListView::Item::Kind::tile &&
               viewOf(viewport_)->tiles().value(m->seq).loading;
    }

    bool isValid() const override { return item() != nullptr; }
    // With no QObject behind an item, events about it have to be made from the interface itself,
    // as announceMediaFocus does.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return viewport_ ? viewport_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(viewport_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QAccessible::Role role() const override {
        const MediaListView::Item* i = item();
        return i && i->kind == MediaListView::Item::Kind::heading ? QAccessible::Heading
                                                                  : QAccessible::ListItem;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        const MediaListView::Item* i = item();
        if (!i) {
            s.invalid = true;
            return s;
        }
        MediaListView* view = viewOf(viewport_);
        // An interface outlives its time in view: once scrolled away it stays valid and only
        // reports itself invisible.
        if (!view->viewRect(*i).intersects(viewport_->rect()) || !viewport_->isVisible())
            s.invisible = true;
        // A tile whose picture is on its way takes no taps.
        s.busy = loading();
        s.disabled = s.busy;
        if (i->kind != MediaListView::Item::Kind::heading) {
            s.focusable = true;
            // The current item counts as focused only while the list itself has the focus, not
            // when a button on it does.
            s.focused = view->hasFocus() && view->current() == index_;
        }
        return s;
    }
    QString text(QAccessible::Text t) const override {
        const MediaListView::Item* i = item();
        if (!i)
            return {};
        const Message* m = message();
        using Kind = MediaListView::Item::Kind;
        if (t == QAccessible::Name) {
            if (i->kind == Kind::heading || i->kind == Kind::link)
                return i->text;
            return m && m->file ? m->file->name : QString();
        }
        if (t == QAccessible::Description && m) {
            if (i->kind == Kind::link)
                return m->senderName;
            if (m->file)
                return L10n::current().mediaFileLine(formatFileSize(m->file->sizeBytes), m->senderName);
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const MediaListView::Item* i = item();
        if (!i)
            return {};
        // Cut to the part in view: in a viewport 400 high, a row at 380 that is 50 high is
        // reported 20 high. Out of view the size is empty.
        const QRect local = viewOf(viewport_)->viewRect(*i).intersected(viewport_->rect());
        return QRect(viewport_->mapToGlobal(local.topLeft()), local.size());
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override {
        const MediaListView::Item* i = item();
        if (!i || i->kind == MediaListView::Item::Kind::heading || loading())
            return {};
        return {pressAction()};
    }
    void doAction(const QString& name) override {
        // Asking actionNames again refuses headings and tiles that began loading meanwhile, and
        // proves that item() is not null. The tap takes content coordinates, hence the item's own
        // rect and not the scrolled one.
        if (name == pressAction() && !actionNames().isEmpty())
            viewOf(viewport_)->tapAt(item()->rect.center());
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QWidget> viewport_;
    qsizetype index_;
};

// The viewport: the items in view in reading order, then the widgets on it (the More or Retry button).
class MediaAreaAccessible : public QAccessibleWidget {
public:
    explicit MediaAreaAccessible(QWidget* viewport)
        : QAccessibleWidget(viewport, QAccessible::List) {}
    ~MediaAreaAccessible() override {
        // The item interfaces were handed to Qt's registry, which owns them; they are removed
        // together with the viewport's interface.
        for (QAccessible::Id id : std::as_const(items_))
            QAccessible::deleteAccessibleInterface(id);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && viewOf(widget()))
            return viewOf(widget())->accessibleName();
        return QAccessibleWidget::text(t);
    }

    // The layout places of the items in view.
    QList<qsizetype> shown() const {
        QList<qsizetype> out;
        MediaListView* view = viewOf(widget());
        if (!view)
            return out;
        const QRect area = widget()->rect();
        const QList<MediaListView::Item>& items = view->items();
        const int top = view->verticalScrollBar()->value();
        // The binary search relies on bottoms that never decrease along the layout; tiles of one
        // line share theirs. It lands on the first item that ends at or below the top of the view.
        auto first = std::lower_bound(items.cbegin(), items.cend(), top,
                                      [](const auto& item, int y) { return item.rect.bottom() < y; });
        for (auto it = first; it != items.cend() && it->rect.top() <= top + area.height(); ++it) {
            // The loop's bound is one pixel generous: with the view at 100 and 400 high, an item
            // starting at 500 enters the loop, but its view position 400 lies outside 0 to 399.
            if (view->viewRect(*it).intersects(area))
                out.append(it - items.cbegin());
        }
        return out;
    }

    // Items come first and child widgets after them; child and indexOfChild count in the same
    // order. The number follows the scroll position, so an index holds only until the list moves.
    int childCount() const override { return int(shown().size()) + QAccessibleWidget::childCount(); }

    QAccessibleInterface* child(int index) const override {
        const QList<qsizetype> places = shown();
        if (index < 0)
            return nullptr;
        // With 5 items in view, index 4 is the last item and index 5 is widget child 0.
        if (index < places.size())
            return itemAt(places[index]);
        return QAccessibleWidget::child(index - int(places.size()));
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        const QList<qsizetype> places = shown();
        for (int i = 0; i < places.size(); ++i) {
            // Compares only with interfaces already made, so asking for an index creates none.
            if (const auto found = items_.constFind(places[i]);
                found != items_.constEnd() && QAccessible::accessibleInterface(*found) == child)
                return i;
        }
        const int widgetIndex = QAccessibleWidget::indexOfChild(child);
        return widgetIndex < 0 ? -1 : int(places.size()) + widgetIndex;
    }

    // Compares in screen coordinates, as the children's rects are; the first match in child order
    // wins.
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface* c = child(i);
            if (c && c->rect().contains(x, y))
                return c;
        }
        return nullptr;
    }

    // The item at a place in the layout.
    QAccessibleInterface* itemAt(qsizetype place) const {
        // A remembered id may no longer lead to an interface. Then a new one is made and its id
        // replaces the old entry.
        if (const auto found = items_.constFind(place); found != items_.constEnd()) {
            if (QAccessibleInterface* item = QAccessible::accessibleInterface(*found))
                return item;
        }
        auto* item = new MediaItemAccessible(widget(), place);
        items_.insert(place, QAccessible::registerAccessibleInterface(item));
        return item;
    }

private:
    // Filled from const queries, hence mutable. Maps a layout place to the id its interface was
    // registered under.
    mutable QHash<qsizetype, QAccessible::Id> items_;
};

constexpr char kMediaListMarker[] = "velmoraMediaList";

// Qt offers objects of other kinds here as well; null leaves them to the other factories.
QAccessibleInterface* mediaListAccessible(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !widget->property(kMediaListMarker).toBool() || !viewOf(widget))
        return nullptr;
    return new MediaAreaAccessible(widget);
}

} // namespace

void announceMediaFocus(MediaListView* view) {
    // After the list's own focus notice, which the focus brings after its focus event: the item is what
    // has the focus.
    QMetaObject::invokeMethod(
        view,
        [view] {
            // Read when the call is delivered, not when it was queued: by then the focus may have
            // moved on or the current item changed. With the view as context, the call is dropped
            // if the view is destroyed first.
            const qsizetype place = view->current();
            if (!view->hasFocus() || place < 0 || !QAccessible::isActive())
                return;
            auto* area =
                dynamic_cast<MediaAreaAccessible*>(QAccessible::queryAccessibleInterface(view->viewport()));
            // Only places in view are children of the area, so a current item scrolled out of view
            // is not announced.
            if (!area || !area->shown().contains(place))
                return;
            QAccessibleEvent event(area->itemAt(place), QAccessible::Focus);
            QAccessible::updateAccessibility(&event);
        },
        Qt::QueuedConnection);
}

void makeMediaListAccessible(MediaListView* view) {
    // The static's initialiser runs once per process, so the factory is installed a single time
    // however many lists are built.
    static const bool installed = [] {
        QAccessible::installFactory(mediaListAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    QWidget* viewport = view->viewport();
    viewport->setProperty(kMediaListMarker, true);
    // An interface made for the viewport before it was marked is dropped; the next query asks the factory.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(viewport))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

} // namespace velmora
