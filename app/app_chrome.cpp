/*
 * Draws the window's own title bar and wraps the content in helpers for activity, text size and
 * edge resizing. AppChrome listens to AppState: each change runs refresh, which settles what is
 * shown, starts the background fade and then calls relayout to place the parts. In the bare look
 * the content fills the whole window beneath the bar and learns the covered height through a
 * property that topInsetOf reads. ActivityWatcher and the edge grips filter events at the
 * application, so they see input at the native window before a widget handles it.
 */
#include "app_chrome.h"

#include "app_error.h"
#include "app_state.h"
#include "app_theme.h"
#include "icon_views.h"
#include "l10n.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>

namespace velmora {

namespace {
// Written on the content by AppChrome::relayout and read by topInsetOf; both must use the same
// name.
constexpr const char* kTopInsetProperty = "velmoraTopInset";
constexpr int kButtonWidth = 44;
constexpr int kPillHeight = 30;
constexpr int kPillWide = 320;
constexpr int kPillNarrow = 44;
constexpr int kWordmarkHeight = 20;
constexpr int kWordmarkLeft = 16;
// Width in pixels of the strip along each window edge that starts a resize.
constexpr int kGripWidth = 6;

// A container whose only job is to hold one child filling it.
void fill(QWidget* container, QWidget* child) {
    // The layout belongs to the container and makes the child its child too. With a null child the
    // container simply stays empty.
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child)
        layout->addWidget(child);
}

// The drag area behind everything in the bar.
class DragArea : public QWidget {
public:
    DragArea(std::function<void()> onDoubleClick, QWidget* parent)
        : QWidget(parent)
        , onDoubleClick_(std::move(onDoubleClick)) {
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    // Only a left press arms a drag, and the window starts moving with the first mouse move after
    // it. A plain click therefore moves nothing.
    void mousePressEvent(QMouseEvent* event) override { pressed_ = event->button() == Qt::LeftButton; }
    void mouseReleaseEvent(QMouseEvent*) override { pressed_ = false; }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!pressed_ || !(event->buttons() & Qt::LeftButton))
            return;
        // Cleared before the move starts, so one press starts one move. The window system takes
        // the mouse over from here, and the release may never reach this widget.
        pressed_ = false;
        if (QWindow* handle = window()->windowHandle())
            handle->startSystemMove();
    }
    // Qt delivers the second press of a double-click here and not to mousePressEvent, so a
    // double-click does not arm a drag.
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && onDoubleClick_)
            onDoubleClick_();
    }

private:
    std::function<void()> onDoubleClick_;
    bool pressed_ = false;
};
} // namespace

// Walks from the widget up through its parents, and the nearest one that carries the property
// decides. A stored 0 is a valid value and ends the search too; 0 is also the result when nobody
// has set it.
int topInsetOf(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant inset = w->property(kTopInsetProperty);
        if (inset.isValid())
            return inset.toInt();
    }
    return 0;
}

// ---- BarButton
// -----------------------------------------------------------------------------------------------

BarButton::BarButton(AppIconData icon, QString label, bool danger, std::function<void()> onTap,
                     QWidget* parent)
    : QAbstractButton(parent)
    , icon_(std::move(icon))
    , danger_(danger) {
    // Hover makes Qt repaint as the mouse comes and goes. Without focus, a click on the bar leaves
    // the keyboard where it was.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(kButtonWidth, AppChrome::kBarHeight);
    setLabel(label);
    if (onTap)
        connect(this, &QAbstractButton::clicked, this, std::move(onTap));
}

// The button paints only an icon, so the label reaches the user as tooltip and as the name for
// screen readers.
void BarButton::setLabel(const QString& label) {
    setAccessibleName(label);
    setToolTip(label);
}

void BarButton::setActive(bool active) {
    if (active == active_)
        return;
    active_ = active;
    update();
}

// Counts in whole turns: 0.125 is 45 degrees. The comparison is with the target and not with the
// angle now shown, so asking again for the same target does not restart a running animation.
void BarButton::setTurns(qreal turns) {
    if (turns == targetTurns_)
        return;
    targetTurns_ = turns;
    if (!turning_) {
        turning_ = new QVariantAnimation(this);
        turning_->setDuration(150);
        connect(turning_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            turns_ = value.toReal();
            update();
        });
    }
    turning_->stop();
    if (!isVisible()) {
        turns_ = turns; // nothing to watch: no animation
        update();
        return;
    }
    // Starts from the angle on screen. If a turn towards 0.125 is reversed at 0.06, it runs back
    // from 0.06 without a jump.
    turning_->setStartValue(turns_);
    turning_->setEndValue(turns);
    turning_->start();
}

void BarButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    update();
}

void BarButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    update();
}

// Painted in layers: the hover fill, the pressed fill over it, then the icon. For a dangerous
// button the hover fill is red and the icon white, whatever the active state says.
void BarButton::paintEvent(QPaintEvent*) {
    const AppTheme& theme = themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool hovered = underMouse();
    QColor iconColor = active_ ? theme.scheme.primary : theme.scheme.onSurface;
    if (hovered) {
        if (danger_) {
            QColor red = QColor::fromRgba(0xFFD92D20);
            red.setAlphaF(0.85f);
            painter.fillRect(rect(), red);
            iconColor = Qt::white;
        } else {
            painter.fillRect(rect(), theme.hoverColor);
        }
    }
    if (isDown())
        painter.fillRect(rect(), theme.highlightColor);
    // Moving the origin to the centre and back makes the icon turn in place. The fills are painted
    // before this, so they stay upright.
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    painter.rotate(turns_ * 360);
    painter.translate(-centre);
    paintIcon(painter, icon_, QRectF(rect()), 16, iconColor);
}

// ---- PinButton
// -----------------------------------------------------------------------------------------------

PinButton::PinButton(std::function<void(bool)> setOnTop, QWidget* parent)
    : BarButton(icons::pin, QString(), false, {}, parent)
    , setOnTop_(std::move(setOnTop)) {
    // The base class got an empty callback, so the click is connected here to the button's own
    // toggle.
    connect(this, &QAbstractButton::clicked, this, &PinButton::toggle);
    refreshTexts();
    setTurns(0.125);
}

// Brings label, colour and angle in line with pinned_: upright when pinned, tilted by 45 degrees
// when not. AppChrome::refresh also calls it, so the label follows a change of language.
void PinButton::refreshTexts() {
    const AppLocalizations& t = L10n::current();
    setLabel(pinned_ ? t.chromeUnpin() : t.chromePin());
    setActive(pinned_);
    setTurns(pinned_ ? 0 : 0.125);
}

// The button changes first and the window after it. If the callback throws, the state is flipped
// back and the look with it, so the button does not claim a pin that failed. The exception must
// end here, since Qt does not support exceptions leaving a slot.
void PinButton::toggle() {
    pinned_ = !pinned_;
    refreshTexts();
    try {
        if (setOnTop_)
            setOnTop_(pinned_);
    } catch (...) {
        // Only the type of the exception is logged, not its text.
        qInfo().noquote() << QStringLiteral("always on top not changed: ") +
                                 exceptionTypeName(std::current_exception());
        pinned_ = !pinned_;
        refreshTexts();
    }
}

// ---- SearchPill
// ----------------------------------------------------------------------------------------------

SearchPill::SearchPill(std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    if (onTap)
        connect(this, &QAbstractButton::clicked, this, std::move(onTap));
    setFixedSize(sizeHint());
}

void SearchPill::setWide(bool wide) {
    if (wide == wide_)
        return;
    wide_ = wide;
    // A fixed size takes effect at once, so relayout can read the new width straight after this
    // call.
    setFixedSize(sizeHint());
    update();
}

QSize SearchPill::sizeHint() const {
    return {wide_ ? kPillWide : kPillNarrow, kPillHeight};
}

void SearchPill::paintEvent(QPaintEvent*) {
    const AppTheme& theme = themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::NoPen);
    QColor fill = ChatColors::of(this).searchField;
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
    if (underMouse() || isDown()) {
        painter.setBrush(theme.hoverColor);
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }
    const QColor color = theme.scheme.onSurfaceVariant;
    constexpr qreal iconSize = 15;
    if (!wide_) {
        paintIcon(painter, icons::search, QRectF(rect()), iconSize, color);
        return;
    }
    // Icon, a gap of 6 and the hint, centred together; the hint is cut with an ellipsis.
    const QFont font = themeFont(this, TextRole::labelMedium);
    const QFontMetricsF metrics(font);
    // Space for the hint: the width less 12 on each side, the icon and the gap. For the wide pill
    // that is 320 - 24 - 15 - 6 = 275.
    const qreal room = width() - 24 - iconSize - 6;
    const QString hint = metrics.elidedText(L10n::current().chromeSearchHint(), Qt::ElideRight, room);
    const qreal total = iconSize + 6 + metrics.horizontalAdvance(hint);
    // With a hint 100 wide the total is 121, so in a pill of 320 the icon starts at 99.5 and the
    // text at 120.5.
    const qreal left = (width() - total) / 2;
    paintIcon(painter, icons::search, QRectF(left, 0, iconSize, height()), iconSize, color);
    painter.setFont(font);
    painter.setPen(color);
    // The text box is one pixel wider than measured, which leaves room for rounding.
    painter.drawText(QRectF(left + iconSize + 6, 0, total - iconSize - 6 + 1, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, hint);
}

// ---- AppChrome
// -----------------------------------------------------------------------------------------------

AppChrome::AppChrome(AppState& state, QWidget* child, bool showSearch, bool standalone, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , child_(child ? child : new QWidget)
    , showSearch_(showSearch)
    , standalone_(standalone) {
    child_->setParent(this);
    dragArea_ = new DragArea([this] { toggleMaximized(); }, this);
    wordmark_ = new AppWordmark(kWordmarkHeight, this);
    pill_ = new SearchPill([this] { state_.raiseSwitcherRequest(); }, this);
    minimize_ = new BarButton(
        icons::minus, QString(), false, [this] { window()->showMinimized(); }, this);
    maximize_ = new BarButton(
        icons::square, QString(), false, [this] { toggleMaximized(); }, this);
    close_ = new BarButton(
        icons::close, QString(), true, [this] { window()->close(); }, this);
    // A replaceable function, called by the pin button. Throwing when there is no native window is
    // what makes the button flip back.
    setAlwaysOnTop = [this](bool on) {
        QWindow* handle = window()->windowHandle();
        if (!handle)
            throw AppException(QStringLiteral("no native window"));
        // The flag is set on the native window because QWidget::setWindowFlag would hide a window
        // that is already shown.
        handle->setFlag(Qt::WindowStaysOnTopHint, on);
    };
    connect(&state_, &AppState::changed, this, &AppChrome::refresh);
    background_ = Qt::transparent;
    refresh();
    // The first look is taken without animation.
    if (fade_)
        fade_->stop();
    background_ = bare_ ? QColor(Qt::transparent) : themeOf(this).scheme.surface;
}

// A standalone window counts as signed in even without an account, so it keeps its maximize
// button.
bool AppChrome::signedIn() const {
    return standalone_ || state_.me().has_value();
}

// The bare look is for states where the normal content is not to be used: no account, locked, an
// update required or offered, or a password that must be changed. The test for an account comes
// first because the last test reads from it. Standalone windows are never bare.
bool AppChrome::bare() const {
    if (standalone_)
        return false;
    const auto& me = state_.me();
    return !me || state_.locked || state_.updateRequired || (updateOffered && updateOffered()) ||
           me->mustChangePassword;
}

// Only windows that are not the primary one get a pin, and only with an account; standalone
// windows never do.
bool AppChrome::pinShown() const {
    return !state_.isPrimary && signedIn() && !standalone_;
}

bool AppChrome::searchShown() const {
    return showSearch_ && signedIn() && !state_.locked;
}

QWidget* AppChrome::wordmark() const {
    return wordmark_;
}

void AppChrome::setTopInset(int inset) {
    if (inset == topInset_)
        return;
    topInset_ = inset;
    relayout();
    update();
}

QRect AppChrome::barRect() const {
    return {0, topInset_, width(), kBarHeight};
}

QRect AppChrome::rightPart() const {
    // The 2 stands for minimize and close, which are always there. isVisibleTo also gives the
    // right answer while the window itself is still hidden. The count must match the row that
    // relayout builds.
    int buttons = 2 + (maximize_->isVisibleTo(this) ? 1 : 0) + (pin_ && pin_->isVisibleTo(this) ? 1 : 0);
    // Bare or with a pin, the part is as wide as its buttons: two take 88 and four take 176.
    // Otherwise it is as wide as the left side, which puts the pill in the middle of the window.
    const int width = bare_ || pinShown() ? buttons * kButtonWidth : kSideWidth;
    return {this->width() - width, topInset_, width, kBarHeight};
}

// Runs on every state change, so it must be cheap to repeat. bare_ is settled first because
// painting and layout read it, and visibility is set before relayout, which counts and measures
// only what is shown.
void AppChrome::refresh() {
    bare_ = bare();
    const AppLocalizations& t = L10n::current();
    minimize_->setLabel(t.chromeMinimize());
    maximize_->setLabel(t.chromeMaximize());
    close_->setLabel(t.close());
    pill_->setAccessibleName(t.search());
    pill_->setToolTip(t.chromeSearchHint());
    if (pinShown() && !pin_) {
        pin_ = new PinButton(
            [this](bool on) {
                if (setAlwaysOnTop)
                    setAlwaysOnTop(on);
            },
            this);
    } else if (!pinShown() && pin_) {
        // Always on top stays as it is when the button goes away.
        delete pin_;
    }
    if (pin_)
        pin_->refreshTexts();
    wordmark_->setVisible(!bare_);
    pill_->setVisible(searchShown());
    maximize_->setVisible(signedIn());
    // A child made after its parent is on screen stays hidden until it is shown explicitly.
    if (pin_)
        pin_->setVisible(true);
    setBackground(bare_ ? QColor(Qt::transparent) : themeOf(this).scheme.surface);
    relayout();
    update();
}

void AppChrome::relayout() {
    const int w = width();
    const int h = height();
    const int t = topInset_;
    // When bare, the content gets the whole area and the property tells it how much of its top the
    // bar covers. Otherwise it starts below the bar and the one-pixel line, with an inset of 0.
    // The height is kept from going negative in a very low window.
    if (bare_) {
        child_->setGeometry(0, 0, w, h);
        child_->setProperty(kTopInsetProperty, t + kBarHeight);
    } else {
        child_->setGeometry(0, t + kBarHeight + 1, w, std::max(0, h - t - kBarHeight - 1));
        child_->setProperty(kTopInsetProperty, 0);
    }
    // Stacking order matters: content at the bottom, the drag area over it, and the buttons,
    // wordmark and pill raised above that. They get their own clicks, and the rest of the bar
    // drags the window.
    child_->lower();
    dragArea_->setGeometry(0, t, w, kBarHeight);
    dragArea_->raise();

    const int left = bare_ ? 0 : kSideWidth;
    // Placed only while it shows (refresh shows it before laying out): measuring it lays out its text, which
    // a signed-out start would pay for before its first frame, for nothing.
    if (!wordmark_->isHidden()) {
        // Rounded up so that a fraction of a pixel does not cut the last letter, and capped so
        // that it stays within the left side.
        const int wordmarkWidth =
            std::min(kSideWidth - kWordmarkLeft, qCeil(static_cast<AppWordmark*>(wordmark_)->naturalWidth()));
        wordmark_->setGeometry(kWordmarkLeft, t + (kBarHeight - kWordmarkHeight) / 2, wordmarkWidth,
                               kWordmarkHeight);
        wordmark_->raise();
    }

    QList<QWidget*> buttons;
    if (pin_)
        buttons << pin_;
    buttons << minimize_;
    if (maximize_->isVisibleTo(this))
        buttons << maximize_;
    buttons << close_;
    // The row is aligned to the right edge. With a width of 1000 and three buttons it starts at
    // 1000 - 132 = 868, followed by 912 and 956, with close last.
    int x = w - int(buttons.size()) * kButtonWidth;
    for (QWidget* button : buttons) {
        button->setGeometry(x, t, kButtonWidth, kBarHeight);
        button->raise();
        x += kButtonWidth;
    }

    const QRect right = rightPart();
    // Must come before the pill is centred, since it changes the width used below.
    pill_->setWide(w >= kWideFrom);
    const int middleLeft = left;
    const int middleRight = right.left();
    const int pillX = middleLeft + (middleRight - middleLeft - pill_->width()) / 2;
    pill_->move(pillX, t + (kBarHeight - kPillHeight) / 2);
    pill_->raise();
}

// Fades from the colour now shown to the target. A hidden window takes the colour at once.
void AppChrome::setBackground(const QColor& target) {
    if (!fade_) {
        fade_ = new QVariantAnimation(this);
        fade_->setDuration(200);
        connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            background_ = value.value<QColor>();
            update();
        });
    }
    // State changes can come in quick succession; without this check each one would restart a fade
    // that is already heading for the same colour.
    if (fade_->endValue().value<QColor>() == target && fade_->state() == QAbstractAnimation::Running)
        return;
    if (background_ == target)
        return;
    fade_->stop();
    if (!isVisible()) {
        background_ = target;
        return;
    }
    fade_->setStartValue(background_);
    fade_->setEndValue(target);
    fade_->start();
}

// Acts on the top-level window, and both the maximize button and a double-click on the drag area
// come here.
void AppChrome::toggleMaximized() {
    QWidget* w = window();
    if (w->isMaximized())
        w->showNormal();
    else
        w->showMaximized();
}

void AppChrome::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (background_.alpha() > 0)
        painter.fillRect(rect(), background_);
    // The separator lies in the single row that relayout leaves free between bar and content.
    if (!bare_)
        painter.fillRect(QRect(0, topInset_ + kBarHeight, width(), 1), themeOf(this).scheme.outlineVariant);
}

void AppChrome::resizeEvent(QResizeEvent*) {
    relayout();
}

void AppChrome::changeEvent(QEvent* event) {
    // A new palette is taken over at once: a running fade would still be heading for a colour of
    // the old theme.
    if (event->type() == QEvent::PaletteChange) {
        if (fade_)
            fade_->stop();
        background_ = bare_ ? QColor(Qt::transparent) : themeOf(this).scheme.surface;
        update();
    }
    QWidget::changeEvent(event);
}

// ---- ActivityWatcher
// -----------------------------------------------------------------------------------------

ActivityWatcher::ActivityWatcher(AppState& state, QWidget* child, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , child_(child) {
    fill(this, child_);
    // Installed on the application, because a filter on this widget alone would miss events that
    // go to the widgets inside it.
    QCoreApplication::instance()->installEventFilter(this);
}

ActivityWatcher::~ActivityWatcher() {
    // The application object may already be gone when the last widgets are destroyed.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

// Deliberate input, such as a key or a click, counts as activity and also marks the app as
// visible. Scrolling and hovering only count as activity.
void ActivityWatcher::here() {
    state_.noteActivity();
    state_.setAppVisible(true);
}

// Only watches: it returns false on every path, so no event is held back. Keys count from any
// window of the app, pointer events only from the window this widget is in.
bool ActivityWatcher::eventFilter(QObject* watched, QEvent* event) {
    // Only what the platform delivers to a window: each input event is seen once, before any view takes it.
    if (!watched->isWindowType())
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        here();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel: {
        if (watched != window()->windowHandle())
            break;
        const auto* pointer = static_cast<QSinglePointEvent*>(event);
        // The position is relative to the window and is mapped into this widget, so that clicks
        // outside it, on the title bar for instance, are ignored.
        if (!rect().contains(mapFrom(window(), pointer->position().toPoint())))
            break;
        // A move counts only with no button held; moves during a drag are passed over.
        if (event->type() == QEvent::Wheel)
            state_.noteActivity();
        else if (event->type() != QEvent::MouseMove)
            here();
        else if (pointer->buttons() == Qt::NoButton)
            state_.noteActivity();
        break;
    }
    default:
        break;
    }
    return false;
}

// ---- TextSizeScope
// -------------------------------------------------------------------------------------------

TextSizeScope::TextSizeScope(AppState& state, QWidget* child, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , child_(child) {
    fill(this, child_);
    connect(&state_, &AppState::changed, this, &TextSizeScope::follow);
    scale_ = state_.fontScale;
    apply();
}

// The state signals every kind of change, so the scale is compared first to avoid restyling all
// widgets for nothing. The signal goes out after apply, when the new fonts are in place.
void TextSizeScope::follow() {
    if (state_.fontScale == scale_)
        return;
    scale_ = state_.fontScale;
    apply();
    emit scaleChanged(scale_);
}

TextSizeScope::~TextSizeScope() {
    // The applied scale is set outside this object and would outlive it, so it is put back to
    // normal.
    setAppliedTextScale(1.0);
}

void TextSizeScope::apply() {
    setAppliedTextScale(scale_);
    // At normal size both the property and the widget's own font are cleared, so it inherits the
    // application font again.
    if (scale_ == 1.0) {
        setProperty(kTextScaleProperty, QVariant());
        setFont(QFont());
    } else {
        // Starts from the application font and not from the current one, so scales do not pile up:
        // 1.2 followed by 1.5 gives 1.5, not 1.8.
        QFont font = QApplication::font();
        // Qt reports -1 as the pixel size of a font set in points, so each kind is scaled in its
        // own unit. At 1.25, 13 pixels become 16 after rounding and 10 points become 12.5.
        if (font.pixelSize() > 0)
            font.setPixelSize(std::max(1, qRound(font.pixelSize() * scale_)));
        else
            font.setPointSizeF(font.pointSizeF() * scale_);
        setProperty(kTextScaleProperty, scale_);
        setFont(font);
    }
    for (QWidget* w : findChildren<QWidget*>()) {
        refreshTextFont(w);
        w->updateGeometry();
        w->update();
    }
    // Open dialogs and cards follow at once.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog*>(window))
            scaleWindowText(window);
    }
}

void TextSizeScope::changeEvent(QEvent* event) {
    // At a scale of 1.0 no own font is set and Qt passes the new one down by itself; a scaled font
    // has to be worked out again from the new base.
    if (event->type() == QEvent::ApplicationFontChange && scale_ != 1.0)
        apply();
    QWidget::changeEvent(event);
}

// ---- Frameless windows
// ---------------------------------------------------------------------------------------

namespace {
// Gives a window without a frame its resize edges. The filter watches the native window, so the
// strip works even where child widgets cover it. The object is a child of the window and goes away
// with it.
class EdgeGrips : public QObject {
public:
    explicit EdgeGrips(QWidget* window)
        : QObject(window)
        , window_(window) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~EdgeGrips() override {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!window_ || watched != window_->windowHandle())
            return false;
        if (event->type() != QEvent::MouseMove && event->type() != QEvent::MouseButtonPress)
            return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // While resizing is off, the edges are empty, which also lets showCursor take back a
        // resize cursor that is still set.
        const Qt::Edges edges = active() ? edgesAt(mouse->position().toPoint()) : Qt::Edges();
        if (event->type() == QEvent::MouseMove && mouse->buttons() == Qt::NoButton) {
            showCursor(edges);
            return false;
        }
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton && edges) {
            // The window system carries out the resize from here. The press is swallowed, so the
            // widget under the edge does not see a click.
            window_->windowHandle()->startSystemResize(edges);
            return true;
        }
        return false;
    }

private:
    // Off for a fixed-size window (the sign-in layout) and while maximized or full screen.
    bool active() const {
        return window_->minimumSize() != window_->maximumSize() && !window_->isMaximized() &&
               !window_->isFullScreen();
    }
    // Two edges can apply at once, which makes a corner. In a window of 800 by 600 the point (797,
    // 3) is at the right, since 797 >= 794, and at the top, since 3 < 6.
    Qt::Edges edgesAt(QPoint p) const {
        Qt::Edges edges;
        if (p.x() < kGripWidth)
            edges |= Qt::LeftEdge;
        if (p.x() >= window_->width() - kGripWidth)
            edges |= Qt::RightEdge;
        if (p.y() < kGripWidth)
            edges |= Qt::TopEdge;
        if (p.y() >= window_->height() - kGripWidth)
            edges |= Qt::BottomEdge;
        return edges;
    }
    void showCursor(Qt::Edges edges) {
        Qt::CursorShape shape = Qt::ArrowCursor;
        if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge))
            shape = Qt::SizeFDiagCursor;
        else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge))
            shape = Qt::SizeBDiagCursor;
        else if (edges & (Qt::LeftEdge | Qt::RightEdge))
            shape = Qt::SizeHorCursor;
        else if (edges & (Qt::TopEdge | Qt::BottomEdge))
            shape = Qt::SizeVerCursor;
        // The cursor is taken back only if it was set here, so moves in the middle of the window
        // leave a cursor set by others alone.
        if (edges) {
            window_->setCursor(shape);
            grabbing_ = true;
        } else if (grabbing_) {
            window_->unsetCursor();
            grabbing_ = false;
        }
    }
    QPointer<QWidget> window_;
    bool grabbing_ = false;
};
} // namespace

// May be called more than once for a window: the property marks it as done. A second filter would
// handle each edge press again.
void installEdgeGrips(QWidget* window) {
    if (window->property("velmoraEdgeGrips").toBool())
        return;
    window->setProperty("velmoraEdgeGrips", true);
    new EdgeGrips(window);
}

// Call it before the window is shown, because changing window flags makes Qt hide a visible
// window.
void makeFrameless(QWidget* window) {
    window->setWindowFlag(Qt::FramelessWindowHint, true);
    installEdgeGrips(window);
}

} // namespace velmora
