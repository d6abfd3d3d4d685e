// Applying a theme to the process (palette, fonts, the desktop style) and the small shared
// views.

#include "app_theme.h"

#include "linear_animation.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QTextLayout>

namespace velmora {

namespace {

// A dynamic property, so the last requested opacity can be read back from the widget itself, also
// on platforms where the window never receives it.
constexpr const char* kPopupOpacity = "velmoraPopupOpacity";

// Elsewhere a window's opacity is not kept and each change is warned about.
bool windowOpacityWorks() {
    // Evaluated once, at the first call. The platform name exists only after the application
    // object has been built, so an earlier first call would store false for the whole run.
    static const bool works = QGuiApplication::platformName() == u"xcb" ||
                              QGuiApplication::platformName() == u"windows" ||
                              QGuiApplication::platformName() == u"cocoa";
    return works;
}

void setPopupOpacity(QWidget* popup, qreal opacity) {
    // The property is written on every platform and the window only where that works, so
    // popupOpacity() gives the same answers everywhere.
    popup->setProperty(kPopupOpacity, opacity);
    if (windowOpacityWorks())
        popup->setWindowOpacity(opacity);
}

// The picture of a closed pop-up, fading out where it stood; it goes with the pop-up's owner.
class ClosingPopup : public QWidget {
public:
    // The picture is grabbed in the initialiser list, so it no longer depends on the pop-up once
    // construction ends. The widget has no parent and therefore ends its own life: either when the
    // fade reaches 1 or when the pop-up's parent is destroyed, whichever comes first.
    ClosingPopup(QWidget* popup, Millis duration)
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint |
                               Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus)
        , picture_(popup->grab()) {
        setObjectName(QStringLiteral("closingPopup"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(popup->geometry());
        // A shaped pop-up keeps its outline. An empty mask means the pop-up is a plain rectangle,
        // and then none is set.
        if (!popup->mask().isEmpty())
            setMask(popup->mask());
        if (QWidget* owner = popup->parentWidget())
            connect(owner, &QObject::destroyed, this, &QObject::deleteLater);
        show();
        // t runs up to 1 while opacity runs the other way: at t = 0.25 the picture is drawn at
        // 0.75. The last step hides at once and leaves deletion to the event loop, because this
        // callback belongs to a member of the object being deleted.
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

// Watches one pop-up and fades it as it is shown and hidden. It is a child of that pop-up, so it
// is destroyed with it and popup_ needs no guard.
class PopupFade : public QObject {
public:
    PopupFade(QWidget* popup, MenuAnimation animation)
        : QObject(popup)
        , popup_(popup)
        , animation_(animation) {
        popup->installEventFilter(this);
    }

    // Only observes: false is returned for every event, so the pop-up still handles its own show
    // and hide.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != popup_)
            return false;
        if (event->type() == QEvent::Show) {
            fade_.start(Millis(animation_.openMs), [this](qreal t) { setPopupOpacity(popup_, t); });
        } else if (event->type() == QEvent::Hide) {
            // A pop-up closed halfway through opening must stop its opening fade first, or later
            // steps would overwrite the opacity reset below.
            fade_.stop();
            // A pop-up hidden while its window goes away has nothing left to show.
            if (popup_->parentWidget() && popup_->parentWidget()->window()->isVisible())
                new ClosingPopup(popup_, Millis(animation_.closeMs));
            // The real pop-up goes back to full opacity while hidden; the closing fade runs on the
            // separate picture, so a quick reopening does not collide with it.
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
    // Without a menu animation no filter is installed and the pop-up opens and closes at once. The
    // new object is owned by the pop-up.
    if (const auto animation = menuAnimation())
        new PopupFade(popup, *animation);
}

qreal popupOpacity(const QWidget* popup) {
    const QVariant opacity = popup->property(kPopupOpacity);
    // A pop-up that was never faded has no such property and counts as fully opaque.
    return opacity.isValid() ? opacity.toReal() : 1.0;
}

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
    // The order of each list is the order of preference: the first installed family that has a
    // glyph supplies it, and the emoji font stands last so that it only fills gaps.
    QFont::insertSubstitutions(QStringLiteral("Malgun Gothic"), {nanum, notoKr, emoji});
    QFont::insertSubstitutions(QStringLiteral("Pretendard"), {notoKr, nanum, emoji});
    QFont::insertSubstitutions(QStringLiteral("Noto Sans KR"), {notoKr, nanum, emoji});
    QFont::insertSubstitutions(nanum, {notoKr, emoji});
}

qreal textScaleOf(const QWidget* context) {
    // The nearest widget carrying the property wins, so a subtree can have a scale of its own. The
    // walk ends at the first window: an unmarked label in a menu gets the applied scale, the same
    // label in an ordinary window gets 1.0. A null context also gives 1.0.
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        const QVariant scale = w->property(kTextScaleProperty);
        if (scale.isValid())
            return scale.toDouble();
        // A dialog or a pop-up menu is a window of its own, outside the scope of the window it belongs to.
        if (w->isWindow())
            return qobject_cast<const QDialog*>(w) || qobject_cast<const QMenu*>(w) ? appliedTextScale()
                                                                                    : 1.0;
    }
    return 1.0;
}

QFont themeFont(const QWidget* context, TextRole role) {
    return themeOf(context).font(role, textScaleOf(context));
}

namespace {
constexpr const char* kTextSize = "velmoraTextSize";
constexpr const char* kTextWeight = "velmoraTextWeight";

// A function-local static, so the value is initialised at first use and does not depend on the
// order in which files are initialised.
qreal& textScale() {
    static qreal scale = 1.0;
    return scale;
}
} // namespace

void setAppliedTextScale(qreal scale) {
    textScale() = scale;
}

qreal appliedTextScale() {
    return textScale();
}

void scaleWindowText(QWidget* window) {
    const qreal scale = textScale();
    const QVariant own = window->property(kTextScaleProperty);
    // A missing property stands for 1.0. When the window already has the wanted scale, the walk
    // over all its children is skipped.
    if (own.isValid() ? own.toReal() == scale : scale == 1.0)
        return;
    if (scale == 1.0) {
        // An invalid QVariant removes the dynamic property, and a default QFont drops the window's
        // own font so that it inherits again.
        window->setProperty(kTextScaleProperty, QVariant());
        window->setFont(QFont());
    } else {
        // The start is the application font, not the window's current one, so repeated changes do
        // not multiply. A 13 px font at 1.25 becomes 16.25, rounded to 16; going on to 1.5 gives
        // 20 (19.5 rounded), again from 13. A font set in points reports a pixel size of -1 and
        // takes the other branch.
        QFont font = QApplication::font();
        if (font.pixelSize() > 0)
            font.setPixelSize(std::max(1, qRound(font.pixelSize() * scale)));
        else
            font.setPointSizeF(font.pointSizeF() * scale);
        window->setProperty(kTextScaleProperty, scale);
        window->setFont(font);
    }
    // This must follow the property change above, because refreshTextFont() finds the scale by
    // walking up to that property.
    refreshTextFont(window);
    for (QWidget* w : window->findChildren<QWidget*>()) {
        refreshTextFont(w);
        // Size hints depend on the text size, so layouts are told to ask for them again.
        w->updateGeometry();
    }
}

void setTextFont(QWidget* widget, qreal pixelSize, int weight) {
    // The unscaled size is stored on the widget, so refreshTextFont() can work out the font anew
    // after each change of theme or scale.
    widget->setProperty(kTextSize, pixelSize);
    widget->setProperty(kTextWeight, weight);
    refreshTextFont(widget);
}

void refreshTextFont(QWidget* widget) {
    const QVariant size = widget->property(kTextSize);
    // Widgets that never went through setTextFont() keep the font they inherit.
    if (!size.isValid())
        return;
    const QFont font =
        themeOf(widget).font(size.toReal(), widget->property(kTextWeight).toInt(), textScaleOf(widget));
    const QFont current = widget->font();
    // Setting a font sends change events and can cause a new layout, so an equal font is left
    // alone.
    if (current.families() != font.families() || current.pixelSize() != font.pixelSize() ||
        current.weight() != font.weight())
        widget->setFont(font);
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
    // QTextLayout lays out a single paragraph and breaks at a line separator, not at a line feed.
    return text.replace(u'\n', QChar::LineSeparator);
}

void EmptyPane::paintEvent(QPaintEvent*) {
    const AppTheme& theme = themeOf(this);
    const QFont font = themeFont(this, TextRole::bodySmall);
    // Leaves 16 px on either side, but never lays text out narrower than 40 px.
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
    // Icon 40, gap 12, then the text, centred as one block. With a height of 200 and 28 px of text
    // the total is 80, so the icon starts at 60 and the text at 112.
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
    // Without a callback there is nobody to accept a change, so the switch is disabled.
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
    // With k = 0.875 the track is 44.5 × 27, inset by half a pixel within the 46 × 28 hint.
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
    // The pen is 2k wide and centred on its path, so the path moves inward by k to keep the border
    // inside the track.
    painter.drawRoundedRect(track.adjusted(k, k, -k, -k), track.height() / 2 - k, track.height() / 2 - k);
    const qreal diameter = (on ? 24 : 16) * k;
    // The thumb sits at the centre of the rounded end: x = 31.5 when on, 14 when off.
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
    setTextFont(combo_, themeOf(this).text(TextRole::bodyMedium).size);
    setItems(std::move(items));
    setValue(value);
    setOnChanged(std::move(onChanged));
    // activated fires for a choice by the user, not for setCurrentIndex(), so setValue() never
    // calls the owner back.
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
        // With duplicate values the first match is taken; an unknown value clears the selection.
        if (items_[i].value == value) {
            combo_->setCurrentIndex(i);
            return;
        }
    }
    combo_->setCurrentIndex(-1);
}

void SmallDropdown::setItems(QList<Item> items) {
    // Read before items_ is replaced, since value() maps the combo's index through the old list.
    const QVariant current = items_.isEmpty() ? QVariant() : value();
    items_ = std::move(items);
    // Clearing and refilling move the current index; blocking keeps those passing states from
    // listeners. Afterwards the old value is selected again, or nothing if the new list lacks it.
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
