// Translations against the fake server: which messages are wanted, the batches, the pause after a failure
// and what becomes requestable again, language switches, pushed translations with the list preview, the
// check on "hello", and the hold of an announcement waiting for its translation.

#include "json_kit.h"
#include "state_fixture.h"

#include "message_log.h"
#include "message_store.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QSignalSpy>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::kAlice;
using test::kBob;

// The tests spell keys out with this id: "r2/51/ko" is message 51 asked for in Korean, and "r2/3"
// is an announcement waiting on message 3.
const QString kTranslatedDirect = QStringLiteral("r2"); // alice and bob
const QString kTranslationsPath = QStringLiteral("/api/v1/conversations/r2/translations");

// A "message.translated" frame; its seq carries a fraction, which is cut off.
QJsonObject frame(const QString& lang, qint64 seq, const QString& text) {
    // With 0.7 added, rounding would show: seq 3 travels as 3.7 and has to reach message 3, not 4.
    return QJsonObject{
        {"lang", lang}, {"conversation_id", kTranslatedDirect}, {"seq", double(seq) + 0.7}, {"text", text}};
}

// Reaches the translation steps that the realtime link calls.
struct Translations : AppState {
    // Naming the inherited step through Translations satisfies the access check for a protected
    // member. The resulting pointer still belongs to the base class, so it can be applied to a
    // plain AppState and no Translations object is ever made.
    static void onFrame(AppState& state, const QJsonObject& data) {
        auto step = &Translations::onTranslated;
        (state.*step)(data);
    }
    static QCoro::Task<> check(AppState& state) {
        auto step = &Translations::checkTranslation;
        return (state.*step)();
    }
};

// Works on a state that is given its user by hand instead of signing in, so no test here depends
// on a link being up. The tests count on "ko" being the language in use until switchLanguage() is
// called.
class TranslationsTest : public test::StateFixture {
protected:
    void SetUp() override {
        // The base set-up has to run first, as the lines below already use its server, api and
        // state.
        StateFixture::SetUp();
        api.token = server.issueToken(kAlice.id);
        state->setMe(User::fromJson(server.userJson(*server.data().user(kAlice.id), true)));
        state->translationAvailable = true;
        // Emptied so that the first message a test adds gets seq 1; the expected batches and keys
        // rely on that numbering.
        server.data().messages[kTranslatedDirect].clear();
    }

    // Bob writes `count` texts into the direct conversation; the log holds them (loaded) and the list
    // has the conversation with its last message.
    QList<Message> foreignTexts(int count) {
        // The returned copies stay as they were written, without a translation, while the log's
        // messages change. Tests pass these copies to offer the same untranslated messages again,
        // and held() to offer the current ones.
        QList<Message> out;
        for (int i = 1; i <= count; ++i) {
            const QJsonObject stored = server.addMessage(kTranslatedDirect, kBob.id, QStringLiteral("text"),
                                                         QStringLiteral("text %1").arg(i));
            out.append(Message::fromJson(server.messageFor(stored, {})));
        }
        state->logFor(kTranslatedDirect)->applyLatestPage(out, false);
        ConversationSummary entry;
        entry.id = kTranslatedDirect;
        entry.kind = QStringLiteral("direct");
        // The list entry has to name the newest seq, because a translation changes the preview
        // only when it belongs to the last message. With a count of 0 the entry gets seq 0 and an
        // empty preview.
        entry.lastSeq = out.isEmpty() ? 0 : out.last().seq;
        entry.preview = out.isEmpty() ? QString() : out.last().body;
        state->conversations = {entry};
        return out;
    }
    // Needs the conversation's log to exist already, which foreignTexts() sees to through
    // logFor(). The list is returned by value, so a result kept from before a step can be compared
    // with the log after it.
    QList<Message> held() const { return state->logs.find(kTranslatedDirect)->get()->messages(); }

    // The seqs of each translation request, in order.
    QList<QList<qint64>> batchesSent() const {
        // Counts every request that reached the server, including those answered with a failure,
        // so a batch that is retried appears twice.
        QList<QList<qint64>> out;
        for (const auto& request : server.requestsTo("POST", kTranslationsPath)) {
            QList<qint64> seqs;
            for (const auto& seq : request.json().toObject().value("seqs").toArray())
                seqs.append(seq.toInteger());
            out.append(seqs);
        }
        return out;
    }
    // Both ends are included: range(101, 120) has 20 seqs.
    static QList<qint64> range(qint64 from, qint64 to) {
        QList<qint64> out;
        for (qint64 s = from; s <= to; ++s)
            out.append(s);
        return out;
    }
    // Goes by shownTranslation(), so a message that holds a translation for a language other than
    // the current one is left out.
    QList<qint64> translatedSeqs() const {
        QList<qint64> out;
        for (const Message& m : held()) {
            if (m.shownTranslation())
                out.append(m.seq);
        }
        return out;
    }

    // Waits until the server has received `count` translation requests (see the caches' test).
    void arrived(qsizetype count = 1) {
        EXPECT_TRUE(waitFor([&] { return callsTo("POST", kTranslationsPath) >= count; }));
    }

    // Both settings have to change together: L10n decides which translations are shown and wanted,
    // while the header decides the language the server answers in.
    void switchLanguage(const QString& code) {
        L10n::use(code);
        api.acceptLanguage = L10n::language();
    }
};

// ---- What is wanted -----------------------------------------------------------------------------------

struct WantCase {
    // Also becomes the last part of the test's name, where GoogleTest accepts only letters, digits
    // and underscores.
    const char* name;
    // Gets the state as well as the message, because one case withdraws the server's offer instead
    // of changing the message.
    std::function<void(Message&, AppState&)> change;
    bool wanted;
};

class WantsTranslationTest : public TranslationsTest, public ::testing::WithParamInterface<WantCase> {};

TEST_P(WantsTranslationTest, OnlyForeignTextsOfOthersWithoutATranslationAreWanted) {
    // The starting message is wanted as it stands: a non-empty text from Bob with no language
    // given. Each refusal in the table can therefore be put down to what its case changes.
    Message m;
    m.conversationId = kTranslatedDirect;
    m.seq = 7;
    m.senderId = kBob.id;
    m.kind = QStringLiteral("text");
    m.body = QStringLiteral("hello");
    GetParam().change(m, *state);
    EXPECT_EQ(state->wantsTranslation(m), GetParam().wanted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WantsTranslationTest,
    ::testing::Values(
        WantCase{"WithoutALanguage", [](Message&, AppState&) {}, true},
        WantCase{"InAnotherLanguage", [](Message& m, AppState&) { m.lang = QStringLiteral("en"); }, true},
        WantCase{"InTheCurrentLanguage", [](Message& m, AppState&) { m.lang = QStringLiteral("ko"); }, false},
        WantCase{"OfTheUser", [](Message& m, AppState&) { m.senderId = kAlice.id; }, false},
        WantCase{"WithoutASender", [](Message& m, AppState&) { m.senderId.reset(); }, true},
        WantCase{"ASticker",
                 [](Message& m, AppState&) {
                     // The sticker gets a body too, so that the refusal comes from its kind and
                     // not from the rule about empty texts.
                     m.kind = QStringLiteral("sticker");
                     m.body = QStringLiteral("kim/yes");
                 },
                 false},
        WantCase{"Empty", [](Message& m, AppState&) { m.body.clear(); }, false},
        WantCase{
            "AlreadyShownTranslated",
            [](Message& m, AppState&) { m = m.translatedAs(QStringLiteral("안녕"), QStringLiteral("ko")); },
            false},
        WantCase{
            "TranslatedForAnotherLanguage",
            [](Message& m, AppState&) { m = m.translatedAs(QStringLiteral("hi"), QStringLiteral("ja")); },
            true},
        WantCase{"WhileTheServerOffersNone", [](Message&, AppState& s) { s.translationAvailable = false; },
                 false}),
    [](const ::testing::TestParamInfo<WantCase>& info) { return std::string(info.param.name); });

TEST_F(TranslationsTest, UnwantedMessagesAreNeverRequested) {
    QList<Message> messages = foreignTexts(4);
    // Only the local copies change; the server still holds four texts by Bob. Seqs 1 to 3 are
    // therefore missing from the request because the state left them out, each for a different
    // reason.
    messages[0].senderId = kAlice.id;
    messages[1].kind = QStringLiteral("sticker");
    messages[2].lang = QStringLiteral("ko");
    test::await(state->translateMissing(kTranslatedDirect, messages));
    EXPECT_EQ(batchesSent(), (QList<QList<qint64>>{{4}}));
}

// ---- Batches ------------------------------------------------------------------------------------------

TEST_F(TranslationsTest, ManyMessagesGoInBatchesOfFiftyInTheirOrder) {
    const QList<Message> messages = foreignTexts(120);
    test::await(state->translateMissing(kTranslatedDirect, messages));
    // 120 messages make two full batches and a remainder of 20. The batches go out one after the
    // other, which the tests on failures below depend on.
    EXPECT_EQ(batchesSent(), (QList<QList<qint64>>{range(1, 50), range(51, 100), range(101, 120)}));
    EXPECT_EQ(translatedSeqs(), range(1, 120));
    const Message last = held().last();
    EXPECT_EQ(last.translation,
              fake::FakeServer::translationOf(QStringLiteral("text 120"), QStringLiteral("ko")));
    EXPECT_EQ(last.translationLang, QStringLiteral("ko"));
    // The last message's translation is also the list's preview.
    EXPECT_EQ(state->conversations.first().preview, previewText(QStringLiteral("text"), *last.translation));
    EXPECT_EQ(server.requestsTo("POST", kTranslationsPath).first().header("Accept-Language"),
              QByteArray("ko"));

    // Asked once per language: nothing more to ask.
    test::await(state->translateMissing(kTranslatedDirect, messages));
    // The copies passed here still carry no translation and would be wanted by themselves. What
    // stops them is the record of keys already requested, such as "r2/1/ko".
    EXPECT_EQ(batchesSent().size(), 3);
}

TEST_F(TranslationsTest, TwoCallsForTheSameMessagesAskOnce) {
    const QList<Message> messages = foreignTexts(3);
    // The delay keeps the first answer away while the second call starts. The log has no
    // translations by then, so the second call can only be stopped if messages are marked as
    // requested when they are asked for, not when the answer comes.
    server.delayNext("POST", kTranslationsPath, 500ms);
    auto first = test::startCall(state->translateMissing(kTranslatedDirect, messages));
    auto second = test::startCall(state->translateMissing(kTranslatedDirect, messages));
    arrived();
    advance(500ms);
    ASSERT_TRUE(waitFor([&] { return first->done && second->done; }));
    EXPECT_EQ(batchesSent().size(), 1);
    EXPECT_EQ(translatedSeqs(), range(1, 3));
}

TEST_F(TranslationsTest, AFailedBatchPausesAllRequestsAndItsUnsentMessagesAreAskedAgain) {
    const QList<Message> messages = foreignTexts(120);
    int seen = 0;
    // The failure is set up only when the second translation request arrives; set up beforehand,
    // it would hit the first batch. The path is tested before the counter is raised, so other
    // requests do not count.
    QObject::connect(&server, &fake::FakeServer::requestReceived, [&](const fake::HttpRequest& r) {
        if (r.path() == kTranslationsPath && ++seen == 2)
            server.failNext("POST", kTranslationsPath, 503, "translation_unavailable");
    });
    // Read before the call, yet compared exactly with the pause below: the test's clock moves only
    // through advance(), so this is also the time of the failure.
    const QDateTime failedAt = Clock::current().now();
    test::await(state->translateMissing(kTranslatedDirect, messages));

    EXPECT_EQ(batchesSent(), (QList<QList<qint64>>{range(1, 50), range(51, 100)}));
    EXPECT_EQ(translatedSeqs(), range(1, 50));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("translation failed: ApiException")));
    EXPECT_EQ(state->translationPauseUntil, failedAt.addSecs(60));
    // The failed batch and the one never sent are requestable again; the applied one is not.
    EXPECT_EQ(state->translationsRequested.size(), 50);
    // Seq 51 opens the failed batch and 101 the one never sent. Together with the size of 50, this
    // shows that only the keys of the applied batch, 1 to 50, are left.
    EXPECT_FALSE(state->translationsRequested.contains(QStringLiteral("r2/51/ko")));
    EXPECT_FALSE(state->translationsRequested.contains(QStringLiteral("r2/101/ko")));

    // Paused for every conversation and message, up to the last millisecond.
    advance(59'999ms);
    test::await(state->translateMissing(kTranslatedDirect, held()));
    EXPECT_EQ(batchesSent().size(), 2);

    advance(1ms);
    test::await(state->translateMissing(kTranslatedDirect, held()));
    // The first two entries are from before the pause. The 70 messages still without a translation
    // are then split afresh into 50 and 20, so 51 to 100 appears a second time.
    EXPECT_EQ(batchesSent(),
              (QList<QList<qint64>>{range(1, 50), range(51, 100), range(51, 100), range(101, 120)}));
    EXPECT_EQ(translatedSeqs(), range(1, 120));
}

TEST_F(TranslationsTest, AFailureElsewhereHoldsBackTheLaterBatchesOfARunningCall) {
    // The first 60 messages make a batch of 50 and one of 10, so the running call still has
    // something to send when the pause begins. Message 61 is kept for the call that fails.
    const QList<Message> messages = foreignTexts(61);
    server.delayNext("POST", kTranslationsPath, 500ms);
    auto running = test::startCall(state->translateMissing(kTranslatedDirect, messages.mid(0, 60)));
    arrived();
    // Another view's request fails while the first batch is on its way.
    server.failNext("POST", kTranslationsPath, 503, "translation_unavailable");
    test::await(state->translateMissing(kTranslatedDirect, messages.mid(60)));
    ASSERT_TRUE(state->translationPauseUntil.has_value());
    const QDateTime pauseEnds = *state->translationPauseUntil;

    advance(500ms);
    ASSERT_TRUE(waitFor([&] { return running->done; }));
    // The answer already asked for is taken; the second batch is not sent and stays requestable.
    EXPECT_EQ(batchesSent(), (QList<QList<qint64>>{range(1, 50), {61}}));
    EXPECT_EQ(translatedSeqs(), range(1, 50));
    // The key of message 61 is gone as well, since its own request failed; only the 50 answered
    // messages stay marked.
    EXPECT_EQ(state->translationsRequested.size(), 50);
    EXPECT_FALSE(state->translationsRequested.contains(QStringLiteral("r2/51/ko")));

    // The 500 ms that passed since the failure count towards the pause, so only the rest of it is
    // waited for.
    advance(Millis(Clock::current().now().msecsTo(pauseEnds)));
    test::await(state->translateMissing(kTranslatedDirect, held()));
    // The ten held back and the one that failed now fit into one batch of 11.
    EXPECT_EQ(batchesSent().last(), range(51, 61));
    EXPECT_EQ(translatedSeqs(), range(1, 61));
}

// Keeps what the state saves; every other operation of the cache is unused here.
class SavedMessages : public MessageStore {
public:
    void dropBefore(const QString&, qint64) override {}
    void forget(const QString&) override {}
    void retain(const QSet<QString>&) override {}
    void saveConversations(const QList<ConversationSummary>&) override {}
    void save(const QString& conversationId, const QList<Message>& messages, qint64) override {
        for (const Message& m : messages)
            saved[conversationId].insert(m.seq, m.toJson());
    }
    QList<Message> latest(const QString&) override { return {}; }
    QList<Message> older(const QString&, qint64) override { return {}; }
    QList<ConversationSummary> conversations() override { return {}; }
    void close() override {}

    // By conversation, then seq. A later save of the same seq replaces the earlier one, so a test
    // sees the last state written, and QMap gives the seqs in ascending order whatever the order
    // of the saves.
    QHash<QString, QMap<qint64, QJsonObject>> saved;
};

TEST_F(TranslationsTest, TranslationsAreSavedWithTheirLanguage) {
    const auto cache = std::make_shared<SavedMessages>();
    state->store = cache;
    foreignTexts(2);
    test::await(state->translateMissing(kTranslatedDirect, held()));
    // The push comes after the answer and replaces the translation of message 1, while message 2
    // keeps the one that was requested. Both ways into the log must therefore lead to a save.
    Translations::onFrame(*state, frame(QStringLiteral("ko"), 1, QStringLiteral("첫 번째")));
    const QMap<qint64, QJsonObject> saved = cache->saved.value(kTranslatedDirect);
    ASSERT_EQ(saved.keys(), (QList<qint64>{1, 2}));
    EXPECT_EQ(saved.value(1).value("translation").toString(), QStringLiteral("첫 번째"));
    EXPECT_EQ(saved.value(2).value("translation").toString(),
              fake::FakeServer::translationOf(QStringLiteral("text 2"), QStringLiteral("ko")));
    for (const QJsonObject& m : saved)
        EXPECT_EQ(m.value("translation_lang").toString(), QStringLiteral("ko"));
    state->store.reset();
}

TEST_F(TranslationsTest, ASeqTheServerDoesNotTranslateIsNotAskedForAgain) {
    const QList<Message> messages = foreignTexts(2);
    // Index 1 is the message with seq 2. The copy on the client remains a text, so it is still
    // wanted and still sent.
    server.data().messages[kTranslatedDirect][1].insert("kind", "poll"); // the server skips it
    test::await(state->translateMissing(kTranslatedDirect, messages));
    // Message 2 has no translation in the log, but its key stays marked because the request
    // succeeded. Only a failure, or an answer that is dropped, makes a seq requestable again;
    // otherwise such a message would be asked for on every call.
    test::await(state->translateMissing(kTranslatedDirect, held()));
    EXPECT_EQ(batchesSent(), (QList<QList<qint64>>{{1, 2}}));
    EXPECT_EQ(translatedSeqs(), (QList<qint64>{1}));
}

// ---- Languages ----------------------------------------------------------------------------------------

TEST_F(TranslationsTest, AnAnswerForTheLanguageLeftMeanwhileIsDropped) {
    // Sixty messages leave a second batch of ten unsent when the language changes, so the test
    // covers both the answer under way and the batch still to come.
    const QList<Message> messages = foreignTexts(60);
    server.delayNext("POST", kTranslationsPath, 500ms);
    auto running = test::startCall(state->translateMissing(kTranslatedDirect, messages));
    arrived();
    switchLanguage(QStringLiteral("en"));
    advance(500ms);
    ASSERT_TRUE(waitFor([&] { return running->done; }));
    EXPECT_EQ(batchesSent().size(), 1); // the second batch is not sent
    for (const Message& m : held())
        EXPECT_FALSE(m.translation.has_value()) << m.seq;

    // Asked again in the new language, and again in the old one when it comes back.
    test::await(state->translateMissing(kTranslatedDirect, held()));
    // The one request from before the switch plus two in English, of 50 and 10 messages.
    EXPECT_EQ(batchesSent().size(), 3);
    EXPECT_EQ(held().first().shownTranslation(),
              fake::FakeServer::translationOf(QStringLiteral("text 1"), QStringLiteral("en")));
    switchLanguage(QStringLiteral("ko"));
    test::await(state->translateMissing(kTranslatedDirect, held()));
    // Two more make five. This needs the Korean keys of the dropped answer to have been released;
    // had they stayed marked, messages 1 to 50 would never be asked for in Korean again.
    EXPECT_EQ(batchesSent().size(), 5);
    EXPECT_EQ(translatedSeqs(), range(1, 60));
}

TEST_F(TranslationsTest, AfterALanguageSwitchEarlierTranslationsHideAndAreRequestedAgain) {
    foreignTexts(2);
    test::await(state->translateMissing(kTranslatedDirect, held()));
    EXPECT_EQ(translatedSeqs(), range(1, 2));

    switchLanguage(QStringLiteral("en"));
    EXPECT_TRUE(translatedSeqs().isEmpty());
    EXPECT_EQ(held().first().translationLang, QStringLiteral("ko")); // kept, only not shown
    test::await(state->translateMissing(kTranslatedDirect, held()));
    ASSERT_EQ(batchesSent().size(), 2);
    EXPECT_EQ(server.requestsTo("POST", kTranslationsPath).last().header("Accept-Language"),
              QByteArray("en"));
    EXPECT_EQ(held().last().shownTranslation(),
              fake::FakeServer::translationOf(QStringLiteral("text 2"), QStringLiteral("en")));
}

// ---- Pushed translations ------------------------------------------------------------------------------

TEST_F(TranslationsTest, APushedTranslationForAnotherLanguageChangesNothing) {
    foreignTexts(3);
    const QList<Message> before = held();
    QString given;
    // Stands in for a held announcement: the callback is entered by hand under conversation and
    // seq, so a frame that wrongly released it would fill the text and remove the entry.
    state->awaitingTranslation.insert(QStringLiteral("r2/3"), [&](const QString& text) { given = text; });
    // Forgets the notifications of the set-up, so that the count below belongs to the frame alone.
    notified->clear();
    Translations::onFrame(*state, frame(QStringLiteral("en"), 3, QStringLiteral("hello")));
    EXPECT_EQ(held(), before);
    EXPECT_TRUE(given.isEmpty());
    EXPECT_TRUE(state->awaitingTranslation.contains(QStringLiteral("r2/3")));
    EXPECT_EQ(notified->count(), 0);
}

TEST_F(TranslationsTest, APushedTranslationOfTheLastMessageAlsoChangesThePreview) {
    foreignTexts(3);
    QString given;
    // The same entry as in the test above, but now the frame's language is the current one: the
    // callback gets the text and its entry is removed, so it cannot run a second time.
    state->awaitingTranslation.insert(QStringLiteral("r2/3"), [&](const QString& text) { given = text; });
    Translations::onFrame(*state, frame(QStringLiteral("ko"), 3, QStringLiteral("세 번째")));
    EXPECT_EQ(held().last().shownTranslation(), QStringLiteral("세 번째"));
    EXPECT_EQ(state->conversations.first().preview,
              previewText(QStringLiteral("text"), QStringLiteral("세 번째")));
    EXPECT_EQ(given, QStringLiteral("세 번째"));
    EXPECT_FALSE(state->awaitingTranslation.contains(QStringLiteral("r2/3")));
}

TEST_F(TranslationsTest, APushedTranslationOfAnOlderMessageLeavesThePreview) {
    foreignTexts(3);
    Translations::onFrame(*state, frame(QStringLiteral("ko"), 1, QStringLiteral("첫 번째")));
    EXPECT_EQ(held().first().shownTranslation(), QStringLiteral("첫 번째"));
    // The translation is kept beside the original text and does not replace it.
    EXPECT_EQ(held().first().body, QStringLiteral("text 1"));
    EXPECT_EQ(state->conversations.first().preview, QStringLiteral("text 3"));
}

TEST_F(TranslationsTest, AFrameWithAMistypedKeyIsRefused) {
    foreignTexts(1);
    QJsonObject data = frame(QStringLiteral("ko"), 1, QStringLiteral("x"));
    // The other keys stay valid, so the refusal is due to the type of seq alone. It has to come
    // before the log is touched, as the last line checks.
    data.insert("seq", "1");
    EXPECT_THROW(Translations::onFrame(*state, data), FormatException);
    EXPECT_FALSE(held().first().translation.has_value());
}

// ---- The check on "hello" -----------------------------------------------------------------------------

TEST_F(TranslationsTest, TheCheckStoresAChangedAnswerAndKeepsTheOldOneOnFailure) {
    // The fake server offers translation, so starting from false makes the first check a change,
    // which is notified once. The second check gets the same answer and must stay silent.
    state->translationAvailable = false;
    notified->clear();
    test::await(Translations::check(*state));
    EXPECT_TRUE(state->translationAvailable);
    EXPECT_EQ(notified->count(), 1);
    test::await(Translations::check(*state));
    EXPECT_EQ(notified->count(), 1); // unchanged: no notification

    // The state holds true at this point, so a failed check that was taken for "not available"
    // would show in the next expectation.
    server.failNext("GET", "/api/v1/translation", 500, "server_busy");
    test::await(Translations::check(*state));
    EXPECT_TRUE(state->translationAvailable);
    EXPECT_TRUE(log.lines.contains(QStringLiteral("translation check failed: ApiException")));

    server.data().translationAvailable = false;
    test::await(Translations::check(*state));
    EXPECT_FALSE(state->translationAvailable);
}

// ---- Holding an announcement --------------------------------------------------------------------------

class HoldTest : public TranslationsTest {
protected:
    void SetUp() override {
        TranslationsTest::SetUp();
        // The message is also in the log with seq 1, which is where the frames sent by these tests
        // are applied.
        message = foreignTexts(1).first();
        QObject::connect(state.get(), &AppState::announcements,
                         [this](const Message& m) { announced.append(m); });
    }

    Message message;
    QList<Message> announced;
};

TEST_F(HoldTest, ATranslationArrivingInTimeIsAnnouncedOnce) {
    state->holdForTranslation(message);
    advance(1000ms);
    EXPECT_EQ(announced.size(), 0);
    Translations::onFrame(*state, frame(QStringLiteral("ko"), 1, QStringLiteral("번역")));
    settle(10);
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced.at(0).shownTranslation(), QStringLiteral("번역"));
    EXPECT_EQ(announced.at(0).body, message.body);
    // With the 1000 ms above, this reaches the limit of 3000 ms.
    advance(2000ms); // the time limit finds it announced
    EXPECT_EQ(announced.size(), 1);
    EXPECT_TRUE(state->awaitingTranslation.isEmpty());
}

TEST_F(HoldTest, WithoutATranslationTheMessageGoesOutAfterThreeSeconds) {
    state->holdForTranslation(message);
    advance(2999ms);
    EXPECT_EQ(announced.size(), 0);
    advance(1ms);
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced.at(0), message);
    EXPECT_TRUE(state->awaitingTranslation.isEmpty());
    // A translation after that announces nothing more.
    Translations::onFrame(*state, frame(QStringLiteral("ko"), 1, QStringLiteral("번역")));
    // Lets queued work run first, so that a wrong second announcement would have arrived before
    // the count is checked.
    settle(10);
    EXPECT_EQ(announced.size(), 1);
}

TEST_F(HoldTest, AMessageWantingNoTranslationGoesOutAtOnce) {
    // The message is already in the current language, so it is not wanted. The clock is not moved
    // in this test, which rules out the time limit as the reason it goes out.
    message.lang = QStringLiteral("ko");
    state->holdForTranslation(message);
    settle(10);
    EXPECT_EQ(announced.size(), 1);
    EXPECT_TRUE(state->awaitingTranslation.isEmpty());
}

// ---- Through the realtime link ------------------------------------------------------------------------

// Signed in for real: the link's "hello" runs the check, pushed messages are announced, and the server's
// "message.translated" frames reach the state.
class LinkedTranslationsTest : public test::StateFixture {
protected:
    void SetUp() override {
        StateFixture::SetUp();
        // Emptied before signing in, so that the client does not load older messages of this
        // conversation.
        server.data().messages[kTranslatedDirect].clear();
        signIn();
        // Being online is not enough, because the check started by "hello" may still be waiting
        // for its answer. Until that arrives no message is wanted, and Bob's would go out at once
        // instead of being held.
        ASSERT_TRUE(waitFor([&] {
            return state->connectionStatus == ConnectionStatus::online && state->translationAvailable;
        }));
        QObject::connect(state.get(), &AppState::announcements,
                         [this](const Message& m) { announced.append(m); });
    }
    qint64 bobWrites(const QString& text) {
        const qint64 seq = server.addMessage(kTranslatedDirect, kBob.id, QStringLiteral("text"), text)
                               .value("seq")
                               .toInteger();
        // Returning only once the message is held fixes the start of its three seconds before the
        // caller moves the clock.
        EXPECT_TRUE(
            waitFor([&] { return state->awaitingTranslation.contains(QStringLiteral("r2/%1").arg(seq)); }));
        return seq;
    }

    QList<Message> announced;
};

// One sign-in for both ways out (signing in is slow): a translation pushed a second later is announced
// at once, and a message whose translation never comes (only one for another language) goes out
// untranslated after exactly three seconds.
TEST_F(LinkedTranslationsTest, AnnouncementsWaitAtMostThreeSecondsForAPushedTranslation) {
    const qint64 first = bobWrites(QStringLiteral("good morning"));
    advance(1000ms);
    EXPECT_TRUE(announced.isEmpty());
    server.pushTranslation(kTranslatedDirect, first, QStringLiteral("ko"));
    ASSERT_TRUE(waitFor([&] { return announced.size() == 1; }));
    EXPECT_EQ(announced.first().shownTranslation(),
              fake::FakeServer::translationOf(QStringLiteral("good morning"), QStringLiteral("ko")));
    EXPECT_EQ(announced.first().body, QStringLiteral("good morning"));

    const qint64 second = bobWrites(QStringLiteral("good night"));
    server.pushTranslation(kTranslatedDirect, second, QStringLiteral("en"));
    // Counted from the first message, the second is held at 1000 ms and its limit falls at 4000
    // ms. This step leads to 3000 ms, the next to 3999, and the last millisecond releases it.
    advance(2000ms); // the first message's time limit passes: nothing more of it
    // Gives a wrong announcement time to appear before the count is taken.
    settle();
    EXPECT_EQ(announced.size(), 1);
    advance(999ms);
    settle();
    EXPECT_EQ(announced.size(), 1);
    advance(1ms);
    ASSERT_TRUE(waitFor([&] { return announced.size() == 2; }));
    EXPECT_EQ(announced.at(1).seq, second);
    EXPECT_FALSE(announced.at(1).translation.has_value());
}

} // namespace
} // namespace velmora
