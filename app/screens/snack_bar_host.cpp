#include "snack_bar_host.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace velmora {

namespace {
constexpr int kMargin = 12;
constexpr int kMaxWidth = 560;
} // namespace

SnackBarHost::SnackBarHost(QWidget* window)
    : QWidget(window)
    , label_(new QLabel(this)) {
    setObjectName(QStringLiteral("snackBar"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#snackBar { background: #323232; border-radius: 4px; }"
                                 "#snackBar QLabel { color: white; }"));
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(label_);
    setAccessibleName(QString());
    window->installEventFilter(this);
    hide();
}

SnackBarHost* SnackBarHost::of(QWidget* widget) {
    QWidget* window = widget->window();
    if (auto* host = window->findChild<SnackBarHost*>(QString(), Qt::FindDirectChildrenOnly))
        return host;
    return new SnackBarHost(window);
}

void SnackBarHost::show(QWidget* widget, const QString& text) {
    of(widget)->showBar(text);
}

void SnackBarHost::showBar(const QString& text) {
    label_->setText(text);
    setAccessibleName(text);
    place();
    QWidget::show();
    raise();
    QAccessibleEvent shown(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&shown);
    hideTimer_ = Scheduler::current().singleShot(kShownFor, [this] {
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
    const int width = qMin(kMaxWidth, window->width() - 2 * kMargin);
    label_->setFixedWidth(qMax(0, width - 32));
    adjustSize();
    setGeometry((window->width() - width) / 2, window->height() - height() - kMargin, width, height());
}

} // namespace velmora
