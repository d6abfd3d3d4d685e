#pragma once

// The conversation's message list: one scrolling view that lays its entries out from the newest end
// (offset 0 shows the newest entry against the composer), measures them once per width and style, and
// paints only the entries in view. The jump-to-unread and to-bottom buttons float over it.

#include "clock.h"
#include "linear_animation.h"
#include "list_stickers.h"
#include "long_press.h"
#include "message_list_delegate.h"
#include "message_list_geometry.h"
#include "region_tooltip.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QRegion>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

class QPainter;
class QPushButton;
class QVariantAnimation;

namespace velmora {

class MessageList : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr Millis kToBottomTime{200};
    // A message bubble whose look changes (highlighted or not, recalled, its corners) fades from the look
    // it shows to the new one over this time, linearly.
    static constexpr Millis kBubbleFadeTime{200};

    explicit MessageList(QWidget* parent = nullptr);

    // Entries from the newest (index 0) to the oldest. At the newest end the list follows what arrives
    // there; scrolled away from it, the message read stays where it stands in the view, whatever arrives,
    // leaves or changes at either end (and however the view's size changes).
    // `unbuilt` older entries lie beyond them: they count with an estimated height and are built (through
    // the older builder) when the list reaches them.
    void setEntries(QList<ListEntry> entries, qsizetype unbuilt = 0);
    // The entries built so far, from the newest.
    const QList<ListEntry>& entries() const { return entries_; }
    // Builds up to `count` entries older than the last one built, newest first.
    void setOlderBuilder(std::function<QList<ListEntry>(qsizetype count)> build);
    // Paints what stands behind the entries (a drawn wallpaper), over the background colour. While one is
    // set the view paints again whole when its entries move, instead of moving its pixels: the backdrop
    // stands still behind them. An empty function takes it away.
    void setBackdrop(std::function<void(QPainter&, const QRect&)> backdrop);
    // The older entries not built yet; setUnbuilt tells of more or fewer of them (an older page arrived,
    // or messages there went).
    qsizetype unbuilt() const { return unbuilt_; }
    void setUnbuilt(qsizetype unbuilt);
    // Builds older entries until the message of a seq (or the first one before it) is built.
    void buildTo(qint64 seq) const;
    // One entry inserted at, replaced at or removed from an index of entries(): only that entry is
    // measured, and the reader's place is kept as setEntries keeps it.
    void insertEntry(qsizetype index, ListEntry entry);
    void replaceEntry(qsizetype index, ListEntry entry);
    void removeEntry(qsizetype index);
    // Changes made between these count as one: the reader's place is held from before the first and put
    // back after the last, as setEntries does. They nest.
    void beginChanges();
    void endChanges();
    // How many entries were handed to the list so far, by setEntries and one by one (for tests and
    // benchmarks: the work a change of the conversation made).
    qint64 entriesTaken() const { return entriesTaken_; }
    // How many times the entries were laid out whole (for tests and benchmarks: a change of width or style
    // lays them out again, a change of height alone does not).
    qint64 layOuts() const { return layOuts_; }

    // Distance scrolled from the newest end, up to maxOffset() at the oldest end.
    qreal offset() const;
    qreal maxOffset() const;
    void setOffset(qreal offset);
    // Scrolls to offset 0 in kToBottomTime with an ease-out curve (on the process's scheduler).
    void animateToBottom();
    bool animating() const { return animation_.active(); }

    // The entry index of a message seq, or none when the list does not hold it.
    std::optional<qsizetype> indexOfSeq(qint64 seq) const;
    // The entry of a key (ListEntry::key).
    std::optional<qsizetype> indexOfKey(const QString& key) const;
    // Scrolls the entry into view: alignment 0 puts it at the newest (lower) edge of the viewport, 0.5 in
    // the middle, 1 at the oldest (upper) edge.
    void scrollToIndex(qsizetype index, qreal alignment);
    // The entry's rectangle in viewport coordinates.
    QRectF entryRect(qsizetype index) const;
    // The top of the unread line in viewport coordinates, when an entry carries it.
    std::optional<qreal> unreadLineTop() const;
    // The look the entry's bubble (or picture frame) is painted with now: on its way while it fades, else at
    // rest; none for entries without one.
    std::optional<BubbleLook> shownLook(qsizetype index) const;
    // Messages whose bubble is fading now.
    int fadingBubbles() const { return int(fades_.size()); }
    // The tooltips of the entries' regions (the avatar, a picture, a chip, a link).
    const RegionToolTip& toolTip() const { return toolTip_; }
    // Entries painted by the last paint (for tests and benchmarks): first and last index.
    std::optional<std::pair<qsizetype, qsizetype>> visibleRange() const;
    const HeightCache& heights() const;
    const ListStyle& style() const { return style_; }
    // The stickers' clock, and whether it ticks now (for tests and benchmarks: it stops once no sticker
    // in view moves).
    const ListStickers& stickers() const { return stickers_; }
    bool stickersTicking() const { return stickerTicks_.active(); }
    // The widget hosted over the entry of this key (see MessageListDelegate::hostedWidget), once made: kept
    // while the entry stays of a kind that hosts one, shown over its place while in view, hidden otherwise.
    QWidget* hosted(const QString& key) const;
    // The key of the entry whose hosted widget holds `widget` (or is it); none for anything else.
    std::optional<QString> hostedKeyOf(const QWidget* widget) const;
    // Scrolls the least that shows the whole of a widget inside the viewport (as much as fits).
    void scrollToShow(const QWidget* widget);

    // The floating buttons. `label` empty: no to-bottom button.
    void setUnreadJump(bool shown);
    void setToBottom(bool shown, const QString& label);
    QPushButton* unreadJumpButton() const { return unreadJump_; }
    QPushButton* toBottomButton() const { return toBottom_; }

    // The body (bubble and chips) of an entry in viewport coordinates; empty for pills.
    QRectF bodyRect(qsizetype index) const;
    // The text selected across entries, in reading order (oldest first); pressing and dragging over
    // message texts selects, Ctrl+C copies.
    QString selectedText() const;
    bool hasSelection() const;
    void clearSelection();
    // Selects from one text position to another (for tests): part is the entry's selectable part.
    void select(qint64 fromSeq, int fromPart, int fromIndex, qint64 toSeq, int toPart, int toIndex);

    // The screen that shows the list (not owned; it outlives the list or is cleared first). Without one,
    // letter tiles stand for avatars, pictures are not asked for and presses mean nothing beyond the list.
    void setDelegate(MessageListDelegate* delegate);
    MessageListDelegate* delegate() const { return delegate_; }

    // Also told when a region of an entry is clicked, after the delegate.
    std::function<void(const ListEntry&, const HitRegion&)> onHit;
    // The pointer moved onto the message row of another entry (index), or off every message row (none).
    std::function<void(std::optional<qsizetype>)> onHoverEntry;

signals:
    // The offset, the entries or the size changed.
    void positionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    qreal innerWidth() const;
    // Entries built and not built yet.
    qsizetype count() const { return entries_.size() + unbuilt_; }
    // Builds up to `count` more older entries; false when none came.
    bool buildMore(qsizetype count) const;
    // Measures from the newest end until `upTo` is covered, building entries as needed; true when any
    // height was measured.
    bool measureBuilding(qreal upTo);
    // Measures the entries again (now if the list is shown, else when it is shown or asked for geometry)
    // and repaints; with the entries it held before, starts the fades of the looks that changed.
    void relayout(const QList<ListEntry>* old = nullptr);
    // Measures the entries at the present width and style, places the offset and the scroll bar.
    void layOut();
    // Puts back the held place, bounds the offset and follows with the scroll bar.
    void settle();
    // Around one change of a single entry: the place held before, measured and settled after (a list that
    // must be laid out whole, as when its scroll bar comes or goes, is); `old` starts its fade.
    void beforeEntryChange();
    // The entries in view as a change starts, and after it the repaint of only what it changed there.
    void noteShown();
    void repaintChanged(const QList<ListEntry>& olds);
    // Asks for a repaint of the view (or part of it), noting the region until it is painted: moving the
    // view's pixels moves it along.
    void updateView(const QRegion& region);
    // Moves the view's pixels by dy (the entries moved so), with the repaints asked for and not done yet.
    void moveView(int dy);
    void updateView();
    void afterEntryChange(const ListEntry* old);
    void finishChanges();
    void ensureLaidOut() const;
    // The drawn stickers in view: entry key and viewport rectangle.
    QList<std::pair<QString, QRect>> stickersInView() const;
    // Shown and not minimised.
    bool canTickStickers() const;
    // Ticks the stickers' clock while a sticker in view moves and the window is shown and not minimised.
    void followStickers();
    void stickerTick();
    // A long list is measured from the newest end as far as it is looked at: these measure on to what is
    // in view (and a viewport beyond), or to an entry, and follow with the scroll bar.
    void measureInView() const;
    void measureTo(qsizetype index) const;
    void measured();
    // Notes the reader's place before the entries, the size or the style change, when the list is
    // scrolled away from the newest end; the next layOut puts it back.
    void holdPlace();
    // The entries from the newest end fill more than the viewport at the present width.
    bool overflows() const;
    // The entries that overlap the viewport grown by `margin` at both ends.
    std::optional<std::pair<qsizetype, qsizetype>> rangeWithin(qreal margin) const;
    void syncScrollBar();
    void placeButtons();
    // The entry and region under a viewport point.
    std::optional<std::pair<qsizetype, HitRegion>> hitAt(QPointF pos) const;
    // The geometry of an entry as painted, kept while it is painted again unchanged.
    const EntryGeometry& geometryOf(qsizetype index) const;
    // The kept geometries, emptied when the width, the style or the day changed.
    void refreshGeometries() const;
    // Keeps a geometry laid out to measure the entry, for painting it.
    void keepGeometry(const ListEntry& entry, qreal width, const ListStyle& style,
                      EntryGeometry&& geometry) const;
    // The entry under a viewport point.
    std::optional<qsizetype> entryAt(QPointF pos) const;
    void setHovered(std::optional<qsizetype> index);
    // Hands a secondary press (or a long press) at a viewport point to the delegate.
    void contextMenuAt(QPointF pos, QPoint globalPos);

    // Hosted widgets (message_list_hosted.cpp). host() makes the widget of an entry whose kind hosts one
    // (the first time it is handed over), tells it of a replaced entry, and notes its size in the entry;
    // placeHosted() puts the widgets of the entries in view over their hosted parts and hides the others.
    void host(ListEntry& entry) const;
    void placeHosted();
    // A hosted widget asked for another size: its entry is measured again.
    void hostedResized(QWidget* widget);
    // The hosted widgets' controls follow the list in the focus chain, as the entries are read; done once
    // per turn of the event loop however often it is asked for.
    void queueFocusOrder() const;
    void orderHostedFocus();
    mutable bool focusOrderQueued_ = false;
    struct Hosted {
        QPointer<QWidget> widget;
        size_t revision = 0; // of the entry it was last told of
        Message message;     // the message it was last told of (a poll's or a game's news is no news to
                             // the entry's painting, and so not in its revision)
        int style = -1;      // the style it was last told of
    };
    mutable QHash<QString, Hosted> hosted_; // by entry key

    // A message bubble on its way from one look to another.
    struct BubbleFade {
        BubbleLook from;
        BubbleLook to;
        qint64 start = 0;
        BubbleLook at(qint64 now) const;
        bool done(qint64 now) const { return now - start >= kBubbleFadeTime.count(); }
    };
    // Fades every message in or near the view (or fading already) whose bubble looks otherwise in entries_
    // than in `old`, from the look it shows.
    void startFades(const QList<ListEntry>& old);
    // Repaints the fading bubbles in view and forgets the fades that have ended.
    void fadeFrame();
    // The look of the entry's bubble while it fades, else none.
    std::optional<BubbleLook> fadingLook(const ListEntry& entry) const;

    // A place in the selectable texts: message, selectable part, character. Ordered as read.
    struct TextPoint {
        qint64 seq = 0;
        int part = 0;
        int index = 0;
        auto operator<=>(const TextPoint&) const = default;
    };
    std::optional<TextPoint> textPointAt(QPointF pos) const;
    // The selected characters of each selectable part of an entry.
    EntrySelection selectionOf(const ListEntry& entry, const EntryGeometry& g) const;

    MessageListDelegate* delegate_ = nullptr;
    AvatarPainter avatar_; // the delegate's, for paintEntry
    QList<ListEntry> entries_;
    qsizetype unbuilt_ = 0;
    std::function<QList<ListEntry>(qsizetype)> buildOlder_;
    std::function<void(QPainter&, const QRect&)> backdrop_;
    qint64 entriesTaken_ = 0;
    qint64 layOuts_ = 0;
    int changing_ = 0;             // open beginChanges
    bool changesRelayout_ = false; // a change within them needs the whole list measured
    bool changesMade_ = false;
    QList<ListEntry> changedLooks_; // entries replaced within them, for their fades
    HeightCache heights_;
    ListStyle style_;
    qreal offset_ = 0;
    bool laidOut_ = false; // heights_, offset_ and the scroll bar follow entries_, the width and the style
    // heights_ and offset_ describe entries_ as shown in a viewport laidOutHeight_ high.
    bool settled_ = false;
    qreal laidOutHeight_ = 0;
    // A message in view and where its lower edge stood in the viewport, while a change waits to be laid
    // out.
    struct Place {
        qint64 seq = 0;
        qreal bottom = 0;
    };
    std::optional<Place> place_;
    struct Shown {
        QString key;
        size_t revision = 0;
        qreal top = 0;
        std::optional<EntryGeometry> geometry; // as it was painted, when still kept
    };
    std::vector<Shown> shownBefore_;
    QRegion unpainted_;
    struct Geometries {
        qreal width = -1;
        int style = -1;
        qint64 dayStartMs = 0; // the local day the geometries were made on, [start, end)
        qint64 dayEndMs = 0;
        QHash<QString, std::pair<size_t, EntryGeometry>> byKey; // with the entry's revision
        bool follows(qreal w, const ListStyle& s) const { return w == width && s.id == style; }
    };
    mutable Geometries geometries_;
    bool syncing_ = false;
    std::optional<std::pair<qsizetype, qsizetype>> painted_;
    TimerHandle animation_;
    std::optional<qsizetype> hovered_;
    std::map<qint64, BubbleFade> fades_; // by seq
    RegionToolTip toolTip_{viewport()};
    LinearAnimation fading_;
    ListStickers stickers_;
    TimerHandle stickerTicks_;
    QSet<QString> stickersMoving_; // by entry key, at the last tick
    std::optional<TextPoint> anchor_;
    std::optional<TextPoint> focus_;
    bool pressed_ = false;
    bool dragging_ = false;
    QPointF pressPos_;
    LongPress longPress_;
    QPushButton* unreadJump_;
    QPushButton* toBottom_;
    // What the to-bottom button was set up with last.
    std::optional<std::tuple<bool, QString, QRgb, QRgb, qreal>> toBottomLook_;
};

} // namespace velmora
