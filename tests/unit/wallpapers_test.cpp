// Conversation wallpapers: the deterministic generator, the column letters, pixel probes of the three
// scenes, empty sizes, the cached scene and repainting on a language change.
#include "wallpapers.h"

#include "app_theme.h"
#include "l10n.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

using namespace velmora;

namespace {

// Paints the wallpaper scenes into images and compares single pixels or whole images; the number
// generator and the column letters are checked directly. The image is filled with magenta before
// painting, so a spot the scene leaves alone stands out. Probe points are worked out from the
// picture's size, so they move when a scene's proportions change. The spreadsheet's texts follow
// the process-wide language, so tests that compare them set it first and switch to Korean at the
// end.
QImage render(const QString& wallpaper, QSize size, QColor under = Qt::magenta) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(under);
    QPainter p(&image);
    paintWallpaperScene(p, wallpaper, QSizeF(size));
    return image;
}

// Within a little of the colour: antialiasing and the gradient's steps.
void expectColour(const QImage& image, QPoint at, QRgb expected, const char* what, int tolerance = 3) {
    const QColor got = image.pixelColor(at);
    const QColor want = QColor::fromRgba(expected);
    // Each channel has its own tolerance, and alpha is not compared.
    EXPECT_TRUE(std::abs(got.red() - want.red()) <= tolerance &&
                std::abs(got.green() - want.green()) <= tolerance &&
                std::abs(got.blue() - want.blue()) <= tolerance)
        << what << " at (" << at.x() << ", " << at.y() << "): got " << got.name().toStdString() << ", want "
        << want.name().toStdString();
}

TEST(Wallpapers, StableFromSeedSeven) {
    // 7 × 1103515245 + 12345 is 7724619060; taking away 3 × 2147483648 leaves 1282168116, which is
    // the new seed as well as the number scaled.
    Stable random(7);
    // (seed × 1103515245 + 12345) mod 2^31, scaled into the range.
    EXPECT_DOUBLE_EQ(random.next(0, 1), 1282168116.0 / 2147483647.0);
    EXPECT_EQ(random.seed, 1282168116);
    // Every call moves the seed on by one step whatever its range, so adding or dropping a call
    // changes all the later values. The divisor is 2^31 − 1, the largest seed, so the upper end of
    // the range can be reached.
    EXPECT_DOUBLE_EQ(random.next(10, 20), 10 + 10 * 642666333.0 / 2147483647.0);
    EXPECT_DOUBLE_EQ(random.next(-1, 1), -1 + 2 * 712265938.0 / 2147483647.0);
    EXPECT_EQ(random.seed, 712265938);
    Stable again(7);
    again.next(0, 1);
    EXPECT_EQ(again.seed, 1282168116);
}

TEST(Wallpapers, ColumnLetters) {
    // There is no letter for zero, so this is not plain base 26: after Z comes AA, not BA. One and
    // two letters cover 26 + 676 = 702 columns, so 701 is ZZ and 702 is AAA.
    const struct {
        int index;
        const char* letters;
    } cases[] = {{0, "A"},   {1, "B"},   {25, "Z"},   {26, "AA"},  {27, "AB"},
                 {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}};
    for (const auto& c : cases)
        EXPECT_EQ(sheetColumnName(c.index), QString::fromLatin1(c.letters)) << c.index;
}

TEST(Wallpapers, HillsProbedAtTheirShapes) {
    const QImage image = render(QStringLiteral("hills"), {400, 300});
    expectColour(image, {200, 1}, 0xFFDCEBFA, "sky at the top");
    expectColour(image, {320, 54}, 0xFFFFE9A8, "sun");             // (0.8 W, 0.18 H)
    expectColour(image, {80, 42}, 0xFFFFFFFF, "cloud", 12);        // white at 85 % over the sky
    expectColour(image, {180, 298}, 0xFFAFD6A2, "front hill");     // 0.13 H high at the bottom
    // 0.95 × 0.22 × 300 is 62.7, so the base is at 237. The trunk is probed at 245 and the leaves
    // at 225.
    const int treeBase = int(300 - 0.95 * 0.22 * 300);             // y of the tree's base
    expectColour(image, {288, treeBase + 8}, 0xFF9C7A5B, "trunk"); // x = 0.72 W
    expectColour(image, {288, treeBase - 12}, 0xFF7FBF78, "leaves");
}

TEST(Wallpapers, CityProbedAtItsShapesTheSameOnEveryPaint) {
    const QImage image = render(QStringLiteral("city"), {400, 300});
    expectColour(image, {200, 1}, 0xFFE4DFF4, "sky at the top");
    // The moon's centre is (72, 48). The shadow disc covers its right side, so the probe goes 12
    // to the left, into the crescent that stays visible.
    expectColour(image, {60, 48}, 0xFFFFF4C2, "moon");             // (0.18 W, 0.16 H) less 12
    expectColour(image, {80, 43}, 0xFFE4DFF4, "moon's shadow", 6); // the centre moved by (8, −5)
    expectColour(image, {200, 297}, 0xFF9AA3C0, "ground");
    expectColour(image, {2, 250}, 0xFFCBCFE3, "first back building, starting left of the picture");
    // The gap after the first building shows the sky's gradient there.
    const qreal t = 250.5 / 300;
    // Row 250 is sampled at its middle, so t is 0.835, and the colour comes to about (244, 229,
    // 222).
    const QColor sky =
        QColor::fromRgbF(0xE4 / 255.0 + t * (0xF7 - 0xE4) / 255.0, 0xDF / 255.0 + t * (0xE6 - 0xDF) / 255.0,
                         0xF4 / 255.0 + t * (0xDA - 0xF4) / 255.0);
    expectColour(image, {25, 250}, sky.rgba(), "gap between buildings", 4);
    expectColour(image, {10, 280}, 0xFFADB5D0, "front building");
    expectColour(image, {40, 257}, 0xFFF2EDF8, "lit window");
    // A second paint must match exactly, so nothing may carry over from one paint to the next.
    EXPECT_EQ(render(QStringLiteral("city"), {400, 300}), image);
}

TEST(Wallpapers, SpreadsheetProbedAtItsCells) {
    L10n::use(QStringLiteral("en"));
    const QImage image = render(QStringLiteral("excel"), {800, 600});
    expectColour(image, {796, 2}, 0xFF217346, "ribbon");
    expectColour(image, {796, 40}, 0xFFFAFAFA, "formula bar");
    expectColour(image, {2, 290}, 0xFFF3F3F3, "row header band");
    expectColour(image, {229, 142}, 0xFFE2EFDA, "heading cell of the table");
    expectColour(image, {282, 145}, 0xFF217346, "selection around C4");
    expectColour(image, {700, 500}, 0xFFFFFFFF, "empty cell");

    // Narrow: only a grid of 4 × 6 cells on white, no ribbon.
    const QImage tiny = render(QStringLiteral("excel"), {100, 60});
    // The cells are 25 × 10 pixels here, which puts (12, 5) in the middle of the first one.
    expectColour(tiny, {12, 5}, 0xFFFFFFFF, "tiny cell");
    EXPECT_NE(tiny.pixel(25, 30), qRgb(255, 255, 255)) << "column line at W / 4";
    EXPECT_NE(tiny.pixel(12, 10), qRgb(255, 255, 255)) << "row line at H / 6";
    // At exactly 160 pixels the whole sheet is drawn.
    expectColour(render(QStringLiteral("excel"), {160, 120}), {150, 2}, 0xFF217346, "ribbon at 160");
    L10n::use(QStringLiteral("ko"));
}

TEST(Wallpapers, EmptySizesPaintNothingAndReturnAtOnce) {
    for (const char* id : {"hills", "city", "excel"}) {
        // One side of zero and a negative width count as empty too, not only zero by zero.
        for (const QSizeF size : {QSizeF(0, 0), QSizeF(0, 50), QSizeF(50, 0), QSizeF(-5, 20)}) {
            QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::magenta);
            // Shares its pixels with image until painting changes them; Qt then makes a separate
            // copy, so this one keeps the state from before.
            const QImage before = image;
            QElapsedTimer timer;
            timer.start();
            {
                // The painter ends with this block, before the image is compared.
                QPainter p(&image);
                paintWallpaperScene(p, QString::fromLatin1(id), size);
            }
            EXPECT_LT(timer.elapsed(), 1000) << id;
            EXPECT_EQ(image, before) << id << " " << size.width() << "x" << size.height();
        }
    }
    // A view of no size shows only its colour, and ids without a scene draw nothing.
    WallpaperCache cache;
    // The two null results have different causes: city has a scene but no size, while sky has a
    // size but no scene.
    EXPECT_TRUE(cache.scene(QStringLiteral("city"), QSize(0, 0), 1).isNull());
    EXPECT_TRUE(cache.scene(QStringLiteral("sky"), QSize(40, 40), 1).isNull());
    EXPECT_EQ(render(QStringLiteral("mint"), {20, 20}).pixel(5, 5), QColor(Qt::magenta).rgba());
}

TEST(Wallpapers, TheViewShowsTheColourUnderTheSceneAndRepaintsInANewLanguage) {
    L10n::use(QStringLiteral("en"));
    ChatWallpaper plain(QStringLiteral("lavender"), QColor::fromRgba(0xFFE8E4F8));
    plain.resize(300, 200);
    const QImage colour = plain.grab().toImage();
    // This id has no scene over the colour, so the pixel must match exactly, opaque alpha
    // included.
    EXPECT_EQ(colour.pixel(150, 100), 0xFFE8E4F8);

    ChatWallpaper sheet(QStringLiteral("excel"), Qt::white);
    sheet.resize(500, 300);
    const QImage english = sheet.grab().toImage();
    expectColour(english, {496, 2}, 0xFF217346, "ribbon");
    L10n::use(QStringLiteral("ko"));
    // The size is unchanged and only the language differs, so a scene cached by id and size alone
    // would come back in English.
    const QImage korean = sheet.grab().toImage();
    EXPECT_NE(english, korean) << "the sheet's texts follow the language";
    L10n::use(QStringLiteral("en"));
    // Switching back must give the first image again, pixel for pixel.
    EXPECT_EQ(sheet.grab().toImage(), english);
    L10n::use(QStringLiteral("ko"));
}

} // namespace
