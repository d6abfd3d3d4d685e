#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QRect>
#include <QString>

class QWidget;

namespace velmora {

// What a press on the window beneath an open dialog does. Either way that window takes no input while the
// dialog is open.
enum class OutsideClick {
    ignored,   // nothing: the dialog closes only by its own buttons or Escape
    dismisses, // rejects the dialog (no answer); the press goes nowhere else
};

// Keeps a dialog open against the user while `held`, for as long as it waits for an answer that must not be
// dropped: Escape, the window's close button and a press beneath (OutsideClick::dismisses) then do nothing.
// The program can still end it (accept, reject, done, close).
void holdOpen(QDialog* dialog, bool held);
bool isHeldOpen(const QDialog* dialog);

// Opens a dialog modally over its parent's window (never exec(): no nested event loop) and completes with
// its result once it has finished; a dialog destroyed before it finished (its window went away) counts as
// rejected. The caller keeps ownership of the dialog.
QCoro::Task<int> showDialog(QDialog* dialog, OutsideClick outside = OutsideClick::ignored);

// ---- Frameless dialogs

// A dialog without the platform's title bar, as every window of the program draws its own: a press on
// `header` (where no control takes it) moves the dialog, a 1-pixel edge in the theme's outline-variant
// colour sets it off from what lies beneath, and Enter presses the focused button (pressOnEnter). Without a
// header the dialog's top 56 pixels move it. Call before the dialog is first shown; calling it again only
// changes the header.
void useOwnTitleBar(QDialog* dialog, QWidget* header = nullptr);
bool usesOwnTitleBar(const QWidget* dialog);

// Enter or Return pressed on a focused button below `scope` presses it, as Space does; buttons that answer
// Enter themselves (a dialog's default button) keep doing so, and fields keep their Enter.
void pressOnEnter(QWidget* scope);

// Where a window of `size` (its frame included) opens over the window whose frame is `owner`: centred over
// it, then moved, and cut where it is larger, so that all of it lies in `area` (the screen's work area).
QRect placeOver(const QRect& owner, const QSize& size, const QRect& area);
// Keeps a top-level dialog over its parent's window and wholly on that window's screen: placed as it is
// shown and again whenever its size changes (a dialog that grows as its content arrives stays centred);
// once the user has moved it, it stays where it was put and is only kept on the screen.
void keepOverWindow(QWidget* dialog);

// The confirmation of a destructive or administrative action: a title, one text, a plain button that
// answers no and a filled button that answers yes. Only an explicit yes answers true; closing the dialog in
// any other way answers false. Texts are plain text. `noLabel` empty: the catalogue's "cancel".
QCoro::Task<bool> confirm(QWidget* parent, QString title, QString text, QString yesLabel,
                          QString noLabel = {}, bool danger = false,
                          OutsideClick outside = OutsideClick::ignored);

// Internal: relays a dialog's end to the coroutine that waits for it.
class DialogWaiter : public QObject {
    Q_OBJECT
public:
    explicit DialogWaiter(QDialog* dialog);
signals:
    void ended(int result);
};

} // namespace velmora
