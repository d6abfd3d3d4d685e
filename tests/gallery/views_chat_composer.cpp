// The conversation screen's composer against the in-process test server: mention suggestions open under a
// typed "@", and the reply bar quoting a long message with a draft below it.
#include "fake_server.h"
#include "gallery.h"
#include "gallery_server.h"
#include "message_log.h"
#include "screens/chat_screen.h"

#include <QPlainTextEdit>
#include <QTimer>

namespace {

using velmora::ChatScreen;
using velmora::gallery::Registration;
using velmora::gallery::ViewContext;
namespace fake = velmora::fake;

// Any language other than Korean gets the English text. Both arguments are read as UTF-8.
QString pick(const ViewContext& ctx, const char* en, const char* ko) {
    return QString::fromUtf8(ctx.language() == u"ko" ? ko : en);
}

// The engineering room with all four people and a few lines, signed in as Kim Minji (u2).
ChatScreen* room(ViewContext& ctx) {
    auto data = velmora::gallery::sampleFor(ctx, true);
    QJsonObject* c = data.conversation(QStringLiteral("r1"));
    // Replaces the sample's member list, so that all four people belong to the room and can be
    // offered as mentions. It has to happen before data is moved into the server below.
    c->insert("member_ids", QJsonArray{"u1", "u2", "u3", "u4"});
    auto* server = velmora::gallery::startSignedIn(ctx, std::move(data));
    // Added through the server because data has been moved away by now. It becomes the newest
    // message of the room, which is the one the reply view quotes.
    server->addMessage(
        QStringLiteral("r1"), QStringLiteral("u1"), QStringLiteral("text"),
        pick(ctx,
             "The installer build is ready. Could someone check the upgrade path from 0.2 "
             "on a clean machine, and also the one with the old settings file left over?",
             "설치 프로그램 빌드가 준비됐습니다. 깨끗한 장비에서 0.2부터 업그레이드하는 경로와, "
             "예전 설정 파일이 남아 있는 경우도 누가 확인해 줄 수 있을까요?"));
    ctx.settleMs = 1000;
    auto* screen = new ChatScreen(
        ctx.state(), QStringLiteral("r1"), [] {}, ctx.host());
    server->setParent(screen);
    return screen;
}

const Registration suggestions{"chat/composer-suggestions", {760, 560}, [](ViewContext& ctx) -> QWidget* {
                                   ChatScreen* screen = room(ctx);
                                   // The input is filled only after the conversation has had 600
                                   // ms to open, still well inside the settle time of 1000 ms that
                                   // room sets.
                                   QTimer::singleShot(600, screen, [screen, &ctx] {
                                       screen->input()->setFocus();
                                       // Inserting leaves the cursor behind the "@", as typing
                                       // would, whereas setPlainText would put it back at the
                                       // start of the text.
                                       screen->input()->insertPlainText(
                                           pick(ctx, "Can you check this, @", "이것 좀 확인해 주세요 @"));
                                   });
                                   return screen;
                               }};

const Registration reply{"chat/composer-reply", {760, 560}, [](ViewContext& ctx) -> QWidget* {
                             ChatScreen* screen = room(ctx);
                             QTimer::singleShot(600, screen, [screen, &ctx] {
                                 // Reads what the client has loaded by now, not what the server
                                 // holds.
                                 const QList<velmora::Message> held =
                                     ctx.state().logFor(QStringLiteral("r1"))->messages();
                                 // last() must not be called on an empty list. If nothing has
                                 // loaded yet, the view shows the draft without a reply bar.
                                 if (!held.isEmpty())
                                     screen->setReplyTo(held.last());
                                 screen->input()->setFocus();
                                 // The line break makes the draft two lines long, so the input is
                                 // shown grown below the reply bar.
                                 screen->input()->insertPlainText(
                                     pick(ctx, "I'll take the clean machine.\nBob, the old settings file?",
                                          "깨끗한 장비는 제가 맡을게요.\n보람님, 예전 설정 파일 쪽은요?"));
                             });
                             return screen;
                         }};

} // namespace
