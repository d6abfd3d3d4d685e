// Drawn stickers in the conversation: the held sticker's strip over the message area, and sticker messages
// drawn by the list with their caption.
#include "chat_fixture.h"

#include "screens/entry_kinds.h"
#include "screens/sticker_strip.h"
#include "screens/sticker_view.h"

#include <QAccessible>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTest>

using namespace velmora;
using namespace velmora::test;

namespace {

class StickerStripTest : public ChatFixture {
protected:
    StickerStrip* strip() const { return child<StickerStrip>(QStringLiteral("heldSticker")); }
    QList<QJsonObject> stored(const QString& id) { return server.data().messages.value(id); }
};

TEST_F(StickerStripTest, AHeldStickerShowsOverTheMessageAreaAndGoesWithTheSend) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    EXPECT_FALSE(strip()->isVisible());
    screen->pickSticker(QStringLiteral("bear/yes"));
    settle(10);
    ASSERT_TRUE(strip()->isVisible());
    // Across the message area's width, its lower edge on the area's; beside the area's pages, so assistive
    // technology sees it (a stack shows it only its pages).
    const QWidget* area = child<QStackedWidget>(QStringLiteral("messageArea"));
    EXPECT_EQ(strip()->parentWidget(), area->parentWidget());
    EXPECT_EQ(strip()->x(), area->x());
    EXPECT_EQ(strip()->width(), area->width());
    EXPECT_EQ(strip()->geometry().bottom(), area->geometry().bottom());
    QAccessibleInterface* areaFace = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(area));
    QAccessibleInterface* stripFace = QAccessible::queryAccessibleInterface(strip());
    ASSERT_TRUE(areaFace && stripFace);
    EXPECT_GE(stripFace->parent()->indexOfChild(stripFace), 0);
    EXPECT_LT(areaFace->indexOfChild(stripFace), 0);
    ASSERT_TRUE(strip()->view()->art());
    EXPECT_EQ(strip()->view()->art()->sticker().name(), QStringLiteral("kim/yes"));
    EXPECT_EQ(strip()->view()->x(), StickerStrip::kStickerLeft);
    EXPECT_EQ(strip()->view()->art()->width(), 92);
    // It loops while held.
    EXPECT_TRUE(strip()->view()->art()->rounds().animating());
    const QLabel* caption = strip()->view()->findChild<QLabel*>(QStringLiteral("stickerCaption"));
    EXPECT_EQ(caption->palette().color(QPalette::WindowText), QColor(Qt::white));

    const qsizetype before = stored(QStringLiteral("r1")).size();
    QTest::keyClick(screen->input(), Qt::Key_Return);
    waitFor([&] { return stored(QStringLiteral("r1")).size() == before + 1; });
    EXPECT_EQ(stored(QStringLiteral("r1")).last().value("body").toString(), QStringLiteral("bear/yes"));
    EXPECT_FALSE(strip()->isVisible());
}

TEST_F(StickerStripTest, TheCloseButtonLetsTheStickerGo) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    screen->pickSticker(QStringLiteral("dust/ok"));
    settle(10);
    ASSERT_TRUE(strip()->isVisible());
    auto* close = child<QAbstractButton>(QStringLiteral("cancelSticker"));
    EXPECT_EQ(close->accessibleName(), L10n::current().chatCancelSticker());
    close->click();
    settle(10);
    EXPECT_FALSE(screen->heldSticker().has_value());
    EXPECT_FALSE(strip()->isVisible());
    // Another pick replaces the shown sticker.
    screen->pickSticker(QStringLiteral("dust/ok"));
    screen->pickSticker(QStringLiteral("penguin/sleep"));
    settle(10);
    EXPECT_EQ(strip()->view()->art()->sticker().name(), QStringLiteral("penguin/sleep"));
}

TEST_F(StickerStripTest, AStickerMessageIsDrawnByTheListWithItsCaption) {
    server.addMessage(QStringLiteral("r1"), QStringLiteral("u4"), QStringLiteral("sticker"),
                      QStringLiteral("penguin/deadline"));
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    auto* list = child<MessageList>(QStringLiteral("messageList"));
    ASSERT_FALSE(list->entries().isEmpty());
    const ListEntry& newest = list->entries().first();
    ASSERT_EQ(newest.layout->message.kind, QStringLiteral("sticker"));
    const EntryGeometry g =
        layoutEntry(newest, list->viewport()->width() - 2 * kListSideSpace, list->style());
    const PartRect* art = g.part(EntryPart::stickerArt);
    ASSERT_TRUE(art);
    EXPECT_EQ(art->rect.size(), QSizeF(100, 100));
    const PartRect* caption = g.part(EntryPart::stickerCaption);
    ASSERT_TRUE(caption);
    // The caption is cut to the drawing's width; assistive technology reads all of it.
    const QString full = L10n::current().stickerPenguinDeadline();
    EXPECT_TRUE(caption->text.endsWith(QChar(0x2026))) << caption->text.toStdString();
    EXPECT_TRUE(full.startsWith(caption->text.chopped(1)));
    EXPECT_LE(caption->rect.width(), 100);
    EXPECT_LT(caption->rect.bottom(), art->rect.top());
    // No bubble behind it.
    EXPECT_FALSE(g.part(EntryPart::bubble));
    EXPECT_TRUE(kindOf(newest).accessibleName(newest).contains(full));
    // It plays while in view, then rests, and the list stops ticking.
    settle(20);
    EXPECT_TRUE(list->stickersTicking());
    virtualTime.time.advance(Millis(5000));
    settle(20);
    virtualTime.time.advance(Millis(100));
    EXPECT_FALSE(list->stickersTicking());
    (void)screen;
}

} // namespace
