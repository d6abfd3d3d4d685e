#pragma once

// The capture editor: a modal dialog that draws pen and highlighter strokes over a screen capture before
// it is sent or saved. Strokes are kept in the picture's own pixels, so the result has the capture's full
// resolution whatever size the dialog has.

#include <QByteArray>
#include <QColor>
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <array>
#include <optional>

class QImage;
class QPainter;
class QPen;
class QPushButton;

namespace velmora {

struct AppTheme;
class IconButton;

enum class CaptureTool { pen, highlighter };

// One stroke, in picture pixels; `points` starts where the drag began.
struct CaptureStroke {
    CaptureStroke(CaptureTool tool, QColor color, QPointF first, double width)
        : tool(tool)
        , color(color)
        , width(width)
        , points{first} {}

    CaptureTool tool;
    QColor color; // the chosen colour; the highlighter's transparency is applied when painting
    double width;
    QList<QPointF> points;

    // A new pen each time: the pen's own colour with round ends, the highlighter's at 40 % with square ends.
    QPen paint() const;
    // Draws the stroke in picture pixel coordinates: one point as a dot (round or square), else one path,
    // so crossings of a highlighter stroke do not darken.
    void paintOn(QPainter& painter) const;
};

// The swatches in their order (red first, the default) and the stroke widths in display pixels.
inline constexpr std::array<QRgb, 6> kCaptureSwatches{0xFFE53935, 0xFFFFD600, 0xFF43A047,
                                                      0xFF1E88E5, 0xFF212121, 0xFFFFFFFF};
// The edge of a swatch: the primary colour around the current one, else one that sets every swatch off
// from the dialog.
QColor captureSwatchBorder(const AppTheme& theme, bool current);
inline constexpr double kPenWidth = 4;
inline constexpr double kHighlighterWidth = 18;

// The picture with the strokes drawn on it at its full size, as PNG. With no strokes the bytes come back
// untouched, without being decoded. Throws when the picture cannot be decoded or encoded.
QByteArray renderCapture(const QByteArray& bytes, const QList<CaptureStroke>& strokes);

// The width and height in a PNG header; none without the PNG signature, for fewer than 24 bytes, or when
// either is zero.
std::optional<QSizeF> pngSize(const QByteArray& bytes);

// Decodes a capture at full size, allowing as much memory as its size needs (several large monitors make
// pictures above Qt's usual limit). A null image when it cannot be decoded.
QImage decodeCapture(const QByteArray& bytes);

// What the surface paints with and whether a new painting differs from the last: the stroke list is shared
// and changed in place, so the count of its points tells a change.
struct StrokesPainter {
    const QList<CaptureStroke>* strokes = nullptr;
    double scale = 1; // display pixels per picture pixel
    qsizetype pointCount = 0;
    qsizetype strokeCount = 0;

    static StrokesPainter of(const QList<CaptureStroke>& strokes, double scale);
    bool shouldRepaint(const StrokesPainter& old) const;
    void paint(QPainter& painter, const QSizeF& size) const;
};

class CaptureSurface;

class CaptureEditor : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWindowMargin = 24;

    CaptureEditor(QByteArray bytes, QString name, QWidget* parent = nullptr);
    ~CaptureEditor() override;

    // Opens the editor over `parent`'s window and answers the PNG bytes to send, or none when closed.
    static QCoro::Task<std::optional<QByteArray>> edit(QWidget* parent, QByteArray bytes, QString name);

    const QByteArray& bytes() const { return bytes_; }
    const QString& name() const { return name_; }
    const QList<CaptureStroke>& strokes() const { return strokes_; }
    CaptureTool tool() const { return tool_; }
    QColor color() const { return color_; }
    bool busy() const { return busy_; }
    // The picture's size in pixels: from its header, 1 × 1 when that tells none.
    QSizeF pictureSize() const { return size_; }
    // The answer of Send; none until then.
    const std::optional<QByteArray>& result() const { return result_; }

    void setTool(CaptureTool tool);
    void setColor(QColor color);
    void undo();
    void clearDrawing();
    // A drag on the surface, in surface coordinates.
    void startStroke(QPointF surfacePoint);
    void extendStroke(QPointF surfacePoint);
    // Picture pixels per display pixel of the surface.
    double inputScale() const;

    QCoro::Task<std::optional<QByteArray>> render();
    QCoro::Task<> send();
    QCoro::Task<> save();

    // The drawing surface, sized to the picture's proportions.
    QWidget* surface() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void fitToWindow();

    QByteArray bytes_;
    QString name_;
    QList<CaptureStroke> strokes_;
    CaptureTool tool_ = CaptureTool::pen;
    QColor color_ = QColor::fromRgba(kCaptureSwatches[0]);
    bool busy_ = false;
    QSizeF size_;
    std::optional<QByteArray> result_;

    QWidget* title_ = nullptr;
    IconButton* penButton_ = nullptr;
    IconButton* highlighterButton_ = nullptr;
    QList<QWidget*> swatches_;
    IconButton* undoButton_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    CaptureSurface* surface_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* sendButton_ = nullptr;
};

} // namespace velmora
