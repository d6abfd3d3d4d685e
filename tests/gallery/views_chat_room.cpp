// The conversation's members panel (as its owner sees it), the settings drawer of a group's owner, the
// profile dialog and the name dialog of a new group, against the in-process test server.
#include "fake_server.h"
#include "gallery.h"
#include "gallery_server.h"
#include "l10n.h"
#include "screens/chat_screen.h"
#include "screens/chat_screen_room.h"
#include "screens/org_screen.h"
#include "screens/profile_dialog.h"

#include <QAbstractButton>
#include <QDialog>
#include <QTimer>

namespace {

using velmora::ChatScreen;
using velmora::ConversationSummary;
using velmora::gallery::Registration;
using velmora::gallery::ViewContext;
namespace fake = velmora::fake;

// The sample organisation signed in as Alice (u2), who owns the team room; Korean names in Korean.
fake::FakeServer* serveRooms(ViewContext& ctx) {
    // All changes are made to this local copy before the server starts, because the data is moved
    // into the server below and must not be used here afterwards.
    auto data = velmora::gallery::sampleFor(ctx);
    if (ctx.language() == u"ko") {
        data.userMut(QStringLiteral("u4"))->insert("away_message", QStringLiteral("휴가 중"));
        data.conversation(QStringLiteral("r1"))->insert("title", QStringLiteral("개발팀"));
    }
    // Settings are keyed by user id, so the wallpaper and sound belong to u2 alone and not to the
    // room as a whole.
    data.conversation(QStringLiteral("r1"))
        ->insert("settings",
                 QJsonObject{{"u2", QJsonObject{{"wallpaper", "mint"}, {"notification_sound", "rising"}}}});
    auto* server = velmora::gallery::startSignedIn(ctx, std::move(data));
    ctx.settleMs = 1200;
    return server;
}

// The team room's screen; `then` runs once it has opened and its members are known.
ChatScreen* teamRoom(ViewContext& ctx, std::function<void(ChatScreen*)> then) {
    // The server has to run before the screen is made, since the screen loads the room from it.
    auto* server = serveRooms(ctx);
    auto* screen = new ChatScreen(
        ctx.state(), QStringLiteral("r1"), [] {}, ctx.host());
    // Ties the server's life to the screen: it stays up as long as the screen may ask for data and
    // is deleted along with it.
    server->setParent(screen);
    auto* poll = new QTimer(screen);
    // Looks every 50 ms until the room has loaded and has members. The timer stops before the
    // callback, so that runs once; if the room never loads, it never runs. The context is captured
    // by reference and must outlive the polling.
    QObject::connect(poll, &QTimer::timeout, screen, [&ctx, screen, poll, then] {
        if (screen->loading() || ctx.state().membersOf(QStringLiteral("r1")).isEmpty())
            return;
        poll->stop();
        then(screen);
    });
    poll->start(50);
    return screen;
}

// A dialog is a window of its own by default; as a plain widget it can be placed in the gallery's
// host.
QWidget* embed(QDialog* dialog) {
    dialog->setWindowFlags(Qt::Widget);
    return dialog;
}

const Registration membersPanel{"chat/members-panel", {760, 640}, [](ViewContext& ctx) -> QWidget* {
                                    return teamRoom(ctx,
                                                    [](ChatScreen* screen) { screen->setMembersOpen(true); });
                                }};

const Registration settingsDrawer{
    "chat/settings-drawer", {760, 640}, [](ViewContext& ctx) -> QWidget* {
        return teamRoom(ctx, [](ChatScreen* screen) {
            // The button is found by its object name, so a new name in the screen must be carried
            // over here. Clicking it opens the drawer the way a user would.
            screen->findChild<QAbstractButton*>(QStringLiteral("settingsButton"))->click();
        });
    }};

const Registration profile{
    "chat/profile", {360, 440}, [](ViewContext& ctx) -> QWidget* {
        auto* server = serveRooms(ctx);
        // The user and the departments take the path of real data, from the server's JSON through
        // the fromJson parsers, rather than being filled in by hand.
        const auto user =
            velmora::User::fromJson(server->userJson(*server->data().user(QStringLiteral("u2")), false));
        QList<velmora::Department> departments;
        for (const auto& d : server->data().departments)
            departments.append(velmora::Department::fromJson(d.toObject()));
        auto* dialog = velmora::buildProfileDialog(
            ctx.state(), {user, velmora::profilePosts(user, departments)}, false, nullptr);
        // There is no chat screen in this view, so the dialog takes over the server.
        server->setParent(dialog);
        return embed(dialog);
    }};

// Needs no server and no sign-in, as the dialog works from the suggested name alone.
const Registration roomName{"chat/room-name", {440, 240}, [](ViewContext& ctx) -> QWidget* {
                                const QString suggestion =
                                    ctx.language() == u"ko"
                                        ? QStringLiteral("김민지, 이보람, 최서연")
                                        : QStringLiteral("Alice Park, Bob Lee, Carol Choi");
                                return embed(new velmora::RoomNameDialog(suggestion));
                            }};

} // namespace
