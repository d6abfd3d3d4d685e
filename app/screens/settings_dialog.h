#pragma once

// The settings dialog of the main window with its tabs, the install confirmation of a ready update and the
// problem report.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QTabWidget;
class QVBoxLayout;

namespace velmora {

class AppState;
class AppUpdater;
class ErrorLine;
class AutoStart;

// Shows the settings dialog modally over `parent`'s window; completes when it closes.
QCoro::Task<> showSettings(QWidget* parent, AppState& state);

// Asks whether to install the ready update and installs it when the user agrees.
QCoro::Task<> confirmInstallUpdate(QWidget* parent, AppState& state);

// The status line of an updater ("Version 1.2.3 ready", "Downloading 40%", "Checking…", the error of a
// check the user asked for, "You're up to date" or "Not checked").
QString updateStatusText(const AppUpdater& updater);

// The device settings of this computer and a few account and maintenance actions, in tabs. The Groupware
// tab is there only while the signed-in account is managed by the groupware, and comes and goes live.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // autoStart: the computer's starting-with-the-session switch, or nullptr when this copy has none.
    SettingsDialog(AppState& state, std::shared_ptr<AutoStart> autoStart, int initialTab = 0,
                   QWidget* parent = nullptr);

    QTabWidget* tabs() const { return tabs_; }
    // The dialog's size inside a window: 520 × 620, less where the window leaves less than 20 pixels
    // around it.
    static QSize sizeIn(const QSize& window);

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    // The frame's own colours, from the theme the dialog shows now.
    void applyColours();
    void fitToWindow();

    AppState& state_;
    QString sheet_;
    QLabel* title_;
    QPushButton* close_;
    QTabWidget* tabs_;
    QWidget* groupwareTab_ = nullptr;
};

// Sends a problem report: the tails of the log files, the device and system lines and the user's note.
class ReportDialog : public QDialog {
    Q_OBJECT
public:
    explicit ReportDialog(AppState& state, QWidget* parent = nullptr);

    static constexpr int kNoteLimit = 2000;
    // A file's size as the list shows it: whole KB, any remainder counting as one more.
    static qint64 sizeInKb(qint64 bytes);

    bool sending() const { return sending_; }

private:
    void refresh();
    void send();
    static QCoro::Task<> runSend(QPointer<ReportDialog> self, AppState* state, QWidget* window);

    AppState& state_;
    QLabel* contentsTitle_;
    QLabel* files_;
    QLabel* noteLabel_;
    QPlainTextEdit* note_;
    QLabel* counter_;
    ErrorLine* error_;
    QPushButton* cancel_;
    QPushButton* send_;
    std::optional<QStringList> fileLines_; // none until the list has been read
    bool sending_ = false;
    std::optional<QString> errorText_;
};

} // namespace velmora
