/*
 * Checks how method calls with loosely typed arguments become calls on a RemoteCallTarget, and
 * which reply goes back. Most tests use call(), which hands a RecordingTarget to handleRemoteCall
 * and returns the caught reply, so both ends of one call can be compared. One test runs the
 * argument readers directly, and the last goes through MethodChannel to a real HostWindow on a
 * platform without X11. For methods that take a map, the argument check comes first, then the
 * support check, then the target.
 */
#include "channel_reply.h"
#include "host_window.h"
#include "remote_channel.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace velmora::host;
using velmora::test::catchReply;
using velmora::test::ChannelReply;

namespace {

// Records what the channel asked of it.
class RecordingTarget final : public RemoteCallTarget {
public:
    bool isSupported = true;
    QStringList calls;
    MonitorRect monitor;
    QString title;
    QList<IndicatorButton> buttons;
    // Starts at -1 so that a 0 read from a bad argument differs from a call that never came.
    qint64 startedAt = -1;
    bool imeEnabled = false;

    // Not written to calls, so a request refused for lack of support leaves that list empty.
    bool supported() const override { return isSupported; }
    QList<MonitorEntry> monitors() override {
        calls << "monitors";
        // Right and bottom edges are exclusive: -1920 to 0 is a monitor 1920 wide, to the left of
        // the primary one.
        return {{MonitorRect{-1920, 0, 0, 1080}, false}, {MonitorRect{0, 0, 2560, 1440}, true}};
    }
    void setIme(bool enabled) override {
        calls << "setIme";
        imeEnabled = enabled;
    }
    bool secureDesktop() override {
        calls << "secureDesktop";
        return true;
    }
    void releaseAll() override { calls << "releaseAll"; }
    void hideIndicator() override { calls << "hideIndicator"; }
    void setMonitor(const MonitorRect& rect) override {
        calls << "setMonitor";
        monitor = rect;
    }
    bool inject(const QVariantMap& message) override {
        // Logged under the channel's method name, not this function's, so a test can compare the
        // list with the name it called.
        calls << "input";
        // Accepting a single kind lets a test see both true and false come back as the reply's
        // value.
        return message.value("t") == "move";
    }
    void showIndicator(const QString& t, const QList<IndicatorButton>& b, qint64 s) override {
        calls << "showIndicator";
        title = t;
        buttons = b;
        startedAt = s;
    }
};

// The reply is copied out as soon as handleRemoteCall returns, so this suits methods that answer
// before returning; a later answer would be missed.
ChannelReply call(RemoteCallTarget& target, const QString& method, const QVariant& arguments) {
    auto [result, reply] = catchReply();
    handleRemoteCall(target, method, arguments, result);
    return *reply;
}

} // namespace

// The map rule comes before the name lookup: shutdown without a map is bad_args, with an empty map
// it is not implemented. Names are case-sensitive, so Monitors is unknown. An empty map is enough
// for the three methods that need one, since missing fields do not make a call fail.
TEST(RemoteChannel, DispatchOrderAndTheMapRule) {
    struct Case {
        QString method;
        QVariant arguments;
        int kind;
        QString call; // what reached the target, empty for nothing
    } cases[] = {
        // These five work whatever the arguments are.
        {"monitors", QVariant(), ChannelReply::Success, "monitors"},
        {"setIme", QVariant(QStringLiteral("x")), ChannelReply::Success, "setIme"},
        {"secureDesktop", QVariant(5), ChannelReply::Success, "secureDesktop"},
        {"releaseAll", QVariantList{1, 2}, ChannelReply::Success, "releaseAll"},
        {"hideIndicator", QVariant(), ChannelReply::Success, "hideIndicator"},
        // Every other name needs a map, the unknown ones included.
        {"setMonitor", QVariantList{}, ChannelReply::Error, ""},
        {"input", QVariant(QStringLiteral("move")), ChannelReply::Error, ""},
        {"showIndicator", QVariant(), ChannelReply::Error, ""},
        {"shutdown", QVariant(), ChannelReply::Error, ""},
        {"shutdown", QVariantMap{}, ChannelReply::NotImplemented, ""},
        {"Monitors", QVariantMap{}, ChannelReply::NotImplemented, ""},
        {"setMonitor", QVariantMap{}, ChannelReply::Success, "setMonitor"},
        {"input", QVariantMap{}, ChannelReply::Success, "input"},
        {"showIndicator", QVariantMap{}, ChannelReply::Success, "showIndicator"},
    };
    for (const auto& c : cases) {
        // A new target for each row keeps the recorded calls apart; comparing the whole list also
        // catches a method that reaches the target twice.
        RecordingTarget target;
        const ChannelReply reply = call(target, c.method, c.arguments);
        EXPECT_EQ(reply.kind, c.kind) << c.method.toStdString();
        EXPECT_EQ(target.calls, c.call.isEmpty() ? QStringList() : QStringList{c.call})
            << c.method.toStdString();
        if (c.kind == ChannelReply::Error) {
            EXPECT_EQ(reply.code, "bad_args");
            EXPECT_EQ(reply.message, "arguments must be a map");
            EXPECT_FALSE(reply.value.isValid()); // no details
        }
    }
}

TEST(RemoteChannel, RepliesCarryTheValues) {
    RecordingTarget target;
    const ChannelReply monitors = call(target, "monitors", {});
    const QVariantList list = monitors.value.toList();
    ASSERT_EQ(list.size(), 2);
    const QVariantMap left = list.at(0).toMap();
    EXPECT_EQ(left.value("left").toLongLong(), -1920);
    // The reply carries a width where MonitorRect has a right edge: 0 - (-1920) = 1920.
    EXPECT_EQ(left.value("width").toLongLong(), 1920);
    EXPECT_EQ(left.value("height").toLongLong(), 1080);
    // toLongLong() converts other number types as well, so the stored type needs a check of its
    // own.
    EXPECT_EQ(left.value("left").typeId(), QMetaType::LongLong);
    EXPECT_EQ(left.value("primary"), false);
    EXPECT_EQ(list.at(1).toMap().value("primary"), true);
    EXPECT_EQ(list.at(1).toMap().value("width").toLongLong(), 2560);

    EXPECT_EQ(call(target, "secureDesktop", {}).value, true);
    EXPECT_EQ(call(target, "input", QVariantMap{{"t", "move"}}).value, true);
    EXPECT_EQ(call(target, "input", QVariantMap{{"t", "jump"}}).value, false);
    EXPECT_FALSE(call(target, "releaseAll", {}).value.isValid());
}

// Only a real boolean false under "enabled" switches the IME off. No map, no such key, the text
// "false" and the number 0 all count as true.
TEST(RemoteChannel, ImeSwitchReadsOnlyABooleanEnabled) {
    struct Case {
        QVariant arguments;
        bool enabled;
    } cases[] = {
        {QVariant(), true},
        {QVariantMap{}, true},
        {QVariantMap{{"enabled", false}}, false},
        {QVariantMap{{"enabled", true}}, true},
        {QVariantMap{{"enabled", QStringLiteral("false")}}, true},
        {QVariantMap{{"enabled", 0}}, true},
        {QVariant(false), true}, // not a map
    };
    for (const auto& c : cases) {
        RecordingTarget target;
        // Starting from the opposite value means the check below passes only if setIme really
        // delivered the expected one.
        target.imeEnabled = !c.enabled;
        EXPECT_EQ(call(target, "setIme", c.arguments).kind, ChannelReply::Success);
        EXPECT_EQ(target.imeEnabled, c.enabled) << c.arguments.toString().toStdString();
    }
}

// The stored type decides, not whether the value could be converted: 7.0, "7", true and an
// unsigned 7 all read as 0. The value 1 << 40 does not fit in 32 bits and must arrive whole.
// stringArgument is just as strict and gives an empty string for the integer 7.
TEST(RemoteChannel, IntegerReaderTakesBothWidthsAndNothingElse) {
    const QVariantMap args{{"int", 7},      {"long", qint64(1) << 40},     {"negative", qint64(-5)},
                           {"double", 7.0}, {"text", QStringLiteral("7")}, {"bool", true},
                           {"unsigned", 7u}};
    EXPECT_EQ(intArgument(args, "int"), 7);
    EXPECT_EQ(intArgument(args, "long"), qint64(1) << 40);
    EXPECT_EQ(intArgument(args, "negative"), -5);
    EXPECT_EQ(intArgument(args, "double"), 0);
    EXPECT_EQ(intArgument(args, "text"), 0);
    EXPECT_EQ(intArgument(args, "bool"), 0);
    EXPECT_EQ(intArgument(args, "unsigned"), 0);
    EXPECT_EQ(intArgument(args, "missing"), 0);
    EXPECT_EQ(stringArgument(args, "text"), "7");
    EXPECT_EQ(stringArgument(args, "int"), "");
    // intArgument gives 0 both for a missing key and for a real zero; the empty optional here is
    // how a missing key can be told apart.
    EXPECT_FALSE(findArgument(args, "missing").has_value());
}

// Position and size turn into edges: 1920 + 2560 = 4480 on the right and -200 + 1440 = 1240 at the
// bottom. In the third row left and width have the wrong type and top is missing, so only the
// height survives, as a bottom edge of 600.
TEST(RemoteChannel, SetMonitorStoresTheRectangleFromMixedIntegers) {
    struct Case {
        QVariantMap arguments;
        MonitorRect rect;
    } cases[] = {
        {{{"left", -1920}, {"top", 0}, {"width", qint64(1920)}, {"height", 1080}}, {-1920, 0, 0, 1080}},
        {{{"left", 1920}, {"top", qint64(-200)}, {"width", 2560}, {"height", 1440}},
         {1920, -200, 4480, 1240}},
        {{{"left", 10.0}, {"width", "800"}, {"height", 600}}, {0, 0, 0, 600}}, // wrong types count 0
        {{}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        RecordingTarget target;
        EXPECT_EQ(call(target, "setMonitor", c.arguments).kind, ChannelReply::Success);
        EXPECT_EQ(target.monitor, c.rect);
    }
}

// An entry needs a string id, or it is dropped; a missing or mistyped label only becomes empty
// text. Of the six entries grant, end and x remain, in the order they came.
TEST(RemoteChannel, ShowIndicatorDropsBadButtonEntries) {
    RecordingTarget target;
    const QVariantMap args{
        {"title", QStringLiteral("화면 공유 중")},
        {"startedAt", qint64(1'700'000'000'123)},
        {"buttons", QVariantList{QVariantMap{{"id", "grant"}, {"label", QStringLiteral("제어 허용")}},
                                 QVariantMap{{"id", 7}, {"label", "number id"}}, QStringLiteral("not a map"),
                                 QVariantMap{{"label", "no id"}}, QVariantMap{{"id", "end"}},
                                 QVariantMap{{"id", "x"}, {"label", 5}}}}};
    EXPECT_EQ(call(target, "showIndicator", args).kind, ChannelReply::Success);
    EXPECT_EQ(target.title, QStringLiteral("화면 공유 중"));
    EXPECT_EQ(target.startedAt, 1'700'000'000'123);
    const QList<IndicatorButton> expected{{"grant", QStringLiteral("제어 허용")}, {"end", ""}, {"x", ""}};
    EXPECT_EQ(target.buttons, expected);

    // Now the fields themselves have wrong types. Each falls back on its own, to an empty list, 0
    // or empty text, and the call still reaches the target.
    RecordingTarget other;
    call(other, "showIndicator", QVariantMap{{"buttons", "none"}, {"startedAt", 12.5}, {"title", 3}});
    EXPECT_TRUE(other.buttons.isEmpty());
    EXPECT_EQ(other.startedAt, 0);
    EXPECT_EQ(other.title, "");
}

TEST(RemoteChannel, WithoutX11TheNativeMethodsAnswerUnsupported) {
    RecordingTarget target;
    target.isSupported = false;
    for (const char* method : {"monitors", "setMonitor", "input", "showIndicator"}) {
        const ChannelReply reply = call(target, method, QVariantMap{});
        EXPECT_EQ(reply.kind, ChannelReply::Error) << method;
        EXPECT_EQ(reply.code, "unsupported") << method;
    }
    // Has to stand before the setIme and releaseAll calls below, which reach the target even
    // without support.
    EXPECT_TRUE(target.calls.isEmpty());
    EXPECT_EQ(call(target, "setIme", QVariantMap{{"enabled", false}}).kind, ChannelReply::Success);
    EXPECT_EQ(call(target, "releaseAll", {}).kind, ChannelReply::Success);
    EXPECT_EQ(call(target, "input", QVariant()).code, "bad_args"); // the map rule still comes first
}

TEST(RemoteChannel, HostWindowOffX11AnswersUnsupported) {
    using velmora::MethodChannel;
    using velmora::PlatformException;
    using velmora::test::await;
    HostWindow window(QStringLiteral("Velmora"));
    ASSERT_TRUE(window.create());
    EXPECT_EQ(window.remoteControl(), nullptr); // the offscreen platform has no X server
    // Folds the outcome into one string: "success" for a normal reply, otherwise the code of the
    // PlatformException.
    const auto codeOf = [](const char* channel, const char* method, QVariant args = {}) {
        try {
            await(MethodChannel::invokeMethod(channel, method, args));
            return QString("success");
        } catch (const PlatformException& e) {
            return e.code();
        }
    };
    EXPECT_EQ(codeOf("velmora/remote", "monitors"), "unsupported");
    EXPECT_EQ(codeOf("velmora/remote", "input", QVariantMap{{"t", "move"}}), "unsupported");
    EXPECT_EQ(codeOf("velmora/remote", "setIme", QVariantMap{{"enabled", false}}), "success");
    EXPECT_EQ(codeOf("velmora/remote", "releaseAll"), "success");
    EXPECT_EQ(codeOf("velmora/screen", "capture"), "unsupported");
    EXPECT_EQ(codeOf("velmora/screen", "captureRegion"), "unsupported");
    // An unknown name must stay distinct from a known method that this platform cannot serve.
    EXPECT_THROW(await(MethodChannel::invokeMethod("velmora/screen", "zoom")),
                 velmora::MissingPluginException);
    window.sendRemoteAction("end"); // nobody listens here: no failure either
    // Gives anything queued by the call above a chance to run, so a failure would show inside this
    // test.
    QCoreApplication::processEvents();
}
