/*
 * Draws the background of a conversation: a plain colour and, for three ids, a scene made of
 * QPainter calls. A paint event of ChatWallpaper goes to paintChatWallpaper(), which fills the
 * exposed part with the colour and copies the same part of the scene out of a WallpaperCache. When
 * the id, size, ratio or language differs from what the cache holds, it paints a new pixmap
 * through paintWallpaperScene(), which picks the painter for the id. The painters work in logical
 * pixels from the size they are given and keep nothing between calls.
 */
#include "wallpapers.h"

#include "l10n.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora {

// The mask keeps the seed below 2^31, so the next product stays under 2^62 and fits in 64 bits.
// Dividing by the largest masked value gives a factor from 0 to 1, both ends included. With seed 7
// the first factor is about 0.597, so next(0.2, 0.8) answers about 0.558.
double Stable::next(double a, double b) {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return a + (b - a) * double(seed) / 2147483647.0;
}

QString sheetColumnName(int index) {
    QString letters;
    int n = std::max(index, 0);
    while (true) {
        letters.prepend(QChar(u'A' + n % 26));
        if (n / 26 < 1)
            break;
        // There is no zero digit: "A" counts as 0 at the end of a name but as 1 further left,
        // hence the minus one. 701 gives Z, then 701 / 26 - 1 = 25 gives another Z; 702 gives A,
        // then n = 26, and ends as "AAA".
        n = n / 26 - 1;
    }
    return letters;
}

// An id added here also needs its own branch in paintWallpaperScene(), whose last branch paints
// the spreadsheet for whatever is left.
bool isWallpaperScene(const QString& wallpaper) {
    return wallpaper == u"hills" || wallpaper == u"city" || wallpaper == u"excel";
}

namespace {

void disc(QPainter& p, QPointF centre, qreal radius, const QColor& color) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(centre, radius, radius);
}

void sky(QPainter& p, qreal w, qreal h, QRgb top, QRgb bottom) {
    QLinearGradient gradient(0, 0, 0, h);
    gradient.setColorAt(0, QColor::fromRgba(top));
    gradient.setColorAt(1, QColor::fromRgba(bottom));
    p.fillRect(QRectF(0, 0, w, h), gradient);
}

void paintHills(QPainter& p, qreal w, qreal h) {
    sky(p, w, h, 0xFFDCEBFA, 0xFFF2F6FB);
    disc(p, {0.8 * w, 0.18 * h}, 10 + 0.05 * std::clamp(w, 0.0, 900.0), QColor::fromRgba(0xFFFFE9A8));
    QColor cloud(Qt::white);
    cloud.setAlphaF(0.85);
    const auto puff = [&](qreal cx, qreal cy, qreal r) {
        p.setPen(Qt::NoPen);
        p.setBrush(cloud);
        p.drawEllipse(QPointF(cx, cy), 1.3 * r, 0.5 * r);
        disc(p, {cx - 0.5 * r, cy - 0.25 * r}, 0.55 * r, cloud);
        disc(p, {cx + 0.3 * r, cy - 0.35 * r}, 0.7 * r, cloud);
    };
    puff(0.2 * w, 0.14 * h, 22);
    puff(0.55 * w, 0.26 * h, 16);
    // `height` is a scale, not the top: the control point at 1.35 pulls the curve up to about 0.94
    // of it. The calls below go from the tallest hill to the lowest, since each covers the foot of
    // those before it.
    const auto hill = [&](qreal height, qreal peak, QRgb color) {
        QPainterPath path;
        path.moveTo(0, h);
        path.lineTo(0, h - 0.55 * height);
        path.quadTo(peak * w, h - 1.35 * height, w, h - 0.5 * height);
        path.lineTo(w, h);
        path.closeSubpath();
        p.fillPath(path, QColor::fromRgba(color));
    };
    hill(0.30 * h, 0.30, 0xFFD3EBC9);
    hill(0.22 * h, 0.75, 0xFFC1E1B5);
    hill(0.13 * h, 0.45, 0xFFAFD6A2);
    const qreal x = 0.72 * w;
    // The tree stands on the second hill, whose curve at 0.72 of the width is at about 0.92 of its
    // height. `y` lies just above, at 0.95, and the trunk reaches 12 pixels below it; if that hill
    // changes, the tree has to move too.
    const qreal y = h - 0.95 * 0.22 * h;
    p.fillRect(QRectF(QPointF(x - 2, y - 6), QPointF(x + 2, y + 12)), QColor::fromRgba(0xFF9C7A5B));
    const QColor leaves = QColor::fromRgba(0xFF7FBF78);
    disc(p, {x, y - 12}, 11, leaves);
    disc(p, {x - 7, y - 6}, 8, leaves);
    disc(p, {x + 7, y - 6}, 8, leaves);
}

void paintCity(QPainter& p, qreal w, qreal h) {
    sky(p, w, h, 0xFFE4DFF4, 0xFFF7E6DA);
    const QPointF moon(0.18 * w, 0.16 * h);
    disc(p, moon, 18, QColor::fromRgba(0xFFFFF4C2));
    // A second disc in the colour of the sky's top cuts the moon to a crescent, so the two colours
    // have to change together.
    disc(p, moon + QPointF(8, -5), 15, QColor::fromRgba(0xFFE4DFF4));
    // A new generator with a fixed seed for each paint gives the same city again. Both rows draw
    // from it in turn, so one call to next() more or less changes everything after it.
    Stable random(7);
    const auto row = [&](qreal height, QRgb body, QRgb window, qreal u) {
        const QColor bodyColor = QColor::fromRgba(body);
        const QColor windowColor = QColor::fromRgba(window);
        qreal x = -u * random.next(0.2, 0.8);
        while (x < w) {
            const qreal wf = random.next(0.6, 1.6);
            const qreal hf = random.next(0.45, 1.0);
            const qreal top = h - hf * height;
            p.fillRect(QRectF(QPointF(x, top), QPointF(x + wf * u, h)), bodyColor);
            for (qreal y = top + 10; y < h - 8; y += 12) {
                for (qreal wx = x + 5; wx < x + wf * u - 6; wx += 9) {
                    // A number is drawn for dark windows too. How many windows there are depends
                    // on the building's height in pixels, so a picture of another height can get
                    // different buildings further along.
                    if (random.next(0, 1) < 0.35)
                        p.fillRect(QRectF(wx, y, 4, 6), windowColor);
                }
            }
            const qreal gap = random.next(0.05, 0.25);
            // A step is at least 0.65 of a unit, 0.6 for the building and 0.05 for the gap, so the
            // loop reaches the right edge.
            x = x + wf * u + gap * u;
        }
    };
    row(0.32 * h, 0xFFCBCFE3, 0xFFF2EDF8, 60);
    row(0.2 * h, 0xFFADB5D0, 0xFFFFF1C9, 54);
    p.fillRect(QRectF(QPointF(0, h - 6), QPointF(w, h)), QColor::fromRgba(0xFF9AA3C0));
}

// Text of the spreadsheet: 12 pixels, drawn with its top-left corner at a point.
class SheetText {
public:
    // The index of each font is the Style value that looks it up, so the two must keep the same
    // order.
    SheetText() {
        for (int i = 0; i < 3; ++i) {
            QFont font(QStringLiteral("Pretendard"));
            font.setPixelSize(12);
            font.setWeight(i == 1 ? QFont::DemiBold : QFont::Normal);
            font.setItalic(i == 2);
            fonts_[i] = font;
        }
    }
    enum Style { plain = 0, bold = 1, italic = 2 };
    qreal width(const QString& text, Style style = plain) const {
        return QFontMetricsF(fonts_[style]).horizontalAdvance(text);
    }
    void draw(QPainter& p, qreal x, qreal y, const QString& text, QRgb color = 0xFF3C3C3C,
              Style style = plain) const {
        p.setFont(fonts_[style]);
        p.setPen(QColor::fromRgba(color));
        // drawText() takes the baseline, so the ascent is added to make `y` the top of the text.
        p.drawText(QPointF(x, y + QFontMetricsF(fonts_[style]).ascent()), text);
    }

private:
    QFont fonts_[3];
};

void paintSheet(QPainter& p, qreal w, qreal h) {
    const AppLocalizations& l = L10n::current();
    const SheetText text;
    const QColor grid = QColor::fromRgba(0xFFE1E1E1);
    const QColor band = QColor::fromRgba(0xFFF3F3F3);
    const bool tiny = w < 160;
    p.fillRect(QRectF(0, 0, w, h), Qt::white);
    qreal top = 0;
    if (!tiny) {
        p.fillRect(QRectF(0, 0, w, 30), QColor::fromRgba(0xFF217346));
        const QString tabs[] = {l.wallpaperSheetFile(),     l.wallpaperSheetHome(),
                                l.wallpaperSheetInsert(),   l.wallpaperSheetPageLayout(),
                                l.wallpaperSheetFormulas(), l.wallpaperSheetData(),
                                l.wallpaperSheetReview(),   l.wallpaperSheetView()};
        qreal x = 12;
        for (int i = 0; i < 8; ++i) {
            const bool home = i == 1;
            const auto style = home ? SheetText::bold : SheetText::plain;
            const qreal width = text.width(tabs[i], style);
            if (x + width > w - 8)
                break;
            if (home) {
                QColor veil(Qt::white);
                veil.setAlphaF(0.18);
                QPainterPath box;
                box.addRoundedRect(QRectF(QPointF(x - 6, 5), QPointF(x + width + 6, 25)), 3, 3);
                p.fillPath(box, veil);
            }
            text.draw(p, x, 8, tabs[i], 0xFFFFFFFF, style);
            x = x + width + 18;
        }
        p.fillRect(QRectF(QPointF(0, 30), QPointF(w, 56)), QColor::fromRgba(0xFFFAFAFA));
        p.setPen(QPen(grid, 1));
        p.drawLine(QPointF(0, 56), QPointF(w, 56));
        text.draw(p, 10, 36, QStringLiteral("C4"));
        // draw() leaves the pen in the text's colour, so the grid pen has to be set again before
        // the next line.
        p.setPen(QPen(grid, 1));
        p.drawLine(QPointF(70, 34), QPointF(70, 52));
        text.draw(p, 80, 36, QStringLiteral("fx"), 0xFF6E6E6E, SheetText::italic);
        text.draw(p, 108, 36, QStringLiteral("=SUM(C5:C9)"));
        top = 57;
    }
    // In a tiny picture the steps are fractions of the size. A size of zero would make them zero
    // and the line loops below would not end; paintWallpaperScene() turns such sizes away first.
    const qreal cw = tiny ? w / 4 : 96;
    const qreal rh = tiny ? h / 6 : 22;
    const qreal rw = tiny ? 0 : 42;
    const qreal gridTop = top + (tiny ? 0 : 22);
    if (!tiny) {
        p.fillRect(QRectF(QPointF(0, top), QPointF(w, gridTop)), band);
        p.fillRect(QRectF(QPointF(0, top), QPointF(rw, h)), band);
        int n = 0;
        for (qreal x = rw; x < w; x += cw, ++n) {
            const QString letters = sheetColumnName(n);
            text.draw(p, (cw - text.width(letters)) / 2 + x, top + 4, letters);
        }
        n = 1;
        for (qreal y = gridTop; y < h; y += rh, ++n) {
            const QString number = QString::number(n);
            text.draw(p, (rw - text.width(number)) / 2, y + 4, number);
        }
    }
    p.setPen(QPen(grid, 1));
    for (qreal x = rw; x <= w; x += cw)
        p.drawLine(QPointF(x, top), QPointF(x, h));
    for (qreal y = gridTop; y <= h; y += rh)
        p.drawLine(QPointF(0, y), QPointF(w, y));
    if (tiny)
        return;
    // The block starts one column and one row in, so table[0][0] is B2 and table[2][1], "12,480",
    // is C4. The totals are literals too: whoever changes a figure must correct them by hand, as
    // in 12,480 + 8,300 + 4,150 = 24,930.
    const QString table[6][4] = {
        {},
        {l.wallpaperSheetCategory(), l.wallpaperSheetQ1(), l.wallpaperSheetQ2(), l.wallpaperSheetTotal()},
        {l.wallpaperSheetSales(), QStringLiteral("12,480"), QStringLiteral("13,920"),
         QStringLiteral("26,400")},
        {l.wallpaperSheetDev(), QStringLiteral("8,300"), QStringLiteral("8,760"), QStringLiteral("17,060")},
        {l.wallpaperSheetSupport(), QStringLiteral("4,150"), QStringLiteral("4,020"),
         QStringLiteral("8,170")},
        {l.wallpaperSheetTotal(), QStringLiteral("24,930"), QStringLiteral("26,700"),
         QStringLiteral("51,630")},
    };
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 4; ++j) {
            const QString& cell = table[i][j];
            if (cell.isEmpty())
                continue;
            const qreal left = rw + (j + 1) * cw;
            const qreal cellTop = gridTop + (i + 1) * rh;
            if (i == 1)
                p.fillRect(QRectF(left, cellTop, cw, rh), QColor::fromRgba(0xFFE2EFDA));
            const auto style = (i == 1 || j == 0 || i == 5) ? SheetText::bold : SheetText::plain;
            const bool leading = i == 1 || j == 0;
            // Figures end 6 pixels before the cell's right edge, measured in the style they are
            // drawn in because bold text has another width.
            const qreal x = leading ? left + 6 : left + cw - 6 - text.width(cell, style);
            text.draw(p, x, cellTop + 4, cell, 0xFF3C3C3C, style);
        }
    }
    // Two columns and three rows in is C4, the cell named in the formula bar. The frame comes last
    // so that no cell's fill covers it.
    p.setPen(QPen(QColor::fromRgba(0xFF217346), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rw + 2 * cw, gridTop + 3 * rh, cw, rh));
}

} // namespace

// The size is tested as "not greater than zero" so that NaN is turned away too. The clip is
// intersected with the painter's own, which keeps a caller's clip in force.
void paintWallpaperScene(QPainter& painter, const QString& wallpaper, QSizeF size) {
    // The scenes step through the picture in columns and rows of its size: an empty one has none.
    if (!isWallpaperScene(wallpaper) || !(size.width() > 0) || !(size.height() > 0))
        return;
    painter.save();
    painter.setClipRect(QRectF(QPointF(), size), Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing);
    if (wallpaper == u"hills")
        paintHills(painter, size.width(), size.height());
    else if (wallpaper == u"city")
        paintCity(painter, size.width(), size.height());
    else
        paintSheet(painter, size.width(), size.height());
    painter.restore();
}

// The reference is to the cache's own pixmap, which the next call with another key replaces. For
// an id without a scene or an empty size the pixmap is null, and that answer is kept as well.
const QPixmap& WallpaperCache::scene(const QString& wallpaper, QSize size, qreal ratio) {
    const QString language = wallpaper == u"excel" ? L10n::language() : QString();
    if (wallpaper == wallpaper_ && size == size_ && ratio == ratio_ && language == language_)
        return pixmap_;
    wallpaper_ = wallpaper;
    size_ = size;
    ratio_ = ratio;
    language_ = language;
    pixmap_ = QPixmap();
    if (isWallpaperScene(wallpaper) && !size.isEmpty()) {
        // The pixmap is sized in device pixels but painted in logical ones: 400 by 300 at ratio 2
        // makes 800 by 600 pixels, while the scene still sees 400 by 300.
        pixmap_ = QPixmap(size * ratio);
        pixmap_.setDevicePixelRatio(ratio);
        pixmap_.fill(Qt::transparent);
        QPainter p(&pixmap_);
        paintWallpaperScene(p, wallpaper, QSizeF(size));
    }
    return pixmap_;
}

void paintChatWallpaper(QPainter& painter, WallpaperCache& cache, const QString& wallpaper,
                        const QColor& color, QSize size, const QRect& exposed) {
    painter.fillRect(exposed, color);
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap& scene = cache.scene(wallpaper, size, ratio);
    if (scene.isNull())
        return;
    // The source is in the pixmap's own pixels: 100 by 50 exposed at (10, 20) is read at ratio 2
    // as 200 by 100 from (20, 40).
    const QRectF source(QPointF(exposed.topLeft()) * ratio, QSizeF(exposed.size()) * ratio);
    painter.drawPixmap(QRectF(exposed), scene, source);
}

ChatWallpaper::ChatWallpaper(QString wallpaper, QColor color, QWidget* child, QWidget* parent)
    : QWidget(parent)
    , wallpaper_(std::move(wallpaper))
    , color_(std::move(color)) {
    setObjectName(QStringLiteral("chatWallpaper"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child)
        layout->addWidget(child);
}

void ChatWallpaper::set(const QString& wallpaper, const QColor& color) {
    if (wallpaper == wallpaper_ && color == color_)
        return;
    wallpaper_ = wallpaper;
    color_ = color;
    update();
}

void ChatWallpaper::refreshLanguage() {
    if (wallpaper_ == u"excel" && paintedLanguage_ != L10n::language())
        update();
}

void ChatWallpaper::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paintChatWallpaper(painter, cache_, wallpaper_, color_, size(), event->rect());
    // refreshLanguage() compares this with the current language to tell whether the texts on
    // screen are out of date.
    paintedLanguage_ = L10n::language();
}

} // namespace velmora
