// Search in a conversation: Ctrl+F, Enter that steps without asking again, stepping with wrap-around, no
// results, and closing.

#include "chat_fixture.h"

#include "screens/chat_search.h"

#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

class ChatSearchTest : public ChatFixture {
protected:
    // A conversation of several pages with "needle" in three messages: one on the first page, two further
    // back.
    ChatScreen* openWithNeedles() {
        seedMessages(QStringLiteral("r1"), 30);
        for (const int at : {0, 1, 2}) {
            server.addMessage(QStringLiteral("r1"), kCarol.id, QStringLiteral("text"),
                              QStringLiteral("the needle %1").arg(at));
            if (at < 2)
                seedMessages(QStringLiteral("r1"), 60);
        }
        seedMessages(QStringLiteral("r1"), 5);
        return openChat(QStringLiteral("r1"));
    }
    qsizetype searches() const {
        return callsTo("GET", QStringLiteral("/api/v1/conversations/r1/messages/search"));
    }
    QList<qint64> needleSeqs() {
        QList<qint64> out;
        for (const QJsonObject& m : server.data().messages["r1"]) {
            if (m.value("body").toString().contains("needle"))
                out.append(m.value("seq").toInteger());
        }
        return out;
    }
    // Presses Enter in the search field and lets the search (when the text is a new query) and its walk
    // finish.
    void enter(ChatScreen* screen, const QString& text) {
        QLineEdit* field = screen->searchBar()->field();
        if (field->text() != text) {
            field->clear();
            QTest::keyClicks(field, text);
        }
        const qsizetype before = searches();
        const bool asks = !text.trimmed().isEmpty() && text.trimmed() != screen->searchQuery();
        QTest::keyClick(field, Qt::Key_Return);
        if (asks) {
            waitFor([&] { return searches() > before; }, 3000);
            settle(30);
        }
        for (int i = 0; i < 400 && screen->highlightSeq() && !landed(screen); ++i) {
            settle(5);
            advance(ChatScreen::kPageWait);
        }
        settle(10);
    }
    static bool landed(ChatScreen* screen) {
        const auto index = screen->list()->indexOfSeq(*screen->highlightSeq());
        if (!index)
            return false;
        const QRectF r = screen->list()->entryRect(*index);
        return r.bottom() > 0 && r.top() < screen->list()->viewport()->height();
    }
};

TEST_F(ChatSearchTest, CtrlFOpensTheBarFromAnywhereInTheWindow) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    EXPECT_FALSE(screen->searchBar()->isVisible());
    {
        // Not while a dialog is open over the screen.
        QDialog dialog(window.get());
        dialog.setWindowModality(Qt::WindowModal);
        dialog.show();
        settle(10);
        QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_F, Qt::ControlModifier);
        settle(10);
        EXPECT_FALSE(screen->searchOpen());
    }
    QApplication::setActiveWindow(window.get());
    settle(10);
    screen->input()->setFocus();
    QTest::keyClick(screen->input(), Qt::Key_G, Qt::ControlModifier);
    EXPECT_FALSE(screen->searchOpen());
    QTest::keyClick(screen->input(), Qt::Key_F, Qt::ControlModifier);
    settle(10);
    EXPECT_TRUE(screen->searchBar()->isVisible());
    EXPECT_TRUE(screen->searchBar()->field()->hasFocus());
    EXPECT_TRUE(screen->input()->toPlainText().isEmpty()); // the key was taken, not typed

    // Escape closes the bar and gives the focus back to the composer.
    QTest::keyClick(screen->searchBar()->field(), Qt::Key_Escape);
    settle(10);
    EXPECT_FALSE(screen->searchBar()->isVisible());
    EXPECT_TRUE(screen->input()->hasFocus());
}

TEST_F(ChatSearchTest, EnterStepsThroughTheResultsWithoutAskingAgain) {
    ChatScreen* screen = openWithNeedles();
    const QList<qint64> needles = needleSeqs();
    ASSERT_EQ(needles.size(), 3);
    screen->openSearch();
    enter(screen, "   ");
    EXPECT_EQ(searches(), 0); // blank: nothing happens

    enter(screen, "  needle ");
    EXPECT_EQ(searches(), 1);
    ASSERT_EQ(screen->searchResults().size(), 3);
    EXPECT_EQ(screen->searchBar()->counterText(), "1 / 3");
    EXPECT_EQ(screen->highlightSeq(), screen->searchResults()[0]);
    EXPECT_TRUE(landed(screen));

    // The same query again steps on; the highlight stays after the jump.
    enter(screen, "  needle ");
    EXPECT_EQ(searches(), 1);
    EXPECT_EQ(screen->searchBar()->counterText(), "2 / 3");
    EXPECT_EQ(screen->highlightSeq(), screen->searchResults()[1]);
    EXPECT_TRUE(landed(screen));
    advance(3000ms);
    EXPECT_EQ(screen->highlightSeq(), screen->searchResults()[1]);
    EXPECT_TRUE(screen->searchBar()->field()->hasFocus());

    // One character more asks the server again and starts at the first result.
    enter(screen, "needle 2");
    EXPECT_EQ(searches(), 2);
    EXPECT_EQ(screen->searchBar()->counterText(), "1 / 1");
    EXPECT_EQ(screen->highlightSeq(), needles[2]);
}

TEST_F(ChatSearchTest, StepsWrapAroundAndClosingForgetsTheSearch) {
    ChatScreen* screen = openWithNeedles();
    screen->openSearch();
    enter(screen, "needle");
    ASSERT_EQ(screen->searchResults().size(), 3);
    const QList<qint64> results = screen->searchResults();
    auto* bar = screen->searchBar();
    const auto stepAndLand = [&](QToolButton* button) {
        button->click();
        for (int i = 0; i < 400 && !landed(screen); ++i) {
            settle(5);
            advance(ChatScreen::kPageWait);
        }
    };
    stepAndLand(bar->nextButton()); // from the first back to the third
    EXPECT_EQ(bar->counterText(), "3 / 3");
    EXPECT_EQ(screen->highlightSeq(), results[2]);
    stepAndLand(bar->previousButton()); // from the third on to the first
    EXPECT_EQ(bar->counterText(), "1 / 3");
    EXPECT_EQ(screen->highlightSeq(), results[0]);

    bar->closeButton()->click();
    settle(10);
    EXPECT_FALSE(screen->searchOpen());
    EXPECT_EQ(screen->highlightSeq(), std::nullopt);
    EXPECT_TRUE(screen->searchResults().isEmpty());
    EXPECT_TRUE(bar->field()->text().isEmpty());
    EXPECT_TRUE(screen->input()->hasFocus());
}

TEST_F(ChatSearchTest, ClosingTheSearchEndsItsJump) {
    ChatScreen* screen = openWithNeedles();
    MessageList* list = screen->list();
    // The oldest needle is pages back; its older page is slow to come.
    const qint64 target = needleSeqs()[0];
    ASSERT_FALSE(list->indexOfSeq(target).has_value());
    const QString pages = QStringLiteral("/api/v1/conversations/r1/messages");
    const qsizetype asked = callsTo("GET", pages);
    server.delayNext("GET", pages, 5s);
    screen->openSearch();
    QTest::keyClicks(screen->searchBar()->field(), "needle 0");
    QTest::keyClick(screen->searchBar()->field(), Qt::Key_Return);
    waitFor([&] { return screen->highlightSeq() == target && callsTo("GET", pages) > asked; }, 3000);
    ASSERT_EQ(screen->highlightSeq(), target);
    // Closed while the walk waits for the page.
    screen->searchBar()->closeButton()->click();
    for (int i = 0; i < 400; ++i) {
        settle(5);
        advance(ChatScreen::kPageWait);
    }
    EXPECT_EQ(screen->highlightSeq(), std::nullopt);
    EXPECT_NE(snackText(), "Message not found.");
    // The list stays where the reader left it instead of walking on to the forgotten result.
    if (const auto index = list->indexOfSeq(target)) {
        const QRectF r = list->entryRect(*index);
        EXPECT_FALSE(r.bottom() > 0 && r.top() < list->viewport()->height());
    }
}

TEST_F(ChatSearchTest, NoResultsAndAFailedSearch) {
    ChatScreen* screen = openWithNeedles();
    screen->openSearch();
    enter(screen, "needle");
    ASSERT_TRUE(screen->highlightSeq().has_value());

    enter(screen, "haystack");
    settle(20);
    auto* bar = screen->searchBar();
    EXPECT_EQ(bar->counterText(), "No results");
    EXPECT_FALSE(bar->previousButton()->isEnabled());
    EXPECT_FALSE(bar->nextButton()->isEnabled());
    EXPECT_EQ(screen->highlightSeq(), std::nullopt);

    server.failNext("GET", QStringLiteral("/api/v1/conversations/r1/messages/search"), 500,
                    QStringLiteral("x"), QStringLiteral("Search is down."));
    enter(screen, "needle");
    EXPECT_TRUE(waitFor([&] { return snackText() == "Search is down."; }));
    EXPECT_EQ(bar->counterText(), "No results"); // the last answered search stands
    enter(screen, "needle");                     // and the same query can be sent again
    EXPECT_TRUE(waitFor([&] { return bar->counterText() == "1 / 3"; }));
}

} // namespace
