/*
 * Shows a pending remote control request on top of the wrapped content and passes the user's
 * answer to the host. RemoteRequestLayer looks again whenever the host or the followed session
 * reports a change, and creates or deletes a Barrier with a RequestCard on it; the two exist
 * together or not at all. The card runs its own countdown and calls accept or reject on
 * RemoteHost, but does not close itself. It goes when the host has no request any more or the
 * session stops allowing it.
 */
#include "remote_prompt.h"

#include "app_icons.h"
#include "app_state.h"
#include "app_theme.h"
#include "clock.h"
#include "l10n.h"
#include "remote/remote_host.h"
#include "screens/screen_kit.h"
#include "spawn.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

const AppIconData kMonitorIcon{
    {QStringLiteral("M5 4h14a2 2 0 012 2v9a2 2 0 01-2 2H5a2 2 0 01-2-2V6a2 2 0 012-2z"),
     QStringLiteral("M8 21h8"), QStringLiteral("M12 17v4")},
    {}};

constexpr int kCardMaxWidth = 400;

// Darkens what lies under it and takes every click, so nothing beneath can be reached while a request is
// shown; a click on it closes nothing.
class Barrier final : public QWidget {
public:
    explicit Barrier(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("remoteRequestBarrier"));
        // Qt offers a mouse event that a widget ignores to its parent. Clicks the card does not
        // use end at the barrier, and this attribute with the handlers below keeps them from going
        // further up.
        setAttribute(Qt::WA_NoMousePropagation);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, int(std::lround(0.54 * 255))));
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
    void wheelEvent(QWheelEvent* event) override { event->accept(); }
};

} // namespace

// With 59,999 ms left this gives 59, and a time already past gives 0. Clamping is done in 64 bits,
// so a far-off expiry cannot overflow the int.
int remoteCountdownSeconds(const QDateTime& expiresAt, qint64 nowMs) {
    const qint64 left = (expiresAt.toMSecsSinceEpoch() - nowMs) / 1000; // truncated toward zero
    return int(std::clamp<qint64>(left, 0, 999));
}

// The card of one request: its own countdown and its busy mark live as long as the request has this id.
class RequestCard final : public QWidget {
public:
    RequestCard(RemoteHost* host, const RemoteSession& request, QWidget* parent)
        : QWidget(parent)
        , host_(host)
        , request_(request) {
        setObjectName(QStringLiteral("remoteRequestCard"));
        // The card draws its own rounded background in paintEvent, so the style sheet background
        // stays off.
        setAttribute(Qt::WA_StyledBackground, false);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 22, 24, 18);
        layout->setSpacing(10);

        auto* head = new QHBoxLayout;
        head->setSpacing(10);
        icon_ = new AppIcon(kMonitorIcon, 22.0, std::nullopt, this);
        head->addWidget(icon_, 0, Qt::AlignVCenter);
        title_ = makeText(this, QStringLiteral("remoteRequestTitle"), 18);
        setRoleFont(title_, TextRole::titleMedium);
        head->addWidget(title_, 1);
        layout->addLayout(head);

        // The requester's name stands out: the body in semi-bold.
        body_ = makeText(this, QStringLiteral("remoteRequestBody"), 14);
        setTextFont(body_, themeOf(this).text(TextRole::bodyMedium).size, QFont::DemiBold);
        layout->addWidget(body_);
        detail_ = smallText(this, QStringLiteral("remoteRequestDetail"));
        layout->addWidget(detail_);
        countdown_ = smallText(this, QStringLiteral("remoteRequestCountdown"));
        layout->addWidget(countdown_);

        auto* actions = new QHBoxLayout;
        actions->setSpacing(8);
        actions->addStretch(1);
        decline_ = new QPushButton(this);
        decline_->setObjectName(QStringLiteral("remoteDecline"));
        decline_->setAutoDefault(false);
        // Outlined as the program's other outlined buttons.
        followTheme(decline_, [](const AppTheme& t) {
            const ColorScheme& c = t.scheme;
            QColor hover = c.primary;
            hover.setAlphaF(0.08);
            QColor disabled = c.onSurface;
            disabled.setAlphaF(0.38);
            QColor disabledBorder = c.onSurface;
            disabledBorder.setAlphaF(0.12);
            return QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                                  " border-radius: 14px; padding: 7px 16px; }"
                                  "QPushButton:hover { background: %3; }"
                                  "QPushButton:disabled { color: %4; border-color: %5; }")
                .arg(c.primary.name(), c.outline.name(), hover.name(QColor::HexArgb),
                     disabled.name(QColor::HexArgb), disabledBorder.name(QColor::HexArgb));
        });
        allow_ = filledButton(this, QStringLiteral("remoteAllow"));
        // The labels follow the text size as the card's texts do.
        for (QPushButton* button : {decline_, allow_})
            setTextFont(button, 14, QFont::Medium);
        actions->addWidget(decline_);
        actions->addWidget(allow_);
        layout->addSpacing(6);
        layout->addLayout(actions);

        connect(decline_, &QPushButton::clicked, this, [this] { answer(false); });
        connect(allow_, &QPushButton::clicked, this, [this] { answer(true); });
        // Ticks once a second to renew the countdown. The direct refresh() after it is needed
        // because the labels and buttons have no text until it runs.
        ticker_ = Scheduler::current().periodic(Millis(1000), [this] { refresh(); });
        refresh();
    }

    const QString& requestId() const { return request_.id; }
    bool busy() const { return busy_; }

    void setRequest(const RemoteSession& request) {
        request_ = request;
        refresh();
    }

    // Sets everything that can change: texts, countdown, icon colour and button state. It can be
    // called at any time, and the ticker, a new request, a language or palette change and the busy
    // mark all use it.
    void refresh() {
        const AppLocalizations& texts = L10n::current();
        title_->setText(texts.remoteRequestTitle());
        body_->setText(texts.remoteRequestBody(request_.requesterName));
        detail_->setText(texts.remoteRequestDetail());
        // A request without an expiry shows no countdown. Reaching zero changes only the text;
        // taking the card away is left to the layer.
        if (request_.expiresAt) {
            countdown_->setText(texts.remoteRequestCountdown(
                remoteCountdownSeconds(*request_.expiresAt, Clock::current().nowMs())));
            countdown_->show();
        } else {
            countdown_->hide();
        }
        decline_->setText(texts.remoteDecline());
        allow_->setText(texts.remoteAllow());
        icon_->setColor(themeOf(this).scheme.primary);
        decline_->setEnabled(!busy_);
        allow_->setEnabled(!busy_);
        setAccessibleName(texts.remoteRequestTitle());
    }

    QSize sizeHint() const override {
        const int width = kCardMaxWidth;
        return {width, layout()->hasHeightForWidth() ? layout()->heightForWidth(width)
                                                     : QWidget::sizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 16, 16);
        p.fillPath(path, themeOf(this).scheme.surfaceContainerHigh);
    }
    bool event(QEvent* e) override {
        // Texts and the icon colour are set by hand, so they must be read again here. The event
        // still goes on to QWidget for its normal handling.
        if (e->type() == QEvent::LanguageChange || e->type() == QEvent::PaletteChange)
            refresh();
        return QWidget::event(e);
    }

private:
    // Lets one answer run at a time. The mark is set before run() starts, so an answer that
    // finishes at once still leaves it cleared at the end.
    void answer(bool allow) {
        if (busy_ || !host_)
            return;
        busy_ = true;
        refresh();
        spawn(run(allow));
    }
    QCoro::Task<> run(bool allow) {
        // While the answer is awaited the host may report a change and the layer may delete this
        // card. The guarded pointer turns null then, and the coroutine has to leave before
        // touching a member.
        QPointer<RequestCard> self(this);
        QPointer<RemoteHost> host = host_;
        if (allow)
            co_await host->accept();
        else
            co_await host->reject();
        if (!self)
            co_return;
        // The card is still there, so the buttons are enabled again and the user can answer once
        // more.
        busy_ = false;
        refresh();
    }

    QPointer<RemoteHost> host_;
    RemoteSession request_;
    TimerHandle ticker_;
    bool busy_ = false;
    AppIcon* icon_;
    QLabel* title_;
    QLabel* body_;
    QLabel* detail_;
    QLabel* countdown_;
    QPushButton* decline_;
    QPushButton* allow_;
};

// The child fills the layout, while the barrier is kept out of it and placed by hand so that it
// can lie on top. The closing refresh() picks up a request that was already waiting.
RemoteRequestLayer::RemoteRequestLayer(RemoteHost* host, QWidget* child, QWidget* parent)
    : QWidget(parent)
    , host_(host)
    , child_(child) {
    setObjectName(QStringLiteral("remoteRequestLayer"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    if (host)
        connect(host, &RemoteHost::changed, this, &RemoteRequestLayer::refresh);
    refresh();
}

// Until this is called the layer shows requests whatever the session's state; afterwards only
// while a user is signed in and the session is not locked.
void RemoteRequestLayer::followSession(AppState& state) {
    session_ = &state;
    connect(&state, &AppState::changed, this, &RemoteRequestLayer::refresh);
    refresh();
}

QWidget* RemoteRequestLayer::barrier() const {
    return barrier_;
}

void RemoteRequestLayer::refresh() {
    const bool open = !session_ || (session_->me() && !session_->locked);
    const auto request = host_ && open ? host_->request() : std::nullopt;
    if (!request) {
        delete barrier_; // the card and its ticker go with it
        barrier_ = nullptr;
        card_ = nullptr;
        return;
    }
    // The same request is updated in place, which keeps its busy mark and ticker. Another id gets
    // a new card, so a busy mark from the previous request cannot disable its buttons.
    if (card_ && card_->requestId() == request->id) {
        card_->setRequest(*request);
        return;
    }
    // Deleting the old barrier also deletes the card on it, as the card is its child; deleting a
    // null pointer does nothing.
    delete barrier_;
    barrier_ = new Barrier(this);
    card_ = new RequestCard(host_, *request, barrier_);
    barrier_->setGeometry(rect());
    barrier_->show();
    barrier_->raise();
    // Called directly to place the new card, as no resize happens now; the null event skips the
    // base class handler.
    resizeEvent(nullptr);
    card_->show();
    // The barrier stops only the mouse, so the keyboard focus is taken from the content beneath as
    // well.
    card_->setFocus();
}

void RemoteRequestLayer::resizeEvent(QResizeEvent* event) {
    if (event)
        QWidget::resizeEvent(event);
    if (!barrier_)
        return;
    barrier_->setGeometry(rect());
    // Leaves 16 pixels on each side when space is short: a layer 360 wide gives a card of 328, one
    // 1000 wide gives 400 centred at x 300. Below 32 the width stays at 0.
    const int width = std::min(kCardMaxWidth, std::max(0, this->width() - 32));
    // heightForWidth gives -1 when the layout's height does not depend on its width; the size hint
    // is used then.
    const int height = card_->layout()->heightForWidth(width) > 0 ? card_->layout()->heightForWidth(width)
                                                                  : card_->sizeHint().height();
    card_->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

} // namespace velmora
