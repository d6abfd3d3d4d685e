// A drawn wallpaper behind the conversation's message list: shown in the light theme, standing still while
// the list scrolls, and not drawn in the dark theme.
#include "chat_fixture.h"

#include "app_theme.h"

#include <QScrollBar>

using namespace velmora;
using namespace velmora::test;

namespace {

class ChatWallpaperTest : public ChatFixture {
protected:
    ChatScreen* openOn(const char* wallpaper) {
        seedMessages(QStringLiteral("r1"), 40);
        server.data()
            .conversation(QStringLiteral("r1"))
            ->insert("settings",
                     QJsonObject{{kAlice.id, QJsonObject{{"wallpaper", QString::fromLatin1(wallpaper)}}}});
        return openChat(QStringLiteral("r1"));
    }
    // The list's pixel at the lower left corner, in the city's ground strip (6 pixels high).
    static QRgb groundPixel(MessageList* list) {
        const QImage shown = list->viewport()->grab().toImage();
        return shown.pixel(2, shown.height() - 3);
    }
};

TEST_F(ChatWallpaperTest, TheSceneStandsBehindTheListAndStaysWhileItScrolls) {
    ChatScreen* screen = openOn("city");
    MessageList* list = screen->list();
    EXPECT_EQ(groundPixel(list), 0xFF9AA3C0);
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->value() - 137);
    settle(20);
    EXPECT_EQ(groundPixel(list), 0xFF9AA3C0);
}

TEST_F(ChatWallpaperTest, APlainColourHasNoScene) {
    ChatScreen* screen = openOn("sky");
    EXPECT_EQ(groundPixel(screen->list()), 0xFFDCEBFA);
}

TEST_F(ChatWallpaperTest, TheDarkThemeDrawsNoScene) {
    ChatScreen* screen = openOn("city");
    window->setPalette(buildTheme(Brightness::dark, {}).palette());
    state->notifyListeners();
    settle(50);
    EXPECT_EQ(QColor(groundPixel(screen->list())), ChatColors::dark().background);
}

} // namespace
