#pragma once

// One entry of the conversation's message list and the terms its kinds are laid out and painted in: the
// list's style, the parts and regions of an entry's geometry, the row's sizes and the bubble's look.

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

// The tooltip of a reaction chip: up to five names, then "and N more".
QString reactionNames(const Reaction& reaction);

// Space between the list's edges and its entries.
inline constexpr qreal kListSideSpace = 16;
inline constexpr qreal kListEndSpace = 12;

// Paints a person's picture (the list's avatars), else the letter tile is painted.
using AvatarPainter = std::function<void(QPainter&, QPointF topLeft, qreal size, const ListEntry&)>;

// Selected characters of each selectable part, [from, to), in the order of EntryGeometry::selectable().
using EntrySelection = QList<std::pair<int, int>>;

} // namespace velmora
