// The program's widget style (see desktop_style.h). Fields, buttons, menus, combo boxes, tooltips and dialogs
// take the applied theme's colours here rather than from an application style sheet: with a sheet every
// widget goes through rule matching when it is polished, which the first window pays for at start-up.

#include "desktop_style.h"

#include "app_state.h"
#include "app_theme.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QEvent>
#include <QFocusEvent>
#include <QFocusFrame>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QWidgetAction>

namespace velmora {

namespace {

// Rounds a pop-up's corners by masking its window: without a compositor a translucent corner shows black.
class RoundedMask : public QObject {
public:
    // The widget is both the parent and the watched object, so this filter lives exactly as long
    // as the widget whose events it reads and needs no removal.
    RoundedMask(QWidget* widget, qreal radius)
        : QObject(widget)
        , radius_(radius) {
        widget->installEventFilter(this);
    }

    // The mask is cut from the widget's current rectangle, so it is made again whenever the size
    // changes and when the widget shows. Returning false lets the widget handle the event as
    // usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            auto* w = static_cast<QWidget*>(watched);
            QPainterPath path;
            path.addRoundedRect(QRectF(w->rect()), radius_, radius_);
            // A window mask is a region of whole pixels, so the path's curve is first flattened to
            // a polygon and rounded to integer points.
            w->setMask(QRegion(path.toFillPolygon().toPolygon()));
        }
        return false;
    }

private:
    qreal radius_;
};

// Polishing runs again at each theme change. The property marks a widget that already has its
// mask, since otherwise another filter would pile up with each polish. It also means the first
// radius given to a widget stays.
void roundCorners(QWidget* widget, qreal radius) {
    if (widget->property("velmoraRounded").toBool())
        return;
    widget->setProperty("velmoraRounded", true);
    new RoundedMask(widget, radius);
}

// What the style draws a widget as.
enum class Kind {
    // applyColors sets nothing for this kind. Scroll bars fall here too: they are recognised by
    // the control being drawn, or by a cast in polish, rather than by their kind.
    other,
    field,
    button,
    flatButton,
    toolButton,
    combo,
    comboList,
    menu,
    tip,
    dialog,
    tabBar,
    progress
};

// Tells the line edit inside a spin box from one that stands alone. The spin box draws the box and
// reserves the padding for both, so the inner editor must do neither, or the field would be drawn
// and padded twice. Null, or a widget without a parent, gives false.
bool inSpinBox(const QWidget* w) {
    return w && qobject_cast<const QAbstractSpinBox*>(w->parentWidget());
}

// The class of the widget decides how it is drawn, sized and coloured, and the first match wins.
// The drawing, size and metric methods below ask again at each call, so a button that turns flat,
// or a label given the field property, is treated anew without any stored state. A null widget
// counts as other.
Kind kindOf(const QWidget* w) {
    if (!w)
        return Kind::other;
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
        qobject_cast<const QTextEdit*>(w) || qobject_cast<const QSpinBox*>(w))
        return Kind::field;
    if (const auto* button = qobject_cast<const QPushButton*>(w))
        return button->isFlat() ? Kind::flatButton : Kind::button;
    // A text shown in a field's box (a path, a value that is changed elsewhere).
    if (qobject_cast<const QLabel*>(w) && w->property(kFieldLook).toBool())
        return Kind::field;
    if (qobject_cast<const QTabBar*>(w))
        return Kind::tabBar;
    if (qobject_cast<const QProgressBar*>(w))
        return Kind::progress;
    if (qobject_cast<const QToolButton*>(w))
        return Kind::toolButton;
    if (qobject_cast<const QComboBox*>(w))
        return Kind::combo;
    // The pop-up list is matched by the name of its container because that class is private to Qt
    // and cannot be cast to. An ordinary list or table view has another parent and stays other.
    if (qobject_cast<const QAbstractItemView*>(w) && w->parentWidget() &&
        w->parentWidget()->inherits("QComboBoxPrivateContainer"))
        return Kind::comboList;
    if (qobject_cast<const QMenu*>(w))
        return Kind::menu;
    // The tooltip's label is another private Qt class, so it too can be matched by name only.
    if (w->inherits("QTipLabel"))
        return Kind::tip;
    if (qobject_cast<const QDialog*>(w))
        return Kind::dialog;
    return Kind::other;
}

// The applied theme: the style follows the application's look, as a sheet on the application did.
const AppTheme& theme() {
    return themeOf(nullptr);
}

constexpr int kFieldBorder = 1;
// The field's size and text rectangle count whole pixels, so the border is a whole number as well.
constexpr int kFocusBorder = 2;     // 1.5 px, rounded
constexpr int kFocusRingMargin = 3; // the keyboard's focus ring, outside the control
// The border is not included; it is added where sizes and rectangles are worked out. With the 1 px
// border a field has 14 px at the sides and 13 above and below, and that 13 is what kComboPadding
// uses to reach the same height.
const QMargins kFieldPadding(13, 12, 13, 12);
const QMargins kButtonPadding(18, 8, 18, 8);
const QMargins kFlatPadding(12, 6, 12, 6);
// As tall as a field beside it.
const QMargins kComboPadding(12, 13, 10, 13);
// Width set aside for the arrow at the trailing end. The size, the edit field and the arrow's
// rectangle all use it, so they change together.
constexpr int kComboDropDown = 22;
constexpr int kSpinArrows = 16;
const QMargins kMenuItemPadding(14, 8, 14, 8);
constexpr int kMenuVMargin = 4;
constexpr int kSeparatorMargin = 3;
const QMargins kTipPadding(7, 4, 7, 4);

QMargins uniform(int width) {
    return {width, width, width, width};
}

// Used for line edits, whose border width depends on the focus. Spin boxes and framed fields
// reserve kFieldBorder whatever the focus is. A missing option counts as not focused.
int fieldBorder(const QStyleOption* option) {
    return option && (option->state & QStyle::State_HasFocus) ? kFocusBorder : kFieldBorder;
}

// A rounded box: the background fills the whole box (clipped to the corners), the border lies inside it.
void paintBox(QPainter* painter, const QRect& rect, qreal radius, const QBrush& background,
              const QColor& border = {}, int borderWidth = 0) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // A missing brush or a fully transparent colour skips the fill, so callers can ask for the
    // border alone.
    if (background.style() != Qt::NoBrush && background.color().alpha() > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect), radius, radius);
        painter->save();
        // Intersecting keeps whatever clip the painter already has, so a partial repaint does not
        // spill over. The inner save and restore end this clip before the border is drawn.
        painter->setClipPath(clip, Qt::IntersectClip);
        painter->fillRect(rect, background);
        painter->restore();
    }
    if (borderWidth > 0 && border.isValid() && border.alpha() > 0) {
        // A pen is centred on its path, so the path moves in by half the width to keep the line
        // inside the box. With radius 12 and width 2 the path is inset by 1 and has radius 11,
        // which puts the line's outer edge back on the radius of 12.
        const qreal half = borderWidth / 2.0;
        painter->setPen(QPen(border, borderWidth));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(rect).adjusted(half, half, -half, -half),
                                 std::max(0.0, radius - half), std::max(0.0, radius - half));
    }
    painter->restore();
}

// ---- Colours set on widgets

// The colours a kind of widget takes, per colour group.
struct Colors {
    QBrush background = Qt::NoBrush; // none
    QColor text = {};                // invalid: none
    QColor highlight = {};           // invalid: none
    QColor highlightedText = {};     // invalid: none
    QColor placeholder = {};         // invalid: the text's colour at half strength
};

// Name of the dynamic property in which setColors keeps the brushes it set last time. That record
// is how the next call tells the style's colours from the widget's own.
constexpr const char* kStyleColors = "velmoraStyleColors";

// Works out a whole new palette from the widget's current one and applies it in a single step.
// Backgrounds are simply overwritten, while text and selection colours give way to any the widget
// chose itself. Because it compares with the record of the previous call, it can run at each theme
// change and still replace its own old colours.
void setColors(QWidget* w, const Colors& normal, const Colors& disabled) {
    const QPalette before = w->palette();
    const QVariant previous = w->property(kStyleColors);
    const QPalette ours = previous.value<QPalette>();
    // Qt sets this attribute on a widget that was given a palette. Without it the palette is
    // merely inherited, and none of its brushes count as the widget's own choice.
    const bool ownPalette = w->testAttribute(Qt::WA_SetPalette);
    QPalette p = before;
    QPalette record;
    // A text colour the widget set itself stays; one this style set before is replaced.
    auto setText = [&](QPalette::ColorGroup group, QPalette::ColorRole role, const QBrush& brush) {
        // A brush belongs to the widget when it is set explicitly and differs from the recorded
        // one. If the style set and recorded blue, a blue found now is replaced by the new theme's
        // colour; a red set by the widget since then differs from the record and stays.
        const bool ownColour = ownPalette && before.isBrushSet(group, role) &&
                               !(previous.isValid() && ours.isBrushSet(group, role) &&
                                 ours.brush(group, role) == before.brush(group, role));
        const QBrush value = ownColour ? before.brush(group, role) : brush;
        p.setBrush(group, role, value);
        // Colours kept for the widget stay out of the record. Once recorded they would look like
        // the style's own at the next polish and be replaced.
        if (!ownColour)
            record.setBrush(group, role, value);
    };
    auto setBackground = [&](QPalette::ColorGroup group, QPalette::ColorRole role, const QBrush& brush) {
        // No test for a colour of the widget's own here: a background it had set in these roles is
        // replaced.
        p.setBrush(group, role, brush);
        record.setBrush(group, role, brush);
    };
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const Colors& c = group == QPalette::Disabled ? disabled : normal;
        if (c.background.style() != Qt::NoBrush) {
            // Widgets read their background from different roles, so the same brush goes into each
            // of these. The widget's own background role may repeat one of the others, which just
            // sets the same value again.
            for (QPalette::ColorRole role :
                 {QPalette::Base, QPalette::Button, w->backgroundRole(), QPalette::Window})
                setBackground(group, role, c.background);
        }
        if (c.text.isValid()) {
            for (QPalette::ColorRole role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text})
                setText(group, role, c.text);
            QColor placeholder = c.placeholder;
            if (!placeholder.isValid()) {
                placeholder = c.text;
                // Half the text's opacity, rounded up: an opaque 255 becomes 128.
                placeholder.setAlpha((placeholder.alpha() + 1) / 2);
            }
            setText(group, QPalette::PlaceholderText, placeholder);
        }
        // Selection colours go through setText as well, so a highlight the widget chose for itself
        // survives a theme change just as its text colour does.
        if (c.highlight.isValid())
            setText(group, QPalette::Highlight, c.highlight);
        if (c.highlightedText.isValid())
            setText(group, QPalette::HighlightedText, c.highlightedText);
    }
    // The record is replaced on each call, even when the palette turns out unchanged, and is
    // stored before setPalette so that whatever reacts to the palette change already finds the new
    // one.
    w->setProperty(kStyleColors, QVariant::fromValue(record));
    // Setting a palette notifies the widget and passes on to its children, so an unchanged one is
    // skipped. A widget without a palette of its own still gets it, even with equal colours, so
    // that the attribute tested above holds at the next polish.
    if (p != before || !ownPalette)
        w->setPalette(p);
}

QColor withAlphaF(QColor color, qreal alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

// Picks the colours from the applied theme and hands them to setColors, the first set for the
// active and inactive groups, the second for disabled. Called by polish, so a change of theme
// reaches existing widgets through repolishForTheme.
void applyColors(QWidget* w, Kind kind) {
    const AppTheme& t = theme();
    const ColorScheme& s = t.scheme;
    switch (kind) {
    case Kind::field: {
        // The values follow the order of the fields in Colors: background, text, highlight,
        // highlighted text, placeholder. A disabled field gets the same set.
        const Colors c{s.surfaceContainerHigh, s.onSurface, s.primary, s.onPrimary, s.onSurfaceVariant};
        setColors(w, c, c);
        break;
    }
    case Kind::button:
        setColors(w, {s.primary, s.onPrimary}, {disabledFill(s), disabledText(s)});
        break;
    case Kind::flatButton:
        // Transparent is a solid brush with zero alpha, not a missing brush, so setColors does
        // write it into the background roles. The hover shade comes from drawButtonPanel instead.
        setColors(w, {Qt::transparent, s.primary}, {Qt::transparent, disabledText(s)});
        break;
    case Kind::toolButton:
        // With no text colour given, setColors leaves the text roles alone and the button's label
        // keeps the colour it inherits.
        setColors(w, {Qt::transparent}, {Qt::transparent});
        break;
    case Kind::combo:
        setColors(w, {s.surfaceContainerHigh, s.onSurface}, {disabledFill(s), disabledText(s)});
        break;
    case Kind::comboList: {
        const Colors c{s.surface, s.onSurface, t.highlightColor, s.onSurface};
        setColors(w, c, c);
        break;
    }
    case Kind::menu:
        setColors(w, {s.surface, s.onSurface}, {s.surface, s.onSurface});
        break;
    case Kind::tip:
        setColors(w, {t.tooltipBackground, s.onSurface}, {t.tooltipBackground, s.onSurface});
        break;
    case Kind::dialog:
        setColors(w, {s.surface}, {s.surface});
        break;
    // Tab bars and progress bars take their colours from the theme while they are drawn, so their
    // palettes are left as they are.
    case Kind::tabBar:
    case Kind::progress:
    case Kind::other:
        break;
    }
}

// A small chevron centred in a rectangle: the drop-down's arrow points down, a tab bar's scroll arrows
// left or right.
void drawChevron(QPainter* painter, const QRect& rect, const QColor& colour,
                 Qt::ArrowType direction = Qt::DownArrow) {
    const QPointF c = QRectF(rect).center();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The origin moves to the centre first, so the rotation turns the chevron in place. Angles run
    // clockwise on screen: at 90 degrees the tip at (0, 2) lands at (-2, 0) and points left.
    painter->translate(c);
    painter->rotate(direction == Qt::LeftArrow    ? 90
                    : direction == Qt::UpArrow    ? 180
                    : direction == Qt::RightArrow ? 270
                                                  : 0);
    const QPointF points[] = {{-4, -2}, {0, 2}, {4, -2}};
    painter->drawPolyline(points, 3);
    painter->restore();
}

// The scroll buttons a tab bar shows when its tabs do not fit.
bool isTabScrollButton(const QWidget* w) {
    // A null widget fails the first cast, so the parent is asked for only when there is a widget.
    return qobject_cast<const QToolButton*>(w) && qobject_cast<const QTabBar*>(w->parentWidget());
}

// How wide the fade is where a scrolling tab bar cuts a title.
constexpr int kTabTear = 24;

// The empty part of a progress track: visible on the darkest background of either theme.
QColor trackColour(const ColorScheme& s) {
    // The track is the text colour at low strength, so it stands out from light and dark surfaces
    // alike; the dark theme needs nearly twice the opacity for that.
    return withAlphaF(s.onSurface, s.brightness == Brightness::dark ? 0.22 : 0.12);
}

// A progress track is a thin line across the middle of the bar, however tall the bar is laid out.
QRect progressTrack(const QRect& bar) {
    // A 20 px tall bar gets its 6 px track 7 px below the top. A bar of 6 px or less is its own
    // track. The groove and the filled part both use this rectangle, so they lie exactly on each
    // other.
    constexpr int kTrack = 6;
    if (bar.height() <= kTrack)
        return bar;
    return {bar.left(), bar.top() + (bar.height() - kTrack) / 2, bar.width(), kTrack};
}

// Moves a busy bar's segment while the bar shows; a hidden or finished bar costs no wakeups.
class BusyMotion : public QObject {
public:
    // The segment takes 1.4 seconds for one pass. Its place comes from the clock, not from counted
    // ticks, so a late or missed repaint does not slow it down.
    static constexpr int kPeriodMs = 1400;

    explicit BusyMotion(QProgressBar* bar)
        : QObject(bar)
        , bar_(bar) {
        // About thirty repaints a second. The timer only asks for them and keeps no position.
        timer_.setInterval(33);
        connect(&timer_, &QTimer::timeout, bar_, qOverload<>(&QWidget::update));
        connect(bar_, &QProgressBar::valueChanged, this, &BusyMotion::follow);
        bar_->installEventFilter(this);
        // The bar may already be on screen when it is polished, and then no Show event would come
        // to start the timer.
        follow();
    }

    bool eventFilter(QObject*, QEvent* event) override {
        // The filter runs before the bar handles the event, so the check waits for the next turn
        // of the event loop, when isVisible has settled. Since the call is tied to this object, it
        // is dropped if the bar is destroyed in the meantime.
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
            QTimer::singleShot(0, this, &BusyMotion::follow);
        return false;
    }

    // Where the segment is, 0..1 of its way along the track.
    static qreal phase() { return (QDateTime::currentMSecsSinceEpoch() % kPeriodMs) / qreal(kPeriodMs); }

private:
    // Equal minimum and maximum are Qt's sign for a bar whose end is not known. Starting only an
    // idle timer matters: starting a running one again would restart its interval, and frequent
    // value changes could hold back the next repaint.
    void follow() {
        const bool busy = bar_->minimum() == bar_->maximum() && bar_->isVisible();
        if (busy && !timer_.isActive())
            timer_.start();
        else if (!busy)
            timer_.stop();
    }
    QProgressBar* bar_;
    QTimer timer_;
};

// Draws over a base style: each method works out the widget's kind, handles the cases it knows and
// passes the rest to QProxyStyle with the same arguments. Sizes, content rectangles and drawing
// share the constants above, so a changed padding has to agree in sizeFromContents, subElementRect
// and subControlRect. The style keeps no colours of its own; it reads the theme while drawing, so
// a repaint is enough to show a new one.
class DesktopStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    static constexpr int kBarExtent = 12; // 8 while hovered + 2 from the edge, both sides
    static constexpr int kEdge = 2;
    static constexpr int kCheckBox = 16;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        const Kind kind = kindOf(widget);
        const AppTheme& t = theme();
        switch (element) {
        case PE_IndicatorCheckBox:
            return drawCheckBox(option, painter);
        case PE_PanelLineEdit:
            if (kind == Kind::field) {
                // The spin box has already drawn the field around this editor, so nothing is
                // painted, and the base style must not paint its own panel either.
                if (!inSpinBox(widget))
                    drawField(option, painter);
                return;
            }
            break;
        case PE_FrameLineEdit:
            // The panel above already includes the border. Returning keeps the base style from
            // adding a second frame.
            if (kind == Kind::field)
                return;
            break;
        case PE_PanelTipLabel:
            // A tip panel requested without a widget is drawn the same way, matching pixelMetric,
            // which gives that case the same frame width.
            if (kind == Kind::tip || !widget) {
                paintBox(painter, option->rect, 4, t.tooltipBackground, t.borderColor, 1);
                return;
            }
            break;
        case PE_PanelButtonTool:
            if (kind == Kind::toolButton) { // reached through a style sheet on a parent
                if ((option->state & State_MouseOver) && (option->state & State_Enabled))
                    paintBox(painter, option->rect, 13, t.hoverColor);
                return;
            }
            break;
        case PE_FrameButtonTool:
            if (kind == Kind::toolButton)
                return;
            break;
        case PE_FrameTabBarBase:
            if (const auto* base = qstyleoption_cast<const QStyleOptionTabBarBase*>(option)) {
                const QRect r = base->rect;
                // The bottom of a QRect is its last row, not the one after it, so this 1 px line
                // lies inside: a bar 30 px tall starting at 0 has it in row 29.
                painter->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), t.borderColor);
                return;
            }
            break;
        case PE_IndicatorArrowLeft:
        case PE_IndicatorArrowRight:
            if (isTabScrollButton(widget)) {
                const ColorScheme& s = t.scheme;
                drawChevron(painter, option->rect,
                            option->state & State_Enabled ? s.onSurfaceVariant : disabledText(s),
                            element == PE_IndicatorArrowLeft ? Qt::LeftArrow : Qt::RightArrow);
                return;
            }
            break;
        case PE_IndicatorTabTearLeft:
        case PE_IndicatorTabTearRight:
            // The cut title fades into the bar's background instead of ending in a hard edge.
            if (qobject_cast<const QTabBar*>(widget)) {
                // Above the base line, which runs on under the fade.
                const QRectF r = option->rect.adjusted(0, 0, 0, -1);
                const QColor backdrop = widget->palette().color(QPalette::Window);
                // The gradient runs from the inner side of the strip to the outer one, so the
                // title is untouched where the fade begins and fully covered where the bar cuts
                // it.
                QLinearGradient fade(element == PE_IndicatorTabTearLeft ? r.topRight() : r.topLeft(),
                                     element == PE_IndicatorTabTearLeft ? r.topLeft() : r.topRight());
                fade.setColorAt(0, withAlphaF(backdrop, 0));
                fade.setColorAt(1, backdrop);
                painter->fillRect(r, fade);
                return;
            }
            break;
        case PE_FrameTabWidget:
            // Only a line along the top of the pages is drawn; the other three sides of the frame
            // stay open.
            painter->fillRect(QRect(option->rect.left(), option->rect.top(), option->rect.width(), 1),
                              t.borderColor);
            return;
        case PE_PanelMenu:
            if (kind == Kind::menu) {
                paintBox(painter, option->rect, 8, t.scheme.surface, t.borderColor, 1);
                // Has to follow the panel, which would otherwise cover the highlight. The kind has
                // shown the widget to be a menu and not null, so the static cast holds.
                paintActiveWidgetEntry(static_cast<const QMenu*>(widget), painter);
                return;
            }
            break;
        case PE_FrameMenu:
            // The border was drawn together with the menu's panel, so a separate frame would
            // double it.
            if (kind == Kind::menu)
                return;
            break;
        default:
            break;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const Kind kind = kindOf(widget);
        switch (element) {
        case CE_PushButtonBevel:
            if (kind == Kind::button || kind == Kind::flatButton) {
                drawButtonPanel(kind, option, painter);
                return;
            }
            break;
        case CE_MenuItem:
            if (kind == Kind::combo) { // a row of the pop-up list, in the combo box's own colours
                if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
                    // The option carries the palette of the list, while the row is to look like
                    // the combo box. Highlighted text takes the normal text colour because the
                    // highlight here is the combo's quiet container colour, not a strong one.
                    const QPalette& own = widget->palette();
                    QStyleOptionMenuItem row(*item);
                    row.palette.setBrush(QPalette::ButtonText, own.brush(QPalette::ButtonText));
                    row.palette.setBrush(QPalette::HighlightedText, own.brush(QPalette::ButtonText));
                    row.palette.setBrush(QPalette::Button, own.brush(QPalette::Button));
                    row.palette.setBrush(QPalette::Highlight, own.brush(QPalette::Button));
                    // Rows that are not selected lose their background so that the list's surface
                    // shows through. This must come after the brushes above, which set the button
                    // role for all rows.
                    if (!(item->state & State_Selected)) {
                        row.palette.setColor(QPalette::Window, Qt::transparent);
                        row.palette.setColor(QPalette::Button, Qt::transparent);
                    }
                    QProxyStyle::drawControl(element, &row, painter, widget);
                    return;
                }
            }
            if (kind == Kind::menu) {
                if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
                    drawMenuItem(item, painter, widget);
                    return;
                }
            }
            break;
        case CE_ComboBoxLabel:
            if (kind == Kind::combo) {
                if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option)) {
                    drawComboLabel(combo, painter, widget);
                    return;
                }
            }
            break;
        case CE_TabBarTabShape:
            if (const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option)) {
                drawTabShape(tab, painter);
                return;
            }
            break;
        case CE_TabBarTabLabel:
            if (const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option)) {
                const ColorScheme& s = theme().scheme;
                // The label is drawn by the base style from a changed copy of the option. Being
                // disabled outranks being selected, so a chosen tab in a disabled bar looks
                // disabled too.
                QStyleOptionTab label(*tab);
                const bool selected = tab->state & State_Selected;
                const QColor text = !(tab->state & State_Enabled) ? disabledText(s)
                                    : selected                    ? s.primary
                                                                  : s.onSurfaceVariant;
                label.palette.setColor(QPalette::WindowText, text);
                label.palette.setColor(QPalette::ButtonText, text);
                QProxyStyle::drawControl(element, &label, painter, widget);
                return;
            }
            break;
        case CE_ProgressBarGroove: {
            const QRect track = progressTrack(option->rect);
            paintBox(painter, track, track.height() / 2.0, trackColour(theme().scheme));
            return;
        }
        case CE_ProgressBarContents:
            if (const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option)) {
                drawProgress(bar, painter);
                return;
            }
            break;
        case CE_ShapedFrame:
            // Text edits and labels with a field's look reach the style as framed widgets rather
            // than line edits. The whole field is painted at this point, its background included.
            if (kind == Kind::field) {
                drawField(option, painter);
                return;
            }
            if (kind == Kind::comboList) {
                paintBox(painter, option->rect, 0, Qt::NoBrush, theme().borderColor, 1);
                return;
            }
            break;
        default:
            break;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        const Kind kind = kindOf(widget);
        // Scroll bars are taken by control, before any question of kind, so they look the same in
        // whatever widget holds them.
        if (control == CC_ScrollBar) {
            if (const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option))
                return drawScrollBar(bar, painter, widget);
        }
        if (control == CC_ToolButton && kind == Kind::toolButton) {
            const auto* button = qstyleoption_cast<const QStyleOptionToolButton*>(option);
            // A button with a menu needs the base style's arrow or split layout. Only plain
            // buttons are drawn here, as a hover panel with the base style's label over it.
            if (button && !(button->features &
                            (QStyleOptionToolButton::MenuButtonPopup | QStyleOptionToolButton::HasMenu))) {
                drawPrimitive(PE_PanelButtonTool, button, painter, widget);
                QProxyStyle::drawControl(CE_ToolButtonLabel, button, painter, widget);
                // A tab bar's scroll buttons cover the end of its base line: they carry it on.
                if (isTabScrollButton(widget)) {
                    const QRect r = button->rect;
                    painter->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), theme().borderColor);
                }
                return;
            }
        }
        if (control == CC_SpinBox && kind == Kind::field) {
            if (const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option)) {
                if (spin->frame && (spin->subControls & SC_SpinBoxFrame))
                    drawField(spin, painter);
                if (spin->buttonSymbols != QAbstractSpinBox::NoButtons) {
                    const bool plus = spin->buttonSymbols == QAbstractSpinBox::PlusMinus;
                    // The arrows are drawn from a copy whose rectangle is narrowed to one button
                    // at a time, because the indicator fills the rectangle it is given.
                    QStyleOptionSpinBox arrow(*spin);
                    if (spin->subControls & SC_SpinBoxUp) {
                        arrow.rect = subControlRect(control, spin, SC_SpinBoxUp, widget);
                        QProxyStyle::drawPrimitive(plus ? PE_IndicatorSpinPlus : PE_IndicatorSpinUp, &arrow,
                                                   painter, widget);
                    }
                    if (spin->subControls & SC_SpinBoxDown) {
                        arrow.rect = subControlRect(control, spin, SC_SpinBoxDown, widget);
                        QProxyStyle::drawPrimitive(plus ? PE_IndicatorSpinMinus : PE_IndicatorSpinDown,
                                                   &arrow, painter, widget);
                    }
                }
                return;
            }
        }
        if (control == CC_ComboBox && kind == Kind::combo) {
            const bool enabled = option->state & State_Enabled;
            const bool hovered = (option->state & State_MouseOver) && enabled;
            const ColorScheme& s = theme().scheme;
            // No border is drawn for the focus: a combo box that is not editable shows it by the
            // FocusRing around it.
            paintBox(painter, option->rect, 10,
                     !enabled  ? disabledFill(s)
                     : hovered ? s.surfaceContainerHighest
                               : s.surfaceContainerHigh);
            drawChevron(painter, subControlRect(control, option, SC_ComboBoxArrow, widget),
                        enabled ? s.onSurfaceVariant : disabledText(s));
            return;
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override {
        const Kind kind = kindOf(widget);
        switch (type) {
        case CT_LineEdit:
            if (kind == Kind::field) {
                // The editor's size goes back unpadded, because CT_SpinBox adds the padding once
                // for the whole spin box.
                if (inSpinBox(widget))
                    return size;
                // For contents of 100 by 20 an unfocused field becomes 128 by 46: padding of 26
                // and 24, and the border of 1 on each side.
                return size.grownBy(kFieldPadding + uniform(fieldBorder(option)));
            }
            break;
        case CT_SpinBox:
            if (kind == Kind::field) // room for the arrows, then the field's padding and border
                return (size + QSize(kSpinArrows, 0)).grownBy(kFieldPadding + uniform(kFieldBorder));
            break;
        case CT_PushButton:
            if (kind == Kind::button)
                return size.grownBy(kButtonPadding);
            if (kind == Kind::flatButton)
                return size.grownBy(kFlatPadding);
            break;
        case CT_ToolButton:
            if (kind == Kind::toolButton)
                return size + QSize(3, 3);
            break;
        case CT_ComboBox:
            // Contents of 100 by 20 become 146 by 46: 24 px for the arrow, then the padding of 22
            // across and 26 down. The height equals that of a field with the same contents.
            if (kind == Kind::combo)
                return (size + QSize(kComboDropDown + 2, 0)).grownBy(kComboPadding);
            break;
        case CT_MenuItem:
            if (kind == Kind::menu) {
                if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
                    // A separator is 7 px tall, the 1 px line and 3 px on either side, and
                    // drawMenuItem takes the same margins off again.
                    if (item->menuItemType == QStyleOptionMenuItem::Separator)
                        return {size.width(), 1 + 2 * kSeparatorMargin};
                    // The check and icon column widens every item; the text keeps to the padding.
                    int width = size.width() + iconColumn(item, widget);
                    // A tab character separates an entry's text from its shortcut; such entries
                    // get 12 px more so that the two do not touch.
                    if (item->text.contains(u'\t'))
                        width += 12;
                    return QSize(width, size.height()).grownBy(kMenuItemPadding);
                }
            }
            break;
        default:
            break;
        }
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        const Kind kind = kindOf(widget);
        switch (metric) {
        case PM_FocusFrameHMargin:
        case PM_FocusFrameVMargin:
            // The metric may be asked for with the frame as the widget, or with only an option
            // that names the frame as its object, so both are checked.
            if (qobject_cast<const QFocusFrame*>(widget) ||
                (option && qobject_cast<const QFocusFrame*>(option->styleObject)))
                return kFocusRingMargin;
            break;
        case PM_ScrollBarExtent:
            return kBarExtent;
        case PM_TabBarTabHSpace: // six settings tabs fit the dialog in the longest language
            return 14;
        case PM_TabBarTabVSpace:
            return 18;
        // With no shift and no overlap the chosen tab stays level with its neighbours;
        // drawTabShape marks it by its underline alone.
        case PM_TabBarTabShiftVertical:
        case PM_TabBarTabShiftHorizontal:
        case PM_TabBarBaseOverlap:
            return 0;
        case PM_TabBarScrollButtonWidth:
            return 28;
        case PM_TabBarBaseHeight:
            return 1;
        case PM_ScrollBarSliderMin:
            // scrollBarRect applies the same 28 as a number of its own, so the two have to change
            // together.
            return 28;
        case PM_IndicatorWidth:
        case PM_IndicatorHeight:
            return kCheckBox;
        case PM_MenuPanelWidth:
            if (kind == Kind::menu)
                return 1;
            break;
        case PM_MenuHMargin:
            if (kind == Kind::menu)
                return 0;
            break;
        case PM_MenuVMargin:
            if (kind == Kind::menu)
                return kMenuVMargin;
            if (kind == Kind::combo) // the pop-up list's distance from its rounded edge
                return kComboPadding.top();
            break;
        case PM_ToolTipLabelFrameWidth:
            // The border and the side padding together, 8 px.
            if (kind == Kind::tip || !widget)
                return 1 + kTipPadding.left();
            break;
        case PM_ButtonShiftHorizontal:
        case PM_ButtonShiftVertical:
        case PM_ButtonMargin:
        case PM_ButtonDefaultIndicator:
            if (kind == Kind::button || kind == Kind::flatButton)
                return 0;
            break;
        case PM_DefaultFrameWidth:
            if (kind == Kind::field || kind == Kind::menu || kind == Kind::tip || kind == Kind::comboList)
                return 1;
            if (kind == Kind::button || kind == Kind::flatButton || kind == Kind::toolButton ||
                kind == Kind::combo)
                return 0;
            break;
        default:
            break;
        }
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override {
        switch (hint) {
        case SH_ToolTip_WakeUpDelay:
            return 500;
        // Zero means that moving from one tip to another waits the full wake-up delay again,
        // instead of showing the next one at once.
        case SH_ToolTip_FallAsleepDelay:
            return 0;
        case SH_ScrollBar_ContextMenu:
            return 0;
        case SH_FocusFrame_AboveWidget: // the ring is drawn over the control and whatever holds it
            return 1;
        // Unmasked: the base style's mask, a thin band along the edges, cut the ring's rounded corners and a
        // round control's circle at the diagonals.
        case SH_FocusFrame_Mask:
            return 0;
        // A click on the groove brings the slider to that point instead of moving by one page.
        case SH_ScrollBar_LeftClickAbsolutePosition:
            return 1;
        case SH_ComboBox_PopupFrameStyle:
            // The pop-up gets no frame from Qt, as its list draws the border through
            // CE_ShapedFrame and polish rounds the container.
            if (kindOf(widget) == Kind::combo)
                return QFrame::NoFrame;
            break;
        default:
            break;
        }
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }

    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget) const override {
        const Kind kind = kindOf(widget);
        switch (element) {
        case SE_LineEditContents:
            // Removes exactly what sizeFromContents added for the same state, so the text gets the
            // room it was measured for. The editor within a spin box falls through and uses the
            // base style's rectangle.
            if (kind == Kind::field && !inSpinBox(widget))
                return option->rect.marginsRemoved(kFieldPadding + uniform(fieldBorder(option)));
            break;
        case SE_PushButtonContents:
        case SE_PushButtonFocusRect:
            if (kind == Kind::button)
                return option->rect.marginsRemoved(kButtonPadding);
            if (kind == Kind::flatButton)
                return option->rect.marginsRemoved(kFlatPadding);
            break;
        case SE_FrameContents:
        case SE_ShapedFrameContents:
            // A fixed border width is removed here, so the text of a multi-line field stays where
            // it is when the focus comes and goes.
            if (kind == Kind::field)
                return option->rect.marginsRemoved(kFieldPadding + uniform(kFieldBorder));
            if (kind == Kind::tip)
                return option->rect.marginsRemoved(kTipPadding + uniform(1));
            if (kind == Kind::comboList)
                return option->rect.marginsRemoved(uniform(1));
            break;
        case SE_TabBarTearIndicatorLeft:
        case SE_TabBarTearIndicatorRight:
            // Inside the part of the bar that shows tabs: the right one ends where the scroll buttons begin.
            if (const auto* bar = qobject_cast<const QTabBar*>(widget);
                bar && bar->shape() == QTabBar::RoundedNorth) {
                const QRect r = option->rect;
                if (element == SE_TabBarTearIndicatorLeft)
                    return {r.left(), r.top(), kTabTear, r.height()};
                const QRect buttons = QProxyStyle::subElementRect(SE_TabBarScrollLeftButton, option, widget);
                // The end of the visible part is the left edge of the scroll buttons or, without
                // them, one past the bar's last pixel. With buttons starting at 344, the 24 px
                // fade covers 320 to 343.
                const int right = buttons.isValid() ? buttons.left() : r.right() + 1;
                return {right - kTabTear, r.top(), kTabTear, r.height()};
            }
            break;
        default:
            break;
        }
        return QProxyStyle::subElementRect(element, option, widget);
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override {
        if (control == CC_ScrollBar) {
            if (const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option))
                return scrollBarRect(bar, sub);
        }
        if (control == CC_SpinBox && kindOf(widget) == Kind::field) {
            switch (sub) {
            case SC_SpinBoxFrame:
                return option->rect;
            case SC_SpinBoxEditField: {
                // The base style places the arrow buttons, so their width is asked from it and
                // taken off the text's side. The text and the arrows then cannot overlap if that
                // width differs between set-ups.
                const int arrows = QProxyStyle::subControlRect(control, option, SC_SpinBoxUp, widget).width();
                const QRect inside = option->rect.marginsRemoved(kFieldPadding + uniform(kFieldBorder));
                // Rectangles are worked out for left-to-right text, and visualRect mirrors them
                // within the control for right-to-left languages. The combo box parts below do the
                // same.
                return visualRect(option->direction, option->rect, inside.adjusted(0, 0, -arrows, 0));
            }
            default:
                break;
            }
        }
        if (control == CC_ComboBox && kindOf(widget) == Kind::combo) {
            const QRect r = option->rect;
            switch (sub) {
            case SC_ComboBoxFrame:
                return r;
            case SC_ComboBoxEditField:
                return visualRect(option->direction, r,
                                  r.marginsRemoved(kComboPadding).adjusted(0, 0, -kComboDropDown, 0));
            case SC_ComboBoxArrow:
                // The right edge of a QRect is its last pixel, hence the added 1. In a combo box
                // 100 px wide starting at 0, the arrow takes 78 to 99, and the edit field, after
                // its padding, the 56 px from 12 to 67.
                return visualRect(option->direction, r,
                                  QRect(r.right() + 1 - kComboDropDown, r.top(), kComboDropDown, r.height()));
            default:
                break;
            }
        }
        return QProxyStyle::subControlRect(control, option, sub, widget);
    }

    // Runs when a widget is first shown and again at each theme change, so its steps have to bear
    // repetition: setColors compares with its record, and the corner masks and the busy motion
    // mark the widget with a property. The colours come after the base style's own polishing so
    // that they have the last word.
    void polish(QWidget* widget) override {
        QProxyStyle::polish(widget);
        const Kind kind = kindOf(widget);
        applyColors(widget, kind);
        // Only a dialog that is a window of its own has its text scaled here, not one embedded in
        // another widget. The call comes before the font refresh on the next line.
        if (kind == Kind::dialog && widget->isWindow())
            scaleWindowText(widget);
        refreshTextFont(widget);
        switch (kind) {
        case Kind::button:
        case Kind::flatButton:
        case Kind::toolButton:
        case Kind::combo:
            // This attribute makes Qt repaint the widget when the pointer enters or leaves.
            // Without it the hover colours would appear only at some later repaint.
            widget->setAttribute(Qt::WA_Hover);
            break;
        case Kind::menu:
            roundCorners(widget, 8);
            break;
        case Kind::tabBar:
            widget->setAttribute(Qt::WA_Hover);
            break;
        case Kind::progress:
            // Without this mark each theme change would add another timer and another event filter
            // to the same bar. The motion object belongs to the bar and goes with it.
            if (!widget->property("velmoraBusyMotion").toBool()) {
                widget->setProperty("velmoraBusyMotion", true);
                new BusyMotion(static_cast<QProgressBar*>(widget));
            }
            break;
        case Kind::tip:
            roundCorners(widget, 4);
            break;
        default:
            break;
        }
        // A scrolling frame is no control: Tab goes to the controls inside it, and the frame scrolls to
        // show the one that takes the focus.
        if (qobject_cast<QScrollArea*>(widget) && widget->focusPolicy() == Qt::StrongFocus)
            widget->setFocusPolicy(Qt::NoFocus);
        // Scroll bars have no kind of their own, so hovering is switched on here; their thumb
        // grows from 4 to 8 px under the pointer.
        if (qobject_cast<QScrollBar*>(widget))
            widget->setAttribute(Qt::WA_Hover);
        else if (widget->inherits("QComboBoxPrivateContainer"))
            roundCorners(widget, 10);
    }
    using QProxyStyle::polish;

private:
    // The column of checks and icons before the menu's texts: an icon and its spacing widen the items; the
    // texts start after the icon.
    static constexpr int kIconSpacing = 4;
    // Both the item's size and its drawing use this width, which keeps the text inside the space
    // that was measured. A menu without icons and checks has no column. With 16 px small icons and
    // no wider icon in the menu it is 20: the icon and 4 px of spacing.
    int iconColumn(const QStyleOptionMenuItem* item, const QWidget* widget) const {
        if (!item->menuHasCheckableItems && item->maxIconWidth <= 0)
            return 0;
        return std::max(item->maxIconWidth, pixelMetric(PM_SmallIconSize, item, widget) + kIconSpacing);
    }

    // A rounded box: outlined when off, filled with the primary colour and a tick when on.
    static void drawCheckBox(const QStyleOption* option, QPainter* painter) {
        const QPalette& pal = option->palette;
        // Checked and partly checked boxes share the filled look; the mark inside tells them
        // apart, a tick or a dash.
        const bool on = option->state & (State_On | State_NoChange);
        const bool enabled = option->state & State_Enabled;
        // Half of the 1.5 px outline, so that the line stays inside the indicator's rectangle and
        // is not cut off.
        const QRectF box = QRectF(option->rect).adjusted(0.75, 0.75, -0.75, -0.75);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Unlike most drawing here, the box takes its colours from the option's palette, so a
        // palette set on a single check box shows.
        QColor fill = pal.color(QPalette::Highlight);
        if (!enabled)
            fill = pal.color(QPalette::Disabled, QPalette::Button);
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
        } else {
            painter->setPen(QPen(pal.color(enabled ? QPalette::Dark : QPalette::Mid), 1.5));
            painter->setBrush(Qt::NoBrush);
        }
        painter->drawRoundedRect(box, 5, 5);
        if (on) {
            const qreal w = box.width(), h = box.height();
            QPen tick(pal.color(QPalette::HighlightedText), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            painter->setPen(tick);
            if (option->state & State_NoChange) {
                painter->drawLine(QPointF(box.left() + w * 0.28, box.center().y()),
                                  QPointF(box.right() - w * 0.28, box.center().y()));
            } else {
                // The three points of the tick are fractions of the box, so it keeps its shape if
                // the indicator's size changes.
                const QPointF points[] = {{box.left() + w * 0.26, box.top() + h * 0.52},
                                          {box.left() + w * 0.43, box.top() + h * 0.69},
                                          {box.left() + w * 0.75, box.top() + h * 0.33}};
                painter->drawPolyline(points, 3);
            }
        }
        painter->restore();
    }

    // A tab: its label alone; the chosen one underlined in the primary colour, a hovered one shaded.
    static void drawTabShape(const QStyleOptionTab* tab, QPainter* painter) {
        const AppTheme& t = theme();
        const QRect r = tab->rect;
        if ((tab->state & State_MouseOver) && (tab->state & State_Enabled) && !(tab->state & State_Selected))
            paintBox(painter, r.adjusted(2, 4, -2, -4), 8, t.hoverColor);
        if (tab->state & State_Selected) {
            // The underline is inset by 12 px, or by a sixth of a narrow tab. A 90 px tab gets a
            // line of 66 px; a 48 px tab has an inset of 8 and a line of 32.
            const int inset = std::min(12, r.width() / 6);
            paintBox(painter, QRect(r.left() + inset, r.bottom() - 2, r.width() - 2 * inset, 3), 1.5,
                     t.scheme.primary);
        }
    }

    // A rounded track: filled in the primary colour to the value, or a segment moving along it while the
    // end is not known.
    static void drawProgress(const QStyleOptionProgressBar* bar, QPainter* painter) {
        const ColorScheme& s = theme().scheme;
        const QRectF r = progressTrack(bar->rect);
        const qreal radius = r.height() / 2.0;
        const QColor fill = bar->state & State_Enabled ? s.primary : disabledText(s);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        QPainterPath track;
        track.addRoundedRect(r, radius, radius);
        // The clip gives both forms of the bar the track's round ends, and cuts the moving segment
        // where it enters and leaves.
        painter->setClipPath(track);
        if (bar->minimum == bar->maximum) {
            const qreal length = r.width() * 0.3;
            // The segment starts just before the track and ends just past it, so the jump back to
            // the start is out of sight. On a 200 px track it is 60 px long and its left edge
            // travels from -60 to 200. As the phase comes from the clock, several busy bars move
            // in step.
            const qreal x = r.left() - length + (r.width() + length) * BusyMotion::phase();
            painter->drawRoundedRect(QRectF(x, r.top(), length, r.height()), radius, radius);
        } else {
            // Converted before subtracting, so a range as wide as the integers allow does not
            // overflow. It cannot be zero, since equal ends took the branch above.
            const qreal span = qreal(bar->maximum) - bar->minimum;
            // A bar that was reset reports a value below its minimum; it is clamped to empty. At
            // 30 in a range of 0 to 100 the result is 0.3.
            const qreal done = std::clamp((qreal(bar->progress) - bar->minimum) / span, 0.0, 1.0);
            if (done > 0)
                painter->drawRoundedRect(QRectF(r.left(), r.top(), r.width() * done, r.height()), radius,
                                         radius);
        }
        painter->restore();
    }

    // A field: the container colour with a primary border while focused.
    static void drawField(const QStyleOption* option, QPainter* painter) {
        // Shared by line edits, framed fields and spin boxes. Without the focus no border is
        // painted, though the layout still reserves a pixel for it.
        const ColorScheme& s = theme().scheme;
        const bool focused = option->state & State_HasFocus;
        paintBox(painter, option->rect, 12, s.surfaceContainerHigh, focused ? s.primary : QColor(),
                 focused ? kFocusBorder : 0);
    }

    static void drawButtonPanel(Kind kind, const QStyleOption* option, QPainter* painter) {
        const AppTheme& t = theme();
        const ColorScheme& s = t.scheme;
        const bool enabled = option->state & State_Enabled;
        const bool hovered = option->state & State_MouseOver;
        // A checkable button that is on looks the same as one being held down.
        const bool pressed = option->state & (State_Sunken | State_On);
        if (kind == Kind::flatButton) {
            if (hovered)
                paintBox(painter, option->rect, 10, t.hoverColor);
            return;
        }
        // The order of the tests sets the priority: disabled, then pressed, then hovered. The
        // percentages change the colour's brightness, 110 dividing it by 1.1 and 108 multiplying
        // it by 1.08.
        QColor fill = s.primary;
        if (!enabled)
            fill = disabledFill(s);
        else if (pressed)
            fill = s.primary.darker(110);
        else if (hovered)
            fill = s.primary.lighter(108);
        paintBox(painter, option->rect, 14, fill);
    }

    // An entry that draws itself (a widget action) is highlighted here, beneath it, while the pointer or the
    // arrows have made it the menu's active entry: the menu draws the highlight of its own entries only.
    static void paintActiveWidgetEntry(const QMenu* menu, QPainter* painter) {
        QAction* active = menu->activeAction();
        // A menu without an active entry gives null, which fails the cast first, so the entry is
        // read only when there is one.
        if (!qobject_cast<QWidgetAction*>(active) || active->isSeparator() || !active->isEnabled())
            return;
        painter->fillRect(menu->actionGeometry(active), theme().highlightColor);
    }

    // Draws an entry in layers: highlight, icon or check mark, text with its shortcut, then the
    // submenu arrow. The rectangles follow sizeFromContents and iconColumn, so a change in one
    // place needs the other.
    void drawMenuItem(const QStyleOptionMenuItem* item, QPainter* painter, const QWidget* widget) const {
        const AppTheme& t = theme();
        const QRect r = item->rect;
        if (item->menuItemType == QStyleOptionMenuItem::Separator) {
            // The entry is 7 px tall, and taking 3 off at the top and the bottom leaves the 1 px
            // line.
            painter->fillRect(r.adjusted(0, kSeparatorMargin, 0, -kSeparatorMargin), t.scheme.outlineVariant);
            return;
        }
        if (item->state & State_Selected)
            painter->fillRect(r, t.highlightColor);
        QStyleOptionMenuItem mi(*item);
        mi.palette.setBrush(QPalette::ButtonText, t.scheme.onSurface);
        mi.palette.setBrush(QPalette::HighlightedText, t.scheme.onSurface);
        // The highlight has been painted already. Clearing these brushes in the copy keeps the
        // base style from painting its own behind the check mark or the arrow.
        mi.palette.setBrush(QPalette::Highlight, Qt::NoBrush);
        mi.palette.setBrush(QPalette::Button, Qt::NoBrush);
        const bool checked = item->checkType != QStyleOptionMenuItem::NotCheckable && item->checked;
        const int small = pixelMetric(PM_SmallIconSize, item, widget);
        // An icon takes the place of the check mark. A checked entry with an icon shows only the
        // icon's "on" picture, where it has one.
        if (!item->icon.isNull()) {
            const bool disabled = !(item->state & State_Enabled);
            QIcon::Mode mode = disabled ? QIcon::Disabled : QIcon::Normal;
            if ((item->state & State_Selected) && !disabled)
                mode = QIcon::Active;
            const QPixmap pixmap =
                item->icon.pixmap(QSize(small, small), painter->device()->devicePixelRatio(), mode,
                                  checked ? QIcon::On : QIcon::Off);
            // On a scaled screen the pixmap holds more pixels than the space it covers, so it is
            // placed by its logical size.
            const QSize size = pixmap.deviceIndependentSize().toSize();
            QRect place = alignedRect(item->direction, Qt::AlignLeft | Qt::AlignVCenter, size, r);
            painter->drawPixmap(place.topLeft(), pixmap);
        } else if (checked) {
            QStyleOptionMenuItem mark(mi);
            mark.rect =
                alignedRect(item->direction, Qt::AlignLeft | Qt::AlignVCenter, QSize(small, small), r);
            QProxyStyle::drawPrimitive(PE_IndicatorMenuCheckMark, &mark, painter, widget);
        }
        QRect textRect = r.marginsRemoved(kMenuItemPadding);
        // The text starts after the padding and the icon. With a 20 px column that is 14 + 16 = 30
        // px from the entry's edge; without a column the maximum keeps the shift at 0 rather than
        // -4.
        textRect.setLeft(textRect.left() + std::max(0, iconColumn(item, widget) - kIconSpacing));
        textRect.setWidth(textRect.width() - item->reservedShortcutWidth);
        QString text = item->text;
        painter->save();
        painter->setPen(t.scheme.onSurface);
        if (!text.isEmpty()) {
            int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic | Qt::TextDontClip |
                        Qt::TextSingleLine;
            // The ampersand still marks the access key and is not drawn itself; only its underline
            // is left out when the style hint asks for that.
            if (!styleHint(SH_UnderlineShortcut, &mi, widget, nullptr))
                flags |= Qt::TextHideMnemonic;
            const int tab = text.indexOf(u'\t');
            if (tab >= 0) {
                // The shortcut gets the strip from the end of the text's rectangle to the entry's
                // edge, which reservedShortcutWidth has left free. For an entry "Copy", tab,
                // "Ctrl+C", the last part is drawn there first and then cut from the text.
                const QRect shortcut = visualRect(
                    item->direction, r, QRect(textRect.topRight(), QPoint(r.right(), textRect.bottom())));
                painter->drawText(shortcut, flags, text.mid(tab + 1));
                text = text.left(tab);
            }
            painter->drawText(visualRect(item->direction, r, textRect), flags, text);
        }
        painter->restore();
        if (item->menuItemType == QStyleOptionMenuItem::SubMenu) {
            const int size = pixelMetric(PM_MenuButtonIndicator, item, widget);
            // The arrow sits at the trailing edge and points to where the submenu opens: right, or
            // left in right-to-left languages.
            mi.rect =
                alignedRect(item->direction, Qt::AlignRight | Qt::AlignVCenter, QSize(size + 2, size), r);
            QProxyStyle::drawPrimitive(item->direction == Qt::RightToLeft ? PE_IndicatorArrowLeft
                                                                          : PE_IndicatorArrowRight,
                                       &mi, painter, widget);
        }
    }

    void drawComboLabel(const QStyleOptionComboBox* combo, QPainter* painter, const QWidget* widget) const {
        QRect edit = subControlRect(CC_ComboBox, combo, SC_ComboBoxEditField, widget);
        painter->save();
        // Clipping to the edit field cuts a long text before it reaches the arrow. The clip stays
        // at the whole field when the rectangle is moved past an icon below.
        painter->setClipRect(edit);
        if (!combo->currentIcon.isNull()) {
            const int spacing = 6;
            const QIcon::Mode mode = combo->state & State_Enabled ? QIcon::Normal : QIcon::Disabled;
            const QPixmap pixmap =
                combo->currentIcon.pixmap(combo->iconSize, painter->device()->devicePixelRatio(), mode);
            const QRect iconRect =
                alignedRect(combo->direction, Qt::AlignLeft | Qt::AlignVCenter, combo->iconSize, edit);
            drawItemPixmap(painter, iconRect, Qt::AlignCenter, pixmap);
            edit.translate(
                (combo->direction == Qt::RightToLeft ? -1 : 1) * (spacing + combo->iconSize.width()), 0);
        }
        // An editable combo box shows its text in a line edit of its own; drawing it here as well
        // would print it twice.
        if (!combo->currentText.isEmpty() && !combo->editable) {
            QPalette palette(combo->palette);
            const ColorScheme& s = theme().scheme;
            palette.setBrush(QPalette::Text, combo->state & State_Enabled ? s.onSurface : disabledText(s));
            drawItemText(painter, edit, Qt::AlignLeft | Qt::AlignVCenter, palette,
                         combo->state & State_Enabled, combo->currentText, QPalette::Text);
        }
        painter->restore();
    }

    // Lays the bar out without line buttons, so the groove is the full length and the slider and
    // the two page areas divide it between them without gaps. Drawing and hit testing both get
    // their rectangles from here.
    QRect scrollBarRect(const QStyleOptionSlider* bar, SubControl sub) const {
        const bool horizontal = bar->orientation == Qt::Horizontal;
        const QRect r = bar->rect;
        const int length = horizontal ? r.width() : r.height();
        const int range = bar->maximum - bar->minimum;
        // The slider's share of the bar equals the page's share of the content: on a 200 px bar
        // with a range of 300 and a page of 100 it is 200 * 100 / 400 = 50 px. The product is
        // formed in 64 bits because a long document could overflow an int. With nothing to scroll
        // the slider fills the bar.
        int sliderLength =
            range <= 0 ? length : int(qint64(length) * bar->pageStep / std::max(1, range + bar->pageStep));
        // At least 28 px, so that it can still be grasped in a long document. On a bar shorter
        // than that the lower limit drops to the bar's length, since clamp needs its lower limit
        // not to exceed the upper one.
        sliderLength = std::clamp(sliderLength, std::min(length, 28), length);
        const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                                  length - sliderLength, bar->upsideDown);
        auto along = [&](int from, int size) {
            return horizontal ? QRect(r.x() + from, r.y(), size, r.height())
                              : QRect(r.x(), r.y() + from, r.width(), size);
        };
        switch (sub) {
        case SC_ScrollBarSubLine:
        case SC_ScrollBarAddLine:
            // Empty rectangles: the bar has no arrow buttons to draw or to click.
            return {};
        case SC_ScrollBarGroove:
            return r;
        case SC_ScrollBarSlider:
            return along(start, sliderLength);
        case SC_ScrollBarSubPage:
            return along(0, start);
        case SC_ScrollBarAddPage:
            return along(start + sliderLength, length - start - sliderLength);
        default:
            return QProxyStyle::subControlRect(CC_ScrollBar, bar, sub, nullptr);
        }
    }

    void drawScrollBar(const QStyleOptionSlider* bar, QPainter* painter, const QWidget* widget) const {
        // With nothing to scroll no thumb is drawn, and the bar leaves its strip blank.
        if (bar->maximum <= bar->minimum)
            return;
        const bool dragged = (bar->state & State_Sunken) && (bar->activeSubControls & SC_ScrollBarSlider);
        const bool hovered = bar->state & State_MouseOver;
        // Only the painted thumb changes its thickness; the bar keeps its 12 px, so nothing is
        // laid out anew. The thumb stays 2 px from the outer edge and grows inwards: in a vertical
        // bar at 0 it covers 6 to 9 at rest and 2 to 9 under the pointer.
        const int thickness = dragged || hovered ? 8 : 4;
        const QRect slider = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
        QRectF thumb;
        if (bar->orientation == Qt::Horizontal)
            thumb = QRectF(slider.x(), bar->rect.bottom() + 1 - kEdge - thickness, slider.width(), thickness);
        else
            thumb = QRectF(bar->rect.right() + 1 - kEdge - thickness, slider.y(), thickness, slider.height());
        // The thumb is the text colour at partial strength, so it fits the background it lies on,
        // and it gets stronger when hovered and again when dragged.
        QColor color = bar->palette.color(QPalette::WindowText);
        color.setAlphaF(dragged ? 0.45f : hovered ? 0.35f : 0.22f);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(color);
        painter->drawRoundedRect(thumb, 4, 4);
        painter->restore();
    }
};

// ---- The keyboard's focus

// A ring around the control that has the keyboard's focus, drawn just outside it over whatever is around
// (a frame of its own, so that controls painted by themselves or by a style sheet show it alike). Screen
// readers do not see it: a focus frame is no control.
class FocusRing : public QFocusFrame {
public:
    using QFocusFrame::QFocusFrame;
    // The frame reaches 3 px beyond the control, so a line of 2 px at its outer edge leaves a gap
    // of 1 px between the two.
    static constexpr int kWidth = 2;

protected:
    void paintEvent(QPaintEvent*) override {
        const QWidget* target = widget();
        if (!target)
            return;
        // Where a control is flush with an edge of what holds it, the ring moves inside that edge rather than
        // being cut off.
        QRect visible = rect();
        // Each ancestor's rectangle is brought into the ring's own coordinates and cut from the
        // visible area, up to and including the window. A button flush with the left edge of its
        // holder gets the ring's left side just inside that edge.
        for (const QWidget* holder = parentWidget(); holder; holder = holder->parentWidget()) {
            visible &= QRect(mapFrom(holder, QPoint(0, 0)), holder->size());
            if (holder->isWindow())
                break;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal half = kWidth / 2.0;
        const QRectF ring = QRectF(visible).adjusted(half, half, -half, -half);
        // Pills stay pills; larger areas get the radius of the cards they sit in.
        const qreal inner = target->width() == target->height()
                                ? target->height() / 2.0 // round buttons and avatars
                                : std::min<qreal>(target->height() / 2.0, target->height() > 56 ? 8.0 : 14.0);
        // The corner of the ring's centre line runs 2 px outside the control, so its radius is 2
        // larger. A 40 px tall button has an inner radius of 14 and a ring of 16; a square one of
        // 40 px has 20 and 22, a full circle.
        const qreal radius = inner + kFocusRingMargin - half;
        painter.setPen(QPen(theme().scheme.primary, kWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(ring, radius, radius);
    }
};

// Moves the ring to the focused control while the focus travels by the keyboard (Tab, Shift+Tab, a
// shortcut); a pointer's click takes the ring away until the keyboard moves the focus again. Fields are
// left out: their own border and caret show the focus. Also says where the focus is when a pop-up gives it
// back.
class FocusRingTracker : public QObject {
public:
    explicit FocusRingTracker(QObject* parent)
        : QObject(parent) {
        // Filtering on the application shows the focus events of all its widgets, so no control
        // has to register itself.
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // Other reasons, such as the window becoming active or a pop-up closing, leave the
            // flag as it was: the ring comes back after them if the keyboard was in use before.
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                reason == Qt::ShortcutFocusReason)
                keyboard_ = true;
            else if (reason == Qt::MouseFocusReason)
                keyboard_ = false;
            show(keyboard_ && wantsRing(w) ? w : nullptr);
            if (reason == Qt::PopupFocusReason)
                announceReturn(w);
        } else if (event->type() == QEvent::FocusOut && ring_ && watched == ring_->widget()) {
            show(nullptr);
        } else if (event->type() == QEvent::MouseButtonPress && ring_ && ring_->widget()) {
            // Clicking the control that already has the focus brings no new FocusIn event, so the
            // press itself has to take the ring away.
            keyboard_ = false;
            show(nullptr);
        }
        return false;
    }

private:
    // The last pop-up to close gives the focus back to the control that held it before, and Qt takes that
    // control as never having lost it: it tells the control, not assistive technology, which would stay on
    // the closed menu's entry. Tells it here, once no pop-up is left.
    static void announceReturn(QWidget* w) {
        // While another pop-up is still open, or the focus has already moved on, the control is
        // not where the user is, and nothing is announced.
        if (w != QApplication::focusWidget() || QApplication::activePopupWidget() || !w->isVisible())
            return;
        QAccessibleEvent focused(w, QAccessible::Focus);
        QAccessible::updateAccessibility(&focused);
    }

    static bool wantsRing(const QWidget* w) {
        // Leaves out windows, which have no surroundings to draw a ring in, and widgets that Tab
        // cannot reach.
        if (!w->isVisible() || w->isWindow() || !(w->focusPolicy() & Qt::TabFocus))
            return false;
        if (kindOf(w) == Kind::field)
            return false;
        // An editable combo box is typed into, so its caret shows the focus, as in the fields.
        if (const auto* combo = qobject_cast<const QComboBox*>(w); combo && combo->isEditable())
            return false;
        return !qobject_cast<const QMenu*>(w);
    }

    void show(QWidget* w) {
        if (!w) {
            if (ring_)
                ring_->setWidget(nullptr);
            return;
        }
        // Made at first need, with the control as its first parent. The ring can be destroyed
        // along with the widgets around it; the pointer is then null and a new one is made here.
        if (!ring_)
            ring_ = new FocusRing(w);
        ring_->setWidget(w);
    }

    bool keyboard_ = false;
    QPointer<FocusRing> ring_; // lives beside the control it rings and goes with it
};

} // namespace

QStyle* createDesktopStyle() {
    // The proxy style takes ownership of the Fusion style it wraps, and whoever calls this owns
    // the result; in applyTheme that is the application.
    return new DesktopStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

// Has to come after the new theme is remembered, since polish reads its colours from there.
void repolishForTheme() {
    for (QWidget* widget : QApplication::allWidgets()) {
        // A widget under a style sheet of its own is polished by the sheet's style, which asks this one
        // first.
        widget->style()->polish(widget);
        // Colours read from the theme while drawing leave no trace in the palette, so a widget
        // whose palette stayed the same would not repaint by itself.
        widget->update();
    }
}

// ---- Applying a theme ----------------------------------------------------------------------------------

void applyTheme(const AppTheme& theme) {
    installFontSubstitutions();
    SystemColorScheme::instance(); // takes the platform's palette before ours replaces it
    // Comes before the style and the palette are touched, because polishing already reads the
    // applied theme.
    rememberTheme(theme);
    // Without a widget application, as in a program that has only a core one, the theme is
    // remembered and nothing is styled.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    static bool styled = false;
    // The style and the focus tracker are made once for the process. Later themes change only the
    // palette, the font and the colours that polish sets.
    if (!styled) {
        styled = true;
        // Fonts set on a container (TextSizeScope) must still reach the widgets a widget's own style sheet
        // covers.
        QCoreApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles);
        QApplication::setStyle(createDesktopStyle());
        new FocusRingTracker(app);
    }
    // The palette and the font are set first, so that the polishing that follows starts from the
    // new inherited values.
    QApplication::setPalette(theme.palette());
    QApplication::setFont(theme.font(TextRole::bodyMedium));
    repolishForTheme();
}

ThemeBinding::ThemeBinding(AppState& state, QObject* parent)
    : QObject(parent)
    , state_(state) {
    // The state reports changes of any sort and the system reports its own switch between light
    // and dark; refresh sorts out whether either one matters. The direct call applies the first
    // theme before anyone can have connected to the signals.
    connect(&state_, &AppState::changed, this, &ThemeBinding::refresh);
    connect(&SystemColorScheme::instance(), &SystemColorScheme::changed, this, &ThemeBinding::refresh);
    refresh();
}

void ThemeBinding::refresh() {
    const Brightness b = resolveBrightness(state_.themeMode);
    // The language counts only where it changes the system font's families.
    if (applied_ == b && appliedFont_ == state_.fontChoice && appliedFace_ == interfaceFamily())
        return;
    if (applied_)
        emit aboutToChangeTheme();
    // Recorded before the theme is applied, so that a refresh set off while applying it finds
    // nothing changed and returns.
    applied_ = b;
    appliedFont_ = state_.fontChoice;
    appliedFace_ = interfaceFamily();
    applyTheme(buildTheme(b, appliedFont_));
    // The theme of the opposite brightness is built and remembered too, with the same font, but
    // not applied: the palette and the widgets keep the one set on the line above.
    rememberTheme(buildTheme(b == Brightness::light ? Brightness::dark : Brightness::light, appliedFont_));
    emit themeChanged();
}

} // namespace velmora
