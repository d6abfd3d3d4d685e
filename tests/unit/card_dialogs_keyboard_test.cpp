// The poll and game dialogs from the keyboard and as windows of their own: the poll creation dialog's Tab
// order, Enter in its question and on Create, the focus back where it was after Escape; Create of the game
// dialog answering Enter; the three dialogs without the platform's title bar; the race dialog's disabled
// remove buttons drawn as disabled; and the poll card's footer whole at every text size.

#include "chat_fixture.h"

#include "app_theme.h"
#include "screens/confirm_dialog.h"
#include "screens/game_create_dialog.h"
#include "screens/game_dialog.h"
#include "screens/poll_screens.h"
#include "spawn.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace velmora::test {
namespace {

// Sends keys to whichever widget holds the focus and checks where the focus goes, what Enter and
// Escape do, and how the dialogs and the poll card are drawn. Dialogs are built on a parent
// window, shown and then made active, because Qt gives the keyboard focus to a widget of the
// active window. The key helpers ask for the focused widget anew at each press, so a test follows
// the focus as a user would. The footer test needs no dialog: it puts a poll card on a plain host
// and measures its buttons in several languages and text sizes.
QWidget* focused() {
    return QApplication::focusWidget();
}

// The dialogs the tests create get the fixture's window as their parent, which owns them and
// deletes those still there when it goes.
class CardDialogsKeyboardTest : public ChatFixture {
protected:
    // The game dialog is closed first, while what the base fixture set up still exists, and gets a
    // moment to go before the base class clears up.
    void TearDown() override {
        closeGameDialog();
        settle(10);
        ChatFixture::TearDown();
    }
    void openWindow() {
        window = std::make_unique<QWidget>();
        window->resize(900, 800);
        window->show();
        settle(10);
    }
    // Returns the dialog in its own type, so a test can read its result without a cast. Activating
    // the window is part of it: without an active window there is no focused widget for key to
    // send to.
    template <typename Dialog> Dialog* shown(Dialog* dialog) {
        dialog->show();
        QApplication::setActiveWindow(dialog);
        settle(10);
        return dialog;
    }
    // A widget has to hold the focus when this is called. The pause lets the focus move or a
    // dialog open before the next key is sent.
    void key(Qt::Key which, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(focused(), which, modifiers);
        settle(5);
    }
    // The object names Tab reaches from the focus, until it comes back to where it started.
    QStringList tabRound(int limit = 30) {
        // The round ends when the focus is back on this widget, so its own name is the last in the
        // list. The limit ends the loop if the focus never returns here, for instance because it
        // is caught between two other widgets.
        QWidget* start = focused();
        QStringList out;
        for (int i = 0; i < limit; ++i) {
            key(Qt::Key_Tab);
            // Names may repeat, as the remove buttons of all rows share one. A widget without a
            // name is listed by its class, so an unexpected stop on the way shows up in the
            // failure text.
            out << (!focused() ? QStringLiteral("(none)")
                    : focused()->objectName().isEmpty()
                        ? QString::fromLatin1(focused()->metaObject()->className())
                        : focused()->objectName());
            if (focused() == start)
                break;
        }
        return out;
    }
    // A dialog that was closed can still be a child of the window, so being found is not enough:
    // it has to be visible too.
    QDialog* shownDialog(const QString& name) const {
        for (QDialog* d : window->findChildren<QDialog*>(name))
            if (d->isVisible())
                return d;
        return nullptr;
    }
};

TEST_F(CardDialogsKeyboardTest, ThePollDialogIsTabbedAsItReadsAndEnterGoesOn) {
    openWindow();
    auto* d = shown(new CreatePollDialog(QStringLiteral("Alice"), window.get()));
    // The dialog opens with the focus in the question, and the first round is measured from there.
    ASSERT_EQ(focused(), d->findChild<QLineEdit*>(QStringLiteral("title")));
    // Not ready: Create is disabled and passed by.
    EXPECT_EQ(tabRound().join(u' ').toStdString(),
              QStringList({"textTab", "remove", "option1", "remove", "option2", "addOption", "anonymous",
                           "multiple", "allowAdd", "autoClose", "close", "title"})
                  .join(u' ')
                  .toStdString());

    // Enter in the question goes on to the first option.
    QTest::keyClicks(focused(), QStringLiteral("Lunch?"));
    key(Qt::Key_Return);
    ASSERT_EQ(focused(), d->findChild<QLineEdit*>(QStringLiteral("option1")));
    QTest::keyClicks(focused(), QStringLiteral("Noodles"));
    // Two presses, because the second row's remove button comes before its field, as in the round
    // above.
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    ASSERT_EQ(focused(), d->findChild<QLineEdit*>(QStringLiteral("option2")));
    QTest::keyClicks(focused(), QStringLiteral("Rice"));

    // Ready: Create takes the focus after the switches, and Enter on it creates.
    auto* create = d->findChild<QPushButton*>(QStringLiteral("create"));
    // A question and two filled options are what makes the poll ready. The check comes before the
    // round, whose expected names depend on it.
    ASSERT_TRUE(create->isEnabled());
    // The same circle as before, now begun at option2 and thus ending there, with create as the
    // one newcomer between autoClose and close.
    EXPECT_EQ(tabRound().join(u' ').toStdString(),
              QStringList({"addOption", "anonymous", "multiple", "allowAdd", "autoClose", "create", "close",
                           "title", "textTab", "remove", "option1", "remove", "option2"})
                  .join(u' ')
                  .toStdString());
    // This ends because Create is enabled and therefore has a place in the circle of Tab stops.
    while (focused() != create)
        key(Qt::Key_Tab);
    key(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return d->result().has_value(); }));
    EXPECT_EQ(d->result()->title, QStringLiteral("Lunch?"));
    EXPECT_EQ(d->result()->options, QStringList({"Noodles", "Rice"}));
}

TEST_F(CardDialogsKeyboardTest, ADatePollsDaysStandInTheTabOrderAndTakeEnter) {
    openWindow();
    auto* d = shown(new CreatePollDialog(QStringLiteral("Alice"), window.get()));
    d->findChild<QAbstractButton*>(QStringLiteral("dateTab"))->click();
    settle(5);
    // The round is to be measured from the question again, wherever the click on the tab left the
    // focus.
    d->findChild<QLineEdit*>(QStringLiteral("title"))->setFocus(Qt::TabFocusReason);
    // The tab that is chosen stands in the order and the other one does not: dateTab takes the
    // place textTab has in a text poll. The days take the places of the option fields.
    EXPECT_EQ(tabRound().join(u' ').toStdString(),
              QStringList({"dateTab", "remove", "day1", "remove", "day2", "addOption", "anonymous",
                           "multiple", "allowAdd", "autoClose", "close", "title"})
                  .join(u' ')
                  .toStdString());
    // The question is still empty here, and Enter goes on to the first row all the same.
    key(Qt::Key_Return);
    ASSERT_EQ(focused(), d->findChild<QWidget*>(QStringLiteral("day1")));
    // Enter on a day opens its picker.
    key(Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return shownDialog(QStringLiteral("pollDayPicker")) != nullptr; }));
}

TEST_F(CardDialogsKeyboardTest, AfterThePollDialogTheFocusIsBackInTheComposer) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    auto* input = window->findChild<QWidget*>(QStringLiteral("composerInput"));
    ASSERT_NE(input, nullptr);
    // The composer is given the focus before the dialog opens, so there is a known place for it to
    // return to.
    input->setFocus(Qt::TabFocusReason);
    settle(5);
    // Started without waiting for its end: the test itself has to press the key that closes the
    // dialog.
    spawn(showCreatePollDialog(screen, *state, QStringLiteral("r1")), QStringLiteral("test"));
    ASSERT_TRUE(waitFor([&] { return shownDialog(QStringLiteral("createPoll")) != nullptr; }));
    // A guarded pointer, because the dialog may be deleted once it closes. It then turns null,
    // which the wait below accepts as closed just like a hidden dialog.
    QPointer<QDialog> dialog = shownDialog(QStringLiteral("createPoll"));
    QApplication::setActiveWindow(dialog);
    settle(5);
    // If the focus had stayed in the composer, Escape would go there, and the last check would say
    // nothing about the focus coming back.
    ASSERT_TRUE(dialog->isAncestorOf(focused()));
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !dialog || !dialog->isVisible(); }));
    // The window is activated by hand, as the dialog was. Qt then gives the focus back to the
    // widget that last had it in this window.
    QApplication::setActiveWindow(window.get());
    settle(10);
    EXPECT_EQ(focused(), input);
}

TEST_F(CardDialogsKeyboardTest, TheGameDialogsCreateAnswersEnter) {
    openWindow();
    auto* d = shown(new CreateGameDialog(QStringLiteral("ladder"), 2, window.get()));
    auto* create = d->findChild<QPushButton*>(QStringLiteral("createButton"));
    create->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return d->result().has_value(); }));
    EXPECT_EQ(d->result()->size(), 2);
    // The dialog has a result of its own that hides the one of QDialog, so the accepted state has
    // to be asked for by the base class's name.
    EXPECT_EQ(d->QDialog::result(), QDialog::Accepted);
}

TEST_F(CardDialogsKeyboardTest, TheDialogsDrawTheirOwnHeaderInsteadOfThePlatformsTitleBar) {
    openWindow();
    Message game;
    game.conversationId = QStringLiteral("r1");
    game.seq = 3;
    game.kind = QStringLiteral("game");
    GameInfo g;
    g.type = QStringLiteral("ladder");
    g.status = QStringLiteral("started");
    g.results = {QStringLiteral("Coffee"), QStringLiteral("Blank")};
    g.columns = {QStringLiteral("u1"), QString()};
    game.game = g;
    // Each row holds a function instead of a dialog, so a dialog is built when its turn comes and
    // the one before it is already closed. A null title leaves out the check of the title.
    struct Case {
        const char* name;
        std::function<QDialog*()> open;
        const char* title;   // the object name of its header's title
        const char* closeBy; // the object name of the button that closes it
    };
    const Case cases[] = {
        {"poll creation", [&] { return new CreatePollDialog(QStringLiteral("Alice"), window.get()); },
         nullptr, "close"},
        {"game creation", [&] { return new CreateGameDialog(QStringLiteral("race"), 3, window.get()); },
         "title", "cancelButton"},
        {"game result", [&] { return new GameDialog(*state, g, 3, {}, 900, window.get()); }, "title",
         "closeButton"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDialog* d = shown(c.open());
        EXPECT_TRUE(usesOwnTitleBar(d));
        EXPECT_TRUE(d->windowFlags() & Qt::FramelessWindowHint);
        // The frameless flag must not cost the dialog its type: it is still a dialog and not a
        // plain window.
        EXPECT_EQ(d->windowType(), Qt::Dialog);
        if (c.title) {
            auto* title = d->findChild<QLabel*>(QString::fromLatin1(c.title));
            ASSERT_NE(title, nullptr);
            EXPECT_TRUE(title->isVisible());
        }
        // Its outline stands apart from the window beneath.
        const QImage image = d->grab().toImage();
        // The middle of the top edge and the middle of the left edge are read, away from the
        // corners, and the outline has to be in the outermost pixel of both.
        EXPECT_EQ(image.pixelColor(image.width() / 2, 0).name().toStdString(),
                  themeOf(d).scheme.outlineVariant.name().toStdString());
        EXPECT_EQ(image.pixelColor(0, image.height() / 2).name().toStdString(),
                  themeOf(d).scheme.outlineVariant.name().toStdString());
        auto* close = d->findChild<QAbstractButton*>(QString::fromLatin1(c.closeBy));
        ASSERT_NE(close, nullptr);
        close->click();
        settle(5);
        EXPECT_FALSE(d->isVisible());
        // Closing hides the dialog, but it would stay a child of the window for the remaining
        // rounds.
        d->deleteLater();
        settle(5);
    }
}

TEST_F(CardDialogsKeyboardTest, DisabledRemoveButtonsOfTheRaceDialogLookDisabled) {
    openWindow();
    // Two places: neither can be removed. Three: each can.
    auto* d = shown(new CreateGameDialog(QStringLiteral("race"), 2, window.get()));
    // The buttons are searched for anew on each call, because addLine changes how many there are.
    // Hidden ones are left out, so the count is what the user sees.
    const auto removeButtons = [&] {
        QList<QAbstractButton*> out;
        for (auto* b : d->findChildren<QAbstractButton*>(QStringLiteral("removeButton")))
            if (b->isVisible())
                out << b;
        return out;
    };
    // The colours of the icon's strokes (pixels far from the dialog's background).
    const auto inkOf = [&](QAbstractButton* b) {
        const QImage image = b->grab().toImage();
        const QColor background = image.pixelColor(0, 0);
        QColor darkest = background;
        int farthest = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                const int distance = std::abs(p.red() - background.red()) +
                                     std::abs(p.green() - background.green()) +
                                     std::abs(p.blue() - background.blue());
                if (distance > farthest) {
                    farthest = distance;
                    darkest = p;
                }
            }
        return std::pair{darkest, farthest};
    };
    ASSERT_EQ(removeButtons().size(), 2);
    // Measured before the third line is added, since adding it enables the same button.
    const auto [disabledInk, disabledContrast] = inkOf(removeButtons()[0]);
    EXPECT_FALSE(removeButtons()[0]->isEnabled());
    d->addLine();
    settle(5);
    ASSERT_EQ(removeButtons().size(), 3);
    ASSERT_TRUE(removeButtons()[0]->isEnabled());
    // The first button again, now enabled, so the two measurements differ by the state alone and
    // not by the icon or its place.
    const auto [enabledInk, enabledContrast] = inkOf(removeButtons()[0]);
    // Fainter than an enabled one beside it, in the colour every disabled control takes.
    EXPECT_LT(disabledContrast, enabledContrast * 3 / 4);
    const QColor expected = disabledText(themeOf(d).scheme);
    const QColor background = removeButtons()[0]->grab().toImage().pixelColor(0, 0);
    // The disabled colour has an alpha: compare with it laid over the background.
    const auto over = [&](int c, int b) { return int(c * expected.alphaF() + b * (1 - expected.alphaF())); };
    // The tolerance is wide because the strokes of an icon are thin and smoothed, and may not
    // reach their full colour in any pixel.
    EXPECT_NEAR(disabledInk.red(), over(expected.red(), background.red()), 24);
    EXPECT_NEAR(disabledInk.green(), over(expected.green(), background.green()), 24);
    EXPECT_NEAR(disabledInk.blue(), over(expected.blue(), background.blue()), 24);
    (void)enabledInk;
}

// Adds nothing to the chat fixture and gives the footer's test a suite of its own, without the
// dialog clean-up above.
class PollFooterTextSize : public ChatFixture {};

TEST_F(PollFooterTextSize, TheCreatorsFooterStaysWholeInEveryLanguageAndTextSize) {
    signInSettled();
    openQuietly(QStringLiteral("r1"));
    PollDraft d;
    d.title = QStringLiteral("Lunch?");
    d.options = {QStringLiteral("Noodles"), QStringLiteral("Rice")};
    await(state->createPoll(QStringLiteral("r1"), d));
    // The log is ordered by sequence number, so its last entry is the poll just created. The
    // message is copied and serves all the cards below.
    const Message poll = state->logFor(QStringLiteral("r1"))->bySeq.rbegin()->second;
    for (const char* lang : {"ko", "en", "ja", "zh", "vi"}) {
        for (const qreal scale : {1.0, 1.25}) {
            const QString what = QStringLiteral("%1 at %2").arg(QLatin1String(lang)).arg(scale);
            SCOPED_TRACE(what.toStdString());
            // The language is set before the card is built, so its texts and its size hint are
            // made in that language.
            L10n::use(QString::fromLatin1(lang));
            // A new host for each case. The card is its child and is deleted with it at the end of
            // the round.
            QWidget host;
            // The scale is set on the parent before the card exists, so that the card can already
            // find it while it is being built.
            host.setProperty(kTextScaleProperty, scale);
            auto* card = new PollCard(*state, poll, &host);
            // The card gets exactly the size it asks for. A footer that does not fit therefore
            // means that the hint is too small, not that the test made the card narrow.
            card->resize(card->sizeHint());
            host.resize(card->sizeHint() + QSize(20, 20));
            host.show();
            QCoreApplication::processEvents();
            for (const char* name : {"pollClose", "pollVoterCount", "pollAddOption"}) {
                auto* b = card->findChild<QPushButton*>(QString::fromLatin1(name));
                if (!b->isVisible())
                    continue;
                // The bare width of the text is the least a button needs to show it whole. The
                // size hint checked after it also includes the space the style puts around the
                // text.
                const int needed = b->fontMetrics().horizontalAdvance(b->text());
                EXPECT_GE(b->width(), needed) << name << " is cut";
                EXPECT_GE(b->width(), b->sizeHint().width()) << name << " is narrower than it asks";
                // The button's rectangle is moved into the card's coordinates, since it may sit in
                // a nested widget. Containing it means that no edge of the button may stick out.
                const QRect in = QRect(b->mapTo(card, QPoint(0, 0)), b->size());
                EXPECT_TRUE(card->rect().contains(in)) << name << " leaves the card";
            }
            // The count and the close button do not overlap.
            const auto* close = card->findChild<QPushButton*>(QStringLiteral("pollClose"));
            const auto* count = card->findChild<QPushButton*>(QStringLiteral("pollVoterCount"));
            // Both rectangles are relative to the parent of their button, so they can be compared
            // as long as both buttons share one parent.
            EXPECT_FALSE(close->geometry().intersects(count->geometry()));
        }
    }
    // The loop ends in Vietnamese, and the setting outlives the test, so English is put back for
    // what runs next.
    L10n::use(QStringLiteral("en"));
}

} // namespace
} // namespace velmora::test
