/*
 * Computes the layout of a status bar and a border frame for one monitor and shows both as
 * frameless Qt windows. Layout, button rectangles and painting work in physical pixels, while Qt
 * hands over geometry and mouse positions in logical ones, so the widgets convert by the screen's
 * pixel ratio at their edges. Painting, hit testing and the accessible buttons share one content
 * record, which keeps them in step. Set the content before placing the bar, because its mask takes
 * the DPI from there.
 */
#include "indicator_windows.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace velmora::host {

namespace {

const QColor kBarColour(0x1f, 0x29, 0x37);
const QColor kOrange(0xf9, 0x73, 0x16);
const QColor kEnd(0xdc, 0x26, 0x26);
const QColor kEndHovered(0xef, 0x44, 0x44);
const QColor kButton(0x37, 0x41, 0x51);
const QColor kButtonHovered(0x4b, 0x55, 0x63);

// Bypassing the window manager leaves stacking to the caller, which has to raise the windows
// itself. Refusing focus leaves the keyboard with the application in use.
constexpr Qt::WindowFlags kIndicatorFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                            Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint;

qreal ratioOf(const QWidget* w) {
    const QScreen* s = w->screen();
    return s ? s->devicePixelRatio() : 1.0;
}

} // namespace

int indicatorScaled(int n, int dpi) {
    // Multiply, then divide rounding half away from zero, in 64 bits.
    const qint64 product = qint64(n) * dpi;
    // Integer division truncates toward zero, so the half is added with the sign of the product:
    // 10 at 120 DPI is 1200, (1200 + 48) / 96 = 13, and -10 gives -13.
    return int(product >= 0 ? (product + 48) / 96 : (product - 48) / 96);
}

QFont indicatorFont(int dpi) {
    QFont font;
    font.setFamilies({QStringLiteral("Malgun Gothic"), QStringLiteral("Noto Sans CJK KR"),
                      QStringLiteral("NanumGothic"), QStringLiteral("Noto Sans")});
    // A pixel size, not a point size, so that text measured for the layout has the width it is
    // later painted with.
    font.setPixelSize(indicatorScaled(14, dpi));
    font.setWeight(QFont::Weight(600));
    return font;
}

QString indicatorClock(qint64 nowMs, qint64 startedAtMs) {
    // Whole seconds, the rest cut off: 3,725,000 ms gives 3725 and is shown as 1:02:05.
    const qint64 e = std::max<qint64>((nowMs - startedAtMs) / 1000, 0);
    if (e < 3600)
        return QString::asprintf("%02lld:%02lld", e / 60, e % 60);
    return QString::asprintf("%lld:%02lld:%02lld", e / 3600, (e / 60) % 60, e % 60);
}

// Works from left to right and centres the bar once its width is known. At 96 DPI, with a title of
// 200 and labels of 30 and 40, the buttons start at 228 and 290 and are 54 and 64 wide; the bar is
// 366 wide and starts at 777 on a monitor 1920 wide.
IndicatorLayout layoutIndicator(const MonitorRect& monitor, int dpi, int titleWidth,
                                const QList<int>& labelWidths) {
    const auto S = [dpi](int n) { return indicatorScaled(n, dpi); };
    IndicatorLayout layout;
    int x = S(12) + S(16) + titleWidth;
    const int top = (S(40) - S(28)) / 2;
    for (int labelWidth : labelWidths) {
        const QRect r(x, top, labelWidth + S(24), S(28));
        layout.buttonRects.append(r);
        // QRect::right() is one less than x + width, so the edge is added up by hand.
        x = r.x() + r.width() + S(8);
    }
    // The loop leaves a gap after the last button; the end margin takes its place.
    const int width = x - S(8) + S(12);
    const int left = monitor.left + (monitor.width() - width) / 2;
    layout.bar = QRect(left, monitor.top + S(10), width, S(40));
    return layout;
}

int indicatorButtonAt(const QList<QRect>& rects, QPoint point) {
    for (qsizetype i = 0; i < rects.size(); ++i) {
        if (rects.at(i).contains(point))
            return int(i);
    }
    return -1;
}

void paintIndicatorBar(QPainter& painter, QSize size, const IndicatorBarContent& content) {
    const auto S = [&](int n) { return indicatorScaled(n, content.dpi); };
    painter.save();
    // A plain rectangle is enough, as the window's mask cuts the rounded corners.
    painter.fillRect(QRect(QPoint(0, 0), size), kBarColour);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);

    const int d = S(10);
    const int c = size.height() / 2;
    painter.setBrush(kOrange);
    painter.drawEllipse(QRect(S(12), c - d / 2, d, d));

    painter.setFont(indicatorFont(content.dpi));
    painter.setPen(Qt::white);
    const int textLeft = S(12) + S(10) + S(8);
    const int textRight = content.buttonRects.isEmpty() ? size.width() : content.buttonRects.first().left();
    // Long titles stop at the first button; the lower bound of 0 keeps the width from turning
    // negative.
    const QRect textRect(textLeft, 0, std::max(0, textRight - textLeft), size.height());
    // The clip is for the title alone. Without this inner save and restore the buttons would be
    // clipped away too.
    painter.save();
    painter.setClipRect(textRect);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     content.title + QStringLiteral("  ") + content.clock);
    painter.restore();

    // The two lists are filled separately, so a button without a rectangle is left out.
    const qsizetype n = std::min(content.buttons.size(), content.buttonRects.size());
    for (qsizetype i = 0; i < n; ++i) {
        const bool isEnd = content.buttons.at(i).id == QLatin1String("end");
        const bool hovered = i == content.hovered;
        const QColor fill = isEnd ? (hovered ? kEndHovered : kEnd) : (hovered ? kButtonHovered : kButton);
        const QRect r = content.buttonRects.at(i);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(r, S(8) / 2.0, S(8) / 2.0);
        painter.setPen(Qt::white);
        painter.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, content.buttons.at(i).label);
    }
    painter.restore();
}

int indicatorBorderThickness(int dpi) {
    // 4 pixels at 96 DPI and 8 at 192, but at least 3 on coarse screens.
    return std::max(3, indicatorScaled(4, dpi));
}

QRegion indicatorBorderRing(QSize size, int thickness) {
    const QRegion outer(QRect(QPoint(0, 0), size));
    const QRect inner(thickness, thickness, size.width() - 2 * thickness, size.height() - 2 * thickness);
    // When the window is too small for a hole, say 6 by 6 with a thickness of 4, the inner width
    // is -2 and the whole area counts as ring.
    return inner.isValid() ? outer.subtracted(QRegion(inner)) : outer;
}

QRegion indicatorBarRegion(QSize size, int dpi) {
    QPainterPath path;
    const qreal radius = indicatorScaled(14, dpi) / 2.0;
    path.addRoundedRect(QRectF(0, 0, size.width(), size.height()), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

int physicalDpi(const QWidget* window) {
    const QScreen* s = window ? window->screen() : nullptr;
    if (!s)
        return 96;
    // Qt's logical DPI leaves out the pixel ratio: 96 at a ratio of 1.5 makes 144.
    const int dpi = int(std::lround(s->logicalDotsPerInch() * s->devicePixelRatio()));
    return dpi > 0 ? dpi : 96;
}

// Rounds the position down and the size up, so that fractions do not shave off an edge: at a ratio
// of 1.5, x 101 and width 301 become 67 and 201. Floor also moves negative coordinates, found left
// of or above the origin, outwards.
void placeAtPhysical(QWidget* window, const QRect& physical) {
    const qreal ratio = ratioOf(window);
    window->setGeometry(QRect(int(std::floor(physical.x() / ratio)), int(std::floor(physical.y() / ratio)),
                              int(std::ceil(physical.width() / ratio)),
                              int(std::ceil(physical.height() / ratio))));
}

IndicatorBorderWindow::IndicatorBorderWindow()
    : QWidget(nullptr, kIndicatorFlags | Qt::WindowTransparentForInput) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setWindowTitle(QString());
}

void IndicatorBorderWindow::place(const MonitorRect& monitor) {
    placeAtPhysical(this, QRect(monitor.left, monitor.top, monitor.width(), monitor.height()));
    // The mask is in logical units, so the thickness is converted back, to no less than 1. It
    // needs the new size and therefore follows the placement.
    const int t = std::max(1, int(std::lround(indicatorBorderThickness(physicalDpi(this)) / ratioOf(this))));
    setMask(indicatorBorderRing(size(), t));
}

void IndicatorBorderWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kOrange); // only the ring is part of the window
}

IndicatorBarWindow::IndicatorBarWindow()
    : QWidget(nullptr, kIndicatorFlags) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Without tracking, moves arrive only while a mouse button is down and hovering would not
    // show.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Velmora"));
    setCursor(Qt::ArrowCursor);
    makeDrawnButtonsAccessible(this);
}

void IndicatorBarWindow::setContent(IndicatorBarContent content) {
    content_ = std::move(content);
    setAccessibleName(content_.title);
    update();
}

void IndicatorBarWindow::setClock(const QString& clock) {
    if (content_.clock == clock)
        return;
    content_.clock = clock;
    update();
}

void IndicatorBarWindow::place(const QRect& physical) {
    placeAtPhysical(this, physical);
    const qreal ratio = ratioOf(this);
    // The outline is built in physical pixels like the painting, then scaled down, since setMask
    // takes logical units.
    const QRegion region = indicatorBarRegion(physical.size(), content_.dpi);
    if (qFuzzyCompare(ratio, 1.0))
        setMask(region);
    else
        setMask(QTransform::fromScale(1 / ratio, 1 / ratio).map(region));
}

void IndicatorBarWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const qreal ratio = ratioOf(this);
    // Cancels the scaling Qt applies, so that one painter unit is one physical pixel.
    p.scale(1 / ratio, 1 / ratio);
    paintIndicatorBar(p, (QSizeF(size()) * ratio).toSize(), content_);
}

int IndicatorBarWindow::buttonAt(const QPointF& logical) const {
    const QPointF physical = logical * ratioOf(this);
    return indicatorButtonAt(content_.buttonRects,
                             QPoint(int(std::floor(physical.x())), int(std::floor(physical.y()))));
}

void IndicatorBarWindow::setHovered(int index) {
    if (content_.hovered == index)
        return;
    content_.hovered = index;
    update();
}

void IndicatorBarWindow::mouseMoveEvent(QMouseEvent* event) {
    setHovered(buttonAt(event->position()));
}

void IndicatorBarWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const int i = buttonAt(event->position());
    if (i >= 0 && i < content_.buttons.size())
        emit buttonClicked(i);
}

int IndicatorBarWindow::drawnButtonCount() const {
    // The same limit as in painting, so assistive technology counts the buttons that are drawn.
    return int(std::min(content_.buttons.size(), content_.buttonRects.size()));
}

QString IndicatorBarWindow::drawnButtonName(int index) const {
    // value() gives an empty label for an index out of range, where at() would assert.
    return content_.buttons.value(index).label;
}

QRect IndicatorBarWindow::drawnButtonRect(int index) const {
    const qreal ratio = ratioOf(this);
    const QRectF physical = content_.buttonRects.value(index);
    // Widened to whole logical pixels, so the reported rectangle covers the drawn button.
    return QRectF(physical.topLeft() / ratio, physical.size() / ratio).toAlignedRect();
}

void IndicatorBarWindow::pressDrawnButton(int index) {
    if (index >= 0 && index < drawnButtonCount())
        emit buttonClicked(index);
}

void IndicatorBarWindow::leaveEvent(QEvent*) {
    // No move event follows once the pointer is outside, so the highlight is cleared here.
    setHovered(-1);
}

} // namespace velmora::host
