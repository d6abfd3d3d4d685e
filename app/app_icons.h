#pragma once

// Interface icons as short vector paths on a 24-unit square: no icon font, no icon pictures. An icon is a
// constant AppIconData used by name (icons::close, icons::search, ...); AppIcon shows one in a colour and
// paintIcon draws one into any painter.

#include "json_kit.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPainterPath>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QMenu;
class QMouseEvent;
class QPainter;

namespace velmora {

// A path text the reader does not accept: an unknown command letter, a sign without digits or a number
// missing at the end. `position` is the index in `text` where reading stopped.
class IconPathException : public FormatException {
public:
    IconPathException(QString reason, QString text, qsizetype position);
    QString typeName() const override { return QStringLiteral("FormatException"); }
    const QString& reason() const { return reason_; }
    const QString& text() const { return text_; }
    qsizetype position() const { return position_; }

private:
    QString reason_;
    QString text_;
    qsizetype position_;
};

// Reads one path text (moves, lines, cubic curves, arcs and closes of the SVG path syntax, without
// exponents and quadratic curves) into a path. Throws IconPathException.
QPainterPath parseIconPath(const QString& text);

// parseIconPath through a process-wide cache: each distinct text is read once.
const QPainterPath& cachedIconPath(const QString& text);
// How many texts the cache has read so far (for tests of the once-per-text rule).
qsizetype iconPathReads();

// An icon: paths drawn as 1.9-unit round strokes and paths filled (non-zero), on a 24 × 24 square.
struct AppIconData {
    QStringList strokes;
    QStringList fills;
    bool operator==(const AppIconData&) const = default;
};

// Stroke width of every icon, in units of its 24-unit square.
inline constexpr qreal kIconStrokeWidth = 1.9;

// Draws `icon` at `size` pixels centred in `area`: fills first, then strokes, anti-aliased.
void paintIcon(QPainter& painter, const AppIconData& icon, const QRectF& area, qreal size,
               const QColor& color);

// A square view showing one icon. Size: `size`, else 24. Colour: `color`, else the palette's text colour
// (the surrounding icon colour), else black.
class AppIcon : public QWidget {
    Q_OBJECT
public:
    explicit AppIcon(AppIconData icon = {}, std::optional<qreal> size = std::nullopt,
                     std::optional<QColor> color = std::nullopt, QWidget* parent = nullptr);

    const AppIconData& icon() const { return icon_; }
    void setIcon(const AppIconData& icon);
    qreal iconSize() const { return size_.value_or(24.0); }
    void setIconSize(std::optional<qreal> size);
    QColor resolvedColor() const;
    void setColor(std::optional<QColor> color);
    // Rotation of the icon in whole turns (0.125 = 45°), about its centre.
    qreal turns() const { return turns_; }
    void setTurns(qreal turns);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppIconData icon_;
    std::optional<qreal> size_;
    std::optional<QColor> color_;
    qreal turns_ = 0;
};

// ---- Logo and wordmark ------------------------------------------------------------------------------------

// The product logo on a 100-unit square scaled to `size`.
void paintAppLogo(QPainter& painter, const QRectF& square);
class AppLogo : public QWidget {
    Q_OBJECT
public:
    explicit AppLogo(qreal size, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal size_;
};

// The logo at `height`, a gap of 0.3 × height and "Velmora" at 0.8 × height, weight 700; in 0xFF1B4FA3 in
// the light theme and on-surface in the dark theme; scaled down to fit the space it gets.
void paintAppWordmark(QPainter& painter, const QRectF& area, qreal height, const QColor& textColor,
                      const QFont& baseFont);
// The wordmark's width at `height` before any scaling down.
qreal appWordmarkWidth(qreal height, const QFont& baseFont);

// The program's 63 interface icons.
namespace icons {
extern const AppIconData pen, copy, reply, forward, emoji, undo, minus, square, close, search, groupFilled,
    bell, crown, more, chevronLeft, personOff, person, megaphone, chevronRight, file, camera, people,
    cornerDownRight, bookmark, download, alert, edit, notes, save, leave, chat, chatFilled, company, idCard,
    settings, pin, bellOff, newWindow, globe, mail, monitor, check, lock, key, refresh, keyboard, personAdd,
    upload, chevronUp, chevronDown, plus, attach, image, capture, mic, mention, chart, arrowUp, game,
    arrowDown, video, pause, play;

// Every icon with its name, in the order above.
const QList<std::pair<QString, const AppIconData*>>& all();
// The icon of a name; nullptr for an unknown one.
const AppIconData* named(const QString& name);
} // namespace icons

} // namespace velmora
