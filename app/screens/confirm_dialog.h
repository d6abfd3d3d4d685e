#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

class QWidget;

namespace velmora {

// Opens a dialog window-modally (open(), never exec(): no nested event loop) and completes with its result
// once it has finished; a dialog destroyed before it finished (its window went away) counts as rejected.
// The caller keeps ownership of the dialog.
QCoro::Task<int> showDialog(QDialog* dialog);

// The confirmation of a destructive or administrative action: a title, one text, a plain button that
// answers no and a filled button that answers yes. Only an explicit yes answers true; closing the dialog in
// any other way answers false. Texts are plain text. `noLabel` empty: the catalogue's "cancel".
QCoro::Task<bool> confirm(QWidget* parent, QString title, QString text, QString yesLabel,
                          QString noLabel = {}, bool danger = false);

// Internal: relays a dialog's end to the coroutine that waits for it.
class DialogWaiter : public QObject {
    Q_OBJECT
public:
    explicit DialogWaiter(QDialog* dialog);
signals:
    void ended(int result);
};

} // namespace velmora
