// The voice message player's rules over a stand-in player: loading at the first press, the clock, the bar,
// the end and replay, failures, and a player of its own for every message; and what its view shows.

#include "l10n.h"
#include "screens/voice_bubble.h"
#include "test_support.h"
#include "voice_fakes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::FakeVoicePlayer;

// Micros counts microseconds, so ms(1500) is 1500000. The seek calls in the script are written in
// the same unit.
Micros ms(qint64 v) {
    return Micros(v * 1000);
}

// Puts a factory for fake players in place of newVoicePlayer, so every bubble made in a test gets
// a player that writes its calls to the shared script. The tests then emit the player's signals
// themselves and compare the bubble's state and the script. English is set because the clock texts
// are compared literally.
class VoiceBubbleTest : public ::testing::Test {
protected:
    void SetUp() override { L10n::use(QStringLiteral("en")); }

    // A download that completes when the test says so.
    struct Download {
        bool asked = false;
        bool ready = false;
        bool fails = false;
    };
    // Without a download of the test's own, the bytes are there at once and a press runs straight
    // through. The flags are shared with the returned bubble, so a test can change them while the
    // download is under way.
    std::unique_ptr<VoiceBubbleState> bubble(std::shared_ptr<Download> download = nullptr,
                                             const QString& id = QStringLiteral("f1")) {
        if (!download) {
            download = std::make_shared<Download>();
            download->ready = true;
        }
        FileInfo file;
        file.id = id;
        file.name = QStringLiteral("voice-20240305-091502.m4a");
        return std::make_unique<VoiceBubbleState>(file, [download]() -> QCoro::Task<QByteArray> {
            download->asked = true;
            // Checks the flag every millisecond on the event loop, so the test can set ready and
            // then wait for the press to finish. A failure is thrown only after that, as with a
            // download that breaks off.
            while (!download->ready) {
                QCoro::Task<> waiting = QCoro::sleepFor(std::chrono::milliseconds(1));
                co_await std::move(waiting);
            }
            if (download->fails)
                throw std::runtime_error("download failed");
            // These bytes come back in the script as the last word of "load f1 abc", which shows
            // that the download's result is what the player was given.
            co_return QByteArray("abc");
        });
    }
    // Presses and lets the press run to its end.
    void press(VoiceBubbleState& b) { test::await(b.toggle()); }
    // Players are numbered in the order they were made. The list shrinks when a player is
    // released, so don't keep an index or a reference past that.
    FakeVoicePlayer& player(int i = 0) { return *script->players.at(i); }

    // Has to stay above factory, whose initializer copies this pointer; members are initialized in
    // the order they are declared.
    std::shared_ptr<FakeVoicePlayer::Script> script = std::make_shared<FakeVoicePlayer::Script>();
    test::ScopedFactory<std::function<std::unique_ptr<VoicePlayer>()>> factory{
        newVoicePlayer,
        [s = script] { return std::unique_ptr<VoicePlayer>(std::make_unique<FakeVoicePlayer>(s)); }};
};

TEST_F(VoiceBubbleTest, BeforeTheFirstPressNothingIsFetchedAndTheBarIgnoresTaps) {
    auto download = std::make_shared<Download>();
    auto b = bubble(download);
    EXPECT_EQ(b->clockText(), QStringLiteral("Voice message"));
    EXPECT_EQ(b->fill(), 0);
    // With no player and no duration there is nothing to seek in, and a tap must not start the
    // download either.
    b->tapAt(75);
    EXPECT_FALSE(download->asked);
    EXPECT_TRUE(script->players.isEmpty());
    EXPECT_FALSE(b->finished());
}

TEST_F(VoiceBubbleTest, ASecondPressWhileLoadingMakesNoSecondPlayer) {
    auto download = std::make_shared<Download>();
    auto b = bubble(download);
    // The count belongs to the process and includes players of earlier tests, so only the
    // difference is compared.
    const int before = VoiceBubbleState::playersMade();
    // Runs up to the wait for the download and returns there, with loading already set. That flag
    // is what turns the second press away.
    auto first = b->toggle();
    EXPECT_TRUE(b->loading());
    auto second = b->toggle();
    // Finishes while ready is still false: the second press returns at once and doesn't wait for
    // the first one's download.
    test::await(std::move(second));
    download->ready = true;
    test::await(std::move(first));
    EXPECT_EQ(VoiceBubbleState::playersMade() - before, 1);
    EXPECT_EQ(script->calls, QStringList({"load f1 abc", "play"}));
    EXPECT_FALSE(b->loading());
    EXPECT_TRUE(b->playing());
}

TEST_F(VoiceBubbleTest, TheClockAndBarFollowPositionAndDuration) {
    auto b = bubble();
    press(*b);
    // No duration known yet: the running position alone.
    emit player().position(ms(1500));
    // Seconds are cut off, not rounded: 1500 ms shows as 0:01. The bar stays empty because there
    // is no duration to divide by.
    EXPECT_EQ(b->clockText(), QStringLiteral("0:01"));
    EXPECT_EQ(b->fill(), 0);
    emit player().duration(ms(0)); // not a duration
    EXPECT_FALSE(b->duration());
    emit player().duration(ms(4000));
    EXPECT_EQ(b->clockText(), QStringLiteral("0:01 / 0:04"));
    // 1500 of 4000 ms is 0.375.
    EXPECT_DOUBLE_EQ(b->fill(), 0.375);
    // A position beyond the reported duration makes the duration grow.
    emit player().position(ms(5200));
    // 5200 ms is past the reported 4000, so the duration follows the position. The bar then stands
    // at exactly full and the clock doesn't show more time played than there is.
    EXPECT_EQ(b->duration(), ms(5200));
    EXPECT_EQ(b->clockText(), QStringLiteral("0:05 / 0:05"));
    EXPECT_DOUBLE_EQ(b->fill(), 1.0);
}

TEST_F(VoiceBubbleTest, WithoutADurationTheEndMakesThePositionReachedTheDuration) {
    auto b = bubble();
    press(*b);
    emit player().position(ms(3200));
    EXPECT_EQ(b->clockText(), QStringLiteral("0:03"));
    press(*b); // pause
    EXPECT_FALSE(b->playing());
    EXPECT_EQ(b->clockText(), QStringLiteral("0:03"));
    press(*b);
    emit player().completed();
    EXPECT_FALSE(b->playing());
    EXPECT_TRUE(b->finished());
    // No duration was ever reported, so the last position, 3200 ms, takes its place before the
    // position goes back to zero. In the other order the duration would be lost.
    EXPECT_EQ(b->duration(), ms(3200));
    EXPECT_EQ(b->position(), Micros(0));
    EXPECT_EQ(b->clockText(), QStringLiteral("0:00 / 0:03"));
    // Positions after the end are not taken.
    emit player().position(ms(3200));
    // A late position signal would otherwise move the bar away from the start, where the next
    // press begins.
    EXPECT_EQ(b->position(), Micros(0));
}

TEST_F(VoiceBubbleTest, AfterTheEndTheNextPressPlaysFromTheStartUnlessTheBarWasTapped) {
    auto b = bubble();
    press(*b);
    emit player().duration(ms(3000));
    emit player().position(ms(3000));
    emit player().completed();
    EXPECT_EQ(b->position(), Micros(0));
    EXPECT_EQ(b->duration(), ms(3000));
    script->calls.clear();
    press(*b);
    // The same player is used again: it seeks to the start and plays, with no second load.
    EXPECT_EQ(script->calls, QStringList({"seek 0", "play"}));
    EXPECT_FALSE(b->finished());

    emit player().completed();
    script->calls.clear();
    // The bar is 150 wide, so 75 is half of 3000 ms, or 1500000 microseconds. The tap also clears
    // the finished state; without that, the next press would add a "seek 0" and lose the chosen
    // place.
    b->tapAt(75); // half way
    // The seek is not necessarily in the script when tapAt() returns, so the test waits for it
    // before pressing.
    test::runUntil([&] { return !script->calls.isEmpty(); }, 1000);
    EXPECT_FALSE(b->finished());
    press(*b);
    EXPECT_EQ(script->calls, QStringList({"seek 1500000", "play"}));
}

TEST_F(VoiceBubbleTest, BarTapsSeekClampedOnlyWithAKnownDuration) {
    auto b = bubble();
    press(*b);
    b->tapAt(75);
    // The condition is never true, so this just lets the event loop run for a moment; a seek sent
    // by mistake would have time to appear.
    test::runUntil([] { return false; }, 20);
    EXPECT_EQ(script->calls, QStringList({"load f1 abc", "play"})); // no duration yet
    emit player().duration(ms(2000));
    // Taps outside the bar count as its ends: -10 gives 0 and 400 gives the full 2000 ms. Inside
    // it, 30 / 150 × 2000 ms = 400 ms.
    for (qreal x : {-10.0, 0.0, 30.0, 150.0, 400.0})
        b->tapAt(x);
    // Seven calls: load and play from the press, then one seek for each of the five taps.
    test::runUntil([&] { return script->calls.size() >= 7; }, 1000);
    EXPECT_EQ(script->calls.mid(2),
              QStringList({"seek 0", "seek 0", "seek 400000", "seek 2000000", "seek 2000000"}));
}

TEST_F(VoiceBubbleTest, AFailedDownloadOrLoadDisablesTheBubbleForGood) {
    for (const bool loadFails : {false, true}) {
        auto download = std::make_shared<Download>();
        download->ready = true;
        // One failure in each pass: the download in the first, the player's load in the second.
        download->fails = !loadFails;
        script->loadFails = loadFails;
        script->calls.clear();
        auto b = bubble(download);
        press(*b);
        EXPECT_TRUE(b->failed());
        EXPECT_FALSE(b->loading());
        EXPECT_FALSE(b->hasPlayer());
        EXPECT_EQ(b->clockText(), QStringLiteral("Can't play"));
        const int made = VoiceBubbleState::playersMade();
        press(*b);
        // Pressing a failed bubble does not try again, so no further player is made.
        EXPECT_EQ(VoiceBubbleState::playersMade(), made);
        // The script was cleared at the start of the pass, so this is the release of this pass's
        // player. It is made even when the download fails, and has to be given back in both cases.
        EXPECT_EQ(script->calls.last(), QStringLiteral("dispose"));
    }
}

// Here download and load succeed and only the start of playback fails; the bubble must end up the
// same as after a failed load.
TEST_F(VoiceBubbleTest, AFailedPlayTurnsTheBubbleFailed) {
    script->playFails = true;
    auto b = bubble();
    press(*b);
    EXPECT_TRUE(b->failed());
    EXPECT_EQ(b->clockText(), QStringLiteral("Can't play"));
}

TEST_F(VoiceBubbleTest, EveryMessageHasItsOwnPlayerAndStartingOneStopsNoOther) {
    auto a = bubble(nullptr, QStringLiteral("a"));
    auto b = bubble(nullptr, QStringLiteral("b"));
    press(*a);
    press(*b);
    ASSERT_EQ(script->players.size(), 2);
    EXPECT_TRUE(a->playing());
    EXPECT_TRUE(b->playing());
    EXPECT_EQ(script->calls, QStringList({"load a abc", "play", "load b abc", "play"}));

    // Each follows its own player only.
    emit player(0).duration(ms(4000));
    emit player(0).position(ms(1500));
    emit player(1).duration(ms(9000));
    EXPECT_EQ(a->clockText(), QStringLiteral("0:01 / 0:04"));
    // The second bubble has a duration but no position yet. Still at 0:00, it shows that the first
    // player's 1500 ms did not reach it.
    EXPECT_EQ(b->clockText(), QStringLiteral("0:00 / 0:09"));

    // Pausing one leaves the other playing, and its end leaves the other's state alone.
    press(*a);
    EXPECT_FALSE(a->playing());
    EXPECT_TRUE(b->playing());
    emit player(1).completed();
    EXPECT_TRUE(b->finished());
    EXPECT_FALSE(a->finished());
    // The first bubble is paused at 1500 ms. Had it heard the other player's end, it would be back
    // at zero and finished.
    EXPECT_EQ(a->position(), ms(1500));
}

TEST_F(VoiceBubbleTest, ABubbleGoingAwayReleasesItsPlayer) {
    auto b = bubble();
    press(*b);
    // Destroying the bubble must also destroy its player, which then leaves the script's list.
    // player() can't be used after this.
    b.reset();
    EXPECT_EQ(script->calls.last(), QStringLiteral("dispose"));
    EXPECT_TRUE(script->players.isEmpty());
}

TEST_F(VoiceBubbleTest, TheViewShowsTheIndicatorWhileLoadingAndTheStateAfter) {
    auto download = std::make_shared<Download>();
    FileInfo file;
    file.id = QStringLiteral("f1");
    VoiceBubble view(
        file,
        [download]() -> QCoro::Task<QByteArray> {
            while (!download->ready) {
                QCoro::Task<> waiting = QCoro::sleepFor(std::chrono::milliseconds(1));
                co_await std::move(waiting);
            }
            co_return QByteArray("abc");
        },
        Qt::black, Qt::lightGray, QApplication::font());
    // Needed for the checks below: isVisible() is false for a button whose window isn't shown,
    // whatever the bubble's state.
    view.show();
    EXPECT_EQ(view.clock()->text(), QStringLiteral("Voice message"));
    EXPECT_EQ(view.button()->toolTip(), QStringLiteral("Play"));
    QTest::mouseClick(view.button(), Qt::LeftButton);
    test::runUntil([&] { return view.state().loading(); }, 1000);
    // The loading indicator takes the button's place, so there is nothing to press until the load
    // is over.
    EXPECT_FALSE(view.button()->isVisible());
    download->ready = true;
    test::runUntil([&] { return view.state().playing(); }, 1000);
    EXPECT_TRUE(view.button()->isVisible());
    EXPECT_EQ(view.button()->toolTip(), QStringLiteral("Pause"));
    emit player().duration(ms(9000));
    emit player().position(ms(2000));
    EXPECT_EQ(view.clock()->text(), QStringLiteral("0:02 / 0:09"));
    emit player().completed();
    // The end of playback has to reach the view as well as the state: the tooltip changes from
    // Pause back to Play without another press.
    EXPECT_EQ(view.button()->toolTip(), QStringLiteral("Play"));
}

} // namespace
} // namespace velmora
