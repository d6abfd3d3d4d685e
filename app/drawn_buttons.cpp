/*
 * Lets assistive technology find and press buttons that a widget only paints. A factory gives Qt a
 * container interface for a widget that is also DrawnButtons. The container makes a child
 * interface for a button when it is first asked for, and children pass a press back to the widget
 * by index. Count, names and places are read from the widget at each query; only the children's
 * ids are kept.
 */
#include "drawn_buttons.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace velmora {

namespace {

class DrawnButtonAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    DrawnButtonAccessible(QWidget* widget, DrawnButtons* buttons, int index)
        : widget_(widget)
        , buttons_(buttons)
        , index_(index) {}

    // A child can outlast its button: index 2 is invalid once the count drops to 2. widget_ is
    // tested first because buttons_ dangles when the widget is gone.
    bool isValid() const override { return widget_ && index_ < buttons_->drawnButtonCount(); }
    // No QObject stands behind a painted button, so parent() alone ties it to the widget.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return widget_ ? widget_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(widget_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.invisible = !widget_ || !widget_->isVisible();
        return s;
    }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name && isValid() ? buttons_->drawnButtonName(index_) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid())
            return {};
        const QRect local = buttons_->drawnButtonRect(index_);
        return QRect(widget_->mapToGlobal(local.topLeft()), local.size());
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction() && isValid())
            buttons_->pressDrawnButton(index_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QWidget> widget_;
    DrawnButtons* buttons_; // the widget itself, so valid while widget_ is
    int index_;
};

class DrawnButtonsAccessible final : public QAccessibleWidget {
public:
    DrawnButtonsAccessible(QWidget* widget, DrawnButtons* buttons)
        : QAccessibleWidget(widget, buttons->drawnButtonsRole())
        , buttons_(buttons) {}
    ~DrawnButtonsAccessible() override {
        // The children have no QObject whose end would clear them from Qt's cache, so they are
        // deleted here by id.
        for (QAccessible::Id id : std::as_const(children_))
            QAccessible::deleteAccessibleInterface(id);
    }
    int childCount() const override { return buttons_->drawnButtonCount(); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Made once per index and kept when the count falls, so a button that comes back at that
        // index has the same id.
        if (!children_.contains(index))
            children_.insert(index, QAccessible::registerAccessibleInterface(
                                        new DrawnButtonAccessible(widget(), buttons_, index)));
        return QAccessible::accessibleInterface(children_.value(index));
    }
    int indexOfChild(const QAccessibleInterface* c) const override {
        for (auto it = children_.cbegin(); it != children_.cend(); ++it) {
            // A kept child beyond the present count gives -1, in agreement with child().
            if (QAccessible::accessibleInterface(it.value()) == c)
                return it.key() < childCount() ? it.key() : -1;
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i) {
            // Both the point and rect() are in screen coordinates; where buttons overlap, the
            // lowest index wins.
            if (QAccessibleInterface* c = child(i); c->rect().contains(x, y))
                return c;
        }
        return nullptr;
    }

private:
    DrawnButtons* buttons_;
    mutable QHash<int, QAccessible::Id> children_;
};

QAccessibleInterface* drawnButtonsFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    // A cross-cast, as DrawnButtons is not a QObject; null leaves the object to Qt's other
    // factories.
    if (auto* buttons = widget ? dynamic_cast<DrawnButtons*>(widget) : nullptr)
        return new DrawnButtonsAccessible(widget, buttons);
    return nullptr;
}

} // namespace

void makeDrawnButtonsAccessible(QWidget* widget) {
    static const bool installed = [] {
        QAccessible::installFactory(drawnButtonsFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // Qt keeps returning a cached interface, so a plain one must be deleted before the factory can
    // supply the right one. The factory's cast sees only the type built so far, so the calling
    // constructor must belong to a class that already has DrawnButtons as a base.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget);
        made && !dynamic_cast<DrawnButtonsAccessible*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

} // namespace velmora
