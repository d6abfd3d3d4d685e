// Groupware stickers against the stand-in server, in virtual time: the picture view and its shared fetch,
// the composer's panel with the server's packs, and groupware stickers held, sent and shown in the list.
#include "chat_fixture.h"

#include "screens/emoji_overlay.h"
#include "screens/emoji_panel.h"
#include "screens/gw_stickers.h"
#include "screens/sticker_strip.h"
#include "screens/sticker_view.h"

#include <QBuffer>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTest>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

class GwStickersTest : public ChatFixture {
protected:
    void SetUp() override {
        ChatFixture::SetUp();
        EmojiPanel::setLastTab(0);
    }
    void TearDown() override {
        EmojiPanel::setLastTab(0);
        ChatFixture::TearDown();
    }
    static QString picturePath(const QString& id) { return QStringLiteral("/api/v1/stickers/") + id; }
    qsizetype packLoads() const { return callsTo("GET", QStringLiteral("/api/v1/stickers")); }
    // Views of one id, made together; each waits on the state's shared fetch.
    std::vector<std::unique_ptr<GwStickerImage>> views(const QString& id, int count) {
        std::vector<std::unique_ptr<GwStickerImage>> out;
        for (int i = 0; i < count; ++i)
            out.push_back(std::make_unique<GwStickerImage>(state.get(), id, 74));
        return out;
    }
    static QString format(const QByteArray& bytes) {
        QBuffer buffer(const_cast<QByteArray*>(&bytes));
        buffer.open(QIODevice::ReadOnly);
        return QString::fromLatin1(QImageReader(&buffer).format());
    }
};

TEST_F(GwStickersTest, TheStandInServerServesRealPngAndWebpPictures) {
    api.token = server.issueToken(kAlice.id);
    for (const auto& [id, kind] : {std::pair{"s1", "png"}, std::pair{"s3", "webp"}, std::pair{"s5", "png"}}) {
        const QByteArray bytes = test::await(api.gwStickerImage(QString::fromLatin1(id)));
        EXPECT_EQ(format(bytes), QString::fromLatin1(kind)) << id;
        const QImage image = QImage::fromData(bytes);
        EXPECT_EQ(image.size(), QSize(96, 96)) << id;
        // A badge: coloured in the middle, see-through in the corner.
        EXPECT_GT(qAlpha(image.pixel(48, 80)), 200) << id;
        EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0) << id;
    }
}

TEST_F(GwStickersTest, TheStickerIdIsOneEncodedPathSegment) {
    api.token = server.issueToken(kAlice.id);
    const QString id = QStringLiteral("a b/../c?d#e%");
    server.data().stickerImages.insert(id, server.data().stickerImages.value("s1"));
    EXPECT_EQ(test::await(api.gwStickerImage(id)), server.data().stickerImages.value("s1"));
    const QList<fake::HttpRequest> asked = server.requestsTo("GET", picturePath(id));
    ASSERT_EQ(asked.size(), 1);
    // One segment after "stickers", whatever the id holds.
    EXPECT_EQ(asked[0].segments.mid(asked[0].segments.indexOf(QStringLiteral("stickers")) + 1),
              QStringList{id});
}

TEST_F(GwStickersTest, TheViewShowsNothingWhileLoadingThenThePictureOrTheMissingText) {
    signInSettled();
    server.delayNext("GET", picturePath("s3"), 500ms);
    GwStickerImage view(state.get(), QStringLiteral("s3"), 74);
    waitFor([&] { return callsTo("GET", picturePath("s3")) == 1; });
    EXPECT_EQ(view.shown(), GwStickerImage::Shown::nothing);
    EXPECT_TRUE(view.findChild<QLabel*>()->isHidden());
    advance(500ms);
    waitFor([&] { return view.shown() != GwStickerImage::Shown::nothing; });
    EXPECT_EQ(view.shown(), GwStickerImage::Shown::picture); // WebP
    EXPECT_EQ(view.picture().size(), QSize(74, 74));

    // Another id: a picture that is no picture, then one the server does not have.
    server.data().stickerImages.insert(QStringLiteral("junk"), QByteArray("not a picture"));
    view.setId(QStringLiteral("junk"));
    waitFor([&] { return view.shown() == GwStickerImage::Shown::missing; });
    const QLabel* text = view.findChild<QLabel*>(QStringLiteral("stickerUnknown"));
    EXPECT_FALSE(text->isHidden());
    EXPECT_EQ(text->text(), QStringLiteral("Sticker (update the app to see it)"));
    view.setId(QStringLiteral("gone"));
    waitFor([&] { return callsTo("GET", picturePath("gone")) == 1; });
    waitFor([&] { return view.shown() == GwStickerImage::Shown::missing; });
    EXPECT_EQ(view.shown(), GwStickerImage::Shown::missing);
    // The same id again asks nothing.
    view.setId(QStringLiteral("gone"));
    settle(20);
    EXPECT_EQ(callsTo("GET", picturePath("gone")), 1);

    // Without a session: the missing text at once, nothing asked.
    GwStickerImage alone(nullptr, QStringLiteral("s1"), 74);
    EXPECT_EQ(alone.shown(), GwStickerImage::Shown::missing);
}

TEST_F(GwStickersTest, ViewsDuringAFailureShareItAndAskAgainOnlyAfterThirtySeconds) {
    signInSettled();
    server.failNext("GET", picturePath("s2"), 503, "busy");
    auto first = views(QStringLiteral("s2"), 3);
    waitFor([&] { return first.back()->shown() == GwStickerImage::Shown::missing; });
    for (const auto& v : first)
        EXPECT_EQ(v->shown(), GwStickerImage::Shown::missing);
    EXPECT_EQ(callsTo("GET", picturePath("s2")), 1);
    // More views within the 30 seconds get the failed fetch; those showing it do not ask again by themselves.
    for (const Millis later : {10'000ms, 20'000ms}) {
        advance(later);
        auto more = views(QStringLiteral("s2"), 2);
        settle(20);
        EXPECT_EQ(more.back()->shown(), GwStickerImage::Shown::missing);
        EXPECT_EQ(callsTo("GET", picturePath("s2")), 1);
    }
    advance(1000ms); // 31 seconds after the failure
    EXPECT_EQ(callsTo("GET", picturePath("s2")), 1);
    auto after = views(QStringLiteral("s2"), 2);
    waitFor([&] { return after.back()->shown() == GwStickerImage::Shown::picture; });
    EXPECT_EQ(after.front()->shown(), GwStickerImage::Shown::picture);
    EXPECT_EQ(callsTo("GET", picturePath("s2")), 2);
    EXPECT_EQ(first.front()->shown(), GwStickerImage::Shown::missing);
}

TEST_F(GwStickersTest, TheComposersButtonOpensThePanelWithTheServersPacks) {
    ChatScreen* screen = openChat(QStringLiteral("r1"), {900, 640});
    const qsizetype afterHello = packLoads(); // the greeting loaded them, forced
    ASSERT_GE(afterHello, 1);
    auto* button = child<QAbstractButton>(QStringLiteral("stickerButton"));
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Stickers"));
    press(button);
    ASSERT_TRUE(screen->emojiOpen());
    EmojiPanel* panel = screen->emojiPanel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->tabs().gwPacks, 2);
    // Its card's lower left corner 10 above the button's upper left, moved 8 to the left.
    const QPoint corner = button->mapTo(window.get(), QPoint(0, 0));
    const QRect card = panel->geometry().adjusted(EmojiPanel::kShadowMargin, EmojiPanel::kShadowMargin,
                                                  -EmojiPanel::kShadowMargin, -EmojiPanel::kShadowMargin);
    EXPECT_EQ(card.bottomLeft() + QPoint(0, 1), corner + QPoint(-8, -10));
    EXPECT_EQ(card.width(), 360);
    EXPECT_EQ(card.height(), std::min(420, corner.y() - 18));
    // Opened within five minutes of the greeting: nothing asked.
    EXPECT_EQ(packLoads(), afterHello);
    press(button); // the button toggles
    EXPECT_FALSE(screen->emojiOpen());
    EXPECT_FALSE(screen->emojiPanel());
    // From the keyboard: Tab from the field reaches the button past the ones before it, Space opens the panel
    // and closes it.
    screen->focusInput();
    for (int i = 0; i < 8 && !button->hasFocus(); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(button->hasFocus());
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_TRUE(screen->emojiOpen());
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_FALSE(screen->emojiOpen());

    // The last load five minutes and a second back: the first opening asks, the next (inside 300 s) does not;
    // a greeting of the realtime link always asks.
    state->gwStickersLoadedAt = Clock::current().now().addMSecs(-300'001);
    const qsizetype before = packLoads();
    press(button);
    waitFor([&] { return packLoads() == before + 1; });
    settle(20);
    QTest::keyClick(screen->input(), Qt::Key_Escape);
    EXPECT_FALSE(screen->emojiOpen());
    press(button);
    settle(50);
    EXPECT_EQ(packLoads(), before + 1);
    test::await(state->loadGwStickers(true));
    EXPECT_EQ(packLoads(), before + 2);

    // The packs change while it is open: a new pack gets a tab.
    QJsonArray packs = server.data().stickerPacks;
    packs.append(QJsonObject{{"id", "p3"}, {"name", "New"}, {"stickers", QJsonArray()}});
    server.data().stickerPacks = packs;
    test::await(state->loadGwStickers(true));
    settle(20);
    EXPECT_EQ(screen->emojiPanel()->tabs().gwPacks, 3);

    // A press outside the panel and the button closes it.
    auto* list = child<MessageList>(QStringLiteral("messageList"));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    settle(10);
    EXPECT_FALSE(screen->emojiOpen());
}

TEST_F(GwStickersTest, AServerWithoutStickersGivesAPanelWithoutGroupwareTabs) {
    server.data().stickerPacks = QJsonArray(); // answers 404
    ChatScreen* screen = openChat(QStringLiteral("r1"), {900, 640});
    EXPECT_TRUE(state->gwStickerPacks.isEmpty());
    screen->setEmojiOpen(true);
    ASSERT_TRUE(screen->emojiPanel());
    EXPECT_EQ(screen->emojiPanel()->tabs().gwPacks, 0);
    EXPECT_EQ(screen->emojiPanel()->tabs().emojiTab(), 5);
}

TEST_F(GwStickersTest, PickedStickersAreHeldAndPickedEmojiGoToTheCaret) {
    ChatScreen* screen = openChat(QStringLiteral("r1"), {900, 640});
    screen->input()->setPlainText(QStringLiteral("ab cd"));
    QTextCursor cursor = screen->input()->textCursor();
    cursor.setPosition(2);
    cursor.setPosition(3, QTextCursor::KeepAnchor); // the space selected
    screen->input()->setTextCursor(cursor);
    screen->setEmojiOpen(true);
    EmojiPanel* panel = screen->emojiPanel();
    panel->choose(panel->tabs().emojiTab());
    panel->chooseGroup(3);
    for (QAbstractButton* cell : panel->findChildren<QAbstractButton*>(QStringLiteral("emojiCell"))) {
        if (cell->accessibleName() == QStringLiteral("\u2764\uFE0F"))
            cell->click();
    }
    settle(10);
    EXPECT_EQ(screen->input()->toPlainText(), QStringLiteral("ab\u2764\uFE0Fcd"));
    EXPECT_EQ(screen->input()->textCursor().position(), 4);
    EXPECT_TRUE(screen->emojiOpen()); // an emoji keeps it open

    // A groupware sticker: held, the panel closed, its picture over the message area.
    panel->choose(5);
    settle(10);
    const auto cells = panel->findChildren<QAbstractButton*>(QStringLiteral("gwStickerCell"));
    ASSERT_EQ(cells.size(), 2);
    cells[1]->click();
    settle(10);
    EXPECT_FALSE(screen->emojiOpen());
    EXPECT_EQ(screen->heldSticker(), QStringLiteral("x/s2"));
    auto* strip = child<StickerStrip>(QStringLiteral("heldSticker"));
    ASSERT_TRUE(strip->isVisible());
    ASSERT_TRUE(strip->view()->gwImage());
    waitFor([&] { return strip->view()->gwImage()->shown() == GwStickerImage::Shown::picture; });
    EXPECT_EQ(strip->view()->gwImage()->shown(), GwStickerImage::Shown::picture);
    EXPECT_FALSE(strip->view()->findChild<QLabel*>(QStringLiteral("stickerCaption")));
    // The panel opens again on the tab chosen last.
    screen->setEmojiOpen(true);
    EXPECT_EQ(screen->emojiPanel()->tabs().shown(), 5);

    // Sent: the server stores the reference; the text goes along as its own message.
    const qsizetype before = server.data().messages.value("r1").size();
    screen->setEmojiOpen(false);
    QTest::keyClick(screen->input(), Qt::Key_Return);
    waitFor([&] { return server.data().messages.value("r1").size() >= before + 1; });
    bool stored = false;
    for (const QJsonObject& m : server.data().messages.value("r1"))
        stored = stored || m.value("body").toString() == QStringLiteral("x/s2");
    EXPECT_TRUE(stored);
}

TEST_F(GwStickersTest, TheListShowsAGroupwareStickersPictureOrThatItCannot) {
    server.addMessage(QStringLiteral("r1"), QStringLiteral("u4"), QStringLiteral("sticker"),
                      QStringLiteral("x/s5"));
    server.addMessage(QStringLiteral("r1"), QStringLiteral("u4"), QStringLiteral("sticker"),
                      QStringLiteral("x/none"));
    ChatScreen* screen = openChat(QStringLiteral("r1"), {900, 640});
    auto* list = child<MessageList>(QStringLiteral("messageList"));
    auto entryOf = [&](const QString& body) -> const ListEntry* {
        for (const ListEntry& e : list->entries()) {
            if (e.layout && e.layout->message.body == body)
                return &e;
        }
        return nullptr;
    };
    waitFor([&] {
        const ListEntry* a = entryOf(QStringLiteral("x/s5"));
        const ListEntry* b = entryOf(QStringLiteral("x/none"));
        return a && b && a->pictureState == PictureState::loaded && b->pictureState == PictureState::failed;
    });
    const ListEntry* shownPicture = entryOf(QStringLiteral("x/s5"));
    ASSERT_TRUE(shownPicture);
    ASSERT_EQ(shownPicture->pictureState, PictureState::loaded);
    EXPECT_FALSE(shownPicture->picture.isNull());
    const int width = list->viewport()->width() - 2 * kListSideSpace;
    const EntryGeometry g = layoutEntry(*shownPicture, width, list->style());
    const PartRect* picture = g.part(EntryPart::picture);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->rect.size(), QSizeF(100, 100));
    EXPECT_FALSE(g.part(EntryPart::stickerCaption));
    EXPECT_FALSE(g.part(EntryPart::bubble));

    // The picture is painted in its square: the badge's colour in the middle, not the list's background.
    QImage shot(list->viewport()->size(), QImage::Format_ARGB32);
    list->viewport()->render(&shot);
    const QRectF inView = picture->rect.translated(
        list->entryRect(*list->indexOfSeq(shownPicture->layout->message.seq)).topLeft());
    const QColor middle = shot.pixelColor(inView.center().toPoint() + QPoint(0, 25));
    const QColor badge =
        shownPicture->picture.pixelColor(shownPicture->picture.rect().center() + QPoint(0, 25));
    EXPECT_LT(std::abs(middle.hue() - badge.hue()), 8) << middle.name().toStdString();

    const ListEntry* failed = entryOf(QStringLiteral("x/none"));
    ASSERT_TRUE(failed);
    const EntryGeometry f = layoutEntry(*failed, width, list->style());
    const PartRect* unknown = f.part(EntryPart::stickerCaption);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->text, QStringLiteral("Sticker (update the app to see it)"));
    EXPECT_FALSE(f.part(EntryPart::picture));
    // Wrapped, never cut: the longer Korean text too stays whole within the sticker's width.
    L10n::use(QStringLiteral("ko"));
    const EntryGeometry k = layoutEntry(*failed, width, list->style());
    const PartRect* korean = k.part(EntryPart::stickerCaption);
    ASSERT_TRUE(korean);
    const int wrap = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    const QRectF needed =
        QFontMetricsF(list->style().quoteText).boundingRect(korean->rect, wrap, korean->text);
    EXPECT_LE(needed.height(), korean->rect.height()) << korean->text.toStdString();
    EXPECT_LE(needed.width(), korean->rect.width() + 0.5);
    EXPECT_LE(korean->rect.width(), kMaxPictureSide);
    L10n::use(QStringLiteral("en"));
    // Each asked once, however often the list paints.
    list->viewport()->repaint();
    settle(20);
    EXPECT_EQ(callsTo("GET", picturePath("s5")), 1);
    EXPECT_EQ(callsTo("GET", picturePath("none")), 1);
    // A still picture: the list's sticker clock does not tick for it.
    EXPECT_FALSE(list->stickersTicking());
    (void)screen;
}

} // namespace
