#include "confirm_dialog.h"

#include "app_theme.h"

#include "l10n.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <memory>

namespace velmora {

namespace {

const char* const kHeldOpen = "heldOpen";
const QString kHoldFilterName = QStringLiteral("holdOpenFilter");

// The user's ways of dismissing a dialog, turned away while it is held open. A close that the program
// asks for is not spontaneous and goes through.
class HoldOpenFilter : public QObject {
public:
    explicit HoldOpenFilter(QDialog* dialog)
        : QObject(dialog) {
        setObjectName(kHoldFilterName);
        dialog->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool escape = event->type() == QEvent::KeyPress &&
                            static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel);
        const bool closeButton = event->type() == QEvent::Close && event->spontaneous();
        if (!(escape || closeButton) || watched != parent() || !watched->property(kHeldOpen).toBool())
            return false;
        event->ignore(); // a close not accepted leaves the window open
        return true;
    }
};

// The modality of a dialog that a press beneath dismisses. Qt gives a window that a modal dialog blocks no
// mouse events at all, so such a dialog is shown without modality and this filter keeps the windows beneath
// it (its parent's window and that window's own parents) from taking input instead. A press there rejects
// the dialog unless it is held open; neither it nor its release reach anything else. Owned by the window
// beneath; goes once the dialog has ended and that release has come.
class OutsideClickGuard : public QObject {
public:
    OutsideClickGuard(QDialog* dialog, QWidget* beneath)
        : QObject(beneath)
        , dialog_(dialog) {
        for (QWidget* w = beneath; w; w = w->parentWidget() ? w->parentWidget()->window() : nullptr)
            beneath_.append(w);
        connect(dialog, &QDialog::finished, this, &OutsideClickGuard::dialogEnded);
        connect(dialog, &QObject::destroyed, this, &OutsideClickGuard::dialogEnded);
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!isBeneath(watched))
            return false;
        const QEvent::Type type = event->type();
        if (!open_) {
            // Only the release of the press that dismissed the dialog is held back (and moves until then);
            // anything else means that release went elsewhere.
            if (type == QEvent::MouseButtonRelease) {
                finish();
                return true;
            }
            if (type == QEvent::MouseMove)
                return true;
            if (type == QEvent::MouseButtonPress || type == QEvent::KeyPress || type == QEvent::TouchBegin)
                finish();
            return false;
        }
        switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
            if (dialog_ && !isHeldOpen(dialog_)) {
                releasePending_ = type != QEvent::TouchBegin;
                dialog_->reject();
            }
            return true;
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            event->ignore(); // refused, as over any window a dialog blocks
            return true;
        case QEvent::WindowActivate:
            // The keyboard stays with the dialog.
            if (dialog_)
                QMetaObject::invokeMethod(dialog_, &QWidget::activateWindow, Qt::QueuedConnection);
            return false;
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ContextMenu:
        case QEvent::Enter:
        case QEvent::HoverEnter:
        case QEvent::HoverMove:
        case QEvent::ToolTip:
            return true;
        default:
            return false;
        }
    }

private:
    bool isBeneath(QObject* watched) const {
        if (watched->isWindowType()) {
            for (const QPointer<QWidget>& w : beneath_) {
                if (w && w->windowHandle() == watched)
                    return true;
            }
            return false;
        }
        if (!watched->isWidgetType())
            return false;
        QWidget* window = static_cast<QWidget*>(watched)->window();
        return std::any_of(beneath_.begin(), beneath_.end(),
                           [window](const QPointer<QWidget>& w) { return w == window; });
    }

    void dialogEnded() {
        if (!open_)
            return;
        open_ = false;
        if (!releasePending_)
            finish();
    }
    // Lets every event through from now on and goes.
    void finish() {
        qApp->removeEventFilter(this);
        deleteLater();
    }

    QPointer<QDialog> dialog_;
    QList<QPointer<QWidget>> beneath_;
    bool open_ = true;
    bool releasePending_ = false;
};

} // namespace

void holdOpen(QDialog* dialog, bool held) {
    if (held && !dialog->findChild<QObject*>(kHoldFilterName, Qt::FindDirectChildrenOnly))
        new HoldOpenFilter(dialog);
    dialog->setProperty(kHeldOpen, held);
}

bool isHeldOpen(const QDialog* dialog) {
    return dialog->property(kHeldOpen).toBool();
}

DialogWaiter::DialogWaiter(QDialog* dialog) {
    connect(dialog, &QDialog::finished, this, &DialogWaiter::ended);
    connect(dialog, &QObject::destroyed, this, [this] { emit ended(QDialog::Rejected); });
}

QCoro::Task<int> showDialog(QDialog* dialog, OutsideClick outside) {
    auto waiter = std::make_unique<DialogWaiter>(dialog);
    QWidget* beneath = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    if (outside == OutsideClick::dismisses && beneath) {
        new OutsideClickGuard(dialog, beneath);
        dialog->setWindowModality(Qt::NonModal);
        dialog->setResult(0);
        dialog->show();
        dialog->activateWindow();
    } else {
        dialog->open();
    }
    QCoro::Task<int> ending = qCoro(waiter.get(), &DialogWaiter::ended);
    const int result = co_await std::move(ending);
    co_return result;
}

QCoro::Task<bool> confirm(QWidget* parent, QString title, QString text, QString yesLabel, QString noLabel,
                          bool danger, OutsideClick outside) {
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setWindowTitle(title);
    dialog->setAccessibleName(title);
    auto* layout = new QVBoxLayout(dialog);
    auto* heading = new QLabel(title, dialog);
    heading->setTextFormat(Qt::PlainText);
    setTextFont(heading, 18, QFont::DemiBold);
    auto* body = new QLabel(text, dialog);
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    layout->addWidget(heading);
    layout->addWidget(body);
    auto* buttons = new QDialogButtonBox(dialog);
    auto* no = buttons->addButton(noLabel.isEmpty() ? L10n::current().cancel() : noLabel,
                                  QDialogButtonBox::RejectRole);
    no->setFlat(true);
    no->setAutoDefault(false);
    auto* yes = buttons->addButton(yesLabel, QDialogButtonBox::AcceptRole);
    yes->setObjectName(QStringLiteral("filled"));
    yes->setProperty("danger", danger);
    yes->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);

    const int result = co_await showDialog(dialog, outside);
    if (dialog)
        dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

} // namespace velmora
