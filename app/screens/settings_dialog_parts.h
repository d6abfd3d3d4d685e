#pragma once

// The pieces the settings dialog's tabs share, and the tabs. Internal to settings_dialog; what other
// screens share with it is in the screen kit.

#include "screens/screen_kit.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QDialog;
class QRadioButton;
class QVBoxLayout;

namespace velmora {
class AppState;
class AutoStart;
struct AppIconData;
} // namespace velmora

namespace velmora::settings {

// One tab: a vertically scrolling column of sections, with a thin divider (28 pixels high) between two
// shown sections.
class Page : public QScrollArea {
public:
    explicit Page(QWidget* parent = nullptr);
    void addSection(QWidget* section);
    // Shows the dividers that stand between two shown sections; call after showing or hiding a section.
    void updateDividers();

private:
    QVBoxLayout* column_;
    QList<std::pair<QWidget*, QWidget*>> sections_; // divider above, section
};

// A compact check box before its label, with an error line under it when given. The box shows the value it
// was given, never a click of its own: a click passes the new value to onChanged and the box keeps its
// value until the owner sets the answer.
class CheckRow : public QWidget {
public:
    CheckRow(const QString& objectName, std::function<void(bool)> onChanged, QWidget* parent = nullptr);
    void set(bool value, const QString& label, const std::optional<QString>& error = std::nullopt);
    QCheckBox* box() const { return box_; }
    ErrorLine* errorLine() const { return error_; }

private:
    QCheckBox* box_;
    ErrorLine* error_;
    bool value_ = false;
    std::function<void(bool)> onChanged_;
};

// A group of compact radio buttons over values of one type, controlled the same way.
class RadioGroup : public QWidget {
public:
    explicit RadioGroup(std::function<void(int index)> onChosen, QWidget* parent = nullptr);
    // Rebuilds the rows when their number changes; relabels them otherwise.
    void setLabels(const QStringList& labels, const QStringList& objectNames);
    // The selected row; -1 for none.
    void setSelected(int index);
    QList<QRadioButton*> buttons() const { return buttons_; }

private:
    QVBoxLayout* layout_;
    QList<QRadioButton*> buttons_;
    int selected_ = -1;
    std::function<void(int)> onChosen_;
};

// A read-only row: the label in a column 90 pixels wide in the small style, the value as selectable text.
// A label and its value; the labels of the rows beside it share one column, as wide as the longest label in
// the current language and text size.
class InfoRow : public QWidget {
public:
    explicit InfoRow(const QString& objectName, QWidget* parent = nullptr);
    void set(const QString& label, const QString& value);
    QLabel* valueLabel() const { return value_; }
    QLabel* label() const { return label_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void alignLabels();
    QLabel* label_;
    QLabel* value_;
};

// An icon of the program's set for a button, in the primary colour.
QIcon buttonIcon(const QWidget* context, const AppIconData& icon);

// A device setting changed from a control: awaits `apply` and, when it fails, logs "<what> not saved: " with
// the failure's type and awaits `putBack`, so the control keeps showing what is stored.
void changeSetting(std::function<QCoro::Task<>()> apply, std::function<QCoro::Task<>()> putBack,
                   QString what);
// The same for a setter of one value: set(now), and set(old) after a failure.
template <typename T, typename Set> void changeSetting(Set set, T old, T now, QString what) {
    changeSetting([set, now] { return set(now); }, [set, old] { return set(old); }, std::move(what));
}
void logFailure(const QString& what, std::exception_ptr error);

// The tabs. Each follows the state in place while it lives; `dialog` is closed by the actions that leave
// the dialog (sign out, lock).
QWidget* makeGeneralTab(AppState& state, std::shared_ptr<AutoStart> autoStart, QDialog* dialog);
QWidget* makeLookTab(AppState& state);
QWidget* makeSecurityTab(AppState& state, QDialog* dialog);
QWidget* makeNotifyTab(AppState& state);
QWidget* makeManageTab(AppState& state);
QWidget* makeGwNotifyTab(AppState& state);

} // namespace velmora::settings
