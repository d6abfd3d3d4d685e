// The pop-up icon menu as assistive technology reads and presses it.

#include "app_icons.h"
#include "test_support.h"

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace velmora {
namespace {

QMenu* openMenu() {
    test::runUntil([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, 2000);
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

TEST(IconMenuAccessible, EntriesAreMenuItemsNamedAsTheirLabelsThatChooseWhenPressed) {
    const QList<std::optional<IconMenuEntry>> entries{
        iconMenuItem(QStringLiteral("save"), icons::download, QStringLiteral("Save file")),
        std::nullopt,
        iconMenuItem(QStringLiteral("reply"), icons::reply, QStringLiteral("Reply")),
        iconMenuItem(QStringLiteral("forward"), icons::forward, QStringLiteral("Forward")),
        std::nullopt,
        iconMenuItem(QStringLiteral("recall"), icons::undo, QStringLiteral("Unsend"), true),
    };
    const QStringList names{QStringLiteral("Save file"), QString(), QStringLiteral("Reply"),
                            QStringLiteral("Forward"),   QString(), QStringLiteral("Unsend")};
    struct Case {
        int pressed;        // the child pressed, or -1 to dismiss the menu with Escape
        const char* chosen; // the menu's answer, "-" for none
    };
    const QList<Case> cases{
        {3, "forward"},
        {0, "save"},
        {5, "recall"},
        {-1, "-"},
    };
    QWidget context;
    context.resize(400, 300);
    context.show();
    for (const Case& c : cases) {
        QCoro::Task<std::optional<QVariant>> showing = showIconMenu(&context, QPoint(50, 50), entries);
        QPointer<QMenu> menu = openMenu();
        ASSERT_NE(menu, nullptr);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(menu.data());
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), QAccessible::PopupMenu);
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
        if (c.pressed >= 0)
            face->child(c.pressed)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        else
            QTest::keyClick(menu.data(), Qt::Key_Escape);
        const std::optional<QVariant> chosen = test::await(std::move(showing), 2000);
        EXPECT_EQ(chosen ? chosen->toString().toStdString() : "-", c.chosen) << c.pressed;
        EXPECT_TRUE(!menu || !menu->isVisible());
        test::runUntil([&] { return menu.isNull(); }, 1000);
        if (menu)
            menu->close();
    }
}

} // namespace
} // namespace velmora
