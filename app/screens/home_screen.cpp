/*
 * Builds the main screen once and then keeps it in step with the session through a single method,
 * refresh. Clicks, signals and resizes change a few fields (the tab, the chosen conversation, the
 * chosen person, the pushed page) and call refresh, which works out the layout from the width and
 * shows, hides and fills the parts. In a wide layout a conversation lives in the pane beside the
 * list; in a narrow one it is a page laid over the whole screen, and it moves to the pane when the
 * screen widens. Dialogs and requests run as coroutines that check the screen still exists after
 * waiting.
 */
#include "screens/home_screen.h"

#include "api.h"
#include "app_error.h"
#include "app_icons.h"
#include "app_log.h"
#include "app_state.h"
#include "app_state_shell_hooks.h"
#include "app_theme.h"
#include "app_update.h"
#include "clock.h"
#include "l10n.h"
#include "models.h"
#include "screens/admin_screen.h"
#include "screens/chat_screen.h"
#include "screens/confirm_dialog.h"
#include "screens/key_input.h"
#include "screens/quick_switcher.h"
#include "screens/screen_kit.h"
#include "screens/settings_dialog.h"
#include "screens/snack_bar_host.h"
#include "spawn.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmora {

// ---- Rules -----------------------------------------------------------------------------------------------

HomeLayout HomeLayout::forWidth(int width) {
    // Both limits are inclusive: a width equal to one already counts as the larger layout.
    HomeLayout l;
    l.wide = width >= kWideFrom;
    l.desktop = width >= kDesktopFrom;
    // A layout that is not wide gives the list what the rail leaves, and never a negative width.
    l.listWidth = l.wide ? kWideListWidth : std::max(0, width - kRailWidth);
    return l;
}

// The cap itself is still written out: with a cap of 99, a count of 99 gives "99" and 100 gives
// "99+".
QString badgeText(qint64 count, qint64 cap) {
    return count > cap ? QString::number(cap) + QLatin1Char('+') : QString::number(count);
}

// The open conversation counts as 0. Counts of 3, 5 and 2 with the second one open give 5.
qint64 unreadTotal(const QList<ConversationSummary>& conversations, const std::optional<QString>& openId) {
    qint64 total = 0;
    for (const auto& c : conversations)
        total += openId && *openId == c.id ? 0 : c.unreadCount;
    return total;
}

QString announcementText(const Message& message, const std::optional<QString>& myId) {
    // A file message's body is withheld from the preview, which is then made from the kind alone.
    const QString preview = previewText(message.kind, message.kind == u"file" ? QString() : message.body);
    const QString sender = myId && message.mentionsUser(myId)
                               ? L10n::current().homeMentionedMe(message.senderName)
                               : message.senderName;
    return sender + QStringLiteral(": ") + preview;
}

namespace {

// At most `lines` lines of `text` at `width`, the last one cut with an ellipsis.
QString elideLines(const QString& text, const QFont& font, int width, int lines) {
    // The layout runs over the converted text, but the pieces are cut from the original by the
    // layout's offsets. This holds only as long as the conversion keeps every character at its
    // position.
    QTextLayout layout(withLineSeparators(text), font);
    layout.beginLayout();
    QString out;
    for (int i = 0; i < lines; ++i) {
        // An invalid line means the text is used up, so short text returns before the limit is
        // reached.
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const QString part = text.mid(line.textStart(), line.textLength());
        // The last allowed line takes all the remaining text and lets the elision cut it to the
        // width. When nothing remains after it, the line is kept as it is, without an ellipsis.
        if (i == lines - 1 && line.textStart() + line.textLength() < text.size())
            out += QFontMetrics(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
        else
            out += part;
    }
    layout.endLayout();
    return out;
}

// The icon with its unread badge: the count up to 99, then "99+".
void paintUnreadIcon(QPainter& painter, const AppIconData& icon, const QRectF& area, qint64 count,
                     const QColor& color, const AppTheme& theme) {
    paintIcon(painter, icon, area, 21, color);
    if (count <= 0)
        return;
    const QString text = badgeText(count, 99);
    const QFont font = theme.font(10, 600);
    // The least width equals the height of 16, so one digit sits in a circle and longer text
    // stretches it. In a 42 wide item a badge of 16 starts at 24, while one of 26 is pushed left
    // to 16 so that it ends at the edge.
    const qreal w = std::max<qreal>(16, QFontMetricsF(font).horizontalAdvance(text) + 8);
    // Beside the icon's top right, kept inside the item.
    const QRectF badge(std::min(area.center().x() + 3, area.right() - w), area.center().y() - 16, w, 16);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xE5, 0x39, 0x35));
    painter.drawRoundedRect(badge, 8, 8);
    painter.setPen(Qt::white);
    painter.setFont(font);
    painter.drawText(badge, Qt::AlignCenter, text);
    painter.restore();
}

// Declared ahead because the constructor below installs it, while its body needs the accessible
// class that in turn needs NavItem.
QAccessibleInterface* navItemAccessible(const QString& className, QObject* object);

// A navigation item: a 42 × 42 square, filled when selected, with its icon and unread badge.
class NavItem : public QAbstractButton {
public:
    NavItem(AppIconData icon, std::optional<AppIconData> selectedIcon, std::function<void()> onTap,
            QWidget* parent)
        : QAbstractButton(parent)
        , icon_(std::move(icon))
        , selectedIcon_(std::move(selectedIcon)) {
        // Checkable only so that the button can hold the selected state. A click does not change
        // it, since nextCheckState is empty; refresh sets it through set().
        setCheckable(true);
        // The static's initialiser runs once per process, so the factory is installed once however
        // many items are made.
        static const bool accessible = [] {
            QAccessible::installFactory(navItemAccessible);
            return true;
        }();
        Q_UNUSED(accessible);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(42, 42);
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
            if (onTap)
                onTap();
        });
    }
    void set(const QString& label, bool selected, qint64 badge) {
        setToolTip(label);
        setAccessibleName(label);
        setChecked(selected);
        // The description follows the badge, so it is rewritten only when the count changes. The
        // starting value of 0 matches the empty description of a new item.
        if (badge_ != badge) {
            badge_ = badge;
            setAccessibleDescription(badge > 0 ? badgeText(badge, 99) : QString());
        }
        update();
    }
    qint64 badge() const { return badge_; }

protected:
    void nextCheckState() override {} // the screen says what is selected
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppTheme& theme = themeOf(this);
        const ChatColors& colors = ChatColors::of(this);
        const QRectF square(0, 0, 42, 42);
        // Selection wins over hover: a selected item under the mouse keeps its accent fill.
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(colors.accentSoft);
            painter.drawRoundedRect(square, 12, 12);
        } else if (underMouse()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(theme.hoverColor);
            painter.drawRoundedRect(square, 12, 12);
        }
        // Items without a filled variant show their plain icon when selected as well.
        const AppIconData& icon = isChecked() && selectedIcon_ ? *selectedIcon_ : icon_;
        paintUnreadIcon(painter, icon, square, badge_,
                        isChecked() ? colors.onAccentSoft : theme.scheme.onSurfaceVariant, theme);
    }

private:
    AppIconData icon_;
    std::optional<AppIconData> selectedIcon_;
    qint64 badge_ = 0;
};

// A navigation item is announced as a button that is pressed (a checkable button would be announced as a
// check box whose only action toggles it without a click), and as selected while it is the shown tab.
class NavItemAccessible : public QAccessibleWidget {
public:
    explicit NavItemAccessible(NavItem* item)
        : QAccessibleWidget(item, QAccessible::Button) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = item()->isChecked();
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    // Goes through click(), so assistive technology triggers the same clicked signal, and thereby
    // the same action, as the mouse.
    void doAction(const QString& name) override {
        if (name == pressAction() && item()->isEnabled())
            item()->click();
    }

private:
    NavItem* item() const { return static_cast<NavItem*>(widget()); }
};

// The factory is asked about other objects too; a null answer leaves them to the other factories
// and Qt's own. The cast is needed because NavItem has no Q_OBJECT, so the class name given here
// is not its own.
QAccessibleInterface* navItemAccessible(const QString&, QObject* object) {
    if (auto* item = dynamic_cast<NavItem*>(object))
        return new NavItemAccessible(item);
    return nullptr;
}

// Makes the button without a tooltip or accessible name; refresh sets both through setTip, so they
// follow the language.
QToolButton* iconButton(const AppIconData& icon, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setFixedSize(36, 36);
    button->setIconSize(QSize(20, 20));
    button->setIcon(iconOf(icon, themeOf(parent).scheme.onSurfaceVariant, 20));
    return button;
}

void setTip(QWidget* w, const QString& tip) {
    w->setToolTip(tip);
    w->setAccessibleName(tip);
}

// Text, colours and font are set in refresh and not in the constructor, because the screen calls
// it on each of its own refreshes and so follows language and theme.
class OfflineBanner : public QLabel {
public:
    explicit OfflineBanner(QWidget* parent)
        : QLabel(parent) {
        setObjectName(QStringLiteral("offlineBanner"));
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        setFixedHeight(HomeLayout::kOfflineBannerHeight);
        // Without this a child widget would not paint its own Window colour, and the error colour
        // set below would not show.
        setAutoFillBackground(true);
    }
    void refresh() {
        setText(L10n::current().homeConnecting());
        const AppTheme& theme = themeOf(this);
        QPalette p = palette();
        p.setColor(QPalette::Window, theme.scheme.errorContainer);
        p.setColor(QPalette::WindowText, theme.scheme.onErrorContainer);
        setPalette(p);
        setTextFont(this, 12);
    }
};

// A box on the selection colour, 10 from the sides and 8 from the top, with a text and an optional action.
class BannerBox : public QWidget {
public:
    explicit BannerBox(const QString& name, QWidget* parent)
        : QWidget(parent) {
        setObjectName(name);
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(10, 8, 10, 0);
        box_ = new QWidget(this);
        // The inner box needs a name of its own, because the style sheet in set() addresses it by
        // that name.
        box_->setObjectName(name + QStringLiteral("Box"));
        box_->setAttribute(Qt::WA_StyledBackground);
        outer->addWidget(box_);
        auto* row = new QHBoxLayout(box_);
        row->setContentsMargins(12, 8, 8, 8);
        text_ = new QLabel(box_);
        text_->setTextFormat(Qt::PlainText);
        text_->setWordWrap(true);
        row->addWidget(text_, 1);
        action_ = new QPushButton(box_);
        action_->setObjectName(name + QStringLiteral("Action"));
        action_->setFlat(true);
        action_->hide();
        row->addWidget(action_);
    }
    void set(const QString& text, const QString& action = {}) {
        const ChatColors& colors = ChatColors::of(this);
        const QString sheet =
            QStringLiteral("#%1 { background: %2; border-radius: 12px; } QLabel { color: %3; }")
                .arg(box_->objectName(), colors.accentSoft.name(), colors.onAccentSoft.name());
        // set() runs on each refresh while its banner is due, and applying a style sheet is
        // costly, so an unchanged one is left alone.
        if (box_->styleSheet() != sheet)
            box_->setStyleSheet(sheet);
        text_->setText(text);
        action_->setText(action);
        action_->setAccessibleName(action);
        // An empty action hides the button, which is how the retention banner shows text only.
        action_->setVisible(!action.isEmpty());
    }
    QPushButton* action() const { return action_; }

private:
    QWidget* box_;
    QLabel* text_;
    QPushButton* action_;
};

} // namespace

// ---- Home screen -----------------------------------------------------------------------------------------

HomeScreen::HomeScreen(AppState& state, QWidget* parent)
    : QWidget(parent)
    , state_(state) {
    setObjectName(QStringLiteral("homeScreen"));
    // The screen picks its layout from the width it gets: it never holds its window wider.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    const auto& t = L10n::current();
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Compact app bar.
    appBar_ = new QWidget(this);
    appBar_->setObjectName(QStringLiteral("appBar"));
    appBar_->setFixedHeight(56);
    auto* bar = new QHBoxLayout(appBar_);
    bar->setContentsMargins(16, 0, 0, 0);
    bar->setSpacing(2);
    appBarTitle_ = new QLabel(appBar_);
    appBarTitle_->setObjectName(QStringLiteral("appBarTitle"));
    appBarTitle_->setTextFormat(Qt::PlainText);
    bar->addWidget(appBarTitle_, 1);
    auto* search = iconButton(icons::search, QStringLiteral("appBarSearch"), appBar_);
    connect(search, &QToolButton::clicked, this,
            [this] { spawn(openSwitcher(), QStringLiteral("switcher")); });
    appBarSearch_ = search;
    bar->addWidget(search);
    auto* newGroupCompact = iconButton(icons::personAdd, QStringLiteral("appBarNewGroup"), appBar_);
    connect(newGroupCompact, &QToolButton::clicked, this,
            [this] { spawn(newGroup(), QStringLiteral("new group")); });
    appBarNewGroup_ = newGroupCompact;
    bar->addWidget(newGroupCompact);
    auto* compactAccount = new AccountMenu(
        state_, 30, [this](const QString& id) { open(id); }, appBar_);
    compactAccount->setObjectName(QStringLiteral("appBarAccount"));
    bar->addWidget(compactAccount);
    bar->addSpacing(8);
    root->addWidget(appBar_);
    compactOffline_ = new OfflineBanner(this);
    root->addWidget(compactOffline_);

    // The rail, list column, divider and pane are all created here once. Switching layouts only
    // changes their visibility and the column's width limits.
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    root->addLayout(body, 1);

    // Rail.
    rail_ = new QWidget(this);
    rail_->setObjectName(QStringLiteral("rail"));
    rail_->setFixedWidth(HomeLayout::kRailWidth);
    rail_->setAttribute(Qt::WA_StyledBackground);
    auto* railLayout = new QVBoxLayout(rail_);
    railLayout->setContentsMargins(0, 10, 0, 12);
    railLayout->setSpacing(0);
    // The object name matters beyond styling: refresh tells the items apart by how their names
    // end, such as "Chats" or "Org". An item with another ending would get no label, selection or
    // badge.
    auto addNav = [&](QVBoxLayout* into, const char* name, AppIconData icon,
                      std::optional<AppIconData> selected, std::function<void()> onTap) {
        auto* item = new NavItem(std::move(icon), std::move(selected), std::move(onTap), rail_);
        item->setObjectName(QString::fromLatin1(name));
        into->addWidget(item, 0, Qt::AlignHCenter);
        navItems_.append(item);
        return item;
    };
    addNav(railLayout, "navChats", icons::chat, icons::chatFilled, [this] { selectTab(0); });
    railLayout->addSpacing(6);
    addNav(railLayout, "navOrg", icons::people, icons::groupFilled, [this] { selectTab(1); });
    // A widget instead of layout spacing, so that refresh can hide the gap together with the item
    // it belongs to.
    auto* groupwareGap = new QWidget(rail_);
    groupwareGap->setObjectName(QStringLiteral("navGroupwareGap"));
    groupwareGap->setFixedHeight(6);
    railLayout->addWidget(groupwareGap);
    addNav(railLayout, "navGroupware", icons::company, std::nullopt,
           [this] { spawn(openGroupware(), QStringLiteral("groupware")); });
    railLayout->addStretch(1);
    addNav(railLayout, "navAdmin", icons::idCard, std::nullopt, [this] { selectTab(2); });
    auto* adminGap = new QWidget(rail_);
    adminGap->setObjectName(QStringLiteral("navAdminGap"));
    adminGap->setFixedHeight(6);
    railLayout->addWidget(adminGap);
    addNav(railLayout, "navSettings", icons::settings, std::nullopt,
           [this] { spawn(showSettings(this, state_), QStringLiteral("settings")); });
    railLayout->addSpacing(8);
    auto* railAccount = new AccountMenu(
        state_, 32, [this](const QString& id) { open(id); }, rail_);
    railAccount->setObjectName(QStringLiteral("railAccount"));
    railLayout->addWidget(railAccount, 0, Qt::AlignHCenter);
    body->addWidget(rail_);

    // List column.
    column_ = new QWidget(this);
    column_->setObjectName(QStringLiteral("listColumn"));
    auto* columnLayout = new QVBoxLayout(column_);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    columnOffline_ = new OfflineBanner(column_);
    columnLayout->addWidget(columnOffline_);
    // Only this banner has its action connected; the retention banner below is always given a text
    // alone.
    auto* update = new BannerBox(QStringLiteral("updateBanner"), column_);
    connect(update->action(), &QPushButton::clicked, this,
            [this] { spawn(confirmInstallUpdate(this, state_), QStringLiteral("update")); });
    updateBanner_ = update;
    columnLayout->addWidget(update);
    retentionBanner_ = new BannerBox(QStringLiteral("retentionBanner"), column_);
    columnLayout->addWidget(retentionBanner_);
    panelTitle_ = new QWidget(column_);
    panelTitle_->setObjectName(QStringLiteral("panelTitle"));
    panelTitle_->setFixedHeight(56);
    auto* titleRow = new QHBoxLayout(panelTitle_);
    titleRow->setContentsMargins(18, 0, 10, 0);
    panelTitleText_ = new QLabel(panelTitle_);
    panelTitleText_->setObjectName(QStringLiteral("panelTitleText"));
    panelTitleText_->setTextFormat(Qt::PlainText);
    titleRow->addWidget(panelTitleText_, 1);
    auto* plus = iconButton(icons::plus, QStringLiteral("newGroup"), panelTitle_);
    connect(plus, &QToolButton::clicked, this, [this] { spawn(newGroup(), QStringLiteral("new group")); });
    panelAction_ = plus;
    titleRow->addWidget(plus);
    columnLayout->addWidget(panelTitle_);
    adminOffline_ = new OfflineBanner(column_);
    columnLayout->addWidget(adminOffline_);
    // Starts with the list only. The other tabs' pages are added by tabContent on their first
    // visit and stay from then on.
    content_ = new QStackedWidget(column_);
    list_ = new ConversationList(
        state_, [this](const QString& id) { tapRow(id); }, [this](const QString& id) { open(id); },
        [this](const QString& id) {
            // Only the conversation in the pane matters here. Dropping it makes refresh replace
            // the pane's view with a placeholder or the chosen person's card.
            if (chatId_ == id) {
                chatId_.reset();
                refresh();
            }
        },
        content_);
    content_->addWidget(list_);
    columnLayout->addWidget(content_, 1);
    body->addWidget(column_);

    divider_ = new QWidget(this);
    divider_->setObjectName(QStringLiteral("paneDivider"));
    divider_->setFixedWidth(1);
    divider_->setAttribute(Qt::WA_StyledBackground);
    body->addWidget(divider_);
    pane_ = new QWidget(this);
    pane_->setObjectName(QStringLiteral("rightPane"));
    paneLayout_ = new QVBoxLayout(pane_);
    paneLayout_->setContentsMargins(0, 0, 0, 0);
    body->addWidget(pane_, 1);

    // Compact bottom bar.
    bottomBar_ = new QWidget(this);
    bottomBar_->setObjectName(QStringLiteral("bottomBar"));
    bottomBar_->setFixedHeight(HomeLayout::kBottomBarHeight);
    bottomBar_->setAttribute(Qt::WA_StyledBackground);
    auto* bottom = new QHBoxLayout(bottomBar_);
    bottom->setContentsMargins(0, 1, 0, 0);
    // Joins the same navItems_ list as the rail's items, so one loop in refresh serves both bars.
    // The names need the same endings.
    auto addBottom = [&](const char* name, AppIconData icon, std::optional<AppIconData> selected,
                         std::function<void()> onTap) {
        auto* item = new NavItem(std::move(icon), std::move(selected), std::move(onTap), bottomBar_);
        item->setObjectName(QString::fromLatin1(name));
        bottom->addWidget(item, 1, Qt::AlignCenter);
        navItems_.append(item);
    };
    addBottom("bottomChats", icons::chat, icons::chatFilled, [this] { selectTab(0); });
    addBottom("bottomOrg", icons::people, icons::groupFilled, [this] { selectTab(1); });
    addBottom("bottomGroupware", icons::company, std::nullopt,
              [this] { spawn(openGroupware(), QStringLiteral("groupware")); });
    addBottom("bottomAdmin", icons::idCard, std::nullopt, [this] { selectTab(2); });
    root->addWidget(bottomBar_);

    Q_UNUSED(t);
    connect(&state_, &AppState::changed, this, &HomeScreen::refresh);
    connect(&state_, &AppState::announcements, this, &HomeScreen::notify);
    connect(&state_, &AppState::openRequests, this, &HomeScreen::open);
    connect(&state_, &AppState::switcherRequests, this,
            [this] { spawn(openSwitcher(), QStringLiteral("switcher")); });
    // Installed on the application so that the shortcut works wherever the focus is; the
    // destructor takes it off again.
    qApp->installEventFilter(this);
    // Runs before the first show, because the parts built above are not yet hidden or filled to
    // suit the layout.
    refresh();

    // After the first frame: a conversation that a notification asked for before home existed.
    QTimer::singleShot(0, this, [this] {
        if (const auto id = state_.takePendingOpen())
            open(*id);
    });
}

// The child pages are deleted by the base class, after the fields of this class are gone. Their
// destroyed handlers write to those fields, so they are disconnected here first.
HomeScreen::~HomeScreen() {
    qApp->removeEventFilter(this);
    // The pages go with the screen: their ends no longer concern it.
    for (auto* page : findChildren<QWidget*>(QStringLiteral("chatPage"), Qt::FindDirectChildrenOnly))
        disconnect(page, nullptr, this, nullptr);
}

int HomeScreen::effectiveTab() const {
    const bool admin = state_.me() && state_.me()->isAdmin();
    // The stored tab is left at 2 when the admin right is missing; only the effective one falls
    // back to the chats. If the right comes back, the admin tab shows again.
    return tab_ == 2 && !admin ? 0 : tab_;
}

// A hidden pane yields no view. While the screen itself is not visible the pane cannot be either,
// which says nothing about the layout, so the view is returned then.
QWidget* HomeScreen::paneView() const {
    return pane_->isVisible() || !isVisible() ? paneView_.data() : nullptr;
}

// Pages are made on first use and owned by the stack, so each keeps its state when the tab
// changes. Tab 0, and any number other than 1 and 2, gives the list.
QWidget* HomeScreen::tabContent(int tab) {
    if (tab == 1) {
        if (!org_) {
            org_ = new OrgScreen(
                state_, [this](const PersonDetails& p) { showPerson(p); },
                [this](const User& u) { spawn(startChat(u), QStringLiteral("start chat")); }, content_);
            content_->addWidget(org_);
        }
        return org_;
    }
    if (tab == 2) {
        if (!admin_) {
            admin_ = new AdminScreen(state_, content_);
            content_->addWidget(admin_);
        }
        return admin_;
    }
    return list_;
}

void HomeScreen::refresh() {
    // Showing, hiding and resizing parts below can lead back here, for example through
    // resizeEvent. The nested call is dropped, and the flag is cleared only at the very end.
    if (refreshing_)
        return;
    refreshing_ = true;
    const auto& t = L10n::current();
    const HomeLayout layout = layoutNow();
    const bool admin = state_.me() && state_.me()->isAdmin();
    const int tab = effectiveTab();
    const bool offline = state_.connectionStatus != ConnectionStatus::online;
    const bool groupware = state_.groupwareAddress().has_value();
    const qint64 unread = unreadTotal(state_.conversations, state_.openConversationId);
    // The admin tab in the desktop layout takes all the space beside the rail: no pane, no
    // divider, no banners, and a column without a fixed width.
    const bool adminDesktop = layout.desktop && tab == 2;

    // The move waits for the next turn of the event loop, because refresh may be running inside a
    // resize. The flag keeps it to one pending move, and the width is read again when the timer
    // fires, since the screen may have become narrow meanwhile.
    if (layout.wide && pushedRoute_ && !moveScheduled_) {
        moveScheduled_ = true;
        QTimer::singleShot(0, this, [this] {
            moveScheduled_ = false;
            if (layoutNow().wide)
                moveChatBesideList();
        });
    }

    // Frame pieces by layout.
    appBar_->setVisible(!layout.desktop);
    // The conditions of the three offline banners exclude each other: not desktop, desktop without
    // the admin tab, desktop with it. At most one is therefore shown.
    compactOffline_->setVisible(!layout.desktop && offline);
    bottomBar_->setVisible(!layout.desktop);
    rail_->setVisible(layout.desktop);
    columnOffline_->setVisible(layout.desktop && !adminDesktop && offline);
    adminOffline_->setVisible(adminDesktop && offline);
    panelTitle_->setVisible(layout.desktop);
    divider_->setVisible(layout.wide && !adminDesktop);
    pane_->setVisible(layout.wide && !adminDesktop);
    if (layout.desktop && !adminDesktop)
        column_->setFixedWidth(layout.listWidth);
    else {
        // A fixed width sets both the minimum and the maximum, so both have to be released, or the
        // column would keep its desktop width in the other layouts.
        column_->setMinimumWidth(0);
        column_->setMaximumWidth(QWIDGETSIZE_MAX);
    }

    const QString tabLabel = tab == 0 ? t.homeTabChats() : tab == 1 ? t.homeTabOrg() : t.homeTabAdmin();
    appBarTitle_->setText(tabLabel);
    setRoleFont(appBarTitle_, TextRole::titleLarge);
    appBarSearch_->setVisible(tab == 0);
    appBarNewGroup_->setVisible(tab == 0);
    setTip(appBarSearch_, t.search());
    setTip(appBarNewGroup_, t.orgNewGroupTitle());
    panelTitleText_->setText(tabLabel);
    setRoleFont(panelTitleText_, TextRole::titleLarge);
    panelAction_->setVisible(tab == 0);
    setTip(panelAction_, t.orgNewGroupTitle());
    for (auto* banner : {compactOffline_, columnOffline_, adminOffline_})
        static_cast<OfflineBanner*>(banner)->refresh();

    // Banners: the update while ready, the retention change while both its days and date are known.
    auto* update = static_cast<BannerBox*>(updateBanner_);
    const AppUpdater* updater = state_.updater();
    // The updater may be absent, so it is tested before its status is read; the same flag guards
    // the reads of its version below.
    const bool updateReady = updater && updater->status == UpdateStatus::ready;
    update->setVisible(updateReady && !adminDesktop);
    if (updateReady)
        update->set(t.homeUpdateReady(updater->version.value_or(QString())), t.homeUpdate());
    auto* retention = static_cast<BannerBox*>(retentionBanner_);
    const auto& notice = state_.retentionNotice;
    // This flag also guards the three dereferences below, so none of its parts may be dropped.
    const bool retentionShown = notice && notice->pendingRetentionDays && notice->pendingRetentionAt;
    retention->setVisible(retentionShown && !adminDesktop);
    if (retentionShown) {
        // The day is taken in local time: a change at 20:00 UTC falls on the next day for a user
        // nine hours ahead.
        const QDate at = notice->pendingRetentionAt->toLocalTime().date();
        retention->set(t.homeRetentionNotice(*notice->pendingRetentionDays, at.month(), at.day()));
    }

    // Navigation items.
    // Style sheets are costly to apply: only when the look changes.
    if (styledFor_ != brightnessOf(this)) {
        styledFor_ = brightnessOf(this);
        const ChatColors& colors = ChatColors::of(this);
        const QString outline = themeOf(this).scheme.outlineVariant.name();
        rail_->setStyleSheet(QStringLiteral("#rail { background: %1; }").arg(colors.rail.name()));
        divider_->setStyleSheet(QStringLiteral("#paneDivider { background: %1; }").arg(outline));
        bottomBar_->setStyleSheet(QStringLiteral("#bottomBar { border-top: 1px solid %1; }").arg(outline));
    }
    // Covers the items of both bars, so "navChats" and "bottomChats" get the same label and badge
    // even though only one bar is shown.
    for (const auto& item : navItems_) {
        auto* nav = static_cast<NavItem*>(item.data());
        if (!nav)
            continue;
        const QString name = nav->objectName();
        if (name.endsWith(u"Chats"))
            nav->set(t.homeTabChats(), tab == 0, unread);
        else if (name.endsWith(u"Org"))
            nav->set(t.homeTabOrg(), tab == 1, 0);
        else if (name.endsWith(u"Groupware")) {
            // Never marked as selected, because this item asks to open the groupware and does not
            // switch the tab.
            nav->set(t.homeTabGroupware(), false, 0);
            nav->setVisible(groupware);
        } else if (name.endsWith(u"Admin")) {
            nav->set(t.homeTabAdmin(), tab == 2, 0);
            nav->setVisible(admin);
        } else if (name.endsWith(u"Settings"))
            nav->set(t.settings(), false, 0);
    }
    if (auto* gap = rail_->findChild<QWidget*>(QStringLiteral("navGroupwareGap")))
        gap->setVisible(groupware);
    if (auto* gap = rail_->findChild<QWidget*>(QStringLiteral("navAdminGap")))
        gap->setVisible(admin);

    // Content and pane.
    content_->setCurrentWidget(tabContent(tab));
    // In a wide layout the marked row is the conversation in the pane. Otherwise it is the last
    // row tapped, which is how the first tap of a pair becomes visible in tapRow.
    list_->setSelectedId(layout.wide ? chatId_ : lastTapId_);
    // Runs even while the pane is hidden, so making the screen narrow and wide again finds the
    // same view as long as the choice has not changed.
    refreshPane();
    placePushedPage();
    refreshing_ = false;
}

// Sums up what the pane should show in a key and builds a new view only when that key changes, so
// a conversation keeps its widget through the many refreshes. On the organisation tab a chosen
// person comes first, then an open conversation, then the hint to pick a member. With conversation
// "c7" open and no person chosen, the key is "chat:c7" on each tab.
void HomeScreen::refreshPane() {
    const int tab = effectiveTab();
    QString key;
    if (tab == 1 && person_)
        key = QStringLiteral("person:") + person_->user.id;
    else if (tab == 1 && !chatId_)
        key = QStringLiteral("pickMember");
    else if (chatId_)
        key = QStringLiteral("chat:") + *chatId_;
    else
        key = QStringLiteral("pickChat");
    if (key == u"pickMember" || key == u"pickChat") {
        // The placeholders follow the language.
        if (auto* empty = qobject_cast<EmptyPane*>(paneView_.data()); empty && key == paneKey_) {
            empty->setText(key == u"pickMember" ? L10n::current().homePickMember()
                                                : L10n::current().homePickConversation());
            return;
        }
    }
    // The view is tested as well as the key: if it has been deleted in the meantime, it is built
    // again under the same key.
    if (key == paneKey_ && paneView_)
        return;
    paneKey_ = key;
    if (paneView_) {
        // Hidden now but deleted later, because this can run inside a callback of that very view,
        // such as its own close action.
        paneView_->hide();
        paneView_->deleteLater();
    }
    QWidget* view = nullptr;
    if (key.startsWith(u"person:")) {
        const PersonDetails details = *person_;
        std::function<void()> onStartChat;
        // The user's own card gets an empty function, as there is no chat to start with oneself.
        if (!isMe(details))
            onStartChat = [this, user = details.user] {
                spawn(startChat(user), QStringLiteral("start chat"));
            };
        view = new ProfileCard(
            state_, details, onStartChat,
            [this] {
                // Without the person the key falls back to the open conversation or to the hint.
                person_.reset();
                refresh();
            },
            pane_);
    } else if (key == u"pickMember") {
        view = new EmptyPane(icons::person, L10n::current().homePickMember(), pane_);
    } else if (key.startsWith(u"chat:")) {
        view = new ChatScreen(
            state_, *chatId_,
            [this] {
                chatId_.reset();
                refresh();
            },
            pane_);
    } else {
        view = new EmptyPane(icons::chat, L10n::current().homePickConversation(), pane_);
    }
    paneView_ = view;
    paneLayout_->addWidget(view);
}

// The page belongs to no layout, so its geometry is set by hand. refresh calls this each time, and
// resizeEvent calls refresh, which keeps the page over the whole screen and above its other parts.
void HomeScreen::placePushedPage() {
    if (pushedRoute_) {
        pushedRoute_->setGeometry(rect());
        pushedRoute_->raise();
    }
}

void HomeScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refresh();
}

void HomeScreen::open(const QString& conversationId) {
    // A conversation that already has its own window is handed to that window and not shown a
    // second time here.
    if (state_.isChatWindowOpen(conversationId)) {
        state_.openChatWindow(conversationId);
        return;
    }
    if (layoutNow().wide) {
        // The person is cleared and the tab set to the chats so that refreshPane picks the
        // conversation and the list beside it is shown.
        chatId_ = conversationId;
        person_.reset();
        tab_ = 0;
        refresh();
        return;
    }
    if (!pushedRoute_) {
        pushChat(conversationId);
        return;
    }
    // A newly opened conversation replaces the pushed one instead of stacking on it.
    QWidget* old = pushedRoute_;
    // The fields are cleared before the old page ends, so its destroyed handler no longer matches
    // and cannot wipe those of the page that follows.
    pushedRoute_.clear();
    pushedChatId_.reset();
    pushedOwner_ = nullptr;
    old->hide();
    old->deleteLater();
    QPointer<HomeScreen> self(this);
    // The new page is made on a later turn of the event loop, because deleteLater above only asks
    // for the old page's end, and this call may come from within it.
    QTimer::singleShot(0, this, [self, conversationId] {
        if (self)
            self->pushChat(conversationId);
    });
}

void HomeScreen::pushChat(const QString& conversationId) {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("chatPage"));
    // The page lies over the list and the bars, which would show through without a filled
    // background.
    page->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // The close action may be called when the page is already gone, so it holds a guarded pointer
    // and not the page itself.
    QPointer<QWidget> guard(page);
    layout->addWidget(new ChatScreen(
        state_, conversationId,
        [guard] {
            if (guard) {
                guard->hide();
                guard->deleteLater();
            }
        },
        page));
    pushedRoute_ = page;
    pushedChatId_ = conversationId;
    // When the page ends (closed, replaced or moved), the fields are cleared only if they still hold it.
    connect(page, &QObject::destroyed, this, [this, page] {
        // Compared with a plain pointer, because guarded pointers such as pushedRoute_ are already
        // null when destroyed is emitted. The pointer is only compared here and never followed.
        if (pushedOwner_ == page) {
            pushedRoute_.clear();
            pushedChatId_.reset();
            pushedOwner_ = nullptr;
        }
    });
    pushedOwner_ = page;
    // Sized before it is shown, so the page does not appear at a default size first.
    placePushedPage();
    page->show();
}

void HomeScreen::moveChatBesideList() {
    if (!pushedRoute_ || !pushedChatId_)
        return;
    // Copied before the field is cleared, since the timer below still needs the id.
    const QString id = *pushedChatId_;
    QWidget* old = pushedRoute_;
    pushedRoute_.clear();
    pushedChatId_.reset();
    pushedOwner_ = nullptr;
    old->hide();
    old->deleteLater();
    QPointer<HomeScreen> self(this);
    QTimer::singleShot(0, this, [self, id] {
        if (!self)
            return;
        // Set only now, so that the pane's own view of the conversation is not built while the old
        // page is still being taken down.
        self->chatId_ = id;
        self->tab_ = 0;
        self->refresh();
    });
}

void HomeScreen::tapRow(const QString& conversationId) {
    const bool windows = state_.shell().opensWindows();
    const bool ownWindow = state_.isChatWindowOpen(conversationId);
    // Opens at once when the shell has no separate windows, or when the layout is wide and the
    // conversation is not in a window of its own. In the remaining cases the first tap only marks
    // the row and a second one opens it.
    if (!windows || (layoutNow().wide && !ownWindow)) {
        open(conversationId);
        return;
    }
    const qint64 now = Clock::current().nowMs();
    // The second tap must hit the same row in less than 500 ms. Taps at 1000 and 1400 open it;
    // taps at 1000 and 1500 do not, and the later one counts as a new first tap.
    if (lastTapId_ == conversationId && lastTapAt_ && now - *lastTapAt_ < 500) {
        // Forgetting the row keeps a quick third tap from counting as another pair; the refresh
        // below also removes its mark.
        lastTapId_.reset();
        open(conversationId);
        refresh();
        return;
    }
    lastTapId_ = conversationId;
    lastTapAt_ = now;
    refresh();
}

// Only the tab changes. The open conversation and the chosen person stay, so going back shows them
// again.
void HomeScreen::selectTab(int tab) {
    tab_ = tab;
    refresh();
}

void HomeScreen::notify(const Message& message) {
    // The bar is drawn inside this window, so nothing is shown here while the application is not
    // visible.
    if (!state_.appVisible)
        return;
    const std::optional<QString> myId = state_.me() ? std::optional<QString>(state_.me()->id) : std::nullopt;
    const QString text = announcementText(message, myId);
    auto* host = SnackBarHost::of(this);
    const QString action = L10n::current().open();
    // Estimates the room left for the text beside the action. In a 1000 wide window with an action
    // text of 40 this is 560 - 32 - 40 - 40 = 448. The call below sets a floor of 80, since a
    // small window could bring the result to zero or below.
    const int width = std::min(560, window()->width() - 24) - 32 -
                      QFontMetrics(host->font()).horizontalAdvance(action) - 40;
    QPointer<HomeScreen> self(this);
    host->showBar(elideLines(text, host->font(), std::max(80, width), 2), action,
                  [self, id = message.conversationId] {
                      if (self)
                          self->open(id);
                  });
}

bool HomeScreen::onKey(QKeyEvent* event) {
    // Held keys repeat; only the first press counts, so holding the shortcut does not ask again
    // and again.
    if (event->type() != QEvent::KeyPress || event->isAutoRepeat())
        return false;
    if (!(event->modifiers() & Qt::ControlModifier) || !isPhysicalKey(event, Qt::Key_K))
        return false;
    // The key counts as handled even when the switcher is already open, in which case openSwitcher
    // returns at once.
    spawn(openSwitcher(), QStringLiteral("switcher"));
    return true;
}

// Sees the events of every object in the application. Qt gives a key press to the native window
// object before the focused widget, so the test for a widget keeps one press from being taken
// twice.
bool HomeScreen::eventFilter(QObject* watched, QEvent* event) {
    // A handled key stops at its first receiver, so the filter sees a shortcut once.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() && onKey(static_cast<QKeyEvent*>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<> HomeScreen::openSwitcher() {
    if (switcherOpen_)
        co_return;
    // Button, shortcut and signal all lead here, and the flag keeps them from stacking a second
    // switcher over the first. It is reset before the choice is looked at, so closing without a
    // choice also allows the next opening.
    switcherOpen_ = true;
    QPointer<HomeScreen> self(this);
    const auto chosen = co_await showQuickSwitcher(this, state_);
    // Has to come before any field is touched: if the screen was destroyed during the wait, the
    // flag went with it.
    if (!self)
        co_return;
    switcherOpen_ = false;
    if (chosen)
        open(*chosen);
}

QCoro::Task<> HomeScreen::newGroup() {
    QPointer<HomeScreen> self(this);
    const auto created = co_await showNewGroupDialog(this, state_);
    // Nothing is opened when the dialog ends without a group or the screen has gone meanwhile.
    if (self && created)
        open(*created);
}

QCoro::Task<> HomeScreen::openGroupware() {
    if (!state_.groupwareAddress())
        co_return;
    // The coroutine can outlast the screen, so the pointer is tested after each wait. The state is
    // reached through a local pointer instead of a field of the screen.
    QPointer<HomeScreen> self(this);
    AppState* state = &state_;
    const auto& t = L10n::current();
    QCoro::Task<bool> asking = confirm(this, t.homeTabGroupware(), t.homeOpenGroupwareAsk(), t.homeGo());
    const bool yes = co_await std::move(asking);
    if (!self || !yes)
        co_return;
    try {
        const bool opened = co_await state->openGroupware();
        if (!self)
            co_return;
        if (opened) {
            // Asked only after a successful opening, so a failed attempt does not take the notice
            // without showing it.
            if (state->takeSsoNotice())
                SnackBarHost::show(self, L10n::current().stateSsoSharedPcNotice());
        } else {
            SnackBarHost::show(self, L10n::current().homeOpenGroupwareFailed());
        }
    } catch (const ApiException&) {
        // An error from the API can supply its own text, with the general sentence handed over as
        // the fallback.
        if (self)
            SnackBarHost::show(
                self, errorText(std::current_exception(), L10n::current().homeOpenGroupwareFailed()));
    } catch (...) {
        // For other exceptions only the type's name is logged, and the user gets the general
        // sentence.
        qWarning().noquote() << QStringLiteral("groupware not opened: ") +
                                    exceptionTypeName(std::current_exception());
        if (self)
            SnackBarHost::show(self, L10n::current().homeOpenGroupwareFailed());
    }
}

void HomeScreen::showPerson(const PersonDetails& person) {
    if (layoutNow().wide) {
        // The tab stays as it is; refreshPane shows the person only while the organisation tab is
        // the effective one.
        person_ = person;
        refresh();
        return;
    }
    // A sheet from the bottom of the window with the person's card.
    auto* sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("personSheet"));
    // The sheet is made anew for each person and deletes itself on closing, which is why the
    // action below holds it by a guarded pointer.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 12, 0, 0);
    QPointer<QDialog> guard(sheet);
    std::function<void()> onStartChat;
    if (!isMe(person))
        onStartChat = [this, guard, user = person.user] {
            // The sheet is closed first, so that the conversation does not open behind it. The
            // request belongs to the screen and goes on without the sheet.
            if (guard)
                guard->close();
            spawn(startChat(user), QStringLiteral("start chat"));
        };
    layout->addWidget(new ProfileCard(state_, person, onStartChat, {}, sheet));
    QWidget* win = window();
    // At most 480 high, leaving at least 40 of the window free above. A window of 700 gives a
    // sheet of 480 starting at 220; one of 400 gives 360 starting at 40.
    const int height = std::min(win->height() - 40, 480);
    sheet->setFixedSize(win->width(), height);
    sheet->move(win->mapToGlobal(QPoint(0, win->height() - height)));
    // open() returns at once and keeps the sheet modal to its window, so no nested event loop runs
    // here.
    sheet->open();
}

// False while the user's own data is not known yet, so a card then offers to start a chat.
bool HomeScreen::isMe(const PersonDetails& person) const {
    return state_.me() && state_.me()->id == person.user.id;
}

// The user is taken by value because the coroutine goes on after the caller has returned, when a
// reference could point to a person already replaced.
QCoro::Task<> HomeScreen::startChat(User user) {
    QPointer<HomeScreen> self(this);
    AppState* state = &state_;
    try {
        const ConversationSummary c = co_await state->openDirect(user.id);
        // open decides again where the conversation goes, as the layout may have changed during
        // the request.
        if (self)
            self->open(c.id);
    } catch (...) {
        if (self)
            SnackBarHost::show(self,
                               errorText(std::current_exception(), L10n::current().homeStartChatFailed()));
    }
}

} // namespace velmora
