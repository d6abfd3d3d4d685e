#include "save_file.h"

#include "file_transfer_io.h"
#include "l10n.h"

namespace velmora {

QCoro::Task<bool> saveDownloadedFile(QString suggestedName, QByteArray bytes) {
    const auto dialog = desktopFiles().saveDialog;
    // Calls with arguments start in a statement of their own and only the task is awaited: GCC 12
    // destroys argument temporaries inside a co_await expression twice.
    QCoro::Task<std::optional<QString>> asking =
        dialog(SaveDialogOptions{L10n::current().fileSave(), safeFileName(suggestedName), QString()});
    const std::optional<QString> chosen = co_await std::move(asking);
    if (!chosen)
        co_return false;
    QCoro::Task<> writing = writeFileAtomically(*chosen, bytesStream(std::move(bytes)));
    co_await std::move(writing);
    co_return true;
}

} // namespace velmora
