/*
 * Shows short messages in a bar laid over the bottom of a window. Callers reach the window's one
 * host through `of`, and the simpler calls end in the full `showBar`, which fills the label and
 * button, sizes and raises the bar, announces it to accessibility clients and starts the hide
 * timer. `place` reads the button's visibility and the label's text, so both are set before it
 * runs.
 */
#include "snack_bar_host.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace velmora {

namespace {
constexpr int kSnackMargin = 12;
constexpr int kSnackMaxWidth = 560;
} // namespace

SnackBarHost::SnackBarHost(QWidget* window)
    : QWidget(window)
    , label_(new QLabel(this))
    , action_(new QPushButton(this)) {
    setObjectName(QStringLiteral("snackBar"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("#snackBar { background: #323232; border-radius: 4px; }"
                       "#snackBar QLabel { color: white; }"
                       "#snackBar QPushButton { color: #9DBDFF; background: transparent; border: none;"
                       " font-weight: 600; padding: 0 4px; }"));
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(label_, 1);
    action_->setObjectName(QStringLiteral("snackBarAction"));
    action_->setFlat(true);
    action_->hide();
    connect(action_, &QPushButton::clicked, this, [this] {
        // Copied first because the action may show a new bar, which reassigns `onAction_` while
        // the old function still runs. Hiding before the call keeps that new bar visible.
        auto action = onAction_;
        hide();
        if (action)
            action();
    });
    layout->addWidget(action_);
    setAccessibleName(QString());
    window->installEventFilter(this);
    hide();
}

SnackBarHost* SnackBarHost::of(QWidget* widget) {
    QWidget* window = widget->window();
    // Direct children only, so the bar of a dialog nested under this window is not taken for its
    // own.
    if (auto* host = window->findChild<SnackBarHost*>(QString(), Qt::FindDirectChildrenOnly))
        return host;
    return new SnackBarHost(window);
}

void SnackBarHost::show(QWidget* widget, const QString& text) {
    of(widget)->showBar(text);
}

void SnackBarHost::showBar(const QString& text) {
    showBar(text, QString(), {});
}

void SnackBarHost::showBar(const QString& text, const QString& actionLabel, std::function<void()> action,
                           Millis shownFor) {
    onAction_ = std::move(action);
    action_->setText(actionLabel);
    action_->setAccessibleName(actionLabel);
    action_->setVisible(!actionLabel.isEmpty());
    label_->setText(text);
    setAccessibleName(text);
    place();
    // Qualified because the static `show` hides the inherited one.
    QWidget::show();
    raise();
    QAccessibleEvent shown(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&shown);
    hideTimer_ = Scheduler::current().singleShot(shownFor, [this] {
        hide();
        label_->clear();
    });
}

QString SnackBarHost::currentText() const {
    return isVisibleTo(parentWidget()) ? label_->text() : QString();
}

bool SnackBarHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && !isHidden())
        place();
    return QWidget::eventFilter(watched, event);
}

void SnackBarHost::place() {
    const QWidget* window = parentWidget();
    const int width = qMin(kSnackMaxWidth, window->width() - 2 * kSnackMargin);
    // `isHidden`, not `isVisible`: this also runs before the bar is shown, when even a wanted
    // button is not yet visible.
    const int actionWidth = action_->isHidden() ? 0 : action_->sizeHint().width() + 6;
    // 32 is the layout's left and right margins: a 400-wide window gives a 376-wide bar and,
    // without a button, a 344-wide label. Fixed before `adjustSize`, which takes the height from
    // the wrapped text.
    label_->setFixedWidth(qMax(0, width - 32 - actionWidth));
    adjustSize();
    setGeometry((window->width() - width) / 2, window->height() - height() - kSnackMargin, width, height());
}

} // namespace velmora
