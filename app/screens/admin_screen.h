#pragma once

// User administration: the organisation's accounts for an administrator, with the dialogs that add an
// account and show issued temporary passwords.

#include "clock.h"
#include "models.h"
#include "screens/request_serial.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace velmora {

class AppState;
class SmallDropdown;

// The entries of an account's menu, in menu order.
enum class UserAction { resetPassword, disable, enable };

// The menu of an account: reset always; enable for a disabled account, else disable unless it is the
// signed-in user's own.
QList<UserAction> userActions(const User& user, bool isMe);

class AdminScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kPageSize = 100;

    explicit AdminScreen(AppState& state, QWidget* parent = nullptr);
    ~AdminScreen() override;

    const QList<User>& users() const { return users_; }
    bool loading() const { return loading_; }
    bool hasMore() const { return hasMore_; }
    bool importing() const { return importing_; }

    // The steps behind the controls.
    QCoro::Task<> reload();
    void loadMore();
    void onSearch(const QString& text);
    QCoro::Task<> create();
    QCoro::Task<> resetPassword(User user);
    QCoro::Task<> setDisabled(User user, bool disabled);
    QCoro::Task<> importCsv();

private:
    QCoro::Task<> fetch(qint64 offset);
    QCoro::Task<> showIssued(QString title, IssuedPassword issued);
    void showMessage(const QString& text);
    void refresh();
    void buildList();
    QWidget* userRow(const User& user, bool isMe);
    QCoro::Task<> openMenu(QWidget* anchor, User user, bool isMe);
    void onStateChanged();
    void retranslate();

    AppState& state_;
    QList<User> users_;
    QString query_;
    bool loading_ = true;
    bool hasMore_ = false;
    bool importing_ = false;
    std::optional<QString> error_;
    TimerHandle searchTimer_;
    bool loadingMore_ = false;
    RequestSerial pages_;
    QString language_;
    QString meId_;

    QPushButton* importButton_;
    QLineEdit* search_;
    QWidget* importingBox_;
    QStackedWidget* stack_;
    QLabel* errorText_;
    QWidget* empty_;
    QScrollArea* scroll_;
};

// Adds an account; its result is the new account's issued password.
class NewUserDialog : public QDialog {
    Q_OBJECT
public:
    explicit NewUserDialog(AppState& state, QWidget* parent = nullptr);
    const std::optional<IssuedPassword>& issued() const { return issued_; }
    const QList<Department>& departments() const { return departments_; }
    // The department entries as offered: the department id and its path, sorted by path.
    QList<std::pair<QString, QString>> departmentChoices() const;

private:
    QCoro::Task<> loadDepartments();
    QCoro::Task<> submit();
    void refresh();

    AppState& state_;
    QList<Department> departments_;
    std::optional<QString> departmentId_;
    bool busy_ = false;
    std::optional<QString> error_;
    std::optional<IssuedPassword> issued_;

    QLineEdit* loginId_;
    QLineEdit* name_;
    QLineEdit* email_;
    QLineEdit* jobTitle_;
    QWidget* departmentBox_;
    SmallDropdown* department_;
    QCheckBox* admin_;
    QLabel* errorLine_;
    QPushButton* cancelButton_;
    QPushButton* createButton_;
};

// Shows one issued temporary password, exactly once, with a copy button.
class TemporaryPasswordDialog : public QDialog {
    Q_OBJECT
public:
    TemporaryPasswordDialog(QString title, IssuedPassword issued, QWidget* parent = nullptr);
};

// The outcome of a CSV import, with the created accounts' temporary passwords and a way to save them.
class CsvResultDialog : public QDialog {
    Q_OBJECT
public:
    explicit CsvResultDialog(CsvImportResult result, QWidget* parent = nullptr);
    // The passwords file: UTF-8 with a byte-order mark, the header "login_id,temporary_password", one line
    // per account, CR LF after every line. A field holding a comma, a double quote or a line break is
    // quoted (its quotes doubled) so that the file still reads as two columns.
    static QByteArray passwordsCsv(const QList<IssuedPassword>& created);
    QCoro::Task<> save();

private:
    void refresh();

    CsvImportResult result_;
    bool saved_ = false;
    std::optional<QString> error_;
    QPushButton* saveButton_ = nullptr;
    QLabel* errorLine_;
};

} // namespace velmora
