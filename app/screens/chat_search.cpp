/*
 * Shows a search field with a result counter and buttons for stepping and closing, and turns keys
 * and clicks into the callbacks onRun, onStep and onClose. A callback that is not set is skipped.
 * The bar keeps no results of its own: its owner calls showState with the count, position and
 * whether a search has run, and the counter and step buttons follow from that. The constructor
 * applies colours and texts once; a palette change later restyles the field.
 */
#include "chat_search.h"

#include "app_icons.h"
#include "app_theme.h"
#include "l10n.h"
#include "screens/key_input.h"
#include "screens/screen_kit.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>

namespace velmora {

namespace {

QToolButton* stepButton(QWidget* parent, const QString& name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setFixedSize(30, 30);
    button->setIconSize(QSize(18, 18));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

ChatSearchBar::ChatSearchBar(QWidget* parent)
    : QWidget(parent)
    , field_(new QLineEdit(this))
    , counter_(new QLabel(this))
    , previous_(stepButton(this, QStringLiteral("previousResult")))
    , next_(stepButton(this, QStringLiteral("nextResult")))
    , close_(stepButton(this, QStringLiteral("closeSearch"))) {
    setObjectName(QStringLiteral("searchBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 6, 6);
    row->setSpacing(0);
    field_->setObjectName(QStringLiteral("searchField"));
    styleField();
    field_->addAction(iconOf(icons::search, themeOf(this).scheme.onSurfaceVariant, 18),
                      QLineEdit::LeadingPosition);
    // Lets eventFilter see Escape before the field handles the key.
    field_->installEventFilter(this);
    onEnter(field_, [this] {
        if (onRun)
            onRun();
    });
    row->addWidget(field_, 1);
    row->addSpacing(8);
    counter_->setObjectName(QStringLiteral("searchCount"));
    counter_->setTextFormat(Qt::PlainText);
    setRoleFont(counter_, TextRole::bodySmall);
    row->addWidget(counter_);
    row->addSpacing(4);
    row->addWidget(previous_);
    row->addWidget(next_);
    row->addWidget(close_);
    connect(previous_, &QToolButton::clicked, this, [this] {
        // The upward button raises the index and the downward one lowers it.
        // ChatScreen::moveSearch wraps the sum, so with 3 results a step of -1 from index 0 lands
        // on 2.
        if (onStep)
            onStep(+1);
    });
    connect(next_, &QToolButton::clicked, this, [this] {
        if (onStep)
            onStep(-1);
    });
    connect(close_, &QToolButton::clicked, this, [this] {
        if (onClose)
            onClose();
    });
    retranslate();
    // Starts with no counter and both step buttons disabled, as before a first search.
    showState(0, 0, false);
}

void ChatSearchBar::retranslate() {
    const AppLocalizations& l = L10n::current();
    const QColor color = themeOf(this).scheme.onSurfaceVariant;
    field_->setPlaceholderText(l.chatSearchHint());
    field_->setAccessibleName(l.chatSearchHint());
    const std::tuple<QToolButton*, const AppIconData*, QString> buttons[] = {
        {previous_, &icons::chevronUp, l.chatPreviousResult()},
        {next_, &icons::chevronDown, l.chatNextResult()},
        {close_, &icons::close, l.chatCloseSearch()},
    };
    for (const auto& [button, icon, tip] : buttons) {
        button->setIcon(iconOf(*icon, color, 18));
        button->setToolTip(tip);
        button->setAccessibleName(tip);
    }
}

QString ChatSearchBar::counterText() const {
    return counter_->text();
}

void ChatSearchBar::showState(int results, int index, bool searched) {
    // The index counts from 0 and the display from 1, so index 0 of 5 reads "1 / 5". Without
    // results, the label tells a search that found nothing from one not yet run, whose empty text
    // hides it.
    if (results > 0)
        counter_->setText(QString::number(index + 1) + QStringLiteral(" / ") + QString::number(results));
    else
        counter_->setText(searched ? L10n::current().chatNoResults() : QString());
    counter_->setVisible(!counter_->text().isEmpty());
    previous_->setEnabled(results > 0);
    next_->setEnabled(results > 0);
}

// A smaller field than the theme's; its colours follow the theme.
void ChatSearchBar::styleField() {
    const AppTheme& theme = themeOf(this);
    const QString sheet =
        QStringLiteral("QLineEdit { %1 padding: 6px 10px; border-radius: 10px; } QLineEdit:focus { %2 }")
            .arg(theme.fieldDeclarations(), theme.fieldFocusDeclarations());
    // Setting a sheet makes Qt restyle the field, so an unchanged one is skipped.
    if (field_->styleSheet() != sheet)
        field_->setStyleSheet(sheet);
}

void ChatSearchBar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        styleField();
    QWidget::changeEvent(event);
}

bool ChatSearchBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Escape in the field does the same as the close button. Returning true consumes the key,
        // so neither the field nor a parent widget acts on it as well.
        if (onClose)
            onClose();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ChatSearchBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Paints the theme's surface behind the row, reading the colour at each paint so it needs no
    // update of its own.
    p.fillRect(rect(), themeOf(this).scheme.surface);
}

} // namespace velmora
