// The viewing side's answering rules over a fake engine.

#include "remote/screen_view.h"
#include "remote_fakes.h"
#include "spawn.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Checks how WebRtcScreenView answers signals and handles its data channel, over an engine that
// only records what it is asked to do. Remote signals go in through apply(), while the engine's
// own events are raised by calling its callbacks directly. The engine's calls and the view's
// callbacks write to one log, so a single list proves the order across both. The view has to be
// started before any of this, since start() is where it receives its callbacks.
class FakeViewEngine final : public ViewEngine {
public:
    explicit FakeViewEngine(Log& log)
        : log(log) {}
    Log& log;
    // What channelOpen() reports. Setting it raises no event, so a test also calls onChannel or
    // onChannelOpen.
    bool open_ = false;
    QList<QByteArray> texts;

    QCoro::Task<> open(QList<QJsonObject>) override {
        log.append("open");
        co_return;
    }
    QCoro::Task<> setRemoteOffer(QString sdp) override {
        log.append("offer " + sdp);
        co_return;
    }
    QCoro::Task<QString> answer() override {
        log.append("answer");
        co_return QStringLiteral("v=answer");
    }
    // A missing text is logged as "null" and a missing index as "-", which keeps an absent index
    // apart from index 0.
    QCoro::Task<> addCandidate(std::optional<QString> c, std::optional<QString>,
                               std::optional<int> index) override {
        log.append(
            QStringLiteral("add %1 %2").arg(c.value_or("null")).arg(index ? QString::number(*index) : "-"));
        co_return;
    }
    bool channelOpen() const override { return open_; }
    void sendText(const QByteArray& text) override { texts.append(text); }
    QCoro::Task<> close() override {
        log.append("close");
        co_return;
    }
    std::shared_ptr<VideoFrames> frames() const override { return frames_; }
    std::shared_ptr<VideoFrames> frames_ = std::make_shared<VideoFrames>();
};

class ScreenViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto e = std::make_unique<FakeViewEngine>(log);
        // Taken before the move, as the view owns the engine from then on; the pointer holds while
        // the view lives.
        engine = e.get();
        view = std::make_unique<WebRtcScreenView>(std::move(e));
        spawn(view->start(
            {}, [this] { log.append("connected"); }, [this] { log.append("failed"); },
            [this](const QVariantMap& m) { messages.append(m); },
            [this](const QJsonObject& s) {
                log.append("signal " + s.value("type").toString() + s.value("candidate").toString());
            }));
        // Drops what start() logged, so each test's list begins with its own calls.
        log.clear();
    }
    // The fake's coroutines finish without suspending, so the log is complete when this returns.
    void apply(const QJsonObject& s) { spawn(view->signal(s)); }
    QJsonObject candidate(const QString& text, QJsonValue index = 0) {
        return {{"type", "candidate"}, {"candidate", text}, {"sdpMid", "0"}, {"sdpMLineIndex", index}};
    }

    Log log;
    FakeViewEngine* engine = nullptr;
    std::unique_ptr<WebRtcScreenView> view;
    QList<QVariantMap> messages;
};

// Candidates that come early are held back until the answer has been sent, then added in the order
// they came; c3 arrives after the offer and is added directly. A fractional index is cut, not
// rounded (1.7 becomes 1), and a null index is passed on as none.
TEST_F(ScreenViewTest, CandidatesBeforeTheOfferWaitAndFollowTheAnswerInOrder) {
    apply(candidate("c1"));
    apply(candidate("c2", 1.7));
    EXPECT_TRUE(log.isEmpty());
    apply({{"type", "offer"}, {"sdp", "v=offer"}});
    apply(candidate("c3", QJsonValue::Null));
    EXPECT_EQ(log,
              QStringList({"offer v=offer", "answer", "signal answer", "add c1 0", "add c2 1", "add c3 -"}));
}

TEST_F(ScreenViewTest, OnlyTheFirstOfferIsAnsweredAndOtherTypesAreIgnored) {
    apply({{"type", "offer"}, {"sdp", "v=offer"}});
    apply({{"type", "offer"}, {"sdp", "v=again"}});
    apply({{"type", "answer"}, {"sdp", "v=x"}});
    apply({{"type", "ready"}});
    EXPECT_EQ(log, QStringList({"offer v=offer", "answer", "signal answer"}));
    bool failed = false;
    // The last argument receives the exception that ended the coroutine. Here the candidate is a
    // number where a text is expected.
    spawn(view->signal(QJsonObject{{"type", "candidate"}, {"candidate", 5}}), {},
          [&](std::exception_ptr) { failed = true; });
    EXPECT_TRUE(failed); // a value of the wrong kind fails the call
}

// A local candidate with null text is dropped rather than sent on empty. The expected
// "candidatea=1" is the type and the text joined without a space.
TEST_F(ScreenViewTest, LocalCandidatesWithoutTextAreNotSent) {
    engine->onCandidate(QJsonObject{{"candidate", QJsonValue::Null}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}});
    EXPECT_TRUE(log.isEmpty());
    engine->onCandidate(QJsonObject{{"candidate", "a=1"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}});
    EXPECT_EQ(log, QStringList({"signal candidatea=1"}));
}

TEST_F(ScreenViewTest, HelloGoesOncePerChannelWhetherItWasOpenAtOnceOrLater) {
    engine->open_ = true;
    engine->onChannel(true);
    engine->onChannelOpen(); // announced open and reported open: still one greeting
    ASSERT_EQ(engine->texts, QList<QByteArray>({R"({"t":"hello"})"}));

    // The second greeting depends on onChannel being called again: it starts a new channel, for
    // which no hello has gone out yet.
    engine->open_ = false;
    engine->onChannel(false); // a new channel, not yet open
    EXPECT_EQ(engine->texts.size(), 1);
    engine->open_ = true;
    engine->onChannelOpen();
    EXPECT_EQ(engine->texts.size(), 2);
}

// "[1,2]" is valid JSON but not an object, so it is dropped just like text that does not parse;
// neither ends the session.
TEST_F(ScreenViewTest, OnlyJsonObjectsReachThePeerMessageHandler) {
    engine->onChannelText("[1,2]");
    engine->onChannelText("not json");
    engine->onChannelText(R"({"t":"screens","count":2,"current":1})");
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].value("count"), QVariant(qint64(2)));
}

// The engine's callbacks are still raised after stop(), so stop() must close the engine without
// destroying it. Late states, a late offer and a send on an open channel must all leave no trace
// beyond the one "close".
TEST_F(ScreenViewTest, NothingHappensAfterStop) {
    engine->open_ = true;
    spawn(view->stop());
    EXPECT_EQ(log, QStringList({"close"}));
    engine->onConnectionState("connected");
    engine->onConnectionState("failed");
    apply({{"type", "offer"}, {"sdp", "v=offer"}});
    view->send(QJsonObject{{"t", "move"}});
    EXPECT_EQ(log, QStringList({"close"}));
    EXPECT_TRUE(engine->texts.isEmpty());
}

// Of the six states only "connected" and "failed" call a handler; "disconnected" and "closed" pass
// without a report.
TEST_F(ScreenViewTest, ConnectionStatesReachTheirHandlers) {
    for (const char* state : {"new", "connecting", "connected", "disconnected", "failed", "closed"})
        engine->onConnectionState(state);
    EXPECT_EQ(log, QStringList({"connected", "failed"}));
}

} // namespace

// A hostile sharing side's deeply nested text neither crashes the viewer nor ends its session: it is dropped
// and the next message is read.
TEST_F(ScreenViewTest, DeeplyNestedChannelTextIsDroppedAndTheSessionGoesOn) {
    for (int levels : {24'000, 100'000}) {
        // The brackets are balanced, so only the depth sets this text apart from an ordinary
        // message.
        engine->onChannelText(QByteArray(R"({"t":"x","a":)") + QByteArray(levels, '[') +
                              QByteArray(levels, ']') + '}');
        engine->onChannelText(R"({"t":"stats","kbps":5})");
    }
    // One stats message from each of the two rounds; the nested texts add none.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[1].value("t"), "stats");
    EXPECT_FALSE(log.contains("failed"));
}
