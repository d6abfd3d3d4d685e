// The checks of what the viewing peer sends: input bounds, numbers judged by their literal, relayed signals,
// and the native side's monitor list and bar presses.

#include "json_kit.h"
#include "method_channel.h"
#include "remote/remote_native.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <limits>

using namespace velmora;

namespace {

// A text that cannot be read is reported as a failure, and the empty map lets the test go on to
// its other cases.
QVariantMap parsed(const char* text) {
    const auto m = readPeerMessage(QByteArray(text));
    EXPECT_TRUE(m.has_value()) << text;
    return m.value_or(QVariantMap{});
}

struct InputCase {
    const char* json;
    bool accepted;
};

} // namespace

TEST(RemoteInput, BoundsOfEveryInputMessage) {
    // This Korean syllable is a single UTF-16 unit, so the text sits exactly on the limit of 500.
    const QString s500(500, QChar(u'가'));
    // Each emoji takes two units, so 250 of them also reach 500; counting characters would wrongly
    // leave room for 250 more.
    const QString emoji250 =
        QString(250, QChar(u'x')).replace(QLatin1String("x"), QStringLiteral("😀")); // 500 units
    // Positions include both ends, 0 and 1. A wheel message may leave out both distances, but one
    // that is present must be a number. A key needs a real boolean for "down" and then either
    // virtual key 21 or 25, or a scan code from 1 to 255 with a boolean "ext". Whole numbers must
    // be written as such: 21.0, 30.0 and 3e1 are refused although their values would fit. Messages
    // such as "hello" and "switch" are valid for the host but are not input.
    const QList<InputCase> cases = {
        {R"({"t":"move","x":0,"y":1})", true},
        {R"({"t":"move","x":1,"y":0})", true},
        {R"({"t":"move","x":0.5,"y":0.25})", true},
        {R"({"t":"move","x":1.0001,"y":0.5})", false},
        {R"({"t":"move","x":0.5,"y":-0.1})", false},
        {R"({"t":"move","x":"0.5","y":0.5})", false},
        {R"({"t":"move","x":true,"y":0.5})", false},
        {R"({"t":"move","x":0.5})", false},
        {R"({"t":"move","x":null,"y":0.5})", false},
        {R"({"t":"down","b":"left","x":0,"y":0})", true},
        {R"({"t":"up","b":"middle","x":1,"y":1})", true},
        {R"({"t":"down","b":"right","x":0.3,"y":0.3})", true},
        {R"({"t":"down","b":"Left","x":0.3,"y":0.3})", false},
        {R"({"t":"up","x":0.3,"y":0.3})", false},
        {R"({"t":"down","b":"left","x":2,"y":0.3})", false},
        {R"({"t":"wheel"})", true},
        {R"({"t":"wheel","dy":-240})", true},
        {R"({"t":"wheel","dx":1e6,"dy":-3.5})", true},
        {R"({"t":"wheel","dy":"up"})", false},
        {R"({"t":"wheel","dx":null})", false},
        {R"({"t":"text","s":"a"})", true},
        {R"({"t":"text","s":""})", false},
        {R"({"t":"text","s":5})", false},
        {R"({"t":"key","down":true,"vk":21})", true},
        {R"({"t":"key","down":false,"vk":25})", true},
        {R"({"t":"key","down":true,"vk":20})", false},
        {R"({"t":"key","down":true,"vk":21.0})", false},
        {R"({"t":"key","vk":21})", false},
        {R"({"t":"key","down":1,"vk":21})", false},
        {R"({"t":"key","down":true,"scan":30,"ext":false})", true},
        {R"({"t":"key","down":true,"scan":1,"ext":true})", true},
        {R"({"t":"key","down":true,"scan":255,"ext":true})", true},
        {R"({"t":"key","down":true,"scan":0,"ext":false})", false},
        {R"({"t":"key","down":true,"scan":256,"ext":false})", false},
        {R"({"t":"key","down":true,"scan":30})", false},
        {R"({"t":"key","down":true,"scan":30.0,"ext":false})", false},
        {R"({"t":"key","down":true,"scan":3e1,"ext":false})", false},
        {R"({"t":"key","down":true,"scan":30,"ext":"yes"})", false},
        {R"({"t":"hello"})", false},
        {R"({"t":"switch","index":1})", false},
        {R"({"x":0.5,"y":0.5})", false},
        {R"({"t":7,"x":0.5,"y":0.5})", false},
    };
    for (const InputCase& c : cases)
        EXPECT_EQ(isRemoteInput(parsed(c.json)), c.accepted) << c.json;

    // Text length counts UTF-16 code units.
    EXPECT_TRUE(isRemoteInput({{"t", "text"}, {"s", s500}}));
    // One unit more, 501, is refused.
    EXPECT_FALSE(isRemoteInput({{"t", "text"}, {"s", s500 + "a"}}));
    EXPECT_EQ(emoji250.size(), 500);
    EXPECT_TRUE(isRemoteInput({{"t", "text"}, {"s", emoji250}}));
    EXPECT_FALSE(isRemoteInput({{"t", "text"}, {"s", emoji250 + "a"}}));
    // Non-finite numbers cannot come through JSON text, but the check holds for any map.
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(isRemoteInput({{"t", "wheel"}, {"dy", inf}}));
    EXPECT_FALSE(isRemoteInput({{"t", "wheel"}, {"dx", std::nan("")}}));
    EXPECT_FALSE(isRemoteInput({{"t", "move"}, {"x", std::nan("")}, {"y", 0.5}}));
}

TEST(RemoteInput, NumbersKeepTheirLiteral) {
    struct Case {
        const char* json;
        bool integer;
    };
    // What counts is the spelling, not the value: 1.0, 1e0 and 10E-1 all equal 1 but have a point
    // or an exponent. 18446744073709551615 is an integer although it does not fit a signed 64-bit
    // number, so being an integer says nothing about the range.
    const QList<Case> cases = {
        {R"({"v":1})", true},    {R"({"v":-3})", true},     {R"({"v":1.0})", false},
        {R"({"v":1e0})", false}, {R"({"v":10E-1})", false}, {R"({"v":18446744073709551615})", true},
        {R"({"v":0.5})", false}, {R"({"v":"1"})", false},   {R"({"v":true})", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isIntegerValue(parsed(c.json).value("v")), c.integer) << c.json;
    EXPECT_EQ(parsed(R"({"v":2})").value("v").toLongLong(), 2);
    EXPECT_DOUBLE_EQ(parsed(R"({"v":2.5})").value("v").toDouble(), 2.5);
    // A message keeps nested values.
    EXPECT_EQ(parsed(R"({"a":{"b":[1,"c"]}})").value("a").toMap().value("b").toList().value(1).toString(),
              "c");
}

TEST(RemoteInput, OnlyJsonObjectsAreMessages) {
    // Arrays, texts, numbers and null are valid JSON but still no messages, and neither is an
    // object cut off before its closing brace.
    for (const char* text : {"", "not json", "[1,2]", "\"hello\"", "42", "{\"t\":\"move\"", "null"})
        EXPECT_FALSE(readPeerMessage(QByteArray(text)).has_value()) << text;
    // Reading asks only for an object; whether it has a usable "t" is judged later, by
    // isRemoteInput for instance.
    EXPECT_TRUE(readPeerMessage(QByteArray("{}")).has_value());
}

namespace {

// {"t":"x","a":[[...]]} with the array nested that many levels deep.
QByteArray nestedArrays(int levels) {
    // Two levels give {"t":"x","a":[[]]}, which is three deep together with the message's own
    // object.
    return QByteArray(R"({"t":"x","a":)") + QByteArray(levels, '[') + QByteArray(levels, ']') + '}';
}

// {"t":"x","o":{"o":{...}}} with that many objects inside the message's own.
QByteArray nestedObjects(int levels) {
    QByteArray text(R"({"t":"x")");
    for (int i = 0; i < levels; ++i)
        text += R"(,"o":{"t":"y")";
    // One closing brace for each inner object and one more for the message: a single level gives
    // {"t":"x","o":{"t":"y"}}.
    return text + QByteArray(levels, '}') + '}';
}

} // namespace

// A hostile peer's text is read within bounds of depth and size: what exceeds them is dropped like text
// that is not JSON, without exhausting the stack, and the next message reads as usual.
TEST(RemoteInput, DeepOrLongTextIsDropped) {
    struct Case {
        const char* what;
        QByteArray text;
        bool read;
    };
    const int inside = kPeerMessageMaxDepth - 1; // the message's own object is the first level
    // {"t":"x","s":"aaa...a"} of exactly the size bound.
    const QByteArray head(R"({"t":"x","s":")");
    // The 2 stands for the closing quote and brace, so head, filling and end add up to the bound
    // exactly.
    const QByteArray atSize = head + QByteArray(kPeerMessageMaxBytes - head.size() - 2, 'a') + R"("})";
    // Each unit is written as an escape of six bytes, so the longest text that may be typed takes
    // 3,000 bytes before its wrapping. The size bound has to leave room for it.
    const QByteArray escapedText =
        QByteArray(R"({"t":"text","s":")") + QByteArray(R"(\ud55c)").repeated(500) + R"("})";
    const QList<Case> cases = {
        {"arrays 24,000 deep", nestedArrays(24'000), false},
        {"arrays 100,000 deep", nestedArrays(100'000), false},
        {"objects 24,000 deep", nestedObjects(24'000), false},
        {"arrays 5,000 deep in 10 KB", nestedArrays(5'000), false},
        {"arrays at the depth bound", nestedArrays(inside), true},
        {"arrays one past the depth bound", nestedArrays(inside + 1), false},
        {"objects at the depth bound", nestedObjects(inside), true},
        {"objects one past the depth bound", nestedObjects(inside + 1), false},
        {"text at the size bound", atSize, true},
        {"text one byte past the size bound", atSize + ' ', false},
        {"a typed text of 500 escaped units", escapedText, true},
    };
    // Makes sure that the two cases at the size bound really test the bound.
    ASSERT_EQ(atSize.size(), kPeerMessageMaxBytes);
    for (const Case& c : cases) {
        EXPECT_EQ(readPeerMessage(c.text).has_value(), c.read)
            << c.what << " (" << c.text.size() << " bytes)";
        // An ordinary message after each case shows that a refused text leaves nothing behind in
        // the reader.
        EXPECT_EQ(parsed(R"({"t":"hello"})").value("t").toString(), "hello") << "after " << c.what;
    }
    EXPECT_EQ(readPeerMessage(escapedText)->value("s").toString(), QString(500, QChar(0xD55C)));
    // What is read within the bounds keeps its nesting.
    QVariant deepest = *readPeerMessage(nestedArrays(inside));
    // The first step takes the outermost array out of the message, each later one goes a level
    // down. With three levels the steps give [[[]]], [[]] and [], so the walk ends at the
    // innermost array.
    for (int i = 0; i < inside; ++i)
        deepest = i == 0 ? deepest.toMap().value("a") : deepest.toList().value(0);
    // If a level had been lost, the walk would step past the end and hold an invalid value instead
    // of a list; the emptiness alone would not show that.
    EXPECT_EQ(deepest.typeId(), QMetaType::QVariantList);
    EXPECT_TRUE(deepest.toList().isEmpty());
}

TEST(RemoteSignals, AcceptanceByRule) {
    RemoteSession s;
    s.id = "r1";
    s.requesterId = "u2";
    s.targetId = "u3";
    const QJsonObject offer{{"type", "offer"}, {"sdp", "v=0"}};
    struct Case {
        const char* what;
        QJsonObject event;
        std::optional<RemoteSession> session;
        bool accepted;
    };
    // A signal passes only if the session is the current one, the sender is its requester and the
    // data is an object. Ids are compared as texts, so the number 1 is no session id.
    const QList<Case> cases = {
        {"from the requester", {{"session_id", "r1"}, {"from", "u2"}, {"data", offer}}, s, true},
        {"another session", {{"session_id", "r9"}, {"from", "u2"}, {"data", offer}}, s, false},
        {"no current session", {{"session_id", "r1"}, {"from", "u2"}, {"data", offer}}, std::nullopt, false},
        {"own echo", {{"session_id", "r1"}, {"from", "u3"}, {"data", offer}}, s, false},
        {"a third user", {{"session_id", "r1"}, {"from", "u7"}, {"data", offer}}, s, false},
        {"data not an object", {{"session_id", "r1"}, {"from", "u2"}, {"data", "offer"}}, s, false},
        {"data an array", {{"session_id", "r1"}, {"from", "u2"}, {"data", QJsonArray{offer}}}, s, false},
        {"data missing", {{"session_id", "r1"}, {"from", "u2"}}, s, false},
        {"from missing", {{"session_id", "r1"}, {"data", offer}}, s, false},
        {"id a number", {{"session_id", 1}, {"from", "u2"}, {"data", offer}}, s, false},
    };
    for (const Case& c : cases) {
        // Without a session there is no requester either, so the expected sender is then an empty
        // text.
        const auto data =
            acceptedSignal(c.event, c.session, c.session ? c.session->requesterId : QString(), "u3");
        EXPECT_EQ(data.has_value(), c.accepted) << c.what;
        if (data)
            EXPECT_EQ(*data, offer);
    }
    // Someone who requested a session from themself still never hears their own post.
    RemoteSession self = s;
    // Now the sender matches the expected one, so the refusal can only come from the separate
    // check against the user's own id.
    self.requesterId = "u3";
    EXPECT_FALSE(acceptedSignal({{"session_id", "r1"}, {"from", "u3"}, {"data", offer}}, self, "u3", "u3"));
}

TEST(RemoteNativeChannel, MonitorAnswers) {
    // Fractions are cut toward zero: -1280.7 becomes -1280, 10.9 becomes 10 and 1280.5 becomes
    // 1280. Only a real boolean marks the primary monitor, so the number 1 and the text "true"
    // both read as false.
    const QVariantList answer = {
        QVariantMap{{"left", 0}, {"top", 0}, {"width", 1920}, {"height", 1080}, {"primary", 1}},
        QVariantMap{
            {"left", -1280.7}, {"top", 10.9}, {"width", 1280.5}, {"height", 1024}, {"primary", "true"}},
        QVariantMap{{"left", 1920}, {"top", 0}, {"width", 2560}, {"height", 1440}, {"primary", true}},
    };
    const QList<RemoteMonitor> monitors = monitorsFromAnswer(answer);
    ASSERT_EQ(monitors.size(), 3);
    EXPECT_EQ(monitors[0], (RemoteMonitor{0, 0, 1920, 1080, false}));
    EXPECT_EQ(monitors[1], (RemoteMonitor{-1280, 10, 1280, 1024, false}));
    EXPECT_EQ(monitors[2], (RemoteMonitor{1920, 0, 2560, 1440, true}));
    // No answer means no monitors, but an entry with a text in place of a number is an error and
    // throws.
    EXPECT_TRUE(monitorsFromAnswer(QVariant()).isEmpty());
    EXPECT_THROW(
        monitorsFromAnswer(QVariantList{QVariantMap{{"left", "0"}, {"top", 0}, {"width", 1}, {"height", 1}}}),
        FormatException);
    // The map for the native side leaves out the primary flag.
    EXPECT_EQ(monitors[2].toMap(),
              (QVariantMap{{"left", 1920}, {"top", 0}, {"width", 2560}, {"height", 1440}}));
    // Before 1970 the start time still rounds toward the earlier millisecond.
    EXPECT_EQ(indicatorStartMs(QDateTime::fromMSecsSinceEpoch(-1501, Qt::UTC)), -1501);
}

TEST(RemoteNativeChannel, CallsAndBarPresses) {
    // Opened under the same name as the one ChannelRemoteNative uses, so the handler set below
    // plays the desktop program and receives its calls.
    MethodChannel channel(ChannelRemoteNative::kChannel);
    QList<std::pair<QString, QVariant>> calls;
    channel.setMethodCallHandler([&](const QString& method, const QVariant& args, MethodResult result) {
        calls.append({method, args});
        if (method == "secureDesktop")
            result.success(QVariant());
        else if (method == "monitors")
            result.success(QVariantList{
                QVariantMap{{"left", 0}, {"top", 0}, {"width", 800}, {"height", 600}, {"primary", true}}});
        else
            result.success();
    });
    ChannelRemoteNative native;
    QStringList pressed;
    native.onAction = [&](const QString& id) { pressed.append(id); };

    EXPECT_FALSE(test::await(native.secureDesktop())); // a missing answer is false
    EXPECT_EQ(test::await(native.monitors()).value(0), (RemoteMonitor{0, 0, 800, 600, true}));
    test::await(native.showIndicator({{"revoke", "Take back"}, {"end", "End"}},
                                     QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC), "Title"));
    const QVariantMap shown = calls.last().second.toMap();
    EXPECT_EQ(calls.last().first, "showIndicator");
    EXPECT_EQ(shown.value("title"), "Title");
    // The start time travels as milliseconds since 1970, with the last three digits kept.
    EXPECT_EQ(shown.value("startedAt").toLongLong(), 1'700'000'000'123);
    EXPECT_EQ(shown.value("buttons").toList(),
              (QVariantList{QVariantMap{{"id", "revoke"}, {"label", "Take back"}},
                            QVariantMap{{"id", "end"}, {"label", "End"}}}));
    const QVariantMap input{{"t", "move"}, {"x", 0.5}, {"y", 0.5}};
    test::await(native.input(input));
    // An input message is handed over as it is, with no wrapping around it.
    EXPECT_EQ(calls.last(), (std::pair<QString, QVariant>{"input", input}));
    test::await(setRemoteImeEnabled(false));
    EXPECT_EQ(calls.last(), (std::pair<QString, QVariant>{"setIme", QVariantMap{{"enabled", false}}}));

    // Presses from the desktop program: only a text id reaches the callback; every answer is empty.
    const QVariant a = test::await(channel.invokeApplication("action", QVariantMap{{"id", "end"}}));
    // The id is a number here, and the next call uses another method name; both are answered but
    // reach no callback.
    const QVariant b = test::await(channel.invokeApplication("action", QVariantMap{{"id", 3}}));
    const QVariant c = test::await(channel.invokeApplication("other", QVariantMap{{"id", "grant"}}));
    EXPECT_EQ(pressed, QStringList{"end"});
    EXPECT_FALSE(a.isValid() || b.isValid() || c.isValid());
    // A press with no callback set has to pass without an error, as the program can send one at
    // any time.
    native.onAction = nullptr;
    EXPECT_NO_THROW(test::await(channel.invokeApplication("action", QVariantMap{{"id", "end"}})));
}

TEST(RemoteNativeChannel, ImeSwitchWithoutHandlerIsQuiet) {
    // With no handler on the channel, the IME switch swallows the error because nothing depends on
    // its answer here, while releaseAll passes it on to its caller.
    EXPECT_NO_THROW(test::await(setRemoteImeEnabled(true)));
    ChannelRemoteNative native;
    EXPECT_THROW(test::await(native.releaseAll()), MissingPluginException);
}
