/*
 * Builds the shared labels, buttons, dialog parts and settings rows, and turns failures and byte
 * counts into display text. Theme colours reach the widgets in two ways: IconButton reads them
 * each time it paints, while style sheets go through followTheme(), which makes them again when
 * the palette or the parent changes. Plain Enter is recognised in one place, isEnterPress(), and
 * acted on by an event filter for push buttons and by IconButton's own key handler. A dialog
 * starts with dialogFrame(), gets its body from the caller and ends with addActions(), which
 * appends to the same layout.
 */
#include "screens/screen_kit.h"

#include "api.h"
#include "app_theme.h"
#include "l10n.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora {

// ---- Texts

QString errorText(std::exception_ptr error, const QString& fallback) {
    // An exception_ptr cannot be inspected directly, so it is rethrown and sorted by the catch
    // clauses. It must not be null, since rethrowing a null pointer is undefined.
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        return withoutAddresses(e.message());
    } catch (...) {
        return fallback;
    }
}

QString withoutAddresses(const QString& text) {
    static const QRegularExpression address(QStringLiteral(R"([A-Za-z][A-Za-z0-9+.\-]*://[^\s"'<>]+)"));
    static const QRegularExpression bearer(QStringLiteral(R"(\b(Bearer|Basic)\s+[A-Za-z0-9\-._~+/]+=*)"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression pair(
        QStringLiteral(
            R"(\b((?:access_|refresh_|id_)?token|ticket|key|secret|password|signature|sig)=[^\s&"'<>]+)"),
        QRegularExpression::CaseInsensitiveOption);
    // Addresses go first and take their whole query along, up to the next space, quote or angle
    // bracket. The rest is then searched for credentials, where \\1 puts the captured word back:
    // "Bearer abc123" becomes "Bearer …", and "token=abc&x=1" becomes "token=…&x=1" because the
    // value ends at the "&".
    QString out = text;
    out.replace(address, QStringLiteral("…"));
    out.replace(bearer, QStringLiteral("\\1 …"));
    out.replace(pair, QStringLiteral("\\1=…"));
    return out;
}

QString formatFileSize(qint64 bytes) {
    constexpr qint64 mib = 1'048'576;
    constexpr qint64 gib = 1'073'741'824;
    // Adding 1023 before the whole-number division rounds up: 1 byte gives 1KB and 1025 bytes give
    // 2KB. Zero and negative sizes give 0KB, and a size just under 1 MiB reads 1024KB.
    if (bytes < mib)
        return QString::number((std::max<qint64>(bytes, 0) + 1023) / 1024) + QStringLiteral("KB");
    // 1,572,864 bytes give 1.5MB. The unit is chosen before rounding, so a size just under 1 GiB
    // reads 1024.0MB.
    if (bytes < gib)
        return QString::number(double(bytes) / mib, 'f', 1) + QStringLiteral("MB");
    return QString::number(double(bytes) / gib, 'f', 2) + QStringLiteral("GB");
}

// ---- Icons

QPixmap iconPixmap(const AppIconData& icon, const QColor& colour, int size, qreal ratio) {
    // Allocated in device pixels: size 18 at ratio 2 gives 36 by 36. Once the ratio is set on the
    // pixmap, the painter works in logical pixels, so the drawing below uses plain `size`.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintIcon(painter, icon, QRectF(0, 0, size, size), size, colour);
    return pixmap;
}

QIcon iconOf(const AppIconData& icon, const QColor& colour, int size, qreal ratio) {
    return QIcon(iconPixmap(icon, colour, size, ratio));
}

namespace {

// Enter on a focused button presses it; a held Enter presses it once.
class EnterPress final : public QObject {
public:
    explicit EnterPress(QAbstractButton* button)
        : QObject(button) {
        button->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The type is tested first, because the cast to QKeyEvent is valid only for a key event.
        if (event->type() != QEvent::KeyPress || !isEnterPress(static_cast<QKeyEvent*>(event)))
            return false;
        auto* button = static_cast<QAbstractButton*>(watched);
        if (!static_cast<QKeyEvent*>(event)->isAutoRepeat() && button->isEnabled())
            button->click();
        // Plain Enter is consumed even when it did not click, for a repeat or a disabled button.
        // Otherwise it could travel on to the dialog and press its default button.
        return true;
    }
};

} // namespace

bool isEnterPress(const QKeyEvent* event) {
    // KeypadModifier is left out of the mask on purpose: Qt sets it for the keypad's Enter, so
    // demanding no modifiers whatever would refuse that key.
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
           !(event->modifiers() &
             (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

void pressOnEnter(QAbstractButton* button) {
    // The button becomes the filter's parent and deletes it, so nobody needs to keep the pointer.
    new EnterPress(button);
}

IconButton::IconButton(QString tooltip, AppIconData icon, qreal iconSize, std::function<void()> onPressed,
                       QWidget* parent, int box)
    : QAbstractButton(parent)
    , icon_(std::move(icon))
    , iconSize_(iconSize)
    , box_(box) {
    setFixedSize(box, box);
    setCursor(Qt::PointingHandCursor);
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    // Without an action nothing is connected, since calling an empty std::function throws.
    if (onPressed)
        connect(this, &QAbstractButton::clicked, this, [fn = std::move(onPressed)] { fn(); });
}

// The colour is replaced along with the icon: a call without one goes back to the theme's colour.
void IconButton::setLook(const QString& tooltip, const AppIconData& icon, std::optional<QColor> color) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    icon_ = icon;
    color_ = color;
    update();
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTheme& theme = themeOf(this);
    // A disabled one is fainter and takes no hover shade, as every disabled control.
    const bool enabled = isEnabled();
    // isDown() counts without the pointer over the button, so a press with Space is shaded too.
    if (enabled && (hovered_ || isDown())) {
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? theme.highlightColor : theme.hoverColor);
        p.drawEllipse(QRectF(rect()));
    }
    paintIcon(p, icon_, QRectF(rect()), iconSize_,
              enabled ? color_.value_or(theme.scheme.onSurfaceVariant) : disabledText(theme.scheme));
}

void IconButton::keyPressEvent(QKeyEvent* event) {
    // Space and all other keys keep QAbstractButton's handling. Enter is accepted even as a
    // repeat, so holding it clicks once and does not reach the parent.
    if (!isEnterPress(event)) {
        QAbstractButton::keyPressEvent(event);
        return;
    }
    if (!event->isAutoRepeat())
        click();
    event->accept();
}

void IconButton::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void IconButton::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

// ---- Labels

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* makeText(QWidget* parent, const QString& objectName, double pixelSize, bool centred) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setTextFont(label, pixelSize);
    if (centred)
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

QLabel* smallText(QWidget* parent, const QString& objectName) {
    auto* label = makeText(parent, objectName, 12);
    // A palette role instead of a fixed colour, so the label follows later palette changes.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Sets two roles because a label draws in WindowText and a line edit in Text; the widget's other
// colours stay. Labels from smallText() draw in PlaceholderText, which this leaves alone.
void tint(QWidget* widget, const QColor& colour) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, colour);
    pal.setColor(QPalette::Text, colour);
    widget->setPalette(pal);
}

ElidedLabel::ElidedLabel(QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent)
    : ElidedLabel(parent) {
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
    if (full_ == text)
        return;
    full_ = text;
    setAccessibleName(text);
    // The size hint depends on full_, so the layout has to ask again. If the width changes as a
    // result, resizeEvent() cuts the text anew; if it does not, the elide() below is what shows
    // the new text.
    updateGeometry();
    elide();
}

QSize ElidedLabel::sizeHint() const {
    // As wide as the whole text; narrower only when the row has no room.
    return {int(std::ceil(QFontMetricsF(font()).horizontalAdvance(full_))) + 1, QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    // QLabel's own minimum width follows the text it holds and would stop the row from shrinking;
    // zero lets the layout go below the full text.
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    // Cuts from full_, not from the text shown, so widening the label brings the hidden part back.
    // Callers must use setFullText(): a text given to setText() directly is overwritten at the
    // next resize.
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, width())));
}

ErrorLine::ErrorLine(QWidget* parent, bool regularSize)
    : QLabel(parent) {
    setObjectName(QStringLiteral("error"));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextFont(this, regularSize ? 14 : 12);
    hide();
}

void ErrorLine::setError(const std::optional<QString>& error) {
    QPalette p = palette();
    // Read at each call, so an error set after a theme change gets the new theme's colour.
    p.setColor(QPalette::WindowText, themeOf(parentWidget() ? parentWidget() : this).scheme.error);
    setPalette(p);
    setText(error.value_or(QString()));
    setAccessibleName(error.value_or(QString()));
    // No value and an empty string both hide the line, so it takes no room in a layout.
    setVisible(error.has_value() && !error->isEmpty());
}

Labeled::Labeled(QWidget* child, QWidget* parent)
    : QWidget(parent)
    , label_(new QLabel(this))
    , child_(child) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    label_->setTextFormat(Qt::PlainText);
    setTextFont(label_, 12, QFont::Medium);
    label_->setBuddy(child);
    // Takes ownership of the child, which must not be null: setLabel() uses it unchecked as well.
    child->setParent(this);
    layout->addWidget(label_);
    layout->addWidget(child);
}

void Labeled::setLabel(const QString& label) {
    label_->setText(label);
    child_->setAccessibleName(label);
}

// ---- Buttons and fields

QLineEdit* makeField(QWidget* parent, const QString& objectName, bool obscured) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(objectName);
    if (obscured) {
        field->setEchoMode(QLineEdit::Password);
        // "•" as the mask character, whatever the style would pick.
        field->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    }
    return field;
}

QPushButton* makeTextButton(QWidget* parent, const QString& objectName) {
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    // Push buttons inside a QDialog are auto-default unless told otherwise, and one of them would
    // then answer Enter pressed in a field. Enter on the focused button itself is left to
    // pressOnEnter().
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    pressOnEnter(button);
    return button;
}

QPushButton* flatButton(QWidget* parent, const QString& objectName, const QString& text) {
    QPushButton* button = makeTextButton(parent, objectName);
    button->setText(text);
    return button;
}

QPushButton* filledButton(QWidget* parent, const QString& objectName) {
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setProperty("filled", true);
    button->setAutoDefault(false);
    pressOnEnter(button);
    return button;
}

namespace {
// Keeps one widget's style sheet in step with the theme. It is a child of that widget and dies
// with it, which is why the plain widget_ pointer is enough.
class ThemedSheet : public QObject {
public:
    ThemedSheet(QWidget* widget, std::function<QString(const AppTheme&)> sheet)
        : QObject(widget)
        , widget_(widget)
        , sheet_(std::move(sheet)) {
        widget->installEventFilter(this);
        apply();
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange ||
            event->type() == QEvent::ParentChange)
            apply();
        // Only listens: the event still goes on to the widget.
        return false;
    }

private:
    void apply() {
        // The applied theme: the widget's own palette carries what its sheet set.
        const QString sheet = sheet_(themeOf(nullptr));
        // Setting a sheet can itself send the widget a PaletteChange, which leads back here.
        // Because applied_ is stored before setStyleSheet(), that second round finds the same
        // sheet and stops.
        if (sheet == applied_)
            return;
        applied_ = sheet;
        widget_->setStyleSheet(sheet);
    }
    QWidget* widget_;
    std::function<QString(const AppTheme&)> sheet_;
    QString applied_;
};
} // namespace

void setRoleFont(QWidget* widget, TextRole role) {
    const TextStyle style = themeOf(widget).text(role);
    setTextFont(widget, style.size, style.weight);
}

// Meant to be called once per widget: each call adds another filter, and each filter replaces the
// widget's whole sheet with its own. SettingsButton already calls it for itself.
void followTheme(QWidget* widget, std::function<QString(const AppTheme&)> sheet) {
    new ThemedSheet(widget, std::move(sheet));
}

QPushButton* iconTextButton(QWidget* parent, const QString& objectName, const AppIconData& icon,
                            bool outlined) {
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    const ColorScheme& s = themeOf(parent).scheme;
    // The picture is painted once, with the colours and pixel ratio found at creation; only the
    // outlined sheet below is made again with the theme. Without a parent the ratio is 1.
    button->setIcon(QIcon(iconPixmap(icon, outlined ? s.primary : s.onPrimary, 18,
                                     parent ? parent->devicePixelRatioF() : 1.0)));
    button->setIconSize(QSize(18, 18));
    pressOnEnter(button);
    if (outlined) {
        followTheme(button, [](const AppTheme& theme) {
            const ColorScheme& s = theme.scheme;
            QColor hover = s.primary;
            // The hover colour is translucent and so needs HexArgb below, since plain name() drops
            // the alpha: 0.08 becomes the leading "14" of "#14RRGGBB".
            hover.setAlphaF(0.08);
            return QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                                  " border-radius: 14px; padding: 7px 16px; }"
                                  "QPushButton:hover { background: %3; }"
                                  "QPushButton:disabled { color: %4; border-color: %5; }")
                .arg(s.primary.name(), s.outline.name(), hover.name(QColor::HexArgb),
                     disabledText(s).name(QColor::HexArgb), disabledFill(s).name(QColor::HexArgb));
        });
    }
    return button;
}

// ---- Dialogs

QVBoxLayout* dialogFrame(QDialog* dialog, const QString& text) {
    auto* layout = new QVBoxLayout(dialog);
    dialog->setWindowTitle(text);
    dialog->setAccessibleName(text);
    auto* title = plainLabel(text, dialog);
    title->setObjectName(QStringLiteral("title"));
    setRoleFont(title, TextRole::titleLarge);
    // A fixed height keeps the title from growing, so spare height goes to the dialog's body.
    title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    title->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(title);
    return layout;
}

// Call it after the body has been added, because the stretch and the button row go to the end of
// the layout. It also sets the margins of the whole dialog, not just those of the row.
void addActions(QVBoxLayout* layout, const QList<QPushButton*>& buttons, bool pushDown) {
    layout->setContentsMargins(24, 20, 24, 16);
    if (pushDown)
        layout->addStretch(1);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 12, 0, 0);
    row->setSpacing(8);
    // Takes all the spare width, which pushes the buttons to the right.
    row->addStretch(1);
    for (QPushButton* b : buttons)
        row->addWidget(b);
    layout->addLayout(row);
}

// Expects an empty stack if the pages are to be 0 for progress and 1 for the error; the caller's
// own pages then start at 2. The error text starts empty and the retry button unconnected, so both
// are handed back for the caller to fill in and connect.
void addProgressAndErrorPages(QStackedWidget* pages, QLabel*& errorText, QPushButton*& retry) {
    auto* progressPage = new QWidget(pages);
    auto* progressLayout = new QVBoxLayout(progressPage);
    auto* progress = new QProgressBar(progressPage);
    progress->setObjectName(QStringLiteral("progress"));
    // A range of 0 to 0 turns the bar into a busy indicator without a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(120, 4);
    progressLayout->addWidget(progress, 0, Qt::AlignCenter);
    pages->addWidget(progressPage);

    auto* errorPage = new QWidget(pages);
    auto* errorLayout = new QVBoxLayout(errorPage);
    errorLayout->addStretch();
    errorText = plainLabel(QString(), errorPage);
    errorText->setObjectName(QStringLiteral("error"));
    errorText->setWordWrap(true);
    errorText->setAlignment(Qt::AlignCenter);
    errorLayout->addWidget(errorText);
    retry = makeTextButton(errorPage, QStringLiteral("retry"));
    retry->setText(L10n::current().retry());
    errorLayout->addWidget(retry, 0, Qt::AlignCenter);
    errorLayout->addStretch();
    pages->addWidget(errorPage);
}

// ---- Settings rows

SettingsSection::SettingsSection(QString title, std::optional<QString> subtitle, QWidget* child,
                                 QWidget* parent)
    : QWidget(parent)
    , title_(new QLabel(this))
    , subtitle_(new QLabel(this))
    , child_(child) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    title_->setTextFormat(Qt::PlainText);
    setTextFont(title_, 15, QFont::DemiBold);
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setWordWrap(true);
    setTextFont(subtitle_, 12);
    subtitle_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(title_);
    layout->addWidget(subtitle_);
    // The child may be null; the section then shows just its texts.
    if (child_)
        layout->addWidget(child_);
    setTitle(title);
    setSubtitle(subtitle);
}

void SettingsSection::setTitle(const QString& title) {
    title_->setText(title);
}

void SettingsSection::setSubtitle(const std::optional<QString>& subtitle) {
    subtitle_->setText(subtitle.value_or(QString()));
    // Only a missing subtitle hides the label; an empty string leaves it visible, unlike in
    // ErrorLine.
    subtitle_->setVisible(subtitle.has_value());
}

SettingsButton::SettingsButton(QString label, QIcon icon, std::function<void()> onPressed, QWidget* parent)
    : QPushButton(icon, label, parent) {
    setIconSize(QSize(17, 17));
    setAutoDefault(false);
    followTheme(this, [](const AppTheme& theme) {
        const ColorScheme& scheme = theme.scheme;
        return QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                              " border-radius: 14px; padding: 6px 14px; }"
                              "QPushButton:hover { background: %3; }"
                              "QPushButton:disabled { color: %4; border-color: %5; }")
            .arg(scheme.primary.name(), scheme.outline.name(), theme.hoverColor.name(QColor::HexArgb),
                 disabledText(scheme).name(QColor::HexArgb), disabledFill(scheme).name(QColor::HexArgb));
    });
    // Connected once and reads onPressed_ at the time of the click, so setOnPressed() can swap the
    // action without reconnecting.
    connect(this, &QPushButton::clicked, this, [this] {
        if (onPressed_)
            onPressed_();
    });
    setOnPressed(std::move(onPressed));
}

void SettingsButton::setOnPressed(std::function<void()> onPressed) {
    onPressed_ = std::move(onPressed);
    // An empty function disables the button, and a later call with an action enables it again.
    // Calling setEnabled() from outside lasts only until the next call here.
    setEnabled(bool(onPressed_));
}

} // namespace velmora
