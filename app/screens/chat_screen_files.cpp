// Files into a conversation (attach, drop, paste) and file messages back onto the disk.

#include "chat_screen_files.h"

#include "api.h"
#include "app_error.h"
#include "app_icons.h"
#include "app_state.h"
#include "app_theme.h"
#include "chat_screen.h"
#include "file_transfer_io.h"
#include "l10n.h"
#include "screens/chat_screen_parts.h"
#include "screens/confirm_dialog.h"
#include "screens/file_dialogs.h"
#include "screens/file_saving.h"
#include "screens/screen_kit.h"
#include "screens/snack_bar_host.h"
#include "spawn.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIODevice>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmora {

namespace {

// The local paths a drag or the clipboard carries, in their order; other addresses are left out.
QStringList localPaths(const QMimeData* data) {
    // An empty result is the answer "no files here": the relay, dragEnterEvent and dropEvent all
    // decide on it, so null data and data without addresses need no check of their own there.
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths.append(url.toLocalFile());
    }
    return paths;
}

// A file on disk as it is sent: its base name only (the local path would reach every member), its length
// when it can be read, and a stream opened from disk at each send.
OutgoingFile fileOnDisk(const QString& path) {
    // The base name is whatever follows the last slash, so "/home/a/report.pdf" is sent as
    // "report.pdf".
    const QFileInfo info(path);
    OutgoingFile file;
    file.name = info.fileName();
    // A folder, a missing file or one that cannot be read keeps its size unset. sendFile answers
    // that with a bar and starts no transfer.
    if (info.isFile() && info.isReadable())
        file.size = info.size();
    // The lambda owns a copy of the path, so it outlives this function. The QFile is handed over
    // unopened; opening it is left to whoever reads the stream.
    file.open = [path]() -> std::unique_ptr<QIODevice> { return std::make_unique<QFile>(path); };
    return file;
}

// A pasted picture, held in memory.
OutgoingFile pastedPicture(QByteArray bytes) {
    OutgoingFile file;
    file.name = pastedImageName(QDateTime::currentDateTime());
    file.size = bytes.size();
    // Captures its own copy of the bytes, which shares their storage, so the buffer can be built
    // again for another call. This and the size must be taken before the move below empties the
    // parameter.
    file.open = [bytes]() -> std::unique_ptr<QIODevice> {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(bytes);
        return buffer;
    };
    // Bytes in memory are also what SendFilesDialog looks for when it decides on a preview;
    // fileOnDisk leaves them unset.
    file.bytes = std::move(bytes);
    return file;
}

// A failed transfer's bar; it shows even when the screen has closed meanwhile.
void showFailure(const QPointer<SnackBarHost>& host, std::exception_ptr failure) {
    if (host)
        host->showBar(ChatScreen::describe(failure));
}

// Hands file drags that reach the composer's field to the screen, so that a file dropped there is sent
// rather than its path typed into the draft. Other drags (text) stay with the field.
class FileDropRelay : public QObject {
public:
    FileDropRelay(ChatScreen* screen, QObject* parent)
        : QObject(parent)
        , screen_(screen) {}

protected:
    // Returning true keeps the event from the field, returning false lets the field handle it as
    // usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::Drop:
            // Drag-enter events derive from QDropEvent, so one cast serves both cases.
            if (localPaths(static_cast<QDropEvent*>(event)->mimeData()).isEmpty())
                return false;
            deliver(event);
            return true;
        case QEvent::DragMove:
            // The enter event already settled what is being dragged: dragEnterEvent sets the flag
            // for files and for nothing else. A text drag leaves it false and the field places its
            // own caret.
            if (!screen_->dragging())
                return false;
            static_cast<QDragMoveEvent*>(event)->acceptProposedAction();
            return true;
        case QEvent::DragLeave:
            // A leave event carries no data to inspect, so the flag decides. The screen hides its
            // hint, and the field still gets the event to end its own drag state.
            if (screen_->dragging())
                deliver(event);
            return false;
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    // Straight to the screen's handlers: the application would route a drop back to the field, which is
    // the drag's target now.
    void deliver(QEvent* event) { static_cast<QObject*>(screen_)->event(event); }

    ChatScreen* screen_;
};

// One compact row of the send-files dialog.
QWidget* fileRow(const OutgoingFile& file, const AppIconData& icon, QWidget* parent) {
    const ColorScheme& scheme = themeOf(parent).scheme;
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("fileRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(12);
    auto* glyph = new AppIcon(icon, 22, scheme.primary, row);
    glyph->setFixedSize(36, 36);
    line->addWidget(glyph, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    auto* name = new ElidedLabel(row);
    name->setObjectName(QStringLiteral("fileName"));
    setRoleFont(name, TextRole::bodyMedium);
    name->setFullText(file.name);
    column->addWidget(name);
    // Tests whether a size is known, not its value: an empty file still shows its size of zero,
    // and an unknown size leaves the line out.
    if (file.size) {
        auto* size = new QLabel(formatFileSize(*file.size), row);
        size->setObjectName(QStringLiteral("fileSize"));
        size->setTextFormat(Qt::PlainText);
        setRoleFont(size, TextRole::bodySmall);
        tint(size, scheme.onSurfaceVariant);
        column->addWidget(size);
    }
    column->addStretch(1);
    line->addLayout(column, 1);
    return row;
}

} // namespace

// ---- The send-files dialog

SendFilesDialog::SendFilesDialog(QList<OutgoingFile> files, QWidget* parent)
    : QDialog(parent)
    , files_(std::move(files)) {
    const AppLocalizations& t = L10n::current();
    const ColorScheme& scheme = themeOf(this).scheme;
    setObjectName(QStringLiteral("sendFiles"));
    setMaximumSize(kMaxWidth, kMaxHeight);
    const QString title = t.fileSendTitle(int(files_.size()));
    setWindowTitle(title);
    setAccessibleName(title);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 16, 16);
    layout->setSpacing(8);
    auto* head = new QHBoxLayout;
    auto* heading = plainLabel(title, this);
    heading->setObjectName(QStringLiteral("title"));
    setRoleFont(heading, TextRole::titleLarge);
    head->addWidget(heading, 1);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("close"));
    close->setToolTip(t.close());
    close->setAccessibleName(t.close());
    close->setIcon(QIcon(iconPixmap(icons::close, scheme.onSurfaceVariant, 20, devicePixelRatioF())));
    close->setIconSize(QSize(20, 20));
    close->setFixedSize(36, 36);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    head->addWidget(close, 0, Qt::AlignTop);
    layout->addLayout(head);

    // The width left between the layout's side margins: 420 - 24 - 16 = 380.
    const int inner = kMaxWidth - 24 - 16;
    // Holds for a single file that carries its bytes. It also picks the camera icon for the row
    // further down, even when the bytes turn out not to decode and no preview is shown.
    const bool onePicture = files_.size() == 1 && files_.first().bytes.has_value();
    if (onePicture) {
        const QImage picture = QImage::fromData(*files_.first().bytes);
        if (!picture.isNull()) {
            auto* preview = new QLabel(this);
            preview->setObjectName(QStringLiteral("preview"));
            const qreal ratio = devicePixelRatioF();
            const QSize room(inner, kPreviewHeight);
            QImage shown = picture;
            // Scaled to device pixels, then marked with the ratio so that it is drawn at logical
            // size. At ratio 2 a 1520 × 520 picture is fitted into 760 × 520, becomes 760 × 260
            // and shows as 380 × 130. A 100 × 50 picture becomes 200 × 100 and still shows as 100
            // × 50, so small pictures are not enlarged on screen.
            if (picture.width() > room.width() || picture.height() > room.height())
                shown = picture.scaled(room * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            else
                shown = picture.scaled(picture.size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            QPixmap pixmap = QPixmap::fromImage(shown);
            pixmap.setDevicePixelRatio(ratio);
            preview->setPixmap(pixmap);
            preview->setAlignment(Qt::AlignCenter);
            preview->setMaximumHeight(kPreviewHeight);
            layout->addWidget(preview);
        }
    }

    // Made without a parent because the scroll area takes ownership in setWidget.
    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("fileRows"));
    auto* rowColumn = new QVBoxLayout(rows);
    rowColumn->setContentsMargins(0, 0, 8, 0);
    rowColumn->setSpacing(0);
    for (const OutgoingFile& file : files_)
        rowColumn->addWidget(fileRow(file, onePicture ? icons::camera : icons::file, rows));
    rowColumn->addStretch(1);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("fileList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(rows);
    scroll->viewport()->setAutoFillBackground(false);
    rows->setAutoFillBackground(false);
    // As tall as its rows, until the dialog's own limit makes it scroll.
    scroll->setMinimumHeight(std::min(rows->sizeHint().height(), 4 * 44));
    layout->addWidget(scroll, 1);

    auto* foot = new QHBoxLayout;
    foot->setContentsMargins(0, 8, 8, 0);
    foot->setSpacing(8);
    auto* count = plainLabel(t.fileCount(int(files_.size())), this);
    count->setObjectName(QStringLiteral("fileCount"));
    tint(count, scheme.onSurfaceVariant);
    foot->addWidget(count, 1);
    auto* ok = new QPushButton(t.ok(), this);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // The helper's icon and text are both replaced, which leaves a plain text button in the
    // helper's style.
    auto* cancel = iconTextButton(this, QStringLiteral("cancel"), icons::close, true);
    cancel->setIcon(QIcon());
    cancel->setText(t.cancel());
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    foot->addWidget(ok);
    foot->addWidget(cancel);
    layout->addLayout(foot);

    // Opens at full width and as high as the content asks for, up to kMaxHeight; beyond that the
    // file list scrolls.
    resize(kMaxWidth, std::min(kMaxHeight, sizeHint().height()));
    ok->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<bool> SendFilesDialog::ask(QWidget* parent, QList<OutgoingFile> files) {
    // The parent may be destroyed while the dialog is open and takes its child with it. The
    // guarded pointer then reads null, and deleteLater is skipped instead of reaching a deleted
    // object.
    QPointer<SendFilesDialog> dialog = new SendFilesDialog(std::move(files), parent);
    const int result = co_await showDialog(dialog);
    if (dialog)
        dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

// ---- The drop hint

FileDropHint::FileDropHint(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("fileDropHint"));
    setAccessibleName(text());
    // A child widget does not follow its parent's size by itself, so the hint watches the parent's
    // resize events and starts from its present size.
    if (parent) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
}

QString FileDropHint::text() const {
    return L10n::current().fileDropHint();
}

bool FileDropHint::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // The base class answers false, so the parent still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void FileDropHint::paintEvent(QPaintEvent*) {
    const ColorScheme& scheme = themeOf(this).scheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor veil = ChatColors::of(this).background;
    veil.setAlphaF(0.96);
    p.fillRect(rect(), veil);
    const QRectF frame = QRectF(rect()).adjusted(16, 16, -16, -16);
    QPen dashes(scheme.primary, 2, Qt::DashLine);
    // Dash lengths count in pen widths: with the 2-pixel pen these are dashes of 12 pixels and
    // gaps of 8.
    dashes.setDashPattern({6, 4});
    p.setPen(dashes);
    QColor tint = scheme.primary;
    tint.setAlphaF(0.06);
    p.setBrush(tint);
    p.drawRoundedRect(frame, 18, 18);

    const QFont font = themeFont(this, TextRole::titleMedium);
    const int textHeight = QFontMetrics(font).height();
    const qreal iconSize = 48;
    // Centres icon, gap and text as one block. With a text height of 20 the block is 48 + 12 + 20
    // = 80 high, so it starts 40 above the frame's centre and the text starts 60 below the block's
    // top.
    const qreal top = frame.center().y() - (iconSize + 12 + textHeight) / 2;
    paintIcon(p, icons::upload, QRectF(frame.center().x() - iconSize / 2, top, iconSize, iconSize), iconSize,
              scheme.primary);
    p.setFont(font);
    p.setPen(scheme.onSurface);
    p.drawText(QRectF(frame.left() + 12, top + iconSize + 12, frame.width() - 24, textHeight),
               Qt::AlignCenter, text());
}

// ---- Free functions

QString pastedImageName(const QDateTime& localTime) {
    return L10n::current().filePastedImageName(localTime.toString(QStringLiteral("yyyyMMdd_HHmmss")));
}

// ---- The screen's part

void ChatScreen::installFileDrop() {
    // This covers the screen itself. The text field handles drops on its own, so drags over it
    // need the relay, which belongs to the field and goes when the field does.
    setAcceptDrops(true);
    if (input_)
        input_->installEventFilter(new FileDropRelay(this, input_));
}

QCoro::Task<> ChatScreen::attach() {
    QPointer<ChatScreen> self(this);
    OpenDialogOptions options;
    options.parent = this;
    // The task gets a name before it is awaited, here and in the methods below, for the reason
    // given in openPicture: GCC 12 destroys argument temporaries inside co_await twice.
    QCoro::Task<QStringList> choosing = fileDialogs().openFiles(options);
    const QStringList paths = co_await std::move(choosing);
    // No path means nothing was chosen. The screen can also have closed while the file dialog was
    // open, and then no member may be touched.
    if (paths.isEmpty() || !self)
        co_return;
    // One file per attach: further paths in the list are not used.
    QCoro::Task<> sending = confirmAndSend({fileOnDisk(paths.first())});
    co_await std::move(sending);
}

QCoro::Task<> ChatScreen::pasteImage() {
    // Gives up without a bar, unlike a drop in the same situation, because the key press that
    // leads here may be an ordinary text paste.
    if (inputLocked() || transfer_)
        co_return;
    QList<OutgoingFile> files;
    try {
        // Copied files come first: a file manager puts the paths as plain text beside them, and that text
        // must not win over the files.
        files = clipboardFiles();
        if (files.isEmpty()) {
            const QMimeData* data = QGuiApplication::clipboard()->mimeData();
            // Text wins over a picture: programs often put both on the clipboard for one copy, and
            // sending the picture as well would double what the field pastes.
            if (data && data->hasText())
                co_return; // the field pastes the text itself
            // With no picture, or an empty one, the list stays empty and confirmAndSend returns
            // without showing a dialog.
            const std::optional<QByteArray> picture = state_.clipboardImage();
            if (picture && !picture->isEmpty())
                files.append(pastedPicture(*picture));
        }
    } catch (...) {
        // Logs the exception's type and not its message. The user sees no bar, and the field's own
        // text paste is not affected.
        qWarning().noquote() << QStringLiteral("clipboard not read: ") +
                                    exceptionTypeName(std::current_exception());
        co_return;
    }
    QCoro::Task<> sending = confirmAndSend(std::move(files));
    co_await std::move(sending);
}

QCoro::Task<> ChatScreen::confirmAndSend(QList<OutgoingFile> files) {
    if (files.isEmpty())
        co_return;
    QPointer<ChatScreen> self(this);
    // The dialog gets a copy; this coroutine keeps its own list, which lives in its frame and so
    // stays valid for the loop across each wait.
    QCoro::Task<bool> asking = SendFilesDialog::ask(this, files);
    const bool yes = co_await std::move(asking);
    if (!yes)
        co_return;
    // One after another: each upload ends before the next starts; a closed screen stops after the running
    // one.
    for (const OutgoingFile& file : files) {
        // Checked before each file because the screen may have closed during the dialog or the
        // previous upload, and sendFile is a member call.
        if (!self)
            co_return;
        QCoro::Task<> sending = sendFile(file.name, file.size, file.open);
        co_await std::move(sending);
    }
}

QCoro::Task<> ChatScreen::sendFile(QString name, std::optional<qint64> size,
                                   std::function<std::unique_ptr<QIODevice>()> open) {
    QPointer<ChatScreen> self(this);
    // Looked up while the screen is certainly alive. After a wait, the bar is reached through this
    // pointer and not through the screen.
    QPointer<SnackBarHost> host = SnackBarHost::of(this);
    // Comes before the reply target is taken and the transfer is set, so a file of unknown size
    // leaves both as they were.
    if (!size) {
        host->showBar(L10n::current().fileReadFailed());
        co_return;
    }
    // Members cannot be read once the screen is gone, so what is needed after a wait is copied
    // into locals here. The file also stays with the conversation it was started in.
    AppState* state = &state_;
    const QString conversationId = conversationId_;
    // The reply target goes with this file, even when the send fails later.
    const std::optional<Message> replyTo = replyTo_;
    setReplyTo(std::nullopt);
    progressRepaints_ = 0;
    // From here on transfer_ marks the screen as busy: pasting, dropping and downloading turn new
    // work away until it is cleared at the end.
    setTransfer(Transfer{L10n::current().fileSending(name), *size, 0});

    try {
        // A limit that cannot be read lets the file through; the server still refuses what it will not take.
        qint64 limit = *size;
        try {
            QCoro::Task<qint64> reading = state->api.maxUploadBytes();
            limit = co_await std::move(reading);
        } catch (...) {
            limit = *size;
        }
        // A file exactly at the limit passes. When the limit could not be read it equals the size,
        // so this comparison is false and the upload goes ahead.
        if (*size > limit) {
            if (host)
                host->showBar(L10n::current().fileTooLarge(formatFileSize(limit)));
        } else {
            // Holds the guarded pointer and not `this`, because the upload goes on when the screen
            // closes and may still report progress.
            auto onProgress = [self](qint64 done) {
                if (self)
                    self->progress(done);
            };
            // The stream is created only now, after the size check, so a file over the limit is
            // never opened. Without an opener a null stream is passed.
            QCoro::Task<> sending =
                state->sendFile(conversationId, name, *size, open ? open() : nullptr, onProgress,
                                replyTo ? std::optional<qint64>(replyTo->seq) : std::nullopt);
            co_await std::move(sending);
        }
    } catch (...) {
        showFailure(host, std::current_exception());
    }
    // Reached after success, refusal and failure alike. Were it skipped on one of these paths, the
    // screen would stay busy for good.
    if (self)
        self->setTransfer(std::nullopt);
}

void ChatScreen::progress(qint64 done) {
    // A report can arrive after the transfer was cleared; it is dropped.
    if (!transfer_)
        return;
    // Whole percent, rounded down; a total of zero counts as 0 and avoids the division.
    const auto percent = [this] {
        return transfer_->total > 0 ? (100 * transfer_->done) / transfer_->total : qint64(0);
    };
    // Must be read before `done` is overwritten. The rows are refreshed only when the whole
    // percent changes: of 200,000 bytes, going from 1,999 to 2,000 moves 0 to 1 and refreshes,
    // going on to 2,500 stays at 1 and does not.
    const qint64 before = percent();
    transfer_->done = done;
    if (percent() != before) {
        ++progressRepaints_;
        refreshRows();
    }
}

namespace {

// Opens the download once the file's place is settled, and only then shows its row: a cancelled save
// dialog shows none.
QCoro::Task<std::unique_ptr<ByteStream>> openWithRow(QPointer<ChatScreen> screen, ApiClient* api,
                                                     FileInfo file, Transfer transfer) {
    // Stays empty when the screen has closed; the download is then opened all the same, without a
    // row or progress.
    std::function<void(qint64)> onProgress;
    if (screen) {
        screen->setTransfer(transfer);
        onProgress = [screen](qint64 done) {
            if (screen)
                screen->progress(done);
        };
    }
    QCoro::Task<std::unique_ptr<ByteStream>> opening = api->openDownload(file.id, onProgress);
    co_return co_await std::move(opening);
}

} // namespace

QCoro::Task<> ChatScreen::download(FileInfo file, bool saveAs) {
    QPointer<ChatScreen> self(this);
    QPointer<SnackBarHost> host = SnackBarHost::of(this);
    // The transfer is not set here but in openWithRow, once the opener is called.
    if (transfer_) {
        host->showBar(L10n::current().fileTransferBusy());
        co_return;
    }
    AppState* state = &state_;
    const Transfer transfer{L10n::current().fileReceiving(file.name), file.sizeBytes, 0};
    // The values go to openWithRow as arguments, so its coroutine frame owns them. Were this
    // lambda a coroutine itself, its captures would be lost with the lambda while the download was
    // still opening.
    StreamOpener opener = [self, api = &state->api, file, transfer] {
        return openWithRow(self, api, file, transfer);
    };
    progressRepaints_ = 0;
    try {
        std::optional<QString> path;
        if (saveAs) {
            QCoro::Task<std::optional<QString>> saving = saveDownloadAs(file.name, opener);
            path = co_await std::move(saving);
        } else {
            QCoro::Task<QString> saving = saveDownloadStream(file.name, opener, state->downloadFolder());
            path = co_await std::move(saving);
        }
        // Empty only on the save-as branch, when no place was chosen; then nothing is remembered
        // and no bar appears.
        if (path) {
            // Remembered before the bar is shown. The list reads this path back through
            // savedPathOf, which is how a file card learns that a click opens the file instead of
            // saving it.
            QCoro::Task<> remembering = state->rememberSaved(file.id, *path);
            co_await std::move(remembering);
            if (host)
                savedSnackBar(host, file.name, *path);
        }
    } catch (...) {
        showFailure(host, std::current_exception());
    }
    // Also runs when the save was cancelled before a row was set; clearing an unset transfer is
    // part of the normal course.
    if (self)
        self->setTransfer(std::nullopt);
}

// ---- Drops

void ChatScreen::dragEnterEvent(QDragEnterEvent* event) {
    if (localPaths(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    // Without acceptance Qt would send neither moves nor the drop. A locked or busy screen accepts
    // too, so that the drop can tell the user why nothing is sent.
    event->acceptProposedAction();
    dragging_ = true;
    // Created at the first file drag and kept for later ones. Raising it each time puts it above
    // children added since.
    if (!dropHint_)
        dropHint_ = new FileDropHint(this);
    dropHint_->setGeometry(rect());
    dropHint_->raise();
    dropHint_->show();
}

void ChatScreen::dragLeaveEvent(QDragLeaveEvent* event) {
    dragging_ = false;
    if (dropHint_)
        dropHint_->hide();
    event->accept();
}

void ChatScreen::dropEvent(QDropEvent* event) {
    // Cleared before any early return, so the hint goes away however the drop ends; no leave event
    // follows a drop.
    dragging_ = false;
    if (dropHint_)
        dropHint_->hide();
    const QStringList paths = localPaths(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    const AppLocalizations& t = L10n::current();
    if (inputLocked()) {
        SnackBarHost::show(this, t.chatInputLocked());
        return;
    }
    if (transfer_) {
        SnackBarHost::show(this, t.fileTransferBusy());
        return;
    }
    QList<OutgoingFile> files;
    for (const QString& path : paths) {
        // Cleaning removes a trailing slash, which would otherwise leave the name empty:
        // "/home/a/docs/" has no base name, "/home/a/docs" gives "docs" for the bar.
        const QFileInfo info(QDir::cleanPath(path));
        if (info.isDir()) {
            // A folder is skipped with a bar and the other files go on. If folders were all that
            // was dropped, the list stays empty and no dialog opens.
            SnackBarHost::show(this, t.fileFolderNotAllowed(info.fileName()));
            continue;
        }
        files.append(fileOnDisk(path));
    }
    // An event handler cannot wait, so the coroutine is handed off with the list moved into it,
    // and the drop event ends while the dialog is still open.
    spawn(confirmAndSend(std::move(files)), QStringLiteral("send dropped files"));
}

} // namespace velmora
