/*
 * Runs one voice message's playback and paints its controls. A press starts the toggle coroutine,
 * which at first use makes a player, connects its signals, fetches and loads the bytes, then
 * plays. The player's signals write the position, the duration and the playing and finished flags;
 * each change emits changed(), on which the widget reads the state again and repaints. The state
 * object can be destroyed while the coroutine is suspended, so after a wait its members are
 * touched only once a QPointer shows that it still exists.
 */
#include "screens/voice_bubble.h"

#include "app_error.h"
#include "app_icons.h"
#include "l10n.h"
#include "screens/screen_kit.h"
#include "spawn.h"

#include <QDebug>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

int madePlayers = 0;

// Rounds toward zero: 1999 microseconds give 1 and 999 give 0, so a non-zero duration can still
// come out as 0 here.
qint64 wholeMs(Micros d) {
    return d.count() / 1000;
}

} // namespace

// ---- The rules

VoiceBubbleState::VoiceBubbleState(FileInfo file, std::function<QCoro::Task<QByteArray>()> onDownload,
                                   QObject* parent)
    : QObject(parent)
    , file_(std::move(file))
    , onDownload_(std::move(onDownload)) {}

VoiceBubbleState::~VoiceBubbleState() {
    release();
}

int VoiceBubbleState::playersMade() {
    return madePlayers;
}

// Disconnects before disposing, so that nothing the player emits while shutting down reaches this
// object, which may be in its destructor.
void VoiceBubbleState::release() {
    if (!player_)
        return;
    player_->disconnect(this);
    player_->dispose();
    player_.reset();
}

QCoro::Task<> VoiceBubbleState::toggle() {
    // The button shows the progress indicator while loading: a second press makes no second player.
    if (failed_ || loading_)
        co_return;
    QPointer<VoiceBubbleState> self(this);
    if (!player_) {
        // Set before the first wait, since a second press can arrive as soon as the coroutine
        // suspends.
        loading_ = true;
        emit changed();
        // Held locally until loading succeeds. Until then player_ stays null, so a tap on the bar
        // cannot seek a player that is not ready, and release() has nothing to dispose of.
        std::unique_ptr<VoicePlayer> player;
        try {
            player = newVoicePlayer();
            ++madePlayers;
            // Connected before load(), so a duration reported during loading is kept.
            connect(player.get(), &VoicePlayer::position, this, &VoiceBubbleState::onPosition);
            connect(player.get(), &VoicePlayer::duration, this, &VoiceBubbleState::onDuration);
            connect(player.get(), &VoicePlayer::playing, this, &VoiceBubbleState::onPlaying);
            connect(player.get(), &VoicePlayer::completed, this, &VoiceBubbleState::onCompleted);
            QCoro::Task<QByteArray> downloading = onDownload_();
            const QByteArray bytes = co_await std::move(downloading);
            if (!self) {
                // Removed while fetching: its player goes with it.
                player->dispose();
                co_return;
            }
            QCoro::Task<> loading = player->load(bytes, file_.id);
            co_await std::move(loading);
        } catch (...) {
            qDebug().noquote() << QStringLiteral("voice message not ready: ") +
                                      exceptionTypeName(std::current_exception());
            // Null when newVoicePlayer() itself threw.
            if (player)
                player->dispose();
            if (self) {
                loading_ = false;
                // Nothing here clears this flag again: from now on toggle() returns at once and
                // refresh() keeps the button disabled.
                failed_ = true;
                emit changed();
            }
            co_return;
        }
        if (!self) {
            player->dispose();
            co_return;
        }
        // From here release() is responsible for the player. Control then runs on into the
        // playback part, so the first press both loads and plays.
        player_ = std::move(player);
        loading_ = false;
        emit changed();
    }
    try {
        // playing_ is not changed here; it follows the player's own report through onPlaying(),
        // and the button's icon with it.
        if (playing_) {
            QCoro::Task<> pausing = player_->pause();
            co_await std::move(pausing);
        } else {
            if (finished_) {
                // Cleared before the seek, because onPosition() drops reports while finished_ is
                // set.
                finished_ = false;
                QCoro::Task<> seeking = player_->seek(Micros(0));
                co_await std::move(seeking);
                if (!self)
                    co_return;
            }
            QCoro::Task<> playing = player_->play();
            co_await std::move(playing);
        }
    } catch (...) {
        qDebug().noquote() << QStringLiteral("voice message not played: ") +
                                  exceptionTypeName(std::current_exception());
        if (self) {
            failed_ = true;
            emit changed();
        }
    }
}

void VoiceBubbleState::tapAt(qreal x) {
    if (!duration_)
        return;
    // After the end, a tap makes the next press play from the tapped place instead of seeking to
    // the start, and lets position reports through again.
    finished_ = false;
    if (player_) {
        // With a bar 150 wide and a duration of 10 s, a tap at x = 75 gives 0.5 and seeks to
        // 5,000,000 microseconds. The clamp keeps an x outside the bar within the message.
        const qreal fraction = std::clamp(x / kBarWidth, 0.0, 1.0);
        // A seek from the bar that fails is not reported.
        spawn(player_->seek(Micros(qint64(qreal(duration_->count()) * fraction))), {},
              [](std::exception_ptr) {});
    }
    emit changed();
}

// Reports that arrive after completion are dropped, or they would move the bar away from the
// start. A position past the known duration stretches it: at 3.2 s of a stated 3.0 s the duration
// becomes 3.2 s and the bar stays full.
void VoiceBubbleState::onPosition(Micros at) {
    if (finished_)
        return;
    position_ = at;
    if (duration_ && duration_->count() != 0 && *duration_ < at)
        duration_ = at;
    emit changed();
}

void VoiceBubbleState::onDuration(Micros length) {
    // A zero or negative length does not replace what is known, so the duration can remain unset.
    if (length.count() > 0)
        duration_ = length;
    emit changed();
}

void VoiceBubbleState::onPlaying(bool running) {
    playing_ = running;
    emit changed();
}

// Rewinds the display without moving the player; the seek waits for the next press. If no usable
// duration is known, the last position serves as one: ending at 4.2 s with none reported leaves 0
// of 4.2 s.
void VoiceBubbleState::onCompleted() {
    playing_ = false;
    finished_ = true;
    if (duration_ && duration_->count() != 0 && *duration_ >= position_) {
        position_ = Micros(0);
    } else {
        duration_ = position_;
        position_ = Micros(0);
    }
    emit changed();
}

qreal VoiceBubbleState::fill() const {
    // Tests whole milliseconds, the unit divided by below, so a duration under 1 ms cannot cause a
    // division by zero.
    if (!duration_ || wholeMs(*duration_) == 0)
        return 0;
    return std::clamp(qreal(wholeMs(position_)) / qreal(wholeMs(*duration_)), 0.0, 1.0);
}

// The order of the tests matters: a failure hides any times, and a known duration shows both times
// even before playback. Without a duration, the elapsed time appears while playing or when paused
// past zero, otherwise the plain label.
QString VoiceBubbleState::clockText() const {
    const AppLocalizations& l = L10n::current();
    if (failed_)
        return l.voicePlayFailed();
    if (duration_)
        return formatClock(position_) + QStringLiteral(" / ") + formatClock(*duration_);
    if (!player_)
        return l.voiceMessage();
    if (playing_)
        return formatClock(position_);
    return position_.count() < 1 ? l.voiceMessage() : formatClock(position_);
}

// ---- The view

namespace {

// The progress indicator shown in place of the button while loading: a ring of line width 2.
class LoadingRing : public QWidget {
public:
    using QWidget::QWidget;
    QColor color;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(color, 2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        const QRectF ring = QRectF(rect()).adjusted(10, 10, -10, -10);
        // Qt counts arc angles in sixteenths of a degree, and negative spans run clockwise: three
        // quarters of a circle, starting at the top.
        p.drawArc(ring, 90 * 16, -270 * 16);
    }
};

// The bar's tap area: a 4-pixel bar centred in it, the fill over the track.
class VoiceBar : public QWidget {
public:
    VoiceBar(VoiceBubbleState& state, QWidget* parent)
        : QWidget(parent)
        , state_(state) {
        // The width must equal kBarWidth, because tapAt() divides the widget's own x by that
        // constant.
        setFixedSize(int(VoiceBubbleState::kBarWidth), VoiceBubble::kBarHeight);
    }
    QColor foreground, background;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF track(0, (height() - 4) / 2.0, width(), 4);
        p.setBrush(background);
        p.drawRoundedRect(track, 2, 2);
        const qreal fill = state_.fill();
        if (fill > 0) {
            p.setBrush(foreground);
            p.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * fill, track.height()), 2, 2);
        }
    }
    void mousePressEvent(QMouseEvent* event) override {
        // Other buttons go on to the list, whose secondary press opens the message's menu.
        if (event->button() != Qt::LeftButton) {
            event->ignore();
            return;
        }
        state_.tapAt(event->position().x());
        event->accept();
    }

private:
    VoiceBubbleState& state_;
};

} // namespace

VoiceBubble::VoiceBubble(FileInfo file, std::function<QCoro::Task<QByteArray>()> onDownload,
                         QColor foreground, QColor background, QFont clockFont, QWidget* parent)
    : QWidget(parent)
    , state_(new VoiceBubbleState(std::move(file), std::move(onDownload), this))
    , foreground_(foreground)
    , background_(background)
    , clockFont_(std::move(clockFont)) {
    setObjectName(QStringLiteral("voiceBubble"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kGap);
    button_ = new IconButton(
        L10n::current().voicePlay(), icons::play, 22,
        [this] { spawn(state_->toggle(), QStringLiteral("voice message")); }, this, kButton);
    button_->setObjectName(QStringLiteral("voiceButton"));
    spinner_ = new LoadingRing(this);
    // As wide as the button it replaces, so the bar keeps its place when the two swap.
    spinner_->setFixedSize(kButton, kButton);
    spinner_->hide();
    row->addWidget(button_, 0, Qt::AlignVCenter);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bar_ = new VoiceBar(*state_, this);
    bar_->setObjectName(QStringLiteral("voiceBar"));
    column->addWidget(bar_);
    clock_ = plainLabel(QString(), this);
    clock_->setObjectName(QStringLiteral("voiceClock"));
    clock_->setFont(clockFont_);
    column->addWidget(clock_);
    row->addLayout(column);
    setFixedSize(sizeFor(clockFont_));
    connect(state_, &VoiceBubbleState::changed, this, &VoiceBubble::refresh);
    // Needs the button, ring, bar and clock to exist already; gives them their first texts and
    // colours.
    refresh();
}

// With a clock 15.2 pixels high, rounded up to 16, bar and clock need 34, so the button's 36
// decides; the width is 36 + 6 + 150 = 192.
QSize VoiceBubble::sizeFor(const QFont& clockFont) {
    const int clock = int(std::ceil(QFontMetricsF(clockFont).height()));
    return {kButton + kGap + int(VoiceBubbleState::kBarWidth), std::max(kButton, kBarHeight + clock)};
}

QSize VoiceBubble::sizeHint() const {
    return sizeFor(clockFont_);
}

QAbstractButton* VoiceBubble::button() const {
    return button_;
}

void VoiceBubble::setColors(QColor foreground, QColor background) {
    foreground_ = foreground;
    background_ = background;
    refresh();
}

void VoiceBubble::setClockFont(const QFont& font) {
    if (font == clockFont_)
        return;
    clockFont_ = font;
    clock_->setFont(font);
    setFixedSize(sizeFor(font));
}

// Sets everything from the state each time, so it can be called after any change of state, colours
// or language.
void VoiceBubble::refresh() {
    const AppLocalizations& l = L10n::current();
    const VoiceBubbleState& s = *state_;
    button_->setVisible(!s.loading());
    spinner_->setVisible(s.loading());
    static_cast<LoadingRing*>(spinner_)->color = foreground_;
    QColor iconColor = foreground_;
    // Scales the colour's own alpha, so an already translucent foreground fades in proportion: 0.5
    // becomes 0.19.
    if (s.failed())
        iconColor.setAlphaF(iconColor.alphaF() * 0.38);
    button_->setLook(s.playing() ? l.voicePause() : l.voicePlay(), s.playing() ? icons::pause : icons::play,
                     iconColor);
    button_->setEnabled(!s.failed());
    button_->setCursor(s.failed() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    auto* bar = static_cast<VoiceBar*>(bar_);
    bar->foreground = foreground_;
    bar->background = background_;
    // The bar only paints, so the clock's text serves as its description for assistive tools.
    bar->setAccessibleName(s.clockText());
    bar->update();
    QPalette palette = clock_->palette();
    QColor text = foreground_;
    text.setAlphaF(text.alphaF() * 0.85);
    palette.setColor(QPalette::WindowText, text);
    clock_->setPalette(palette);
    clock_->setText(s.clockText());
    spinner_->update();
}

} // namespace velmora
