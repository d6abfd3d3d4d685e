// What a user does with one message: the message menu of a picture (with unsend) and of a sticker, the
// selection menu, and the forward dialog on its rooms and people tabs against the in-process test server.
#include "fake_server.h"
#include "gallery.h"
#include "gallery_server.h"
#include "screens/chat_screen_actions.h"
#include "screens/forward_dialog.h"

#include <QMenu>
#include <QTabBar>

namespace {

using velmora::ConversationSummary;
using velmora::ForwardDialog;
using velmora::IconMenuEntry;
using velmora::gallery::Registration;
using velmora::gallery::ViewContext;
namespace fake = velmora::fake;

// The menu exactly as it pops up, held in the page instead of a pop-up window.
QWidget* actionsMenuView(const QList<std::optional<IconMenuEntry>>& entries) {
    QMenu* menu = velmora::buildIconMenu(nullptr, entries);
    menu->setWindowFlags(Qt::Widget);
    menu->setFixedSize(menu->sizeHint());
    return menu;
}

velmora::Message sample(const QString& kind, const QString& sender, const QString& body) {
    velmora::Message m;
    m.conversationId = QStringLiteral("r1");
    m.seq = 12;
    m.kind = kind;
    m.senderId = sender;
    m.body = body;
    return m;
}

const Registration messageMenus{
    "chat/actions-message-menu", {420, 330}, [](ViewContext& ctx) -> QWidget* {
        const bool ko = ctx.language() == u"ko";
        return velmora::gallery::sheet(
            {{ko ? QStringLiteral("사진 (내 메시지, 안 읽음)") : QStringLiteral("Picture (own, unread)"),
              actionsMenuView(velmora::messageMenuEntries(true, true, true))},
             {ko ? QStringLiteral("스티커") : QStringLiteral("Sticker"),
              actionsMenuView(velmora::messageMenuEntries(false, true, false))}},
            2);
    }};

const Registration selectionMenu{
    "chat/actions-selection-menu", {420, 330}, [](ViewContext& ctx) -> QWidget* {
        const bool ko = ctx.language() == u"ko";
        const velmora::Message text =
            sample(QStringLiteral("text"), QStringLiteral("u2"), QStringLiteral("Ship at three"));
        const velmora::Message system =
            sample(QStringLiteral("system"), QString(), QStringLiteral("Bob Lee joined."));
        return velmora::gallery::sheet(
            {{ko ? QStringLiteral("선택한 글 (내 메시지)") : QStringLiteral("Selected text (own message)"),
              actionsMenuView(velmora::selectionMenuEntries(true, text, true))},
             {ko ? QStringLiteral("시스템 줄") : QStringLiteral("System line"),
              actionsMenuView(velmora::selectionMenuEntries(false, system, false))}},
            2);
    }};

// The sample organisation on a test server, signed in as Kim Minji (u2), with her conversation list.
ForwardDialog* forwardDialog(ViewContext& ctx, int tab) {
    auto data = velmora::gallery::sampleFor(ctx);
    if (ctx.language() == u"ko")
        data.conversation(QStringLiteral("r1"))->insert("title", QStringLiteral("개발팀"));
    auto* server = velmora::gallery::startSignedIn(ctx, std::move(data));
    ctx.settleMs = 700;
    auto* dialog = new ForwardDialog(ctx.state());
    server->setParent(dialog);
    dialog->tabs()->setCurrentIndex(tab);
    return dialog;
}

const Registration forwardRooms{"chat/actions-forward-rooms", {440, 600}, [](ViewContext& ctx) -> QWidget* {
                                    return forwardDialog(ctx, 0);
                                }};
const Registration forwardPeople{"chat/actions-forward-people", {440, 600}, [](ViewContext& ctx) -> QWidget* {
                                     return forwardDialog(ctx, 1);
                                 }};

} // namespace
