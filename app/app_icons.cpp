/*
 * Parses SVG path text into painter paths and draws icons, the logo and the wordmark from them.
 * PathReader walks the text command by command, and cachedIconPath keeps each result under its own
 * text, so later paints skip the parsing. Icons are drawn on a 24-unit grid and the logo on a
 * 100-unit one, each scaled to the requested size; the widgets only hold settings and call these
 * painters. The cache and its counter are shared by the whole process without a lock, so painting
 * has to stay on one thread.
 */
#include "app_icons.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPaintEvent>
#include <QPainter>
#include <QtMath>

#include <cmath>

namespace velmora {

// The base class is initialised before the members, so the message is formatted before reason and
// text are moved from. The path text is filled in last, so a percent sign in it is not taken for a
// placeholder. For "M0 0 X" the message ends in: at 5 in "M0 0 X".
IconPathException::IconPathException(QString reason, QString text, qsizetype position)
    : FormatException(QStringLiteral("%1 at %2 in \"%3\"").arg(reason).arg(position).arg(text))
    , reason_(std::move(reason))
    , text_(std::move(text))
    , position_(position) {}

namespace {

const QString kUnsupported = QStringLiteral("Unsupported path command");

bool isSeparator(QChar c) {
    return c == u' ' || c == u',' || c == u'\n' || c == u'\t';
}

bool isCommandLetter(QChar c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// Appends an elliptical arc from the current point to `to` as cubic curves, following the SVG rules:
// zero radii draw a line, radii too small for the end points are scaled up until they fit.
void arcTo(QPainterPath& path, QPointF from, qreal rx, qreal ry, qreal rotationDeg, bool large, bool sweep,
           QPointF to) {
    // With equal end points the arc has no defined centre, so nothing is drawn; a full circle has
    // to be written as two arcs.
    if (from == to)
        return;
    rx = std::abs(rx);
    ry = std::abs(ry);
    if (rx == 0 || ry == 0) {
        path.lineTo(to);
        return;
    }
    const qreal phi = qDegreesToRadians(rotationDeg);
    const qreal cosPhi = std::cos(phi);
    const qreal sinPhi = std::sin(phi);
    // Half the chord, then turned into the ellipse's own axes as (x1, y1), where the centre can be
    // solved without the rotation.
    const qreal dx = (from.x() - to.x()) / 2;
    const qreal dy = (from.y() - to.y()) / 2;
    const qreal x1 = cosPhi * dx + sinPhi * dy;
    const qreal y1 = -sinPhi * dx + cosPhi * dy;
    // Above 1 the ellipse cannot reach both points. From (0,0) to (10,0) with radii 2, x1 is -5
    // and lambda 6.25, so both radii grow by 2.5 to 5 and the centre falls on the middle of the
    // chord.
    const qreal lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    if (lambda > 1) {
        const qreal s = std::sqrt(lambda);
        rx *= s;
        ry *= s;
    }
    const qreal rx2 = rx * rx;
    const qreal ry2 = ry * ry;
    const qreal num = rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1;
    const qreal den = rx2 * y1 * y1 + ry2 * x1 * x1;
    // Rounding can leave the numerator a hair below zero for radii that fit exactly.
    qreal coef = den == 0 ? 0 : std::sqrt(std::max<qreal>(0, num / den));
    // Two ellipses of this size pass through both points, and the flags choose between their
    // centres. From (10,0) to (0,10) with radius 10, coef is 1: differing flags put the centre at
    // (0,0), equal flags at (10,10).
    if (large == sweep)
        coef = -coef;
    const qreal cx1 = coef * rx * y1 / ry;
    const qreal cy1 = -coef * ry * x1 / rx;
    const qreal cx = cosPhi * cx1 - sinPhi * cy1 + (from.x() + to.x()) / 2;
    const qreal cy = sinPhi * cx1 + cosPhi * cy1 + (from.y() + to.y()) / 2;

    // Signed angle from vector u to vector v, between minus and plus half a turn.
    auto angle = [](qreal ux, qreal uy, qreal vx, qreal vy) {
        return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const qreal theta1 = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
    qreal delta = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
    // The signed angle is the short way round, so a full turn is added or taken off when it runs
    // against the sweep flag: -90 degrees with sweep set becomes 270.
    if (!sweep && delta > 0)
        delta -= 2 * M_PI;
    else if (sweep && delta < 0)
        delta += 2 * M_PI;

    // One cubic covers at most a quarter turn, which keeps the error invisible: 270 degrees takes
    // three. The tiny subtraction stops a quarter turn that rounded slightly upwards from being
    // split in two.
    const int segments = std::max(1, int(std::ceil(std::abs(delta) / (M_PI / 2) - 1e-9)));
    const qreal step = delta / segments;
    // Length of the control arms relative to the tangent, the usual cubic fit of an arc; about
    // 0.552 for a quarter turn.
    const qreal k = 4.0 / 3.0 * std::tan(step / 4);
    auto point = [&](qreal t) {
        const qreal ex = rx * std::cos(t);
        const qreal ey = ry * std::sin(t);
        return QPointF(cosPhi * ex - sinPhi * ey + cx, sinPhi * ex + cosPhi * ey + cy);
    };
    auto derivative = [&](qreal t) {
        const qreal ex = -rx * std::sin(t);
        const qreal ey = ry * std::cos(t);
        return QPointF(cosPhi * ex - sinPhi * ey, sinPhi * ex + cosPhi * ey);
    };
    qreal t = theta1;
    for (int i = 0; i < segments; ++i) {
        const qreal t2 = t + step;
        const QPointF p1 = point(t);
        // The last piece ends on the given point itself, so rounding cannot leave a gap before the
        // next segment, which starts from there.
        const QPointF p2 = i == segments - 1 ? to : point(t2);
        path.cubicTo(p1 + k * derivative(t), p2 - k * derivative(t2), p2);
        t = t2;
    }
}

class PathReader {
public:
    explicit PathReader(const QString& text)
        : text_(text) {}

    QPainterPath read() {
        QChar previous;
        while (true) {
            skipSeparators();
            if (pos_ >= text_.size())
                break;
            QChar command;
            const QChar c = text_[pos_];
            if (isCommandLetter(c)) {
                command = c;
                ++pos_;
            } else {
                // Numbers go on with the previous command; a close reads none, so numbers after it are an
                // error rather than an endless repetition.
                if (previous.isNull() || previous == u'Z' || previous == u'z')
                    throw IconPathException(kUnsupported, text_, pos_);
                // Further pairs after a move are lines, so "M0 0 10 0" draws a line to (10,0). The
                // replacement also becomes the previous command.
                command = previous == u'M' ? QChar(u'L') : previous == u'm' ? QChar(u'l') : previous;
            }
            segment(command);
            previous = command;
        }
        return path_;
    }

private:
    void skipSeparators() {
        while (pos_ < text_.size() && isSeparator(text_[pos_]))
            ++pos_;
    }

    // Stops at the first character that cannot continue the number, so packed text needs no
    // separators: "7.2-24.5" gives 7.2 and -24.5, and "1.5.5" gives 1.5 and .5. Exponents are not
    // read.
    qreal number() {
        skipSeparators();
        const qsizetype start = pos_;
        if (pos_ < text_.size() && (text_[pos_] == u'-' || text_[pos_] == u'+'))
            ++pos_;
        bool dot = false;
        bool digits = false;
        while (pos_ < text_.size()) {
            const QChar c = text_[pos_];
            if (c >= u'0' && c <= u'9') {
                digits = true;
            } else if (c == u'.' && !dot) {
                dot = true;
            } else {
                break;
            }
            ++pos_;
        }
        if (!digits)
            throw IconPathException(QStringLiteral("Expected a number"), text_, start);
        return text_.mid(start, pos_ - start).toDouble();
    }

    // Takes exactly one character, since flags may be packed against what follows: "11-20.2" is
    // two set flags and then the number -20.2.
    bool flag() {
        skipSeparators();
        if (pos_ >= text_.size())
            throw IconPathException(QStringLiteral("Expected a flag"), text_, pos_);
        return text_[pos_++] == u'1';
    }

    QPointF point(bool relative, QPointF origin) {
        // Read in two statements because the order in which constructor arguments are evaluated is
        // not fixed, and x has to come first.
        const qreal x = number();
        const qreal y = number();
        return relative ? origin + QPointF(x, y) : QPointF(x, y);
    }

    void segment(QChar command) {
        const bool relative = command.isLower();
        // The position before the command. All pairs of a relative curve are offsets from it, not
        // from one another.
        const QPointF origin = current_;
        bool curve = false;
        switch (command.toUpper().unicode()) {
        case u'M':
            current_ = point(relative, origin);
            start_ = current_;
            path_.moveTo(current_);
            break;
        case u'L':
            current_ = point(relative, origin);
            path_.lineTo(current_);
            break;
        case u'H': {
            const qreal x = number();
            current_.setX(relative ? origin.x() + x : x);
            path_.lineTo(current_);
            break;
        }
        case u'V': {
            const qreal y = number();
            current_.setY(relative ? origin.y() + y : y);
            path_.lineTo(current_);
            break;
        }
        case u'C':
        // For example, after a curve that ended at (10,10) with its last control point at (8,7), S
        // starts with the control point (12,13), which keeps the join smooth.
        case u'S': {
            // S reflects the last control point about the current point, after a curve only.
            const QPointF c1 = command.toUpper() == u'C' ? point(relative, origin)
                               : lastWasCurve_           ? 2 * origin - control_
                                                         : origin;
            const QPointF c2 = point(relative, origin);
            const QPointF end = point(relative, origin);
            path_.cubicTo(c1, c2, end);
            control_ = c2;
            current_ = end;
            curve = true;
            break;
        }
        case u'A': {
            const qreal rx = number();
            const qreal ry = number();
            const qreal rotation = number();
            const bool large = flag();
            const bool sweep = flag();
            const QPointF end = point(relative, origin);
            arcTo(path_, origin, rx, ry, rotation, large, sweep, end);
            current_ = end;
            break;
        }
        case u'Z':
            path_.closeSubpath();
            // Relative commands after a close are measured from the start of the closed subpath.
            current_ = start_;
            break;
        default:
            // The letter has already been consumed, so stepping back one reports its own position.
            throw IconPathException(kUnsupported, text_, pos_ - 1);
        }
        lastWasCurve_ = curve;
    }

    // Only a reference, so the string must outlive the reader; parseIconPath uses the reader
    // within one expression.
    const QString& text_;
    qsizetype pos_ = 0;
    QPainterPath path_;
    QPointF current_;
    QPointF start_;
    QPointF control_;
    bool lastWasCurve_ = false;
};

QHash<QString, QPainterPath>& parsedPaths() {
    static QHash<QString, QPainterPath> paths;
    return paths;
}
qsizetype reads = 0;

} // namespace

QPainterPath parseIconPath(const QString& text) {
    return PathReader(text).read();
}

// The reference points into the hash, and a later call may insert and move the entries, so use it
// at once or copy it. Text that fails to parse throws before the insert: it is counted as a read
// but not stored, and is parsed again next time.
const QPainterPath& cachedIconPath(const QString& text) {
    auto& paths = parsedPaths();
    auto it = paths.constFind(text);
    if (it == paths.constEnd()) {
        ++reads;
        it = paths.insert(text, parseIconPath(text));
    }
    return *it;
}

qsizetype iconPathReads() {
    return reads;
}

void paintIcon(QPainter& painter, const AppIconData& icon, const QRectF& area, qreal size,
               const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Centres a square of the given size in the area: size 16 in a 44 × 38 area starts at (14,
    // 11), and the grid is then scaled by 2/3. The stroke width is in grid units and shrinks with
    // it.
    painter.translate(area.x() + (area.width() - size) / 2, area.y() + (area.height() - size) / 2);
    painter.scale(size / 24, size / 24);
    if (!icon.fills.isEmpty()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        for (const QString& text : icon.fills) {
            // A copy, because the fill rule is changed on it and the cached path may also be drawn
            // under the default odd-even rule. With the winding rule, overlapping shapes drawn in
            // the same direction fill as one.
            QPainterPath path = cachedIconPath(text);
            path.setFillRule(Qt::WindingFill);
            painter.drawPath(path);
        }
    }
    if (!icon.strokes.isEmpty()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(color, kIconStrokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        for (const QString& text : icon.strokes)
            painter.drawPath(cachedIconPath(text));
    }
    painter.restore();
}

// ---- AppIcon
// -------------------------------------------------------------------------------------------------

AppIcon::AppIcon(AppIconData icon, std::optional<qreal> size, std::optional<QColor> color, QWidget* parent)
    : QWidget(parent)
    , icon_(std::move(icon))
    , size_(size)
    , color_(color) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AppIcon::setIcon(const AppIconData& icon) {
    if (icon == icon_)
        return;
    icon_ = icon;
    update();
}

void AppIcon::setIconSize(std::optional<qreal> size) {
    if (size == size_)
        return;
    size_ = size;
    // The size policy is fixed, so the layout gives this widget its size hint and has to be told
    // when that changes. The other setters only need a repaint.
    updateGeometry();
    update();
}

QColor AppIcon::resolvedColor() const {
    if (color_)
        return *color_;
    // Looked up at each paint rather than stored, so an icon without its own colour follows
    // palette changes.
    return palette().color(QPalette::WindowText);
}

void AppIcon::setColor(std::optional<QColor> color) {
    if (color == color_)
        return;
    color_ = color;
    update();
}

void AppIcon::setTurns(qreal turns) {
    if (turns == turns_)
        return;
    turns_ = turns;
    update();
}

QSize AppIcon::sizeHint() const {
    const int side = int(std::ceil(iconSize()));
    return {side, side};
}

void AppIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (turns_ != 0) {
        // Rotation acts about the painter's origin, so the origin is moved to the centre and back;
        // 0.25 turns is 90 degrees clockwise.
        const QPointF centre = QRectF(rect()).center();
        painter.translate(centre);
        painter.rotate(turns_ * 360);
        painter.translate(-centre);
    }
    paintIcon(painter, icon_, QRectF(rect()), iconSize(), resolvedColor());
}

// ---- Logo and wordmark ---------------------------------------------------------------------------------

void paintAppLogo(QPainter& painter, const QRectF& square) {
    static const QString bubble =
        QStringLiteral("M52 6a40 40 0 1 1-20.2 74.5L12 94l7.2-24.5A40 40 0 0 1 52 6z");
    static const QString letter = QStringLiteral("M31 68L52 20L73 68");
    static const QString swoosh = QStringLiteral("M20 57C40 41 62 37 86 44C63 42.700 42 46 24 61z");
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(square.topLeft());
    // Both axes scale separately, so the area has to be square to keep the proportions. The stroke
    // of 8 units becomes 4 pixels in a 50-pixel logo.
    painter.scale(square.width() / 100, square.height() / 100);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(0xFF1B4FA3));
    painter.drawPath(cachedIconPath(bubble));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(cachedIconPath(letter));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(0xFF2EB872));
    painter.drawPath(cachedIconPath(swoosh));
    painter.restore();
}

AppLogo::AppLogo(qreal size, QWidget* parent)
    : QWidget(parent)
    , size_(size) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Relies on size_ being set in the initialiser list. A size of 20.5 gives a 21-pixel widget
    // with the logo drawn at 20.5 from the top left.
    setFixedSize(sizeHint());
}

QSize AppLogo::sizeHint() const {
    const int side = qCeil(size_);
    return {side, side};
}

void AppLogo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintAppLogo(painter, QRectF(0, 0, size_, size_));
}

namespace {
QFont wordmarkFont(const QFont& base, qreal height) {
    QFont font = base;
    // Text is 0.8 of the row height, so a height of 20 gives 16 pixels. The lower bound is there
    // because a font's pixel size must be above zero.
    font.setPixelSize(std::max(1, qRound(0.8 * height)));
    font.setWeight(QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
    return font;
}
const QString kProductName = QStringLiteral("Velmora");
} // namespace

// The logo takes one height and the gap 0.3 of it. paintAppWordmark computes the same sum for its
// natural width, so change both together or the row will be shrunk or leave space over.
qreal appWordmarkWidth(qreal height, const QFont& baseFont) {
    return height * 1.3 + QFontMetricsF(wordmarkFont(baseFont, height)).horizontalAdvance(kProductName);
}

void paintAppWordmark(QPainter& painter, const QRectF& area, qreal height, const QColor& textColor,
                      const QFont& baseFont) {
    const QFont font = wordmarkFont(baseFont, height);
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(kProductName);
    const qreal natural = height * 1.3 + textWidth;
    // Scale the whole row down to fit, never up.
    const qreal scale = std::min<qreal>(1.0, std::min(area.width() / natural, area.height() / height));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The row keeps to the left and is centred vertically after scaling: with height 20, a scale
    // of 0.5 and an area 20 high, it starts 5 below the top.
    painter.translate(area.left(), area.top() + (area.height() - height * scale) / 2);
    painter.scale(scale, scale);
    paintAppLogo(painter, QRectF(0, 0, height, height));
    painter.setFont(font);
    painter.setPen(textColor);
    const qreal lineHeight = 1.1 * 0.8 * height;
    // Measured in unscaled units, since the painter already carries the scale. The extra 2 of
    // width keeps rounding in the measured advance from clipping the last letter.
    painter.drawText(QRectF(height * 1.3, (height - lineHeight) / 2, textWidth + 2, lineHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, kProductName);
    painter.restore();
}

} // namespace velmora
