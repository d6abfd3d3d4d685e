/*
 * Shows pictures in a separate process and holds both ends of that arrangement. The opener stores
 * the bytes as a private file, works out the window size, packs both into a payload and sends it
 * as a line down the child's standard input; forward requests come back on its standard output. In
 * the child, showLine builds the window from the first picture and afterwards updates the
 * PictureHolder, whose changed signal makes PictureWindowApp swap its page. Each side keeps its
 * state in one process-wide object: opener() and pictureRole.
 */
#include "picture_window.h"

#include "api.h"
#include "app_chrome.h"
#include "app_host.h"
#include "app_state.h"
#include "app_theme.h"
#include "desktop_hooks.h"
#include "desktop_style.h"
#include "file_transfer_error.h"
#include "file_transfer_io.h"
#include "http_client_io.h"
#include "json_kit.h"
#include "l10n.h"
#include "private_files.h"
#include "screens/picture_viewer.h"
#include "screens/snack_bar_host.h"
#include "spawn.h"
#include "window_pipes.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace velmora {

// ---- Payload ----------------------------------------------------------------------------------------------

namespace {

// A number as JSON with a decimal point, as the payload writes its sizes.
QByteArray jsonDouble(double value) {
    // 17 significant digits bring a double back unchanged when it is parsed. A whole number such
    // as 800 prints as "800" and gets ".0"; 1173.5 has its point already, and 1e+20 is left alone
    // because of its exponent.
    QByteArray text = QByteArray::number(value, 'g', 17);
    if (!text.contains('.') && !text.contains('e') && !text.contains('n') && !text.contains('i'))
        text += ".0";
    return text;
}

QByteArray jsonString(const QString& text) {
    // A one-element array is the shortest way to have Qt escape a string.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // Cuts off the array's brackets: ["a"] becomes "a", with the quotes and escapes kept.
    return array.mid(1, array.size() - 2);
}

} // namespace

ShownPicture ShownPicture::decode(const QString& payload) {
    const auto decoded = QByteArray::fromBase64Encoding(
        payload.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    // An empty text would decode without error to no bytes, and Qt accepts base64 without its
    // padding, so both are refused here. With padding, a length is a multiple of 4.
    if (!decoded || payload.isEmpty() || payload.size() % 4 != 0)
        throw FormatException(QStringLiteral("picture payload: not base64url"));
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a next call.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8(*decoded);
    if (utf8.hasError())
        throw FormatException(QStringLiteral("picture payload: not UTF-8"));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw FormatException(QStringLiteral("picture payload: not a JSON object"));
    const QJsonObject o = document.object();
    ShownPicture picture;
    picture.file = FileInfo::fromJson(json::object(o, "file"));
    picture.path = json::string(o, "path");
    if (!o.value(QLatin1String("w")).isDouble())
        json::failType("w", "number");
    if (!o.value(QLatin1String("h")).isDouble())
        json::failType("h", "number");
    picture.size = QSizeF(o.value(QLatin1String("w")).toDouble(), o.value(QLatin1String("h")).toDouble());
    // A missing key, the number 1 or the text "true" all compare unequal to true and leave forward
    // off.
    picture.forward = o.value(QLatin1String("forward")) == QJsonValue(true);
    return picture;
}

QString ShownPicture::encode() const {
    // Written by hand to keep the keys in their order.
    QByteArray text = "{\"file\":" + QJsonDocument(file.toJson()).toJson(QJsonDocument::Compact);
    text += ",\"path\":" + jsonString(path);
    text += ",\"w\":" + jsonDouble(size.width());
    text += ",\"h\":" + jsonDouble(size.height());
    text += ",\"forward\":" + QByteArray(forward ? "true" : "false") + "}";
    // Base64url text holds no line breaks, so the payload fits on a single line of the pipe
    // whatever the file's name contains.
    return QString::fromLatin1(text.toBase64(QByteArray::Base64UrlEncoding));
}

// ---- Window size ------------------------------------------------------------------------------------------

QSizeF fitPictureWindow(QSizeF image, QSizeF screen) {
    constexpr double share = 0.85;
    constexpr double bar = 38;
    // The bar is taken off the height before scaling and added back after it. A 1600 × 1200 image
    // on a 1920 × 1080 screen has the limits 1, 1632/1600 = 1.02 and (918 - 38)/1200 = 0.733; the
    // smallest gives about 1173 × 918. A 100 × 100 image keeps scale 1, and the lower bounds raise
    // 100 × 138 to 360 × 260.
    const double s = std::min(
        {1.0, share * screen.width() / image.width(), (share * screen.height() - bar) / image.height()});
    return {std::max(360.0, image.width() * s), std::max(260.0, image.height() * s + bar)};
}

QCoro::Task<QSizeF> pictureWindowSize(QByteArray bytes) {
    // The buffer points at the parameter, which is taken by value and so lives in the coroutine's
    // frame as long as the reader needs it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // Auto-transform affects the image that is read, not the size reported here, so the turn has
    // to be applied by hand below. The 90-degree bit is also set in the 270-degree and mirrored
    // quarter turns: a 4000 × 3000 photo with any of them is measured as 3000 × 4000.
    QSize image = reader.size();
    if (!image.isValid() || image.isEmpty())
        throw FormatException(QStringLiteral("picture: no readable size"));
    // A picture turned by its orientation tag is shown turned.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        image.transpose();
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        throw FormatException(QStringLiteral("picture: no screen"));
    // Qt's screen sizes are logical pixels already.
    co_return fitPictureWindow(QSizeF(image), QSizeF(screens.first()->size()));
}

// ---- Picture files ----------------------------------------------------------------------------------------

namespace {

// Reads errno, so it must be called before anything else can change it.
[[noreturn]] void failFiles(const QString& what) {
    throw FileSystemException(what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

QString pictureFolder() {
    // The runtime folder is preferred and the cache folder is the fallback. removePictureFiles
    // looks in both, so a change of location or folder name here has to be made there as well.
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        throw FileSystemException(QStringLiteral("picture folder: no runtime or cache folder"));
    // The base may not exist yet. It is created as an ordinary folder; the private rule is applied
    // to the subfolder below.
    if (!QDir().mkpath(base))
        throw FileSystemException(QStringLiteral("picture folder: cannot create ") + base);
    const QString folder = base + QStringLiteral("/velmora-pictures");
    makePrivateFolder(folder, QStringLiteral("picture folder"));
    return folder;
}

QString pictureFileName(const QString& fileId) {
    // Anchored at the very end: "$" alone would let a trailing line feed through.
    static const QRegularExpression safe(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,128}")));
    // Neither a dot nor a slash is in the allowed set, so an id like "../x" takes the hash instead
    // and becomes 64 hex digits, which stay inside the same set.
    if (safe.match(fileId).hasMatch())
        return fileId;
    return QString::fromLatin1(QCryptographicHash::hash(fileId.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString storePictureFile(const QString& folder, const QString& fileId, const QByteArray& bytes) {
    const QString path = folder + QLatin1Char('/') + pictureFileName(fileId);
    if (sameContent(path, bytes))
        return path;
    // Written beside the final name and renamed over it: a link or anything else under the name is
    // replaced, never written through.
    QByteArray temp = QFile::encodeName(folder + QStringLiteral("/.picture-XXXXXX"));
    // mkostemp fills in the X's in place, so temp holds the real name from here on. It creates the
    // file readable by its owner alone, and O_CLOEXEC keeps the descriptor out of started
    // processes.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        failFiles(QStringLiteral("picture file"));
    qsizetype written = 0;
    // A write may take fewer bytes than asked. Of 10000 bytes, a first write of 4096 leaves 5904
    // to send from offset 4096. An interrupted call is repeated; any other error, or no progress,
    // ends the loop with written too small.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    // The data is flushed before the rename, so the final name is not given to a file whose
    // content has yet to reach the disk.
    const bool complete = written == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!complete || ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        // unlink can overwrite errno, and failFiles has to report the error that came before it.
        const int saved = errno;
        ::unlink(temp.constData());
        errno = saved;
        failFiles(QStringLiteral("picture file"));
    }
    return path;
}

QByteArray readPictureFile(const QString& path) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a link.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        failFiles(QStringLiteral("picture file"));
    QFile file;
    // Once opened, the QFile owns the descriptor and closes it on return. When opening fails,
    // ownership has not passed, so it is closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw FileSystemException(QStringLiteral("picture file: cannot read"));
    }
    return file.readAll();
}

// ---- The opener's side ----------------------------------------------------------------------------------

namespace {

// The process's picture window and the forward action of the picture shown last. The window outlives its
// opener: nothing here ever destroys a running process (a QProcess that is destroyed kills its child).
struct PictureOpener {
    // Turns null by itself when the process object is deleted, so the next picture starts a new
    // window.
    QPointer<QProcess> process;
    std::function<void()> forward;
    // Splits the output of the current process into lines; it is replaced when a new process
    // starts.
    LineSplitter lines;
};
PictureOpener& opener() {
    static PictureOpener value;
    return value;
}

} // namespace

// The fallible preparation, from storing the file to encoding the payload, comes before the shared
// state is touched. A failure there leaves a running window with its old picture and forward
// action, and the catch-all turns it into false.
QCoro::Task<bool> openPictureWindow(FileInfo file, QByteArray bytes, std::function<void()> forward) {
    try {
        ShownPicture picture;
        picture.file = file;
        picture.path = storePictureFile(pictureFolder(), file.id, bytes);
        picture.size = co_await pictureWindowSize(bytes);
        // Read before the function is moved into the shared state, which may leave this one empty.
        picture.forward = bool(forward);
        const QString payload = picture.encode();

        PictureOpener& shared = opener();
        // Replaced before the picture is handed over, so a forward request that follows it runs
        // the new action.
        shared.forward = std::move(forward);
        if (QProcess* running = shared.process) {
            const QByteArray line = pipe_lines::show(payload);
            // The picture counts as handed over only if the process runs, takes the whole line and
            // sees bytes written within 3 seconds. This wait blocks the calling thread.
            if (running->state() == QProcess::Running && running->write(line) == line.size() &&
                running->waitForBytesWritten(3000))
                co_return true;
            // Gone or not listening: a new window takes the picture.
            shared.process = nullptr;
        }

        // The payload goes over the pipe, never on the command line, which every local user can read.
        QProcess* process = newWindowProcess({QStringLiteral("--picture=")});
        // Set before the handlers are connected and the process is started, because they compare
        // against it to tell the current window from a replaced one.
        shared.process = process;
        // A line left unfinished by an earlier process must not run into this one's first line.
        shared.lines = LineSplitter();
        QObject::connect(process, &QProcess::readyReadStandardOutput, process, [process] {
            PictureOpener& shared = opener();
            const QStringList lines = shared.lines.feed(process->readAllStandardOutput());
            for (const QString& line : lines) {
                // Output from a window that has been replaced or ended is dropped, so it cannot
                // trigger the action of a newer picture.
                if (!isForwardLine(line) || shared.process != process || !shared.forward)
                    continue;
                bringWindowToFront(AppHost::instance().window());
                shared.forward();
            }
        });
        QObject::connect(process, &QProcess::finished, process, [process] {
            // A newer process may have taken the place already, and its entry must stay.
            if (opener().process == process)
                opener().process = nullptr;
            process->deleteLater();
        });
        QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
            // A process that never started sends no finished signal, so this handler has to clean
            // up. Other errors are left to the finished handler, which would otherwise delete the
            // object as well.
            if (error != QProcess::FailedToStart)
                return;
            qWarning("picture window not opened: WindowStartException");
            if (opener().process == process)
                opener().process = nullptr;
            process->deleteLater();
        });
        // Guards against the object being gone by the time start returns. A failed start can be
        // reported during the call, and the state check below then skips the write.
        const QPointer<QProcess> started = process;
        process->start(QIODevice::ReadWrite);
        // Kept by the process until its pipe is open: the first line the window reads.
        if (started && started->state() != QProcess::NotRunning)
            started->write(pipe_lines::show(payload));
        co_return true;
    } catch (...) {
        qWarning().noquote() << "picture window not opened:" << exceptionTypeName(std::current_exception());
        co_return false;
    }
}

void endPictureWindow() {
    PictureOpener& shared = opener();
    // The action is dropped and the process is taken out of the shared state before the kill, so
    // handlers that run while waiting find nothing to forward to.
    shared.forward = nullptr;
    const QPointer<QProcess> process = std::exchange(shared.process, nullptr);
    if (!process || process->state() == QProcess::NotRunning)
        return;
    // Its exit handler deletes it.
    process->kill();
    // Waits at most one second for the window to leave the screen, so a caller is not held up for
    // long.
    process->waitForFinished(1000);
}

void removePictureFiles() {
    // Builds the paths itself rather than through pictureFolder, which would create a missing
    // folder and answers just one of the two places.
    for (const auto location : {QStandardPaths::RuntimeLocation, QStandardPaths::GenericCacheLocation}) {
        const QString base = QStandardPaths::writableLocation(location);
        if (base.isEmpty())
            continue;
        const QString folder = base + QStringLiteral("/velmora-pictures");
        struct stat info {};
        // lstat looks at the entry itself, so a link under the folder's name is skipped. A folder
        // owned by another user is left alone too.
        if (::lstat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid())
            continue;
        // Hidden entries are included because storePictureFile's temporary files start with a dot,
        // and one may remain from a process that ended midway. System brings in broken links,
        // which are otherwise not listed.
        const QStringList entries =
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& entry : entries) {
            const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + entry);
            if (::unlink(path.constData()) != 0)
                qWarning().noquote() << "picture file not removed:"
                                     << QString::fromLocal8Bit(std::strerror(errno));
        }
        ::rmdir(QFile::encodeName(folder).constData());
    }
}

// ---- The picture window -----------------------------------------------------------------------------------

void PictureHolder::set(ShownPicture picture) {
    // Stored before the signal, because follow reads the new picture back from the holder.
    picture_ = std::move(picture);
    emit changed();
}

namespace {

// A plain function, not a capturing coroutine lambda: the bytes live in the coroutine's own frame.
QCoro::Task<std::unique_ptr<ByteStream>> openBytes(QByteArray bytes) {
    co_return bytesStream(std::move(bytes));
}

} // namespace

PictureFromFile::PictureFromFile(AppState& state, ShownPicture picture, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , picture_(std::move(picture)) {
    setObjectName(QStringLiteral("pictureFromFile"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Read from the event loop, so the black page shows first.
    QTimer::singleShot(0, this, &PictureFromFile::read);
}

void PictureFromFile::read() {
    // Runs once per page, from the constructor's timer. It ends in one of two phases: failed with
    // a centred text, or shown with the viewer, and phase_ leaves reading in both cases.
    ++reads_;
    QByteArray bytes;
    try {
        bytes = readPictureFile(picture_.path);
    } catch (...) {
        qWarning().noquote() << "picture not read:" << exceptionTypeName(std::current_exception());
        phase_ = Phase::failed;
        auto* text = new QLabel(L10n::current().unknownError(), this);
        text->setObjectName(QStringLiteral("pictureError"));
        text->setTextFormat(Qt::PlainText);
        text->setAlignment(Qt::AlignCenter);
        text->setStyleSheet(QStringLiteral("color: white;"));
        layout()->addWidget(text);
        update();
        return;
    }
    phase_ = Phase::shown;
    std::function<void()> forward;
    // The window cannot run the opener's action itself. It writes a line to its standard output,
    // and the opener's handler runs the action there. An empty function stands for a picture that
    // cannot be forwarded.
    if (picture_.forward)
        forward = [] { writeOutputLine(pipe_lines::forward); };
    QPointer<PictureFromFile> self(this);
    bytes_ = bytes;
    // The save callback holds a guarded pointer, so calling it after this page is deleted does
    // nothing.
    viewer_ = new PictureViewer(picture_.file, bytes, forward, /*ownWindow=*/true, [self] {
        if (self)
            spawn(self->save(), QStringLiteral("picture save"));
    });
    layout()->addWidget(viewer_);
}

// The page can be replaced while the download is being written. What is needed from its members is
// therefore copied before the first co_await, and afterwards the page is touched only through the
// guarded pointer. The outcome text is chosen either way, and is shown if the page still exists.
QCoro::Task<> PictureFromFile::save() {
    QPointer<PictureFromFile> self(this);
    const QByteArray bytes = bytes_;
    const QString name = picture_.file.name;
    const QString folder = state_.downloadFolder();
    QString shown;
    try {
        // Named first: a temporary lambda inside the awaited expression is not safe with this compiler.
        StreamOpener opener = [bytes] { return openBytes(bytes); };
        const QString path = co_await saveDownloadStream(name, std::move(opener), folder);
        shown = L10n::current().fileSavedAt(QFileInfo(path).fileName(), QFileInfo(path).absolutePath());
    } catch (const FileSaveException&) {
        shown = L10n::current().mediaSaveFailedSpace();
    } catch (...) {
        shown = L10n::current().mediaSaveFailed();
    }
    if (self)
        SnackBarHost::show(self, shown);
}

void PictureFromFile::paintEvent(QPaintEvent*) {
    // Gives the page its black ground while nothing has been read yet, and behind the white error
    // text.
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

PictureWindowApp::PictureWindowApp(AppState& state, PictureHolder& holder, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , holder_(holder) {
    setObjectName(QStringLiteral("pictureWindowApp"));
    new ThemeBinding(state, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    body_ = new QWidget;
    body_->setObjectName(QStringLiteral("pictureBody"));
    auto* bodyLayout = new QVBoxLayout(body_);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AppChrome(state, body_, /*showSearch=*/false, /*standalone=*/true));
    // Takes the focus at once, so Escape works before anything else is clicked.
    setFocusPolicy(Qt::StrongFocus);
    QTimer::singleShot(0, this, [this] { setFocus(); });
    connect(&holder_, &PictureHolder::changed, this, &PictureWindowApp::follow);
    // The language can change with the application state, so the widget's locale is set again on
    // each change as well as once below.
    connect(&state_, &AppState::changed, this, [this] { setLocale(QLocale(L10n::language())); });
    setLocale(QLocale(L10n::language()));
    // Key events go to the focused widget, which may be deep inside the viewer. Filtering at the
    // application sees them all, which is why eventFilter checks the window.
    qApp->installEventFilter(this);
    // The holder sends no signal for the picture it was built with, so the first page is made by a
    // direct call after connecting.
    follow();
}

bool PictureWindowApp::eventFilter(QObject* watched, QEvent* event) {
    // Escape anywhere in the window closes it, also while the picture is being read.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // The application filter also sees events sent to objects that are not widgets, such as
        // the native window. The cast gives null for those and they pass on.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == window()) {
            window()->close();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PictureWindowApp::follow() {
    const ShownPicture& picture = holder_.picture();
    // Compared by path alone: the same path keeps the page, with its bytes and viewer, even if
    // other fields of the picture differ.
    if (page_ && page_->picture().path == picture.path)
        return;
    if (page_) {
        body_->layout()->removeWidget(page_);
        // Deleted from the event loop rather than at once, so code of the old page that is still
        // running can finish.
        page_->deleteLater();
    }
    page_ = new PictureFromFile(state_, picture);
    body_->layout()->addWidget(page_);
}

namespace {

// The picture window's objects live as long as the process.
struct PictureRole {
    ApiClient* api = nullptr;
    AppState* state = nullptr;
    // Null until the first picture has been decoded; showLine uses this to tell the start-up from
    // a later picture.
    PictureHolder* holder = nullptr;
    PipeReader* input = nullptr;
    LineSplitter lines;
    DesktopHooks hooks;
};
PictureRole pictureRole;

// Used for the first picture and each later one. The fractional size is rounded to whole pixels,
// and the position is not touched here.
void sizeWindow(QWidget* window, const ShownPicture& picture) {
    window->resize(picture.size.toSize());
    window->setWindowTitle(picture.file.name);
}

} // namespace

namespace {

// The process's first picture: the window is set up for it and shown.
void startPictureRole(ShownPicture first) {
    auto* holder = new PictureHolder(std::move(first));
    pictureRole.holder = holder;

    auto* api = new ApiClient(createHttpClient());
    api->acceptLanguage = QStringLiteral("ko");
    auto* state = new AppState(*api);
    state->isPrimary = false;
    state->setShellHooks(&pictureRole.hooks);
    pictureRole.api = api;
    pictureRole.state = state;

    QWidget* window = AppHost::instance().window();
    if (window) {
        makeFrameless(window);
        // Below the 360 × 260 floor of fitPictureWindow, so it limits the user's resizing without
        // enlarging the size worked out for the picture.
        window->setMinimumSize(320, 240);
        sizeWindow(window, holder->picture());
        if (const QScreen* screen = window->screen()) {
            QRect frame(QPoint(), window->size());
            // Centres within the area free of panels. A 1000 × 700 window in a free area of 1920 ×
            // 1040 at the origin goes to (460, 170).
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
    }

    spawn(state->restoreDeviceSettings(), QStringLiteral("settings"));
    AppHost::instance().runApp(new PictureWindowApp(*state, *holder));
}

void showLine(const QString& line) {
    if (!line.startsWith(QLatin1String("show:")))
        return;
    if (!pictureRole.holder) {
        // The start-up's picture: one that cannot be decoded ends the process, as a bad argument does.
        try {
            // Decoded before startPictureRole is entered, so a bad payload creates no holder and
            // no window. mid(5) skips the five characters of "show:".
            startPictureRole(ShownPicture::decode(line.mid(5)));
        } catch (...) {
            qWarning().noquote() << "uncaught:" << describeException(std::current_exception());
            QCoreApplication::exit(1);
        }
        return;
    }
    try {
        // Decoding finishes before set is called, so a failure leaves the holder unchanged.
        pictureRole.holder->set(ShownPicture::decode(line.mid(5)));
    } catch (...) {
        // This line only: the picture shown stays.
        qWarning().noquote() << "uncaught:" << describeException(std::current_exception());
        return;
    }
    if (QWidget* window = AppHost::instance().window()) {
        // The size comes from the payload even when the path is unchanged and the page is kept, so
        // a size the user chose is overridden.
        sizeWindow(window, pictureRole.holder->picture());
        bringWindowToFront(window);
    }
}

} // namespace

QCoro::Task<> runPictureWindow(QString payload) {
    // With an empty payload nothing is shown yet, and the first "show:" line does the start-up.
    // With a payload the holder exists before input is read, so the first line counts as a later
    // picture. A decoding failure leaves this coroutine before the reader is created.
    if (!payload.isEmpty())
        startPictureRole(ShownPicture::decode(payload));

    auto* input = new PipeReader(STDIN_FILENO);
    pictureRole.input = input;
    endWithOpener(*input);
    QObject::connect(input, &PipeReader::chunk, input, [](const QByteArray& bytes) {
        // A chunk may hold several lines, which are handled in order.
        for (const QString& line : pictureRole.lines.feed(bytes))
            showLine(line);
    });
    co_return;
}

} // namespace velmora
