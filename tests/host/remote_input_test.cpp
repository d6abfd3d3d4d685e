#include "key_map.h"
#include "native_remote_control.h"
#include "remote_input.h"

#include "remote/remote_native.h"
#include "virtual_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmora::host;

namespace {

// Writes down every event instead of sending it.
class RecordingSender final : public InputSender {
public:
    explicit RecordingSender(std::shared_ptr<QStringList> log = std::make_shared<QStringList>())
        : log_(std::move(log))
        , events(*log_) {}
    MonitorRect screen{0, 0, 1920, 1080};

private:
    std::shared_ptr<QStringList> log_; // outlives the sender when the test keeps a copy

public:
    QStringList& events;

    MonitorRect virtualScreen() override { return screen; }
    void movePointer(QPoint p) override { events << QString("move %1,%2").arg(p.x()).arg(p.y()); }
    void button(int n, bool down) override {
        events << QString("button %1 %2").arg(n).arg(down ? "down" : "up");
    }
    void key(quint8 code, bool down) override {
        events << QString("key %1 %2").arg(code).arg(down ? "down" : "up");
    }
    // Characters typed between two pauses, as a display with that many spare key codes takes them; no
    // pauses when negative.
    int perRun = -1;
    int inRun = 0;
    Typed type(const QList<char32_t>& cps, qsizetype from, qsizetype most) override {
        Typed typed;
        QString s;
        for (qsizetype i = from; i < cps.size() && typed.count < most; ++i) {
            if (perRun >= 0 && inRun == perRun) {
                inRun = 0;
                typed.pause = true;
                break;
            }
            ++inRun;
            s += QString::fromUcs4(&cps[i], 1);
            ++typed.count;
        }
        if (!s.isEmpty())
            events << "type " + s;
        return typed;
    }
    void flush() override {}
};

struct Control {
    RecordingSender* sender = new RecordingSender;
    NativeRemoteControl control{{}, std::unique_ptr<InputSender>(sender)};
    QStringList take() { return std::exchange(sender->events, {}); }
};

QVariantMap msg(std::initializer_list<std::pair<const QString, QVariant>> fields) {
    return QVariantMap(fields);
}

} // namespace

TEST(PointerMapping, WindowsAbsoluteCoordinatesAndPixels) {
    const MonitorRect single{0, 0, 1920, 1080};
    struct Case {
        MonitorRect monitor;
        MonitorRect screen;
        double x;
        long absolute;
        int pixel;
    } cases[] = {
        {single, single, 0.5, 32768, 960}, // lround(32767.5) rounds half away from zero
        {single, single, 1.0, 65535, 1919},
        {single, single, 0.0, 0, 0},
        {{1920, 0, 3840, 1080}, {0, 0, 3840, 1080}, 0.0, 32776, 1920}, // right of the primary
        {{0, 0, 1, 1}, {0, 0, 1, 1}, 1.0, 0, 0},                       // a 1-pixel screen counts as 2 wide
    };
    for (const auto& c : cases) {
        const PointerTarget t = pointerTarget(c.monitor, c.screen, c.x, c.x);
        EXPECT_EQ(t.absoluteX, c.absolute) << c.x;
        EXPECT_EQ(t.pixel().x(), c.pixel) << c.x;
    }
}

TEST(RemoteInput, PointerMessagesLandOnTheMonitor) {
    Control c;
    // Without a monitor every pointer kind is refused.
    EXPECT_FALSE(c.control.inject(msg({{"t", "move"}, {"x", 0.5}, {"y", 0.5}})));
    EXPECT_TRUE(c.take().isEmpty());

    c.control.setMonitor({1920, 0, 3840, 1080});
    c.sender->screen = {0, 0, 3840, 1080};
    struct Case {
        QVariantMap message;
        bool accepted;
        QStringList events;
    } cases[] = {
        {msg({{"t", "move"}, {"x", 0.5}, {"y", 0.5}}), true, {"move 2880,540"}},
        {msg({{"t", "move"}, {"x", 1}, {"y", qint64(0)}}),
         true,
         {"move 3839,0"}}, // integers count as numbers
        {msg({{"t", "move"}, {"x", -0.5}, {"y", 7.0}}), true, {"move 1920,1079"}}, // clamped
        {msg({{"t", "move"}, {"x", "0.5"}, {"y", 0.5}}), false, {}},
        {msg({{"t", "move"}, {"y", 0.5}}), false, {}},
        {msg({{"t", "move"}, {"x", std::numeric_limits<double>::quiet_NaN()}, {"y", 0.5}}), false, {}},
        {msg({{"t", "move"}, {"x", std::numeric_limits<double>::infinity()}, {"y", 0.5}}), false, {}},
        {msg({{"t", "down"}, {"b", "right"}, {"x", 0.0}, {"y", 0.0}}),
         true,
         {"move 1920,0", "button 3 down"}},
        {msg({{"t", "up"}, {"b", "middle"}, {"x", 0.0}, {"y", 0.0}}), true, {"move 1920,0", "button 2 up"}},
        {msg({{"t", "down"}, {"b", "back"}, {"x", 0.0}, {"y", 0.0}}), false, {}},
        {msg({{"t", "down"}, {"x", 0.0}, {"y", 0.0}}), false, {}},
        {msg({{"t", "hover"}, {"x", 0.0}, {"y", 0.0}}), false, {}},
        {msg({{"x", 0.0}, {"y", 0.0}}), false, {}},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(c.control.inject(k.message), k.accepted) << k.message.value("t").toString().toStdString();
        EXPECT_EQ(c.take(), k.events);
    }
}

TEST(RemoteInput, WheelTable) {
    Control c;
    struct Case {
        QVariantMap message;
        QStringList events;
    } cases[] = {
        {msg({{"t", "wheel"}, {"dy", 5000}}), {}}, // ten clicks, filled in below
        {msg({{"t", "wheel"}, {"dy", 0.9}}), {}},
        {msg({{"t", "wheel"}, {"dy", -120.7}}), {"button 5 down", "button 5 up"}},
        {msg({{"t", "wheel"}, {"dx", 240}, {"dy", "1"}}),
         {"button 7 down", "button 7 up", "button 7 down", "button 7 up"}},
        {msg({{"t", "wheel"}}), {}},
    };
    QStringList ten;
    for (int i = 0; i < 10; ++i)
        ten << "button 4 down"
            << "button 4 up"; // clamped to 1200: ten clicks up
    cases[0].events = ten;
    for (const auto& k : cases) {
        EXPECT_TRUE(c.control.inject(k.message)); // a wheel message is always accepted
        EXPECT_EQ(c.take(), k.events);
    }
}

TEST(RemoteInput, WheelRemainderIsKeptInOneDirection) {
    struct Case {
        QList<int> amounts;
        QList<int> clicks;
    } cases[] = {
        {{60, 60, 60}, {0, 1, 0}}, {{100, -30, -100}, {0, 0, -1}}, // a turn the other way starts afresh
        {{-119, -1}, {0, -1}},     {{1200, 250}, {10, 2}},         {{0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        WheelAccumulator wheel;
        QList<int> got;
        for (int a : c.amounts)
            got << wheel.clicks(a);
        EXPECT_EQ(got, c.clicks);
    }
}

TEST(RemoteInput, TextLimits) {
    const QString hangul(666, QChar(0xD55C)); // three bytes each
    struct Case {
        QString text;
        std::optional<int> count; // code points typed, nothing when refused
    } cases[] = {
        {QString(2000, 'a'), 2000},
        {QString(2001, 'a'), std::nullopt},
        {hangul + "ab", 668},
        {hangul + "abc", std::nullopt},
        {"", std::nullopt},
        {QString(QChar(0xD83D)) + "a", std::nullopt}, // a high surrogate alone
        {QString(QChar(0xDE00)), std::nullopt},       // a low surrogate alone
        {QStringLiteral("\U0001F600"), 1},            // the pair is one character
        {"\r\n", 1},
        {"a\rb", 2},
    };
    for (const auto& c : cases) {
        const auto cps = readTypedText(c.text);
        ASSERT_EQ(cps.has_value(), c.count.has_value()) << c.text.size();
        if (cps)
            EXPECT_EQ(cps->size(), *c.count);
    }
    EXPECT_EQ(*readTypedText("\r\n"), QList<char32_t>{U'\n'});
    EXPECT_EQ(*readTypedText(QStringLiteral("a\U0001F600")), (QList<char32_t>{U'a', U'\U0001F600'}));

    Control c;
    EXPECT_TRUE(c.control.inject(msg({{"t", "text"}, {"s", QStringLiteral("héllo 한글\r\n")}})));
    EXPECT_EQ(c.take(), QStringList{QStringLiteral("type héllo 한글\n")});
    EXPECT_FALSE(c.control.inject(msg({{"t", "text"}, {"s", QByteArray("abc")}}))); // only strings
    EXPECT_FALSE(c.control.inject(msg({{"t", "text"}})));
    EXPECT_TRUE(c.control.held().empty()); // typed text is never held
}

TEST(RemoteInput, KeyMessages) {
    Control c;
    struct Case {
        QVariantMap message;
        bool accepted;
        QStringList events;
    } cases[] = {
        {msg({{"t", "key"}, {"scan", 30}}), true, {"key 38 down"}}, // down defaults to true
        {msg({{"t", "key"}, {"scan", qint64(30)}, {"down", false}}), true, {"key 38 up"}},
        {msg({{"t", "key"}, {"scan", 28}, {"ext", true}, {"down", "no"}}), true, {"key 104 down"}},
        {msg({{"t", "key"}, {"scan", 28}, {"ext", true}, {"down", false}}), true, {"key 104 up"}},
        {msg({{"t", "key"}, {"scan", 0}}), false, {}},
        {msg({{"t", "key"}, {"scan", 256}}), false, {}},
        {msg({{"t", "key"}, {"scan", 30.0}}), false, {}},
        {msg({{"t", "key"}}), false, {}},
        {msg({{"t", "key"}, {"vk", 21}}), true, {"key 130 down"}},
        {msg({{"t", "key"}, {"vk", 25}, {"down", false}}), true, {"key 131 up"}},
        {msg({{"t", "key"}, {"vk", 20}, {"scan", 30}}), false, {}}, // the scan code is not looked at
        {msg({{"t", "key"}, {"vk", "21"}}), false, {}},
        {msg({{"t", "key"}, {"scan", 42}, {"ext", true}}),
         true,
         {}}, // no such key here: accepted, nothing sent
    };
    for (const auto& k : cases) {
        EXPECT_EQ(c.control.inject(k.message), k.accepted);
        EXPECT_EQ(c.take(), k.events);
    }
}

// The viewer's messages as the sharing program reads them off the data channel: non-negative integer literals
// arrive as unsigned 64-bit values, and the keys and the pointer at the screen's edges must still land.
TEST(RemoteInput, MessagesAsReadFromThePeer) {
    Control c;
    c.control.setMonitor({0, 0, 1920, 1080});
    struct Case {
        const char* text;
        bool accepted;
        QStringList events;
    } cases[] = {
        {R"({"t":"key","scan":30,"ext":false,"down":true})", true, {"key 38 down"}},
        {R"({"t":"key","scan":30,"ext":false,"down":false})", true, {"key 38 up"}},
        {R"({"t":"key","scan":28,"ext":true,"down":true})", true, {"key 104 down"}},
        {R"({"t":"key","scan":28,"ext":true,"down":false})", true, {"key 104 up"}},
        {R"({"t":"key","vk":21,"down":true})", true, {"key 130 down"}},
        {R"({"t":"key","vk":21,"down":false})", true, {"key 130 up"}},
        {R"({"t":"down","b":"left","x":1,"y":0})", true, {"move 1919,0", "button 1 down"}},
        {R"({"t":"up","b":"left","x":0,"y":1})", true, {"move 0,1079", "button 1 up"}},
        {R"({"t":"wheel","dx":0,"dy":120})", true, {"button 4 down", "button 4 up"}},
        // Past the signed 64-bit range: no key, and a coordinate far past the edge is clamped.
        {R"({"t":"key","scan":18446744073709551615,"ext":false,"down":true})", false, {}},
        {R"({"t":"move","x":18446744073709551615,"y":0})", true, {"move 1919,0"}},
    };
    for (const auto& k : cases) {
        const auto message = velmora::readPeerMessage(QByteArray(k.text));
        ASSERT_TRUE(message) << k.text;
        EXPECT_EQ(c.control.inject(*message), k.accepted) << k.text;
        EXPECT_EQ(c.take(), k.events) << k.text;
    }
}

TEST(RemoteInput, HeldSetsAndReleaseOrder) {
    Control c;
    c.control.setMonitor({0, 0, 1920, 1080});
    const auto press = [&](QVariantMap m) { ASSERT_TRUE(c.control.inject(m)); };
    press(msg({{"t", "down"}, {"b", "middle"}, {"x", 0.0}, {"y", 0.0}}));
    press(msg({{"t", "down"}, {"b", "left"}, {"x", 0.0}, {"y", 0.0}}));
    press(msg({{"t", "down"}, {"b", "left"}, {"x", 0.0}, {"y", 0.0}})); // held once
    press(msg({{"t", "key"}, {"vk", 25}}));
    press(msg({{"t", "key"}, {"vk", 21}}));
    press(msg({{"t", "key"}, {"scan", 29}, {"ext", true}}));
    press(
        msg({{"t", "key"}, {"scan", 29}, {"ext", false}, {"down", false}})); // the left key; the right stays
    press(msg({{"t", "key"}, {"scan", 42}}));
    press(msg({{"t", "up"}, {"b", "right"}, {"x", 0.0}, {"y", 0.0}})); // not held: still sent
    c.take();

    c.control.releaseAll();
    EXPECT_EQ(c.take(), (QStringList{"key 105 up", "key 50 up",       // scan-code keys by (scan, extended)
                                     "key 130 up", "key 131 up",      // virtual keys ascending
                                     "button 1 up", "button 2 up"})); // buttons: left, right, middle
    EXPECT_TRUE(c.control.held().empty());
    c.control.releaseAll();
    EXPECT_TRUE(c.take().isEmpty());
}

TEST(RemoteInput, DestroyingTheControlReleasesHeldInput) {
    auto log = std::make_shared<QStringList>();
    {
        NativeRemoteControl control({}, std::make_unique<RecordingSender>(log));
        control.setMonitor({0, 0, 100, 100});
        control.inject(msg({{"t", "key"}, {"scan", 56}, {"ext", true}}));
        control.inject(msg({{"t", "down"}, {"b", "left"}, {"x", 0.5}, {"y", 0.5}}));
        log->clear();
    }
    EXPECT_EQ(*log, (QStringList{"key 108 up", "button 1 up"}));
}

// A viewer that floods the sharing side with text while it has control: ten texts of 500 different
// characters, on a display with 19 spare key codes (typing rests 30 ms each time they run out).
struct Flood {
    velmora::ScopedVirtualTime vt;
    Control c;
    QString text;
    Flood() {
        c.sender->perRun = 19;
        for (int i = 0; i < 500; ++i)
            text += QChar(0xAC00 + i);
    }
    bool send() { return c.control.inject(msg({{"t", "text"}, {"s", text}})); }
    // Characters handed to the display so far, in the events since the last take.
    static qsizetype typed(const QStringList& events) {
        qsizetype n = 0;
        for (const QString& e : events)
            n += e.startsWith("type ") ? e.size() - 5 : 0;
        return n;
    }
};

// The injection never holds the thread that runs the bar and its shortcut: each call and each step of
// typing hands the display a bounded amount and returns, the rest waits in a bounded queue for later turns of
// the event loop, and a message that does not fit is refused.
TEST(RemoteInput, TypingFloodGoesInBoundedStepsOfTheEventLoop) {
    Flood f;
    int accepted = 0;
    for (int i = 0; i < 10; ++i) {
        accepted += f.send();
        EXPECT_LE(Flood::typed(f.c.take()), NativeRemoteControl::kStep) << "message " << i;
    }
    EXPECT_EQ(accepted, int(NativeRemoteControl::kMaxQueuedCodePoints / 500));
    EXPECT_EQ(f.c.control.queued(), accepted);
    EXPECT_EQ(f.vt.time.pendingTimers(), 1); // the rest, on a later turn

    // Step by step: no step types more than its share, and typing rests after every 19 characters.
    qsizetype total = 0;
    int steps = 0;
    while (f.c.control.queued() > 0 && steps < 10'000) {
        const qint64 due = f.vt.time.nextDueIn();
        ASSERT_GE(due, 0);
        EXPECT_TRUE(due == 0 || due == kTypingPause.count()) << due;
        f.vt.time.advance(std::chrono::milliseconds(due));
        const QStringList events = f.c.take();
        for (const QString& e : events)
            EXPECT_LE(e.size() - 5, 19) << "typed past a pause";
        total += Flood::typed(events);
        ++steps;
    }
    EXPECT_EQ(total + NativeRemoteControl::kStep, qsizetype(accepted) * 500);
    EXPECT_EQ(f.vt.time.pendingTimers(), 0);
    EXPECT_TRUE(f.send()); // room again
}

// Revoking control, the end of the session and every other end of control (the secure desktop, a screen
// switch, sign-out, lock) come to releaseAll or hideIndicator: what still waits is dropped at once and never
// reaches the display, and later input is injected as usual.
TEST(RemoteInput, NothingWaitingIsInjectedAfterControlEnds) {
    for (const char* end : {"releaseAll", "hideIndicator"}) {
        SCOPED_TRACE(end);
        Flood f;
        f.c.control.setMonitor({0, 0, 1920, 1080});
        ASSERT_TRUE(f.send());
        ASSERT_TRUE(f.send());
        // A key and a click behind the text wait their turn: they never overtake it.
        ASSERT_TRUE(f.c.control.inject(msg({{"t", "key"}, {"scan", 30}})));
        ASSERT_TRUE(f.c.control.inject(msg({{"t", "down"}, {"b", "left"}, {"x", 0.5}, {"y", 0.5}})));
        f.vt.time.advance(std::chrono::milliseconds(100));
        QStringList before = f.c.take();
        EXPECT_FALSE(before.filter("key ").size() || before.filter("button ").size());
        ASSERT_GT(f.c.control.queued(), 0);

        if (QByteArray(end) == "releaseAll")
            f.c.control.releaseAll();
        else
            f.c.control.hideIndicator();
        EXPECT_EQ(f.c.control.queued(), 0);
        EXPECT_EQ(f.vt.time.pendingTimers(), 0);
        f.vt.time.advance(std::chrono::milliseconds(60000));
        EXPECT_EQ(f.c.take(), QStringList{}) << "injected after the end";
        EXPECT_TRUE(f.c.control.held().empty()); // the waiting press never happened

        ASSERT_TRUE(f.c.control.inject(msg({{"t", "key"}, {"scan", 30}})));
        EXPECT_EQ(f.c.take(), QStringList{"key 38 down"});
    }
}

TEST(KeyMap, ScanCodesToXKeyCodes) {
    struct Case {
        int scan;
        bool ext;
        std::optional<int> keycode;
    } cases[] = {
        {1, false, 9},
        {28, false, 36},
        {28, true, 104},
        {29, false, 37},
        {29, true, 105},
        {56, false, 64},
        {56, true, 108},
        {30, false, 38},
        {87, false, 95},
        {88, false, 96},
        {69, true, 77},
        {72, true, 111},
        {72, false, 80},
        {83, true, 119},
        {91, true, 133},
        {93, true, 135},
        {55, true, 107},
        {53, true, 106},
        {100, false, 191},
        {118, false, 202},
        {114, false, 130},
        {113, false, 131},
        {115, false, 97},
        {125, false, 132},
        {112, false, 101},
        {121, false, 100},
        {123, false, 102},
        {86, false, 94},
        {42, true, std::nullopt},
        {0, false, std::nullopt},
        {255, false, std::nullopt},
        {200, true, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto code = keycodeForScanCode(c.scan, c.ext);
        EXPECT_EQ(code ? std::optional<int>(*code) : std::nullopt, c.keycode)
            << c.scan << (c.ext ? " ext" : "");
    }
    EXPECT_EQ(keycodeForVirtualKey(21), std::optional<quint8>(130));
    EXPECT_EQ(keycodeForVirtualKey(25), std::optional<quint8>(131));
    EXPECT_FALSE(keycodeForVirtualKey(20).has_value());
}

TEST(KeyMap, KeysymsForCodePoints) {
    EXPECT_EQ(keysymForCodePoint(U'a'), 0x61u);
    EXPECT_EQ(keysymForCodePoint(U' '), 0x20u);
    EXPECT_EQ(keysymForCodePoint(U'é'), 0xe9u);
    EXPECT_EQ(keysymForCodePoint(U'한'), 0x100d55cu);
    EXPECT_EQ(keysymForCodePoint(U'\U0001F600'), 0x101f600u);
    EXPECT_EQ(keysymForCodePoint(U'\t'), 0xff09u);
    EXPECT_EQ(keysymForCodePoint(0x85), 0x1000085u); // C1 controls are not Latin-1 keysyms
}
