// Reactions and readers in the conversation view: where the quick bar goes, when it shows and hides (in
// virtual time, with synthetic pointer moves), what choosing on it does, the reaction pop-up, the reactions
// dialog's grouping and the readers split.

#include "chat_fixture.h"

#include "app_theme.h"
#include "screens/chat_screen_parts.h"
#include "screens/hover_bar.h"
#include "screens/reaction_views.h"
#include "spawn.h"

#include <QEnterEvent>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// Both come from quickReactions() by position, so the indexes matter below: emojiRect(1) and the
// button named reaction1 must give kHeart, the entry at index 1.
const QString kThumbs = quickReactions()[0];
const QString kHeart = quickReactions()[1];

TEST(QuickBarPlacement, WidthsAndPlacesAgainstTheOverlay) {
    // The first flag adds the emojis and the second the reply button. The parts add up with
    // nothing between them, 162 + 50 = 212, and a bar with neither has width 0.
    EXPECT_EQ(quickBarWidth(true, true), 212);
    EXPECT_EQ(quickBarWidth(false, true), 50);
    EXPECT_EQ(quickBarWidth(true, false), 162);
    EXPECT_EQ(quickBarWidth(false, false), 0);

    // The expected placement is a pair: whether the bar goes below the body, then how far it is
    // shifted sideways from the body's edge to stay 8 inside the overlay.
    struct Case {
        const char* what;
        QRectF body;
        QSizeF overlay;
        bool mine;
        qreal width;
        QuickBarPlacement expected;
    };
    // A bar for others starts at the body's left edge, one for the user's own message ends at its
    // right edge. Narrow overlay: 16 + 212 = 228, the limit is 220 - 8 = 212, so the shift is -16.
    // Mine near the left: 120 - 212 = -92, which needs 100 to reach 8. An unknown body or overlay
    // size gives the default, below and unshifted. Below needs at least 40 free: 500 - 460 = 40
    // fits, 500 - 461 = 39 does not.
    const Case cases[] = {
        {"no body size", QRectF(10, 10, 0, 0), {700, 500}, false, 212, {true, 0}},
        {"no overlay size", QRectF(10, 10, 100, 40), {0, 0}, true, 212, {true, 0}},
        {"theirs with room", QRectF(16, 100, 200, 40), {700, 500}, false, 212, {true, 0}},
        {"theirs ending exactly 8 inside", QRectF(16, 100, 100, 40), {236, 500}, false, 212, {true, 0}},
        {"theirs in a narrow overlay", QRectF(16, 100, 100, 40), {220, 500}, false, 212, {true, -16}},
        {"theirs sticker bar", QRectF(300, 100, 80, 80), {340, 500}, false, 50, {true, -18}},
        {"mine with room", QRectF(400, 100, 284, 40), {700, 500}, true, 212, {true, 0}},
        {"mine starting exactly 8 inside", QRectF(100, 100, 120, 40), {700, 500}, true, 212, {true, 0}},
        {"mine too near the left edge", QRectF(20, 100, 100, 40), {700, 500}, true, 212, {true, 100}},
        {"no reply and no emoji", QRectF(0, 100, 4, 40), {700, 500}, true, 0, {true, 4}},
        {"40 below the body", QRectF(16, 420, 200, 40), {700, 500}, false, 212, {true, 0}},
        {"39 below the body", QRectF(16, 421, 200, 40), {700, 500}, false, 212, {false, 0}},
        {"mine at the bottom and the left", QRectF(10, 470, 50, 20), {700, 500}, true, 50, {false, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(placeQuickBar(c.body, c.overlay, c.mine, c.width), c.expected) << c.what;

    // The body spans x 100 to 250 and y 200 to 240, so a bar below starts at y 242 and one 36 high
    // above it starts at 200 - 2 - 36 = 162.
    const QRectF body(100, 200, 150, 40);
    const QSizeF bar(212, 36);
    // Below: the outer top corner 2 under the body's bottom corner on that side.
    EXPECT_EQ(quickBarRect(body, {true, 0}, false, bar), QRectF(100, 242, 212, 36));
    // For the user's own message the bar's right edge is the anchor, and the shift is added after
    // that: 250 - 212 + 5 = 43.
    EXPECT_EQ(quickBarRect(body, {true, 5}, true, bar), QRectF(250 - 212 + 5, 242, 212, 36));
    // Above: the outer bottom corner 2 over the body's top corner.
    EXPECT_EQ(quickBarRect(body, {false, -7}, false, bar), QRectF(93, 162, 212, 36));
    EXPECT_EQ(quickBarRect(body, {false, 0}, true, bar), QRectF(38, 162, 212, 36));
}

// Builds a message of conversation r1 whose id, default text and time all follow from seq. Times
// are one minute apart from a fixed UTC start, so time order and seq order agree and do not depend
// on the clock. The sender's id doubles as the name, and an empty body is replaced by a numbered
// text.
Message reactionMessage(qint64 seq, const QString& kind, const QString& sender, const QString& body = {}) {
    Message m;
    m.conversationId = QStringLiteral("r1");
    m.seq = seq;
    m.id = QStringLiteral("m%1").arg(seq);
    m.kind = kind;
    m.senderId = sender;
    m.senderName = sender;
    m.body = body.isEmpty() ? QStringLiteral("message %1").arg(seq) : body;
    m.createdAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + seq * 60'000, Qt::UTC);
    return m;
}

// A message list of its own in a window, with the bar installed on it: an older message, a sticker and a
// recalled message of others, then another of theirs and the user's own newest at the bottom.
class HoverBarTest : public ScreenFixture {
protected:
    // The list gets its entries, its size and a shown window before the bar is installed, because
    // the tests aim the pointer at body rectangles that exist only once the rows are laid out.
    void SetUp() override {
        ScreenFixture::SetUp();
        window = std::make_unique<QWidget>();
        list = new MessageList(window.get());
        // Written oldest first, the order layoutMessages is given them in.
        const QList<Message> messages{
            reactionMessage(1, "text", "u1"),
            reactionMessage(2, "sticker", "u1", QStringLiteral("[sticker]")),
            reactionMessage(3, "recalled", "u4"),
            reactionMessage(4, "text", "u4"),
            reactionMessage(5, "text", "u2"),
        };
        // The list takes its entries newest first, so each layout is prepended. Appending would
        // put message 1 at the bottom, and the placement test relies on message 5 being there.
        QList<ListEntry> entries;
        for (const MessageLayout& layout : layoutMessages(messages, std::nullopt)) {
            ListEntry entry;
            entry.layout = layout;
            // In this fixture u2 is the user, so only message 5 is mine and gets a bar aligned to
            // its right edge.
            entry.mine = layout.message.senderId == u"u2";
            entries.prepend(entry);
        }
        list->setEntries(entries);
        list->setGeometry(0, 0, 480, 560);
        window->resize(480, 560);
        window->show();
        settle(30);
        // The two callbacks only record the seq, and the emoji for a reaction, so a test can check
        // which message a choice was made for and that it was reported once.
        hover = new HoverBar(
            list, [this](const Message& m) { replied << m.seq; },
            [this](const Message& m, const QString& emoji) { reacted << std::make_pair(m.seq, emoji); });
    }

    // The rectangle is in the viewport's coordinates. The seq must be in the list, since the index
    // is dereferenced without a check.
    QRectF body(qint64 seq) const { return list->bodyRect(*list->indexOfSeq(seq)); }
    // A pointer move over the middle of a message's body.
    void moveTo(qint64 seq) { moveAt(body(seq).center()); }
    // The event goes straight to the viewport with no button held, so the result does not depend
    // on where the real pointer is. sendEvent returns only after the event has been handled.
    void moveAt(QPointF pos) {
        QMouseEvent move(QEvent::MouseMove, pos, list->viewport()->mapToGlobal(pos), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &move);
    }
    // Leaving is sent to the list itself, while moves go to its viewport.
    void leaveList() {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(list, &leave);
    }
    // The bar must exist. A failed ASSERT returns from this helper only, so the calling test is
    // marked as failed but runs on.
    void enterBar() {
        ASSERT_NE(hover->bar(), nullptr);
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QApplication::sendEvent(hover->bar(), &enter);
    }
    void leaveBar() {
        ASSERT_NE(hover->bar(), nullptr);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(hover->bar(), &leave);
    }
    // Moves virtual time forward, so a wait of 2s costs no real waiting and a limit can be tested
    // to the millisecond.
    void wait(Millis by) { virtualTime.time.advance(by); }
    // Gives the seq the visible bar belongs to. A missing bar and a hidden one both give nullopt,
    // so tests that need the bar to be gone check bar() against nullptr instead.
    std::optional<qint64> shown() const {
        return hover->bar() && hover->bar()->isVisible() ? hover->barSeq() : std::nullopt;
    }

    // The list is a child of the window and is deleted with it.
    MessageList* list = nullptr;
    HoverBar* hover = nullptr;
    QList<qint64> replied;
    QList<std::pair<qint64, QString>> reacted;
};

TEST_F(HoverBarTest, APassingPointerShowsNothingAndARestingOneShowsTheBar) {
    // The pointer spends 798 ms over the list but never 400 on one message, so moving to another
    // message must restart the count. Leaving at 399 ms must also drop the pending show, which the
    // 2 s wait confirms.
    moveTo(1);
    wait(399ms);
    moveTo(4);
    wait(399ms);
    leaveList();
    wait(2s);
    EXPECT_EQ(hover->bar(), nullptr);

    // The rest needed is exactly 400 ms: nothing at 399, the bar one millisecond later.
    moveTo(4);
    wait(399ms);
    EXPECT_EQ(shown(), std::nullopt);
    wait(1ms);
    ASSERT_EQ(shown(), 4);
    EXPECT_TRUE(hover->bar()->showsEmoji());
    EXPECT_TRUE(hover->bar()->hasReply());
    EXPECT_EQ(hover->bar()->box().width(), 212);
    // Fades in over 220 ms.
    EXPECT_LT(hover->bar()->fade(), 0.1);
    // 110 ms is half of the fade. The later 130 ms bring the total to 240, past the end, where the
    // value must be exactly 1.
    wait(110ms);
    EXPECT_GT(hover->bar()->fade(), 0.3);
    EXPECT_LT(hover->bar()->fade(), 1);
    wait(130ms);
    EXPECT_EQ(hover->bar()->fade(), 1);
}

TEST_F(HoverBarTest, TheBarKeepsBetweenRowAndBarAndGoes120msAfterLeavingBoth) {
    moveTo(1);
    wait(400ms);
    ASSERT_EQ(shown(), 1);
    // On the way to the bar the pointer crosses another message for a moment.
    moveTo(2);
    // 100 ms is less than the 120 ms after which the bar goes, so it is still there to be entered.
    // Entering must stop both the hiding and the pending bar of message 2, or the next 2 s would
    // change what is shown.
    wait(100ms);
    enterBar();
    wait(2s);
    EXPECT_EQ(shown(), 1);
    // Back onto its own row: the list still reports that row and says nothing.
    leaveBar();
    // 50 ms off the bar is again within the 120 ms, so returning to the row keeps the bar for
    // good.
    wait(50ms);
    moveTo(1);
    wait(2s);
    EXPECT_EQ(shown(), 1);

    // Two counts start at this move: the old bar goes after 119 + 1 = 120 ms, and the new one
    // comes after 120 + 280 = 400 ms. The rest on message 4 is therefore counted from the move,
    // not from the moment the old bar went.
    moveTo(4);
    wait(119ms);
    EXPECT_EQ(shown(), 1);
    wait(1ms);
    EXPECT_EQ(shown(), std::nullopt);
    wait(280ms);
    EXPECT_EQ(shown(), 4);

    // With the pointer off both the bar and the list, the bar goes after the same 120 ms. The
    // further 2 s show that no timer left over brings it back.
    enterBar();
    wait(50ms);
    leaveBar();
    leaveList();
    wait(119ms);
    EXPECT_EQ(shown(), 4);
    wait(1ms);
    EXPECT_EQ(hover->bar(), nullptr);
    wait(2s);
    EXPECT_EQ(hover->bar(), nullptr);
}

TEST_F(HoverBarTest, ChoosingHidesTheBarUntilThePointerComesAgainAndRests) {
    moveTo(1);
    wait(400ms);
    ASSERT_EQ(shown(), 1);
    QuickReactions* bar = hover->bar();
    // Cell 1 of the bar is kHeart. The click is given in the bar's own coordinates, as is
    // emojiRect.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->emojiRect(1).center().toPoint());
    // No time is advanced here: a choice removes the bar at once, without the 120 ms delay.
    EXPECT_EQ(hover->bar(), nullptr);
    EXPECT_EQ(reacted, (QList<std::pair<qint64, QString>>{{1, kHeart}}));
    // The pointer never left the row, so more moves over it must not bring the bar back, however
    // long it rests.
    moveTo(1);
    wait(2s);
    EXPECT_EQ(hover->bar(), nullptr);

    // Leaving the list lifts that block, and the full 400 ms are needed again.
    leaveList();
    wait(50ms);
    moveTo(1);
    wait(399ms);
    EXPECT_EQ(hover->bar(), nullptr);
    wait(1ms);
    ASSERT_EQ(shown(), 1);
    // The bar is fetched again because the earlier one was dropped after the choice, so the old
    // pointer must not be used.
    bar = hover->bar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->replyRect().center().toPoint());
    EXPECT_EQ(hover->bar(), nullptr);
    EXPECT_EQ(replied, QList<qint64>{1});
}

TEST_F(HoverBarTest, TheBarsButtonsShowTheirTooltipsAfter600ms) {
    moveTo(4);
    wait(400ms);
    ASSERT_EQ(shown(), 4);
    QuickReactions* bar = hover->bar();
    // Moves are sent to the bar itself, in its own coordinates. The list gets no leave or move
    // meanwhile, so its row stays the hovered one and the bar stays up through the loop.
    const auto moveOnBar = [bar](QPointF pos) {
        QMouseEvent move(QEvent::MouseMove, pos, bar->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(bar, &move);
    };
    const struct {
        QRectF cell;
        QString text;
    } cases[] = {
        {bar->replyRect(), QStringLiteral("Reply")},
        {bar->emojiRect(0), "React with " + kThumbs},
        {bar->emojiRect(1), "React with " + kHeart},
    };
    // Each cell starts a new 600 ms count. The check at 599 ms also shows that moving to the next
    // cell has hidden the previous cell's tooltip.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        moveOnBar(c.cell.center());
        wait(599ms);
        EXPECT_EQ(bar->toolTip().shown(), std::nullopt);
        wait(1ms);
        EXPECT_EQ(bar->toolTip().shown(), c.text);
    }
    // Pressing hides it.
    QMouseEvent press(QEvent::MouseButtonPress, bar->emojiRect(1).center(),
                      bar->mapToGlobal(bar->emojiRect(1).center()), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // The loop ended on cell 1, so its tooltip is showing when this press arrives there.
    QApplication::sendEvent(bar, &press);
    EXPECT_EQ(bar->toolTip().shown(), std::nullopt);
}

TEST_F(HoverBarTest, AStickerGetsTheReplyButtonAloneAndARecalledMessageNothing) {
    moveTo(2);
    wait(400ms);
    // A sticker still gets a bar after the usual 400 ms, but 50 wide instead of 212.
    ASSERT_EQ(shown(), 2);
    EXPECT_FALSE(hover->bar()->showsEmoji());
    EXPECT_EQ(hover->bar()->box().width(), 50);
    EXPECT_EQ(hover->bar()->partAt(hover->bar()->box().center()), -1);

    // The sticker's bar goes as the pointer moves on, and the recalled message brings none in its
    // place, so bar() is null and not merely hidden.
    moveTo(3);
    wait(2s);
    EXPECT_EQ(hover->bar(), nullptr);
}

TEST_F(HoverBarTest, TheBarGoesBelowAnOlderBubbleAndAboveOneNearTheBottom) {
    moveTo(1);
    wait(400ms);
    ASSERT_EQ(shown(), 1);
    // box() is relative to the bar and pos() to the bar's parent, while bodyRect is relative to
    // the viewport. Translating the one and adding the viewport's origin to the other puts both in
    // the same coordinates.
    QRectF box = hover->bar()->box().translated(hover->bar()->pos());
    const QPointF origin = list->viewport()->geometry().topLeft();
    EXPECT_EQ(box.top(), body(1).bottom() + 2 + origin.y());
    EXPECT_EQ(box.left(), body(1).left() + origin.x());

    moveTo(5);
    wait(400ms);
    ASSERT_EQ(shown(), 5);
    box = hover->bar()->box().translated(hover->bar()->pos());
    // Confirms the premise of this half: fewer than 40 are left under message 5, so the bar has to
    // go above.
    EXPECT_GT(body(5).bottom() + 40, list->viewport()->height());
    EXPECT_EQ(box.bottom(), body(5).top() - 2 + origin.y());
    EXPECT_EQ(box.right(), body(5).right() + origin.x());

    // Follows its body when a newer message pushes it up.
    const QRectF before = body(5);
    // The new entry is built by hand and put in front, as the list's order is newest first. That
    // makes it the bottom row and pushes message 5 up.
    ListEntry newer;
    newer.layout = MessageLayout{reactionMessage(6, "text", "u2")};
    newer.mine = true;
    list->setEntries(QList<ListEntry>{newer} + list->entries());
    settle(10);
    // The pointer has not moved and message 5 is no longer under the same spot, yet the bar must
    // stay with message 5.
    ASSERT_EQ(shown(), 5);
    ASSERT_LT(body(5).top(), before.top());
    box = hover->bar()->box().translated(hover->bar()->pos());
    EXPECT_EQ(box.right(), body(5).right() + origin.x());
    // Either side is accepted, because the height of the new row decides whether 40 are now free
    // below message 5. The gap of 2 holds in both cases.
    EXPECT_TRUE(box.bottom() == body(5).top() - 2 + origin.y() ||
                box.top() == body(5).bottom() + 2 + origin.y());
}

TEST(ReactionRules, ReactedUsersInOrderOfFirstAppearance) {
    const Mention kim{QStringLiteral("u1"), QStringLiteral("Kim")};
    const Mention carol{QStringLiteral("u4"), QStringLiteral("Carol")};
    const Mention stranger{QStringLiteral("u9"), QStringLiteral("Stranger")};
    // Carol is met first, under kThumbs, and again under kHeart, so she heads the result with both
    // emojis in the order of the reactions. Kim follows, then the stranger, who appears only under
    // kHeart.
    const QList<Reaction> reactions{{kThumbs, {carol, kim}}, {kHeart, {stranger, carol}}};
    const QList<ReactedUser> expected{{carol, {kThumbs, kHeart}}, {kim, {kThumbs}}, {stranger, {kHeart}}};
    EXPECT_EQ(reactedUsers(reactions), expected);
    EXPECT_TRUE(reactedUsers({}).isEmpty());
}

TEST(ReactionRules, ReadersLeaveOutTheSenderAndKeepTheOrder) {
    const auto member = [](const char* id, qint64 read) {
        Member m;
        m.userId = QString::fromUtf8(id);
        m.lastReadSeq = read;
        return m;
    };
    // The message tested has seq 5. A member has read it when lastReadSeq is at least 5, so u1 and
    // u3, exactly at 5, count as read, while u2 at 4 and u7 at 2 do not. The ids are deliberately
    // out of order, to show that the split does not sort.
    const QList<Member> members{member("u4", 9), member("u2", 4), member("u1", 5), member("u7", 2),
                                member("u3", 5)};
    const auto ids = [](const QList<Member>& list) {
        QStringList out;
        for (const Member& m : list)
            out << m.userId;
        return out;
    };
    struct Case {
        const char* sender;
        QStringList unread, read;
    };
    const Case cases[] = {
        {"u1", {"u2", "u7"}, {"u4", "u3"}},       // someone else's message
        {"u2", {"u7"}, {"u4", "u1", "u3"}},       // the user's own, though the user has not read up to it
        {"u9", {"u2", "u7"}, {"u4", "u1", "u3"}}, // a sender who has left
    };
    for (const Case& c : cases) {
        // Only the sender differs between the cases. The sender is left out of both lists whatever
        // they have read, and an id that matches no member removes nobody.
        const ReadersSplit split =
            splitReaders(members, reactionMessage(5, "text", QString::fromUtf8(c.sender)));
        EXPECT_EQ(ids(split.unread), c.unread) << c.sender;
        EXPECT_EQ(ids(split.read), c.read) << c.sender;
    }
}

// Runs the reactions and readers features through the real chat screen and the fixture's server,
// where HoverBarTest uses a bare list.
class ReactionScreenTest : public ChatFixture {
protected:
    // The names of the rows of a tab, or the empty pane's text when it shows one.
    static QStringList namesOf(QTabWidget* tabs, int tab) {
        QStringList names;
        // An empty tab has an EmptyPane as its page instead of rows, so this is checked first. The
        // text returned is a fixed marker, not the pane's own message.
        QWidget* page = tabs->widget(tab);
        if (qobject_cast<EmptyPane*>(page))
            return {QStringLiteral("empty")};
        for (QWidget* row : page->findChildren<QWidget*>(QStringLiteral("person")))
            names << row->accessibleName();
        return names;
    }
    // Waits until a dialog of this type and object name is visible. If that does not happen in
    // time, the result is null or the dialog found last, so callers check it before use.
    template <typename Dialog> Dialog* waitForDialog(const char* name) {
        Dialog* found = nullptr;
        waitFor([&] {
            return (found = window->findChild<Dialog*>(QString::fromUtf8(name))) && found->isVisible();
        });
        return found;
    }
    void closeDialog(QDialog* dialog) {
        // Closing may delete the dialog, and the QPointer then turns null instead of dangling.
        // Waiting until it is gone or hidden keeps the next waitForDialog from finding the old
        // one.
        QPointer<QDialog> alive(dialog);
        static_cast<QPushButton*>(dialog->findChild<QPushButton*>(QStringLiteral("close")))->click();
        waitFor([&] { return !alive || !alive->isVisible(); });
    }
};

TEST_F(ReactionScreenTest, TheScreensBarStartsAReplyToTheMessageUnderThePointer) {
    seedMessages(QStringLiteral("r1"), 4);
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    ASSERT_NE(screen->hoverBar(), nullptr);
    MessageList* list = screen->list();
    const QPointF at = list->bodyRect(*list->indexOfSeq(3)).center();
    QMouseEvent move(QEvent::MouseMove, at, list->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    // The same 400 ms rest as in HoverBarTest, here with the bar the screen installed itself.
    advance(400ms);
    QuickReactions* bar = screen->hoverBar()->bar();
    ASSERT_NE(bar, nullptr);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->replyRect().center().toPoint());
    ASSERT_TRUE(screen->replyTo().has_value());
    EXPECT_EQ(screen->replyTo()->seq, 3);
    EXPECT_EQ(screen->hoverBar()->bar(), nullptr);
}

TEST_F(ReactionScreenTest, TheReadersDialogSplitsTheMembersAndSaysWhenAPaneIsEmpty) {
    seedMessages(QStringLiteral("r1"), 3);
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    const Message third = state->logFor(QStringLiteral("r1"))->messages().last();
    ASSERT_EQ(third.senderId, "u1");

    // Spawned rather than awaited, so the test can go on to find and close the dialog.
    spawn(screen->showReaders(third));
    auto* dialog = waitForDialog<ReadersDialog>("readersDialog");
    ASSERT_NE(dialog, nullptr);
    // The sender u1 is in neither count, which leaves one member on each side.
    EXPECT_EQ(dialog->tabs()->tabText(0), "Unread 1");
    EXPECT_EQ(dialog->tabs()->tabText(1), "Read 1");
    EXPECT_EQ(namesOf(dialog->tabs(), 0), QStringList{"Carol Choi"});
    EXPECT_EQ(namesOf(dialog->tabs(), 1), QStringList{"Alice Park"});
    closeDialog(dialog);

    // Carol reads it: everyone has, and the dialog asks the server again.
    QJsonObject* c = server.data().conversation(QStringLiteral("r1"));
    // toObject() gives a copy, so the changed object has to be inserted back for the server to see
    // it.
    QJsonObject read = c->value("read").toObject();
    read.insert(QStringLiteral("u4"), third.seq);
    c->insert("read", read);
    // The same message is passed again and only the server's data has changed, so a count of 0 can
    // come only from a new request.
    spawn(screen->showReaders(third));
    dialog = waitForDialog<ReadersDialog>("readersDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->tabs()->tabText(0), "Unread 0");
    EXPECT_EQ(namesOf(dialog->tabs(), 0), QStringList{"empty"});
    auto* pane = qobject_cast<EmptyPane*>(dialog->tabs()->widget(0));
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->accessibleName(), "Everyone has read this.");
    EXPECT_EQ(namesOf(dialog->tabs(), 1), (QStringList{"Alice Park", "Carol Choi"}));
    closeDialog(dialog);

    // The server fails: the members held before still fill the dialog.
    server.failNext("GET", QStringLiteral("/api/v1/conversations/r1"), 503, QStringLiteral("down"),
                    QStringLiteral("Down"));
    spawn(screen->showReaders(third));
    dialog = waitForDialog<ReadersDialog>("readersDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(namesOf(dialog->tabs(), 1), (QStringList{"Alice Park", "Carol Choi"}));
    closeDialog(dialog);
}

TEST_F(ReactionScreenTest, TheReactionsDialogGroupsByPersonFromTheCachedMembers) {
    seedMessages(QStringLiteral("r1"), 2);
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    // The lambda captures nothing and takes the state as a parameter, because parameters are kept
    // in the coroutine's frame. Captures would live in the temporary lambda, which is gone while
    // the coroutine may still be suspended.
    [](AppState* on) -> QCoro::Task<> {
        QCoro::Task<QList<Member>> loading = on->freshMembers(QStringLiteral("r1"));
        co_await std::move(loading);
    }(state.get());
    // The member cache must be filled before the dialog opens, as the test is about the dialog
    // using it.
    waitFor([&] { return !state->membersOf(QStringLiteral("r1")).isEmpty(); });
    Message m = state->logFor(QStringLiteral("r1"))->messages().last();
    const Mention kim{QStringLiteral("u1"), QStringLiteral("Admin Kim")};
    const Mention carol{QStringLiteral("u4"), QStringLiteral("Carol Choi")};
    const Mention gone{QStringLiteral("u9"), QStringLiteral("Former Colleague")};
    // The reactions are set on a local copy of the message, so what the dialog shows comes from
    // the message passed to it.
    m.reactions = {{kThumbs, {carol, kim}}, {kHeart, {gone, carol}}};
    // The members come from the conversation's record; opening may still be sending other things.
    const QString record = QStringLiteral("/api/v1/conversations/r1");
    // Counted just before the dialog opens and compared afterwards: an unchanged count shows that
    // the cached members were used.
    const qsizetype calls = server.requestsTo("GET", record).size();

    spawn(screen->showReactions(m));
    auto* dialog = waitForDialog<ReactionsDialog>("reactionsDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(server.requestsTo("GET", record).size(), calls);
    QTabWidget* tabs = dialog->tabs();
    ASSERT_EQ(tabs->count(), 3);
    // The All tab counts people, not reactions: there are four reactions, but Carol gave two of
    // them, so it says 3. The other tabs count the people of one emoji.
    EXPECT_EQ(tabs->tabText(0), "All 3");
    EXPECT_EQ(tabs->tabText(1), kThumbs + " 2");
    EXPECT_EQ(tabs->tabText(2), kHeart + " 2");
    EXPECT_EQ(namesOf(tabs, 0), (QStringList{"Carol Choi", "Admin Kim", "Former Colleague"}));
    EXPECT_EQ(namesOf(tabs, 2), (QStringList{"Former Colleague", "Carol Choi"}));

    const QList<QWidget*> rows = tabs->widget(0)->findChildren<QWidget*>(QStringLiteral("person"));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("emoji"))->text(), kThumbs + " " + kHeart);
    EXPECT_EQ(rows[0]->findChild<ElidedLabel*>(QStringLiteral("jobTitle"))->fullText(), "Engineer");
    EXPECT_EQ(rows[1]->findChild<ElidedLabel*>(QStringLiteral("jobTitle"))->fullText(), "Director");
    // u9 is not among the members, so the name comes from the reaction alone: there is no job
    // title label, and the avatar is the one drawn from a name.
    EXPECT_EQ(rows[2]->findChild<ElidedLabel*>(QStringLiteral("jobTitle")), nullptr);
    auto* avatar = rows[2]->findChild<PersonAvatar*>();
    ASSERT_NE(avatar, nullptr);
    EXPECT_TRUE(qobject_cast<NameAvatar*>(avatar->base()));
    closeDialog(dialog);
}

TEST_F(ReactionScreenTest, PickReactionAnswersTheTappedEmojiOrNothing) {
    window = std::make_unique<QWidget>();
    window->resize(400, 300);
    window->show();
    settle(10);
    const auto pick = [this] {
        // The outer optional is filled once the pick has finished, and the inner one is the
        // answer, empty when nothing was chosen. It is shared because the coroutine writes to it
        // after this lambda has returned.
        auto answer = std::make_shared<std::optional<std::optional<QString>>>();
        [](QWidget* context, std::shared_ptr<std::optional<std::optional<QString>>> out) -> QCoro::Task<> {
            QCoro::Task<std::optional<QString>> picking =
                pickReaction(context, context->mapToGlobal(QPoint(20, 20)));
            std::optional<QString> picked = co_await std::move(picking);
            // emplace fills the outer optional even when picked is empty, so a dismissed pop-up
            // still counts as finished.
            out->emplace(std::move(picked));
        }(window.get(), answer);
        settle(10);
        return answer;
    };

    auto answer = pick();
    auto* choices = window->findChild<ReactionChoices*>(QStringLiteral("reactionChoices"));
    ASSERT_NE(choices, nullptr);
    EXPECT_TRUE(choices->isVisible());
    auto* heart = choices->findChild<QAbstractButton*>(QStringLiteral("reaction1"));
    ASSERT_NE(heart, nullptr);
    EXPECT_EQ(heart->accessibleName(), "React with " + kHeart);
    heart->click();
    waitFor([&] { return answer->has_value(); });
    ASSERT_TRUE(answer->has_value());
    // The first dereference goes through the shared pointer and the second through the outer
    // optional, which leaves the inner optional to compare.
    EXPECT_EQ(**answer, kHeart);

    answer = pick();
    choices = window->findChild<ReactionChoices*>(QStringLiteral("reactionChoices"));
    ASSERT_NE(choices, nullptr);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent straight to the pop-up, so the test does not depend on keyboard focus.
    QApplication::sendEvent(choices, &escape);
    waitFor([&] { return answer->has_value(); });
    ASSERT_TRUE(answer->has_value());
    // The pick has finished, as checked above, but its answer is empty: Escape ends the wait
    // without a reaction.
    EXPECT_EQ(**answer, std::nullopt);
}

} // namespace
