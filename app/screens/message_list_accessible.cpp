// The painted message list as assistive technology sees it: a list whose items are the entries in view,
// each named by its sender and text, with the quote and the reactions as its description.

#include "message_list_accessible.h"

#include "screens/entry_kind.h"
#include "screens/message_list.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QScrollBar>

namespace velmora {

namespace {

class EntryAccessible;

// The viewport of the list: a list of the entries in view, newest last (reading order).
class ListAccessible : public QAccessibleWidget {
public:
    explicit ListAccessible(QWidget* viewport)
        : QAccessibleWidget(viewport, QAccessible::List) {}
    ~ListAccessible() override {
        for (QAccessible::Id id : std::as_const(items_))
            QAccessible::deleteAccessibleInterface(id);
    }

    MessageList* list() const { return qobject_cast<MessageList*>(widget()->parentWidget()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && list())
            return list()->accessibleName();
        return QAccessibleWidget::text(t);
    }

    // Entries in view, oldest first.
    QList<qsizetype> shown() const {
        QList<qsizetype> out;
        MessageList* l = list();
        if (!l)
            return out;
        if (const auto range = l->visibleRange()) {
            for (qsizetype i = range->second; i >= range->first; --i) {
                if (i < l->entries().size())
                    out.append(i);
            }
        }
        return out;
    }

    int childCount() const override { return int(shown().size()); }

    QAccessibleInterface* child(int index) const override {
        const QList<qsizetype> entries = shown();
        if (index < 0 || index >= entries.size())
            return nullptr;
        return itemFor(list()->entries()[entries[index]].key());
    }

    int indexOfChild(const QAccessibleInterface* child) const override;

    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface* c = child(i);
            if (c && c->rect().contains(x, y))
                return c;
        }
        return nullptr;
    }

private:
    QAccessibleInterface* itemFor(const QString& key) const;
    mutable QHash<QString, QAccessible::Id> items_;
};

// One entry, found again by its key: the list re-sorts as messages arrive.
class EntryAccessible : public QAccessibleInterface {
public:
    EntryAccessible(const ListAccessible* parent, QWidget* viewport, QString key)
        : parent_(parent)
        , viewport_(viewport)
        , key_(std::move(key)) {}

    std::optional<qsizetype> index() const {
        MessageList* l = viewport_ ? qobject_cast<MessageList*>(viewport_->parentWidget()) : nullptr;
        if (!l)
            return std::nullopt;
        const QList<ListEntry>& entries = l->entries();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (entries[i].key() == key_)
                return i;
        }
        return std::nullopt;
    }
    MessageList* list() const {
        return viewport_ ? qobject_cast<MessageList*>(viewport_->parentWidget()) : nullptr;
    }

    bool isValid() const override { return viewport_ && index(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return viewport_ ? viewport_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(viewport_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        const auto i = index();
        if (!i || !list()->visibleRange() || *i < list()->visibleRange()->first ||
            *i > list()->visibleRange()->second)
            s.invisible = true;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        const auto i = index();
        if (!i)
            return {};
        const ListEntry& e = list()->entries()[*i];
        if (t == QAccessible::Name)
            return kindOf(e).accessibleName(e);
        if (t == QAccessible::Description)
            return kindOf(e).accessibleDescription(e);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const auto i = index();
        if (!i)
            return {};
        const QRect local = list()->entryRect(*i).toAlignedRect().intersected(viewport_->rect());
        return QRect(viewport_->mapToGlobal(local.topLeft()), local.size());
    }

private:
    const ListAccessible* parent_;
    QPointer<QWidget> viewport_;
    QString key_;
};

int ListAccessible::indexOfChild(const QAccessibleInterface* child) const {
    for (int i = 0; i < childCount(); ++i) {
        if (this->child(i) == child)
            return i;
    }
    return -1;
}

QAccessibleInterface* ListAccessible::itemFor(const QString& key) const {
    if (const auto found = items_.constFind(key); found != items_.constEnd()) {
        if (QAccessibleInterface* item = QAccessible::accessibleInterface(*found))
            return item;
    }
    auto* item = new EntryAccessible(this, widget(), key);
    items_.insert(key, QAccessible::registerAccessibleInterface(item));
    return item;
}

constexpr char kMarker[] = "velmoraMessageList";

QAccessibleInterface* messageListAccessible(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !widget->property(kMarker).toBool())
        return nullptr;
    // The list itself offers every child widget, not only the scroll area's parts: the buttons and the
    // bar that float over the messages are its children too.
    if (qobject_cast<MessageList*>(widget))
        return new QAccessibleWidget(widget, QAccessible::Client);
    if (qobject_cast<MessageList*>(widget->parentWidget()))
        return new ListAccessible(widget);
    return nullptr;
}

// Drops an interface made for the widget before it was marked; the next query asks the factory.
void forgetInterface(QWidget* widget) {
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

} // namespace

void makeMessageListAccessible(MessageList* list) {
    static const bool installed = [] {
        QAccessible::installFactory(messageListAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    // The scroll area's construction may already have made plain interfaces for the list and its viewport.
    list->setProperty(kMarker, true);
    forgetInterface(list);
    list->viewport()->setProperty(kMarker, true);
    forgetInterface(list->viewport());
}

} // namespace velmora
