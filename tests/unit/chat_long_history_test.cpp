// The conversation screen over a long history held in memory: the list is built from the newest end as far
// as it is looked at, and still shows every message with the day headings and runs of the whole history,
// reaches the oldest one, jumps far back, keeps the text read in its place, and repaints only what arrivals
// and the typing line change with the right pixels.

#include "chat_fixture.h"

#include "message_layout.h"

#include <QBackingStore>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QPaintEvent>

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
    // Every message the log holds: the conversation's first ones, then the kHeld.
    qsizetype held() { return qsizetype(state->logFor(QStringLiteral("r1"))->bySeq.size()); }
    qint64 newestSeq() { return state->logFor(QStringLiteral("r1"))->newestSeq(); }

    // The backing store's pixels of the list's view: what the window shows now.
    QImage current(MessageList* list) {
        settle(2);
        auto* store = list->window()->backingStore();
        const auto* image = dynamic_cast<const QImage*>(store->paintDevice());
        EXPECT_NE(image, nullptr);
        if (!image)
            return {};
        const QPoint at = list->viewport()->mapTo(list->window(), QPoint(0, 0));
        return image->copy(QRect(at, list->viewport()->size())).convertToFormat(QImage::Format_RGB32);
    }
    // Where two pictures of the view differ, or nothing. A shape's edge may come out one or two levels apart
    // when it is painted within a smaller region: only larger differences are content left behind.
    static std::string unlike(const QImage& a, const QImage& b) {
        if (a.size() != b.size())
            return "sizes differ";
        int count = 0;
        QPoint first;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y);
                const QRgb q = b.pixel(x, y);
                if (std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2 ||
                    std::abs(qBlue(p) - qBlue(q)) > 2) {
                    if (count++ == 0)
                        first = QPoint(x, y);
                }
            }
        }
        if (count == 0)
            return {};
        a.save(QDir::temp().filePath(QStringLiteral("velmora-shown.png")));
        b.save(QDir::temp().filePath(QStringLiteral("velmora-painted.png")));
        return QStringLiteral("%1 pixels differ, the first at %2,%3")
            .arg(count)
            .arg(first.x())
            .arg(first.y())
            .toStdString();
    }
    // Where the view as shown differs from a fresh paint of it, taken right after (no event comes between:
    // a translation or read mark arriving in between would change what a fresh paint shows), once the
    // repaints asked for are done; nothing when they agree within the time given. A part left unpainted
    // never catches up with a fresh paint.
    std::string shownUnlikeAFreshPaint(MessageList* list) {
        std::string difference;
        waitFor(
            [&] {
                const QImage now = current(list);
                difference = unlike(now, painted(list));
                return difference.empty();
            },
            5000);
        return difference;
    }
    // The list's view painted afresh.
    static QImage painted(MessageList* list) {
        return list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

TEST_F(ChatLongHistoryTest,
       ScrolledToTheTopEveryMessageShowsInOrderWithTheDayHeadingsAndRunsOfTheWholeHistory) {
    ChatScreen* screen = openLongHistory();
    MessageList* list = screen->list();
    const qsizetype total = held();
    ASSERT_GE(total, kHeld);
    EXPECT_LT(list->entries().size(), kHeld) << "the opening builds only what is looked at";

    // Scrolled a viewport at a time, the entries are built as they are reached, never all at once.
    qsizetype mostAtOnce = 0;
    for (int step = 0; step < 2000 && (list->unbuilt() > 0 || list->offset() < list->maxOffset()); ++step) {
        const qsizetype before = list->entries().size();
        list->setOffset(list->offset() + list->viewport()->height());
        settle(2);
        mostAtOnce = std::max(mostAtOnce, list->entries().size() - before);
    }
    EXPECT_LT(mostAtOnce, total / 2);
    ASSERT_EQ(list->entries().size(), total) << "every message held, none lost or doubled";
    EXPECT_EQ(list->unbuilt(), 0);
    ASSERT_DOUBLE_EQ(list->offset(), list->maxOffset());
    EXPECT_DOUBLE_EQ(rectOfSeq(list, 1).top(), kListEndSpace) << "the first message at the top";

    // As the history laid out at once shows it, across every boundary where building went on.
    const QList<MessageLayout> whole = layoutMessages(state->logFor(QStringLiteral("r1"))->messages(), {});
    ASSERT_EQ(whole.size(), total);
    int headings = 0;
    for (qsizetype i = 0; i < total; ++i) {
        const MessageLayout& expected = whole[total - 1 - i];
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

TEST_F(ChatLongHistoryTest, ScrolledPastWhatWasBuiltFirstTheTextReadStaysThroughArrivalsAndTheTypingLine) {
    ChatScreen* screen = openLongHistory();
    MessageList* list = screen->list();
    const qsizetype built = list->entries().size();
    for (int step = 0; step < 100 && list->entries().size() == built; ++step) {
        list->setOffset(list->offset() + list->viewport()->height());
        settle(2);
    }
    settle(10);
    ASSERT_GT(list->entries().size(), built);
    ASSERT_GT(list->unbuilt(), 0);
    const auto range = list->visibleRange();
    ASSERT_TRUE(range.has_value());
    const qint64 read = list->entries()[(range->first + range->second) / 2].layout->message.seq;
    const qreal before = rectOfSeq(list, read).top();
    const int height = list->viewport()->height();

    const qint64 newest = newestSeq();
    for (int i = 0; i < 3; ++i)
        server.addMessage(QStringLiteral("r1"), kCarol.id, QStringLiteral("text"), QStringLiteral("new one"));
    waitFor([&] { return newestSeq() == newest + 3; }, 3000);
    settle(10);
    ASSERT_EQ(newestSeq(), newest + 3);
    EXPECT_DOUBLE_EQ(rectOfSeq(list, read).top(), before) << "after three arrivals";

    server.pushFrame(kAlice.id, QStringLiteral("typing"),
                     QJsonObject{{"conversation_id", "r1"}, {"user_id", kCarol.id}});
    waitFor([&] { return child<QWidget>("typingRow")->isVisible(); }, 2000);
    settle(10);
    ASSERT_LT(list->viewport()->height(), height);
    // The list gave way at its lower edge; what is read stays where it stood.
    EXPECT_DOUBLE_EQ(rectOfSeq(list, read).top(), before) << "with the typing line";
}

TEST_F(ChatLongHistoryTest, ArrivalsAndTheTypingLineRepaintTheViewAsAFreshPaintShowsIt) {
    ChatScreen* screen = openLongHistory();
    MessageList* list = screen->list();
    auto* typing = child<QWidget>("typingRow");
    ASSERT_DOUBLE_EQ(list->offset(), 0);
    ASSERT_EQ(shownUnlikeAFreshPaint(list), "");
    const qint64 newest = newestSeq();
    for (int i = 0; i < 3; ++i) {
        // The same sender within the minute joins the run (its neighbour changes), then another one.
        server.addMessage(QStringLiteral("r1"), i < 2 ? kCarol.id : kAlice.id, QStringLiteral("text"),
                          QStringLiteral("arrival %1").arg(i));
        waitFor([&] { return newestSeq() == newest + i + 1; }, 3000);
        ASSERT_EQ(newestSeq(), newest + i + 1);
        EXPECT_EQ(shownUnlikeAFreshPaint(list), "") << "after arrival " << i;
        EXPECT_DOUBLE_EQ(rectOfSeq(list, newest + i + 1).bottom(),
                         list->viewport()->height() - kListEndSpace);
    }

    // Carol's two arrived with their translations, which lay them out again when they come.
    const auto translated = [&](qint64 seq) {
        const auto index = list->indexOfSeq(seq);
        return index && list->entries()[*index].layout->message.translation.has_value();
    };
    waitFor([&] { return translated(newest + 1) && translated(newest + 2); }, 5000);
    ASSERT_TRUE(translated(newest + 1) && translated(newest + 2));
    settle(10);

    // The typing line comes and goes below the list: the list grows shorter and taller again, its entries
    // are not laid out again (their widths stay), and the newest message stays against its lower edge.
    const int height = list->viewport()->height();
    const qint64 layOuts = list->layOuts();
    const qint64 measured = list->heights().totalMeasured();
    server.pushFrame(kAlice.id, QStringLiteral("typing"),
                     QJsonObject{{"conversation_id", "r1"}, {"user_id", kCarol.id}});
    waitFor([&] { return typing->isVisible() && list->viewport()->height() < height; }, 2000);
    ASSERT_TRUE(typing->isVisible());
    EXPECT_EQ(list->viewport()->height(), height - typing->height());
    EXPECT_EQ(shownUnlikeAFreshPaint(list), "") << "with the typing line";
    EXPECT_DOUBLE_EQ(rectOfSeq(list, newest + 3).bottom(), list->viewport()->height() - kListEndSpace);
    advance(AppState::kTypingShown);
    waitFor([&] { return !typing->isVisible() && list->viewport()->height() == height; }, 2000);
    ASSERT_FALSE(typing->isVisible());
    EXPECT_EQ(list->viewport()->height(), height);
    EXPECT_EQ(shownUnlikeAFreshPaint(list), "") << "without the typing line";
    EXPECT_DOUBLE_EQ(rectOfSeq(list, newest + 3).bottom(), height - kListEndSpace);
    EXPECT_EQ(list->layOuts(), layOuts);
    EXPECT_EQ(list->heights().totalMeasured(), measured);
}

TEST_F(ChatLongHistoryTest, AnArrivalJoiningTheRunRepaintsOnlyTheTimeOfTheMessageBeforeIt) {
    ChatScreen* screen = openLongHistory();
    MessageList* list = screen->list();
    const qint64 newest = newestSeq();
    server.addMessage(QStringLiteral("r1"), kCarol.id, QStringLiteral("text"), QStringLiteral("the first"));
    waitFor([&] { return newestSeq() == newest + 1; }, 3000);
    ASSERT_EQ(shownUnlikeAFreshPaint(list), "");
    ASSERT_TRUE(list->entries()[*list->indexOfSeq(newest + 1)].layout->endsRun);
    // Alice has read it (of the others only the third member has not), and its translation came.
    const auto first = [&] { return list->entries()[*list->indexOfSeq(newest + 1)]; };
    waitFor([&] { return first().unreadCount == 1 && first().layout->message.translation; }, 3000);
    ASSERT_EQ(first().unreadCount, 1);
    ASSERT_TRUE(first().layout->message.translation);
    settle(10);

    // Everything the view paints from here on.
    struct Painted : QObject {
        QRegion region;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                region += static_cast<QPaintEvent*>(event)->region();
            return false;
        }
    } painted;
    list->viewport()->installEventFilter(&painted);
    server.addMessage(QStringLiteral("r1"), kCarol.id, QStringLiteral("text"), QStringLiteral("the second"));
    // The second shown with its translation.
    const auto second = [&] { return list->indexOfSeq(newest + 2); };
    waitFor(
        [&] {
            return second() && list->entries()[*second()].layout->message.translation &&
                   painted.region.intersects(list->entryRect(*second()).toAlignedRect());
        },
        5000);
    settle(10);
    // Before the fresh paint that the comparison makes.
    list->viewport()->removeEventFilter(&painted);
    ASSERT_TRUE(second());
    EXPECT_TRUE(painted.region.intersects(list->entryRect(*second()).toAlignedRect()));
    EXPECT_EQ(shownUnlikeAFreshPaint(list), "");

    const qsizetype before = *list->indexOfSeq(newest + 1);
    ASSERT_FALSE(list->entries()[before].layout->endsRun) << "the second joins the first one's run";
    // The first one's pixels moved up with the rest; of it only its time, which went, was painted.
    EXPECT_FALSE(painted.region.intersects(list->bodyRect(before).adjusted(4, 4, -4, -4).toAlignedRect()));
}

} // namespace
