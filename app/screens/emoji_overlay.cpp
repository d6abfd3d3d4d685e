/*
 * Places the emoji panel above its button and watches the window and the application while it is
 * open. open() builds a panel, relays its picks and its close request through the owner's
 * callbacks, then installs the filters. Resizes lead to place(), which asks emojiPanelRect() for
 * the card, and presses outside lead to onDismiss. The filter only reports; the panel goes away
 * when the owner calls close() or destroys the overlay.
 */
#include "screens/emoji_overlay.h"

#include "screens/emoji_panel.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

#include <algorithm>

namespace velmora {

namespace {

constexpr int kMaxWidth = 360;
constexpr int kMaxHeight = 420;
constexpr int kMinHeight = 160;
constexpr int kEdge = 8;
constexpr int kAbove = 10;

} // namespace

QRect emojiPanelRect(QSize window, std::optional<QPoint> button) {
    const int w = std::min(window.width() - 2 * kEdge, kMaxWidth);
    int h = std::min(window.height() - 150, kMaxHeight);
    if (!button)
        return QRect(0, 0, w, h);
    const int x = button->x();
    const int y = button->y();
    // With a 400 by 700 window and the button at (300, 600), w is 360 and the right edge would
    // reach 652, past 392, so dx becomes -268 and the card starts at x 32.
    int dx = -kEdge;
    if (x - kEdge + w > window.width() - kEdge)
        dx = -kEdge - ((x - kEdge + w) - (window.width() - kEdge));
    if (x + dx < kEdge)
        dx = kEdge - x;
    // The 18 is kAbove plus kEdge: for y = 300 the height is cut to 282, which puts the top at 300
    // - 10 - 282 = 8.
    h = std::max(std::min(h, y - 18), kMinHeight);
    // The card's lower left corner on the button's upper left corner, moved by (dx, -10).
    return QRect(x + dx, y - kAbove - h, w, h);
}

EmojiOverlay::EmojiOverlay(AppState* state, QWidget* button, QObject* parent)
    : QObject(parent)
    , state_(state)
    , button_(button) {}

EmojiOverlay::~EmojiOverlay() {
    close();
}

void EmojiOverlay::open(const QList<GwStickerPack>& packs) {
    if (panel_ || !button_)
        return;
    window_ = button_->window();
    auto* panel = new EmojiPanel(state_, packs, window_);
    panel->onEmojiPicked = [this](const QString& emoji) {
        if (onEmojiPicked)
            onEmojiPicked(emoji);
    };
    panel->onStickerPicked = [this](const QString& reference) {
        if (onStickerPicked)
            onStickerPicked(reference);
    };
    panel->onClose = [this] {
        if (onDismiss)
            onDismiss();
    };
    panel_ = panel;
    window_->installEventFilter(this);
    qApp->installEventFilter(this);
    place();
    panel->show();
    panel->raise();
}

void EmojiOverlay::close() {
    // The destructor also comes through here, possibly when the application object is already
    // gone.
    if (qApp)
        qApp->removeEventFilter(this);
    if (window_)
        window_->removeEventFilter(this);
    // Later: the close may come from a tap inside the panel, still being handled.
    if (panel_) {
        panel_->hide();
        panel_->deleteLater();
        // Cleared at once, so open() can build a new panel while the old one still waits for its
        // deletion.
        panel_ = nullptr;
    }
}

EmojiPanel* EmojiOverlay::panel() const {
    return panel_;
}

void EmojiOverlay::setPacks(const QList<GwStickerPack>& packs) {
    if (panel_)
        panel_->setGwPacks(packs);
}

void EmojiOverlay::retranslate() {
    if (panel_)
        panel_->retranslate();
}

void EmojiOverlay::place() {
    if (!panel_ || !window_ || !button_)
        return;
    // Not shown while the button is not laid out.
    const bool laidOut = button_->isVisible() && button_->width() > 0;
    panel_->setVisible(laidOut);
    if (!laidOut)
        return;
    const QPoint corner = button_->mapTo(window_, QPoint(0, 0));
    const QRect card = emojiPanelRect(window_->size(), corner);
    const int m = EmojiPanel::kShadowMargin;
    // The widget is larger than the card by the shadow margin on each side, because the panel
    // paints its shadow inside its own bounds.
    panel_->setGeometry(card.adjusted(-m, -m, m, m));
}

bool EmojiOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Resize) {
        place();
        return false;
    }
    // One press can pass this filter more than once, on its way through several receivers. After
    // close() has cleared panel_, the later passes do nothing.
    if (event->type() == QEvent::MouseButtonPress && panel_ && panel_->isVisible()) {
        // By where the press is, not by which widget takes it: a press the panel's labels do not take goes
        // on to the window behind them.
        const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        const bool inPanel = panel_->rect().contains(panel_->mapFromGlobal(global));
        const bool onButton = button_ && button_->rect().contains(button_->mapFromGlobal(global));
        if (!inPanel && !onButton && onDismiss)
            onDismiss();
    }
    return false;
}

} // namespace velmora
