// The pop-up icon menu as assistive technology reads and presses it, and as the keyboard picks from it.

#include "icon_views.h"
#include "test_support.h"

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <functional>
#include <gtest/gtest.h>

namespace velmora {
namespace {

// Runs the event loop for up to 2000 ms until the active popup is a QMenu. The second look-up
// returns null if the wait ran out or another kind of popup is up, so callers must check the
// result.
QMenu* openMenu() {
    test::runUntil([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, 2000);
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

TEST(IconMenuAccessible, EntriesAreNamedMenuItemsThatChooseWhenPressedOrPickedByKeyboard) {
    // The nullopt entries at indexes 1 and 4 must show up as separators. They count as accessible
    // children, so they shift the indexes of the items after them.
    const QList<std::optional<IconMenuEntry>> entries{
        iconMenuItem(QStringLiteral("save"), icons::download, QStringLiteral("Save file")),
        std::nullopt,
        iconMenuItem(QStringLiteral("reply"), icons::reply, QStringLiteral("Reply")),
        iconMenuItem(QStringLiteral("forward"), icons::forward, QStringLiteral("Forward")),
        std::nullopt,
        iconMenuItem(QStringLiteral("recall"), icons::undo, QStringLiteral("Unsend"), true),
    };
    // Runs parallel to entries, with an empty name marking a separator. "Unsend" therefore sits at
    // child 5, the index that press(5) uses.
    const QStringList names{QStringLiteral("Save file"), QString(), QStringLiteral("Reply"),
                            QStringLiteral("Forward"),   QString(), QStringLiteral("Unsend")};
    // The child index is captured by value because the returned function runs long after press()
    // has returned.
    auto press = [](int child) {
        return [child](QMenu*, QAccessibleInterface* face) {
            face->child(child)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        };
    };
    auto keys = [](QList<Qt::Key> sequence) {
        return [sequence](QMenu* menu, QAccessibleInterface*) {
            for (Qt::Key key : sequence)
                QTest::keyClick(menu, key);
        };
    };
    struct Case {
        const char* what;
        std::function<void(QMenu*, QAccessibleInterface*)> act;
        const char* chosen; // the menu's answer, "-" for none
    };
    const QList<Case> cases{
        {"press Forward", press(3), "forward"},
        {"press Save file", press(0), "save"},
        {"press Unsend", press(5), "recall"},
        {"the second entry by keyboard", keys({Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}), "reply"},
        {"Escape", keys({Qt::Key_Escape}), "-"},
    };
    QWidget context;
    context.resize(400, 300);
    context.show();
    for (const Case& c : cases) {
        // The task is kept unawaited while the menu is open. The checks and the choice have to
        // happen between showing the menu and awaiting its answer.
        QCoro::Task<std::optional<QVariant>> showing = showIconMenu(&context, QPoint(50, 50), entries);
        // A QPointer turns null when the menu is destroyed, so the checks after the choice can't
        // touch a dead object.
        QPointer<QMenu> menu = openMenu();
        ASSERT_NE(menu, nullptr);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(menu.data());
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), QAccessible::PopupMenu);
        // An assertion, because the loop below uses the child index to read names.
        ASSERT_EQ(face->childCount(), names.size());
        for (int i = 0; i < face->childCount(); ++i) {
            QAccessibleInterface* item = face->child(i);
            if (names[i].isEmpty()) {
                EXPECT_EQ(item->role(), QAccessible::Separator) << i;
                continue;
            }
            EXPECT_EQ(item->role(), QAccessible::MenuItem) << i;
            EXPECT_EQ(item->text(QAccessible::Name), names[i]);
            ASSERT_NE(item->actionInterface(), nullptr);
            EXPECT_EQ(item->actionInterface()->actionNames(),
                      QStringList{QAccessibleActionInterface::pressAction()});
        }
        c.act(menu.data(), face);
        const std::optional<QVariant> chosen = test::await(std::move(showing), 2000);
        EXPECT_EQ(chosen ? chosen->toString().toStdString() : "-", c.chosen) << c.what;
        EXPECT_TRUE(!menu || !menu->isVisible());
        // Waits for this menu to be destroyed, so that openMenu() in the next case can't pick up
        // the old popup.
        test::runUntil([&] { return menu.isNull(); }, 1000);
        if (menu)
            menu->close();
    }
}

} // namespace
} // namespace velmora
