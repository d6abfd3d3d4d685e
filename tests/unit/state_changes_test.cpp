// The state's typed change notices (one per turn of the event loop, saying exactly what changed), the
// plain notifications one event makes, and the conversation screen updating only what a notice names.

#include "chat_fixture.h"

#include "message_log.h"
#include "spawn.h"
#include "state_changes.h"

#include <QJsonObject>

using namespace velmora;
using namespace velmora::test;

namespace {

class StateChangesTest : public ChatFixture {
protected:
    void SetUp() override {
        ChatFixture::SetUp();
        // A translation arriving for a pushed message is an event of its own; these tests count single ones.
        server.data().translationAvailable = false;
    }
    // Records every typed notice the state delivers from now on.
    void listen() {
        QObject::connect(state.get(), &AppState::changes, state.get(),
                         [this](const StateChanges& c) { received.append(c); });
    }
    // Lets the event loop run until nothing more is delivered.
    void quiet() { settle(60); }
    std::shared_ptr<MessageLog> log1() const { return state->logFor(QStringLiteral("r1")); }
    Message held(qint64 seq) const { return log1()->bySeq.at(seq); }

    QList<StateChanges> received;
    const QString r1 = QStringLiteral("r1");
    const QString r2 = QStringLiteral("r2");
};

StateChanges onlyConversation(const QString& id, ConversationChange change) {
    StateChanges c;
    c.conversations.insert(id, std::move(change));
    return c;
}

TEST_F(StateChangesTest, EachEventIsNoticedOnceWithExactlyWhatChanged) {
    seedMessages(r1, 6);
    openChat(r1);
    // Nothing is marked read meanwhile (the server's answer to that would be an event of its own).
    state->appVisible = false;
    listen();
    const qint64 last = log1()->newestSeq();

    struct Case {
        const char* event;
        std::function<void()> act;
        std::function<StateChanges()> expected; // conversations and flags; rows are checked apart
        QSet<QString> rows;
    };
    const Case cases[] = {
        {"a message pushed into the open conversation",
         [&] { server.addMessage(r1, QStringLiteral("u1"), QStringLiteral("text"), QStringLiteral("new")); },
         [&] {
             ConversationChange c;
             c.appended = {last + 1};
             return onlyConversation(r1, c);
         },
         {r1}},
        {"a message pushed into a conversation not held",
         [&] { server.addMessage(r2, QStringLiteral("u3"), QStringLiteral("text"), QStringLiteral("hi")); },
         [&] { return StateChanges(); },
         {r2}},
        {"someone typing",
         [&] {
             server.pushFrame(kAlice.id, QStringLiteral("typing"),
                              QJsonObject{{"conversation_id", r1}, {"user_id", "u1"}});
         },
         [&] {
             ConversationChange c;
             c.typing = true;
             return onlyConversation(r1, c);
         },
         {}},
        {"a read mark moving on",
         [&] {
             server.pushFrame(
                 kAlice.id, QStringLiteral("read.updated"),
                 QJsonObject{{"conversation_id", r1}, {"user_id", "u4"}, {"last_read_seq", last + 1}});
         },
         [&] {
             ConversationChange c;
             c.readMarks = true;
             return onlyConversation(r1, c);
         },
         {}},
        {"two messages changed in one turn",
         [&] {
             Message a = held(2);
             a.body = QStringLiteral("changed 2");
             Message b = held(3);
             b.body = QStringLiteral("changed 3");
             state->replaceMessage(a);
             state->replaceMessage(b);
         },
         [&] {
             ConversationChange c;
             c.replaced = {2, 3};
             return onlyConversation(r1, c);
         },
         {}},
        {"the same message again",
         [&] { state->replaceMessage(held(2)); },
         [&] { return StateChanges(); },
         {}},
        {"a setting",
         [&] { spawn(state->setThemeMode(ThemeMode::dark)); },
         [] { return StateChanges::ofSettings(); },
         {}},
        {"the lock", [&] { spawn(state->lock()); }, [] { return StateChanges::ofLock(); }, {}},
    };
    for (const Case& c : cases) {
        received.clear();
        c.act();
        StateChanges expected = c.expected();
        expected.rows = c.rows;
        // What comes over the realtime link can take longer than a quiet moment on a busy machine.
        if (!expected.isEmpty())
            waitFor([&] { return !received.isEmpty(); });
        quiet();
        if (expected.isEmpty()) {
            EXPECT_TRUE(received.isEmpty()) << c.event;
            continue;
        }
        ASSERT_EQ(received.size(), 1) << c.event;
        // The pushed message's timer has no say here: the list rows are compared as sets of ids.
        StateChanges got = received.first();
        EXPECT_EQ(got.rows, expected.rows) << c.event;
        got.rows = expected.rows;
        got.list = expected.list; // a pushed message may move its row to the top
        EXPECT_EQ(got, expected) << c.event;
    }
}

TEST_F(StateChangesTest, NothingIsNoticedAfterDisposal) {
    seedMessages(r1, 2);
    openChat(r1);
    listen();
    spawn(state->lock());
    state->dispose();
    quiet();
    EXPECT_TRUE(received.isEmpty());
}

TEST_F(StateChangesTest, OneSendNotifiesTwiceFromTheClickToTheMergedEcho) {
    seedMessages(r1, 4);
    openChat(r1);
    const qint64 expected = log1()->newestSeq() + 1;
    int notifications = 0;
    QObject::connect(state.get(), &AppState::changed, state.get(), [&] { ++notifications; });
    spawn(state->sendText(r1, QStringLiteral("hi")));
    // The pending entry shows at once.
    EXPECT_EQ(notifications, 1);
    waitFor([&] { return log1()->newestSeq() == expected && log1()->pendingMessages.isEmpty(); });
    // The answer and the pushed copy have both landed; only one of them brought news.
    settle(200);
    EXPECT_EQ(notifications, 2);
}

TEST_F(StateChangesTest, APushIntoAnotherConversationCostsTheOpenScreenNothing) {
    seedMessages(r1, 20);
    ChatScreen* screen = openChat(r1);
    MessageList* list = screen->list();
    int positionChanges = 0;
    QObject::connect(list, &MessageList::positionChanged, list, [&] { ++positionChanges; });
    const qint64 taken = list->entriesTaken();
    const qint64 measured = list->heights().totalMeasured();
    server.addMessage(r2, QStringLiteral("u3"), QStringLiteral("text"), QStringLiteral("elsewhere"));
    waitFor([&] {
        for (const ConversationSummary& c : state->conversations) {
            if (c.id == r2)
                return c.preview == QStringLiteral("elsewhere");
        }
        return false;
    });
    quiet();
    EXPECT_EQ(positionChanges, 0);
    EXPECT_EQ(list->entriesTaken(), taken);
    EXPECT_EQ(list->heights().totalMeasured(), measured);
}

TEST_F(StateChangesTest, ANewMessageLaysOutOneEntry) {
    seedMessages(r1, 20);
    ChatScreen* screen = openChat(r1);
    MessageList* list = screen->list();
    state->appVisible = false; // no read mark moves meanwhile
    const qint64 taken = list->entriesTaken();
    const qint64 measured = list->heights().totalMeasured();
    const qsizetype count = list->entries().size();
    // Another sender than the newest message's (Carol's): its neighbour keeps its look.
    server.addMessage(r1, QStringLiteral("u1"), QStringLiteral("text"), QStringLiteral("one more"));
    waitFor([&] { return list->entries().size() == count + 1; });
    quiet();
    EXPECT_EQ(list->entriesTaken() - taken, 1);
    EXPECT_EQ(list->heights().totalMeasured() - measured, 1);
    EXPECT_EQ(list->entries().first().layout->message.body, "one more");
}

TEST_F(StateChangesTest, TypingTouchesOnlyTheTypingLine) {
    seedMessages(r1, 20);
    ChatScreen* screen = openChat(r1);
    MessageList* list = screen->list();
    const qint64 taken = list->entriesTaken();
    const qint64 layOuts = list->layOuts();
    const int height = list->viewport()->height();
    server.pushFrame(kAlice.id, QStringLiteral("typing"),
                     QJsonObject{{"conversation_id", r1}, {"user_id", "u1"}});
    waitFor([&] { return child<QWidget>("typingRow")->isVisible(); });
    settle(10);
    EXPECT_EQ(list->entriesTaken(), taken);
    // The list gives the row its room: a change of height alone lays no entry out again.
    EXPECT_LT(list->viewport()->height(), height);
    EXPECT_EQ(list->layOuts(), layOuts);
}

// Compares the open screen's entries with those of a screen opened afresh on the same state.
void expectSameEntries(const QList<ListEntry>& shown, const QList<ListEntry>& fresh) {
    ASSERT_EQ(shown.size(), fresh.size());
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const ListEntry& a = shown[i];
        const ListEntry& b = fresh[i];
        EXPECT_EQ(a.key(), b.key()) << i;
        EXPECT_EQ(a.revision(), b.revision()) << i << " " << a.key().toStdString();
        EXPECT_EQ(a.canRecall, b.canRecall) << i << " " << a.key().toStdString();
        EXPECT_EQ(a.unreadCount, b.unreadCount) << i << " " << a.key().toStdString();
        if (a.layout && b.layout)
            EXPECT_TRUE(*a.layout == *b.layout) << i << " " << a.key().toStdString();
        EXPECT_EQ(a.pending.has_value(), b.pending.has_value()) << i;
    }
}

TEST_F(StateChangesTest, InPlaceUpdatesGiveTheListAFreshOpeningGives) {
    seedMessages(r1, 70);
    ChatScreen* screen = openChat(r1);
    MessageList* list = screen->list();
    const auto freshEntries = [&] {
        QList<ListEntry> entries;
        {
            ChatScreen fresh(*state, r1, {});
            entries = fresh.list()->entries();
        }
        // Closing the second screen closed the conversation in the state; the first one still shows it.
        state->openConversationId = r1;
        return entries;
    };

    // Arrivals: from others (joining and starting runs), the user's own send with its echo.
    server.addMessage(r1, QStringLiteral("u4"), QStringLiteral("text"), QStringLiteral("a"));
    server.addMessage(r1, QStringLiteral("u4"), QStringLiteral("text"), QStringLiteral("b"));
    quiet();
    spawn(state->sendText(r1, QStringLiteral("mine")));
    waitFor([&] { return log1()->pendingMessages.isEmpty() && log1()->newestSeq() == 73; });
    quiet();
    expectSameEntries(list->entries(), freshEntries());

    // A reaction, a change pushed by the server, read marks, a recall of the user's newest message.
    spawn(state->toggleReaction(held(71), QStringLiteral("👍")));
    waitFor([&] { return !held(71).reactions.isEmpty(); });
    Message edited = held(60);
    edited.body = QStringLiteral("edited text");
    server.pushFrame(kAlice.id, QStringLiteral("message.updated"), edited.toJson());
    server.pushFrame(kAlice.id, QStringLiteral("read.updated"),
                     QJsonObject{{"conversation_id", r1}, {"user_id", "u4"}, {"last_read_seq", 73}});
    // Both pushes reach the state before the screens are compared, however slowly the frames come in.
    const auto readMarkOfU4 = [&] {
        for (const Member& member : state->memberLists.value(r1))
            if (member.userId == u"u4")
                return member.lastReadSeq;
        return qint64(-1);
    };
    waitFor([&] { return held(60).body == u"edited text" && readMarkOfU4() == 73; });
    quiet();
    expectSameEntries(list->entries(), freshEntries());
    spawn(state->recallMessage(held(73)));
    waitFor([&] { return held(73).kind == u"recalled"; });
    quiet();
    expectSameEntries(list->entries(), freshEntries());

    // An older page, then a pending send that failed.
    list->setOffset(list->maxOffset());
    waitFor([&] { return log1()->oldestSeq() == 1; });
    quiet();
    expectSameEntries(list->entries(), freshEntries());
    server.failNext("POST", QStringLiteral("/api/v1/conversations/r1/messages"), 500, QStringLiteral("boom"));
    spawn(state->sendText(r1, QStringLiteral("fails")));
    waitFor([&] {
        return !log1()->pendingMessages.isEmpty() &&
               log1()->pendingMessages.first().state == PendingState::failed;
    });
    quiet();
    expectSameEntries(list->entries(), freshEntries());
}

} // namespace
