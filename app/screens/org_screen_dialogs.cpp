// The new-group and invite dialogs: people chosen from searches of the directory.

#include "org_screen.h"

#include "api.h"
#include "app_state.h"
#include "app_theme.h"
#include "l10n.h"
#include "screens/confirm_dialog.h"
#include "screens/people_picker.h"
#include "screens/screen_kit.h"
#include "spawn.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace velmora {

namespace {

// The field starts as a child of the dialog and moves under the body when the caller adds it to
// the body's column.
QLineEdit* searchField(QDialog* dialog, const QString& hint) {
    auto* field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("search"));
    field->setPlaceholderText(hint);
    field->setAccessibleName(hint);
    field->addAction(QIcon(iconPixmap(icons::search, themeOf(dialog).scheme.onSurfaceVariant, 20,
                                      dialog->devicePixelRatioF())),
                     QLineEdit::LeadingPosition);
    return field;
}

// The frame of a chooser: the title over a 360 × 420 body; gives the body's column.
QVBoxLayout* chooserFrame(QDialog* dialog, const QString& title, QVBoxLayout*& layout, QWidget*& body) {
    // `layout` and `body` are results as well. The caller must still add `body` to `layout`, after
    // filling it. The fixed size keeps the dialog from jumping when the list or an error text
    // changes.
    layout = dialogFrame(dialog, title);
    body = new QWidget(dialog);
    body->setFixedSize(360, 420);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    return column;
}

} // namespace

// ---- NewGroupDialog
// ----------------------------------------------------------------------------------------

NewGroupDialog::NewGroupDialog(AppState& state, QWidget* parent)
    : QDialog(parent)
    , state_(state)
    , people_(state.api) {
    // All widgets that refresh() writes to must exist before its first call at the end. The first
    // search, with an empty text, fills the list before anything is typed.
    const AppLocalizations& t = L10n::current();
    QVBoxLayout* layout = nullptr;
    QWidget* body = nullptr;
    QVBoxLayout* column = chooserFrame(this, t.orgNewGroupTitle(), layout, body);
    auto* nameLabel = plainLabel(t.orgRoomName(), body);
    setRoleFont(nameLabel, TextRole::labelMedium);
    column->addWidget(nameLabel);
    name_ = new QLineEdit(body);
    name_->setObjectName(QStringLiteral("name"));
    name_->setAccessibleName(t.orgRoomName());
    // refresh() shows this limit as "/100"; change both together.
    name_->setMaxLength(100);
    column->addWidget(name_);
    counter_ = plainLabel(QString(), body);
    counter_->setObjectName(QStringLiteral("counter"));
    setRoleFont(counter_, TextRole::bodySmall);
    counter_->setAlignment(Qt::AlignRight);
    column->addWidget(counter_);
    auto* search = searchField(this, t.orgMemberSearchHint());
    column->addWidget(search);
    // Choices are kept by ID apart from the rows, so someone ticked in one search stays chosen
    // when the next search no longer lists them. The order is that of ticking: A, B, A off, A on
    // gives B, A.
    list_ = new PersonCheckList(
        state_, false,
        [this](const User& user, bool on) {
            if (on && !chosen_.contains(user.id))
                chosen_ << user.id;
            else if (!on)
                chosen_.removeAll(user.id);
            refresh();
        },
        body);
    column->addWidget(list_, 1);
    errorLine_ = new ErrorLine(body);
    column->addWidget(errorLine_);
    layout->addWidget(body);

    auto* cancel = flatButton(this, QStringLiteral("cancel"), t.cancel());
    createButton_ = new QPushButton(this);
    createButton_->setObjectName(QStringLiteral("create"));
    // Otherwise Return in the name or search field could press this button.
    createButton_->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The button does not accept the dialog itself; create() does so once the group exists.
    connect(createButton_, &QPushButton::clicked, this,
            [this] { spawn(create(), QStringLiteral("group create")); });
    velmora::addActions(layout, {cancel, createButton_});

    connect(name_, &QLineEdit::textChanged, this, [this] { refresh(); });
    // Each edit starts a search without waiting for the one before; `people_` drops the answers
    // that were outrun.
    connect(search, &QLineEdit::textChanged, this,
            [this](const QString& text) { spawn(load(text), QStringLiteral("people search")); });
    refresh();
    spawn(load(QString()), QStringLiteral("people search"));
}

void NewGroupDialog::refresh() {
    // Counts the text as typed, including outer spaces that create() trims: "Team " shows 5/100
    // but is sent with 4 characters.
    counter_->setText(QStringLiteral("%1/100").arg(name_->text().size()));
    createButton_->setText(L10n::current().orgCreateCount(chosen_.size()));
    // Stays enabled with no name or members, so that a click can explain what is needed.
    createButton_->setEnabled(!busy_);
    static_cast<ErrorLine*>(errorLine_)->setError(error_);
}

// `text` is taken by value because the coroutine outlives the signal that delivered it.
QCoro::Task<> NewGroupDialog::load(QString text) {
    QPointer<NewGroupDialog> self(this);
    // The signed-in user is left out of the people offered as members.
    QSet<QString> me;
    if (state_.me())
        me.insert(state_.me()->id);
    const std::optional<PeopleSearch::Answer> answer = co_await people_.find(text, me);
    // The dialog may be gone after the wait, so `self` is tested before any member is touched. No
    // answer means a newer search is responsible for the list.
    if (!self || !answer)
        co_return;
    // A failed search leaves the people already listed, and the choices, as they are.
    if (answer->failure) {
        error_ = L10n::current().orgUsersLoadFailed();
        refresh();
        co_return;
    }
    users_ = answer->people;
    list_->setPeople(users_, chosen_);
}

QCoro::Task<> NewGroupDialog::create() {
    QPointer<NewGroupDialog> self(this);
    const QString name = name_->text().trimmed();
    if (name.isEmpty() || chosen_.isEmpty()) {
        error_ = L10n::current().orgGroupNeedsNameAndMembers();
        refresh();
        co_return;
    }
    // Disables the button through refresh(), so a second click cannot create the group twice.
    // After a success it stays disabled while the dialog closes.
    busy_ = true;
    error_.reset();
    refresh();
    try {
        QCoro::Task<ConversationSummary> creating = state_.createGroup(name, chosen_);
        const ConversationSummary created = co_await std::move(creating);
        if (!self)
            co_return;
        // Has to be set before accept(): showNewGroupDialog() reads createdId().value() from an
        // accepted dialog, which would throw on an empty one.
        createdId_ = created.id;
        accept();
    } catch (...) {
        if (!self)
            co_return;
        // The dialog stays open with name and choices intact, so the user can try again.
        busy_ = false;
        error_ = errorText(std::current_exception(), L10n::current().orgCreateFailed());
        refresh();
    }
}

// Gives the new group's ID, or none when the dialog was cancelled.
QCoro::Task<std::optional<QString>> showNewGroupDialog(QWidget* parent, AppState& state) {
    QCoro::Task<std::optional<QString>> showing = dialogResult<QString>(
        new NewGroupDialog(state, parent), [](NewGroupDialog& d) { return d.createdId().value(); });
    co_return co_await std::move(showing);
}

// ---- InviteDialog
// ------------------------------------------------------------------------------------------

InviteDialog::InviteDialog(AppState& state, QSet<QString> existing, QWidget* parent)
    : QDialog(parent)
    , state_(state)
    , existing_(std::move(existing))
    , people_(state.api) {
    // Sends no invitation itself: the dialog only collects people, and its caller receives them.
    // Those in `existing_` are left out of every search.
    const AppLocalizations& t = L10n::current();
    QVBoxLayout* layout = nullptr;
    QWidget* body = nullptr;
    QVBoxLayout* column = chooserFrame(this, t.orgInviteTitle(), layout, body);
    auto* search = searchField(this, t.orgInviteSearchHint());
    column->addWidget(search);
    pages_ = new QStackedWidget(body);
    list_ = new PersonCheckList(
        state_, true,
        [this](const User& user, bool on) {
            // Whole users are stored, since `users_` holds only the latest search. `chosen_` finds
            // them by ID and `chosenOrder_` remembers the order of ticking; the two must change
            // together.
            if (on && !chosen_.contains(user.id)) {
                chosen_.insert(user.id, user);
                chosenOrder_ << user.id;
            } else if (!on) {
                chosen_.remove(user.id);
                chosenOrder_.removeAll(user.id);
            }
            refresh();
        },
        pages_);
    pages_->addWidget(list_);
    emptyText_ = plainLabel(QString(), pages_);
    emptyText_->setObjectName(QStringLiteral("emptyText"));
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setWordWrap(true);
    pages_->addWidget(emptyText_);
    column->addWidget(pages_, 1);
    layout->addWidget(body);

    auto* cancel = flatButton(this, QStringLiteral("cancel"), t.cancel());
    inviteButton_ = new QPushButton(this);
    inviteButton_->setObjectName(QStringLiteral("invite"));
    inviteButton_->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Can accept directly, because refresh() disables the button while nobody is chosen.
    connect(inviteButton_, &QPushButton::clicked, this, &QDialog::accept);
    velmora::addActions(layout, {cancel, inviteButton_});

    connect(search, &QLineEdit::textChanged, this,
            [this](const QString& text) { spawn(load(text), QStringLiteral("people search")); });
    search->setFocus();
    refresh();
    spawn(load(QString()), QStringLiteral("people search"));
}

// Follows the order of ticking: u7 and then u2 gives u7, u2. An ID missing from `chosen_` would
// yield an empty user, hence the need to keep both in step.
QList<User> InviteDialog::chosen() const {
    QList<User> out;
    for (const QString& id : chosenOrder_)
        out << chosen_.value(id);
    return out;
}

void InviteDialog::refresh() {
    inviteButton_->setText(L10n::current().orgInviteCount(chosenOrder_.size()));
    inviteButton_->setEnabled(!chosenOrder_.isEmpty());
    // The text page replaces the list only when there are no people to show; it prefers the error
    // over the "nobody to invite" text.
    if (users_.isEmpty()) {
        emptyText_->setText(error_.value_or(L10n::current().orgNobodyToInvite()));
        pages_->setCurrentWidget(emptyText_);
    } else {
        pages_->setCurrentWidget(list_);
    }
}

QCoro::Task<> InviteDialog::load(QString text) {
    QPointer<InviteDialog> self(this);
    const std::optional<PeopleSearch::Answer> answer = co_await people_.find(text, existing_);
    if (!self || !answer)
        co_return;
    if (answer->failure) {
        // `users_` is left alone, so people from an earlier search stay visible.
        error_ = L10n::current().orgUsersLoadFailed();
    } else {
        // Cleared so that an empty result is not explained with the failure of an earlier search.
        error_.reset();
        users_ = answer->people;
        list_->setPeople(users_, chosenOrder_);
    }
    refresh();
}

// The result is none when cancelled, otherwise the chosen users.
QCoro::Task<std::optional<QList<User>>> showInviteDialog(QWidget* parent, AppState& state,
                                                         QSet<QString> existing) {
    QCoro::Task<std::optional<QList<User>>> showing = dialogResult<QList<User>>(
        new InviteDialog(state, std::move(existing), parent), [](InviteDialog& d) { return d.chosen(); });
    co_return co_await std::move(showing);
}

} // namespace velmora
