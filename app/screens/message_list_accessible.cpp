// The painted message list as assistive technology sees it: a list whose items are the entries in view,
// each named by its sender and text, with the quote and the reactions as its description; an entry's
// actions (resend, a link, the readers) are its actions and its buttons, and follow the keyboard's choice;
// a widget shown over an entry (a voice message's player) is the entry's last child.

#include "message_list_accessible.h"

#include "l10n.h"
#include "screens/entry_kinds.h"
#include "screens/message_list.h"
#include "screens/message_list_actions.h"
#include "screens/message_list_keys.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QScrollBar>

namespace velmora {

namespace {

class EntryAccessible;

// The child of an item whose rectangle holds a screen point.
QAccessibleInterface* childContaining(const QAccessibleInterface& item, int x, int y) {
    for (int i = 0; i < item.childCount(); ++i) {
        QAccessibleInterface* c = item.child(i);
        if (c && c->rect().contains(x, y))
            return c;
    }
    return nullptr;
}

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

    QAccessibleInterface* childAt(int x, int y) const override { return childContaining(*this, x, y); }

    // The item of the entry with this key (made on first asking).
    QAccessibleInterface* itemFor(const QString& key) const;

private:
    mutable QHash<QString, QAccessible::Id> items_;
};

// One of an entry's actions, as a button: found again by the entry's key and its place among the actions.
class RegionAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RegionAccessible(const EntryAccessible* entry, int action)
        : entry_(entry)
        , action_(action) {}

    std::optional<EntryAction> found() const;

    bool isValid() const override { return found().has_value(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override {
        const auto a = found();
        return a && t == QAccessible::Name ? a->name : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    const EntryAccessible* entry_;
    int action_;
};

// One entry, found again by its key: the list re-sorts as messages arrive.
class EntryAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    EntryAccessible(const ListAccessible* parent, QWidget* viewport, QString key)
        : parent_(parent)
        , viewport_(viewport)
        , key_(std::move(key)) {}
    ~EntryAccessible() override {
        for (QAccessible::Id id : std::as_const(regions_))
            QAccessible::deleteAccessibleInterface(id);
    }

    std::optional<qsizetype> index() const {
        MessageList* l = viewport_ ? qobject_cast<MessageList*>(viewport_->parentWidget()) : nullptr;
        if (!l)
            return std::nullopt;
        const QList<ListEntry>& entries = l->entries();
        // Where it was found last, unless entries came or went before it.
        if (lastIndex_ < entries.size() && entries[lastIndex_].key() == key_)
            return lastIndex_;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (entries[i].key() == key_) {
                lastIndex_ = i;
                return i;
            }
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
    // A screen reader asks many questions of an entry at once (its children, their names, states and
    // places): the entry is laid out for its actions once, and again only when it, the list's width or its
    // style changed.
    QList<EntryAction> actions() const {
        const auto i = index();
        if (!i)
            return {};
        MessageList* l = list();
        const ListEntry& entry = l->entries()[*i];
        const Laid now{entry.revision(), l->entryRect(*i).width(), l->style().id, L10n::language()};
        if (!laid_ || !(laid_->first == now)) {
            QList<EntryAction> actions = entryActions(*l, *i);
            laid_.emplace(now, std::move(actions));
        }
        return laid_->second;
    }
    // The widget the list shows over the entry (a voice message's player, a card), while it shows: the
    // entry's last child, after its actions, so its controls are reached from the entry they belong to.
    QWidget* hostedShown() const {
        if (!index())
            return nullptr;
        QWidget* widget = list()->hosted(key_);
        return widget && widget->isVisible() ? widget : nullptr;
    }
    QAccessibleInterface* child(int index) const override {
        const int actionCount = int(actions().size());
        if (index < 0 || index >= childCount())
            return nullptr;
        if (index == actionCount)
            return QAccessible::queryAccessibleInterface(hostedShown());
        while (regions_.size() <= index) {
            auto* region = new RegionAccessible(this, int(regions_.size()));
            regions_.append(QAccessible::registerAccessibleInterface(region));
        }
        return QAccessible::accessibleInterface(regions_[index]);
    }
    int childCount() const override { return int(actions().size()) + (hostedShown() ? 1 : 0); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const int actionCount = int(actions().size());
        for (int i = 0; i < regions_.size() && i < actionCount; ++i) {
            if (QAccessible::accessibleInterface(regions_[i]) == child)
                return i;
        }
        if (QWidget* hosted = hostedShown(); hosted && child && child->object() == hosted)
            return actionCount;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override { return childContaining(*this, x, y); }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        s.focusable = true;
        const auto i = index();
        if (!i || !list()->visibleRange() || *i < list()->visibleRange()->first ||
            *i > list()->visibleRange()->second)
            s.invisible = true;
        if (const MessageListKeys* keys = i ? MessageListKeys::of(list()) : nullptr)
            s.focused = list()->hasFocus() && keys->entry() == i && !keys->action();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    // Every action of the entry by its name, and its menu.
    QStringList actionNames() const override {
        QStringList names;
        for (const EntryAction& a : actions())
            names.append(a.name);
        if (index())
            names.append(showMenuAction());
        return names;
    }
    void doAction(const QString& name) override {
        const auto i = index();
        if (!i)
            return;
        if (name == showMenuAction()) {
            openEntryMenu(*list(), *i);
            return;
        }
        for (const EntryAction& a : actions()) {
            if (a.name == name) {
                runEntryAction(*list(), *i, a.hit);
                return;
            }
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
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
    struct Laid {
        size_t revision = 0;
        qreal width = 0;
        int style = 0;
        QString language; // the names are in it
        bool operator==(const Laid&) const = default;
    };
    const ListAccessible* parent_;
    QPointer<QWidget> viewport_;
    QString key_;
    mutable QList<QAccessible::Id> regions_;
    mutable qsizetype lastIndex_ = 0;
    mutable std::optional<std::pair<Laid, QList<EntryAction>>> laid_;
};

std::optional<EntryAction> RegionAccessible::found() const {
    const QList<EntryAction> actions = entry_->actions();
    if (action_ >= actions.size())
        return std::nullopt;
    return actions[action_];
}

QWindow* RegionAccessible::window() const {
    return entry_->window();
}

QAccessibleInterface* RegionAccessible::parent() const {
    return const_cast<EntryAccessible*>(entry_);
}

QAccessible::State RegionAccessible::state() const {
    QAccessible::State s = entry_->state();
    s.readOnly = false;
    s.focused = false;
    if (const MessageListKeys* keys = MessageListKeys::of(entry_->list()))
        s.focused =
            entry_->list()->hasFocus() && keys->entry() == entry_->index() && keys->action() == action_;
    return s;
}

QRect RegionAccessible::rect() const {
    const auto a = found();
    const auto i = entry_->index();
    if (!a || !i)
        return {};
    const QRect local = a->hit.rect.translated(entry_->list()->entryRect(*i).topLeft()).toAlignedRect();
    QWidget* viewport = entry_->list()->viewport();
    return QRect(viewport->mapToGlobal(local.intersected(viewport->rect()).topLeft()), local.size());
}

void RegionAccessible::doAction(const QString& name) {
    const auto a = found();
    const auto i = entry_->index();
    if (a && i && name == pressAction())
        runEntryAction(*entry_->list(), *i, a->hit);
}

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

constexpr char kMessageListMarker[] = "velmoraMessageList";

QAccessibleInterface* messageListAccessible(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !widget->property(kMessageListMarker).toBool())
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
    list->setProperty(kMessageListMarker, true);
    forgetInterface(list);
    list->viewport()->setProperty(kMessageListMarker, true);
    forgetInterface(list->viewport());
    if (!MessageListKeys::of(list)) {
        auto* keys = new MessageListKeys(list);
        // What the keyboard chooses is what a screen reader reads out.
        QObject::connect(keys, &MessageListKeys::choiceChanged, list, [list, keys] {
            const auto index = keys->entry();
            if (!QAccessible::isActive() || !index || !list->hasFocus())
                return;
            auto* area =
                dynamic_cast<ListAccessible*>(QAccessible::queryAccessibleInterface(list->viewport()));
            if (!area)
                return;
            QAccessibleInterface* item = area->itemFor(list->entries()[*index].key());
            QAccessibleInterface* chosen = keys->action() ? item->child(*keys->action()) : item;
            if (chosen) {
                QAccessibleEvent event(chosen, QAccessible::Focus);
                QAccessible::updateAccessibility(&event);
            }
        });
    }
}

} // namespace velmora
