/*
 * Saves a shared file to the download folder and reports each stage in the snack bar.
 * saveSharedFile enters the file's id in a set, hands saveDownloadStream an opener that shows the
 * notice and starts the download, and takes the id out at the end. Failures end here as a bar and
 * are not passed on to the caller.
 */
#include "screens/file_saving.h"

#include "api.h"
#include "app_error.h"
#include "app_state.h"
#include "file_transfer_io.h"
#include "l10n.h"
#include "screens/snack_bar_host.h"
#include "spawn.h"

#include <QPointer>
#include <QSet>

namespace velmora {

namespace {

// The ids of the files being saved, one set for the whole process, so a second screen sees a save
// begun in the first.
QSet<QString>& saving() {
    static QSet<QString> ids;
    return ids;
}

QCoro::Task<std::unique_ptr<ByteStream>> openWithNotice(QPointer<SnackBarHost> host, ApiClient* api,
                                                        FileInfo file) {
    if (host)
        host->showBar(L10n::current().mediaDownloading(file.name));
    QCoro::Task<std::unique_ptr<ByteStream>> opening = api->openDownload(file.id);
    co_return co_await std::move(opening);
}

} // namespace

void savedSnackBar(QWidget* context, const QString& name, const QString& path) {
    const AppLocalizations& t = L10n::current();
    SnackBarHost* host = SnackBarHost::of(context);
    // With no path there is no folder to show, so this bar has no action.
    if (path.isEmpty()) {
        host->showBar(t.fileSaved(name), QString(), {}, kSavedShownFor);
        return;
    }
    host->showBar(
        t.fileSavedAt(name, path), t.fileOpenFolder(),
        [path] { spawn(showInFolder(path), QStringLiteral("show in folder")); }, kSavedShownFor);
}

bool isSavingFile(const QString& fileId) {
    return saving().contains(fileId);
}

QCoro::Task<> saveSharedFile(QWidget* context, AppState& state, FileInfo file) {
    // A second request for the same file ends at once and without a notice.
    if (saving().contains(file.id))
        co_return;
    saving().insert(file.id);
    // The screen may close during the download, so the bar is checked before each use and context
    // is not touched after the wait.
    QPointer<SnackBarHost> host = SnackBarHost::of(context);
    const QString folder = state.downloadFolder();
    // Holds only a pointer to the api, so the AppState must outlive the save.
    StreamOpener opener = [host, api = &state.api, file] { return openWithNotice(host, api, file); };
    try {
        // The name the server gives is reduced to a safe base name before any path is made of it.
        QCoro::Task<QString> writing = saveDownloadStream(file.name, std::move(opener), folder);
        const QString path = co_await std::move(writing);
        if (host) {
            host->hide();
            if (!path.isEmpty())
                savedSnackBar(host, file.name, path);
        }
    } catch (const FileSaveException&) {
        if (host)
            host->showBar(L10n::current().mediaSaveFailedSpace());
    } catch (...) {
        qDebug().noquote() << QStringLiteral("file not saved: ") +
                                  exceptionTypeName(std::current_exception());
        if (host)
            host->showBar(L10n::current().mediaSaveFailed());
    }
    // Reached after success and after either catch, as neither rethrows; an id left in the set
    // would block every later save of that file.
    saving().remove(file.id);
}

} // namespace velmora
