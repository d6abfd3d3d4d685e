// The composer's voice messages: the ready row, the recording row with its tick, and sending or discarding
// the recording. Whichever of the tick, the send button and the close button comes first takes the
// recorder out of the screen (endVoice) before it awaits anything, so only one of them acts on it.

#include "screens/chat_screen_voice.h"
#include "app_error.h"
#include "app_icons.h"
#include "app_state.h"
#include "app_theme.h"
#include "chat_screen.h"
#include "l10n.h"
#include "screens/chat_screen_composer.h"
#include "screens/screen_kit.h"
#include "screens/snack_bar_host.h"
#include "spawn.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

namespace {

const QColor kRecordRed(0xD9, 0x2D, 0x20);

// Why the recorder could not start, for the transient bar.
QString startFailure(std::exception_ptr error) {
    // Rethrowing is the way to reach the error's type. An app error without a message falls back
    // to its type name, so the bar still names a cause, and anything outside std::exception is
    // reported by type name too.
    try {
        std::rethrow_exception(error);
    } catch (const AppException& e) {
        return e.message().isEmpty() ? e.typeName() : e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return exceptionTypeName(error);
    }
}

} // namespace

// ---- The rows

VoiceStartButton::VoiceStartButton(std::function<void()> onPressed, QWidget* parent)
    : QAbstractButton(parent) {
    setObjectName(QStringLiteral("voiceStart"));
    setCursor(Qt::PointingHandCursor);
    setTextFont(this, 14, 500);
    pressOnEnter(this);
    connect(this, &QAbstractButton::clicked, this, [fn = std::move(onPressed)] { fn(); });
}

QSize VoiceStartButton::sizeHint() const {
    // 16 left margin, 18 icon, 8 gap, the text and 16 right margin, so a text 60 pixels wide asks
    // for 118 by 34. paintEvent repeats these numbers; change them together or the text is cut or
    // sits off balance.
    return {int(std::ceil(fontMetrics().horizontalAdvance(text()))) + 16 + 18 + 8 + 16, 34};
}

void VoiceStartButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Half transparent while disabled, which is how the button looks while a recorder is starting,
    // and darker while pressed.
    QColor fill = kRecordRed;
    if (!isEnabled())
        fill.setAlphaF(0.5);
    else if (isDown())
        fill = fill.darker(115);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    paintIcon(p, icons::mic, QRectF(16, (height() - 18) / 2.0, 18, 18), 18, Qt::white);
    p.setPen(Qt::white);
    p.setFont(font());
    p.drawText(QRectF(16 + 18 + 8, 0, width() - 16 - 18 - 8 - 16, height()), Qt::AlignVCenter | Qt::AlignLeft,
               text());
}

void RecordingDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor dot = kRecordRed;
    dot.setAlphaF(faint_ ? 0.3 : 1.0);
    p.setBrush(dot);
    // Inset by half a pixel on each side so the antialiased edge is not clipped: a 10-pixel widget
    // gets a 9-pixel circle.
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void RecordingDot::setFaint(bool faint) {
    // refreshVoiceRows calls this on every refresh, so an unchanged state must not cost a repaint.
    if (faint == faint_)
        return;
    faint_ = faint;
    update();
}

QWidget* ChatScreen::buildVoiceRows(QWidget* parent) {
    // Builds both rows once and leaves their texts empty; refreshVoiceRows fills them and decides
    // which one shows. The Qt parents own the widgets, and the members only point at them.
    auto* rows = new QWidget(parent);
    rows->setObjectName(QStringLiteral("voiceRows"));
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    voiceReadyRow_ = new QWidget(rows);
    voiceReadyRow_->setObjectName(QStringLiteral("voiceReadyRow"));
    auto* ready = new QHBoxLayout(voiceReadyRow_);
    ready->setContentsMargins(0, 4, 4, 4);
    ready->setSpacing(8);
    // Closing the ready row only drops the flag, whereas the recording row's close button has a
    // recorder to cancel and so needs a task.
    voiceReadyClose_ = new ComposerButton(
        QString(), icons::close,
        [this] {
            voiceReady_ = false;
            refreshComposer();
        },
        voiceReadyRow_);
    voiceReadyClose_->setObjectName(QStringLiteral("voiceReadyClose"));
    ready->addWidget(voiceReadyClose_);
    voiceReadyHint_ = new ElidedLabel(voiceReadyRow_);
    voiceReadyHint_->setObjectName(QStringLiteral("voiceReadyHint"));
    ready->addWidget(voiceReadyHint_, 1);
    voiceReadyLimit_ = plainLabel(QString(), voiceReadyRow_);
    voiceReadyLimit_->setObjectName(QStringLiteral("voiceLimit"));
    setTextFont(voiceReadyLimit_, 12);
    ready->addWidget(voiceReadyLimit_);
    voiceStart_ =
        new VoiceStartButton([this] { spawn(startVoice(), QStringLiteral("voice start")); }, voiceReadyRow_);
    ready->addWidget(voiceStart_);
    column->addWidget(voiceReadyRow_);

    voiceRecordingRow_ = new QWidget(rows);
    voiceRecordingRow_->setObjectName(QStringLiteral("voiceRecordingRow"));
    auto* recording = new QHBoxLayout(voiceRecordingRow_);
    recording->setContentsMargins(0, 4, 4, 4);
    recording->setSpacing(8);
    voiceRecordingClose_ = new ComposerButton(
        QString(), icons::close, [this] { spawn(cancelVoice(), QStringLiteral("voice cancel")); },
        voiceRecordingRow_);
    voiceRecordingClose_->setObjectName(QStringLiteral("voiceRecordingClose"));
    recording->addWidget(voiceRecordingClose_);
    voiceDot_ = new RecordingDot(voiceRecordingRow_);
    voiceDot_->setObjectName(QStringLiteral("voiceDot"));
    voiceDot_->setFixedSize(10, 10);
    recording->addWidget(voiceDot_);
    voiceClock_ = plainLabel(QString(), voiceRecordingRow_);
    voiceClock_->setObjectName(QStringLiteral("voiceRecordingClock"));
    setTextFont(voiceClock_, 14);
    recording->addWidget(voiceClock_);
    recording->addStretch(1);
    voiceRecordingLimit_ = plainLabel(QString(), voiceRecordingRow_);
    voiceRecordingLimit_->setObjectName(QStringLiteral("voiceLimit"));
    setTextFont(voiceRecordingLimit_, 12);
    recording->addWidget(voiceRecordingLimit_);
    voiceSend_ = new ComposerButton(
        QString(), icons::arrowUp, [this] { spawn(sendVoice(), QStringLiteral("voice send")); },
        voiceRecordingRow_, true);
    voiceSend_->setObjectName(QStringLiteral("voiceSend"));
    recording->addWidget(voiceSend_);
    column->addWidget(voiceRecordingRow_);
    return rows;
}

void ChatScreen::refreshVoiceRows() {
    const AppLocalizations& l = L10n::current();
    const AppTheme& theme = themeOf(this);
    // A held recorder outranks voiceReady_, so at most one of the two rows shows. The text input
    // and its buttons return only when neither does.
    const bool recording = recorder_ != nullptr;
    const bool ready = !recording && voiceReady_;
    voiceRows_->setVisible(recording || ready);
    voiceReadyRow_->setVisible(ready);
    voiceRecordingRow_->setVisible(recording);
    input_->setVisible(!recording && !ready);
    composerButtons_->setVisible(!recording && !ready);

    const QString limit = l.voiceLimit(formatClock(kVoiceLimit));
    voiceReadyClose_->setTooltip(l.voiceCancelRecording());
    voiceReadyHint_->setFullText(l.voiceReadyHint());
    voiceReadyLimit_->setText(limit);
    tint(voiceReadyLimit_, theme.scheme.onSurfaceVariant);
    voiceStart_->setText(l.voiceStart());
    voiceStart_->setAccessibleName(l.voiceStart());
    // Disabled between the press and the recorder's answer, matching the guard at the top of
    // startVoice.
    voiceStart_->setEnabled(!voiceStarting_);
    voiceStart_->updateGeometry();

    voiceRecordingClose_->setTooltip(l.voiceCancelRecording());
    // The division gives the number of whole ticks so far, and odd counts are faint: full at 0,
    // faint after 1 tick, full again after 2.
    voiceDot_->setFaint((voiceElapsed_ / kVoiceTick) % 2 == 1);
    voiceClock_->setText(l.voiceRecording(formatClock(voiceElapsed_)));
    voiceClock_->setAccessibleName(voiceClock_->text());
    voiceRecordingLimit_->setText(limit);
    tint(voiceRecordingLimit_, theme.scheme.onSurfaceVariant);
    voiceSend_->setTooltip(l.voiceSend());
}

// ---- Recording

void ChatScreen::readyVoice() {
    // Opens only the row with the Start button; no recorder is made until that is pressed. Refused
    // while a transfer is shown or the input is locked.
    if (transfer_ || inputLocked())
        return;
    voiceReady_ = true;
    refreshComposer();
}

QCoro::Task<> ChatScreen::startVoice() {
    // One recorder at a time: a second press of Start while the first starts makes none.
    if (recorder_ || voiceStarting_)
        co_return;
    // Taken before the first co_await, because the screen can be destroyed while the recorder
    // starts. After that await, members are touched only once self has been tested.
    QPointer<ChatScreen> self(this);
    QPointer<SnackBarHost> host = SnackBarHost::of(this);
    voiceStarting_ = true;
    refreshComposer();
    // Declared outside the try so the handler can dispose of it. It is still null there if
    // newVoiceRecorder itself threw.
    std::unique_ptr<VoiceRecorder> recorder;
    std::optional<QString> refusal;
    try {
        recorder = newVoiceRecorder();
        QCoro::Task<std::optional<QString>> starting = recorder->start();
        refusal = co_await std::move(starting);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        qDebug().noquote() << QStringLiteral("recording not started: ") + describeException(error);
        if (recorder)
            recorder->dispose();
        if (self) {
            // voiceReady_ is left as it is, so a ready row that is still open offers Start again.
            self->voiceStarting_ = false;
            self->refreshComposer();
        }
        if (host)
            host->showBar(L10n::current().voiceStartFailed(startFailure(error)));
        co_return;
    }
    if (self) {
        // Cleared before the outcomes are told apart, so that a refusal also makes Start usable
        // again.
        self->voiceStarting_ = false;
        self->refreshComposer();
    }
    // A value is the text explaining why recording was refused and is shown unchanged; no value
    // means the recorder is running.
    if (refusal) {
        recorder->dispose();
        if (host)
            host->showBar(*refusal);
        co_return;
    }
    // The screen went away while the recorder was starting, so no button is left to end it. It is
    // cancelled here, and a failing cancel is only logged so that dispose still runs.
    if (!self) {
        try {
            QCoro::Task<> cancelling = recorder->cancel();
            co_await std::move(cancelling);
        } catch (...) {
            qDebug().noquote() << QStringLiteral("recording not cancelled: ") +
                                      exceptionTypeName(std::current_exception());
        }
        recorder->dispose();
        co_return;
    }
    // From here the tick, send and close can find the recorder. voiceReady_ is dropped so that
    // ending the recording leads back to the text input instead of the ready row, and the elapsed
    // time is zeroed before the refresh so the clock does not open with the previous recording's
    // time.
    recorder_ = std::move(recorder);
    voiceReady_ = false;
    voiceElapsed_ = Micros(0);
    refreshComposer();
    // Owned by the screen: it never ticks once the screen is gone.
    voiceTimer_ = Scheduler::current().periodic(std::chrono::duration_cast<Millis>(kVoiceTick),
                                                [this] { voiceTick(); });
}

void ChatScreen::voiceTick() {
    // The clock advances only while the new value stays below the limit; the tick that would reach
    // it sends instead. If a tick were 1 second and the limit 60, 58 would become 59, and the next
    // tick would send with the clock still at 59.
    if (voiceElapsed_ + kVoiceTick < kVoiceLimit) {
        voiceElapsed_ += kVoiceTick;
        refreshVoiceRows();
    } else {
        // The task runs at once up to its first await, so endVoice has already cancelled this
        // timer when spawn returns.
        spawn(sendVoice(), QStringLiteral("voice send"));
    }
}

std::unique_ptr<VoiceRecorder> ChatScreen::endVoice() {
    // The single place where a recording leaves the screen for sending or cancelling. A null
    // result tells the caller that another path took the recorder first and that there is nothing
    // left to do.
    voiceTimer_.cancel();
    if (!recorder_)
        return nullptr;
    // The move leaves recorder_ null before the refresh, which is what makes refreshVoiceRows see
    // the recording as over.
    std::unique_ptr<VoiceRecorder> recorder = std::move(recorder_);
    refreshComposer();
    return recorder;
}

QCoro::Task<> ChatScreen::sendVoice() {
    std::unique_ptr<VoiceRecorder> recorder = endVoice();
    if (!recorder)
        co_return;
    QPointer<ChatScreen> self(this);
    QPointer<SnackBarHost> host = SnackBarHost::of(this);
    // The state is guarded apart from the screen because sending goes on without the screen. The
    // conversation id is copied for the same reason: the member goes with the screen.
    QPointer<AppState> state(&state_);
    const QString conversationId = conversationId_;
    std::optional<QByteArray> bytes;
    try {
        QCoro::Task<std::optional<QByteArray>> stopping = recorder->stop();
        bytes = co_await std::move(stopping);
    } catch (...) {
        qDebug().noquote() << QStringLiteral("recording not stopped: ") +
                                  exceptionTypeName(std::current_exception());
        // A recorder that fails to stop is treated like one that captured nothing, and both end in
        // the same bar below.
        bytes.reset();
    }
    // The bytes are held by now, so the recorder is released before the slower limit query and
    // upload.
    recorder->dispose();
    if (!bytes) {
        if (host)
            host->showBar(L10n::current().voiceNothingRecorded());
        co_return;
    }
    if (!state)
        co_return;
    // From here the state holds the recording: a send that fails keeps it as a pending entry with Resend,
    // also when this screen has gone meanwhile.
    const QString name = voiceName(Clock::current().now().toLocalTime());
    // Read now because the bytes are moved away when sending. It also serves as the transfer's
    // total and as the fallback limit.
    const qint64 size = bytes->size();
    std::optional<Message> replyTo;
    if (self) {
        // The reply is copied out and cleared before the upload, so it goes with this recording
        // and not also with the next message.
        replyTo = self->replyTo_;
        self->setReplyTo(std::nullopt);
        self->progressRepaints_ = 0;
        self->setTransfer(Transfer{L10n::current().fileSending(name), size, 0});
    }
    // A limit that cannot be read lets the recording through; the server still refuses what it will not
    // take.
    qint64 limit = size;
    try {
        QCoro::Task<qint64> reading = state->api.maxUploadBytes();
        limit = co_await std::move(reading);
    } catch (...) {
        limit = size;
    }
    // A recording exactly at the limit still goes out: with a limit of 1000 bytes, 1000 is sent
    // and 1001 is refused.
    if (size > limit) {
        if (host)
            host->showBar(L10n::current().fileTooLarge(formatFileSize(limit)));
    } else if (state) {
        // The upload can outlast the screen, so each progress report tests self first.
        auto onProgress = [self](qint64 done) {
            if (self)
                self->progress(done);
        };
        std::optional<ReplyPreview> preview;
        if (replyTo)
            preview = ReplyPreview::of(*replyTo);
        QCoro::Task<> sending =
            state->sendVoice(conversationId, name, std::move(*bytes), preview, onProgress);
        co_await std::move(sending);
    }
    // Reached both after sending and after the size refusal, so the transfer set above does not
    // linger in the composer.
    if (self)
        self->setTransfer(std::nullopt);
}

QCoro::Task<> ChatScreen::cancelVoice() {
    // Taking the recorder first restores the text input at once, without waiting for the cancel to
    // finish.
    std::unique_ptr<VoiceRecorder> recorder = endVoice();
    if (!recorder)
        co_return;
    try {
        QCoro::Task<> cancelling = recorder->cancel();
        co_await std::move(cancelling);
    } catch (...) {
        qDebug().noquote() << QStringLiteral("recording not cancelled: ") +
                                  exceptionTypeName(std::current_exception());
    }
    // Runs after a failed cancel too, since the handler above only logs.
    recorder->dispose();
}

void ChatScreen::discardVoice() {
    // Does the taking itself instead of calling endVoice, which would refresh the composer of a
    // screen that is going away.
    voiceTimer_.cancel();
    if (!recorder_)
        return;
    // The screen is going: the recording is discarded by a task of its own.
    spawn(
        [](std::unique_ptr<VoiceRecorder> recorder) -> QCoro::Task<> {
            // The recorder is a parameter, not a capture, so it lives in the coroutine's own
            // frame. A capture would be destroyed with the temporary lambda while the cancel was
            // still waiting.
            try {
                QCoro::Task<> cancelling = recorder->cancel();
                co_await std::move(cancelling);
            } catch (...) {
                qDebug().noquote() << QStringLiteral("recording not cancelled: ") +
                                          exceptionTypeName(std::current_exception());
            }
            recorder->dispose();
        }(std::move(recorder_)),
        QStringLiteral("voice discard"));
}

} // namespace velmora
