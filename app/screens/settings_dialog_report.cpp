// The problem report: what is sent, the note, and the upload.

#include "settings_dialog.h"

#include "api.h"
#include "app_error.h"
#include "app_log.h"
#include "app_state.h"
#include "l10n.h"
#include "screens/screen_kit.h"
#include "settings_dialog_parts.h"
#include "snack_bar_host.h"
#include "spawn.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmora {

namespace {

// The note's field: three lines high in the font it has now. The text size reaches the dialog's fonts once
// it is shown, after the field was made.
class NoteField : public QPlainTextEdit {
public:
    // The constructor sets a first height from the font at hand; changeEvent corrects it when
    // another font arrives.
    explicit NoteField(QWidget* parent)
        : QPlainTextEdit(parent) {
        fit();
    }

protected:
    // A fixed height doesn't follow the font, so it is worked out again on each font change;
    // otherwise larger text would show fewer than three lines.
    void changeEvent(QEvent* event) override {
        QPlainTextEdit::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            fit();
    }

private:
    // Three line heights plus 16 pixels: a line spacing of 20 gives a field 76 pixels high.
    void fit() { setFixedHeight(3 * fontMetrics().lineSpacing() + 16); }
};

} // namespace

// Adding 1023 before the whole division rounds up: 1 byte gives 1, 1024 bytes give 1 and 1025
// bytes give 2. Zero and negative sizes give 0.
qint64 ReportDialog::sizeInKb(qint64 bytes) {
    return bytes <= 0 ? 0 : (bytes + 1023) / 1024;
}

// Builds the widgets, reads the log list, connects the signals and then calls refresh(), which
// fills in the texts. The title label is a local and gets its text here, so it keeps the language
// the dialog was opened in.
ReportDialog::ReportDialog(AppState& state, QWidget* parent)
    : QDialog(parent)
    , state_(state) {
    setObjectName(QStringLiteral("reportDialog"));
    auto* layout = new QVBoxLayout(this);
    auto* title = makeText(this, QStringLiteral("title"), 18);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setText(L10n::current().settingsReport());
    contentsTitle_ = makeText(this, QStringLiteral("contents"), 14);
    QFont contentsFont = contentsTitle_->font();
    contentsFont.setWeight(QFont::Medium);
    contentsTitle_->setFont(contentsFont);
    files_ = smallText(this, QStringLiteral("files"));
    noteLabel_ = makeText(this, QStringLiteral("noteLabel"), 13);
    note_ = new NoteField(this);
    note_->setObjectName(QStringLiteral("note"));
    // Tab moves on to the next control instead of putting a tab character into the note.
    note_->setTabChangesFocus(true);
    counter_ = smallText(this, QStringLiteral("noteCounter"));
    counter_->setAlignment(Qt::AlignRight);
    error_ = new ErrorLine(this);
    cancel_ = makeTextButton(this, QStringLiteral("cancel"));
    send_ = filledButton(this, QStringLiteral("send"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(send_);
    layout->addWidget(title);
    layout->addSpacing(8);
    layout->addWidget(contentsTitle_);
    layout->addWidget(files_);
    layout->addSpacing(8);
    layout->addWidget(noteLabel_);
    layout->addWidget(note_);
    layout->addWidget(counter_);
    layout->addWidget(error_);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    setFixedWidth(420 + 48);

    // The list is read once, when the dialog opens.
    QStringList lines;
    for (const LogFileInfo& file : listLogsForReport())
        lines.append(L10n::current().settingsReportItemFile(file.name, int(sizeInKb(file.size))));
    // refresh() dereferences this list without asking whether it is there, so it has to be set
    // before the first refresh() below.
    fileLines_ = lines;

    connect(note_, &QPlainTextEdit::textChanged, this, [this] {
        // The note is cut at its limit, as a field with a maximum length would.
        const QString text = note_->toPlainText();
        // setPlainText puts the cursor back at the start, so its position is taken first and
        // restored, at most at the limit. It also emits textChanged again from inside this
        // handler; that inner call finds 2000 characters, skips this branch and ends the
        // recursion.
        if (text.size() > kNoteLimit) {
            QTextCursor cursor = note_->textCursor();
            const int position = std::min(cursor.position(), kNoteLimit);
            note_->setPlainText(text.left(kNoteLimit));
            cursor = note_->textCursor();
            cursor.setPosition(position);
            note_->setTextCursor(cursor);
        }
        refresh();
    });
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    connect(send_, &QPushButton::clicked, this, [this] { send(); });
    refresh();
}

// Writes the texts, the counter, the error line and the state of the buttons anew from the fields.
// Runs after each edit of the note and at both ends of a sending, so those places change the
// fields first and then call this.
void ReportDialog::refresh() {
    const AppLocalizations& t = L10n::current();
    setWindowTitle(t.settingsReport());
    setAccessibleName(t.settingsReport());
    contentsTitle_->setText(t.settingsReportContents());
    QStringList lines{t.settingsReportItemDevice()};
    if (fileLines_->isEmpty())
        lines.append(t.settingsReportNoLogs());
    else
        lines += *fileLines_;
    lines.append(t.settingsReportItemNote());
    files_->setText(lines.join(u'\n'));
    noteLabel_->setText(t.settingsReportQuestion());
    note_->setAccessibleName(t.settingsReportQuestion());
    note_->setPlaceholderText(t.settingsReportHint());
    // Counts the note as typed, in UTF-16 units like the limit: "17/2000". The spaces at its ends
    // count here, though they are trimmed off when it is sent.
    counter_->setText(QStringLiteral("%1/%2").arg(note_->toPlainText().size()).arg(kNoteLimit));
    error_->setError(errorText_);
    cancel_->setText(t.cancel());
    cancel_->setEnabled(!sending_);
    send_->setText(sending_ ? t.settingsSending() : t.send());
    send_->setEnabled(!sending_);
}

// Sets the flag and drops the last error before the upload starts, so the refresh shows both
// buttons disabled and a second call returns at once.
void ReportDialog::send() {
    if (sending_)
        return;
    sending_ = true;
    errorText_.reset();
    refresh();
    // The coroutine is static and gets a guarded pointer to the dialog, since the upload may
    // outlast it. The state is a plain pointer and must outlive the upload.
    spawn(runSend(this, &state_, parentWidget()), QStringLiteral("diagnostics"));
}

// Runs one upload. Success closes the dialog and shows a message on the parent window; failure
// puts the error into the dialog, which stays open with the note intact for another try. When the
// dialog is gone by then, the result is only logged.
QCoro::Task<> ReportDialog::runSend(QPointer<ReportDialog> self, AppState* state, QWidget* window) {
    QPointer<QWidget> barWindow = window;
    std::optional<QString> error;
    try {
        const QString bundle = bundleLogsForReport(kReportBytesPerFile);
        QString note;
        if (self)
            note = self->note_->toPlainText().trimmed();
        // The note has been read by now, before the first wait, so what is typed while the upload
        // runs doesn't go with it.
        QCoro::Task<> sending =
            state->api.uploadDiagnostics(bundle.toUtf8(), deviceSummary(), note, osSummary());
        co_await std::move(sending);
        qInfo().noquote() << QStringLiteral("diagnostics: sent %1 chars").arg(bundle.size());
        if (!self)
            co_return;
        self->accept();
        // The message goes to the parent window because the dialog has just closed. That window
        // may have been destroyed during the upload, hence its own guarded pointer.
        if (barWindow)
            SnackBarHost::show(barWindow, L10n::current().settingsReportSent());
        co_return;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        qWarning().noquote() << QStringLiteral("diagnostics: not sent: ") + describeException(failure);
        error = errorText(failure, L10n::current().settingsSendFailed());
    }
    if (!self)
        co_return;
    // The flag has to be cleared before refresh(), or both buttons would stay disabled after a
    // failure.
    self->sending_ = false;
    self->errorText_ = error;
    self->refresh();
}

} // namespace velmora
