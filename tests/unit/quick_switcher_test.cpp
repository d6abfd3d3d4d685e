// The quick switcher against the fake server: result order and limits, the 200 ms pause in virtual time,
// answers and failures that belong to an older text, the keyboard and Enter while an input method composes.

#include "screen_fixture.h"
#include "screens/quick_switcher.h"

#include <QInputMethodEvent>

using namespace velmora;
using namespace velmora::test;

namespace {

// Checks how results are built from plain lists first, then drives a real dialog with key events.
// The small builders fill in the fields the checks need, and kinds() turns a result list into
// strings, so that order and membership can be compared directly. The dialog tests share a path:
// open() shows the window and dialog, typeText() edits the field, advance() moves virtual time
// through the pause, and waitFor() polls until the fake server's answer has shown. Tests about
// people or messages sign in before open(); the others work on local conversations without the
// server.
ConversationSummary switcherRoom(const QString& id, const QString& title) {
    ConversationSummary c;
    c.id = id;
    c.kind = QStringLiteral("group");
    c.title = title;
    return c;
}

User switcherUser(const QString& id, const QString& name) {
    User u;
    u.id = id;
    u.displayName = name;
    return u;
}

// The sender is fixed to Bob, which the expected row titles in RowTexts rely on.
Message switcherMessage(const QString& conversationId, qint64 seq, const QString& body) {
    Message m;
    m.conversationId = conversationId;
    m.seq = seq;
    m.kind = QStringLiteral("text");
    m.body = body;
    m.senderName = QStringLiteral("Bob");
    return m;
}

// Gives each result a short key: a conversation its bare id, a person "p:" and the id, a message
// "m:" and its body. The message is read without a check, so a result with neither conversation
// nor person must hold one.
QStringList kinds(const QList<SwitcherResult>& results) {
    QStringList out;
    for (const auto& r : results)
        out.append(r.conversation ? r.conversation->id
                   : r.person     ? "p:" + r.person->id
                                  : "m:" + r.message->body);
    return out;
}

TEST(SwitcherResults, ConversationsThenPeopleThenMessages) {
    QList<ConversationSummary> rooms;
    // Odd numbers become "Team n" and even ones "Other": of the 25 rooms, 12 match "team" (r1, r3
    // ... r23) and 13 do not.
    for (int i = 0; i < 25; ++i)
        rooms.append(switcherRoom("r" + QString::number(i), i % 2 ? "Team " + QString::number(i) : "Other"));
    QList<Message> messages;
    for (int i = 0; i < 12; ++i)
        messages.append(switcherMessage("r1", i, "m" + QString::number(i)));
    const QList<User> people{switcherUser("u3", "Bob"), switcherUser("u4", "Carol")};

    // An empty (or blank) text: the first 8 conversations in list order, nothing else given.
    EXPECT_EQ(kinds(switcherResults(rooms, "   ", {}, {})),
              (QStringList{"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7"}));
    // A text: up to 20 matches ignoring case, then people, then the first 10 messages.
    const auto found = switcherResults(rooms, " tEAm ", people, messages);
    // 12 rooms, both people and 10 of the 12 messages, so people start at index 12 and messages at
    // 14.
    ASSERT_EQ(found.size(), 12 + 2 + 10);
    EXPECT_EQ(found[0].conversation->id, "r1");
    EXPECT_EQ(found[11].conversation->id, "r23");
    EXPECT_EQ(found[12].person->id, "u3");
    EXPECT_EQ(found[13].person->id, "u4");
    EXPECT_EQ(found[14].message->body, "m0");
    EXPECT_EQ(found[23].message->body, "m9");
    // "E" is in both "Team" and "Other", so all 25 rooms match and only the limit can bring the
    // count down to 20.
    EXPECT_EQ(switcherResults(rooms, "E", {}, {}).size(), 20) << "twenty conversations at most";
}

TEST(SwitcherResults, RowTexts) {
    const QList<ConversationSummary> rooms{switcherRoom("r1", "Engineering")};
    Message text = switcherMessage("r1", 4, "hello");
    EXPECT_EQ(SwitcherModel::texts(SwitcherResult{{}, text, {}}, rooms),
              (std::pair<QString, QString>("Engineering · Bob", "hello")));
    // r9 is not among the rooms, so there is no title to put before the sender's name.
    Message elsewhere = switcherMessage("r9", 4, "hello");
    EXPECT_EQ(SwitcherModel::texts(SwitcherResult{{}, elsewhere, {}}, rooms).first, "Bob");
    // A file message shows its file's name and never its body; while no file is attached the
    // second text stays empty.
    Message file = switcherMessage("r1", 5, "ignored");
    file.kind = QStringLiteral("file");
    EXPECT_EQ(SwitcherModel::texts(SwitcherResult{{}, file, {}}, rooms).second, "");
    file.file = FileInfo{};
    file.file->name = QStringLiteral("plan.pdf");
    EXPECT_EQ(SwitcherModel::texts(SwitcherResult{{}, file, {}}, rooms).second, "plan.pdf");
}

class QuickSwitcherTest : public ScreenFixture {
protected:
    QuickSwitcher* open() {
        window = std::make_unique<QWidget>();
        window->resize(900, 640);
        window->show();
        auto* s = new QuickSwitcher(*state, window.get());
        // The unique_ptr owns the dialog. With delete-on-close left on, a close would free it
        // while the test still reads chosen(), and reset() would then delete it again.
        s->setAttribute(Qt::WA_DeleteOnClose, false);
        s->show();
        dialog.reset(s);
        settle(10);
        return s;
    }
    // Adds to what the field already holds, so typing "b" and later "o" leaves "bo".
    void typeText(const QString& text) {
        QTest::keyClicks(dialog->field(), text);
        settle(5);
    }
    qsizetype peopleCalls() const { return callsTo("GET", "/api/v1/users"); }
    qsizetype searchCalls() const { return callsTo("GET", "/api/v1/messages/search"); }
    QStringList shown() const { return kinds(dialog->results()); }
    // The dialog was built on the fixture's state and window, so it goes before the base class
    // tears down.
    void TearDown() override {
        dialog.reset();
        ScreenFixture::TearDown();
    }
    std::unique_ptr<QuickSwitcher> dialog;
};

TEST_F(QuickSwitcherTest, ServerSearchWaits200MsAndDropsTheSignedInUser) {
    signInSettled(kAlice);
    open();
    typeText(" bo");
    advance(Millis(199));
    EXPECT_EQ(peopleCalls(), 0);
    EXPECT_EQ(searchCalls(), 0);
    // The text is now " bob" and 199 ms of the first pause have passed. Another 199 ms without a
    // request shows that the pause restarted instead of running on.
    typeText("b");
    advance(Millis(199));
    EXPECT_EQ(peopleCalls(), 0) << "each change starts the pause again";
    advance(Millis(1));
    ASSERT_TRUE(waitFor([&] { return peopleCalls() == 1 && searchCalls() == 1; }));
    const auto request = server.requestsTo("GET", "/api/v1/users").last();
    EXPECT_EQ(request.queryValue("q"), "bob") << "trimmed, case kept";
    EXPECT_EQ(request.queryValue("limit"), "20");
    ASSERT_TRUE(waitFor([&] { return shown().contains("p:u3"); }));

    // The signed-in user is dropped even when the server finds her.
    dialog->field()->clear();
    typeText("alice");
    advance(Millis(200));
    ASSERT_TRUE(waitFor([&] { return peopleCalls() == 2; }));
    // The call count rises when the request reaches the server, not when its answer is shown. A
    // check that something is absent has no condition to wait for, so the answer gets time to
    // arrive.
    settle(100);
    EXPECT_FALSE(shown().contains("p:u2"));
}

TEST_F(QuickSwitcherTest, AnAnswerForAnOlderTextIsDropped) {
    signInSettled(kAlice);
    open();
    // Holds back only the next users request, the one for "b"; the request for "bo" is answered
    // without the delay and overtakes it.
    server.delayNext("GET", "/api/v1/users", Millis(1000));
    typeText("b");
    advance(Millis(200));
    ASSERT_TRUE(waitFor([&] { return peopleCalls() == 1; }));
    typeText("o");
    advance(Millis(200));
    ASSERT_TRUE(waitFor([&] { return shown().contains("p:u3"); }));
    const QStringList current = shown();
    // The slow answer for "b" lands now: the results of "bo" stay.
    advance(Millis(1000));
    settle(100);
    EXPECT_EQ(shown(), current);
    EXPECT_EQ(dialog->field()->text(), "bo");
}

TEST_F(QuickSwitcherTest, AFailureForAnOlderTextIsDroppedToo) {
    signInSettled(kAlice);
    open();
    typeText("bo");
    advance(Millis(200));
    ASSERT_TRUE(waitFor([&] { return shown().contains("p:u3"); }));
    // The search for "box" fails, but its answer lands only after the text went back to "bo".
    server.failNext("GET", "/api/v1/users", 500, "boom");
    typeText("x");
    virtualTime.time.advance(Millis(200)); // the pause ends; the event loop has not run yet
    // Ending the pause has sent the request for "box", but its failure can't be delivered until
    // the event loop runs. Backspace therefore changes the text first, which makes the failure an
    // outdated one.
    QTest::keyClick(dialog->field(), Qt::Key_Backspace);
    // Time is not advanced after Backspace, so "bo" is not asked for again: the second call is the
    // one for "box", and u3 can only come from the earlier answer.
    ASSERT_TRUE(waitFor([&] { return peopleCalls() == 2; }));
    settle(100);
    EXPECT_EQ(dialog->field()->text(), "bo");
    EXPECT_TRUE(shown().contains("p:u3")) << "the failure of \"box\" leaves the people of \"bo\"";

    // A failure for the current text empties its part, silently.
    server.failNext("GET", "/api/v1/users", 500, "boom");
    // The text becomes "bob", which would still find Bob, so u3 can go missing only through the
    // failure.
    typeText("b");
    advance(Millis(200));
    ASSERT_TRUE(waitFor([&] { return peopleCalls() == 3; }));
    settle(100);
    EXPECT_FALSE(shown().contains("p:u3"));
    EXPECT_FALSE(dialog->error());
}

TEST_F(QuickSwitcherTest, KeyboardWrapsAndTypingResetsTheHighlight) {
    state->conversations = {switcherRoom("r1", "One"), switcherRoom("r2", "Two"),
                            switcherRoom("r3", "Three")};
    open();
    auto* field = dialog->field();
    EXPECT_EQ(dialog->selected(), 0);
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(dialog->selected(), 2) << "Up on the first goes to the last";
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(dialog->selected(), 0) << "Down on the last goes to the first";
    // Moves the highlight off the first row, so that the reset to 0 after typing can be seen.
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(dialog->selected(), 1);
    typeText("t");
    EXPECT_EQ(dialog->selected(), 0);
    // "t" leaves Two and Three, so one step down from the reset highlight lands on r3.
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(dialog->chosen(), "r3");
}

TEST_F(QuickSwitcherTest, EnterWhileComposingChoosesNothing) {
    state->conversations = {switcherRoom("r1", "한국어 방"), switcherRoom("r2", "Two")};
    open();
    auto* field = dialog->field();
    // The event carries only preedit text, so the field is composing and nothing has been
    // committed yet.
    QInputMethodEvent composing(QStringLiteral("ㅎ"), {});
    QApplication::sendEvent(field, &composing);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(dialog->chosen());
    EXPECT_TRUE(dialog->isVisible());
    // An event with an empty preedit and a commit string ends the composition. The committed
    // syllable matches the title of r1, and the next Enter chooses it.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("한"));
    QApplication::sendEvent(field, &commit);
    settle(5);
    QTest::keyClick(field, Qt::Key_Enter);
    EXPECT_EQ(dialog->chosen(), "r1");
}

TEST_F(QuickSwitcherTest, EnterWithNoResultsDoesNothing) {
    open();
    typeText("zzz");
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    EXPECT_FALSE(dialog->chosen());
    // The test doesn't sit out the pause, so the label has to appear from the local matches alone.
    EXPECT_TRUE(dialog->findChild<QLabel*>("noResults")->isVisible());
}

TEST_F(QuickSwitcherTest, ChoosingAMessageAsksForTheJumpFirst) {
    signInSettled(kAlice);
    open();
    typeText("minute");
    advance(Millis(200));
    ASSERT_TRUE(waitFor([&] {
        for (const auto& r : dialog->results())
            if (r.message)
                return true;
        return false;
    }));
    // Conversations and people come before messages, so the first message's index depends on what
    // else matched. The loop has no bound of its own and relies on the wait above having found a
    // message.
    int index = 0;
    while (!dialog->results()[index].message)
        ++index;
    // Copied before choose(), so the checks below don't depend on the result list afterwards.
    const Message m = *dialog->results()[index].message;
    dialog->choose(index);
    EXPECT_EQ(dialog->chosen(), m.conversationId);
    ASSERT_TRUE(state->pendingJump);
    EXPECT_EQ(*state->pendingJump, std::make_pair(m.conversationId, m.seq));
}

TEST_F(QuickSwitcherTest, ChoosingAPersonOpensTheDirectConversationOrShowsWhyNot) {
    signInSettled(kAlice);
    open();
    typeText("carol");
    advance(Millis(200));
    ASSERT_TRUE(waitFor([&] { return shown().contains("p:u4"); }));
    // shown() keeps the order of results(), so a position in it is also a valid index for
    // choose().
    const int index = int(shown().indexOf("p:u4"));
    // Only the next POST fails: the first choose() shows the server's message and leaves chosen()
    // empty, and the same row chosen again succeeds.
    server.failNext("POST", "/api/v1/conversations", 403, "forbidden_here", "Not allowed here");
    dialog->choose(index);
    ASSERT_TRUE(waitFor([&] { return dialog->error().has_value(); }));
    EXPECT_EQ(*dialog->error(), "Not allowed here");
    EXPECT_EQ(errorOf(dialog.get()), "Not allowed here");
    EXPECT_FALSE(dialog->chosen());
    dialog->choose(index);
    ASSERT_TRUE(waitFor([&] { return dialog->chosen().has_value(); }));
    // The chosen id must belong to a conversation that the state already lists by the time
    // chosen() is set.
    bool listed = false;
    for (const auto& c : state->conversations)
        listed = listed || c.id == *dialog->chosen();
    EXPECT_TRUE(listed);
}

} // namespace
