/*
 * Runs a backup from a dialog that moves between ready, running and done. Starting it launches a
 * detached coroutine, which hands the save operation a file name and a way to open the stream of
 * chunks, and reports back through the dialog's fields followed by a refresh. Cancelling only sets
 * a flag that the backup polls; the dialog closes when the coroutine sees the cancellation arrive
 * as an exception. The coroutine can outlive the dialog, so it checks a guarded pointer before
 * touching it.
 */
#include "backup_dialog.h"

#include "app_error.h"
#include "app_state.h"
#include "chat_backup.h"
#include "clock.h"
#include "confirm_dialog.h"
#include "l10n.h"
#include "screens/screen_kit.h"
#include "spawn.h"

#include <QDebug>

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace velmora {

namespace {

// The backup's chunks as the stream the save operation writes.
class GeneratorStream : public ByteStream {
public:
    explicit GeneratorStream(QCoro::AsyncGenerator<QByteArray> generator)
        : generator_(std::move(generator)) {}

    // Pulls one chunk per call. The first call awaits begin(), which runs the generator to its
    // first value; later calls advance past the chunk returned last time. The generator therefore
    // moves on only when the writer asks for more. An exception thrown in the generator comes out
    // of these awaits and so reaches the caller.
    QCoro::Task<std::optional<QByteArray>> next() override {
        if (!started_) {
            started_ = true;
            auto first = co_await generator_.begin();
            it_.emplace(std::move(first));
        } else {
            auto advancing = ++*it_;
            co_await std::move(advancing);
        }
        while (*it_ != generator_.end()) {
            QByteArray chunk = **it_;
            // Empty chunks are skipped, so a returned chunk always holds data and only nullopt
            // marks the end.
            if (!chunk.isEmpty())
                co_return chunk;
            auto advancing = ++*it_;
            co_await std::move(advancing);
        }
        co_return std::nullopt;
    }

private:
    QCoro::AsyncGenerator<QByteArray> generator_;
    // Unset until the first next(), since an iterator exists only once begin() has been awaited.
    std::optional<QCoro::AsyncGenerator<QByteArray>::iterator> it_;
    bool started_ = false;
};

} // namespace

BackupDialog::BackupDialog(AppState& state, std::optional<ConversationSummary> room, BackupSave save,
                           QWidget* parent)
    : QDialog(parent)
    , state_(state)
    , room_(std::move(room))
    , save_(std::move(save)) {
    setObjectName(QStringLiteral("backupDialog"));
    auto* layout = new QVBoxLayout(this);
    title_ = makeText(this, QStringLiteral("title"), 18);
    QFont titleFont = title_->font();
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    intro_ = makeText(content, QStringLiteral("intro"), 14);
    note_ = smallText(content, QStringLiteral("note"));
    errorLine_ = new ErrorLine(content);
    progress_ = new QProgressBar(content);
    progress_->setRange(0, 0); // no known end
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    received_ = makeText(content, QStringLiteral("received"), 14);
    saved_ = makeText(content, QStringLiteral("saved"), 14);
    column->addWidget(intro_);
    column->addWidget(note_);
    column->addWidget(errorLine_);
    column->addWidget(progress_);
    column->addWidget(received_);
    column->addWidget(saved_);
    column->addStretch(1);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    cancel_ = makeTextButton(this, QStringLiteral("cancel"));
    main_ = filledButton(this, QStringLiteral("main"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(main_);
    layout->addWidget(title_);
    layout->addSpacing(8);
    layout->addWidget(scroll, 1);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    setFixedWidth(300 + 48);
    setMinimumHeight(230);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (running_)
            requestCancel();
        else
            reject();
    });
    // The same button closes after success and starts or retries otherwise; the running check
    // keeps a second backup from starting beside the first.
    connect(main_, &QPushButton::clicked, this, [this] {
        if (done_)
            accept();
        else if (!running_)
            start();
    });
    refresh();
}

// Derives every text and visibility from running_, done_, error_, count_ and cancelRequested_, so
// it must be called after changing one of them. A failed backup counts as ready again: the intro
// returns with the error below it, and the main button offers a retry. Cancel is disabled once
// requested, as the backup may take a while to stop.
void BackupDialog::refresh() {
    const AppLocalizations& t = L10n::current();
    const QString title = room_ ? t.backupRoomTitle() : t.backupAllTitle();
    setWindowTitle(title);
    setAccessibleName(title);
    title_->setText(title);
    const bool ready = !running_ && !done_;
    intro_->setText(room_ ? t.backupRoomIntro(room_->title) : t.backupAllIntro());
    intro_->setVisible(ready);
    note_->setText(t.backupNote());
    note_->setVisible(ready);
    errorLine_->setError(ready ? error_ : std::nullopt);
    progress_->setVisible(running_);
    received_->setText(t.backupReceivedCount(int(count_)));
    received_->setVisible(running_);
    saved_->setText(t.backupSavedCount(int(count_)));
    saved_->setVisible(done_);
    cancel_->setText(t.cancel());
    cancel_->setVisible(!done_);
    cancel_->setEnabled(!(running_ && cancelRequested_));
    main_->setText(done_ ? t.close() : error_ ? t.retry() : t.save());
    main_->setVisible(!running_);
}

void BackupDialog::start() {
    // A copy, so changes to the conversation list during the backup do not alter what is being
    // saved.
    const QList<ConversationSummary> rooms =
        room_ ? QList<ConversationSummary>{*room_} : state_.conversations;
    running_ = true;
    // Cleared for each run; a request left over from an earlier one would cancel this one at once.
    cancelRequested_ = false;
    count_ = 0;
    error_.reset();
    refresh();
    spawn(run(this, &state_, save_, rooms, room_ ? std::optional<QString>(room_->title) : std::nullopt),
          QStringLiteral("backup"));
}

void BackupDialog::reject() {
    if (running_) {
        requestCancel();
        return;
    }
    QDialog::reject();
}

void BackupDialog::requestCancel() {
    cancelRequested_ = true;
    refresh();
}

// Static, with its arguments taken by value, because it may still be suspended when the dialog is
// destroyed. After each wait, self has to be checked before use.
QCoro::Task<> BackupDialog::run(QPointer<BackupDialog> self, AppState* state, BackupSave save,
                                QList<ConversationSummary> rooms, std::optional<QString> title) {
    // One time for the file's name and its header.
    const QDateTime at = Clock::current().now().toLocalTime();
    const QString name = backupFileName(title, at);
    ApiClient* api = &state->api;
    // Called by the save operation once there is a location to write to, so nothing is downloaded
    // before that. Both callbacks hold their own copy of the guarded pointer, as the stream keeps
    // them after this lambda has returned.
    StreamOpener provider = [api, rooms, at, self]() -> QCoro::Task<std::unique_ptr<ByteStream>> {
        // A dialog that went away (its window closed) has nobody to finish for: that counts as cancelling.
        auto cancelled = [self] { return !self || self->cancelRequested_; };
        auto progress = [self](qint64 count) {
            if (!self)
                return;
            self->count_ = count;
            self->refresh();
        };
        co_return std::make_unique<GeneratorStream>(backupStream(*api, rooms, cancelled, at, progress));
    };
    std::optional<QString> error;
    try {
        const bool written = co_await save(name, provider);
        if (!self)
            co_return;
        // A false result means that no location was chosen: done_ stays false and the dialog goes
        // back to ready without an error.
        self->running_ = false;
        self->done_ = written;
        self->refresh();
        co_return;
    } catch (const BackupCancelled&) {
        if (self) {
            // Cleared before reject(), which would otherwise only request another cancel and leave
            // the dialog open.
            self->running_ = false;
            self->reject();
        }
        co_return;
    } catch (const FileSaveException& e) {
        qWarning().noquote() << QStringLiteral("backup not saved: ") + e.typeName();
        error = L10n::current().backupSaveFileFailed();
    } catch (const ApiException& e) {
        qWarning().noquote() << QStringLiteral("backup not saved: ") + e.typeName();
        error = errorText(std::current_exception(), L10n::current().backupDownloadFailed());
    } catch (...) {
        qWarning().noquote() << QStringLiteral("backup not saved: ") +
                                    exceptionTypeName(std::current_exception());
        error = L10n::current().backupDownloadFailed();
    }
    // Checked after the handlers, so a failure is logged even when the dialog is gone and cannot
    // show it.
    if (!self)
        co_return;
    self->running_ = false;
    self->error_ = error;
    self->refresh();
}

QCoro::Task<> showBackup(QWidget* parent, AppState& state, std::optional<ConversationSummary> room) {
    // The parent window may delete the dialog while it is being awaited; the guarded pointer then
    // turns null and the deletion below is skipped.
    QPointer<BackupDialog> dialog =
        new BackupDialog(state, std::move(room), saveWithDialog, parent ? parent->window() : nullptr);
    co_await showDialog(dialog);
    if (dialog)
        dialog->deleteLater();
}

} // namespace velmora
