// The conversation board with posts, empty and failed; a post (the notice) and the writing dialog.
#include "gallery.h"
#include "gallery_server.h"
#include "screens/board_screen.h"

#include <QJsonObject>
#include <QVBoxLayout>

namespace {

using velmora::gallery::Registration;
using velmora::gallery::ViewContext;

// The group room's board with a few posts, the second the notice.
velmora::fake::FakeData withPosts(const ViewContext& ctx) {
    // Builds on the sample data in the view's language and adds posts with ids 1 to 3 to room
    // "r1". The views below rely on index 1 being post 2, the notice.
    auto data = velmora::gallery::sampleFor(ctx);
    const bool ko = ctx.language() == u"ko";
    const QStringList titles =
        ko ? QStringList{"3월 워크숍 장소", "회의실 예약 규칙", "새 팀원 소개"}
           : QStringList{"March workshop venue", "Meeting room rules", "Meet our new teammate"};
    // The second post (i = 1) gets id 2, author "u2", creation on 2026-03-03 and an update on
    // 2026-03-06; the others are updated at the moment they are created. The day is one digit
    // after a fixed 0, so the dates stay valid for up to eight titles.
    for (int i = 0; i < titles.size(); ++i)
        data.posts[QStringLiteral("r1")].append(QJsonObject{
            {"id", i + 1},
            {"title", titles[i]},
            {"body",
             ko ? QStringLiteral("자세한 내용은 아래를 확인해 주세요.") : QStringLiteral("Details below.")},
            {"author_id", i == 1 ? "u2" : "u1"},
            {"author_name", i == 1 ? (ko ? "김민지" : "Kim Minji") : (ko ? "김도윤" : "Admin Kim")},
            {"created_at", QStringLiteral("2026-03-0%1T09:30:00Z").arg(i + 2)},
            {"updated_at", QStringLiteral("2026-03-0%1T09:30:00Z").arg(i == 1 ? 6 : i + 2)}});
    // Has to name the id of a post appended above.
    data.conversation(QStringLiteral("r1"))->insert("notice_id", 2);
    return data;
}

QWidget* host(ViewContext& ctx, QDialog* dialog) {
    auto* w = new QWidget(ctx.host());
    auto* layout = new QVBoxLayout(w);
    dialog->setParent(w);
    // Makes the dialog an ordinary child, so that it is laid out and grabbed with the page instead
    // of opening as a window of its own.
    dialog->setWindowFlags(Qt::Widget);
    layout->addWidget(dialog);
    return w;
}

const Registration withPostsReg{"board/posts", {600, 660}, [](ViewContext& ctx) -> QWidget* {
                                    velmora::gallery::startSignedIn(ctx, withPosts(ctx));
                                    // Longer than the default 150 ms, to give the dialog time to
                                    // fetch the posts from the in-process server before the grab.
                                    ctx.settleMs = 600;
                                    return host(ctx,
                                                new velmora::BoardDialog(ctx.state(), QStringLiteral("r1")));
                                }};

const Registration emptyReg{"board/empty", {600, 660}, [](ViewContext& ctx) -> QWidget* {
                                velmora::gallery::startSignedIn(ctx, velmora::gallery::sampleFor(ctx));
                                ctx.settleMs = 600;
                                return host(ctx, new velmora::BoardDialog(ctx.state(), QStringLiteral("r1")));
                            }};

// The client points nowhere: the first page fails.
const Registration failedReg{"board/failed", {600, 660}, [](ViewContext& ctx) -> QWidget* {
                                 ctx.signIn();
                                 ctx.settleMs = 600;
                                 return host(ctx,
                                             new velmora::BoardDialog(ctx.state(), QStringLiteral("r1")));
                             }};

const Registration postReg{"board/post", {600, 400}, [](ViewContext& ctx) -> QWidget* {
                               velmora::gallery::startSignedIn(ctx, withPosts(ctx));
                               ctx.settleMs = 600;
                               // Post 2 is the notice set in withPosts().
                               return host(ctx,
                                           new velmora::PostDialog(ctx.state(), QStringLiteral("r1"), 2));
                           }};

const Registration writeReg{
    "board/write", {600, 560}, [](ViewContext& ctx) -> QWidget* {
        velmora::gallery::startSignedIn(ctx, withPosts(ctx));
        // No post is passed, so the dialog starts without one to edit, unlike in "board/edit"
        // below.
        return host(ctx, new velmora::EditPostDialog(ctx.state(), QStringLiteral("r1"), std::nullopt));
    }};

const Registration editReg{
    "board/edit", {600, 560}, [](ViewContext& ctx) -> QWidget* {
        auto data = withPosts(ctx);
        // The data is passed as a copy, not moved, because the post to edit is read from it on the
        // next line.
        velmora::gallery::startSignedIn(ctx, data);
        // Index 1 is the post with id 2, so the dialog edits the same post the server holds.
        velmora::BoardPost post = velmora::BoardPost::fromJson(data.posts[QStringLiteral("r1")][1]);
        return host(ctx, new velmora::EditPostDialog(ctx.state(), QStringLiteral("r1"), post));
    }};

// A window narrower than the board's dialog: the board takes all of it.
const Registration narrowReg{"board/narrow", {420, 660}, [](ViewContext& ctx) -> QWidget* {
                                 velmora::gallery::startSignedIn(ctx, withPosts(ctx));
                                 ctx.settleMs = 600;
                                 auto* w = new QWidget(ctx.host());
                                 // The factory runs before render() sizes the window, so without
                                 // this the widget would not yet be 420 wide when the dialog is
                                 // built on it.
                                 w->resize(420, 660);
                                 auto* layout = new QVBoxLayout(w);
                                 // host() keeps the layout's default margins; here they are
                                 // removed so that the board gets the full width.
                                 layout->setContentsMargins(0, 0, 0, 0);
                                 auto* board = new velmora::BoardDialog(ctx.state(), QStringLiteral("r1"), w);
                                 board->setWindowFlags(Qt::Widget);
                                 layout->addWidget(board);
                                 return w;
                             }};

} // namespace
