// The conversation screen's frame (header, typing row, transfer row) follows the text size and the
// language in use, accessible names included.

#include "app_chrome.h"
#include "app_theme.h"
#include "chat_fixture.h"
#include "l10n.h"
#include "screens/chat_screen_parts.h"
#include "screens/poll_screens.h"
#include "spawn.h"

#include <QAbstractButton>
#include <QAccessible>

namespace velmora::test {
namespace {

// Checks a live conversation screen by changing a setting through the app state and comparing what
// its widgets then report with the theme or the language table. Each test seeds two messages in a
// conversation, opens it, finds widgets by type or object name, applies the setting and lets the
// event loop settle before reading them. The text size tests need the screen inside a
// TextSizeScope, which openScoped adds; the language test uses the plain screen. Text scale and
// language outlive a single test, so teardown puts both back.
class ChatFrameLookTest : public ChatFixture {
protected:
    void TearDown() override {
        // Reset before the base teardown, so a test that stops early at an ASSERT cannot leave its
        // scale or language to the next one.
        setAppliedTextScale(1.0);
        L10n::use(QStringLiteral("en"));
        ChatFixture::TearDown();
    }

    // The screen of the conversation inside the text size's scope, as the program shows it.
    ChatScreen* openScoped(const QString& conversationId) {
        // The screen is opened and loaded first; only then is it handed to the scope, which takes
        // its place in the window's layout.
        ChatScreen* screen = openChat(conversationId);
        auto* scope = new TextSizeScope(*state, screen, window.get());
        window->layout()->addWidget(scope);
        settle(20);
        return screen;
    }
};

TEST_F(ChatFrameLookTest, TheHeaderTypingAndTransferRowsFollowTheTextSize) {
    seedMessages(QStringLiteral("r1"), 2);
    ChatScreen* screen = openScoped(QStringLiteral("r1"));
    // The transfer and the typing names are set straight on the widgets, so no upload or server
    // event is needed to fill these rows.
    screen->setTransfer(Transfer{QStringLiteral("report.pdf"), 100, 40});
    auto* typing = screen->findChild<TypingRow*>();
    ASSERT_NE(typing, nullptr);
    typing->setNames({QStringLiteral("Carol Choi")});
    // The settings drawer too.
    screen->findChild<QAbstractButton*>(QStringLiteral("settingsButton"))->click();
    settle(30);

    const AppTheme& theme = themeOf(screen);
    auto* transferRow = screen->findChild<QWidget*>(QStringLiteral("transferRow"));
    ASSERT_NE(transferRow, nullptr);
    // These widgets are looked up once and read again at both scales, so they must survive a
    // change of text size. A lookup that finds nothing gives null and stops the test in the loop.
    const struct {
        const char* name;
        QWidget* widget;
        TextRole role;
    } texts[] = {
        {"title", screen->findChild<QWidget*>(QStringLiteral("chatTitle")), TextRole::titleMedium},
        {"subtitle", screen->findChild<QWidget*>(QStringLiteral("chatSubtitle")), TextRole::bodySmall},
        {"transfer", transferRow->findChild<ElidedLabel*>(), TextRole::bodySmall},
        {"drawer's backup", screen->findChild<QWidget*>(QStringLiteral("backup")), TextRole::bodyMedium},
        {"drawer's leave", screen->findChild<QWidget*>(QStringLiteral("leaveRoom")), TextRole::bodyMedium},
    };
    // Measured before any scaling, as the baseline for both passes.
    const int typingHeight = typing->sizeHint().height();
    // The larger size comes first: a pass at 1.0 alone would succeed even if nothing reacted,
    // while returning from 1.25 shows that the rows shrink again.
    for (qreal scale : {1.25, 1.0}) {
        spawn(state->setFontScale(scale));
        settle(20);
        for (const auto& t : texts) {
            SCOPED_TRACE(t.name);
            ASSERT_NE(t.widget, nullptr);
            EXPECT_EQ(t.widget->font().pixelSize(), theme.font(t.role, scale).pixelSize());
        }
        // The typing row paints in the text size around it and is as tall as its text.
        EXPECT_EQ(themeFont(typing, TextRole::bodySmall).pixelSize(),
                  theme.font(TextRole::bodySmall, scale).pixelSize());
        if (scale > 1)
            EXPECT_GT(typing->sizeHint().height(), typingHeight);
        else
            EXPECT_EQ(typing->sizeHint().height(), typingHeight);
    }
}

// A poll's card over its entry in the message list: every text of it follows the text size, though the list
// hands its widgets no scaled font of its own.
TEST_F(ChatFrameLookTest, APollCardInTheListFollowsTheTextSize) {
    seedMessages(QStringLiteral("r1"), 2);
    ChatScreen* screen = openScoped(QStringLiteral("r1"));
    PollDraft draft;
    draft.title = QStringLiteral("Lunch?");
    draft.options = {QStringLiteral("Noodles"), QStringLiteral("Rice")};
    draft.multiple = true;
    // The poll must exist before the card is looked up, since findChild runs only once.
    await(state->createPoll(QStringLiteral("r1"), draft));
    settle(20);
    auto* card = screen->findChild<PollCard*>();
    ASSERT_NE(card, nullptr);
    const AppTheme& theme = themeOf(screen);
    const struct {
        const char* name;
        TextRole role;
    } texts[] = {
        {"pollKind", TextRole::bodyMedium},      {"pollTags", TextRole::bodyMedium},
        {"pollTitle", TextRole::titleSmall},     {"pollStatus", TextRole::bodySmall},
        {"pollAddOption", TextRole::bodyMedium}, {"pollMain", TextRole::bodyMedium},
        {"pollVoterCount", TextRole::bodySmall}, {"pollClose", TextRole::bodyMedium},
    };
    for (qreal scale : {1.5, 1.0}) {
        spawn(state->setFontScale(scale));
        settle(20);
        for (const auto& t : texts) {
            SCOPED_TRACE(std::string(t.name) + " at " + std::to_string(scale));
            // Looked up anew in each pass, so only the card itself has to outlive the change of
            // size.
            auto* w = card->findChild<QWidget*>(QString::fromLatin1(t.name));
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->font().pixelSize(), theme.font(t.role, scale).pixelSize());
        }
    }
}

TEST_F(ChatFrameLookTest, TheHeaderPictureIsNamedInTheLanguageInUse) {
    seedMessages(QStringLiteral("r1"), 2);
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    auto* picture = screen->findChild<QWidget*>(QStringLiteral("roomAvatar"));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->accessibleName(), L10n::current().chatRoomProfile());
    for (const char* language : {"ko", "vi", "en"}) {
        SCOPED_TRACE(language);
        spawn(state->setLanguage(QString::fromLatin1(language)));
        settle(20);
        // Without this check a switch that did nothing would go unnoticed, as both sides of the
        // comparisons below would still be in the old language.
        ASSERT_EQ(L10n::language(), QString::fromLatin1(language));
        EXPECT_EQ(picture->accessibleName(), L10n::current().chatRoomProfile());
        // Asks through the accessibility interface too, the way a screen reader gets the name, not
        // just through the widget's property.
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(picture);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->text(QAccessible::Name), L10n::current().chatRoomProfile());
    }
}

} // namespace
} // namespace velmora::test
