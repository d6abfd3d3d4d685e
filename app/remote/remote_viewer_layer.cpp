/*
 * Keeps one covering widget over the child that matches the viewer's phase, and turns local events
 * into JSON input messages. RemoteViewerLayer::refresh chooses the cover and deletes the old one
 * before building the next; the remote screen and its video area then follow the viewer's changed
 * signal themselves, while the waiting card is refreshed by the layer and by its own timer.
 * RemoteVideoArea maps pointer positions to fractions of the picture, notes pressed buttons and
 * keys as held, and hands messages to the viewer. Losing focus and the viewer's releaseInput hook
 * both empty those held lists through releaseAll.
 */
#include "remote_viewer_layer.h"

#include "app_icons.h"
#include "app_state.h"
#include "app_theme.h"
#include "clock.h"
#include "l10n.h"
#include "remote/remote_native.h"
#include "remote/remote_viewer.h"
#include "screens/screen_kit.h"
#include "spawn.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

const AppIconData kNextMonitorIcon{
    {QStringLiteral("M5 4h14a2 2 0 012 2v9a2 2 0 01-2 2H5a2 2 0 01-2-2V6a2 2 0 012-2z"),
     QStringLiteral("M8 21h8"), QStringLiteral("M12 17v4")},
    {}};

// One notch of a mouse wheel, in logical pixels of scrolling.
constexpr double kNotchPixels = 20.0;

// Base of the pointer messages: the kind plus a position in fractions of the picture, so the
// receiver needs no knowledge of the local widget size. at("move", {0.25, 0.5}) gives t "move", x
// 0.25, y 0.5.
QJsonObject at(const char* t, const QPointF& p) {
    return {
        {QStringLiteral("t"), QLatin1String(t)}, {QStringLiteral("x"), p.x()}, {QStringLiteral("y"), p.y()}};
}

// Adds the button's name to the message of at(), so presses and releases carry a position as well
// and do not depend on an earlier move.
QJsonObject button(const char* t, const QString& b, const QPointF& p) {
    QJsonObject m = at(t, p);
    m.insert(QStringLiteral("b"), b);
    return m;
}

// Names a key by its place on the keyboard. The extended flag travels with the code because the
// same scan number can stand for two keys that differ only in that flag.
QJsonObject scanKey(const ScanCode& k, bool down) {
    return {{QStringLiteral("t"), QStringLiteral("key")},
            {QStringLiteral("scan"), k.scan},
            {QStringLiteral("ext"), k.extended},
            {QStringLiteral("down"), down}};
}

// Shares the type "key" with scanKey; the receiver can tell the two apart by whether "vk" or
// "scan" is present. handleKey sends one form or the other for an event, not both.
QJsonObject virtualKey(int vk, bool down) {
    return {{QStringLiteral("t"), QStringLiteral("key")},
            {QStringLiteral("vk"), vk},
            {QStringLiteral("down"), down}};
}

// A turning arc: the progress indicator of the cards and of the screen before its first frame.
class Spinner final : public QWidget {
public:
    Spinner(int size, qreal stroke, QColor colour, QWidget* parent)
        : QWidget(parent)
        , stroke_(stroke)
        , colour_(colour) {
        setFixedSize(size, size);
        // Clicks pass through to whatever lies under the arc.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        turn_.setStartValue(0);
        turn_.setEndValue(360);
        turn_.setDuration(1000);
        // Loops without end; only showEvent and hideEvent start and stop it, so a hidden spinner
        // costs no repaints.
        turn_.setLoopCount(-1);
        connect(&turn_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

protected:
    void showEvent(QShowEvent*) override { turn_.start(); }
    void hideEvent(QHideEvent*) override { turn_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(colour_, stroke_, Qt::SolidLine, Qt::RoundCap));
        // Half the pen lies outside the arc's line, so the rectangle shrinks by that half plus
        // half a pixel for antialiasing. With a stroke of 2 the inset is 1.5; without it the edge
        // would be cut off.
        const qreal inset = stroke_ / 2 + 0.5;
        // QPainter counts angles in sixteenths of a degree, anticlockwise. The minus sign makes
        // the arc turn clockwise: at a value of 90 the start is -1440.
        const int start = -turn_.currentValue().toInt() * 16;
        p.drawArc(QRectF(rect()).adjusted(inset, inset, -inset, -inset), start, 270 * 16);
    }

private:
    qreal stroke_;
    QColor colour_;
    QVariantAnimation turn_;
};

// Darkens what lies under it and takes every click; a click on it closes nothing.
class InputBarrier final : public QWidget {
public:
    explicit InputBarrier(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("remoteViewerBarrier"));
        // Without this, mouse events the barrier or its card leaves unhandled would travel on to
        // the layer behind.
        setAttribute(Qt::WA_NoMousePropagation);
    }
    // Set by the layer once the card exists, since the card needs the barrier as its parent first.
    // Until then place() does nothing.
    QWidget* card = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        // 54 percent black: 0.54 * 255 is 137.7, rounded to an alpha of 138.
        QPainter(this).fillRect(rect(), QColor(0, 0, 0, int(std::lround(0.54 * 255))));
    }
    void resizeEvent(QResizeEvent*) override { place(); }
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
    void wheelEvent(QWheelEvent* e) override { e->accept(); }

public:
    // Centres the card by hand, as the barrier has no layout. It is also called by the layer once
    // the cover has its size, and it reads the card's layout, so the card must have one.
    void place() {
        if (!card)
            return;
        // At most 380 wide with 16 pixels free on each side: a barrier of 400 gives 368, one of
        // 1000 gives 380. The inner max keeps the width from going negative when the barrier is
        // narrower than 32.
        const int width = std::min(380, std::max(0, this->width() - 32));
        // Wrapped text grows taller as the card narrows, so the height is asked for the chosen
        // width where the layout supports that; the plain size hint ignores the width.
        const int h = card->layout()->hasHeightForWidth() ? card->layout()->heightForWidth(width)
                                                          : card->sizeHint().height();
        card->setGeometry((this->width() - width) / 2, (height() - h) / 2, width, h);
    }
};

// Rounded surface shared by both cards. It fills only the rounded path, so the darkened barrier
// stays visible at the corners.
class Card : public QWidget {
public:
    explicit Card(QWidget* parent)
        : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 22, 24, 18);
        layout->setSpacing(0);
    }
    // The cast holds because the constructor installs a QVBoxLayout; a derived card must add to it
    // and not replace it.
    QVBoxLayout* column() const { return static_cast<QVBoxLayout*>(layout()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 16, 16);
        p.fillPath(path, themeOf(this).scheme.surface);
    }
};

// Puts the button at the right edge, the stretch taking the remaining width. The row has no parent
// yet; the caller hands it over with addLayout.
QHBoxLayout* endRow(QPushButton* button) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(button);
    return row;
}

// The card while the request waits for the other user's answer; it counts the seconds down.
class WaitingCard final : public Card {
public:
    WaitingCard(RemoteViewer* viewer, QWidget* parent)
        : Card(parent)
        , viewer_(viewer) {
        setObjectName(QStringLiteral("remoteWaiting"));
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        row->addWidget(new Spinner(18, 2, themeOf(parent).scheme.primary, this), 0, Qt::AlignVCenter);
        text_ = makeText(this, QStringLiteral("remoteWaitingText"), 14);
        row->addWidget(text_, 1);
        column()->addLayout(row);
        left_ = smallText(this, QStringLiteral("remoteWaitingLeft"));
        column()->addSpacing(10);
        column()->addWidget(left_);
        column()->addSpacing(16);
        cancel_ = iconlessOutlined(QStringLiteral("cancel"));
        column()->addLayout(endRow(cancel_));
        // Only asks the viewer to end. The card is not closed here: it goes when the viewer's
        // phase changes and the layer refreshes.
        connect(cancel_, &QPushButton::clicked, this, [this] {
            if (viewer_)
                spawn(viewer_->end(), QStringLiteral("remote viewer: end"));
        });
        // The handle is a member so that the ticking ends with the card; the callback captures
        // this and must not outlive it.
        tick_ = Scheduler::current().periodic(Millis(1000), [this] { refresh(); });
        refresh();
    }

    // Runs from the constructor, each tick and the layer's refreshCard_, so the text is filled
    // before the first show and follows changes of the session in between.
    void refresh() {
        const AppLocalizations& t = L10n::current();
        // The conditional yields a temporary optional whose life the reference extends to the end
        // of the method. A viewer that is gone reads the same as one without a session.
        const auto& s = viewer_ ? viewer_->session() : std::nullopt;
        text_->setText(t.remoteWaiting(s ? s->targetName : QString()));
        if (s && s->expiresAt) {
            // Whole seconds, the remainder dropped: 4500 ms left shows 4. The clamp keeps an
            // expired request at 0 instead of counting into negatives, and caps a far expiry at
            // 999.
            const qint64 left = (s->expiresAt->toMSecsSinceEpoch() - Clock::current().nowMs()) / 1000;
            left_->setText(t.remoteWaitingLeft(int(std::clamp<qint64>(left, 0, 999))));
            left_->show();
        } else {
            left_->hide();
        }
        cancel_->setText(t.cancel());
        setAccessibleName(text_->text());
    }

private:
    QPushButton* iconlessOutlined(const QString& name) {
        auto* b = new QPushButton(this);
        b->setObjectName(name);
        b->setAutoDefault(false);
        followTheme(b, [](const AppTheme& theme) {
            const ColorScheme& c = theme.scheme;
            QColor hover = c.primary;
            hover.setAlphaF(0.08);
            // The hover colour is written with its alpha (HexArgb) below; the plain name() drops
            // it and would fill the button with solid primary.
            return QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                                  " border-radius: 14px; padding: 7px 16px; }"
                                  "QPushButton:hover { background: %3; }")
                .arg(c.primary.name(), c.outline.name(), hover.name(QColor::HexArgb));
        });
        return b;
    }

    // A guarded pointer, as the tick may fire or Cancel be clicked after the viewer is destroyed.
    QPointer<RemoteViewer> viewer_;
    QLabel* text_;
    QLabel* left_;
    QPushButton* cancel_;
    TimerHandle tick_;
};

// The card after a session: why it ended, and Close.
class EndedCard final : public Card {
public:
    // Reads the viewer once, here: the layer registers no refresh for this card, so a message that
    // changes while the card is up is not picked up.
    EndedCard(RemoteViewer* viewer, QWidget* parent)
        : Card(parent) {
        setObjectName(QStringLiteral("remoteEnded"));
        const AppLocalizations& t = L10n::current();
        auto* title = makeText(this, QStringLiteral("title"), 16);
        setRoleFont(title, TextRole::titleMedium);
        title->setText(t.remoteRequestTitle());
        column()->addWidget(title);
        column()->addSpacing(10);
        auto* message = makeText(this, QStringLiteral("remoteEndedMessage"), 14);
        message->setText(viewer ? viewer->message() : QString());
        column()->addWidget(message);
        column()->addSpacing(16);
        auto* close = filledButton(this, QStringLiteral("close"));
        close->setText(t.close());
        column()->addLayout(endRow(close));
        QPointer<RemoteViewer> v(viewer);
        connect(close, &QPushButton::clicked, this, [v] {
            if (v)
                v->close();
        });
        setAccessibleName(message->text());
    }
};

// The remote screen: the bar, the statistics, the control hint, and the video area with the secure notice.
class RemoteScreen final : public QWidget {
public:
    RemoteScreen(RemoteViewer* viewer, QWidget* parent)
        : QWidget(parent)
        , viewer_(viewer) {
        setObjectName(QStringLiteral("remoteScreen"));
        setAutoFillBackground(true);
        // Sets black for this widget's own background. refresh() therefore colours the bar,
        // statistics and hint explicitly from the surrounding theme.
        QPalette black = palette();
        black.setColor(QPalette::Window, Qt::black);
        setPalette(black);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);

        bar_ = new QWidget(this);
        bar_->setObjectName(QStringLiteral("remoteBar"));
        bar_->setAutoFillBackground(true);
        auto* row = new QHBoxLayout(bar_);
        row->setContentsMargins(12, 6, 12, 6);
        row->setSpacing(0);
        icon_ = new AppIcon(kNextMonitorIcon, 20.0, std::nullopt, bar_);
        row->addWidget(icon_);
        row->addSpacing(8);
        title_ = new ElidedLabel(bar_);
        title_->setObjectName(QStringLiteral("remoteTitle"));
        setTextFont(title_, 14, QFont::DemiBold);
        row->addWidget(title_, 1);
        switch_ = new QPushButton(bar_);
        switch_->setObjectName(QStringLiteral("remoteSwitchScreen"));
        switch_->setFlat(true);
        switch_->setAutoDefault(false);
        row->addWidget(switch_);
        // The gap is a widget and not layout spacing so that it can be hidden together with the
        // switch button; otherwise 8 empty pixels would remain.
        switchGap_ = new QWidget(bar_);
        switchGap_->setFixedWidth(8);
        row->addWidget(switchGap_);
        control_ = new QPushButton(bar_);
        control_->setObjectName(QStringLiteral("remoteControl"));
        control_->setAutoDefault(false);
        row->addWidget(control_);
        row->addSpacing(8);
        end_ = new QPushButton(bar_);
        end_->setObjectName(QStringLiteral("remoteBarEnd"));
        end_->setAutoDefault(false);
        row->addWidget(end_);
        column->addWidget(bar_);

        stats_ = new QLabel(this);
        stats_->setObjectName(QStringLiteral("remoteStats"));
        stats_->setAutoFillBackground(true);
        stats_->setContentsMargins(12, 2, 12, 2);
        stats_->setWordWrap(true);
        setTextFont(stats_, 11, QFont::Medium);
        column->addWidget(stats_);
        hint_ = new QLabel(this);
        hint_->setObjectName(QStringLiteral("remoteControlHint"));
        hint_->setAutoFillBackground(true);
        hint_->setContentsMargins(12, 4, 12, 4);
        hint_->setWordWrap(true);
        setTextFont(hint_, 13);
        column->addWidget(hint_);

        area_ = new RemoteVideoArea(viewer, this);
        column->addWidget(area_, 1);
        // A child of the video area, outside any layout, so it floats over the picture and has to
        // be positioned by placeNotice().
        secure_ = new QLabel(area_);
        secure_->setObjectName(QStringLiteral("remoteSecureNotice"));
        secure_->setWordWrap(true);
        secure_->setAlignment(Qt::AlignCenter);
        // The notice lies on the picture, and clicks on it must still reach the video area as
        // remote input.
        secure_->setAttribute(Qt::WA_TransparentForMouseEvents);
        secure_->setStyleSheet(QStringLiteral("QLabel { color: white; background: rgba(0,0,0,222);"
                                              " border-radius: 10px; padding: 10px 16px; }"));

        connect(switch_, &QPushButton::clicked, this, [this] {
            if (viewer_)
                viewer_->nextScreen();
        });
        // The click reads the control word afresh instead of relying on the button's text:
        // "granted" releases, "requested" does nothing as an answer is pending, and any other word
        // asks for control.
        connect(control_, &QPushButton::clicked, this, [this] {
            if (!viewer_ || !viewer_->session())
                return;
            const QString& word = viewer_->session()->control;
            if (word == QLatin1String("granted"))
                spawn(viewer_->releaseControl(), QStringLiteral("remote viewer: release control"));
            else if (word != QLatin1String("requested"))
                spawn(viewer_->requestControl(), QStringLiteral("remote viewer: request control"));
        });
        connect(end_, &QPushButton::clicked, this, [this] {
            if (viewer_)
                spawn(viewer_->end(), QStringLiteral("remote viewer: end"));
        });
        if (viewer)
            connect(viewer, &RemoteViewer::changed, this, &RemoteScreen::refresh);
        refresh();
        area_->setFocus();
    }

    RemoteVideoArea* area() const { return area_; }

    // Brings every part in line with the viewer's state. It runs on each changed signal and sets
    // everything anew, so no part depends on which change came before.
    void refresh() {
        if (!viewer_)
            return;
        const AppLocalizations& t = L10n::current();
        // The page itself is black: the theme is the one of the window around it.
        const ColorScheme& c = themeOf(parentWidget() ? parentWidget() : this).scheme;
        const auto& s = viewer_->session();
        const QString name = s ? s->targetName : QString();
        const bool connected = viewer_->phase() == RemoteViewerPhase::connected;
        title_->setFullText(viewer_->phase() == RemoteViewerPhase::connecting ? t.remoteConnecting(name)
                                                                              : t.remoteViewerTitle(name));
        QPalette bar = bar_->palette();
        bar.setColor(QPalette::Window, c.surface);
        bar.setColor(QPalette::WindowText, c.onSurface);
        bar_->setPalette(bar);
        icon_->setColor(c.primary);

        // There is something to switch to only with a live connection and at least two screens.
        const bool screens = connected && viewer_->screenCount() > 1;
        switch_->setVisible(screens);
        switchGap_->setVisible(screens);
        // The index counts from zero and the label from one: screen 0 of 3 is passed as 1 and 3.
        switch_->setText(t.remoteSwitchScreen(viewer_->currentScreen() + 1, viewer_->screenCount()));
        switch_->setToolTip(t.remoteSwitchScreenTip());
        switch_->setIcon(QIcon(iconPixmap(kNextMonitorIcon, c.primary, 18, devicePixelRatioF())));

        // Without a session the word falls to "none", which takes the same path as "may ask" in
        // the branches below.
        const QString word = s ? s->control : QStringLiteral("none");
        control_->setVisible(connected);
        // Greyed while a request is pending, so that a second one cannot be sent from here.
        control_->setEnabled(word != QLatin1String("requested"));
        if (word == QLatin1String("granted"))
            control_->setText(t.remoteReleaseControl());
        else if (word == QLatin1String("requested"))
            control_->setText(t.remoteControlPending());
        else
            control_->setText(t.remoteAskControl());
        // The filled look belongs to asking for control; the outlined one serves the other two
        // states, which is why only that style sheet has a disabled colour.
        const bool tonal = word != QLatin1String("granted") && word != QLatin1String("requested");
        QColor hover = c.primary;
        hover.setAlphaF(0.08);
        QColor disabled = c.onSurface;
        disabled.setAlphaF(0.38);
        control_->setStyleSheet(
            tonal
                ? QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 14px;"
                                 " padding: 7px 16px; }")
                      .arg(c.secondaryContainer.name(), c.onSecondaryContainer.name())
                : QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                                 " border-radius: 14px; padding: 7px 16px; }"
                                 "QPushButton:hover { background: %3; }"
                                 "QPushButton:disabled { color: %4; }")
                      .arg(c.primary.name(), c.outline.name(), hover.name(QColor::HexArgb),
                           disabled.name(QColor::HexArgb)));
        end_->setText(t.remoteBarEnd());
        end_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                                           " border-radius: 14px; padding: 7px 16px; }")
                                .arg(c.error.name(), c.onError.name()));

        const auto& stats = viewer_->stats();
        stats_->setVisible(stats.has_value());
        if (stats) {
            QPalette p = stats_->palette();
            p.setColor(QPalette::Window, c.surfaceContainerHigh);
            // Statistics with zero frames are shown as a problem, in the error colour and with
            // their own text, rather than as a row of zeroes. Without statistics the line is
            // hidden.
            p.setColor(QPalette::WindowText, stats->frames != 0 ? c.onSurfaceVariant : c.error);
            stats_->setPalette(p);
            stats_->setText(stats->frames != 0 ? t.remoteSending(stats->toString()) : t.remoteNoFrames());
        }
        hint_->setVisible(viewer_->controlling());
        QPalette hp = hint_->palette();
        hp.setColor(QPalette::Window, c.primaryContainer);
        hp.setColor(QPalette::WindowText, c.onPrimaryContainer);
        hint_->setPalette(hp);
        hint_->setText(t.remoteControlHint());
        secure_->setText(t.remoteSecureNotice());
        secure_->setVisible(viewer_->secure());
        // Comes last because the notice's height depends on the text just set.
        placeNotice();
    }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        placeNotice();
    }

private:
    // Centres the notice near the bottom of the video area. In an area 1000 by 600 it is 560 wide
    // at x 220, and with a height of 40 it sits at y 536, leaving 24 below. It needs area_ and
    // secure_ to exist.
    void placeNotice() {
        const int width = std::min(area_->width() - 32, 560);
        const int h = secure_->heightForWidth(width);
        secure_->setGeometry((area_->width() - width) / 2, area_->height() - 24 - h, width, h);
        secure_->raise();
    }

    QPointer<RemoteViewer> viewer_;
    QWidget* bar_;
    AppIcon* icon_;
    ElidedLabel* title_;
    QPushButton* switch_;
    QWidget* switchGap_;
    QPushButton* control_;
    QPushButton* end_;
    QLabel* stats_;
    QLabel* hint_;
    RemoteVideoArea* area_;
    QLabel* secure_;
};

} // namespace

// ---- RemoteVideoArea
// ---------------------------------------------------------------------------------------------

RemoteVideoArea::RemoteVideoArea(RemoteViewer* viewer, QWidget* parent)
    : QWidget(parent)
    , viewer_(viewer) {
    setObjectName(QStringLiteral("remoteVideo"));
    setAccessibleName(QStringLiteral("remote screen"));
    setFocusPolicy(Qt::StrongFocus);
    // Moves are reported with no button down too; otherwise the remote pointer would follow only
    // while dragging.
    setMouseTracking(true);
    // Promises Qt that paintEvent covers the whole area, which it does by filling it black first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (viewer) {
        // Lets the viewer have held input released at a moment of its choosing. The hook captures
        // a bare this, so the destructor has to take it back; the owner field says whose hook it
        // is.
        viewer->releaseInput = [this] { releaseAll(); };
        viewer->releaseInputOwner = this;
        connect(viewer, &RemoteViewer::changed, this, &RemoteVideoArea::followViewer);
    }
    // The viewer may already be connected or controlling, and no changed signal would report that
    // again.
    followViewer();
}

RemoteVideoArea::~RemoteVideoArea() {
    if (viewer_) {
        // Clears the hook only if it is still this area's; one that another area has installed
        // since must stay.
        if (viewer_->releaseInputOwner == this) {
            viewer_->releaseInput = nullptr;
            viewer_->releaseInputOwner = nullptr;
        }
        // The same caution for the frame callback: it is dropped only when the view still has the
        // frame source this area subscribed to.
        if (auto* view = viewer_->view(); view && view->frames() && watchedFrames_ == view->frames().get())
            view->frames()->onFrame = nullptr;
    }
    // The input method was switched off for the time of control and has to come back even when the
    // area vanishes while controlling.
    if (imeOff_)
        spawn(setRemoteImeEnabled(true), QStringLiteral("remote viewer: input method"));
}

// A still picture wins over live frames here just as in paintEvent, so pointer positions are
// measured against the picture that is actually drawn.
QSize RemoteVideoArea::videoSize() const {
    if (!still_.isNull())
        return still_.size();
    ScreenView* view = viewer_ ? viewer_->view() : nullptr;
    const auto frames = view ? view->frames() : nullptr;
    return frames ? frames->size() : QSize();
}

void RemoteVideoArea::setStillPicture(const QImage& picture) {
    still_ = picture;
    update();
}

// Brings frame source, cursor and input method in line with the viewer; runs at construction and
// on each change.
void RemoteVideoArea::followViewer() {
    watchFrames();
    const bool controlling = viewer_ && viewer_->controlling();
    setCursor(controlling ? Qt::ArrowCursor : Qt::ForbiddenCursor);
    // Keys reach the sharing PC unconverted while controlling; the text is composed there.
    setAttribute(Qt::WA_InputMethodEnabled, !controlling);
    // Acts only when control begins or ends. changed also fires for other reasons, and repeating
    // the call each time would start needless tasks. imeOff_ starts false, so an area that never
    // controls leaves the input method alone.
    if (controlling != imeOff_) {
        imeOff_ = controlling;
        spawn(setRemoteImeEnabled(!controlling), QStringLiteral("remote viewer: input method"));
    }
    update();
}

// Subscribes once per frame source. The view may not exist yet or may be replaced, so this is
// tried again on each change. watchedFrames_ serves for comparison only and is not dereferenced.
void RemoteVideoArea::watchFrames() {
    ScreenView* view = viewer_ ? viewer_->view() : nullptr;
    const auto frames = view ? view->frames() : nullptr;
    if (!frames || watchedFrames_ == frames.get())
        return;
    watchedFrames_ = frames.get();
    QPointer<RemoteVideoArea> self(this);
    // update() only schedules a repaint; paintEvent then fetches the latest picture, so frames
    // that arrive faster than painting are merged.
    frames->onFrame = [self] {
        if (self)
            self->update();
    };
}

std::optional<QPointF> RemoteVideoArea::fraction(const QPointF& position) const {
    return videoFraction(position, QSizeF(size()), QSizeF(videoSize()));
}

void RemoteVideoArea::send(const QJsonObject& message) {
    if (viewer_)
        viewer_->sendInput(message);
}

void RemoteVideoArea::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    QImage frame = still_;
    if (frame.isNull()) {
        ScreenView* view = viewer_ ? viewer_->view() : nullptr;
        if (const auto frames = view ? view->frames() : nullptr)
            frame = frames->latest();
    }
    if (frame.isNull()) {
        // Before the first frame: a turning arc in the middle.
        const QColor colour = themeOf(window()).scheme.primary;
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(colour, 4, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(width() / 2.0 - 18, height() / 2.0 - 18, 36, 36), 90 * 16, 270 * 16);
        return;
    }
    // The smaller ratio keeps the whole picture visible and its proportions intact. A 1920x1080
    // frame in a 960x600 area has ratios 0.5 and about 0.556; 0.5 is used, it is drawn 960x540,
    // and 30 black pixels remain above and below.
    const double scale = std::min(double(width()) / frame.width(), double(height()) / frame.height());
    const QSizeF drawn(frame.width() * scale, frame.height() * scale);
    const QRectF target(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(target, frame);
}

void RemoteVideoArea::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (!viewer_ || !viewer_->controlling())
        return;
    // Empty on the black bars. The click still takes the focus, but no press is sent and nothing
    // is noted as held.
    const auto p = fraction(event->position());
    if (p)
        lastPosition_ = *p;
    setFocus(Qt::MouseFocusReason);
    QString b;
    if (event->buttons() & Qt::LeftButton)
        b = QStringLiteral("left");
    else if (event->buttons() & Qt::RightButton)
        b = QStringLiteral("right");
    else if (event->buttons() & Qt::MiddleButton)
        b = QStringLiteral("middle");
    if (b.isEmpty() || !p)
        return;
    // Noted before sending and at most once, so that a later release sends a single "up" for each
    // name.
    if (!heldButtons_.contains(b))
        heldButtons_.append(b);
    send(button("down", b, lastPosition_));
}

void RemoteVideoArea::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (!viewer_ || !viewer_->controlling())
        return;
    // Off the picture the last valid position stays in use, so a drag that ends on a black bar
    // still delivers its "up".
    if (const auto p = fraction(event->position()))
        lastPosition_ = *p;
    // The list is emptied before sending, so a releaseAll() that arrives meanwhile finds nothing
    // to send twice.
    const QList<QString> held = std::exchange(heldButtons_, {});
    for (const QString& b : held)
        send(button("up", b, lastPosition_));
}

void RemoteVideoArea::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!viewer_ || !viewer_->controlling())
        return;
    // Moves over the black bars are dropped and leave lastPosition_ at the last point on the
    // picture.
    if (const auto p = fraction(event->position())) {
        lastPosition_ = *p;
        send(at("move", *p));
    }
}

void RemoteVideoArea::wheelEvent(QWheelEvent* event) {
    event->accept();
    if (!viewer_ || !viewer_->controlling())
        return;
    // The scrolled distance in logical pixels, positive downwards.
    const double distance = !event->pixelDelta().isNull() ? -double(event->pixelDelta().y())
                                                          : -event->angleDelta().y() / 120.0 * kNotchPixels;
    // The sign turns back, so that up is positive in the message, and the distance doubles: one
    // notch up is a distance of -20 and adds 40.
    wheelRest_ -= 2 * distance;
    // Only whole units are sent and the fraction waits for the next event. An angle of 8 adds
    // about 2.67: 2 go out and 0.67 stay. Truncation works towards zero, so both directions behave
    // alike and slow scrolling is not lost.
    const double n = std::trunc(wheelRest_);
    if (n == 0)
        return;
    wheelRest_ -= n;
    send({{QStringLiteral("t"), QStringLiteral("wheel")},
          {QStringLiteral("dx"), 0},
          {QStringLiteral("dy"), int(n)}});
}

// Returns whether the key was consumed: false only while not controlling. The held lists change
// before the message goes out, and a repeated press is sent again but listed once, so releaseAll()
// sends one "up" for it.
bool RemoteVideoArea::handleKey(QKeyEvent* event) {
    if (!viewer_ || !viewer_->controlling())
        return false;
    const bool down = event->type() == QEvent::KeyPress;
    // X repeats a held key as release and press pairs: the repeated presses go as downs, the releases
    // between them are not the key coming up.
    if (!down && event->isAutoRepeat())
        return true;
    // Keys named by windowsModeKey go out as virtual keys and skip the scan code path, so one
    // press never produces both messages.
    if (const auto vk = windowsModeKey(event->key())) {
        if (down && !heldVirtualKeys_.contains(*vk))
            heldVirtualKeys_.append(*vk);
        if (!down)
            heldVirtualKeys_.removeAll(*vk);
        send(virtualKey(*vk, down));
        return true;
    }
    // X keycodes are evdev codes plus 8: 38 becomes 30. Values of 8 or less have no evdev
    // counterpart. A key lost at either lookup sends nothing but is still consumed below.
    const int native = int(event->nativeScanCode());
    const auto physical = native > 8 ? physicalKeyOfEvdev(native - 8) : std::nullopt;
    const auto scan = physical ? windowsScanCode(*physical) : std::nullopt;
    if (scan) {
        if (down && !heldScans_.contains(*scan))
            heldScans_.append(*scan);
        if (!down)
            heldScans_.removeAll(*scan);
        send(scanKey(*scan, down));
    }
    return true; // every key stays here while controlling
}

// While controlling, event() has already taken the key, so in normal delivery this passes it on to
// the base class.
void RemoteVideoArea::keyPressEvent(QKeyEvent* event) {
    if (handleKey(event))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

void RemoteVideoArea::keyReleaseEvent(QKeyEvent* event) {
    if (handleKey(event))
        event->accept();
    else
        QWidget::keyReleaseEvent(event);
}

bool RemoteVideoArea::event(QEvent* event) {
    // Tab and the window's shortcuts would be taken before the key reaches the area.
    if (viewer_ && viewer_->controlling()) {
        // Accepting the override tells Qt to deliver the combination as an ordinary key press
        // instead of triggering a shortcut; the press then arrives in the branch below.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        // Handled before QWidget::event, which would use Tab and Shift+Tab to move the focus.
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            handleKey(static_cast<QKeyEvent*>(event));
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void RemoteVideoArea::focusOutEvent(QFocusEvent* event) {
    // Once the focus is gone the key releases go to another widget, and the sharing PC would be
    // left with keys held down.
    releaseAll();
    QWidget::focusOutEvent(event);
}

// Each list is swapped for an empty one before its messages go out, so a second call, for instance
// focus loss after the viewer's hook, sends nothing more. Buttons are released at the last
// position on the picture.
void RemoteVideoArea::releaseAll() {
    const QList<QString> buttons = std::exchange(heldButtons_, {});
    for (const QString& b : buttons)
        send(button("up", b, lastPosition_));
    const QList<ScanCode> scans = std::exchange(heldScans_, {});
    for (const ScanCode& k : scans)
        send(scanKey(k, false));
    const QList<int> keys = std::exchange(heldVirtualKeys_, {});
    for (int vk : keys)
        send(virtualKey(vk, false));
}

// ---- RemoteViewerLayer
// -------------------------------------------------------------------------------------------

RemoteViewerLayer::RemoteViewerLayer(RemoteViewer* viewer, QWidget* child, QWidget* parent)
    : QWidget(parent)
    , viewer_(viewer)
    , child_(child) {
    setObjectName(QStringLiteral("remoteViewerLayer"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    if (viewer)
        connect(viewer, &RemoteViewer::changed, this, &RemoteViewerLayer::refresh);
    refresh();
}

void RemoteViewerLayer::followSession(AppState& state) {
    session_ = &state;
    connect(&state, &AppState::changed, this, &RemoteViewerLayer::refresh);
    refresh();
}

// Searches the current cover, so it is null with no cover and also with the cards, which contain
// no video area.
RemoteVideoArea* RemoteViewerLayer::videoArea() const {
    return cover_ ? cover_->findChild<RemoteVideoArea*>() : nullptr;
}

// Works out the wanted cover from the session and the phase, and rebuilds only if it differs from
// the one shown.
void RemoteViewerLayer::refresh() {
    Cover wanted = Cover::none;
    // A layer that follows no session counts as open; otherwise someone must be signed in and the
    // session unlocked.
    const bool open = !session_ || (session_->me() && !session_->locked);
    if (viewer_ && open) {
        switch (viewer_->phase()) {
        case RemoteViewerPhase::waiting:
            wanted = Cover::waiting;
            break;
        case RemoteViewerPhase::ended:
            wanted = Cover::ended;
            break;
        // Both phases share one cover, so the step from connecting to connected keeps the same
        // screen, its focus and its frame subscription.
        case RemoteViewerPhase::connecting:
        case RemoteViewerPhase::connected:
            wanted = Cover::screen;
            break;
        case RemoteViewerPhase::idle:
        case RemoteViewerPhase::elsewhere:
            break;
        }
    }
    // The same cover stays. Only the waiting card has a refresh callback; the remote screen
    // listens to the viewer directly.
    if (wanted == shown_) {
        if (refreshCard_)
            refreshCard_();
        return;
    }
    // Dropped before the card it refers to is deleted.
    refreshCard_ = nullptr;
    shown_ = wanted;
    delete cover_; // its timers and its hold on the viewer's input go with it
    cover_ = nullptr;
    if (wanted == Cover::none)
        return;
    if (wanted == Cover::screen) {
        cover_ = new RemoteScreen(viewer_, this);
    } else {
        auto* barrier = new InputBarrier(this);
        if (wanted == Cover::waiting) {
            auto* card = new WaitingCard(viewer_, barrier);
            barrier->card = card;
            refreshCard_ = [card = QPointer<QWidget>(card)] {
                if (card)
                    static_cast<WaitingCard*>(card.data())->refresh();
            };
        } else {
            barrier->card = new EndedCard(viewer_, barrier);
        }
        cover_ = barrier;
    }
    // The cover is not part of the layout, which holds only the child, so it is sized here and
    // again in resizeEvent.
    cover_->setGeometry(rect());
    cover_->show();
    cover_->raise();
    if (wanted != Cover::screen) {
        auto* barrier = static_cast<InputBarrier*>(cover_);
        // Needs the card assigned and the barrier sized, both done above. The focus then moves to
        // the card, so typing does not go on reaching the child underneath.
        barrier->place();
        barrier->card->setFocus();
    } else if (auto* area = videoArea()) {
        area->setFocus();
    }
}

void RemoteViewerLayer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (cover_)
        cover_->setGeometry(rect());
}

} // namespace velmora
