#include "confirm_dialog.h"

#include "app_theme.h"

#include "l10n.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCoro/QCoroSignal>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <optional>

namespace velmora {

namespace {

const char* const kHeldOpen = "heldOpen";
const QString kHoldFilterName = QStringLiteral("holdOpenFilter");
const char* const kFrameless = "velmoraFramelessDialog";
const char* const kUserMoved = "velmoraMovedByUser";
const char* const kEnterPresses = "velmoraEnterPresses";
const char* const kPlaced = "velmoraKeptOverWindow";
// Without a header of its own, the top of a frameless dialog moves it.
constexpr int kDefaultHeaderHeight = 56;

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

// Enter on a focused button that lets the key pass (it presses only on Space) presses it. The key reaches
// the scope only when nothing below took it: fields and buttons that answer Enter themselves keep it.
class EnterPresses : public QObject {
public:
    explicit EnterPresses(QWidget* scope)
        : QObject(scope)
        , scope_(scope) {
        scope->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != scope_ || event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        // Check boxes and radio buttons keep Enter for the dialog's main button; Space ticks them.
        auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        if (!button || qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button) ||
            !(button == scope_ || scope_->isAncestorOf(button)) || !button->isVisible())
            return false;
        // Held down, the key presses once, as Space does.
        if (!key->isAutoRepeat() && button->isEnabled())
            button->animateClick();
        return true;
    }

private:
    QPointer<QWidget> scope_;
};

// The 1-pixel edge of a frameless dialog, painted over the dialog's own background before its controls
// paint (they keep their margins from the edge).
class DialogEdge : public QObject {
public:
    explicit DialogEdge(QDialog* dialog)
        : QObject(dialog)
        , dialog_(dialog) {
        dialog->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != dialog_ || event->type() != QEvent::Paint)
            return false;
        // The dialog paints first (a styled background), then its edge.
        static_cast<QObject*>(dialog_)->event(event);
        QPainter p(dialog_);
        p.setPen(QPen(themeOf(dialog_).scheme.outlineVariant, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(dialog_->rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        return true;
    }

private:
    QDialog* dialog_;
};

// Moves a frameless dialog from its header: pressing there where no control takes the press and moving
// starts the window system's move; where the window system moves no windows (offscreen), the dialog
// follows the pointer itself.
class HeaderDrag : public QObject {
public:
    explicit HeaderDrag(QDialog* dialog)
        : QObject(dialog)
        , dialog_(dialog) {
        dialog->installEventFilter(this);
    }
    void setHeader(QWidget* header) { header_ = header; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != dialog_)
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            following_ = false;
            pressed_.reset();
            if (mouse->button() != Qt::LeftButton || !dialog_->isWindow() || !inHeader(mouse->position()))
                return false;
            pressed_ = mouse->globalPosition().toPoint() - dialog_->pos();
            return true;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (!pressed_ || !(mouse->buttons() & Qt::LeftButton))
                return false;
            if (!following_) {
                dialog_->setProperty(kUserMoved, true);
                QWindow* window = dialog_->windowHandle();
                if (window && window->startSystemMove()) {
                    pressed_.reset();
                    return true;
                }
                following_ = true;
            }
            dialog_->move(mouse->globalPosition().toPoint() - *pressed_);
            return true;
        }
        case QEvent::MouseButtonRelease:
            if (!pressed_)
                return false;
            pressed_.reset();
            following_ = false;
            return true;
        default:
            return false;
        }
    }

private:
    bool inHeader(QPointF at) const {
        if (!header_)
            return at.y() >= 0 && at.y() < kDefaultHeaderHeight;
        const QRect area(header_->mapTo(dialog_, QPoint(0, 0)), header_->size());
        return header_->isVisible() && area.contains(at.toPoint());
    }

    QDialog* dialog_;
    QPointer<QWidget> header_;
    std::optional<QPoint> pressed_; // the pointer's place in the dialog
    bool following_ = false;
};

// Places a top-level dialog over its parent's window (see keepOverWindow).
class OverWindow : public QObject {
public:
    explicit OverWindow(QWidget* dialog)
        : QObject(dialog)
        , dialog_(dialog) {
        dialog->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != dialog_)
            return false;
        if ((event->type() == QEvent::Show && !event->spontaneous()) ||
            (event->type() == QEvent::Resize && dialog_->isVisible()))
            place();
        return false;
    }

private:
    void place() {
        if (!dialog_->isWindow() || placing_)
            return;
        QWidget* owner = dialog_->parentWidget() ? dialog_->parentWidget()->window() : nullptr;
        QScreen* screen = owner ? owner->screen() : dialog_->screen();
        if (!screen)
            return;
        const QMargins frame = dialog_->windowHandle() ? dialog_->windowHandle()->frameMargins() : QMargins();
        const QRect now = dialog_->geometry().marginsAdded(frame);
        // Moved by the user: it stays where it was put, only kept on the screen.
        const QRect over = owner && !dialog_->property(kUserMoved).toBool() ? owner->frameGeometry() : now;
        const QRect target = placeOver(over, now.size(), screen->availableGeometry());
        placing_ = true;
        const QSize client = target.size().shrunkBy(frame);
        if (client != dialog_->size())
            dialog_->resize(client.expandedTo(dialog_->minimumSize()));
        if (target.topLeft() != dialog_->pos())
            dialog_->move(target.topLeft());
        placing_ = false;
    }

    QWidget* dialog_;
    bool placing_ = false;
};

} // namespace

QRect placeOver(const QRect& owner, const QSize& size, const QRect& area) {
    const QSize fitted = size.boundedTo(area.size());
    QRect rect(QPoint(0, 0), fitted);
    rect.moveCenter(owner.center());
    // Past the right or lower edge first, so that the left and upper edges win where it is as large as
    // the area.
    if (rect.right() > area.right())
        rect.moveRight(area.right());
    if (rect.bottom() > area.bottom())
        rect.moveBottom(area.bottom());
    if (rect.left() < area.left())
        rect.moveLeft(area.left());
    if (rect.top() < area.top())
        rect.moveTop(area.top());
    return rect;
}

void keepOverWindow(QWidget* dialog) {
    if (dialog->property(kPlaced).toBool())
        return;
    dialog->setProperty(kPlaced, true);
    new OverWindow(dialog);
}

void pressOnEnter(QWidget* scope) {
    if (scope->property(kEnterPresses).toBool())
        return;
    scope->setProperty(kEnterPresses, true);
    new EnterPresses(scope);
}

void useOwnTitleBar(QDialog* dialog, QWidget* header) {
    // The helpers have no meta-object of their own: findChild cannot tell them apart.
    for (QObject* child : dialog->children()) {
        if (auto* drag = dynamic_cast<HeaderDrag*>(child)) {
            drag->setHeader(header);
            return;
        }
    }
    dialog->setProperty(kFrameless, true);
    dialog->setWindowFlag(Qt::FramelessWindowHint, true);
    new DialogEdge(dialog);
    (new HeaderDrag(dialog))->setHeader(header);
    pressOnEnter(dialog);
    keepOverWindow(dialog);
}

bool usesOwnTitleBar(const QWidget* dialog) {
    return dialog && dialog->property(kFrameless).toBool();
}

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
    const int result = co_await qCoro(waiter.get(), &DialogWaiter::ended);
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
