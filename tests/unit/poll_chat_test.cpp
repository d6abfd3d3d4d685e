// Polls from the conversation screen: the composer's poll button creates a poll through the dialog, and a
// failed creation shows in the window's bar. The voters dialog lists each option's voters.

#include "chat_fixture.h"

#include "screens/poll_screens.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace velmora::test {
namespace {

// Tests that create a poll open conversation r1 first, then go through openCreate and fill. The
// voters test builds its own bare window instead.
class PollChatTest : public ChatFixture {
protected:
    // Gives null when no dialog has appeared under the window after the short settle, so callers
    // assert on the result before filling it.
    CreatePollDialog* openCreate() {
        press(button("pollButton"));
        settle(20);
        return window->findChild<CreatePollDialog*>();
    }
    // Fills just the title and two options; every other control keeps its initial state, so a test
    // changes only what it checks.
    void fill(CreatePollDialog* d) {
        type(d->findChild<QLineEdit*>("title"), "Lunch?");
        type(d->findChild<QLineEdit*>("option1"), "Noodles");
        type(d->findChild<QLineEdit*>("option2"), "Rice");
    }
    const QString pollsPath = QStringLiteral("/api/v1/conversations/r1/polls");
};

TEST_F(PollChatTest, ThePollButtonCreatesThePollInTheConversation) {
    openChat(QStringLiteral("r1"));
    CreatePollDialog* d = openCreate();
    ASSERT_NE(d, nullptr);
    fill(d);
    press(d->findChild<QCheckBox*>("multiple"));
    press(d->findChild<QPushButton*>("create"));
    // The request leaves asynchronously. Waiting for a count of one also guarantees that last()
    // below has an element to return.
    ASSERT_TRUE(waitFor([&] { return callsTo("POST", pollsPath) == 1; }));
    const QJsonObject sent =
        QJsonDocument::fromJson(server.requestsTo("POST", pollsPath).last().body).object();
    EXPECT_EQ(sent.value("title"), "Lunch?");
    EXPECT_EQ(sent.value("type"), "text");
    EXPECT_EQ(sent.value("options").toArray(), QJsonArray({"Noodles", "Rice"}));
    EXPECT_EQ(sent.value("multiple"), true);
    EXPECT_FALSE(sent.contains("closes_at")); // sent only when set
    // The log is ordered by sequence number, so rbegin() is the newest message. The empty check
    // must come first, as an empty map has no last element to dereference.
    ASSERT_TRUE(waitFor([&] {
        const auto log = state->logFor(QStringLiteral("r1"));
        return !log->bySeq.empty() && log->bySeq.rbegin()->second.kind == u"poll";
    }));
}

TEST_F(PollChatTest, AFailedCreationShowsTheServersMessageInTheBar) {
    openChat(QStringLiteral("r1"));
    CreatePollDialog* d = openCreate();
    ASSERT_NE(d, nullptr);
    fill(d);
    // The failure has to be set up before the press that sends the request. Its unusual text shows
    // that the bar takes the server's message, not a built-in one.
    server.failNext("POST", pollsPath, 403, QStringLiteral("forbidden_custom"), QStringLiteral("Not here."));
    press(d->findChild<QPushButton*>("create"));
    ASSERT_TRUE(waitFor([&] { return !snackText().isEmpty(); }));
    EXPECT_EQ(snackText(), "Not here.");
}

TEST_F(PollChatTest, ClosingTheDialogCreatesNothing) {
    openChat(QStringLiteral("r1"));
    CreatePollDialog* d = openCreate();
    ASSERT_NE(d, nullptr);
    fill(d);
    press(d->findChild<QAbstractButton*>("close"));
    // There is no event to wait for when nothing should happen, so a stray request gets this time
    // to arrive before the count.
    settle(50);
    EXPECT_EQ(callsTo("POST", pollsPath), 0);
}

TEST_F(PollChatTest, TheVotersDialogListsEachOptionsVotersAndAnAnonymousPollShowsNone) {
    signInSettled();
    window = std::make_unique<QWidget>();
    window->show();
    Message m;
    m.id = QStringLiteral("m1");
    m.kind = QStringLiteral("poll");
    m.poll = PollInfo::fromJson(QJsonDocument::fromJson(R"({"title":"T","voters":2,"options":[
        {"id":1,"label":"Noodles","count":2,"voters":[{"user_id":"u1","display_name":"Admin Kim"},
                                                       {"user_id":"u4","display_name":"Carol Choi"}]},
        {"id":2,"label":"Rice","count":0,"voters":[]}]})")
                                    .object());
    bool closed = false;
    // The lambda captures nothing: parameters are copied into the coroutine's frame, while
    // captures would die with the temporary lambda at its first suspension. The flag behind the
    // pointer must outlive the coroutine.
    [](QWidget* w, Message msg, bool* done) -> QCoro::Task<> {
        co_await showPollVoters(w, msg);
        *done = true;
    }(window.get(), m, &closed);
    settle(20);
    auto* dialog = window->findChild<QDialog*>("pollVoters");
    ASSERT_NE(dialog, nullptr);
    QStringList texts;
    for (QLabel* l : dialog->findChildren<QLabel*>())
        texts << l->text();
    EXPECT_TRUE(texts.contains("Noodles  2"));
    EXPECT_TRUE(texts.contains("Admin Kim, Carol Choi"));
    EXPECT_TRUE(texts.contains("Rice  0"));
    EXPECT_TRUE(texts.contains(L10n::current().pollNoVoters()));
    dialog->findChild<QPushButton*>("close")->click();
    ASSERT_TRUE(waitFor([&] { return closed; }));

    // The voters stay in the message, so only the flag can keep the dialog away.
    m.poll->anonymous = true;
    bool anonymousDone = false;
    [](QWidget* w, Message msg, bool* done) -> QCoro::Task<> {
        co_await showPollVoters(w, msg);
        *done = true;
    }(window.get(), m, &anonymousDone);
    // No settle comes before this check: the coroutine must have run to its end within the call
    // itself.
    EXPECT_TRUE(anonymousDone); // at once, nothing shown
}

} // namespace
} // namespace velmora::test
