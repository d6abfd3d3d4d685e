#pragma once

// The main window after sign-in: the navigation rail (or, in a compact window, the app bar and the bottom
// bar), the conversation list with its row and account menus, the directory and administration tabs, the
// banners, and the one place that decides where a conversation opens: its own window, the pane beside the
// list, or a full page over the home screen.

#include "app_theme.h"
#include "clock.h"
#include "models_messages.h"
#include "models_people.h"
#include "screens/avatar_pictures.h"
#include "screens/long_press.h"
#include "screens/org_screen.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace velmora {

class AppState;
struct IconMenuEntry;
struct StateChanges;

// ---- Layout rules ----------------------------------------------------------------------------------------

struct HomeLayout {
    bool wide = false;    // list, divider and right pane side by side
    bool desktop = false; // rail at the left; otherwise app bar and bottom bar
    int listWidth = 0;    // the list column (desktop layout)

    static constexpr int kWideFrom = 760;
    static constexpr int kDesktopFrom = 480;
    static constexpr int kRailWidth = 60;
    static constexpr int kBottomBarHeight = 56;
    static constexpr int kOfflineBannerHeight = 24;
    static constexpr int kWideListWidth = 300;

    static HomeLayout forWidth(int width);
};

// The count on a badge: the number up to `cap`, then cap + "+".
QString badgeText(qint64 count, qint64 cap);
// The unread total of the conversations item: every conversation's unread count but the open one's.
qint64 unreadTotal(const QList<ConversationSummary>& conversations, const std::optional<QString>& openId);
// The transient bar's text for an announced message: sender (or "sender mentioned you") + ": " + preview.
QString announcementText(const Message& message, const std::optional<QString>& myId);

// ---- The conversation list -------------------------------------------------------------------------------

// What one row shows besides its summary.
struct ConversationRowFacts {
    bool selected = false;
    qint64 unread = 0;    // the count shown in the badge; 0 for the conversation open in the window
    QString badge;        // "" when no badge shows
    bool mention = false; // the "@" mark
    QString memberCount;  // groups only
    bool pinMark = false;
    bool muteMark = false;
    QString time; // formatListTime of the last change

    static ConversationRowFacts of(const ConversationSummary& c, const std::optional<QString>& selectedId,
                                   const std::optional<QString>& openId, const QDateTime& now);
};

// Geometry of a painted row: the parts a pointer can point at (for their tooltips).
struct ConversationRowGeometry {
    QRectF avatar, title, members, pin, mute, time, preview, mention, badge;
    static ConversationRowGeometry of(const QRectF& row, const ConversationSummary& c,
                                      const ConversationRowFacts& facts, const AppTheme& theme,
                                      qreal textScale);
};

// Paints one row into any painter.
void paintConversationRow(QPainter& painter, const QRectF& row, const ConversationSummary& c,
                          const ConversationRowFacts& facts, const AppTheme& theme, qreal textScale,
                          AvatarPictures* avatars);

// The conversations of the state as a list model, one row per entry in the state's order.
class ConversationListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ConversationListModel(AppState& state, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const ConversationSummary* at(int row) const;
    int rowOf(const QString& id) const;
    // Takes the state's list: rows that kept their place are updated, anything else resets the model.
    void refresh();
    // Takes the state's list after a change of these rows: only they are updated, and a row that moved (a
    // message arrived) is moved; any other change of the order resets the model.
    void update(const QSet<QString>& changed);

private:
    AppState& state_;
    QStringList ids_;
};

// The list of the conversations tab: a row per conversation, a tap, a menu, a pull to refresh.
class ConversationList : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kRowHeight = 64;

    ConversationList(AppState& state, std::function<void(const QString&)> onTap,
                     std::function<void(const QString&)> onOpen,
                     std::function<void(const QString&)> onDetached, QWidget* parent = nullptr);
    void setSelectedId(const std::optional<QString>& id);
    const std::optional<QString>& selectedId() const { return selectedId_; }
    QListView* view() const { return view_; }
    ConversationListModel* model() const { return model_; }
    // The row menu of a conversation at a point on screen.
    QCoro::Task<> showMenu(QString conversationId, QPoint globalPos);
    // Runs a pull-down refresh of the list.
    void pullToRefresh();
    bool refreshing() const { return refreshing_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    // The state's typed notices: only the rows they name are updated.
    void onChanges(const StateChanges& changes);
    void syncSelection();
    AppState& state_;
    std::optional<QString> shownOpen_; // the open conversation the rows were last shown for
    std::function<void(const QString&)> onTap_;
    std::function<void(const QString&)> onOpen_;
    std::function<void(const QString&)> onDetached_;
    std::optional<QString> selectedId_;
    ConversationListModel* model_;
    QListView* view_;
    QWidget* empty_;
    AvatarPictures* avatars_;
    bool refreshing_ = false;
    int pullAccumulated_ = 0;
    LongPress longPress_;
    friend class ConversationRowDelegate;
};

// The entries of a row menu, from the conversation as it is when the menu opens.
QList<std::optional<IconMenuEntry>> rowMenuEntries(const ConversationSummary& c, bool chatWindows);

// The answers the account card offers, top to bottom ("profile", "self", "edit", then the text entries).
QStringList accountCardEntries(bool compact, bool canQuit);

// ---- The account button, its card and the profile editor -------------------------------------------------

// A round button: a click, Enter or Space opens the card.
class AccountMenu : public QAbstractButton {
    Q_OBJECT
public:
    AccountMenu(AppState& state, qreal size, std::function<void(const QString&)> onOpen,
                QWidget* parent = nullptr);
    // Opens the account card and carries out its answer.
    QCoro::Task<> showCard();
    QSize sizeHint() const override;

protected:
    bool hitButton(const QPoint& pos) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent*) override {} // the avatar draws the button

private:
    AppState& state_;
    qreal size_;
    std::function<void(const QString&)> onOpen_;
    QWidget* avatar_;
};

// The account card: header, two round buttons and the text entries; answers one id or nothing.
class ProfileCardMenu : public QDialog {
    Q_OBJECT
public:
    ProfileCardMenu(AppState& state, bool compact, QWidget* parent);
    const QString& answer() const { return answer_; }
    // Places the card in the window of `anchor`.
    void place(QWidget* anchor);

private:
    void choose(const QString& id);
    bool compact_;
    QString answer_;
};

class ProfileEditDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProfileEditDialog(AppState& state, QWidget* parent = nullptr);
    QCoro::Task<> save();
    QCoro::Task<> pickPicture();
    QCoro::Task<> attemptPicture(std::function<QCoro::Task<>()> action);
    bool busy() const { return busy_; }

private:
    void refresh();
    AppState& state_;
    QWidget* avatar_;
    QPushButton* deletePhoto_;
    QWidget* managedBox_;
    QLabel* managedName_;
    QLabel* managedTitle_;
    QWidget* fieldsBox_;
    QLineEdit* name_;
    QLineEdit* title_;
    QLineEdit* email_;
    QLabel* error_;
    QPushButton* close_;
    QPushButton* cancel_;
    QPushButton* save_;
    QPushButton* changePhoto_;
    bool busy_ = false;
    std::optional<QString> errorText_;
};

// ---- The home screen -----------------------------------------------------------------------------------

class HomeScreen : public QWidget {
    Q_OBJECT
public:
    explicit HomeScreen(AppState& state, QWidget* parent = nullptr);
    ~HomeScreen() override;

    // Shows a conversation where it belongs.
    void open(const QString& conversationId);
    void pushChat(const QString& conversationId);
    void moveChatBesideList();
    void tapRow(const QString& conversationId);
    void selectTab(int tab);
    void notify(const Message& message);
    // Ctrl+K (the physical key, whatever the layout) opens the quick switcher.
    bool onKey(QKeyEvent* event);
    QCoro::Task<> openSwitcher();
    QCoro::Task<> newGroup();
    QCoro::Task<> openGroupware();
    void showPerson(const PersonDetails& person);
    QCoro::Task<> startChat(User user);
    bool isMe(const PersonDetails& person) const;

    HomeLayout layoutNow() const { return HomeLayout::forWidth(width()); }
    int tab() const { return tab_; }
    int effectiveTab() const;
    const std::optional<QString>& chatId() const { return chatId_; }
    const std::optional<PersonDetails>& person() const { return person_; }
    QWidget* pushedPage() const { return pushedRoute_; }
    const std::optional<QString>& pushedChatId() const { return pushedChatId_; }
    bool switcherOpen() const { return switcherOpen_; }
    const std::optional<QString>& lastTapId() const { return lastTapId_; }
    ConversationList* list() const { return list_; }
    // The view in the right pane (ChatScreen, ProfileCard or an empty pane); nullptr while not wide.
    QWidget* paneView() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void refreshPane();
    void placePushedPage();
    QWidget* tabContent(int tab);

    AppState& state_;
    int tab_ = 0;
    std::optional<QString> chatId_;
    std::optional<PersonDetails> person_;
    QPointer<QWidget> pushedRoute_;
    std::optional<QString> pushedChatId_;
    const QObject* pushedOwner_ = nullptr; // the page the two fields above belong to
    bool switcherOpen_ = false;
    std::optional<QString> lastTapId_;
    std::optional<qint64> lastTapAt_;
    bool moveScheduled_ = false;
    std::optional<Brightness> styledFor_;
    bool refreshing_ = false;

    // Frame.
    QWidget* appBar_;
    QLabel* appBarTitle_;
    QWidget* appBarSearch_;
    QWidget* appBarNewGroup_;
    QWidget* compactOffline_;
    QWidget* rail_;
    QWidget* column_;
    QWidget* columnOffline_;
    QWidget* updateBanner_;
    QWidget* retentionBanner_;
    QWidget* panelTitle_;
    QLabel* panelTitleText_;
    QWidget* panelAction_;
    QWidget* adminOffline_;
    QStackedWidget* content_;
    QWidget* divider_;
    QWidget* pane_;
    QVBoxLayout* paneLayout_;
    QPointer<QWidget> paneView_;
    QString paneKey_;
    QWidget* bottomBar_;
    ConversationList* list_;
    QPointer<QWidget> org_;
    QPointer<QWidget> admin_;
    QList<QPointer<QWidget>> navItems_;
};

} // namespace velmora
