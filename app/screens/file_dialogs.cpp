/*
 * Asks for files through a replaceable set of functions and reads what was chosen. choosePicture
 * goes through fileDialogs(), so whatever is assigned there answers it too, while the platform's
 * version shows a QFileDialog and waits for it as a coroutine.
 */
#include "file_dialogs.h"

#include "confirm_dialog.h"

#include "app_error.h"

#include <QFile>
#include <QFileDialog>
#include <QPointer>

namespace velmora {

namespace {

QCoro::Task<QStringList> platformOpenFiles(OpenDialogOptions options) {
    // The parent owns the dialog and may be destroyed during the wait below; the QPointer then
    // turns null, and the answer is an empty list as for a cancel.
    QPointer<QFileDialog> dialog = new QFileDialog(options.parent, options.title);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(options.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    QStringList filters = options.nameFilters;
    // Put first, so it is the filter the dialog starts with, ahead of the caller's own.
    if (options.imagesOnly)
        filters.prepend(QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.webp *.bmp)"));
    if (!filters.isEmpty())
        dialog->setNameFilters(filters);
    const int result = co_await showDialog(dialog);
    QStringList chosen;
    if (dialog) {
        if (result == QDialog::Accepted)
            chosen = dialog->selectedFiles();
        dialog->deleteLater();
    }
    co_return chosen;
}

} // namespace

FileDialogs FileDialogs::platform() {
    return FileDialogs{&platformOpenFiles};
}

FileDialogs& fileDialogs() {
    // Handed out by reference, so an assignment to it holds for every later call.
    static FileDialogs dialogs = FileDialogs::platform();
    return dialogs;
}

QCoro::Task<std::optional<QString>> choosePicture(QWidget* parent) {
    OpenDialogOptions options;
    options.parent = parent;
    options.imagesOnly = true;
    QCoro::Task<QStringList> choosing = fileDialogs().openFiles(options);
    const QStringList paths = co_await std::move(choosing);
    if (paths.isEmpty())
        co_return std::nullopt;
    co_return paths.first();
}

QByteArray readChosenFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppException(file.errorString());
    return file.readAll();
}

} // namespace velmora
