#include "message_list.h"

#include "app_icons.h"
#include "app_theme.h"
#include "l10n.h"
#include "screens/entry_bubble.h"
#include "screens/screen_kit.h"
#include "screens/sticker_view.h"

#include <QClipboard>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace velmora {

namespace {

constexpr Millis kAnimationFrame{16};
// Closer than this to the newest end, the list follows arrivals there instead of holding the reader's place.
constexpr qreal kFollowSlack = 1;
// A look change this far beyond the viewport (in viewport heights) still fades: a short scroll brings it in
// while it runs. Further out it is shown at rest when it comes into view.
constexpr qreal kFadeMargin = 1;
// Lists up to this long are measured whole when laid out; longer ones from the newest end, as far as they
// are looked at (and this many viewports beyond).
constexpr qsizetype kMeasuredWhole = 2000;
constexpr qreal kMeasuredAhead = 2;
// Entries not built yet are asked for this many at a time.
constexpr qsizetype kBuiltAtOnce = 100;
// Geometries of painted entries kept for the next paints (about a few viewports of entries).
constexpr qsizetype kGeometriesKept = 200;

// The index of a message seq in a list of entries. Layouts follow the pending entries, newest first, so
// their seqs fall with the index.
std::optional<qsizetype> indexOfSeqIn(const QList<ListEntry>& entries, qint64 seq) {
    const auto first =
        std::find_if(entries.begin(), entries.end(), [](const ListEntry& e) { return e.layout; });
    const auto found = std::lower_bound(
        first, entries.end(), seq, [](const ListEntry& e, qint64 s) { return e.layout->message.seq > s; });
    if (found == entries.end() || found->layout->message.seq != seq)
        return std::nullopt;
    return qsizetype(found - entries.begin());
}

} // namespace

MessageList::MessageList(QWidget* parent)
    : QAbstractScrollArea(parent)
    , unreadJump_(new QPushButton(this))
    , toBottom_(new QPushButton(this)) {
    setObjectName(QStringLiteral("messageList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setMouseTracking(true);
    // The view fills its background (the message area's colour) itself: an opaque view moves its pixels
    // when entries arrive instead of painting everything again.
    viewport()->setBackgroundRole(QPalette::Window);
    viewport()->setAutoFillBackground(true);
    heights_.laidOut = [this](const ListEntry& entry, qreal width, const ListStyle& style,
                              EntryGeometry&& geometry) {
        keepGeometry(entry, width, style, std::move(geometry));
    };
    // A change of height alone (a row below the list coming or going) moves the pixels shown instead of
    // painting them all again: the list and its view keep their pixels when resized.
    setAttribute(Qt::WA_StaticContents);
    viewport()->setAttribute(Qt::WA_StaticContents);
    setAutoFillBackground(false);
    style_ = ListStyle::of(this);

    unreadJump_->setObjectName(QStringLiteral("jumpToUnread"));
    unreadJump_->setCursor(Qt::PointingHandCursor);
    unreadJump_->hide();
    connect(unreadJump_, &QPushButton::clicked, this, [this] {
        if (delegate_)
            delegate_->revealUnread();
    });
    toBottom_->setObjectName(QStringLiteral("toBottom"));
    toBottom_->setCursor(Qt::PointingHandCursor);
    toBottom_->hide();
    connect(toBottom_, &QPushButton::clicked, this, &MessageList::animateToBottom);
    // Held still, the primary button does what the secondary one does; its release then is no click.
    longPress_.onLongPress = [this](QPointF pos, QPoint globalPos) {
        pressed_ = dragging_ = false;
        QToolTip::hideText();
        contextMenuAt(pos, globalPos);
    };
    // Hosted widgets follow their entries wherever the entries move.
    connect(this, &MessageList::positionChanged, this, &MessageList::placeHosted);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (syncing_)
            return;
        animation_.cancel();
        offset_ = verticalScrollBar()->maximum() - value;
        updateView();
        emit positionChanged();
    });
}

void MessageList::setDelegate(MessageListDelegate* delegate) {
    delegate_ = delegate;
    avatar_ = {};
    if (delegate_)
        avatar_ = [delegate](QPainter& painter, QPointF topLeft, qreal size, const ListEntry& entry) {
            delegate->paintAvatar(painter, topLeft, size, entry);
        };
    updateView();
}

qreal MessageList::innerWidth() const {
    return std::max<qreal>(0, viewport()->width() - 2 * kListSideSpace);
}

qreal MessageList::maxOffset() const {
    ensureLaidOut();
    return std::max<qreal>(0, heights_.total() + 2 * kListEndSpace - viewport()->height());
}

qreal MessageList::offset() const {
    ensureLaidOut();
    return offset_;
}

const HeightCache& MessageList::heights() const {
    ensureLaidOut();
    return heights_;
}

void MessageList::setEntries(QList<ListEntry> entries, qsizetype unbuilt) {
    holdPlace();
    settled_ = false; // heights_ belong to the entries going
    entriesTaken_ += entries.size();
    for (ListEntry& entry : entries)
        host(entry);
    std::swap(entries_, entries);
    unbuilt_ = unbuilt;
    // Handed over whole after a change of language or settings too: what the entries show is laid out anew.
    geometries_.byKey.clear();
    relayout(&entries);
}

void MessageList::setOlderBuilder(std::function<QList<ListEntry>(qsizetype count)> build) {
    buildOlder_ = std::move(build);
}

void MessageList::setUnbuilt(qsizetype unbuilt) {
    if (unbuilt == unbuilt_)
        return;
    holdPlace();
    unbuilt_ = unbuilt;
    // Only the estimated tail beyond the entries built changes.
    if (laidOut_ && settled_ && heights_.follows(innerWidth(), style_))
        heights_.resize(count());
    afterEntryChange(nullptr);
}

bool MessageList::buildMore(qsizetype count) const {
    if (unbuilt_ == 0 || !buildOlder_)
        return false;
    auto* self = const_cast<MessageList*>(this);
    const qsizetype asked = std::min(count, unbuilt_);
    QList<ListEntry> older = buildOlder_(asked);
    for (ListEntry& entry : older)
        host(entry);
    const qsizetype built = older.size();
    self->entriesTaken_ += built;
    self->unbuilt_ -= built;
    self->entries_.append(std::move(older));
    if (built < asked && unbuilt_ > 0) {
        // Fewer were left than counted: nothing remains beyond them.
        self->unbuilt_ = 0;
        if (heights_.count() > this->count())
            self->heights_.resize(this->count());
    }
    return built > 0;
}

void MessageList::buildTo(qint64 seq) const {
    while (unbuilt_ > 0) {
        const auto oldest = std::find_if(entries_.rbegin(), entries_.rend(),
                                         [](const ListEntry& e) { return bool(e.layout); });
        if (oldest != entries_.rend() && oldest->layout->message.seq <= seq)
            return;
        if (!buildMore(kBuiltAtOnce))
            return;
    }
}

bool MessageList::measureBuilding(qreal upTo) {
    bool measured = heights_.measureUpTo(entries_, upTo, innerWidth(), style_);
    while (unbuilt_ > 0 && heights_.exact() >= entries_.size() && heights_.startOf(heights_.exact()) < upTo &&
           buildMore(kBuiltAtOnce))
        measured = heights_.measureUpTo(entries_, upTo, innerWidth(), style_) || measured;
    return measured;
}

void MessageList::beforeEntryChange() {
    if (!changesMade_)
        noteShown();
    holdPlace();
    ++entriesTaken_;
}

void MessageList::noteShown() {
    shownBefore_.clear();
    if (!laidOut_ || !settled_)
        return;
    const qreal from = offset_ - kListEndSpace;
    const auto range = heights_.range(from, from + viewport()->height());
    if (!range)
        return;
    for (qsizetype i = range->first; i <= range->second && i < entries_.size(); ++i) {
        const ListEntry& entry = entries_[i];
        const QString key = entry.key();
        const size_t revision = entry.revision();
        std::optional<EntryGeometry> geometry;
        if (const auto kept = geometries_.byKey.constFind(key);
            kept != geometries_.byKey.constEnd() && kept->first == revision)
            geometry = kept->second;
        shownBefore_.push_back({key, revision, entryRect(i).top(), std::move(geometry)});
    }
}

namespace {

// Whether two looks of one message differ only in what shows beside its bubble: its time (the run ends
// elsewhere once a newcomer of the same sender joins it) and the count of those who have not read it.
bool onlyTimeOrCountChanged(const ListEntry& before, const ListEntry& now) {
    if (!before.layout || !now.layout)
        return false;
    ListEntry same = before;
    same.layout->endsRun = now.layout->endsRun;
    same.unreadCount = now.unreadCount;
    return same.revision() == now.revision();
}

// The parts that one geometry has and the other has not, in the entry's own coordinates, with two pixels
// around each for antialiased edges and rounding.
QRegion changedParts(const EntryGeometry& a, const EntryGeometry& b) {
    const auto same = [](const PartRect& x, const PartRect& y) {
        return x.part == y.part && x.rect == y.rect && x.text == y.text && x.detail == y.detail &&
               x.tone == y.tone && x.wrapWidth == y.wrapWidth;
    };
    QRegion changed;
    for (const auto& [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        for (const PartRect& part : from->parts) {
            if (std::none_of(to->parts.begin(), to->parts.end(),
                             [&](const PartRect& other) { return same(part, other); }))
                changed += part.rect.adjusted(-2, -2, 2, 2).toAlignedRect();
        }
    }
    return changed;
}

} // namespace

void MessageList::repaintChanged(const QList<ListEntry>& olds) {
    const std::vector<Shown> before = std::exchange(shownBefore_, {});
    const auto range = visibleRange();
    if (before.empty() || !range) {
        updateView();
        return;
    }
    // The entries shown before and unchanged: when they all moved by the same whole number of pixels,
    // their pixels are moved and only the rest of the view is painted again.
    QHash<QString, const Shown*> old;
    for (const Shown& shown : before)
        old.insert(shown.key, &shown);
    std::optional<qreal> shift;
    QRegion kept;
    // Entries whose time or unread count changed (the one before a newcomer of the same sender, those
    // just read): of them only the parts that differ are painted again.
    std::vector<std::pair<qsizetype, const Shown*>> retimed;
    for (qsizetype i = range->first; i <= range->second; ++i) {
        const auto found = old.constFind(entries_[i].key());
        if (found == old.constEnd())
            continue;
        if ((*found)->revision != entries_[i].revision()) {
            const auto was =
                entries_[i].layout ? indexOfSeqIn(olds, entries_[i].layout->message.seq) : std::nullopt;
            if ((*found)->geometry && was && onlyTimeOrCountChanged(olds[*was], entries_[i]))
                retimed.push_back({i, *found});
            continue;
        }
        const QRectF rect = entryRect(i);
        const qreal dy = rect.top() - (*found)->top;
        if ((shift && *shift != dy) || dy != std::round(dy)) {
            updateView();
            return;
        }
        shift = dy;
        kept += QRect(QPoint(0, int(std::ceil(rect.top()))),
                      QPoint(viewport()->width() - 1, int(std::floor(rect.bottom())) - 1));
    }
    if (!shift) {
        updateView();
        return;
    }
    for (const auto& [i, shown] : retimed) {
        const QRectF rect = entryRect(i);
        const EntryGeometry& now = geometryOf(i);
        if (rect.top() - shown->top != *shift || now.height != shown->geometry->height)
            continue;
        const QRect rows(QPoint(0, int(std::ceil(rect.top()))),
                         QPoint(viewport()->width() - 1, int(std::floor(rect.bottom())) - 1));
        kept += QRegion(rows) - changedParts(*shown->geometry, now).translated(rect.topLeft().toPoint());
    }
    // Moving the pixels asks again for what was pending; the rest is what changed.
    moveView(int(*shift));
    updateView(QRegion(viewport()->rect()) - kept);
}

void MessageList::moveView(int dy) {
    if (dy == 0)
        return;
    if (backdrop_) {
        updateView();
        return;
    }
    // Regions asked for before and not painted yet lie where their entries were.
    viewport()->scroll(0, dy);
    unpainted_.translate(0, dy);
    updateView(unpainted_);
}

void MessageList::afterEntryChange(const ListEntry* old) {
    // Only a list measured at its present width and with its scroll bar settled follows one entry; any
    // other is measured whole (from its cache).
    const bool scrollBarSettled =
        verticalScrollBarPolicy() != Qt::ScrollBarAsNeeded || verticalScrollBar()->isVisibleTo(this);
    if (!laidOut_ || !settled_ || !scrollBarSettled || !heights_.follows(innerWidth(), style_) ||
        heights_.count() != count())
        changesRelayout_ = true;
    if (old)
        changedLooks_.append(*old);
    changesMade_ = true;
    if (changing_ == 0)
        finishChanges();
}

void MessageList::beginChanges() {
    ++changing_;
}

void MessageList::endChanges() {
    if (--changing_ == 0 && changesMade_)
        finishChanges();
}

void MessageList::finishChanges() {
    changesMade_ = false;
    QList<ListEntry> olds = std::exchange(changedLooks_, {});
    // Fades compare by seq, newest first, as the entries run.
    std::stable_sort(olds.begin(), olds.end(), [](const ListEntry& a, const ListEntry& b) {
        return bool(a.layout) < bool(b.layout) ||
               (a.layout && b.layout && a.layout->message.seq > b.layout->message.seq);
    });
    if (std::exchange(changesRelayout_, false)) {
        shownBefore_.clear();
        relayout(&olds);
        return;
    }
    settle();
    if (!olds.isEmpty())
        startFades(olds);
    repaintChanged(olds);
    emit positionChanged();
}

void MessageList::insertEntry(qsizetype index, ListEntry entry) {
    host(entry);
    beforeEntryChange();
    entries_.insert(index, std::move(entry));
    if (hovered_ && *hovered_ >= index)
        ++*hovered_;
    if (laidOut_ && settled_ && heights_.follows(innerWidth(), style_) && heights_.count() + 1 == count())
        heights_.insert(index, entries_[index], innerWidth(), style_);
    afterEntryChange(nullptr);
}

void MessageList::replaceEntry(qsizetype index, ListEntry entry) {
    host(entry);
    beforeEntryChange();
    ListEntry old = std::exchange(entries_[index], std::move(entry));
    if (laidOut_ && settled_ && heights_.follows(innerWidth(), style_) && heights_.count() == count())
        heights_.replace(index, old, entries_[index], innerWidth(), style_);
    afterEntryChange(&old);
}

void MessageList::removeEntry(qsizetype index) {
    beforeEntryChange();
    const ListEntry old = entries_.takeAt(index);
    if (hovered_ && *hovered_ == index)
        hovered_.reset();
    else if (hovered_ && *hovered_ > index)
        --*hovered_;
    if (laidOut_ && settled_ && heights_.follows(innerWidth(), style_) && heights_.count() == count() + 1)
        heights_.remove(index, old);
    afterEntryChange(nullptr);
}

void MessageList::holdPlace() {
    // At the newest end nothing is held: the list follows the newest entry.
    if (!settled_ || place_ || offset_ < kFollowSlack)
        return;
    const qreal from = offset_ - kListEndSpace;
    const auto range = heights_.range(from, from + laidOutHeight_);
    if (!range)
        return;
    // The oldest message in view holds the place by its lower edge, where its row is: a day heading or the
    // unread line above it may come and go as pages arrive. Pending sends give way to their messages, so
    // they hold no place.
    for (qsizetype i = std::min(range->second, entries_.size() - 1); i >= range->first; --i) {
        if (entries_[i].layout) {
            place_ = Place{entries_[i].layout->message.seq, laidOutHeight_ + from - heights_.startOf(i)};
            return;
        }
    }
}

BubbleLook MessageList::BubbleFade::at(qint64 now) const {
    return mixLooks(from, to, qreal(now - start) / qreal(kBubbleFadeTime.count()));
}

void MessageList::startFades(const QList<ListEntry>& old) {
    const qint64 now = Clock::current().nowMs();
    // Only the entries in view (or nearly) and those fading now are compared: a change further out is
    // shown at rest when it is scrolled in. A list not laid out yet is not shown, so nothing starts there.
    std::vector<qsizetype> candidates;
    if (laidOut_) {
        if (const auto range = rangeWithin(kFadeMargin * viewport()->height())) {
            for (qsizetype i = range->first; i <= range->second; ++i)
                candidates.push_back(i);
        }
    }
    for (const auto& [seq, fade] : fades_) {
        if (fade.done(now))
            continue;
        if (const auto index = indexOfSeq(seq))
            candidates.push_back(*index);
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    std::map<qint64, BubbleFade> fades;
    bool started = false;
    for (const qsizetype index : candidates) {
        const ListEntry& entry = entries_[index];
        if (!entry.layout)
            continue;
        const qint64 seq = entry.layout->message.seq;
        std::optional<BubbleLook> shown, target;
        const auto running = fades_.find(seq);
        if (running != fades_.end() && !running->second.done(now)) {
            shown = running->second.at(now);
            target = running->second.to;
        } else if (const auto before = indexOfSeqIn(old, seq)) {
            shown = target = bubbleLook(old[*before], style_);
        }
        const auto look = bubbleLook(entry, style_);
        if (!look || !target)
            continue;
        if (*look != *target) {
            fades.emplace(seq, BubbleFade{*shown, *look, now});
            started = true;
        } else if (running != fades_.end() && !running->second.done(now)) {
            fades.emplace(seq, running->second);
        }
    }
    fades_ = std::move(fades);
    if (fades_.empty()) {
        fading_.stop();
        return;
    }
    if (!started)
        return;
    qint64 end = now;
    for (const auto& [seq, fade] : fades_)
        end = std::max(end, fade.start + kBubbleFadeTime.count());
    fading_.start(Millis(end - now), [this](qreal) { fadeFrame(); });
}

void MessageList::fadeFrame() {
    const qint64 now = Clock::current().nowMs();
    const auto range = visibleRange();
    for (auto it = fades_.begin(); it != fades_.end();) {
        const auto index = indexOfSeq(it->first);
        if (index && range && *index >= range->first && *index <= range->second) {
            // Only the bubble and its border change.
            const EntryGeometry g = layoutEntry(entries_[*index], innerWidth(), style_);
            updateView(
                g.frame.translated(entryRect(*index).topLeft()).adjusted(-2, -2, 2, 2).toAlignedRect());
        }
        it = it->second.done(now) ? fades_.erase(it) : std::next(it);
    }
}

std::optional<BubbleLook> MessageList::fadingLook(const ListEntry& entry) const {
    if (!entry.layout)
        return std::nullopt;
    const auto fade = fades_.find(entry.layout->message.seq);
    if (fade == fades_.end())
        return std::nullopt;
    return fade->second.at(Clock::current().nowMs());
}

std::optional<BubbleLook> MessageList::shownLook(qsizetype index) const {
    const ListEntry& entry = entries_[index];
    if (const auto look = fadingLook(entry))
        return look;
    return bubbleLook(entry, style_);
}

void MessageList::relayout(const QList<ListEntry>* old) {
    holdPlace();
    laidOut_ = false;
    settled_ = false;
    // Until the list is shown its width is a guess (a new list is far narrower than it will be): measuring
    // waits for the width it is shown with, unless something asks for its geometry before that.
    if (isVisible())
        layOut();
    if (old)
        startFades(*old);
    updateView();
    emit positionChanged();
}

bool MessageList::overflows() const {
    const qreal room = viewport()->height() - 2 * kListEndSpace;
    qreal sum = 0;
    for (const ListEntry& entry : entries_) {
        sum += layoutEntry(entry, innerWidth(), style_).height;
        if (sum > room)
            return true;
    }
    return unbuilt_ > 0;
}

void MessageList::ensureLaidOut() const {
    // Measuring on demand changes no state that callers see other than through these answers.
    if (!laidOut_)
        const_cast<MessageList*>(this)->layOut();
}

void MessageList::layOut() {
    ++layOuts_;
    laidOut_ = true;
    settled_ = false;
    // The scroll bar takes its width from the entries. When they overflow the view it is placed before
    // they are measured (a resize that this brings measures them at the width left), so they are not
    // measured for a width they are never shown at.
    if (isVisible() && verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded &&
        !verticalScrollBar()->isVisibleTo(this) && overflows()) {
        syncing_ = true;
        verticalScrollBar()->setRange(0, 1);
        syncing_ = false;
        setViewportMargins(viewportMargins()); // lays the scroll bar and the viewport out now
    }
    heights_.update(entries_, count(), innerWidth(), style_,
                    count() <= kMeasuredWhole
                        ? std::numeric_limits<qreal>::infinity()
                        : offset_ + (1 + kMeasuredAhead) * viewport()->height() + 2 * kListEndSpace);
    settle();
}

void MessageList::measureInView() const {
    if (!laidOut_ || heights_.exact() >= heights_.count())
        return;
    auto* self = const_cast<MessageList*>(this);
    const qreal upTo = offset_ + (1 + kMeasuredAhead) * viewport()->height() + 2 * kListEndSpace;
    if (self->measureBuilding(upTo))
        self->measured();
}

void MessageList::measureTo(qsizetype index) const {
    if (!laidOut_ || index < heights_.exact())
        return;
    if (index >= entries_.size())
        buildMore(std::max(kBuiltAtOnce, index + 1 - entries_.size()));
    auto* self = const_cast<MessageList*>(this);
    if (self->heights_.measureTo(entries_, index, innerWidth(), style_))
        self->measured();
}

void MessageList::measured() {
    // What is in view keeps its place: only the older end's estimate changed.
    if (settled_ && !syncing_) {
        offset_ = std::clamp(offset_, 0.0, maxOffset());
        syncScrollBar();
    }
}

void MessageList::settle() {
    const qreal height = viewport()->height();
    if (place_) {
        // A message beyond the entries built is built up to, so the place holds there too.
        buildTo(place_->seq);
        if (const auto index = indexOfSeq(place_->seq)) {
            heights_.measureTo(entries_, *index, innerWidth(), style_);
            offset_ = place_->bottom - height + kListEndSpace + heights_.startOf(*index);
        }
        place_.reset();
    }
    measureBuilding(offset_ + (1 + kMeasuredAhead) * height + 2 * kListEndSpace);
    offset_ = std::clamp(offset_, 0.0, maxOffset());
    laidOutHeight_ = height;
    settled_ = true;
    syncScrollBar();
}

void MessageList::syncScrollBar() {
    syncing_ = true;
    const int max = int(std::ceil(maxOffset()));
    verticalScrollBar()->setRange(0, max);
    verticalScrollBar()->setPageStep(std::max(1, viewport()->height()));
    verticalScrollBar()->setSingleStep(48);
    verticalScrollBar()->setValue(max - int(std::round(offset_)));
    syncing_ = false;
}

void MessageList::setOffset(qreal offset) {
    offset = std::clamp(offset, 0.0, maxOffset());
    if (offset == offset_)
        return;
    offset_ = offset;
    syncScrollBar();
    updateView();
    emit positionChanged();
}

void MessageList::animateToBottom() {
    const qreal from = offset();
    const qint64 start = Clock::current().nowMs();
    const QEasingCurve curve(QEasingCurve::OutCubic);
    animation_ = Scheduler::current().periodic(kAnimationFrame, [this, from, start, curve] {
        const qreal t = std::min<qreal>(1, qreal(Clock::current().nowMs() - start) / kToBottomTime.count());
        setOffset(from * (1 - curve.valueForProgress(t)));
        if (t >= 1)
            animation_.cancel();
    });
}

std::optional<qsizetype> MessageList::indexOfSeq(qint64 seq) const {
    return indexOfSeqIn(entries_, seq);
}

std::optional<qsizetype> MessageList::indexOfKey(const QString& key) const {
    // Pending sends stand at the newest end, few at a time.
    if (key.startsWith(u"p:")) {
        for (qsizetype i = 0; i < entries_.size(); ++i) {
            if (entries_[i].pending && entries_[i].key() == key)
                return i;
        }
        return std::nullopt;
    }
    bool ok = false;
    const qint64 seq = key.toLongLong(&ok);
    return ok ? indexOfSeq(seq) : std::nullopt;
}

QRectF MessageList::entryRect(qsizetype index) const {
    ensureLaidOut();
    measureTo(index);
    const qreal bottom = viewport()->height() + offset_ - kListEndSpace - heights_.startOf(index);
    const qreal h = heights_.heightOf(index);
    return QRectF(kListSideSpace, bottom - h, innerWidth(), h);
}

void MessageList::scrollToIndex(qsizetype index, qreal alignment) {
    ensureLaidOut();
    measureTo(index);
    const qreal h = heights_.heightOf(index);
    const qreal start = kListEndSpace + heights_.startOf(index);
    setOffset(start - alignment * (viewport()->height() - h));
}

std::optional<qreal> MessageList::unreadLineTop() const {
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        const ListEntry& e = entries_[i];
        if (!e.layout || !e.layout->firstUnread)
            continue;
        const EntryGeometry g = layoutEntry(e, innerWidth(), style_);
        const PartRect* line = g.part(EntryPart::unreadLine);
        return entryRect(i).top() + (line ? line->rect.top() : 0);
    }
    return std::nullopt;
}

std::optional<std::pair<qsizetype, qsizetype>> MessageList::visibleRange() const {
    return rangeWithin(0);
}

std::optional<std::pair<qsizetype, qsizetype>> MessageList::rangeWithin(qreal margin) const {
    ensureLaidOut();
    measureInView();
    const qreal from = offset_ - kListEndSpace;
    auto range = heights_.range(from - margin, from + viewport()->height() + margin);
    // Only entries built are in view; the estimated ones beyond are not there yet.
    if (range && range->second >= entries_.size()) {
        if (range->first >= entries_.size())
            return std::nullopt;
        range->second = entries_.size() - 1;
    }
    return range;
}

void MessageList::setUnreadJump(bool shown) {
    // Told on every change of the conversation: the button is set up again only when its look changes.
    const QString text = L10n::current().chatJumpToUnread();
    if (shown == unreadJump_->isVisibleTo(this) && text == unreadJump_->text())
        return;
    unreadJump_->setText(text);
    unreadJump_->setAccessibleName(unreadJump_->text());
    unreadJump_->setVisible(shown);
    placeButtons();
}

void MessageList::setToBottom(bool shown, const QString& label) {
    const AppTheme& theme = themeOf(this);
    const std::tuple look{shown, label, theme.scheme.secondaryContainer.rgba(),
                          theme.scheme.onSecondaryContainer.rgba(), devicePixelRatioF()};
    if (look == toBottomLook_)
        return;
    toBottomLook_ = look;
    toBottom_->setText(label);
    toBottom_->setAccessibleName(label);
    toBottom_->setIcon(
        QIcon(iconPixmap(icons::arrowDown, theme.scheme.onSecondaryContainer, 16, devicePixelRatioF())));
    toBottom_->setIconSize(QSize(16, 16));
    // A tonal button: the secondary container with its own text colour.
    toBottom_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 16px; padding: 6px 14px; }")
            .arg(theme.scheme.secondaryContainer.name(QColor::HexArgb),
                 theme.scheme.onSecondaryContainer.name(QColor::HexArgb)));
    toBottom_->setVisible(shown);
    placeButtons();
}

void MessageList::placeButtons() {
    unreadJump_->adjustSize();
    unreadJump_->move((width() - unreadJump_->width()) / 2, 10);
    toBottom_->adjustSize();
    const int scrollBar = verticalScrollBar()->isVisible() ? verticalScrollBar()->width() : 0;
    toBottom_->move(width() - scrollBar - 16 - toBottom_->width(), height() - 12 - toBottom_->height());
    unreadJump_->raise();
    toBottom_->raise();
}

void MessageList::setBackdrop(std::function<void(QPainter&, const QRect&)> backdrop) {
    backdrop_ = std::move(backdrop);
    updateView();
}

void MessageList::updateView(const QRegion& region) {
    unpainted_ += region;
    viewport()->update(region);
}

void MessageList::updateView() {
    updateView(viewport()->rect());
}

void MessageList::paintEvent(QPaintEvent* event) {
    unpainted_ = {};
    QPainter painter(viewport());
    if (backdrop_)
        backdrop_(painter, event->rect());
    painted_ = visibleRange();
    if (!painted_)
        return;
    // Only the entries that meet the region to repaint are laid out and painted.
    const QRegion& dirty = event->region();
    for (qsizetype i = painted_->first; i <= painted_->second; ++i) {
        const QRectF rect = entryRect(i);
        if (!dirty.intersects(rect.adjusted(0, -4, 0, 4).toAlignedRect()))
            continue;
        const ListEntry& entry = entries_[i];
        const EntryGeometry& g = geometryOf(i);
        painter.save();
        painter.translate(rect.topLeft());
        // Whole pixels: the parts' margins cover the rounding.
        const QRegion local = dirty.translated(-rect.topLeft().toPoint());
        paintEntry(painter, entry, g, style_, avatar_, selectionOf(entry, g), fadingLook(entry), &stickers_,
                   &local);
        painter.restore();
        if (entry.showsPicture && entry.pictureState == PictureState::idle && delegate_)
            delegate_->pictureNeeded(entry);
    }
    followStickers();
    placeHosted();
}

QList<std::pair<QString, QRect>> MessageList::stickersInView() const {
    QList<std::pair<QString, QRect>> shown;
    if (!painted_)
        return shown;
    for (qsizetype i = painted_->first; i <= painted_->second; ++i) {
        const ListEntry& entry = entries_[i];
        if (!entry.layout || entry.layout->message.kind != u"sticker")
            continue;
        if (const PartRect* art = geometryOf(i).part(EntryPart::stickerArt)) {
            const QRect rect = art->rect.translated(entryRect(i).topLeft()).toAlignedRect();
            if (rect.intersects(viewport()->rect()))
                shown.append({entry.key(), rect});
        }
    }
    return shown;
}

bool MessageList::canTickStickers() const {
    return isVisible() && !(window() && window()->isMinimized());
}

void MessageList::followStickers() {
    if (stickerTicks_.active() || !canTickStickers())
        return;
    for (const auto& [key, rect] : stickersInView()) {
        if (stickers_.animating(key)) {
            stickerTicks_ = Scheduler::current().periodic(StickerRounds::kFrame, [this] { stickerTick(); });
            return;
        }
    }
}

void MessageList::stickerTick() {
    QSet<QString> moving;
    if (canTickStickers()) {
        for (const auto& [key, rect] : stickersInView()) {
            // A sticker that has just stopped is painted once more, at rest.
            if (stickers_.animating(key))
                moving.insert(key);
            else if (!stickersMoving_.contains(key))
                continue;
            updateView(rect);
        }
    }
    stickersMoving_ = moving;
    if (moving.isEmpty())
        stickerTicks_.cancel();
}

void MessageList::hideEvent(QHideEvent* event) {
    QAbstractScrollArea::hideEvent(event);
    stickerTicks_.cancel();
}

void MessageList::refreshGeometries() const {
    // Day headings name today and yesterday: a new day lays them out again.
    // Asked for every entry painted and under the pointer: the day is worked out only once it has ended.
    const qint64 now = Clock::current().nowMs();
    if (!geometries_.follows(innerWidth(), style_) || now < geometries_.dayStartMs ||
        now >= geometries_.dayEndMs || geometries_.byKey.size() > kGeometriesKept) {
        geometries_.byKey.clear();
        geometries_.width = innerWidth();
        geometries_.style = style_.id;
        const QDateTime midnight(QDateTime::fromMSecsSinceEpoch(now).date(), QTime(0, 0));
        geometries_.dayStartMs = midnight.toMSecsSinceEpoch();
        geometries_.dayEndMs = midnight.addDays(1).toMSecsSinceEpoch();
    }
}

void MessageList::keepGeometry(const ListEntry& entry, qreal width, const ListStyle& style,
                               EntryGeometry&& geometry) const {
    if (width != innerWidth() || style.id != style_.id)
        return;
    refreshGeometries();
    // A long stretch measured at once keeps the first ones: from the newest end, those most likely shown.
    if (geometries_.byKey.size() < kGeometriesKept)
        geometries_.byKey.insert(entry.key(), {entry.revision(), std::move(geometry)});
}

const EntryGeometry& MessageList::geometryOf(qsizetype index) const {
    const ListEntry& entry = entries_[index];
    refreshGeometries();
    const QString key = entry.key();
    const size_t revision = entry.revision();
    auto found = geometries_.byKey.find(key);
    if (found == geometries_.byKey.end() || found->first != revision)
        found = geometries_.byKey.insert(key, {revision, layoutEntry(entry, innerWidth(), style_)});
    return found->second;
}

void MessageList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The heights depend on the width alone: when only the height changed (a row above or below the list
    // came or went), the reader's place is held and the offset settled again without measuring anything,
    // unless the scroll bar comes or goes with it.
    const bool overflowing = heights_.total() + 2 * kListEndSpace > viewport()->height();
    const bool scrollBarKept = verticalScrollBarPolicy() != Qt::ScrollBarAsNeeded ||
                               verticalScrollBar()->isVisibleTo(this) == overflowing;
    if (laidOut_ && settled_ && scrollBarKept && heights_.follows(innerWidth(), style_) &&
        heights_.count() == count()) {
        // The entries' lower edges stand at the view's height plus the offset, less their starts. The view
        // keeps its pixels where they were (it has static contents): they move with the entries, and only
        // what that uncovers is painted.
        const qreal edgeBefore = laidOutHeight_ + offset_;
        holdPlace();
        settle();
        const qreal dy = viewport()->height() + offset_ - edgeBefore;
        if (dy == std::round(dy))
            moveView(int(dy));
        else
            updateView();
        emit positionChanged();
    } else {
        relayout();
    }
    placeButtons();
}

void MessageList::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    // The size it is shown with arrived before it became visible.
    if (!laidOut_) {
        layOut();
        emit positionChanged();
    } else {
        placeHosted();
    }
}

void MessageList::scrollContentsBy(int, int) {
    // The scroll bar following the offset set here: whoever set it repaints what changed.
    if (!syncing_)
        updateView();
}

void MessageList::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::StyleChange) {
        const ListStyle style = ListStyle::of(this);
        if (style.id != style_.id) {
            // Fades between the old style's colours would flash them again.
            fades_.clear();
            fading_.stop();
            style_ = style;
            relayout();
        }
    }
}

std::optional<std::pair<qsizetype, HitRegion>> MessageList::hitAt(QPointF pos) const {
    const auto range = visibleRange();
    if (!range)
        return std::nullopt;
    for (qsizetype i = range->first; i <= range->second; ++i) {
        const QRectF rect = entryRect(i);
        if (!rect.contains(pos))
            continue;
        const EntryGeometry& g = geometryOf(i);
        for (const HitRegion& hit : g.hits) {
            if (hit.rect.contains(pos - rect.topLeft()))
                return std::make_pair(i, hit);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<qsizetype> MessageList::entryAt(QPointF pos) const {
    const auto range = visibleRange();
    if (!range)
        return std::nullopt;
    for (qsizetype i = range->first; i <= range->second; ++i) {
        if (entryRect(i).contains(pos))
            return i;
    }
    return std::nullopt;
}

QRectF MessageList::bodyRect(qsizetype index) const {
    const EntryGeometry g = layoutEntry(entries_[index], innerWidth(), style_);
    if (g.body.isEmpty())
        return {};
    return g.body.translated(entryRect(index).topLeft());
}

bool MessageList::hasSelection() const {
    return anchor_ && focus_ && *anchor_ != *focus_;
}

void MessageList::clearSelection() {
    if (!anchor_ && !focus_)
        return;
    anchor_.reset();
    focus_.reset();
    updateView();
}

void MessageList::select(qint64 fromSeq, int fromPart, int fromIndex, qint64 toSeq, int toPart, int toIndex) {
    anchor_ = TextPoint{fromSeq, fromPart, fromIndex};
    focus_ = TextPoint{toSeq, toPart, toIndex};
    updateView();
}

EntrySelection MessageList::selectionOf(const ListEntry& entry, const EntryGeometry& g) const {
    if (!hasSelection() || !entry.layout)
        return {};
    const auto [from, to] = std::minmax(*anchor_, *focus_);
    const qint64 seq = entry.layout->message.seq;
    if (seq < from.seq || seq > to.seq)
        return {};
    EntrySelection out;
    const QList<const PartRect*> parts = g.selectable();
    for (int p = 0; p < parts.size(); ++p) {
        const int size = int(parts[p]->text.size());
        const TextPoint start{seq, p, 0};
        const TextPoint end{seq, p, size};
        const int a = from > start ? (from.seq == seq && from.part == p ? from.index : size) : 0;
        const int b = to < end ? (to.seq == seq && to.part == p ? to.index : 0) : size;
        out.append({std::clamp(a, 0, size), std::clamp(b, 0, size)});
    }
    return out;
}

QString MessageList::selectedText() const {
    QStringList slices;
    if (!hasSelection())
        return {};
    // Entries run from the newest; reading order is from the oldest.
    for (qsizetype i = entries_.size() - 1; i >= 0; --i) {
        const ListEntry& entry = entries_[i];
        if (!entry.layout)
            continue;
        const EntryGeometry g = layoutEntry(entry, innerWidth(), style_);
        const EntrySelection selection = selectionOf(entry, g);
        const QList<const PartRect*> parts = g.selectable();
        for (int p = 0; p < selection.size(); ++p) {
            const auto [a, b] = selection[p];
            if (b > a)
                slices.append(parts[p]->text.mid(a, b - a));
        }
    }
    return slices.join(u'\n').replace(QChar::LineSeparator, u'\n');
}

std::optional<MessageList::TextPoint> MessageList::textPointAt(QPointF pos) const {
    const auto index = entryAt(pos);
    if (!index || !entries_[*index].layout)
        return std::nullopt;
    const ListEntry& entry = entries_[*index];
    // The geometry the entry was painted with (a copy: the parts point into it while it is read).
    const EntryGeometry g = geometryOf(*index);
    const QList<const PartRect*> parts = g.selectable();
    if (parts.isEmpty())
        return std::nullopt;
    const QPointF local = pos - entryRect(*index).topLeft();
    const qint64 seq = entry.layout->message.seq;
    for (int p = 0; p < parts.size(); ++p) {
        if (local.y() < parts[p]->rect.top())
            return TextPoint{seq, p, 0};
        if (local.y() <= parts[p]->rect.bottom())
            return TextPoint{seq, p, textIndexAt(*parts[p], local)};
    }
    return TextPoint{seq, int(parts.size()) - 1, int(parts.back()->text.size())};
}

void MessageList::setHovered(std::optional<qsizetype> index) {
    if (index == hovered_)
        return;
    hovered_ = index;
    if (onHoverEntry)
        onHoverEntry(index);
}

void MessageList::mouseMoveEvent(QMouseEvent* event) {
    longPress_.move(event);
    if (pressed_ && (event->buttons() & Qt::LeftButton) && anchor_) {
        if ((event->position() - pressPos_).manhattanLength() > 3) {
            dragging_ = true;
            longPress_.cancel();
        }
        if (dragging_) {
            if (const auto point = textPointAt(event->position()))
                focus_ = point;
            // Ctrl+C copies from here.
            setFocus(Qt::MouseFocusReason);
            updateView();
        }
    }
    const auto hit = hitAt(event->position());
    viewport()->setCursor(hit ? hit->second.cursor : Qt::ArrowCursor);
    // Only a message row counts as hovered: pills and pending sends have no body.
    auto entry = entryAt(event->position());
    if (entry && bodyRect(*entry).isEmpty())
        entry.reset();
    setHovered(entry);
    QAbstractScrollArea::mouseMoveEvent(event);
}

void MessageList::leaveEvent(QEvent* event) {
    setHovered(std::nullopt);
    QAbstractScrollArea::leaveEvent(event);
}

void MessageList::contextMenuAt(QPointF pos, QPoint globalPos) {
    if (!delegate_)
        return;
    const auto hit = hitAt(pos);
    delegate_->entryMenu(globalPos, entryAt(pos), hit ? std::optional<HitRegion>(hit->second) : std::nullopt);
}

void MessageList::mousePressEvent(QMouseEvent* event) {
    longPress_.press(event);
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        dragging_ = false;
        pressPos_ = event->position();
        anchor_ = focus_ = textPointAt(event->position());
        updateView();
    }
    if (event->button() == Qt::RightButton && delegate_) {
        contextMenuAt(event->position(), event->globalPosition().toPoint());
        return;
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void MessageList::mouseReleaseEvent(QMouseEvent* event) {
    if (longPress_.release(event)) {
        pressed_ = dragging_ = false;
        return;
    }
    if (event->button() == Qt::LeftButton) {
        const bool dragged = dragging_;
        pressed_ = dragging_ = false;
        if (dragged)
            return;
        // A click is not a selection: it clears the one there was and acts on what it hit.
        clearSelection();
        // A click on a drawn sticker that rests plays it again.
        const auto clicked = hitAt(event->position());
        if (clicked && clicked->second.action == HitRegion::Action::sticker &&
            stickers_.replay(entries_[clicked->first].key())) {
            updateView(clicked->second.rect.translated(entryRect(clicked->first).topLeft()).toAlignedRect());
            followStickers();
        }
        if (const auto hit = hitAt(event->position()); hit && (delegate_ || onHit)) {
            // A copy: what the click does may replace the entries, or close the list.
            const ListEntry entry = entries_[hit->first];
            const QPointer<MessageList> self(this);
            if (delegate_)
                delegate_->entryClicked(entry, hit->second);
            if (self && onHit)
                onHit(entry, hit->second);
            return;
        }
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void MessageList::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy) && hasSelection()) {
        QGuiApplication::clipboard()->setText(selectedText());
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

bool MessageList::viewportEvent(QEvent* event) {
    // Each region waits for its own time before its tooltip shows; a press, held or long, is no hover.
    const bool handled = toolTip_.follow(event, [this](QPointF pos) -> std::optional<ToolTipRegion> {
        const auto hit = hitAt(pos);
        if (!hit)
            return std::nullopt;
        return ToolTipRegion{hit->second.rect.translated(entryRect(hit->first).topLeft()).toAlignedRect(),
                             hit->second.tooltip, hit->second.tooltipDelay};
    });
    return handled || QAbstractScrollArea::viewportEvent(event);
}

} // namespace velmora
