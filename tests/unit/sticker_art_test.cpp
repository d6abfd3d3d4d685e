// The drawn stickers' tables (poses, palettes, motions) and the painter's primitives and pixels.
#include "picture_bytes.h"
#include "screens/sticker_art.h"
#include "screens/stickers.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>

namespace velmora::stickers {
namespace {

constexpr qreal kPi = std::numbers::pi;

// ---- The pose table ----------------------------------------------------------------------------------

const std::map<std::string, Eyes> kEyes{
    {"round", Eyes::round}, {"sparkle", Eyes::sparkle}, {"happy", Eyes::happy},     {"closed", Eyes::closed},
    {"heart", Eyes::heart}, {"wide", Eyes::wide},       {"tearful", Eyes::tearful}, {"sleepy", Eyes::sleepy},
    {"half", Eyes::half},   {"tired", Eyes::tired},     {"cross", Eyes::cross},     {"side", Eyes::side}};
const std::map<std::string, Mouth> kMouths{
    {"smile", Mouth::smile}, {"grin", Mouth::grin},   {"open", Mouth::open},  {"flat", Mouth::flat},
    {"wavy", Mouth::wavy},   {"frown", Mouth::frown}, {"small", Mouth::small}};
const std::map<std::string, Prop> kProps{
    {"none", Prop::none},         {"check", Prop::check}, {"thumb", Prop::thumb},
    {"fist", Prop::fist},         {"hand", Prop::hand},   {"heart", Prop::heart},
    {"hearts", Prop::hearts},     {"stars", Prop::stars}, {"confetti", Prop::confetti},
    {"sweat", Prop::sweat},       {"tears", Prop::tears}, {"exclaim", Prop::exclaim},
    {"question", Prop::question}, {"zzz", Prop::zzz},     {"laptop", Prop::laptop},
    {"coffee", Prop::coffee},     {"paper", Prop::paper}, {"bag", Prop::bag},
    {"money", Prop::money},       {"sun", Prop::sun},     {"rain", Prop::rain},
    {"bubble", Prop::bubble}};
const std::map<std::string, Move> kMoves{
    {"hop", Move::hop},   {"bigHop", Move::bigHop}, {"nod", Move::nod},     {"bow", Move::bow},
    {"lean", Move::lean}, {"sway", Move::sway},     {"shake", Move::shake}, {"startle", Move::startle},
    {"tilt", Move::tilt}, {"sink", Move::sink},     {"bob", Move::bob}};

// pack pose eyes mouth prop move blush label, in display order.
const char* const kPoseTable[] = {
    "kim yes happy open check hop 1",
    "kim ok round smile check lean 0",
    "kim doing sparkle open fist bigHop 0",
    "kim wait round flat hand lean 0",
    "kim meeting round flat laptop nod 0",
    "kim sent round smile paper hop 0",
    "kim review round small paper nod 0",
    "kim goodjob closed smile heart nod 1",
    "kim thanks closed smile hearts bow 1",
    "kim sorry tearful frown sweat bow 0",
    "kim lunch round small question tilt 0",
    "kim home happy open stars bigHop 1",
    "newbie wow wide open exclaim startle 1",
    "newbie shock wide small sweat startle 0",
    "newbie really round open question tilt 0",
    "newbie best sparkle grin stars bigHop 1",
    "newbie fighting sparkle open fist bigHop 1",
    "newbie moved tearful wavy tears sink 1",
    "newbie learned happy grin paper hop 1",
    "newbie yes happy open check hop 1",
    "newbie love heart smile hearts sway 1",
    "newbie ok happy smile thumb hop 1",
    "newbie cheer sparkle grin confetti bigHop 1",
    "newbie home happy open stars bigHop 1",
    "boss hmm half flat none tilt 0",
    "boss meh half wavy sweat lean 0",
    "boss why round small question tilt 0",
    "boss later half flat hand lean 0",
    "boss enough half frown none nod 0",
    "boss haha closed smile none nod 0",
    "boss monday tired wavy rain sink 0",
    "boss lunch half open none hop 0",
    "boss coffee half small coffee bob 0",
    "boss whatever side flat none tilt 0",
    "boss goodjob closed smile thumb hop 0",
    "boss oops wide open exclaim startle 0",
    "penguin commute round flat bag hop 0",
    "penguin coffee tired small coffee bob 0",
    "penguin focus round flat laptop nod 0",
    "penguin deadline wide wavy exclaim shake 0",
    "penguin panic cross open sweat shake 0",
    "penguin lunch happy open stars bigHop 1",
    "penguin glance side small none tilt 0",
    "penguin overtime tired wavy coffee bob 0",
    "penguin payday heart grin money sway 1",
    "penguin vacation happy grin sun hop 1",
    "penguin weekend sparkle open confetti bigHop 1",
    "penguin sleep sleepy small zzz bob 0",
    "dust yes round smile bubble hop 0 넵",
    "dust ok happy smile bubble hop 0 ㅇㅋ",
    "dust no round flat bubble shake 0 ㄴㄴ",
    "dust cry tearful frown bubble sink 0 ㅠㅠ",
    "dust haha happy grin bubble hop 1 ㅎㅎ",
    "dust congrats sparkle open bubble bigHop 1 ㅊㅋ",
    "dust thanks closed smile bubble bow 1 ㄱㅅ",
    "dust sorry tearful wavy bubble bow 0 ㅈㅅ",
    "dust shiver wide small bubble shake 0 ㄷㄷ",
    "dust agree round smile bubble nod 0 ㅇㅈ",
    "dust bye happy smile bubble sway 0 ㅂㅂ",
    "dust what wide open bubble startle 0 ?!",
};

TEST(StickerPoses, EveryPackListsItsTwelvePosesWithTheirAttributesInDisplayOrder) {
    QList<const Pose*> listed;
    for (const StickerPack& pack : stickerPacks())
        listed += pack.poses;
    ASSERT_EQ(listed.size(), 60);
    int row = 0;
    for (const StickerPack& pack : stickerPacks()) {
        ASSERT_EQ(pack.poses.size(), 12) << pack.id.toStdString();
        for (const Pose* pose : pack.poses) {
            const QStringList f = QString::fromUtf8(kPoseTable[row++]).split(u' ');
            SCOPED_TRACE(f.join(u' ').toStdString());
            EXPECT_EQ(pack.id, f[0]);
            EXPECT_EQ(pose->name, f[1]);
            EXPECT_EQ(pose->eyes, kEyes.at(f[2].toStdString()));
            EXPECT_EQ(pose->mouth, kMouths.at(f[3].toStdString()));
            EXPECT_EQ(pose->prop, kProps.at(f[4].toStdString()));
            EXPECT_EQ(pose->move, kMoves.at(f[5].toStdString()));
            EXPECT_EQ(pose->blush, f[6] == u"1");
            EXPECT_EQ(pose->label, f.size() > 7 ? f[7] : QString());
        }
    }
}

TEST(StickerPoses, KimAndNewbieShareOnePoseObjectForYesAndHome) {
    const auto poseOf = [](const char* reference) {
        return stickerNamed(QString::fromLatin1(reference))->pose;
    };
    EXPECT_EQ(poseOf("kim/yes"), poseOf("newbie/yes"));
    EXPECT_EQ(poseOf("kim/home"), poseOf("newbie/home"));
    EXPECT_NE(poseOf("kim/ok"), poseOf("newbie/ok"));
    // Still drawn as their own pack's character.
    EXPECT_EQ(stickerNamed(QStringLiteral("newbie/yes"))->pack->who, Who::newbie);
}

TEST(StickerPoses, PackCharactersAndPalettes) {
    const Who expected[] = {Who::kim, Who::newbie, Who::boss, Who::penguin, Who::dust};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(stickerPacks()[i].who, expected[i]);
    EXPECT_EQ(furOf(Who::kim), 0xFFF6D2B8u);
    EXPECT_EQ(furOf(Who::penguin), 0xFF45557Au);
    EXPECT_EQ(furOf(Who::dust), 0xFF8C8F94u);
    EXPECT_EQ(shirtOf(Who::kim), 0xFFFFFFFFu);
    EXPECT_EQ(shirtOf(Who::newbie), 0xFFF5C84Bu);
    EXPECT_EQ(shirtOf(Who::boss), 0xFF6A7080u);
    EXPECT_EQ(shirtOf(Who::penguin), furOf(Who::penguin));
    EXPECT_EQ(trousersOf(Who::newbie), 0xFF4A5A7Au);
    EXPECT_EQ(hairOf(Who::boss), 0xFF9A9EA6u);
    EXPECT_EQ(tieOf(Who::kim), 0xFF3B5BB5u);
    EXPECT_EQ(tieOf(Who::boss), 0xFFB5433Bu);
    EXPECT_EQ(lidOf(Who::penguin), 0xFFFBFBFBu);
    EXPECT_EQ(lidOf(Who::boss), furOf(Who::boss));
    EXPECT_EQ(patchOf(Who::dust), 0xFFD8DADDu);
}

// ---- Motions -----------------------------------------------------------------------------------------

struct MotionCase {
    Move move;
    qreal v;
    Motion expected;
};

TEST(StickerMotion, MovesAtTheSampleValues) {
    const auto shift = [](qreal dx, qreal dy) { return QPointF(dx, dy); };
    const MotionCase cases[] = {
        // wave 1, hop 1
        {Move::hop, 0.25, {0, shift(0, -2), 0, 0}},
        {Move::bigHop, 0.25, {0, shift(0, -6), 0, 0}},
        {Move::nod, 0.25, {0, shift(0, 0), 2.5, 0}},
        {Move::bow, 0.25, {0, shift(0, 0), 4, 0}},
        {Move::tilt, 0.25, {0, shift(0, 0), 0, 0.08}},
        {Move::bob, 0.25, {0.04, shift(0, 0), 3, 0}},
        {Move::lean, 0.25, {0.03, shift(0, 0), 0, 0}},
        {Move::sway, 0.25, {0.05, shift(0, -1.5), 0, 0}},
        {Move::sink, 0.25, {0, shift(0, 1), 0, 0}},
        // wave -1, hop 1: two hops per cycle, no drop on the way back
        {Move::hop, 0.75, {0, shift(0, -2), 0, 0}},
        {Move::nod, 0.75, {0, shift(0, 0), 0, 0}},
        {Move::bow, 0.75, {0, shift(0, 0), 0, 0}},
        {Move::sink, 0.75, {0, shift(0, -1), 0, 0}},
        {Move::bob, 0.75, {-0.04, shift(0, 0), 3, 0}},
        {Move::tilt, 0.75, {0, shift(0, 0), 0, -0.08}},
        // shake: sin(12πt) is 1 at t = 1/24; startle: sin(16πt) is 1 at t = 1/32, and still after half way
        {Move::shake, 1.0 / 24, {0, shift(1.4, 0), 0, 0}},
        {Move::shake, 2 + 1.0 / 24, {0, shift(1.4, 0), 0, 0}},
        {Move::startle, 1.0 / 32, {0, shift(1.8, 0), 0, 0}},
        {Move::startle, 3.0 / 32, {0, shift(-1.8, 0), 0, 0}},
        {Move::startle, 0.5 + 1.0 / 32, {0, shift(0, 0), 0, 0}},
        {Move::startle, 0.9, {0, shift(0, 0), 0, 0}},
    };
    for (const MotionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "move " << int(c.move) << " at " << c.v);
        const Motion m = motionFor(c.move, c.v);
        EXPECT_NEAR(m.bodyAngle, c.expected.bodyAngle, 1e-9);
        EXPECT_NEAR(m.bodyShift.x(), c.expected.bodyShift.x(), 1e-9);
        EXPECT_NEAR(m.bodyShift.y(), c.expected.bodyShift.y(), 1e-9);
        EXPECT_NEAR(m.headDrop, c.expected.headDrop, 1e-9);
        EXPECT_NEAR(m.headAngle, c.expected.headAngle, 1e-9);
    }
}

TEST(StickerMotion, EveryMoveRestsAtWholeValues) {
    for (const auto& [name, move] : kMoves) {
        for (const qreal v : {0.0, 1.0, 3.0, 1000.0}) {
            SCOPED_TRACE(name + " at " + std::to_string(v));
            const Motion m = motionFor(move, v);
            EXPECT_NEAR(m.bodyAngle, 0, 1e-9);
            EXPECT_NEAR(m.bodyShift.x(), 0, 1e-9);
            EXPECT_NEAR(m.bodyShift.y(), 0, 1e-9);
            EXPECT_NEAR(m.headDrop, 0, 1e-9);
            EXPECT_NEAR(m.headAngle, 0, 1e-9);
        }
    }
}

TEST(StickerMotion, TimeQuantities) {
    EXPECT_NEAR(cycleT(2.25), 0.25, 1e-12);
    EXPECT_NEAR(wave(0.25), 1, 1e-12);
    EXPECT_NEAR(wave(0, 0.25), 1, 1e-12);
    EXPECT_NEAR(wave(0.5, 0.25), -1, 1e-12);
    EXPECT_NEAR(hop(0.75), 1, 1e-12);
}

// ---- Primitives --------------------------------------------------------------------------------------

TEST(StickerPrimitives, StarHasTenPointsAlternatingBetweenTheRadiusAndItsInnerPart) {
    const QPainterPath star = starPath(50, 40, 10);
    ASSERT_GE(star.elementCount(), 10);
    for (int i = 0; i < 10; ++i) {
        const qreal a = i * kPi / 5 - kPi / 2;
        const qreal d = i % 2 == 0 ? 10 : 4.5;
        const QPainterPath::Element e = star.elementAt(i);
        EXPECT_NEAR(e.x, 50 + d * std::cos(a), 1e-9) << i;
        EXPECT_NEAR(e.y, 40 + d * std::sin(a), 1e-9) << i;
    }
    // The first point is straight up, the second to its right.
    EXPECT_NEAR(star.elementAt(0).y, 30, 1e-9);
    EXPECT_GT(star.elementAt(1).x, 50);
}

TEST(StickerPrimitives, DropHasItsTipUpAndItsRoundBellyDown) {
    const qreal x = 50, y = 50, s = 10;
    const QPainterPath d = dropPath(x, y, s);
    // The arc of radius s under the chord from (x ± 0.7s, y + 0.6s) reaches down to y + (0.6 + 0.714 - 1 +
    // 1)s less the centre's height above the chord: its lowest point is at y + 0.886s.
    EXPECT_NEAR(d.boundingRect().bottom(), y + (0.6 - std::sqrt(1 - 0.49) + 1) * s, 0.05);
    EXPECT_NEAR(d.boundingRect().top(), y - s, 1e-9);
    EXPECT_TRUE(d.contains(QPointF(x, y + 0.8 * s)));
    EXPECT_TRUE(d.contains(QPointF(x, y - 0.5 * s)));
    EXPECT_TRUE(d.contains(QPointF(x + 0.5 * s, y + 0.6 * s)));
    EXPECT_FALSE(d.contains(QPointF(x, y + 0.95 * s)));
    EXPECT_FALSE(d.contains(QPointF(x, y - 1.1 * s)));
    EXPECT_FALSE(d.contains(QPointF(x + 0.75 * s, y - 0.5 * s)));
}

TEST(StickerPrimitives, HeartHasTwoLobesOverAPointDown) {
    const qreal cx = 50, cy = 50, s = 10;
    const QPainterPath h = heart(cx, cy, s);
    EXPECT_EQ(h.elementAt(0).x, cx);
    EXPECT_EQ(h.elementAt(0).y, cy + s);
    EXPECT_TRUE(h.contains(QPointF(cx, cy)));
    EXPECT_TRUE(h.contains(QPointF(cx - 0.5 * s, cy - 0.4 * s)));
    EXPECT_TRUE(h.contains(QPointF(cx + 0.5 * s, cy - 0.4 * s)));
    // The notch between the lobes, and nothing below the point.
    EXPECT_FALSE(h.contains(QPointF(cx, cy - 0.5 * s)));
    EXPECT_FALSE(h.contains(QPointF(cx, cy + 1.05 * s)));
    EXPECT_NEAR(h.boundingRect().center().x(), cx, 1e-9);
}

TEST(StickerPrimitives, HandsBusyAndBackProps) {
    for (const auto& [name, prop] : kProps) {
        const bool busy = name == "thumb" || name == "fist" || name == "hand" || name == "heart" ||
                          name == "laptop" || name == "coffee" || name == "paper" || name == "bag";
        const bool back =
            name == "stars" || name == "confetti" || name == "money" || name == "sun" || name == "rain";
        EXPECT_EQ(handsBusy(prop), busy) << name;
        EXPECT_EQ(isBackProp(prop), back) << name;
    }
}

// ---- Pixels ------------------------------------------------------------------------------------------

QImage render(const char* reference, qreal value, int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    const auto sticker = stickerNamed(QString::fromLatin1(reference));
    StickerPainter(sticker->pack->who, *sticker->pose).paint(p, side, value);
    return image;
}

// The colour at a design point of a sticker drawn `side` pixels wide.
QRgb at(const QImage& image, qreal x, qreal y) {
    const qreal k = image.width() / 100.0;
    return image.pixel(int(x * k), int(y * k));
}

bool near(QRgb a, QRgb b, int tolerance = 6) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance && std::abs(qAlpha(a) - qAlpha(b)) <= tolerance;
}

struct Probe {
    const char* reference;
    qreal value;
    qreal x, y;
    QRgb color;
};

TEST(StickerPixels, InteriorPointsOfPosesAtBothSizes) {
    const Probe probes[] = {
        {"kim/yes", 0, 62, 86, 0xFFFFFFFF},       // the white shirt beside the tie
        {"kim/yes", 0, 50, 17, 0xFF2F2A2E},       // the hair cap
        {"kim/yes", 0, 40, 50, 0xFFF6D2B8},       // the cheek under the eye
        {"kim/yes", 0, 80, 30, 0xFF3FB27F},       // the check badge, lower left of its tick
        {"kim/yes", 0, 50, 78, 0xFF3B5BB5},       // the tie
        {"kim/yes", 0, 40, 93, 0xFF3F4656},       // a trouser leg
        {"penguin/focus", 0, 35, 75, 0xFFCCD3DB}, // the laptop's lid over the belly
        {"penguin/focus", 0, 50, 51, 0xFFF5B83D}, // the beak
        {"penguin/focus", 0, 32, 40, 0xFFFBFBFB}, // the face patch
        {"penguin/focus", 0, 22, 44, 0xFF45557A}, // the head outside the patch
        {"boss/hmm", 0, 24, 37, 0xFF9A9EA6},      // the side hair
        {"boss/hmm", 0, 38, 75, 0xFF6A7080},      // the grey shirt
        {"boss/hmm", 0, 50, 76, 0xFFB5433B},      // the red tie
        {"dust/yes", 0, 50, 84, 0xFF8C8F94},      // the ball under the mouth
        {"dust/yes", 0, 15, 10, 0xFFFFFFFF},      // the speech bubble
        {"kim/sorry", 0, 84, 30, 0xFF4F9CF9},     // the sweat drop, fully opaque at the cycle's start
        {"newbie/wow", 0, 50, 20, 0xFF6B4A35},    // the hair
        {"newbie/wow", 0, 80, 62, 0xFF6B4A35},    // the ponytail below the head
        {"newbie/wow", 0, 40, 75, 0xFFF5C84B},    // the yellow shirt
        {"newbie/wow", 0, 86, 16, 0xFFE5484D},    // the exclamation bar
    };
    for (const int side : {100, 200}) {
        for (const Probe& probe : probes) {
            const QImage image = render(probe.reference, probe.value, side);
            EXPECT_TRUE(near(at(image, probe.x, probe.y), probe.color))
                << probe.reference << " at (" << probe.x << ", " << probe.y << ") side " << side << ": "
                << std::hex << at(image, probe.x, probe.y) << " instead of " << probe.color;
        }
    }
}

TEST(StickerPixels, PositiveAnglesTurnClockwiseOnScreen) {
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // A square right of the pivot turned by a quarter lands below it.
    moved(
        p, QPointF(50, 50),
        [&] {
            QPainterPath square;
            square.addRect(QRectF(70, 45, 10, 10));
            fill(p, square, kRed);
        },
        kPi / 2);
    p.end();
    EXPECT_EQ(image.pixel(50, 75), kRed);
    EXPECT_EQ(qAlpha(image.pixel(75, 50)), 0);
    EXPECT_EQ(qAlpha(image.pixel(50, 25)), 0);
}

TEST(StickerPixels, TheSunTurnsClockwise) {
    // At t = 0.1 the sun has turned by π/20: a ray points that much below the x axis, none as much above.
    const QImage image = render("penguin/vacation", 0.1, 200);
    const qreal a = kPi / 20, r = 13.5;
    EXPECT_TRUE(near(at(image, 84 + r * std::cos(a), 18 + r * std::sin(a)), kYellow));
    EXPECT_EQ(qAlpha(at(image, 84 + r * std::cos(a), 18 - r * std::sin(a))), 0);
    const QImage still = render("penguin/vacation", 0, 200);
    EXPECT_TRUE(near(at(still, 84 + r, 18), kYellow));
}

TEST(StickerPixels, TheMugHandleIsOnTheRight) {
    const QImage image = render("boss/coffee", 0, 200);
    EXPECT_TRUE(near(at(image, 95, 72), kInk, 20));
    EXPECT_TRUE(near(at(image, 85, 72), kWhite));
}

TEST(StickerPixels, RoundEyesBlinkLateInTheCycleAndHappyEyesNever) {
    // kim/ok has round eyes: the dot's upper part shows at rest, skin while the blink line is drawn.
    EXPECT_TRUE(near(render("kim/ok", 0, 200).pixel(72, 83), kInk));
    EXPECT_TRUE(near(render("kim/ok", 0.86, 200).pixel(72, 83), kInk));
    EXPECT_TRUE(near(render("kim/ok", 0.9, 200).pixel(72, 83), kSkin));
    EXPECT_TRUE(near(render("kim/ok", 0.93, 200).pixel(72, 83), kInk));
}

TEST(StickerPixels, TheOvertimeMoonShowsOnlyForThatPose) {
    // The crescent's thick part, left of the bite.
    EXPECT_TRUE(near(at(render("penguin/overtime", 0, 200), 7, 20), kYellow));
    EXPECT_EQ(qAlpha(at(render("penguin/coffee", 0, 200), 7, 20)), 0);
}

TEST(StickerPixels, TheFigureMovesAndTheBackgroundStays) {
    // kim/yes hops: at t = 0.25 the body is 2 higher, so the trousers' lower outline (94.8 to 97.2 at rest)
    // has left y 96.5.
    EXPECT_TRUE(near(at(render("kim/yes", 0, 200), 40, 96.5), kInk, 12));
    EXPECT_EQ(qAlpha(at(render("kim/yes", 0.25, 200), 40, 96.5)), 0);
    // boss/monday sinks by 1 at t = 0.25 while its rain cloud's lines stay where they are (y 18.5 to 21.5).
    for (const qreal v : {0.0, 0.25}) {
        const QImage image = render("boss/monday", v, 200);
        EXPECT_TRUE(near(at(image, 19, 20), kGrey)) << v;
        EXPECT_LT(qAlpha(at(image, 19, 22.25)), 40) << v;
    }
    // The figure itself did move: the legs' lower outline is 1 lower.
    EXPECT_EQ(qAlpha(at(render("boss/monday", 0, 200), 40, 97.75)), 0);
    EXPECT_GT(qAlpha(at(render("boss/monday", 0.25, 200), 40, 97.75)), 200);
}

// ---- Kept shapes -------------------------------------------------------------------------------------

// Curves flattened ahead of time fill exactly the pixels the raster engine fills for the curves themselves,
// at any scale.
TEST(StickerFixedShapes, FlattenedCurvesFillTheSamePixelsAsTheCurves) {
    QPainterPath ellipse;
    ellipse.addEllipse(QPointF(50, 44), 31, 27);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(QPointF(26, 62), QPointF(74, 88)), 3, 3);
    QPainterPath hair(QPointF(19, 40));
    hair.quadTo(QPointF(19, 14), QPointF(50, 14));
    hair.quadTo(QPointF(81, 14), QPointF(81, 40));
    hair.quadTo(QPointF(72, 28), QPointF(62, 30));
    hair.closeSubpath();
    const QPainterPath shapes[] = {ellipse, rounded, hair, heart(50, 50, 20), dropPath(30, 60, 7)};
    for (const qreal scale : {0.56, 1.0, 2.0, 3.3}) {
        for (const QPainterPath& path : shapes) {
            const int side = int(std::ceil(100 * scale));
            QImage curves(side, side, QImage::Format_ARGB32_Premultiplied);
            curves.fill(Qt::transparent);
            QImage lines = curves;
            for (QImage* image : {&curves, &lines}) {
                QPainter p(image);
                p.setRenderHint(QPainter::Antialiasing);
                // A turn as the figure's moves give it: flattening happens before the transform.
                p.translate(side / 2.0, side / 2.0);
                p.rotate(3);
                p.translate(-side / 2.0, -side / 2.0);
                p.scale(scale, scale);
                fill(p, image == &curves ? path : flattened(path, scale), kRed);
            }
            EXPECT_EQ(curves, lines) << "scale " << scale << ", shape at " << path.boundingRect().x();
        }
    }
}

// The kept shapes are those of the scale drawn at: a sticker drawn at another size, or another sticker
// drawn before, leaves the next picture as it is when drawn first.
TEST(StickerFixedShapes, WhatWasDrawnBeforeDoesNotChangeThePicture) {
    struct Case {
        const char* before;
        int beforeSide;
        const char* then;
        int thenSide;
    };
    const Case cases[] = {
        {"kim/yes", 48, "kim/yes", 200}, // a smaller scale's shapes are too coarse for this one
        {"kim/yes", 200, "kim/yes", 48},
        {"newbie/wow", 100, "newbie/wow", 137},
        {"boss/coffee", 100, "penguin/coffee", 100}, // another character's pose with the same prop
        {"dust/yes", 100, "dust/no", 100},
        {"penguin/glance", 100, "boss/whatever", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " at " + std::to_string(c.beforeSide) + ", then " + c.then +
                     " at " + std::to_string(c.thenSide));
        clearFixedShapes();
        const QImage first = render(c.then, 0.3, c.thenSide);
        clearFixedShapes();
        render(c.before, 0.3, c.beforeSide);
        EXPECT_EQ(render(c.then, 0.3, c.thenSide), first);
        // And again from what was kept for it.
        EXPECT_EQ(render(c.then, 0.3, c.thenSide), first);
    }
}

// The scale is the device's: a sticker drawn at 100 on a screen of ratio 2 is drawn as at 200 on a screen
// of ratio 1, whichever is drawn first.
TEST(StickerFixedShapes, TheDevicePixelRatioCountsInTheScale) {
    const auto atRatio2 = [] {
        QImage image = test::blankPicture(QSize(100, 100), 2, Qt::transparent);
        QPainter p(&image);
        const auto sticker = stickerNamed(QStringLiteral("penguin/payday"));
        StickerPainter(sticker->pack->who, *sticker->pose).paint(p, 100, 0.3);
        p.end();
        image.setDevicePixelRatio(1);
        return image;
    };
    clearFixedShapes();
    const QImage big = render("penguin/payday", 0.3, 200);
    EXPECT_EQ(atRatio2(), big);
    clearFixedShapes();
    const QImage ratio2 = atRatio2();
    render("penguin/payday", 0.3, 100);
    EXPECT_EQ(atRatio2(), ratio2);
    EXPECT_EQ(ratio2, big);
}

} // namespace
} // namespace velmora::stickers
