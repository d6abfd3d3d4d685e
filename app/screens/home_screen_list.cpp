// The conversation list of the home screen: the model over the state's list, the painted rows, the row menu
// and the avatars that painted rows show.

#include "api.h"
#include "app_state.h"
#include "app_state_shell_hooks.h"
#include "app_theme.h"
#include "clock.h"
#include "icon_views.h"
#include "l10n.h"
#include "message_layout.h"
#include "screens/confirm_dialog.h"
#include "screens/home_screen.h"
#include "screens/screen_kit.h"
#include "screens/snack_bar_host.h"
#include "spawn.h"
#include "state_changes.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace velmora {

namespace {

constexpr qreal kSideMargin = 8;
constexpr qreal kAvatarSize = 40;
// An ordinary wheel reports 120 units per notch, so two notches at the top start a refresh.
constexpr int kPullToRefresh = 240; // wheel units pulled past the top

// Reads Clock rather than the system time directly, so the time labels follow whichever clock is
// current.
QDateTime nowLocal() {
    return QDateTime::fromMSecsSinceEpoch(Clock::current().nowMs()).toLocalTime();
}

} // namespace

// ---- Row facts, geometry and painting ---------------------------------------------------------------------

ConversationRowFacts ConversationRowFacts::of(const ConversationSummary& c,
                                              const std::optional<QString>& selectedId,
                                              const std::optional<QString>& openId, const QDateTime& now) {
    ConversationRowFacts f;
    f.selected = selectedId && *selectedId == c.id;
    // The open conversation counts as read here, whatever the state still holds for it. The badge
    // and the "@" both hang on this number, so neither appears on that row.
    f.unread = openId && *openId == c.id ? 0 : c.unreadCount;
    // An empty badge text means that no badge is drawn. The mention mark is set only inside this
    // block and so never appears without a badge.
    if (f.unread > 0) {
        f.badge = badgeText(f.unread, 999);
        f.mention = c.mentionCount > 0;
    }
    if (c.isGroup())
        f.memberCount = QString::number(c.memberCount);
    f.pinMark = c.pinned;
    f.muteMark = c.muted;
    // Without a valid time the text stays empty, the geometry reserves no space for it and the
    // title can use the full width.
    f.time = c.updatedAt.isValid() ? formatListTime(c.updatedAt.toLocalTime(), now) : QString();
    return f;
}

namespace {
// One set of fonts for measuring and for painting. If the two differed, texts would be cut off or
// marks would overlap them.
struct RowFonts {
    QFont title, members, time, preview, badge;
    RowFonts(const AppTheme& theme, qreal scale)
        : title(theme.font(TextRole::titleSmall, scale))
        , members(theme.font(TextRole::labelSmall, scale))
        , time(theme.font(TextRole::bodySmall, scale))
        , preview(theme.font(TextRole::bodyMedium, scale))
        , badge(theme.font(11, 600, scale)) {}
};
} // namespace

// Works out where each part of a row goes. Painting and the tooltips both use it, so what is drawn
// and what reacts to the pointer agree. A part that isn't shown keeps its null rectangle, which is
// what the painter tests.
ConversationRowGeometry ConversationRowGeometry::of(const QRectF& row, const ConversationSummary& c,
                                                    const ConversationRowFacts& facts, const AppTheme& theme,
                                                    qreal textScale) {
    const RowFonts fonts(theme, textScale);
    ConversationRowGeometry g;
    // For a row from x 8 to 308 the content runs from 18 to 298, the avatar from 18 to 58, and
    // both text lines start at 70.
    const QRectF inner = row.adjusted(10, 0, -10, 0);
    g.avatar = QRectF(inner.left(), row.center().y() - kAvatarSize / 2, kAvatarSize, kAvatarSize);
    const qreal left = g.avatar.right() + 12;
    const qreal right = inner.right();
    const QFontMetricsF titleM(fonts.title), smallM(fonts.members), timeM(fonts.time),
        previewM(fonts.preview), badgeM(fonts.badge);
    const qreal line1H = titleM.height();
    const qreal line2H = std::max(previewM.height(), qreal(20));
    // Centres the two lines as one block. With heights of 18 and 20, the gap of 4 and a row centre
    // at y 30, the block is 42 high, so the first line starts at 9 and the second at 31.
    const qreal top = row.center().y() - (line1H + 4 + line2H) / 2;
    const qreal line1 = top, line2 = top + line1H + 4;

    // First line, from the right: the time, then the marks after the title.
    qreal end = right;
    if (!facts.time.isEmpty()) {
        const qreal w = timeM.horizontalAdvance(facts.time);
        g.time = QRectF(end - w, line1, w, line1H);
        end = g.time.left() - 6;
    }
    // Adds up the space for the marks before the title is sized, so that a long title gives way
    // and not the marks. Each sum is a gap of 4 plus the mark's width and has to match the
    // rectangles built below.
    qreal marks = 0;
    if (!facts.memberCount.isEmpty())
        marks += 4 + smallM.horizontalAdvance(facts.memberCount);
    if (facts.pinMark)
        marks += 4 + 12;
    if (facts.muteMark)
        marks += 4 + 13;
    // With text from 70 to 252 and marks of 30, a 200 wide title is cut to 152, while a 90 wide
    // one keeps 90 and the marks follow right behind it. The lower bound of 0 covers rows too
    // narrow for any title.
    const qreal titleW = std::max<qreal>(0, std::min(titleM.horizontalAdvance(c.title), end - left - marks));
    g.title = QRectF(left, line1, titleW, line1H);
    qreal x = g.title.right();
    if (!facts.memberCount.isEmpty()) {
        const qreal w = smallM.horizontalAdvance(facts.memberCount);
        g.members = QRectF(x + 4, line1, w, line1H);
        x = g.members.right();
    }
    if (facts.pinMark) {
        g.pin = QRectF(x + 4, line1 + (line1H - 12) / 2, 12, 12);
        x = g.pin.right();
    }
    if (facts.muteMark)
        g.mute = QRectF(x + 4, line1 + (line1H - 13) / 2, 13, 13);

    // Second line: the preview, then the "@" and the badge at the right end.
    end = right;
    if (!facts.badge.isEmpty()) {
        // At least as wide as it is high, so a single narrow digit sits in a circle; a text 26
        // wide gives a pill of 38.
        const qreal w = std::max<qreal>(20, badgeM.horizontalAdvance(facts.badge) + 12);
        g.badge = QRectF(end - w, line2 + (line2H - 20) / 2, w, 20);
        end = g.badge.left() - 6;
        if (facts.mention) {
            // Measured with the title font because the painter draws the "@" with that font too.
            const qreal m = titleM.horizontalAdvance(QStringLiteral("@"));
            g.mention = QRectF(end - m, line2, m, line2H);
            end = g.mention.left() - 4;
        }
    }
    // The preview comes last because it takes whatever the badge and the "@" have left, down to a
    // width of 0.
    g.preview = QRectF(left, line2, std::max<qreal>(0, end - left), line2H);
    return g;
}

// Draws one row entirely from its arguments, without a widget. With no avatars object the picture
// is replaced by one drawn from the title. The painter's state is saved and restored, so nothing
// set here leaks into the next row.
void paintConversationRow(QPainter& painter, const QRectF& row, const ConversationSummary& c,
                          const ConversationRowFacts& facts, const AppTheme& theme, qreal textScale,
                          AvatarPictures* avatars) {
    const ChatColors& colors = ChatColors::forBrightness(theme.brightness);
    const RowFonts fonts(theme, textScale);
    const auto g = ConversationRowGeometry::of(row, c, facts, theme, textScale);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (facts.selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors.selected);
        painter.drawRoundedRect(row, 10, 10);
    }
    if (avatars)
        avatars->paintRoom(painter, g.avatar.topLeft(), kAvatarSize, c, theme);
    else if (c.isGroup())
        paintNameAvatar(painter, g.avatar.topLeft(), kAvatarSize, c.title, true);
    else
        paintNameAvatar(painter, g.avatar.topLeft(), kAvatarSize, c.title, false);

    const QColor onSurface = theme.scheme.onSurface;
    const QColor muted = theme.scheme.onSurfaceVariant;
    auto text = [&](const QRectF& r, const QFont& font, const QColor& color, const QString& s,
                    Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
        painter.setFont(font);
        painter.setPen(color);
        // The title's rectangle is exactly as wide as its text when there is room. The extra half
        // pixel keeps rounding from eliding a text that fits.
        painter.drawText(r, align | Qt::TextSingleLine,
                         QFontMetricsF(font).elidedText(s, Qt::ElideRight, r.width() + 0.5));
    };
    text(g.title, fonts.title, onSurface, c.title);
    if (!g.members.isNull())
        text(g.members, fonts.members, muted, facts.memberCount);
    if (!g.pin.isNull())
        paintIcon(painter, icons::pin, g.pin, 12, muted);
    if (!g.mute.isNull())
        paintIcon(painter, icons::bellOff, g.mute, 13, muted);
    if (!g.time.isNull())
        text(g.time, fonts.time, muted, facts.time, Qt::AlignRight | Qt::AlignVCenter);
    text(g.preview, fonts.preview, muted, c.preview);
    if (!g.mention.isNull())
        text(g.mention, fonts.title, colors.accent, QStringLiteral("@"));
    if (!g.badge.isNull()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xE5, 0x39, 0x35));
        painter.drawRoundedRect(g.badge, 10, 10);
        painter.setFont(fonts.badge);
        painter.setPen(Qt::white);
        painter.drawText(g.badge, Qt::AlignCenter, facts.badge);
    }
    painter.restore();
}

// ---- Model -----------------------------------------------------------------------------------------------

ConversationListModel::ConversationListModel(AppState& state, QObject* parent)
    : QAbstractListModel(parent)
    , state_(state) {
    for (const auto& c : state_.conversations)
        ids_.append(c.id);
}

// Counts ids_, the order last announced to the views, and not the state's list, which may already
// have changed. The count thus changes only between the begin and end calls that Qt requires
// around a change of rows.
int ConversationListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(ids_.size());
}

// Reads the live list, whose length can differ from ids_ until the next update. Hence the range
// check against the live list and the null result that callers have to handle. The pointer goes
// into the state's list, so it shouldn't be kept across a wait.
const ConversationSummary* ConversationListModel::at(int row) const {
    if (row < 0 || row >= state_.conversations.size())
        return nullptr;
    return &state_.conversations[row];
}

// Gives -1 for an unknown id, which at() turns into null and syncSelection() into an empty
// selection.
int ConversationListModel::rowOf(const QString& id) const {
    return int(ids_.indexOf(id));
}

// The delegate paints straight from the conversation, so these roles serve other readers: title
// and description for assistive technology, and the id under UserRole for taps and menus.
QVariant ConversationListModel::data(const QModelIndex& index, int role) const {
    const ConversationSummary* c = at(index.row());
    if (!c)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return c->title;
    case Qt::AccessibleDescriptionRole: {
        // Same rule as for the painted badge, so that what is read out matches what is seen.
        const qint64 unread = state_.openConversationId == c->id ? 0 : c->unreadCount;
        return unread > 0 ? c->preview + QStringLiteral(" · ") + badgeText(unread, 999) : c->preview;
    }
    case Qt::UserRole:
        return c->id;
    default:
        return {};
    }
}

// Brings the rows up to date when it isn't known what changed. If the order is the same, only the
// contents are announced; otherwise the model is reset, which costs the view its selection and the
// list has to set it again.
void ConversationListModel::refresh() {
    QStringList ids;
    ids.reserve(state_.conversations.size());
    for (const auto& c : state_.conversations)
        ids.append(c.id);
    if (ids == ids_) {
        // With no rows, the last index would be -1, so nothing is announced.
        if (!ids_.isEmpty())
            emit dataChanged(index(0), index(int(ids_.size()) - 1));
        return;
    }
    beginResetModel();
    ids_ = ids;
    endResetModel();
}

// The cheaper way when the changed ids are known: a single moved row is announced as a move, other
// differences in order cause a reset, and then only the changed rows are redrawn.
void ConversationListModel::update(const QSet<QString>& changed) {
    QStringList ids;
    ids.reserve(state_.conversations.size());
    for (const auto& c : state_.conversations)
        ids.append(c.id);
    if (ids != ids_) {
        // One row moved up or down: the rows between shift by one.
        qsizetype first = 0;
        // Skips the part both orders share. For old A B C D and new C A B D it stops at 0; C is
        // then found at old position 2, and moving 2 to 0 reproduces the new order exactly.
        while (first < ids.size() && first < ids_.size() && ids[first] == ids_[first])
            ++first;
        const qsizetype from = first < ids.size() ? ids_.indexOf(ids[first]) : -1;
        QStringList moved = ids_;
        if (ids.size() == ids_.size() && from > first) {
            moved.move(from, first);
        } else if (ids.size() == ids_.size() && first < ids_.size()) {
            // The row at `first` went further down.
            const qsizetype to = ids.indexOf(ids_[first]);
            if (to > first)
                moved.move(first, to);
        }
        // The move is only a guess until it is compared with the real order. An added or removed
        // row, or several moved ones, fail this test and end in a reset, after which the view
        // reads every row anew and needs no further signals.
        if (moved != ids) {
            beginResetModel();
            ids_ = ids;
            endResetModel();
            return;
        }
        const qsizetype source = from > first ? from : first;
        const qsizetype target = from > first ? first : ids.indexOf(ids_[first]);
        // Qt counts the destination as the row before which the moved one is inserted, in the
        // numbering from before the move. For a row going up, that is its new position as it
        // stands.
        beginMoveRows(QModelIndex(), int(source), int(source), QModelIndex(),
                      int(target > source ? target + 1 : target));
        ids_ = ids;
        endMoveRows();
    }
    for (const QString& id : changed) {
        // Looked up after ids_ has taken the new order, so the signal names the row's present
        // position. Changed conversations that aren't in the list are passed over.
        const int row = rowOf(id);
        if (row >= 0)
            emit dataChanged(index(row), index(row));
    }
}

// ---- Delegate --------------------------------------------------------------------------------------------

class ConversationRowDelegate : public QStyledItemDelegate {
public:
    explicit ConversationRowDelegate(ConversationList* list)
        : QStyledItemDelegate(list)
        , list_(list) {}

    // Depends on neither the option nor the index, which the view's uniform item sizes rely on.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(200, int(ConversationList::kRowHeight));
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const ConversationSummary* c = list_->model_->at(index.row());
        if (!c)
            return;
        const QRectF row = rowRect(option.rect);
        const AppTheme& theme = themeOf(list_);
        paintConversationRow(*painter, row, *c, facts(*c), theme, textScaleOf(list_), list_->avatars_);
        // The hover tint is laid over the finished row. A selected row already has its own
        // background and gets none.
        if (option.state & QStyle::State_MouseOver && !facts(*c).selected) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(theme.hoverColor);
            painter->drawRoundedRect(row, 10, 10);
            painter->restore();
        }
    }

    // The marks are painted and not widgets, so Qt can't give them tooltips. The row's geometry is
    // worked out again from the same inputs as in paint(), and the pointer position is compared
    // with it.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        const ConversationSummary* c = list_->model_->at(index.row());
        if (!c || event->type() != QEvent::ToolTip)
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const auto f = facts(*c);
        const auto g =
            ConversationRowGeometry::of(rowRect(option.rect), *c, f, themeOf(list_), textScaleOf(list_));
        const QPointF at = event->pos();
        QString tip;
        // The small icons get 2 extra pixels on each side, so the 12 pixel pin reacts over 16.
        if (g.pin.adjusted(-2, -2, 2, 2).contains(at))
            tip = L10n::current().homePin();
        else if (g.mute.adjusted(-2, -2, 2, 2).contains(at))
            tip = L10n::current().homeMuted();
        else if (g.mention.contains(at))
            tip = L10n::current().homeMentionCount(c->mentionCount);
        if (tip.isEmpty()) {
            // Away from the marks a tooltip still showing from one of them is removed, and the
            // event counts as handled.
            QToolTip::hideText();
            return true;
        }
        QToolTip::showText(event->globalPos(), tip, view);
        return true;
    }

    ConversationRowFacts facts(const ConversationSummary& c) const {
        return ConversationRowFacts::of(c, list_->selectedId_, list_->state_.openConversationId, nowLocal());
    }
    // The visible row within its cell: a cell of 300 by 60 becomes 284 by 58, which leaves 2
    // pixels between neighbouring rows. Paint and tooltips both go through here to keep the same
    // origin.
    static QRectF rowRect(const QRect& cell) {
        return QRectF(cell).adjusted(kSideMargin, 1, -kSideMargin, -1);
    }

private:
    ConversationList* list_;
};

// ---- List ------------------------------------------------------------------------------------------------

ConversationList::ConversationList(AppState& state, std::function<void(const QString&)> onTap,
                                   std::function<void(const QString&)> onOpen,
                                   std::function<void(const QString&)> onDetached, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , onTap_(std::move(onTap))
    , onOpen_(std::move(onOpen))
    , onDetached_(std::move(onDetached))
    , model_(new ConversationListModel(state, this))
    , view_(new QListView(this))
    , empty_(new EmptyPane(icons::chat, L10n::current().homeNoConversations(), this))
    , avatars_(new AvatarPictures(state, this)) {
    setObjectName(QStringLiteral("conversationList"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* progress = new QProgressBar(this);
    // refresh() finds the bar by this name.
    progress->setObjectName(QStringLiteral("listRefreshing"));
    // An empty range turns the bar into a moving busy indicator without a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(3);
    progress->hide();
    layout->addWidget(progress);
    view_->setObjectName(QStringLiteral("conversations"));
    view_->setAccessibleName(L10n::current().homeTabChats());
    view_->setModel(model_);
    view_->setItemDelegate(new ConversationRowDelegate(this));
    view_->setUniformItemSizes(true);
    // Clicks don't select anything in the view. The selection follows setSelectedId() alone and is
    // written by syncSelection().
    view_->setSelectionMode(QAbstractItemView::NoSelection);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setMouseTracking(true);
    view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setAttribute(Qt::WA_MacShowFocusRect, false);
    view_->viewport()->setAutoFillBackground(false);
    view_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // An item view gets its mouse, wheel and context menu events on the viewport, so the filter
    // has to sit there and not on the view.
    view_->viewport()->installEventFilter(this);
    // A long press opens the row's menu at the row's centre.
    longPress_.onLongPress = [this](QPointF pos, QPoint) {
        const QModelIndex index = view_->indexAt(pos.toPoint());
        if (!index.isValid())
            return;
        const QPoint centre = view_->viewport()->mapToGlobal(view_->visualRect(index).center());
        spawn(showMenu(index.data(Qt::UserRole).toString(), centre), QStringLiteral("row menu"));
    };
    layout->addWidget(view_);
    layout->addWidget(empty_);
    // The rows paint their avatars themselves, so a change in the pictures has to trigger a
    // repaint; there is no avatar widget that would do it.
    connect(avatars_, &AvatarPictures::changed, view_->viewport(), qOverload<>(&QWidget::update));
    connect(&state_, &AppState::changes, this, &ConversationList::onChanges);
    refresh();
}

// Picks the smallest update that covers the change. Session, settings, lock and unspecified
// changes can affect any row or text and rebuild everything; the others go to the model as a set
// of row ids.
void ConversationList::onChanges(const StateChanges& changes) {
    if (changes.session || changes.settings || changes.lock || changes.unspecified) {
        refresh();
        return;
    }
    QSet<QString> rows = changes.rows;
    // The open conversation's row shows no unread count.
    if (state_.openConversationId != shownOpen_) {
        if (shownOpen_)
            rows.insert(*shownOpen_);
        if (state_.openConversationId)
            rows.insert(*state_.openConversationId);
    }
    if (!changes.list && rows.isEmpty())
        return;
    shownOpen_ = state_.openConversationId;
    const bool none = state_.conversations.isEmpty();
    // True when the pane's visibility no longer fits, that is on the first conversation or after
    // the last has gone; refresh() then swaps the two views. isHidden() is used because
    // isVisible() is also false while a parent isn't shown yet.
    if (none == empty_->isHidden()) {
        refresh();
        return;
    }
    // The model may answer with a reset, which can move the view, so the position is taken before
    // and put back after.
    const int scroll = view_->verticalScrollBar()->value();
    model_->update(rows);
    if (changes.list) {
        // A reset clears the selection and the chosen conversation may have joined or left the
        // list, so the row is looked up again.
        syncSelection();
        view_->verticalScrollBar()->setValue(scroll);
    }
}

void ConversationList::setSelectedId(const std::optional<QString>& id) {
    if (selectedId_ == id)
        return;
    selectedId_ = id;
    syncSelection();
    // The highlight is painted from selectedId_, which the view knows nothing about, so it has to
    // be told to repaint.
    view_->viewport()->update();
}

void ConversationList::syncSelection() {
    // The highlighted row is told to assistive technology as the list's selection; the rows paint it
    // themselves.
    const int row = selectedId_ ? model_->rowOf(*selectedId_) : -1;
    if (row < 0)
        view_->selectionModel()->clearSelection();
    else
        view_->selectionModel()->select(model_->index(row), QItemSelectionModel::ClearAndSelect);
}

// Brings everything in line with the state: texts in the current language, list or empty pane,
// rows, selection and progress bar. The scroll position is kept across a possible model reset.
void ConversationList::refresh() {
    // Recorded here too, so that the next onChanges() compares with the open conversation these
    // rows are drawn for.
    shownOpen_ = state_.openConversationId;
    const bool none = state_.conversations.isEmpty();
    static_cast<EmptyPane*>(empty_)->setText(L10n::current().homeNoConversations());
    view_->setAccessibleName(L10n::current().homeTabChats());
    empty_->setVisible(none);
    view_->setVisible(!none);
    const int scroll = view_->verticalScrollBar()->value();
    model_->refresh();
    syncSelection();
    view_->verticalScrollBar()->setValue(scroll);
    view_->viewport()->update();
    if (auto* progress = findChild<QProgressBar*>(QStringLiteral("listRefreshing")))
        progress->setVisible(refreshing_);
}

void ConversationList::pullToRefresh() {
    // One refresh at a time; further pulling while one runs does nothing.
    if (refreshing_)
        return;
    refreshing_ = true;
    refresh();
    QPointer<ConversationList> self(this);
    // The lambda captures nothing and takes its values as parameters. Parameters are copied into
    // the coroutine's frame, while captures would live in the lambda object, which is gone once
    // this function returns.
    auto run = [](QPointer<ConversationList> self, AppState* state) -> QCoro::Task<> {
        co_await state->refreshConversations();
        if (self) {
            self->refreshing_ = false;
            self->refresh();
        }
    };
    spawn(run(self, &state_), QStringLiteral("list refresh"));
}

// Watches the viewport's events for taps, long presses, menus and pulling. Most return false so
// that the view still does its own work with them, such as scrolling; only the context menu is
// consumed.
bool ConversationList::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view_->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        longPress_.press(static_cast<QMouseEvent*>(event));
        return false;
    case QEvent::MouseMove:
        longPress_.move(static_cast<QMouseEvent*>(event));
        return false;
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        // The release of a long press is no tap.
        if (longPress_.release(e) || e->button() != Qt::LeftButton)
            return false;
        const QModelIndex index = view_->indexAt(e->position().toPoint());
        if (index.isValid() && onTap_)
            onTap_(index.data(Qt::UserRole).toString());
        return false;
    }
    case QEvent::ContextMenu: {
        auto* e = static_cast<QContextMenuEvent*>(event);
        const QModelIndex index = view_->indexAt(e->pos());
        if (index.isValid())
            spawn(showMenu(index.data(Qt::UserRole).toString(), e->globalPos()), QStringLiteral("row menu"));
        return true;
    }
    case QEvent::Wheel: {
        auto* e = static_cast<QWheelEvent*>(event);
        // Counts only upward turns while the list is already at its top. Two notches of 120 reach
        // 240, start the refresh and reset the sum; the smaller steps of a touchpad add up in the
        // same way.
        if (e->angleDelta().y() > 0 &&
            view_->verticalScrollBar()->value() == view_->verticalScrollBar()->minimum()) {
            pullAccumulated_ += e->angleDelta().y();
            if (pullAccumulated_ >= kPullToRefresh) {
                pullAccumulated_ = 0;
                pullToRefresh();
            }
        } else {
            // Any other wheel movement starts the count afresh, so turns that are far apart with
            // scrolling between them don't add up to a refresh.
            pullAccumulated_ = 0;
        }
        return false;
    }
    default:
        return false;
    }
}

// Builds the row menu for the conversation's present state. The ids are what showMenu() compares
// with the answer; the labels and the mute icon name what a click will do, so a pinned row offers
// to unpin.
QList<std::optional<IconMenuEntry>> rowMenuEntries(const ConversationSummary& c, bool chatWindows) {
    const auto& t = L10n::current();
    QList<std::optional<IconMenuEntry>> entries;
    entries.append(iconMenuItem(QStringLiteral("open"), icons::chat, t.open()));
    if (chatWindows)
        entries.append(iconMenuItem(QStringLiteral("window"), icons::newWindow, t.chatOpenInNewWindow()));
    entries.append(std::nullopt);
    entries.append(iconMenuItem(QStringLiteral("pin"), icons::pin, c.pinned ? t.homeUnpin() : t.homePin()));
    entries.append(iconMenuItem(QStringLiteral("mute"), c.muted ? icons::bell : icons::bellOff,
                                c.muted ? t.homeUnmute() : t.homeMute()));
    // Leaving is offered for groups and for conversations with a peer; others get neither the
    // entry nor the separate group it stands in.
    if (c.isGroup() || c.peerId) {
        entries.append(std::nullopt);
        entries.append(iconMenuItem(QStringLiteral("leave"), icons::leave, t.chatLeaveTitle(), true));
    }
    return entries;
}

// Opens the row menu and carries out the choice. The id is taken by value, since a reference could
// dangle once the coroutine is suspended.
QCoro::Task<> ConversationList::showMenu(QString conversationId, QPoint globalPos) {
    const int row = model_->rowOf(conversationId);
    const ConversationSummary* found = model_->at(row);
    if (!found)
        co_return;
    // Copied because the state's list can change while the menu is open, which would leave the
    // pointer dangling. The toggles below therefore reverse what the menu showed when it was
    // opened.
    const ConversationSummary c = *found;
    QPointer<ConversationList> self(this);
    AppState* state = &state_;
    QCoro::Task<std::optional<QVariant>> choosing =
        showIconMenu(this, globalPos, rowMenuEntries(c, state_.shell().opensWindows()));
    const auto answer = co_await std::move(choosing);
    // Ends here when the menu was dismissed without a choice or the list has been destroyed in the
    // meantime.
    if (!self || !answer)
        co_return;
    const QString id = answer->toString();
    if (id == u"open") {
        if (onOpen_)
            onOpen_(c.id);
    } else if (id == u"window") {
        state->openChatWindow(c.id);
        if (onDetached_)
            onDetached_(c.id);
    } else if (id == u"pin" || id == u"mute") {
        // Only the field that belongs to the chosen entry is assigned; the other keeps its initial
        // value.
        RoomSettingsChange change;
        if (id == u"pin")
            change.pinned = !c.pinned;
        else
            change.muted = !c.muted;
        try {
            co_await state->updateRoomSettings(c.id, change);
        } catch (...) {
            if (self)
                SnackBarHost::show(self, errorText(std::current_exception(), L10n::current().unknownError()));
        }
    } else if (id == u"leave") {
        const auto& t = L10n::current();
        QCoro::Task<bool> asking =
            confirm(this, t.chatLeaveTitle(), t.homeLeaveRoomConfirm(c.title), t.homeLeave(), {}, true);
        const bool yes = co_await std::move(asking);
        // The question was another wait, so the list is checked again together with the answer.
        if (!self || !yes)
            co_return;
        try {
            co_await state->leave(c.id);
        } catch (...) {
            if (self)
                SnackBarHost::show(self, errorText(std::current_exception(), L10n::current().unknownError()));
            // After a failure the user is still in the conversation, so onDetached_ must not be
            // told that it has gone.
            co_return;
        }
        if (self && onDetached_)
            onDetached_(c.id);
    }
}

} // namespace velmora
