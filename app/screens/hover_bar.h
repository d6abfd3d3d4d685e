#pragma once

// The floating bar of quick reactions over the message list: it appears once the pointer has rested on a
// message for a moment, stays while the pointer moves between the message and the bar, and goes shortly
// after the pointer has left both.

#include "clock.h"
#include "drawn_buttons.h"
#include "models.h"
#include "screens/region_tooltip.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

namespace velmora {

class MessageList;

// Estimated width of the bar: six emoji (none on a sticker) and the reply button with its divider (none
// without a reply action).
qreal quickBarWidth(bool showEmoji, bool reply);

// Where the bar goes against a message's body: under it or over it, and the horizontal shift that keeps
// the bar 8 pixels inside the overlay.
struct QuickBarPlacement {
    bool below = true;
    qreal shift = 0;
    bool operator==(const QuickBarPlacement&) const = default;
};

// `body` in the overlay's coordinates; an empty body or overlay goes below without a shift.
QuickBarPlacement placeQuickBar(const QRectF& body, const QSizeF& overlay, bool mine, qreal barWidth);

// The bar's rectangle: its corner on the row's outer side 2 pixels under the body's bottom corner (below)
// or over its top corner (above), then shifted.
QRectF quickBarRect(const QRectF& body, const QuickBarPlacement& placement, bool mine, const QSizeF& bar);

// The bar's content: a reply button and a divider, then the six quick reactions. Each part reports
// choosing through its callback; the bar reports the pointer coming and going.
class QuickReactions : public QWidget, public DrawnButtons {
    Q_OBJECT
public:
    static constexpr int kHeight = 36;
    static constexpr int kShadow = 3; // room around the box for its shadow
    static constexpr Millis kFadeTime{220};

    QuickReactions(bool showEmoji, bool reply, QWidget* parent = nullptr);
    bool showsEmoji() const { return showEmoji_; }
    bool hasReply() const { return reply_; }
    // The box without its shadow, in this widget's coordinates.
    QRectF box() const;
    // The reply button (when there is one) and the emoji cells, left to right.
    QRectF replyRect() const;
    QRectF emojiRect(int index) const;
    // The emoji or the reply button at a point: the emoji's index, -1 for reply, none elsewhere.
    std::optional<int> partAt(QPointF pos) const;
    // Acts as a click on a part: the emoji's index, -1 for reply.
    void choose(int part);
    // Opacity of the fade-in, 0 to 1.
    qreal fade() const { return fade_; }
    // The buttons' tooltips.
    const RegionToolTip& toolTip() const { return toolTip_; }

    std::function<void(QString)> onReact;
    std::function<void()> onReply;
    std::function<void()> onEnter;
    std::function<void()> onLeave;

    // The parts as buttons to assistive technology, reply first.
    int drawnButtonCount() const override;
    QString drawnButtonName(int index) const override;
    QRect drawnButtonRect(int index) const override;
    void pressDrawnButton(int index) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void setHovered(std::optional<int> part);
    // The part a button index stands for: -1 for reply, else the emoji's index.
    int partOfButton(int index) const;

    bool showEmoji_;
    bool reply_;
    std::optional<int> hovered_;
    qreal fade_ = 0;
    qint64 shownAt_ = 0;
    TimerHandle fading_;
    RegionToolTip toolTip_{this};
};

// Watches the pointer over a message list and keeps the quick bar of the message under it. One per list,
// owned by the list.
class HoverBar : public QObject {
    Q_OBJECT
public:
    static constexpr Millis kShowDelay{400};
    static constexpr Millis kHideDelay{120};

    HoverBar(MessageList* list, std::function<void(const Message&)> onReply,
             std::function<void(const Message&, const QString&)> onReact);
    ~HoverBar() override;

    // The list's report: the pointer is on the message row of this entry, or on none.
    void hoverEntry(std::optional<qsizetype> index);
    // The bar being shown (also while its message is scrolled out of view), else nullptr.
    QuickReactions* bar() const { return bar_; }
    // The seq of the message whose bar is shown.
    std::optional<qint64> barSeq() const { return barSeq_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row {
        bool hovering = false;
        TimerHandle show;
        TimerHandle hide;
    };
    std::optional<Message> messageOf(qint64 seq) const;
    static bool canReact(const Message& message);
    void enter(qint64 seq);
    void leave(qint64 seq);
    void showBar(qint64 seq);
    void hideBar();
    void place();
    void forget(qint64 seq);

    MessageList* list_;
    QWidget* viewport_;
    std::function<void(const Message&)> onReply_;
    std::function<void(const Message&, const QString&)> onReact_;
    std::function<void(std::optional<qsizetype>)> before_; // the list's earlier hover listener
    std::map<qint64, Row> rows_;
    std::optional<qint64> rowSeq_; // the row the list reports under the pointer
    std::optional<qint64> barSeq_;
    bool onBar_ = false; // the pointer is on the bar
    QPointer<QuickReactions> bar_;
};

} // namespace velmora
