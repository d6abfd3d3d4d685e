#include "app_icons.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSet>

using namespace velmora;

namespace {

// The path's elements as text: "M x y", "L x y", "C x1 y1 x2 y2 x y" with numbers rounded to 3 places.
QStringList elements(const QPainterPath& path) {
    auto n = [](qreal v) { return QString::number(std::round(v * 1000) / 1000); };
    QStringList out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) {
            out << QStringLiteral("M %1 %2").arg(n(e.x), n(e.y));
        } else if (e.isLineTo()) {
            out << QStringLiteral("L %1 %2").arg(n(e.x), n(e.y));
        } else if (e.isCurveTo()) {
            const auto c2 = path.elementAt(i + 1);
            const auto end = path.elementAt(i + 2);
            out << QStringLiteral("C %1 %2 %3 %4 %5 %6")
                       .arg(n(e.x), n(e.y), n(c2.x), n(c2.y), n(end.x), n(end.y));
            i += 2;
        }
    }
    return out;
}

struct ParseCase {
    const char* text;
    QStringList expected;
};

} // namespace

TEST(IconPathReader, ReadsTheSubsetInAbsoluteAndRelativeForms) {
    const QList<ParseCase> cases = {
        // a relative line right after a move, with numbers joined by their signs
        {"M20 20l-3.500-3.500", {"M 20 20", "L 16.5 16.5"}},
        // implicit repetition after a move is a line of the same case
        {"M3 5 7 9", {"M 3 5", "L 7 9"}},
        {"m3 5 7 9", {"M 3 5", "L 10 14"}},
        {"M1 1L2 2 3 3", {"M 1 1", "L 2 2", "L 3 3"}},
        // a second dot ends a number; a plus sign is accepted
        {"M.15.1", {"M 0.15 0.1"}},
        {"M1-2+3,4", {"M 1 -2", "L 3 4"}},
        {"M-3.500-3.500", {"M -3.5 -3.5"}},
        // separators of every kind, in runs
        {" M1,\t1\n ,L2 2 ", {"M 1 1", "L 2 2"}},
        // horizontal and vertical lines, absolute and relative
        {"M1 1H5V7h2v-3", {"M 1 1", "L 5 1", "L 5 7", "L 7 7", "L 7 4"}},
        // after a close the current point is the subpath's start
        {"M2 2 L10 2 L10 10 z m1 1 l1 0", {"M 2 2", "L 10 2", "L 10 10", "L 2 2", "M 3 3", "L 4 3"}},
        // curves; S reflects the last control point only after a curve
        {"M0 0C1 2 3 4 5 5S9 8 10 10", {"M 0 0", "C 1 2 3 4 5 5", "C 7 6 9 8 10 10"}},
        {"M0 0c1 2 3 4 5 5s4 3 5 5", {"M 0 0", "C 1 2 3 4 5 5", "C 7 6 9 8 10 10"}},
        {"M0 0L1 1S3 3 4 4", {"M 0 0", "L 1 1", "C 1 1 3 3 4 4"}},
        // zero radii draw a line; an arc to its own start draws nothing
        {"M0 0A0 5 0 0 1 4 4", {"M 0 0", "L 4 4"}},
        {"M2 2A5 5 0 0 1 2 2", {"M 2 2"}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(elements(parseIconPath(QString::fromLatin1(c.text))), c.expected);
    }
}

TEST(IconPathReader, ArcFlagsAreSingleCharacters) {
    // large 1, sweep 0, then 14 and 0: two half circles of radius 7 around (11, 11).
    const QPainterPath circle = parseIconPath(QStringLiteral("M4 11a7 7 0 1014 0 7 7 0 10-14 0"));
    const QRectF box = circle.boundingRect();
    EXPECT_NEAR(box.left(), 4, 0.01);
    EXPECT_NEAR(box.right(), 18, 0.01);
    EXPECT_NEAR(box.top(), 4, 0.05);
    EXPECT_NEAR(box.bottom(), 18, 0.05);
    EXPECT_NEAR(circle.currentPosition().x(), 4, 1e-9);
    EXPECT_NEAR(circle.currentPosition().y(), 11, 1e-9);
    // The first arc ends at (18, 11) and bends downwards (sweep 0 from left to right in y-down space).
    const QPainterPath half = parseIconPath(QStringLiteral("M4 11a7 7 0 1014 0"));
    EXPECT_NEAR(half.currentPosition().x(), 18, 1e-9);
    EXPECT_GT(half.boundingRect().bottom(), 17.9);
    EXPECT_NEAR(half.boundingRect().top(), 11, 0.01);

    // "a2 2 0 014 0": large 0, sweep 1 (clockwise), then 4 and 0: the upper half of a circle.
    const QPainterPath upper = parseIconPath(QStringLiteral("M0 0a2 2 0 014 0"));
    EXPECT_NEAR(upper.currentPosition().x(), 4, 1e-9);
    EXPECT_NEAR(upper.boundingRect().top(), -2, 0.01);
    EXPECT_NEAR(upper.boundingRect().bottom(), 0, 0.01);
}

TEST(IconPathReader, RadiiTooSmallAreScaledUpAsInSvg) {
    // A half circle whose radius rounding left a hair short of half the chord: scaled up, it still draws.
    const QPainterPath nearly = parseIconPath(QStringLiteral("M0 0a4.999 4.999 0 0010 0"));
    EXPECT_EQ(nearly.currentPosition(), QPointF(10, 0));
    EXPECT_NEAR(nearly.boundingRect().height(), 5, 0.01);
    EXPECT_NEAR(nearly.boundingRect().width(), 10, 0.01);
    // A radius far too small: the arc becomes the half circle over the chord.
    const QPainterPath tiny = parseIconPath(QStringLiteral("M0 0A1 1 0 0 1 10 0"));
    EXPECT_NEAR(tiny.boundingRect().top(), -5, 0.01);
    for (int i = 0; i < tiny.elementCount(); ++i) {
        EXPECT_FALSE(std::isnan(tiny.elementAt(i).x));
        EXPECT_FALSE(std::isnan(tiny.elementAt(i).y));
    }
}

TEST(IconPathReader, FailsWithTheReasonAndPosition) {
    struct Failure {
        const char* text;
        const char* reason;
        qsizetype position;
    };
    const QList<Failure> cases = {
        {"M2 2q1 1 2 2", "Unsupported path command", 4},
        {"1 2", "Unsupported path command", 0},
        {"M1 1e5", "Unsupported path command", 4},   // no exponents: e is a command letter
        {"M0 0z1 1", "Unsupported path command", 5}, // no numbers after a close
        {"M1", "Expected a number", 2},
        {"M1 -", "Expected a number", 3},
        {"M1 1a2 2 0 1", "Expected a flag", 12},
    };
    for (const Failure& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parseIconPath(QString::fromLatin1(c.text));
            ADD_FAILURE() << "no failure";
        } catch (const IconPathException& e) {
            EXPECT_EQ(e.reason(), QString::fromLatin1(c.reason));
            EXPECT_EQ(e.position(), c.position);
            EXPECT_EQ(e.text(), QString::fromLatin1(c.text));
            EXPECT_EQ(e.typeName(), "FormatException");
        }
    }
}

TEST(IconSet, EveryNamedIconParsesAndStaysInsideItsSquare) {
    EXPECT_EQ(icons::all().size(), 63);
    QSet<QString> names;
    QSet<const AppIconData*> datas;
    for (const auto& [name, icon] : icons::all()) {
        SCOPED_TRACE(name.toStdString());
        names.insert(name);
        datas.insert(icon);
        EXPECT_FALSE(icon->strokes.isEmpty() && icon->fills.isEmpty());
        EXPECT_EQ(icons::named(name), icon);
        auto inside = [](const QRectF& box) {
            return box.left() >= -1e-6 && box.top() >= -1e-6 && box.right() <= 24 + 1e-6 &&
                   box.bottom() <= 24 + 1e-6;
        };
        for (const QString& text : icon->strokes) {
            const QRectF box = parseIconPath(text).boundingRect();
            const qreal half = kIconStrokeWidth / 2;
            EXPECT_TRUE(inside(box.adjusted(-half, -half, half, half))) << text.toStdString();
        }
        for (const QString& text : icon->fills)
            EXPECT_TRUE(inside(parseIconPath(text).boundingRect())) << text.toStdString();
    }
    EXPECT_EQ(names.size(), 63);
    EXPECT_EQ(datas.size(), 63);
    EXPECT_EQ(icons::named(QStringLiteral("nothing")), nullptr);
}

TEST(IconPainter, DrawsAtTheRequestedScaleWithScaledStrokes) {
    // "M5 12h14" at size 48: a line at y 24 from x 10 to 38, 3.8 pixels thick (1.9 units × 2).
    QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintIcon(painter, icons::minus, QRectF(0, 0, 48, 48), 48, Qt::black);
    painter.end();
    auto opaque = [&](int x, int y) { return qAlpha(image.pixel(x, y)) > 200; };
    EXPECT_TRUE(opaque(24, 23));
    EXPECT_TRUE(opaque(24, 24));
    EXPECT_FALSE(opaque(24, 21));
    EXPECT_FALSE(opaque(24, 26));
    EXPECT_TRUE(opaque(12, 24));
    EXPECT_FALSE(opaque(6, 24)); // round end reaches 10 - 1.9
    // Centred in a larger area.
    QImage wide(96, 48, QImage::Format_ARGB32_Premultiplied);
    wide.fill(Qt::transparent);
    QPainter p2(&wide);
    paintIcon(p2, icons::minus, QRectF(0, 0, 96, 48), 48, Qt::black);
    p2.end();
    EXPECT_GT(qAlpha(wide.pixel(48, 24)), 200);
    EXPECT_EQ(qAlpha(wide.pixel(30, 24)), 0);
}

TEST(IconPainter, ReadsEachPathTextOnce) {
    const AppIconData icon{{QStringLiteral("M1 1h7.125"), QStringLiteral("M2 2h7.125")},
                           {QStringLiteral("M3 3h7.125v1z")}};
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    const qsizetype before = iconPathReads();
    for (int i = 0; i < 1000; ++i)
        paintIcon(painter, icon, QRectF(0, 0, 24, 24), 24, Qt::black);
    EXPECT_EQ(iconPathReads() - before, 3);
}
