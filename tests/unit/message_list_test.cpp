// The message list's geometry without a window (entry layout, hit regions, the height cache and its
// visible range) and the list view's scrolling from the newest end.

#include "screens/message_list.h"
#include "screens/message_list_geometry.h"

#include "l10n.h"
#include "message_list_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>

using namespace velmora;

namespace {

ListEntry textEntry(qint64 seq, const QString& body, bool mine = false, bool startsRun = true,
                    bool endsRun = true) {
    Message m;
    m.seq = seq;
    m.kind = QStringLiteral("text");
    m.body = body;
    m.senderId = mine ? QStringLiteral("u2") : QStringLiteral("u4");
    m.createdAt = QDateTime(QDate(2026, 3, 9), QTime(9, 15));
    ListEntry e;
    e.layout = MessageLayout{m, false, false, startsRun, endsRun};
    e.mine = mine;
    e.senderName = QStringLiteral("Carol Choi");
    return e;
}

class MessageListGeometry : public ::testing::Test {
protected:
    void SetUp() override { L10n::use(QStringLiteral("en")); }
    void TearDown() override { L10n::use(QStringLiteral("ko")); }
    ListStyle style = test::fixedListStyle();
};

TEST_F(MessageListGeometry, PartsOfAMessageByRoleAndSide) {
    const struct {
        const char* name;
        ListEntry entry;
        bool senderName;
        bool time;
    } cases[] = {
        {"theirs, starting and ending a run", textEntry(1, "hello"), true, true},
        {"theirs, inside a run", textEntry(2, "hello", false, false, false), false, false},
        {"mine never shows a name", textEntry(3, "hello", true), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EntryGeometry g = layoutEntry(c.entry, 400, style);
        const PartRect* body = g.part(EntryPart::body);
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->text, "hello");
        EXPECT_TRUE(g.frame.contains(body->rect));
        EXPECT_EQ(g.part(EntryPart::senderName) != nullptr, c.senderName);
        EXPECT_EQ(g.part(EntryPart::time) != nullptr, c.time);
        if (const PartRect* name = g.part(EntryPart::senderName))
            EXPECT_LE(name->rect.bottom(), g.frame.top());
        if (const PartRect* time = g.part(EntryPart::time)) {
            EXPECT_EQ(time->text, "9:15 AM");
            // Beside the message's lower end: left of the user's own, right of the others'.
            EXPECT_NEAR(time->rect.bottom(), g.frame.bottom(), 1.0);
            if (c.entry.mine)
                EXPECT_LE(time->rect.right(), g.frame.left());
            else
                EXPECT_GE(time->rect.left(), g.frame.right());
        }
        if (c.entry.mine)
            EXPECT_DOUBLE_EQ(g.frame.right(), 400);
        else
            EXPECT_DOUBLE_EQ(g.frame.left(), kAvatarSize + kAvatarGap); // after the avatar column
        EXPECT_GE(g.height, g.frame.bottom());
    }
}

TEST_F(MessageListGeometry, PillsStackAboveTheMessageAndSystemLinesStandAlone) {
    ListEntry e = textEntry(5, "after the line");
    e.layout->showDayHeading = true;
    e.layout->firstUnread = true;
    const EntryGeometry g = layoutEntry(e, 400, style);
    const PartRect* day = g.part(EntryPart::dayHeading);
    const PartRect* unread = g.part(EntryPart::unreadLine);
    ASSERT_TRUE(day && unread);
    EXPECT_EQ(day->text, "Monday, 3/9/2026");
    EXPECT_EQ(unread->text, "You've read up to here");
    EXPECT_LT(day->rect.bottom(), unread->rect.top());
    EXPECT_LT(unread->rect.bottom(), g.frame.top());
    EXPECT_NEAR(day->rect.center().x(), 200, 1.0);

    ListEntry system = textEntry(6, "left: Bob Lee");
    system.layout->message.kind = QStringLiteral("system");
    const EntryGeometry s = layoutEntry(system, 400, style);
    ASSERT_NE(s.part(EntryPart::systemLine), nullptr);
    EXPECT_EQ(s.part(EntryPart::body), nullptr);
    EXPECT_TRUE(s.frame.isEmpty());
}

TEST_F(MessageListGeometry, LongTextWrapsWithinTheWidthAndGrowsTaller) {
    const ListEntry e = textEntry(1, QString(QStringLiteral("word ")).repeated(80));
    const EntryGeometry wide = layoutEntry(e, 800, style);
    const EntryGeometry narrow = layoutEntry(e, 300, style);
    EXPECT_GT(narrow.height, wide.height);
    EXPECT_LE(narrow.frame.right(), 300);
    EXPECT_LE(wide.frame.width(), 800 * 0.72 + 1);
    // An unbroken run of characters wraps too.
    const EntryGeometry unbroken = layoutEntry(textEntry(2, QString(300, u'x')), 300, style);
    EXPECT_LE(unbroken.frame.right(), 300);
}

TEST_F(MessageListGeometry, LineBreaksInATextStartNewLines) {
    const EntryGeometry one = layoutEntry(textEntry(1, "first"), 800, style);
    const EntryGeometry three = layoutEntry(textEntry(2, "first\nsecond\nthird"), 800, style);
    const qreal lineHeight = QFontMetricsF(style.body).height();
    EXPECT_GE(three.height - one.height, 2 * lineHeight - 1);
    // The frame is as wide as the longest line, not as the three lines side by side.
    const EntryGeometry joined = layoutEntry(textEntry(3, "first second third"), 800, style);
    EXPECT_LT(three.frame.width(), joined.frame.width());
}

TEST_F(MessageListGeometry, LinksAndPendingActionsAreHitRegions) {
    const EntryGeometry g = layoutEntry(textEntry(1, "see www.example.com/a, then"), 400, style);
    // The link, and the avatar that opens the sender's profile.
    ASSERT_EQ(g.hits.size(), 2);
    EXPECT_EQ(g.hits[1].action, HitRegion::Action::profile);
    const HitRegion& link = g.hits[0];
    EXPECT_EQ(link.action, HitRegion::Action::openLink);
    EXPECT_EQ(link.target, "https://www.example.com/a");
    EXPECT_EQ(link.tooltip, "https://www.example.com/a");
    EXPECT_EQ(link.cursor, Qt::PointingHandCursor);
    const QRectF body = g.part(EntryPart::body)->rect;
    EXPECT_TRUE(body.adjusted(-1, -1, 1, 1).contains(link.rect));
    EXPECT_GT(link.rect.left(), body.left() + 10);   // "see " comes first
    EXPECT_LT(link.rect.right(), body.right() - 10); // ", then" follows

    ListEntry pending;
    pending.pending =
        PendingMessage{QStringLiteral("c1"), QStringLiteral("not sent"), {}, {}, PendingState::failed};
    pending.mine = true;
    const EntryGeometry p = layoutEntry(pending, 400, style);
    ASSERT_EQ(p.hits.size(), 2);
    EXPECT_EQ(p.hits[0].action, HitRegion::Action::retry);
    EXPECT_EQ(p.hits[0].tooltip, "Resend");
    EXPECT_EQ(p.hits[1].action, HitRegion::Action::discard);
    pending.pending->state = PendingState::sending;
    const EntryGeometry sending = layoutEntry(pending, 400, style);
    EXPECT_TRUE(sending.hits.isEmpty());
    EXPECT_EQ(sending.part(EntryPart::status)->text, "Sending");
}

QList<ListEntry> entries(int count, qint64 newestSeq) {
    QList<ListEntry> out;
    for (int i = 0; i < count; ++i)
        out.append(
            textEntry(newestSeq - i, QStringLiteral("message %1 ").arg(newestSeq - i).repeated(1 + i % 4)));
    return out;
}

TEST_F(MessageListGeometry, TheHeightCacheMeasuresOnceAndFindsTheVisibleRange) {
    HeightCache cache;
    QList<ListEntry> list = entries(40, 100);
    cache.update(list, 400, style);
    EXPECT_EQ(cache.measured(), 40);
    qreal sum = 0;
    for (qsizetype i = 0; i < cache.count(); ++i) {
        EXPECT_DOUBLE_EQ(cache.startOf(i), sum);
        sum += cache.heightOf(i);
    }
    EXPECT_DOUBLE_EQ(cache.total(), sum);

    // The range found by binary search is the one a linear scan finds.
    for (const auto& [from, to] :
         {std::pair{0.0, 300.0}, {150.0, 151.0}, {sum - 10, sum + 100}, {-50.0, 10.0}}) {
        std::optional<std::pair<qsizetype, qsizetype>> expected;
        for (qsizetype i = 0; i < cache.count(); ++i) {
            const qreal a = cache.startOf(i), b = a + cache.heightOf(i);
            if (b > from && a < to)
                expected = expected ? std::pair{expected->first, i} : std::pair{i, i};
        }
        EXPECT_EQ(cache.range(from, to), expected) << from << ".." << to;
    }
    EXPECT_EQ(cache.range(sum, sum + 10), std::nullopt);

    // A page at the oldest end measures only its own entries; the newer ones keep their places.
    const qreal start5 = cache.startOf(5);
    list += entries(20, 60);
    cache.update(list, 400, style);
    EXPECT_EQ(cache.measured(), 20);
    EXPECT_DOUBLE_EQ(cache.startOf(5), start5);
    cache.update(list, 400, style);
    EXPECT_EQ(cache.measured(), 0);

    // A changed entry is measured again; another width or style measures everything.
    list[3].highlighted = true;
    cache.update(list, 400, style);
    EXPECT_EQ(cache.measured(), 1);
    cache.update(list, 300, style);
    EXPECT_EQ(cache.measured(), 60);
    ListStyle other = style;
    other.id = 2;
    cache.update(list, 300, other);
    EXPECT_EQ(cache.measured(), 60);
    EXPECT_EQ(cache.cached(), 60);
}

// One entry inserted, replaced or removed, in the measured part of a long list and beyond it, leaves every
// entry where measuring the list afresh puts it: exactly so in the measured part, where heights are whole.
TEST_F(MessageListGeometry, OneEntryChangedLeavesTheOthersWhereMeasuringAfreshPutsThem) {
    QList<ListEntry> list = entries(60, 1000);
    HeightCache cache;
    cache.update(list, 60, 400, style, 900); // the newest part measured, the rest estimated
    const qsizetype measured = cache.exact();
    ASSERT_GT(measured, 3);
    ASSERT_LT(measured, 50);
    const auto check = [&](const char* step) {
        HeightCache fresh;
        fresh.update(list, 400, style);
        ASSERT_EQ(cache.count(), list.size()) << step;
        qreal sum = 0;
        for (qsizetype i = 0; i < cache.count(); ++i) {
            if (i < cache.exact()) {
                EXPECT_EQ(cache.heightOf(i), fresh.heightOf(i)) << step << " " << i;
                EXPECT_EQ(cache.startOf(i), fresh.startOf(i)) << step << " " << i;
            }
            EXPECT_NEAR(cache.startOf(i), sum, 1e-6) << step << " " << i;
            sum += cache.heightOf(i);
        }
        EXPECT_NEAR(cache.total(), sum, 1e-6) << step;
    };
    list.prepend(
        textEntry(1001, QStringLiteral("a newcomer, long enough to wrap once or twice ").repeated(4)));
    cache.insert(0, list[0], 400, style);
    check("newest inserted");
    const ListEntry old = list[2];
    const qreal before = cache.heightOf(2);
    list[2] =
        textEntry(old.layout->message.seq, QStringLiteral("edited to a longer text that wraps ").repeated(6));
    cache.replace(2, old, list[2], 400, style);
    ASSERT_GT(cache.heightOf(2), before);
    check("replaced with a longer text");
    const ListEntry gone = list[1];
    list.removeAt(1);
    cache.remove(1, gone);
    check("removed");
    list.insert(measured + 5, textEntry(5, QStringLiteral("beyond the measured part")));
    cache.insert(measured + 5, list[measured + 5], 400, style);
    check("inserted beyond the measured part");
    const ListEntry far = list[measured + 8];
    list.removeAt(measured + 8);
    cache.remove(measured + 8, far);
    check("removed beyond the measured part");
}

// What is laid out to be measured is handed on whole (for painting it), once, with the height measured.
TEST_F(MessageListGeometry, EachEntryLaidOutToBeMeasuredIsHandedOnOnce) {
    HeightCache cache;
    QList<std::pair<QString, qreal>> handed;
    cache.laidOut = [&](const ListEntry& entry, qreal width, const ListStyle& s, EntryGeometry&& g) {
        EXPECT_EQ(width, 400);
        EXPECT_EQ(s.id, style.id);
        handed.append({entry.key(), g.height});
    };
    QList<ListEntry> list = entries(5, 10);
    cache.update(list, 400, style);
    ASSERT_EQ(handed.size(), 5);
    for (qsizetype i = 0; i < list.size(); ++i)
        EXPECT_EQ(handed[i], (std::pair{list[i].key(), cache.heightOf(i)}));
    // Only the new entry is laid out again when one arrives; a cached height hands on nothing.
    handed.clear();
    list.prepend(textEntry(11, QStringLiteral("new")));
    cache.insert(0, list[0], 400, style);
    EXPECT_EQ(handed, (QList<std::pair<QString, qreal>>{{list[0].key(), cache.heightOf(0)}}));
    cache.update(list, 400, style);
    EXPECT_EQ(handed.size(), 1);
}

TEST_F(MessageListGeometry, APageAtTheTopDoesNotMoveTheView) {
    MessageList list;
    list.resize(400, 300);
    list.show();
    list.setEntries(entries(30, 100));
    list.setOffset(200);
    const QRectF before = list.entryRect(*list.indexOfSeq(95));
    const qreal maxBefore = list.maxOffset();
    list.setEntries(entries(30, 100) + entries(30, 70));
    EXPECT_DOUBLE_EQ(list.offset(), 200);
    EXPECT_GT(list.maxOffset(), maxBefore);
    EXPECT_EQ(list.entryRect(*list.indexOfSeq(95)), before);

    // Only entries in view are painted.
    list.repaint();
    const auto painted = list.visibleRange();
    ASSERT_TRUE(painted.has_value());
    EXPECT_LT(painted->second - painted->first, 15);
    for (qsizetype i = painted->first; i <= painted->second; ++i) {
        const QRectF r = list.entryRect(i);
        EXPECT_TRUE(r.bottom() > 0 && r.top() < 300) << i;
    }

    // Alignment 0.5 centres an entry; 0 puts it against the newest edge; 1 against the oldest.
    list.scrollToIndex(*list.indexOfSeq(80), 0.5);
    EXPECT_NEAR(list.entryRect(*list.indexOfSeq(80)).center().y(), 150, 1.0);
    list.scrollToIndex(*list.indexOfSeq(80), 0);
    EXPECT_NEAR(list.entryRect(*list.indexOfSeq(80)).bottom(), 300, 1.0);
    list.scrollToIndex(*list.indexOfSeq(80), 1);
    EXPECT_NEAR(list.entryRect(*list.indexOfSeq(80)).top(), 0, 1.0);
    EXPECT_EQ(list.indexOfSeq(7), std::nullopt);
}

// Texts of lengths that vary with their seq, the newest first, down to `oldest`.
QList<ListEntry> talk(qint64 newest, qint64 oldest) {
    QList<ListEntry> out;
    for (qint64 seq = newest; seq >= oldest; --seq)
        out.append(textEntry(seq, QStringLiteral("message %1 ").arg(seq).repeated(1 + int(seq % 4))));
    return out;
}

// Scrolled away from the newest end, the message being read keeps its place in the view whatever happens
// at that end; at the newest end, the list follows what arrives there.
TEST_F(MessageListGeometry, TheReadersPlaceHoldsAwayFromTheNewestEnd) {
    QWidget window;
    window.resize(400, 300);
    auto* list = new MessageList(&window);
    list->setGeometry(0, 0, 400, 300);
    window.show();
    list->setEntries(talk(160, 100));
    list->setOffset(800);
    const auto range = list->visibleRange();
    ASSERT_TRUE(range.has_value());
    const qint64 read = list->entries()[(range->first + range->second) / 2].layout->message.seq;
    const QRectF before = list->entryRect(*list->indexOfSeq(read));
    ASSERT_TRUE(before.top() >= 0 && before.bottom() <= 300) << "the message read is in view";

    struct Step {
        const char* what;
        std::function<void()> change;
    };
    ListEntry pending;
    pending.pending = PendingMessage{QStringLiteral("c1"), QStringLiteral("on my way"), {}, {}};
    pending.mine = true;
    const Step steps[] = {
        {"three arrivals", [&] { list->setEntries(talk(163, 100)); }},
        {"a pending send", [&] { list->setEntries(QList<ListEntry>{pending} + talk(163, 100)); }},
        {"the send confirmed", [&] { list->setEntries(talk(164, 100)); }},
        {"the newest one grows",
         [&] {
             QList<ListEntry> entries = talk(164, 100);
             entries[0].layout->message.body = QStringLiteral("edited ").repeated(40);
             list->setEntries(entries);
         }},
        {"a row below takes 23 pixels", [&] { list->setGeometry(0, 0, 400, 277); }},
        {"and gives them back", [&] { list->setGeometry(0, 0, 400, 300); }},
        {"a page at the oldest end", [&] { list->setEntries(talk(164, 70)); }},
    };
    for (const Step& step : steps) {
        step.change();
        test::runUntil([&] { return false; }, 10);
        EXPECT_EQ(list->entryRect(*list->indexOfSeq(read)), before) << step.what;
    }
    EXPECT_GT(list->offset(), 800);

    // At the newest end the newest entry stays against the lower edge, through arrivals and a smaller view.
    list->setOffset(0);
    for (const Step& step : {Step{"an arrival", [&] { list->setEntries(talk(165, 70)); }},
                             Step{"a row below", [&] { list->setGeometry(0, 0, 400, 277); }}}) {
        step.change();
        test::runUntil([&] { return false; }, 10);
        EXPECT_DOUBLE_EQ(list->offset(), 0) << step.what;
        EXPECT_DOUBLE_EQ(list->entryRect(0).bottom(), list->viewport()->height() - kListEndSpace)
            << step.what;
    }
}

// A list handed its entries before it is shown (as a conversation opens) measures them once, at the width
// it is shown with, its scroll bar already placed; what asks before that is answered for the size it has.
TEST_F(MessageListGeometry, EntriesHandedOverBeforeTheShowAreMeasuredOnceAtTheShownWidth) {
    const QList<ListEntry> list = entries(200, 300);
    const auto expectHeightsAt = [&](const MessageList& view) {
        const qreal width = view.viewport()->width() - 2 * kListSideSpace;
        for (qsizetype i : {qsizetype(0), qsizetype(57), qsizetype(199)})
            EXPECT_EQ(view.heights().heightOf(i), layoutEntry(list[i], width, view.style()).height) << i;
        EXPECT_DOUBLE_EQ(view.maxOffset(),
                         view.heights().total() + 2 * kListEndSpace - view.viewport()->height());
        EXPECT_DOUBLE_EQ(view.entryRect(0).bottom(), view.viewport()->height() - kListEndSpace);
    };
    {
        QWidget window;
        window.resize(500, 400);
        auto* view = new MessageList(&window);
        view->setGeometry(0, 0, 500, 400);
        view->setEntries(list);
        window.show();
        test::runUntil([&] { return false; }, 20);
        EXPECT_TRUE(view->verticalScrollBar()->isVisible());
        EXPECT_EQ(view->heights().totalMeasured(), 200);
        expectHeightsAt(*view);
    }
    {
        // Asked before the show: measured for the size it has then, and again for the one it is shown with.
        QWidget window;
        auto* view = new MessageList(&window);
        view->setEntries(list);
        const qreal before = view->viewport()->width();
        expectHeightsAt(*view);
        EXPECT_EQ(view->heights().totalMeasured(), 200);
        window.resize(500, 400);
        view->setGeometry(0, 0, 500, 400);
        window.show();
        test::runUntil([&] { return false; }, 20);
        EXPECT_NE(view->viewport()->width(), before);
        EXPECT_EQ(view->heights().totalMeasured(), 400);
        expectHeightsAt(*view);
    }
}

} // namespace
