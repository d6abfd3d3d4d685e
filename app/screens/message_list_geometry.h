#pragma once

// The geometry of the conversation's message list, without any window: how one entry is laid out for a
// width and a style (its height, the rectangles of its parts, the regions that act on a click), and the
// height cache that places every entry from the newest end so the visible range is found by binary search.

#include "screens/list_entry.h"

#include <QList>

#include <limits>
#include <optional>
#include <vector>

class QPainter;
class QRegion;

namespace velmora {

// The look of an entry's bubble or picture frame at rest; none for day and system lines.
std::optional<BubbleLook> bubbleLook(const ListEntry& entry, const ListStyle& style);

// The look at `t` (0 to 1) of the way from one look to another, every value linear. Colours mix with their
// opacity applied, so a border that appears keeps its colour while it fades and grows in.
BubbleLook mixLooks(const BubbleLook& from, const BubbleLook& to, qreal t);

// Lays one entry out for the list's inner width (the list's width without its side space): the pills
// above a message, then the entry as its kind (screens/entry_kind.h) measures it.
EntryGeometry layoutEntry(const ListEntry& entry, qreal width, const ListStyle& style);

// Paints an entry laid out by layoutEntry through its kind, its top left corner at the painter's origin;
// `look` replaces the bubble's look at rest (while it fades); `dirty`, in the entry's coordinates, limits the
// painting to the parts that meet it.
void paintEntry(QPainter& painter, const ListEntry& entry, const EntryGeometry& geometry,
                const ListStyle& style, const AvatarPainter& avatar = {},
                const EntrySelection& selection = {}, const std::optional<BubbleLook>& look = {},
                class ListStickers* stickers = nullptr, const QRegion* dirty = nullptr);

// Heights of the entries, index 0 being the newest, kept per entry, revision, width and style; sums from the
// newest end answer where each entry lies and which entries a stretch of the list shows. A long list may be
// measured only from its newest end as far as it is looked at: the entries beyond count with the average
// height of those measured until they are measured too.
class HeightCache {
public:
    // Measures what is not cached yet, from the newest end until `upTo` (a distance from there) is
    // covered, every entry without a bound; entries of other widths or styles are dropped.
    void update(const QList<ListEntry>& entries, qreal width, const ListStyle& style,
                qreal upTo = std::numeric_limits<qreal>::infinity());
    // The same for `count` entries of which only the first ones are built: the others count with the
    // estimate until they are built and measured.
    void update(const QList<ListEntry>& entries, qsizetype count, qreal width, const ListStyle& style,
                qreal upTo);
    // More or fewer entries beyond the measured ones, counting with the estimate.
    void resize(qsizetype count);
    // Measures on from the newest end until the entry of an index, or a distance, is covered; false when
    // everything needed was measured already.
    bool measureTo(const QList<ListEntry>& entries, qsizetype index, qreal width, const ListStyle& style);
    bool measureUpTo(const QList<ListEntry>& entries, qreal upTo, qreal width, const ListStyle& style);
    // Entries measured from the newest end; the rest have an estimated height.
    qsizetype exact() const { return exact_; }
    // Whether the heights are those of this width and style.
    bool follows(qreal width, const ListStyle& style) const { return width == width_ && style.id == style_; }
    // One entry inserted, replaced (`old` is the entry it replaces) or removed at an index, measuring only
    // that entry; the cache must follow the width and style.
    void insert(qsizetype index, const ListEntry& entry, qreal width, const ListStyle& style);
    void replace(qsizetype index, const ListEntry& old, const ListEntry& entry, qreal width,
                 const ListStyle& style);
    void remove(qsizetype index, const ListEntry& old);
    qsizetype count() const { return qsizetype(heights_.size()); }
    qreal heightOf(qsizetype index) const { return heights_[size_t(index)]; }
    // Distance from the newest end of the entries to the newer edge of the entry.
    qreal startOf(qsizetype index) const { return sums_[size_t(index)]; }
    qreal total() const { return sums_.empty() ? 0 : sums_.back(); }
    // The entries that overlap [from, to) measured from the newest end: first and last index, or none.
    std::optional<std::pair<qsizetype, qsizetype>> range(qreal from, qreal to) const;
    // Heights measured by the last update (for tests and benchmarks).
    int measured() const { return measured_; }
    // Heights measured since the cache was made.
    qint64 totalMeasured() const { return totalMeasured_; }
    qsizetype cached() const { return cache_.size(); }

    // Told of each entry laid out to be measured, with its geometry, so that whoever paints the entry at
    // that width and style need not lay it out again.
    std::function<void(const ListEntry& entry, qreal width, const ListStyle& style, EntryGeometry&& geometry)>
        laidOut;

private:
    struct Key {
        QString key;
        size_t revision;
        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& k, size_t seed) { return qHashMulti(seed, k.key, k.revision); }
    // The entry's height, from the cache or measured (and cached).
    qreal measure(const ListEntry& entry, qreal width, const ListStyle& style);
    // sums_ again from an index on.
    void sumFrom(qsizetype index);
    // sums_ from an index on moved by a height.
    void shiftSums(qsizetype from, qreal by);
    QHash<Key, qreal> cache_;
    qreal width_ = -1;
    int style_ = -1;
    std::vector<qreal> heights_;
    std::vector<qreal> sums_; // sums_[i] = heights of 0..i-1; one more entry than heights_
    qsizetype exact_ = 0;     // heights_ below this index are measured
    qreal estimate_ = 0;      // the height the others count with
    int measured_ = 0;
    qint64 totalMeasured_ = 0;
};

} // namespace velmora
