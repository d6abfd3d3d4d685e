#pragma once

// Saving the message history of one conversation, or of every conversation in the list, as one plain-text
// file that the user chooses.

#include "file_transfer_io.h"
#include "models.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace velmora {

class AppState;
class ErrorLine;

// Asks for a save location for a suggested file name and writes the provider's stream there; false when no
// location was chosen (the provider is then not called). saveWithDialog in the program.
using BackupSave = std::function<QCoro::Task<bool>(QString suggestedName, StreamOpener provider)>;

// Opens the backup dialog modally over `parent`'s window for one conversation, or for all (no room); a
// click outside does not close it. Completes when the dialog closes.
QCoro::Task<> showBackup(QWidget* parent, AppState& state,
                         std::optional<ConversationSummary> room = std::nullopt);

class BackupDialog : public QDialog {
    Q_OBJECT
public:
    BackupDialog(AppState& state, std::optional<ConversationSummary> room, BackupSave save,
                 QWidget* parent = nullptr);

    bool running() const { return running_; }
    bool done() const { return done_; }
    qint64 count() const { return count_; }
    const std::optional<QString>& error() const { return error_; }

    // While running, closing asks to cancel instead: the dialog closes once the backup has stopped.
    void reject() override;

private:
    void refresh();
    void start();
    void requestCancel();
    static QCoro::Task<> run(QPointer<BackupDialog> self, AppState* state, BackupSave save,
                             QList<ConversationSummary> rooms, std::optional<QString> title);

    AppState& state_;
    std::optional<ConversationSummary> room_;
    BackupSave save_;
    QLabel* title_;
    QLabel* intro_;
    QLabel* note_;
    ErrorLine* errorLine_;
    QProgressBar* progress_;
    QLabel* received_;
    QLabel* saved_;
    QPushButton* cancel_;
    QPushButton* main_;
    bool running_ = false;
    bool cancelRequested_ = false;
    bool done_ = false;
    qint64 count_ = 0;
    std::optional<QString> error_;
};

} // namespace velmora
