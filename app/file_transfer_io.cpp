#include "file_transfer_io.h"

#include "clock.h"
#include "l10n.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QStandardPaths>
#include <QTextBoundaryFinder>

#include <cerrno>
#include <coroutine>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

constexpr int kMaxNameTries = 10'000;

// The longest name a folder entry can have on the usual Linux file systems, in bytes of UTF-8.
constexpr qsizetype kMaxNameBytes = 255;
// What saving may add to a safe name: a counter up to " (10000)" for a taken name, and the temporary
// file's ".part" or ".xxxxxxxx.part".
constexpr qsizetype kCounterRoom = 8;
constexpr qsizetype kTemporaryRoom = 14;
constexpr qsizetype kSafeNameBytes = kMaxNameBytes - kCounterRoom - kTemporaryRoom;

qsizetype utf8Size(QStringView text) {
    return text.toUtf8().size();
}

// The longest start of the text that takes at most maxBytes of UTF-8 and ends between two user-perceived
// characters (a Hangul syllable written as jamo, an emoji sequence and a letter with its marks stay whole);
// between two code points when even the first such character does not fit.
QString prefixWithin(const QString& text, qsizetype maxBytes) {
    if (utf8Size(text) <= maxBytes)
        return text;
    qsizetype end = 0;
    qsizetype bytes = 0;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype next = characters.toNextBoundary(); next > 0; next = characters.toNextBoundary()) {
        const qsizetype grown = bytes + utf8Size(QStringView(text).mid(end, next - end));
        if (grown > maxBytes)
            break;
        end = next;
        bytes = grown;
    }
    if (end == 0) {
        for (qsizetype i = 0; i < text.size();) {
            const qsizetype step = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            bytes += utf8Size(QStringView(text).mid(i, step));
            if (bytes > maxBytes)
                break;
            i += step;
            end = i;
        }
    }
    return text.left(end);
}

QString withoutTrailingBlanks(QString text) {
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

// A name cut to at most maxBytes of UTF-8, keeping its extension (from the last "." that is not the
// first character) unless that alone leaves no room for the rest.
QString fitName(const QString& name, qsizetype maxBytes) {
    if (utf8Size(name) <= maxBytes)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        const QString extension = name.mid(dot);
        const qsizetype extensionBytes = utf8Size(extension);
        if (extensionBytes < maxBytes) {
            const QString base =
                withoutTrailingBlanks(prefixWithin(name.left(dot), maxBytes - extensionBytes));
            if (!base.isEmpty())
                return base + extension;
        }
    }
    return withoutTrailingBlanks(prefixWithin(name, maxBytes));
}

// A temporary file's path beside the target, its name cut when the target's own name leaves no room for
// the suffix (a long name chosen in the save dialog).
QString besideTarget(const QString& target, const QString& suffix) {
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    return target.left(slash + 1) + prefixWithin(target.mid(slash + 1), kMaxNameBytes - utf8Size(suffix)) +
           suffix;
}

class MemoryStream final : public ByteStream {
public:
    explicit MemoryStream(QByteArray bytes)
        : bytes_(std::move(bytes)) {}
    QCoro::Task<std::optional<QByteArray>> next() override {
        if (bytes_.isEmpty())
            co_return std::nullopt;
        co_return std::exchange(bytes_, QByteArray());
    }

private:
    QByteArray bytes_;
};

// Resumes a coroutine when an object emits a signal or is destroyed. Keep it as a named local and co_await
// it; the awaiter it hands out is trivially destructible (GCC 12 mishandles awaiter temporaries with
// destructors).
class SignalWait {
public:
    template <typename Sender, typename Signal> SignalWait(Sender* sender, Signal signal) {
        signal_ = QObject::connect(sender, signal, sender, [this] { wake(); });
        destroyed_ = QObject::connect(sender, &QObject::destroyed, [this] { wake(); });
    }
    ~SignalWait() {
        QObject::disconnect(signal_);
        QObject::disconnect(destroyed_);
    }
    SignalWait(const SignalWait&) = delete;
    SignalWait& operator=(const SignalWait&) = delete;

    struct Awaiter {
        SignalWait* wait;
        bool await_ready() const { return wait->fired_; }
        void await_suspend(std::coroutine_handle<> handle) { wait->handle_ = handle; }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() { return Awaiter{this}; }

private:
    void wake() {
        fired_ = true;
        QObject::disconnect(signal_);
        QObject::disconnect(destroyed_);
        if (handle_)
            std::exchange(handle_, nullptr).resume();
    }

    QMetaObject::Connection signal_;
    QMetaObject::Connection destroyed_;
    bool fired_ = false;
    std::coroutine_handle<> handle_;
};

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

// Whether anything (file, folder, link, even a dangling one) has this name. "Does not exist" is an answer;
// any other failure of the test throws.
bool nameTaken(const QString& path) {
    struct stat st {};
    if (::lstat(encoded(path).constData(), &st) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    throwFileSystemError(QStringLiteral("testing a name"), path, errno);
}

// The kind of what is at the path, links followed; none when nothing is there.
std::optional<mode_t> fileMode(const QString& path) {
    struct stat st {};
    if (::stat(encoded(path).constData(), &st) == 0)
        return st.st_mode;
    if (errno == ENOENT || errno == ENOTDIR)
        return std::nullopt;
    throwFileSystemError(QStringLiteral("testing a path"), path, errno);
}

// A new file of our own beside the target, opened for writing. Made with O_EXCL, so it is never a file or
// link that was there before; removed again unless committed.
class TemporaryFile {
public:
    explicit TemporaryFile(const QString& target) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            const QString candidate =
                attempt == 0
                    ? besideTarget(target, QStringLiteral(".part"))
                    : besideTarget(target, QLatin1Char('.') +
                                               QString::fromLatin1(Random::current().bytes(4).toHex()) +
                                               QStringLiteral(".part"));
            // 0666 before the umask: readable as any saved file, never executable.
            const int fd = ::open(encoded(candidate).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd >= 0) {
                fd_ = fd;
                path_ = candidate;
                return;
            }
            if (errno != EEXIST)
                throwFileSystemError(QStringLiteral("creating"), candidate, errno);
        }
        throwFileSystemError(QStringLiteral("creating"), target + QStringLiteral(".part"), EEXIST);
    }
    ~TemporaryFile() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!committed_)
            ::unlink(encoded(path_).constData());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const QString& path() const { return path_; }

    void write(const QByteArray& chunk) {
        const char* data = chunk.constData();
        qsizetype left = chunk.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_, data, size_t(left));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throwFileSystemError(QStringLiteral("writing"), path_, errno);
            }
            data += n;
            left -= n;
        }
    }

    // On disk and closed; then renamed by the caller.
    void finish() {
        if (::fsync(fd_) != 0)
            throwFileSystemError(QStringLiteral("flushing"), path_, errno);
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0)
            throwFileSystemError(QStringLiteral("closing"), path_, errno);
    }

    // Renames over the target, replacing what is there.
    void replace(const QString& target) {
        if (::rename(encoded(path_).constData(), encoded(target).constData()) != 0)
            throwFileSystemError(QStringLiteral("renaming"), target, errno);
        committed_ = true;
    }

    // Renames to the target only when nothing has that name; false when it is taken.
    bool placeIfFree(const QString& target) {
        const QByteArray from = encoded(path_), to = encoded(target);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
            committed_ = true;
            return true;
        }
        if (errno == EEXIST)
            return false;
        if (errno != EINVAL && errno != ENOSYS)
            throwFileSystemError(QStringLiteral("renaming"), target, errno);
        // A file system without an atomic no-replace rename: a hard link fails on a taken name too.
        if (::link(from.constData(), to.constData()) == 0) {
            committed_ = true;
            ::unlink(from.constData());
            return true;
        }
        if (errno == EEXIST)
            return false;
        // Neither: test, then rename (the small window is the file system's limit).
        if (nameTaken(target))
            return false;
        replace(target);
        return true;
    }

private:
    int fd_ = -1;
    QString path_;
    bool committed_ = false;
};

// Writes the whole stream into a temporary file beside `path` and puts it in place. With `freeName`
// (saving under a free name) a name taken meanwhile is never replaced: the next free one is used. Returns
// the path written. File-system failures become FileSaveException; others pass unchanged.
QCoro::Task<QString> writeThroughTemporary(QString path, std::unique_ptr<ByteStream> stream,
                                           std::function<QString()> freeName) {
    try {
        TemporaryFile temporary(path);
        while (const std::optional<QByteArray> chunk = co_await stream->next())
            temporary.write(*chunk); // written before the next chunk is taken
        stream.reset();
        temporary.finish();
        if (!freeName) {
            temporary.replace(path);
            co_return path;
        }
        QString target = path;
        for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
            if (temporary.placeIfFree(target))
                co_return target;
            target = freeName();
        }
        throwFileSystemError(QStringLiteral("renaming"), path, EEXIST);
    } catch (const FileSystemException& e) {
        throw FileSaveException(e.message());
    }
}

QString cleanFolder(const QString& folder) {
    return QDir::cleanPath(QDir(folder).absolutePath());
}

bool hasApplicationWindows() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

QCoro::Task<std::optional<QString>> runFileDialog(QFileDialog* created) {
    QPointer<QFileDialog> dialog(created);
    SignalWait finished(created, &QDialog::finished);
    dialog->open(); // window-modal, no nested event loop
    co_await finished;
    if (!dialog)
        co_return std::nullopt;
    std::optional<QString> chosen;
    const QStringList files = dialog->selectedFiles();
    if (dialog->result() == QDialog::Accepted && !files.isEmpty() && !files.first().isEmpty())
        chosen = files.first();
    dialog->deleteLater();
    co_return chosen;
}

QCoro::Task<std::optional<QString>> platformSaveDialog(SaveDialogOptions options) {
    if (!hasApplicationWindows())
        co_return std::nullopt;
    auto* dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!options.title.isEmpty())
        dialog->setWindowTitle(options.title);
    if (!options.confirmText.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, options.confirmText);
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog->selectFile(options.suggestedName);
    co_return co_await runFileDialog(dialog);
}

QCoro::Task<std::optional<QString>> platformFolderDialog(FolderDialogOptions options) {
    if (!hasApplicationWindows())
        co_return std::nullopt;
    auto* dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    if (!options.confirmText.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, options.confirmText);
    if (options.initialFolder && !options.initialFolder->isEmpty())
        dialog->setDirectory(*options.initialFolder);
    co_return co_await runFileDialog(dialog);
}

// The desktop's file manager (org.freedesktop.FileManager1) shows the file selected.
QCoro::Task<bool> fileManagerShowItem(QString filePath) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(filePath).toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QPointer<QDBusPendingCallWatcher> guard(watcher);
    SignalWait finished(watcher, &QDBusPendingCallWatcher::finished);
    if (!watcher->isFinished())
        co_await finished;
    if (!guard)
        co_return false;
    const bool answered = !guard->isError();
    guard->deleteLater();
    co_return answered;
}

} // namespace

std::unique_ptr<ByteStream> bytesStream(QByteArray bytes) {
    return std::make_unique<MemoryStream>(std::move(bytes));
}

QString safeFileName(const QString& name) {
    QString base = name;
    const qsizetype cut = std::max(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        base = base.mid(cut + 1);
    base.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    base = base.trimmed();
    if (base.isEmpty() || base == u"." || base == u"..")
        return QStringLiteral("download");
    // Room is kept for a counter and the temporary suffix, so that a long name still saves.
    return fitName(base, kSafeNameBytes);
}

QString unusedPath(const QString& folder, const QString& name) {
    const QString safe = safeFileName(name);
    const qsizetype dot = safe.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? safe.left(dot) : safe;
    const QString extension = dot > 0 ? safe.mid(dot) : QString();
    const QDir dir(folder);
    QString candidate = dir.filePath(safe);
    for (int counter = 2; nameTaken(candidate); ++counter) {
        if (counter > kMaxNameTries)
            throwFileSystemError(QStringLiteral("choosing a name"), candidate, EEXIST);
        candidate = dir.filePath(base + QStringLiteral(" (") + QString::number(counter) + QLatin1Char(')') +
                                 extension);
    }
    return candidate;
}

QCoro::Task<> writeFileAtomically(QString path, std::unique_ptr<ByteStream> stream) {
    QCoro::Task<QString> writing = writeThroughTemporary(std::move(path), std::move(stream), {});
    co_await std::move(writing);
}

QCoro::Task<QString> saveDownloadStream(QString fileName, StreamOpener opener, QString folder) {
    const QString name = safeFileName(fileName);
    QString target;
    try {
        if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
            throwFileSystemError(QStringLiteral("creating the folder"), folder, ENOTDIR);
        target = unusedPath(folder, name);
        // A base name cannot leave the folder; checked anyway, since the path decides where bytes land.
        if (cleanFolder(QFileInfo(target).absolutePath()) != cleanFolder(folder))
            throw FileSystemException(QStringLiteral("the name leaves the download folder"));
    } catch (const FileSystemException& e) {
        throw FileSaveException(e.message());
    }
    std::unique_ptr<ByteStream> stream = co_await opener();
    QCoro::Task<QString> writing =
        writeThroughTemporary(target, std::move(stream), [folder, name] { return unusedPath(folder, name); });
    co_return co_await std::move(writing);
}

QString defaultDownloadFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
        .filePath(QStringLiteral("Velmora"));
}

QCoro::Task<std::optional<QString>> saveDownloadAs(QString suggestedName, StreamOpener opener) {
    const auto dialog = desktopFiles().saveDialog;
    // Calls with arguments start in a statement of their own and only the task is awaited: GCC 12
    // destroys argument temporaries inside a co_await expression twice.
    QCoro::Task<std::optional<QString>> asking =
        dialog(SaveDialogOptions{QString(), safeFileName(suggestedName), L10n::current().save()});
    const std::optional<QString> chosen = co_await std::move(asking);
    if (!chosen)
        co_return std::nullopt;
    std::unique_ptr<ByteStream> stream = co_await opener();
    QCoro::Task<QString> writing = writeThroughTemporary(*chosen, std::move(stream), {});
    co_return co_await std::move(writing);
}

QCoro::Task<bool> saveWithDialog(QString suggestedName, StreamOpener opener) {
    QCoro::Task<std::optional<QString>> saving = saveDownloadAs(std::move(suggestedName), std::move(opener));
    const std::optional<QString> written = co_await std::move(saving);
    co_return written.has_value();
}

QCoro::Task<std::optional<QString>> pickFolder(std::optional<QString> initialFolder) {
    const auto dialog = desktopFiles().folderDialog;
    QCoro::Task<std::optional<QString>> asking =
        dialog(FolderDialogOptions{L10n::current().fileChooseFolder(), initialFolder});
    co_return co_await std::move(asking);
}

bool openAddress(const QUrl& address) {
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || (scheme != u"http" && scheme != u"https") || address.host().isEmpty())
        return false;
    return desktopFiles().openUrl(address);
}

bool openFolder(const QString& folderPath) {
    return desktopFiles().openUrl(QUrl::fromLocalFile(QDir(folderPath).absolutePath()));
}

bool openSavedFile(const QString& filePath) {
    return desktopFiles().openUrl(QUrl::fromLocalFile(QFileInfo(filePath).absoluteFilePath()));
}

bool savedFileExists(const QString& filePath) {
    if (filePath.isEmpty())
        return false;
    struct stat st {};
    return ::stat(encoded(filePath).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QCoro::Task<> showInFolder(QString filePath) {
    if (savedFileExists(filePath)) {
        const auto show = desktopFiles().showItem;
        bool shown = false;
        try {
            QCoro::Task<bool> asking = show(filePath);
            shown = co_await std::move(asking);
        } catch (...) {
            shown = false;
        }
        if (shown)
            co_return;
    }
    openFolder(QFileInfo(filePath).absolutePath());
}

QList<OutgoingFile> clipboardFiles() {
    QList<OutgoingFile> files;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        const std::optional<mode_t> mode = fileMode(path);
        if (!mode || !S_ISREG(*mode))
            continue;
        struct stat st {};
        if (::stat(encoded(path).constData(), &st) != 0)
            throwFileSystemError(QStringLiteral("reading the length"), path, errno);
        OutgoingFile file;
        file.name = QFileInfo(path).fileName();
        file.size = qint64(st.st_size);
        file.open = [path]() -> std::unique_ptr<QIODevice> { return std::make_unique<QFile>(path); };
        files.append(std::move(file));
    }
    return files;
}

DesktopFiles DesktopFiles::platform() {
    DesktopFiles d;
    d.saveDialog = platformSaveDialog;
    d.folderDialog = platformFolderDialog;
    d.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    d.showItem = fileManagerShowItem;
    return d;
}

DesktopFiles& desktopFiles() {
    static DesktopFiles files = DesktopFiles::platform();
    return files;
}

} // namespace velmora
