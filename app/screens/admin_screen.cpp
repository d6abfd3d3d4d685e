/*
 * Lets an administrator search, page through and change the accounts, and import them from a CSV
 * file. Every change of the list goes through fetch(), numbered so that an outdated answer is
 * dropped, and refresh() then shows the stack page that fits the members. The row menu, the add
 * button and the import run as coroutines: they ask or send, reload the list, then show any issued
 * passwords in a dialog. Each coroutine holds a guarded pointer to its widget and checks it after
 * a wait before it touches members. The dialogs follow the same pattern for their own requests.
 */
#include "admin_screen.h"

#include "api.h"
#include "app_state.h"
#include "app_theme.h"
#include "icon_views.h"
#include "l10n.h"
#include "remote_log_dialog.h"
#include "save_file.h"
#include "screens/confirm_dialog.h"
#include "screens/debounce.h"
#include "screens/file_dialogs.h"
#include "screens/org_screen.h"
#include "screens/screen_kit.h"
#include "screens/snack_bar_host.h"
#include "spawn.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace velmora {

// The reset is offered for every account. A disabled account adds enable, an enabled one adds
// disable, except for the user's own: there the list is just the reset, so nobody disables
// themselves from this menu. The order is the order of the menu entries.
QList<UserAction> userActions(const User& user, bool isMe) {
    QList<UserAction> actions{UserAction::resetPassword};
    if (user.isDisabled())
        actions << UserAction::enable;
    else if (!isMe)
        actions << UserAction::disable;
    return actions;
}

namespace {

// Children laid out left to right, wrapping to further rows when the width runs out.
class WrapRow : public QWidget {
public:
    WrapRow(int gap, QWidget* parent)
        : QWidget(parent)
        , gap_(gap) {
        // Without the height-for-width flag in the size policy, the enclosing layout would not ask
        // heightForWidth(), and wrapped rows would get the height of a single one.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // The child is only taken in here; its position is set when the row is next resized.
    // updateGeometry() tells the enclosing layout that the hints have changed.
    void add(QWidget* child) {
        child->setParent(this);
        items_ << child;
        updateGeometry();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    // The hint is for a single unwrapped row. Children 100 and 80 wide with a gap of 8 give 188;
    // the gap is left out before the first.
    QSize sizeHint() const override {
        int w = 0, h = 0;
        for (QWidget* item : items_) {
            w += item->sizeHint().width() + (w ? gap_ : 0);
            h = std::max(h, item->sizeHint().height());
        }
        return {w, h};
    }
    // The minimum is the widest child but never more than 120, so one long name cannot force the
    // window wide. The height is what the wrapped rows need at that width.
    QSize minimumSizeHint() const override {
        int w = 0;
        for (QWidget* item : items_)
            w = std::max(w, item->sizeHint().width());
        return {std::min(w, 120), heightForWidth(std::min(w, 120))};
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(width(), true); }

private:
    // Measuring and placing share this one walk, so the reported height matches the layout. With
    // apply false no child moves. Example: width 200, gap 8, children 100, 80 and 60 wide, all 30
    // high. The first two end at 188; the third would end at 256, so it starts a row at y 38, and
    // the result is 68.
    int place(int width, bool apply) const {
        int x = 0, y = 0, line = 0;
        for (QWidget* item : items_) {
            const QSize size = item->sizeHint();
            // The test for x above 0 keeps a child wider than the whole row where it is; it would
            // otherwise leave an empty row above itself.
            if (x > 0 && x + size.width() > width) {
                x = 0;
                y += line + gap_;
                line = 0;
            }
            // A child wider than the row is cut to the row's width, though the running x still
            // uses its full hint, which makes the next child wrap.
            if (apply)
                item->setGeometry(x, y, std::min(size.width(), width), size.height());
            x += size.width() + gap_;
            line = std::max(line, size.height());
        }
        return y + line;
    }
    int gap_;
    QList<QWidget*> items_;
};

// The round avatar of an account: a person, struck through when the account is disabled.
class AccountAvatar : public QWidget {
public:
    AccountAvatar(bool disabled, QWidget* parent)
        : QWidget(parent)
        , disabled_(disabled) {
        setFixedSize(40, 40);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // The colours are looked up at each paint and not stored, so a repaint uses the scheme
        // that holds at that moment.
        const ColorScheme& s = themeOf(this).scheme;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(disabled_ ? s.surfaceContainerHighest : s.primaryContainer);
        p.drawEllipse(rect());
        paintIcon(p, disabled_ ? icons::personOff : icons::person, rect(), 22,
                  disabled_ ? s.onSurfaceVariant : s.onPrimaryContainer);
    }

private:
    bool disabled_;
};

QLabel* tag(const QString& text, const QColor& background, const QColor& foreground, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setObjectName(QStringLiteral("tag"));
    setTextFont(label, 11);
    // HexArgb writes the alpha value into the style sheet too; the plain colour name would drop it
    // and make a translucent colour solid.
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 6px;"
                                        " padding: 1px 6px; }")
                             .arg(background.name(QColor::HexArgb), foreground.name(QColor::HexArgb)));
    return label;
}

QFont monospace(qreal pixelSize) {
    QFont font(QStringLiteral("monospace"));
    // The style hint lets Qt pick another fixed-width font when no family of this name is
    // installed. The size is cut to whole pixels, as setPixelSize takes an int.
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(int(pixelSize));
    return font;
}

// A file chosen for the import that could not be read.
class CsvReadException : public std::runtime_error {
public:
    CsvReadException()
        : std::runtime_error("csv file not readable") {}
};

} // namespace

// ---- AdminScreen
// -------------------------------------------------------------------------------------------

AdminScreen::AdminScreen(AppState& state, QWidget* parent)
    : QWidget(parent)
    , state_(state) {
    const AppLocalizations& t = L10n::current();
    const AppTheme& theme = themeOf(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 0);
    layout->setSpacing(10);

    // The object names given to these buttons are also the keys by which retranslate() finds them,
    // so a renamed button must be renamed there as well.
    auto* actions = new WrapRow(8, this);
    auto* add = iconTextButton(this, QStringLiteral("addAccount"), icons::personAdd, false);
    add->setText(t.adminAddAccount());
    connect(add, &QPushButton::clicked, this, [this] { spawn(create(), QStringLiteral("account create")); });
    actions->add(add);
    importButton_ = iconTextButton(this, QStringLiteral("importCsv"), icons::upload, true);
    importButton_->setText(t.adminImportCsv());
    connect(importButton_, &QPushButton::clicked, this,
            [this] { spawn(importCsv(), QStringLiteral("csv import")); });
    actions->add(importButton_);
    auto* remoteLog = iconTextButton(this, QStringLiteral("remoteLog"), icons::monitor, true);
    remoteLog->setText(t.remoteLogTitle());
    connect(remoteLog, &QPushButton::clicked, this,
            [this] { spawn(showRemoteLog(this, state_), QStringLiteral("remote log")); });
    actions->add(remoteLog);
    layout->addWidget(actions);

    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("search"));
    search_->setPlaceholderText(t.orgSearchHint());
    search_->setAccessibleName(t.orgSearchHint());
    search_->setClearButtonEnabled(true);
    search_->addAction(
        QIcon(iconPixmap(icons::search, theme.scheme.onSurfaceVariant, 20, devicePixelRatioF())),
        QLineEdit::LeadingPosition);
    search_->setStyleSheet(QStringLiteral("QLineEdit { padding: 7px 10px; background: transparent;"
                                          " border: 1px solid %1; border-radius: 10px; }")
                               .arg(theme.scheme.outlineVariant.name()));
    connect(search_, &QLineEdit::textChanged, this, &AdminScreen::onSearch);
    layout->addWidget(search_);

    importingBox_ = new QWidget(this);
    importingBox_->setObjectName(QStringLiteral("importingBox"));
    auto* importing = new QVBoxLayout(importingBox_);
    importing->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QProgressBar(importingBox_);
    // A range from 0 to 0 makes the bar run without a value, as the progress of the import is not
    // known.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(3);
    importing->addWidget(bar);
    auto* note = plainLabel(t.adminCsvImporting(), importingBox_);
    note->setObjectName(QStringLiteral("importingText"));
    note->setWordWrap(true);
    setRoleFont(note, TextRole::bodySmall);
    importing->addWidget(note);
    importingBox_->hide();
    layout->addWidget(importingBox_);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(
        QStringLiteral("background: %1; border: none;").arg(theme.scheme.outlineVariant.name()));
    layout->addWidget(divider);

    // refresh() picks the pages by number, so the order in which they are added here matters:
    // progress 0, error 1, empty 2, list 3.
    stack_ = new QStackedWidget(this);
    // addProgressAndErrorPages fills in this pointer and errorText_; the button can be connected
    // only after that call.
    QPushButton* retry = nullptr;
    addProgressAndErrorPages(stack_, errorText_, retry);
    connect(retry, &QPushButton::clicked, this, [this] { spawn(reload(), QStringLiteral("accounts load")); });

    auto* emptyPage = new QWidget(stack_);
    auto* emptyLayout = new QVBoxLayout(emptyPage);
    empty_ = plainLabel(t.orgNoResults(), emptyPage);
    empty_->setObjectName(QStringLiteral("empty"));
    emptyLayout->addWidget(empty_, 0, Qt::AlignCenter);
    stack_->addWidget(emptyPage);

    scroll_ = new QScrollArea(stack_);
    scroll_->setObjectName(QStringLiteral("accounts"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stack_->addWidget(scroll_);
    layout->addWidget(stack_, 1);

    // These two are what the screen was built with. onStateChanged() compares against them, so
    // they must be set before the state's signal is connected.
    language_ = L10n::language();
    meId_ = state_.me() ? state_.me()->id : QString();
    connect(&state_, &AppState::changed, this, &AdminScreen::onStateChanged);
    refresh();
    spawn(reload(), QStringLiteral("accounts load"));
}

void AdminScreen::onStateChanged() {
    // A signed-out state counts as an empty id, so signing out is a change like any other.
    const QString me = state_.me() ? state_.me()->id : QString();
    // The state signals many changes that do not concern this screen. Only the language and the
    // user's own id alter what is shown; rebuilding all rows for anything else would be wasted
    // work.
    if (language_ == L10n::language() && meId_ == me)
        return;
    meId_ = me;
    if (language_ != L10n::language()) {
        language_ = L10n::language();
        retranslate();
    }
    // The rows take their texts, and the choice of menu entries for the user's own account, when
    // they are built. Rebuilding them brings both up to date.
    refresh();
}

void AdminScreen::retranslate() {
    const AppLocalizations& t = L10n::current();
    // A label of the given name is looked for first, then a button; a name that matches neither is
    // passed over without notice. The account rows and the button for more are not handled here,
    // as refresh() builds them anew.
    auto set = [this](const char* name, const QString& text) {
        if (auto* label = findChild<QLabel*>(QString::fromLatin1(name)))
            label->setText(text);
        else if (auto* button = findChild<QAbstractButton*>(QString::fromLatin1(name)))
            button->setText(text);
    };
    set("addAccount", t.adminAddAccount());
    set("importCsv", t.adminImportCsv());
    set("remoteLog", t.remoteLogTitle());
    set("retry", t.retry());
    set("empty", t.orgNoResults());
    set("importingText", t.adminCsvImporting());
    search_->setPlaceholderText(t.orgSearchHint());
    search_->setAccessibleName(t.orgSearchHint());
}

AdminScreen::~AdminScreen() {
    // The waiting search holds a plain pointer to this screen and must not fire after it is gone.
    searchTimer_.cancel();
}

void AdminScreen::onSearch(const QString& text) {
    // query_ changes only when the delay has passed. Until then loadMore() still asks with the
    // query that the shown list came from. The text is trimmed, so " kim " searches for "kim".
    searchTimer_ = Scheduler::current().singleShot(Debounce::kListSearch, [this, text] {
        query_ = text.trimmed();
        spawn(reload(), QStringLiteral("accounts load"));
    });
}

QCoro::Task<> AdminScreen::reload() {
    // users_ is left alone, so rows already loaded stay visible until the answer replaces them.
    // loadingMore_ is cleared because fetch() takes a new number, which outdates a page still on
    // its way.
    loading_ = true;
    loadingMore_ = false;
    error_.reset();
    refresh();
    co_await fetch(0);
}

void AdminScreen::loadMore() {
    // One page at a time; a reload under way replaces the list anyway.
    if (loading_ || loadingMore_ || !hasMore_)
        return;
    // Set before the task starts, so a second click while the page is loading is turned away by
    // the test above. The next offset is the number of rows held: with 50 loaded, the request
    // begins at 50.
    loadingMore_ = true;
    spawn(fetch(users_.size()), QStringLiteral("accounts load"));
}

QCoro::Task<> AdminScreen::fetch(qint64 offset) {
    QPointer<AdminScreen> self(this);
    // Taking a number outdates every earlier request at once. Of two answers that arrive in the
    // wrong order, only the one to the later request is used.
    const quint64 mine = pages_.next();
    UsersQuery query;
    query.query = query_;
    // Disabled accounts are asked for as well; without them there would be no row from which to
    // enable one again.
    query.includeDisabled = true;
    query.offset = offset;
    query.limit = kPageSize;
    try {
        // The call and the wait are separate statements for the reason given in save_file.cpp;
        // keep them apart here and in the other coroutines.
        QCoro::Task<QList<User>> asking = state_.api.users(query);
        QList<User> page = co_await std::move(asking);
        // An answer outrun by a reload (a search, a change) is dropped: it would show an older list or
        // append a page to a list it does not follow.
        if (!self || !pages_.isCurrent(mine))
            co_return;
        // A full page is taken to mean that more may follow. If the page size were 50 and there
        // were 100 accounts, the second page would still offer more and a third, empty one would
        // end it. The size must be read before the page is moved away below.
        hasMore_ = page.size() == kPageSize;
        if (offset == 0)
            users_ = std::move(page);
        else
            users_ += page;
    } catch (...) {
        // A failure of an outdated request is dropped like its answer, so it cannot put an error
        // over the newer request.
        if (!self || !pages_.isCurrent(mine))
            co_return;
        error_ = errorText(std::current_exception(), L10n::current().loadFailed());
    }
    // Only the current request gets this far. A dropped one returns earlier and leaves the flags
    // alone, as they belong to the request that replaced it.
    loading_ = false;
    loadingMore_ = false;
    refresh();
}

void AdminScreen::refresh() {
    importButton_->setEnabled(!importing_);
    importingBox_->setVisible(importing_);
    // Loaded rows come first: the other three pages appear only while there are none. Among those,
    // loading goes before the error, and a list that is empty without either means that nothing
    // was found.
    if (users_.isEmpty()) {
        if (loading_) {
            stack_->setCurrentIndex(0);
        } else if (error_) {
            errorText_->setText(*error_);
            stack_->setCurrentIndex(1);
        } else {
            stack_->setCurrentIndex(2);
        }
        return;
    }
    buildList();
    stack_->setCurrentIndex(3);
}

void AdminScreen::buildList() {
    // Read before the list is swapped, because a new widget starts at the top and a reload after a
    // small change would lose the reader's place.
    const int scrollAt = scroll_->verticalScrollBar()->value();
    const QString me = state_.me() ? state_.me()->id : QString();
    auto* host = new QWidget;
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 4, 0, 8);
    column->setSpacing(0);
    for (const User& user : std::as_const(users_))
        column->addWidget(userRow(user, user.id == me));
    // The button is part of the rebuilt list, so it disappears by itself once a page comes back
    // short.
    if (hasMore_) {
        auto* more = makeTextButton(host, QStringLiteral("more"));
        more->setText(L10n::current().mediaMore());
        connect(more, &QPushButton::clicked, this, &AdminScreen::loadMore);
        column->addWidget(more, 0, Qt::AlignHCenter);
    }
    // The scroll area stretches its widget to the full height; the stretch takes up that space, so
    // a few rows stay together at the top.
    column->addStretch();
    // The old rows go once the event that rebuilt them is over: a row may be the sender of it.
    if (QWidget* old = scroll_->takeWidget())
        old->deleteLater();
    // setWidget() deletes a widget that is still in the area at once, which is why the old one is
    // taken out first. The area owns the new one from here on.
    scroll_->setWidget(host);
    scroll_->verticalScrollBar()->setValue(scrollAt);
}

// The row is made without a parent and gets one when buildList() adds it to the column. Everything
// in it is a snapshot of the user passed in; a change shows only after the next rebuild.
QWidget* AdminScreen::userRow(const User& user, bool isMe) {
    const AppLocalizations& t = L10n::current();
    const ColorScheme& s = themeOf(this).scheme;
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("account:") + user.id);
    row->setAccessibleName(user.displayName);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(4, 8, 0, 8);
    line->setSpacing(12);
    line->addWidget(new AccountAvatar(user.isDisabled(), row), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // A wrapping row, so the tags move below a long name instead of being pushed out of view.
    auto* title = new WrapRow(6, row);
    auto* name = plainLabel(user.displayName, title);
    name->setObjectName(QStringLiteral("name"));
    setRoleFont(name, TextRole::bodyLarge);
    title->add(name);
    if (user.isAdmin())
        title->add(tag(t.adminTagAdmin(), s.primaryContainer, s.onPrimaryContainer, title));
    if (user.isDisabled())
        title->add(tag(t.adminTagDisabled(), s.errorContainer, s.onErrorContainer, title));
    if (user.mustChangePassword)
        title->add(tag(t.adminTagMustChangePassword(), s.surfaceContainerHighest, s.onSurfaceVariant, title));
    texts->addWidget(title);
    // The job title is added only when there is one: "kim" with the title "Designer" reads "kim ·
    // Designer", and without it just "kim".
    QString subtitle = user.loginId;
    if (!user.jobTitle.isEmpty())
        subtitle += QStringLiteral(" · ") + user.jobTitle;
    auto* sub = new ElidedLabel(subtitle, row);
    sub->setObjectName(QStringLiteral("subtitle"));
    setRoleFont(sub, TextRole::bodySmall);
    tint(sub, s.onSurfaceVariant);
    texts->addWidget(sub);
    line->addLayout(texts, 1);
    auto* menu = new QToolButton(row);
    menu->setObjectName(QStringLiteral("manage"));
    menu->setToolTip(t.adminManageAccount());
    menu->setAccessibleName(t.adminManageAccount());
    menu->setIcon(QIcon(iconPixmap(icons::more, s.onSurfaceVariant, 20, devicePixelRatioF())));
    menu->setIconSize(QSize(20, 20));
    menu->setFixedSize(36, 36);
    // The user is copied into the handler, as users_ may be replaced while the row or its menu is
    // still in use.
    connect(menu, &QToolButton::clicked, this,
            [this, menu, user, isMe] { spawn(openMenu(menu, user, isMe), QStringLiteral("account menu")); });
    line->addWidget(menu, 0, Qt::AlignVCenter);
    return row;
}

// The user is taken by value because the coroutine goes on after the click handler has returned
// and possibly after the row is gone.
QCoro::Task<> AdminScreen::openMenu(QWidget* anchor, User user, bool isMe) {
    const AppLocalizations& t = L10n::current();
    QList<std::optional<IconMenuEntry>> entries;
    // Each entry carries its action as a number. The menu hands that number back, and the switch
    // after the wait turns it into the action again.
    for (UserAction action : userActions(user, isMe)) {
        switch (action) {
        case UserAction::resetPassword:
            entries << iconMenuItem(int(action), icons::key, t.adminResetPassword());
            break;
        case UserAction::disable:
            entries << iconMenuItem(int(action), icons::personOff, t.adminDisable());
            break;
        case UserAction::enable:
            entries << iconMenuItem(int(action), icons::person, t.adminEnable());
            break;
        }
    }
    QPointer<AdminScreen> self(this);
    // The place just under the button is worked out before the wait. A reload meanwhile can delete
    // the row, so the anchor must not be used after it.
    const QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height()));
    QCoro::Task<std::optional<QVariant>> showing = showIconMenu(this, at, entries);
    const std::optional<QVariant> chosen = co_await std::move(showing);
    // No choice means the menu was closed without one, and nothing happens.
    if (!self || !chosen)
        co_return;
    switch (UserAction(chosen->toInt())) {
    case UserAction::resetPassword:
        co_await resetPassword(user);
        break;
    case UserAction::disable:
        co_await setDisabled(user, true);
        break;
    case UserAction::enable:
        co_await setDisabled(user, false);
        break;
    }
}

void AdminScreen::showMessage(const QString& text) {
    SnackBarHost::show(this, text);
}

QCoro::Task<> AdminScreen::resetPassword(User user) {
    QPointer<AdminScreen> self(this);
    // This reference serves only the question. After the waits the texts are fetched anew, so they
    // come in the language in force by then.
    const AppLocalizations& t = L10n::current();
    QCoro::Task<bool> asking =
        confirm(this, t.adminResetPassword(), t.adminResetPasswordBody(user.displayName, user.loginId),
                t.settingsResetConfirm());
    const bool yes = co_await std::move(asking);
    // Nothing has been sent up to here; a refusal leaves the account as it is.
    if (!yes || !self)
        co_return;
    try {
        QCoro::Task<IssuedPassword> resetting = state_.api.resetPassword(user.id);
        const IssuedPassword issued = co_await std::move(resetting);
        if (!self)
            co_return;
        // fetch() keeps a failed load to itself, so a reload that fails does not stop the new
        // password from being shown below. That matters, because the old password has already been
        // replaced.
        co_await reload();
        if (!self)
            co_return;
        QCoro::Task<> showing = showIssued(L10n::current().adminPasswordReset(), issued);
        co_await std::move(showing);
    } catch (...) {
        if (self)
            showMessage(errorText(std::current_exception(), L10n::current().adminResetFailed()));
    }
}

QCoro::Task<> AdminScreen::setDisabled(User user, bool disabled) {
    QPointer<AdminScreen> self(this);
    const AppLocalizations& t = L10n::current();
    // One method serves both directions; only the wording of the question and the flag sent
    // differ. The switch in openMenu() passes true for disable and false for enable.
    QCoro::Task<bool> asking =
        disabled ? confirm(this, t.adminDisableTitle(), t.adminDisableBody(user.displayName, user.loginId),
                           t.adminDisable())
                 : confirm(this, t.adminEnableTitle(), t.adminEnableBody(user.displayName, user.loginId),
                           t.adminEnable());
    const bool yes = co_await std::move(asking);
    if (!yes || !self)
        co_return;
    try {
        // The returned user is not used. The reload brings the changed account with its tag, its
        // menu and its place in the list.
        QCoro::Task<User> changing = state_.api.setUserDisabled(user.id, disabled);
        co_await std::move(changing);
        if (!self)
            co_return;
        co_await reload();
    } catch (...) {
        if (self)
            showMessage(errorText(std::current_exception(), L10n::current().adminChangeFailed()));
    }
}

QCoro::Task<> AdminScreen::create() {
    QPointer<AdminScreen> self(this);
    // submit() stores the issued password before it accepts the dialog, so value() has something
    // to return for an accepted one. A cancelled dialog yields nothing, and the list is not
    // reloaded.
    QCoro::Task<std::optional<IssuedPassword>> adding = dialogResult<IssuedPassword>(
        new NewUserDialog(state_, this), [](NewUserDialog& d) { return d.issued().value(); },
        OutsideClick::dismisses);
    const std::optional<IssuedPassword> issued = co_await std::move(adding);
    if (!issued || !self)
        co_return;
    // The list is brought up to date first, so the new account can already be among the rows
    // behind the password dialog.
    co_await reload();
    if (!self)
        co_return;
    QCoro::Task<> showing = showIssued(L10n::current().adminAccountCreated(), *issued);
    co_await std::move(showing);
}

QCoro::Task<> AdminScreen::showIssued(QString title, IssuedPassword issued) {
    // The true is only there because dialogResult needs a value; it is dropped. What counts is
    // that the wait lasts until the dialog is closed.
    QCoro::Task<std::optional<bool>> showing =
        dialogResult<bool>(new TemporaryPasswordDialog(title, issued, this), [](QDialog&) { return true; });
    co_await std::move(showing);
}

QCoro::Task<> AdminScreen::importCsv() {
    QPointer<AdminScreen> self(this);
    OpenDialogOptions options;
    options.parent = this;
    options.nameFilters = {QStringLiteral("CSV (*.csv)")};
    QCoro::Task<QStringList> choosing = fileDialogs().openFiles(options);
    const QStringList chosen = co_await std::move(choosing);
    // An empty list means the file dialog was cancelled. This comes before importing_ is set, so
    // there is nothing to undo.
    if (!self || chosen.isEmpty())
        co_return;
    // From here to the end the import button is disabled and the progress bar shown, also while
    // the result dialog is open. A second import cannot start in between.
    importing_ = true;
    refresh();
    try {
        // Only the first chosen file is imported. It is read into memory whole and closed before
        // the upload begins; a file that will not open is thrown as an exception, so it ends in
        // the same message path as a failed upload.
        QFile file(chosen.first());
        if (!file.open(QIODevice::ReadOnly))
            throw CsvReadException();
        const QByteArray bytes = file.readAll();
        file.close();
        QCoro::Task<CsvImportResult> sending = state_.api.importCsv(bytes);
        const CsvImportResult result = co_await std::move(sending);
        if (!self)
            co_return;
        // Reloaded before the result is shown, as the import may have both added and changed
        // accounts.
        co_await reload();
        if (!self)
            co_return;
        QCoro::Task<std::optional<bool>> showing =
            dialogResult<bool>(new CsvResultDialog(result, this), [](QDialog&) { return true; });
        co_await std::move(showing);
    } catch (...) {
        if (self)
            showMessage(errorText(std::current_exception(), L10n::current().adminCsvFailed()));
    }
    if (!self)
        co_return;
    // Success and failure both arrive here. The returns inside the try are taken only when the
    // screen is gone, so a living screen gets its button back.
    importing_ = false;
    refresh();
}

// ---- NewUserDialog
// -----------------------------------------------------------------------------------------

NewUserDialog::NewUserDialog(AppState& state, QWidget* parent)
    : QDialog(parent)
    , state_(state) {
    const AppLocalizations& t = L10n::current();
    auto* layout = dialogFrame(this, t.adminAddAccount());
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    body->setFixedWidth(360);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // Makes a labelled line edit, appends it to the column and returns it. The calls below
    // therefore set the order of the fields. It captures by reference, which is fine only because
    // it is not used after the constructor.
    auto field = [&](const QString& name, const QString& label) {
        auto* edit = new QLineEdit(body);
        edit->setObjectName(name);
        auto* labeled = new Labeled(edit, body);
        labeled->setLabel(label);
        column->addWidget(labeled);
        return edit;
    };
    loginId_ = field(QStringLiteral("loginId"), t.adminLoginIdRequired());
    name_ = field(QStringLiteral("name"), t.adminNameRequired());
    email_ = field(QStringLiteral("email"), t.homeEmail());
    // This only advises input methods which characters to offer; it does not check what is typed.
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    jobTitle_ = field(QStringLiteral("jobTitle"), t.adminJobTitle());
    // The entry for no department has an empty id. The handler turns that into an empty optional,
    // so the request carries no department instead of an empty one.
    department_ = new SmallDropdown(
        QString(), {},
        [this](const QVariant& v) {
            const QString id = v.toString();
            departmentId_ = id.isEmpty() ? std::nullopt : std::optional(id);
        },
        true);
    department_->setObjectName(QStringLiteral("department"));
    department_->comboBox()->setAccessibleName(t.orgDepartment());
    auto* departmentLabeled = new Labeled(department_, body);
    departmentLabeled->setLabel(t.orgDepartment());
    departmentBox_ = departmentLabeled;
    // Hidden until loadDepartments() has something to offer.
    departmentBox_->hide();
    column->addWidget(departmentBox_);
    admin_ = new QCheckBox(t.adminAdminRights(), body);
    admin_->setObjectName(QStringLiteral("admin"));
    column->addWidget(admin_);
    errorLine_ = new ErrorLine(body);
    column->addWidget(errorLine_);
    column->addStretch();
    scroll->setWidget(body);
    scroll->setMinimumWidth(370);
    layout->addWidget(scroll, 1);

    cancelButton_ = flatButton(this, QStringLiteral("cancel"), t.cancel());
    createButton_ = new QPushButton(t.chatRoomNameStart(), this);
    createButton_->setObjectName(QStringLiteral("create"));
    // Push buttons in a QDialog are auto-default unless told otherwise, which lets Enter press
    // them from a field; this turns it off for the create button.
    createButton_->setAutoDefault(false);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(createButton_, &QPushButton::clicked, this,
            [this] { spawn(submit(), QStringLiteral("account create")); });
    velmora::addActions(layout, {cancelButton_, createButton_}, false);
    resize(420, 520);
    loginId_->setFocus();
    refresh();
    // Loaded in the background, so the form can be filled in and even sent before the departments
    // arrive.
    spawn(loadDepartments(), QStringLiteral("departments load"));
}

QList<std::pair<QString, QString>> NewUserDialog::departmentChoices() const {
    QList<std::pair<QString, QString>> choices;
    for (const Department& d : departments_)
        choices.append({d.id, departmentNamePath(departments_, d.id)});
    // Sorted by the full path and not by id. The comparison is by character code, so "Zoo" comes
    // before "apple"; departments with equal paths keep the order they were received in.
    std::stable_sort(choices.begin(), choices.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    return choices;
}

QCoro::Task<> NewUserDialog::loadDepartments() {
    QPointer<NewUserDialog> self(this);
    try {
        QCoro::Task<QList<Department>> asking = state_.api.departments();
        QList<Department> departments = co_await std::move(asking);
        if (!self)
            co_return;
        // Stored before departmentChoices() is called, since that builds the paths from the
        // member.
        departments_ = std::move(departments);
        // The first entry, with an empty id, stands for no department and stays above the sorted
        // ones.
        QList<SmallDropdown::Item> items{{QString(), L10n::current().none()}};
        for (const auto& [id, path] : departmentChoices())
            items.append({id, path});
        department_->setItems(items);
        // Shows the current choice in the new list; with none made, the empty id selects the first
        // entry.
        department_->setValue(departmentId_.value_or(QString()));
        departmentBox_->setVisible(!departments_.isEmpty());
    } catch (...) {
        // Without departments the form simply offers no choice.
    }
}

void NewUserDialog::refresh() {
    createButton_->setEnabled(!busy_);
    // The account's one-time password comes only with the server's answer: the dialog stays until then.
    cancelButton_->setEnabled(!busy_);
    holdOpen(this, busy_);
    static_cast<ErrorLine*>(errorLine_)->setError(error_);
}

QCoro::Task<> NewUserDialog::submit() {
    QPointer<NewUserDialog> self(this);
    // Set before the request goes out: refresh() then disables the button, so a double click
    // cannot create two accounts.
    busy_ = true;
    error_.reset();
    refresh();
    NewUser user;
    // The fields are read before the wait, and spaces around them are dropped: " kim " is sent as
    // "kim". Whether a required field is filled in is not tested here; a refusal by the server
    // ends in the error line.
    user.loginId = loginId_->text().trimmed();
    user.displayName = name_->text().trimmed();
    user.email = email_->text().trimmed();
    user.jobTitle = jobTitle_->text().trimmed();
    user.departmentId = departmentId_;
    user.administrator = admin_->isChecked();
    try {
        QCoro::Task<IssuedPassword> creating = state_.api.createUser(user);
        IssuedPassword issued = co_await std::move(creating);
        if (!self)
            co_return;
        // The order matters: create() reads issued_ once the dialog has been accepted.
        issued_ = std::move(issued);
        accept();
    } catch (...) {
        if (!self)
            co_return;
        // The dialog stays open with everything that was typed, so the user can correct it and
        // send again.
        busy_ = false;
        error_ = errorText(std::current_exception(), L10n::current().orgCreateFailed());
        refresh();
    }
}

// ---- TemporaryPasswordDialog
// -------------------------------------------------------------------------------

TemporaryPasswordDialog::TemporaryPasswordDialog(QString title, IssuedPassword issued, QWidget* parent)
    : QDialog(parent) {
    const AppLocalizations& t = L10n::current();
    auto* layout = dialogFrame(this, title);
    auto* body = new QWidget(this);
    body->setFixedWidth(360);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* notice = plainLabel(t.adminTempPasswordNotice(), body);
    notice->setWordWrap(true);
    column->addWidget(notice);
    column->addSpacing(16);
    auto* login = plainLabel(t.adminLoginIdLine(issued.loginId), body);
    login->setObjectName(QStringLiteral("loginId"));
    column->addWidget(login);
    column->addSpacing(4);
    auto* line = new QHBoxLayout;
    auto* password = plainLabel(issued.temporaryPassword, body);
    password->setObjectName(QStringLiteral("password"));
    // A fixed-width font sets the characters apart evenly. Labels do not allow selection by
    // default, so the mouse flag below is needed to copy the password by hand.
    password->setFont(monospace(16));
    password->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->addWidget(password, 1);
    auto* copy = new QToolButton(body);
    copy->setObjectName(QStringLiteral("copy"));
    copy->setToolTip(t.copy());
    copy->setAccessibleName(t.copy());
    copy->setIcon(
        QIcon(iconPixmap(icons::copy, themeOf(this).scheme.onSurfaceVariant, 20, devicePixelRatioF())));
    copy->setIconSize(QSize(20, 20));
    copy->setFixedSize(36, 36);
    // The handler needs a copy of its own: the constructor's argument is gone by the time the
    // button is clicked.
    const QString secret = issued.temporaryPassword;
    connect(copy, &QToolButton::clicked, this, [secret] { QGuiApplication::clipboard()->setText(secret); });
    line->addWidget(copy);
    column->addLayout(line);
    layout->addWidget(body);
    auto* ok = new QPushButton(t.ok(), this);
    ok->setObjectName(QStringLiteral("ok"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    velmora::addActions(layout, {ok});
}

// ---- CsvResultDialog
// ---------------------------------------------------------------------------------------

QByteArray CsvResultDialog::passwordsCsv(const QList<IssuedPassword>& created) {
    // Login ids come from imported files: a field that would break the columns is quoted, any other is
    // written as it stands.
    auto field = [](const QString& value) {
        // A comma, a quote or a line break would be read as the end of a field or a row. So kim
        // stays kim, while a,b becomes "a,b".
        if (!value.contains(u',') && !value.contains(u'"') && !value.contains(u'\n') &&
            !value.contains(u'\r'))
            return value;
        QString quoted = value;
        // Quotes inside the value are doubled before the outer ones are added; the other way round
        // the outer ones would be doubled too. The value a"b becomes "a""b".
        quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        return QStringLiteral("\"") + quoted + QStringLiteral("\"");
    };
    // The text opens with a byte order mark, by which spreadsheet programs recognise UTF-8 and
    // show letters outside ASCII correctly. Rows end in CR LF, the usual line end of CSV.
    QString text = QStringLiteral("\uFEFFlogin_id,temporary_password\r\n");
    for (const IssuedPassword& p : created)
        text += field(p.loginId) + u',' + field(p.temporaryPassword) + QStringLiteral("\r\n");
    return text.toUtf8();
}

CsvResultDialog::CsvResultDialog(CsvImportResult result, QWidget* parent)
    : QDialog(parent)
    , result_(std::move(result)) {
    const AppLocalizations& t = L10n::current();
    // Only new accounts come with a password. An import that merely updated accounts shows the
    // summary and the close button, without the list and without saving.
    const bool created = !result_.created.isEmpty();
    auto* layout = dialogFrame(this, t.adminCsvDone());
    auto* body = new QWidget(this);
    body->setFixedWidth(420);
    // The fixed height gives the scrolling list its room; without a list the body takes the height
    // of its contents.
    if (created)
        body->setFixedHeight(360);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* summary = plainLabel(t.adminCsvSummary(result_.created.size(), result_.updated), body);
    summary->setObjectName(QStringLiteral("summary"));
    column->addWidget(summary);
    if (created) {
        column->addSpacing(8);
        auto* notice = plainLabel(t.adminCsvPasswordNotice(), body);
        notice->setWordWrap(true);
        column->addWidget(notice);
        column->addSpacing(8);
        auto* scroll = new QScrollArea(body);
        scroll->setObjectName(QStringLiteral("passwords"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* host = new QWidget;
        auto* lines = new QVBoxLayout(host);
        lines->setContentsMargins(0, 0, 0, 0);
        // as_const keeps the loop from detaching the list, which would copy it if its data were
        // shared.
        for (const IssuedPassword& p : std::as_const(result_.created)) {
            auto* line = plainLabel(p.loginId + QStringLiteral("  ") + p.temporaryPassword, host);
            line->setFont(monospace(13));
            // Selectable like the single password above, so one line can be copied without saving
            // the file.
            line->setTextInteractionFlags(Qt::TextSelectableByMouse);
            lines->addWidget(line);
        }
        lines->addStretch();
        scroll->setWidget(host);
        column->addWidget(scroll, 1);
    }
    errorLine_ = new ErrorLine(body);
    column->addWidget(errorLine_);
    layout->addWidget(body);

    QList<QPushButton*> actions;
    // The save button is made only when there are passwords to save, which is why refresh() tests
    // for it before setting its text.
    if (created) {
        saveButton_ = iconTextButton(this, QStringLiteral("save"), icons::save, true);
        actions << saveButton_;
        connect(saveButton_, &QPushButton::clicked, this,
                [this] { spawn(save(), QStringLiteral("passwords save")); });
    }
    auto* close = new QPushButton(t.close(), this);
    close->setObjectName(QStringLiteral("close"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    actions << close;
    velmora::addActions(layout, actions);
    // The save button has had no text until now; refresh() gives it the one that fits saved_.
    refresh();
}

void CsvResultDialog::refresh() {
    if (saveButton_)
        saveButton_->setText(saved_ ? L10n::current().adminSaveAgain() : L10n::current().adminSaveToFile());
    static_cast<ErrorLine*>(errorLine_)->setError(error_);
}

QCoro::Task<> CsvResultDialog::save() {
    QPointer<CsvResultDialog> self(this);
    try {
        // The file's contents are built afresh from result_ at each click, so the same passwords
        // can be saved as often as wanted while the dialog is open.
        QCoro::Task<bool> saving =
            saveDownloadedFile(L10n::current().adminPasswordsFileName(), passwordsCsv(result_.created));
        const bool written = co_await std::move(saving);
        // false means the user cancelled the save dialog. Nothing was written, so the button keeps
        // its text.
        if (!self || !written)
            co_return;
        saved_ = true;
    } catch (...) {
        if (!self)
            co_return;
        error_ = L10n::current().adminSaveFailedRetry();
    }
    refresh();
}

} // namespace velmora
