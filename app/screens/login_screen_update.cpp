// The password change, the update screens and the unavailable secure store.

#include "login_screen.h"

#include "app_state.h"
#include "app_update.h"
#include "key_input.h"
#include "l10n.h"
#include "login_screen_parts.h"
#include "screens/screen_kit.h"
#include "spawn.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>
#include <initializer_list>
#include <variant>

namespace velmora {

namespace {

// Builds the full-window screens for changing the password, for a required or offered update, and
// for a secure store that cannot be opened. Each constructor creates its views once, stacks them
// on a centred card, connects AppState::changed to refresh() and then calls refresh() itself to
// fill in the texts. Requests run as coroutines handed to spawn(), and the password change writes
// its outcome back into the screen's fields before refreshing. The update screen reaches the
// updater through the functions in UpdaterAccess, which updaterAccessOf() binds to the application
// state.
const QString kThisVersion = QStringLiteral(VELMORA_VERSION);

login::CenteredCard* centredCard(QWidget* screen) {
    auto* card = new login::CenteredCard(screen);
    auto* outer = new QVBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);
    // This puts the two stretches into the still empty column, and stack() counts on finding them
    // there.
    card->setCentred(true);
    return card;
}

// Adds the views in order between the centring stretches.
void stack(login::CenteredCard* card, std::initializer_list<std::variant<QWidget*, int>> items) {
    QVBoxLayout* column = card->column();
    // Index 0 is the leading stretch, so the items start at 1 and push the trailing stretch down.
    // For {title, 8, help} the title lands at 1, the 8 pixel gap at 2, the help at 3, and the
    // trailing stretch ends at 4.
    int at = 1;
    for (const auto& item : items) {
        if (std::holds_alternative<int>(item))
            column->insertSpacing(at++, std::get<int>(item));
        else
            column->insertWidget(at++, std::get<QWidget*>(item));
    }
}

// Turns a task with a bool result into one without. The task is taken by value, so the coroutine
// keeps it alive until it has finished, and an exception from it still passes through to whoever
// awaits this one.
QCoro::Task<> discardResult(QCoro::Task<bool> task) {
    co_await std::move(task);
}

} // namespace

// ---- Password change ----------------------------------------------------------------------------------

ChangePasswordScreen::ChangePasswordScreen(AppState& state, QWidget* parent)
    : QWidget(parent)
    , state_(state) {
    setObjectName(QStringLiteral("changePasswordScreen"));
    // No field has the focus at start: the screen holds it (out of the Tab order), so the window's
    // activation does not hand it to the first field.
    setFocusPolicy(Qt::ClickFocus);
    setFocus(Qt::OtherFocusReason);
    auto* card = centredCard(this);
    title_ = makeText(card, QStringLiteral("title"), 24, true);
    help_ = makeText(card, QStringLiteral("help"), 14, true);
    current_ = makeField(card, QStringLiteral("currentPassword"), true);
    next_ = makeField(card, QStringLiteral("newPassword"), true);
    confirm_ = makeField(card, QStringLiteral("newPasswordConfirm"), true);
    currentBox_ = new Labeled(current_, card);
    nextBox_ = new Labeled(next_, card);
    confirmBox_ = new Labeled(confirm_, card);
    errorLine_ = new ErrorLine(card, true);
    errorLine_->setAlignment(Qt::AlignHCenter);
    change_ = login::makeMainButton(card, QStringLiteral("change"));
    logout_ = makeTextButton(card, QStringLiteral("logout"));
    stack(card, {title_, 8, help_, 20, currentBox_, 10, nextBox_, 10, confirmBox_, 8, errorLine_, 12, change_,
                 4, logout_});

    // Enter submits from the last field only, and it takes the same path as the button.
    onEnter(confirm_, [this] { submit(); });
    connect(change_, &QPushButton::clicked, this, [this] { submit(); });
    connect(logout_, &QPushButton::clicked, this,
            [this] { spawn(state_.logout(), QStringLiteral("sign-out")); });
    connect(&state_, &AppState::changed, this, [this] { refresh(); });
    // refresh() writes to every view, so it can run only once they all exist.
    refresh();
}

void ChangePasswordScreen::refresh() {
    const AppLocalizations& t = L10n::current();
    title_->setText(t.loginChangePassword());
    help_->setText(t.loginChangePasswordHelp());
    currentBox_->setLabel(t.loginCurrentPassword());
    nextBox_->setLabel(t.loginNewPassword());
    confirmBox_->setLabel(t.loginNewPasswordConfirm());
    errorLine_->setError(error_);
    change_->setText(t.change());
    change_->setEnabled(!busy_);
    logout_->setText(t.logout());
}

void ChangePasswordScreen::submit() {
    // The disabled button does not stop Enter in the confirmation field, so a second submit during
    // a running request is turned away here.
    if (busy_)
        return;
    // The comparison needs no request. It comes before busy_ is set, so after a mismatch the user
    // can correct the fields and submit again at once.
    if (next_->text() != confirm_->text()) {
        error_ = L10n::current().loginNewPasswordMismatch();
        refresh();
        return;
    }
    // The flag is set and the old error dropped before the coroutine starts, and this refresh
    // shows both: the button goes grey and the error line empties.
    busy_ = true;
    error_.reset();
    refresh();
    spawn(runSubmit(this, current_->text(), next_->text()), QStringLiteral("password change"));
}

// The screen can be destroyed while the request runs, so it is held by a QPointer. The passwords
// are passed by value, which keeps them valid across the wait and unaffected by later typing.
QCoro::Task<> ChangePasswordScreen::runSubmit(QPointer<ChangePasswordScreen> self, QString current,
                                              QString next) {
    // Fetched while the screen is known to exist, so that the request itself does not go through
    // self. The AppState must outlive the request.
    AppState* state = &self->state_;
    std::optional<QString> error;
    try {
        co_await state->changePassword(current, next);
    } catch (...) {
        // The exception is turned into text inside the handler, where current_exception() still
        // refers to it.
        error = login::describe(std::current_exception());
    }
    // QPointer becomes null when the screen is destroyed, and then there is nothing left to
    // update.
    if (!self)
        co_return;
    self->busy_ = false;
    // After a success the local error is still empty, so this one assignment covers both outcomes.
    self->error_ = error;
    self->refresh();
}

// ---- Update screens -----------------------------------------------------------------------------------

UpdateRequiredScreen::UpdateRequiredScreen(AppState& state, bool required, UpdaterAccess updater,
                                           QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , required_(required)
    , updater_(std::move(updater)) {
    setObjectName(required ? QStringLiteral("updateRequiredScreen") : QStringLiteral("updateOfferedScreen"));
    auto* card = centredCard(this);
    auto* brandRow = new QWidget(card);
    auto* brandLayout = new QHBoxLayout(brandRow);
    brandLayout->setContentsMargins(0, 0, 0, 0);
    auto* brand = new login::Brand(brandRow);
    // Brand fixes only its own height. With a fixed width as well, the stretches on both sides can
    // centre it.
    brand->setFixedWidth(140);
    brandLayout->addStretch(1);
    brandLayout->addWidget(brand);
    brandLayout->addStretch(1);
    title_ = makeText(card, QStringLiteral("title"), 16, true);
    QFont titleFont = title_->font();
    titleFont.setWeight(QFont::Medium);
    title_->setFont(titleFont);
    body_ = makeText(card, QStringLiteral("body"), 12, true);
    updaterError_ = new ErrorLine(card);
    updaterError_->setAlignment(Qt::AlignHCenter);
    main_ = login::makeMainButton(card, QStringLiteral("main"));
    later_ = makeTextButton(card, QStringLiteral("later"));
    stack(card, {brandRow, 24, title_, 8, body_, 8, updaterError_, 16, main_, 4, later_});

    connect(main_, &QPushButton::clicked, this, [this] { pressMain(); });
    connect(later_, &QPushButton::clicked, this, [this] {
        // Any of the access functions may be unset, and calling an empty std::function throws.
        if (updater_.dismissOffer)
            updater_.dismissOffer();
    });
    connect(&state_, &AppState::changed, this, [this] { refresh(); });
    refresh();
}

QString UpdateRequiredScreen::statusText(const std::optional<UpdaterAccess::View>& updater) {
    const AppLocalizations& t = L10n::current();
    using Status = UpdaterAccess::Status;
    // Having no updater counts as idle, which leads to the text about asking the administrator.
    // The other cases are reached only with a view, so they may dereference it.
    const Status status = updater ? updater->status : Status::idle;
    switch (status) {
    case Status::ready:
        return t.loginUpdateReady(updater->version.value_or(QString()));
    case Status::downloading:
        // Progress is held to 0 to 1 and rounded down: 0.837 gives 83, 1.4 gives 100, and 0.999
        // still gives 99, so 100 appears only at the end.
        return t.loginUpdateDownloading(qint64(std::floor(qBound(0.0, updater->progress, 1.0) * 100)));
    case Status::checking:
        return t.loginUpdateChecking();
    case Status::idle:
        break;
    }
    return t.loginUpdateAskAdmin();
}

void UpdateRequiredScreen::refresh() {
    const AppLocalizations& t = L10n::current();
    // The view is read once, so the texts, the error and the button all describe the same moment.
    const std::optional<UpdaterAccess::View> view = updater_.read ? updater_.read() : std::nullopt;
    using Status = UpdaterAccess::Status;
    const Status status = view ? view->status : Status::idle;
    if (required_) {
        title_->setText(t.loginUpdateRequiredTitle());
        // Only a required update shows the updater's status in its body; an offered one names the
        // new and the running version instead.
        body_->setText(t.loginUpdateUnsupported(kThisVersion, statusText(view)));
    } else {
        title_->setText(t.loginUpdateAvailableTitle());
        body_->setText(t.loginUpdateOffered(view ? view->version.value_or(QString()) : QString(),
                                            kThisVersion, t.loginUpdateRestarts()));
    }
    updaterError_->setError(view ? view->error : std::nullopt);
    // The label has to match what pressMain() does for the same status: install when ready,
    // otherwise check again. While a check or download runs, the button is disabled.
    main_->setText(status == Status::ready ? t.settingsUpdateNow() : t.loginCheckAgain());
    main_->setEnabled(status != Status::checking && status != Status::downloading);
    later_->setText(t.later());
    later_->setVisible(!required_);
}

void UpdateRequiredScreen::pressMain() {
    // The status is read afresh, since it may have changed after the label was last written.
    const std::optional<UpdaterAccess::View> view = updater_.read ? updater_.read() : std::nullopt;
    if (view && view->status == UpdaterAccess::Status::ready) {
        if (updater_.install)
            updater_.install();
        // Returns even when install is unset, so a ready update never falls through to the retry.
        return;
    }
    state_.retryAfterUpdateRequired();
}

UpdaterAccess updaterAccessOf(AppState& state) {
    UpdaterAccess access;
    // The functions may be kept longer than the AppState. Each tests this guard when called; once
    // the state is gone, read gives no view and the other two do nothing.
    QPointer<AppState> guard(&state);
    access.read = [guard]() -> std::optional<UpdaterAccess::View> {
        const AppUpdater* updater = guard ? guard->updater() : nullptr;
        if (!updater)
            return std::nullopt;
        UpdaterAccess::View view;
        // The updater's own status is translated value by value, so the screens depend on
        // UpdaterAccess alone. A status added to the updater needs a case here.
        switch (updater->status) {
        case UpdateStatus::idle:
            view.status = UpdaterAccess::Status::idle;
            break;
        case UpdateStatus::checking:
            view.status = UpdaterAccess::Status::checking;
            break;
        case UpdateStatus::downloading:
            view.status = UpdaterAccess::Status::downloading;
            break;
        case UpdateStatus::ready:
            view.status = UpdaterAccess::Status::ready;
            break;
        }
        view.version = updater->version;
        view.progress = updater->progress;
        view.error = updater->error;
        return view;
    };
    // The result is not used: a failure shows as the updater's error.
    access.install = [guard] {
        // installUpdate() returns a task with a bool, which discardResult() drops before the task
        // goes to spawn().
        if (guard)
            spawn(discardResult(guard->installUpdate()), QStringLiteral("update install"));
    };
    access.dismissOffer = [guard] {
        if (guard)
            guard->dismissUpdateOffer();
    };
    return access;
}

// ---- Unavailable secure store -------------------------------------------------------------------------

StoreUnavailableScreen::StoreUnavailableScreen(AppState& state, QWidget* parent)
    : QWidget(parent)
    , state_(state) {
    setObjectName(QStringLiteral("storeUnavailableScreen"));
    auto* card = centredCard(this);
    title_ = makeText(card, QStringLiteral("title"), 18, true);
    // The font is copied, changed and set again, so the size given to makeText() stays and only
    // the weight differs.
    QFont titleFont = title_->font();
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    body_ = makeText(card, QStringLiteral("body"), 13, true);
    retry_ = login::makeMainButton(card, QStringLiteral("retry"));
    stack(card, {title_, 10, body_, 20, retry_});
    // The screen does not follow the retry itself; whatever comes of it arrives through AppState.
    connect(retry_, &QPushButton::clicked, this, [this] { state_.retryRestore(); });
    connect(&state_, &AppState::changed, this, [this] { refresh(); });
    refresh();
}

void StoreUnavailableScreen::refresh() {
    const AppLocalizations& t = L10n::current();
    title_->setText(t.storeUnavailableTitle());
    body_->setText(t.storeUnavailableBody());
    retry_->setText(t.retry());
}

} // namespace velmora
