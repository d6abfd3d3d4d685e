// Two people signed in at once on one server, each with a state of their own: what one sends reaches the
// other over the realtime link, lands in the other's cache, counts unread and is announced.

#include "state_fixture.h"

#include "message_log.h"
#include "message_store.h"
#include "secure_store.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::await;

class TwoUsersTest : public test::StateFixture {};

TEST_F(TwoUsersTest, AMessageSentByOneArrivesCachedUnreadAndAnnouncedAtTheOther) {
    // Alice in this state; Bob on another computer: his own client, secure store and cache folder.
    signIn(test::kAlice);
    QTemporaryDir bobData;
    ASSERT_TRUE(bobData.isValid());
    qputenv("LOCALAPPDATA", bobData.path().toLocal8Bit());
    ApiClient bobApi{createHttpClient()};
    bobApi.apiBase = server.baseUrl();
    test::TestAppState bob{bobApi, std::make_shared<MemorySecureStore>()};
    await(bob.login(test::kBob.loginId, test::kBob.password, std::nullopt, true));
    ASSERT_TRUE(bob.store) << "Bob's cache did not open";
    ASSERT_TRUE(waitFor([&] {
        return state->connectionStatus == ConnectionStatus::online &&
               bob.connectionStatus == ConnectionStatus::online;
    })) << "the realtime links did not come up";

    // Bob has looked at the direct conversation earlier in this session; he is elsewhere now.
    const QString direct = QStringLiteral("r2");
    await(bob.open(direct));
    bob.close(direct);
    const qint64 bobUnread = [&] {
        for (const auto& c : bob.conversations) {
            if (c.id == direct)
                return c.unreadCount;
        }
        return qint64(-1);
    }();
    ASSERT_GE(bobUnread, 0);
    QList<Message> bobHeard;
    QObject::connect(&bob, &AppState::announcements, [&](const Message& m) { bobHeard.append(m); });
    QList<Message> aliceHeard;
    QObject::connect(state.get(), &AppState::announcements, [&](const Message& m) { aliceHeard.append(m); });

    await(state->sendText(direct, QStringLiteral("hello bob")));
    const auto aliceLog = state->logFor(direct);
    EXPECT_TRUE(aliceLog->pendingMessages.isEmpty());

    const auto bobLog = bob.logFor(direct);
    ASSERT_TRUE(waitFor([&] {
        const auto newest = bobLog->bySeq.rbegin();
        return newest != bobLog->bySeq.rend() && newest->second.body == u"hello bob";
    })) << "the message did not reach Bob";
    const Message arrived = bobLog->bySeq.rbegin()->second;
    EXPECT_EQ(arrived.senderId, test::kAlice.id);
    EXPECT_EQ(bobLog->syncedSeq, arrived.seq);

    // Cached at Bob's.
    const QList<Message> cached = bob.stored([&](MessageStore& s) { return s.latest(direct); });
    ASSERT_FALSE(cached.isEmpty());
    EXPECT_EQ(cached.last().seq, arrived.seq);
    EXPECT_EQ(cached.last().body, QStringLiteral("hello bob"));

    // Counted unread in Bob's list.
    for (const auto& c : bob.conversations) {
        if (c.id == direct) {
            EXPECT_EQ(c.unreadCount, bobUnread + 1);
            EXPECT_EQ(c.lastSeq, arrived.seq);
        }
    }

    // Announced once (after at most the translation wait).
    advance(AppState::kTranslationHold);
    ASSERT_TRUE(waitFor([&] { return !bobHeard.isEmpty(); })) << "Bob heard nothing";
    settle();
    ASSERT_EQ(bobHeard.size(), 1);
    EXPECT_EQ(bobHeard.first().seq, arrived.seq);
    EXPECT_EQ(bobHeard.first().body, QStringLiteral("hello bob"));

    // Alice's own message came back over her link too: kept once, never announced to her.
    EXPECT_EQ(std::count_if(aliceLog->bySeq.begin(), aliceLog->bySeq.end(),
                            [](const auto& entry) { return entry.second.body == u"hello bob"; }),
              1);
    EXPECT_TRUE(aliceHeard.isEmpty());

    bob.dispose();
    settle();
}

} // namespace
} // namespace velmora
