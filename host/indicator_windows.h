#pragma once

#include "drawn_buttons.h"
#include "remote_input.h"

#include <QFont>
#include <QList>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QWidget>

class QPainter;

namespace velmora::host {

struct IndicatorButton {
    QString id;    // compared and returned as it came
    QString label; // shown as plain text
    bool operator==(const IndicatorButton&) const = default;
};

// A length of n pixels at 96 DPI at the given DPI, rounded to the nearest pixel.
int indicatorScaled(int n, int dpi);

// The bar's font at the DPI: pixel size 14 at 96 DPI, semi-bold.
QFont indicatorFont(int dpi);

// The elapsed time beside the title: "mm:ss" below an hour, then "h:mm:ss"; a start in the future counts 0.
QString indicatorClock(qint64 nowMs, qint64 startedAtMs);

// Where the bar and its buttons go on a monitor, in physical pixels. titleWidth is the width of the title
// followed by "  00:00:00"; labelWidths are the buttons' label widths, in order.
struct IndicatorLayout {
    QRect bar;                // virtual-screen pixels
    QList<QRect> buttonRects; // bar pixels
};
IndicatorLayout layoutIndicator(const MonitorRect& monitor, int dpi, int titleWidth,
                                const QList<int>& labelWidths);

// The index of the first button whose rectangle holds the point, else -1.
int indicatorButtonAt(const QList<QRect>& rects, QPoint point);

// What the bar shows.
struct IndicatorBarContent {
    QString title;
    QString clock;
    QList<IndicatorButton> buttons;
    QList<QRect> buttonRects;
    int hovered = -1;
    int dpi = 96;
};

// Draws the bar into a painter whose units are physical pixels, over a client of the given size.
void paintIndicatorBar(QPainter& painter, QSize size, const IndicatorBarContent& content);

// The frame around the shared monitor: its thickness and the ring it covers (the rest is not part of the
// window, so no compositor is needed for the hole).
int indicatorBorderThickness(int dpi);
QRegion indicatorBorderRing(QSize size, int thickness);
// The bar's rounded outline.
QRegion indicatorBarRegion(QSize size, int dpi);

// The DPI of the screen a window is on, in physical pixels per inch.
int physicalDpi(const QWidget* window);
// Places a window at a rectangle given in physical pixels.
void placeAtPhysical(QWidget* window, const QRect& physical);

// The orange frame: on top, never focused, and every click goes through to the windows below.
class IndicatorBorderWindow final : public QWidget {
    Q_OBJECT
public:
    IndicatorBorderWindow();
    void place(const MonitorRect& monitor);

protected:
    void paintEvent(QPaintEvent*) override;
};

// The dark bar with the dot, the title and clock, and the buttons. It never takes the focus; assistive
// technology reads it as a tool bar named as its title, with its buttons.
class IndicatorBarWindow final : public QWidget, public DrawnButtons {
    Q_OBJECT
public:
    IndicatorBarWindow();

    const IndicatorBarContent& content() const { return content_; }
    void setContent(IndicatorBarContent content);
    void setClock(const QString& clock);
    void place(const QRect& physical);

    int drawnButtonCount() const override;
    QString drawnButtonName(int index) const override;
    QRect drawnButtonRect(int index) const override;
    void pressDrawnButton(int index) override;

signals:
    // A left click released over a button: its index.
    void buttonClicked(int index);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent*) override;

private:
    int buttonAt(const QPointF& logical) const;
    void setHovered(int index);

    IndicatorBarContent content_;
};

} // namespace velmora::host
