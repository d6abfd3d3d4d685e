// The conversation's members panel, its room actions and its settings drawer.

#include "screens/chat_screen_room.h"

#include "app_error.h"
#include "app_icons.h"
#include "app_state.h"
#include "app_theme.h"
#include "chat_screen.h"
#include "l10n.h"
#include "screens/chat_screen_parts.h"
#include "screens/chat_settings.h"
#include "screens/confirm_dialog.h"
#include "screens/org_screen.h"
#include "screens/profile_dialog.h"
#include "screens/screen_kit.h"
#include "screens/snack_bar_host.h"
#include "spawn.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace velmora {

namespace {

// Counted in graphemes, not in QChars, since it is passed to leadingGraphemes.
constexpr int kSuggestedNameLength = 50;

// Inviting is offered where the header offers the member list: in a group, or when someone else is a member.
bool offersInvite(const AppState& state, const QString& conversationId) {
    // A group qualifies at once, even before its members are known. Otherwise the member list
    // decides, and a conversation where the user is the only member is refused.
    for (const ConversationSummary& c : state.conversations) {
        if (c.id == conversationId && c.isGroup())
            return true;
    }
    const QString myId = state.me() ? state.me()->id : QString();
    for (const Member& m : state.membersOf(conversationId)) {
        if (m.userId != myId)
            return true;
    }
    return false;
}

// The user owns the conversation when the member list marks the user's own entry.
bool ownsRoom(const AppState& state, const QString& conversationId) {
    // Without a known user, or while the user's own entry is missing from the member list, the
    // answer is no, and the member rows then get no manage button.
    if (!state.me())
        return false;
    for (const Member& m : state.membersOf(conversationId)) {
        if (m.userId == state.me()->id)
            return m.isOwner;
    }
    return false;
}

QLabel* plainText(const QString& text, TextRole role, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // QLabel guesses the format by default and would render text that looks like markup; plain
    // text is shown as it stands.
    label->setTextFormat(Qt::PlainText);
    setRoleFont(label, role);
    return label;
}

void colour(QWidget* widget, const QColor& color) {
    // palette() returns a copy, so the changed one has to be set again to take effect.
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    widget->setPalette(pal);
}

// One member: a clickable row whose children pass their clicks on to it.
class MemberRow : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    void paintEvent(QPaintEvent*) override {
        // Only the hover tint is painted here; the child widgets draw the contents. The tint
        // depends on underMouse, so the enter and leave handlers below ask for a repaint.
        if (!underMouse())
            return;
        QPainter p(this);
        p.fillRect(rect(), themeOf(this).hoverColor);
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
};

// The settings panel in a drawer over the whole screen: a scrim that closes it and the panel at the trailing
// edge, sliding in.
class SettingsDrawer : public QWidget {
public:
    explicit SettingsDrawer(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("settingsDrawer"));
        // The drawer is in no layout, so it follows the parent's size by watching its resize
        // events.
        parent->installEventFilter(this);
        // open() gives the drawer the focus, so that Escape reaches keyPressEvent before anything
        // in the panel has been clicked.
        setFocusPolicy(Qt::StrongFocus);
        setGeometry(parent->rect());
    }
    void open(ChatSettingsPanel* panel) {
        panel_ = panel;
        // The panel gets its final size before the slide, which animates only its position.
        panel_->setGeometry(panelRect());
        show();
        raise();
        setFocus();
        auto* slide = new QPropertyAnimation(panel_, "pos", this);
        slide->setDuration(200);
        slide->setEasingCurve(QEasingCurve::OutCubic);
        const QPoint end = panelRect().topLeft();
        // The panel starts one panel width beyond its edge. In a drawer W wide with a panel w
        // wide, x runs from W to W - w, or from -w to 0 in a right-to-left layout.
        const int away = isRightToLeft() ? -panel_->width() : panel_->width();
        slide->setStartValue(end + QPoint(away, 0));
        slide->setEndValue(end);
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    }
    std::function<void()> onResized;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // panel_ is null until open() has run, and a resize before that has nothing to lay out.
        // The drawer is resized first because panelRect reads its width and height.
        if (panel_ && watched == parent() && event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            panel_->setGeometry(panelRect());
            if (onResized)
                onResized();
        }
        // The event is only observed; the parent still handles its own resize.
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 138));
    }
    void mousePressEvent(QMouseEvent* event) override {
        // A press beside the panel closes the drawer. The base handler, which would pass the press
        // on to the parent, is not called, so the screen below gets no clicks through the scrim.
        if (panel_ && !panel_->geometry().contains(event->pos()) && panel_->onClose)
            panel_->onClose();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && panel_ && panel_->onClose)
            panel_->onClose();
        else
            QWidget::keyPressEvent(event);
    }

private:
    QRect panelRect() const {
        // On a screen narrower than kWidth the panel takes the full width and no scrim is left to
        // press; Escape still closes the drawer.
        const int w = std::min(ChatSettingsPanel::kWidth, width());
        return {isRightToLeft() ? 0 : width() - w, 0, w, height()};
    }
    ChatSettingsPanel* panel_ = nullptr;
};

} // namespace

// ---- Helpers
// ----------------------------------------------------------------------------------------------------------

QString leadingGraphemes(const QString& text, int count) {
    // Cuts between characters as the user sees them, so an emoji made of several code points is
    // kept whole or dropped whole. For "abc" a count of 2 stops at boundary 2 and gives "ab"; a
    // count of 5 runs out of boundaries after 3, gets -1 and returns the whole text.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
    }
    return text.left(end);
}

// ---- The members panel
// ----------------------------------------------------------------------------------------------------

MembersPanel::MembersPanel(AppState& state, QString conversationId, QWidget* keepOpenOn, QWidget* parent)
    : QFrame(parent)
    , state_(state)
    , conversationId_(std::move(conversationId))
    , keepOpenOn_(keepOpenOn) {
    setObjectName(QStringLiteral("membersPanel"));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 70));
    setGraphicsEffect(shadow);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 0);
    column->setSpacing(0);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport paints no background of its own, so the rounded card from paintEvent shows
    // through and keeps its corners.
    scroll_->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll_, 1);

    footer_ = new QWidget(this);
    auto* footerColumn = new QVBoxLayout(footer_);
    footerColumn->setContentsMargins(0, 0, 0, 0);
    footerColumn->setSpacing(0);
    auto* divider = new QFrame(footer_);
    divider->setFrameShape(QFrame::NoFrame);
    divider->setAutoFillBackground(true);
    divider->setFixedHeight(1);
    divider->setObjectName(QStringLiteral("divider"));
    footerColumn->addWidget(divider);
    // The button has no text yet: refresh() sets its text, icon and colours, so that they follow
    // the language and the theme.
    auto* invite = flatButton(footer_, QStringLiteral("inviteButton"), QString());
    setRoleFont(invite, TextRole::bodyMedium);
    invite->setMinimumHeight(44);
    invite->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(invite, &QPushButton::clicked, this, [this] {
        if (onInvite)
            onInvite();
    });
    footerColumn->addWidget(invite);
    column->addWidget(footer_);

    parent->installEventFilter(this);
    // Two filters with two tasks: the one on the parent reports its resizes, the one on the
    // application sees presses anywhere, which is how a press outside the panel is noticed.
    qApp->installEventFilter(this);
    // A hidden panel skips the changes, so whoever shows it must call refresh() afterwards, as
    // setMembersOpen does.
    connect(&state_, &AppState::changed, this, [this] {
        if (isVisible())
            refresh();
    });
}

MembersPanel::~MembersPanel() {
    // The application outlives the panel, so the filter is taken off here, while the fields that
    // eventFilter reads still exist.
    qApp->removeEventFilter(this);
}

void MembersPanel::refresh() {
    const AppLocalizations& l = L10n::current();
    const bool invite = offersInvite(state_, conversationId_);
    const QList<Member> members = state_.membersOf(conversationId_);
    const QString myId = state_.me() ? state_.me()->id : QString();
    // The address of the current strings stands for the language in the comparison below.
    const void* language = &l;
    // AppState::changed also fires for things the panel does not show. Rebuilding then would throw
    // away the rows under the pointer, so with the same inputs the panel is only placed again.
    // built_ forces the first build, when the inputs could equal the initial values.
    if (built_ && invite == canInvite_ && members == shownMembers_ && myId == shownMe_ &&
        language == shownLanguage_) {
        place();
        return;
    }
    built_ = true;
    canInvite_ = invite;
    shownMembers_ = members;
    shownMe_ = myId;
    shownLanguage_ = language;

    const bool owner = ownsRoom(state_, conversationId_);
    auto* rows = new QWidget;
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 6);
    column->setSpacing(0);
    // Only the owner gets manage buttons, and not on the own row.
    for (const Member& m : members)
        column->addWidget(row(m, m.userId == myId, owner && m.userId != myId));
    column->addStretch(1);
    // The scroll area deletes its previous widget here and takes ownership of the new one. rows_
    // pointed at the old rows and is replaced right after, before place() measures it.
    scroll_->setWidget(rows);
    rows_ = rows;

    footer_->setVisible(canInvite_);
    auto* divider = footer_->findChild<QFrame*>(QStringLiteral("divider"));
    QPalette dividerColours = divider->palette();
    dividerColours.setColor(QPalette::Window, themeOf(this).scheme.outlineVariant);
    divider->setPalette(dividerColours);
    auto* button = footer_->findChild<QPushButton*>(QStringLiteral("inviteButton"));
    button->setText(l.orgInviteTitle());
    button->setAccessibleName(l.orgInviteTitle());
    button->setIcon(QIcon(iconPixmap(icons::plus, themeOf(this).scheme.primary, 18, devicePixelRatioF())));
    place();
}

QWidget* MembersPanel::row(const Member& member, bool mine, bool manage) {
    const AppLocalizations& l = L10n::current();
    const ColorScheme& scheme = themeOf(this).scheme;
    auto* row = new MemberRow;
    row->setObjectName(QStringLiteral("member:") + member.userId);
    row->setAccessibleName(member.displayName);
    row->setCursor(Qt::PointingHandCursor);
    // The id is copied into the handler; the member reference belongs to a list in refresh() that
    // is gone by the time of a click.
    connect(row, &QAbstractButton::clicked, this, [this, id = member.userId] {
        if (onShowProfile)
            onShowProfile(id);
    });
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(14, 7, 8, 7);
    line->setSpacing(12);
    auto* avatar = new PersonAvatar(state_, member.userId, member.displayName, member.avatarVersion, 34,
                                    member.isOwner, row);
    // The avatar lets clicks through to the row beneath, so pressing the picture opens the profile
    // as well.
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    // One width for every row, crown or not, so the names line up.
    avatar->setFixedWidth(40);
    line->addWidget(avatar, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(6);
    auto* name = new ElidedLabel(row);
    name->setObjectName(QStringLiteral("name"));
    setTextFont(name, themeOf(this).text(TextRole::bodyMedium).size, QFont::DemiBold);
    name->setFullText(member.displayName);
    nameLine->addWidget(name, 0);
    auto tag = [&](const QString& text, const QString& objectName) {
        auto* label = plainText(text, TextRole::labelSmall, row);
        label->setObjectName(objectName);
        colour(label, scheme.primary);
        nameLine->addWidget(label);
    };
    if (mine)
        tag(l.chatMe(), QStringLiteral("meTag"));
    if (member.isOwner)
        tag(l.chatOwner(), QStringLiteral("ownerTag"));
    nameLine->addStretch(1);
    texts->addLayout(nameLine);
    if (!member.jobTitle.isEmpty()) {
        auto* title = new ElidedLabel(row);
        title->setObjectName(QStringLiteral("jobTitle"));
        setRoleFont(title, TextRole::bodySmall);
        title->setFullText(member.jobTitle);
        colour(title, scheme.onSurfaceVariant);
        texts->addWidget(title);
    }
    if (!member.awayMessage.isEmpty()) {
        auto* away = new ElidedLabel(row);
        away->setObjectName(QStringLiteral("away"));
        setRoleFont(away, TextRole::bodySmall);
        away->setFullText(l.orgAway(member.awayMessage));
        colour(away, scheme.primary);
        texts->addWidget(away);
    }
    line->addLayout(texts, 1);
    if (manage) {
        auto* more = new IconButton(
            l.chatManageMember(), icons::more, 16,
            [this, member] {
                if (onManage)
                    onManage(member);
            },
            row, 28);
        more->setObjectName(QStringLiteral("manageMember"));
        line->addWidget(more, 0, Qt::AlignVCenter);
    }
    return row;
}

void MembersPanel::place() {
    QWidget* area = parentWidget();
    if (!area)
        return;
    // The 6 is the top margin of the panel's column. The footer counts by canInvite_, the same
    // flag that shows or hides it.
    int content = 6;
    if (rows_)
        content += rows_->sizeHint().height();
    if (canInvite_)
        content += footer_->sizeHint().height();
    // The smallest of three wins: what the contents need, the fixed maximum and the space below
    // the top margin. Longer lists scroll. The inner max keeps the height from going negative in a
    // very small area.
    const int height = std::min({content, kMaxHeight, std::max(0, area->height() - kTopMargin)});
    setGeometry(kSideMargin, kTopMargin, std::max(0, area->width() - 2 * kSideMargin), height);
    // The panel lies over its siblings without a layout, so it is put back on top each time.
    raise();
}

bool MembersPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize && isVisible())
            place();
        return false;
    }
    // The application filter sees every event of the program, so the cheap tests come first. The
    // same press is also delivered to objects that are not widgets, and the cast below is valid
    // only for a widget.
    if (event->type() != QEvent::MouseButtonPress || !isVisible() || !watched->isWidgetType())
        return false;
    auto* target = static_cast<QWidget*>(watched);
    // Dialogs and menus are windows of their own; a press in one of them leaves the panel open.
    if (target->window() != window())
        return false;
    const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
    const auto inside = [&](const QWidget* w) { return w && w->rect().contains(w->mapFromGlobal(at)); };
    // The position is compared in global coordinates because the press may be meant for any
    // widget. keepOpenOn_ is the header row that opens the panel: it acts on the release, so
    // dismissing on the press there would let the same click open the panel again.
    if (!inside(this) && !inside(keepOpenOn_) && onDismiss)
        onDismiss();
    // The press is never swallowed: it closes the panel and still does its work where it landed.
    return false;
}

void MembersPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(themeOf(this).scheme.surfaceContainerLow);
    p.drawRoundedRect(QRectF(rect()), 12, 12);
}

// ---- Dialogs
// -------------------------------------------------------------------------------------------------------------

RoomNameDialog::RoomNameDialog(QString suggestion, QWidget* parent)
    : QDialog(parent)
    , suggestion_(std::move(suggestion)) {
    setObjectName(QStringLiteral("roomNameDialog"));
    const AppLocalizations& l = L10n::current();
    QVBoxLayout* layout = dialogFrame(this, l.orgRoomName());
    nameInput_ = new QLineEdit(this);
    nameInput_->setObjectName(QStringLiteral("name"));
    nameInput_->setFixedWidth(360);
    nameInput_->setMaxLength(kMaxLength);
    // The suggestion is shown as a placeholder and not as text, so typing replaces it without
    // deleting it first; answer() falls back to it.
    nameInput_->setPlaceholderText(suggestion_);
    nameInput_->setAccessibleName(l.orgRoomName());
    layout->addWidget(nameInput_);
    auto* helper = plainText(l.chatRoomNameHelper(), TextRole::bodySmall, this);
    helper->setObjectName(QStringLiteral("helper"));
    colour(helper, themeOf(this).scheme.onSurfaceVariant);
    layout->addWidget(helper);
    auto* cancel = flatButton(this, QStringLiteral("cancel"), l.cancel());
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* create = new QPushButton(l.chatRoomNameStart(), this);
    create->setObjectName(QStringLiteral("filled"));
    create->setAccessibleName(l.chatRoomNameStart());
    // Return is already connected to accept through the input field, so the button does not act as
    // a default button for it too.
    create->setAutoDefault(false);
    connect(create, &QPushButton::clicked, this, &QDialog::accept);
    connect(nameInput_, &QLineEdit::returnPressed, this, &QDialog::accept);
    velmora::addActions(layout, {cancel, create});
    nameInput_->setFocus();
}

QString RoomNameDialog::answer() const {
    // Input of spaces alone counts as empty and gives the suggestion, as does an untouched field.
    const QString typed = nameInput_->text().trimmed();
    return typed.isEmpty() ? suggestion_ : typed;
}

QCoro::Task<std::optional<MemberAction>> chooseMemberAction(QWidget* parent, QString name) {
    const AppLocalizations& l = L10n::current();
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("memberActions"));
    QVBoxLayout* layout = dialogFrame(dialog, name);
    const std::pair<MemberAction, QString> options[] = {{MemberAction::transfer, l.chatTransferOwner()},
                                                        {MemberAction::remove, l.chatRemoveMember()}};
    for (const auto& [action, text] : options) {
        auto* button = flatButton(
            dialog, action == MemberAction::transfer ? QStringLiteral("transfer") : QStringLiteral("remove"),
            text);
        button->setMinimumWidth(240);
        button->setProperty("memberAction", int(action));
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, button] {
            // The button's choice is copied to the dialog before accept(), because the reader
            // given to dialogResult below looks at the dialog's property once the dialog has been
            // accepted.
            dialog->setProperty("memberAction", button->property("memberAction"));
            dialog->accept();
        });
        layout->addWidget(button);
    }
    layout->setContentsMargins(24, 20, 24, 16);
    QCoro::Task<std::optional<MemberAction>> asking = dialogResult<MemberAction>(
        dialog, [](QDialog& d) { return MemberAction(d.property("memberAction").toInt()); });
    co_return co_await std::move(asking);
}

// ---- The screen's room actions
// -----------------------------------------------------------------------------------------

void ChatScreen::setMembersOpen(bool open) {
    if (open == membersOpen_)
        return;
    membersOpen_ = open;
    // The panel is built on the first opening and afterwards only hidden and shown, so its
    // callbacks are set once.
    if (open && !membersPanel_) {
        membersPanel_ = new MembersPanel(state_, conversationId_, header_->subtitleRow(), body_);
        membersPanel_->onShowProfile = [this](const QString& id) { spawn(showProfile(id), "profile"); };
        membersPanel_->onManage = [this](const Member& m) { spawn(manageMember(m), "manage member"); };
        membersPanel_->onInvite = [this] { spawn(invite(), "invite"); };
        // Hides the panel and does not delete it, which matters because this runs from inside the
        // panel's own event filter.
        membersPanel_->onDismiss = [this] { setMembersOpen(false); };
    }
    if (membersPanel_) {
        // Shown first and then refreshed: changes that came while it was hidden were skipped, so
        // its rows may be out of date.
        membersPanel_->setVisible(open);
        if (open)
            membersPanel_->refresh();
    }
    // The header's chevron shows whether the panel is open, so it is redrawn on every change of
    // the state.
    refreshHeader(room());
}

MembersPanel* ChatScreen::membersPanel() const {
    return membersPanel_;
}

ChatSettingsPanel* ChatScreen::settingsPanel() const {
    // A closed drawer is hidden at once but lives until its deferred deletion; the visibility test
    // keeps its panel from being returned in between.
    return drawer_ && drawer_->isVisible() ? drawer_->findChild<ChatSettingsPanel*>() : nullptr;
}

void ChatScreen::openSettings() {
    if (drawer_ && drawer_->isVisible())
        return;
    // In a narrow window the panel offers the board and the media itself; in a wide one it gets
    // null for both.
    const bool narrow = window()->width() < kNarrowWidth;
    auto board = [this] { openBoard(); };
    auto media = [this] { openMedia(); };
    auto* drawer = new SettingsDrawer(this);
    drawer_ = drawer;
    auto* panel = new ChatSettingsPanel(
        state_, conversationId_, [this] { spawn(leave(), "leave"); },
        narrow ? std::function<void()>(board) : nullptr, narrow ? std::function<void()>(media) : nullptr,
        drawer);
    // The panel calls this from its own code and is a child of the drawer, so the deletion is
    // deferred until that call has returned. Hiding at once lets openSettings build a new drawer
    // straight away, and the QPointer makes a late second call harmless.
    panel->onClose = [drawer = QPointer<QWidget>(drawer)] {
        if (drawer) {
            drawer->hide();
            drawer->deleteLater();
        }
    };
    drawer->open(panel);
    // A resize can cross the narrow width while the drawer is open, so the shortcuts are decided
    // again each time.
    drawer->onResized = [this, panel, board, media] {
        const bool narrowNow = window()->width() < kNarrowWidth;
        panel->setShortcuts(narrowNow ? std::function<void()>(board) : nullptr,
                            narrowNow ? std::function<void()>(media) : nullptr);
    };
}

QCoro::Task<> ChatScreen::invite() {
    QPointer<ChatScreen> self(this);
    setMembersOpen(false);
    // What is needed after the dialogs is copied into the coroutine first, since the screen may be
    // destroyed while it waits. For the same reason the snack bar host is looked up now, while
    // there is still a screen to look it up from.
    AppState* state = &state_;
    const QString id = conversationId_;
    const QList<Member> members = state->membersOf(id);
    const auto summary = room();
    const bool isGroup = summary && summary->isGroup();
    // People who are already members are handed to the dialog as the existing ones.
    QSet<QString> existing;
    for (const Member& m : members)
        existing.insert(m.userId);
    QPointer<SnackBarHost> host = SnackBarHost::of(this);

    const std::optional<QList<User>> chosen = co_await showInviteDialog(this, *state, existing);
    if (!chosen || chosen->isEmpty())
        co_return;
    try {
        // An existing group only takes the new ids, and this branch touches nothing of the screen,
        // so it needs no check of self.
        if (isGroup) {
            QStringList ids;
            for (const User& u : *chosen)
                ids.append(u.id);
            co_await state->addMembers(id, ids);
            co_return;
        }
        // A direct conversation grows into a new group of the others and the chosen people.
        const QString myId = state->me() ? state->me()->id : QString();
        // The names include the user, the ids do not. With user A, member B and chosen C the
        // suggestion is "A, B, C" and the ids are those of B and C.
        QStringList names;
        if (state->me())
            names.append(state->me()->displayName);
        QStringList ids;
        for (const Member& m : members) {
            if (m.userId == myId)
                continue;
            names.append(m.displayName);
            ids.append(m.userId);
        }
        for (const User& u : *chosen) {
            names.append(u.displayName);
            ids.append(u.id);
        }
        // The next dialog takes the screen as its parent, so the screen has to exist still.
        if (!self)
            co_return;
        auto* naming = new RoomNameDialog(
            leadingGraphemes(names.join(QStringLiteral(", ")), kSuggestedNameLength), this);
        QCoro::Task<std::optional<QString>> asking =
            dialogResult<QString>(naming, [](RoomNameDialog& d) { return d.answer(); });
        const std::optional<QString> name = co_await std::move(asking);
        // Cancelling the name cancels the whole invitation; no group has been created yet at this
        // point.
        if (!name)
            co_return;
        const ConversationSummary created = co_await state->createGroup(*name, ids);
        state->raiseOpenRequest(created.id);
        if (host)
            host->showBar(L10n::current().chatGroupCreated());
    } catch (...) {
        if (host)
            host->showBar(describe(std::current_exception()));
    }
}

QCoro::Task<> ChatScreen::showProfile(QString userId) {
    setMembersOpen(false);
    QPointer<ChatScreen> self(this);
    // The profile dialog may call this after the screen is gone, so it holds a guarded pointer and
    // not this.
    std::function<void(const User&)> onStartChat = [self](const User& user) {
        if (self)
            spawn(self->startChatWith(user), "start chat");
    };
    QCoro::Task<> showing = showProfileDialog(this, state_, userId, std::move(onStartChat));
    co_await std::move(showing);
}

QCoro::Task<> ChatScreen::startChatWith(User user) {
    AppState* state = &state_;
    QPointer<SnackBarHost> host = SnackBarHost::of(this);
    try {
        const ConversationSummary direct = co_await state->openDirect(user.id);
        state->raiseOpenRequest(direct.id);
    } catch (...) {
        if (host)
            host->showBar(describe(std::current_exception()));
    }
}

QCoro::Task<> ChatScreen::manageMember(Member member) {
    QPointer<ChatScreen> self(this);
    setMembersOpen(false);
    const std::optional<MemberAction> action = co_await chooseMemberAction(this, member.displayName);
    // Cancelling ends it here, and so does the loss of the screen while the dialog was open, since
    // confirm needs it as a parent.
    if (!action || !self)
        co_return;
    const AppLocalizations& l = L10n::current();
    const bool transfer = *action == MemberAction::transfer;
    const QString title = transfer ? l.chatTransferOwner() : l.chatRemoveMember();
    const QString text = transfer ? l.chatTransferOwnerWarning(member.displayName)
                                  : l.chatRemoveMemberWarning(member.displayName);
    const QString yesLabel = transfer ? l.chatTransferAction() : l.chatRemoveMember();
    const bool yes = co_await confirm(this, title, text, yesLabel);
    // Checked again because the confirmation was a second wait; conversationId_ is read only after
    // it.
    if (!yes || !self)
        co_return;
    AppState* state = &state_;
    const QString id = conversationId_;
    try {
        if (transfer)
            co_await state->transferOwner(id, member.userId);
        else
            co_await state->removeMember(id, member.userId);
    } catch (...) {
        if (self)
            SnackBarHost::show(self, describe(std::current_exception()));
    }
}

QCoro::Task<> ChatScreen::leave() {
    QPointer<ChatScreen> self(this);
    const AppLocalizations& l = L10n::current();
    QCoro::Task<bool> asking = confirm(this, l.chatLeaveTitle(), l.chatLeaveWarning(), l.homeLeave());
    const bool yes = co_await std::move(asking);
    // The fields below belong to the screen, so it must have survived the question.
    if (!yes || !self)
        co_return;
    // The conversation leaves the list on purpose: no lost-conversation notice.
    roomLostShown_ = true;
    AppState* state = &state_;
    const QString id = conversationId_;
    try {
        co_await state->leave(id);
        // The screen is closed only after the server has accepted the request; a failure jumps to
        // the handler below and leaves it open.
        if (self && onClose_)
            onClose_();
    } catch (...) {
        if (!self)
            co_return;
        // The user is still in the conversation, so losing it later must be reported again.
        roomLostShown_ = false;
        SnackBarHost::show(self, describe(std::current_exception()));
    }
}

} // namespace velmora
