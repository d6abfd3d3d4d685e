// The widgets the conversation's message list hosts over its entries: a voice message's player, a poll's
// card and a game's card, one way for all three. Each stands over its entry's place, is one of the entry's
// items for assistive technology, leaves the secondary press and the pointer's rest to the list (the
// message's menu, the hover bar), and goes when its message is recalled.

#include "chat_fixture.h"

#include "screens/game_card.h"
#include "screens/hover_bar.h"
#include "screens/message_list_accessible.h"
#include "screens/poll_screens.h"
#include "screens/voice_bubble.h"

#include <QAccessible>

namespace velmora::test {
namespace {

enum class Hosted { voice, poll, game };

struct HostedCase {
    const char* name;
    Hosted kind;
};

class HostedWidgetsTest : public ChatFixture, public ::testing::WithParamInterface<HostedCase> {
protected:
    const QString r1 = QStringLiteral("r1");

    // Adds the case's message of alice's to r1 and answers its seq.
    qint64 addMessage(Hosted kind) {
        switch (kind) {
        case Hosted::voice: {
            const QJsonObject file{{"id", "f-voice"},
                                   {"name", "voice-20240305-091502.m4a"},
                                   {"mime_type", "application/octet-stream"},
                                   {"size_bytes", 11}};
            server.data().fileContents.insert(QStringLiteral("f-voice"), QByteArray("voice bytes"));
            return server
                .addMessage(r1, kAlice.id, QStringLiteral("file"),
                            QStringLiteral("voice-20240305-091502.m4a"), QJsonObject{{"file", file}})
                .value("seq")
                .toInteger();
        }
        case Hosted::poll: {
            PollDraft d;
            d.title = QStringLiteral("Lunch?");
            d.options = {QStringLiteral("Noodles"), QStringLiteral("Rice")};
            await(state->createPoll(r1, d));
            break;
        }
        case Hosted::game:
            await(state->createGame(r1, {QStringLiteral("Coffee"), QStringLiteral("Blank")},
                                    QStringLiteral("race")));
            break;
        }
        settle(20);
        return state->logFor(r1)->bySeq.rbegin()->second.seq;
    }

    static bool isOfKind(QWidget* w, Hosted kind) {
        switch (kind) {
        case Hosted::voice:
            return qobject_cast<VoiceBubble*>(w) != nullptr;
        case Hosted::poll:
            return qobject_cast<PollCard*>(w) != nullptr;
        case Hosted::game:
            return qobject_cast<GameCard*>(w) != nullptr;
        }
        return false;
    }

    // The entry's hosted part in the viewport.
    static QRect placeOf(MessageList* list, qint64 seq) {
        const auto index = list->indexOfSeq(seq);
        if (!index)
            return {};
        const EntryGeometry g = layoutEntry(list->entries()[*index],
                                            list->viewport()->width() - 2 * kListSideSpace, list->style());
        const PartRect* part = g.part(EntryPart::hosted);
        return part ? part->rect.translated(list->entryRect(*index).topLeft()).toAlignedRect() : QRect();
    }

    // A spot of the widget that is none of its buttons: what a user presses when aiming at the message rather
    // than at a control.
    static QPoint quietSpot(QWidget* w) {
        for (int y = 2; y < w->height(); y += 3) {
            for (int x = 2; x < w->width(); x += 3) {
                QWidget* at = w->childAt(x, y);
                if (!at || !at->focusPolicy())
                    return {x, y};
            }
        }
        return {1, 1};
    }

    // The message list's accessible item of the entry, by its place among the list's items.
    static QAccessibleInterface* entryItem(MessageList* list, qint64 seq) {
        QAccessibleInterface* items = QAccessible::queryAccessibleInterface(list->viewport());
        const auto index = list->indexOfSeq(seq);
        if (!items || !index)
            return nullptr;
        for (int i = 0; i < items->childCount(); ++i) {
            QAccessibleInterface* item = items->child(i);
            if (item && item->rect() == QRect(list->viewport()->mapToGlobal(
                                                  list->entryRect(*index).toAlignedRect().topLeft()),
                                              list->entryRect(*index).toAlignedRect().size())
                                            .intersected(QRect(list->viewport()->mapToGlobal(QPoint()),
                                                               list->viewport()->size())))
                return item;
        }
        return nullptr;
    }
};

TEST_P(HostedWidgetsTest, StandsOverItsPlaceAndIsOneOfTheEntrysItems) {
    const Hosted kind = GetParam().kind;
    seedMessages(r1, 30);
    ChatScreen* screen = openChat(r1);
    MessageList* list = screen->list();
    const qint64 seq = addMessage(kind);
    ASSERT_TRUE(waitFor([&] { return list->indexOfSeq(seq).has_value(); }));
    list->scrollToIndex(*list->indexOfSeq(seq), 0.5);
    settle(30);

    QWidget* w = list->hosted(QString::number(seq));
    ASSERT_TRUE(isOfKind(w, kind));
    ASSERT_TRUE(waitFor([&] { return w->isVisible() && w->geometry() == placeOf(list, seq); }));
    // Inside the viewport, under the list's floating buttons.
    EXPECT_EQ(w->parentWidget(), list->viewport());
    EXPECT_TRUE(
        list->bodyRect(*list->indexOfSeq(seq)).adjusted(-1, -1, 1, 1).contains(QRectF(w->geometry())));

    QAccessibleInterface* item = entryItem(list, seq);
    ASSERT_NE(item, nullptr);
    bool found = false;
    for (int i = 0; i < item->childCount(); ++i)
        found = found || (item->child(i) && item->child(i)->object() == w);
    EXPECT_TRUE(found) << "the widget is not among its entry's accessible children";

    // Scrolled away it is hidden, and no longer among the items; back, the same widget shows again.
    list->setOffset(list->maxOffset());
    settle(20);
    EXPECT_FALSE(w->isVisible());
    list->scrollToIndex(*list->indexOfSeq(seq), 0.5);
    settle(20);
    EXPECT_EQ(list->hosted(QString::number(seq)), w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->geometry(), placeOf(list, seq));
}

TEST_P(HostedWidgetsTest, ASecondaryPressOnItOpensTheMessagesMenu) {
    const Hosted kind = GetParam().kind;
    seedMessages(r1, 10);
    ChatScreen* screen = openChat(r1);
    MessageList* list = screen->list();
    const qint64 seq = addMessage(kind);
    ASSERT_TRUE(waitFor([&] { return list->indexOfSeq(seq).has_value(); }));
    list->scrollToIndex(*list->indexOfSeq(seq), 0.5);
    settle(30);
    QWidget* w = list->hosted(QString::number(seq));
    ASSERT_TRUE(w && w->isVisible());

    // The secondary press opens the message's menu.
    QTest::mousePress(w, Qt::RightButton, {}, quietSpot(w));
    ASSERT_TRUE(waitFor([&] { return shownMenu() != nullptr; }, 2000));
    QStringList labels;
    for (QAction* a : shownMenu()->actions())
        labels << a->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("Reply"))) << labels.join(u',').toStdString();
    shownMenu()->close();
}

TEST_P(HostedWidgetsTest, ThePointerRestingOnItShowsTheMessagesHoverBar) {
    const Hosted kind = GetParam().kind;
    seedMessages(r1, 10);
    ChatScreen* screen = openChat(r1);
    MessageList* list = screen->list();
    const qint64 seq = addMessage(kind);
    ASSERT_TRUE(waitFor([&] { return list->indexOfSeq(seq).has_value(); }));
    list->scrollToIndex(*list->indexOfSeq(seq), 0.5);
    settle(30);
    QWidget* w = list->hosted(QString::number(seq));
    ASSERT_TRUE(w && w->isVisible());

    QTest::mouseMove(w, quietSpot(w));
    settle(20);
    advance(HoverBar::kShowDelay + Millis(20));
    settle(20);
    ASSERT_NE(screen->hoverBar(), nullptr);
    EXPECT_EQ(screen->hoverBar()->barSeq(), seq);
}

TEST_P(HostedWidgetsTest, ARecalledMessageLosesItsWidget) {
    const Hosted kind = GetParam().kind;
    ChatScreen* screen = openChat(r1);
    MessageList* list = screen->list();
    const qint64 seq = addMessage(kind);
    ASSERT_TRUE(waitFor([&] { return list->hosted(QString::number(seq)) != nullptr; }));
    QPointer<QWidget> w = list->hosted(QString::number(seq));

    await(state->recallMessage(state->logFor(r1)->bySeq.at(seq)));
    ASSERT_TRUE(waitFor([&] { return w.isNull(); }));
    EXPECT_EQ(list->hosted(QString::number(seq)), nullptr);
    EXPECT_TRUE(list->indexOfSeq(seq).has_value());
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostedWidgetsTest,
                         ::testing::Values(HostedCase{"voice", Hosted::voice},
                                           HostedCase{"poll", Hosted::poll},
                                           HostedCase{"game", Hosted::game}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velmora::test
