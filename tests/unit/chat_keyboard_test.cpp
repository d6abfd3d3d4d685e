// The composer from the keyboard alone: Tab and the arrows reach every button, Enter and Space press them,
// the emoji and sticker panel takes the keyboard when opened from it and gives the field back when it closes,
// the voice rows take and give back the focus, Escape closes what the buttons opened, menus highlight the
// entry the arrows reach, and focus comes back to the composer after a menu or dialog.

#include "chat_fixture.h"
#include "voice_fakes.h"

#include "app_theme.h"
#include "desktop_style.h"
#include "icon_views.h"
#include "screens/chat_screen_capture.h"
#include "screens/chat_screen_composer.h"
#include "screens/emoji_panel.h"
#include "screens/game_create_dialog.h"
#include "screens/poll_screens.h"

#include <QAccessible>
#include <QApplication>
#include <QFocusFrame>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QWidgetAction>
#include <QtMath>

using namespace velmora;
using namespace velmora::test;

namespace {

class ChatKeyboardTest : public ChatFixture {
protected:
    void SetUp() override {
        ChatFixture::SetUp();
        EmojiPanel::setLastTab(0);
        // The program's look: its style draws the menus' highlight and the keyboard's focus ring.
        applyTheme(buildTheme(Brightness::light, QString()));
    }
    void TearDown() override {
        EmojiPanel::setLastTab(0);
        ChatFixture::TearDown();
    }

    ChatScreen* openKeyboard() {
        screen = openChat(QStringLiteral("r1"), {900, 640});
        waitFor([&] { return state->membersOf(QStringLiteral("r1")).size() == 3; });
        settle(20);
        screen->focusInput();
        settle(5);
        return screen;
    }
    static QWidget* focused() { return QApplication::focusWidget(); }
    static QString nameOf(const QWidget* w) {
        return !w                           ? QStringLiteral("<none>")
               : !w->objectName().isEmpty() ? w->objectName()
                                            : w->accessibleName();
    }
    // A key on whatever has the focus, as the keyboard sends it.
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* target = focused();
        ASSERT_NE(target, nullptr) << "nothing has the focus";
        QTest::keyClick(target, k, mods);
        settle(5);
    }
    QStringList tabStops(int count, Qt::Key k = Qt::Key_Tab) {
        QStringList stops;
        for (int i = 0; i < count; ++i) {
            key(k);
            stops << nameOf(focused());
        }
        return stops;
    }
    EmojiPanel* panel() const { return screen->emojiPanel(); }

    ChatScreen* screen = nullptr;
};

TEST_F(ChatKeyboardTest, TabFromTheFieldReachesEveryComposerButtonAndTheArrowsMoveAlongTheRow) {
    openKeyboard();
    ASSERT_TRUE(screen->input()->hasFocus());
    const QStringList row{"attachButton",  "captureButton", "voiceButton", "mentionButton",
                          "stickerButton", "gameButton",    "pollButton",  "sendButton"};
    EXPECT_EQ(tabStops(int(row.size())), row);
    // Back the same way to the field.
    QStringList back = row.mid(0, row.size() - 1);
    std::reverse(back.begin(), back.end());
    back << "composerInput";
    EXPECT_EQ(tabStops(int(back.size()), Qt::Key_Backtab), back);

    // The arrows along the row, stopping at its ends.
    child<QWidget>("attachButton")->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Left);
    EXPECT_EQ(nameOf(focused()), "attachButton");
    key(Qt::Key_Right);
    key(Qt::Key_Right);
    EXPECT_EQ(nameOf(focused()), "voiceButton");
    key(Qt::Key_Down);
    EXPECT_EQ(nameOf(focused()), "mentionButton");
    key(Qt::Key_Up);
    EXPECT_EQ(nameOf(focused()), "voiceButton");
    child<QWidget>("sendButton")->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Right);
    EXPECT_EQ(nameOf(focused()), "sendButton");
    key(Qt::Key_Left);
    EXPECT_EQ(nameOf(focused()), "pollButton");

    // A click leaves the caret in the field: the buttons take the focus only from the keyboard.
    screen->focusInput();
    QTest::mouseClick(child<QWidget>("mentionButton"), Qt::LeftButton);
    settle(5);
    EXPECT_TRUE(screen->input()->hasFocus());
    EXPECT_EQ(screen->input()->toPlainText(), "@");
}

TEST_F(ChatKeyboardTest, EnterAndSpacePressTheComposersButtons) {
    struct Case {
        const char* button;
        std::function<bool()> pressed;
        std::function<void()> undo;
    };
    openKeyboard();
    const QList<Case> cases{
        {"mentionButton", [&] { return screen->input()->toPlainText().endsWith(u'@'); },
         [&] { screen->input()->clear(); }},
        {"stickerButton", [&] { return screen->emojiOpen(); }, [&] { screen->setEmojiOpen(false); }},
        {"gameButton", [&] { return shownMenu() != nullptr; }, [&] { shownMenu()->close(); }},
        {"captureButton", [&] { return shownMenu() != nullptr; }, [&] { shownMenu()->close(); }},
        {"pollButton",
         [&] {
             auto* d = window->findChild<CreatePollDialog*>();
             return d && d->isVisible();
         },
         [&] { window->findChild<CreatePollDialog*>()->reject(); }},
        {"voiceButton", [&] { return screen->voiceReady(); },
         [&] { child<QAbstractButton>("voiceReadyClose")->click(); }},
    };
    for (const Qt::Key k : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        for (const Case& c : cases) {
            // The window is active again once a menu or dialog has gone, as the window manager makes it.
            QApplication::setActiveWindow(window.get());
            auto* b = child<QWidget>(QString::fromLatin1(c.button));
            b->setFocus(Qt::TabFocusReason);
            settle(5);
            ASSERT_TRUE(b->hasFocus()) << c.button;
            QTest::keyClick(b, k);
            const bool pressed = waitFor(c.pressed);
            EXPECT_TRUE(pressed) << c.button << " not pressed by key " << k;
            if (pressed)
                c.undo();
            settle(30);
        }
    }
    // Enter on the send button sends what was written, and the field has the focus again.
    const qsizetype before = server.data().messages.value(QStringLiteral("r1")).size();
    QTest::keyClicks(screen->input(), QStringLiteral("from the keyboard"));
    child<QWidget>("sendButton")->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Return);
    EXPECT_TRUE(
        waitFor([&] { return server.data().messages.value(QStringLiteral("r1")).size() == before + 1; }));
    EXPECT_TRUE(screen->input()->hasFocus());
}

TEST_F(ChatKeyboardTest, ThePanelOpenedFromTheKeyboardTakesItAndTheArrowsEnterAndEscapeWorkInIt) {
    openKeyboard();
    auto* sticker = child<QWidget>("stickerButton");
    sticker->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Space);
    ASSERT_TRUE(screen->emojiOpen());
    ASSERT_NE(panel(), nullptr);
    // The chosen tab has the focus; the arrows move along the tabs and Enter chooses one.
    EXPECT_EQ(focused()->objectName(), "emojiTab");
    ASSERT_TRUE(panel()->isAncestorOf(focused()));
    key(Qt::Key_Right);
    EXPECT_EQ(panel()->tabs().tab, 0); // moving is no choosing
    key(Qt::Key_Return);
    EXPECT_EQ(panel()->tabs().tab, 1);
    key(Qt::Key_End);
    key(Qt::Key_Space);
    EXPECT_TRUE(panel()->tabs().onEmoji());

    // Tab goes round the panel's own controls: the close button, the tab, the group, the grid.
    EXPECT_EQ(tabStops(4), QStringList({"emojiGroup", "emojiCell", "emojiClose", "emojiTabEmoji"}));
    EXPECT_EQ(tabStops(1, Qt::Key_Backtab), QStringList({"emojiClose"}));

    // The next group from the keyboard: the focus stays on the chosen group in the new body.
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    ASSERT_EQ(nameOf(focused()), "emojiGroup");
    key(Qt::Key_Right);
    key(Qt::Key_Return);
    EXPECT_EQ(panel()->group(), 1);
    ASSERT_EQ(nameOf(focused()), "emojiGroup");
    EXPECT_EQ(focused()->accessibleName(), emojiGroups()[1].first);

    // The grid: the arrows move by cell and by row, and Enter hands the emoji over while the focus stays for
    // the next one.
    key(Qt::Key_Tab);
    ASSERT_EQ(nameOf(focused()), "emojiCell");
    EXPECT_EQ(focused()->accessibleName(), emojiGroups()[1].second[0]);
    key(Qt::Key_Right);
    EXPECT_EQ(focused()->accessibleName(), emojiGroups()[1].second[1]);
    const QWidget* second = focused();
    key(Qt::Key_Down);
    EXPECT_EQ(focused()->x(), second->x());
    EXPECT_GT(focused()->y(), second->y());
    key(Qt::Key_Up);
    EXPECT_EQ(focused(), second);
    key(Qt::Key_Return);
    key(Qt::Key_Space);
    EXPECT_EQ(screen->input()->toPlainText(), emojiGroups()[1].second[1].repeated(2));
    EXPECT_EQ(focused(), second);
    EXPECT_TRUE(screen->emojiOpen());

    // Escape in the panel closes it, and typing goes on in the field.
    key(Qt::Key_Escape);
    EXPECT_FALSE(screen->emojiOpen());
    EXPECT_TRUE(screen->input()->hasFocus());

    // A sticker picked from the keyboard is held, and the field has the focus.
    sticker->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Return);
    ASSERT_TRUE(screen->emojiOpen());
    key(Qt::Key_Home);
    key(Qt::Key_Return); // the first pack
    key(Qt::Key_Tab);
    ASSERT_EQ(nameOf(focused()), "stickerCell");
    key(Qt::Key_Right);
    key(Qt::Key_Return);
    EXPECT_FALSE(screen->emojiOpen());
    EXPECT_EQ(screen->heldSticker(), stickerPacks()[0].stickers()[1].name());
    EXPECT_TRUE(screen->input()->hasFocus());
}

TEST_F(ChatKeyboardTest, ThePanelsCloseButtonGivesTheFieldItsFocusBack) {
    openKeyboard();
    // Opened with the pointer: the field keeps the focus, and clicks in the panel leave it there.
    QTest::mouseClick(child<QWidget>("stickerButton"), Qt::LeftButton);
    settle(10);
    ASSERT_TRUE(screen->emojiOpen());
    EXPECT_TRUE(screen->input()->hasFocus());
    QTest::mouseClick(panel()->findChild<QWidget*>("emojiClose"), Qt::LeftButton);
    settle(10);
    EXPECT_FALSE(screen->emojiOpen());
    EXPECT_TRUE(screen->input()->hasFocus());
    QTest::keyClicks(focused(), QStringLiteral("typed"));
    EXPECT_EQ(screen->input()->toPlainText(), "typed");

    // From the keyboard, its close button pressed with Enter.
    child<QWidget>("stickerButton")->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Space);
    ASSERT_TRUE(screen->emojiOpen());
    key(Qt::Key_Backtab);
    ASSERT_EQ(nameOf(focused()), "emojiClose");
    key(Qt::Key_Return);
    EXPECT_FALSE(screen->emojiOpen());
    EXPECT_TRUE(screen->input()->hasFocus());
}

TEST_F(ChatKeyboardTest, TheChosenTabIsWhollyInViewWhenThePanelOpens) {
    // Two groupware packs make the strip wider than the panel; the emoji tab is the last one.
    openKeyboard();
    ASSERT_EQ(state->gwStickerPacks.size(), 2);
    for (const int tab : {7, 0, 5}) {
        EmojiPanel::setLastTab(tab);
        screen->setEmojiOpen(true);
        settle(20);
        auto* strip = panel()->findChild<QScrollArea*>("emojiTabs");
        ASSERT_NE(strip, nullptr);
        QWidget* chosen = nullptr;
        for (QWidget* t : strip->widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (t->objectName().startsWith(u"emojiTab") && t->x() / EmojiPanel::kTabWidth == tab)
                chosen = t;
        }
        ASSERT_NE(chosen, nullptr) << tab;
        const QRect shown(chosen->mapTo(strip->viewport(), QPoint(0, 0)), chosen->size());
        EXPECT_TRUE(strip->viewport()->rect().contains(shown))
            << "tab " << tab << " at " << shown.x() << ".." << shown.right() << " in "
            << strip->viewport()->width();
        screen->setEmojiOpen(false);
        settle(10);
    }
}

TEST_F(ChatKeyboardTest, EscapeOnAComposerButtonClosesWhatIsOpenInnermostFirst) {
    openKeyboard();
    screen->setReplyTo(state->logFor(QStringLiteral("r1"))->messages().first());
    screen->pickSticker(QStringLiteral("kim/ok"));
    screen->setEmojiOpen(true);
    auto* attach = child<QWidget>("attachButton");
    attach->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Escape);
    EXPECT_FALSE(screen->emojiOpen());
    EXPECT_TRUE(screen->heldSticker().has_value());
    attach->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Escape);
    EXPECT_FALSE(screen->heldSticker().has_value());
    EXPECT_TRUE(screen->replyTo().has_value());
    attach->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Escape);
    EXPECT_FALSE(screen->replyTo().has_value());
}

class ChatKeyboardVoiceTest : public ChatKeyboardTest {
protected:
    std::shared_ptr<FakeVoiceRecorder::Script> script = std::make_shared<FakeVoiceRecorder::Script>();
    ScopedFactory<std::function<std::unique_ptr<VoiceRecorder>()>> factory{
        newVoiceRecorder,
        [s = script] { return std::unique_ptr<VoiceRecorder>(std::make_unique<FakeVoiceRecorder>(s)); }};
};

TEST_F(ChatKeyboardVoiceTest, TheVoiceRowsTakeTheFocusAndGiveItBack) {
    openKeyboard();
    auto* voice = child<QWidget>("voiceButton");
    voice->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Return);
    ASSERT_TRUE(screen->voiceReady());
    EXPECT_EQ(nameOf(focused()), "voiceStart");
    // Escape closes the ready row: back to the voice button.
    key(Qt::Key_Escape);
    EXPECT_FALSE(screen->voiceReady());
    EXPECT_EQ(focused(), voice);

    // Start from the keyboard: the recording row's send button takes the focus.
    key(Qt::Key_Space);
    ASSERT_EQ(nameOf(focused()), "voiceStart");
    key(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return screen->recording(); }));
    EXPECT_EQ(nameOf(focused()), "voiceSend");
    key(Qt::Key_Backtab);
    EXPECT_EQ(nameOf(focused()), "voiceRecordingClose");
    // Escape cancels the recording, and the field has the focus.
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !screen->recording(); }));
    EXPECT_TRUE(screen->input()->hasFocus());
}

// ---- Menus

// The menu's picture of its first entry's row, beneath and with the row.
QImage rowPicture(QMenu* menu, QAction* action) {
    return menu->grab(menu->actionGeometry(action)).toImage();
}

TEST_F(ChatKeyboardTest, TheArrowsHighlightTheMenuEntryTheyReachAndSkipTheDivider) {
    openKeyboard();
    struct Case {
        const char* what;
        std::function<QMenu*()> make;
    };
    const QList<Case> cases{
        {"capture", [&] { return buildCaptureMenu(window.get(), true); }},
        {"game",
         [&] {
             return buildIconMenu(window.get(),
                                  {iconMenuItem(QStringLiteral("ladder"), icons::game, "Ladder game"),
                                   iconMenuItem(QStringLiteral("race"), icons::game, "Running race")});
         }},
    };
    for (const Case& c : cases) {
        std::unique_ptr<QMenu> menu(c.make());
        menu->popup(window->mapToGlobal(QPoint(40, 40)));
        ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }));
        settle(10);
        QAction* first = menu->actions().first();
        const QImage before = rowPicture(menu.get(), first);
        QTest::keyClick(menu.get(), Qt::Key_Down);
        settle(5);
        ASSERT_EQ(menu->activeAction(), first) << c.what;
        const QImage after = rowPicture(menu.get(), first);
        EXPECT_NE(before, after) << c.what << ": the entry the arrow reached is not highlighted";
        // The highlight is the theme's, behind the entry's left padding.
        const QColor corner = after.pixelColor(2, after.height() / 2);
        EXPECT_NE(corner, before.pixelColor(2, before.height() / 2)) << c.what;
        QTest::keyClick(menu.get(), Qt::Key_Down);
        settle(5);
        EXPECT_EQ(rowPicture(menu.get(), first), before) << c.what << ": the highlight stays behind";
        menu->close();
    }

    // The capture menu's divider is a separator: the arrows pass it, assistive technology hears no item.
    std::unique_ptr<QMenu> capture(buildCaptureMenu(window.get(), true));
    capture->popup(window->mapToGlobal(QPoint(40, 40)));
    ASSERT_TRUE(waitFor([&] { return capture->isVisible(); }));
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(capture.get());
    ASSERT_NE(face, nullptr);
    ASSERT_EQ(face->childCount(), 4);
    EXPECT_EQ(face->child(2)->role(), QAccessible::Separator);
    for (const int i : {0, 1, 3}) {
        EXPECT_EQ(face->child(i)->role(), QAccessible::MenuItem) << i;
        EXPECT_FALSE(face->child(i)->text(QAccessible::Name).isEmpty()) << i;
    }
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(capture.get(), Qt::Key_Down);
    EXPECT_EQ(capture->activeAction(), capture->actions()[3]);
    EXPECT_EQ(capture->actionGeometry(capture->actions()[2]).height(), 16);
    capture->close();
}

TEST_F(ChatKeyboardTest, FocusComesBackToTheComposerAfterItsMenusAndDialogs) {
    openKeyboard();
    struct Case {
        const char* button;
        std::function<bool()> shows;
        std::function<void()> escape;
    };
    const auto menuShows = [&] { return shownMenu() != nullptr; };
    const auto escapeMenu = [&] { QTest::keyClick(shownMenu(), Qt::Key_Escape); };
    const QList<Case> cases{
        {"captureButton", menuShows, escapeMenu},
        {"gameButton", menuShows, escapeMenu},
        {"pollButton",
         [&] {
             auto* d = window->findChild<CreatePollDialog*>();
             return d && d->isVisible();
         },
         [&] { QTest::keyClick(window->findChild<CreatePollDialog*>(), Qt::Key_Escape); }},
    };
    for (const Case& c : cases) {
        QApplication::setActiveWindow(window.get());
        auto* b = child<QWidget>(QString::fromLatin1(c.button));
        b->setFocus(Qt::TabFocusReason);
        key(Qt::Key_Space);
        ASSERT_TRUE(waitFor(c.shows)) << c.button;
        // Whatever the window does with the focus meanwhile (a dialog's window takes it away).
        screen->window()->findChild<QWidget*>("chatHeader")->findChild<QAbstractButton*>()->setFocus();
        c.escape();
        ASSERT_TRUE(waitFor([&] { return !c.shows(); })) << c.button;
        // The window manager makes the window active again; it gives the focus to the window's focus widget.
        settle(10);
        QApplication::setActiveWindow(window.get());
        EXPECT_TRUE(waitFor([&] { return focused() == b; }))
            << c.button << ": the focus is on " << nameOf(focused()).toStdString();
    }
}

// ---- The focus shows

TEST_F(ChatKeyboardTest, EveryControlOfTheComposerAndThePanelShowsTheKeyboardFocus) {
    openKeyboard();
    screen->setReplyTo(state->logFor(QStringLiteral("r1"))->messages().first());
    child<QWidget>("stickerButton")->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Space);
    ASSERT_TRUE(screen->emojiOpen());
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        applyTheme(buildTheme(b, QString()));
        settle(20);
        QList<QWidget*> controls;
        for (QWidget* scope : {child<QWidget>("composer"), static_cast<QWidget*>(panel())}) {
            for (QWidget* w : scope->findChildren<QWidget*>()) {
                if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
                    !qobject_cast<QFocusFrame*>(w) && !qobject_cast<QPlainTextEdit*>(w))
                    controls << w;
            }
        }
        // Eight buttons and the reply's close; the panel's close, a tab and a cell.
        EXPECT_GE(controls.size(), 12);
        for (QWidget* w : controls) {
            screen->focusInput();
            settle(2);
            const QRect area = QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size())
                                   .adjusted(-4, -4, 4, 4)
                                   .intersected(window->rect());
            const QImage before = window->grab(area).toImage();
            w->setFocus(Qt::TabFocusReason);
            settle(2);
            ASSERT_TRUE(w->hasFocus()) << nameOf(w).toStdString();
            EXPECT_NE(before, window->grab(area).toImage())
                << (b == Brightness::light ? "light" : "dark") << ": the focus on " << nameOf(w).toStdString()
                << " does not show";
        }
    }
}

TEST_F(ChatKeyboardTest, TheRingAroundARoundComposerButtonIsWhole) {
    openKeyboard();
    auto* b = child<QWidget>("captureButton");
    ASSERT_EQ(b->width(), b->height());
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        applyTheme(buildTheme(brightness, QString()));
        b->setFocus(Qt::TabFocusReason);
        settle(10);
        ASSERT_TRUE(b->hasFocus());
        const QColor ring = buildTheme(brightness, QString()).scheme.primary;
        const QPoint origin = b->mapTo(window.get(), QPoint(0, 0)) - QPoint(10, 10);
        const QImage shot = window->grab(QRect(origin, b->size() + QSize(20, 20))).toImage();
        // The ring is a circle 3 pixels outside the button's, 2 pixels wide: it shows all the way round,
        // at the diagonals too.
        const QPointF centre(10 + b->width() / 2.0, 10 + b->height() / 2.0);
        const qreal radius = b->width() / 2.0 + 3 - 1;
        for (int degrees = 0; degrees < 360; degrees += 15) {
            const qreal a = qDegreesToRadians(qreal(degrees));
            const QPointF on = centre + QPointF(radius * std::cos(a), radius * std::sin(a));
            const QPoint at(qFloor(on.x()), qFloor(on.y())); // the pixel the stroke's middle crosses
            const QColor seen = shot.pixelColor(at);
            const int distance = std::abs(seen.red() - ring.red()) + std::abs(seen.green() - ring.green()) +
                                 std::abs(seen.blue() - ring.blue());
            EXPECT_LT(distance, 160) << (brightness == Brightness::light ? "light" : "dark") << " at "
                                     << degrees << " degrees: " << seen.name().toStdString();
        }
    }
}

} // namespace
