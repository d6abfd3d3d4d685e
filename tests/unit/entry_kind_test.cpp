// The message list's entry kinds: which kind shows each message, and that what a kind measures lies
// within its entry and is painted by that kind.

#include "screens/entry_bubble.h"
#include "screens/entry_kinds.h"

#include "l10n.h"
#include "message_list_fixture.h"
#include "picture_bytes.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <algorithm>
#include <cmath>

using namespace velmora;

namespace {

using test::entryOf;
using test::message;

// One row of the table that the fixture's tests loop over. The name is there to be printed when a
// check fails, and kind is the id that kindOf must pick for the entry.
struct Sample {
    const char* name;
    ListEntry entry;
    EntryKindId kind;
};

// Turns any message into a file message. The file's id comes from the sequence number, so message
// 5 gets "f5" and two samples with different numbers do not share an id. The message is taken by
// value, so the caller's own copy stays as it was.
Message withFile(Message m, const QString& name, const QString& mime) {
    m.kind = QStringLiteral("file");
    m.body = name;
    m.file = FileInfo{QStringLiteral("f%1").arg(m.seq), name, mime, 48'000};
    return m;
}

// The image is attached for a loaded picture alone; in the loading and failed states the entry
// still asks for a picture but its image stays null. Just the 300 by 200 size matters to these
// tests, as QImage leaves a new image's pixels unset.
ListEntry withPicture(ListEntry e, PictureState state) {
    e.showsPicture = true;
    e.pictureState = state;
    if (state == PictureState::loaded)
        e.picture = QImage(300, 200, QImage::Format_ARGB32_Premultiplied);
    return e;
}

// Changes the kind string and nothing else, so a recalled message made from a file still carries
// that file.
Message ofKind(Message m, const char* kind) {
    m.kind = QString::fromLatin1(kind);
    return m;
}

// An entry with no message behind it, just the pending one with its reply quote. It is marked as
// mine by hand, since entryOf does not build it.
ListEntry pending(PendingState state) {
    ListEntry e;
    e.pending = PendingMessage{QStringLiteral("c1"),
                               QStringLiteral("on my way"),
                               ReplyPreview{1, QStringLiteral("Carol Choi"), QStringLiteral("text"),
                                            QStringLiteral("where are you?")},
                               {},
                               state};
    e.mine = true;
    return e;
}

// Every kind, each with the pills, the quote, the reactions and the unread count it can carry.
QList<Sample> samples() {
    // Message 2 gathers what a text bubble can carry at once: a link, a mention, a quote and a
    // reaction. The mention's name has to be the text after the @ sign.
    Message rich = message(2, QStringLiteral("see www.example.com and @Alice Park"));
    rich.mentions = {Mention{QStringLiteral("u2"), QStringLiteral("Alice Park")}};
    rich.replyTo =
        ReplyPreview{1, QStringLiteral("Alice Park"), QStringLiteral("text"), QStringLiteral("hi")};
    rich.reactions = {
        Reaction{QStringLiteral("👍"), {Mention{QStringLiteral("u2"), QStringLiteral("Alice")}}}};
    ListEntry richEntry = entryOf(rich);
    // These two need layout to be filled already, because it is dereferenced without a check; that
    // is why they are set after entryOf has built the entry.
    richEntry.layout->showDayHeading = true;
    richEntry.layout->firstUnread = true;
    richEntry.unreadCount = 2;
    Message translated = message(3, QStringLiteral("안녕하세요"), QStringLiteral("u2"));
    translated.translation = QStringLiteral("Hello");
    translated.translationLang = QStringLiteral("en");
    ListEntry translatedEntry = entryOf(translated);
    translatedEntry.showOriginal = true;
    Message notice = message(4, QStringLiteral("Approval request"));
    notice.groupware =
        GwRef{4, QStringLiteral("approval"), QStringLiteral("https://gw.example.com/a/4"), QString()};
    // Used for three samples: as it stands, with its picture loading, and with its picture failed.
    // The message is the same each time, so the picture state alone decides between the card and
    // the picture.
    const Message file =
        withFile(message(5, {}), QStringLiteral("report.pdf"), QStringLiteral("application/pdf"));
    ListEntry saved = entryOf(withFile(message(6, {}, QStringLiteral("u2")), QStringLiteral("notes.txt"),
                                       QStringLiteral("text/plain")));
    saved.savedPath = QStringLiteral("/home/alice/notes.txt");
    Message quotedPicture =
        withFile(message(7, {}), QStringLiteral("photo.jpg"), QStringLiteral("image/jpeg"));
    quotedPicture.replyTo = rich.replyTo;
    ListEntry highlighted = withPicture(entryOf(quotedPicture), PictureState::loaded);
    highlighted.highlighted = true;
    // withFile has to run first, because it sets the kind to "file" and would overwrite
    // "recalled". The sample then gets a loaded picture as well, which shows that being recalled
    // outranks having a picture to show.
    const Message recalledPicture = ofKind(
        withFile(message(9, {}), QStringLiteral("photo.jpg"), QStringLiteral("image/jpeg")), "recalled");
    Message poll = ofKind(message(13, QStringLiteral("Lunch?")), "poll");
    Message game = ofKind(message(15, QStringLiteral("roulette")), "game");
    // Copied before the card data is added, so that the plain poll and game stay without it and
    // can serve as the samples that fall back to text.
    Message pollWithCard = poll;
    pollWithCard.poll = PollInfo{};
    Message gameWithCard = game;
    gameWithCard.game = GameInfo{};
    ListEntry pollHosted = entryOf(pollWithCard);
    // With a hosted size the entry stays a poll, but it is measured around a card of 300 by 260
    // instead of the preview.
    pollHosted.hosted = QSizeF(300, 260);

    // Order does not matter here, but the pairs do: voice is recognised by an audio type or, when
    // the type is the general application/octet-stream, by the file's name. A file with neither,
    // such as report.pdf, stays a card.
    return {
        {"text with its pills, quote, links, mention and chips", richEntry, EntryKindId::text},
        {"own translation with the original", translatedEntry, EntryKindId::text},
        {"groupware notice", entryOf(notice), EntryKindId::text},
        {"file", entryOf(file), EntryKindId::fileCard},
        {"own saved file", saved, EntryKindId::fileCard},
        {"picture under a quote, highlighted", highlighted, EntryKindId::picture},
        {"picture loading", withPicture(entryOf(file), PictureState::loading), EntryKindId::picture},
        {"picture that failed falls back to its card", withPicture(entryOf(file), PictureState::failed),
         EntryKindId::fileCard},
        {"recalled", entryOf(ofKind(message(8, {}), "recalled")), EntryKindId::deleted},
        {"recalled picture", withPicture(entryOf(recalledPicture), PictureState::loaded),
         EntryKindId::deleted},
        {"own recalled", entryOf(ofKind(message(10, {}, QStringLiteral("u2")), "recalled")),
         EntryKindId::deleted},
        {"system line", entryOf(ofKind(message(11, QStringLiteral("invited: Bob Lee")), "system")),
         EntryKindId::systemLine},
        {"sending", pending(PendingState::sending), EntryKindId::pending},
        {"failed send", pending(PendingState::failed), EntryKindId::pending},
        {"sticker", entryOf(ofKind(message(12, QStringLiteral("bear/hello")), "sticker")),
         EntryKindId::sticker},
        {"voice message",
         entryOf(withFile(message(14, {}), QStringLiteral("voice.m4a"), QStringLiteral("audio/mp4"))),
         EntryKindId::voice},
        {"voice by its file name",
         entryOf(withFile(message(16, {}), QStringLiteral("voice-20260309-091400.m4a"),
                          QStringLiteral("application/octet-stream"))),
         EntryKindId::voice},
        {"poll", entryOf(pollWithCard), EntryKindId::poll},
        {"poll with its card hosted", pollHosted, EntryKindId::poll},
        {"poll without its card data reads as text", entryOf(poll), EntryKindId::text},
        {"game", entryOf(gameWithCard), EntryKindId::game},
        {"game without its card data reads as text", entryOf(game), EntryKindId::text},
    };
}

// GoogleTest builds a new fixture for each test, so the style is fresh every time. The language is
// set through a static call and outlives the fixture, which is why TearDown sets it to Korean
// again for whatever runs next.
class EntryKinds : public ::testing::Test {
protected:
    void SetUp() override { L10n::use(QStringLiteral("en")); }
    void TearDown() override { L10n::use(QStringLiteral("ko")); }
    ListStyle style = test::fixedListStyle();
};

// The ids are compared as int so that a failure prints two numbers beside the sample's name.
TEST_F(EntryKinds, EachMessageIsShownByItsKind) {
    for (const Sample& s : samples())
        EXPECT_EQ(int(kindOf(s.entry).id()), int(s.kind)) << s.name;
}

TEST_F(EntryKinds, PartsAndRegionsLieInsideTheMeasuredEntry) {
    // About the narrowest list a conversation window leaves, and a wide one.
    for (const qreal width : {340.0, 760.0}) {
        for (const Sample& s : samples()) {
            const EntryGeometry g = layoutEntry(s.entry, width, style);
            // Parts and regions are measured from the entry's own top left corner, so the entry is
            // a rectangle at 0,0. Touching its edge still counts as inside.
            const QRectF entry(0, 0, width, g.height);
            // Stops the test at once: a rectangle without height contains nothing, so each check
            // after this would fail as well and hide the cause.
            ASSERT_GT(g.height, 0) << s.name;
            // QRectF::contains is false for a rectangle without width or height, so a part that
            // was listed but measured as empty fails here too.
            for (const PartRect& p : g.parts)
                EXPECT_TRUE(entry.contains(p.rect)) << s.name << " at " << width << ": part " << int(p.part);
            for (const HitRegion& h : g.hits) {
                EXPECT_TRUE(entry.contains(h.rect))
                    << s.name << " at " << width << ": region " << int(h.action);
                EXPECT_FALSE(h.rect.isEmpty()) << s.name << ": region " << int(h.action);
            }
            // An entry may have no body, and an empty rectangle could not contain the frame, so
            // the check is made just where a body was measured.
            if (!g.body.isEmpty()) {
                EXPECT_TRUE(g.body.contains(g.frame)) << s.name << " at " << width;
            }
        }
    }
}

// No pixel is compared. What counts is that paintPart returns true, so a part that layoutEntry
// lists and the kind does not handle is reported by its number.
TEST_F(EntryKinds, EveryMeasuredPartIsPaintedByItsKind) {
    QImage image(800, 400, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    const AvatarPainter avatar;
    // An empty optional, so no look is handed in with the paint settings.
    const std::optional<BubbleLook> look;
    const EntrySelection selection;
    const EntryPaint how{style, avatar, look, selection};
    for (const Sample& s : samples()) {
        const EntryGeometry g = layoutEntry(s.entry, 760, style);
        for (const PartRect& p : g.parts)
            EXPECT_TRUE(kindOf(s.entry).paintPart(painter, s.entry, p, how, {}))
                << s.name << ": part " << int(p.part);
    }
}

// Measures the same poll three times per side: without a card, then with cards of 260 and 340
// height. Comparing the results shows which numbers depend on the card.
TEST_F(EntryKinds, AHostedCardsEntryIsMeasuredAroundTheCard) {
    Message poll = ofKind(message(13, QStringLiteral("Lunch?")), "poll");
    poll.poll = PollInfo{};
    for (const bool mine : {false, true}) {
        ListEntry entry = entryOf(poll);
        // Set on the entry and not through the sender, so both passes measure the same message and
        // differ in their side alone.
        entry.mine = mine;
        const EntryGeometry preview = layoutEntry(entry, 760, style);
        entry.hosted = QSizeF(300, 260);
        const EntryGeometry small = layoutEntry(entry, 760, style);
        entry.hosted = QSizeF(300, 340);
        const EntryGeometry tall = layoutEntry(entry, 760, style);
        // The frame is the card's size, on the sender's side; the entry grows with the card.
        EXPECT_EQ(small.frame.size(), QSizeF(300, 260)) << mine;
        // 340 - 260 = 80: everything around the card must keep its height, or the difference would
        // not come out exactly.
        EXPECT_EQ(tall.height - small.height, 80) << mine;
        // My own card ends at the list's right edge, 760. Another person's card starts after the
        // room kept for the avatar and its gap.
        EXPECT_EQ(mine ? small.frame.right() : small.frame.left(), mine ? 760 : kAvatarSize + kAvatarGap);
        // No bubble is drawn under the card, and nothing of it takes a click from the card.
        EXPECT_EQ(small.part(EntryPart::bubble), nullptr);
        // QRectF::intersects needs a real overlap, so a region that merely touches the card's edge
        // is allowed.
        EXPECT_TRUE(small.hits.isEmpty() ||
                    std::none_of(small.hits.begin(), small.hits.end(),
                                 [&](const HitRegion& h) { return small.frame.intersects(h.rect); }));
        // Until the card is there, the preview bubble stands in.
        EXPECT_NE(preview.part(EntryPart::bubble), nullptr);
        // The entry still holds its 340 high card at this point, while the other side is built
        // afresh from the same message without one.
        EXPECT_NE(kindOf(entry).look(entry, style), kindOf(entryOf(poll)).look(entryOf(poll), style));
    }
}

} // namespace

// A bubble's border is the band of its width just inside the outline, corners included: the fill shows
// within it and nothing is drawn outside.
TEST(BubbleBorder, IsTheBandOfItsWidthInsideTheOutline) {
    struct Case {
        qreal width;
        qreal radius;
    };
    const QColor fill(40, 90, 220);
    const QColor border(250, 200, 40);
    // The widths take in whole and broken pixels, and the radii a large corner, a small one and
    // none.
    for (const Case& c : {Case{1, 14}, Case{2, 14}, Case{1.5, 4}, Case{2, 0}}) {
        QImage image(120, 60, QImage::Format_ARGB32_Premultiplied);
        // The background must be transparent, since the checks outside the outline and at the
        // corner read the alpha value.
        image.fill(Qt::transparent);
        {
            // The painter lives in its own block so that it has finished with the image before any
            // pixel is read.
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            BubbleLook look{fill, border, c.width, {c.radius, c.radius, c.radius, c.radius}};
            // The rectangle covers the pixels 10 to 109 across and 10 to 49 down. That gives the
            // edge pixels tested below, and makes row 9 and column 110 the first ones outside.
            paintBubble(p, QRectF(10, 10, 100, 40), look);
        }
        const auto at = [&](int x, int y) { return image.pixelColor(x, y); };
        // For a width of 1.5 this is 2: row 10 is all border, row 11 is half border and half fill,
        // and row 12 is the first that must have the pure fill colour.
        const int inside = int(std::ceil(c.width)); // the first row wholly within the border's inner edge
        // The middle of each side, well away from the corners: even a radius of 14 ends at 24, so
        // these pixels are fully covered by the border.
        for (const QPoint edge : {QPoint(60, 10), QPoint(60, 49), QPoint(10, 30), QPoint(109, 30)})
            EXPECT_EQ(at(edge.x(), edge.y()), border) << c.width << " at " << edge.x() << "," << edge.y();
        EXPECT_EQ(at(60, 10 + inside), fill) << c.width;
        EXPECT_EQ(at(60, 30), fill) << c.width;
        EXPECT_EQ(at(60, 9).alpha(), 0);
        EXPECT_EQ(at(110, 30).alpha(), 0);
        // A rounded corner leaves its very corner empty; a square one is all border.
        EXPECT_EQ(at(10, 10).alpha() == 0, c.radius >= 4) << c.radius;
    }
}

// On whole pixels a bubble is drawn from pictures of its corners and rectangles between them: its pixels
// are those of its outline filled and its border's band, at every whole scale, over any background.
TEST(BubbleBorder, OnWholePixelsItIsDrawnAsItsOutlineIs) {
    struct Case {
        const char* name;
        BubbleLook look;
        QRectF rect;
        int scale;
        qreal opacity = 1;
        bool mirrored = false;
    };
    const QColor fill(40, 90, 220);
    // Mostly transparent, so a pixel painted twice where two pieces meet would come out darker
    // than in the outline.
    const QColor border(20, 20, 20, 40);
    const BubbleCorners round;
    const BubbleCorners run{kRunCorner, kBubbleRadius, kBubbleRadius, kBubbleRadius};
    const Case cases[] = {
        {"their bubble", {Qt::white, border, 1, run}, QRectF(10, 7, 180, 37), 1},
        {"own bubble", {fill, Qt::transparent, 0, round}, QRectF(10, 7, 180, 37), 1},
        {"own bubble at twice", {fill, Qt::transparent, 0, run}, QRectF(10, 7, 180, 37), 2},
        {"their bubble at twice", {Qt::white, border, 1, round}, QRectF(3, 5, 61, 28), 2},
        {"see-through fill",
         {QColor(200, 30, 30, 120), QColor(0, 0, 0, 200), 2, run},
         QRectF(10, 7, 90, 40),
         1},
        {"square corners", {fill, border, 1, {0, 0, 0, 0}}, QRectF(10, 7, 90, 40), 1},
        {"one square corner", {fill, QColor(250, 200, 40), 2, {0, 14, 14, 4}}, QRectF(10, 7, 90, 40), 1},
        {"only as tall as its corners", {fill, border, 1, round}, QRectF(10, 7, 90, 28), 1},
        {"under an opacity", {Qt::white, QColor(0, 0, 0, 200), 2, round}, QRectF(10, 7, 90, 40), 1, 0.5},
        {"turned half round", {fill, border, 1, run}, QRectF(10, 7, 90, 40), 1, 1, true},
    };
    for (const Case& c : cases) {
        // Draws one case in either of two ways on the same background and with the same painter
        // state, so that any difference comes from the drawing itself.
        const auto painted = [&](bool outline) {
            QImage image = test::blankPicture(QSize(200, 60), c.scale, QColor(230, 240, 200));
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.setOpacity(c.opacity);
            if (c.mirrored) {
                // A half turn about the picture's middle: x becomes 200 - x and y becomes 60 - y.
                // The case's rectangle, 10 to 100 across and 7 to 47 down, lands on 100 to 190 and
                // 13 to 53.
                p.translate(200, 60);
                p.scale(-1, -1);
            }
            if (outline) {
                // Without a pen the path gives the fill alone; the border is then laid over it by
                // strokeBorder.
                p.setPen(Qt::NoPen);
                p.setBrush(c.look.fill);
                p.drawPath(roundedPath(c.rect, c.look.corners));
                strokeBorder(p, c.rect, c.look);
            } else {
                paintBubble(p, c.rect, c.look);
            }
            return image;
        };
        const QImage pieces = painted(false);
        const QImage outline = painted(true);
        // A difference of up to 2 in a channel passes, so the two ways need not round their
        // blending alike.
        EXPECT_LE(velmora::test::worstChannelDifference(pieces, outline), 2) << c.name;
    }
}
