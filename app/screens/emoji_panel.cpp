/*
 * Builds the card for picking emojis and stickers: a header, a strip of tabs and one body that is
 * replaced when another tab or group is shown. A tap on a tab goes through choose(), which moves
 * the selection in tabs_ and lets buildBody() make the matching grid; a tap on a cell goes out
 * through onEmojiPicked or onStickerPicked. Cells, tabs and group names share one button base that
 * handles hover, keys and a single Tab stop per set. Scroll positions of sticker packs are kept by
 * key across rebuilds, so buildBody() has to save the old one before it changes grid_ or bodyKey_.
 */
#include "screens/emoji_panel.h"

#include "app_icons.h"
#include "app_theme.h"
#include "l10n.h"
#include "linear_animation.h"
#include "screens/gw_stickers.h"
#include "screens/reaction_views.h"
#include "screens/screen_kit.h"
#include "screens/sticker_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// Shared by the whole process, so a panel built later opens on the tab chosen in an earlier one.
// It is stored as given, and EmojiTabs::shown() brings it into range.
int lastChosenTab = 0;

constexpr int kCorner = 12;
constexpr int kShadow = EmojiPanel::kShadowMargin;
constexpr int kCloseInset = 2;
constexpr int kCaptionTop = 3;
constexpr qreal kCellArt = 70;
constexpr qreal kGwCellArt = 74;
constexpr qreal kTabArt = 36;
constexpr qreal kTabGwArt = 34;
constexpr int kTabEmojiSize = 22;
constexpr int kEmojiSize = 20;

// The emojis of each group, one item per space-separated word; eight of them carry U+FE0F.
// clang-format off
const char* const kFaces =
    "😀 😃 😄 😁 😆 😅 😂 🤣 🙂 😉 😊 😇 🥰 😍 😘 😋 😜 🤪 🤗 🤔 "
    "🤐 😐 😑 😶 😏 😒 🙄 😬 😌 😔 😪 😴 😷 🤒 🤕 🥵 🥶 😵 🤯 😎 "
    "🤓 🧐 😕 😟 😮 😲 😳 🥺 😢 😭 😱 😖 😞 😓 😩 😫 😤 😡 😠 🤬";
const char* const kGestures =
    "👍 👎 👌 ✌️ 🤞 🤝 👏 🙌 🙏 💪 👋 ✋ 👉 👈 👆 👇 ☝️ ✊ 👊 🙇 🙆 🙅 💁 🤷 🤦";
const char* const kWork =
    "✅ ❌ ⭕ ❗ ❓ ⚠️ 📌 📎 📁 📄 📊 📅 ⏰ ⏳ 💡 "
    "🔔 🔍 🔒 🔑 💻 📱 ☎️ ✉️ ✏️ 📝 🚀 🎯 🏆 🎉 🔥";
const char* const kHearts =
    "❤️ 🧡 💛 💚 💙 💜 🖤 🤍 💔 💕 💖 💯 ✨ ⭐ 🌟 ☀️ 🌈 🌸 ☕ 🍺 🍕 🍰 🎂 🎁";
// clang-format on

QStringList items(const char* text) {
    return QString::fromUtf8(text).split(QLatin1Char(' '));
}

// Columns of at most `maxExtent` that fill `width` with `gap` between them.
int columnsFor(int width, int maxExtent, int gap) {
    // Rounding up keeps cells from growing past maxExtent. For width 300, extent 44 and gap 4 this
    // gives ceil(6.25) = 7 columns of about 39 pixels, where 6 columns would need almost 47. The
    // lower bound of 1 keeps place() from dividing by zero while the width is still 0.
    return std::max(1, int(std::ceil(qreal(width) / (maxExtent + gap))));
}

// Cells placed in rows of equal columns across the grid's width, each `height` high (square when 0).
class CellGrid : public QWidget {
public:
    CellGrid(int maxExtent, int height, QWidget* parent)
        : QWidget(parent)
        , maxExtent_(maxExtent)
        , height_(height) {}

    // The list only records the order in which cells are laid out. The cells belong to the grid
    // because their creators pass it as their parent.
    void add(QWidget* cell) { cells_.append(cell); }
    const QList<QWidget*>& cells() const { return cells_; }

    // Sets the grid's own height from the number of rows, so it has to run again whenever the
    // width available changes.
    void place(int width) {
        const int columns = columnsFor(width, maxExtent_, EmojiPanel::kCellGap);
        const qreal cellWidth = (width - qreal(EmojiPanel::kCellGap) * (columns - 1)) / columns;
        const int cellHeight = height_ > 0 ? height_ : int(std::floor(cellWidth));
        for (int i = 0; i < cells_.size(); ++i) {
            const int row = i / columns;
            const int column = i % columns;
            const int x = int(std::round(column * (cellWidth + EmojiPanel::kCellGap)));
            // Both edges are rounded from the exact position instead of rounding the width once.
            // Cells may then differ by a pixel, but the error does not add up along the row, and
            // the last cell ends at the grid's right edge.
            const int right = int(std::round(column * (cellWidth + EmojiPanel::kCellGap) + cellWidth));
            cells_[i]->setGeometry(x, row * (cellHeight + EmojiPanel::kCellGap), right - x, cellHeight);
        }
        // Integer division rounded up: 15 cells in 7 columns give (15 + 6) / 7 = 3 rows. Without
        // cells the rows are 0 and the max below turns the negative height into 0.
        const int rows = (int(cells_.size()) + columns - 1) / columns;
        resize(width, std::max(0, rows * (cellHeight + EmojiPanel::kCellGap) - EmojiPanel::kCellGap));
    }

private:
    int maxExtent_;
    int height_;
    QList<QWidget*> cells_;
};

// A scrolling grid that lays its cells out across its width and puts back a scroll position once laid out.
class GridScroll : public QScrollArea {
public:
    GridScroll(CellGrid* grid, int scroll, QWidget* parent)
        : QScrollArea(parent)
        , grid_(grid)
        , pending_(scroll) {
        setObjectName(QStringLiteral("emojiGrid"));
        // No stop of its own: Tab goes to a cell, and the grid scrolls to show the cell that has the focus.
        setFocusPolicy(Qt::NoFocus);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The grid sizes itself in place(); a resizable widget would have its height overruled by
        // the scroll area.
        setWidgetResizable(false);
        setWidget(grid);
        viewport()->setAutoFillBackground(false);
        // Has to follow setWidget(), which switches the widget's background filling on. Otherwise
        // the grid would cover the card painted by the panel.
        grid->setAutoFillBackground(false);
        // The signal comes from slider actions such as dragging or the wheel and not from
        // setValue(), so the restoring in resizeEvent() does not cancel itself.
        connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] { pending_.reset(); });
    }

    CellGrid* grid() const { return grid_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        grid_->place(viewport()->width());
        // The position comes back once the grid is laid out large enough to reach it; a scroll by the user
        // before that wins.
        if (pending_) {
            // The bar clamps the value to its present range. If 500 is wanted and the range ends
            // at 300, the bar shows 300, the comparison fails and the 500 is kept for the next
            // resize.
            verticalScrollBar()->setValue(*pending_);
            if (verticalScrollBar()->value() == *pending_)
                pending_.reset();
        }
    }

private:
    CellGrid* grid_;
    std::optional<int> pending_;
};

// The tab strip: scrolls sideways, also under the mouse wheel, and keeps the chosen tab wholly in view
// when the strip or its row of tabs changes size.
class TabStrip : public QScrollArea {
public:
    explicit TabStrip(QWidget* parent)
        : QScrollArea(parent) {
        setFocusPolicy(Qt::NoFocus); // the tabs are the stops
    }
    // Asked anew at each reveal, since the tab widgets are deleted and rebuilt; it may answer null
    // while the strip is being filled.
    std::function<QWidget*()> chosen;

    void revealChosen() {
        if (QWidget* tab = chosen ? chosen() : nullptr)
            ensureWidgetVisible(tab, kRevealMargin, 0);
    }

protected:
    static constexpr int kRevealMargin = 4; // the row's own margin at its ends

    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        revealChosen();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The base class goes first, because it adjusts the scroll range to the row's new size.
        // Revealing the tab before that would be clamped to the old range.
        const bool handled = QScrollArea::eventFilter(watched, event);
        if (watched == widget() && event->type() == QEvent::Resize)
            revealChosen();
        return handled;
    }
    void wheelEvent(QWheelEvent* event) override {
        const QPoint delta = event->angleDelta();
        QScrollBar* bar = horizontalScrollBar();
        // Only a purely vertical turn is redirected. Sideways scrolling, or a strip whose tabs all
        // fit, is left to the base class.
        if (delta.y() == 0 || delta.x() != 0 || bar->maximum() == 0) {
            QScrollArea::wheelEvent(event);
            return;
        }
        // A usual wheel notch is 120 units, so it moves the strip by three single steps: 120 * 20
        // / 40 = 60 pixels for a step of 20. Turning the wheel up gives a positive delta and moves
        // towards the first tab.
        bar->setValue(bar->value() - delta.y() * bar->singleStep() / 40);
        event->accept();
    }
};

// A cell or tab of the panel: an ink response under the pointer, a tooltip after the pointer rested, and a
// tap that hands its choice over. From the keyboard, Enter and Space press it and the arrows move among its
// siblings (the tabs, the groups, a grid's cells); of each such set Tab stops at one, the one last focused
// (a click leaves the focus where it is, so the caret stays in the composer's field).
class PanelButton : public QAbstractButton {
public:
    explicit PanelButton(QWidget* parent)
        : QAbstractButton(parent) {
        // TabFocus leaves out focus by click. takeTurn() later switches this policy between the
        // members of a set, so subclasses should not set another one.
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
    }

    // Shown after the pointer rested kTooltipDelay over the cell; empty: none.
    QString tip;
    // Told of both entering and leaving; the drawn stickers use it to start and stop their loop.
    std::function<void(bool entered)> onHover;

    // The siblings of the same set, in reading order: top to bottom, then left to right.
    QList<PanelButton*> siblings() const {
        QList<PanelButton*> set;
        // Direct children only: the group buttons' parent also contains the scrolling grid, and a
        // deeper search would mix its cells into the groups' set.
        for (PanelButton* b : parentWidget()->findChildren<PanelButton*>(Qt::FindDirectChildrenOnly)) {
            // isHidden() is true only for a widget hidden itself, so the set is also complete
            // while the panel around it is not shown yet.
            if (!b->isHidden() && b->isEnabled())
                set.append(b);
        }
        std::sort(set.begin(), set.end(), [](const QWidget* a, const QWidget* b) {
            // Comparing y before x works because the cells of one row share exactly the same y, as
            // CellGrid::place() gives it to them.
            return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
        });
        return set;
    }
    // Makes this the one of its set that Tab stops at.
    void takeTurn() {
        for (PanelButton* b : parentWidget()->findChildren<PanelButton*>(Qt::FindDirectChildrenOnly))
            b->setFocusPolicy(b == this ? Qt::TabFocus : Qt::NoFocus);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (isEnterPress(event)) {
            // A held key presses once. Its repeats are swallowed here, while Space goes on to the
            // base class below.
            if (!event->isAutoRepeat())
                click();
            event->accept();
            return;
        }
        const int key = event->key();
        // Arrow keys may carry the keypad modifier, so it is ignored. With Ctrl, Shift, Alt or
        // Meta the key is left to the base class.
        if (!(event->modifiers() & ~Qt::KeypadModifier) &&
            (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down ||
             key == Qt::Key_Home || key == Qt::Key_End)) {
            if (PanelButton* to = neighbour(key)) {
                to->takeTurn();
                to->setFocus(Qt::TabFocusReason);
            }
            // Accepted even when there is no neighbour, so that an arrow at the end of a set
            // neither reaches the base class nor scrolls the area around it.
            event->accept();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override {
        QAbstractButton::focusInEvent(event);
        takeTurn();
        // Climbs to the nearest scroll area, which is the strip for a tab and the grid's area for
        // a cell, and stops at the panel. A group button lies in neither, so nothing scrolls for
        // it.
        for (QWidget* holder = parentWidget(); holder && !qobject_cast<EmojiPanel*>(holder);
             holder = holder->parentWidget()) {
            if (auto* scroll = qobject_cast<QScrollArea*>(holder)) {
                scroll->ensureWidgetVisible(this, 4, 4);
                break;
            }
        }
    }
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        hovered_ = true;
        update();
        if (!tip.isEmpty()) {
            // The cell can be deleted while the timer runs, for instance when the body is rebuilt,
            // so the callback holds a guarded pointer instead of this.
            QPointer<PanelButton> self(this);
            tipTimer_ = Scheduler::current().singleShot(EmojiPanel::kTooltipDelay, [self] {
                // Leaving the cell cancels this.
                if (self)
                    QToolTip::showText(QCursor::pos(), self->tip, self);
            });
        }
        if (onHover)
            onHover(true);
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        hovered_ = false;
        update();
        tipTimer_.cancel();
        QToolTip::hideText();
        if (onHover)
            onHover(false);
    }
    // The feedback beneath a button's own picture: nothing at rest, and the pressed colour wins
    // over the hover colour. Subclasses with their own paintEvent() call it before they draw their
    // content, which would otherwise be tinted.
    void paintInk(QPainter& p, qreal radius) {
        if (!hovered_ && !isDown())
            return;
        const AppTheme& theme = themeOf(this);
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? theme.highlightColor : theme.hoverColor);
        p.drawRoundedRect(QRectF(rect()), radius, radius);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintInk(p, 8);
    }

private:
    bool hovered_ = false;
    TimerHandle tipTimer_;

private:
    // Where an arrow (or Home, End) goes from here: Left and Right to the one before or after in reading
    // order, Up and Down to the nearest one of the row above or below; none past the ends.
    PanelButton* neighbour(int key) const {
        const QList<PanelButton*> set = siblings();
        const qsizetype at = set.indexOf(const_cast<PanelButton*>(this));
        // The button is missing from its own set when it is hidden or disabled; then there is no
        // place to move from.
        if (at < 0 || set.isEmpty())
            return nullptr;
        switch (key) {
        case Qt::Key_Home:
            return set.first();
        case Qt::Key_End:
            return set.last();
        case Qt::Key_Left:
            return at > 0 ? set[at - 1] : nullptr;
        case Qt::Key_Right:
            return at + 1 < set.size() ? set[at + 1] : nullptr;
        default:
            break;
        }
        const bool down = key == Qt::Key_Down;
        std::optional<int> row; // the y of the nearest row in that direction
        for (const PanelButton* b : set) {
            // Narrows row to the closest y in the wanted direction. With rows at 0, 40 and 80,
            // going down from 0 takes 40, and 80 is then refused because it is not below 40 in
            // value. In the last row nothing qualifies and row stays empty.
            if (down ? b->y() > y() && (!row || b->y() < *row) : b->y() < y() && (!row || b->y() > *row))
                row = b->y();
        }
        PanelButton* best = nullptr;
        for (PanelButton* b : set) {
            if (row && b->y() == *row &&
                (!best || std::abs(b->geometry().center().x() - geometry().center().x()) <
                              std::abs(best->geometry().center().x() - geometry().center().x())))
                best = b;
        }
        return best;
    }
};

// One tab of the strip: its picture centred on a surface that fades to the primary container colour while
// the tab is chosen.
class PanelTab : public PanelButton {
public:
    PanelTab(const QString& label, QWidget* picture, QWidget* parent)
        : PanelButton(parent)
        , picture_(picture) {
        setObjectName(QStringLiteral("emojiTab"));
        setFixedSize(EmojiPanel::kTabWidth, EmojiPanel::kTabStripHeight);
        // The tab takes ownership: callers create the picture without a parent, and it is deleted
        // together with the tab.
        picture->setParent(this);
        // Presses and hovering have to reach the tab itself, not the picture that covers its
        // middle.
        picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        setLabel(label);
    }

    void setLabel(const QString& label) {
        setAccessibleName(label);
        setToolTip(label);
    }
    void setSelected(bool selected, bool animate) {
        // Returns when the state is already reached or a fade towards it is under way.
        // refreshTabs() calls this for all tabs, and without the check each call would start the
        // fade again.
        if (selected == selected_ && (fade_.running() || shade_ == (selected ? 1 : 0)))
            return;
        selected_ = selected;
        // Starts from the shade as it stands, so a tab reversed in mid-fade does not jump. Going
        // from 0.4 back to 0, half the way (t = 0.5) gives 0.2.
        const qreal from = shade_;
        const qreal to = selected ? 1 : 0;
        if (!animate) {
            fade_.stop();
            shade_ = to;
            update();
            return;
        }
        fade_.start(EmojiPanel::kTabFade, [this, from, to](qreal t) {
            shade_ = from + (to - from) * t;
            update();
        });
    }
    bool selected() const { return selected_; }
    qreal shade() const { return shade_; }

protected:
    void resizeEvent(QResizeEvent*) override {
        // The picture takes its preferred size first, as the centring below depends on it.
        picture_->adjustSize();
        picture_->move((width() - picture_->width()) / 2, (height() - picture_->height()) / 2);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme& s = themeOf(this).scheme;
        if (shade_ > 0) {
            QColor fill = s.primaryContainer.isValid() ? s.primaryContainer : s.primary;
            // Scales the colour's own alpha, so a theme colour that is already translucent keeps
            // its proportion at full shade.
            fill.setAlphaF(fill.alphaF() * shade_);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(QRectF(rect()).adjusted(2, 4, -2, -4), 10, 10);
        }
        paintInk(p, 10);
    }

private:
    QWidget* picture_;
    bool selected_ = false;
    qreal shade_ = 0;
    LinearAnimation fade_;
};

// A drawn sticker's cell: its caption over the drawing, which loops only while the pointer is over it.
class StickerCell : public PanelButton {
public:
    StickerCell(const Sticker& sticker, QWidget* parent)
        : PanelButton(parent)
        , sticker_(sticker) {
        setObjectName(QStringLiteral("stickerCell"));
        caption_ = new QLabel(this);
        caption_->setObjectName(QStringLiteral("stickerCaption"));
        caption_->setTextFormat(Qt::PlainText);
        caption_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        caption_->setAttribute(Qt::WA_TransparentForMouseEvents);
        const TextStyle style = themeOf(this).text(TextRole::labelSmall);
        setTextFont(caption_, style.size, 600);
        art_ = new StickerArt(sticker, kCellArt, 0, false, this);
        art_->setAttribute(Qt::WA_TransparentForMouseEvents);
        applyTexts();
    }

    const QString name() const { return sticker_.name(); }
    StickerArt* art() const { return art_; }
    void setPlaying(bool playing) {
        // An empty frame number lets the drawing loop, and 0 holds it at that frame.
        art_->setSticker(sticker_, playing ? std::nullopt : std::optional<int>(0));
    }
    void applyTexts() {
        const QString caption = sticker_.caption();
        tip = caption;
        setAccessibleName(caption);
        // The uncut caption is kept because the label holds only the shortened text; a cell that
        // becomes wider needs the whole one to shorten again.
        fullCaption_ = caption;
        layoutParts();
    }

protected:
    void resizeEvent(QResizeEvent*) override { layoutParts(); }
    // Another font changes the line height, and with it the room left for the drawing.
    void changeEvent(QEvent* event) override {
        PanelButton::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            layoutParts();
    }

private:
    void layoutParts() {
        const QString& caption = fullCaption_;
        const int lineHeight = caption_->fontMetrics().height();
        caption_->setGeometry(0, kCaptionTop, width(), lineHeight);
        caption_->setText(
            caption_->fontMetrics().elidedText(caption, Qt::ElideRight, std::max(0, width() - 4)));
        // The drawing fills the room left under the caption, at most its own size.
        const int top = kCaptionTop + lineHeight;
        // For a cell 84 wide and 96 high with a 15-pixel line, top is 18 and the room 78, so the
        // side stays 70 and the drawing lands at y 18 + 8 / 2 = 22. The lower bound of 1 covers
        // cells that have no size yet.
        const qreal side =
            std::max<qreal>(1, std::min<qreal>({kCellArt, qreal(width()), qreal(height() - top)}));
        art_->setSize(side);
        art_->move((width() - art_->width()) / 2, top + (height() - top - art_->height()) / 2);
    }

    Sticker sticker_;
    QString fullCaption_;
    QLabel* caption_;
    StickerArt* art_;
};

// A groupware sticker's cell: its picture, and its label as the tooltip when it has one.
class GwCell : public PanelButton {
public:
    GwCell(AppState* state, const GwSticker& sticker, QWidget* parent)
        : PanelButton(parent) {
        setObjectName(QStringLiteral("gwStickerCell"));
        // A changed pack list builds the grid anew, so a new version is a new view that asks again.
        image_ = new GwStickerImage(state, sticker.id, kGwCellArt, this);
        image_->setAttribute(Qt::WA_TransparentForMouseEvents);
        // An empty label leaves tip empty, which enterEvent() takes as no tooltip. The accessible
        // name falls back to the general word for a sticker, so the cell is never nameless.
        tip = sticker.label;
        setAccessibleName(sticker.label.isEmpty() ? L10n::current().modelSticker() : sticker.label);
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        // At most its own size, smaller in a narrower cell.
        const int side = std::max(1, std::min({int(kGwCellArt), width(), height()}));
        image_->setFixedSize(side, side);
        image_->move((width() - side) / 2, (height() - side) / 2);
    }

private:
    GwStickerImage* image_;
};

// One emoji, centred, a tap hands it over.
class EmojiCell : public PanelButton {
public:
    EmojiCell(const QString& emoji, QWidget* parent)
        : PanelButton(parent)
        , emoji_(emoji) {
        setObjectName(QStringLiteral("emojiCell"));
        setAccessibleName(emoji);
        setFont(emojiFont(kEmojiSize));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintInk(p, 8);
        p.drawPixmap(0, 0, picture());
    }

private:
    // The emoji drawn once per size, colour and pixel ratio: a colour emoji's glyph is a compressed
    // picture that the font engine decodes again on every layout, which made a page of them slow to show.
    QPixmap picture() const {
        const QColor ink = themeOf(this).scheme.onSurface;
        const qreal ratio = devicePixelRatioF();
        // The key has to name whatever changes the pixels. Leaving out the ink colour, for
        // example, would show pictures of the old theme after a switch.
        const QString key = QStringLiteral("emojiCell:%1:%2x%3:%4:%5:%6")
                                .arg(font().key())
                                .arg(width())
                                .arg(height())
                                .arg(ratio)
                                .arg(ink.rgba())
                                .arg(emoji_);
        QPixmap cached;
        if (QPixmapCache::find(key, &cached))
            return cached;
        // The pixmap is sized in device pixels, and setting its ratio lets the drawing below use
        // the cell's own coordinates. A 40-pixel cell at ratio 1.5 gets a 60-pixel picture.
        cached = QPixmap(size() * ratio);
        cached.setDevicePixelRatio(ratio);
        cached.fill(Qt::transparent);
        QPainter p(&cached);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(font());
        p.setPen(ink);
        p.drawText(QRect(QPoint(0, 0), size()), Qt::AlignCenter, emoji_);
        // Painting has to be finished before the pixmap is copied into the cache and returned.
        p.end();
        QPixmapCache::insert(key, cached);
        return cached;
    }

    QString emoji_;
};

// A group's name as a text button: the chosen one in the primary colour at weight 600.
class GroupButton : public PanelButton {
public:
    // Whether it is chosen is fixed for the button's lifetime; chooseGroup() rebuilds the body,
    // which makes new buttons with the new weight.
    GroupButton(const QString& name, bool chosen, QWidget* parent)
        : PanelButton(parent)
        , chosen_(chosen) {
        setObjectName(QStringLiteral("emojiGroup"));
        setText(name);
        setAccessibleName(name);
        setCheckable(false);
        const TextStyle style = themeOf(this).text(TextRole::labelLarge);
        setTextFont(this, style.size, chosen ? 600 : 400);
    }
    bool chosen() const { return chosen_; }
    QSize sizeHint() const override {
        const QFontMetrics m(font());
        // The layout needs this size, as a plain QAbstractButton offers none. It leaves 12 pixels
        // at either side of the text and 8 above and below.
        return {m.horizontalAdvance(text()) + 24, m.height() + 16};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintInk(p, 14);
        const ColorScheme& s = themeOf(this).scheme;
        p.setPen(chosen_ ? s.primary : (s.onSurfaceVariant.isValid() ? s.onSurfaceVariant : s.onSurface));
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }

private:
    bool chosen_;
};

// Tab stops at a grid's first cell until the keyboard moves on in it.
void startTurns(CellGrid* grid) {
    // The cast relies on grids being filled only with PanelButton subclasses, which holds for the
    // three build functions. An empty grid has no stop.
    if (!grid->cells().isEmpty())
        static_cast<PanelButton*>(grid->cells().first())->takeTurn();
}

QWidget* panelDivider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setObjectName(QStringLiteral("emojiDivider"));
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    return line;
}

void colourDivider(QWidget* line) {
    QPalette palette = line->palette();
    // The line fills its background from the Window role, so its colour lives in the palette and
    // has to be set again when the theme changes.
    palette.setColor(QPalette::Window, themeOf(line).scheme.outlineVariant);
    line->setPalette(palette);
}

} // namespace

// ---- Tabs ---------------------------------------------------------------------------------------------

int EmojiTabs::shown() const {
    // The stored tab may lie beyond the packs at hand: with the emoji tab at 5, a stored 7 shows
    // 5. Only the answer is clamped; the stored number stays as it was.
    return std::clamp(tab, 0, emojiTab());
}

std::optional<int> EmojiTabs::gwPack() const {
    const int s = shown();
    // Groupware packs lie between the built-in packs and the emoji tab, so subtracting kBuiltIn
    // gives the index into gwPacks_. This agrees with the strip only while stickerPacks() has
    // kBuiltIn entries.
    if (s >= kBuiltIn && s != emojiTab())
        return s - kBuiltIn;
    return std::nullopt;
}

// Made anew at each call, so the names follow the current language. The position in this list is
// the number that chooseGroup() takes and group_ holds.
QList<QPair<QString, QStringList>> emojiGroups() {
    const AppLocalizations& l = L10n::current();
    return {{l.emojiGroupFaces(), items(kFaces)},
            {l.emojiGroupGestures(), items(kGestures)},
            {l.emojiGroupWork(), items(kWork)},
            {l.emojiGroupHearts(), items(kHearts)}};
}

// ---- The panel ----------------------------------------------------------------------------------------

int EmojiPanel::lastTab() {
    return lastChosenTab;
}

void EmojiPanel::setLastTab(int tab) {
    lastChosenTab = tab;
}

EmojiPanel::EmojiPanel(AppState* state, QList<GwStickerPack> gwPacks, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , gwPacks_(std::move(gwPacks)) {
    setObjectName(QStringLiteral("emojiPanel"));
    tabs_.tab = lastChosenTab;
    // The count bounds the tab number taken over above, so it has to be set before the tabs and
    // the body are built.
    tabs_.gwPacks = int(gwPacks_.size());

    column_ = new QVBoxLayout(this);
    // The layout keeps clear of the shadow and of the 1-pixel outline, both of which paintEvent()
    // draws inside this widget.
    column_->setContentsMargins(kShadow + 1, kShadow + 1, kShadow + 1, kShadow + 1);
    column_->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("emojiHeader"));
    header->setFixedHeight(kHeaderHeight);
    title_ = new QLabel(header);
    title_->setObjectName(QStringLiteral("emojiTitle"));
    title_->setTextFormat(Qt::PlainText);
    title_->setAlignment(Qt::AlignCenter);
    const TextStyle titleStyle = themeOf(this).text(TextRole::titleSmall);
    setTextFont(title_, titleStyle.size, 600);
    close_ = new IconButton(
        L10n::current().close(), icons::close, 18,
        [this] {
            if (onClose)
                onClose();
        },
        header);
    close_->setObjectName(QStringLiteral("emojiClose"));
    // A click leaves the focus where it was; Tab reaches it.
    close_->setFocusPolicy(Qt::TabFocus);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, kCloseInset, 0);
    // An empty stretch on the left as wide as the button and its inset on the right, so that the
    // title is centred on the card and not just in the space left over.
    headerRow->addSpacing(close_->sizeHint().width() + kCloseInset);
    headerRow->addWidget(title_, 1);
    headerRow->addWidget(close_, 0, Qt::AlignVCenter);
    column_->addWidget(header);

    auto* strip = new TabStrip(this);
    strip->chosen = [this] { return chosenTab(); };
    strip_ = strip;
    strip->setObjectName(QStringLiteral("emojiTabs"));
    strip->setFrameShape(QFrame::NoFrame);
    strip->setFixedHeight(kTabStripHeight);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->viewport()->setAutoFillBackground(false);
    tabRow_ = new QWidget(strip);
    tabRow_->setAutoFillBackground(false);
    tabLayout_ = new QHBoxLayout(tabRow_);
    tabLayout_->setContentsMargins(4, 0, 4, 0);
    tabLayout_->setSpacing(0);
    // The row resizes itself to its tabs whenever they change. That resize is also what tells
    // TabStrip to bring the chosen tab back into view.
    tabLayout_->setSizeConstraint(QLayout::SetFixedSize);
    strip->setWidget(tabRow_);
    column_->addWidget(strip);
    column_->addWidget(panelDivider(this));

    // The tabs and the body come last: they use the row, the column and the strip created above,
    // and the body is appended below the divider.
    buildTabs();
    buildBody();
    applyTexts();
}

EmojiPanel::~EmojiPanel() = default;

void EmojiPanel::setGwPacks(QList<GwStickerPack> gwPacks) {
    // An unchanged list keeps the present widgets, and with them the focus, the hover and the
    // scroll position.
    if (gwPacks == gwPacks_)
        return;
    gwPacks_ = std::move(gwPacks);
    // Needed before the rebuild: shown() clamps with this count, which also keeps gwPack() within
    // the new list.
    tabs_.gwPacks = int(gwPacks_.size());
    buildTabs();
    buildBody();
    applyTexts();
}

void EmojiPanel::choose(int tab) {
    lastChosenTab = tab;
    // The shown tabs are compared, not the stored numbers. Two numbers can lead to the same tab,
    // and then the body and its scroll position stay.
    const int before = tabs_.shown();
    tabs_.tab = tab;
    refreshTabs();
    if (tabs_.shown() != before)
        buildBody();
    applyTexts();
}

void EmojiPanel::chooseGroup(int group) {
    if (group == group_)
        return;
    group_ = group;
    // The group buttons belong to the body, so the rebuild renews both the marked name and the
    // emojis.
    buildBody();
}

void EmojiPanel::hoverSticker(const QString& name, bool entered) {
    if (entered)
        hovered_ = name;
    else if (hovered_ == name)
        hovered_.reset();
    // There is no remembered grid on the emoji tab, since buildEmoji() does not set grid_.
    if (!grid_)
        return;
    for (QWidget* cell : static_cast<GridScroll*>(grid_)->grid()->cells()) {
        // Groupware cells fail this cast and are passed over. An empty hovered_ equals no name, so
        // then all the drawings stand still.
        if (auto* sticker = dynamic_cast<StickerCell*>(cell))
            sticker->setPlaying(hovered_ == sticker->name());
    }
}

QString EmojiPanel::title() const {
    const AppLocalizations& l = L10n::current();
    if (tabs_.onEmoji())
        return l.emojiTitle();
    if (const auto gw = tabs_.gwPack())
        return l.emojiStickersTitle(gwPacks_[*gw].name);
    // With the emoji tab and the groupware packs handled above, shown() is below kBuiltIn here and
    // can index the built-in packs.
    return l.emojiStickersTitle(stickerPacks()[tabs_.shown()].name());
}

QWidget* EmojiPanel::chosenTab() const {
    // The strip can ask for its tab before the row's layout exists or while it is empty; both
    // cases give null.
    QLayoutItem* item = tabLayout_ ? tabLayout_->itemAt(tabs_.shown()) : nullptr;
    return item ? item->widget() : nullptr;
}

bool EmojiPanel::holdsFocus(const QWidget* part) const {
    const QWidget* focus = QApplication::focusWidget();
    // Accepts a null part, which is what buildBody() passes the first time, when there is no body
    // yet.
    return part && focus && (focus == part || part->isAncestorOf(focus));
}

void EmojiPanel::focusTabs() {
    if (QWidget* tab = chosenTab())
        tab->setFocus(Qt::TabFocusReason);
}

void EmojiPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && !(event->modifiers() & ~Qt::KeypadModifier)) {
        event->accept();
        if (onClose)
            onClose();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Keeps Tab going round inside the panel: close button, tab strip, then the body. Qt passes the
// request from the focused child up through its parents to this override.
bool EmojiPanel::focusNextPrevChild(bool next) {
    // Being hidden: the focus leaves for the window, as from any hidden widget.
    if (!isVisible())
        return QWidget::focusNextPrevChild(next);
    QList<QWidget*> order{close_};
    for (int i = 0; i < tabLayout_->count(); ++i)
        order.append(tabLayout_->itemAt(i)->widget());
    if (body_)
        order.append(body_->findChildren<QWidget*>()); // in the order they were made: groups, then cells
    // Since takeTurn() leaves one TabFocus member per set, this reduces a whole grid to a single
    // stop. Hidden tabs or cells cannot take part.
    order.removeIf([](const QWidget* w) {
        return !w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus) || w->focusProxy();
    });
    if (order.isEmpty())
        return QWidget::focusNextPrevChild(next);
    const QWidget* focus = QApplication::focusWidget();
    qsizetype at = -1;
    for (qsizetype i = 0; i < order.size(); ++i) {
        // A stop also counts as current when the focus sits in a child of it.
        if (order[i] == focus || order[i]->isAncestorOf(focus))
            at = i;
    }
    const qsizetype count = order.size();
    // Wraps at both ends: with 4 stops, forward from 3 gives 4 % 4 = 0 and back from 0 gives 3 % 4
    // = 3. From outside the list, forward starts at the first stop and back at the last.
    const qsizetype to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    order[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void EmojiPanel::buildTabs() {
    // Noted before the old tabs are deleted, because the focus goes with them; focusTabs() gives
    // it to the chosen tab at the end.
    const bool focused = holdsFocus(tabRow_);
    while (QLayoutItem* item = tabLayout_->takeAt(0)) {
        // Deleted at once, so this function must not run from a tab's own click. choose()
        // therefore only calls refreshTabs().
        delete item->widget();
        delete item;
    }
    const QList<StickerPack>& packs = stickerPacks();
    for (int i = 0; i < packs.size(); ++i) {
        // Relies on each built-in pack having at least one sticker, whereas groupware packs may be
        // empty and are checked below.
        const Sticker first = packs[i].stickers().first();
        auto* tab = new PanelTab(packs[i].name(), new StickerArt(first, kTabArt, 0, false), tabRow_);
        connect(tab, &QAbstractButton::clicked, this, [this, i] { choose(i); });
        tabLayout_->addWidget(tab);
    }
    for (int i = 0; i < gwPacks_.size(); ++i) {
        const GwStickerPack& pack = gwPacks_[i];
        QWidget* picture = nullptr;
        if (pack.stickers.isEmpty()) {
            // A blank of the same size stands in for the picture, so an empty pack still has its
            // tab and the positions in the strip keep matching the tab numbers.
            picture = new QWidget;
            picture->setFixedSize(int(kTabGwArt), int(kTabGwArt));
        } else {
            picture = new GwStickerImage(state_, pack.stickers.first().id, kTabGwArt);
        }
        auto* tab = new PanelTab(pack.name, picture, tabRow_);
        const int number = EmojiTabs::kBuiltIn + i;
        connect(tab, &QAbstractButton::clicked, this, [this, number] { choose(number); });
        tabLayout_->addWidget(tab);
    }
    auto* smile = new QLabel(QStringLiteral("😀"));
    smile->setFont(emojiFont(kTabEmojiSize));
    smile->setAlignment(Qt::AlignCenter);
    auto* emojiTab = new PanelTab(L10n::current().emojiTitle(), smile, tabRow_);
    emojiTab->setObjectName(QStringLiteral("emojiTabEmoji"));
    // The number is asked for at the press and not captured, since it depends on how many
    // groupware packs there are.
    connect(emojiTab, &QAbstractButton::clicked, this, [this] { choose(tabs_.emojiTab()); });
    tabLayout_->addWidget(emojiTab);
    // Shown now, not when the layout next gets round to it.
    for (int i = 0; i < tabLayout_->count(); ++i)
        tabLayout_->itemAt(i)->widget()->show();
    refreshTabs();
    for (int i = 0; i < tabLayout_->count(); ++i)
        static_cast<PanelTab*>(tabLayout_->itemAt(i)->widget())->setSelected(i == tabs_.shown(), false);
    if (focused)
        focusTabs();
}

void EmojiPanel::refreshTabs() {
    // The casts hold because buildTabs() puts nothing but PanelTab widgets into this layout.
    for (int i = 0; i < tabLayout_->count(); ++i)
        static_cast<PanelTab*>(tabLayout_->itemAt(i)->widget())->setSelected(i == tabs_.shown(), true);
    // Tab comes into the strip at the chosen tab, unless the keyboard is moving along it.
    if (auto* tab = static_cast<PanelTab*>(chosenTab()); tab && !holdsFocus(tabRow_))
        tab->takeTurn();
    static_cast<TabStrip*>(strip_)->revealChosen();
}

// Names the shown body for scrolls_. The prefix keeps a groupware pack apart from a built-in one
// with the same id, and the build functions look positions up under the same keys.
QString EmojiPanel::scrollKey() const {
    if (tabs_.onEmoji())
        return QString();
    if (const auto gw = tabs_.gwPack())
        return QStringLiteral("gw:") + gwPacks_[*gw].id;
    return stickerPacks()[tabs_.shown()].id;
}

void EmojiPanel::rememberScroll() {
    // Uses the key stored when the body was built. By now tabs_ and gwPacks_ may already describe
    // the next body, so scrollKey() could file the position under the wrong pack. The empty key of
    // the emoji tab stores nothing.
    if (grid_ && !bodyKey_.isEmpty())
        scrolls_.insert(bodyKey_, grid_->verticalScrollBar()->value());
}

void EmojiPanel::buildBody() {
    // Asked before the old body is hidden, since hiding it takes the focus away.
    const bool focused = holdsFocus(body_);
    rememberScroll();
    // Later: the tap that changed the body may come from inside it.
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    // Cleared before the new body is built, so that hover reports and rememberScroll() cannot
    // reach the grid that waits for deletion.
    body_ = nullptr;
    grid_ = nullptr;
    bodyKey_ = scrollKey();
    if (tabs_.onEmoji())
        body_ = buildEmoji();
    else if (const auto gw = tabs_.gwPack())
        body_ = buildGwStickers(gwPacks_[*gw]);
    else
        body_ = buildStickers(stickerPacks()[tabs_.shown()]);
    column_->addWidget(body_, 1);
    body_->show();
    // A group chosen from the keyboard: the focus stays with the chosen group in the new body.
    if (focused) {
        const QList<PanelButton*> buttons = body_->findChildren<PanelButton*>();
        for (PanelButton* b : buttons) {
            // On the emoji tab the group buttons are made before the cells, and only the chosen
            // one accepts Tab, so it is found first. On a sticker tab this is the grid's first
            // cell.
            if (b->focusPolicy() & Qt::TabFocus) {
                b->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
}

QWidget* EmojiPanel::buildStickers(const StickerPack& pack) {
    auto* grid = new CellGrid(kStickerCellWidth, kStickerCellHeight, nullptr);
    for (const Sticker& sticker : pack.stickers()) {
        auto* cell = new StickerCell(sticker, grid);
        const QString name = sticker.name();
        // The hovered name outlives a rebuild, so a sticker that was looping goes on in its new
        // cell.
        cell->setPlaying(hovered_ == name);
        cell->onHover = [this, name](bool entered) { hoverSticker(name, entered); };
        connect(cell, &QAbstractButton::clicked, this, [this, name] {
            if (onStickerPicked)
                onStickerPicked(name);
        });
        grid->add(cell);
    }
    startTurns(grid);
    // The scroll area takes ownership of the grid. A pack without a stored position gets 0 and
    // opens at the top.
    auto* scroll = new GridScroll(grid, scrolls_.value(pack.id), this);
    grid_ = scroll;
    return scroll;
}

QWidget* EmojiPanel::buildGwStickers(const GwStickerPack& pack) {
    auto* grid = new CellGrid(kGwCellSide, kGwCellSide, nullptr);
    for (const GwSticker& sticker : pack.stickers) {
        // Hovering changes nothing but the ink and the tooltip here, so onHover is not set as it
        // is for drawn stickers.
        auto* cell = new GwCell(state_, sticker, grid);
        const QString name = sticker.name();
        connect(cell, &QAbstractButton::clicked, this, [this, name] {
            if (onStickerPicked)
                onStickerPicked(name);
        });
        grid->add(cell);
    }
    startTurns(grid);
    auto* scroll = new GridScroll(grid, scrolls_.value(QStringLiteral("gw:") + pack.id), this);
    grid_ = scroll;
    return scroll;
}

QWidget* EmojiPanel::buildEmoji() {
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("emojiView"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(0);
    const auto groups = emojiGroups();
    GroupButton* chosen = nullptr;
    for (int i = 0; i < groups.size(); ++i) {
        auto* button = new GroupButton(groups[i].first, i == group_, view);
        connect(button, &QAbstractButton::clicked, this, [this, i] { chooseGroup(i); });
        row->addWidget(button);
        if (i == group_)
            chosen = button;
    }
    if (chosen)
        chosen->takeTurn();
    row->addStretch(1);
    column->addLayout(row);
    auto* line = panelDivider(view);
    // Coloured here as well as in applyTexts(), because chooseGroup() rebuilds the body without
    // calling that.
    colourDivider(line);
    column->addWidget(line);
    // Height 0 asks CellGrid for square cells, as high as the columns turn out to be wide.
    auto* grid = new CellGrid(kEmojiCellSide, 0, nullptr);
    const int group = std::clamp(group_, 0, int(groups.size()) - 1);
    for (const QString& emoji : groups[group].second) {
        auto* cell = new EmojiCell(emoji, grid);
        connect(cell, &QAbstractButton::clicked, this, [this, emoji] {
            if (onEmojiPicked)
                onEmojiPicked(emoji);
        });
        grid->add(cell);
    }
    startTurns(grid);
    // Starts at the top each time. grid_ stays null for this body, so its position is not
    // remembered either.
    auto* scroll = new GridScroll(grid, 0, view);
    column->addWidget(scroll, 1);
    return view;
}

// Tab labels, group names and captions are read when their widgets are made, so a new language
// needs both rebuilds and not just new header texts.
void EmojiPanel::retranslate() {
    buildTabs();
    buildBody();
    applyTexts();
}

void EmojiPanel::applyTexts() {
    title_->setText(title());
    close_->setLook(L10n::current().close(), icons::close);
    setAccessibleName(title());
    // Finds the dividers by object name, so a new one has to come from panelDivider() to follow
    // the theme.
    for (QWidget* line : findChildren<QWidget*>(QStringLiteral("emojiDivider")))
        colourDivider(line);
}

void EmojiPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& s = themeOf(this).scheme;
    const QRectF card = QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow);
    // A raised card: a soft shadow, mostly below it.
    for (int i = kShadow; i > 0; --i) {
        QColor shade = s.shadow.isValid() ? s.shadow : QColor(Qt::black);
        // The layers overlap: the outermost has alpha 0.035 and each one further in adds another
        // 0.035, so the shadow thickens towards the card. The shift of 2 pixels puts more of it
        // below, and the growing radius keeps the corners parallel.
        shade.setAlphaF(0.035 * (kShadow - i + 1));
        p.setPen(Qt::NoPen);
        p.setBrush(shade);
        p.drawRoundedRect(card.adjusted(-i, -i + 2, i, i + 2), kCorner + i, kCorner + i);
    }
    p.setBrush(s.surfaceContainerLow);
    p.setPen(QPen(s.outlineVariant, 1));
    // The half-pixel inset puts the 1-pixel pen on whole pixels; on the exact edge the
    // antialiasing would spread it over two.
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), kCorner, kCorner);
}

void EmojiPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A theme change arrives as one of these events, and applyTexts() also renews the dividers'
    // colours.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyTexts();
}

} // namespace velmora
