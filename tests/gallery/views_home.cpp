// The home screen in its three layouts with the banners, the list with every row state, the row menu, the
// account card, the profile editor and the quick switcher.

#include "app_update.h"
#include "gallery.h"
#include "icon_views.h"
#include "l10n.h"
#include "screens/home_screen.h"
#include "screens/quick_switcher.h"

#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace velmora::gallery {
namespace {

// Puts the home screen, its menus and its dialogs into fixed states for drawing. fill() signs in
// and writes the conversation list straight into the shared state, and the screens built
// afterwards read from there. home() adds the banners and a tapped row on request, while
// withOverlay() lays a dialog over a home screen and leaves its placing to an Overlay, which
// reacts when the host is shown or resized. State is filled before the widgets are made; banners()
// comes later because its updater needs the screen as owner.
QString pick(ViewContext& ctx, const char* ko, const char* en) {
    return QString::fromUtf8(ctx.language() == u"ko" ? ko : en);
}

ConversationSummary row(const QString& id, const QString& kind, const QString& title, const QString& preview,
                        const QDateTime& at) {
    ConversationSummary c;
    c.id = id;
    c.kind = kind;
    c.title = title;
    c.preview = preview;
    c.updatedAt = at;
    c.memberCount = 5;
    // Only direct chats have a peer, with an id made from the row's own: d1 gets p-d1. Groups
    // leave it unset.
    if (kind == u"direct")
        c.peerId = QStringLiteral("p-") + id;
    return c;
}

// A list with every row state: pinned, muted, unread, mentioned, 1000 unread, a group, the chat with oneself,
// and times of today, yesterday, this year and earlier.
void fill(ViewContext& ctx) {
    ctx.signIn();
    // Times are counted back from the present, so the rows keep their relative ages whenever the
    // gallery is run.
    const QDateTime now = QDateTime::currentDateTime();
    QList<ConversationSummary> list;
    auto pinned = row("g1", "group", pick(ctx, "개발팀", "Engineering"),
                      pick(ctx, "배포는 오늘 오후 4시에 진행합니다.", "The release goes out at 4 pm today."),
                      now.addSecs(-600));
    pinned.pinned = true;
    pinned.unreadCount = 3;
    pinned.mentionCount = 1;
    pinned.memberCount = 12;
    list.append(pinned);
    auto direct = row("d1", "direct", pick(ctx, "이서준", "Lee Seojun"),
                      pick(ctx, "회의 자료 공유드립니다.", "Sharing the meeting notes."), now.addSecs(-3600));
    direct.unreadCount = 1000;
    list.append(direct);
    auto muted = row("g2", "group", pick(ctx, "점심 메이트", "Lunch crew"),
                     pick(ctx, "오늘은 국수 어때요?", "Noodles today?"), now.addDays(-1));
    muted.muted = true;
    muted.unreadCount = 8;
    muted.memberCount = 4;
    list.append(muted);
    auto self = row("s1", "direct", pick(ctx, "김민지", "Kim Minji"), pick(ctx, "메모", "Notes to self"),
                    now.addDays(-20));
    // A direct chat without a peer stands for the chat with oneself, so the id that row() has just
    // set is taken away again.
    self.peerId.reset();
    list.append(self);
    auto open = row("d2", "direct", pick(ctx, "박지현", "Park Jihyun"),
                    pick(ctx, "네, 확인했습니다!", "Got it, thanks!"), now.addDays(-400));
    open.unreadCount = 2;
    open.mentionCount = 2;
    list.append(open);
    auto longTitle =
        row("g3", "group",
            pick(ctx, "2026 하반기 신규 서비스 기획 태스크포스 전체 공지방",
                 "Second-half new service planning task force announcements"),
            pick(ctx, "이번 주 금요일까지 의견 부탁드립니다. 자세한 내용은 첨부 파일을 참고하세요.",
                 "Please send your comments by Friday. Details are in the attached file."),
            now.addDays(-3));
    longTitle.memberCount = 148;
    longTitle.unreadCount = 27;
    list.append(longTitle);
    // The order matters to the row menu view, which picks entries by position: 0 is the pinned
    // group g1 and 3 is the chat with oneself, s1. A row added before them would change which
    // menus are drawn.
    ctx.state().conversations = list;
    ctx.state().openConversationId = QStringLiteral("d2");
    ctx.state().connectionStatus = ConnectionStatus::online;
}

// The banners: offline, a ready update and an announced retention change.
void banners(ViewContext& ctx, QWidget* owner) {
    // Overrides the online status that fill() has set, so this has to run after it.
    ctx.state().connectionStatus = ConnectionStatus::connecting;
    // The updater works in this folder for as long as it lives, so the folder is kept on the heap
    // and deleted when the updater is destroyed. The updater belongs to the owner widget, and
    // deleting a QTemporaryDir also removes the directory from disk.
    auto* folder = new QTemporaryDir;
    auto* updater = new AppUpdater(folder->path(), QStringLiteral("/usr/bin/true"),
                                   QStringLiteral("https://updates.example"), QString(), owner);
    QObject::connect(updater, &QObject::destroyed, [folder] { delete folder; });
    // Status and version are set by hand, so the update counts as ready without a download.
    updater->status = UpdateStatus::ready;
    updater->version = QStringLiteral("0.3.63");
    ctx.state().setUpdater(updater);
    RetentionNotice notice;
    notice.pendingRetentionDays = 90;
    notice.pendingRetentionAt = QDateTime(QDate(2026, 3, 1), QTime(0, 0));
    ctx.state().retentionNotice = notice;
}

QWidget* home(ViewContext& ctx, bool withBanners, const QString& openId = {}) {
    fill(ctx);
    auto* screen = new HomeScreen(ctx.state(), ctx.host());
    if (withBanners)
        banners(ctx, screen);
    // Comes last, because the row to tap must already be in the list and any banners should be in
    // place.
    if (!openId.isEmpty())
        screen->tapRow(openId);
    return screen;
}

const Registration wide{
    "home/wide", {1080, 680}, [](ViewContext& ctx) -> QWidget* { return home(ctx, false); }};
const Registration wideBanners{
    "home/wide-banners", {1080, 680}, [](ViewContext& ctx) -> QWidget* { return home(ctx, true, "g1"); }};
const Registration desktop{"home/desktop", {700, 620}, [](ViewContext& ctx) -> QWidget* {
                               // With conversation windows one tap only highlights a row in a narrower
                               // window.
                               ctx.hooks().onOpenChatWindow = [](const QString&) {};
                               return home(ctx, true, "d1");
                           }};
const Registration compact{
    "home/compact", {420, 680}, [](ViewContext& ctx) -> QWidget* { return home(ctx, true); }};
const Registration empty{"home/empty", {1080, 680}, [](ViewContext& ctx) -> QWidget* {
                             // Signs in without calling fill(), so this view adds no conversations
                             // to the list.
                             ctx.signIn();
                             ctx.state().connectionStatus = ConnectionStatus::online;
                             return new HomeScreen(ctx.state(), ctx.host());
                         }};

// The row menu of a group and of the chat with oneself, side by side, with conversation windows.
const Registration rowMenu{"home/row-menu", {580, 330}, [](ViewContext& ctx) -> QWidget* {
                               fill(ctx);
                               auto* host = new QWidget(ctx.host());
                               auto* layout = new QHBoxLayout(host);
                               layout->setAlignment(Qt::AlignTop);
                               for (int i : {0, 3}) {
                                   auto* menu = buildIconMenu(
                                       host, rowMenuEntries(ctx.state().conversations[i], true));
                                   // A QMenu is normally a popup window; as a plain widget it can
                                   // sit in the layout next to the other menu.
                                   menu->setWindowFlags(Qt::Widget);
                                   layout->addWidget(menu, 0, Qt::AlignTop);
                               }
                               return host;
                           }};

// A dialog shown over the home screen, placed where it appears in the window.
class Overlay : public QObject {
public:
    // The host is the parent, so the overlay is deleted with it and callers need not keep a
    // pointer.
    Overlay(QWidget* host, QWidget* child, std::function<QPoint(QSize, QSize)> where)
        : QObject(host)
        , child_(child)
        , where_(std::move(where)) {
        host->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The host gets its final size only when it is shown or resized, so the place is worked
        // out on those events. The child first takes its preferred size, because the placing
        // function needs both sizes, and is then raised above the home screen.
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            auto* host = static_cast<QWidget*>(watched);
            child_->adjustSize();
            child_->move(where_(host->size(), child_->size()));
            child_->raise();
            child_->show();
        }
        // The event is only observed; returning false lets the host handle it as usual.
        return false;
    }

private:
    QWidget* child_;
    std::function<QPoint(QSize, QSize)> where_;
};

QWidget* withOverlay(ViewContext& ctx, std::function<QDialog*(QWidget*)> make,
                     std::function<QPoint(QSize, QSize)> where) {
    fill(ctx);
    auto* host = new QWidget(ctx.host());
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    // With no margins the home screen fills the host. The dialog is left out of the layout, which
    // would otherwise decide its position.
    layout->addWidget(new HomeScreen(ctx.state(), host));
    QDialog* dialog = make(host);
    // Turns the dialog from a window into a child of the host. Changing the parent also hides it,
    // and it stays hidden until the overlay shows it.
    dialog->setParent(host, Qt::Widget);
    // As a window it has the platform's frame and background; drawn inside home it gets a card of its own.
    if (!qobject_cast<QuickSwitcher*>(dialog) && !qobject_cast<ProfileCardMenu*>(dialog)) {
        const AppTheme& theme = themeOf(host);
        // Lets a widget subclass paint the background and border given in a style sheet. The sheet
        // selects by object name, so the card's frame applies to the dialog and is not repeated on
        // the widgets inside it.
        dialog->setAttribute(Qt::WA_StyledBackground);
        dialog->setStyleSheet(
            QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }")
                .arg(dialog->objectName(), theme.scheme.surfaceContainerHigh.name(),
                     theme.borderColor.name()));
    }
    new Overlay(host, dialog, std::move(where));
    return host;
}

const Registration accountCard{
    "home/account-card", {1080, 680}, [](ViewContext& ctx) -> QWidget* {
        ctx.hooks().onQuit = [] {};
        // The card stands 72 from the left with its lower edge 10 above the bottom: in a host 680
        // high, a card of 300 starts at 680 - 10 - 300 = 370.
        return withOverlay(
            ctx, [&ctx](QWidget* host) { return new ProfileCardMenu(ctx.state(), false, host); },
            [](QSize host, QSize card) { return QPoint(72, host.height() - 10 - card.height()); });
    }};
const Registration accountCardCompact{
    "home/account-card-compact", {420, 680}, [](ViewContext& ctx) -> QWidget* {
        // Here the card hangs from the top right, 8 from the edge: in a host 420 wide, a card of
        // 300 starts at 420 - 8 - 300 = 112.
        return withOverlay(
            ctx, [&ctx](QWidget* host) { return new ProfileCardMenu(ctx.state(), true, host); },
            [](QSize host, QSize card) { return QPoint(host.width() - 8 - card.width(), 56); });
    }};

const Registration profileEditor{
    "home/profile-editor", {1080, 680}, [](ViewContext& ctx) -> QWidget* {
        // Centred both ways: a dialog 440 wide in the 1080 host starts at (1080 - 440) / 2 = 320.
        return withOverlay(
            ctx, [&ctx](QWidget* host) { return new ProfileEditDialog(ctx.state(), host); },
            [](QSize host, QSize d) {
                return QPoint((host.width() - d.width()) / 2, (host.height() - d.height()) / 2);
            });
    }};
const Registration profileEditorManaged{
    "home/profile-editor-managed", {1080, 680}, [](ViewContext& ctx) -> QWidget* {
        auto* view = withOverlay(
            ctx, [&ctx](QWidget* host) { return new ProfileEditDialog(ctx.state(), host); },
            [](QSize host, QSize d) {
                return QPoint((host.width() - d.width()) / 2, (host.height() - d.height()) / 2);
            });
        // Changes the user after the editor has been built, then notifies the listeners so that
        // open widgets can react. Reading me() relies on the sign-in that withOverlay() has done
        // through fill(), so this cannot move above that call.
        User me = *ctx.state().me();
        me.managed = true;
        me.jobTitle = pick(ctx, "선임 연구원", "Senior researcher");
        me.avatarIsOwn = true;
        ctx.state().setMe(me);
        ctx.state().notifyListeners();
        return view;
    }};

// Centres the switcher across the width and puts its middle a fifth of the way down, but never
// closer than 8 to the top. For a host 680 high the middle is at 136: a height of 200 gives y =
// 36, while 400 would give -64 and is held at 8.
QPoint switcherPlace(QSize host, QSize d) {
    return QPoint((host.width() - d.width()) / 2,
                  std::max(8, int(host.height() / 2.0 * 0.4) - d.height() / 2));
}

const Registration switcherEmpty{
    "home/switcher", {1080, 680}, [](ViewContext& ctx) -> QWidget* {
        return withOverlay(
            ctx, [&ctx](QWidget* host) { return new QuickSwitcher(ctx.state(), host); }, switcherPlace);
    }};
const Registration switcherTyped{"home/switcher-typed", {1080, 680}, [](ViewContext& ctx) -> QWidget* {
                                     return withOverlay(
                                         ctx,
                                         [&ctx](QWidget* host) {
                                             auto* s = new QuickSwitcher(ctx.state(), host);
                                             // The search text depends on the language so that it
                                             // occurs in titles from fill(), such as the
                                             // Engineering group or its Korean name.
                                             s->field()->setText(pick(ctx, "팀", "e"));
                                             return s;
                                         },
                                         switcherPlace);
                                 }};
const Registration switcherNone{"home/switcher-no-results", {1080, 680}, [](ViewContext& ctx) -> QWidget* {
                                    return withOverlay(
                                        ctx,
                                        [&ctx](QWidget* host) {
                                            auto* s = new QuickSwitcher(ctx.state(), host);
                                            // No title or preview from fill() contains this text
                                            // in either language, so one string serves both.
                                            s->field()->setText(QStringLiteral("zzz"));
                                            return s;
                                        },
                                        switcherPlace);
                                }};

} // namespace
} // namespace velmora::gallery
