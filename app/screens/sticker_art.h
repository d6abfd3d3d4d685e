#pragma once

// The drawn stickers' vocabulary and painter: characters, poses, motions and the drawing primitives. A
// frame is a pure function of (character, pose, animation value, size), drawn into any QPainter in a
// 100 × 100 design box scaled to the size. Angles are radians and turn the x axis towards the y axis
// (clockwise on screen), as QPainter::rotate does once converted to degrees.

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>

class QPainter;

namespace velmora::stickers {

enum class Who { kim, newbie, boss, penguin, dust };
enum class Eyes { round, sparkle, happy, closed, heart, wide, tearful, sleepy, half, tired, cross, side };
enum class Mouth { smile, grin, open, flat, wavy, frown, small };
enum class Prop {
    none,
    check,
    thumb,
    fist,
    hand,
    heart,
    hearts,
    stars,
    confetti,
    sweat,
    tears,
    exclaim,
    question,
    zzz,
    laptop,
    coffee,
    paper,
    bag,
    money,
    sun,
    rain,
    bubble,
};
enum class Move { hop, bigHop, nod, bow, lean, sway, shake, startle, tilt, sink, bob };

// One pose. Poses are constants compared by identity.
struct Pose {
    QString name;
    Eyes eyes;
    Mouth mouth;
    Prop prop;
    Move move;
    bool blush;
    QString label; // the speech bubble's text; empty without one
};

// The pose constants of a pack's character, in display order (twelve per pack).
const QList<const Pose*>& posesOf(Who who);

// Palette. Every drawing is outlined in kInk.
inline constexpr QRgb kInk = 0xFF3B302C;
inline constexpr QRgb kYellow = 0xFFF5B83D;
inline constexpr QRgb kRed = 0xFFE5484D;
inline constexpr QRgb kBlue = 0xFF4F9CF9;
inline constexpr QRgb kGreen = 0xFF3FB27F;
inline constexpr QRgb kGrey = 0xFF9AA3AD;
inline constexpr QRgb kWhite = 0xFFFFFFFF;
inline constexpr QRgb kSkin = 0xFFF6D2B8;

QRgb furOf(Who who);
QRgb shirtOf(Who who);
QRgb trousersOf(Who who); // 0 for characters without trousers
QRgb hairOf(Who who);     // 0 for characters without hair
QRgb tieOf(Who who);      // 0 for characters without a tie
QRgb lidOf(Who who);
QRgb patchOf(Who who); // the face patch and belly of penguin, the palm patch of dust; 0 for the others

// Time, from the animation value v (cycles).
qreal cycleT(qreal v);                  // v modulo 1
qreal wave(qreal v, qreal phase = 0);   // sin(2π(t + phase))
qreal hop(qreal v);                     // |wave|
inline constexpr qreal kCycleMs = 1600; // one cycle of the drawing

// The motion of a move at an animation value.
struct Motion {
    qreal bodyAngle = 0;
    QPointF bodyShift;
    qreal headDrop = 0; // positive moves the head down
    qreal headAngle = 0;
    bool operator==(const Motion&) const = default;
};
Motion motionFor(Move move, qreal v);

inline constexpr QPointF kBodyPivot{50, 92};
inline constexpr QPointF kHeadPivot{50, 64};

// Runs `draw` in a frame turned by `angle` and scaled by `scale` about `pivot`, then moved by `shift`.
void moved(QPainter& p, QPointF pivot, const std::function<void()>& draw, qreal angle = 0, qreal scale = 1,
           QPointF shift = {});

// Primitives (design units).
void fill(QPainter& p, const QPainterPath& path, QRgb color);
void stroke(QPainter& p, const QPainterPath& path, QRgb color = kInk, qreal width = 2.4);
void shape(QPainter& p, const QPainterPath& path, QRgb color);
void oval(QPainter& p, qreal cx, qreal cy, QRgb color, qreal rx, qreal ry);
void roundRect(QPainter& p, const QRectF& rect, QRgb color, qreal radius);
void dot(QPainter& p, qreal x, qreal y, qreal radius = 4);
void arc(QPainter& p, bool up, qreal x, qreal y);
QPainterPath starPath(qreal cx, qreal cy, qreal r);
void star(QPainter& p, qreal cx, qreal cy, qreal r);
QPainterPath heart(qreal cx, qreal cy, qreal s);
QPainterPath dropPath(qreal x, qreal y, qreal s);
void drop(QPainter& p, qreal x, qreal y, qreal s, QRgb color);
void zed(QPainter& p, qreal x, qreal y, qreal s);

// ---- Fixed shapes
// Shapes that do not change with the animation value are kept ready to fill while a frame is drawn
// (StickerPainter::paint): their outlines made and their curves flattened once per device scale, as the
// raster engine would make them on each frame. Within a frame an opaque oval or roundRect is two fills: the
// outline's outer edge in ink, then its inner edge in the colour. Outside a frame these draw as fill, stroke
// and shape do.

// Keeps the shapes of the frames drawn through `p` at its device scale, for its lifetime.
class FixedShapes {
public:
    explicit FixedShapes(const QPainter& p);
    ~FixedShapes();
    FixedShapes(const FixedShapes&) = delete;
    FixedShapes& operator=(const FixedShapes&) = delete;

private:
    qreal previous_; // the scale of the frame this one is drawn within; 0 for none
};

// Forgets every kept shape (the next frames make them again).
void clearFixedShapes();

// The path with its curves replaced by the lines the raster engine draws them with at `scale` device pixels
// per unit.
QPainterPath flattened(const QPainterPath& path, qreal scale);

// fill, stroke and shape of a path that is the same on every frame.
void fillFixed(QPainter& p, const QPainterPath& path, QRgb color);
void strokeFixed(QPainter& p, const QPainterPath& path, QRgb color = kInk, qreal width = 2.4);
void shapeFixed(QPainter& p, const QPainterPath& path, QRgb color);
// A straight line and a quadratic curve stroked with round ends.
void strokeLine(QPainter& p, qreal x1, qreal y1, qreal x2, qreal y2, QRgb color = kInk, qreal width = 2.4);
void strokeQuad(QPainter& p, QPointF from, QPointF control, QPointF to, QRgb color = kInk, qreal width = 2.4);
// A filled circle without outline.
void disc(QPainter& p, qreal x, qreal y, qreal r, QRgb color);

// Blue with the alpha replaced by an opacity from 0 to 1.
QRgb blueAt(qreal opacity);

// The hands-busy props take the figure's hands: the body leaves its arms out.
bool handsBusy(Prop prop);
// Props drawn behind the figure, fixed in the design box.
bool isBackProp(Prop prop);

// One frame of a sticker.
class StickerPainter {
public:
    StickerPainter(Who who, const Pose& pose)
        : who_(who)
        , pose_(pose) {}

    // Draws the frame at the animation value into the square whose top left corner is the painter's
    // origin and whose side is `side`.
    void paint(QPainter& p, qreal side, qreal value) const;

private:
    void back(QPainter& p, qreal v) const;
    void body(QPainter& p) const;
    void armLeftOrRight(QPainter& p, bool left) const;
    void head(QPainter& p, qreal v) const;
    void face(QPainter& p, qreal v) const;
    void eyes(QPainter& p, qreal v, qreal e) const;
    void mouth(QPainter& p, qreal m) const;
    void nose(QPainter& p) const;
    void front(QPainter& p, qreal v) const;
    void thumbProp(QPainter& p, qreal v) const;
    void moon(QPainter& p) const;
    void bubble(QPainter& p, qreal v) const;
    qreal armX(bool left) const;

    Who who_;
    const Pose& pose_;
};

} // namespace velmora::stickers
