// Where the conversation's text stands on screen while things happen at the newest end: scrolled away, the
// message being read keeps its place through arrivals and the typing row; at the newest end the list follows
// what arrives.

#include "chat_fixture.h"

#include "screens/chat_screen_parts.h"

#include <QJsonObject>

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

class ChatReadingPlaceTest : public ChatFixture {
protected:
    // Where an entry of a seq stands in the window.
    QRectF onScreen(MessageList* list, qint64 seq) {
        const QRectF r = rectOfSeq(list, seq);
        return r.translated(list->viewport()->mapTo(window.get(), QPoint(0, 0)));
    }
    // Carol starts typing (her mark lasts AppState::kTypingShown).
    void typing() {
        server.pushFrame(kAlice.id, QStringLiteral("typing"),
                         QJsonObject{{"conversation_id", "r1"}, {"user_id", kCarol.id}});
    }
};

TEST_F(ChatReadingPlaceTest, ScrolledAwayTheTextReadStaysAndAtTheNewestEndTheListFollows) {
    seedMessages(QStringLiteral("r1"), 160);
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    MessageList* list = screen->list();
    auto* row = child<TypingRow>("typingRow");
    list->setOffset(800);
    settle(20);
    const auto range = list->visibleRange();
    ASSERT_TRUE(range.has_value());
    const qint64 read = list->entries()[(range->first + range->second) / 2].layout->message.seq;
    const QRectF before = onScreen(list, read);

    for (int i = 0; i < 3; ++i)
        server.addMessage(QStringLiteral("r1"), kCarol.id, QStringLiteral("text"), QStringLiteral("new one"));
    waitFor([&] { return list->toBottomButton()->text() == "3 new messages"; }, 3000);
    EXPECT_EQ(list->toBottomButton()->text(), "3 new messages");
    EXPECT_EQ(onScreen(list, read), before) << "after three arrivals";

    typing();
    waitFor([&] { return row->isVisible(); }, 2000);
    settle(20);
    ASSERT_TRUE(row->isVisible());
    EXPECT_EQ(onScreen(list, read), before) << "with the typing row";
    server.addMessage(QStringLiteral("r1"), kCarol.id, QStringLiteral("text"),
                      QStringLiteral("and one more"));
    waitFor([&] { return list->toBottomButton()->text() == "4 new messages"; }, 3000);
    EXPECT_EQ(onScreen(list, read), before) << "after the typist's message";

    // Back at the newest end, the newest message stands against the list's lower edge and stays there.
    list->toBottomButton()->click();
    advance(MessageList::kToBottomTime + 50ms);
    settle(20);
    ASSERT_DOUBLE_EQ(list->offset(), 0);
    const auto atTheEnd = [&](const char* when) {
        const qint64 newest = state->logFor(QStringLiteral("r1"))->newestSeq();
        EXPECT_DOUBLE_EQ(list->offset(), 0) << when;
        EXPECT_DOUBLE_EQ(rectOfSeq(list, newest).bottom(), list->viewport()->height() - kListEndSpace)
            << when;
    };
    server.addMessage(QStringLiteral("r1"), kCarol.id, QStringLiteral("text"), QStringLiteral("latest"));
    waitFor([&] { return state->logFor(QStringLiteral("r1"))->messages().last().body == "latest"; }, 3000);
    settle(20);
    atTheEnd("after an arrival");
    const bool wasTyping = row->isVisible();
    if (wasTyping)
        advance(AppState::kTypingShown);
    else
        typing();
    waitFor([&] { return row->isVisible() != wasTyping; }, 2000);
    settle(20);
    atTheEnd("with the typing row changed");
}

} // namespace
} // namespace velmora::test
