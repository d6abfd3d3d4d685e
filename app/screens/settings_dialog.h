#pragma once

// The settings dialog of the main window, and the building blocks that other screens place in its tabs.

#include <QCoro/QCoroTask>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace velmora {

class AppState;

// Shows the settings dialog modally over `parent`'s window; completes when it closes.
QCoro::Task<> showSettings(QWidget* parent, AppState& state);

// Asks whether to install the ready update and installs it when the user agrees.
QCoro::Task<> confirmInstallUpdate(QWidget* parent, AppState& state);

// A section of a settings tab: its title, the subtitle in smaller text when given, then its controls.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    SettingsSection(QString title, std::optional<QString> subtitle, QWidget* child,
                    QWidget* parent = nullptr);
    void setTitle(const QString& title);
    void setSubtitle(const std::optional<QString>& subtitle);
    QWidget* child() const { return child_; }

private:
    QLabel* title_;
    QLabel* subtitle_;
    QWidget* child_;
};

// An outlined button with its icon (17 pixels) before the label; disabled without an action.
class SettingsButton : public QPushButton {
    Q_OBJECT
public:
    SettingsButton(QString label, QIcon icon, std::function<void()> onPressed, QWidget* parent = nullptr);
    void setOnPressed(std::function<void()> onPressed);

private:
    std::function<void()> onPressed_;
};

} // namespace velmora
