// The lock screen, the PIN dialog and the security sections of the settings dialog.

#include "login_screen.h"

#include "api.h"
#include "app_icons.h"
#include "app_state.h"
#include "app_theme.h"
#include "confirm_dialog.h"
#include "key_input.h"
#include "l10n.h"
#include "login_screen_parts.h"
#include "spawn.h"

#include <QComboBox>
#include <QDebug>
#include <QDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace velmora {

namespace {

// Serves as the length limit of PIN fields and as the length at which the lock screen submits by
// itself. The check in SetPinDialog::submit spells out its own 6, so both must change together.
constexpr int kPinLength = 6;

// Rethrows the stored exception to sort it by type, so the pointer must not be null. Anything that
// is not an ApiException with this code gives false, and the callers then show login::describe
// instead of a wrong-password text.
bool isInvalidCredentials(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        return e.code() == u"invalid_credentials";
    } catch (...) {
    }
    return false;
}

// Can run again on the same field, as the lock screen does on each return to PIN mode. An earlier
// validator is still a child of the field, so it is found and reused instead of adding another
// each time.
void setUpPinField(QLineEdit* field) {
    // Accepts ASCII digits in any number, even none, so a half-typed PIN is valid input here.
    // Whether there are six is checked on submit in the dialog.
    static const QRegularExpression digits(QStringLiteral("[0-9]*"));
    auto* validator = field->findChild<QRegularExpressionValidator*>(QString(), Qt::FindDirectChildrenOnly);
    field->setValidator(validator ? validator : new QRegularExpressionValidator(digits, field));
    field->setMaxLength(kPinLength);
    field->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhHiddenText | Qt::ImhSensitiveData);
}

// Repeated or sequential digits.
bool tooEasy(const QString& pin) {
    // front() needs a non-empty string; the caller makes sure of that by testing for six digits
    // first. For 777777 the count of 7 is 6, equal to the size, so the PIN is refused.
    if (pin.count(pin.front()) == pin.size())
        return true;
    // Each run has a zero at both ends, so 456789 and 567890 are found in the first, and 543210
    // and 098765 in the second. A run that goes on past the zero, such as 890123, is in neither
    // and passes.
    return QStringLiteral("01234567890").contains(pin) || QStringLiteral("09876543210").contains(pin);
}

// Sets a new PIN after checking the account password with the server.
class SetPinDialog : public QDialog {
public:
    // Builds the widgets without texts; refresh() at the end fills them in. The dialog does not
    // listen to AppState::changed, so it refreshes only through its own steps.
    SetPinDialog(AppState& state, QWidget* parent)
        : QDialog(parent)
        , state_(state) {
        setObjectName(QStringLiteral("setPinDialog"));
        auto* layout = new QVBoxLayout(this);
        title_ = makeText(this, QStringLiteral("title"), 18);
        QFont titleFont = title_->font();
        titleFont.setWeight(QFont::DemiBold);
        title_->setFont(titleFont);
        password_ = makeField(this, QStringLiteral("accountPassword"), true);
        pin_ = makeField(this, QStringLiteral("pin"), true);
        confirm_ = makeField(this, QStringLiteral("pinConfirm"), true);
        setUpPinField(pin_);
        setUpPinField(confirm_);
        passwordBox_ = new Labeled(password_, this);
        pinBox_ = new Labeled(pin_, this);
        confirmBox_ = new Labeled(confirm_, this);
        errorLine_ = new ErrorLine(this, true);
        cancel_ = makeTextButton(this, QStringLiteral("cancel"));
        set_ = new QPushButton(this);
        set_->setObjectName(QStringLiteral("set"));
        set_->setProperty("filled", true);
        // Push buttons in a QDialog are auto-default, so Enter in another field could press this
        // one. Here Enter is meant to submit from the confirmation field, through the handler set
        // below.
        set_->setAutoDefault(false);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        buttons->addWidget(cancel_);
        buttons->addWidget(set_);
        layout->addWidget(title_);
        layout->addSpacing(8);
        layout->addWidget(passwordBox_);
        layout->addWidget(pinBox_);
        layout->addWidget(confirmBox_);
        layout->addWidget(errorLine_);
        layout->addSpacing(8);
        layout->addLayout(buttons);
        setFixedWidth(320 + 48);
        onEnter(confirm_, [this] { submit(); });
        connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
        connect(set_, &QPushButton::clicked, this, [this] { submit(); });
        password_->setFocus();
        refresh();
    }

private:
    // Brings the texts, the error line and the button in line with busy_ and error_, so it must
    // follow each change of those two while the dialog stays open.
    void refresh() {
        const AppLocalizations& t = L10n::current();
        setWindowTitle(t.loginSetPinTitle());
        title_->setText(t.loginSetPinTitle());
        passwordBox_->setLabel(t.loginAccountPassword());
        pinBox_->setLabel(t.loginPinField());
        confirmBox_->setLabel(t.loginPinConfirm());
        errorLine_->setError(error_);
        cancel_->setText(t.cancel());
        set_->setText(t.loginSetPin());
        set_->setEnabled(!busy_);
    }

    // Reports the first problem found and leaves the typed text alone. The PIN goes to
    // AppState::setPin only when all four checks pass.
    void submit() {
        if (busy_)
            return;
        const AppLocalizations& t = L10n::current();
        const QString pin = pin_->text();
        // The field's validator lets shorter input through, so 12345 is stopped here.
        static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
        std::optional<QString> problem;
        // The order matters: tooEasy() reads the first character, so the six-digit test must come
        // before it. With 123456 in both PIN fields, the first two tests pass and the third
        // reports it as too easy.
        if (password_->text().isEmpty())
            problem = t.loginEnterAccountPassword();
        else if (!sixDigits.match(pin).hasMatch())
            problem = t.loginPinSixDigits();
        else if (tooEasy(pin))
            problem = t.loginPinTooEasy();
        else if (confirm_->text() != pin)
            problem = t.loginPinMismatch();
        if (problem) {
            error_ = problem;
            refresh();
            return;
        }
        // Set before the task starts, so a second Enter or click while it waits returns at the top
        // of submit().
        busy_ = true;
        error_.reset();
        refresh();
        spawn(runSubmit(this, password_->text(), pin), QStringLiteral("pin set"));
    }

    // Static, with a QPointer and by-value strings, because the dialog can be gone before the
    // answer comes. Nothing here may depend on the dialog's fields after the await until self has
    // been tested.
    static QCoro::Task<> runSubmit(QPointer<SetPinDialog> self, QString password, QString pin) {
        // Fetched while self is still valid. The state itself must outlive the wait.
        AppState* state = &self->state_;
        std::optional<QString> error;
        try {
            co_await state->setPin(password, pin);
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            error = isInvalidCredentials(failure) ? L10n::current().loginAccountPasswordWrong()
                                                  : login::describe(failure);
        }
        // Cancel stays enabled during the wait, so the dialog may have been closed and deleted by
        // now.
        if (!self)
            co_return;
        if (!error) {
            self->accept(); // busy stays set while it closes
            co_return;
        }
        // After a failure the dialog stays open with its input, ready for another try.
        self->busy_ = false;
        self->error_ = error;
        self->refresh();
    }

    AppState& state_;
    QLabel* title_;
    QLineEdit* password_;
    QLineEdit* pin_;
    QLineEdit* confirm_;
    Labeled* passwordBox_;
    Labeled* pinBox_;
    Labeled* confirmBox_;
    ErrorLine* errorLine_;
    QPushButton* cancel_;
    QPushButton* set_;
    bool busy_ = false;
    std::optional<QString> error_;
};

// The dialog is a child of parent and is destroyed with it, possibly while showDialog is still
// waiting. The QPointer turns null in that case, so deleteLater runs only on a dialog that still
// exists.
QCoro::Task<> openSetPinDialog(AppState* state, QPointer<QWidget> parent) {
    QPointer<QDialog> dialog = new SetPinDialog(*state, parent);
    co_await showDialog(dialog);
    if (dialog)
        dialog->deleteLater();
}

} // namespace

// ---- Lock screen --------------------------------------------------------------------------------------

LockScreen::LockScreen(AppState& state, QWidget* parent)
    : QWidget(parent)
    , state_(state) {
    setObjectName(QStringLiteral("lockScreen"));
    auto* card = new login::CenteredCard(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);
    QVBoxLayout* column = card->column();
    icon_ = new QLabel(card);
    icon_->setAlignment(Qt::AlignHCenter);
    title_ = makeText(card, QStringLiteral("title"), 22, true);
    line_ = makeText(card, QStringLiteral("line"), 12, true);
    field_ = makeField(card, QStringLiteral("field"), true);
    fieldBox_ = new Labeled(field_, card);
    errorLine_ = new ErrorLine(card, true);
    errorLine_->setAlignment(Qt::AlignHCenter);
    unlock_ = login::makeMainButton(card, QStringLiteral("unlock"));
    modeButton_ = makeTextButton(card, QStringLiteral("mode"));
    logout_ = makeTextButton(card, QStringLiteral("logout"));

    card->setCentred(true);
    // Spacings count as items too, so each position is one above the last. A new row in the middle
    // means renumbering those below it.
    column->insertWidget(1, icon_);
    column->insertWidget(2, title_);
    column->insertSpacing(3, 8);
    column->insertWidget(4, line_);
    column->insertSpacing(5, 20);
    column->insertWidget(6, fieldBox_);
    column->insertSpacing(7, 8);
    column->insertWidget(8, errorLine_);
    column->insertSpacing(9, 12);
    column->insertWidget(10, unlock_);
    column->insertSpacing(11, 4);
    column->insertWidget(12, modeButton_);
    column->insertWidget(13, logout_);

    // The sixth digit submits without Enter or a click. In password mode the length means nothing,
    // and clearing the field gives length 0, so neither starts an attempt.
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (pinMode() && text.size() == kPinLength)
            submit();
    });
    onEnter(field_, [this] { submit(); });
    connect(unlock_, &QPushButton::clicked, this, [this] { submit(); });
    connect(modeButton_, &QPushButton::clicked, this, [this] { switchMode(); });
    connect(logout_, &QPushButton::clicked, this,
            [this] { spawn(state_.logout(), QStringLiteral("sign-out")); });
    // The screen is the context object, so the connection ends when the screen is destroyed.
    connect(&state_, &AppState::changed, this, [this] { refresh(); });
    refresh();
}

// Derived on each call, not stored: if the PIN is removed while the screen is open, this turns
// false and the next refresh() sets the field up for the password.
bool LockScreen::pinMode() const {
    return state_.pinSet && !passwordChosen_;
}

// Runs on each state change as well as after the screen's own steps, so it must leave typed text
// alone unless the mode has changed.
void LockScreen::refresh() {
    const AppLocalizations& t = L10n::current();
    icon_->setPixmap(iconPixmap(icons::lock, login::primaryColour(this), 36, devicePixelRatioF()));
    title_->setText(state_.pinRequiredAtStart ? t.loginQuickSignIn() : t.settingsLockNow());
    // Without a signed-in user object the name stays empty and the line is still shown.
    const QString name = state_.me() ? state_.me()->displayName : QString();
    const bool pin = pinMode();
    line_->setText(pin ? t.loginEnterPinOf(name) : t.loginEnterPasswordOf(name));
    // shownPinMode_ starts without a value, which differs from both true and false, so the
    // constructor's refresh() sets the field up once. Later calls with the same mode skip this and
    // keep text and focus.
    if (shownPinMode_ != pin)
        applyMode();
    fieldBox_->setLabel(pin ? t.loginPin() : t.loginPassword());
    errorLine_->setError(error_);
    unlock_->setText(t.loginUnlock());
    unlock_->setEnabled(!busy_);
    modeButton_->setText(pin ? t.loginUnlockWithPassword() : t.loginUnlockWithPin());
    modeButton_->setVisible(state_.pinSet);
    logout_->setText(t.logout());
}

// A new field for the mode: empty, with the mode's input rules, focused.
void LockScreen::applyMode() {
    const bool pin = pinMode();
    // Recorded so that the next refresh() sees no difference and does not empty the field again.
    shownPinMode_ = pin;
    // Keeps the textChanged handler from running while the field is between two modes.
    field_->blockSignals(true);
    field_->clear();
    field_->blockSignals(false);
    if (pin) {
        setUpPinField(field_);
        field_->setAlignment(Qt::AlignHCenter);
    } else {
        // Only detaches the digit validator. The object remains a child of the field, where
        // setUpPinField() finds it again.
        field_->setValidator(nullptr);
        // QLineEdit's default limit, which lifts the six-character cap left by PIN mode.
        field_->setMaxLength(32767);
        field_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData);
        field_->setAlignment(Qt::AlignLeft);
    }
    field_->setFocus(Qt::OtherFocusReason);
}

// The old error belongs to the other way of unlocking, so it goes. refresh() then notices the
// changed mode and has applyMode() empty and refocus the field.
void LockScreen::switchMode() {
    passwordChosen_ = !passwordChosen_;
    error_.reset();
    refresh();
}

// Reached from the button, Enter and the sixth PIN digit. busy_ keeps these from starting two
// attempts at once.
void LockScreen::submit() {
    if (busy_ || field_->text().isEmpty())
        return;
    busy_ = true;
    error_.reset();
    refresh();
    if (pinMode())
        spawn(runPin(this, field_->text()), QStringLiteral("pin unlock"));
    else
        spawn(runUnlock(this, field_->text()), QStringLiteral("unlock"));
}

// Takes the state pointer before waiting, since a successful unlock can replace this screen and
// leave self null afterwards.
QCoro::Task<> LockScreen::runUnlock(QPointer<LockScreen> self, QString password) {
    AppState* state = &self->state_;
    std::optional<QString> error;
    try {
        co_await state->unlock(password);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        error =
            isInvalidCredentials(failure) ? L10n::current().loginPasswordWrong() : login::describe(failure);
    }
    if (!self)
        co_return;
    // Any failure, not just a wrong password, empties the field. On success error has no value and
    // the text is left.
    if (error)
        self->field_->clear();
    self->busy_ = false;
    self->error_ = error;
    self->refresh();
}

// The result has three cases: no value means the PIN raised no error, 0 means locked out, and a
// higher number is the tries left. A result of 2 therefore shows the wrong-PIN text with 2.
QCoro::Task<> LockScreen::runPin(QPointer<LockScreen> self, QString pin) {
    AppState* state = &self->state_;
    std::optional<int> left;
    bool failed = false;
    try {
        left = co_await state->unlockWithPin(pin);
    } catch (...) {
        // The secure store could not be read or written: the attempt ends and the field stays usable.
        qWarning().noquote() << QStringLiteral("pin check failed: ") +
                                    exceptionTypeName(std::current_exception());
        failed = true;
    }
    if (!self)
        co_return;
    self->busy_ = false;
    // A full field takes no seventh digit, so it must be emptied before a new attempt can be typed
    // and submit itself. busy_ is already false here, but the empty text does not reach the six
    // digits that would submit.
    self->field_->clear();
    const AppLocalizations& t = L10n::current();
    if (failed)
        self->error_ = t.unknownError();
    else if (left == 0)
        self->error_ = t.loginPinLockedOut();
    else if (left)
        self->error_ = t.loginPinWrong(*left);
    self->refresh();
}

// ---- Security sections --------------------------------------------------------------------------------

QList<SettingsSection*> securitySections(AppState& state, QWidget* parent) {
    // Minutes, with 0 for off. Being static, the array can be used by the lambdas below without a
    // capture, even after this function has returned.
    static const int kLockValues[] = {0, 5, 10, 30, 60};
    // Built anew on each call because the labels depend on the current language: 60 reads as one
    // hour, 5 as a number of minutes.
    auto lockItems = [] {
        const AppLocalizations& t = L10n::current();
        QList<SmallDropdown::Item> items;
        for (int value : kLockValues)
            items.append({value, value == 0    ? t.loginLockOff()
                                 : value == 60 ? t.loginLockOneHour()
                                               : t.loginLockMinutes(value)});
        return items;
    };
    // Values other than the offered ones show "Off".
    auto shownLock = [&state] {
        // With autoLockMinutes at 30 the loop returns 30; with 15 it finds no match and falls
        // through to 0.
        for (int value : kLockValues) {
            if (value == state.autoLockMinutes)
                return value;
        }
        return 0;
    };

    auto* dropdown = new SmallDropdown(shownLock(), lockItems(), [&state](const QVariant& value) {
        spawn(state.setAutoLock(value.toInt()), QStringLiteral("auto lock"));
    });
    dropdown->comboBox()->setObjectName(QStringLiteral("autoLock"));
    auto* autoLock = new SettingsSection(QString(), QString(), dropdown, parent);

    auto* pinRow = new QWidget;
    auto* pinLayout = new QHBoxLayout(pinRow);
    pinLayout->setContentsMargins(0, 0, 0, 0);
    auto* setPin = new SettingsButton(QString(), QIcon(), {}, pinRow);
    setPin->setObjectName(QStringLiteral("setPin"));
    auto* removePin = makeTextButton(pinRow, QStringLiteral("removePin"));
    pinLayout->addWidget(setPin);
    pinLayout->addWidget(removePin);
    pinLayout->addStretch(1);
    auto* pinSection = new SettingsSection(QString(), QString(), pinRow, parent);
    // Set only now because the dialog needs pinSection as its parent, and that section is itself
    // built around the row holding this button.
    setPin->setOnPressed(
        [&state, pinSection] { spawn(openSetPinDialog(&state, pinSection), QStringLiteral("pin dialog")); });
    QObject::connect(removePin, &QPushButton::clicked, pinSection,
                     [&state] { spawn(state.removePin(), QStringLiteral("pin removal")); });

    // The connection below belongs to pinSection, while the auto-lock section is a separate widget
    // that may be destroyed first. Its QPointer guards the raw dropdown pointer as well. The
    // lambda is mutable because it remembers the language of the last entries.
    auto refresh = [&state, dropdown, lockItems, shownLock, autoLock = QPointer<SettingsSection>(autoLock),
                    setPin, removePin, pinSection, language = QString()]() mutable {
        if (!autoLock)
            return;
        const AppLocalizations& t = L10n::current();
        autoLock->setTitle(t.loginAutoLock());
        autoLock->setSubtitle(t.loginAutoLockHelpPc());
        dropdown->comboBox()->setAccessibleName(t.loginAutoLock());
        // The entries are replaced only for a new language, so an open list survives other changes.
        if (language != L10n::language()) {
            language = L10n::language();
            dropdown->setItems(lockItems());
        }
        // Comes after the possible change of entries, so the value is picked from the current
        // list. It also picks up a lock time changed elsewhere in the state.
        dropdown->setValue(shownLock());
        pinSection->setTitle(t.loginPin());
        pinSection->setSubtitle(t.loginPinHelp());
        setPin->setText(state.pinSet ? t.change() : t.loginSetPin());
        setPin->setIcon(
            QIcon(iconPixmap(icons::key, themeOf(setPin).scheme.primary, 17, setPin->devicePixelRatioF())));
        removePin->setText(t.loginRemovePin());
        removePin->setVisible(state.pinSet);
    };
    // Called before connecting, because connect copies the lambda: the copy then already knows the
    // language, and the first state change does not replace the entries needlessly.
    refresh();
    QObject::connect(&state, &AppState::changed, pinSection, refresh);
    return {autoLock, pinSection};
}

} // namespace velmora
