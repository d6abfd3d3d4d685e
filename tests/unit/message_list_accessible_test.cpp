// The painted message list as assistive technology reads it.

#include "chat_fixture.h"
#include "screens/entry_kinds.h"
#include "screens/message_list_actions.h"
#include "screens/message_list_keys.h"
#include "spawn.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QDialog>
#include <QMenu>
#include <QPushButton>

namespace velmora::test {
namespace {

class MessageListAccessibleTest : public ChatFixture {
protected:
    const QString r1 = QStringLiteral("r1");
    const QString messages = QStringLiteral("/api/v1/conversations/r1/messages");
    qint64 ownSeq = 0;

    // Three messages of others, then one of alice's own with a link that nobody else has read yet, then a
    // send of hers that failed (the newest entry).
    ChatScreen* openWithFailedSend() {
        seedMessages(r1, 3);
        ownSeq = server
                     .addMessage(r1, kAlice.id, QStringLiteral("text"),
                                 QStringLiteral("see https://example.com/a"))
                     .value("seq")
                     .toInteger();
        ChatScreen* screen = openChat(r1);
        failSend(QStringLiteral("Did not go out"));
        return screen;
    }

    void failSend(const QString& text) {
        server.failNext("POST", messages, 500, QStringLiteral("internal"));
        spawn(state->sendText(r1, text, {}));
        waitFor([&] {
            const auto log = state->logFor(r1);
            return log && !log->pendingMessages.isEmpty() &&
                   log->pendingMessages.first().state == PendingState::failed;
        });
        settle(30);
    }

    // The item in view whose name starts with `start`.
    static QAccessibleInterface* itemNamed(MessageList* list, const QString& start) {
        QAccessibleInterface* area = QAccessible::queryAccessibleInterface(list->viewport());
        for (int i = 0; area && i < area->childCount(); ++i) {
            if (area->child(i)->text(QAccessible::Name).startsWith(start))
                return area->child(i);
        }
        ADD_FAILURE() << "no item named " << start.toStdString();
        return nullptr;
    }

    static QStringList childNames(QAccessibleInterface* item) {
        QStringList names;
        for (int i = 0; i < item->childCount(); ++i)
            names << item->child(i)->text(QAccessible::Name);
        return names;
    }

    static QWidget* readersDialog() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == u"readersDialog" && w->isVisible())
                return w;
        }
        return nullptr;
    }
};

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

TEST_F(MessageListAccessibleTest, EveryActionOfAnEntryIsAnActionAndAButtonOfItsItem) {
    ChatScreen* screen = openWithFailedSend();
    MessageList* list = screen->list();
    ASSERT_TRUE(list->entries().first().pending.has_value());

    // The failed send: resend and delete, as the item's actions (with its menu) and as its buttons.
    QAccessibleInterface* failed = itemNamed(list, QStringLiteral("Did not go out"));
    ASSERT_NE(failed, nullptr);
    ASSERT_NE(failed->actionInterface(), nullptr);
    EXPECT_EQ(failed->actionInterface()->actionNames(),
              (QStringList{"Resend", "Delete", QAccessibleActionInterface::showMenuAction()}));
    ASSERT_EQ(failed->childCount(), 2);
    EXPECT_EQ(childNames(failed), (QStringList{"Resend", "Delete"}));
    for (int i = 0; i < 2; ++i) {
        QAccessibleInterface* button = failed->child(i);
        EXPECT_EQ(button->role(), QAccessible::Button);
        EXPECT_EQ(button->parent(), failed);
        EXPECT_EQ(failed->indexOfChild(button), i);
        EXPECT_TRUE(failed->rect().contains(button->rect().center())) << i;
        EXPECT_EQ(failed->childAt(button->rect().center().x(), button->rect().center().y()), button);
        ASSERT_NE(button->actionInterface(), nullptr);
        EXPECT_EQ(button->actionInterface()->actionNames(),
                  QStringList{QAccessibleActionInterface::pressAction()});
    }

    // Alice's own message: its link and its unread count (nobody else has read it).
    const qsizetype own = *list->indexOfSeq(ownSeq);
    ASSERT_GT(list->entries()[own].unreadCount, 0);
    QAccessibleInterface* mine =
        itemNamed(list, kindOf(list->entries()[own]).accessibleName(list->entries()[own]));
    ASSERT_NE(mine, nullptr);
    const QString readers = QStringLiteral("See who read it: %1").arg(list->entries()[own].unreadCount);
    EXPECT_EQ(childNames(mine), (QStringList{"https://example.com/a", readers}));
    mine->actionInterface()->doAction(readers);
    EXPECT_TRUE(waitFor([&] { return readersDialog() != nullptr; })) << "the readers did not open";
    qobject_cast<QDialog*>(readersDialog())->reject();
    settle(10);

    // The menu of the message opens as a secondary press opens it.
    mine->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    settle(30);
    ASSERT_NE(shownMenu(), nullptr);
    EXPECT_EQ(screen->selectionMessage()->seq, ownSeq);
    shownMenu()->close();
    settle(30);

    // Pressing the resend button sends the text again.
    const qsizetype posts = server.requestsTo("POST", messages).size();
    failed->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(waitFor([&] { return state->logFor(r1)->pendingMessages.isEmpty(); }));
    EXPECT_EQ(server.requestsTo("POST", messages).size(), posts + 1);
    EXPECT_EQ(state->logFor(r1)->messages().last().body, "Did not go out");

    // Delete, through the item's action, drops another failed send without sending it.
    failSend(QStringLiteral("Drop me"));
    QAccessibleInterface* drop = itemNamed(list, QStringLiteral("Drop me"));
    ASSERT_NE(drop, nullptr);
    const qsizetype before = server.requestsTo("POST", messages).size();
    drop->actionInterface()->doAction(QStringLiteral("Delete"));
    EXPECT_TRUE(waitFor([&] { return state->logFor(r1)->pendingMessages.isEmpty(); }));
    settle(20);
    EXPECT_EQ(server.requestsTo("POST", messages).size(), before);
}

TEST_F(MessageListAccessibleTest, TheKeyboardChoosesEntriesAndTheirActionsAndDoesThem) {
    ChatScreen* screen = openWithFailedSend();
    MessageList* list = screen->list();
    MessageListKeys* keys = MessageListKeys::of(list);
    ASSERT_NE(keys, nullptr);
    list->setFocus(Qt::TabFocusReason);
    settle(5);
    ASSERT_TRUE(list->hasFocus());
    EXPECT_EQ(keys->entry(), std::nullopt);
    auto* ring = list->viewport()->findChild<QWidget*>(QStringLiteral("keyRing"));
    auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(list, key, modifiers);
        settle(10);
        ring = list->viewport()->findChild<QWidget*>(QStringLiteral("keyRing"));
    };
    // The ring shows what is chosen, around it.
    auto ringed = [&](const QRectF& rect) {
        return ring && ring->isVisible() && ring->geometry().contains(rect.toAlignedRect()) &&
               ring->geometry().width() <= rect.width() + 10;
    };
    auto actionRect = [&](int action) {
        const QList<EntryAction> actions = entryActions(*list, *keys->entry());
        return actions.value(action).hit.rect.translated(list->entryRect(*keys->entry()).topLeft());
    };

    // The first arrow chooses the newest entry in view: the failed send.
    press(Qt::Key_Up);
    ASSERT_EQ(keys->entry(), 0);
    EXPECT_EQ(keys->action(), std::nullopt);
    EXPECT_TRUE(ringed(entryBodyRect(*list, 0)));
    QAccessibleInterface* failed = itemNamed(list, QStringLiteral("Did not go out"));
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->state().focused);

    // Right and Left go through its actions and stop at the ends; assistive technology sees the choice.
    press(Qt::Key_Right);
    EXPECT_EQ(keys->action(), 0);
    EXPECT_TRUE(ringed(actionRect(0)));
    EXPECT_TRUE(failed->child(0)->state().focused);
    EXPECT_FALSE(failed->state().focused);
    press(Qt::Key_Right);
    EXPECT_EQ(keys->action(), 1);
    EXPECT_TRUE(ringed(actionRect(1)));
    press(Qt::Key_Right);
    EXPECT_EQ(keys->action(), 1);
    press(Qt::Key_Left);
    EXPECT_EQ(keys->action(), 0);
    press(Qt::Key_Escape);
    EXPECT_EQ(keys->action(), std::nullopt);
    EXPECT_EQ(keys->entry(), 0);

    // Up to alice's own message; its menu opens from the keyboard.
    press(Qt::Key_Up);
    const qsizetype own = *list->indexOfSeq(ownSeq);
    EXPECT_EQ(keys->entry(), own);
    press(Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_NE(shownMenu(), nullptr);
    EXPECT_EQ(screen->selectionMessage()->seq, ownSeq);
    shownMenu()->close();
    settle(30);
    list->setFocus(Qt::TabFocusReason);
    settle(5);

    // Its unread count, Enter: the readers open.
    press(Qt::Key_Right);
    press(Qt::Key_Right);
    ASSERT_EQ(keys->action(), 1);
    press(Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return readersDialog() != nullptr; })) << "the readers did not open";
    qobject_cast<QDialog*>(readersDialog())->reject();
    settle(10);
    list->setFocus(Qt::TabFocusReason);
    settle(5);

    // Down to the failed send, Delete: it is gone and the choice moves to the entry now at its place.
    press(Qt::Key_Down);
    ASSERT_EQ(keys->entry(), 0);
    press(Qt::Key_Right);
    press(Qt::Key_Right);
    ASSERT_EQ(keys->action(), 1);
    const qsizetype posts = server.requestsTo("POST", messages).size();
    press(Qt::Key_Space);
    EXPECT_TRUE(waitFor([&] { return state->logFor(r1)->pendingMessages.isEmpty(); }));
    settle(20);
    EXPECT_EQ(server.requestsTo("POST", messages).size(), posts);
    EXPECT_EQ(keys->entry(), 0);
    EXPECT_EQ(list->entries()[0].layout->message.seq, ownSeq);

    // Without the focus, no ring.
    list->clearFocus();
    settle(5);
    EXPECT_FALSE(ring && ring->isVisible());
}

} // namespace
} // namespace velmora::test
