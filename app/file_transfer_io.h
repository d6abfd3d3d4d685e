#pragma once

// Moving file contents between streams and the disk: atomic writes, free names in a folder, the save and
// folder dialogs, opening saved files and folders, and the files copied to the clipboard.

#include "clock.h"
#include "file_transfer_error.h"
#include "models.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace velmora {

// A sequence of byte chunks that arrive asynchronously. Destroying it stops reading (a download is
// aborted). Keep it alive while a next() runs.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    // The next chunk (never empty), or none once the stream has ended. Throws the stream's failure. Not
    // called again after the end or a failure.
    virtual QCoro::Task<std::optional<QByteArray>> next() = 0;
};

// The body of a reply whose head has arrived, as a stream that owns the reply (`client` is held for the
// exchange). Waiting longer than idleLimit for the next chunk aborts the reply (TimeoutException); a body
// that ends before `announced` bytes fails (NetworkException). Each chunk is at most 256 KiB; the reply's
// own read buffer bounds what waits in memory.
std::unique_ptr<ByteStream> replyBodyStream(std::shared_ptr<QNetworkAccessManager> client,
                                            QNetworkReply* reply, Millis idleLimit,
                                            std::optional<qint64> announced = std::nullopt);

// Bytes already in memory as a stream (one chunk; none when empty).
std::unique_ptr<ByteStream> bytesStream(QByteArray bytes);

// Opens a stream only when it is needed (after a dialog, after the name is chosen).
using StreamOpener = std::function<QCoro::Task<std::unique_ptr<ByteStream>>()>;

// A file name from the server or another user reduced to one safe base name: the part after the last "/"
// or "\", without control characters and surrounding blanks; "download" when nothing usable is left
// (empty, "." or ".."). A name too long for the disk is cut between two characters to leave room for a
// counter and the temporary suffix (at most 233 bytes of UTF-8), keeping its extension. Synchronous.
QString safeFileName(const QString& name);

// The first free path in a folder for a name: folder/name, else "base (2).ext", "base (3).ext", ... where
// the extension starts at the last "." that is not the first character. A file, folder or link of that
// name counts as taken. The name is reduced with safeFileName first. Throws FileSystemException when a
// name cannot be tested. Synchronous.
QString unusedPath(const QString& folder, const QString& name);

// Writes the stream to path through a temporary file of its own beside it (path + ".part", or a random
// variant when that name is in use: an existing file is never emptied; its name is cut when the target's
// leaves no room for the suffix), each chunk on disk before the next is taken, then renames it over path.
// Nothing is left under path unless the whole stream was written, and the temporary file is removed on any
// failure. A file-system failure throws FileSaveException; a failure of the stream passes unchanged. The
// file never gets the executable bit.
QCoro::Task<> writeFileAtomically(QString path, std::unique_ptr<ByteStream> stream);

// Creates the folder (with its parents), takes unusedPath(folder, fileName), and only then opens the stream
// and writes it as writeFileAtomically does; never replaces a file (when the chosen name is taken by the
// end, the next free one is used). Result: the full path written. A file-system failure before the
// download is opened throws FileSaveException and the opener is never called.
QCoro::Task<QString> saveDownloadStream(QString fileName, StreamOpener opener, QString folder);

// The user's documents folder followed by "/Velmora".
QString defaultDownloadFolder();

// The save dialog with the suggested name (reduced with safeFileName) and the confirm text "save"; none
// when the user cancels (the opener is then never called), else the chosen path after the stream was
// written there (a file the user chose to replace is replaced only once the whole stream is on disk).
QCoro::Task<std::optional<QString>> saveDownloadAs(QString suggestedName, StreamOpener opener);
// The same; true when written, false when cancelled.
QCoro::Task<bool> saveWithDialog(QString suggestedName, StreamOpener opener);
// The folder dialog with the confirm text "fileChooseFolder", starting in the given folder; none when
// cancelled.
QCoro::Task<std::optional<QString>> pickFolder(std::optional<QString> initialFolder = std::nullopt);

// Opens a web address in the default browser. Only http and https addresses are handed to another
// program; any other scheme is refused (false). The result tells whether the desktop accepted it.
bool openAddress(const QUrl& address);
// Opens a folder in the file manager; whether the desktop accepted it.
bool openFolder(const QString& folderPath);
// Opens a saved file in its default program; whether the desktop accepted it.
bool openSavedFile(const QString& filePath);
// Whether a file (not a folder) exists at the path; false for the empty text without touching the disk.
bool savedFileExists(const QString& filePath);
// Shows the file selected in the file manager when it exists; otherwise, or when the file manager does not
// answer, opens its folder. Never fails.
QCoro::Task<> showInFolder(QString filePath);

// The files copied to the clipboard, in the clipboard's order; folders and vanished entries are left out.
// Throws FileSystemException when a path cannot be tested.
QList<OutgoingFile> clipboardFiles();

// What a save dialog is asked.
struct SaveDialogOptions {
    QString title;         // empty: the platform's own
    QString suggestedName; // a base name
    QString confirmText;   // empty: the platform's own
};
// What a folder dialog is asked.
struct FolderDialogOptions {
    QString confirmText;
    std::optional<QString> initialFolder;
};

// The desktop services that file handling reaches, replaceable as a whole (tests answer the dialogs and
// record what would have been opened). Each starts as the platform's own.
struct DesktopFiles {
    // The chosen path, or none when cancelled. Must not run a nested event loop.
    std::function<QCoro::Task<std::optional<QString>>(SaveDialogOptions)> saveDialog;
    std::function<QCoro::Task<std::optional<QString>>(FolderDialogOptions)> folderDialog;
    // Hands an address to the desktop; whether it was accepted.
    std::function<bool(const QUrl&)> openUrl;
    // Asks the file manager to show the file selected; whether it answered.
    std::function<QCoro::Task<bool>(QString)> showItem;

    static DesktopFiles platform();
};
// The process's desktop services.
DesktopFiles& desktopFiles();

} // namespace velmora
