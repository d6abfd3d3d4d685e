#pragma once

// The organisation directory and the views it shares with other screens: a person's profile card and the
// new-group and invite dialogs.

#include "clock.h"
#include "models.h"
#include "screens/people_picker.h"
#include "screens/request_serial.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>
#include <variant>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace velmora {

class AppState;

// What a profile card shows: the person and every post the person holds, one per line.
struct PersonDetails {
    User user;
    QString posts;
};

// The names from the top department down to `departmentId`, joined with " / "; the walk up stops at a
// department without parent, at an unknown parent or at a department already named (a cycle of parents).
// Empty when the id is none or unknown.
QString departmentNamePath(const QList<Department>& departments, const std::optional<QString>& departmentId);

// ---- The directory's rows
// ----------------------------------------------------------------------------------

// An expandable heading: a department, a company or (key none) the all-members row.
struct OrgDepartmentRow {
    std::optional<QString> key;
    QString name;
    int depth = 0;
    bool isCompany = false;
    bool operator==(const OrgDepartmentRow&) const = default;
};
// A person inside a list; `department` is the department whose list holds the row.
struct OrgPersonRow {
    User user;
    int depth = 0;
    std::optional<QString> department;
    bool operator==(const OrgPersonRow&) const = default;
};
// A small explanatory line ("Loading…", "No members").
struct OrgNoteRow {
    QString text;
    int depth = 0;
    bool operator==(const OrgNoteRow&) const = default;
};
using OrgRow = std::variant<OrgDepartmentRow, OrgPersonRow, OrgNoteRow>;

// What the directory knows, and the rows and texts made from it.
struct OrgDirectory {
    // The list key of the all-members row (it has no key of its own).
    static inline const QString kEveryone = QStringLiteral("__everyone__");

    QList<Department> departments;
    QList<Company> companies;
    QList<User> people; // the flat list
    QString query;
    QSet<QString> expanded;
    QHash<QString, QList<User>> members;
    QStringList memberKeys; // the keys of `members` in the order they were first loaded

    // Flat: a search is active or there are no departments.
    bool flat() const;
    QList<OrgRow> rows() const;
    QString departmentPath(const std::optional<QString>& departmentId) const;
    QString companyName(const std::optional<QString>& companyId) const;
    // Every post of the user, one per line: the main department (or company), then the concurrent posts.
    QString postsOf(const User& user) const;
    void setMembers(const QString& key, QList<User> list);

private:
    void walk(QList<OrgRow>& rows, const QHash<QString, QList<const Department*>>& byParent,
              const std::optional<QString>& parent, int depth, const std::optional<QString>& company) const;
    void addPeople(QList<OrgRow>& rows, const QString& key, int depth,
                   const std::optional<QString>& department) const;
};

// ---- Views
// -------------------------------------------------------------------------------------------------

// One person's card. An empty `onStartChat` hides the start-chat button; an empty `onClose` hides the
// close button.
class ProfileCard : public QWidget {
    Q_OBJECT
public:
    ProfileCard(AppState& state, PersonDetails details, std::function<void()> onStartChat,
                std::function<void()> onClose, QWidget* parent = nullptr);
    const PersonDetails& details() const { return details_; }
    // Whether remote support may be asked of this person from this process.
    bool canAskRemote() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitCaptions();

    AppState& state_;
    PersonDetails details_;
    std::function<void()> onStartChat_;
    std::function<void()> onClose_;
    QWidget* closeButton_ = nullptr;
    QList<QLabel*> captions_;
};

// The organisation tab of the home screen.
class OrgScreen : public QWidget {
    Q_OBJECT
public:
    OrgScreen(AppState& state, std::function<void(const PersonDetails&)> onShowPerson,
              std::function<void(const User&)> onStartChat, QWidget* parent = nullptr);
    ~OrgScreen() override;

    const OrgDirectory& directory() const { return directory_; }
    bool loading() const { return loading_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& selectedId() const { return selectedId_; }
    bool loadingMembers(const QString& key) const { return loadingMembers_.contains(key); }

    // The steps behind the controls (the rows, the search field, the retry button).
    void onSearch(const QString& text);
    void toggle(const OrgDepartmentRow& row);
    void select(const User& user);
    QCoro::Task<> load();
    QCoro::Task<> reload();

private:
    void refresh();
    void rebuildRows();
    QWidget* departmentTile(const OrgDepartmentRow& row);
    QWidget* personTile(const OrgPersonRow& row);
    void onStateChanged();
    // Fetches a people list and stores it; false when the view went away meanwhile.
    QCoro::Task<bool> storeMembers(QString key);
    QCoro::Task<> loadMembers(QString key);

    AppState& state_;
    std::function<void(const PersonDetails&)> onShowPerson_;
    std::function<void(const User&)> onStartChat_;

    OrgDirectory directory_;
    bool loading_ = true;
    std::optional<QString> error_;
    QString language_;
    TimerHandle searchTimer_;
    std::optional<QString> selectedId_;
    QSet<QString> loadingMembers_;
    RequestSerial loads_;
    std::optional<QString> meId_;

    QLineEdit* search_;
    QStackedWidget* pages_;
    QLabel* errorText_;
    QPushButton* retry_;
    QWidget* empty_;
    QScrollArea* scroll_;
    QWidget* rowsHost_ = nullptr;
};

// The dialog that creates a group conversation from a name and chosen people.
class NewGroupDialog : public QDialog {
    Q_OBJECT
public:
    NewGroupDialog(AppState& state, QWidget* parent = nullptr);
    // The created conversation's id once the dialog accepted.
    const std::optional<QString>& createdId() const { return createdId_; }
    const QStringList& chosen() const { return chosen_; }
    bool busy() const { return busy_; }

private:
    QCoro::Task<> load(QString text);
    QCoro::Task<> create();
    void refresh();

    AppState& state_;
    QStringList chosen_;
    QList<User> users_;
    std::optional<QString> error_;
    bool busy_ = false;
    std::optional<QString> createdId_;
    PeopleSearch people_;

    QLineEdit* name_;
    QLabel* counter_;
    PersonCheckList* list_;
    QLabel* errorLine_;
    QPushButton* createButton_;
};

// Shows the new-group dialog over `parent`; answers the created conversation's id, or none when the user
// closed the dialog without creating one.
QCoro::Task<std::optional<QString>> showNewGroupDialog(QWidget* parent, AppState& state);

// The dialog that chooses people who are not yet members (`existing`) of a conversation.
class InviteDialog : public QDialog {
    Q_OBJECT
public:
    InviteDialog(AppState& state, QSet<QString> existing, QWidget* parent = nullptr);
    // The chosen people in the order chosen.
    QList<User> chosen() const;

private:
    QCoro::Task<> load(QString text);
    void refresh();

    AppState& state_;
    QSet<QString> existing_;
    QStringList chosenOrder_;
    QHash<QString, User> chosen_;
    QList<User> users_;
    std::optional<QString> error_;
    PeopleSearch people_;

    QStackedWidget* pages_;
    PersonCheckList* list_;
    QLabel* emptyText_;
    QPushButton* inviteButton_;
};

// Shows the invite dialog; answers the chosen people in the order chosen, or none when cancelled.
QCoro::Task<std::optional<QList<User>>> showInviteDialog(QWidget* parent, AppState& state,
                                                         QSet<QString> existing);

} // namespace velmora
