#pragma once

// Keys of the screens: shortcuts bound to physical keys (the same key on every keyboard layout) and Enter
// in a text field, which never acts while an input method is composing.

#include <QObject>
#include <QPointer>

#include <functional>

class QKeyEvent;
class QLineEdit;
class QWidget;

namespace velmora {

// Whether the event comes from the physical key that carries `letter` (Qt::Key_A .. Qt::Key_Z) on a US
// layout. Uses the key's scan code where the platform gives one (X11), else the key Qt reports.
bool isPhysicalKey(const QKeyEvent* event, int letter);

// Ctrl + a physical letter key anywhere in the window of `scope`, while `scope` is visible.
class PhysicalShortcut : public QObject {
    Q_OBJECT
public:
    PhysicalShortcut(QWidget* scope, int letter, std::function<void()> action);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> scope_;
    int letter_;
    std::function<void()> action_;
};

// Runs `action` when Enter or Return is pressed in the field, unless an input method is composing there.
// The filter is owned by the field.
void onEnter(QLineEdit* field, std::function<void()> action);

} // namespace velmora
