// A request the user made once reaches the server at most once. A relay in front of the server lets a
// request through and then closes the connection before the answer comes back, as a network that drops on
// the way back does: a request that creates or changes something fails with the transport's failure and the
// server has done it once; a reading request is still sent again on a new connection; and every kind of
// request keeps using the kept-alive connections.

#include "api_fixture.h"
#include "http_relay.h"

#include <QUuid>

#include <algorithm>
#include <functional>

using namespace velmora;
using namespace velmora::fake;
using namespace velmora::test;

namespace {

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

MessageContent text(const QString& body) {
    MessageContent content;
    content.body = body;
    return content;
}

class SendOnceTest;

// An operation that creates or changes something: the request it makes, how the test makes it, and what the
// server holds that it changes by one (none where nothing is counted).
struct Operation {
    const char* name;
    QByteArray method;
    QString pathPattern;
    std::function<QCoro::Task<>(SendOnceTest&)> call;
    std::function<qint64(SendOnceTest&)> stored;
};

// Failures name the operation.
void PrintTo(const Operation& op, std::ostream* out) {
    *out << op.name;
}

template <typename T> QCoro::Task<> discard(QCoro::Task<T> task) {
    co_await std::move(task);
}

class SendOnceTest : public ApiTest, public ::testing::WithParamInterface<Operation> {
public:
    void SetUp() override {
        ApiTest::SetUp();
        ASSERT_TRUE(relay.start(QUrl(server.baseUrl())));
        api.apiBase = relay.baseUrl();
        signIn("u2");
    }

    ApiClient& client() { return api; }
    FakeServer& fake() { return server; }

    // A poll of Alice's in the group that anyone may add options to.
    qint64 openPoll() {
        PollDraft draft;
        draft.title = QStringLiteral("Lunch");
        draft.options = {QStringLiteral("Noodles"), QStringLiteral("Rice")};
        draft.allowAdd = true;
        return run(api.createPoll(QStringLiteral("r1"), newId(), draft)).seq;
    }

    qint64 messagesOfKind(const QString& kind) {
        const QList<QJsonObject> stored = server.data().messages.value(QStringLiteral("r1"));
        return std::count_if(stored.begin(), stored.end(),
                             [&](const QJsonObject& m) { return m.value("kind").toString() == kind; });
    }

    qint64 arrived(const QByteArray& method, const QString& pattern) const {
        const QList<HttpRequest>& all = server.requests();
        return std::count_if(all.begin(), all.end(), [&](const HttpRequest& r) {
            return r.method == method && HttpRelay::matches(pattern, r.rawPath);
        });
    }

    HttpRelay relay;
};

const QList<Operation>& operations() {
    static const QList<Operation> table = {
        {"message_send", "POST", "/api/v1/conversations/r1/messages",
         [](SendOnceTest& t) {
             return discard(
                 t.client().sendMessage(QStringLiteral("r1"), newId(), text(QStringLiteral("hello"))));
         },
         [](SendOnceTest& t) { return t.messagesOfKind(QStringLiteral("text")); }},
        {"poll_option", "POST", "/api/v1/conversations/r1/polls/*/options",
         [](SendOnceTest& t) {
             const qint64 seq = t.openPoll();
             return discard(t.client().addPollOption(QStringLiteral("r1"), seq, QStringLiteral("Soup")));
         },
         [](SendOnceTest& t) {
             qint64 soups = 0;
             for (const QJsonObject& m : t.fake().data().messages.value(QStringLiteral("r1"))) {
                 for (const auto& option : m.value("poll").toObject().value("options").toArray())
                     soups += option.toObject().value("label").toString() == u"Soup";
             }
             return soups;
         }},
        {"board_post", "POST", "/api/v1/conversations/r1/posts",
         [](SendOnceTest& t) {
             return discard(t.client().createPost(QStringLiteral("r1"), QStringLiteral("Friday"),
                                                  QStringLiteral("Dinner at six"), false));
         },
         [](SendOnceTest& t) { return qint64(t.fake().data().posts.value(QStringLiteral("r1")).size()); }},
        {"game", "POST", "/api/v1/conversations/r1/games",
         [](SendOnceTest& t) {
             return discard(t.client().createGame(QStringLiteral("r1"), newId(),
                                                  {QStringLiteral("Coffee"), QStringLiteral("Snacks")},
                                                  QStringLiteral("ladder")));
         },
         [](SendOnceTest& t) { return t.messagesOfKind(QStringLiteral("game")); }},
        // Without a body: a POST, and a DELETE, whose second arrival would find nothing left to delete.
        {"poll_close", "POST", "/api/v1/conversations/r1/polls/*/close",
         [](SendOnceTest& t) {
             const qint64 seq = t.openPoll();
             return discard(t.client().closePoll(QStringLiteral("r1"), seq));
         },
         nullptr},
        {"board_post_delete", "DELETE", "/api/v1/conversations/r1/posts/*",
         [](SendOnceTest& t) -> QCoro::Task<> {
             QCoro::Task<BoardPost> creating = t.client().createPost(
                 QStringLiteral("r1"), QStringLiteral("Old"), QStringLiteral("Gone soon"), false);
             const BoardPost post = co_await std::move(creating);
             QCoro::Task<> deleting = t.client().deletePost(QStringLiteral("r1"), post.id);
             co_await std::move(deleting);
         },
         nullptr},
    };
    return table;
}

TEST_P(SendOnceTest, AnAnswerLostAfterTheServerDidItIsAFailureAndTheServerDidItOnce) {
    const Operation& op = GetParam();
    const qint64 before = op.stored ? op.stored(*this) : 0;
    relay.arm(HttpRelay::Action::DropAnswer, op.method, op.pathPattern);

    const std::optional<NetworkException> lost = failure<NetworkException>(op.call(*this));

    ASSERT_TRUE(lost.has_value());
    EXPECT_EQ(relay.droppedCount(op.method, op.pathPattern), 1);
    EXPECT_EQ(arrived(op.method, op.pathPattern), 1) << "the server received the request more than once";
    if (op.stored) {
        EXPECT_EQ(op.stored(*this), before + 1);
    }
    EXPECT_TRUE(log.apiLines().isEmpty()) << "a lost answer is no error answer";
}

INSTANTIATE_TEST_SUITE_P(Operations, SendOnceTest, ::testing::ValuesIn(operations()),
                         [](const ::testing::TestParamInfo<Operation>& info) { return info.param.name; });

TEST_F(SendOnceTest, AReadingRequestWhoseAnswerIsLostIsSentAgainAndAnswered) {
    const QString path = QStringLiteral("/api/v1/conversations");
    relay.arm(HttpRelay::Action::DropAnswer, "GET", path);

    const QList<ConversationSummary> conversations = run(api.conversations());

    EXPECT_FALSE(conversations.isEmpty());
    EXPECT_EQ(relay.droppedCount("GET", path), 1);
    EXPECT_EQ(arrived("GET", path), 2);
}

TEST_F(SendOnceTest, RequestsThatChangeSomethingShareTheKeptAliveConnection) {
    run(api.conversations());
    run(api.sendMessage(QStringLiteral("r1"), newId(), text(QStringLiteral("one"))));
    run(api.createPost(QStringLiteral("r1"), QStringLiteral("Friday"), QStringLiteral("Dinner"), false));
    run(api.markRead(QStringLiteral("r1"), 1));
    run(api.conversations());

    EXPECT_EQ(relay.connectionCount(), 1);
}

TEST_F(SendOnceTest, ARequestRedirectedByTheServerIsFollowedWithItsBody) {
    // The server answered, so reading the body again is no second sending of an unanswered request.
    const QString path = QStringLiteral("/api/v1/conversations/r1/messages");
    HttpResponse moved = HttpResponse::empty(307);
    moved.headers.append({"Location", path.toUtf8()});
    server.answerNext("POST", path, moved);

    const Message sent = run(api.sendMessage(QStringLiteral("r1"), newId(), text(QStringLiteral("moved"))));

    EXPECT_EQ(sent.body, u"moved");
    const QList<HttpRequest> posted = server.requestsTo("POST", path);
    ASSERT_EQ(posted.size(), 2);
    EXPECT_EQ(posted[1].json().toObject().value("body").toString(), u"moved");
}

} // namespace
