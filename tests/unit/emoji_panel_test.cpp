// The emoji and sticker panel on its own: tab numbers as packs come and go, the tab shared by every panel of
// the process, the emoji groups handed over as written, the drawn stickers that move only under the pointer,
// and each grid's scroll position. Groupware pictures against the server are in gw_stickers_test.
#include "l10n.h"
#include "screens/emoji_panel.h"
#include "screens/gw_stickers.h"
#include "screens/sticker_view.h"
#include "virtual_time.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Sticker ids are the pack id with the index appended, so pack "p1" holds "p10" and "p11"; labels
// count from "label 0". With `stickers` at 0 the loop does not run and the pack stays empty.
GwStickerPack pack(const QString& id, const QString& name, int stickers) {
    GwStickerPack p;
    p.id = id;
    p.name = name;
    for (int i = 0; i < stickers; ++i)
        p.stickers.append(
            GwSticker{id + QString::number(i), QStringLiteral("label %1").arg(i), QStringLiteral("1")});
    return p;
}

// Ids and names carry the pack's index, and a larger count only appends: packs(3) begins with the
// same two packs as packs(2). That lets a test play the arrival of a third pack by handing over
// the longer list.
QList<GwStickerPack> packs(int count) {
    QList<GwStickerPack> out;
    for (int i = 0; i < count; ++i)
        out.append(pack(QStringLiteral("p%1").arg(i), QStringLiteral("Pack %1").arg(i), 2));
    return out;
}

// The language and the last tab belong to the process, not to a panel, so both are set before each
// test and put back after it; otherwise a test's outcome would depend on which one ran before. The
// texts compared below are the English ones.
class EmojiPanelTest : public testing::Test {
protected:
    void SetUp() override {
        L10n::use(QStringLiteral("en"));
        EmojiPanel::setLastTab(0);
    }
    void TearDown() override {
        EmojiPanel::setLastTab(0);
        L10n::use(QStringLiteral("ko"));
    }

    // `size` is the panel without its shadow: the margin is added on both sides, hence twice in
    // width and height. Showing it and processing events once gives the cells their geometry
    // before a test looks at them. The panel has no parent; the caller owns it and it goes before
    // TearDown resets the tab.
    static std::unique_ptr<EmojiPanel> panel(QList<GwStickerPack> gw, QSize size = {360, 420}) {
        auto p = std::make_unique<EmojiPanel>(nullptr, std::move(gw));
        p->resize(size + QSize(2, 2) * EmojiPanel::kShadowMargin);
        p->show();
        QCoreApplication::processEvents();
        return p;
    }
    // isVisibleTo() asks whether a widget would show if `in` did, so children hidden within the
    // panel are left out whatever the state of the panel's own window. The tests index the result
    // by position, as in the tab row, where entry 3 is tab 3.
    template <typename T = QAbstractButton> static QList<T*> shown(QWidget* in, const QString& name) {
        QList<T*> out;
        for (T* w : in->findChildren<T*>(name)) {
            if (w->isVisibleTo(in))
                out.append(w);
        }
        return out;
    }
    // Searches only the cells shown now, so the tab or group holding the cell must be chosen
    // first. A miss is recorded with the cell's kind and name, since the null result alone would
    // not tell which one was absent.
    static QAbstractButton* cell(QWidget* in, const QString& kind, const QString& accessibleName) {
        for (QAbstractButton* b : shown(in, kind)) {
            if (b->accessibleName() == accessibleName)
                return b;
        }
        ADD_FAILURE() << "no " << kind.toStdString() << " " << accessibleName.toStdString();
        return nullptr;
    }
    // Sent straight to the widget and handled before sendEvent() returns, so a test decides the
    // order in which neighbouring cells hear of the pointer, and the real cursor plays no part.
    static void enter(QWidget* w) {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(w, &event);
    }
    static void leave(QWidget* w) {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(w, &event);
    }

    // Constructed with the fixture, before SetUp, so the panels a test creates already run on the
    // virtual clock and delays pass only by advance().
    ScopedVirtualTime time;
};

TEST(EmojiTabs, NumbersFollowTheGroupwarePacksAndClampToTheEmojiTab) {
    struct Case {
        int tab, gwPacks, shown;
        bool onEmoji;
        std::optional<int> gwPack;
    };
    // Tabs 0 to 4 are the drawn packs, the groupware packs follow from 5, and the emoji tab comes
    // last at 5 + gwPacks. With three packs the emoji tab is 8, so tab 7 is pack 7 - 5 = 2; with
    // none, 7 is past the end and becomes 5. Below zero the first tab is shown.
    const Case cases[] = {
        {0, 0, 0, false, std::nullopt}, // the first panel of a process: kim
        {4, 0, 4, false, std::nullopt}, // dust
        {5, 0, 5, true, std::nullopt},  // no groupware packs: the emoji tab is 5
        {7, 0, 5, true, std::nullopt},  // a remembered 7 is clamped to it
        {7, 2, 7, true, std::nullopt},  // two packs: emoji is 7
        {7, 3, 7, false, 2},            // a third pack arrives: 7 is that pack now
        {5, 3, 5, false, 0},
        {-1, 1, 0, false, std::nullopt},
    };
    for (const Case& c : cases) {
        const EmojiTabs tabs{c.tab, c.gwPacks};
        SCOPED_TRACE(testing::Message() << "tab " << c.tab << ", packs " << c.gwPacks);
        EXPECT_EQ(tabs.emojiTab(), 5 + c.gwPacks);
        EXPECT_EQ(tabs.shown(), c.shown);
        EXPECT_EQ(tabs.onEmoji(), c.onEmoji);
        EXPECT_EQ(tabs.gwPack(), c.gwPack);
    }
}

TEST(EmojiGroups, TheFourGroupsAsWrittenWithTheirVariationSelectors) {
    L10n::use(QStringLiteral("en"));
    // The names are in the language set at the time of the call: this list stays English, and the
    // Korean name at the end needs a fresh call.
    const auto groups = emojiGroups();
    ASSERT_EQ(groups.size(), 4);
    EXPECT_EQ(groups[0].first, QStringLiteral("Faces"));
    EXPECT_EQ(groups[1].first, QStringLiteral("Gestures"));
    EXPECT_EQ(groups[2].first, QStringLiteral("Work"));
    EXPECT_EQ(groups[3].first, QStringLiteral("Hearts"));
    EXPECT_EQ(groups[0].second.size(), 60);
    EXPECT_EQ(groups[1].second.size(), 25);
    EXPECT_EQ(groups[2].second.size(), 30);
    EXPECT_EQ(groups[3].second.size(), 24);
    EXPECT_EQ(groups[0].second.first(), QString::fromUtf8("😀"));
    EXPECT_EQ(groups[3].second.last(), QString::fromUtf8("🎁"));
    // Exactly eight carry U+FE0F, each right after its base character.
    QStringList selected;
    for (const auto& group : groups) {
        for (const QString& emoji : group.second) {
            if (emoji.contains(QChar(0xFE0F)))
                selected.append(emoji);
        }
    }
    const QStringList expected = {QStringLiteral("\u270C\uFE0F"), QStringLiteral("\u261D\uFE0F"),
                                  QStringLiteral("\u26A0\uFE0F"), QStringLiteral("\u260E\uFE0F"),
                                  QStringLiteral("\u2709\uFE0F"), QStringLiteral("\u270F\uFE0F"),
                                  QStringLiteral("\u2764\uFE0F"), QStringLiteral("\u2600\uFE0F")};
    // Compared as a list, so order counts too: group by group, and within a group as the panel
    // gets them.
    EXPECT_EQ(selected, expected);
    L10n::use(QStringLiteral("ko"));
    EXPECT_EQ(emojiGroups()[0].first, QStringLiteral("표정"));
}

TEST_F(EmojiPanelTest, EmojiTapsHandOverTheEmojiAsWrittenAndKeepTheTab) {
    auto p = panel({});
    QStringList picked;
    p->onEmojiPicked = [&](const QString& e) { picked.append(e); };
    p->choose(p->tabs().emojiTab());
    EXPECT_EQ(p->title(), QStringLiteral("Emoji"));
    p->chooseGroup(1);
    // The name looked up includes U+FE0F, so a cell that had lost the selector would not be found
    // at all, even before the picked text is compared.
    cell(p.get(), QStringLiteral("emojiCell"), QStringLiteral("\u270C\uFE0F"))->click();
    p->chooseGroup(3);
    cell(p.get(), QStringLiteral("emojiCell"), QStringLiteral("\u2764\uFE0F"))->click();
    cell(p.get(), QStringLiteral("emojiCell"), QString::fromUtf8("☕"))->click();
    EXPECT_EQ(picked, (QStringList{QStringLiteral("\u270C\uFE0F"), QStringLiteral("\u2764\uFE0F"),
                                   QString::fromUtf8("☕")}));
    // Set by choose(); the group changes and the three picks since then have left it alone.
    EXPECT_EQ(EmojiPanel::lastTab(), 5);
    EXPECT_EQ(p->tabs().shown(), 5);
    // The chosen group's name stands out; only the chosen group's emojis are there.
    EXPECT_EQ(shown(p.get(), QStringLiteral("emojiCell")).size(), 24);
    EXPECT_EQ(shown(p.get(), QStringLiteral("emojiGroup")).size(), 4);
}

TEST_F(EmojiPanelTest, TheLastTabIsSharedByPanelsAndUnchangedByPicking) {
    {
        // Scoped so that this panel is gone before the next is made: the tab can then only have
        // come from the state of the process.
        auto first = panel(packs(2));
        EXPECT_EQ(first->tabs().shown(), 0); // kim
        EXPECT_EQ(first->title(), QStringLiteral("Stickers (Kim from the office)"));
        QStringList picked;
        first->onStickerPicked = [&](const QString& r) { picked.append(r); };
        // A tap on the penguin pack's tab.
        shown(first.get(), QStringLiteral("emojiTab"))[3]->click();
        EXPECT_EQ(EmojiPanel::lastTab(), 3);
        cell(first.get(), QStringLiteral("stickerCell"), L10n::current().stickerPenguinPayday())->click();
        EXPECT_EQ(picked, QStringList{QStringLiteral("penguin/payday")});
        EXPECT_EQ(EmojiPanel::lastTab(), 3);
    }
    auto second = panel(packs(2));
    EXPECT_EQ(second->tabs().shown(), 3);
    // Groupware stickers hand over their reference.
    QStringList picked;
    second->onStickerPicked = [&](const QString& r) { picked.append(r); };
    second->choose(6);
    EXPECT_EQ(second->title(), QStringLiteral("Stickers (Pack 1)"));
    const auto gwCells = shown(second.get(), QStringLiteral("gwStickerCell"));
    ASSERT_EQ(gwCells.size(), 2);
    gwCells[1]->click();
    // Tab 6 is pack 6 - 5 = 1, "p1", and its second sticker has the id "p11"; the reference is
    // that id behind "x/".
    EXPECT_EQ(picked, QStringList{QStringLiteral("x/p11")});
    auto third = panel({});
    EXPECT_EQ(third->tabs().shown(), 5); // 6 names the emoji tab when there are no groupware packs
    EXPECT_TRUE(third->tabs().onEmoji());
}

TEST_F(EmojiPanelTest, PacksComingAndGoingShiftTheTabsBehindTheDrawnPacks) {
    auto p = panel(packs(2));
    // Five drawn packs and two groupware packs. The emoji tab's button has an object name of its
    // own and is not among the seven.
    ASSERT_EQ(shown(p.get(), QStringLiteral("emojiTab")).size(), 7);
    EXPECT_EQ(shown(p.get(), QStringLiteral("emojiTabEmoji")).size(), 1);
    p->choose(7); // the emoji tab
    EXPECT_TRUE(p->tabs().onEmoji());
    // A third pack arrives: 7 is now its tab, and the panel shows it.
    p->setGwPacks(packs(3));
    EXPECT_EQ(p->tabs().gwPack(), 2);
    EXPECT_EQ(p->title(), QStringLiteral("Stickers (Pack 2)"));
    EXPECT_EQ(shown(p.get(), QStringLiteral("gwStickerCell")).size(), 2);
    // All go: 7 is clamped to the emoji tab, now 5.
    p->setGwPacks({});
    EXPECT_TRUE(p->tabs().onEmoji());
    EXPECT_EQ(p->tabs().shown(), 5);
    EXPECT_EQ(shown(p.get(), QStringLiteral("emojiTab")).size(), 5);
    // The 60 of the first group, which is the one shown as long as no other has been chosen.
    EXPECT_EQ(shown(p.get(), QStringLiteral("emojiCell")).size(), 60);
}

TEST_F(EmojiPanelTest, APackWithoutStickersOrNameHasAnEmptyTabAndGrid) {
    auto p = panel({pack(QStringLiteral("e"), QString(), 0)});
    // With one groupware pack, 5 is that pack and the emoji tab is 6, so the pack's emptiness is
    // not hidden by clamping.
    p->choose(5);
    EXPECT_EQ(p->title(), QStringLiteral("Stickers ()"));
    EXPECT_TRUE(shown(p.get(), QStringLiteral("gwStickerCell")).isEmpty());
    const auto tabs = shown(p.get(), QStringLiteral("emojiTab"));
    ASSERT_EQ(tabs.size(), 6);
    EXPECT_TRUE(tabs[5]->findChildren<GwStickerImage*>().isEmpty());
    EXPECT_EQ(tabs[5]->accessibleName(), QString());
}

TEST_F(EmojiPanelTest, OnlyTheStickerUnderThePointerMovesWhicheverEventComesFirst) {
    auto p = panel({});
    QAbstractButton* yes = cell(p.get(), QStringLiteral("stickerCell"), L10n::current().stickerKimYes());
    QAbstractButton* ok = cell(p.get(), QStringLiteral("stickerCell"), L10n::current().stickerKimOk());
    // Reads the drawing's state at each call, so the same lambda serves before and after every
    // event.
    auto moving = [&](QAbstractButton* c) { return c->findChild<StickerArt*>()->rounds().animating(); };
    EXPECT_FALSE(moving(yes));
    enter(yes);
    EXPECT_EQ(p->hovered(), QStringLiteral("kim/yes"));
    EXPECT_TRUE(moving(yes));
    // Into the next cell: its enter before the old cell's exit ...
    enter(ok);
    // This late leave comes from a cell that is no longer the hovered one. It may stop its own
    // drawing but must not clear the hover, or "ok" would stand still under the pointer.
    leave(yes);
    EXPECT_EQ(p->hovered(), QStringLiteral("kim/ok"));
    EXPECT_FALSE(moving(yes));
    EXPECT_TRUE(moving(ok));
    // ... and the exit first.
    leave(ok);
    enter(yes);
    EXPECT_EQ(p->hovered(), QStringLiteral("kim/yes"));
    EXPECT_TRUE(moving(yes));
    EXPECT_FALSE(moving(ok));
    leave(yes);
    EXPECT_FALSE(p->hovered().has_value());
    EXPECT_FALSE(moving(yes));
    // The tabs' drawings stand still.
    for (StickerArt* art : shown<StickerArt>(p.get(), QString())) {
        // The search also returns the drawings in the grid's cells; the parent's object name picks
        // out those in the tab row.
        if (art->parentWidget()->objectName() == u"emojiTab")
            EXPECT_FALSE(art->rounds().animating());
    }
}

TEST_F(EmojiPanelTest, ACellsTooltipShowsAfterThePointerRested600Ms) {
    auto p = panel({pack(QStringLiteral("g"), QStringLiteral("G"), 1)});
    QAbstractButton* yes = cell(p.get(), QStringLiteral("stickerCell"), L10n::current().stickerKimYes());
    enter(yes);
    // One millisecond short of the delay, then exactly on it: the two steps pin the limit at 600
    // from both sides.
    time.time.advance(Millis(599));
    QCoreApplication::processEvents();
    EXPECT_FALSE(QToolTip::isVisible());
    time.time.advance(Millis(1));
    QCoreApplication::processEvents();
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Yes!"));
    leave(yes);
    // Left before its time: none.
    QAbstractButton* ok = cell(p.get(), QStringLiteral("stickerCell"), L10n::current().stickerKimOk());
    enter(ok);
    time.time.advance(Millis(300));
    leave(ok);
    time.time.advance(Millis(600));
    QCoreApplication::processEvents();
    // 900 ms after the enter, well past the delay, so a timer that outlived the leave would have
    // fired. The text is compared rather than the visibility, which the first cell's tooltip could
    // still affect.
    EXPECT_NE(QToolTip::text(), QStringLiteral("Got it"));
    // A groupware sticker with a label has one; without, none.
    p->choose(5);
    QAbstractButton* gw = shown(p.get(), QStringLiteral("gwStickerCell")).value(0);
    ASSERT_TRUE(gw);
    enter(gw);
    time.time.advance(Millis(600));
    QCoreApplication::processEvents();
    EXPECT_EQ(QToolTip::text(), QStringLiteral("label 0"));
    leave(gw);
}

TEST_F(EmojiPanelTest, EachPackKeepsItsScrollPosition) {
    auto p = panel({}, {360, 200}); // the grid shows about one row
    // Looked up anew at each use, so no pointer to a grid is held across choose().
    auto grid = [&] { return shown<QScrollArea>(p.get(), QStringLiteral("emojiGrid")).value(0); };
    ASSERT_TRUE(grid());
    QCoreApplication::processEvents();
    // A scroll bar cuts values to its range; without this much room the 40 set next would be
    // stored as less and the later comparisons would say nothing.
    ASSERT_GT(grid()->verticalScrollBar()->maximum(), 40);
    grid()->verticalScrollBar()->setValue(40);
    p->choose(1);
    QCoreApplication::processEvents();
    // A pack not scrolled yet starts at the top instead of taking over the 40 of the one before.
    EXPECT_EQ(grid()->verticalScrollBar()->value(), 0);
    grid()->verticalScrollBar()->setValue(25);
    p->choose(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(grid()->verticalScrollBar()->value(), 40);
    p->choose(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(grid()->verticalScrollBar()->value(), 25);
}

TEST_F(EmojiPanelTest, TheHeaderAndTheGridsAreLaidOutAsTheirCellsAsk) {
    auto p = panel({});
    const auto stickers = shown(p.get(), QStringLiteral("stickerCell"));
    ASSERT_EQ(stickers.size(), 12);
    // At most 84 wide with 2 between: five columns across 360, 92 high.
    EXPECT_EQ(stickers[0]->height(), EmojiPanel::kStickerCellHeight);
    // Five cells of full width would need 5 × 84 + 4 × 2 = 428, more than the 360 there are, so
    // they come out narrower and only the upper limit is checked.
    EXPECT_LE(stickers[0]->width(), EmojiPanel::kStickerCellWidth);
    // Index 5 is the first cell of the second row, which holds only with five columns.
    EXPECT_EQ(stickers[5]->y(), EmojiPanel::kStickerCellHeight + EmojiPanel::kCellGap);
    // QRect's right() is the last column inside the cell, hence the extra 1: a cell at 0 that is
    // 70 wide ends at 69, and with the next at 72 the gap is 72 - 69 - 1 = 2.
    EXPECT_EQ(stickers[1]->x() - stickers[0]->geometry().right() - 1, EmojiPanel::kCellGap);
    // The drawing fits under its caption.
    const StickerArt* art = stickers[0]->findChild<StickerArt*>();
    EXPECT_LE(art->geometry().bottom(), stickers[0]->height());
    EXPECT_LE(art->width(), 70);
    p->choose(5);
    const auto emoji = shown(p.get(), QStringLiteral("emojiCell"));
    EXPECT_EQ(emoji[0]->width(), emoji[0]->height());
    EXPECT_LE(emoji[0]->width(), EmojiPanel::kEmojiCellSide);
    auto* close = p->findChild<QAbstractButton*>(QStringLiteral("emojiClose"));
    ASSERT_TRUE(close);
    EXPECT_EQ(close->accessibleName(), QStringLiteral("Close"));
    int closed = 0;
    p->onClose = [&] { ++closed; };
    close->click();
    EXPECT_EQ(closed, 1);
}

} // namespace
} // namespace velmora
