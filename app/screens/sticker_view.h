#pragma once

// The views of drawn stickers: StickerArt, the animated drawing of one sticker with its own clock, and
// StickerView, any sticker reference with its caption. The animation value counts cycles of 1600 ms; the
// drawing uses its fractional part, so a whole number draws the resting frame.

#include "clock.h"
#include "reduced_motion.h"
#include "screens/stickers.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace velmora {

class AppState;
class GwStickerImage;

// The animation value `elapsedMs` after a play started: with `plays` none, looping from 0 to 1; else
// rising linearly to `plays` (bounded by kMaxRounds) over kCycleMs × plays and resting there.
qreal stickerValueAt(qint64 elapsedMs, std::optional<int> plays);
// How long a play of `plays` cycles runs; none for a loop.
std::optional<qint64> stickerPlayMs(std::optional<int> plays);

// The animation of one sticker on the process's clock: a value from 0 to kMaxRounds, ticking about every
// kFrame while it runs. Whoever holds it owns its timer.
class StickerRounds {
public:
    static constexpr qreal kMaxRounds = 1000;
    static constexpr Millis kFrame{16};

    // Called on every tick while running, and once at the end.
    std::function<void()> onTick;

    // Plays as the sticker view does: nothing with reduced motion; a loop for `plays` none; else from 0 to
    // `plays` (0: set to 0 and stay).
    void play(std::optional<int> plays);
    // Stops where it is, or at 0 with `reset`.
    void stop(bool reset);
    qreal value() const;
    bool animating() const { return timer_.active(); }

private:
    void tick();

    qreal value_ = 0;
    qint64 start_ = 0;
    std::optional<int> plays_;
    TimerHandle timer_;
};

// The animated drawing of one built-in sticker, a square of `size`.
class StickerArt : public QWidget {
    Q_OBJECT
public:
    StickerArt(const Sticker& sticker, qreal size, std::optional<int> plays, bool tappable,
               QWidget* parent = nullptr);

    // A new sticker or play count restarts the animation from 0; the same ones leave it alone.
    void setSticker(const Sticker& sticker, std::optional<int> plays);
    const Sticker& sticker() const { return sticker_; }
    const StickerRounds& rounds() const { return rounds_; }
    // Draws in a square of another side from now on.
    void setSize(qreal size);
    // Plays again when it is not playing now (what a tap does).
    void tap();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Sticker sticker_;
    qreal size_;
    std::optional<int> plays_;
    bool tappable_;
    StickerRounds rounds_;
};

// A sticker reference of either kind: a drawn sticker under its caption, a groupware sticker's picture, or
// the text that the reference is unknown.
class StickerView : public QWidget {
    Q_OBJECT
public:
    // `state` gives a groupware sticker's picture; without one that sticker shows it cannot be shown.
    StickerView(const QString& reference, qreal size, std::optional<int> plays = std::nullopt,
                std::optional<QColor> labelColor = std::nullopt, QWidget* parent = nullptr,
                AppState* state = nullptr);

    // Shows another reference; a drawn sticker keeps its running animation when the resolved name and the
    // play count are unchanged.
    void setReference(const QString& reference, std::optional<int> plays);
    const QString& reference() const { return reference_; }
    // The drawing; none unless the reference names a drawn sticker.
    StickerArt* art() const { return art_; }
    // The groupware picture; none unless the reference names a groupware sticker.
    GwStickerImage* gwImage() const { return gwImage_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void build();
    void applyTexts();

    QString reference_;
    qreal size_;
    std::optional<int> plays_;
    std::optional<QColor> labelColor_;
    QLabel* caption_ = nullptr;
    QLabel* unknown_ = nullptr;
    AppState* state_;
    GwStickerImage* gwImage_ = nullptr;
    StickerArt* art_ = nullptr;
};

} // namespace velmora
