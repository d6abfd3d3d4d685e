// The sharing side's connection: the SDP rewrite, the statistics, and the signalling rules over an engine.

#include "json_kit.h"
#include "remote/screen_share.h"
#include "test_support.h"
#include "virtual_time.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

const QString kSuffix = QLatin1String(kScreenBitrateSuffix);

QString lines(const QStringList& l) {
    return l.join("\r\n");
}

// An engine that records what the connection asks of it.
class FakeEngine final : public PeerEngine {
public:
    QStringList log;
    bool channelIsOpen = false;
    QString offer = "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n";
    StatsReports reports;
    QList<QByteArray> sent;
    bool failOpen = false;

    QCoro::Task<> open(QList<QJsonObject> iceServers, int screenIndex) override {
        log.append(QStringLiteral("open %1 %2").arg(iceServers.size()).arg(screenIndex));
        if (failOpen)
            throw NoScreenException();
        co_return;
    }
    QCoro::Task<QString> createOffer() override {
        log.append("createOffer");
        co_return QString(offer);
    }
    QCoro::Task<> setLocalOffer(QString sdp) override {
        log.append("local " + sdp.section("\r\n", -2, -2));
        co_return;
    }
    QCoro::Task<> setRemoteAnswer(QString sdp) override {
        log.append("remote " + sdp);
        co_return;
    }
    void addCandidate(const QString& c, const std::optional<QString>& mid,
                      std::optional<int> index) override {
        log.append(QStringLiteral("candidate %1 %2 %3").arg(c, mid.value_or("-")).arg(index.value_or(-1)));
    }
    bool keepResolution() override {
        log.append("keepResolution");
        return true;
    }
    QCoro::Task<> switchScreen(int index) override {
        log.append(QStringLiteral("switch %1").arg(index));
        co_return;
    }
    StatsReports statsReports() override { return reports; }
    bool channelOpen() const override { return channelIsOpen; }
    void sendText(const QByteArray& text) override { sent.append(text); }
    QCoro::Task<> close() override {
        log.append("close");
        co_return;
    }
};

struct Started {
    FakeEngine* engine = nullptr;
    std::unique_ptr<WebRtcScreenShare> share;
    QList<QJsonObject> posted;
    QList<QVariantMap> messages;
    int failed = 0;
};

std::unique_ptr<Started> started() {
    auto s = std::make_unique<Started>();
    auto engine = std::make_unique<FakeEngine>();
    s->engine = engine.get();
    s->share = std::make_unique<WebRtcScreenShare>(std::move(engine));
    Started* raw = s.get();
    test::await(s->share->start(
        {QJsonObject{{"urls", "stun:x"}}}, [raw] { ++raw->failed; },
        [raw](const QVariantMap& m) { raw->messages.append(m); },
        [raw](const QJsonObject& sig) { raw->posted.append(sig); }, 2));
    return s;
}

QJsonObject candidate(const QString& text, int index = 0) {
    return {{"type", "candidate"}, {"candidate", text}, {"sdpMid", "0"}, {"sdpMLineIndex", index}};
}

} // namespace

TEST(ScreenBitrates, RewriteCases) {
    struct Case {
        const char* what;
        QString in;
        QString out;
    };
    const QList<Case> cases = {
        {"fmtp already holds the start bitrate",
         lines({"m=video 9 RTP 96", "a=rtpmap:96 VP8/90000", "a=fmtp:96 x-google-start-bitrate=100", ""}),
         lines({"m=video 9 RTP 96", "a=rtpmap:96 VP8/90000", "a=fmtp:96 x-google-start-bitrate=100", ""})},
        {"no fmtp: one is added after the rtpmap",
         lines({"m=video 9 RTP 96", "a=rtpmap:96 VP8/90000", "a=rtcp-fb:96 nack", ""}),
         lines(
             {"m=video 9 RTP 96", "a=rtpmap:96 VP8/90000", "a=fmtp:96 " + kSuffix, "a=rtcp-fb:96 nack", ""})},
        {"H264 keeps its parameters",
         lines({"m=video 9 RTP 102", "a=rtpmap:102 H264/90000",
                "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f"}),
         lines({"m=video 9 RTP 102", "a=rtpmap:102 H264/90000",
                "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f;" +
                    kSuffix})},
        {"retransmission and an audio-only VP8 are untouched",
         lines({"m=audio 9 RTP 96", "a=rtpmap:96 VP8/90000", "m=video 9 RTP 97 98", "a=rtpmap:97 rtx/90000",
                "a=fmtp:97 apt=96", "a=rtpmap:98 red/90000"}),
         lines({"m=audio 9 RTP 96", "a=rtpmap:96 VP8/90000", "m=video 9 RTP 97 98", "a=rtpmap:97 rtx/90000",
                "a=fmtp:97 apt=96", "a=rtpmap:98 red/90000"})},
        {"lower-case codec name is not a video codec", lines({"m=video 9 RTP 96", "a=rtpmap:96 vp8/90000"}),
         lines({"m=video 9 RTP 96", "a=rtpmap:96 vp8/90000"})},
        {"one line without line ends", "a=rtpmap:96 VP8/90000", "a=rtpmap:96 VP8/90000"},
        {"multi-codec offer",
         lines({"v=0", "m=audio 9 RTP 111", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 minptime=10",
                "m=video 9 RTP 96 97 98 99 45", "a=rtpmap:96 VP8/90000", "a=rtpmap:97 rtx/90000",
                "a=fmtp:97 apt=96", "a=rtpmap:98 VP9/90000", "a=fmtp:98 profile-id=0",
                "a=rtpmap:99 rtx/90000", "a=fmtp:99 apt=98", "a=rtpmap:45 AV1/90000", ""}),
         lines({"v=0", "m=audio 9 RTP 111", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 minptime=10",
                "m=video 9 RTP 96 97 98 99 45", "a=rtpmap:96 VP8/90000", "a=fmtp:96 " + kSuffix,
                "a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=96", "a=rtpmap:98 VP9/90000",
                "a=fmtp:98 profile-id=0;" + kSuffix, "a=rtpmap:99 rtx/90000", "a=fmtp:99 apt=98",
                "a=rtpmap:45 AV1/90000", "a=fmtp:45 " + kSuffix, ""})},
        {"an fmtp before its rtpmap, in another section, still counts",
         lines({"m=video 9 RTP 96", "a=fmtp:96 a=1", "a=rtpmap:96 VP8/90000"}),
         lines({"m=video 9 RTP 96", "a=fmtp:96 a=1;" + kSuffix, "a=rtpmap:96 VP8/90000"})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(withScreenBitrates(c.in), c.out) << c.what;
    EXPECT_TRUE(
        withScreenBitrates(lines({"m=video 9 RTP 96", "a=rtpmap:96 VP8/90000", ""})).endsWith("\r\n"));
    EXPECT_TRUE(hasFmtp({"a=fmtp:96 x"}, "96"));
    EXPECT_FALSE(hasFmtp({"a=fmtp:961 x", "a=fmtp:96"}, "96"));
}

TEST(ScreenStats, ReducerOverReadings) {
    const StatsReports reports = {
        {{"type", "codec"}, {"id", "c1"}, {"mimeType", "video/VP8"}},
        {{"type", "media-source"}, {"kind", "video"}, {"frames", 120}, {"width", 1920}, {"height", 1080}},
        {{"type", "outbound-rtp"},
         {"kind", "video"},
         {"bytesSent", 1000000},
         {"codecId", "c1"},
         {"frameWidth", 1920},
         {"frameHeight", 1080},
         {"framesPerSecond", 30},
         {"framesEncoded", 118}},
    };
    StatsReading last;
    const auto first = statsMessage(reports, last, 10'000);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (QJsonObject{{"t", "stats"},
                                   {"w", 1920},
                                   {"h", 1080},
                                   {"fps", 30},
                                   {"kbps", 0},
                                   {"codec", "VP8"},
                                   {"limit", QJsonValue::Null},
                                   {"encoded", 118},
                                   {"frames", 120}}));
    StatsReports later = reports;
    later[2]["bytesSent"] = 1500000;
    const auto second = statsMessage(later, last, 12'000);
    EXPECT_EQ(second->value("kbps").toInt(), 2000);
    // No whole millisecond since the last reading: no rate.
    EXPECT_EQ(statsMessage(later, last, 12'000)->value("kbps").toInt(), 0);
    // Without an outbound video report there is nothing to send; missing fields are null or empty.
    EXPECT_FALSE(statsMessage({reports[0], reports[1]}, last, 14'000));
    const auto bare = statsMessage({{{"type", "outbound-rtp"}, {"kind", "video"}}}, last, 16'000);
    EXPECT_EQ(bare->value("w"), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(bare->value("codec"), "");
    EXPECT_EQ(bare->value("frames"), 0);
    // Audio reports do not count.
    EXPECT_FALSE(
        statsMessage({{{"type", "outbound-rtp"}, {"kind", "audio"}, {"bytesSent", 5}}}, last, 18'000));
}

TEST(ScreenStats, CapturedSize) {
    EXPECT_EQ(capturedSizeOf({{{"type", "media-source"},
                               {"kind", "video"},
                               {"width", 1280},
                               {"frameWidth", 640},
                               {"height", 720}}}),
              QSize(1280, 720));
    EXPECT_EQ(
        capturedSizeOf(
            {{{"type", "outbound-rtp"}, {"kind", "video"}, {"frameWidth", 800}, {"height", 0}},
             {{"type", "outbound-rtp"}, {"kind", "video"}, {"frameWidth", 1024.9}, {"frameHeight", 768}}}),
        QSize(1024, 768));
    EXPECT_FALSE(
        capturedSizeOf({{{"type", "inbound-rtp"}, {"kind", "video"}, {"width", 10}, {"height", 10}}}));
    EXPECT_FALSE(capturedSizeOf({}));
}

TEST(ScreenShareSignalling, StartMakesTheRewrittenOffer) {
    auto s = started();
    EXPECT_EQ(s->engine->log, (QStringList{"open 1 2", "createOffer", "local a=fmtp:96 " + kSuffix}));
    ASSERT_EQ(s->posted.size(), 1);
    EXPECT_EQ(s->posted[0].value("type"), "offer");
    EXPECT_TRUE(s->posted[0].value("sdp").toString().contains("a=fmtp:96 " + kSuffix));
}

TEST(ScreenShareSignalling, CandidatesWaitForTheFirstAnswer) {
    auto s = started();
    s->engine->log.clear();
    test::await(s->share->signal(candidate("c1")));
    test::await(s->share->signal(candidate("c2", 1)));
    EXPECT_TRUE(s->engine->log.isEmpty());
    test::await(s->share->signal({{"type", "answer"}, {"sdp", "a=rtpmap:96 VP8/90000"}}));
    test::await(s->share->signal(candidate("c3")));
    test::await(s->share->signal({{"type", "answer"}, {"sdp", "second"}}));
    EXPECT_EQ(s->engine->log, (QStringList{"remote a=rtpmap:96 VP8/90000", "keepResolution",
                                           "candidate c1 0 0", "candidate c2 0 1", "candidate c3 0 0"}));
    // A malformed candidate fails the call.
    EXPECT_THROW(test::await(s->share->signal({{"type", "candidate"}, {"candidate", "c"}, {"sdpMid", 4}})),
                 FormatException);
}

TEST(ScreenShareSignalling, ReadyResendsUntilAnswered) {
    auto s = started();
    s->engine->onCandidate(QJsonObject{{"candidate", "l1"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}});
    s->engine->onCandidate(QJsonObject{{"candidate", QJsonValue::Null}, {"sdpMLineIndex", 0}}); // not sent
    s->engine->onCandidate(QJsonObject{{"candidate", "l2"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}});
    ASSERT_EQ(s->posted.size(), 3);
    const QList<QJsonObject> first = s->posted;
    test::await(s->share->resendOffer());
    EXPECT_EQ(s->posted.mid(3), first);
    test::await(s->share->signal({{"type", "answer"}, {"sdp", "x"}}));
    test::await(s->share->resendOffer());
    EXPECT_EQ(s->posted.size(), 6);
}

TEST(ScreenShareSignalling, ChannelMessagesStatsAndStop) {
    auto s = started();
    s->engine->onChannelText(R"({"t":"hello"})");
    s->engine->onChannelText("not json");
    s->engine->onChannelText("[1]");
    ASSERT_EQ(s->messages.size(), 1);
    EXPECT_EQ(s->messages[0].value("t"), "hello");

    test::await(s->share->send({{"t", "screens"}}));
    EXPECT_TRUE(s->engine->sent.isEmpty()); // the channel is not open yet
    s->engine->channelIsOpen = true;
    test::await(s->share->send({{"t", "screens"}}));
    EXPECT_EQ(s->engine->sent, QList<QByteArray>{R"({"t":"screens"})"});

    s->engine->onConnectionState("failed");
    EXPECT_EQ(s->failed, 1);
    test::await(s->share->stop());
    s->engine->onConnectionState("failed");
    EXPECT_EQ(s->failed, 1);
    EXPECT_EQ(s->engine->log.last(), "close");
    EXPECT_FALSE(test::await(s->share->stats()));
    EXPECT_FALSE(test::await(s->share->capturedSize()));
}

TEST(ScreenShareSignalling, StatsUseTheProcessClock) {
    ScopedVirtualTime vt;
    auto s = started();
    s->engine->reports = {{{"type", "outbound-rtp"}, {"kind", "video"}, {"bytesSent", 0}}};
    EXPECT_EQ(test::await(s->share->stats())->value("kbps"), 0);
    vt.time.advance(Millis(2000));
    s->engine->reports[0]["bytesSent"] = 500000;
    EXPECT_EQ(test::await(s->share->stats())->value("kbps"), 2000);
}

// A hostile viewer's deeply nested text neither crashes the sharing side nor ends its session: it is dropped
// and the next message is read.
TEST(ScreenShareSignalling, DeeplyNestedChannelTextIsDroppedAndTheSessionGoesOn) {
    auto s = started();
    for (int levels : {24'000, 100'000}) {
        s->engine->onChannelText(QByteArray(R"({"t":"x","a":)") + QByteArray(levels, '[') +
                                 QByteArray(levels, ']') + '}');
        s->engine->onChannelText(R"({"t":"hello"})");
    }
    ASSERT_EQ(s->messages.size(), 2);
    EXPECT_EQ(s->messages[0], (QVariantMap{{"t", "hello"}}));
    EXPECT_EQ(s->messages[1], (QVariantMap{{"t", "hello"}}));
    EXPECT_EQ(s->failed, 0);
}
