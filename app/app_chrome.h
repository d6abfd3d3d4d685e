#pragma once

// What frames every window: the custom title bar AppChrome over a frameless window (with edge grips for
// resizing), ActivityWatcher turning input into activity notices, and TextSizeScope applying the user's
// text size. A window's view is wrapped from the outside in: TextSizeScope, ActivityWatcher, AppChrome,
// then the window's own view.

#include "app_icons.h"

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

namespace velmora {

class AppState;

// The top inset a view must keep clear, set by AppChrome on its child: T + 38 while the bar is bare (the
// view runs under the bar), 0 otherwise. Read from the nearest widget above that carries it.
int topInsetOf(const QWidget* widget);

// One button of the bar: a 44 × 38 target with its icon centred at 16 pixels.
class BarButton : public QAbstractButton {
    Q_OBJECT
public:
    BarButton(AppIconData icon, QString label, bool danger, std::function<void()> onTap,
              QWidget* parent = nullptr);
    void setLabel(const QString& label);
    // Draw the icon in the primary colour.
    void setActive(bool active);
    bool active() const { return active_; }
    // Rotation of the icon in whole turns; animates over 150 ms.
    void setTurns(qreal turns);
    qreal turns() const { return targetTurns_; }
    bool danger() const { return danger_; }
    QSize sizeHint() const override { return {44, 38}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    AppIconData icon_;
    bool danger_;
    bool active_ = false;
    qreal turns_ = 0;
    qreal targetTurns_ = 0;
    QVariantAnimation* turning_ = nullptr;
};

// The always-on-top toggle of conversation and media windows.
class PinButton : public BarButton {
    Q_OBJECT
public:
    // setOnTop asks the window manager; it throws when the request fails.
    PinButton(std::function<void(bool)> setOnTop, QWidget* parent = nullptr);
    bool pinned() const { return pinned_; }
    void refreshTexts();

private:
    void toggle();
    std::function<void(bool)> setOnTop_;
    bool pinned_ = false;
};

// The search pill: 320 × 30 with the hint when wide, else 44 × 30 with the icon only.
class SearchPill : public QAbstractButton {
    Q_OBJECT
public:
    explicit SearchPill(std::function<void()> onTap, QWidget* parent = nullptr);
    void setWide(bool wide);
    bool wide() const { return wide_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool wide_ = true;
};

class AppChrome : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBarHeight = 38;
    static constexpr int kSideWidth = 150;
    static constexpr int kWideFrom = 640;

    // `standalone`: the window has no sign-in, lock or update screens, so the bar always shows in full and
    // never offers the pin. The chrome takes ownership of `child`.
    AppChrome(AppState& state, QWidget* child, bool showSearch, bool standalone, QWidget* parent = nullptr);

    // The inset T that the window reports above the bar (0 on a plain desktop window).
    void setTopInset(int inset);
    QWidget* child() const { return child_; }

    // What the bar shows now (it follows the state on every notification).
    bool signedIn() const;
    bool bare() const;
    bool pinShown() const;
    bool searchShown() const;
    // The window operations the bar uses; tests and other hosts may replace them. setAlwaysOnTop throws
    // when the window manager refuses.
    std::function<void(bool)> setAlwaysOnTop;
    // Whether the updater offers a ready update (the bar is bare then). The updater's type is not known
    // here; the window that has an updater sets this (state.updateOffered<AppUpdater>()). Unset: never.
    std::function<bool()> updateOffered;

    // The parts, for tests and for the accessibility names.
    QWidget* wordmark() const;
    SearchPill* searchPill() const { return pill_; }
    PinButton* pinButton() const { return pin_; }
    BarButton* minimizeButton() const { return minimize_; }
    BarButton* maximizeButton() const { return maximize_; }
    BarButton* closeButton() const { return close_; }
    // The right part's rectangle (150 wide, or as wide as its buttons when bare or pinned).
    QRect rightPart() const;
    QRect barRect() const;
    // The current background (surface, or transparent while bare; animates over 200 ms).
    QColor background() const { return background_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void relayout();
    void toggleMaximized();
    void setBackground(const QColor& target);

    AppState& state_;
    QWidget* child_;
    bool showSearch_;
    bool standalone_;
    int topInset_ = 0;
    bool bare_ = false;
    QWidget* dragArea_;
    QWidget* wordmark_;
    SearchPill* pill_;
    QPointer<PinButton> pin_;
    BarButton* minimize_;
    BarButton* maximize_;
    BarButton* close_;
    QColor background_;
    QVariantAnimation* fade_ = nullptr;
};

// Turns input anywhere in the process into activity notices: every key event and a pointer press in its
// area note activity and mark the window visible; hovering and the wheel only note activity. Events are
// watched, never consumed.
class ActivityWatcher : public QWidget {
    Q_OBJECT
public:
    ActivityWatcher(AppState& state, QWidget* child, QWidget* parent = nullptr);
    ~ActivityWatcher() override;
    QWidget* child() const { return child_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void here();
    AppState& state_;
    QWidget* child_;
    const QEvent* lastEvent_ = nullptr;
};

// Applies the state's text size to everything below it: every text scales, pixel sizes stay. At exactly
// 1.0 the child is left untouched.
class TextSizeScope : public QWidget {
    Q_OBJECT
public:
    TextSizeScope(AppState& state, QWidget* child, QWidget* parent = nullptr);
    ~TextSizeScope() override;
    qreal scale() const { return scale_; }
    QWidget* child() const { return child_; }

signals:
    void scaleChanged(qreal scale);

protected:
    void changeEvent(QEvent* event) override;

private:
    void follow();
    void apply();
    AppState& state_;
    QWidget* child_;
    qreal scale_ = 1.0;
};

// A frameless top-level window: no platform title bar; moved by the title bar and resized from its edges
// through the window manager. The grips stay off while the window has a fixed size or is maximized.
void makeFrameless(QWidget* window);
void installEdgeGrips(QWidget* window);

} // namespace velmora
