// Voice messages: the composer's ready and recording rows, the player in its states (idle, loading, playing,
// failed) on both bubble colours, and voice messages in the conversation's list.
#include "fake_server.h"
#include "gallery.h"
#include "gallery_server.h"
#include "message_log.h"
#include "screens/chat_screen.h"
#include "screens/message_list_geometry.h"
#include "screens/voice_bubble.h"
#include "spawn.h"
#include "voice.h"

#include <QCoro/QCoroTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace {

using velmora::ChatScreen;
using velmora::Micros;
using velmora::gallery::Registration;
using velmora::gallery::ViewContext;

// A recorder that starts at once and records nothing.
struct StillRecorder : velmora::VoiceRecorder {
    // The coroutines finish without suspending, so the composer reaches its recording row with no
    // microphone involved. Stopping yields no bytes.
    QCoro::Task<std::optional<QString>> start() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QByteArray>> stop() override { co_return std::nullopt; }
    QCoro::Task<> cancel() override { co_return; }
    void dispose() override {}
};

// A player that stands 13 seconds into 42 when played.
struct StillPlayer : velmora::VoicePlayer {
    QCoro::Task<> load(QByteArray, QString) override { co_return; }
    // Sends the length before the position, so the 13 seconds always fall within a known 42.
    // Nothing moves on afterwards, which keeps the drawn progress the same on every run.
    QCoro::Task<> play() override {
        emit duration(Micros(42'000'000));
        emit position(Micros(13'000'000));
        emit playing(true);
        co_return;
    }
    QCoro::Task<> pause() override { co_return; }
    QCoro::Task<> seek(Micros) override { co_return; }
    void dispose() override {}
};

// Opens the room r1 on a fresh server, with two voice messages when asked for. It sets settleMs
// itself, so a view that needs another value must set it after this call.
ChatScreen* voiceRoom(ViewContext& ctx, bool withVoice) {
    auto data = velmora::gallery::sampleFor(ctx, true);
    auto* server = velmora::gallery::startSignedIn(ctx, std::move(data));
    if (withVoice) {
        int n = 0;
        // One message from each of two people gives a voice bubble on either side. The counter
        // goes up in the first line, so the names end in 091501 and 091502.
        for (const char* sender : {"u1", "u2"}) {
            const QString id = QStringLiteral("gallery-voice-%1").arg(++n);
            const QString name = QStringLiteral("voice-20240305-09150%1.m4a").arg(n);
            // Added before the screen exists, so the messages are part of what it loads when it
            // opens.
            server->addMessage(QStringLiteral("r1"), QString::fromLatin1(sender), QStringLiteral("file"),
                               name,
                               QJsonObject{{"file", QJsonObject{{"id", id},
                                                                {"name", name},
                                                                {"mime_type", "audio/mp4"},
                                                                {"size_bytes", 24'000}}}});
        }
    }
    ctx.settleMs = 1000;
    auto* screen = new ChatScreen(
        ctx.state(), QStringLiteral("r1"), [] {}, ctx.host());
    // The server is deleted with the screen and not before it.
    server->setParent(screen);
    return screen;
}

const Registration ready{"chat/voice-ready", {760, 560}, [](ViewContext& ctx) -> QWidget* {
                             ChatScreen* screen = voiceRoom(ctx, false);
                             // Gives the room 600 ms to load before the voice row opens, which
                             // still leaves 400 of the 1000 ms set in voiceRoom.
                             QTimer::singleShot(600, screen, [screen] { screen->readyVoice(); });
                             return screen;
                         }};

const Registration recording{"chat/voice-recording", {760, 560}, [](ViewContext& ctx) -> QWidget* {
                                 // The factory is a global, so it is replaced before the screen is
                                 // built and stays replaced after this view.
                                 velmora::newVoiceRecorder = [] {
                                     return std::unique_ptr<velmora::VoiceRecorder>(
                                         std::make_unique<StillRecorder>());
                                 };
                                 ChatScreen* screen = voiceRoom(ctx, false);
                                 // Overrides the 1000 ms from voiceRoom and therefore has to
                                 // follow it. Recording starts at 600 ms, so it has run for about
                                 // 1700 ms by the end.
                                 ctx.settleMs = 2300;
                                 QTimer::singleShot(600, screen, [screen] {
                                     screen->readyVoice();
                                     // The timer's lambda is no coroutine and cannot await the
                                     // task, so spawn runs it. The ready row has to be open first,
                                     // hence the order of the two calls.
                                     velmora::spawn(screen->startVoice());
                                 });
                                 return screen;
                             }};

const Registration list{
    "chat/voice-list", {760, 560}, [](ViewContext& ctx) -> QWidget* { return voiceRoom(ctx, true); }};

// Two recordings the server did not take yet: one on its way, one that failed with Resend and Delete.
const Registration voicePending{
    "chat/voice-pending", {760, 560}, [](ViewContext& ctx) -> QWidget* {
        // The entries go into the log of r1 before the room is opened, so the screen finds them
        // there from the start.
        const std::shared_ptr<velmora::MessageLog> log = ctx.state().logFor(QStringLiteral("r1"));
        int n = 0;
        for (const auto state : {velmora::PendingState::failed, velmora::PendingState::sending}) {
            const QString id = QStringLiteral("gallery-pending-voice-%1").arg(++n);
            log->addPending(id, QStringLiteral("voice-20240305-09150%1.m4a").arg(n), {}, std::nullopt);
            // Gives access to the entry inside the log, so the state and file set below change the
            // stored one. A new entry has to be added before it can be looked up.
            velmora::PendingMessage* entry = log->pending(id);
            entry->state = state;
            entry->file =
                std::make_shared<velmora::PendingFile>(velmora::PendingFile{QByteArray("recording"), {}});
        }
        return voiceRoom(ctx, false);
    }};

// The bubbles in their four states on the list's two bubble colours.
class BubbleSheet : public QWidget {
public:
    explicit BubbleSheet(QWidget* parent = nullptr)
        : QWidget(parent) {
        // Has to be in place before the first bubble is made and toggled, so that no real audio
        // player is used.
        velmora::newVoicePlayer = [] {
            return std::unique_ptr<velmora::VoicePlayer>(std::make_unique<StillPlayer>());
        };
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(20);
        const velmora::ListStyle style = velmora::ListStyle::of(this);
        for (const bool mine : {false, true}) {
            // State 0 is left idle, 1 never finishes loading, 2 plays and 3 fails. With two
            // colours that makes eight bubbles.
            for (int state = 0; state < 4; ++state) {
                velmora::FileInfo file;
                file.id = QStringLiteral("sheet-%1-%2").arg(mine).arg(state);
                file.name = QStringLiteral("voice-20240305-091502.m4a");
                // Takes the state by value, because the download may run after the loop has moved
                // on.
                auto download = [state]() -> QCoro::Task<QByteArray> {
                    if (state == 1) { // loading for good
                        // An hour is far beyond the 400 ms this view is given, so the bubble stays
                        // in its loading state.
                        QCoro::Task<> waiting = QCoro::sleepFor(std::chrono::hours(1));
                        co_await std::move(waiting);
                    }
                    // Thrown inside a coroutine, the exception is kept in the task and reaches
                    // whoever awaits the download, just as a real failure would.
                    if (state == 3)
                        throw std::runtime_error("no such file");
                    co_return QByteArray("bytes");
                };
                const QColor fg = mine ? style.onMine : style.onTheirs;
                QColor track = fg;
                // The track uses the text colour at a quarter of its opacity, so it suits both
                // bubble colours.
                track.setAlphaF(0.25);
                auto* frame = new QWidget(this);
                frame->setProperty("mine", mine);
                auto* inner = new QVBoxLayout(frame);
                inner->setContentsMargins(12, 8, 12, 8);
                auto* bubble = new velmora::VoiceBubble(file, download, fg, track, style.small, frame);
                inner->addWidget(bubble);
                // The added 24 by 16 are the inner margins on both sides, 12 + 12 and 8 + 8. The
                // two must change together, or the bubble is squeezed or left with a gap.
                frame->setFixedSize(bubble->sizeHint() + QSize(24, 16));
                column->addWidget(frame);
                frames_.append({frame, mine});
                // Toggling does what pressing play does, and the download chosen above then
                // decides which state the bubble ends in.
                if (state > 0)
                    velmora::spawn(bubble->state().toggle());
            }
        }
        // Takes up the spare height, so the bubbles keep to the top with even gaps.
        column->addStretch(1);
    }

protected:
    // Qt paints a parent before its children, so the backgrounds drawn here lie behind the voice
    // bubbles. The frames are direct children, so their geometry is already in this widget's
    // coordinates.
    void paintEvent(QPaintEvent*) override {
        const velmora::ListStyle style = velmora::ListStyle::of(this);
        QPainter p(this);
        p.fillRect(rect(), style.surface);
        p.setRenderHint(QPainter::Antialiasing);
        for (const auto& [frame, mine] : frames_) {
            p.setPen(mine ? Qt::NoPen : QPen(style.theirsBorder));
            p.setBrush(mine ? style.mine : style.theirs);
            // Moving the edges in by half a pixel puts the one pixel outline on pixel centres,
            // where it stays sharp and inside the frame.
            p.drawRoundedRect(QRectF(frame->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        }
    }

private:
    // The frames belong to the widget tree; this list only remembers which colour goes behind each
    // one.
    QList<std::pair<QWidget*, bool>> frames_;
};

const Registration bubbles{"chat/voice-bubbles", {300, 620}, [](ViewContext& ctx) -> QWidget* {
                               // Nothing here waits for a server, so a short time is enough for
                               // the toggled bubbles to reach their states.
                               ctx.settleMs = 400;
                               return new BubbleSheet(ctx.host());
                           }};

} // namespace
