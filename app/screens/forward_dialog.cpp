// The forward dialog: the user's conversations filtered by the search text, and people searched on the
// server with outrun answers dropped.

#include "forward_dialog.h"

#include "api.h"
#include "app_error.h"
#include "app_state.h"
#include "app_theme.h"
#include "l10n.h"
#include "screens/screen_kit.h"
#include "spawn.h"

#include <QAbstractButton>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

namespace velmora {

namespace {

// One dense row of a page: the avatar, the name on one line and a smaller second line when there is one.
// The whole row is a button, so it can be reached by keyboard and by assistive tools under its name.
class TargetRow : public QAbstractButton {
public:
    // The row owns all it shows: the avatar is taken over as a child and the labels are created
    // here. The height is 44 pixels for a name alone and 52 with a second line, so it does not
    // depend on the text size.
    TargetRow(QWidget* avatar, const QString& title, const QString& subtitle, QWidget* parent)
        : QAbstractButton(parent) {
        setAccessibleName(title);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        // Only the Tab key gives a row the focus, so a mouse press on one does not take it from
        // the search field.
        setFocusPolicy(Qt::TabFocus);
        setFixedHeight(subtitle.isEmpty() ? 44 : 52);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 4, 8, 4);
        row->setSpacing(12);
        // refreshRooms() and refreshPeople() create the avatar without a parent; from here on it
        // is deleted along with the row.
        avatar->setParent(this);
        // Like the two labels, the avatar lets mouse events through, so a press anywhere on the
        // row reaches the button itself.
        avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(avatar, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto* name = new ElidedLabel(title, this);
        name->setObjectName(QStringLiteral("name"));
        setRoleFont(name, TextRole::bodyLarge);
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        tint(name, themeOf(this).scheme.onSurface);
        texts->addWidget(name);
        if (!subtitle.isEmpty()) {
            auto* sub = new ElidedLabel(subtitle, this);
            sub->setObjectName(QStringLiteral("subtitle"));
            setRoleFont(sub, TextRole::bodySmall);
            sub->setAttribute(Qt::WA_TransparentForMouseEvents);
            tint(sub, themeOf(this).scheme.onSurfaceVariant);
            texts->addWidget(sub);
        }
        row->addLayout(texts, 1);
    }

protected:
    // Only the hover and focus shade; the children draw the content.
    void paintEvent(QPaintEvent*) override {
        if (!underMouse() && !hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor shade = themeOf(this).scheme.onSurface;
        shade.setAlphaF(0.08);
        painter.setPen(Qt::NoPen);
        painter.setBrush(shade);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    // paintEvent() reads underMouse(), so entering and leaving each have to ask for a repaint.
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
};

// A scrolling column of rows on `pages`; rows are added to the returned layout.
QVBoxLayout* addRowsPage(QStackedWidget* pages, const QString& objectName) {
    auto* scroll = new QScrollArea(pages);
    scroll->setObjectName(objectName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* host = new QWidget(scroll);
    // Because the layout is set on `host`, parentWidget() of the returned layout is `host`, which
    // addRow() uses as the parent of new rows.
    auto* rows = new QVBoxLayout(host);
    rows->setContentsMargins(0, 4, 0, 4);
    rows->setSpacing(0);
    // The stretch keeps a short list at the top. It has to stay the last item: addRow() inserts
    // just before it and clearRows() stops when it alone is left.
    rows->addStretch(1);
    scroll->setWidget(host);
    pages->addWidget(scroll);
    return rows;
}

// A centred line of small text on `pages`.
QLabel* addNoticePage(QStackedWidget* pages, const QString& objectName) {
    auto* label = plainLabel(QString(), pages);
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    setRoleFont(label, TextRole::bodySmall);
    pages->addWidget(label);
    return label;
}

// Takes every row out of a rows layout (the closing stretch stays).
void clearRows(QVBoxLayout* rows) {
    while (rows->count() > 1) {
        QLayoutItem* item = rows->takeAt(0);
        // takeAt() hands over the layout item, and deleting the item does not delete its widget,
        // so both are deleted.
        delete item->widget();
        delete item;
    }
}

void addRow(QVBoxLayout* rows, QWidget* avatar, const QString& title, const QString& subtitle,
            const QString& objectName, std::function<void()> onClick) {
    auto* row = new TargetRow(avatar, title, subtitle, rows->parentWidget());
    row->setObjectName(objectName);
    // With the row as context the callback lives no longer than the row, so rebuilding a page also
    // drops its old callbacks.
    QObject::connect(row, &QAbstractButton::clicked, row, std::move(onClick));
    // With two rows and the stretch, count() is 3 and the new row goes in at index 2, after the
    // rows and before the stretch.
    rows->insertWidget(rows->count() - 1, row);
}

} // namespace

ForwardDialog::ForwardDialog(AppState& state, QWidget* parent)
    : QDialog(parent)
    , state_(state)
    , people_(state.api) {
    setObjectName(QStringLiteral("forwardDialog"));
    const AppLocalizations& t = L10n::current();
    QVBoxLayout* layout = dialogFrame(this, t.forwardTitle());

    auto* body = new QWidget(this);
    // A fixed body keeps the dialog the same size whichever tab or page is showing.
    body->setFixedSize(kBodyWidth, kBodyHeight);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    search_ = new QLineEdit(body);
    search_->setObjectName(QStringLiteral("search"));
    search_->setPlaceholderText(t.forwardSearchHint());
    search_->setAccessibleName(t.forwardSearchHint());
    search_->addAction(
        QIcon(iconPixmap(icons::search, themeOf(this).scheme.onSurfaceVariant, 20, devicePixelRatioF())),
        QLineEdit::LeadingPosition);
    column->addWidget(search_);

    tabs_ = new QTabBar(body);
    tabs_->setObjectName(QStringLiteral("tabs"));
    tabs_->setExpanding(true);
    tabs_->setDrawBase(true);
    tabs_->addTab(t.forwardTabRooms());
    tabs_->addTab(t.forwardTabUsers());
    column->addWidget(tabs_);

    pages_ = new QStackedWidget(body);
    roomPages_ = new QStackedWidget(pages_);
    // refreshRooms() picks these pages by index: the rows are 0 and the notice is 1, so the order
    // of adding counts.
    roomRows_ = addRowsPage(roomPages_, QStringLiteral("rooms"));
    noRooms_ = addNoticePage(roomPages_, QStringLiteral("noRooms"));
    pages_->addWidget(roomPages_);

    peoplePages_ = new QStackedWidget(pages_);
    QLabel* errorText = nullptr;
    // refreshPeople() expects progress at 0 and the retry page at 1 here, followed by the rows at
    // 2 and the notice at 3. Adding a page in between shifts those numbers.
    addProgressAndErrorPages(peoplePages_, errorText, retry_);
    errorText->hide(); // the retry button says it all
    retry_->setText(t.forwardLoadFailedRetry());
    peopleRows_ = addRowsPage(peoplePages_, QStringLiteral("people"));
    noPeople_ = addNoticePage(peoplePages_, QStringLiteral("noPeople"));
    pages_->addWidget(peoplePages_);
    column->addWidget(pages_, 1);
    layout->addWidget(body);

    auto* cancel = flatButton(this, QStringLiteral("cancel"), t.cancel());
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    velmora::addActions(layout, {cancel}, false);

    // The tab index is used directly as the page index, so tabs and pages must be added in the
    // same order, conversations first.
    connect(tabs_, &QTabBar::currentChanged, pages_, &QStackedWidget::setCurrentIndex);
    connect(search_, &QLineEdit::textChanged, this, &ForwardDialog::search);
    connect(retry_, &QPushButton::clicked, this,
            [this] { spawn(loadUsers(), QStringLiteral("people search")); });
    // The rooms page follows the conversation list while the dialog is open.
    connect(&state_, &AppState::changed, this, &ForwardDialog::refreshRooms);

    refresh();
    search_->setFocus();
    // The first search (everybody) starts once the dialog is up.
    QTimer::singleShot(0, this, [this] {
        // Typing may already have started a search before this runs; a second one is then not
        // needed. The same goes for a dialog that is no longer visible.
        if (isVisible() && !people_.started())
            spawn(loadUsers(), QStringLiteral("people search"));
    });
}

void ForwardDialog::search(const QString& text) {
    // Set before the two calls below, since shownRooms() and loadUsers() both read query_. The
    // conversations are filtered at once from local state, while the people follow when the server
    // answers.
    query_ = text.trimmed();
    refreshRooms();
    spawn(loadUsers(), QStringLiteral("people search"));
}

QCoro::Task<> ForwardDialog::loadUsers() {
    // The dialog can be destroyed while the search is awaited, so members may be touched
    // afterwards only once this pointer has been checked.
    QPointer<ForwardDialog> self(this);
    loading_ = true;
    loadFailed_ = false;
    // users_ is left as it is, so rows from the previous query stay visible until the new answer
    // replaces them.
    refreshPeople();
    QSet<QString> me;
    if (state_.me())
        me.insert(state_.me()->id);
    const std::optional<PeopleSearch::Answer> answer = co_await people_.find(query_, me);
    // An answer that a newer search has outrun comes back empty. Returning without clearing
    // loading_ is right then, because the newer call still waits and clears it itself.
    if (!self || !self->isVisible() || !answer)
        co_return;
    if (answer->failure)
        qDebug().noquote() << QStringLiteral("people not loaded: ") + exceptionTypeName(answer->failure);
    // The list is replaced after a failure too; the retry page appears only if the list is then
    // empty.
    users_ = answer->people;
    loading_ = false;
    loadFailed_ = bool(answer->failure);
    refreshPeople();
}

QList<ConversationSummary> ForwardDialog::shownRooms() const {
    // Both sides are lowercased, so "ops" finds "DevOps team". An empty query is contained in
    // every title and lists all conversations.
    const QString needle = query_.toLower();
    QList<ConversationSummary> shown;
    for (const ConversationSummary& c : state_.conversations) {
        if (c.title.toLower().contains(needle))
            shown.append(c);
    }
    return shown;
}

void ForwardDialog::refresh() {
    refreshRooms();
    refreshPeople();
}

void ForwardDialog::refreshRooms() {
    // The rows are rebuilt from scratch on each change of the query or of the app state, so
    // nothing may keep a pointer to a row.
    clearRows(roomRows_);
    const QList<ConversationSummary> rooms = shownRooms();
    for (const ConversationSummary& c : rooms) {
        // A conversation that is not a group gets an empty subtitle and with it the lower row.
        const QString subtitle = c.isGroup() ? L10n::current().peopleCount(c.memberCount) : QString();
        addRow(roomRows_, new RoomAvatar(state_, c, kAvatarSize), c.title, subtitle, QStringLiteral("room"),
               [this, id = c.id] {
                   choose(ForwardTarget{id, std::nullopt});
               });
    }
    noRooms_->setText(L10n::current().forwardNoRooms());
    roomPages_->setCurrentIndex(rooms.isEmpty() ? 1 : 0);
}

void ForwardDialog::refreshPeople() {
    clearRows(peopleRows_);
    for (const User& u : users_) {
        addRow(peopleRows_, new PersonAvatar(state_, u.id, u.displayName, u.avatarVersion, kAvatarSize),
               u.displayName, u.jobTitle, QStringLiteral("person"), [this, id = u.id] {
                   choose(ForwardTarget{std::nullopt, id});
               });
    }
    noPeople_->setText(L10n::current().forwardNoUsers());
    // Pages: progress, retry, rows, nobody.
    int page = 3;
    // Rows win over both flags, so a new search does not flash the progress page over people
    // already listed. Page 3 is left for a search that ended without failure and found nobody.
    if (!users_.isEmpty())
        page = 2;
    else if (loading_)
        page = 0;
    else if (loadFailed_)
        page = 1;
    peoplePages_->setCurrentIndex(page);
}

void ForwardDialog::choose(ForwardTarget target) {
    // Stored before accept(), which ends the dialog, so that target() is already filled when the
    // answer is read.
    target_ = std::move(target);
    accept();
}

QCoro::Task<std::optional<ForwardTarget>> showForwardDialog(QWidget* parent, AppState& state) {
    // The lambda returns a copy of target(), so the answer does not refer into the dialog. If no
    // row was chosen, it is still empty.
    QCoro::Task<std::optional<ForwardTarget>> showing = dialogResult<ForwardTarget>(
        new ForwardDialog(state, parent), [](ForwardDialog& d) { return d.target(); },
        OutsideClick::dismisses);
    co_return co_await std::move(showing);
}

} // namespace velmora
