// The conversation screen against the in-process test server: a group with a notice, typing and a file
// transfer, a direct conversation, the conversation with oneself, a narrow window, the search bar, the
// list scrolled with both floating buttons, and a failed opening.
#include "fake_server.h"
#include "gallery.h"
#include "gallery_server.h"
#include "screens/chat_screen.h"
#include "screens/chat_search.h"
#include "screens/message_list.h"
#include "spawn.h"

#include <QDateTime>
#include <QJsonArray>
#include <QLineEdit>
#include <QTimer>

namespace {

using velmora::ChatScreen;
using velmora::ConversationSummary;
using velmora::gallery::Registration;
using velmora::gallery::ViewContext;
namespace fake = velmora::fake;

// One message in both languages, of which serve stores just one. The sender must be a user of the
// sample data, since serve reads the display name through the looked-up pointer without a check.
// Times count back from the moment serve runs, so entries are listed oldest first.
struct Line {
    const char* sender; // user id; nullptr for a system line
    int minutesAgo;
    const char* en;
    const char* ko;
};

// A morning's talk in a team room, yesterday and today.
const Line kGroupTalk[] = {
    {"u1", 1500, "Morning all. The release checklist is in the board.",
     "좋은 아침입니다. 릴리스 체크리스트를 게시판에 올렸어요."},
    {"u4", 1498, "Thanks! I'll go through the installer part.",
     "감사합니다! 설치 프로그램 부분은 제가 볼게요."},
    {"u4", 1498, "Also: www.example.com/docs/release_(draft) has the notes.",
     "참고로 www.example.com/docs/release_(draft) 에 노트가 있어요."},
    {"u2", 1490, "Great, I'll take the update server.", "좋아요, 업데이트 서버는 제가 맡을게요."},
    {nullptr, 80, "Bob Lee joined.", "이보람 님이 들어왔습니다."},
    {"u1", 62, "Build 0.3.62 is green on all machines.", "0.3.62 빌드가 모든 장비에서 통과했습니다."},
    {"u4", 61,
     "Nice. Did the slow network test pass too? Last week it timed out twice on the same step, "
     "so I'd like to see the log before we sign off.",
     "좋네요. 느린 네트워크 테스트도 통과했나요? 지난주에 같은 단계에서 두 번 시간 초과가 났어서, 승인 전에 "
     "로그를 "
     "보고 싶어요."},
    {"u2", 30, "It passed, log attached in the thread.", "통과했어요. 로그는 스레드에 첨부했습니다."},
    {"u2", 30, "Let's ship at three.", "3시에 배포하죠."},
    {"u1", 4, "Sounds good to me.", "좋습니다."},
};

// A test server holding the conversation, signed in as Kim Minji (u2), the summary in the state's list.
fake::FakeServer* serve(ViewContext& ctx, const QString& conversationId, const QList<Line>& talk,
                        qint64 readUpTo = -1) {
    auto data = velmora::gallery::sampleFor(ctx);
    const bool ko = ctx.language() == u"ko";
    // This is a reference into data, so the changes below land in what the server gets. The
    // subscript also creates the list when the conversation has no messages yet.
    QList<QJsonObject>& stored = data.messages[conversationId];
    // The sample's own messages go first, so that numbering starts at 1 and the talk is all the
    // conversation holds.
    stored.clear();
    // Read once for the whole talk, so lines with the same minutesAgo get the same time and their
    // order rests on seq alone.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const Line& line : talk) {
        // The size grows with each append, which numbers the lines without gaps: the ten lines of
        // kGroupTalk become 1 to 10, with ids m1 to m10.
        const qint64 seq = stored.size() + 1;
        QJsonObject m{{"conversation_id", conversationId},
                      {"seq", seq},
                      {"id", QStringLiteral("m%1").arg(seq)},
                      {"kind", line.sender ? "text" : "system"},
                      {"body", QString::fromUtf8(ko ? line.ko : line.en)},
                      {"created_at", now.addSecs(-60LL * line.minutesAgo).toString(Qt::ISODate)}};
        // A system line carries neither sender key, rather than keys with empty values.
        if (line.sender) {
            m.insert("sender_id", QString::fromUtf8(line.sender));
            m.insert("sender_name", data.user(QString::fromUtf8(line.sender))->value("display_name"));
        }
        stored.append(m);
    }
    QJsonObject* c = data.conversation(conversationId);
    // A negative readUpTo means everything is read, so a talk of ten lines gives u2 the mark 10,
    // while 0 would leave all of them unread. The insert replaces the whole object, so u2 is the
    // only member with a read mark.
    c->insert("read", QJsonObject{{"u2", readUpTo < 0 ? qint64(stored.size()) : readUpTo}});
    // The data is moved into the server here, so stored and c must not be used after this line.
    // All changes to the sample belong above it.
    auto* server = velmora::gallery::startSignedIn(ctx, std::move(data));
    ctx.settleMs = 900;
    return server;
}

// Takes the server that serve returned, so the state is signed in before the screen is built on
// it. The screen then owns the server, and deleting the screen ends both.
ChatScreen* screenOn(ViewContext& ctx, fake::FakeServer* server, const QString& conversationId) {
    auto* screen = new ChatScreen(
        ctx.state(), conversationId, [] {}, ctx.host());
    server->setParent(screen);
    return screen;
}

// Builds a new list on each call, so a caller may change its copy, as the scrolled view does with
// the times, without touching the shared table.
QList<Line> groupTalk() {
    return QList<Line>(std::begin(kGroupTalk), std::end(kGroupTalk));
}

// Someone typing: the state keeps a live mark per member until it runs out.
void typing(ViewContext& ctx, const QString& conversationId, const QString& userId) {
    // The callback is empty and ten minutes is far longer than the view needs, so the mark stays
    // for the picture. A second call for the same member replaces the first timer. Nothing is
    // announced here: the caller has to notify the listeners once its marks are set.
    ctx.state().typingTimers[conversationId][userId] =
        velmora::Scheduler::current().singleShot(std::chrono::minutes(10), [] {});
}

const Registration group{
    "chat/group", {760, 640}, [](ViewContext& ctx) -> QWidget* {
        auto* server = serve(ctx, QStringLiteral("r1"), groupTalk());
        // Iterates by reference, so the notice is written into the state's own summary. It is done
        // after sign-in, when the list is filled, and before the screen is built, so the screen
        // finds the notice from the start.
        for (ConversationSummary& s : ctx.state().conversations) {
            if (s.id == u"r1") {
                s.noticeId = 7;
                s.noticeTitle = ctx.language() == u"ko" ? QStringLiteral("이번 주 배포 일정")
                                                        : QStringLiteral("This week's release plan");
                s.noticePreview = ctx.language() == u"ko"
                                      ? QStringLiteral("목요일 3시 배포, 금요일 점검")
                                      : QStringLiteral("Ship on Thursday at three, review on Friday");
            }
        }
        auto* screen = screenOn(ctx, server, QStringLiteral("r1"));
        // ctx is captured by reference and must outlive the timer. The screen is the context
        // object, so the callback does not run once the screen is gone.
        QTimer::singleShot(300, screen, [&ctx, screen] {
            typing(ctx, QStringLiteral("r1"), QStringLiteral("u4"));
            // The two sizes are 4.5 and 1.5 MiB, so the transfer stands at exactly one third.
            screen->setTransfer(velmora::Transfer{QStringLiteral("release-notes.pdf"), 4'718'592, 1'572'864});
            ctx.state().notifyListeners();
        });
        return screen;
    }};

const Registration direct{
    "chat/direct", {760, 640}, [](ViewContext& ctx) -> QWidget* {
        // The two lines at 197 minutes get the same timestamp from one sender, so this talk also
        // shows consecutive messages of one person.
        const QList<Line> talk{
            {"u3", 200, "Do you have a minute?", "잠깐 시간 괜찮으세요?"},
            {"u2", 198, "Sure, what's up?", "네, 무슨 일이에요?"},
            {"u3", 197, "The printer on the third floor is out of toner again.",
             "3층 프린터 토너가 또 떨어졌어요."},
            {"u3", 197, "Could you order two more?", "두 개 더 주문해 주실 수 있을까요?"},
            {"u2", 3, "Ordered, arriving tomorrow.", "주문했어요, 내일 도착합니다."},
        };
        auto* server = serve(ctx, QStringLiteral("r2"), talk);
        return screenOn(ctx, server, QStringLiteral("r2"));
    }};

const Registration self{"chat/self", {760, 640}, [](ViewContext& ctx) -> QWidget* {
                            const QList<Line> talk{
                                {"u2", 50, "Notes: renew the parking pass.", "메모: 주차권 갱신하기."},
                                {"u2", 49, "https://intranet.example.com/forms/parking",
                                 "https://intranet.example.com/forms/parking"},
                            };
                            // The default read mark applies, so both notes count as read.
                            auto* server = serve(ctx, QStringLiteral("r3"), talk);
                            return screenOn(ctx, server, QStringLiteral("r3"));
                        }};

const Registration narrow{"chat/narrow", {420, 640}, [](ViewContext& ctx) -> QWidget* {
                              auto* server = serve(ctx, QStringLiteral("r1"), groupTalk());
                              auto* screen = screenOn(ctx, server, QStringLiteral("r1"));
                              // Two members type at once in the narrowest of these views, which
                              // puts the most text into the least width. Both marks are set before
                              // the single notification, so listeners see them together.
                              QTimer::singleShot(300, screen, [&ctx] {
                                  typing(ctx, QStringLiteral("r1"), QStringLiteral("u4"));
                                  typing(ctx, QStringLiteral("r1"), QStringLiteral("u1"));
                                  ctx.state().notifyListeners();
                              });
                              return screen;
                          }};

const Registration search{"chat/search", {760, 640}, [](ViewContext& ctx) -> QWidget* {
                              auto* server = serve(ctx, QStringLiteral("r1"), groupTalk());
                              auto* screen = screenOn(ctx, server, QStringLiteral("r1"));
                              QTimer::singleShot(200, screen, [&ctx, screen] {
                                  screen->openSearch();
                                  // The word occurs in one line of the talk, the sixth, and the
                                  // English text there has it with a capital B, so a match depends
                                  // on the search ignoring case.
                                  screen->searchBar()->field()->setText(ctx.language() == u"ko"
                                                                            ? QStringLiteral("빌드")
                                                                            : QStringLiteral("build"));
                                  // The search is started without waiting for it, so the timer
                                  // callback returns at once and the results arrive through the
                                  // event loop.
                                  velmora::spawn(screen->runSearch());
                              });
                              return screen;
                          }};

const Registration scrolled{"chat/scrolled", {760, 640}, [](ViewContext& ctx) -> QWidget* {
                                QList<Line> talk;
                                // Four rounds of ten lines give 40 messages, enough to scroll well
                                // past one screen.
                                for (int round = 0; round < 4; ++round)
                                    talk += groupTalk();
                                // Repeating the talk would make time jump back at the start of
                                // each round. The new times fall steadily instead, from 120
                                // minutes ago for the first line to 3 for the last.
                                for (int i = 0; i < talk.size(); ++i)
                                    talk[i].minutesAgo = int(talk.size() - i) * 3;
                                // With 40 lines the read mark is 28, so the last twelve messages,
                                // 29 to 40, are unread.
                                auto* server = serve(ctx, QStringLiteral("r1"), talk, talk.size() - 12);
                                auto* screen = screenOn(ctx, server, QStringLiteral("r1"));
                                // Once the conversation is laid out: scrolled away, then two arrivals.
                                auto* poll = new QTimer(screen);
                                QObject::connect(poll, &QTimer::timeout, screen, [&ctx, screen, poll] {
                                    // An offset of 900 can be reached only once the content is
                                    // tall enough, so the poll tries again every 50 ms until the
                                    // history is loaded and laid out.
                                    if (screen->list()->maxOffset() <= 900)
                                        return;
                                    // Stopped before scrolling, so the offset is set and the
                                    // arrivals are scheduled just once.
                                    poll->stop();
                                    screen->list()->setOffset(900);
                                    QTimer::singleShot(200, screen, [&ctx] {
                                        const auto log = ctx.state().logFor(QStringLiteral("r1"));
                                        QList<velmora::Message> arrivals;
                                        for (int i = 1; i <= 2; ++i) {
                                            // A copy of the newest message has every field filled
                                            // in, so only the number and the id need changing.
                                            // last() needs a log that is not empty, which holds
                                            // here because the list already had content to scroll.
                                            velmora::Message m = log->messages().last();
                                            // The log is not changed until the merge after the
                                            // loop, so newestSeq stays at 40 and the arrivals
                                            // become 41 and 42, following on without a gap.
                                            m.seq = log->newestSeq() + i;
                                            m.id = QStringLiteral("new%1").arg(i);
                                            arrivals.append(m);
                                        }
                                        // The arrivals exist in the client's log alone and the
                                        // server does not know them. The list is scrolled away at
                                        // this point, so they come in out of view.
                                        log->merge(arrivals);
                                        ctx.state().notifyListeners();
                                    });
                                });
                                poll->start(50);
                                return screen;
                            }};

const Registration openFailed{
    "chat/open-failed", {760, 640}, [](ViewContext& ctx) -> QWidget* {
        auto* server = serve(ctx, QStringLiteral("r1"), groupTalk());
        // Set up after the server exists and before the screen is built, so that the failure is
        // waiting when the screen first asks for its messages. Method and path have to match that
        // request.
        server->failNext("GET", QStringLiteral("/api/v1/conversations/r1/messages"), 503,
                         QStringLiteral("unavailable"),
                         ctx.language() == u"ko" ? QStringLiteral("서버가 바쁩니다. 잠시 후 다시 시도하세요.")
                                                 : QStringLiteral("The server is busy. Try again shortly."));
        return screenOn(ctx, server, QStringLiteral("r1"));
    }};

} // namespace
