// The shared pieces of the sign-in path's screens.

#include "login_screen_parts.h"

#include "app_icons.h"
#include "app_theme.h"
#include "l10n.h"
#include "screens/screen_kit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velmora::login {

// Builds the frame, wordmark, heading and main button that the sign-in screens share, taking
// colours from the theme of the widget being drawn. CenteredCard paints the surface and a faint
// logo itself and keeps the scroll area above them transparent, so the column scrolls while the
// logo stays put. Painting code looks the theme up on each paint, but the field style sheet holds
// colours as text and is rebuilt when the palette changes. Heading keeps its full subtitle apart
// from the shortened one on show, so that each resize can cut it afresh.
QString describe(std::exception_ptr error) {
    return errorText(error, L10n::current().networkError());
}

bool isDark(const QWidget* widget) {
    return themeOf(widget).isDark();
}

QColor errorColour(const QWidget* widget) {
    return themeOf(widget).scheme.error;
}

QColor outlineColour(const QWidget* widget) {
    return themeOf(widget).scheme.outline;
}

QColor primaryColour(const QWidget* widget) {
    return themeOf(widget).scheme.primary;
}

// ---- CenteredCard -------------------------------------------------------------------------------------

namespace {
constexpr int kColumnWidth = 340;
constexpr double kLogoSize = 420;
constexpr double kLogoOverhangRight = 130;
constexpr double kLogoOverhangDown = 150;
} // namespace

CenteredCard::CenteredCard(QWidget* parent)
    : QWidget(parent)
    , outer_(new QVBoxLayout(this))
    , column_(new QVBoxLayout)
    , scroll_(new QScrollArea(this)) {
    setAutoFillBackground(false);
    outer_->setContentsMargins(0, 0, 0, 0);
    outer_->setSpacing(0);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus); // a frame around the column, not a control
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(20, 0, 20, 0);
    auto* columnWidget = new QWidget(content);
    columnWidget->setMaximumWidth(kColumnWidth);
    // column_ was created without a parent; this call hands it to columnWidget, which owns it from
    // here on.
    columnWidget->setLayout(column_);
    column_->setContentsMargins(0, 0, 0, 16);
    column_->setSpacing(0);
    column_->setAlignment(Qt::AlignTop);
    // The maximum width caps the column and the row centres it in what is left. With the 20 pixel
    // side margins, a 300 pixel viewport leaves 260 for the column, and from 380 upwards it stays
    // at 340.
    row->addWidget(columnWidget, 1);
    // setWidget takes ownership of the content and switches its autoFillBackground on, so the flag
    // has to be cleared after this call and not just before it.
    scroll_->setWidget(content);
    // Through to the watermark the card paints behind the column (the scroll area fills its widget).
    content->setAutoFillBackground(false);
    outer_->addWidget(scroll_, 1);
    applyFieldStyle();
}

QHBoxLayout* CenteredCard::footer() {
    // The row is made on the first call, so a screen that never asks for a footer has no empty
    // strip. Later calls return the same layout. The row has no stretch, so the scroll area above
    // it takes the spare height.
    if (!footer_) {
        footerRow_ = new QWidget(this);
        footerRow_->setObjectName(QStringLiteral("footer"));
        footer_ = new QHBoxLayout(footerRow_);
        footer_->setContentsMargins(12, 6, 12, 10);
        footer_->setSpacing(8);
        outer_->addWidget(footerRow_);
    }
    return footer_;
}

void CenteredCard::setCentred(bool centred) {
    column_->setAlignment(centred ? Qt::AlignVCenter : Qt::AlignTop);
    if (centred) {
        // Equal stretches at both ends hold the views in the middle. Views added later must go
        // between them, from index 1 on, and each further call with true would add another pair.
        column_->insertStretch(0, 1);
        column_->addStretch(1);
    }
}

void CenteredCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The surface is filled before the opacity drops, so only the logo is faint.
    painter.fillRect(rect(), themeOf(this).scheme.surface);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isDark(this) ? 0.09 : 0.06);
    // The square is placed by its overhang: on a 1000 by 700 card its left edge is 1000 + 130 -
    // 420 = 710 and its top 700 + 150 - 420 = 430, so 290 by 270 pixels of it show.
    paintAppLogo(painter, QRectF(width() + kLogoOverhangRight - kLogoSize,
                                 height() + kLogoOverhangDown - kLogoSize, kLogoSize, kLogoSize));
}

void CenteredCard::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        applyFieldStyle();
    QWidget::changeEvent(event);
}

void CenteredCard::applyFieldStyle() {
    const ColorScheme& scheme = themeOf(this).scheme;
    const QString fill = isDark(this) ? scheme.surfaceContainerHigh.name() : QStringLiteral("#FFFFFF");
    // The three-argument arg() fills all the markers in one pass, and %1 and %2 each serve both
    // field types.
    setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 12px;"
                                 " padding: 12px 13px; }"
                                 "QLineEdit:focus { border: 1.5px solid %3; }"
                                 "QComboBox { background: %1; border: 1px solid %2; border-radius: 12px;"
                                 " padding: 8px 12px; }"
                                 "QComboBox::drop-down { border: none; width: 28px; }")
                      .arg(fill, scheme.outlineVariant.name(), scheme.primary.name()));
}

// ---- Brand, Heading ---------------------------------------------------------------------------

Brand::Brand(QWidget* parent)
    : QWidget(parent) {
    setCompact(false);
}

void Brand::setCompact(bool compact) {
    compact_ = compact;
    // paintEvent passes height() to the wordmark, so this height also sets the size of the
    // drawing.
    setFixedHeight(compact ? 22 : 26);
}

void Brand::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppTheme& theme = themeOf(this);
    const QColor text = theme.isDark() ? theme.scheme.onSurface : QColor(0xFF1B4FA3);
    paintAppWordmark(painter, QRectF(rect()), height(), text, font());
}

Heading::Heading(QWidget* parent)
    : QWidget(parent)
    , subtitle_(new QLabel(this))
    , title_(new QLabel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    subtitle_->setTextFormat(Qt::PlainText);
    setTextFont(subtitle_, 12);
    subtitle_->setForegroundRole(QPalette::PlaceholderText);
    title_->setTextFormat(Qt::PlainText);
    setTextFont(title_, 24, QFont::ExtraBold);
    title_->setWordWrap(true);
    title_->setAccessibleName(QString());
    layout->addWidget(subtitle_);
    layout->addWidget(title_);
}

void Heading::set(const QString& title, const QString& subtitle, bool compact) {
    title_->setText(title);
    // The full text must be stored before elide() runs, because elide() reads it from here. The
    // accessible name gets the full text too, so a screen reader is not given the shortened one.
    subtitleText_ = subtitle;
    subtitle_->setAccessibleName(subtitle);
    subtitle_->setVisible(!compact);
    elide();
}

void Heading::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elide();
}

void Heading::elide() {
    const QFontMetrics metrics(subtitle_->font());
    // Cutting starts from subtitleText_, not from the label, so a widened heading gets its lost
    // words back. The width never counts as less than 40 pixels.
    subtitle_->setText(metrics.elidedText(subtitleText_, Qt::ElideRight, qMax(40, width())));
}

QString Heading::title() const {
    return title_->text();
}

QPushButton* makeMainButton(QWidget* parent, const QString& objectName) {
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setProperty("filled", true);
    button->setFixedHeight(48);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setTextFont(button, 15, QFont::DemiBold);
    // Inside a dialog, an auto-default button could be pressed by Enter in another field; this one
    // is not.
    button->setAutoDefault(false);
    return button;
}

} // namespace velmora::login
