// Motion and timing of the conversation view, in virtual time: a bubble's look fading when it is
// highlighted and when the highlight ends, the waits of the list's tooltips, and the pop-up menus' fades.

#include "chat_fixture.h"

#include "screens/message_list.h"
#include "screens/reaction_views.h"

#include "app_theme.h"
#include "icon_views.h"
#include "l10n.h"
#include "message_list_fixture.h"
#include "test_support.h"
#include "virtual_time.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QStyle>
#include <QTest>
#include <QToolTip>
#include <QWidgetAction>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

using test::entryOf;

// A message by another person, or the user's own (u2).
Message motionMessage(qint64 seq, const QString& sender) {
    return test::message(seq, QStringLiteral("message %1").arg(seq), sender);
}

void settle(int ms = 10) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void expectColor(const QColor& actual, const QColor& expected) {
    EXPECT_NEAR(actual.redF(), expected.redF(), 0.01) << actual.name(QColor::HexArgb).toStdString();
    EXPECT_NEAR(actual.greenF(), expected.greenF(), 0.01) << actual.name(QColor::HexArgb).toStdString();
    EXPECT_NEAR(actual.blueF(), expected.blueF(), 0.01) << actual.name(QColor::HexArgb).toStdString();
    EXPECT_NEAR(actual.alphaF(), expected.alphaF(), 0.01) << actual.name(QColor::HexArgb).toStdString();
}

// Collects the regions the viewport repaints.
class PaintSpy : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
    QRegion painted;
};

// A window on virtual time, in English.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        L10n::use(QStringLiteral("en"));
        window = std::make_unique<QWidget>();
        window->resize(480, 400);
        window->show();
        settle();
    }
    void TearDown() override {
        window.reset();
        settle();
        L10n::use(QStringLiteral("ko"));
    }

    ScopedVirtualTime time;
    std::unique_ptr<QWidget> window;
};

// A list filling the window: another person's message (seq 1) above the user's own (seq 2).
class ListInWindow : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        list = new MessageList(window.get());
        list->setGeometry(0, 0, 480, 400);
        list->show();
        settle();
    }

    // The list of the two messages, the one of `highlighted` marked.
    void show(std::optional<qint64> highlighted, QList<ListEntry> more = {}) {
        QList<ListEntry> entries = more;
        for (qint64 seq : {2, 1}) {
            ListEntry e = entryOf(motionMessage(seq, seq == 2 ? QStringLiteral("u2") : QStringLiteral("u4")));
            e.highlighted = highlighted == seq;
            entries.append(e);
        }
        std::sort(entries.begin(), entries.end(), [](const ListEntry& a, const ListEntry& b) {
            return a.layout->message.seq > b.layout->message.seq;
        });
        list->setEntries(entries);
    }
    BubbleLook lookOf(qint64 seq) const {
        return list->shownLook(*list->indexOfSeq(seq)).value_or(BubbleLook{});
    }
    void wait(Millis by) { time.time.advance(by); }
    // The message's bubble in viewport coordinates.
    QRectF frameOf(qint64 seq) const {
        const qsizetype index = *list->indexOfSeq(seq);
        return layoutEntry(list->entries()[index], list->viewport()->width() - 2 * kListSideSpace,
                           list->style())
            .frame.translated(list->entryRect(index).topLeft());
    }

    MessageList* list = nullptr;
};

using MessageBubbleFade = ListInWindow;

TEST_F(MessageBubbleFade, TheHighlightBorderFadesInAndOutLinearlyOver200ms) {
    const QColor highlight = list->style().highlight;
    const struct {
        const char* name;
        qint64 seq;
        QColor restBorder;
        qreal restWidth;
        QColor halfway; // the border at 100 ms, both ways
    } cases[] = {
        {"another person's bubble: its 1-pixel border turns into the highlight", 1,
         list->style().theirsBorder, 1,
         QColor::fromRgbF((list->style().theirsBorder.redF() + highlight.redF()) / 2,
                          (list->style().theirsBorder.greenF() + highlight.greenF()) / 2,
                          (list->style().theirsBorder.blueF() + highlight.blueF()) / 2)},
        {"the user's own bubble: the highlight appears in its own colour", 2, Qt::transparent, 0,
         QColor::fromRgbF(highlight.redF(), highlight.greenF(), highlight.blueF(), 0.5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        show(std::nullopt);
        wait(1s);
        expectColor(lookOf(c.seq).border, c.restBorder);
        EXPECT_EQ(lookOf(c.seq).borderWidth, c.restWidth);

        show(c.seq);
        EXPECT_EQ(list->fadingBubbles(), 1);
        expectColor(lookOf(c.seq).border, c.restBorder);
        EXPECT_EQ(lookOf(c.seq).borderWidth, c.restWidth);
        wait(100ms);
        expectColor(lookOf(c.seq).border, c.halfway);
        EXPECT_DOUBLE_EQ(lookOf(c.seq).borderWidth, (c.restWidth + kHighlightBorder) / 2);
        wait(100ms);
        EXPECT_EQ(lookOf(c.seq).border, highlight);
        EXPECT_EQ(lookOf(c.seq).borderWidth, kHighlightBorder);
        EXPECT_EQ(list->fadingBubbles(), 0);
        // The background and corners stay: only the border changes with the highlight.
        EXPECT_EQ(lookOf(c.seq).fill,
                  bubbleLook(list->entries()[*list->indexOfSeq(c.seq)], list->style())->fill);

        show(std::nullopt);
        EXPECT_EQ(lookOf(c.seq).border, highlight);
        wait(100ms);
        expectColor(lookOf(c.seq).border, c.halfway);
        EXPECT_DOUBLE_EQ(lookOf(c.seq).borderWidth, (c.restWidth + kHighlightBorder) / 2);
        wait(100ms);
        expectColor(lookOf(c.seq).border, c.restBorder);
        EXPECT_EQ(lookOf(c.seq).borderWidth, c.restWidth);
        EXPECT_EQ(list->fadingBubbles(), 0);
    }
}

TEST_F(MessageBubbleFade, AHighlightEndingMidwayFadesBackFromWhereItStands) {
    show(std::nullopt);
    show(1);
    wait(100ms);
    const BubbleLook midway = lookOf(1);
    EXPECT_DOUBLE_EQ(midway.borderWidth, 1.75);
    show(std::nullopt);
    EXPECT_EQ(lookOf(1), midway);
    wait(100ms);
    EXPECT_DOUBLE_EQ(lookOf(1).borderWidth, 1.375);
    wait(100ms);
    EXPECT_EQ(lookOf(1).borderWidth, 1);
    // A message that comes into the list highlighted shows it at once; so do unchanged ones.
    show(std::nullopt, {entryOf(motionMessage(3, QStringLiteral("u4")))});
    QList<ListEntry> entries = list->entries();
    entries[0].highlighted = true;
    list->setEntries(entries);
    EXPECT_EQ(list->fadingBubbles(), 1);
    ListEntry arriving = entryOf(motionMessage(4, QStringLiteral("u4")));
    arriving.highlighted = true;
    list->setEntries(QList<ListEntry>{arriving} + list->entries());
    EXPECT_EQ(lookOf(4).borderWidth, kHighlightBorder);
    EXPECT_EQ(list->fadingBubbles(), 1);
}

TEST_F(MessageBubbleFade, TheFadeIsPaintedAndOnlyTheFadingBubbleRepaints) {
    show(std::nullopt);
    settle();
    const QRectF frame = frameOf(2);
    // A point inside the border of the user's own bubble, halfway down its left edge.
    const QPoint inBorder(int(frame.left() + 1), int(frame.center().y()));
    const auto redAt = [&] { return QColor(list->viewport()->grab().toImage().pixel(inBorder)).redF(); };
    const qreal before = redAt();

    PaintSpy spy;
    list->viewport()->installEventFilter(&spy);
    show(2);
    settle();
    spy.painted = QRegion();
    wait(100ms);
    settle();
    EXPECT_FALSE(spy.painted.isEmpty());
    EXPECT_TRUE(QRegion(frame.adjusted(-3, -3, 3, 3).toAlignedRect()).contains(spy.painted.boundingRect()))
        << "painted " << spy.painted.boundingRect().width() << "x" << spy.painted.boundingRect().height();
    list->viewport()->removeEventFilter(&spy);
    const qreal halfway = redAt();
    wait(100ms);
    const qreal after = redAt();
    // The own bubble is blue and the highlight yellow: red grows on the way.
    EXPECT_GT(halfway, before + 0.1);
    EXPECT_LT(halfway, after - 0.1);
    EXPECT_NEAR(after, list->style().highlight.redF(), 0.1);
}

// The two messages under 58 of the user's own (seqs 3 to 60): the oldest lie several views above the newest.
class LongListFade : public ListInWindow {
protected:
    void showLong(std::optional<qint64> highlighted) {
        QList<ListEntry> more;
        for (qint64 seq = 3; seq <= 60; ++seq) {
            ListEntry e = entryOf(motionMessage(seq, QStringLiteral("u2")));
            e.highlighted = highlighted == seq;
            more.append(e);
        }
        show(highlighted, more);
    }
    BubbleLook restLook(qint64 seq) const {
        return bubbleLook(list->entries()[*list->indexOfSeq(seq)], list->style()).value();
    }
    // The red of the pixel inside the left border of the message's bubble, halfway down, as painted now.
    qreal borderRed(qint64 seq) const {
        const QRectF frame = frameOf(seq);
        const QPoint inBorder(int(frame.left() + 1), int(frame.center().y()));
        return QColor(list->viewport()->grab().toImage().pixel(inBorder)).redF();
    }
};

TEST_F(LongListFade, AChangeOutOfViewStartsNoFadeAndShowsItsFinalLookWhenScrolledIn) {
    showLong(std::nullopt);
    settle();
    // Seq 3 lies more than two views above what is shown.
    ASSERT_TRUE(list->visibleRange());
    EXPECT_LT(frameOf(3).bottom(), -2 * list->viewport()->height());

    showLong(3);
    EXPECT_EQ(list->fadingBubbles(), 0);
    const BubbleLook highlighted = restLook(3);
    EXPECT_EQ(highlighted.borderWidth, kHighlightBorder);
    EXPECT_EQ(lookOf(3), highlighted);

    // No time passes: a fade started while it was away would still show the old look here.
    list->scrollToIndex(*list->indexOfSeq(3), 0.5);
    settle();
    EXPECT_EQ(list->fadingBubbles(), 0);
    EXPECT_EQ(lookOf(3), highlighted);
    EXPECT_NEAR(borderRed(3), list->style().highlight.redF(), 0.1);
}

TEST_F(LongListFade, AChangeInViewFadesAndARunningFadeFollowsItsMessageOutOfView) {
    showLong(std::nullopt);
    settle();
    const qreal before = borderRed(60);
    showLong(60);
    EXPECT_EQ(list->fadingBubbles(), 1);
    EXPECT_EQ(lookOf(60).borderWidth, 0);
    wait(100ms);
    EXPECT_DOUBLE_EQ(lookOf(60).borderWidth, kHighlightBorder / 2);
    // The user's own bubble is blue and the highlight yellow: red grows on the way.
    EXPECT_GT(borderRed(60), before + 0.1);

    // Scrolled away midway, the highlight ends: the fade turns back from where it stands.
    const BubbleLook midway = lookOf(60);
    list->setOffset(list->maxOffset());
    EXPECT_GT(list->entryRect(*list->indexOfSeq(60)).top(), 3 * list->viewport()->height());
    showLong(std::nullopt);
    EXPECT_EQ(list->fadingBubbles(), 1);
    EXPECT_EQ(lookOf(60), midway);
    wait(100ms);
    EXPECT_DOUBLE_EQ(lookOf(60).borderWidth, kHighlightBorder / 4);
    wait(100ms);
    EXPECT_EQ(lookOf(60), restLook(60));
    EXPECT_EQ(list->fadingBubbles(), 0);
}

// A jump's highlight on the conversation screen fades in, and out when it ends 1500 ms later.
class ChatHighlightFade : public test::ChatFixture {};

TEST_F(ChatHighlightFade, AJumpsHighlightFadesInAndItsEndFadesOut) {
    seedMessages(QStringLiteral("r1"), 30);
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    MessageList* list = screen->list();
    const auto width = [&] { return list->shownLook(*list->indexOfSeq(28)).value().borderWidth; };
    EXPECT_EQ(width(), kTheirBorder);
    const qint64 asked = Clock::current().nowMs();
    EXPECT_TRUE(walk(screen->jumpToMessage(28)));
    const qint64 reached = Clock::current().nowMs();
    const qreal in = std::min<qreal>(1, qreal(reached - asked) / 200);
    EXPECT_DOUBLE_EQ(width(), kTheirBorder + (kHighlightBorder - kTheirBorder) * in);
    virtualTime.time.advance(200ms);
    EXPECT_EQ(width(), kHighlightBorder);
    EXPECT_EQ(list->fadingBubbles(), 0);

    virtualTime.time.advanceTo(reached + 1500);
    EXPECT_EQ(screen->highlightSeq(), std::nullopt);
    EXPECT_EQ(width(), kHighlightBorder);
    virtualTime.time.advance(100ms);
    EXPECT_DOUBLE_EQ(width(), (kHighlightBorder + kTheirBorder) / 2);
    virtualTime.time.advance(100ms);
    EXPECT_EQ(width(), kTheirBorder);
    EXPECT_EQ(list->fadingBubbles(), 0);
}

// ---- Tooltips of the list's regions

class MessageListToolTips : public ListInWindow {
protected:
    // The user's own picture (seq 4, loaded) and another person's message with a reaction and an unread
    // count (seq 3), under the two messages.
    void SetUp() override {
        ListInWindow::SetUp();
        Message picture = motionMessage(4, QStringLiteral("u2"));
        picture.file =
            FileInfo{QStringLiteral("f1"), QStringLiteral("beach.png"), QStringLiteral("image/png"), 2048};
        ListEntry p = entryOf(picture);
        p.showsPicture = true;
        p.pictureState = PictureState::loaded;
        p.picture = QImage(120, 90, QImage::Format_RGB32);
        p.picture.fill(Qt::darkGreen);
        Message reacted = motionMessage(3, QStringLiteral("u4"));
        reacted.reactions = {
            Reaction{QStringLiteral("+1"), {Mention{QStringLiteral("u2"), QStringLiteral("Alice Park")}}}};
        ListEntry r = entryOf(reacted);
        r.unreadCount = 2;
        show(std::nullopt, {p, r});
        settle();
    }
    // The region of an action in the viewport.
    QRect regionOf(qint64 seq, HitRegion::Action action) const {
        const qsizetype index = *list->indexOfSeq(seq);
        const EntryGeometry g = layoutEntry(list->entries()[index],
                                            list->viewport()->width() - 2 * kListSideSpace, list->style());
        for (const HitRegion& hit : g.hits) {
            if (hit.action == action)
                return hit.rect.translated(list->entryRect(index).topLeft()).toAlignedRect();
        }
        ADD_FAILURE() << "no region";
        return {};
    }
    void sendToViewport(QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::NoButton) {
        QMouseEvent event(type, pos, list->viewport()->mapToGlobal(pos), button,
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::MouseButtons(button),
                          Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &event);
    }
    void moveTo(QPoint pos) { sendToViewport(QEvent::MouseMove, pos); }
    std::optional<QString> shown() const { return list->toolTip().shown(); }
};

TEST_F(MessageListToolTips, EachRegionWaitsForItsOwnTimeBeforeItsTooltipShows) {
    const int styleWait =
        list->viewport()->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, list->viewport());
    const struct {
        const char* name;
        qint64 seq;
        HitRegion::Action action;
        QString text;
        Millis wait;
    } cases[] = {
        {"the avatar", 3, HitRegion::Action::profile, QStringLiteral("View profile"), 600ms},
        {"a picture", 4, HitRegion::Action::picture, QStringLiteral("beach.png"), 600ms},
        {"a reaction chip", 3, HitRegion::Action::reaction, QStringLiteral("Alice Park"), 500ms},
        {"the unread count", 3, HitRegion::Action::readers, QStringLiteral("See who read it"),
         Millis(styleWait)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        moveTo(QPoint(1, 1)); // over nothing
        EXPECT_EQ(shown(), std::nullopt);
        const QRect region = regionOf(c.seq, c.action);
        moveTo(region.center());
        wait(c.wait - 100ms);
        // Moving within the region keeps the wait running.
        moveTo(region.center() + QPoint(1, 0));
        wait(99ms);
        EXPECT_EQ(shown(), std::nullopt);
        wait(1ms);
        EXPECT_EQ(shown(), c.text);
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_TRUE(QToolTip::text().contains(c.text.toHtmlEscaped())) << QToolTip::text().toStdString();
    }
    moveTo(QPoint(1, 1));
    EXPECT_EQ(shown(), std::nullopt);
}

TEST_F(MessageListToolTips, APressOrLeavingStopsTheWait) {
    const QRect picture = regionOf(4, HitRegion::Action::picture);
    moveTo(picture.center());
    wait(300ms);
    sendToViewport(QEvent::MouseButtonPress, picture.center(), Qt::LeftButton);
    wait(1s);
    EXPECT_EQ(shown(), std::nullopt);
    sendToViewport(QEvent::MouseButtonRelease, picture.center(), Qt::LeftButton);

    const QRect avatar = regionOf(3, HitRegion::Action::profile);
    moveTo(avatar.center());
    wait(300ms);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(list->viewport(), &leave);
    wait(1s);
    EXPECT_EQ(shown(), std::nullopt);
}

// ---- Pop-up menus: fade in over 90 ms, a picture of them fades out over 60 ms; answers never wait

class MenuAnimation : public WindowTest {
protected:
    // The picture of a closed pop-up while it fades.
    static QWidget* closingPopup() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == u"closingPopup" && w->isVisible())
                return w;
        }
        return nullptr;
    }
    // The open and close timings of a pop-up, `close` closing it with a choice.
    void expectTimings(QWidget* popup, const std::function<void()>& close,
                       const std::function<bool()>& answered) {
        ASSERT_NE(popup, nullptr);
        EXPECT_TRUE(popup->isVisible());
        EXPECT_DOUBLE_EQ(popupOpacity(popup), 0);
        time.time.advance(48ms);
        EXPECT_NEAR(popupOpacity(popup), 48.0 / 90, 0.01);
        time.time.advance(41ms);
        EXPECT_LT(popupOpacity(popup), 1);
        time.time.advance(1ms);
        EXPECT_DOUBLE_EQ(popupOpacity(popup), 1);

        EXPECT_EQ(closingPopup(), nullptr);
        const QRect shownAt = popup->geometry();
        close();
        settle();
        // The answer is there before any time passes; the picture stays for the close.
        EXPECT_TRUE(answered());
        QWidget* closing = closingPopup();
        ASSERT_NE(closing, nullptr);
        EXPECT_TRUE(closing->testAttribute(Qt::WA_TransparentForMouseEvents));
        EXPECT_EQ(closing->geometry(), shownAt);
        EXPECT_DOUBLE_EQ(popupOpacity(closing), 1);
        time.time.advance(32ms);
        EXPECT_NEAR(popupOpacity(closing), 1 - 32.0 / 60, 0.01);
        time.time.advance(27ms);
        EXPECT_GT(popupOpacity(closing), 0);
        time.time.advance(1ms);
        settle();
        EXPECT_EQ(closingPopup(), nullptr);
    }
};

TEST_F(MenuAnimation, AnIconMenuFadesInAndOutWithoutHoldingItsAnswer) {
    auto answer = std::make_shared<std::optional<std::optional<QVariant>>>();
    QList<std::optional<IconMenuEntry>> entries{iconMenuItem(1, icons::reply, QStringLiteral("Reply")),
                                                iconMenuItem(2, icons::forward, QStringLiteral("Forward"))};
    [](QWidget* context, QList<std::optional<IconMenuEntry>> entries,
       std::shared_ptr<std::optional<std::optional<QVariant>>> out) -> QCoro::Task<> {
        QCoro::Task<std::optional<QVariant>> showing =
            showIconMenu(context, context->mapToGlobal(QPoint(20, 20)), std::move(entries));
        std::optional<QVariant> chosen = co_await std::move(showing);
        out->emplace(std::move(chosen));
    }(window.get(), entries, answer);
    settle();
    QMenu* menu = window->findChild<QMenu*>();
    expectTimings(
        menu,
        [&] {
            auto* row = static_cast<QWidgetAction*>(menu->actions().value(1))->defaultWidget();
            QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
        },
        [&] { return answer->has_value() && **answer == QVariant(2); });
}

TEST_F(MenuAnimation, TheReactionPopUpFadesTooAndEscapeAnswersNothingAtOnce) {
    const auto pick = [this] {
        auto answer = std::make_shared<std::optional<std::optional<QString>>>();
        [](QWidget* context, std::shared_ptr<std::optional<std::optional<QString>>> out) -> QCoro::Task<> {
            QCoro::Task<std::optional<QString>> picking =
                pickReaction(context, context->mapToGlobal(QPoint(20, 20)));
            std::optional<QString> picked = co_await std::move(picking);
            out->emplace(std::move(picked));
        }(window.get(), answer);
        settle();
        return answer;
    };
    auto answer = pick();
    auto* choices = window->findChild<ReactionChoices*>(QStringLiteral("reactionChoices"));
    ASSERT_NE(choices, nullptr);
    // Corners of radius 22 and no margin: the six cells fill the pop-up.
    EXPECT_EQ(ReactionChoices::kRadius, 22);
    EXPECT_EQ(choices->cellRect(0).topLeft(), QPoint(0, 0));
    EXPECT_EQ(choices->size(), QSize(6 * ReactionChoices::kCell, ReactionChoices::kCell));
    expectTimings(
        choices, [&] { choices->findChild<QAbstractButton*>(QStringLiteral("reaction0"))->click(); },
        [&] { return answer->has_value() && **answer == quickReactions()[0]; });

    // Keys reach the pop-up while it fades in.
    answer = pick();
    choices = window->findChild<ReactionChoices*>(QStringLiteral("reactionChoices"));
    ASSERT_NE(choices, nullptr);
    EXPECT_DOUBLE_EQ(popupOpacity(choices), 0);
    QTest::keyClick(choices, Qt::Key_Escape);
    settle();
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(**answer, std::nullopt);
    time.time.advance(60ms);
    settle();
    EXPECT_EQ(closingPopup(), nullptr);
}

} // namespace
