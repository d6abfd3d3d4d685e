// The profile card and the small views the directory, its dialogs and administration share.

#include "org_screen.h"

#include "api.h"
#include "app_state.h"
#include "app_theme.h"
#include "l10n.h"
#include "screens/remote_ask.h"
#include "screens/screen_kit.h"
#include "screens/snack_bar_host.h"
#include "spawn.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmora {

// ---- ProfileCard
// -------------------------------------------------------------------------------------------

namespace {

// One detail of the card: icon, a 48-pixel label and the value as selectable text.
QWidget* detailLine(QWidget* parent, const AppIconData& icon, const QString& label, const QString& value,
                    const QString& name) {
    // The caller has to add the returned row to a layout; here it only gets its parent. The object
    // name "caption" is what the card's constructor searches for to align the labels, so renaming
    // it would drop this row from the shared column.
    const AppTheme& theme = themeOf(parent);
    auto* line = new QWidget(parent);
    line->setObjectName(name);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(10);
    row->addWidget(new AppIcon(icon, 18, theme.scheme.onSurfaceVariant, line), 0, Qt::AlignTop);
    auto* caption = plainLabel(label, line);
    caption->setObjectName(QStringLiteral("caption"));
    caption->setMinimumWidth(48);
    setRoleFont(caption, TextRole::bodySmall);
    tint(caption, theme.scheme.onSurfaceVariant);
    row->addWidget(caption, 0, Qt::AlignTop);
    auto* text = plainLabel(value, line);
    text->setObjectName(QStringLiteral("value"));
    // Wrapping and the stretch of 1 let a long value grow downwards in the width left over, while
    // top alignment keeps icon and label beside its first line.
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(text, 1, Qt::AlignTop);
    return line;
}

} // namespace

// Avatar, name and login ID are present on every card; the other texts appear only when filled. An
// empty `onStartChat` or `onClose` leaves out its button.
ProfileCard::ProfileCard(AppState& state, PersonDetails details, std::function<void()> onStartChat,
                         std::function<void()> onClose, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , details_(std::move(details))
    , onStartChat_(std::move(onStartChat))
    , onClose_(std::move(onClose)) {
    const AppLocalizations& t = L10n::current();
    const AppTheme& theme = themeOf(this);
    // Read from the member: the parameter `details` was already moved from in the initialiser
    // list.
    const User& user = details_.user;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    // Made without a parent because setWidget() below hands it to the scroll area, which then owns
    // it.
    auto* host = new QWidget;
    auto* centre = new QHBoxLayout(host);
    centre->setContentsMargins(24, 24, 24, 24);
    auto* content = new QWidget(host);
    content->setMaximumWidth(340);
    centre->addWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // This stretch and the one at the end share the spare height, so a short card sits in the
    // middle; a tall one shrinks both to nothing and scrolls.
    column->addStretch(1);
    column->addWidget(
        new PersonAvatar(state_, user.id, user.displayName, user.avatarVersion, 76, false, content), 0,
        Qt::AlignHCenter);
    column->addSpacing(14);
    auto* name = plainLabel(user.displayName, content);
    name->setObjectName(QStringLiteral("name"));
    setRoleFont(name, TextRole::titleLarge);
    name->setAlignment(Qt::AlignCenter);
    name->setWordWrap(true);
    column->addWidget(name);
    // The spacing belongs inside the condition, so a missing text leaves no gap. The away message
    // works the same way.
    if (!user.jobTitle.isEmpty()) {
        column->addSpacing(2);
        auto* title = plainLabel(user.jobTitle, content);
        title->setObjectName(QStringLiteral("jobTitle"));
        setRoleFont(title, TextRole::bodySmall);
        title->setAlignment(Qt::AlignCenter);
        tint(title, theme.scheme.onSurfaceVariant);
        column->addWidget(title);
    }
    if (!user.awayMessage.isEmpty()) {
        column->addSpacing(8);
        auto* away = plainLabel(t.orgAway(user.awayMessage), content);
        away->setObjectName(QStringLiteral("away"));
        away->setAlignment(Qt::AlignCenter);
        away->setWordWrap(true);
        tint(away, theme.scheme.primary);
        column->addWidget(away);
    }
    column->addSpacing(20);
    if (!details_.posts.isEmpty())
        column->addWidget(
            detailLine(content, icons::company, t.orgDepartment(), details_.posts, QStringLiteral("posts")));
    if (!user.email.isEmpty())
        column->addWidget(
            detailLine(content, icons::mail, t.homeEmail(), user.email, QStringLiteral("email")));
    column->addWidget(
        detailLine(content, icons::idCard, t.orgLoginId(), user.loginId, QStringLiteral("loginId")));
    if (onStartChat_) {
        column->addSpacing(20);
        auto* start = iconTextButton(content, QStringLiteral("startChat"), icons::chat, false);
        start->setText(t.orgStartChat());
        start->setMinimumHeight(40);
        connect(start, &QPushButton::clicked, this, [this] {
            if (onStartChat_)
                onStartChat_();
        });
        column->addWidget(start);
    }
    // Must come after the last detailLine() call: a row added later would be neither aligned nor
    // watched for font changes. The search is recursive, as the labels sit inside the row widgets.
    captions_ = content->findChildren<QLabel*>(QStringLiteral("caption"));
    for (QLabel* caption : std::as_const(captions_))
        caption->installEventFilter(this);
    fitCaptions();
    // Decided once, while the card is built; a later change in the state does not add or remove
    // this button.
    if (canAskRemote()) {
        column->addSpacing(8);
        auto* ask = iconTextButton(content, QStringLiteral("remoteRequest"), icons::monitor, true);
        ask->setText(t.remoteRequestAction());
        ask->setMinimumHeight(40);
        connect(ask, &QPushButton::clicked, this, [this, ask] {
            QPointer<QPushButton> button(ask);
            // The coroutine takes its values as parameters because those are copied into its
            // frame. Captures would live in the lambda object, which is gone once the call has
            // returned, while the coroutine may still be waiting.
            spawn(
                [](QPointer<QPushButton> button, QString userId) -> QCoro::Task<> {
                    QCoro::Task<std::optional<QString>> asking = remoteAsk()(userId);
                    const auto refused = co_await std::move(asking);
                    // A text means the request was refused and is shown; no text means there is
                    // nothing to report. The card may have been closed during the wait, which
                    // clears `button`, and then the message is dropped.
                    if (refused && button)
                        SnackBarHost::show(button, *refused);
                }(button, details_.user.id),
                QStringLiteral("remote request"));
        });
        column->addWidget(ask);
    }
    column->addStretch(1);
    // Set only now, when the layout is complete, since a scroll area expects the layout of its
    // widget to exist before it takes the widget over.
    scroll->setWidget(host);

    // The button is in no layout: it floats over the scroll area, which fills the whole card.
    // raise() keeps it on top and resizeEvent() places it.
    if (onClose_) {
        auto* close = new QToolButton(this);
        close->setObjectName(QStringLiteral("close"));
        close->setToolTip(t.close());
        close->setAccessibleName(t.close());
        close->setIcon(
            QIcon(iconPixmap(icons::close, theme.scheme.onSurfaceVariant, 20, devicePixelRatioF())));
        close->setIconSize(QSize(20, 20));
        close->setFixedSize(36, 36);
        connect(close, &QToolButton::clicked, this, [this] {
            if (onClose_)
                onClose_();
        });
        closeButton_ = close;
        close->raise();
    }
}

// The labels share one column: 48 pixels, or the widest label where a language or the text size needs more.
void ProfileCard::fitCaptions() {
    // Measures the texts and not the labels, which carry the fixed width of the previous call; so
    // the column can also shrink again. Texts of 40, 63 and 52 pixels make every label 63 wide,
    // texts of 30 and 41 leave it at 48.
    int width = 48;
    for (const QLabel* caption : std::as_const(captions_))
        width = std::max(width, QFontMetrics(caption->font()).horizontalAdvance(caption->text()));
    for (QLabel* caption : std::as_const(captions_))
        caption->setFixedWidth(width);
}

// The label already has its new font when this event arrives. Each label's event measures all of
// them again, so the last one to change leaves the right width. The event is passed on, not
// consumed.
bool ProfileCard::eventFilter(QObject* watched, QEvent* event) {
    // A new text size reaches the labels after the card is made, and again whenever it changes.
    if (event->type() == QEvent::FontChange)
        fitCaptions();
    return QWidget::eventFilter(watched, event);
}

bool ProfileCard::canAskRemote() const {
    // The click handler calls remoteAsk() without testing it, so an empty one has to keep the
    // button away.
    if (!state_.remoteViewer || !remoteAsk() || !state_.remoteSupportAllowed)
        return false;
    // Nobody can ask for their own screen. While the signed-in user is unknown, this comparison is
    // skipped and the button is allowed.
    return !state_.me() || state_.me()->id != details_.user.id;
}

void ProfileCard::resizeEvent(QResizeEvent* event) {
    // Keeps the close button 8 pixels from the top and right edges: in a card 400 wide, the
    // 36-pixel button goes to x = 400 - 36 - 8 = 356.
    QWidget::resizeEvent(event);
    if (closeButton_)
        closeButton_->move(width() - closeButton_->width() - 8, 8);
}

} // namespace velmora
