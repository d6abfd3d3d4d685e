// The forward dialog against the fake server: rooms filtered from the state's list, people searched with
// outrun answers and failures dropped, the signed-in user never offered.

#include "dialog_fixture.h"

#include "screens/forward_dialog.h"
#include "spawn.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>

namespace velmora::test {
namespace {

// Drives the forward dialog through a fixture signed in to the fake server, and reads the outcome
// both from the dialog (users(), loading(), loadFailed()) and from the widgets that are visible.
// Rooms come from the conversations already in AppState, while people come from a GET that goes
// out when the dialog opens and again for each typed character. Two searches can therefore
// overlap: delayNext holds one answer at the server and advancing the virtual time releases it, so
// a test decides which answer comes last. The results have to follow the latest query, whatever
// the order of arrival.
const QString usersPath = QStringLiteral("/api/v1/users");

class ForwardDialogTest : public DialogFixture {
protected:
    // The extra people go into the server's data before sign-in, and so before a dialog can ask
    // for them. The wait at the end matters because the rooms page is filled from
    // state->conversations.
    void SetUp() override {
        DialogFixture::SetUp();
        // Two people whose names share "ab" (and "a"), so two searches in a row answer differently.
        for (const auto& [id, name] : {std::pair{"u7", "Abel Rhee"}, std::pair{"u8", "Mia Shaw"}}) {
            // Copies Bob's record, so every other field stays as the server expects it, and
            // replaces what tells people apart. "a" matches both new names, "ab" only "Abel Rhee".
            QJsonObject u = *server.data().user(kBob.id);
            u.insert("id", QString::fromUtf8(id));
            u.insert("login_id", QString::fromUtf8(id));
            u.insert("display_name", QString::fromUtf8(name));
            server.data().users.append(u);
        }
        signInSettled();
        waitFor([&] { return !state->conversations.isEmpty(); });
    }

    // Opens on the People tab, which is index 1; the dialog itself starts on the rooms.
    ForwardDialog* openDialog() {
        auto* dialog = open<ForwardDialog>(*state);
        dialog->tabs()->setCurrentIndex(1);
        return dialog;
    }
    static QStringList names(const QList<User>& users) {
        QStringList out;
        for (const User& u : users)
            out << u.displayName;
        return out;
    }
    // The names on the rows of a page that are shown.
    static QStringList rowNames(ForwardDialog* dialog, const QString& page) {
        QStringList out;
        auto* scroll = dialog->findChild<QWidget*>(page);
        // isVisible is false for a row that is hidden and also for one under a hidden parent, so
        // ask for the page whose tab is current. `page` is an object name and must match a child
        // of the dialog.
        for (QAbstractButton* b : scroll->findChildren<QAbstractButton*>())
            if (b->isVisible())
                out << b->accessibleName();
        return out;
    }
    // What the people page shows: "rows", "progress", "retry" or "nobody".
    static QString peoplePage(ForwardDialog* dialog) {
        const auto* retry = dialog->findChild<QPushButton*>(QStringLiteral("retry"));
        if (retry->isVisible())
            return QStringLiteral("retry");
        if (dialog->findChild<QWidget*>(QStringLiteral("progress"))->isVisible())
            return QStringLiteral("progress");
        if (dialog->findChild<QLabel*>(QStringLiteral("noPeople"))->isVisible())
            return QStringLiteral("nobody");
        // The answer when none of the other three is visible. It does not prove that a row is
        // there, so tests that need the names read rowNames as well.
        return QStringLiteral("rows");
    }
    // Adds to what the field already holds: "a" followed by "b" searches for "ab".
    void typeQuery(ForwardDialog* dialog, const QString& text) {
        dialog->searchField()->setFocus();
        type(dialog->searchField(), text);
        settle(20); // new rows show from the event loop
    }
};

TEST_F(ForwardDialogTest, OpensOnTheRoomsWithTheSearchFieldFocused) {
    // Makes one of the listed rooms the open one, to show that it is not left out.
    state->openConversationId = QStringLiteral("r1");
    auto* dialog = open<ForwardDialog>(*state);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Forward"));
    EXPECT_TRUE(dialog->searchField()->hasFocus());
    EXPECT_EQ(dialog->tabs()->currentIndex(), 0);
    EXPECT_EQ(dialog->tabs()->tabText(0), QStringLiteral("Chat rooms"));
    EXPECT_EQ(dialog->tabs()->tabText(1), QStringLiteral("People"));
    // Every conversation, the open one included, in the list's order.
    QStringList titles;
    for (const ConversationSummary& c : state->conversations)
        titles << c.title;
    // The result of this wait is ignored on purpose: if it times out, the EXPECT after it fails
    // and prints the names that were really shown.
    waitFor([&] { return rowNames(dialog, QStringLiteral("rooms")) == titles; });
    EXPECT_EQ(rowNames(dialog, QStringLiteral("rooms")), titles);
    EXPECT_TRUE(titles.contains(QStringLiteral("Engineering")));

    // Capitals against "Engineering": the match ignores case.
    typeQuery(dialog, QStringLiteral("ENG"));
    waitFor([&] { return rowNames(dialog, QStringLiteral("rooms")) == QStringList{"Engineering"}; });
    EXPECT_EQ(rowNames(dialog, QStringLiteral("rooms")), QStringList{"Engineering"});
    // The field now holds "ENGx", which no title contains.
    typeQuery(dialog, QStringLiteral("x"));
    waitFor([&] { return rowNames(dialog, QStringLiteral("rooms")).isEmpty(); });
    EXPECT_TRUE(rowNames(dialog, QStringLiteral("rooms")).isEmpty());
    EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("noRooms"))->isVisible());
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("noRooms"))->text(),
              QStringLiteral("No matching chat rooms."));
}

TEST_F(ForwardDialogTest, AQueryOfSpacesIsAnEmptyQuery) {
    auto* dialog = openDialog();
    waitFor([&] { return !dialog->loading(); });
    const QStringList everybody = names(dialog->users());
    // Forgets the request made on opening, so the count below is that of the three typed spaces
    // alone.
    server.clearRequests();
    typeQuery(dialog, QStringLiteral("   "));
    waitFor([&] { return server.requestsTo("GET", usersPath).size() == 3 && !dialog->loading(); });
    EXPECT_TRUE(dialog->query().isEmpty());
    for (const fake::HttpRequest& r : server.requestsTo("GET", usersPath))
        EXPECT_FALSE(r.query.hasQueryItem("q"));
    EXPECT_EQ(names(dialog->users()), everybody);
    EXPECT_EQ(dialog->shownRooms().size(), state->conversations.size());
}

TEST_F(ForwardDialogTest, TheSignedInUserIsNeverListed) {
    // Must come before the dialog opens, since opening sends the request that is to be held.
    server.delayNext("GET", usersPath, std::chrono::seconds(1));
    auto* dialog = openDialog();
    waitFor([&] { return !server.requestsTo("GET", usersPath).isEmpty(); });
    EXPECT_EQ(peoplePage(dialog), QStringLiteral("progress")); // nothing listed yet
    virtualTime.time.advance(std::chrono::seconds(1));
    waitFor([&] { return !dialog->loading(); });
    // The three other people the server starts with, then the two added in SetUp. Alice, who is
    // signed in, is missing.
    EXPECT_EQ(names(dialog->users()),
              (QStringList{"Admin Kim", "Bob Lee", "Carol Choi", "Abel Rhee", "Mia Shaw"}));
    waitFor([&] { return rowNames(dialog, QStringLiteral("people")) == names(dialog->users()); });
    EXPECT_EQ(rowNames(dialog, QStringLiteral("people")), names(dialog->users()));
    EXPECT_EQ(peoplePage(dialog), QStringLiteral("rows"));

    // An answer holding only the user: nobody to offer.
    typeQuery(dialog, QStringLiteral("Alice"));
    waitFor([&] { return !dialog->loading(); });
    EXPECT_TRUE(dialog->users().isEmpty());
    EXPECT_EQ(peoplePage(dialog), QStringLiteral("nobody"));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("noPeople"))->text(),
              QStringLiteral("No matching people."));
}

TEST_F(ForwardDialogTest, AnOutrunAnswerIsDroppedAndThePreviousPeopleStayMeanwhile) {
    auto* dialog = openDialog();
    waitFor([&] { return !dialog->loading(); });
    // "a" answers last.
    server.delayNext("GET", usersPath, std::chrono::seconds(1));
    // The delay covers the next request only, so "a" is held while the following "ab" is answered
    // at once.
    typeQuery(dialog, QStringLiteral("a"));
    EXPECT_TRUE(dialog->loading());
    EXPECT_EQ(peoplePage(dialog), QStringLiteral("rows")); // the earlier people stay listed meanwhile
    typeQuery(dialog, QStringLiteral("b"));
    // loading() follows the latest search: it ends with the answer to "ab" although "a" is still
    // on its way.
    waitFor([&] { return !dialog->loading(); });
    EXPECT_EQ(names(dialog->users()), QStringList{"Abel Rhee"});

    // The server holds "a" for a second from its arrival.
    ASSERT_TRUE(waitFor([&] { return server.requestsTo("GET", usersPath).size() == 3; }));
    // Three requests have arrived by now: the opening one, "a" and "ab". Moving the time before
    // "a" was at the server would not use up its delay.
    virtualTime.time.advance(std::chrono::seconds(1));
    // Gives the late answer time to arrive; without this the checks below would pass before it
    // could do harm.
    settle(200);
    EXPECT_EQ(names(dialog->users()), QStringList{"Abel Rhee"});
    EXPECT_EQ(rowNames(dialog, QStringLiteral("people")), QStringList{"Abel Rhee"});
    EXPECT_FALSE(dialog->loading());
}

TEST_F(ForwardDialogTest, AFailureShowsRetryUnlessItWasOutrun) {
    // Fails one request only, so the retry below succeeds.
    server.failNext("GET", usersPath, 500, QStringLiteral("error"));
    auto* dialog = openDialog();
    waitFor([&] { return dialog->loadFailed(); });
    EXPECT_EQ(peoplePage(dialog), QStringLiteral("retry"));
    auto* retry = dialog->findChild<QPushButton*>(QStringLiteral("retry"));
    EXPECT_EQ(retry->text(), QStringLiteral("Couldn't load. Retry"));
    retry->click();
    waitFor([&] { return !dialog->loading(); });
    EXPECT_FALSE(dialog->loadFailed());
    EXPECT_EQ(dialog->users().size(), 5);

    // "a" fails after "ab" has answered: dropped, no retry.
    server.delayNext("GET", usersPath, std::chrono::seconds(1));
    // Counted before typing, because the failed request and its retry are already in the log.
    const qsizetype searches = server.requestsTo("GET", usersPath).size();
    typeQuery(dialog, QStringLiteral("a"));
    typeQuery(dialog, QStringLiteral("b"));
    waitFor([&] { return !dialog->loading(); });
    ASSERT_TRUE(waitFor([&] { return server.requestsTo("GET", usersPath).size() == searches + 2; }));
    server.cutConnections(); // the held "a" request loses its connection
    virtualTime.time.advance(std::chrono::seconds(1));
    settle(300);
    EXPECT_FALSE(dialog->loadFailed());
    EXPECT_EQ(peoplePage(dialog), QStringLiteral("rows"));
    EXPECT_EQ(names(dialog->users()), QStringList{"Abel Rhee"});
}

TEST_F(ForwardDialogTest, ARowAnswersItsTargetAndCancelAnswersNothing) {
    struct Case {
        const char* name;
        std::function<void(ForwardDialog*)> act;
        // At most one of the two is set. Both empty means that the dialog is closed without a
        // target.
        std::optional<QString> conversationId, userId;
    };
    const QList<Case> cases{
        {"room",
         [](ForwardDialog* d) {
             for (QAbstractButton* b : d->findChildren<QAbstractButton*>(QStringLiteral("room")))
                 if (b->accessibleName() == u"Engineering")
                     b->click();
         },
         QStringLiteral("r1"), std::nullopt},
        {"person",
         [this](ForwardDialog* d) {
             d->tabs()->setCurrentIndex(1);
             waitFor([&] { return !d->loading(); });
             for (QAbstractButton* b : d->findChildren<QAbstractButton*>(QStringLiteral("person")))
                 if (b->accessibleName() == u"Bob Lee")
                     b->click();
         },
         std::nullopt, kBob.id},
        {"cancel", [](ForwardDialog* d) { buttonLabelled(d, QStringLiteral("Cancel"))->click(); },
         std::nullopt, std::nullopt},
        {"escape", [](ForwardDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // The outer optional is empty until the dialog has finished, the inner one when it
        // finished without a target. It is shared so that the coroutine keeps the slot alive by
        // itself.
        auto answer = std::make_shared<std::optional<std::optional<ForwardTarget>>>();
        // Everything goes in as a parameter and nothing is captured: parameters are kept in the
        // coroutine's frame, while captures would die with this temporary lambda at the end of the
        // statement.
        spawn([](QWidget* parent, AppState& s, auto out) -> QCoro::Task<> {
            QCoro::Task<std::optional<ForwardTarget>> showing = showForwardDialog(parent, s);
            std::optional<ForwardTarget> target = co_await std::move(showing);
            out->emplace(std::move(target));
        }(window.get(), *state, answer));
        ForwardDialog* dialog = nullptr;
        // The dialog appears from the event loop, so the condition looks it up again each time and
        // keeps the pointer.
        waitFor([&] { return (dialog = window->findChild<ForwardDialog*>()) && dialog->isVisible(); });
        ASSERT_NE(dialog, nullptr) << c.name;
        c.act(dialog);
        waitFor([&] { return answer->has_value(); });
        ASSERT_TRUE(answer->has_value()) << c.name;
        const std::optional<ForwardTarget>& got = **answer;
        EXPECT_EQ(got.has_value(), c.conversationId || c.userId) << c.name;
        if (got) {
            EXPECT_EQ(got->conversationId, c.conversationId) << c.name;
            EXPECT_EQ(got->userId, c.userId) << c.name;
        }
        // Lets the closed dialog finish in the event loop before the next case looks for a
        // ForwardDialog under the same window.
        settle(20);
    }
}

} // namespace
} // namespace velmora::test
