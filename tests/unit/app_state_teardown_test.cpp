// A state torn down (the window closed) while a view waits for one of its operations: the answer that
// arrives afterwards ends the operation quietly and touches nothing. Run under the address sanitizer, a
// missing guard after an await shows as a read of freed memory.

#include "message_log.h"
#include "state_fixture.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace test;

// Destroys the state while one of its operations waits for the server, then lets the answer
// arrive. Each case names the request to hold back and the call that sends it; one shared test
// body does the rest. The order is what makes it work: the request must have reached the server
// before the state goes, and the answer may come only afterwards. The operation must then finish
// without an error and leave the stored keys as they were at the teardown.
struct HeldCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    QByteArray method;
    QString path; // the answer held at the server until the state is gone; "{seq}": the shown message's
    // The state is passed by reference and is gone once a waiting call resumes. A body that is
    // itself a coroutine may therefore use only its own locals after the co_await.
    std::function<QCoro::Task<>(AppState&, Message)> run;
};

class TeardownTest : public StateFixture, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(TeardownTest, AnAnswerAfterTheStateIsGoneEndsQuietly) {
    const HeldCase& c = GetParam();
    signInSettled();
    // A conversation already shown (a message of the user's own), with older messages to page to.
    const Message shown = Message::fromJson(server.messageFor(
        server.addMessage(QStringLiteral("r1"), kAlice.id, QStringLiteral("text"), QStringLiteral("shown")),
        kAlice.id));
    settle(50);
    // The flag says that older messages remain. Without it loadOlder would have no reason to ask
    // the server, and the wait for its request would fail.
    state->logFor(QStringLiteral("r1"))->applyLatestPage({shown}, true);
    // The number is known only after the server has stored the message, so the path is completed
    // here and not in the case table.
    const QString path = QString(c.path).replace(QStringLiteral("{seq}"), QString::number(shown.seq));
    server.delayNext(c.method, path, Millis(1000));
    // Signing in may already have called the same path, so the wait below looks for one call more
    // than this count.
    const qsizetype asked = callsTo(c.method, path);
    // Started without awaiting it, so the test can go on and remove the state while the operation
    // is pending.
    auto running = startCall(c.run(*state, shown));
    ASSERT_TRUE(waitFor([&] { return callsTo(c.method, path) == asked + 1; }));
    // An operation that had already finished would make the rest of the test pass without proving
    // anything.
    ASSERT_FALSE(running->done);

    // Taken at the last moment before the teardown, so writes made while the state was alive are
    // part of the picture and only later ones count as a change.
    const QStringList keys = secureStore->keys();
    QStringList values;
    for (const QString& key : keys)
        values << secureStore->value(key).value_or(QString());
    notified.reset();
    state.reset(); // the window closed

    // The same length as the delay set above, so the answer falls due now, with the state already
    // gone.
    advance(Millis(1000));
    ASSERT_TRUE(waitFor([&] { return running->done; }));
    // Gives work queued by the late answer a chance to run before the store is compared.
    settle(50);
    EXPECT_FALSE(running->error) << running->errorType();
    // Stops the test on a difference, because the loop pairs keys and values by position.
    ASSERT_EQ(secureStore->keys(), keys);
    for (qsizetype i = 0; i < keys.size(); ++i)
        EXPECT_EQ(secureStore->value(keys[i]).value_or(QString()), values[i]) << keys[i].toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Operations, TeardownTest,
    ::testing::Values(
        // Named values: a temporary inside a co_await expression is not safe with this compiler.
        HeldCase{"members", "GET", "/api/v1/conversations/r1",
                 [](AppState& s, Message) -> QCoro::Task<> {
                     const QString id = QStringLiteral("r1");
                     const QList<Member> members = co_await s.freshMembers(id);
                     // The server does answer with the conversation, but with the state gone the
                     // caller gets an empty list and not an exception.
                     EXPECT_TRUE(members.isEmpty());
                 }},
        HeldCase{"open", "GET", "/api/v1/conversations/r2/messages",
                 [](AppState& s, Message) { return s.open(QStringLiteral("r2")); }},
        HeldCase{"older_page", "GET", "/api/v1/conversations/r1/messages",
                 [](AppState& s, Message) { return s.loadOlder(QStringLiteral("r1")); }},
        HeldCase{"direct", "POST", "/api/v1/conversations",
                 [](AppState& s, Message) -> QCoro::Task<> {
                     const QString peer = kCarol.id;
                     co_await s.openDirect(peer);
                 }},
        HeldCase{"group", "POST", "/api/v1/conversations",
                 [](AppState& s, Message) -> QCoro::Task<> {
                     const QString title = QStringLiteral("Late");
                     const QStringList members{kBob.id};
                     co_await s.createGroup(title, members);
                 }},
        HeldCase{
            "rename", "PATCH", "/api/v1/conversations/r1",
            [](AppState& s, Message) { return s.renameRoom(QStringLiteral("r1"), QStringLiteral("Late")); }},
        HeldCase{
            "add_members", "POST", "/api/v1/conversations/r1/members",
            [](AppState& s, Message) { return s.addMembers(QStringLiteral("r1"), QStringList{kCarol.id}); }},
        HeldCase{"leave", "POST", "/api/v1/conversations/r1/leave",
                 [](AppState& s, Message) { return s.leave(QStringLiteral("r1")); }},
        HeldCase{"share_history", "PUT", "/api/v1/conversations/r1/share-history",
                 [](AppState& s, Message) { return s.setShareHistory(QStringLiteral("r1"), false); }},
        HeldCase{"room_settings", "PATCH", "/api/v1/conversations/r1/settings",
                 [](AppState& s, Message) {
                     RoomSettingsChange change;
                     change.pinned = true;
                     return s.updateRoomSettings(QStringLiteral("r1"), change);
                 }},
        HeldCase{"new_post", "POST", "/api/v1/conversations/r1/posts",
                 [](AppState& s, Message) -> QCoro::Task<> {
                     const QString id = QStringLiteral("r1");
                     const QString title = QStringLiteral("Late");
                     co_await s.createPost(id, title, title, false);
                 }},
        HeldCase{
            "send", "POST", "/api/v1/conversations/r1/messages",
            [](AppState& s, Message) { return s.sendText(QStringLiteral("r1"), QStringLiteral("late")); }},
        HeldCase{"recall", "DELETE", "/api/v1/conversations/r1/messages/{seq}",
                 [](AppState& s, Message shown) { return s.recallMessage(shown); }},
        HeldCase{"reaction", "PUT", "/api/v1/conversations/r1/messages/{seq}/reactions",
                 [](AppState& s, Message shown) { return s.toggleReaction(shown, QStringLiteral("👍")); }},
        HeldCase{"profile", "PATCH", "/api/v1/me",
                 [](AppState& s, Message) {
                     return s.updateProfile(QStringLiteral("Late"), QStringLiteral("l@example.test"), {});
                 }},
        HeldCase{"away", "PUT", "/api/v1/me/away",
                 [](AppState& s, Message) { return s.setAway(QStringLiteral("Late")); }},
        HeldCase{"password", "POST", "/api/v1/auth/password",
                 [](AppState& s, Message) {
                     return s.changePassword(kAlice.password, QStringLiteral("a-much-longer-secret"));
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velmora
