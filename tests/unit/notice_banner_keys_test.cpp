// The notice banner from the keyboard: Tab reaches it, Enter and Space open its post, over the window.

#include "chat_fixture.h"

#include <QDialog>
#include <QJsonObject>
#include <QTest>

using namespace velmora;
using namespace velmora::test;

namespace {

class NoticeBannerKeysTest : public ChatFixture {};

TEST_F(NoticeBannerKeysTest, TabReachesTheBannerAndEnterOrSpaceOpensItsPost) {
    // The post and the notice_id below must agree on id 1, and both are stored before openChat so
    // that the chat already has its notice when it opens.
    server.data().posts[QStringLiteral("r1")].append(QJsonObject{{"id", 1},
                                                                 {"title", "Dinner on Friday"},
                                                                 {"body", "The first day won."},
                                                                 {"author_id", "u2"},
                                                                 {"author_name", "Alice Park"},
                                                                 {"created_at", "2026-03-01T09:00:00Z"},
                                                                 {"updated_at", "2026-03-01T09:00:00Z"}});
    server.data().conversation(QStringLiteral("r1"))->insert("notice_id", 1);
    openChat(QStringLiteral("r1"));
    auto* banner = child<QWidget>("noticeBanner");
    ASSERT_TRUE(banner->isVisible());
    // Reachability by Tab is checked through the policy bit, because the loop below gives the
    // banner focus directly and sends no Tab key.
    EXPECT_TRUE(banner->focusPolicy() & Qt::TabFocus);
    // Searches again on each call and counts only visible dialogs, as a closed post may still be a
    // child of the window.
    const auto shownPost = [&]() -> QDialog* {
        for (QDialog* d : window->findChildren<QDialog*>(QStringLiteral("boardPost")))
            if (d->isVisible())
                return d;
        return nullptr;
    };
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        // The window has the keyboard (the window system gives it back as the post closes).
        QApplication::setActiveWindow(window.get());
        banner->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(banner->hasFocus());
        QTest::keyClick(banner, key);
        // The post may appear some time after the key press, so the check polls; on failure the
        // message names the key that did nothing.
        ASSERT_TRUE(waitFor([&] { return shownPost() != nullptr; }))
            << QKeySequence(key).toString().toStdString();
        QDialog* post = shownPost();
        // Over its own window.
        EXPECT_TRUE(post->frameGeometry().intersects(window->frameGeometry()));
        post->reject();
        settle(20);
        // The first post must be gone before the next round, otherwise the wait for Space would be
        // met by the dialog that Return opened.
        ASSERT_EQ(shownPost(), nullptr);
    }
}

} // namespace
