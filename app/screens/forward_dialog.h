#pragma once

// Where a message is forwarded: one of the user's conversations or a person of the organisation. The
// dialog only answers the choice; the caller turns a person into a direct conversation and sends.

#include "models.h"
#include "screens/people_picker.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QVBoxLayout;

namespace velmora {

class AppState;

// The dialog's answer; exactly one field is set.
struct ForwardTarget {
    std::optional<QString> conversationId;
    std::optional<QString> userId;
};

class ForwardDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kBodyWidth = 380;
    static constexpr int kBodyHeight = 440;
    static constexpr int kAvatarSize = 34;

    explicit ForwardDialog(AppState& state, QWidget* parent = nullptr);

    // Set once a row was chosen (the dialog is then accepted).
    const std::optional<ForwardTarget>& target() const { return target_; }

    // The search text, trimmed; every change of the field searches the people again.
    const QString& query() const { return query_; }
    void search(const QString& text);
    // Starts a people search for the query; only the newest search changes the people page.
    QCoro::Task<> loadUsers();

    const QList<User>& users() const { return users_; }
    bool loading() const { return loading_; }
    bool loadFailed() const { return loadFailed_; }
    // The conversations the rooms page lists for the query, in the list's order.
    QList<ConversationSummary> shownRooms() const;

    QLineEdit* searchField() const { return search_; }
    QTabBar* tabs() const { return tabs_; }

private:
    void refresh();
    void refreshRooms();
    void refreshPeople();
    void choose(ForwardTarget target);

    AppState& state_;
    QString query_;
    QList<User> users_;
    PeopleSearch people_;
    bool loading_ = true;
    bool loadFailed_ = false;
    std::optional<ForwardTarget> target_;

    QLineEdit* search_ = nullptr;
    QTabBar* tabs_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QStackedWidget* roomPages_ = nullptr;
    QVBoxLayout* roomRows_ = nullptr;
    QLabel* noRooms_ = nullptr;
    QStackedWidget* peoplePages_ = nullptr;
    QVBoxLayout* peopleRows_ = nullptr;
    QPushButton* retry_ = nullptr;
    QLabel* noPeople_ = nullptr;
};

// Shows the dialog modally; none when it was cancelled, Escape was pressed or the window beneath was
// clicked.
QCoro::Task<std::optional<ForwardTarget>> showForwardDialog(QWidget* parent, AppState& state);

} // namespace velmora
