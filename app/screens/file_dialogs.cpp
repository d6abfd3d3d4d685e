#include "file_dialogs.h"

#include "confirm_dialog.h"

#include <QFileDialog>
#include <QPointer>

namespace velmora {

namespace {

QCoro::Task<QStringList> platformOpenFiles(OpenDialogOptions options) {
    QPointer<QFileDialog> dialog = new QFileDialog(options.parent, options.title);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(options.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    QStringList filters = options.nameFilters;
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
    static FileDialogs dialogs = FileDialogs::platform();
    return dialogs;
}

} // namespace velmora
