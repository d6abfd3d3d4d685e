// What changed on the server while this user's program could not hear of it, against the in-process fake
// server with the real encrypted cache: a text its sender recalled, a reaction of someone else, and a vote
// the user cast on another device. After a new start, and after a cut of the realtime link, the catch-up
// brings all three to the log and the cache, and the recalled text leaves the cache file.

#include "message_log.h"
#include "message_store.h"
#include "state_fixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QUuid>

namespace velmora {
namespace {

using test::await;
using test::kAdmin;
using test::kAlice;
using test::kCarol;
using test::SeedUser;
using test::TestAppState;

const QString kRoom = QStringLiteral("r1"); // Alice, Carol and Admin
const QString kSecret = QStringLiteral("the launch slips to Friday");
const QString kThumbs = QStringLiteral("\U0001F44D");

// The messages the changes concern, by seq.
struct Scene {
    qint64 recalled = 0; // Carol's text, recalled later
    qint64 reacted = 0;  // Admin's text, which Carol reacts to later
    qint64 poll = 0;     // Carol's poll, which Alice votes in on another device
    qint64 option = 0;   // the option Alice chooses
};

class CatchUpTest : public test::StateFixture {
protected:
    void TearDown() override {
        if (HasFailure()) {
            for (const QString& line : std::as_const(log.lines))
                std::fprintf(stderr, "log: %s\n", qPrintable(line));
        }
        StateFixture::TearDown();
    }

    // Another device of a seeded user: a client of its own with a session of its own.
    ApiClient& deviceOf(const SeedUser& user) {
        auto client = std::make_unique<ApiClient>(createHttpClient());
        client->apiBase = server.baseUrl();
        client->token = server.issueToken(user.id);
        devices_.push_back(std::move(client));
        return *devices_.back();
    }

    static QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

    static MessageContent text(const QString& body) {
        MessageContent content;
        content.body = body;
        return content;
    }

    // Carol's text, Admin's text and Carol's poll, as the others write them.
    Scene writeScene() {
        ApiClient& carol = deviceOf(kCarol);
        ApiClient& admin = deviceOf(kAdmin);
        Scene scene;
        scene.reacted = await(admin.sendMessage(kRoom, newId(), text(QStringLiteral("Ship it")))).seq;
        scene.recalled = await(carol.sendMessage(kRoom, newId(), text(kSecret))).seq;
        PollDraft lunch;
        lunch.title = QStringLiteral("Lunch");
        lunch.options = {QStringLiteral("Noodles"), QStringLiteral("Rice")};
        const Message poll = await(carol.createPoll(kRoom, newId(), lunch));
        scene.poll = poll.seq;
        scene.option = poll.poll->options.value(1).id;
        return scene;
    }

    // What happens where Alice's program cannot hear of it.
    void changeElsewhere(const Scene& scene) {
        ApiClient& carol = deviceOf(kCarol);
        await(carol.recallMessage(kRoom, scene.recalled));
        await(carol.react(kRoom, scene.reacted, kThumbs, true));
        await(deviceOf(kAlice).votePoll(kRoom, scene.poll, {scene.option}));
    }

    // Whether a log (or a cached run) shows the scene as the server now holds it.
    static bool recalled(const Message& m) { return m.kind == u"recalled" && !m.body.contains(kSecret); }
    static bool reactedTo(const Message& m) { return m.reactedWith(kThumbs, kCarol.id); }
    bool votedIn(const Message& m, qint64 option, const TestAppState& process) const {
        return m.poll && m.poll->chosenBy(process.me(), m.id) == QList<qint64>{option};
    }
    void expectShown(const MessageLog& held, const Scene& scene, const TestAppState& process) {
        ASSERT_TRUE(held.bySeq.count(scene.recalled) && held.bySeq.count(scene.reacted) &&
                    held.bySeq.count(scene.poll));
        EXPECT_TRUE(recalled(held.bySeq.at(scene.recalled))) << "the recalled text still shows";
        EXPECT_TRUE(reactedTo(held.bySeq.at(scene.reacted))) << "Carol's reaction is missing";
        EXPECT_TRUE(votedIn(held.bySeq.at(scene.poll), scene.option, process)) << "the vote is missing";
    }
    void expectCached(const Scene& scene, const TestAppState& process) {
        ASSERT_TRUE(process.store);
        QHash<qint64, Message> cached;
        for (const Message& m : process.store->latest(kRoom))
            cached.insert(m.seq, m);
        ASSERT_TRUE(cached.contains(scene.recalled) && cached.contains(scene.reacted) &&
                    cached.contains(scene.poll));
        EXPECT_TRUE(recalled(cached.value(scene.recalled)));
        EXPECT_TRUE(reactedTo(cached.value(scene.reacted)));
        EXPECT_TRUE(votedIn(cached.value(scene.poll), scene.option, process));
    }

    // Every row of the cache file, read with its key by another program (the sqlcipher shell), and the
    // file's bytes as they lie on the disk.
    QString cacheRows() const {
        const std::optional<QString> key = secureStore->value(QStringLiteral("message_cache_key"));
        if (!key)
            return QStringLiteral("no key");
        QProcess shell;
        shell.start(QStringLiteral("sqlcipher"), {QStringLiteral("-batch"), defaultMessageStorePath()});
        if (!shell.waitForStarted(5000))
            return QStringLiteral("no sqlcipher");
        shell.write(QStringLiteral("PRAGMA hexkey = '%1';\nPRAGMA cipher_page_size = %2;\n"
                                   "SELECT seq, json FROM messages;\n")
                        .arg(*key)
                        .arg(kMessageStorePageSize)
                        .toUtf8());
        shell.closeWriteChannel();
        shell.waitForFinished(10000);
        return QString::fromUtf8(shell.readAllStandardOutput());
    }
    static QByteArray cacheBytes() {
        QByteArray bytes;
        for (const QString& name :
             {defaultMessageStorePath(), defaultMessageStorePath() + QStringLiteral("-wal")}) {
            QFile file(name);
            if (file.open(QIODevice::ReadOnly))
                bytes += file.readAll();
        }
        return bytes;
    }
    void expectSecretGoneFromTheFile(const Scene& scene) {
        const QString rows = cacheRows();
        // The rows are there, and the recalled one holds no text any more.
        EXPECT_TRUE(rows.contains(QStringLiteral("%1|").arg(scene.recalled))) << qPrintable(rows);
        EXPECT_TRUE(rows.contains(QStringLiteral("Ship it"))) << qPrintable(rows);
        EXPECT_FALSE(rows.contains(kSecret)) << qPrintable(rows);
        EXPECT_FALSE(cacheBytes().contains(kSecret.toUtf8()));
    }

    // Moves virtual time on by a second at a time, letting each reconnection attempt be answered.
    bool advanceUntil(const std::function<bool()>& done, int seconds) {
        for (int i = 0; i < seconds && !done(); ++i) {
            advance(Millis(1000));
            waitFor(done, 200);
        }
        return done();
    }

private:
    std::vector<std::unique_ptr<ApiClient>> devices_;
};

TEST_F(CatchUpTest, WhatChangedWhileTheProgramWasClosedShowsAfterTheNextStart) {
    const Scene scene = writeScene();
    signInSettled();
    openQuietly(kRoom);
    {
        const auto held = state->logFor(kRoom);
        ASSERT_TRUE(held->bySeq.count(scene.recalled));
        ASSERT_EQ(held->bySeq.at(scene.recalled).body, kSecret);
        ASSERT_TRUE(state->store->latest(kRoom).size() >= 3);
    }

    // The program ends; meanwhile Carol recalls her text and reacts, and Alice votes on her phone.
    notified.reset();
    state->dispose();
    settle(100);
    state.reset();
    changeElsewhere(scene);

    // The next start: the session and the cache come back; the conversation shows its cached run at once,
    // then what the server holds.
    TestAppState& next = otherProcess(/*primary=*/true);
    await(next.restore());
    ASSERT_TRUE(next.me());
    ASSERT_TRUE(waitFor([&] { return next.connectionStatus == ConnectionStatus::online; }));
    auto opening = test::startCall(next.open(kRoom));
    const auto held = next.logFor(kRoom);
    ASSERT_TRUE(held->loaded);
    EXPECT_EQ(held->bySeq.at(scene.recalled).body, kSecret); // from the cache, before any answer
    ASSERT_TRUE(waitFor([&] { return opening->done && next.catchingUp.isEmpty(); }));
    ASSERT_FALSE(opening->error) << opening->errorType();

    expectShown(*held, scene, next);
    expectCached(scene, next);
    expectSecretGoneFromTheFile(scene);
}

TEST_F(CatchUpTest, WhatChangedDuringAThirtySecondCutOfTheLinkShowsWhenItComesBack) {
    const Scene scene = writeScene();
    signInSettled();
    openQuietly(kRoom);
    const auto held = state->logFor(kRoom);

    server.cutLinks(kAlice.id);
    ASSERT_TRUE(waitFor([&] { return state->connectionStatus == ConnectionStatus::offline; }));
    changeElsewhere(scene);
    settle(200);
    // Nothing reached the program: the frames went to a cut link.
    ASSERT_EQ(held->bySeq.at(scene.recalled).body, kSecret);
    ASSERT_FALSE(reactedTo(held->bySeq.at(scene.reacted)));

    // Thirty seconds of refused reconnections, then the network is back.
    EXPECT_FALSE(advanceUntil([&] { return state->connectionStatus == ConnectionStatus::online; }, 30));
    EXPECT_GE(log.lines.filter(QStringLiteral("websocket: connect failed: ")).size(), 4);
    server.restoreLinks(kAlice.id);
    ASSERT_TRUE(advanceUntil([&] { return state->connectionStatus == ConnectionStatus::online; }, 60));
    ASSERT_TRUE(waitFor([&] {
        return state->catchingUp.isEmpty() && held->bySeq.at(scene.recalled).kind == u"recalled" &&
               !held->heldUnconfirmed;
    }));

    expectShown(*held, scene, *state);
    expectCached(scene, *state);
    expectSecretGoneFromTheFile(scene);
}

} // namespace
} // namespace velmora
