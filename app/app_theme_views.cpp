// Applying a theme to the process (palette, fonts, style sheet, the desktop style) and the small shared
// views.

#include "app_theme.h"

#include "linear_animation.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QTextLayout>

namespace velmora {

namespace {

// Rounds a pop-up's corners by masking its window: without a compositor a translucent corner shows black.
class RoundedMask : public QObject {
public:
    RoundedMask(QWidget* widget, qreal radius)
        : QObject(widget)
        , radius_(radius) {
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            auto* w = static_cast<QWidget*>(watched);
            QPainterPath path;
            path.addRoundedRect(QRectF(w->rect()), radius_, radius_);
            w->setMask(QRegion(path.toFillPolygon().toPolygon()));
        }
        return false;
    }

private:
    qreal radius_;
};

constexpr const char* kPopupOpacity = "velmoraPopupOpacity";

// Elsewhere a window's opacity is not kept and each change is warned about.
bool windowOpacityWorks() {
    static const bool works = QGuiApplication::platformName() == u"xcb" ||
                              QGuiApplication::platformName() == u"windows" ||
                              QGuiApplication::platformName() == u"cocoa";
    return works;
}

void setPopupOpacity(QWidget* popup, qreal opacity) {
    popup->setProperty(kPopupOpacity, opacity);
    if (windowOpacityWorks())
        popup->setWindowOpacity(opacity);
}

// The picture of a closed pop-up, fading out where it stood; it goes with the pop-up's owner.
class ClosingPopup : public QWidget {
public:
    ClosingPopup(QWidget* popup, Millis duration)
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint |
                               Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus)
        , picture_(popup->grab()) {
        setObjectName(QStringLiteral("closingPopup"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(popup->geometry());
        if (!popup->mask().isEmpty())
            setMask(popup->mask());
        if (QWidget* owner = popup->parentWidget())
            connect(owner, &QObject::destroyed, this, &QObject::deleteLater);
        show();
        fade_.start(duration, [this](qreal t) {
            setPopupOpacity(this, 1 - t);
            if (t >= 1) {
                hide();
                deleteLater();
            }
        });
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawPixmap(0, 0, picture_); }

private:
    QPixmap picture_;
    LinearAnimation fade_;
};

class PopupFade : public QObject {
public:
    PopupFade(QWidget* popup, MenuAnimation animation)
        : QObject(popup)
        , popup_(popup)
        , animation_(animation) {
        popup->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != popup_)
            return false;
        if (event->type() == QEvent::Show) {
            fade_.start(Millis(animation_.openMs), [this](qreal t) { setPopupOpacity(popup_, t); });
        } else if (event->type() == QEvent::Hide) {
            fade_.stop();
            // A pop-up hidden while its window goes away has nothing left to show.
            if (popup_->parentWidget() && popup_->parentWidget()->window()->isVisible())
                new ClosingPopup(popup_, Millis(animation_.closeMs));
            setPopupOpacity(popup_, 1);
        }
        return false;
    }

private:
    QWidget* popup_;
    MenuAnimation animation_;
    LinearAnimation fade_;
};

} // namespace

void animatePopup(QWidget* popup) {
    if (const auto animation = menuAnimation())
        new PopupFade(popup, *animation);
}

qreal popupOpacity(const QWidget* popup) {
    const QVariant opacity = popup->property(kPopupOpacity);
    return opacity.isValid() ? opacity.toReal() : 1.0;
}

namespace {

void roundCorners(QWidget* widget, qreal radius) {
    if (widget->property("velmoraRounded").toBool())
        return;
    widget->setProperty("velmoraRounded", true);
    new RoundedMask(widget, radius);
}

// What a style sheet cannot say: thin scroll bars that grow while hovered, tooltip timing, rounded pop-ups.
class DesktopStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    static constexpr int kBarExtent = 12; // 8 while hovered + 2 from the edge, both sides
    static constexpr int kEdge = 2;
    static constexpr int kCheckBox = 16;

    // A rounded box: outlined when off, filled with the primary colour and a tick when on.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_IndicatorCheckBox)
            return QProxyStyle::drawPrimitive(element, option, painter, widget);
        const QPalette& pal = option->palette;
        const bool on = option->state & (State_On | State_NoChange);
        const bool enabled = option->state & State_Enabled;
        const QRectF box = QRectF(option->rect).adjusted(0.75, 0.75, -0.75, -0.75);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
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
                const QPointF points[] = {{box.left() + w * 0.26, box.top() + h * 0.52},
                                          {box.left() + w * 0.43, box.top() + h * 0.69},
                                          {box.left() + w * 0.75, box.top() + h * 0.33}};
                painter->drawPolyline(points, 3);
            }
        }
        painter->restore();
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        switch (metric) {
        case PM_ScrollBarExtent:
            return kBarExtent;
        case PM_ScrollBarSliderMin:
            return 28;
        case PM_IndicatorWidth:
        case PM_IndicatorHeight:
            return kCheckBox;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override {
        switch (hint) {
        case SH_ToolTip_WakeUpDelay:
            return 500;
        case SH_ToolTip_FallAsleepDelay:
            return 0;
        case SH_ScrollBar_ContextMenu:
            return 0;
        case SH_ScrollBar_LeftClickAbsolutePosition:
            return 1;
        default:
            return QProxyStyle::styleHint(hint, option, widget, ret);
        }
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override {
        if (control != CC_ScrollBar)
            return QProxyStyle::subControlRect(control, option, sub, widget);
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (!bar)
            return QProxyStyle::subControlRect(control, option, sub, widget);
        const bool horizontal = bar->orientation == Qt::Horizontal;
        const QRect r = bar->rect;
        const int length = horizontal ? r.width() : r.height();
        const int range = bar->maximum - bar->minimum;
        int sliderLength =
            range <= 0 ? length : int(qint64(length) * bar->pageStep / std::max(1, range + bar->pageStep));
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
            return QProxyStyle::subControlRect(control, option, sub, widget);
        }
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        if (bar->maximum <= bar->minimum)
            return;
        const bool dragged = (bar->state & State_Sunken) && (bar->activeSubControls & SC_ScrollBarSlider);
        const bool hovered = bar->state & State_MouseOver;
        const int thickness = dragged || hovered ? 8 : 4;
        const QRect slider = subControlRect(control, option, SC_ScrollBarSlider, widget);
        QRectF thumb;
        if (bar->orientation == Qt::Horizontal)
            thumb = QRectF(slider.x(), bar->rect.bottom() + 1 - kEdge - thickness, slider.width(), thickness);
        else
            thumb = QRectF(bar->rect.right() + 1 - kEdge - thickness, slider.y(), thickness, slider.height());
        QColor color = bar->palette.color(QPalette::WindowText);
        color.setAlphaF(dragged ? 0.45f : hovered ? 0.35f : 0.22f);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(color);
        painter->drawRoundedRect(thumb, 4, 4);
        painter->restore();
    }

    void polish(QWidget* widget) override {
        QProxyStyle::polish(widget);
        if (qobject_cast<QScrollBar*>(widget)) {
            widget->setAttribute(Qt::WA_Hover);
        } else if (qobject_cast<QMenu*>(widget)) {
            roundCorners(widget, 8);
        } else if (widget->inherits("QTipLabel")) {
            roundCorners(widget, 4);
        } else if (widget->inherits("QComboBoxPrivateContainer")) {
            roundCorners(widget, 10);
        }
    }
    using QProxyStyle::polish;
};

} // namespace

void installFontSubstitutions() {
    static bool done = false;
    if (done)
        return;
    done = true;
    // Stored choices keep their names (the store is shared with other installations); here they map to
    // the families that are installed.
    const QString nanum = QStringLiteral("NanumGothic");
    const QString notoKr = QStringLiteral("Noto Sans CJK KR");
    const QString emoji = QStringLiteral("Noto Color Emoji");
    QFont::insertSubstitutions(QStringLiteral("Malgun Gothic"), {nanum, notoKr, emoji});
    QFont::insertSubstitutions(QStringLiteral("Pretendard"), {notoKr, nanum, emoji});
    QFont::insertSubstitutions(QStringLiteral("Noto Sans KR"), {notoKr, nanum, emoji});
    QFont::insertSubstitutions(nanum, {notoKr, emoji});
}

void applyTheme(const AppTheme& theme) {
    installFontSubstitutions();
    SystemColorScheme::instance(); // takes the platform's palette before ours replaces it
    rememberTheme(theme);
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    static bool styled = false;
    if (!styled) {
        styled = true;
        // Fonts set on a container (TextSizeScope) must still reach the widgets a style sheet covers.
        QCoreApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles);
        QApplication::setStyle(new DesktopStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    }
    QApplication::setPalette(theme.palette());
    QApplication::setFont(theme.font(TextRole::bodyMedium));
    app->setStyleSheet(theme.styleSheet());
}

qreal textScaleOf(const QWidget* context) {
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        const QVariant scale = w->property(kTextScaleProperty);
        if (scale.isValid())
            return scale.toDouble();
    }
    return 1.0;
}

QFont themeFont(const QWidget* context, TextRole role) {
    return themeOf(context).font(role, textScaleOf(context));
}

// ---- EmptyPane
// -----------------------------------------------------------------------------------------------

EmptyPane::EmptyPane(AppIconData icon, QString text, QWidget* parent)
    : QWidget(parent)
    , icon_(std::move(icon))
    , text_(std::move(text)) {
    setAccessibleName(text_);
}

void EmptyPane::setText(const QString& text) {
    text_ = text;
    setAccessibleName(text_);
    update();
}

QSize EmptyPane::sizeHint() const {
    return {240, 120};
}

QString withLineSeparators(QString text) {
    return text.replace(u'\n', QChar::LineSeparator);
}

void EmptyPane::paintEvent(QPaintEvent*) {
    const AppTheme& theme = themeOf(this);
    const QFont font = themeFont(this, TextRole::bodySmall);
    const qreal width = std::max(40, this->width() - 32);
    QTextLayout layout(withLineSeparators(text_), font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal textHeight = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, textHeight));
        textHeight += line.height();
    }
    layout.endLayout();
    const qreal total = 40 + 12 + textHeight;
    const qreal top = (height() - total) / 2;
    QPainter painter(this);
    paintIcon(painter, icon_, QRectF((this->width() - 40) / 2.0, top, 40, 40), 40, theme.scheme.outline);
    painter.setPen(theme.text(TextRole::bodySmall).color);
    layout.draw(&painter, QPointF((this->width() - width) / 2, top + 52));
}

// ---- SmallSwitch
// ---------------------------------------------------------------------------------------------

SmallSwitch::SmallSwitch(bool value, std::function<void(bool)> onChanged, QWidget* parent)
    : QAbstractButton(parent) {
    setCheckable(true);
    setChecked(value);
    setOnChanged(std::move(onChanged));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SmallSwitch::setValue(bool value) {
    setChecked(value);
}

void SmallSwitch::setOnChanged(std::function<void(bool)> onChanged) {
    onChanged_ = std::move(onChanged);
    setEnabled(bool(onChanged_));
}

void SmallSwitch::nextCheckState() {
    // The owner decides: the switch shows the new value only when the owner sets it back.
    if (onChanged_)
        onChanged_(!isChecked());
}

QSize SmallSwitch::sizeHint() const {
    return {46, 28};
}

void SmallSwitch::paintEvent(QPaintEvent*) {
    const ColorScheme& s = themeOf(this).scheme;
    // The standard 52 × 32 switch, scaled down to a height of 28.
    const qreal k = 28.0 / 32.0;
    const QRectF track(0.5, 0.5, 52 * k - 1, 32 * k - 1);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    QColor trackColor = on ? s.primary : s.surfaceContainerHighest;
    QColor thumbColor = on ? s.onPrimary : s.outline;
    QColor border = on ? s.primary : s.outline;
    if (!isEnabled()) {
        trackColor.setAlphaF(on ? 0.12f : 0.12f);
        thumbColor.setAlphaF(0.38f);
        border.setAlphaF(0.12f);
    }
    painter.setPen(QPen(border, 2 * k));
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track.adjusted(k, k, -k, -k), track.height() / 2 - k, track.height() / 2 - k);
    const qreal diameter = (on ? 24 : 16) * k;
    const qreal cx = on ? track.right() - track.height() / 2 : track.left() + track.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(thumbColor);
    painter.drawEllipse(QPointF(cx, track.center().y()), diameter / 2, diameter / 2);
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        QColor ring = s.primary;
        ring.setAlphaF(0.5f);
        painter.setPen(QPen(ring, 1));
        painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    }
}

// ---- SmallDropdown
// -------------------------------------------------------------------------------------------

SmallDropdown::SmallDropdown(QVariant value, QList<Item> items,
                             std::function<void(const QVariant&)> onChanged, bool expanded, QWidget* parent)
    : QWidget(parent)
    , combo_(new QComboBox(this))
    , expanded_(expanded) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(combo_);
    if (!expanded_)
        layout->addStretch();
    combo_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    combo_->setSizePolicy(expanded_ ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    combo_->setFont(themeFont(this, TextRole::bodyMedium));
    setItems(std::move(items));
    setValue(value);
    setOnChanged(std::move(onChanged));
    connect(combo_, &QComboBox::activated, this, [this](int index) {
        if (onChanged_ && index >= 0 && index < items_.size())
            onChanged_(items_[index].value);
    });
}

QVariant SmallDropdown::value() const {
    const int i = combo_->currentIndex();
    return i >= 0 && i < items_.size() ? items_[i].value : QVariant();
}

void SmallDropdown::setValue(const QVariant& value) {
    for (int i = 0; i < items_.size(); ++i) {
        if (items_[i].value == value) {
            combo_->setCurrentIndex(i);
            return;
        }
    }
    combo_->setCurrentIndex(-1);
}

void SmallDropdown::setItems(QList<Item> items) {
    const QVariant current = items_.isEmpty() ? QVariant() : value();
    items_ = std::move(items);
    QSignalBlocker block(combo_);
    combo_->clear();
    for (const Item& item : items_)
        combo_->addItem(item.label);
    if (current.isValid())
        setValue(current);
}

void SmallDropdown::setOnChanged(std::function<void(const QVariant&)> onChanged) {
    onChanged_ = std::move(onChanged);
    combo_->setEnabled(bool(onChanged_));
}

} // namespace velmora
