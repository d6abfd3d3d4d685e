/*
 * Lays out single entries and keeps the heights and running offsets of a whole list, so that a
 * stretch of it can be turned into entry indexes without laying out everything. Entries before
 * exact_ have measured heights and those after it count with an estimate until measuring moves
 * that border on. sums_ holds one value more than heights_: sums_[i] is where entry i begins, and
 * the last value is the total. A changed height must be carried into all later sums, because the
 * range lookup searches them as a sorted row.
 */
#include "screens/message_list_geometry.h"

#include "screens/entry_day_pill.h"
#include "screens/entry_kinds.h"
#include "screens/entry_layout_count.h"
#include "screens/message_list_text.h"

#include <algorithm>

namespace velmora {

namespace {
qint64 laidOutCount = 0; // the interface thread alone lays entries out
} // namespace

qint64 entriesLaidOut() {
    return laidOutCount;
}

EntryGeometry layoutEntry(const ListEntry& entry, qreal width, const ListStyle& style) {
    ++laidOutCount;
    EntryGeometry g;
    // Narrower widths, even zero or negative ones, are laid out as 80.
    width = std::max<qreal>(width, 80);
    // The pills take their room first; the height they return is where the entry's own kind starts
    // measuring.
    const qreal top = entry.layout ? addPillsAbove(g, *entry.layout, width, style) : 0;
    kindOf(entry).measure(g, entry, top, width, style);
    return g;
}

void HeightCache::update(const QList<ListEntry>& entries, qreal width, const ListStyle& style, qreal upTo) {
    update(entries, entries.size(), width, style, upTo);
}

void HeightCache::update(const QList<ListEntry>& entries, qsizetype count, qreal width,
                         const ListStyle& style, qreal upTo) {
    // Heights hold for one width and one style only, so a change of either makes the whole cache
    // worthless.
    if (width != width_ || style.id != style_) {
        cache_.clear();
        width_ = width;
        style_ = style.id;
    }
    measured_ = 0;
    // The count may exceed the entries at hand; the surplus gets estimated heights, but it can
    // never be smaller than the list.
    count = std::max(count, entries.size());
    heights_.assign(size_t(count), 0);
    sums_.assign(size_t(count) + 1, 0);
    QHash<Key, qreal> kept;
    kept.reserve(entries.size());
    qsizetype i = 0;
    // Stops once the offset reaches upTo. With heights 40, 60, 50 and upTo 90 the offsets run 0,
    // 40, 100, so two entries are measured, exact_ becomes 2 and the estimate 50.
    for (; i < entries.size() && sums_[size_t(i)] < upTo; ++i) {
        const ListEntry& e = entries[i];
        Key key{e.key(), e.revision()};
        auto found = cache_.constFind(key);
        qreal h;
        if (found != cache_.constEnd()) {
            h = *found;
        } else {
            EntryGeometry geometry = layoutEntry(e, width, style);
            // The height is read before the geometry is moved away to the laidOut callback.
            h = geometry.height;
            ++measured_;
            ++totalMeasured_;
            if (laidOut)
                laidOut(e, width, style, std::move(geometry));
        }
        kept.insert(key, h);
        heights_[size_t(i)] = h;
        sums_[size_t(i) + 1] = sums_[size_t(i)] + h;
    }
    exact_ = i;
    estimate_ = i > 0 ? sums_[size_t(i)] / qreal(i) : 0;
    for (; i < count; ++i) {
        heights_[size_t(i)] = estimate_;
        sums_[size_t(i) + 1] = sums_[size_t(i)] + estimate_;
    }
    // Only entries still shown are kept, so the cache never outgrows the list.
    cache_ = std::move(kept);
}

bool HeightCache::measureTo(const QList<ListEntry>& entries, qsizetype index, qreal width,
                            const ListStyle& style) {
    // Clamped to the last entry at hand. With no entries this gives -1, which is below exact_, so
    // nothing is done.
    index = std::min(index, std::min(count(), entries.size()) - 1);
    if (index < exact_)
        return false;
    const qsizetype from = exact_;
    for (qsizetype i = from; i <= index; ++i)
        heights_[size_t(i)] = measure(entries[i], width, style);
    exact_ = index + 1;
    // The entries after the new border keep their estimates but begin elsewhere now, so their sums
    // are redone too.
    sumFrom(from);
    return true;
}

bool HeightCache::measureUpTo(const QList<ListEntry>& entries, qreal upTo, qreal width,
                              const ListStyle& style) {
    const qsizetype end = std::min(count(), entries.size());
    // sums_[exact_] is where the measured part ends; if that already reaches upTo there is nothing
    // to do.
    if (exact_ >= end || sums_[size_t(exact_)] >= upTo)
        return false;
    const qsizetype from = exact_;
    qsizetype i = from;
    for (; i < end && sums_[size_t(i)] < upTo; ++i) {
        heights_[size_t(i)] = measure(entries[i], width, style);
        // The loop's own condition reads this sum on the next round, so it can't wait for sumFrom.
        sums_[size_t(i) + 1] = sums_[size_t(i)] + heights_[size_t(i)];
    }
    exact_ = i;
    sumFrom(i);
    return true;
}

qreal HeightCache::measure(const ListEntry& entry, qreal width, const ListStyle& style) {
    const Key key{entry.key(), entry.revision()};
    if (const auto found = cache_.constFind(key); found != cache_.constEnd())
        return *found;
    EntryGeometry geometry = layoutEntry(entry, width, style);
    const qreal h = geometry.height;
    ++measured_;
    ++totalMeasured_;
    cache_.insert(key, h);
    if (laidOut)
        laidOut(entry, width, style, std::move(geometry));
    return h;
}

void HeightCache::resize(qsizetype count) {
    const qsizetype from = std::min(count, this->count());
    // Added entries get the current estimate. When the list shrinks, the border is pulled back
    // with it so that exact_ never exceeds the count.
    heights_.resize(size_t(count), estimate_);
    sums_.resize(size_t(count) + 1, 0);
    exact_ = std::min(exact_, count);
    sumFrom(from);
}

// Relies on sums_[index] being right already and rebuilds everything after it.
void HeightCache::sumFrom(qsizetype index) {
    for (size_t i = size_t(index); i < heights_.size(); ++i)
        sums_[i + 1] = sums_[i] + heights_[i];
}

void HeightCache::shiftSums(qsizetype from, qreal by) {
    // Independent additions, where summing again waits on each sum for the next: a long list is moved
    // in a fraction of the time. The sums of measured entries stay whole, as their heights are.
    for (auto it = sums_.begin() + from; it != sums_.end(); ++it)
        *it += by;
}

void HeightCache::insert(qsizetype index, const ListEntry& entry, qreal width, const ListStyle& style) {
    measured_ = 0;
    // Beyond the measured entries it counts as they do.
    const bool measuredPart = index <= exact_;
    const qreal h = measuredPart ? measure(entry, width, style) : estimate_;
    if (measuredPart)
        ++exact_;
    heights_.insert(heights_.begin() + index, h);
    // Every entry past the newcomer lies its height further on.
    sums_.insert(sums_.begin() + index + 1, sums_[size_t(index)]);
    shiftSums(index + 1, h);
}

void HeightCache::replace(qsizetype index, const ListEntry& old, const ListEntry& entry, qreal width,
                          const ListStyle& style) {
    measured_ = 0;
    // Beyond the border the estimate stands for the new entry as it did for the old one.
    if (index >= exact_)
        return;
    const Key was{old.key(), old.revision()};
    const qreal h = measure(entry, width, style);
    // The old height is dropped only under a different key; with an equal key it would be the very
    // one just used.
    if (!(was == Key{entry.key(), entry.revision()}))
        cache_.remove(was);
    if (heights_[size_t(index)] == h)
        return;
    const qreal grown = h - heights_[size_t(index)];
    heights_[size_t(index)] = h;
    shiftSums(index + 1, grown);
}

void HeightCache::remove(qsizetype index, const ListEntry& old) {
    measured_ = 0;
    cache_.remove(Key{old.key(), old.revision()});
    if (index < exact_)
        --exact_;
    const qreal h = heights_[size_t(index)];
    heights_.erase(heights_.begin() + index);
    // The removed entry's end goes, its start stays. Sums 0, 40, 70, 130 without the entry at 1
    // become 0, 40, 130, then 0, 40, 100 after the shift by -30.
    sums_.erase(sums_.begin() + index + 1);
    shiftSums(index + 1, -h);
}

std::optional<std::pair<qsizetype, qsizetype>> HeightCache::range(qreal from, qreal to) const {
    // These checks keep both searches in bounds: `from` below the total means a first entry
    // exists, and `to` above 0 keeps the last index from falling to -1.
    if (heights_.empty() || to <= from || to <= 0 || from >= total())
        return std::nullopt;
    // First entry whose older edge lies beyond `from`; last entry whose newer edge lies before `to`.
    const auto first = std::upper_bound(sums_.begin() + 1, sums_.end(), from) - (sums_.begin() + 1);
    // Entries that only touch an edge are left out. With sums 0, 40, 100, 150, the stretch 40 to
    // 100 gives first 1 and last 1.
    const auto last = std::lower_bound(sums_.begin(), sums_.end() - 1, to) - sums_.begin() - 1;
    if (first > last)
        return std::nullopt;
    return std::make_pair(qsizetype(first), qsizetype(last));
}

} // namespace velmora
