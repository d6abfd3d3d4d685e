#pragma once

// Every screen that can stand in the main window before home: server set-up, sign-in, lock, password
// change, the update screens and the unavailable secure store; also the PIN dialog and the security
// sections of the settings dialog. The screens never navigate: each successful step changes AppState and
// the root view shows the next screen. Each refreshes its children in place when the state notifies, so
// typed text, caret and focus survive.

#include "request_serial.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velmora {

class AppState;
class ErrorLine;
class Labeled;
class SettingsSection;
struct Company;

namespace login {
class CenteredCard;
class Brand;
class Heading;
class LanguagePick;
class LinkDot;
class ServerPill;
} // namespace login

// The set-up screen: the groupware address, found once.
class ServerSetupScreen : public QWidget {
    Q_OBJECT
public:
    explicit ServerSetupScreen(AppState& state, QWidget* parent = nullptr);

private:
    void refresh();
    void submit();
    static QCoro::Task<> offerLastAddress(QPointer<ServerSetupScreen> self);
    static QCoro::Task<> runSubmit(QPointer<ServerSetupScreen> self, QString address);

    AppState& state_;
    login::Heading* heading_;
    QLabel* intro_;
    Labeled* addressBox_;
    QLineEdit* address_;
    ErrorLine* errorLine_;
    QPushButton* next_;
    bool busy_ = false;
    std::optional<QString> error_;
};

// The sign-in screen with the company choice, the remembered ID and the server pill.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    enum class Link { checking, ok, failed };

    explicit LoginScreen(AppState& state, QWidget* parent = nullptr);

private:
    void refresh();
    void submit();
    void editServer();
    bool compact() const { return companies_.size() >= 2; }
    QString serverLabel() const;
    void loadCompanies();
    static QCoro::Task<> runLoadCompanies(QPointer<LoginScreen> self, quint64 serial);
    static QCoro::Task<> loadRemembered(QPointer<LoginScreen> self);
    static QCoro::Task<> runSubmit(QPointer<LoginScreen> self, QString id, QString password,
                                   std::optional<QString> companyId, bool stay);
    static QCoro::Task<> runEditServer(QPointer<LoginScreen> self);

    AppState& state_;
    login::CenteredCard* card_;
    login::Brand* brand_;
    login::Heading* heading_;
    Labeled* companyBox_;
    QComboBox* company_;
    Labeled* idBox_;
    QLineEdit* id_;
    Labeled* passwordBox_;
    QLineEdit* password_;
    QWidget* stayRow_;
    QCheckBox* stay_;
    QLabel* stayLabel_;
    ErrorLine* errorLine_;
    QPushButton* signIn_;
    QWidget* footer_;
    login::ServerPill* pill_;
    login::LanguagePick* languagePick_;
    QLabel* version_;
    QWidget* gapTop_;
    QWidget* gapBrand_;
    QWidget* gapHeading_;
    QWidget* gapFields_;

    bool busy_ = false;
    std::optional<QString> error_;
    QList<Company> companies_;
    std::optional<QString> chosenCompany_;
    QStringList languages_;
    bool staySignedIn_ = true;
    Link link_ = Link::checking;
    RequestSerial companiesSerial_;
    bool refreshing_ = false;
};

// The lock screen: the account password, or a six-digit PIN when one is set.
class LockScreen : public QWidget {
    Q_OBJECT
public:
    explicit LockScreen(AppState& state, QWidget* parent = nullptr);

private:
    bool pinMode() const;
    void refresh();
    void applyMode();
    void submit();
    void switchMode();
    static QCoro::Task<> runUnlock(QPointer<LockScreen> self, QString password);
    static QCoro::Task<> runPin(QPointer<LockScreen> self, QString pin);

    AppState& state_;
    QLabel* icon_;
    QLabel* title_;
    QLabel* line_;
    Labeled* fieldBox_;
    QLineEdit* field_;
    ErrorLine* errorLine_;
    QPushButton* unlock_;
    QPushButton* modeButton_;
    QPushButton* logout_;
    bool busy_ = false;
    std::optional<QString> error_;
    bool passwordChosen_ = false;
    std::optional<bool> shownPinMode_; // the mode the field was last set up for
};

// Shown after sign-in while the user must change the password.
class ChangePasswordScreen : public QWidget {
    Q_OBJECT
public:
    explicit ChangePasswordScreen(AppState& state, QWidget* parent = nullptr);

private:
    void refresh();
    void submit();
    static QCoro::Task<> runSubmit(QPointer<ChangePasswordScreen> self, QString current, QString next);

    AppState& state_;
    QLabel* title_;
    QLabel* help_;
    Labeled* currentBox_;
    Labeled* nextBox_;
    Labeled* confirmBox_;
    QLineEdit* current_;
    QLineEdit* next_;
    QLineEdit* confirm_;
    ErrorLine* errorLine_;
    QPushButton* change_;
    QPushButton* logout_;
    bool busy_ = false;
    std::optional<QString> error_;
};

// What the update screen reads of the process's updater, and what it asks of it. The root view fills it
// from the updater of an installed copy; without one the screen counts the status as idle.
struct UpdaterAccess {
    enum class Status { idle, checking, downloading, ready };
    struct View {
        Status status = Status::idle;
        std::optional<QString> version;
        double progress = 0;
        std::optional<QString> error;
    };
    std::function<std::optional<View>()> read; // none: no updater in this process
    std::function<void()> install;             // AppState::installUpdate, result unused
    std::function<void()> dismissOffer;        // AppState::dismissUpdateOffer
};

// The access to the process's own updater (none in a process without one).
UpdaterAccess updaterAccessOf(AppState& state);

// The update screen: required when the server refuses this version, else the offer of a ready update.
class UpdateRequiredScreen : public QWidget {
    Q_OBJECT
public:
    UpdateRequiredScreen(AppState& state, bool required, UpdaterAccess updater = {},
                         QWidget* parent = nullptr);

    // The status text for an updater state (none: no updater).
    static QString statusText(const std::optional<UpdaterAccess::View>& updater);

private:
    void refresh();
    void pressMain();

    AppState& state_;
    bool required_;
    UpdaterAccess updater_;
    QLabel* title_;
    QLabel* body_;
    ErrorLine* updaterError_;
    QPushButton* main_;
    QPushButton* later_;
};

// The secure store could not be read at start-up: says so and offers to try again, instead of treating
// the computer as new.
class StoreUnavailableScreen : public QWidget {
    Q_OBJECT
public:
    explicit StoreUnavailableScreen(AppState& state, QWidget* parent = nullptr);

private:
    void refresh();

    AppState& state_;
    QLabel* title_;
    QLabel* body_;
    QPushButton* retry_;
};

// The two sections at the top of the settings dialog's Security tab: automatic lock and PIN. They follow
// the state in place while they live.
QList<SettingsSection*> securitySections(AppState& state, QWidget* parent);

} // namespace velmora
