#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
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
