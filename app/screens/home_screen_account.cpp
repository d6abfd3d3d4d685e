// The account button of the home screen, its card menu and the profile editor.

#include "api.h"
#include "app_icons.h"
#include "app_state.h"
#include "app_state_shell_hooks.h"
#include "app_theme.h"
#include "l10n.h"
#include "screens/confirm_dialog.h"
#include "screens/file_dialogs.h"
#include "screens/home_screen.h"
#include "screens/profile_dialog.h"
#include "screens/screen_kit.h"
#include "screens/settings_dialog.h"
#include "screens/snack_bar_host.h"
#include "spawn.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLineF>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmora {

namespace {

// Plain text is forced because these labels show names, job titles and error messages; under Qt's
// default auto-detection, a name such as "<b>Ann</b>" would be rendered as markup instead of shown
// as typed.
QLabel* namedLabel(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// Gives the card's entry ids from top to bottom. With compact and canQuit both true the result is
// profile, self, edit, settings, logout, quit; with both false it ends at logout. The ids double
// as object names and as the answers that showCard() compares, so a renamed id has to change in
// all three places.
QStringList accountCardEntries(bool compact, bool canQuit) {
    QStringList ids{QStringLiteral("profile"), QStringLiteral("self"), QStringLiteral("edit")};
    if (compact)
        ids.append(QStringLiteral("settings"));
    ids.append(QStringLiteral("logout"));
    if (canQuit)
        ids.append(QStringLiteral("quit"));
    return ids;
}

// ---- Account button --------------------------------------------------------------------------------------

AccountMenu::AccountMenu(AppState& state, qreal size, std::function<void(const QString&)> onOpen,
                         QWidget* parent)
    : QAbstractButton(parent)
    , state_(state)
    , size_(size)
    , onOpen_(std::move(onOpen)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // A clicked slot can't await, so the coroutine is handed to spawn(). Mouse, keyboard and
    // programmatic clicks all reach the card through this one signal.
    connect(this, &QAbstractButton::clicked, this,
            [this] { spawn(showCard(), QStringLiteral("account card")); });
    setFixedSize(sizeHint());
    const auto& me = state_.me();
    auto* avatar = new PersonAvatar(state_, me ? me->id : QString(), me ? me->displayName : QString(),
                                    me ? me->avatarVersion : 0, size_, false, this);
    // The avatar covers the whole button. Letting mouse events pass through it keeps hover, press
    // and click with the button underneath.
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    avatar_ = avatar;
    setToolTip(L10n::current().homeMyAccount());
    setAccessibleName(L10n::current().homeMyAccount());
    // The account may be absent or change while the button exists, so the avatar is fed again on
    // each change. The tooltip and accessible name are set again as well, which picks up another
    // language.
    connect(&state_, &AppState::changed, this, [this] {
        const auto& me = state_.me();
        static_cast<PersonAvatar*>(avatar_)->setPerson(
            me ? me->id : QString(), me ? me->displayName : QString(), me ? me->avatarVersion : 0);
        setToolTip(L10n::current().homeMyAccount());
        setAccessibleName(L10n::current().homeMyAccount());
    });
}

// Rounds up so that a fractional avatar size isn't cut off: 35.2 gives a square of 36.
QSize AccountMenu::sizeHint() const {
    const int side = qCeil(size_);
    return {side, side};
}

// Limits clicks to the round picture. The half pixel measures from the middle of the pixel. With
// size 40 the centre is (20, 20): corner pixel (0, 0) lies about 27.6 away and misses, while (20,
// 0) lies about 19.5 away and hits.
bool AccountMenu::hitButton(const QPoint& pos) const {
    const QPointF centre(size_ / 2, size_ / 2);
    return QLineF(centre, QPointF(pos) + QPointF(0.5, 0.5)).length() <= size_ / 2;
}

// Return and Enter open the card on the key press itself; other keys, Space among them, keep the
// base class's handling.
void AccountMenu::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// Shows the card, waits for it to close and then acts on the chosen id. The button can be
// destroyed during any wait, so the state pointer is taken beforehand and members are used after
// the card closes only once self has been checked.
QCoro::Task<> AccountMenu::showCard() {
    QPointer<AccountMenu> self(this);
    AppState* state = &state_;
    // Measured at each opening, so a window resized since the last time gets the right set of
    // entries and the right position.
    const bool compact = window()->width() < HomeLayout::kDesktopFrom;
    auto* card = new ProfileCardMenu(*state, compact, this);
    card->place(this);
    co_await showDialog(card);
    // Copied out before the card is scheduled for deletion. Only choose() writes a new answer, so
    // closing the card by clicking elsewhere leads to none of the branches below.
    const QString answer = card->answer();
    card->deleteLater();
    if (!self)
        co_return;
    if (answer == u"self") {
        try {
            const ConversationSummary c = co_await state->openSelfChat();
            // self is tested again because opening the chat is a second wait, during which the
            // button may have gone. The same holds for the error message below.
            if (self && onOpen_)
                onOpen_(c.id);
        } catch (...) {
            if (self)
                SnackBarHost::show(self,
                                   errorText(std::current_exception(), L10n::current().homeOpenChatFailed()));
        }
    } else if (answer == u"profile") {
        if (state->me()) {
            QCoro::Task<> showing = showProfileDialog(this, *state, state->me()->id);
            co_await std::move(showing);
        }
    } else if (answer == u"edit") {
        // Parented to the window rather than to this small button; the editor also takes its theme
        // from that parent.
        auto* dialog = new ProfileEditDialog(*state, window());
        co_await showDialog(dialog);
        if (dialog)
            dialog->deleteLater();
    } else if (answer == u"settings") {
        co_await showSettings(this, *state);
    } else if (answer == u"logout") {
        // Nothing touches the button after this wait, so it doesn't matter whether logging out
        // tears down the screen that holds it.
        co_await state->logout();
    } else if (answer == u"quit") {
        state->onQuit();
    }
}

// ---- Account card ----------------------------------------------------------------------------------------

ProfileCardMenu::ProfileCardMenu(AppState& state, bool compact, QWidget* parent)
    : QDialog(parent, Qt::Popup | Qt::FramelessWindowHint)
    , compact_(compact) {
    // Builds the card from the account as it is at this moment. It isn't connected to state
    // changes, which suffices because a new card is made for each opening.
    setObjectName(QStringLiteral("accountCard"));
    // Rounded only where the window system shows the corners' see-through pixels; black corners otherwise.
    const bool rounded = translucentWindows();
    if (rounded)
        setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(280);
    const auto& t = L10n::current();
    const AppTheme& theme = themeOf(parent);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new QWidget(this);
    card->setObjectName(QStringLiteral("accountCardBody"));
    // A plain QWidget ignores a style sheet's background and border unless this attribute is set.
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(
        QStringLiteral("#accountCardBody { background: %1; border: 1px solid %2; border-radius: %3px; }")
            .arg(theme.scheme.surfaceContainerLow.name(), theme.borderColor.name())
            .arg(rounded ? 16 : 0));
    outer->addWidget(card);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 14, 12, 10);
    layout->setSpacing(6);

    const auto& me = state.me();
    auto* header = new QPushButton(card);
    header->setObjectName(QStringLiteral("profile"));
    header->setFlat(true);
    header->setAccessibleName(me ? me->displayName : QString());
    // A push button takes its size hint from its own text and icon, not from a layout placed
    // inside it, and this one has neither. The 44 pixel avatar with margins of 4 above and below
    // needs 52, so 56 leaves room for it.
    header->setMinimumHeight(56);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(4, 4, 4, 4);
    headerRow->setSpacing(12);
    auto* avatar = new PersonAvatar(state, me ? me->id : QString(), me ? me->displayName : QString(),
                                    me ? me->avatarVersion : 0, 44, false, header);
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    headerRow->addWidget(avatar);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* name = namedLabel(QStringLiteral("cardName"), header);
    name->setText(me ? me->displayName : QString());
    setRoleFont(name, TextRole::titleMedium);
    names->addWidget(name);
    if (me && !me->jobTitle.isEmpty()) {
        auto* title = namedLabel(QStringLiteral("cardJobTitle"), header);
        title->setText(me->jobTitle);
        setRoleFont(title, TextRole::bodySmall);
        names->addWidget(title);
    }
    // Runs after both labels exist, since it finds them by searching the header. Without the mouse
    // attribute, a click on the name would have to get past the label first. The pointer
    // comparison gives the name the stronger colour and the job title the weaker one.
    for (auto* label : header->findChildren<QLabel*>()) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setStyleSheet(
            QStringLiteral("color: %1;")
                .arg(label == name ? theme.scheme.onSurface.name() : theme.scheme.onSurfaceVariant.name()));
    }
    headerRow->addLayout(names, 1);
    connect(header, &QPushButton::clicked, this, [this] { choose(QStringLiteral("profile")); });
    layout->addWidget(header);

    auto* round = new QHBoxLayout;
    round->setSpacing(12);
    round->setContentsMargins(8, 2, 8, 6);
    // Captures by reference are fine here because the helper runs only inside this constructor.
    // The click handler outlives it and therefore copies the id pointer, which stays valid because
    // the callers pass string literals.
    auto roundButton = [&](const char* id, const AppIconData& icon, const QString& tip) {
        auto* b = new QToolButton(card);
        b->setObjectName(QString::fromLatin1(id));
        b->setFixedSize(40, 40);
        b->setIcon(iconOf(icon, theme.scheme.onSurfaceVariant, 19));
        b->setIconSize(QSize(19, 19));
        b->setToolTip(tip);
        b->setAccessibleName(tip);
        // A radius of 20 on a 40 pixel square makes a circle. The hover colour is written with
        // HexArgb because the default colour name drops the alpha channel.
        b->setStyleSheet(
            QStringLiteral(
                "QToolButton { border: 1px solid %1; border-radius: 20px; background: transparent; }"
                "QToolButton:hover { background: %2; }")
                .arg(theme.scheme.outlineVariant.name(), theme.hoverColor.name(QColor::HexArgb)));
        connect(b, &QToolButton::clicked, this, [this, id] { choose(QString::fromLatin1(id)); });
        round->addWidget(b);
    };
    roundButton("self", icons::chat, t.modelSelfChatTitle());
    roundButton("edit", icons::pen, t.homeEditProfile());
    round->addStretch(1);
    layout->addLayout(round);

    auto* divider = new QWidget(card);
    divider->setFixedHeight(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(theme.scheme.outlineVariant.name()));
    layout->addWidget(divider);
    auto textEntry = [&](const char* id, const AppIconData& icon, const QString& label) {
        auto* b = new QPushButton(iconOf(icon, theme.scheme.onSurfaceVariant, 18), label, card);
        b->setObjectName(QString::fromLatin1(id));
        b->setFlat(true);
        b->setStyleSheet(
            QStringLiteral("QPushButton { text-align: left; padding: 7px 8px; border: none; color: %2; }"
                           "QPushButton:hover { background: %1; border-radius: 8px; }")
                .arg(theme.hoverColor.name(QColor::HexArgb), theme.scheme.onSurface.name()));
        connect(b, &QPushButton::clicked, this, [this, id] { choose(QString::fromLatin1(id)); });
        layout->addWidget(b);
    };
    // The first three ids match no branch, because the header and the round buttons above already
    // stand for them. Only the text rows below the divider are made here, in the order the list
    // gives.
    for (const QString& id : accountCardEntries(compact, state.shell().canQuit())) {
        if (id == u"settings")
            textEntry("settings", icons::settings, t.settings());
        else if (id == u"logout")
            textEntry("logout", icons::leave, t.logout());
        else if (id == u"quit")
            textEntry("quit", icons::close, t.quit());
    }
}

// The answer is stored before accept(), since closing the card resumes showCard(), which reads it.
void ProfileCardMenu::choose(const QString& id) {
    answer_ = id;
    accept();
}

// The anchor serves only to find the window; the card is placed against the window's edges.
// Compact: a 400 wide window at global (100, 50) puts the 280 wide card at x 100 + 400 - 8 - 280 =
// 212 and y 50 + 56 = 106. Otherwise it sits 72 from the left, with its lower edge 10 above the
// window's bottom.
void ProfileCardMenu::place(QWidget* anchor) {
    QWidget* win = anchor->window();
    // Must come before the moves, which use width() and height(); until then the card hasn't been
    // given the size its layout asks for.
    adjustSize();
    const QPoint origin = win->mapToGlobal(QPoint(0, 0));
    if (compact_)
        move(origin + QPoint(win->width() - 8 - width(), 56));
    else
        move(origin + QPoint(72, win->height() - 10 - height()));
}

// ---- Profile editor --------------------------------------------------------------------------------------

ProfileEditDialog::ProfileEditDialog(AppState& state, QWidget* parent)
    : QDialog(parent)
    , state_(state) {
    setObjectName(QStringLiteral("profileEditor"));
    const auto& t = L10n::current();
    setWindowTitle(t.homeEditProfile());
    setAccessibleName(t.homeEditProfile());
    setFixedWidth(340);
    const AppTheme& theme = themeOf(parent);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);
    auto* heading = namedLabel(QStringLiteral("heading"), this);
    heading->setText(t.homeEditProfile());
    setRoleFont(heading, TextRole::titleLarge);
    layout->addWidget(heading);

    // The picture with its camera badge.
    const auto& me = state_.me();
    auto* picture = new QWidget(this);
    // Sized so that picture and badge just fit: the 76 pixel avatar at x 4 ends at 80, and the 26
    // pixel badge at (58, 54) ends at (84, 80), the holder's lower right corner.
    picture->setFixedSize(84, 80);
    avatar_ = new PersonAvatar(state_, me ? me->id : QString(), me ? me->displayName : QString(),
                               me ? me->avatarVersion : 0, 76, false, picture);
    avatar_->move(4, 0);
    // Created after the avatar, so it is stacked above it and gets the clicks where the two
    // overlap.
    changePhoto_ = new QPushButton(picture);
    changePhoto_->setObjectName(QStringLiteral("changePhoto"));
    changePhoto_->setFixedSize(26, 26);
    changePhoto_->setIcon(iconOf(icons::camera, theme.scheme.onPrimary, 14));
    changePhoto_->setIconSize(QSize(14, 14));
    changePhoto_->setToolTip(t.homeChangePhoto());
    changePhoto_->setAccessibleName(t.homeChangePhoto());
    changePhoto_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; border: 2px solid %2; border-radius: 13px; }")
            .arg(theme.scheme.primary.name(), theme.scheme.surface.name()));
    changePhoto_->move(58, 54);
    connect(changePhoto_, &QPushButton::clicked, this,
            [this] { spawn(pickPicture(), QStringLiteral("picture")); });
    layout->addWidget(picture, 0, Qt::AlignHCenter);
    deletePhoto_ = new QPushButton(t.homeDeletePhoto(), this);
    deletePhoto_->setObjectName(QStringLiteral("deletePhoto"));
    deletePhoto_->setFlat(true);
    connect(deletePhoto_, &QPushButton::clicked, this, [this] {
        // The action runs inside a coroutine that may outlast this dialog, so it holds a guarded
        // pointer to the state instead of the dialog itself.
        QPointer<AppState> state(&state_);
        spawn(attemptPicture([state]() -> QCoro::Task<> {
                  if (state)
                      co_await state->deleteMyAvatar();
              }),
              QStringLiteral("picture"));
    });
    layout->addWidget(deletePhoto_, 0, Qt::AlignHCenter);

    // Managed by the groupware: the name and job title as text.
    managedBox_ = new QWidget(this);
    auto* managed = new QVBoxLayout(managedBox_);
    managed->setContentsMargins(0, 0, 0, 0);
    managedName_ = namedLabel(QStringLiteral("managedName"), managedBox_);
    setRoleFont(managedName_, TextRole::titleMedium);
    managedName_->setAlignment(Qt::AlignCenter);
    managedTitle_ = namedLabel(QStringLiteral("managedJobTitle"), managedBox_);
    managedTitle_->setAlignment(Qt::AlignCenter);
    auto* help = namedLabel(QStringLiteral("managedHelp"), managedBox_);
    help->setText(t.homeProfileManagedHelp());
    help->setWordWrap(true);
    help->setAlignment(Qt::AlignCenter);
    setRoleFont(help, TextRole::bodySmall);
    managed->addWidget(managedName_);
    managed->addWidget(managedTitle_);
    managed->addWidget(help);
    layout->addWidget(managedBox_);

    // Otherwise three fields.
    fieldsBox_ = new QWidget(this);
    auto* fields = new QVBoxLayout(fieldsBox_);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(4);
    auto field = [&](const char* name, const QString& label, const QString& value) {
        auto* caption = namedLabel(QString::fromLatin1(name) + QStringLiteral("Label"), fieldsBox_);
        caption->setText(label);
        setRoleFont(caption, TextRole::labelMedium);
        auto* edit = new QLineEdit(value, fieldsBox_);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setAccessibleName(label);
        // Ties the caption to its field, so that a mnemonic in the label moves the focus there and
        // assistive technology can relate the two.
        caption->setBuddy(edit);
        fields->addWidget(caption);
        fields->addWidget(edit);
        fields->addSpacing(6);
        return edit;
    };
    // The fields are filled only here. refresh() leaves them alone on purpose: it runs on every
    // state change, and writing to them there would wipe out what the user is typing.
    name_ = field("name", t.homeName(), me ? me->displayName : QString());
    title_ = field("jobTitle", t.homeJobTitle(), me ? me->jobTitle : QString());
    email_ = field("email", t.homeEmail(), me ? me->email : QString());
    layout->addWidget(fieldsBox_);

    error_ = namedLabel(QStringLiteral("error"), this);
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: %1;").arg(theme.scheme.error.name()));
    layout->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Close and Cancel both reject the dialog; refresh() shows Close for a managed account and
    // Cancel with Save for an editable one.
    close_ = new QPushButton(t.close(), this);
    close_->setObjectName(QStringLiteral("close"));
    cancel_ = new QPushButton(t.cancel(), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    cancel_->setFlat(true);
    save_ = new QPushButton(t.save(), this);
    save_->setObjectName(QStringLiteral("save"));
    save_->setProperty("filled", true);
    // Return in one of the fields triggers Save.
    save_->setDefault(true);
    for (auto* b : {close_, cancel_, save_})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, [this] { spawn(save(), QStringLiteral("profile save")); });

    connect(&state_, &AppState::changed, this, &ProfileEditDialog::refresh);
    // Sets the first visibility and enabled states. It needs every widget above to exist, so it
    // stays behind their creation.
    refresh();
    // For a managed account the name field is hidden and has no use for the focus.
    if (!(me && me->managed))
        name_->setFocus();
}

// Derives everything that can change from the state, busy_ and errorText_. Code that alters one of
// the last two calls this afterwards; otherwise the buttons and the error line would show the old
// situation.
void ProfileEditDialog::refresh() {
    const auto& me = state_.me();
    const bool managed = me && me->managed;
    static_cast<PersonAvatar*>(avatar_)->setPerson(me ? me->id : QString(), me ? me->displayName : QString(),
                                                   me ? me->avatarVersion : 0);
    // Only a picture that counts as the user's own can be deleted, so the button disappears for
    // any other.
    deletePhoto_->setVisible(me && me->avatarIsOwn);
    deletePhoto_->setEnabled(!busy_);
    changePhoto_->setEnabled(!busy_);
    managedBox_->setVisible(managed);
    fieldsBox_->setVisible(!managed);
    managedName_->setText(me ? me->displayName : QString());
    managedTitle_->setText(me ? me->jobTitle : QString());
    managedTitle_->setVisible(me && !me->jobTitle.isEmpty());
    close_->setVisible(managed);
    cancel_->setVisible(!managed);
    save_->setVisible(!managed);
    save_->setEnabled(!busy_);
    error_->setText(errorText_.value_or(QString()));
    error_->setVisible(errorText_.has_value());
}

QCoro::Task<> ProfileEditDialog::save() {
    // Save and the picture actions share busy_, so a second click or an action started during
    // another one ends here without effect.
    if (busy_)
        co_return;
    QPointer<ProfileEditDialog> self(this);
    AppState* state = &state_;
    busy_ = true;
    errorText_.reset();
    refresh();
    try {
        // The three texts are read before the first wait, so later typing doesn't change what is
        // sent. They are temporaries, which is why the task is built here and awaited in the next
        // statement; pickPicture() states the reason.
        QCoro::Task<> saving = state->updateProfile(name_->text(), email_->text(), title_->text());
        co_await std::move(saving);
    } catch (...) {
        if (!self)
            co_return;
        // A failure makes the dialog usable again with the typed values intact, so the user can
        // correct them and retry.
        busy_ = false;
        errorText_ = errorText(std::current_exception(), L10n::current().saveFailed());
        refresh();
        co_return;
    }
    // On success busy_ stays set, which keeps Save disabled while the dialog closes.
    if (self)
        accept();
}

// Lets the user choose a file and then passes the upload to attemptPicture(). busy_ isn't taken
// while the chooser is open; attemptPicture() tests it again, so a choice made while another
// action is running is dropped.
QCoro::Task<> ProfileEditDialog::pickPicture() {
    if (busy_)
        co_return;
    QPointer<ProfileEditDialog> self(this);
    AppState* state = &state_;
    const std::optional<QString> chosen = co_await choosePicture(this);
    // An empty optional means that no picture was chosen, and the dialog stays as it was.
    if (!self || !chosen)
        co_return;
    const QString path = *chosen;
    QPointer<AppState> guard(state);
    // Started in a statement of its own: GCC 12 destroys argument temporaries inside co_await twice.
    std::function<QCoro::Task<>()> action = [guard, path]() -> QCoro::Task<> {
        // Reading happens inside the action so that an exception from it ends up in
        // attemptPicture()'s handler and appears in the dialog, just like a failed upload.
        const QByteArray bytes = readChosenFile(path);
        if (guard) {
            QCoro::Task<> setting = guard->setMyAvatar(QFileInfo(path).fileName(), bytes);
            co_await std::move(setting);
        }
    };
    QCoro::Task<> attempt = attemptPicture(std::move(action));
    co_await std::move(attempt);
}

// Shared frame for setting and deleting the picture: take busy_, run the action, show its error if
// there is one, release busy_. The action is a by-value parameter, so it lives in this coroutine's
// frame and the captures its own coroutine uses stay valid across the waits.
QCoro::Task<> ProfileEditDialog::attemptPicture(std::function<QCoro::Task<>()> action) {
    if (busy_)
        co_return;
    QPointer<ProfileEditDialog> self(this);
    busy_ = true;
    errorText_.reset();
    refresh();
    try {
        co_await action();
    } catch (...) {
        if (self)
            errorText_ = errorText(std::current_exception(), L10n::current().saveFailed());
    }
    if (!self)
        co_return;
    // Reached after success and failure alike. Unlike save(), this leaves the dialog open, so
    // busy_ has to be released in both cases.
    busy_ = false;
    refresh();
}

} // namespace velmora
