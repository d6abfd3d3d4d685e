// The message items of the conversation's list: the row's geometry (avatar column, bubble widths, gaps,
// borders, corners), texts drawn as written, the regions that act (links, mentions, file card actions,
// reaction chips and their names), selection across messages and copying it.

#include "screens/message_items.h"
#include "screens/message_list.h"
#include "screens/message_list_geometry.h"
#include "screens/message_list_text.h"
#include "screens/reaction_views.h"

#include "app_state.h"
#include "http_client_io.h"
#include "l10n.h"
#include "message_list_fixture.h"
#include "rich_content.h"
#include "secure_store.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QPainter>
#include <QTest>

using namespace velmora;

namespace {

using test::entryOf;
using test::message;

// Messages from the fixture become list entries, layoutEntry turns an entry and a width into
// geometry, and the tests compare that geometry's frame, body, parts and hit regions with expected
// values. Painting tests draw an entry into an image and read its pixels, while the selection and
// click tests drive a shown MessageList with mouse and key events. The list holds its rows newest
// first and lays them out at its viewport's width less the side space, so those tests repeat that
// layout to find where to click. User "u2" is the one whose list it is. The last test stands apart
// and checks how showPicture calls the opener that was set.
const HitRegion* hitOf(const EntryGeometry& g, HitRegion::Action action) {
    for (const HitRegion& h : g.hits) {
        if (h.action == action)
            return &h;
    }
    return nullptr;
}

// Texts come back in the order of g.parts, so one comparison checks their number, order and
// wording. A missing part gives an empty list, while a part that has no text adds an empty string.
QList<QString> partTexts(const EntryGeometry& g, EntryPart part) {
    QList<QString> out;
    for (const PartRect& p : g.parts) {
        if (p.part == part)
            out.append(p.text);
    }
    return out;
}

// GoogleTest builds a new fixture object for each test, so a test that alters its style leaves the
// others alone.
class MessageItems : public ::testing::Test {
protected:
    // Expected texts such as "View profile" and "Save as" are English, so the language has to be
    // set before anything is laid out.
    void SetUp() override { L10n::use(QStringLiteral("en")); }
    // L10n::use is called on no object, so the language outlasts the fixture; Korean is put back
    // for the tests that run afterwards.
    void TearDown() override { L10n::use(QStringLiteral("ko")); }
    ListStyle style = test::fixedListStyle();
};

TEST_F(MessageItems, TheRowsGeometryBySideAndPlaceInTheRun) {
    // 200 words of five characters with their space make 1000 characters, too wide for one line at
    // the widths used here, so the text has to wrap and push the bubble towards its limit.
    const QString longText = QStringLiteral("word ").repeated(200);
    // Another's row gets the avatar and the name when it starts a run, the user's own row gets
    // neither, and the time shows when the run ends. The tighter corner is the first of the four
    // for others and the second for the user, and it appears when the row starts a run.
    const struct {
        const char* name;
        bool mine;
        bool startsRun;
        bool endsRun;
        QString body;
        qreal width;
        // The underscore keeps this flag apart from the case's own name above.
        bool avatar, name_, time;
        qreal gapAbove;
        qreal bubbleLeft; // -1: against the right edge
        qreal maxBubble;  // the bubble is at most this wide
        BubbleCorners corners;
    } cases[] = {
        {"theirs starting a run",
         false,
         true,
         false,
         "hi",
         800,
         true,
         true,
         false,
         kRunStartGap,
         kAvatarSize + kAvatarGap,
         kMaxBubbleWidth,
         {kRunCorner, 14, 14, 14}},
        {"theirs inside a run",
         false,
         false,
         false,
         "hi",
         800,
         false,
         false,
         false,
         kInRunGap,
         kAvatarSize + kAvatarGap,
         kMaxBubbleWidth,
         {14, 14, 14, 14}},
        {"theirs ending a run, long",
         false,
         false,
         true,
         longText,
         800,
         false,
         false,
         true,
         kInRunGap,
         kAvatarSize + kAvatarGap,
         kMaxBubbleWidth,
         {14, 14, 14, 14}},
        {"mine starting a run",
         true,
         true,
         true,
         "hi",
         800,
         false,
         false,
         true,
         kRunStartGap,
         -1,
         kMaxBubbleWidth,
         {14, kRunCorner, 14, 14}},
        {"mine, long, narrow window",
         true,
         false,
         true,
         longText,
         300,
         false,
         false,
         true,
         kInRunGap,
         -1,
         300,
         {14, 14, 14, 14}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sender decides the side: "u2" puts the bubble against the right edge, "u4" puts it
        // beside the avatar column.
        Message m = message(1, c.body, c.mine ? QStringLiteral("u2") : QStringLiteral("u4"));
        const ListEntry e = entryOf(m, c.startsRun, c.endsRun);
        const EntryGeometry g = layoutEntry(e, c.width, style);
        EXPECT_EQ(g.part(EntryPart::avatar) != nullptr, c.avatar);
        EXPECT_EQ(g.part(EntryPart::senderName) != nullptr, c.name_);
        EXPECT_EQ(g.part(EntryPart::time) != nullptr, c.time);
        const PartRect* bubble = g.part(EntryPart::bubble);
        ASSERT_NE(bubble, nullptr);
        // For a text message the bubble is the frame itself, so the frame's edges can stand for
        // the bubble's in the checks below.
        EXPECT_EQ(bubble->rect, g.frame);
        EXPECT_LE(g.frame.width(), c.maxBubble);
        // Own rows are fixed at their right edge and grow leftwards, so their left edge depends on
        // the text and cannot be listed in the table.
        if (c.bubbleLeft < 0)
            EXPECT_DOUBLE_EQ(g.frame.right(), c.width);
        else
            EXPECT_DOUBLE_EQ(g.frame.left(), c.bubbleLeft);
        EXPECT_EQ(bubbleCorners(e), c.corners);
        // The gap above the row: the name row's top, else the bubble's.
        const qreal top = c.name_ ? g.part(EntryPart::senderName)->rect.top() : g.frame.top();
        EXPECT_DOUBLE_EQ(top, c.gapAbove);
        // The column's width stays reserved inside a run although no avatar is drawn there, which
        // is why bubbleLeft is the same for all three rows of others. The avatar starts at the
        // gap, level with the name row and not with the bubble.
        if (const PartRect* avatar = g.part(EntryPart::avatar)) {
            EXPECT_EQ(avatar->rect, QRectF(0, c.gapAbove, kAvatarSize, kAvatarSize));
            const HitRegion* profile = hitOf(g, HitRegion::Action::profile);
            // ASSERT ends the test here, since the next lines would read through a null pointer.
            ASSERT_NE(profile, nullptr);
            EXPECT_EQ(profile->target, "u4");
            EXPECT_EQ(profile->tooltip, "View profile");
        }
        if (const PartRect* time = g.part(EntryPart::time)) {
            EXPECT_EQ(time->text, "9:15 AM");
            // The time stands outside the body on its bottom line, 6 to the left of the user's own
            // message and 6 to the right of another's.
            EXPECT_DOUBLE_EQ(time->rect.bottom(), g.body.bottom());
            if (c.mine)
                EXPECT_DOUBLE_EQ(time->rect.right(), g.body.left() - 6);
            else
                EXPECT_DOUBLE_EQ(time->rect.left(), g.body.right() + 6);
        }
        // The upper bound alone would also pass for a bubble that wraps far too early. At a width
        // of 300 the frame must be wider than 180 and no wider than 300; the 120 leaves room for
        // the time and for a line that breaks before its last word.
        if (c.body == longText) {
            EXPECT_GT(g.frame.width(), std::min(c.maxBubble, c.width) - 120);
        }
    }
}

// One entry can meet several conditions at once, so the cases pair them up: a mention beats the
// plain border of others, and a highlight beats a mention as well as the borderless look of the
// user's own message.
TEST_F(MessageItems, BorderPrecedenceHighlightThenMentionThenTheirs) {
    Message mentioning = message(1, QStringLiteral("@Alice Park look"));
    // The mention names "u2", the user, and its name matches the text after the @ sign. It takes
    // both the text and this list to describe a mention.
    mentioning.mentions = {Mention{QStringLiteral("u2"), QStringLiteral("Alice Park")}};
    const struct {
        const char* name;
        Message m;
        bool highlighted;
        BubbleBorder border;
    } cases[] = {
        {"theirs", message(1, "x"), false, BubbleBorder::theirs},
        {"mine", message(1, "x", QStringLiteral("u2")), false, BubbleBorder::none},
        {"mentions the user", mentioning, false, BubbleBorder::mention},
        {"highlighted and mentioning", mentioning, true, BubbleBorder::highlight},
        {"mine highlighted", message(1, "x", QStringLiteral("u2")), true, BubbleBorder::highlight},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new entry is made for each case, so a highlight set in one does not carry over to the
        // next.
        ListEntry e = entryOf(c.m);
        e.highlighted = c.highlighted;
        EXPECT_EQ(bubbleBorder(e), c.border);
    }
    // A recalled message stands outside that order: even highlighted it has no border, its corners
    // are the default ones, and a notice takes the place of the empty body.
    Message recalled = message(2, "");
    recalled.kind = QStringLiteral("recalled");
    ListEntry r = entryOf(recalled);
    r.highlighted = true;
    EXPECT_EQ(bubbleBorder(r), BubbleBorder::none);
    const EntryGeometry g = layoutEntry(r, 600, style);
    EXPECT_EQ(partTexts(g, EntryPart::recalled), QList<QString>{"This message was deleted."});
    EXPECT_EQ(bubbleCorners(r), BubbleCorners{});
}

TEST_F(MessageItems, AnHtmlBodyIsLaidOutAndPaintedAsItsCharacters) {
    // Tags, an entity and a link are all here, so reading any of them as markup would change the
    // text, its width or the regions.
    const QString html = QStringLiteral("<b>bold</b> &amp; <a href='x'>link</a>");
    const ListEntry e = entryOf(message(1, html));
    const EntryGeometry g = layoutEntry(e, 800, style);
    ASSERT_NE(g.part(EntryPart::body), nullptr);
    EXPECT_EQ(g.part(EntryPart::body)->text, html);
    // As wide as the characters in plain text, not as the three rendered words.
    EXPECT_GE(g.part(EntryPart::body)->rect.width(),
              std::floor(QFontMetricsF(style.body).horizontalAdvance(html)));
    // The href inside the markup must not turn into something that can be clicked, as no tag is
    // read.
    EXPECT_EQ(hitOf(g, HitRegion::Action::openLink), nullptr);

    // Pixels are drawn across the width of the whole markup.
    QImage image(800, int(g.height) + 1, QImage::Format_ARGB32);
    // On a white ground, dark pixels can only come from the painting.
    image.fill(Qt::white);
    QPainter painter(&image);
    paintEntry(painter, e, g, style);
    // The painter has to be finished before the pixels of its image are read.
    painter.end();
    const QRectF body = g.part(EntryPart::body)->rect;
    bool inkNearTheEnd = false;
    // The last 20 columns of the body are searched from top to bottom. Rendered markup would be
    // much shorter and leave them white; a lightness below 128 counts as ink.
    for (int x = int(body.right()) - 20; x < int(body.right()); ++x) {
        for (int y = int(body.top()); y < int(body.bottom()); ++y)
            inkNearTheEnd |= image.pixelColor(x, y).lightness() < 128;
    }
    EXPECT_TRUE(inkNearTheEnd);
}

TEST_F(MessageItems, PaintingAPartOfALongTextDrawsThereWhatAWholePaintDraws) {
    // Hundreds of lines with mentions among them, a band across lines in the middle painted again.
    QString body;
    // The numbers make the lines differ, so text drawn at the wrong height in the band would not
    // happen to look the same.
    for (int i = 0; i < 400; ++i)
        body += QStringLiteral("@Bob Lee line %1 of words and more words ").arg(i);
    Message m = message(1, body);
    m.mentions = {Mention{QStringLiteral("u5"), QStringLiteral("Bob Lee")}};
    const ListEntry e = entryOf(m);
    const EntryGeometry g = layoutEntry(e, 600, style);
    ASSERT_NE(g.part(EntryPart::body), nullptr);
    const QRectF text = g.part(EntryPart::body)->rect;
    // The band must be a small part of the text for the test to mean anything: 75 of more than
    // 1500 is at most a twentieth.
    ASSERT_GT(text.height(), 1500);
    // Starting 37 above the middle and 75 high, the band is centred on the text. Its edges follow
    // no line boundary, so lines cut by an edge are tested too.
    const QRect band(0, int(text.center().y()) - 37, 600, 75);
    // With a region, the painter is clipped to it and paintEntry gets it as well; with null, the
    // whole row is painted. Both runs start from white and return the same band, so the two
    // results can be compared directly.
    const auto painted = [&](const QRegion* dirty) {
        QImage image(600, int(g.height) + 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        if (dirty)
            painter.setClipRegion(*dirty);
        paintEntry(painter, e, g, style, {}, {}, {}, nullptr, dirty);
        return image.copy(band);
    };
    const QRegion dirty(band);
    const QImage part = painted(&dirty);
    // QImage compares pixel by pixel, so a line left out, shifted or drawn in another colour at
    // the band's edge fails here.
    EXPECT_EQ(part, painted(nullptr));
    // Text was drawn there.
    bool ink = false;
    // Two blank bands would be equal as well, so the middle row of the band must hold at least one
    // dark pixel.
    for (int x = 0; x < part.width(); ++x)
        ink |= part.pixelColor(x, part.height() / 2).lightness() < 128;
    EXPECT_TRUE(ink);
}

TEST_F(MessageItems, LinksAndMentionsAreRegionsWithTheirTargets) {
    Message m = message(1, QStringLiteral("@Alice Park see www.example.com/a and @Bob Lee"));
    m.mentions = {Mention{QStringLiteral("u2"), QStringLiteral("Alice Park")},
                  Mention{QStringLiteral("u5"), QStringLiteral("Bob Lee")}};
    const EntryGeometry g = layoutEntry(entryOf(m), 800, style);
    // An entry has other regions too, such as the avatar's profile, so just these two kinds are
    // gathered. Their order is kept and must follow the text.
    QList<std::pair<HitRegion::Action, QString>> found;
    for (const HitRegion& h : g.hits) {
        if (h.action == HitRegion::Action::mention || h.action == HitRegion::Action::openLink)
            found.append({h.action, h.target});
    }
    const QList<std::pair<HitRegion::Action, QString>> expected = {
        {HitRegion::Action::mention, "u2"},
        {HitRegion::Action::openLink, "https://www.example.com/a"},
        {HitRegion::Action::mention, "u5"}};
    EXPECT_EQ(found, expected);
}

TEST_F(MessageItems, ChipNamesListFiveAndCountTheRest) {
    Reaction r{QStringLiteral("👍"), {}};
    // Five is the most that is listed without a tail; the sixth name, added below, turns it into
    // "and 1 more".
    for (const char* name : {"Ann", "Bob", "Cy", "Dee", "Eve"})
        r.users.append(Mention{QString::fromLatin1(name).toLower(), QString::fromLatin1(name)});
    EXPECT_EQ(reactionNames(r), "Ann, Bob, Cy, Dee, Eve");
    r.users.append(Mention{QStringLiteral("fay"), QStringLiteral("Fay")});
    EXPECT_EQ(reactionNames(r), "Ann, Bob, Cy, Dee, Eve and 1 more");

    // The chip carries the names as its tooltip and keeps the user's colours on another's message.
    Message m = message(1, QStringLiteral("ok"));
    // With the user added there are seven: five names are listed and two counted. This also makes
    // the first chip the user's own.
    r.users.append(Mention{QStringLiteral("u2"), QStringLiteral("Alice <b>Park</b>")});
    m.reactions = {
        r, Reaction{QStringLiteral("❤️"), {Mention{QStringLiteral("u4"), QStringLiteral("Carol")}}}};
    const EntryGeometry g = layoutEntry(entryOf(m), 800, style);
    // These pointers lead into g.parts and hold because g is const and outlives them.
    QList<const PartRect*> chips;
    for (const PartRect& p : g.parts) {
        if (p.part == EntryPart::chip)
            chips.append(&p);
    }
    ASSERT_EQ(chips.size(), 2);
    EXPECT_EQ(chips[0]->detail, "7");
    // The tone depends on whether the user is among those who reacted, not on who wrote the
    // message: the first chip includes "u2", the second just "u4".
    EXPECT_EQ(chips[0]->tone, PartTone::mine);
    EXPECT_EQ(chips[1]->tone, PartTone::theirs);
    // Chips lie below the bubble yet still inside the body, so the body reaches further down than
    // the frame on a row with reactions.
    EXPECT_GT(chips[0]->rect.top(), g.frame.bottom());
    EXPECT_TRUE(g.body.contains(chips[1]->rect));
    const HitRegion* chip = hitOf(g, HitRegion::Action::reaction);
    ASSERT_NE(chip, nullptr);
    // The target is the emoji itself, which tells one chip's region from another's.
    EXPECT_EQ(chip->target, "👍");
    EXPECT_EQ(chip->tooltip, "Ann, Bob, Cy, Dee, Eve and 2 more");
}

// A chip as it was drawn before its texts were kept shaped: the emoji and the count laid out and drawn as
// text at every paint.
void paintChipAsText(QPainter& painter, const PartRect& part, const ListStyle& style) {
    // The tone alone picks the colours of border, ground and text.
    const bool mine = part.tone == PartTone::mine;
    painter.setPen(QPen(mine ? style.primary : style.theirsBorder, 1));
    painter.setBrush(mine ? style.myReaction : style.theirs);
    // A pen of width 1 is centred on its path, so moving the path in by a half keeps the whole
    // line inside the chip and on full pixels.
    painter.drawRoundedRect(part.rect.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    // Rounding up gives the emoji a whole width, and the count's start follows from it. A chip
    // laid out with another rounding would show its count shifted.
    const qreal emojiW = std::ceil(QFontMetricsF(style.emoji).horizontalAdvance(part.text));
    painter.setFont(style.emoji);
    painter.setPen(mine ? style.onMyReaction : style.onTheirs);
    painter.drawText(QRectF(part.rect.left() + 8, part.rect.top(), emojiW, part.rect.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, part.text);
    painter.setFont(chipCountFont(style));
    // The chip has 8 at each end and 4 between emoji and count. In a chip 48 wide with an emoji 18
    // wide, the count starts at 30 and has 48 - 16 - 18 - 4 = 10, ending 8 before the right edge.
    painter.drawText(QRectF(part.rect.left() + 8 + emojiW + 4, part.rect.top(),
                            part.rect.width() - 16 - emojiW - 4, part.rect.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, part.detail);
}

TEST_F(MessageItems, ChipsPaintTheSamePixelsAsTheirTextsDrawnAtEachPaint) {
    // Colour emoji (one with a variation selector), a letter before digits that the emoji font has in
    // colour, a Korean letter from a fallback font, a tab and a mark of length variants as a server may
    // send them; counts of one and of several digits, the user's own.
    Message m = message(1, QStringLiteral("ok"));
    QList<Mention> many;
    for (int i = 0; i < 12; ++i)
        many.append(Mention{QStringLiteral("p%1").arg(i), QStringLiteral("P%1").arg(i)});
    const Mention me{QStringLiteral("u2"), QStringLiteral("Alice Park")};
    // The first chip holds twelve others and the user, so its count is 13 in the user's colours;
    // the third holds the user alone. The rest take the colours for others, so both sets are
    // compared.
    m.reactions = {Reaction{QStringLiteral("👍"), many + QList<Mention>{me}},
                   Reaction{QStringLiteral("❤️"), {many[0]}},
                   Reaction{QStringLiteral("😂"), {me}},
                   Reaction{QStringLiteral("e12"), many},
                   Reaction{QStringLiteral("한"), {many[1], many[2]}},
                   Reaction{QStringLiteral("e\t1"), {many[3]}},
                   Reaction{QStringLiteral("\u009cx"), {many[4]}}};
    // The dark style starts as a copy and changes just the colours that chips and their ground
    // use, plus the id; fonts stay the same.
    ListStyle dark = style;
    dark.theirs = QColor(0x2B, 0x2D, 0x31);
    dark.onTheirs = QColor(0xE3, 0xE3, 0xE3);
    dark.theirsBorder = QColor(0x44, 0x47, 0x4C);
    dark.myReaction = QColor(0x1F, 0x3A, 0x7A);
    dark.onMyReaction = Qt::white;
    dark.surface = QColor(0x12, 0x13, 0x16);
    dark.id = 2;
    const struct {
        const char* name;
        ListStyle style;
        qreal scale;
    } cases[] = {{"light", style, 1}, {"dark", dark, 1}, {"light at twice the pixels", style, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ListStyle s = c.style;
        // The font is replaced before the layout, since the chips' widths are measured with it.
        // The colour check at the end needs glyphs that bring their own colours.
        s.emoji = emojiFont(14);
        const ListEntry e = entryOf(m);
        const EntryGeometry g = layoutEntry(e, 800, s);
        // The image is larger by the scale and carries it as its device pixel ratio, so both
        // painters keep working in the list's own units: at scale 2, a width of 800 is 1600
        // pixels.
        const auto blank = [&] {
            QImage image(QSize(800, int(g.height) + 1) * c.scale, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(c.scale);
            image.fill(s.surface);
            return image;
        };
        QImage painted = blank();
        QImage expected = blank();
        {
            // Both painters live in this inner block, so they are finished when the images are
            // read below.
            QPainter painter(&painted);
            paintEntry(painter, e, g, s);
            // Twice, as the texts shaped on the first paint are reused on the next.
            paintEntry(painter, e, g, s);
            QPainter before(&expected);
            // The comparison is exact, so the curved borders drawn by hand need the same smoothing
            // as the painted ones.
            before.setRenderHint(QPainter::Antialiasing);
            before.setRenderHint(QPainter::SmoothPixmapTransform);
            // Two passes here as well: smoothed edges are partly transparent, so painting them a
            // second time makes them darker, and a single pass would not match.
            for (int i = 0; i < 2; ++i) {
                // The expected image holds nothing but chips, which is why the comparison below is
                // cut to each chip's rectangle instead of taking the whole image.
                for (const PartRect& p : g.parts) {
                    if (p.part == EntryPart::chip)
                        paintChipAsText(before, p, s);
                }
            }
        }
        int chips = 0;
        for (const PartRect& p : g.parts) {
            if (p.part != EntryPart::chip)
                continue;
            ++chips;
            SCOPED_TRACE(p.text.toStdString());
            // The smallest whole-number rectangle around the chip is taken, so an edge with a
            // fraction is included. Its position and size are then scaled to pixels: a chip at (8,
            // 40) of 50 by 24 becomes (16, 80) and 100 by 48 at scale 2.
            const QRect r = p.rect.toAlignedRect();
            const QRect pixels(r.topLeft() * c.scale, r.size() * c.scale);
            EXPECT_EQ(painted.copy(pixels), expected.copy(pixels));
        }
        // Without this count, reactions that were laid out without a chip would go unnoticed, as
        // the loop compares just the chips it finds.
        EXPECT_EQ(chips, m.reactions.size());
        // The thumb is drawn in its colours, not as a shape in the pen's.
        const QRect thumb = g.part(EntryPart::chip)->rect.toAlignedRect();
        bool yellow = false;
        for (int x = thumb.left() * c.scale; x < thumb.right() * c.scale; ++x) {
            for (int y = thumb.top() * c.scale; y < thumb.bottom() * c.scale; ++y) {
                const QColor px = painted.pixelColor(x, y);
                // A pixel such as (255, 200, 50) passes. White and grey do not, since their blue
                // is as high as their red, so neither the text colours nor the ground can stand in
                // for the emoji.
                yellow |= px.red() > 200 && px.green() > 150 && px.blue() < 100;
            }
        }
        EXPECT_TRUE(yellow);
    }
}

TEST_F(MessageItems, TheFileCardSavesUntilSavedThenOpens) {
    Message m = message(1, QStringLiteral("report.pdf"));
    m.kind = QStringLiteral("file");
    // The size is in bytes; 2048 is shown as "2KB" on the card.
    m.file =
        FileInfo{QStringLiteral("f1"), QStringLiteral("report.pdf"), QStringLiteral("application/pdf"), 2048};
    ListEntry e = entryOf(m, false); // inside a run: no avatar
    // A saved path is what switches the card from one pair of actions to the other. The separator
    // between the two is a part of its own, and the unsaved card ends with one more action part
    // whose text is empty.
    const struct {
        const char* name;
        std::optional<QString> saved;
        QList<QString> actions;
        // The region of the card as a whole comes after those of its two actions, and the order is
        // part of what is checked.
        QList<HitRegion::Action> hits;
    } cases[] = {
        {"not saved",
         std::nullopt,
         {"Save", "  ·  ", "Save as", ""},
         {HitRegion::Action::fileSave, HitRegion::Action::fileSaveAs, HitRegion::Action::fileCard}},
        {"saved",
         QStringLiteral("/tmp/report.pdf"),
         {"Open", "  ·  ", "Open folder"},
         {HitRegion::Action::fileOpen, HitRegion::Action::fileOpenFolder, HitRegion::Action::fileCard}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same entry is used for both cases, so the path is assigned each time, including the
        // empty optional.
        e.savedPath = c.saved;
        const EntryGeometry g = layoutEntry(e, 800, style);
        EXPECT_EQ(partTexts(g, EntryPart::fileAction), c.actions);
        EXPECT_EQ(partTexts(g, EntryPart::fileSize), QList<QString>{"2KB"});
        EXPECT_EQ(partTexts(g, EntryPart::fileName), QList<QString>{"report.pdf"});
        QList<HitRegion::Action> hits;
        for (const HitRegion& h : g.hits) {
            hits.append(h.action);
            EXPECT_TRUE(h.ownMenu());
            // Before saving there is no path, so the target is empty; afterwards every region of
            // the card carries the saved path.
            EXPECT_EQ(h.target, c.saved.value_or(QString()));
        }
        EXPECT_EQ(hits, c.hits);
        // A file with a translation shows the card, not the translation.
        EXPECT_EQ(g.part(EntryPart::translation), nullptr);
    }
}

// A picture needs a suitable image type and a size within the limit, which counts as allowed
// itself; SVG is not shown as one. An audio type makes a voice message whatever the name is. With
// another type the name decides, and there upper and lower case matter.
TEST_F(MessageItems, WhichFilesShowAsPicturesOrVoice) {
    const struct {
        const char* name;
        const char* type;
        qint64 size;
        bool picture;
        bool voice;
    } cases[] = {{"x.png", "image/png", 10, true, false},
                 {"x.svg", "image/svg+xml", 10, false, false},
                 {"big.jpg", "image/jpeg", kMaxPictureBytes, true, false},
                 {"bigger.jpg", "image/jpeg", kMaxPictureBytes + 1, false, false},
                 {"a.mp3", "audio/mpeg", 10, false, true},
                 {"voice-x.m4a", "application/octet-stream", 10, false, true},
                 {"Voice-1.m4a", "application/octet-stream", 10, false, false},
                 {"voice-1.M4A", "application/octet-stream", 10, false, false}};
    for (const auto& c : cases) {
        const FileInfo f{QStringLiteral("id"), QString::fromLatin1(c.name), QString::fromLatin1(c.type),
                         c.size};
        EXPECT_EQ(canShowPicture(f), c.picture) << c.name;
        EXPECT_EQ(isVoiceMessage(f), c.voice) << c.name;
    }
}

TEST_F(MessageItems, PicturesShowTheirPlaceholderThenFitInsideTheBox) {
    // Sent by the user, so the pictures must end at the right edge and the quote could have taken
    // the user's colours.
    Message m = message(1, QStringLiteral("photo.png"), QStringLiteral("u2"));
    m.kind = QStringLiteral("file");
    m.file = FileInfo{QStringLiteral("f1"), QStringLiteral("photo.png"), QStringLiteral("image/png"), 4000};
    m.replyTo = ReplyPreview{7, QStringLiteral("Carol"), QStringLiteral("text"), QStringLiteral("hi")};
    ListEntry e = entryOf(m);
    e.showsPicture = true;
    const EntryGeometry loading = layoutEntry(e, 800, style);
    ASSERT_NE(loading.part(EntryPart::picturePlaceholder), nullptr);
    // The picture's size is not known while it loads, so the placeholder has a fixed one, 200 by
    // 150.
    EXPECT_EQ(loading.frame.size(), QSizeF(200, 150));
    // A reply from a picture shows its quote uncoloured, even on the user's own message.
    ASSERT_NE(loading.part(EntryPart::quote), nullptr);
    EXPECT_EQ(loading.part(EntryPart::quote)->tone, PartTone::theirs);

    e.pictureState = PictureState::loaded;
    // Just the image's size matters to the layout, so its pixels are left unset. 460 by 230 is
    // shown at 230 by 115, both sides halved and the shape kept.
    e.picture = QImage(460, 230, QImage::Format_ARGB32);
    const EntryGeometry loaded = layoutEntry(e, 800, style);
    ASSERT_NE(loaded.part(EntryPart::picture), nullptr);
    EXPECT_EQ(loaded.frame.size(), QSizeF(230, 115));
    EXPECT_DOUBLE_EQ(loaded.frame.right(), 800);
    EXPECT_EQ(hitOf(loaded, HitRegion::Action::picture)->tooltip, "photo.png");

    // After a failure the row falls back to the file's name, although showsPicture is still set.
    // The name takes the tone used for others even in the user's own row.
    e.pictureState = PictureState::failed;
    e.picture = QImage();
    const EntryGeometry failed = layoutEntry(e, 800, style);
    EXPECT_EQ(failed.part(EntryPart::picture), nullptr);
    ASSERT_NE(failed.part(EntryPart::fileName), nullptr);
    EXPECT_EQ(failed.part(EntryPart::fileName)->tone, PartTone::theirs);
}

// Every part of the user's own row, whatever it holds, stays inside the list's width: a quote wider than
// the picture under it included, with its whole tap area.
TEST_F(MessageItems, AnOwnRowsPartsStayInsideTheWidth) {
    const ReplyPreview longQuote{
        7, QStringLiteral("Carol Choi"), QStringLiteral("text"),
        QStringLiteral("could you look at the release notes before the call at noon?")};
    // Each message built here quotes the same long text, so every kind of content is tried under a
    // quote that may be wider than itself.
    const auto own = [&](const QString& kind, const QString& body) {
        Message m = message(1, body, QStringLiteral("u2"));
        m.kind = kind;
        m.replyTo = longQuote;
        return m;
    };
    const auto withFile = [&](const QString& name, const QString& type) {
        Message m = own(QStringLiteral("file"), name);
        m.file = FileInfo{QStringLiteral("f1"), name, type, 4000};
        return m;
    };
    // The state and the image are set separately, so a loading entry can have an empty image.
    const auto picture = [&](QImage image, PictureState state) {
        ListEntry e = entryOf(withFile(QStringLiteral("photo.png"), QStringLiteral("image/png")));
        e.showsPicture = true;
        e.pictureState = state;
        e.picture = std::move(image);
        return e;
    };
    const QList<Mention> many{{"a", "A"}, {"b", "B"}, {"c", "C"}};
    Message reacted = own(QStringLiteral("text"), QStringLiteral("ok"));
    // Eight different emoji with three users each make eight chips under the two letters "ok", and
    // none of them includes the user.
    for (const char* emoji : {"👍", "😂", "❤️", "🎉", "👀", "🙏", "🔥", "✅"})
        reacted.reactions.append(Reaction{QString::fromUtf8(emoji), many});
    ListEntry unread = entryOf(own(QStringLiteral("text"), QStringLiteral("word ").repeated(60)));
    // The unread count takes up room beside the bubble, so it is tried with the text that wants
    // the most width.
    unread.unreadCount = 12;

    const struct {
        const char* name;
        ListEntry entry;
    } cases[] = {
        {"text", entryOf(own(QStringLiteral("text"), QStringLiteral("sure")))},
        {"long text, unread", unread},
        {"file card", entryOf(withFile(QStringLiteral("plan.pdf"), QStringLiteral("application/pdf")))},
        {"tall narrow picture", picture(QImage(100, 400, QImage::Format_ARGB32), PictureState::loaded)},
        {"wide picture", picture(QImage(460, 230, QImage::Format_ARGB32), PictureState::loaded)},
        {"picture loading", picture(QImage(), PictureState::loading)},
        {"sticker", entryOf(own(QStringLiteral("sticker"), QStringLiteral("bear/wave")))},
        {"voice", entryOf(withFile(QStringLiteral("voice.m4a"), QStringLiteral("audio/mp4")))},
        {"chips wider than the bubble", entryOf(reacted)},
    };
    // From a small window to a wide one: the narrow widths test wrapping and shrinking, the wide
    // one tests alignment to the right edge.
    for (const qreal width : {320.0, 480.0, 800.0}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(int(width)));
            const EntryGeometry g = layoutEntry(c.entry, width, style);
            for (const PartRect& p : g.parts) {
                // Own rows are placed from the right, so content that is too wide would first show
                // up as a negative left edge. The right edge gets 0.01 for rounding in the
                // additions that lead to it.
                EXPECT_GE(p.rect.left(), 0) << "part " << int(p.part);
                EXPECT_LE(p.rect.right(), width + 0.01) << "part " << int(p.part);
            }
            for (const HitRegion& h : g.hits) {
                EXPECT_GE(h.rect.left(), 0) << "region " << int(h.action);
                EXPECT_LE(h.rect.right(), width + 0.01) << "region " << int(h.action);
            }
            EXPECT_LE(g.body.right(), width + 0.01);
            // The quote lies inside the body, and all of it takes the tap.
            const PartRect* quote = g.part(EntryPart::quote);
            // Not every kind of content has to show its quote, so these checks apply where one was
            // laid out. The region must equal the quote's rectangle, or a strip of it would not
            // react to a click.
            if (c.entry.layout->message.replyTo && quote) {
                EXPECT_TRUE(g.body.contains(quote->rect));
                const HitRegion* tap = hitOf(g, HitRegion::Action::quote);
                ASSERT_NE(tap, nullptr);
                EXPECT_EQ(tap->rect, quote->rect);
            }
        }
    }

    // Under a wider quote, the picture keeps to the quote's start; the quote reaches the row's end.
    const EntryGeometry tall =
        layoutEntry(picture(QImage(100, 400, QImage::Format_ARGB32), PictureState::loaded), 800, style);
    const QRectF quote = tall.part(EntryPart::quote)->rect;
    // Here frame and body differ: the frame is the narrow picture and ends before 800, while the
    // body also covers the quote and reaches 800. Code that places something beside the row has to
    // choose between them with care.
    EXPECT_GT(quote.width(), tall.frame.width());
    EXPECT_DOUBLE_EQ(quote.right(), 800);
    EXPECT_DOUBLE_EQ(tall.frame.left(), quote.left());
    EXPECT_DOUBLE_EQ(tall.body.right(), 800);
}

// In a narrow list (a conversation window made small) a picture shrinks to the room beside the avatar and
// the time, on either side; its time and read count stay inside the width.
TEST_F(MessageItems, InANarrowListAPictureShrinksAndItsTimeStaysInside) {
    const auto picture = [&](const char* sender, QImage image, PictureState state, bool quoted) {
        Message m = message(1, QStringLiteral("photo.png"), QString::fromLatin1(sender));
        m.kind = QStringLiteral("file");
        m.file =
            FileInfo{QStringLiteral("f1"), QStringLiteral("photo.png"), QStringLiteral("image/png"), 4000};
        if (quoted)
            m.replyTo =
                ReplyPreview{7, QStringLiteral("Carol"), QStringLiteral("text"), QStringLiteral("hi")};
        ListEntry e = entryOf(m);
        e.showsPicture = true;
        e.pictureState = state;
        e.picture = std::move(image);
        // A count above zero makes the row show its read count, which the checks below require
        // along with the time.
        e.unreadCount = 3;
        return e;
    };
    const QImage square(400, 400, QImage::Format_ARGB32);
    // "u4" puts the picture beside the avatar and "u2" puts it at the right edge, so the room is
    // reckoned in both directions.
    for (const char* sender : {"u4", "u2"}) {
        for (const bool quoted : {false, true}) {
            const ListEntry cases[] = {picture(sender, square, PictureState::loaded, quoted),
                                       picture(sender, QImage(), PictureState::loading, quoted)};
            for (const ListEntry& e : cases) {
                // At 180 the avatar, the time and the count leave little room, so the picture has
                // to give way; the two larger widths lie between that and a roomy list.
                for (const qreal width : {180.0, 260.0, 330.0}) {
                    SCOPED_TRACE(std::string(sender) + (quoted ? " quoted" : "") +
                                 (e.pictureState == PictureState::loaded ? " picture" : " placeholder") +
                                 " at " + std::to_string(int(width)));
                    const EntryGeometry g = layoutEntry(e, width, style);
                    ASSERT_NE(g.part(EntryPart::time), nullptr);
                    ASSERT_NE(g.part(EntryPart::readCount), nullptr);
                    for (const PartRect& p : g.parts) {
                        EXPECT_GE(p.rect.left(), -0.01) << "part " << int(p.part);
                        EXPECT_LE(p.rect.right(), width + 0.01) << "part " << int(p.part);
                    }
                    // Staying inside the width must not be reached by shrinking the picture to
                    // nothing, or to a negative width once the other parts are subtracted.
                    EXPECT_GT(g.frame.width(), 0);
                }
            }
        }
    }
    // With room to spare the picture keeps its full size.
    const EntryGeometry wide = layoutEntry(picture("u4", square, PictureState::loaded, false), 800, style);
    // Both sides of the 400 by 400 square come down to kMaxPictureSide, the limit that applies
    // when the width is not the tighter one.
    EXPECT_EQ(wide.frame.size(), QSizeF(kMaxPictureSide, kMaxPictureSide));
}

TEST_F(MessageItems, TranslationsAndPendingSends) {
    Message m = message(1, QStringLiteral("원문"));
    m.translation = QStringLiteral("Original");
    m.translationLang = QStringLiteral("en");
    ListEntry e = entryOf(m);
    // The geometry describes the entry as it was when laid out, so it has to be made again after
    // showOriginal changes.
    EntryGeometry g = layoutEntry(e, 800, style);
    EXPECT_EQ(partTexts(g, EntryPart::translation), QList<QString>{"Original"});
    EXPECT_EQ(partTexts(g, EntryPart::translationSwitch), QList<QString>{"Translated · Show original"});
    // The translation takes the original's place, so there is no body part until the original is
    // asked for. Code that reads the body must expect null here.
    EXPECT_EQ(g.part(EntryPart::body), nullptr);
    e.showOriginal = true;
    g = layoutEntry(e, 800, style);
    EXPECT_EQ(partTexts(g, EntryPart::translationSwitch), QList<QString>{"Translated · Hide original"});
    EXPECT_EQ(partTexts(g, EntryPart::body), QList<QString>{"원문"});
    // With both shown, the translation comes first and the original below it, without overlap.
    EXPECT_LT(g.part(EntryPart::translation)->rect.bottom(), g.part(EntryPart::body)->rect.top());

    // A message still being sent has no stored message behind it, so the entry is filled by hand
    // instead of through entryOf, and its side has to be set as well.
    ListEntry pending;
    pending.pending =
        PendingMessage{QStringLiteral("c1"), QStringLiteral("<i>not sent</i>"), {}, {}, PendingState::failed};
    pending.mine = true;
    const EntryGeometry p = layoutEntry(pending, 800, style);
    EXPECT_EQ(partTexts(p, EntryPart::body), QList<QString>{"<i>not sent</i>"});
    // The bubble part carries the sending state as its text, while the body keeps the typed
    // characters, tags included.
    EXPECT_EQ(p.part(EntryPart::bubble)->text, "failed");
    EXPECT_DOUBLE_EQ(p.frame.right(), 800);
    // The number is asserted before the regions are read by index. Retry comes first, and the
    // second region lies wholly to the left of the bubble.
    ASSERT_EQ(p.hits.size(), 2);
    EXPECT_EQ(p.hits[0].action, HitRegion::Action::retry);
    EXPECT_LT(p.hits[1].rect.right(), p.frame.left());
}

// Message 3 is at index 0 and message 1 at index 2. The middle one is the user's own and has a
// line break inside, so a selection has to cross both sides and a text of two lines.
QList<ListEntry> threeMessages() {
    // Newest first, as the list holds them.
    return {entryOf(message(3, QStringLiteral("third line"))),
            entryOf(message(2, QStringLiteral("second\nline"), QStringLiteral("u2"))),
            entryOf(message(1, QStringLiteral("first line")))};
}

TEST_F(MessageItems, SelectionAcrossThreeMessagesCopiesInReadingOrder) {
    MessageList list;
    // The list needs a size and has to be shown before positions in its viewport mean anything.
    list.resize(600, 500);
    list.show();
    list.setEntries(threeMessages());
    EXPECT_FALSE(list.hasSelection());
    // From "line" of the first to "third" of the last.
    list.select(3, 0, 5, 1, 0, 6);
    // The ends were given newest first: message 3 at offset 5, just after "third", and message 1
    // at offset 6, just before "line". The copied text still runs from the oldest to the newest.
    EXPECT_EQ(list.selectedText(), "line\nsecond\nline\nthird");

    // Dragging with the mouse from the oldest text's start to the newest's end, then Ctrl+C.
    list.clearSelection();
    // Finds a point in the viewport by repeating the list's own layout and moving the body by the
    // row's position. The start is 3 below the text's top; the end is 1 past its right edge and 3
    // above its bottom, so it falls on the last line. The message must be in the list, as the
    // index is used without a check.
    const auto textPos = [&](qint64 seq, bool end) {
        const qsizetype i = *list.indexOfSeq(seq);
        const EntryGeometry g =
            layoutEntry(list.entries()[i], list.viewport()->width() - 2 * kListSideSpace, list.style());
        const QRectF r = g.part(EntryPart::body)->rect.translated(list.entryRect(i).topLeft());
        return (end ? QPointF(r.right() + 1, r.bottom() - 3) : QPointF(r.left(), r.top() + 3)).toPoint();
    };
    QTest::mousePress(list.viewport(), Qt::LeftButton, {}, textPos(1, false));
    // The event is built by hand so that it carries the left button as held down, which makes the
    // move a drag. No button changes during a move, hence NoButton for the other argument.
    QMouseEvent move(QEvent::MouseMove, textPos(3, true), list.viewport()->mapToGlobal(textPos(3, true)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(list.viewport(), &move);
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, textPos(3, true));
    // Messages are joined by a single line break, the same as the one inside the second message,
    // so three messages give four lines.
    EXPECT_EQ(list.selectedText(), "first line\nsecond\nline\nthird line");
    // The key goes to the list itself, not to the viewport that took the mouse events.
    QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "first line\nsecond\nline\nthird line");

    // A click clears it.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, textPos(2, false));
    EXPECT_FALSE(list.hasSelection());
}

TEST_F(MessageItems, ClicksOnALinkAndAMentionReachTheList) {
    Message m = message(1, QStringLiteral("hey @Alice Park see www.example.com ok"));
    m.mentions = {Mention{QStringLiteral("u2"), QStringLiteral("Alice Park")}};
    MessageList list;
    list.resize(600, 400);
    list.show();
    list.setEntries({entryOf(m)});
    QList<std::pair<HitRegion::Action, QString>> got;
    // Each hit is recorded, so a click reported twice or not at all changes the list's length and
    // fails the comparison at the end.
    list.onHit = [&](const ListEntry&, const HitRegion& hit) { got.append({hit.action, hit.target}); };
    const EntryGeometry g =
        layoutEntry(list.entries()[0], list.viewport()->width() - 2 * kListSideSpace, list.style());
    // Clicks land in the middle of each region, moved from the row's coordinates to the
    // viewport's. They follow the order of the regions, so the recorded hits must come in the
    // order of the text.
    for (const HitRegion& h : g.hits) {
        if (h.action == HitRegion::Action::mention || h.action == HitRegion::Action::openLink)
            QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                              (h.rect.center() + list.entryRect(0).topLeft()).toPoint());
    }
    const QList<std::pair<HitRegion::Action, QString>> expected = {
        {HitRegion::Action::mention, "u2"}, {HitRegion::Action::openLink, "https://www.example.com"}};
    EXPECT_EQ(got, expected);
}

// The revision stands for what a row shows, so a field that affects the display but is left out of
// it would give two different rows the same number.
TEST_F(MessageItems, TheRevisionFollowsWhatAnItemShows) {
    const ListEntry base = entryOf(message(1, QStringLiteral("x")));
    const std::function<void(ListEntry&)> changes[] = {
        [](ListEntry& e) { e.unreadCount = 2; },
        [](ListEntry& e) { e.showOriginal = true; },
        [](ListEntry& e) { e.savedPath = QStringLiteral("/tmp/x"); },
        [](ListEntry& e) { e.pictureState = PictureState::loaded; },
        [](ListEntry& e) {
            // The member is assigned first, so that there is one to give the job title to.
            e.sender = Member{};
            e.sender->jobTitle = QStringLiteral("CTO");
        },
        [](ListEntry& e) {
            e.layout->message.reactions = {
                Reaction{QStringLiteral("👍"), {Mention{QStringLiteral("u2"), {}}}}};
        },
        [](ListEntry& e) {
            e.layout->message.replyTo =
                ReplyPreview{1, QStringLiteral("A"), QStringLiteral("text"), QStringLiteral("b")};
        },
    };
    // Every change starts from a new copy of the base, so each has to alter the revision by
    // itself. A failure prints the position counted from 0: 4 is the job title, 6 the reply.
    for (size_t i = 0; i < std::size(changes); ++i) {
        ListEntry changed = base;
        changes[i](changed);
        EXPECT_NE(changed.revision(), base.revision()) << i;
    }
}

TEST(ShowPicture, HandsThePictureAndItsForwardActionToTheOpenerTheProgramSet) {
    FileInfo handed;
    QByteArray handedBytes;
    std::function<void()> forward;
    // The opener is kept outside this test and refers to its local variables, so it must be
    // cleared before they go. It is also a coroutine that reads its captures from the stored
    // function, so it has to stay set until its task has ended.
    setPictureWindowOpener(
        [&](FileInfo file, QByteArray bytes, std::function<void()> onForward) -> QCoro::Task<bool> {
            handed = file;
            handedBytes = bytes;
            // The action is kept instead of being called at once, to show that it still works
            // after the opener has returned.
            forward = std::move(onForward);
            co_return true;
        });
    bool forwarded = false;
    QWidget context;
    ApiClient api{createHttpClient()};
    AppState state(api, std::make_shared<MemorySecureStore>());
    // Waiting here lets the opener's coroutine run to its end, so the values it hands over are
    // filled in before they are checked.
    test::await(showPicture(&context, state, FileInfo{"p1", "p1.png", "image/png", 3}, "abc",
                            [&] { forwarded = true; }));
    state.dispose();
    // An empty function takes the opener's place, so later calls cannot reach variables that no
    // longer exist.
    setPictureWindowOpener({});
    EXPECT_EQ(handed.id, "p1");
    EXPECT_EQ(handed.name, "p1.png");
    EXPECT_EQ(handedBytes, "abc");
    // Calling an empty std::function throws, so the test stops here if no action was handed over.
    ASSERT_TRUE(forward);
    forward();
    EXPECT_TRUE(forwarded);
}

} // namespace
