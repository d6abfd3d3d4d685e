// The conversation's media button: the media window where the program has one, else the media screen as a
// page over the conversation that its back button closes.
#include "chat_fixture.h"

#include "screens/media_screen.h"

#include <QAbstractButton>

using namespace velmora;
using namespace velmora::test;

namespace {

class ChatMediaPageTest : public ChatFixture {};

TEST_F(ChatMediaPageTest, TheMediaWindowWhereThereIsOneElseAPageOverTheConversation) {
    QStringList windows;
    hooks.onOpenMediaWindow = [&](const QString& id) { windows.append(id); };
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    press(button(QStringLiteral("mediaButton")));
    EXPECT_EQ(windows, QStringList({"r1"}));
    EXPECT_EQ(screen->findChild<MediaScreen*>(), nullptr);

    hooks.onOpenMediaWindow = nullptr;
    press(button(QStringLiteral("mediaButton")));
    auto* page = screen->findChild<MediaScreen*>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->conversationId(), "r1");
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(page->geometry(), screen->rect());
    screen->window()->resize(800, 600);
    settle(20);
    EXPECT_EQ(page->geometry(), screen->rect());
    page->findChild<QAbstractButton*>(QStringLiteral("mediaBack"))->click();
    settle(20);
    EXPECT_EQ(screen->findChild<MediaScreen*>(), nullptr);
}

} // namespace
