/*
 * Shows the pictures, files and links of one conversation in three tabs. Each tab has a list that
 * loads its first page when first shown and later pages from a button, then hands the messages it
 * holds to a painted view. That view turns them into a flat layout of headings, tiles and rows in
 * content coordinates, which painting, hit testing, keyboard moves and accessibility share.
 * Painting also starts the fetching of tile pictures. New messages, widths or fonts need a
 * relayout before places are used again, and coroutines check that their widget still lives before
 * touching it.
 */
#include "media_screen.h"

#include "api.h"
#include "app_error.h"
#include "app_icons.h"
#include "app_state.h"
#include "app_theme.h"
#include "file_transfer_io.h"
#include "l10n.h"
#include "message_layout.h"
#include "rich_content.h"
#include "screens/file_saving.h"
#include "screens/media_list_accessible.h"
#include "screens/message_items.h"
#include "screens/screen_kit.h"
#include "screens/snack_bar_host.h"
#include "spawn.h"

#include <QBuffer>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTabBar>
#include <QTextLayout>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

namespace {

AppIconData strokes(std::initializer_list<QString> paths) {
    return AppIconData{QStringList(paths), {}};
}

const AppIconData emptyIcon =
    strokes({QStringLiteral("M6 4h10l4 4v10a2 2 0 01-2 2H6a2 2 0 01-2-2V6a2 2 0 012-2z"),
             QStringLiteral("M8 4v5h7V4"), QStringLiteral("M8 20v-6h8v6")});
const AppIconData paperIcon =
    strokes({QStringLiteral("M7 3h7l5 5v10a3 3 0 01-3 3H7a3 3 0 01-3-3V6a3 3 0 013-3z"),
             QStringLiteral("M14 3v5h5")});
const AppIconData cameraIcon =
    strokes({QStringLiteral("M5 6h9a2 2 0 012 2v8a2 2 0 01-2 2H5a2 2 0 01-2-2V8a2 2 0 012-2z"),
             QStringLiteral("M16 10.500l5-3v9l-5-3")});
const AppIconData saveIcon = strokes(
    {QStringLiteral("M12 4v11M7 10l5 5 5-5"), QStringLiteral("M4 17v1a3 3 0 003 3h10a3 3 0 003-3v-1")});

// Pictures of more pixels than this are shown as plain tiles: their header is read, never their pixels.
constexpr qint64 kMaxTilePixels = 40'000'000;
// Tiles this far beyond the view already fetch their pictures, so a short scroll finds them there.
constexpr int kFetchAhead = 250;
constexpr int kMargin = 16;
// Also the slack setCurrent leaves above and below an item it scrolls to.
constexpr int kTop = 8;
constexpr int kBottom = 16;

// The row and tile icons as pixmaps, drawn once per icon, colour, size and pixel ratio.
const QPixmap& iconImage(const AppIconData& icon, const QColor& colour, int size, qreal ratio) {
    // Lives as long as the process. The reference points into the hash and a later insertion may
    // move the value, so it is to be used at once.
    static QHash<QString, QPixmap> drawn;
    // The key holds the icon's strokes and not its address, so equal icons share a pixmap. The
    // pixel ratio belongs to it because a screen of another density needs its own drawing.
    const QString key = icon.strokes.join(u'|') + u'#' + QString::number(colour.rgba(), 16) + u'@' +
                        QString::number(size) + u'x' + QString::number(ratio);
    auto it = drawn.find(key);
    if (it == drawn.end())
        it = drawn.insert(key, iconPixmap(icon, colour, size, ratio));
    return *it;
}

// Lines of text cut to a width, the last one with an ellipsis when the text goes on.
QStringList cutLines(const QString& text, const QFont& font, qreal width, int maxLines) {
    QStringList lines;
    QTextLayout layout(text, font);
    QTextOption option(Qt::AlignHCenter);
    // A long file name without spaces would not fit at word boundaries alone, so it may break
    // anywhere.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width decides how much text the line takes, so it is set before the line's length is
        // read and before the next line is created.
        line.setLineWidth(width);
        // The last allowed line gets the whole rest of the text, not just its own share, so that
        // the ellipsis appears exactly when something is cut. With maxLines 2 that is the second
        // line, reached when one line is held.
        if (lines.size() == maxLines - 1) {
            const QString rest = text.mid(line.textStart());
            lines.append(QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

} // namespace

// Makes one pass and opens a group when the day changes, so messages of one day must lie together
// in the input. Their order is kept, which relayout needs to number them. An empty list gives no
// days.
QList<MediaDay> mediaByDay(const QList<Message>& items) {
    QList<MediaDay> days;
    // The heading names the local day alone: it is written out once per run of one day.
    QDate day;
    for (const Message& message : items) {
        const QDate date = message.createdAt.toLocalTime().date();
        // Comparing dates first spares most messages the formatting: for days 3, 3, 2 the heading
        // is written twice. The test for an empty list makes sure the first message opens a group,
        // as last() below needs one.
        if (days.isEmpty() || date != day) {
            const QString heading = formatDateHeading(message.createdAt);
            // Two dates whose headings read the same are kept under one heading.
            if (days.isEmpty() || days.last().heading != heading)
                days.append(MediaDay{heading, {}});
            day = date;
        }
        days.last().messages.append(message);
    }
    return days;
}

// Reads the size from the header, decides on it, and only then decodes, scaled to at most 150
// wide. A null image means the size was unknown, empty or too large, or that decoding failed.
QImage decodeMediaTile(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    // The product is taken in 64 bits: 50,000 by 50,000 is 2,500,000,000, more than an int holds.
    // A picture of 8,000 by 5,000 is exactly at the limit and still decoded.
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() > kMaxTilePixels)
        return {};
    // The header gives the size as stored, before the picture is turned, while the limit of 150 is
    // for the width as shown. Stored 4000 by 3000 and turned, it is measured as 3000 by 4000,
    // becomes 150 by 200, and is swapped back to 200 by 150 for the reader. The flag is also part
    // of a turn by 270 degrees.
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    if (turned)
        size.transpose();
    // Narrower pictures keep their size. The height stays at least 1: 6000 by 10 would otherwise
    // round to a height of 0.
    if (size.width() > 150)
        size = QSize(150, std::max(1, int(std::lround(size.height() * 150.0 / size.width()))));
    if (turned)
        size.transpose();
    reader.setScaledSize(size);
    return reader.read();
}

// ---- The painted list

MediaListView::MediaListView(AppState& state, QString kind, QWidget* parent)
    : QAbstractScrollArea(parent)
    , state_(state)
    , kind_(std::move(kind))
    , button_(makeTextButton(viewport(), QStringLiteral("mediaMore"))) {
    setObjectName(QStringLiteral("mediaListView"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, moves would arrive only while a button is held, and neither the hover
    // colour nor the cursor would follow the pointer.
    viewport()->setMouseTracking(true);
    verticalScrollBar()->setSingleStep(40);
    button_->hide();
    connect(button_, &QPushButton::clicked, this, [this] {
        if (onButton)
            onButton();
    });
    makeMediaListAccessible(this);
}

// Replaces the messages and the layout in one call, since layout items refer to messages by index.
// Tiles are kept by seq, so pictures already fetched survive a new page.
void MediaListView::setItems(const QList<Message>& items, Button button, bool loading) {
    messages_ = items;
    buttonState_ = button;
    const AppLocalizations& l = L10n::current();
    button_->setText(button == Button::retry ? l.mediaRetry() : l.mediaMore());
    button_->setAccessibleName(button_->text());
    // The list is named after its tab.
    setAccessibleName(kind_ == u"image"  ? l.mediaTabPictures()
                      : kind_ == u"file" ? l.mediaTabFiles()
                                         : l.mediaTabLinks());
    button_->setEnabled(!loading);
    button_->setVisible(button != Button::none);
    // The width is usually unchanged, and relayout would return at once; -1 matches no real width
    // and forces it. The button's text is set before, because its size goes into the layout.
    laidOutWidth_ = -1;
    relayout();
    viewport()->update();
}

// Rebuilds the layout from top to bottom in content coordinates, with the scroll position left
// out. Cheap when the width is unchanged, so painting and focus can call it each time.
void MediaListView::relayout() {
    const int width = viewport()->width();
    if (width == laidOutWidth_)
        return;
    laidOutWidth_ = width;
    layout_.clear();
    const QFont headingFont = themeFont(this, TextRole::bodySmall);
    const QFont nameFont = themeFont(this, TextRole::bodyMedium);
    const int headingHeight = int(std::ceil(QFontMetricsF(headingFont).height()));
    // Two text lines, or the 22 high icon if that is taller, with 8 above and below: lines of 20
    // and 16 give 8 + 36 + 8 = 52.
    const int rowHeight =
        8 +
        std::max(22, int(std::ceil(QFontMetricsF(nameFont).height() + QFontMetricsF(headingFont).height()))) +
        8;
    // A viewport narrower than its margins would give a negative width: 20 - 32 is -12, raised to
    // 1.
    const int inner = std::max(1, width - 2 * kMargin);
    int y = kTop;
    // Counts messages across the days. It equals the index in messages_ because mediaByDay neither
    // drops nor reorders them, and each loop below must advance it once per message.
    qsizetype index = 0;
    const QList<MediaDay> days = mediaByDay(messages_);
    for (const MediaDay& day : days) {
        if (y > kTop)
            y += 12;
        layout_.append(
            Item{Item::Kind::heading, QRect(kMargin, y, inner, headingHeight), -1, day.heading, {}});
        y += headingHeight + 8;
        if (kind_ == u"image") {
            // The last tile of a line needs no gap after it, so one gap is added to the width
            // before dividing. Were a tile 100 and the gap 10, a width of 320 would give 330 / 110
            // = 3 columns, where 320 / 110 would give 2.
            const int columns = std::max(1, (inner + kGap) / (kTile + kGap));
            int column = 0;
            for (qsizetype i = 0; i < day.messages.size(); ++i, ++index) {
                // The line is broken before a tile is placed, not after, so a full last line
                // leaves no empty one behind: 6 tiles in 3 columns break once. The height of the
                // last line is added after the loop.
                if (column == columns) {
                    column = 0;
                    y += kTile + kGap;
                }
                layout_.append(Item{Item::Kind::tile,
                                    QRect(kMargin + column * (kTile + kGap), y, kTile, kTile),
                                    index,
                                    {},
                                    {}});
                ++column;
            }
            y += kTile;
        } else if (kind_ == u"file") {
            for (qsizetype i = 0; i < day.messages.size(); ++i, ++index) {
                layout_.append(Item{Item::Kind::file, QRect(kMargin, y, inner, rowHeight), index, {}, {}});
                y += rowHeight;
            }
        } else {
            // A message with several links gets a row for each, all with the same message index;
            // one without links adds no row but still counts.
            for (qsizetype i = 0; i < day.messages.size(); ++i, ++index) {
                for (const TextPiece& piece : splitLinks(day.messages[i].body)) {
                    if (!piece.link)
                        continue;
                    layout_.append(Item{Item::Kind::link, QRect(kMargin, y, inner, rowHeight), index,
                                        piece.text, *piece.link});
                    y += rowHeight;
                }
            }
        }
    }
    if (buttonState_ != Button::none) {
        y += 12;
        button_->adjustSize();
        y += button_->sizeHint().height();
    }
    // Set before the scroll range, because a smaller range can move the scroll value and so reach
    // placeButton, which reads this height.
    contentHeight_ = y + kBottom;
    verticalScrollBar()->setPageStep(viewport()->height());
    // Content of 900 in a view of 600 can scroll by 300; content that fits gives 0 and no
    // scrolling.
    verticalScrollBar()->setRange(0, std::max(0, contentHeight_ - viewport()->height()));
    placeButton();
    // Pages only add items after those held and a new width keeps their order: the current item keeps
    // its place.
    if (current_ >= layout_.size() || (current_ >= 0 && layout_[current_].kind == Item::Kind::heading))
        current_ = -1;
}

void MediaListView::placeButton() {
    if (buttonState_ == Button::none)
        return;
    const QSize hint = button_->sizeHint();
    // Counts back from the end of the content, where relayout reserved the room. With a height of
    // 900, a button of 30 and the list scrolled by 200, it is at 900 - 16 - 30 - 200 = 654 in the
    // viewport.
    const int y = contentHeight_ - kBottom - hint.height() - verticalScrollBar()->value();
    button_->setGeometry((viewport()->width() - hint.width()) / 2, y, hint.width(), hint.height());
}

// From content to viewport coordinates. The mouse handlers go the other way by adding the scroll
// value to the pointer's position.
QRect MediaListView::viewRect(const Item& item) const {
    return item.rect.translated(0, -verticalScrollBar()->value());
}

// Takes content coordinates. Headings and gaps give -1, so a place returned here is a tile or row
// and has a message index.
qsizetype MediaListView::itemAt(QPoint contentPoint) const {
    for (qsizetype i = 0; i < layout_.size(); ++i) {
        if (layout_[i].kind != Item::Kind::heading && layout_[i].rect.contains(contentPoint))
            return i;
    }
    return -1;
}

// The shared end of a click, the Enter and Space keys and the accessible press action. A link
// opens, a tile with its bytes shows the picture, and other files are saved.
void MediaListView::tapAt(QPoint contentPoint) {
    const qsizetype at = itemAt(contentPoint);
    if (at < 0)
        return;
    // Copies, so that what follows does not depend on the layout and messages staying as they are.
    const Item item = layout_[at];
    const Message message = messages_.value(item.message);
    if (item.kind == Item::Kind::link) {
        openMessageLink(this, state_, item.link);
        return;
    }
    if (!message.file)
        return;
    const FileInfo file = *message.file;
    if (item.kind == Item::Kind::tile) {
        // A picture still loading ignores the tap. One that has no bytes, because it was not shown
        // as a picture or its fetch failed, goes on to saving below.
        const Tile tile = tiles_.value(message.seq);
        if (tile.loading)
            return;
        if (tile.bytes) {
            spawn(showPicture(this, state_, file, *tile.bytes, {}), QStringLiteral("picture"));
            return;
        }
    }
    spawn(saveSharedFile(this, state_, file), QStringLiteral("save"));
}

// Called for tiles near the view at every paint, so it must be cheap to repeat. The asked flag
// stays set whatever the outcome, and a picture is requested once per seq.
void MediaListView::askForPicture(const Message& message) {
    if (!message.file || !canShowPicture(*message.file))
        return;
    Tile& tile = tiles_[message.seq];
    if (tile.asked)
        return;
    // Both flags are set before the coroutine starts, as it may run some way before spawn returns.
    // The reference is not used after that, since the hash may change.
    tile.asked = true;
    tile.loading = true;
    spawn(fetchPicture(message.seq, message.file->id), QStringLiteral("picture"));
}

// Takes its arguments by value: it goes on after the caller's message reference may have ended.
QCoro::Task<> MediaListView::fetchPicture(qint64 seq, QString fileId) {
    QPointer<MediaListView> self(this);
    std::optional<QByteArray> bytes;
    try {
        QCoro::Task<QByteArray> fetching = state_.fileBytes(fileId);
        bytes = co_await std::move(fetching);
    } catch (...) {
        // The tile stays plain; a tap saves the file, which reports its own failure.
    }
    // The view may have been destroyed during the wait, so no member is touched before this test.
    if (!self)
        co_return;
    // Looked up by seq again, because other tiles may have entered the hash during the wait and
    // moved this one.
    Tile& tile = tiles_[seq];
    tile.loading = false;
    tile.bytes = bytes;
    // Decoding can still give a null image. The bytes are kept all the same, so a tap can open the
    // picture.
    if (bytes)
        tile.image = decodeMediaTile(*bytes);
    viewport()->update();
}

void MediaListView::paintEvent(QPaintEvent* event) {
    // A change of font or style only marks the layout as stale, and this is where it is rebuilt
    // before anything is drawn from it.
    relayout();
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const int offset = verticalScrollBar()->value();
    const QRect shown = event->rect().translated(0, offset);
    // Taken from the whole view and not from the damaged part, which may be a single tile.
    // Scrolled to 1000 with a height of 600, it reaches from 750 to 1850.
    const QRect fetchArea =
        viewport()->rect().translated(0, offset).adjusted(0, -kFetchAhead, 0, kFetchAhead);
    const AppTheme& theme = themeOf(this);
    const QFont headingFont = themeFont(this, TextRole::bodySmall);
    // The layout is in content order: only the items near the view are looked at.
    auto first = std::lower_bound(layout_.cbegin(), layout_.cend(), fetchArea.top(),
                                  [](const Item& item, int top) { return item.rect.bottom() < top; });
    for (auto it = first; it != layout_.cend() && it->rect.top() <= fetchArea.bottom(); ++it) {
        const Item& item = *it;
        // Asked before the tile is painted, so a picture just requested can already show its
        // loading ring in this pass.
        if (item.kind == Item::Kind::tile && item.rect.intersects(fetchArea))
            askForPicture(messages_[item.message]);
        // Items that lie only in the margin for fetching ahead, or outside the damaged part, are
        // not drawn.
        if (!item.rect.intersects(shown))
            continue;
        // Each item paints between save and restore, because paintTile sets a clip that would
        // otherwise cut off the items after it.
        p.save();
        p.translate(0, -offset);
        if (item.kind == Item::Kind::heading) {
            p.setFont(headingFont);
            p.setPen(theme.scheme.onSurfaceVariant);
            p.drawText(item.rect, Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetrics(headingFont).elidedText(item.text, Qt::ElideRight, item.rect.width()));
        } else if (item.kind == Item::Kind::tile) {
            paintTile(p, item, messages_[item.message]);
        } else {
            paintRow(p, item, messages_[item.message], hovered_ == it - layout_.cbegin());
        }
        p.restore();
    }
    if (hasFocus() && current_ >= 0 && current_ < layout_.size()) {
        // The keyboard's ring, just outside the tile or row.
        constexpr qreal kRing = 2;
        // The rect grows by 3 - 1 = 2 on each side. The stroke of 2 is centred on that edge and so
        // covers from 1 to 3 pixels outside the item. The painter is no longer shifted here, hence
        // view coordinates.
        const QRectF ring = QRectF(viewRect(layout_[current_]))
                                .adjusted(-3 + kRing / 2, -3 + kRing / 2, 3 - kRing / 2, 3 - kRing / 2);
        p.setPen(QPen(theme.scheme.primary, kRing));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(ring, 10, 10);
    }
}

// Paints one of three states over a rounded ground: the loading ring, the picture, or an icon with
// the file's name. The clip it sets is undone by the caller's restore.
void MediaListView::paintTile(QPainter& p, const Item& item, const Message& message) {
    const AppTheme& theme = themeOf(this);
    const QRectF box(item.rect);
    QPainterPath clip;
    clip.addRoundedRect(box, 8, 8);
    p.setClipPath(clip);
    p.fillRect(box, theme.scheme.surfaceContainerHighest);
    const Tile tile = tiles_.value(message.seq);
    if (tile.loading) {
        p.setPen(QPen(theme.scheme.primary, 2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        const QRectF ring(box.center() - QPointF(9, 9), QSizeF(18, 18));
        // Angles are in sixteenths of a degree, counted from three o'clock and counter-clockwise
        // when positive. The arc starts at twelve and runs clockwise for three quarters, to nine.
        p.drawArc(ring, 90 * 16, -270 * 16);
        return;
    }
    // Bytes without an image belong to a picture that could not be decoded for a tile; it shows
    // the bare ground.
    if (tile.bytes) {
        if (!tile.image.isNull()) {
            // Covers the square, cut at the long side.
            const QSizeF size = tile.image.size();
            const qreal side = std::min(size.width(), size.height());
            // From an image of 150 by 200 this takes the middle square of 150, starting at 0, 25.
            const QRectF source((size.width() - side) / 2, (size.height() - side) / 2, side, side);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(box, tile.image, source);
        }
        return;
    }
    const FileInfo file = message.file.value_or(FileInfo{});
    const QFont font = themeFont(this, TextRole::labelSmall);
    const QStringList lines = cutLines(file.name, font, box.width() - 16, 2);
    const qreal lineHeight = QFontMetricsF(font).height();
    // The icon, a gap of 6 and the name lines are centred as one block: two lines of 14 make 28 +
    // 6 + 28 = 62.
    const qreal height = 28 + 6 + lines.size() * lineHeight;
    qreal y = box.top() + (box.height() - height) / 2;
    p.drawPixmap(QPointF(box.center().x() - 14, y),
                 iconImage(file.mimeType.startsWith(u"video/") ? cameraIcon : paperIcon,
                           theme.scheme.onSurfaceVariant, 28, p.device()->devicePixelRatioF()));
    // The icon's 28 and the gap of 6, as counted in the block's height; the two have to change
    // together.
    y += 34;
    p.setFont(font);
    p.setPen(theme.scheme.onSurface);
    for (const QString& line : lines) {
        p.drawText(QRectF(box.left() + 8, y, box.width() - 16, lineHeight), Qt::AlignHCenter | Qt::AlignTop,
                   line);
        y += lineHeight;
    }
}

void MediaListView::paintRow(QPainter& p, const Item& item, const Message& message, bool hovered) {
    const AppTheme& theme = themeOf(this);
    const QRectF row(item.rect);
    if (hovered) {
        QPainterPath ink;
        ink.addRoundedRect(row, 8, 8);
        p.fillPath(ink, theme.hoverColor);
    }
    const QFont main = themeFont(this, TextRole::bodyMedium);
    const QFont small = themeFont(this, TextRole::bodySmall);
    const qreal mainHeight = QFontMetricsF(main).height();
    const qreal smallHeight = QFontMetricsF(small).height();
    const qreal textTop = row.top() + (row.height() - mainHeight - smallHeight) / 2;
    // Both edges move inwards as icons take their room, and the text gets what is left. In a file
    // row 300 wide that is 300 - 4 - 34 - 4 - 26 = 232.
    qreal left = row.left() + 4;
    qreal right = row.right() - 4;
    QString first;
    QString second;
    QColor firstColor = theme.scheme.onSurface;
    if (item.kind == Item::Kind::file) {
        const FileInfo file = message.file.value_or(FileInfo{});
        const qreal ratio = p.device()->devicePixelRatioF();
        p.drawPixmap(QPointF(left, row.center().y() - 11),
                     iconImage(paperIcon, theme.scheme.onSurfaceVariant, 22, ratio));
        left += 22 + 12;
        // The tooltip test in viewportEvent repeats this icon's size and margin to find it under
        // the pointer, so a change here belongs there as well.
        p.drawPixmap(QPointF(right - 18, row.center().y() - 9),
                     iconImage(saveIcon, theme.scheme.onSurfaceVariant, 18, ratio));
        right -= 18 + 8;
        first = file.name;
        second = L10n::current().mediaFileLine(formatFileSize(file.sizeBytes), message.senderName);
    } else {
        first = item.text;
        second = message.senderName;
        firstColor = theme.scheme.primary;
    }
    // In a very narrow row the icons can take more than the width; the text then gets 0 and not a
    // negative width.
    const qreal width = std::max<qreal>(0, right - left);
    p.setFont(main);
    p.setPen(firstColor);
    p.drawText(QRectF(left, textTop, width, mainHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(main).elidedText(first, Qt::ElideRight, width));
    p.setFont(small);
    p.setPen(theme.scheme.onSurfaceVariant);
    p.drawText(QRectF(left, textTop + mainHeight, width, smallHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(small).elidedText(second, Qt::ElideRight, width));
}

void MediaListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
    // Done again here because relayout returns early when only the height has changed, while the
    // page step, the range and the button's place still depend on the new size.
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, contentHeight_ - viewport()->height()));
    placeButton();
}

void MediaListView::scrollContentsBy(int, int dy) {
    // Moves what is already painted and repaints only the uncovered strip. That paint event also
    // asks for the pictures further on.
    viewport()->scroll(0, dy);
    placeButton();
}

void MediaListView::mousePressEvent(QMouseEvent* event) {
    // Keeps the place pressed, for the release to compare with. Other buttons and presses on a
    // heading or a gap leave -1, which no release matches.
    pressed_ = event->button() == Qt::LeftButton
                   ? itemAt(event->position().toPoint() + QPoint(0, verticalScrollBar()->value()))
                   : -1;
    // The keyboard goes on from where the pointer was.
    if (pressed_ >= 0 && pressed_ != current_) {
        // Set directly and not through setCurrent, which could scroll another item under the
        // pointer before the button is let go.
        current_ = pressed_;
        viewport()->update();
    }
}

void MediaListView::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint() + QPoint(0, verticalScrollBar()->value());
    const qsizetype released = itemAt(at);
    // A tap needs press and release on the same item; dragging off it, or scrolling another one
    // under the pointer, gives none.
    if (event->button() == Qt::LeftButton && pressed_ >= 0 && released == pressed_)
        tapAt(at);
    pressed_ = -1;
}

void MediaListView::mouseMoveEvent(QMouseEvent* event) {
    const qsizetype at = itemAt(event->position().toPoint() + QPoint(0, verticalScrollBar()->value()));
    // Hit testing skips headings, so the message index used here is never their -1. A loading tile
    // keeps the arrow, as it takes no tap.
    const bool tappable = at >= 0 && !(layout_[at].kind == Item::Kind::tile &&
                                       tiles_.value(messages_[layout_[at].message].seq).loading);
    viewport()->setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (at != hovered_) {
        const qsizetype old = hovered_;
        hovered_ = at;
        if (old >= 0)
            viewport()->update(viewRect(layout_[old]));
        if (at >= 0)
            viewport()->update(viewRect(layout_[at]));
    }
}

void MediaListView::leaveEvent(QEvent* event) {
    QAbstractScrollArea::leaveEvent(event);
    if (hovered_ >= 0 && hovered_ < layout_.size())
        viewport()->update(viewRect(layout_[hovered_]));
    hovered_ = -1;
}

// Tooltips are worked out from the layout, since the items are not widgets. A tile tells its
// file's name and a file row names the save icon, but only near its right end.
bool MediaListView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QPoint at = help->pos() + QPoint(0, verticalScrollBar()->value());
        const qsizetype index = itemAt(at);
        QString tip;
        if (index >= 0) {
            const Item& item = layout_[index];
            const Message& message = messages_[item.message];
            if (item.kind == Item::Kind::tile && message.file)
                tip = message.file->name;
            else if (item.kind == Item::Kind::file && at.x() >= item.rect.right() - 4 - 18 - 4)
                tip = L10n::current().save();
        }
        // An empty tip hides the one still showing for the item the pointer has left.
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip.toHtmlEscaped(), viewport());
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void MediaListView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::StyleChange) {
        // Only marks the layout as stale. The next paint or keyboard focus measures the new fonts,
        // so several changes in a row cost one relayout.
        laidOutWidth_ = -1;
        viewport()->update();
    }
}

// Ignores headings and places outside the layout, so the current item stays one that can be
// pressed. Scrolls as little as needed and then announces the focus.
void MediaListView::setCurrent(qsizetype place) {
    if (place < 0 || place >= layout_.size() || layout_[place].kind == Item::Kind::heading)
        return;
    current_ = place;
    // Into view, with the day's heading when the item opens its day.
    QRect wanted = layout_[place].rect;
    if (place > 0 && layout_[place - 1].kind == Item::Kind::heading &&
        layout_[place - 1].rect.bottom() < wanted.top())
        wanted.setTop(layout_[place - 1].rect.top());
    wanted.adjust(0, -kTop, 0, kTop);
    QScrollBar* bar = verticalScrollBar();
    const int height = viewport()->height();
    // Going up, the item's top meets the view's top. Going down, its bottom meets the view's
    // bottom, unless it is taller than the view: for 300 to 450 in a view of 100 the smaller of
    // 300 and 350 is taken, so its start shows.
    if (wanted.top() < bar->value())
        bar->setValue(wanted.top());
    else if (wanted.bottom() > bar->value() + height)
        bar->setValue(std::min(wanted.top(), wanted.bottom() - height));
    viewport()->update();
    // After the scrolling, because only items in view are announced. Without the focus nothing is
    // said; focusInEvent comes here again when it arrives.
    if (hasFocus())
        announceMediaFocus(this);
}

// Finds the place a key leads to from a given one, or -1 when there is none. It changes nothing
// itself; the callers pass the result to setCurrent.
qsizetype MediaListView::itemFor(int key, qsizetype from) const {
    const auto pressable = [&](qsizetype i) { return layout_[i].kind != Item::Kind::heading; };
    const qsizetype count = layout_.size();
    // Walks from a start in steps of 1 or -1 and passes over headings, so Left on a day's first
    // tile reaches the last tile of the day before. A start outside the layout gives -1.
    const auto first = [&](qsizetype start, int step) -> qsizetype {
        for (qsizetype i = start; i >= 0 && i < count; i += step) {
            if (pressable(i))
                return i;
        }
        return -1;
    };
    if (key == Qt::Key_Home)
        return first(0, 1);
    if (key == Qt::Key_End)
        return first(count - 1, -1);
    // Also the way for focusInEvent, which passes key 0 and place -1 to get the first item in
    // view.
    if (from < 0 || from >= count || !pressable(from)) {
        // The first tile or row in view, else the first one.
        const int top = verticalScrollBar()->value();
        for (qsizetype i = 0; i < count; ++i) {
            if (pressable(i) && layout_[i].rect.bottom() >= top)
                return i;
        }
        return first(0, 1);
    }
    const QRect at = layout_[from].rect;
    switch (key) {
    case Qt::Key_Left:
        return first(from - 1, -1);
    case Qt::Key_Right:
        return first(from + 1, 1);
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // The nearest line above or below, and on it the item nearest across.
        const bool down = key == Qt::Key_Down;
        qsizetype best = -1;
        for (qsizetype i = 0; i < count; ++i) {
            const QRect r = layout_[i].rect;
            // Only items wholly beyond the current one count, which leaves out its own line. File
            // rows touch: after one at 100 that is 52 high, the next starts at 152 and just
            // qualifies.
            if (!pressable(i) || (down ? r.top() < at.top() + at.height() : r.top() + r.height() > at.top()))
                continue;
            if (best < 0) {
                best = i;
                continue;
            }
            const QRect b = layout_[best].rect;
            // A closer line beats a better column. Within a line the nearest centre wins and a tie
            // keeps the earlier item, so going down from a third column onto a line of two tiles
            // lands on the second.
            const bool nearerLine = down ? r.top() < b.top() : r.top() > b.top();
            const bool sameLine = r.top() == b.top();
            if (nearerLine || (sameLine && std::abs(r.center().x() - at.center().x()) <
                                               std::abs(b.center().x() - at.center().x())))
                best = i;
        }
        return best;
    }
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        // Lines of a view's height further, or as far as they go.
        const int step = key == Qt::Key_PageDown ? Qt::Key_Down : Qt::Key_Up;
        // One item less than the view, so a line of the old page stays visible. With a view of 500
        // and rows of 52 this is 448, reached after 9 rows, or 468.
        const int reach = std::max(1, viewport()->height() - at.height());
        qsizetype place = from;
        // Repeats the single step, which never comes back to this case, so the recursion is one
        // level deep. Each step goes strictly further up or down, so the loop ends.
        for (qsizetype next = itemFor(step, place); next >= 0; next = itemFor(step, place)) {
            place = next;
            if (std::abs(layout_[place].rect.top() - at.top()) >= reach)
                break;
        }
        return place == from ? -1 : place;
    }
    default:
        return -1;
    }
}

void MediaListView::keyPressEvent(QKeyEvent* event) {
    // Keys of the More or Retry button come here when the button lets them pass.
    if (!hasFocus()) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const int key = event->key();
    // The keypad modifier is not in this list, so Enter and the arrows of the keypad count as
    // plain.
    const bool plain = !(event->modifiers() &
                         (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier));
    if (plain && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        // Holding the key down taps once; the repeats are swallowed, like a press with no current
        // item.
        if (!event->isAutoRepeat() && current_ >= 0 && current_ < layout_.size())
            tapAt(layout_[current_].rect.center());
        event->accept();
        return;
    }
    // A key with a modifier becomes 0 here and goes to the scroll area by the default case.
    switch (plain ? key : 0) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const qsizetype to = itemFor(key, current_);
        // With nowhere to go the key is still accepted, so the scroll area does not scroll by it
        // at the ends of the list.
        if (to >= 0)
            setCurrent(to);
        event->accept();
        return;
    }
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void MediaListView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // Comes first, so that the current item is tested against places that fit the present width
    // and fonts.
    relayout();
    // A click chooses what it lands on itself; the keyboard arrives on the current item when it is in
    // view, else on the first one in view.
    if (event->reason() != Qt::MouseFocusReason) {
        if (current_ < 0 || current_ >= layout_.size() ||
            !viewRect(layout_[current_]).intersects(viewport()->rect()))
            current_ = itemFor(0, -1);
        // Called even when the item stays the same: this brings it fully into view and announces
        // it as focused.
        if (current_ >= 0)
            setCurrent(current_);
    }
    viewport()->update();
}

void MediaListView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

// ---- One tab

MediaList::MediaList(AppState& state, QString conversationId, QString kind, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , conversationId_(std::move(conversationId))
    , kind_(std::move(kind)) {
    setObjectName(QStringLiteral("mediaList_") + kind_);
    pages_ = new QStackedLayout(this);
    progress_ = new QWidget(this);
    auto* centre = new QVBoxLayout(progress_);
    auto* spinner = new QProgressBar(progress_);
    // Equal limits make the bar a busy indicator without a known end.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    centre->addStretch();
    centre->addWidget(spinner, 0, Qt::AlignCenter);
    centre->addStretch();
    empty_ = new EmptyPane(emptyIcon, emptyText(), this);
    empty_->setObjectName(QStringLiteral("mediaEmpty"));
    view_ = new MediaListView(state, kind_, this);
    view_->onButton = [this] { spawn(load(), QStringLiteral("media")); };
    // The order of these three calls is that of Page, as refresh uses the enum's value as the
    // index.
    pages_->addWidget(progress_);
    pages_->addWidget(empty_);
    pages_->addWidget(view_);
    refresh();
}

QString MediaList::emptyText() const {
    const AppLocalizations& l = L10n::current();
    return kind_ == u"image"  ? l.mediaEmptyPictures()
           : kind_ == u"file" ? l.mediaEmptyFiles()
                              : l.mediaEmptyLinks();
}

// With items at hand the list shows whatever else happens. An empty list that failed shows too,
// since it carries the Retry button.
MediaList::Page MediaList::page() const {
    if (items_.isEmpty() && loading_)
        return Page::progress;
    if (items_.isEmpty() && !failed_)
        return Page::empty;
    return Page::list;
}

void MediaList::refresh() {
    const Page shown = page();
    pages_->setCurrentIndex(int(shown));
    // A failure goes before further pages: Retry asks for the page that More would have asked for.
    const auto button = failed_    ? MediaListView::Button::retry
                        : hasMore_ ? MediaListView::Button::more
                                   : MediaListView::Button::none;
    view_->setItems(items_, button, loading_);
}

void MediaList::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Tabs are shown again with each switch, but only the first time starts a load, so a tab never
    // opened asks for nothing.
    if (started_)
        return;
    started_ = true;
    spawn(load(), QStringLiteral("media"));
}

void MediaList::refreshTexts() {
    empty_->setText(emptyText());
    // Passes through setItems, which renames the button and the list and writes the day headings
    // anew.
    refresh();
}

// Fetches one page and appends it, updating the view before and after. A failure keeps the items
// held, so the next attempt asks from the same point.
QCoro::Task<> MediaList::load() {
    QPointer<MediaList> self(this);
    loading_ = true;
    failed_ = false;
    // Disables the button before the request starts, so it cannot ask for the same page twice.
    refresh();
    // The next page goes on from the last message held: if that has seq 80, the request says
    // before 80. With none held, no bound is given and the first page comes.
    const std::optional<qint64> before = items_.isEmpty() ? std::nullopt : std::optional(items_.last().seq);
    try {
        QCoro::Task<MediaPage> asking = state_.api.media(conversationId_, kind_, before);
        const MediaPage page = co_await std::move(asking);
        // The tab may have been destroyed during the wait; the page itself is a local and still
        // good, but no member may be used.
        if (!self)
            co_return;
        items_.append(page.messages);
        hasMore_ = page.hasMore;
        loading_ = false;
    } catch (...) {
        // Needs no member, so it may come before the test for a destroyed tab. Only the type of
        // the exception is written.
        qDebug().noquote() << QStringLiteral("media not loaded: ") +
                                  exceptionTypeName(std::current_exception());
        if (!self)
            co_return;
        loading_ = false;
        failed_ = true;
    }
    refresh();
}

// ---- The screen

MediaScreen::MediaScreen(AppState& state, QString conversationId, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , conversationId_(std::move(conversationId)) {
    setObjectName(QStringLiteral("mediaScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("mediaTitleBar"));
    auto* line = new QHBoxLayout(bar);
    line->setContentsMargins(12, 8, 16, 4);
    line->setSpacing(4);
    // The callback is read at the click, so it can be set after the button is made. The button
    // stays hidden until setOnBack is given one.
    back_ = new IconButton(L10n::current().pictureBack(), icons::chevronLeft, 20, [this] {
        if (onBack_)
            onBack_();
    });
    back_->setObjectName(QStringLiteral("mediaBack"));
    back_->hide();
    line->addWidget(back_);
    title_ = new ElidedLabel(bar);
    title_->setObjectName(QStringLiteral("mediaTitle"));
    setRoleFont(title_, TextRole::titleMedium);
    line->addWidget(title_, 1);
    column->addWidget(bar);
    tabs_ = new QTabBar(this);
    tabs_->setObjectName(QStringLiteral("mediaTabs"));
    tabs_->setExpanding(true);
    tabs_->setDrawBase(false);
    // Made without texts, which refreshTexts fills in for every tab once the pages exist.
    for (int i = 0; i < 3; ++i)
        tabs_->addTab(QString());
    column->addWidget(tabs_);
    pages_ = new QStackedWidget(this);
    // The pages follow the tabs' order of pictures, files, links, since the tab's index is used as
    // the page's index.
    pages_->addWidget(new MediaList(state, conversationId_, QStringLiteral("image")));
    pages_->addWidget(new MediaList(state, conversationId_, QStringLiteral("file")));
    pages_->addWidget(new MediaList(state, conversationId_, QStringLiteral("link")));
    column->addWidget(pages_, 1);
    connect(tabs_, &QTabBar::currentChanged, pages_, &QStackedWidget::setCurrentIndex);
    // Enter presses the back, More and Retry buttons, as Space does.
    pressOnEnter(this);
    // A change to the list or its rows may rename the conversation, while one to the settings may
    // change the language and so every text. With this as context the connection ends with the
    // screen.
    connect(&state, &AppState::changes, this, [this](const StateChanges& changes) {
        if (changes.list || !changes.rows.isEmpty() || changes.unspecified)
            refreshTitle();
        if (changes.settings || changes.unspecified)
            refreshTexts();
    });
    refreshTexts();
}

MediaList* MediaScreen::list(int tab) const {
    // The cast holds because the constructor adds nothing but lists; the tab must be a valid
    // index.
    return static_cast<MediaList*>(pages_->widget(tab));
}

QString MediaScreen::title() const {
    for (const ConversationSummary& summary : state_.conversations) {
        if (summary.id == conversationId_)
            return summary.title;
    }
    // Empty when the conversation is not in the list; the title is filled once a later change
    // brings it.
    return {};
}

void MediaScreen::refreshTitle() {
    const QString now = title();
    auto* label = static_cast<ElidedLabel*>(title_);
    if (label->fullText() != now)
        label->setFullText(now);
}

void MediaScreen::refreshTexts() {
    const AppLocalizations& l = L10n::current();
    // A tab's "&" marks its shortcut letter; the texts mean theirs literally ("Photos & videos").
    const auto literal = [](QString text) { return text.replace(u'&', QStringLiteral("&&")); };
    // Tab texts are doubled at each "&", so "Photos & videos" is passed as "Photos && videos" and
    // shown with one.
    tabs_->setTabText(0, literal(l.mediaTabPictures()));
    tabs_->setTabText(1, literal(l.mediaTabFiles()));
    tabs_->setTabText(2, literal(l.mediaTabLinks()));
    back_->setToolTip(l.pictureBack());
    back_->setAccessibleName(l.pictureBack());
    for (int i = 0; i < pages_->count(); ++i)
        list(i)->refreshTexts();
    refreshTitle();
}

namespace {

// Keeps a page at the size of the widget it covers.
class PageFollower : public QObject {
public:
    // A child of the page, so it is deleted with it and Qt then drops the filter from the covered
    // widget.
    PageFollower(QWidget* page, QWidget* over)
        : QObject(page)
        , page_(page) {
        over->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The covered widget already has its new size when this event comes, so its rect can be
        // copied. The event goes on to the widget itself.
        if (event->type() == QEvent::Resize)
            page_->setGeometry(static_cast<QWidget*>(watched)->rect());
        return false;
    }

private:
    QWidget* page_;
};

} // namespace

// The covered widget owns the page, which also deletes itself when Back is pressed; a caller that
// keeps the pointer has to allow for both.
MediaScreen* showMediaPage(QWidget* over, AppState& state, const QString& conversationId) {
    auto* page = new MediaScreen(state, conversationId, over);
    // Fills its own ground, as the widget underneath would otherwise show through.
    page->setAutoFillBackground(true);
    page->setGeometry(over->rect());
    new PageFollower(page, over);
    // Runs inside the back button's own click, so the page must not be deleted before that call
    // has returned.
    page->setOnBack([page] { page->deleteLater(); });
    page->show();
    page->raise();
    return page;
}

// An empty function hides the button again, so it shows only when pressing it does something.
void MediaScreen::setOnBack(std::function<void()> onBack) {
    onBack_ = std::move(onBack);
    back_->setVisible(bool(onBack_));
}

} // namespace velmora
