#pragma once

// Conversation wallpapers: a colour, and for "hills", "city" and "excel" a scene drawn in code over it.

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

#include <cstdint>

class QPainter;

namespace velmora {

// A small deterministic generator, so that a drawn scene is the same on every paint.
class Stable {
public:
    explicit Stable(std::int64_t seed)
        : seed(seed) {}
    // Advances the seed (seed × 1103515245 + 12345, low 31 bits) and answers a value from a to b.
    double next(double a, double b);
    std::int64_t seed;
};

// A spreadsheet column's letters: 0 → "A", 25 → "Z", 26 → "AA", 27 → "AB".
QString sheetColumnName(int index);

// Whether the id names a drawn scene.
bool isWallpaperScene(const QString& wallpaper);

// Paints the id's scene into (0, 0, size), clipped to it; nothing for an id without a scene or an empty
// size. The spreadsheet's texts come from the current catalogue.
void paintWallpaperScene(QPainter& painter, const QString& wallpaper, QSizeF size);

// The scene of one id at one size, kept as a pixmap until the id, the size, the pixel ratio or (for the
// spreadsheet) the language changes: a scene costs milliseconds to draw, the pixmap a copy.
class WallpaperCache {
public:
    const QPixmap& scene(const QString& wallpaper, QSize size, qreal ratio);

private:
    QString wallpaper_;
    QSize size_;
    qreal ratio_ = 0;
    QString language_;
    QPixmap pixmap_;
};

// Fills the rectangle with the colour and draws the scene of the id over it (taken from the cache), for
// the part `exposed` of a view of `size`.
void paintChatWallpaper(QPainter& painter, WallpaperCache& cache, const QString& wallpaper,
                        const QColor& color, QSize size, const QRect& exposed);

// A box filled with the colour, the id's scene over it and the child, when given, on top.
class ChatWallpaper : public QWidget {
    Q_OBJECT
public:
    ChatWallpaper(QString wallpaper, QColor color, QWidget* child = nullptr, QWidget* parent = nullptr);
    const QString& wallpaper() const { return wallpaper_; }
    const QColor& color() const { return color_; }
    void set(const QString& wallpaper, const QColor& color);
    // Repaints when the language changed since the last paint (the spreadsheet's texts).
    void refreshLanguage();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString wallpaper_;
    QColor color_;
    QString paintedLanguage_;
    WallpaperCache cache_;
};

} // namespace velmora
