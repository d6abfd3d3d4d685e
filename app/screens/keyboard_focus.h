#pragma once

// The keyboard's focus around the cards the message list hosts and the dialogs they and the composer open:
// a card keeps the focus's place while it shows itself anew, the controls of a hosted widget in the order Tab
// reaches them, and the focus goes back to where it was once a dialog has closed.

#include <QList>
#include <QPointer>
#include <QString>

class QWidget;

namespace velmora {

// The controls of a hosted widget that Tab stops at, as the widget is read: line by line from the top, each
// line left to right.
QList<QWidget*> hostedTabStops(QWidget* hosted);

// Keeps the keyboard's place in a card while it shows itself anew: a control that is about to be disabled,
// hidden or made again (an action in flight, a card that builds its body afresh) hands the focus to the
// card itself, which holds it while an action is in flight; then the control, found again by its object
// name and its place among the card's controls of that name, takes it back, or when it cannot (gone, put
// away or disabled for good), the card's first control that can.
class HostedFocus {
public:
    explicit HostedFocus(QWidget* card)
        : card_(card) {}
    // The focused control, when it is `control` or lies inside it, gives the focus to the card.
    void park(QWidget* control);
    // The same for whatever control of the card has the focus.
    void parkAny();
    // A parked focus goes back to its control, or to the first that can take it; while `waiting` (an action
    // of the card in flight) it stays parked for a control that is only disabled.
    void restore(bool waiting);
    bool parked() const;

private:
    QWidget* noted() const;

    QWidget* card_;
    QString name_;
    int place_ = 0;
    bool held_ = false;
};

// Notes where the focus is when made (before a dialog opens); giveBack() returns it there when that control
// is still shown and enabled (after the dialog closed), so the keyboard goes on where it left off. A card that
// was holding the focus for a control hands it to that control, or to its first.
class FocusReturn {
public:
    FocusReturn();
    void giveBack();

private:
    QPointer<QWidget> was_;
};

} // namespace velmora
