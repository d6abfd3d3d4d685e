// The painted message list as assistive technology reads it.

#include "chat_fixture.h"

#include <QAccessible>
#include <QPushButton>

namespace velmora::test {
namespace {

class MessageListAccessibleTest : public ChatFixture {};

TEST_F(MessageListAccessibleTest, TheEntriesInViewAreItemsNamedBySenderAndText) {
    seedMessages(QStringLiteral("r1"), 3);
    server.addMessage(QStringLiteral("r1"), kCarol.id, QStringLiteral("text"), QStringLiteral("<b>bold</b>"));
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    MessageList* list = screen->list();
    waitFor([&] { return list->entries().size() >= 4; });

    // The list offers its floating buttons beside the message area.
    QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(frame, nullptr);
    QList<QObject*> offered;
    for (int i = 0; i < frame->childCount(); ++i)
        offered.append(frame->child(i)->object());
    EXPECT_TRUE(offered.contains(list->viewport()));
    EXPECT_TRUE(offered.contains(list->toBottomButton()));

    QAccessibleInterface* area = QAccessible::queryAccessibleInterface(list->viewport());
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->role(), QAccessible::List);
    EXPECT_EQ(area->text(QAccessible::Name), list->accessibleName());
    EXPECT_FALSE(list->accessibleName().isEmpty());

    // Reading order: the oldest in view first, the newest last; a peer's markup is read as its characters.
    ASSERT_GE(area->childCount(), 4);
    QAccessibleInterface* newest = area->child(area->childCount() - 1);
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(newest->role(), QAccessible::ListItem);
    EXPECT_EQ(newest->text(QAccessible::Name), "Carol Choi: <b>bold</b>");
    EXPECT_TRUE(newest->text(QAccessible::Name) != area->child(0)->text(QAccessible::Name));
    EXPECT_EQ(area->indexOfChild(newest), area->childCount() - 1);
    EXPECT_TRUE(list->viewport()
                    ->rect()
                    .translated(list->viewport()->mapToGlobal(QPoint()))
                    .intersects(newest->rect()));

    // The same entry keeps its item as newer messages arrive.
    server.addMessage(QStringLiteral("r1"), kCarol.id, QStringLiteral("text"), QStringLiteral("later"));
    // The heights of new entries are measured when the list lays out again.
    waitFor(
        [&] { return area->child(area->childCount() - 1)->text(QAccessible::Name) == "Carol Choi: later"; });
    QAccessibleInterface* later = area->child(area->childCount() - 1);
    EXPECT_EQ(later->text(QAccessible::Name), "Carol Choi: later");
    EXPECT_EQ(area->child(area->childCount() - 2), newest);
}

} // namespace
} // namespace velmora::test
