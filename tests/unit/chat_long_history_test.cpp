// The conversation screen over a long history held in memory: the list is built from the newest end as far
// as it is looked at, and still shows every message with the day headings and runs of the whole history,
// reaches the oldest one, jumps far back, and repaints only what arrivals change with the right pixels.

#include "chat_fixture.h"

#include "message_layout.h"

#include <QBackingStore>
#include <QDateTime>
#include <QImage>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

constexpr int kHeld = 1500;

class ChatLongHistoryTest : public ChatFixture {
protected:
    // kHeld messages over some two months, three senders in turns of a few, held in the log before the
    // conversation opens (as after earlier visits).
    ChatScreen* openLongHistory() {
        const QDateTime start(QDate(2026, 1, 5), QTime(8, 0));
        auto& stored = server.data().messages[QStringLiteral("r1")];
        for (int i = 0; i < kHeld; ++i) {
            const QString sender = (i / 3) % 3 == 0 ? kAlice.id : (i / 3) % 3 == 1 ? kCarol.id : "u4";
            server.addMessage(QStringLiteral("r1"), sender, QStringLiteral("text"),
                              QStringLiteral("message %1").arg(i + 1));
            // Several a day, some of them a minute apart (one run), then an hour or more.
            stored.last()["created_at"] =
                start.addSecs(qint64(i) * (i % 4 == 0 ? 3 * 3600 : 60)).toUTC().toString(Qt::ISODate);
        }
        QJsonObject* c = server.data().conversation(QStringLiteral("r1"));
        QJsonObject read = c->value("read").toObject();
        read.insert(kAlice.id, kHeld);
        c->insert("read", read);
        signInSettled();
        waitFor([&] { return !state->conversations.isEmpty(); });
        QList<Message> held;
        for (const QJsonObject& m : std::as_const(stored))
            held.append(Message::fromJson(m));
        state->logFor(QStringLiteral("r1"))->applyLatestPage(held, false);
        return openChat(QStringLiteral("r1"));
    }

    // The backing store's pixels of the list's view: what the window shows.
    QImage shown(MessageList* list) {
        settle(10);
        auto* store = list->window()->backingStore();
        const auto* image = dynamic_cast<const QImage*>(store->paintDevice());
        EXPECT_NE(image, nullptr);
        if (!image)
            return {};
        const QPoint at = list->viewport()->mapTo(list->window(), QPoint(0, 0));
        return image->copy(QRect(at, list->viewport()->size())).convertToFormat(QImage::Format_RGB32);
    }
    // The list's view painted afresh.
    static QImage painted(MessageList* list) {
        return list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

TEST_F(ChatLongHistoryTest, ScrolledToTheTopEveryMessageShowsWithTheDayHeadingsAndRunsOfTheWholeHistory) {
    ChatScreen* screen = openLongHistory();
    MessageList* list = screen->list();
    ASSERT_EQ(state->logFor(QStringLiteral("r1"))->bySeq.size(), size_t(kHeld));
    EXPECT_LT(list->entries().size(), kHeld) << "the opening builds only what is looked at";

    for (int step = 0; step < 400 && (list->unbuilt() > 0 || list->offset() < list->maxOffset()); ++step) {
        list->setOffset(list->offset() + 3 * list->viewport()->height());
        settle(2);
    }
    ASSERT_EQ(list->entries().size(), kHeld);
    EXPECT_EQ(list->unbuilt(), 0);
    ASSERT_DOUBLE_EQ(list->offset(), list->maxOffset());
    EXPECT_DOUBLE_EQ(rectOfSeq(list, 1).top(), kListEndSpace) << "the first message at the top";

    // As the history laid out at once shows it.
    const QList<MessageLayout> whole = layoutMessages(state->logFor(QStringLiteral("r1"))->messages(), {});
    int headings = 0;
    for (qsizetype i = 0; i < kHeld; ++i) {
        const MessageLayout& expected = whole[kHeld - 1 - i];
        const MessageLayout& entry = *list->entries()[i].layout;
        ASSERT_EQ(entry.message.seq, expected.message.seq) << i;
        EXPECT_EQ(entry.showDayHeading, expected.showDayHeading) << "seq " << expected.message.seq;
        EXPECT_EQ(entry.startsRun, expected.startsRun) << "seq " << expected.message.seq;
        EXPECT_EQ(entry.endsRun, expected.endsRun) << "seq " << expected.message.seq;
        headings += entry.showDayHeading;
    }
    EXPECT_GT(headings, 30);
    EXPECT_TRUE(list->entries().last().layout->showDayHeading);
}

TEST_F(ChatLongHistoryTest, AJumpFarBackBuildsUpToTheMessageAndCentresIt) {
    ChatScreen* screen = openLongHistory();
    MessageList* list = screen->list();
    ASSERT_FALSE(list->indexOfSeq(20).has_value());
    EXPECT_TRUE(walk(screen->jumpToMessage(20)));
    const QRectF rect = rectOfSeq(list, 20);
    EXPECT_NEAR(rect.center().y(), list->viewport()->height() / 2.0, 1.0);
    EXPECT_TRUE(list->entries()[*list->indexOfSeq(20)].highlighted);
    // The place read holds when the conversation is handed over whole again (a language switch).
    const qreal top = rect.top();
    state->notifyListeners();
    settle(20);
    EXPECT_DOUBLE_EQ(rectOfSeq(list, 20).top(), top);
}

TEST_F(ChatLongHistoryTest, ArrivalsAndTheTypingLineRepaintTheViewAsAFreshPaintShowsIt) {
    ChatScreen* screen = openLongHistory();
    MessageList* list = screen->list();
    ASSERT_DOUBLE_EQ(list->offset(), 0);
    ASSERT_EQ(shown(list), painted(list));
    const int height = list->viewport()->height();
    for (int i = 0; i < 3; ++i) {
        // The same sender within the minute joins the run (its neighbour changes), then another one.
        server.addMessage(QStringLiteral("r1"), i < 2 ? kCarol.id : kAlice.id, QStringLiteral("text"),
                          QStringLiteral("arrival %1").arg(i));
        waitFor([&] { return state->logFor(QStringLiteral("r1"))->newestSeq() == kHeld + i + 1; }, 3000);
        EXPECT_EQ(shown(list), painted(list)) << "after arrival " << i;
        EXPECT_DOUBLE_EQ(rectOfSeq(list, kHeld + i + 1).bottom(), height - kListEndSpace);
    }
    server.pushFrame(kAlice.id, QStringLiteral("typing"),
                     QJsonObject{{"conversation_id", "r1"}, {"user_id", kCarol.id}});
    waitFor([&] { return child<QWidget>("typingRow")->isVisible(); }, 2000);
    EXPECT_EQ(list->viewport()->height(), height) << "the typing line leaves the list as it is";
    EXPECT_EQ(shown(list), painted(list)) << "with the typing line";
}

} // namespace
