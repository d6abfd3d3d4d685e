#pragma once

// The geometry of the conversation's message list, without any window: how one entry is laid out for a
// width and a style (its height, the rectangles of its parts, the regions that act on a click), and the
// height cache that places every entry from the newest end so the visible range is found by binary search.

#include "message_layout.h"
#include "message_log.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QList>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

class QPainter;

namespace velmora {

// One entry of the list: a message as laid out, or a text the server has not confirmed yet.
struct ListEntry {
    std::optional<MessageLayout> layout;
    std::optional<PendingMessage> pending;
    bool mine = false;
    QString senderName; // shown when the entry starts a run of somebody else's messages
    bool highlighted = false;

    // Stable across arrivals at either end: the seq, or the pending message's client id.
    QString key() const;
    // Changes whenever what the entry shows changes.
    size_t revision() const;
};

// Fonts and colours of the list, taken from the theme and text size of the view that shows it.
struct ListStyle {
    QFont body;
    QFont small;
    QFont name;
    QColor text, secondary, pillBackground, pillText, highlight = QColor(0xFD, 0xCF, 0x41), error, link;
    // Changes with any of the above, so cached heights of another style are not reused.
    int id = 0;

    static ListStyle of(const class QWidget* view);
};

enum class EntryPart { dayHeading, unreadLine, systemLine, senderName, body, time, status };

struct PartRect {
    EntryPart part;
    QRectF rect;
    QString text;
};

// A region of an entry that acts when clicked.
struct HitRegion {
    enum class Action { openLink, retry, discard };
    QRectF rect;
    Action action;
    QString target; // the address of a link
    Qt::CursorShape cursor = Qt::PointingHandCursor;
    QString tooltip;
};

struct EntryGeometry {
    qreal height = 0;
    QList<PartRect> parts;
    QList<HitRegion> hits;
    // The framed area of the message (its highlight border goes around it); empty for pills.
    QRectF frame;
    // The bubble with its reaction chips: what the hover bar is tied to; empty for pills.
    QRectF body;

    const PartRect* part(EntryPart which) const;
};

// Space between the list's edges and its entries.
inline constexpr qreal kListSideSpace = 16;
inline constexpr qreal kListEndSpace = 12;

// Lays one entry out for the list's inner width (the list's width without its side space).
EntryGeometry layoutEntry(const ListEntry& entry, qreal width, const ListStyle& style);

// Paints an entry laid out by layoutEntry, its top left corner at the painter's origin.
void paintEntry(QPainter& painter, const ListEntry& entry, const EntryGeometry& geometry,
                const ListStyle& style);

// Heights of the entries, index 0 being the newest, kept per entry, revision, width and style; sums from the
// newest end answer where each entry lies and which entries a stretch of the list shows.
class HeightCache {
public:
    // Measures what is not cached yet; entries of other widths or styles are dropped.
    void update(const QList<ListEntry>& entries, qreal width, const ListStyle& style);
    qsizetype count() const { return qsizetype(heights_.size()); }
    qreal heightOf(qsizetype index) const { return heights_[size_t(index)]; }
    // Distance from the newest end of the entries to the newer edge of the entry.
    qreal startOf(qsizetype index) const { return sums_[size_t(index)]; }
    qreal total() const { return sums_.empty() ? 0 : sums_.back(); }
    // The entries that overlap [from, to) measured from the newest end: first and last index, or none.
    std::optional<std::pair<qsizetype, qsizetype>> range(qreal from, qreal to) const;
    // Heights measured by the last update (for tests and benchmarks).
    int measured() const { return measured_; }
    qsizetype cached() const { return cache_.size(); }

private:
    struct Key {
        QString key;
        size_t revision;
        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& k, size_t seed) { return qHashMulti(seed, k.key, k.revision); }
    QHash<Key, qreal> cache_;
    qreal width_ = -1;
    int style_ = -1;
    std::vector<qreal> heights_;
    std::vector<qreal> sums_; // sums_[i] = heights of 0..i-1; one more entry than heights_
    int measured_ = 0;
};

} // namespace velmora
