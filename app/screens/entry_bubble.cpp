#include "entry_bubble.h"

#include "app_icons.h"
#include "font_memo.h"
#include "l10n.h"
#include "pixel_grid.h"
#include "screens/message_list_text.h"

#include <QCache>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <array>
#include <cmath>

namespace velmora {

namespace {

constexpr qreal kQuotePad = 8;
constexpr qreal kQuoteBar = 3;
constexpr qreal kSwitchIcon = 12;

// A body or translation part's text, drawn as it was laid out to be measured.
void paintText(QPainter& painter, const PartRect& part, const ListStyle& style, std::pair<int, int> selection,
               const QRegion* dirty) {
    if (!part.laidOut)
        return;
    // Only the lines near the region to paint again are drawn: a long text has hundreds, most of them out
    // of view. Two lines more on either side, as marks over or under a line may reach into the next.
    QRectF within;
    if (dirty && !dirty->isEmpty()) {
        const qreal margin = 2 * lineHeightOf(part.laidOut->font());
        within = QRectF(dirty->boundingRect()).adjusted(0, -margin, 0, margin);
    }
    painter.setPen(textColor(style, part.tone));
    part.laidOut->draw(&painter, part.rect.topLeft(), selectionFormats(style, part.tone, selection), within);
}

} // namespace

qreal widthOf(const QFont& font, const QString& text) {
    // The short texts measured beside the bubbles (times, counts, names) repeat from entry to entry.
    // Measuring happens on the interface thread alone; never destroyed, as the other text caches.
    static auto* const measured = new QCache<QString, qreal>(512);
    const QString key = fontKey(font) + QChar(0) + text;
    if (const qreal* width = measured->object(key))
        return *width;
    const qreal width = std::ceil(QFontMetricsF(font).horizontalAdvance(text));
    measured->insert(key, new qreal(width));
    return width;
}

qreal lineOf(const QFont& font) {
    return fontLine(font);
}

void Blocks::gap() {
    if (y_ > 0)
        y_ += kContentGap;
}

void Blocks::quote(const ReplyPreview& preview, bool coloured, std::optional<qint64> jumpSeq) {
    gap();
    const QString name = preview.senderName;
    const QString text = preview.text();
    const qreal inner = max_ - kQuoteBar - 2 * kQuotePad;
    const QStringList lines = quoteLines(text, style_.quoteText, inner);
    qreal textW = widthOf(quoteNameFont(style_), name);
    for (const QString& l : lines)
        textW = std::max(textW, widthOf(style_.quoteText, l));
    const qreal w = std::min(max_, kQuoteBar + 2 * kQuotePad + textW);
    const QRectF rect(0, y_, w, quoteHeight(text, max_, style_));
    g_.parts.append({EntryPart::quote, rect, name, text, coloured ? PartTone::mine : PartTone::theirs});
    if (jumpSeq)
        g_.hits.append(
            {rect, HitRegion::Action::quote, QString(), Qt::PointingHandCursor, QString(), *jumpSeq});
    grow(rect);
    quotes_.append(int(g_.parts.size()) - 1);
}

namespace {

// A text wrapped at a width in the list's style, and the height of its lines. An entry laid out again (its
// neighbour changed, its read count moved) mostly shows the same text at the same width, so the last ones
// wrapped are kept.
struct Wrapped {
    std::shared_ptr<const QTextLayout> layout;
    qreal height = 0;
};

Wrapped wrapped(const QString& text, const MessageText* rich, const ListStyle& style, PartTone tone,
                qreal width) {
    QString key = text;
    key += QChar(0) + QString::number(style.id) + u' ' + QString::number(int(tone)) + u' ' +
           QString::number(width) + u' ' + QString::number(rich ? 1 : 0);
    if (rich) {
        for (const TextSpan& span : rich->spans)
            key += u' ' + QString::number(span.start) + u'-' + QString::number(span.end) +
                   (span.mention ? (span.me ? u'M' : u'm') : u'l');
    }
    // Measuring happens on the interface thread alone. Never destroyed: its layouts hold font engines,
    // which must not be released after the application has gone at exit. Bounded by the characters held,
    // so a few very long texts cannot hold much memory (one longer than the bound is not kept).
    static auto* const kept = new QCache<QString, Wrapped>(100'000);
    if (const Wrapped* found = kept->object(key))
        return *found;
    auto layout = std::make_shared<QTextLayout>(text, style.body);
    if (rich)
        layout->setFormats(textFormats(*rich, style, tone, {}));
    const qreal height = wrapText(*layout, width, lineHeightOf(style.body));
    Wrapped done{std::move(layout), height};
    kept->insert(key, new Wrapped(done), text.size() + 1);
    return done;
}

} // namespace

void Blocks::text(const QString& text, const MessageText* rich, EntryPart part) {
    gap();
    const Wrapped laidOut = wrapped(text, rich, style_, tone_, max_);
    const QTextLayout& layout = *laidOut.layout;
    const qreal h = std::max(laidOut.height, lineOf(style_.body));
    const QRectF rect(0, y_, std::max<qreal>(naturalWidth(layout), 1), h);
    g_.parts.append(
        {part, rect, text, rich ? QString() : QStringLiteral("plain"), tone_, max_, laidOut.layout});
    if (rich) {
        for (const TextSpan& span : rich->spans) {
            for (const QRectF& r : spanRects(layout, span.start, span.end)) {
                const QRectF at = r.translated(rect.topLeft());
                if (span.mention)
                    g_.hits.append(
                        {at, HitRegion::Action::mention, span.target, Qt::PointingHandCursor, QString()});
                else
                    g_.hits.append(
                        {at, HitRegion::Action::openLink, span.target, Qt::PointingHandCursor, span.target});
            }
        }
    }
    grow(rect);
}

void Blocks::translation(const QString& translated, bool showOriginal, const QString& original,
                         const MessageText& rich) {
    text(translated, nullptr, EntryPart::translation);
    const AppLocalizations& l = L10n::current();
    const QString label = l.chatTranslated() + QStringLiteral(" · ") +
                          (showOriginal ? l.chatHideOriginal() : l.chatShowOriginal());
    gap();
    const QFont font = switchFont(style_);
    const QRectF row(0, y_, std::min(max_, kSwitchIcon + 4 + widthOf(font, label)),
                     std::max(kSwitchIcon, lineOf(font)));
    g_.parts.append({EntryPart::translationSwitch, row, label, QString(), tone_});
    g_.hits.append({row, HitRegion::Action::translation, QString(), Qt::PointingHandCursor, QString()});
    grow(row);
    if (showOriginal) {
        gap();
        const QRectF line(0, y_, 40, 1);
        g_.parts.append({EntryPart::divider, line, QString(), QString(), tone_});
        grow(line);
        text(original, &rich);
    }
}

void Blocks::groupwareRow() {
    gap();
    const QString label = L10n::current().chatOpenInGroupware();
    const QFont font = groupwareFont(style_);
    const QRectF row(0, y_, widthOf(font, label) + 14, lineOf(font));
    g_.parts.append({EntryPart::groupwareRow, row, label, QString(), tone_});
    g_.hits.append({row, HitRegion::Action::groupware, QString(), Qt::PointingHandCursor, QString()});
    grow(row);
}

void Blocks::grow(const QRectF& r) {
    w_ = std::max(w_, std::ceil(r.right()));
    y_ = std::ceil(r.bottom());
}

void Blocks::placeInto(EntryGeometry& out, QPointF origin) {
    for (int i : quotes_)
        g_.parts[i].rect.setWidth(w_);
    for (HitRegion& h : g_.hits) {
        if (h.action == HitRegion::Action::quote)
            h.rect.setWidth(w_);
    }
    for (PartRect p : g_.parts) {
        p.rect.translate(origin);
        out.parts.append(p);
    }
    for (HitRegion h : g_.hits) {
        h.rect.translate(origin);
        out.hits.append(h);
    }
}

QRectF placeBubble(EntryGeometry& g, Blocks& blocks, const QString& kind, PartTone tone, qreal x, qreal y) {
    const QRectF bubble(x, y, blocks.width() + 2 * kBubblePad.x, blocks.height() + 2 * kBubblePad.y);
    g.parts.append({EntryPart::bubble, bubble, kind, QString(), tone});
    blocks.placeInto(g, bubble.topLeft() + QPointF(kBubblePad.x, kBubblePad.y));
    return bubble;
}

qreal quoteHeight(const QString& text, qreal width, const ListStyle& style) {
    const QStringList lines = quoteLines(text, style.quoteText, width - kQuoteBar - 2 * kQuotePad);
    return std::ceil(2 * kQuotePad / 1.5 + lineOf(quoteNameFont(style)) +
                     lines.size() * lineOf(style.quoteText));
}

QColor withAlpha(QColor c, qreal alpha) {
    c.setAlphaF(c.alphaF() * alpha);
    return c;
}

QPainterPath roundedPath(const QRectF& r, const BubbleCorners& c) {
    QPainterPath path;
    path.moveTo(r.left() + c.topLeft, r.top());
    path.lineTo(r.right() - c.topRight, r.top());
    path.arcTo(QRectF(r.right() - 2 * c.topRight, r.top(), 2 * c.topRight, 2 * c.topRight), 90, -90);
    path.lineTo(r.right(), r.bottom() - c.bottomRight);
    path.arcTo(QRectF(r.right() - 2 * c.bottomRight, r.bottom() - 2 * c.bottomRight, 2 * c.bottomRight,
                      2 * c.bottomRight),
               0, -90);
    path.lineTo(r.left() + c.bottomLeft, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * c.bottomLeft, 2 * c.bottomLeft, 2 * c.bottomLeft), 270, -90);
    path.lineTo(r.left(), r.top() + c.topLeft);
    path.arcTo(QRectF(r.left(), r.top(), 2 * c.topLeft, 2 * c.topLeft), 180, -90);
    path.closeSubpath();
    return path;
}

void strokeBorder(QPainter& painter, const QRectF& rect, const BubbleLook& look) {
    if (look.borderWidth <= 0 || look.border.alpha() == 0)
        return;
    // The border as the ring between the outline and the outline moved in by its width, filled: what a pen
    // of that width along the middle of the ring covers, for a fraction of the cost of stroking.
    const qreal w = look.borderWidth;
    BubbleCorners inner = look.corners;
    for (qreal* c : {&inner.topLeft, &inner.topRight, &inner.bottomRight, &inner.bottomLeft})
        *c = std::max<qreal>(0, *c - w);
    QPainterPath ring = roundedPath(rect, look.corners);
    ring.addPath(roundedPath(rect.adjusted(w, w, -w, -w), inner));
    ring.setFillRule(Qt::OddEvenFill);
    painter.setPen(Qt::NoPen);
    painter.setBrush(look.border);
    painter.drawPath(ring);
    painter.setBrush(Qt::NoBrush);
}

namespace {

void paintPaths(QPainter& painter, const QRectF& rect, const BubbleLook& look) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(look.fill);
    painter.drawPath(roundedPath(rect, look.corners));
    strokeBorder(painter, rect, look);
}

// The four corners of a bubble of a look with every corner of one radius, each the square of its arc:
// pictures of a disc with the look's fill and border, cut in four, for whole-pixel scales.
struct CornerKey {
    int radius;
    int border;
    QRgb fill;
    QRgb borderColor;
    int scale;
    bool operator==(const CornerKey&) const = default;
};
size_t qHash(const CornerKey& k, size_t seed) {
    return qHashMulti(seed, k.radius, k.border, k.fill, k.borderColor, k.scale);
}
using Corners = std::array<QImage, 4>; // top left, top right, bottom right, bottom left

const Corners& cornersOf(const CornerKey& key, const BubbleLook& look) {
    // Painting happens on the interface thread alone. Fading looks pass through many colours, so the
    // pictures are dropped once there are many.
    static QHash<CornerKey, Corners> kept;
    if (const auto found = kept.constFind(key); found != kept.constEnd())
        return *found;
    if (kept.size() >= 64)
        kept.clear();
    const int r = key.radius;
    const int n = r * key.scale;
    BubbleLook round = look;
    round.corners = {qreal(r), qreal(r), qreal(r), qreal(r)};
    const QImage disc = pictureOf(QSize(2 * r, 2 * r), key.scale,
                                  [&](QPainter& p) { paintPaths(p, QRectF(0, 0, 2 * r, 2 * r), round); });
    Corners corners{disc.copy(0, 0, n, n), disc.copy(n, 0, n, n), disc.copy(n, n, n, n),
                    disc.copy(0, n, n, n)};
    for (QImage& corner : corners)
        corner.setDevicePixelRatio(key.scale);
    return *kept.insert(key, corners);
}

// The bubble as its corners' pictures and rectangles between them, which costs a fraction of filling its
// outline: where every edge, radius and the border lie on whole device pixels, the pixels are the same.
// False where they do not, or under an opacity (the corners' fill and border would fade as one).
bool paintInPieces(QPainter& painter, const QRectF& rect, const BubbleLook& look) {
    const BubbleCorners& c = look.corners;
    const std::array<qreal, 4> radii{c.topLeft, c.topRight, c.bottomRight, c.bottomLeft};
    const qreal b = look.borderWidth;
    if (!onWholePixels(painter) || painter.opacity() < 1 || !whole(rect) || !whole(b) || b < 0 ||
        c.topLeft + c.topRight > rect.width() || c.bottomLeft + c.bottomRight > rect.width() ||
        c.topLeft + c.bottomLeft > rect.height() || c.topRight + c.bottomRight > rect.height())
        return false;
    for (qreal r : radii) {
        if (!whole(r) || (r > 0 && r < b))
            return false;
    }
    const int scale = int(painter.deviceTransform().m11());
    const QRect box = rect.toRect();
    const int tl = int(c.topLeft), tr = int(c.topRight), br = int(c.bottomRight), bl = int(c.bottomLeft);
    const int w = int(b);
    const QRect squares[4] = {QRect(box.left(), box.top(), tl, tl),
                              QRect(box.right() + 1 - tr, box.top(), tr, tr),
                              QRect(box.right() + 1 - br, box.bottom() + 1 - br, br, br),
                              QRect(box.left(), box.bottom() + 1 - bl, bl, bl)};
    if (look.fill.alpha() > 0) {
        QRegion inside(box);
        for (const QRect& square : squares)
            inside -= square;
        for (const QRect& r : inside)
            painter.fillRect(r, look.fill);
    }
    if (w > 0 && look.border.alpha() > 0) {
        painter.fillRect(QRect(box.left() + tl, box.top(), box.width() - tl - tr, w), look.border);
        painter.fillRect(QRect(box.left() + bl, box.bottom() + 1 - w, box.width() - bl - br, w), look.border);
        const int left = std::max(tl, w), leftEnd = std::max(bl, w);
        painter.fillRect(QRect(box.left(), box.top() + left, w, box.height() - left - leftEnd), look.border);
        const int right = std::max(tr, w), rightEnd = std::max(br, w);
        painter.fillRect(QRect(box.right() + 1 - w, box.top() + right, w, box.height() - right - rightEnd),
                         look.border);
    }
    for (int i = 0; i < 4; ++i) {
        const int r = int(radii[size_t(i)]);
        if (r == 0)
            continue;
        const Corners& corners = cornersOf({r, w, look.fill.rgba(), look.border.rgba(), scale}, look);
        painter.drawImage(squares[i].topLeft(), corners[size_t(i)]);
    }
    return true;
}

} // namespace

void paintBubble(QPainter& painter, const QRectF& rect, const BubbleLook& look) {
    if (!paintInPieces(painter, rect, look))
        paintPaths(painter, rect, look);
}

void paintQuote(QPainter& painter, const QRectF& rect, const QString& sender, const QString& text,
                bool coloured, const ListStyle& style) {
    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(rect, 8, 8);
    painter.setClipPath(clip);
    painter.fillRect(rect, coloured ? withAlpha(Qt::white, 0.16) : withAlpha(style.onSurface, 0.06));
    const QColor bar = coloured ? QColor(Qt::white) : style.link;
    painter.fillRect(QRectF(rect.left(), rect.top(), 3, rect.height()), bar);
    const qreal x = rect.left() + 3 + 8;
    const qreal w = rect.width() - 3 - 16;
    qreal y = rect.top() + 8 / 1.5;
    const QFont nameFont = quoteNameFont(style);
    painter.setFont(nameFont);
    painter.setPen(bar);
    const qreal nameH = std::ceil(QFontMetricsF(nameFont).height());
    painter.drawText(QRectF(x, y, w, nameH), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(nameFont).elidedText(sender, Qt::ElideRight, w));
    y += nameH;
    painter.setFont(style.quoteText);
    painter.setPen(coloured ? withAlpha(Qt::white, 0.9) : style.secondary);
    const qreal lineH = std::ceil(QFontMetricsF(style.quoteText).height());
    for (const QString& line : quoteLines(text, style.quoteText, w)) {
        painter.drawText(QRectF(x, y, w, lineH), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += lineH;
    }
    painter.restore();
}

bool paintBlock(QPainter& painter, const PartRect& part, const ListStyle& style,
                std::pair<int, int> selection, const QRegion* dirty) {
    const QColor text = textColor(style, part.tone);
    switch (part.part) {
    case EntryPart::quote:
        paintQuote(painter, part.rect, part.text, part.detail, part.tone == PartTone::mine, style);
        return true;
    case EntryPart::body:
    case EntryPart::translation:
        paintText(painter, part, style, selection, dirty);
        return true;
    case EntryPart::translationSwitch: {
        const QColor c = withAlpha(text, 0.65);
        paintIcon(painter, icons::globe, QRectF(part.rect.left(), part.rect.top(), 12, part.rect.height()),
                  12, c);
        painter.setFont(switchFont(style));
        painter.setPen(c);
        painter.drawText(part.rect.adjusted(16, 0, 0, 0),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, part.text);
        return true;
    }
    case EntryPart::divider:
        painter.fillRect(part.rect, withAlpha(text, 0.65 * 0.4));
        return true;
    case EntryPart::groupwareRow:
        painter.setFont(groupwareFont(style));
        painter.setPen(style.link);
        painter.drawText(part.rect.adjusted(0, 0, -14, 0),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, part.text);
        paintIcon(painter, icons::chevronRight,
                  QRectF(part.rect.right() - 14, part.rect.top(), 14, part.rect.height()), 14, style.link);
        return true;
    default:
        return false;
    }
}

int textIndexAt(const PartRect& part, QPointF point) {
    if (!part.laidOut)
        return 0;
    const QTextLayout& layout = *part.laidOut;
    const QPointF p = point - part.rect.topLeft();
    if (p.y() < 0 || layout.lineCount() == 0)
        return 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const bool last = i == layout.lineCount() - 1;
        if (p.y() < line.y() + line.height() || last) {
            if (last && p.y() >= line.y() + line.height() + 4)
                return int(part.text.size());
            return std::clamp(line.xToCursor(p.x()), 0, int(part.text.size()));
        }
    }
    return int(part.text.size());
}

} // namespace velmora
