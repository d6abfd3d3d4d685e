// One conversation's log: merging, the unbroken run, pending entries and the pages that fill it.

#include "message_log.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

Message msg(qint64 seq, std::optional<QString> clientMsgId = std::nullopt, QString body = {}) {
    Message m;
    m.conversationId = QStringLiteral("r1");
    m.seq = seq;
    m.id = QStringLiteral("m%1").arg(seq);
    m.kind = QStringLiteral("text");
    m.body = body.isEmpty() ? QStringLiteral("text %1").arg(seq) : body;
    m.clientMsgId = std::move(clientMsgId);
    return m;
}

QList<Message> range(qint64 from, qint64 to) {
    QList<Message> out;
    for (qint64 s = from; s <= to; ++s)
        out.append(msg(s));
    return out;
}

QList<qint64> seqsOf(const MessageLog& log) {
    QList<qint64> out;
    for (const Message& m : log.messages())
        out.append(m.seq);
    return out;
}

TEST(MessageLogTest, StartsEmptyAndNotLoaded) {
    MessageLog log;
    EXPECT_EQ(log.syncedSeq, 0);
    EXPECT_FALSE(log.hasOlder);
    EXPECT_FALSE(log.loaded);
    EXPECT_EQ(log.oldestSeq(), 0);
    EXPECT_EQ(log.newestSeq(), 0);
    EXPECT_TRUE(log.messages().isEmpty());
}

TEST(MessageLogTest, TheRunGrowsOnlyOverConsecutiveSeqs) {
    MessageLog log;
    log.merge({msg(1), msg(2), msg(4)});
    EXPECT_EQ(log.syncedSeq, 2); // 3 is missing
    log.merge({msg(5)});
    EXPECT_EQ(log.syncedSeq, 2);
    log.merge({msg(3)}); // the gap closes: the run reaches the newest held message at once
    EXPECT_EQ(log.syncedSeq, 5);
    EXPECT_EQ(seqsOf(log), (QList<qint64>{1, 2, 3, 4, 5}));
}

TEST(MessageLogTest, AMessageWithAHeldSeqReplacesTheHeldOne) {
    MessageLog log;
    log.merge({msg(1, std::nullopt, QStringLiteral("before"))});
    log.merge({msg(1, std::nullopt, QStringLiteral("after"))});
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_EQ(log.messages().first().body, QStringLiteral("after"));
    EXPECT_EQ(log.oldestSeq(), 1);
    EXPECT_EQ(log.newestSeq(), 1);
}

// The server sends messages without the translation this client asked for: a copy of the same text keeps
// the held translation, whether it comes in a page or as a changed message; a changed or recalled text, or a
// copy with a translation of its own, does not.
TEST(MessageLogTest, TheServersCopyOfTheSameTextKeepsTheHeldTranslation) {
    Message translated = msg(1);
    translated.translation = QStringLiteral("[en] text 1");
    translated.translationLang = QStringLiteral("en");
    Message reacted = msg(1);
    reacted.reactions = {
        Reaction{QStringLiteral("x"), {Mention{QStringLiteral("u4"), QStringLiteral("Carol")}}}};
    Message recalled = msg(1);
    recalled.kind = QStringLiteral("recalled");
    recalled.body.clear();
    Message retranslated = msg(1);
    retranslated.translation = QStringLiteral("[ja] text 1");
    retranslated.translationLang = QStringLiteral("ja");
    struct Case {
        const char* name;
        Message incoming;
        std::optional<QString> kept; // the translation held afterwards
    };
    const QList<Case> cases = {
        {"same text", msg(1), QStringLiteral("[en] text 1")},
        {"same text with a reaction", reacted, QStringLiteral("[en] text 1")},
        {"changed text", msg(1, std::nullopt, QStringLiteral("edited")), std::nullopt},
        {"recalled", recalled, std::nullopt},
        {"its own translation", retranslated, QStringLiteral("[ja] text 1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool asChange : {false, true}) {
            SCOPED_TRACE(asChange ? "replaceHeld" : "merge");
            MessageLog log;
            log.merge({translated});
            log.takeChanges();
            const Message held =
                asChange ? log.replaceHeld(c.incoming).value() : log.merge({c.incoming}).value(0);
            EXPECT_EQ(held, log.bySeq.at(1)); // what the caller saves is what the log holds
            EXPECT_EQ(held.translation, c.kept);
            EXPECT_EQ(held.body, c.incoming.body);
            EXPECT_EQ(held.reactions, c.incoming.reactions);
            // Only a real change is one for the views.
            EXPECT_EQ(log.takeChanges().replaced.contains(1), c.name != std::string("same text"));
        }
    }
}

TEST(MessageLogTest, AMergedMessageRemovesEveryPendingEntryWithItsClientId) {
    MessageLog log;
    log.addPending(QStringLiteral("a"), QStringLiteral("same text"), {}, std::nullopt);
    log.addPending(QStringLiteral("b"), QStringLiteral("same text"), {}, std::nullopt);
    log.addPending(QStringLiteral("a"), QStringLiteral("again"), {}, std::nullopt);
    log.merge({msg(1)}); // no client id: nothing confirmed
    EXPECT_EQ(log.pendingMessages.size(), 3);
    log.merge({msg(2, QStringLiteral("a"))});
    ASSERT_EQ(log.pendingMessages.size(), 1);
    EXPECT_EQ(log.pendingMessages.first().clientMsgId, QStringLiteral("b"));
    // Pending entries are never among the messages.
    EXPECT_EQ(seqsOf(log), (QList<qint64>{1, 2}));
}

TEST(MessageLogTest, PendingEntriesKeepTheirOrderAndCanBeFoundAndRemoved) {
    MessageLog log;
    const PendingMessage first = log.addPending(QStringLiteral("a"), QStringLiteral("one"),
                                                {QStringLiteral("u2")}, ReplyPreview{3, {}, {}, {}});
    log.addPending(QStringLiteral("b"), QStringLiteral("two"), {}, std::nullopt);
    EXPECT_EQ(first.state, PendingState::sending);
    EXPECT_EQ(first.mentionIds, QStringList{QStringLiteral("u2")});
    ASSERT_TRUE(first.replyTo);
    EXPECT_EQ(first.replyTo->seq, 3);
    ASSERT_NE(log.pending(QStringLiteral("b")), nullptr);
    log.pending(QStringLiteral("b"))->state = PendingState::failed;
    log.removePending(QStringLiteral("a"));
    ASSERT_EQ(log.pendingMessages.size(), 1);
    EXPECT_EQ(log.pendingMessages.first().state, PendingState::failed);
    EXPECT_EQ(log.pending(QStringLiteral("a")), nullptr);
}

TEST(MessageLogTest, TheLatestPageLoadsTheLogAndMovesTheRunToItsEnd) {
    MessageLog log;
    log.applyLatestPage(range(71, 120), true);
    EXPECT_TRUE(log.loaded);
    EXPECT_TRUE(log.hasOlder);
    EXPECT_EQ(log.syncedSeq, 120);
    EXPECT_EQ(log.oldestSeq(), 71);
    EXPECT_EQ(log.newestSeq(), 120);

    // A message pushed just after the page's end extends the run as soon as the page lands.
    MessageLog early;
    early.merge({msg(121)});
    early.applyLatestPage(range(100, 120), false);
    EXPECT_EQ(early.syncedSeq, 121);
    EXPECT_FALSE(early.hasOlder);
}

TEST(MessageLogTest, AnEmptyOrOlderLatestPageLeavesTheRunsEnd) {
    MessageLog log;
    log.applyLatestPage({}, false);
    EXPECT_TRUE(log.loaded);
    EXPECT_EQ(log.syncedSeq, 0);

    MessageLog ahead;
    ahead.syncedSeq = 130;
    ahead.applyLatestPage(range(100, 120), true);
    EXPECT_EQ(ahead.syncedSeq, 130);
}

TEST(MessageLogTest, AnOlderPageNeverMovesTheRun) {
    MessageLog log;
    log.applyLatestPage(range(51, 100), true);
    log.applyOlderPage(range(1, 50), false);
    EXPECT_EQ(log.syncedSeq, 100);
    EXPECT_FALSE(log.hasOlder);
    EXPECT_EQ(log.oldestSeq(), 1);

    MessageLog fresh; // not loaded: an older page alone neither loads it nor starts the run
    fresh.applyOlderPage(range(1, 10), true);
    EXPECT_FALSE(fresh.loaded);
    EXPECT_EQ(fresh.syncedSeq, 0);
}

struct FirstSeqCase {
    const char* name;
    qint64 heldFrom, heldTo, synced;
    qint64 firstSeq;
    qint64 wantOldest, wantSynced;
    bool wantHasOlder;
};

class MessageLogFirstSeqTest : public ::testing::TestWithParam<FirstSeqCase> {};

TEST_P(MessageLogFirstSeqTest, KeepsOnlyWhatTheServerStillKeeps) {
    const FirstSeqCase& c = GetParam();
    MessageLog log;
    if (c.heldFrom > 0)
        log.merge(range(c.heldFrom, c.heldTo));
    log.syncedSeq = c.synced;
    log.hasOlder = true;
    log.applyFirstSeq(c.firstSeq);
    EXPECT_EQ(log.oldestSeq(), c.wantOldest);
    EXPECT_EQ(log.syncedSeq, c.wantSynced);
    EXPECT_EQ(log.hasOlder, c.wantHasOlder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageLogFirstSeqTest,
    ::testing::Values(
        // Held 40..60 with a run ending at 30: 50..60 stay, the run jumps to 49 and then over 50..60.
        FirstSeqCase{"cuts_into_held", 40, 60, 30, 50, 50, 60, false},
        // A floor below everything held changes nothing but the run's lower bound.
        FirstSeqCase{"below_held", 40, 60, 60, 10, 40, 60, true},
        // Everything held is below the floor.
        FirstSeqCase{"above_held", 40, 60, 60, 80, 0, 79, false},
        // Nothing held.
        FirstSeqCase{"empty", 0, 0, 0, 50, 0, 49, false},
        // The floor equal to the oldest held message: nothing older exists.
        FirstSeqCase{"at_oldest", 40, 60, 60, 40, 40, 60, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velmora
