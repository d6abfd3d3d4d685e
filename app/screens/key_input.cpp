/*
 * Turns key presses into actions through two event filters. PhysicalShortcut listens on the whole
 * application and matches a letter by its place on the keyboard, which isPhysicalKey() works out;
 * EnterFilter sits on one text field and remembers from earlier events whether text is being
 * composed. Both swallow a press they take, so the focused widget does not handle it as well.
 */
#include "key_input.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

namespace velmora {

namespace {

// X keycodes (evdev + 8) of the letter keys in US layout order.
int x11KeycodeOf(int letter) {
    // The codes within a row are consecutive, so a key is its row's first code plus its index: S
    // is row 1, index 1, hence 38 + 1 = 39.
    static const char rows[3][11] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    static const int firsts[3] = {16 + 8, 30 + 8, 44 + 8};
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; rows[r][i]; ++i) {
            if (Qt::Key_A + (rows[r][i] - 'A') == letter)
                return firsts[r] + i;
        }
    }
    return -1;
}

class EnterFilter : public QObject {
public:
    EnterFilter(QLineEdit* field, std::function<void()> action)
        : QObject(field)
        , action_(std::move(action)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::InputMethod) {
            // An empty preedit text means the composition was committed or dropped.
            composing_ = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
        } else if (event->type() == QEvent::FocusOut) {
            composing_ = false;
        } else if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                if (!composing_ && action_)
                    action_();
                // Swallowed while composing as well, so the field does not see Enter in that state
                // either.
                return true;
            }
        }
        return false;
    }

private:
    std::function<void()> action_;
    bool composing_ = false;
};

} // namespace

bool isPhysicalKey(const QKeyEvent* event, int letter) {
    if (event->nativeScanCode() != 0 && QGuiApplication::platformName() == u"xcb")
        return int(event->nativeScanCode()) == x11KeycodeOf(letter);
    return event->key() == letter;
}

PhysicalShortcut::PhysicalShortcut(QWidget* scope, int letter, std::function<void()> action)
    : QObject(scope)
    , scope_(scope)
    , letter_(letter)
    , action_(std::move(action)) {
    qApp->installEventFilter(this);
}

bool PhysicalShortcut::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !scope_ || !scope_->isVisible())
        return false;
    // The application filter also sees the press at the native window, which is no widget and is
    // passed over.
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || target->window() != scope_->window())
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier)) !=
            Qt::ControlModifier ||
        !isPhysicalKey(key, letter_))
        return false;
    if (action_)
        action_();
    return true;
}

void onEnter(QLineEdit* field, std::function<void()> action) {
    field->installEventFilter(new EnterFilter(field, std::move(action)));
}

} // namespace velmora
