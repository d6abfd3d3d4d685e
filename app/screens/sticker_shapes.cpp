// The drawings' fixed shapes, kept ready to fill: outlines and curves turned into the lines the raster engine
// would draw them with, once per device scale instead of on every frame.
#include "screens/sticker_art.h"

#include <QHash>
#include <QPainter>
#include <QPainterPathStroker>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace velmora::stickers {

namespace {

// What a kept path is made from: its kind, the ink's width for outlines, and the numbers that place it.
enum class Kind : quint8 { fill, outline, disc, ovalOuter, ovalInner, rectOuter, rectInner, line, quad };

struct ShapeKey {
    Kind kind = Kind::fill;
    qreal width = 0;
    QVarLengthArray<qreal, 16> data;

    bool operator==(const ShapeKey& other) const {
        return kind == other.kind && width == other.width && data.size() == other.data.size() &&
               std::memcmp(data.data(), other.data.data(), size_t(data.size()) * sizeof(qreal)) == 0;
    }
};

size_t qHash(const ShapeKey& key, size_t seed = 0) {
    return qHashMulti(seed, int(key.kind), key.width,
                      qHashBits(key.data.data(), size_t(key.data.size()) * sizeof(qreal)));
}

// The paths kept for one device scale. A frame asks for the same few dozen again and again; a drawing that
// kept asking for new ones (a moving shape sent here by mistake) empties the store rather than growing it.
struct ScaleShapes {
    qreal scale;
    QHash<ShapeKey, QPainterPath> paths;
    static constexpr qsizetype kMaxPaths = 2048;
};

// The scales drawn at lately, the latest first: a few sizes of stickers are on screen at once.
constexpr size_t kMaxScales = 4;

struct Store {
    std::vector<std::unique_ptr<ScaleShapes>> scales;
    ScaleShapes* frame = nullptr; // the frame being drawn; null outside StickerPainter::paint
};

Store& store() {
    thread_local Store s;
    return s;
}

ScaleShapes* shapesFor(qreal scale) {
    auto& scales = store().scales;
    const auto found =
        std::find_if(scales.begin(), scales.end(), [&](const auto& s) { return s->scale == scale; });
    if (found != scales.end()) {
        std::rotate(scales.begin(), found, found + 1);
        return scales.front().get();
    }
    if (scales.size() == kMaxScales)
        scales.pop_back();
    scales.insert(scales.begin(), std::make_unique<ScaleShapes>(ScaleShapes{scale, {}}));
    return scales.front().get();
}

// The scale the raster engine flattens curves and offsets outlines for under a transform (the larger of
// the two axes' scales, the way it measures it).
qreal scaleOf(const QTransform& t) {
    const QTransform::TransformationType type = t.type();
    if (type <= QTransform::TxTranslate)
        return 1;
    if (type == QTransform::TxScale)
        return std::max(std::abs(t.m11()), std::abs(t.m22()));
    const qreal xScale1 = t.m11() * t.m11() + t.m21() * t.m21();
    const qreal yScale1 = t.m12() * t.m12() + t.m22() * t.m22();
    const qreal xScale2 = t.m11() * t.m11() + t.m12() * t.m12();
    const qreal yScale2 = t.m21() * t.m21() + t.m22() * t.m22();
    if (std::abs(xScale1 - yScale1) > std::abs(xScale2 - yScale2))
        return std::sqrt(std::max(xScale1, yScale1));
    return std::sqrt(std::max(xScale2, yScale2));
}

struct Cubic {
    qreal x1, y1, x2, y2, x3, y3, x4, y4;
};

// Appends the lines of a cubic curve as the raster engine makes them: halving until both control points
// are within `threshold` of the chord (measured as it measures), at most nine times.
void addCubic(QPainterPath& out, const Cubic& curve, qreal threshold) {
    Cubic stack[10];
    int levels[10];
    stack[0] = curve;
    levels[0] = 9;
    int top = 0;
    while (top >= 0) {
        Cubic* b = &stack[top];
        const qreal y4y1 = b->y4 - b->y1;
        const qreal x4x1 = b->x4 - b->x1;
        qreal l = std::abs(x4x1) + std::abs(y4y1);
        qreal d;
        if (l > 1.) {
            d = std::abs(x4x1 * (b->y1 - b->y2) - y4y1 * (b->x1 - b->x2)) +
                std::abs(x4x1 * (b->y1 - b->y3) - y4y1 * (b->x1 - b->x3));
        } else {
            d = std::abs(b->x1 - b->x2) + std::abs(b->y1 - b->y2) + std::abs(b->x1 - b->x3) +
                std::abs(b->y1 - b->y3);
            l = 1.;
        }
        if (d < threshold * l || levels[top] == 0) {
            out.lineTo(b->x4, b->y4);
            --top;
        } else {
            // The second half goes lower into the stack, to be drawn after the first.
            const Cubic whole = *b;
            const qreal cx = (whole.x2 + whole.x3) * .5;
            const qreal cy = (whole.y2 + whole.y3) * .5;
            Cubic& first = b[1];
            Cubic& second = b[0];
            first.x1 = whole.x1;
            first.y1 = whole.y1;
            first.x2 = (whole.x1 + whole.x2) * .5;
            first.y2 = (whole.y1 + whole.y2) * .5;
            second.x4 = whole.x4;
            second.y4 = whole.y4;
            second.x3 = (whole.x3 + whole.x4) * .5;
            second.y3 = (whole.y3 + whole.y4) * .5;
            first.x3 = (first.x2 + cx) * .5;
            first.y3 = (first.y2 + cy) * .5;
            second.x2 = (second.x3 + cx) * .5;
            second.y2 = (second.y3 + cy) * .5;
            first.x4 = second.x1 = (first.x3 + second.x2) * .5;
            first.y4 = second.y1 = (first.y3 + second.y2) * .5;
            levels[top + 1] = --levels[top];
            ++top;
        }
    }
}

QPainterPath outlineOf(const QPainterPath& path, qreal width) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path);
}

QPainterPath quadPath(QPointF from, QPointF control, QPointF to) {
    QPainterPath path(from);
    path.quadTo(control, to);
    return path;
}

// The kept path of `key`, made by `make` (in design units) and flattened the first time it is asked for.
template <typename Make> QPainterPath kept(ScaleShapes& shapes, ShapeKey&& key, Make make) {
    const auto found = shapes.paths.constFind(key);
    if (found != shapes.paths.cend())
        return *found;
    if (shapes.paths.size() >= ScaleShapes::kMaxPaths)
        shapes.paths.clear();
    return *shapes.paths.insert(std::move(key), flattened(make(), shapes.scale));
}

ShapeKey pathKey(Kind kind, const QPainterPath& path, qreal width) {
    ShapeKey key{kind, width, {}};
    key.data.reserve(path.elementCount() * 3 + 1);
    key.data.append(path.fillRule());
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element& e = path.elementAt(i);
        key.data.append(e.type);
        key.data.append(e.x);
        key.data.append(e.y);
    }
    return key;
}

constexpr qreal kInkWidth = 2.4;

// Lines no wider than a device pixel are drawn by the raster engine's thin-line stroker, not from an
// outline: those keep being drawn with the pen.
bool thin(const ScaleShapes& shapes, qreal width) {
    return width * shapes.scale <= 1;
}

void fillPolygons(QPainter& p, const QPainterPath& flat, QRgb color) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(color));
    p.drawPath(flat);
}

} // namespace

QPainterPath flattened(const QPainterPath& path, qreal scale) {
    const qreal threshold = scale > 0 ? 0.25 / scale : 0.25;
    QPainterPath out;
    out.setFillRule(path.fillRule());
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element& e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            out.moveTo(e.x, e.y);
            break;
        case QPainterPath::LineToElement:
            out.lineTo(e.x, e.y);
            break;
        case QPainterPath::CurveToElement: {
            const QPainterPath::Element& from = path.elementAt(i - 1);
            const QPainterPath::Element& c2 = path.elementAt(i + 1);
            const QPainterPath::Element& to = path.elementAt(i + 2);
            addCubic(out, Cubic{from.x, from.y, e.x, e.y, c2.x, c2.y, to.x, to.y}, threshold);
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    return out;
}

FixedShapes::FixedShapes(const QPainter& p)
    : previous_(store().frame ? store().frame->scale : 0) {
    const qreal scale = scaleOf(p.deviceTransform());
    store().frame = scale > 0 && std::isfinite(scale) ? shapesFor(scale) : nullptr;
}

FixedShapes::~FixedShapes() {
    store().frame = previous_ > 0 ? shapesFor(previous_) : nullptr;
}

void clearFixedShapes() {
    store().scales.clear();
    store().frame = nullptr;
}

void fillFixed(QPainter& p, const QPainterPath& path, QRgb color) {
    ScaleShapes* shapes = store().frame;
    if (!shapes) {
        fill(p, path, color);
        return;
    }
    fillPolygons(p, kept(*shapes, pathKey(Kind::fill, path, 0), [&] { return path; }), color);
}

void strokeFixed(QPainter& p, const QPainterPath& path, QRgb color, qreal width) {
    ScaleShapes* shapes = store().frame;
    if (!shapes || thin(*shapes, width)) {
        stroke(p, path, color, width);
        return;
    }
    fillPolygons(
        p, kept(*shapes, pathKey(Kind::outline, path, width), [&] { return outlineOf(path, width); }), color);
}

void shapeFixed(QPainter& p, const QPainterPath& path, QRgb color) {
    fillFixed(p, path, color);
    strokeFixed(p, path);
}

void strokeLine(QPainter& p, qreal x1, qreal y1, qreal x2, qreal y2, QRgb color, qreal width) {
    const auto line = [&] {
        QPainterPath path(QPointF(x1, y1));
        path.lineTo(x2, y2);
        return path;
    };
    ScaleShapes* shapes = store().frame;
    if (!shapes || thin(*shapes, width)) {
        stroke(p, line(), color, width);
        return;
    }
    fillPolygons(p,
                 kept(*shapes, ShapeKey{Kind::line, width, {x1, y1, x2, y2}},
                      [&] { return outlineOf(line(), width); }),
                 color);
}

void strokeQuad(QPainter& p, QPointF from, QPointF control, QPointF to, QRgb color, qreal width) {
    ScaleShapes* shapes = store().frame;
    if (!shapes || thin(*shapes, width)) {
        stroke(p, quadPath(from, control, to), color, width);
        return;
    }
    fillPolygons(
        p,
        kept(*shapes,
             ShapeKey{Kind::quad, width, {from.x(), from.y(), control.x(), control.y(), to.x(), to.y()}},
             [&] { return outlineOf(quadPath(from, control, to), width); }),
        color);
}

void disc(QPainter& p, qreal x, qreal y, qreal r, QRgb color) {
    const auto circle = [&] {
        QPainterPath path;
        path.addEllipse(QPointF(x, y), r, r);
        return path;
    };
    ScaleShapes* shapes = store().frame;
    if (!shapes) {
        fill(p, circle(), color);
        return;
    }
    fillPolygons(p, kept(*shapes, ShapeKey{Kind::disc, 0, {x, y, r}}, circle), color);
}

// An opaque oval or rounded rectangle is drawn as its outline's outer edge filled with ink and its inner edge
// filled with the colour over it: the same picture as the colour with the outline stroked over it, from two
// plain fills instead of a fill and a stroke. Shapes seen through keep their fill under the stroke.
void oval(QPainter& p, qreal cx, qreal cy, QRgb color, qreal rx, qreal ry) {
    ScaleShapes* shapes = store().frame;
    constexpr qreal half = kInkWidth / 2;
    if (!shapes || thin(*shapes, kInkWidth) || qAlpha(color) != 255 || rx <= half || ry <= half) {
        QPainterPath path;
        path.addEllipse(QPointF(cx, cy), rx, ry);
        shapes ? shapeFixed(p, path, color) : shape(p, path, color);
        return;
    }
    const auto ellipse = [&](qreal grow) {
        QPainterPath path;
        path.addEllipse(QPointF(cx, cy), rx + grow, ry + grow);
        return path;
    };
    fillPolygons(
        p,
        kept(*shapes, ShapeKey{Kind::ovalOuter, kInkWidth, {cx, cy, rx, ry}}, [&] { return ellipse(half); }),
        kInk);
    fillPolygons(
        p,
        kept(*shapes, ShapeKey{Kind::ovalInner, kInkWidth, {cx, cy, rx, ry}}, [&] { return ellipse(-half); }),
        color);
}

void roundRect(QPainter& p, const QRectF& rect, QRgb color, qreal radius) {
    ScaleShapes* shapes = store().frame;
    constexpr qreal half = kInkWidth / 2;
    if (!shapes || thin(*shapes, kInkWidth) || qAlpha(color) != 255 || rect.width() <= kInkWidth ||
        rect.height() <= kInkWidth) {
        QPainterPath path;
        path.addRoundedRect(rect, radius, radius);
        shapes ? shapeFixed(p, path, color) : shape(p, path, color);
        return;
    }
    // The corners as the path takes them: no rounder than half the shorter side.
    const qreal corner = std::min({radius, rect.width() / 2, rect.height() / 2});
    const auto rounded = [&](qreal grow) {
        QPainterPath path;
        const qreal r = std::max<qreal>(0, corner + grow);
        const QRectF box = rect.adjusted(-grow, -grow, grow, grow);
        if (r > 0)
            path.addRoundedRect(box, r, r);
        else
            path.addRect(box);
        return path;
    };
    fillPolygons(
        p,
        kept(*shapes,
             ShapeKey{Kind::rectOuter, kInkWidth, {rect.x(), rect.y(), rect.width(), rect.height(), corner}},
             [&] { return rounded(half); }),
        kInk);
    fillPolygons(
        p,
        kept(*shapes,
             ShapeKey{Kind::rectInner, kInkWidth, {rect.x(), rect.y(), rect.width(), rect.height(), corner}},
             [&] { return rounded(-half); }),
        color);
}

} // namespace velmora::stickers
