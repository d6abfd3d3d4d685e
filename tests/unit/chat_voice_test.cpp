// Voice messages from the composer against the fake server, with a stand-in recorder in virtual time: the
// ready and recording rows, refusals and failures at start, the tick up to the limit, sending, cancelling,
// the race between the tick and the buttons, and closing the screen while recording.

#include "chat_fixture.h"
#include "voice_fakes.h"

#include "message_log.h"
#include "screens/chat_screen_voice.h"
#include "screens/message_list_geometry.h"
#include "screens/voice_bubble.h"
#include "spawn.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLabel>
#include <QPlainTextEdit>

using namespace velmora;
using namespace velmora::test;

namespace {

// Puts a scripted fake behind the screen's recorder. A test sets how the recorder behaves through
// the script, drives the buttons and the virtual clock, then reads the script's counters and the
// fake server's messages to see what came of it.
class ChatVoiceTest : public ChatFixture {
protected:
    // Shared between the test and the fakes, so the counters can still be read after a recorder is
    // gone. It has to be declared before the factory, whose lambda copies this pointer during
    // member initialisation.
    std::shared_ptr<FakeVoiceRecorder::Script> script = std::make_shared<FakeVoiceRecorder::Script>();
    ScopedFactory<std::function<std::unique_ptr<VoiceRecorder>()>> factory{
        newVoiceRecorder,
        [s = script] { return std::unique_ptr<VoiceRecorder>(std::make_unique<FakeVoiceRecorder>(s)); }};

    // The voice messages of a conversation on the server: name and stored bytes.
    QList<std::pair<QString, QByteArray>> voiceMessages(const QString& conversationId) {
        // A message counts when its kind is "file" and its file name starts with "voice-". The
        // bytes come from a second lookup by file id, and an id with no stored contents gives an
        // empty array, not a missing entry.
        QList<std::pair<QString, QByteArray>> found;
        for (const QJsonObject& m : server.data().messages.value(conversationId)) {
            const QJsonObject file = m.value("file").toObject();
            if (m.value("kind").toString() == u"file" && file.value("name").toString().startsWith(u"voice-"))
                found.append({file.value("name").toString(),
                              server.data().fileContents.value(file.value("id").toString())});
        }
        return found;
    }
    QString clock() const { return child<QLabel>(QStringLiteral("voiceRecordingClock"))->text(); }
    // A widget that does not exist counts as not shown, so a false result covers both a hidden row
    // and one that was never built. clock() has no such check and needs its label to exist.
    bool shown(const QString& name) const {
        auto* w = child<QWidget>(name);
        return w && w->isVisible();
    }
    // Ready row, Start, recording: the screen with a running recorder.
    ChatScreen* recordingScreen() {
        ChatScreen* screen = openChat(QStringLiteral("r1"));
        press(button(QStringLiteral("voiceButton")));
        press(button(QStringLiteral("voiceStart")));
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns a pointer. After a failure here the calling test goes
        // on running.
        EXPECT_TRUE(waitFor([&] { return screen->recording(); }));
        return screen;
    }
    // Each step is half a second of virtual time, so tick(4) is two seconds and tick(600) the full
    // five minutes. The clock moves in separate steps, not one jump, and the event loop settles
    // once after the last of them.
    void tick(int times) {
        for (int i = 0; i < times; ++i)
            virtualTime.time.advance(Millis(500));
        settle(5);
    }
};

TEST_F(ChatVoiceTest, TheVoiceButtonShowsTheReadyRowInPlaceOfTheFieldAndCloseGoesBack) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    EXPECT_FALSE(shown(QStringLiteral("voiceReadyRow")));
    press(button(QStringLiteral("voiceButton")));
    EXPECT_TRUE(screen->voiceReady());
    EXPECT_TRUE(shown(QStringLiteral("voiceReadyRow")));
    EXPECT_FALSE(screen->input()->isVisible());
    EXPECT_FALSE(shown(QStringLiteral("sendButton")));
    EXPECT_EQ(child<QLabel>(QStringLiteral("voiceLimit"))->text(), QStringLiteral("Max 5:00"));
    press(button(QStringLiteral("voiceReadyClose")));
    EXPECT_FALSE(screen->voiceReady());
    EXPECT_FALSE(shown(QStringLiteral("voiceReadyRow")));
    EXPECT_TRUE(screen->input()->isVisible());
    // Opening and closing the ready row creates no recorder; that is left to Start.
    EXPECT_EQ(script->made, 0);
}

TEST_F(ChatVoiceTest, ARefusalOrAFailureAtStartIsShownAndLeavesTheReadyRow) {
    const struct {
        std::optional<QString> refusal;
        std::optional<QString> error;
        const char* shownText;
    } cases[] = {
        {QStringLiteral(
             "No microphone is connected. On a remote desktop, microphone redirection is required."),
         std::nullopt,
         "No microphone is connected. On a remote desktop, microphone redirection is required."},
        {std::nullopt, QStringLiteral("device busy"), "Couldn't start recording. (device busy)"},
    };
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    press(button(QStringLiteral("voiceButton")));
    // The ready row is opened once, before the loop. The second case can press Start directly only
    // because the first failure left that row in place, which the checks at the end of each round
    // confirm.
    for (const auto& c : cases) {
        *script = {};
        // The reset just above assigns into the shared object and does not replace the pointer, so
        // the factory still hands out this script. It also zeroes the counters, which lets each
        // round wait for disposed to reach exactly 1.
        script->refusal = c.refusal;
        script->startError = c.error;
        press(button(QStringLiteral("voiceStart")));
        ASSERT_TRUE(waitFor([&] { return script->disposed == 1; }));
        // Disposal is the signal waited for, and this pause leaves the screen time to finish
        // handling the failure before its message is read.
        settle(10);
        EXPECT_EQ(snackText(), QString::fromUtf8(c.shownText));
        EXPECT_FALSE(screen->recording());
        EXPECT_TRUE(screen->voiceReady());
        EXPECT_TRUE(shown(QStringLiteral("voiceReadyRow")));
    }
}

TEST_F(ChatVoiceTest, StartPressedAgainWhileStartingMakesNoSecondRecorder) {
    // The start takes 1000 ms, which is two ticks, so the three ticks further down (1500 ms) carry
    // it past its end.
    script->startDelay = Millis(1000);
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    press(button(QStringLiteral("voiceButton")));
    auto* start = button(QStringLiteral("voiceStart"));
    // The clicks are invoked directly, back to back, with no settling in between, so the second
    // one arrives while the first start is still waiting out its delay.
    QMetaObject::invokeMethod(start, "click");
    QMetaObject::invokeMethod(start, "click");
    settle(10);
    tick(3);
    ASSERT_TRUE(waitFor([&] { return screen->recording(); }));
    EXPECT_EQ(script->made, 1);
    // Sending shows that the one recorder made is the one the screen holds: it yields one message
    // and is disposed once.
    press(button(QStringLiteral("voiceSend")));
    ASSERT_TRUE(waitFor([&] { return voiceMessages(QStringLiteral("r1")).size() == 1; }));
    EXPECT_EQ(script->disposed, 1);
}

TEST_F(ChatVoiceTest, TheClockCountsTicksAndThe600thTickSendsTheRecording) {
    ChatScreen* screen = recordingScreen();
    EXPECT_TRUE(shown(QStringLiteral("voiceRecordingRow")));
    EXPECT_FALSE(screen->voiceReady());
    EXPECT_EQ(clock(), QStringLiteral("Recording 0:00"));
    auto* dot = child<RecordingDot>(QStringLiteral("voiceDot"));
    EXPECT_FALSE(dot->faint());
    // Half a second has passed, and the clock shows whole seconds rounded down, so it still reads
    // 0:00. The dot changes on each tick instead: faint after the first, full again after the
    // second.
    tick(1);
    EXPECT_EQ(clock(), QStringLiteral("Recording 0:00"));
    EXPECT_TRUE(dot->faint());
    tick(1);
    EXPECT_EQ(clock(), QStringLiteral("Recording 0:01"));
    EXPECT_FALSE(dot->faint());
    tick(597); // 599 ticks
    // 599 ticks of 500 ms make 299.5 seconds, or 299'500'000 microseconds. Rounded down that is
    // 299 seconds, shown as 4:59, one tick short of the limit.
    EXPECT_EQ(screen->voiceElapsed(), Micros(299'500'000));
    EXPECT_EQ(clock(), QStringLiteral("Recording 4:59"));
    EXPECT_TRUE(screen->recording());
    EXPECT_EQ(script->stopped, 0);
    tick(1); // the 600th
    ASSERT_TRUE(waitFor([&] { return voiceMessages(QStringLiteral("r1")).size() == 1; }));
    EXPECT_EQ(script->stopped, 1);
    EXPECT_EQ(script->disposed, 1);
    EXPECT_FALSE(screen->recording());
    EXPECT_TRUE(screen->input()->isVisible());
    // The pair is copied out of the temporary list, so name and bytes stay valid after this
    // statement.
    const auto [name, bytes] = voiceMessages(QStringLiteral("r1")).first();
    // The expected name is worked out from the virtual clock as it stands now, so a tick added
    // between the send and this check could change it.
    EXPECT_EQ(name, voiceName(QDateTime::fromMSecsSinceEpoch(virtualTime.time.nowMs()).toLocalTime()));
    EXPECT_EQ(bytes, QByteArray("recorded voice"));
    // Time running on after the limit must not stop the finished recording a second time.
    tick(10);
    EXPECT_EQ(script->stopped, 1);
}

TEST_F(ChatVoiceTest, SendRightAfterStartSendsOrSaysNothingWasRecorded) {
    ChatScreen* screen = recordingScreen();
    press(button(QStringLiteral("voiceSend")));
    ASSERT_TRUE(waitFor([&] { return voiceMessages(QStringLiteral("r1")).size() == 1; }));
    EXPECT_FALSE(screen->recording());
    // The voice button waits for the upload to end.
    ASSERT_TRUE(waitFor([&] { return !screen->transfer().has_value(); }));

    // Two ways to end up with nothing: a stop that succeeds but gives no bytes, and a stop that
    // fails. The user sees the same message for both.
    for (const bool fails : {false, true}) {
        script->bytes = std::nullopt;
        script->stopFails = fails;
        press(button(QStringLiteral("voiceButton")));
        press(button(QStringLiteral("voiceStart")));
        ASSERT_TRUE(waitFor([&] { return screen->recording(); }));
        // The script is not reset in this test, so disposed keeps counting across recordings and
        // each round waits for one more than it started with. The message count stays at 1, from
        // the first send.
        const int disposed = script->disposed;
        press(button(QStringLiteral("voiceSend")));
        ASSERT_TRUE(waitFor([&] { return script->disposed == disposed + 1; }));
        settle(10);
        EXPECT_EQ(snackText(), QStringLiteral("Nothing was recorded."));
        EXPECT_EQ(voiceMessages(QStringLiteral("r1")).size(), 1);
    }
}

TEST_F(ChatVoiceTest, TheTickAndTheButtonsActOnceOnARecording) {
    script->stopDelay = Millis(2000); // the stop takes four ticks' time
    ChatScreen* screen = recordingScreen();
    tick(599);
    // Clicked directly so that the stop is under way when the next tick arrives. That tick and the
    // two calls after it then all meet a recording that is already being stopped.
    QMetaObject::invokeMethod(button(QStringLiteral("voiceSend")), "click");
    tick(1); // the 600th tick falls due while the stop runs
    spawn(screen->cancelVoice());
    spawn(screen->sendVoice());
    // Eight ticks are four seconds, well past the two-second stop.
    tick(8);
    ASSERT_TRUE(waitFor([&] { return voiceMessages(QStringLiteral("r1")).size() == 1; }));
    // The wait above ends at the first message; this pause gives a second, unwanted one time to
    // arrive before the counts are checked.
    settle(50);
    EXPECT_EQ(script->stopped, 1);
    EXPECT_EQ(script->cancelled, 0);
    EXPECT_EQ(script->disposed, 1);
    EXPECT_EQ(voiceMessages(QStringLiteral("r1")).size(), 1);
}

TEST_F(ChatVoiceTest, ARecordingThatCannotBeSentStaysPendingWithResendUntilItIsSent) {
    ChatScreen* screen = recordingScreen();
    tick(4);
    const QString base = api.apiBase;
    api.apiBase = QStringLiteral("http://127.0.0.1:1"); // the server cannot be reached
    press(button(QStringLiteral("voiceSend")));
    // Looks the log up again on each call and returns a copy of the list, so the waits below see
    // the current state.
    const auto pending = [&] { return state->logFor(QStringLiteral("r1"))->pendingMessages; };
    ASSERT_TRUE(
        waitFor([&] { return !pending().isEmpty() && pending().first().state == PendingState::failed; }));
    // The failed upload has to be over as well, since the voice button and a resend come after the
    // transfer ends.
    ASSERT_TRUE(waitFor([&] { return !screen->transfer().has_value(); }));
    EXPECT_EQ(script->disposed, 1);
    ASSERT_TRUE(pending().first().file);
    EXPECT_EQ(pending().first().file->bytes, QByteArray("recorded voice"));
    // Shown under the name it is sent with.
    const QString name = pending().first().text;
    EXPECT_EQ(name, voiceName(QDateTime::fromMSecsSinceEpoch(virtualTime.time.nowMs()).toLocalTime()));
    EXPECT_TRUE(snackText().isEmpty());

    // The list shows it as the user's failed send, with Resend; pressed once the server is back, the
    // recording goes out as a voice message.
    MessageList* list = screen->list();
    settle(20);
    std::optional<qsizetype> index;
    // Entries carry a pending part only for unsent messages; if there were several, the last would
    // be taken.
    for (qsizetype i = 0; i < list->entries().size(); ++i) {
        if (list->entries()[i].pending)
            index = i;
    }
    ASSERT_TRUE(index);
    // The entry has to be inside the viewport, because the test clicks at a real position in it.
    list->scrollToIndex(*index, 0.5);
    settle(20);
    // Repeats the layout to learn where Resend lies. The width, viewport less a side space on both
    // sides, and the style have to match what the list itself uses, or the click would miss.
    const EntryGeometry g =
        layoutEntry(list->entries()[*index], list->viewport()->width() - 2 * kListSideSpace, list->style());
    std::optional<QPoint> resend;
    // Hit regions are relative to their entry, so the entry's top left corner is added: a centre
    // at (100, 40) in an entry at (12, 300) is clicked at (112, 340).
    for (const HitRegion& h : g.hits) {
        if (h.action == HitRegion::Action::retry)
            resend = (h.rect.center() + list->entryRect(*index).topLeft()).toPoint();
    }
    ASSERT_TRUE(resend);
    api.apiBase = base;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, *resend);
    ASSERT_TRUE(waitFor([&] { return voiceMessages(QStringLiteral("r1")).size() == 1; }));
    // The resend keeps the name given at the first attempt and does not take a new one from the
    // current time.
    EXPECT_EQ(voiceMessages(QStringLiteral("r1")).first().first, name);
    ASSERT_TRUE(waitFor([&] { return pending().isEmpty(); }));
    EXPECT_EQ(voiceMessages(QStringLiteral("r1")).first().second, QByteArray("recorded voice"));
}

TEST_F(ChatVoiceTest, CancelSendsNothingAndShowsNothing) {
    ChatScreen* screen = recordingScreen();
    tick(6);
    press(button(QStringLiteral("voiceRecordingClose")));
    ASSERT_TRUE(waitFor([&] { return script->disposed == 1; }));
    settle(20);
    EXPECT_EQ(script->cancelled, 1);
    EXPECT_EQ(script->stopped, 0);
    EXPECT_FALSE(screen->recording());
    EXPECT_FALSE(screen->voiceReady());
    EXPECT_TRUE(snackText().isEmpty());
    // 700 ticks are 350 seconds, beyond the 300-second limit, so a tick still running for the
    // cancelled recording would show up as a stop or a message.
    tick(700);
    EXPECT_TRUE(voiceMessages(QStringLiteral("r1")).isEmpty());
    EXPECT_EQ(script->stopped, 0);
}

TEST_F(ChatVoiceTest, ClosingTheScreenWhileRecordingDiscardsTheRecording) {
    recordingScreen();
    tick(4);
    // Destroys the screen along with its window, so no pointer to it is kept here. The outcome is
    // read from the script, which the test owns jointly with the fake.
    window.reset();
    ASSERT_TRUE(waitFor([&] { return script->disposed == 1; }));
    EXPECT_EQ(script->cancelled, 1);
    EXPECT_EQ(script->stopped, 0);
    tick(700);
    EXPECT_TRUE(voiceMessages(QStringLiteral("r1")).isEmpty());
}

TEST_F(ChatVoiceTest, TheListShowsAVoiceMessageWithItsPlayer) {
    // The type is the generic one, so only the name marks this file as a voice message. The size
    // matches the 11 bytes of "voice bytes" stored below.
    const QJsonObject file{{"id", "f-voice"},
                           {"name", "voice-20240305-091502.m4a"},
                           {"mime_type", "application/octet-stream"},
                           {"size_bytes", 11}};
    server.data().fileContents.insert(QStringLiteral("f-voice"), QByteArray("voice bytes"));
    const qint64 seq =
        server
            .addMessage(QStringLiteral("r1"), QStringLiteral("u4"), QStringLiteral("file"),
                        QStringLiteral("voice-20240305-091502.m4a"), QJsonObject{{"file", file}})
            .value("seq")
            .toInteger();
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    MessageList* list = screen->list();
    list->scrollToIndex(*list->indexOfSeq(seq), 0.5);
    settle(20);
    // Hosted widgets are looked up by the sequence number as text. The cast gives null for a
    // missing widget and for one of another kind, so the next check covers both.
    auto* bubble = qobject_cast<VoiceBubble*>(list->hosted(QString::number(seq)));
    ASSERT_NE(bubble, nullptr);
    EXPECT_TRUE(bubble->isVisible());
    EXPECT_EQ(bubble->clock()->text(), QStringLiteral("Voice message"));
    // It lies inside the message's bubble.
    EXPECT_TRUE(
        list->bodyRect(*list->indexOfSeq(seq)).adjusted(-1, -1, 1, 1).contains(QRectF(bubble->geometry())));
}

TEST_F(ChatVoiceTest, AScreenReaderReachesThePlayerUnderItsMessage) {
    const QJsonObject file{{"id", "f-voice"},
                           {"name", "voice-20240305-091502.m4a"},
                           {"mime_type", "application/octet-stream"},
                           {"size_bytes", 11}};
    const qint64 seq =
        server
            .addMessage(QStringLiteral("r1"), QStringLiteral("u4"), QStringLiteral("file"),
                        QStringLiteral("voice-20240305-091502.m4a"), QJsonObject{{"file", file}})
            .value("seq")
            .toInteger();
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    MessageList* list = screen->list();
    list->scrollToIndex(*list->indexOfSeq(seq), 0.5);
    settle(20);
    auto* bubble = qobject_cast<VoiceBubble*>(list->hosted(QString::number(seq)));
    ASSERT_NE(bubble, nullptr);

    // Among the entries in view, the voice message's item holds the player as its last child.
    QAccessibleInterface* area = QAccessible::queryAccessibleInterface(list->viewport());
    QAccessibleInterface* entry = nullptr;
    QAccessibleInterface* player = nullptr;
    int holders = 0;
    // Goes through all children of all items, without stopping at the first match, so that a
    // player listed under two messages is counted twice and fails the check below.
    for (int i = 0; i < area->childCount(); ++i) {
        QAccessibleInterface* item = area->child(i);
        for (int j = 0; j < item->childCount(); ++j) {
            if (item->child(j)->object() == bubble) {
                ++holders;
                entry = item;
                player = item->child(j);
                EXPECT_EQ(j, item->childCount() - 1);
                // Looking up the index has to agree with looking up the child, as assistive tools
                // move in both directions.
                EXPECT_EQ(item->indexOfChild(player), j);
            }
        }
    }
    ASSERT_EQ(holders, 1);
    EXPECT_TRUE(entry->rect().contains(player->rect()));
    QAccessibleInterface* play = nullptr;
    QAccessibleInterface* clock = nullptr;
    for (int i = 0; i < player->childCount(); ++i) {
        // Matched by the widget behind each child and not by position, so the order of the
        // player's parts may change.
        if (player->child(i)->object() == bubble->button())
            play = player->child(i);
        if (player->child(i)->object() == bubble->clock())
            clock = player->child(i);
    }
    ASSERT_TRUE(play && clock);
    EXPECT_EQ(play->role(), QAccessible::Button);
    EXPECT_EQ(play->text(QAccessible::Name), "Play");
    // A button role alone is not enough: the press action is what lets a screen reader start
    // playback.
    EXPECT_TRUE(play->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    EXPECT_EQ(clock->text(QAccessible::Name), "Voice message");
}

} // namespace
