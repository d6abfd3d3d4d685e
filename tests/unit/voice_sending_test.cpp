// A recorded voice message sent through the state against the fake server: pending like a text, it keeps
// the recording through a failed send until a resend delivers it or the user discards it.

#include "app_state.h"

#include "api_fixture.h"
#include "message_log.h"
#include "secure_store.h"
#include "test_support.h"
#include "virtual_time.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::await;
using test::startCall;

// Sends voice messages through AppState and checks both ends: the pending list in conversation
// r1's log and the requests and files on a fake server. The fixture starts the server, gives u2 a
// token, and loads the conversations and r1's newest page, so each test begins with a filled log.
// A send takes two requests, the upload of the bytes and then the message that names the uploaded
// file. Tests break one of them or the connection, then resend or discard the pending message.
// Waiting goes through await or runUntil.
class VoiceSendingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        api.apiBase = server.baseUrl();
        // Kept aside because tests go offline by overwriting api.apiBase and need the working
        // address back before a resend.
        base = api.apiBase;
        api.token = server.issueToken(QStringLiteral("u2"));
        // The same user the token was issued for. The lookup is dereferenced at once, so the
        // server's data must hold u2.
        state.setMe(User::fromJson(*server.data().user(QStringLiteral("u2"))));
        state.conversations = await(api.conversations());
        const MessagePage page =
            await(api.messages(r1, MessagesQuery{.afterSeq = 0, .beforeSeq = std::nullopt, .limit = 200}));
        state.logFor(r1)->applyLatestPage(page.messages, false);
    }

    std::shared_ptr<MessageLog> log() { return state.logFor(r1); }
    QList<fake::HttpRequest> uploads() const {
        return server.requestsTo("POST", QStringLiteral("/api/v1/conversations/r1/files"));
    }
    QList<fake::HttpRequest> sends() const {
        return server.requestsTo("POST", QStringLiteral("/api/v1/conversations/r1/messages"));
    }
    // The file messages on the server: name and stored bytes.
    QList<std::pair<QString, QByteArray>> storedFiles() {
        // Joins each file message of r1 to its bytes by file id. An upload that no message refers
        // to is not counted, so a send refused after its upload leaves the size unchanged.
        QList<std::pair<QString, QByteArray>> found;
        for (const QJsonObject& m : server.data().messages.value(r1)) {
            const QJsonObject file = m.value("file").toObject();
            if (m.value("kind").toString() == u"file")
                found.append({file.value("name").toString(),
                              server.data().fileContents.value(file.value("id").toString())});
        }
        return found;
    }

    const QString r1 = QStringLiteral("r1");
    const QString name = QStringLiteral("voice-20240305-091502.m4a");
    const QByteArray recording = QByteArray("recorded voice ").repeated(100);
    QString base;
    ScopedVirtualTime time;
    test::LogCapture logged;
    fake::FakeServer server;
    ApiClient api{createHttpClient()};
    // Built from api, so it must stay declared after it; members are destroyed in reverse order,
    // so state goes first.
    AppState state{api, std::make_shared<MemorySecureStore>()};
};

TEST_F(VoiceSendingTest, ASentRecordingShowsPendingThenBecomesTheServersFileMessage) {
    const qint64 newest = log()->newestSeq();
    const ReplyPreview quoted{1, QStringLiteral("Admin Kim"), QStringLiteral("text"), QStringLiteral("x")};
    auto call = startCall(state.sendVoice(r1, name, recording, quoted));
    // Checked before runUntil has run, so sendVoice must add the pending entry before it first
    // waits.
    ASSERT_EQ(log()->pendingMessages.size(), 1);
    // A copy, because the entry leaves the list once the message arrives and its client id is
    // still compared below.
    const PendingMessage pending = log()->pendingMessages.first();
    EXPECT_EQ(pending.state, PendingState::sending);
    EXPECT_EQ(pending.text, name);
    ASSERT_TRUE(pending.file);
    EXPECT_EQ(pending.file->bytes, recording);

    ASSERT_TRUE(test::runUntil([&] { return call->done; }));
    EXPECT_TRUE(log()->pendingMessages.isEmpty());
    ASSERT_EQ(storedFiles().size(), 1);
    EXPECT_EQ(storedFiles().first(), std::make_pair(name, recording));
    const QJsonObject body = sends().last().json().toObject();
    EXPECT_EQ(body.value("client_msg_id").toString(), pending.clientMsgId);
    EXPECT_EQ(body.value("reply_to_seq").toInteger(), 1);
    // A file message: its name is no text of the message.
    EXPECT_EQ(body.value("body").toString(), QString());
    EXPECT_FALSE(body.value("file_id").toString().isEmpty());
    ASSERT_GT(log()->newestSeq(), newest);
    const Message& sent = log()->bySeq.at(log()->newestSeq());
    EXPECT_EQ(sent.clientMsgId, pending.clientMsgId);
    ASSERT_TRUE(sent.file);
    EXPECT_EQ(sent.file->name, name);
}

TEST_F(VoiceSendingTest, AFailedSendKeepsTheRecordingForAResendUnderTheSameClientId) {
    struct Failure {
        const char* name;
        std::function<void()> arrange, undo;
        qsizetype uploadsBeforeResend; // a resend uploads only what did not reach the server
        QString logged;
    };
    // Each case breaks the send at a different point. Only the offline one needs undoing: failNext
    // refuses a single request, so the resend gets through by itself.
    const QList<Failure> failures{
        {"offline", [&] { api.apiBase = QStringLiteral("http://127.0.0.1:1"); }, [&] { api.apiBase = base; },
         0, QStringLiteral("send failed: NetworkException")},
        {"upload refused",
         [&] {
             server.failNext("POST", QStringLiteral("/api/v1/conversations/r1/files"), 503,
                             QStringLiteral("unavailable"));
         },
         [] {}, 1, QStringLiteral("send failed: ApiException")},
        {"message refused after the upload",
         [&] {
             server.failNext("POST", QStringLiteral("/api/v1/conversations/r1/messages"), 503,
                             QStringLiteral("unavailable"));
         },
         [] {}, 1, QStringLiteral("send failed: ApiException")},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        // Both records start empty in each round, so the counts and the log line below belong to
        // this case alone.
        server.clearRequests();
        logged.lines.clear();
        const qsizetype stored = storedFiles().size();
        f.arrange();
        await(state.sendVoice(r1, name, recording)); // never fails to the caller
        ASSERT_EQ(log()->pendingMessages.size(), 1);
        const PendingMessage failed = log()->pendingMessages.first();
        EXPECT_EQ(failed.state, PendingState::failed);
        ASSERT_TRUE(failed.file);
        EXPECT_EQ(failed.file->bytes, recording);
        EXPECT_TRUE(logged.mentions(f.logged)) << logged.lines.join(u'\n').toStdString();
        // This holds in the last case too, where the bytes did reach the server but no message
        // refers to them.
        EXPECT_EQ(storedFiles().size(), stored);
        ASSERT_EQ(uploads().size(), f.uploadsBeforeResend);
        f.undo();

        // Started without waiting for its end, so that the change from failed back to sending can
        // be seen.
        auto call = startCall(state.retry(r1, failed));
        EXPECT_EQ(log()->pendingMessages.first().state, PendingState::sending);
        ASSERT_TRUE(test::runUntil([&] { return call->done; }));
        EXPECT_TRUE(log()->pendingMessages.isEmpty());
        ASSERT_EQ(storedFiles().size(), stored + 1);
        EXPECT_EQ(storedFiles().last(), std::make_pair(name, recording));
        // Uploaded once: again only when the first upload did not arrive.
        const bool uploadArrived = QString::fromUtf8(f.name) == u"message refused after the upload";
        // Offline gives 0 + 1 = 1 and a refused upload 1 + 1 = 2, as a refused request is counted
        // too. After a refused message it stays 1, because the resend uses the file already
        // uploaded.
        EXPECT_EQ(uploads().size(), uploadArrived ? 1 : f.uploadsBeforeResend + 1);
        EXPECT_EQ(sends().last().json().toObject().value("client_msg_id").toString(), failed.clientMsgId);
        EXPECT_EQ(log()->bySeq.at(log()->newestSeq()).clientMsgId, failed.clientMsgId);
    }
}

TEST_F(VoiceSendingTest, ADiscardedRecordingIsGoneAndCannotBeResent) {
    const qsizetype stored = storedFiles().size();
    api.apiBase = QStringLiteral("http://127.0.0.1:1");
    await(state.sendVoice(r1, name, recording));
    ASSERT_EQ(log()->pendingMessages.size(), 1);
    const PendingMessage failed = log()->pendingMessages.first();
    // Online again before the retry; otherwise the missing uploads below would prove nothing.
    api.apiBase = base;
    state.discard(r1, failed);
    EXPECT_TRUE(log()->pendingMessages.isEmpty());
    // The copy still carries the recording, so it is the discard that must stop this resend, not a
    // lack of data.
    await(state.retry(r1, failed));
    EXPECT_TRUE(uploads().isEmpty());
    EXPECT_EQ(storedFiles().size(), stored);
}

} // namespace
} // namespace velmora
