/*
 * Lets the user draw over a PNG capture and gives the result back as PNG bytes. Mouse drags reach
 * the editor in surface pixels, are turned into picture pixels by inputScale() and go into one
 * stroke list. The surface paints its preview from that list, scaled back down, and
 * renderCapture() replays it on the full-size picture. Each change of tool, colour, strokes or
 * busy state ends in refresh(), which brings buttons and surface into line. Send and Save both go
 * through render(); Send then accepts the dialog with the result, while Save writes a file and
 * leaves the dialog open.
 */
#include "screens/capture_editor.h"

#include "app_error.h"
#include "app_icons.h"
#include "app_theme.h"
#include "json_kit.h"
#include "l10n.h"
#include "save_file.h"
#include "screens/confirm_dialog.h"
#include "screens/screen_kit.h"
#include "screens/snack_bar_host.h"
#include "spawn.h"

#include <QBuffer>
#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora {

namespace {

// The editor's icons, on the 24-unit square.
const AppIconData kPenIcon{
    {QStringLiteral("M4 20l1-4L16.500 4.500a2.100 2.100 0 013 3L8 19l-4 1z"), QStringLiteral("M14 7l3 3")},
    {}};
const AppIconData kMarkerIcon{{QStringLiteral("M9 11l-5 5v4h4l5-5"),
                               QStringLiteral("M9 11l6.500-6.500a2 2 0 013 0l1 1a2 2 0 010 3L13 15z"),
                               QStringLiteral("M14 20h6")},
                              {}};
const AppIconData kUndo{
    {QStringLiteral("M9 14L4 9l5-5"), QStringLiteral("M4 9h10.500a5.500 5.500 0 010 11H11")}, {}};
const AppIconData kSave{
    {QStringLiteral("M12 4v11M7 10l5 5 5-5"), QStringLiteral("M4 17v1a3 3 0 003 3h10a3 3 0 003-3v-1")}, {}};

constexpr double kHighlighterOpacity = 0.4;
constexpr int kSwatchSize = 26;
constexpr int kSwatchSpace = 3;

// Lays its items out left to right and onto further lines when narrow, each line's items centred
// vertically.
class FlowLayout final : public QLayout {
public:
    FlowLayout(QWidget* parent, int spacing)
        : QLayout(parent)
        , spacing_(spacing) {}
    // The layout owns its items. takeAt(0) shortens the list each time and answers null once it is
    // empty, which ends the loop. The widgets inside the items belong to their parent widget and
    // are not deleted here.
    ~FlowLayout() override {
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }
    void addItem(QLayoutItem* item) override { items_.append(item); }
    int count() const override { return int(items_.size()); }
    // value() answers null for an index past the end, which is how Qt's own layout code finds the
    // end of the items.
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    // The caller owns the item from here on. The range is checked because QList::takeAt() must not
    // be given an index outside the list.
    QLayoutItem* takeAt(int index) override {
        return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run: the lines are broken for this width and measured, but no item is moved.
    int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        place(rect, true);
    }
    QSize sizeHint() const override { return minimumSize(); }
    // The widest and the tallest single item plus the margins, so the bar may shrink until each
    // line holds one item. The real height for a width comes from heightForWidth().
    QSize minimumSize() const override {
        QSize size;
        for (const QLayoutItem* item : items_)
            size = size.expandedTo(item->minimumSize());
        const QMargins m = contentsMargins();
        return size + QSize(m.left() + m.right(), m.top() + m.bottom());
    }

private:
    // Breaks the items into lines, places them if `apply` is set, and answers the height used with
    // both margins. In an area 100 wide with spacing 4, items of 40, 40 and 30 give 40, then 40 +
    // 4 + 40 = 84, then 84 + 4 + 30 = 118, so the third opens a new line. Measuring and placing
    // share this code, so they cannot disagree on the breaks.
    int place(const QRect& rect, bool apply) const {
        const QMargins m = contentsMargins();
        const QRect area = rect.marginsRemoved(m);
        int y = area.y();
        qsizetype lineStart = 0;
        while (lineStart < items_.size()) {
            // One line: as many items as fit (at least one).
            int width = 0;
            int height = 0;
            qsizetype end = lineStart;
            while (end < items_.size()) {
                const QSize hint = items_[end]->sizeHint();
                const int next = width + (end > lineStart ? spacing_ : 0) + hint.width();
                // The first item of a line is taken however wide it is. Otherwise an item wider
                // than the area would leave `end` at `lineStart` and the outer loop would not end.
                if (end > lineStart && next > area.width())
                    break;
                width = next;
                height = std::max(height, hint.height());
                ++end;
            }
            if (apply) {
                int x = area.x();
                for (qsizetype i = lineStart; i < end; ++i) {
                    const QSize hint = items_[i]->sizeHint();
                    items_[i]->setGeometry(QRect(QPoint(x, y + (height - hint.height()) / 2), hint));
                    x += hint.width() + spacing_;
                }
            }
            // Spacing goes between lines only, not below the last.
            y += height + (end < items_.size() ? spacing_ : 0);
            lineStart = end;
        }
        // `y` began below the top margin, so the difference already holds that margin and the
        // lines. With no items the answer is just the two margins.
        return y - rect.y() + m.bottom();
    }

    QList<QLayoutItem*> items_;
    int spacing_;
};

// Fixed space in the tool bar.
QWidget* toolGap(QWidget* parent, int width) {
    auto* space = new QWidget(parent);
    // A widget cannot have a negative size, so a gap smaller than the layout's own spacing becomes
    // 0 wide.
    space->setFixedSize(std::max(width, 0), 1);
    return space;
}

// A tool button: marked selected with a primary background at 14 %.
class ToolButton final : public IconButton {
public:
    using IconButton::IconButton;
    // The button has to be checkable first, as QAbstractButton ignores setChecked() on one that is
    // not.
    void setSelected(bool selected) {
        setCheckable(true);
        setChecked(selected);
        update();
    }

protected:
    void nextCheckState() override {} // the editor says which tool is current
    void paintEvent(QPaintEvent* event) override {
        if (isChecked()) {
            // This painter ends with the block, before the base class paints the icon over the
            // circle: a widget can have only one active painter at a time.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            QColor fill = themeOf(this).scheme.primary;
            fill.setAlphaF(0.14);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawEllipse(QRectF(rect()));
        }
        IconButton::paintEvent(event);
    }
};

// A colour swatch: a 26-pixel circle with 3 pixels of space around it, taking taps inside the circle.
class Swatch final : public QAbstractButton {
public:
    Swatch(QColor color, std::function<void()> onTap, QWidget* parent)
        : QAbstractButton(parent)
        , color_(color) {
        // 26 + 2 × 3 = 32 pixels a side.
        setFixedSize(kSwatchSize + 2 * kSwatchSpace, kSwatchSize + 2 * kSwatchSpace);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        // The name carries the colour without its `#`, in capitals: the red swatch is
        // `swatchE53935`.
        setObjectName(QStringLiteral("swatch") + color.name(QColor::HexRgb).mid(1).toUpper());
        connect(this, &QAbstractButton::clicked, this, [fn = std::move(onTap)] { fn(); });
    }
    QColor color() const { return color_; }

protected:
    // A click does not change the mark itself. The editor's refresh() sets it by comparing
    // colours, so clicking the current swatch leaves it marked.
    void nextCheckState() override {}
    // Measured from the centre (16, 16) with a radius of 13. A press at (3, 3) is about 18.4 away
    // and is not taken, though it lies within the widget's square.
    bool hitButton(const QPoint& pos) const override {
        const QPointF d = QPointF(pos) - QRectF(rect()).center();
        return std::hypot(d.x(), d.y()) <= kSwatchSize / 2.0;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal border = isChecked() ? 3 : 1;
        const QRectF circle(kSwatchSpace, kSwatchSpace, kSwatchSize, kSwatchSize);
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        p.drawEllipse(circle);
        p.setPen(QPen(captureSwatchBorder(themeOf(this), isChecked()), border));
        p.setBrush(Qt::NoBrush);
        // A pen draws half its width on each side of the line, so the circle is drawn in by that
        // half. A border of 3 moves it 1.5 inwards and the ring stays within the 26 pixels.
        p.drawEllipse(circle.adjusted(border / 2, border / 2, -border / 2, -border / 2));
    }

private:
    QColor color_;
};

} // namespace

QColor captureSwatchBorder(const AppTheme& theme, bool current) {
    // The outline colour, not the fainter outline-variant: a swatch as dark or as light as the dialog (the
    // near black on the dark theme, the white on the light one) shows its circle only by its outline.
    return current ? theme.scheme.primary : theme.scheme.outline;
}

// ---- Strokes

QPen CaptureStroke::paint() const {
    QColor c = color;
    if (tool == CaptureTool::highlighter)
        c.setAlphaF(kHighlighterOpacity);
    // The width is in picture pixels; the preview's painter scales it down with the points. The
    // cap also shapes the dot that paintOn() draws for a single point.
    QPen pen(c, width, Qt::SolidLine, tool == CaptureTool::pen ? Qt::RoundCap : Qt::SquareCap, Qt::RoundJoin);
    return pen;
}

void CaptureStroke::paintOn(QPainter& painter) const {
    if (points.isEmpty())
        return;
    // Saved and restored so that pen, brush and render hints do not leak into the next stroke or
    // the caller's painting.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(paint());
    painter.setBrush(Qt::NoBrush);
    if (points.size() == 1) {
        // A path with a start point and no line would draw nothing, so a click without a drag
        // needs a dot of its own.
        painter.drawPoint(points.first());
    } else {
        // One path: Qt fills a stroke's outline once, so the stroke's own crossings keep one shade.
        QPainterPath path(points.first());
        for (qsizetype i = 1; i < points.size(); ++i)
            path.lineTo(points[i]);
        painter.drawPath(path);
    }
    painter.restore();
}

// Keeps a pointer to the list, not a copy, so the list must outlive the result. The counts are
// taken now, because the list itself will have changed by the next comparison.
StrokesPainter StrokesPainter::of(const QList<CaptureStroke>& strokes, double scale) {
    qsizetype points = 0;
    for (const CaptureStroke& s : strokes)
        points += s.points.size();
    return StrokesPainter{&strokes, scale, points, strokes.size()};
}

// startStroke() raises both counts, extendStroke() only the points, and undo() lowers both. Each
// of them calls refresh() at once, so a rise and a fall cannot cancel out between two comparisons.
// The scale differs once the surface has another width.
bool StrokesPainter::shouldRepaint(const StrokesPainter& old) const {
    return pointCount != old.pointCount || scale != old.scale || strokeCount != old.strokeCount;
}

void StrokesPainter::paint(QPainter& painter, const QSizeF& size) const {
    // A default-made painter has no list, as the surface's `last_` before its first painting.
    if (!strokes)
        return;
    painter.save();
    // The clip is set in display pixels and so must come before the scaling. At scale 0.5 a clip
    // 800 wide set afterwards would cover only 400 pixels of the surface.
    painter.setClipRect(QRectF(QPointF(0, 0), size));
    painter.scale(scale, scale);
    for (const CaptureStroke& stroke : *strokes)
        stroke.paintOn(painter);
    painter.restore();
}

// ---- Pictures

std::optional<QSizeF> pngSize(const QByteArray& bytes) {
    static constexpr unsigned char kSignature[] = {0x89, 0x50, 0x4E, 0x47};
    if (bytes.size() < 24 || std::memcmp(bytes.constData(), kSignature, 4) != 0)
        return std::nullopt;
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    // PNG numbers are big-endian whatever the machine's order: the bytes 00 00 07 80 give 1920.
    const quint32 width = qFromBigEndian<quint32>(data + 16);
    const quint32 height = qFromBigEndian<quint32>(data + 20);
    // A zero side has no proportions to show or scale by.
    if (width == 0 || height == 0)
        return std::nullopt;
    return QSizeF(double(width), double(height));
}

QImage decodeCapture(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // The picture stays in its stored orientation, so its sides agree with the header's width and
    // height that the strokes are scaled by.
    reader.setAutoTransform(false);
    // Qt refuses pictures above its allocation limit (128 MB by default); a capture of several large monitors
    // can need more, so this decode may take what the picture's own size needs, up to what a QImage can hold.
    const int before = QImageReader::allocationLimit();
    // Asked before read(), as the limit must be raised before memory for the pixels is taken.
    const QSize size = reader.size();
    if (size.isValid()) {
        const double megabytes = double(size.width()) * size.height() * 4 / (1024.0 * 1024.0);
        // Four bytes a pixel, rounded up, with one megabyte to spare: 15360 × 4320 needs 253.125
        // MB, so the limit becomes 255. The cap also keeps the conversion to int in range for
        // absurd header sizes.
        const int needed = int(std::min(std::ceil(megabytes) + 1, 2047.0));
        // A limit of 0 means that there is none; setting a number then would tighten it. A larger
        // limit already in force is left alone too.
        if (before > 0 && needed > before)
            QImageReader::setAllocationLimit(needed);
    }
    QImage image = reader.read();
    // The limit holds for the whole process, so it is put back whether the read succeeded or not,
    // and other pictures keep the usual one.
    QImageReader::setAllocationLimit(before);
    return image;
}

// Failures are thrown and not answered as empty bytes, so that render() can tell them from a
// picture, show a notice and keep the dialog open.
QByteArray renderCapture(const QByteArray& bytes, const QList<CaptureStroke>& strokes) {
    if (strokes.isEmpty())
        return bytes;
    QImage picture = decodeCapture(bytes);
    if (picture.isNull())
        throw FormatException(QStringLiteral("the capture could not be decoded"));
    // A picture may decode to a format QPainter cannot draw on, such as one with a palette, so it
    // is copied onto an image that can be painted. The alpha channel keeps transparent parts
    // transparent.
    QImage image(picture.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the image is saved.
        QPainter painter(&image);
        painter.drawImage(QPoint(0, 0), picture);
        picture = QImage(); // released before the encoding needs its memory
        // In the order they were drawn, so later strokes lie over earlier ones. No scaling is
        // needed, as the strokes are already in picture pixels.
        for (const CaptureStroke& stroke : strokes)
            stroke.paintOn(painter);
    }
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!image.save(&out, "PNG"))
        throw FormatException(QStringLiteral("the drawing could not be encoded"));
    return png;
}

// ---- The surface

class CaptureSurface final : public QWidget {
public:
    CaptureSurface(CaptureEditor* editor, QWidget* parent)
        : QWidget(parent)
        , editor_(editor) {
        setObjectName(QStringLiteral("captureSurface"));
        setCursor(Qt::CrossCursor);
        setAccessibleName(L10n::current().captureEditTitle());
        // Runs while the editor's own constructor is still at work, so it may use only what is
        // already set there; `bytes_` comes from the initialiser list. The picture is decoded once
        // and kept for each later painting.
        const QImage image = decodeCapture(editor->bytes());
        if (!image.isNull())
            picture_ = QPixmap::fromImage(image);
    }
    // Called by the editor after each change. `last_` is brought up to date at once, so further
    // calls without a change ask for no second repaint.
    void refresh() {
        const StrokesPainter next = painter();
        if (next.shouldRepaint(last_))
            update();
        last_ = next;
    }
    StrokesPainter painter() const {
        // The inverse of the input scale: a picture 1920 wide on a surface 960 wide has an input
        // scale of 2 and is painted at 0.5.
        return StrokesPainter::of(editor_->strokes(), 1 / editor_->inputScale());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (!picture_.isNull())
            p.drawPixmap(QRectF(rect()), picture_, QRectF(picture_.rect()));
        // Taken anew here because Qt also repaints by itself, for instance after a resize, when
        // the scale has changed without a refresh().
        last_ = painter();
        last_.paint(p, QSizeF(size()));
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton)
            editor_->startStroke(event->position());
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // A move event has no button of its own, so the held ones are asked. Qt keeps sending
        // moves to the pressed widget outside its edges too; such points are stored and clipped
        // when painted.
        if (event->buttons() & Qt::LeftButton)
            editor_->extendStroke(event->position());
    }

private:
    CaptureEditor* editor_;
    QPixmap picture_;
    StrokesPainter last_;
};

namespace {

// Holds the surface at the picture's proportions, as large as the space allows, centred.
class SurfaceHolder final : public QWidget {
public:
    SurfaceHolder(QSizeF aspect, QWidget* parent)
        : QWidget(parent)
        , aspect_(aspect) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setMinimumSize(40, 40);
    }
    void setSurface(QWidget* surface) { surface_ = surface; }

protected:
    // A 1920 × 1080 picture in a space of 800 × 600 becomes 800 × 450 at (0, 75). Rounding down
    // keeps it inside the space, and the minimum of 1 keeps a width for inputScale() to divide by.
    void resizeEvent(QResizeEvent*) override {
        if (!surface_)
            return;
        const QSizeF fitted = aspect_.scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QSize whole(std::max(1, int(std::floor(fitted.width()))),
                          std::max(1, int(std::floor(fitted.height()))));
        surface_->setGeometry(
            QRect(QPoint((width() - whole.width()) / 2, (height() - whole.height()) / 2), whole));
    }

private:
    QSizeF aspect_;
    QWidget* surface_ = nullptr;
};

} // namespace

// ---- The editor

CaptureEditor::CaptureEditor(QByteArray bytes, QString name, QWidget* parent)
    : QDialog(parent)
    , bytes_(std::move(bytes))
    , name_(std::move(name))
    , size_(pngSize(bytes_).value_or(QSizeF(1, 1))) {
    // `size_` is read from the member `bytes_`, since the parameter has been moved from; this
    // relies on `bytes_` being declared before `size_`.
    const AppLocalizations& l = L10n::current();
    setObjectName(QStringLiteral("captureEditor"));
    setWindowTitle(l.captureEditTitle());
    setAccessibleName(l.captureEditTitle());
    // Lets the dialog itself hold the keyboard focus, which showEvent() gives it.
    setFocusPolicy(Qt::StrongFocus);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The tool bar with the title is the dialog's title bar: it moves the dialog.
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("captureBar"));
    useOwnTitleBar(this, bar);
    auto* flow = new FlowLayout(bar, 4);
    flow->setContentsMargins(16, 10, 10, 6);
    auto* title = new QLabel(l.captureEditTitle(), bar);
    title->setObjectName(QStringLiteral("captureTitle"));
    title->setTextFormat(Qt::PlainText);
    setRoleFont(title, TextRole::titleMedium);
    title_ = title;
    flow->addWidget(title);
    // The layout adds its spacing of 4 on both sides of the gap, so the widget is the wanted
    // distance less 8: a distance of 10 needs 2, and one of 8 needs 0.
    flow->addWidget(toolGap(bar, 10 - 2 * 4));
    auto* pen = new ToolButton(
        l.capturePen(), kPenIcon, 20, [this] { setTool(CaptureTool::pen); }, bar);
    pen->setObjectName(QStringLiteral("captureToolPen"));
    penButton_ = pen;
    flow->addWidget(pen);
    auto* marker = new ToolButton(
        l.captureHighlighter(), kMarkerIcon, 20, [this] { setTool(CaptureTool::highlighter); }, bar);
    marker->setObjectName(QStringLiteral("captureToolHighlighter"));
    highlighterButton_ = marker;
    flow->addWidget(marker);
    flow->addWidget(toolGap(bar, 8 - 2 * 4));
    // refresh() casts each entry of `swatches_` to Swatch, so nothing else may be added to that
    // list.
    for (const QRgb rgb : kCaptureSwatches) {
        const QColor c = QColor::fromRgba(rgb);
        auto* swatch = new Swatch(
            c, [this, c] { setColor(c); }, bar);
        swatch->setAccessibleName(l.captureColor());
        swatches_.append(swatch);
        flow->addWidget(swatch);
    }
    flow->addWidget(toolGap(bar, 8 - 2 * 4));
    undoButton_ = new IconButton(
        l.captureUndo(), kUndo, 20, [this] { undo(); }, bar);
    undoButton_->setObjectName(QStringLiteral("captureUndo"));
    flow->addWidget(undoButton_);
    clearButton_ = flatButton(bar, QStringLiteral("captureClear"), l.captureClearDrawing());
    connect(clearButton_, &QPushButton::clicked, this, [this] { clearDrawing(); });
    flow->addWidget(clearButton_);
    column->addWidget(bar);

    auto* holder = new SurfaceHolder(size_, this);
    surface_ = new CaptureSurface(this, holder);
    holder->setSurface(surface_);
    auto* surfaceRow = new QHBoxLayout;
    surfaceRow->setContentsMargins(16, 0, 16, 0);
    surfaceRow->addWidget(holder);
    column->addLayout(surfaceRow, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 10, 16, 14);
    buttons->setSpacing(0);
    saveButton_ = iconTextButton(this, QStringLiteral("captureSave"), kSave, true);
    saveButton_->setText(l.save());
    connect(saveButton_, &QPushButton::clicked, this,
            [this] { spawn(save(), QStringLiteral("capture save")); });
    buttons->addWidget(saveButton_);
    buttons->addStretch(1);
    cancelButton_ = flatButton(this, QStringLiteral("captureCancel"), l.cancel());
    // Leaves `result_` empty, which is how a cancelled dialog differs from a sent one.
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancelButton_);
    buttons->addSpacing(6);
    sendButton_ = filledButton(this, QStringLiteral("captureSend"));
    sendButton_->setText(l.send());
    connect(sendButton_, &QPushButton::clicked, this,
            [this] { spawn(send(), QStringLiteral("capture send")); });
    buttons->addWidget(sendButton_);
    column->addLayout(buttons);

    // Has to come last, as it touches the buttons, the swatches and the surface without checking
    // for null.
    refresh();
}

CaptureEditor::~CaptureEditor() = default;

QCoro::Task<std::optional<QByteArray>> CaptureEditor::edit(QWidget* parent, QByteArray bytes, QString name) {
    auto* editor = new CaptureEditor(std::move(bytes), std::move(name), parent ? parent->window() : nullptr);
    // The lambda reads what send() stored just before accept(). A dialog closed in another way has
    // no result, for which it gives an empty array.
    QCoro::Task<std::optional<QByteArray>> editing =
        dialogResult<QByteArray>(editor, [](CaptureEditor& e) { return e.result().value_or(QByteArray()); });
    co_return co_await std::move(editing);
}

QWidget* CaptureEditor::surface() const {
    return surface_;
}

// Width alone is enough, as the surface keeps the picture's proportions: 2560 shown at 1280 gives
// 2. Without a surface or a width it answers 1, so there is no division by zero here or in the
// surface's inverse.
double CaptureEditor::inputScale() const {
    const int shown = surface_ ? surface_->width() : 0;
    return shown > 0 ? size_.width() / shown : 1.0;
}

void CaptureEditor::setTool(CaptureTool tool) {
    tool_ = tool;
    refresh();
}

void CaptureEditor::setColor(QColor color) {
    color_ = color;
    refresh();
}

void CaptureEditor::undo() {
    if (strokes_.isEmpty())
        return;
    strokes_.removeLast();
    refresh();
}

void CaptureEditor::clearDrawing() {
    strokes_.clear();
    refresh();
}

// Tool, colour and width are fixed in the stroke here, so later choices do not alter it. At a
// scale of 2 the pen is 4 × 2 = 8 picture pixels wide, which shows as 4 on the surface.
void CaptureEditor::startStroke(QPointF surfacePoint) {
    const double scale = inputScale();
    const double width = (tool_ == CaptureTool::highlighter ? kHighlighterWidth : kPenWidth) * scale;
    strokes_.append(CaptureStroke(tool_, color_, surfacePoint * scale, width));
    refresh();
}

void CaptureEditor::extendStroke(QPointF surfacePoint) {
    // last() must not be called on an empty list, and a drag can go on after the drawing was
    // cleared.
    if (strokes_.isEmpty())
        return;
    strokes_.last().points.append(surfacePoint * inputScale());
    refresh();
}

// The buttons are kept as IconButton and QWidget because ToolButton and Swatch are local to this
// source; the casts hold as the constructor made them so.
void CaptureEditor::refresh() {
    static_cast<ToolButton*>(penButton_)->setSelected(tool_ == CaptureTool::pen);
    static_cast<ToolButton*>(highlighterButton_)->setSelected(tool_ == CaptureTool::highlighter);
    for (QWidget* w : swatches_) {
        auto* swatch = static_cast<Swatch*>(w);
        // Compared as plain RGBA numbers, so it does not matter how either QColor was made.
        swatch->setChecked(swatch->color().rgba() == color_.rgba());
        swatch->update();
    }
    const bool drawn = !strokes_.isEmpty();
    undoButton_->setEnabled(drawn);
    clearButton_->setEnabled(drawn);
    saveButton_->setEnabled(!busy_);
    cancelButton_->setEnabled(!busy_);
    sendButton_->setEnabled(!busy_);
    surface_->refresh();
}

QCoro::Task<std::optional<QByteArray>> CaptureEditor::render() {
    QPointer<CaptureEditor> self(this);
    busy_ = true;
    refresh();
    // Copies, so that strokes added during the wait stay out of this picture and the data remains
    // valid if the editor is deleted meanwhile.
    const QByteArray bytes = bytes_;
    const QList<CaptureStroke> strokes = strokes_;
    // One turn of the event loop first, so the disabled buttons show while the picture is drawn.
    const std::chrono::milliseconds noDelay{0};
    QCoro::Task<> turning = QCoro::sleepFor(noDelay);
    co_await std::move(turning);
    try {
        QByteArray png = renderCapture(bytes, strokes);
        // Past the wait the editor is reached only through `self`. Success and failure both clear
        // `busy_`, without which the buttons would stay disabled.
        if (self) {
            self->busy_ = false;
            self->refresh();
        }
        co_return png;
    } catch (...) {
        qWarning().noquote() << QStringLiteral("capture not drawn: ") +
                                    exceptionTypeName(std::current_exception());
    }
    if (self) {
        SnackBarHost::show(self, L10n::current().captureEditFailed());
        self->busy_ = false;
        self->refresh();
    }
    co_return std::nullopt;
}

QCoro::Task<> CaptureEditor::send() {
    QPointer<CaptureEditor> self(this);
    QCoro::Task<std::optional<QByteArray>> rendering = render();
    std::optional<QByteArray> png = co_await std::move(rendering);
    // After a failure the dialog stays open with its strokes, so the user can try again.
    if (!png || !self)
        co_return;
    // Must be set before accept(), as edit() reads the result once the dialog has finished.
    self->result_ = std::move(*png);
    self->accept();
}

QCoro::Task<> CaptureEditor::save() {
    // The host and the name are fetched before the first wait, while the editor surely exists.
    // Nothing after it uses the editor, so a picture already drawn is still saved when the dialog
    // has closed.
    QPointer<SnackBarHost> host = SnackBarHost::of(this);
    const QString name = name_;
    QCoro::Task<std::optional<QByteArray>> rendering = render();
    const std::optional<QByteArray> png = co_await std::move(rendering);
    if (!png)
        co_return;
    QCoro::Task<bool> saving = saveDownloadedFile(name, *png);
    const bool saved = co_await std::move(saving);
    if (saved && host)
        host->showBar(L10n::current().fileSaved(name));
}

// Undo needs Ctrl+Z exactly: Ctrl+Shift+Z falls through, while the keypad flag is ignored. Other
// keys go on to QDialog, which closes on Escape.
void CaptureEditor::keyPressEvent(QKeyEvent* event) {
    // Held down, the key repeats and undoes one stroke per repeat.
    if (event->key() == Qt::Key_Z && (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
        undo();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CaptureEditor::showEvent(QShowEvent* event) {
    fitToWindow();
    QDialog::showEvent(event);
    // The dialog takes the focus itself, so no button starts out focused and key presses come
    // straight to keyPressEvent().
    setFocus(Qt::OtherFocusReason);
}

// Covers the parent's window but for a margin of 24: a window at (100, 100) of 1000 × 800 gives
// (124, 124) and 952 × 752.
void CaptureEditor::fitToWindow() {
    QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
    if (!over)
        return;
    const QRect area =
        over->geometry().adjusted(kWindowMargin, kWindowMargin, -kWindowMargin, -kWindowMargin);
    // A window 48 pixels or less in width or height leaves no area, and the dialog then keeps its
    // own size.
    if (area.isValid())
        setGeometry(area);
}

} // namespace velmora
