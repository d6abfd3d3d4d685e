#pragma once

// The geometry of the conversation's message list, without any window: how one entry is laid out for a
// width and a style (its height, the rectangles of its parts, the regions that act on a click), and the
// height cache that places every entry from the newest end so the visible range is found by binary search.

#include "clock.h"
#include "message_layout.h"
#include "message_log.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>

class QTextLayout;

#include <functional>
#include <limits>
#include <memory>

#include <optional>
#include <vector>

class QPainter;

namespace velmora {

// Where an inline picture's load stands.
enum class PictureState { idle, loading, loaded, failed };

// One entry of the list: a message as laid out, or a text the server has not confirmed yet.
struct ListEntry {
    std::optional<MessageLayout> layout;
    std::optional<PendingMessage> pending;
    bool mine = false;
    QString senderName; // shown when the entry starts a run of somebody else's messages
    bool highlighted = false;
    std::optional<Member> sender; // the sender's member entry, when the members are known
    bool ownerBadge = false;      // the sender owns the conversation
    int unreadCount = 0;          // members other than the sender who have not read it
    std::optional<QString> myId;
    bool canRecall = false;
    bool showOriginal = false;        // the translation's switch shows the untranslated text
    std::optional<QString> savedPath; // where the file was saved, while that file exists
    bool showsPicture = false;        // the file is shown as an inline picture
    PictureState pictureState = PictureState::idle;
    QImage picture; // decoded at the size shown, when loaded
    // The size of the widget the list hosts for the entry (a poll card), once it has one.
    std::optional<QSizeF> hosted;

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
    QFont jobTitle;  // the job title beside a sender's name
    QFont quoteText; // the quoted text under the quoted sender's name
    QFont emoji;     // reaction chips
    QColor text, secondary, pillBackground, pillText, highlight = QColor(0xFD, 0xCF, 0x41), error, link;
    QColor mine = QColor(0x3B, 0x6E, 0xF5), onMine = Qt::white, theirs = Qt::white, onTheirs = Qt::black,
           theirsBorder = Qt::lightGray, primary = QColor(0x3B, 0x6E, 0xF5),
           readCount = QColor(0x3B, 0x6E, 0xF5), errorContainer = QColor(0xFF, 0xDA, 0xD6),
           onErrorContainer = QColor(0x41, 0x00, 0x02), placeholder = Qt::lightGray, surface = Qt::white,
           onSurface = Qt::black, myReaction = Qt::cyan, onMyReaction = Qt::black, accentSoft = Qt::cyan,
           onAccentSoft = Qt::black, selection = QColor(0x3B, 0x6E, 0xF5, 90);
    // Changes with any of the above, so cached heights of another style are not reused.
    int id = 0;

    static ListStyle of(const class QWidget* view);
};

// The drawn parts of an entry, each painted in the order of EntryGeometry::parts.
enum class EntryPart {
    dayHeading,
    unreadLine,
    systemLine,
    avatar,
    senderName,
    jobTitle,
    bubble,      // the background and border of a bubble (text: the bubble's kind)
    quote,       // text: the quoted sender; detail: the quoted line
    body,        // the message text with its mentions and links (selectable)
    translation, // the translated text (selectable)
    translationSwitch,
    divider,
    groupwareRow,
    fileIcon, // the file card's square
    fileName,
    fileSize,
    fileAction, // one of the card's text actions; detail "download" for its download icon
    picture,
    picturePlaceholder,
    recalled,
    readCount,
    time,
    status,
    chip,           // text: the emoji; detail: the count; tone mine: the user reacted with it
    stickerCaption, // text: the caption; detail "unknown" for the text of a sticker that cannot be shown
    stickerArt,     // the drawn sticker; text: its name
    // The place of a widget the list hosts over the entry (a voice message's player).
    hosted,
};

// Whose colours a part is drawn in: another person's bubble, the user's own coloured bubble, or a send
// that failed.
enum class PartTone { theirs, mine, failed };

struct PartRect {
    EntryPart part;
    QRectF rect;
    QString text;
    QString detail = {};
    PartTone tone = PartTone::theirs;
    qreal wrapWidth = 0; // the width a wrapped text was laid out in
    // A wrapped text as measured, so painting it shapes nothing again.
    std::shared_ptr<const QTextLayout> laidOut = {};
};

// A region of an entry that acts when clicked.
struct HitRegion {
    enum class Action {
        openLink,
        retry,
        discard,
        mention,     // target: the user id
        profile,     // the avatar; target: the sender id
        quote,       // seq: the quoted message
        groupware,   // the notice's link row
        readers,     // the unread count
        reaction,    // a chip; target: the emoji
        translation, // the translation's switch
        fileCard,    // the whole card: saves, or opens the saved file
        fileSave,
        fileSaveAs,
        fileOpen,
        fileOpenFolder,
        picture,
        sticker, // no tap of its own: the secondary press opens its menu
        voice,
    };
    QRectF rect;
    Action action;
    QString target; // the address of a link, a user id or an emoji
    Qt::CursorShape cursor = Qt::PointingHandCursor;
    QString tooltip;
    qint64 seq = 0;
    // How long the pointer rests on the region before its tooltip shows; none: the style's wait.
    std::optional<Millis> tooltipDelay = std::nullopt;
    // A file card, picture, sticker or voice message: the secondary press opens the message's menu.
    bool ownMenu() const;
};

struct EntryGeometry {
    qreal height = 0;
    QList<PartRect> parts;
    QList<HitRegion> hits;
    // The bubble (for pictures and stickers: the framed area); empty for pills.
    QRectF frame;
    // The bubble with its reaction chips: what the hover bar is tied to; empty for pills.
    QRectF body;

    const PartRect* part(EntryPart which) const;
    // The parts that take part in selection (message texts and translations), top to bottom.
    QList<const PartRect*> selectable() const;
};

// Sizes of the message row.
inline constexpr qreal kAvatarSize = 34;
inline constexpr qreal kAvatarGap = 8;    // between the avatar column and the bubble
inline constexpr qreal kRunStartGap = 12; // above the first message of a run
inline constexpr qreal kInRunGap = 3;     // above the others
inline constexpr qreal kMaxBubbleWidth = 520;
inline constexpr qreal kBubbleRadius = 14;
inline constexpr qreal kRunCorner = 4; // the sender's side top corner of a run's first bubble
inline constexpr qreal kHighlightBorder = 2.5;
inline constexpr qreal kMentionBorder = 1.5;
inline constexpr qreal kTheirBorder = 1;
inline constexpr qreal kMaxPictureSide = 230;
inline constexpr qreal kPictureDecodeWidth = 460;

// Which border a bubble gets, first match: the jump target's highlight, a mention of the user, another
// person's plain border, none.
enum class BubbleBorder { none, theirs, mention, highlight };
BubbleBorder bubbleBorder(const ListEntry& entry);

// The corner radii of a message's bubble: kBubbleRadius, but kRunCorner at the top on the sender's side
// of a run's first message.
struct BubbleCorners {
    qreal topLeft = kBubbleRadius, topRight = kBubbleRadius, bottomRight = kBubbleRadius,
          bottomLeft = kBubbleRadius;
    bool operator==(const BubbleCorners&) const = default;
};
BubbleCorners bubbleCorners(const ListEntry& entry);

// The message is shown as an inline picture (or its placeholder) framed without a bubble.
bool showsInlinePicture(const ListEntry& entry);

// How a bubble is drawn: its background, border and corners. A picture's frame has no background and a
// border only while highlighted. No border: width 0 and a transparent colour.
struct BubbleLook {
    QColor fill = Qt::transparent;
    QColor border = Qt::transparent;
    qreal borderWidth = 0;
    BubbleCorners corners;
    bool operator==(const BubbleLook&) const = default;
};

// The look of an entry's bubble or picture frame at rest; none for day and system lines.
std::optional<BubbleLook> bubbleLook(const ListEntry& entry, const ListStyle& style);

// The look at `t` (0 to 1) of the way from one look to another, every value linear. Colours mix with their
// opacity applied, so a border that appears keeps its colour while it fades and grows in.
BubbleLook mixLooks(const BubbleLook& from, const BubbleLook& to, qreal t);

// A quoted message (`sender` above `text`, cut to two lines), in the bubbles and over the composer: a box
// with rounded corners, a bar at its start; in white on the user's own coloured bubble when `coloured`.
// quoteHeight answers the height of one `width` wide.
qreal quoteHeight(const QString& text, qreal width, const ListStyle& style);
void paintQuote(QPainter& painter, const QRectF& rect, const QString& sender, const QString& text,
                bool coloured, const ListStyle& style);

// The tooltip of a reaction chip: up to five names, then "and N more".
QString reactionNames(const Reaction& reaction);

// The character of a selectable part under a point of the entry (clamped to the part).
int textIndexAt(const PartRect& part, QPointF point);

// Space between the list's edges and its entries.
inline constexpr qreal kListSideSpace = 16;
inline constexpr qreal kListEndSpace = 12;

// Lays one entry out for the list's inner width (the list's width without its side space): the pills
// above a message, then the entry as its kind (screens/entry_kind.h) measures it.
EntryGeometry layoutEntry(const ListEntry& entry, qreal width, const ListStyle& style);

// Paints a person's picture (the list's avatars), else the letter tile is painted.
using AvatarPainter = std::function<void(QPainter&, QPointF topLeft, qreal size, const ListEntry&)>;

// Selected characters of each selectable part, [from, to), in the order of EntryGeometry::selectable().
using EntrySelection = QList<std::pair<int, int>>;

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
