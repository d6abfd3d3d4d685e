/*
 * Builds three dialogs over one conversation's posts: a paged list, a single post with its
 * actions, and a form that creates or edits a post. Coroutines fetch or change data, store the
 * outcome in member fields and call refresh(); in the list and the post dialog that call throws
 * the content away and builds it anew from the fields. When AppState emits boardChanges with the
 * dialog's conversation id, the list and the post dialog load again. A dialog can be destroyed
 * while a coroutine waits, so code that touches its members after a wait first checks a QPointer.
 * Loads also carry a generation number, and an answer older than the newest load is dropped.
 */
#include "screens/board_screen.h"

#include "api.h"
#include "app_error.h"
#include "app_state.h"
#include "app_theme.h"
#include "json_kit.h"
#include "l10n.h"
#include "message_layout.h"
#include "screens/screen_kit.h"
#include "spawn.h"

#include <QCheckBox>
#include <QDebug>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {

namespace {

// Both limits count UTF-16 units, as QString::size() does, so an emoji outside the basic plane
// uses two of the 100.
constexpr int kTitleLimit = 100;
// QPlainTextEdit has no maximum length of its own; the textChanged handler in EditPostDialog
// enforces this one.
constexpr int kBodyLimit = 10000;

const AppIconData kPencil{
    {QStringLiteral("M4 20l1-4L16.500 4.500a2.100 2.100 0 013 3L8 19l-4 1z"), QStringLiteral("M14 7l3 3")},
    {}};

// The step text and the type name are joined directly, so each step passed in ends with its own ":
// ". Callers pass std::current_exception() from inside their catch block.
void logFailure(const char* step, std::exception_ptr error) {
    qDebug().noquote() << QString::fromLatin1(step) + exceptionTypeName(error);
}

// The conversation's right to set or clear the notice, as the conversation list holds it now.
bool canSetNotice(const AppState& state, const QString& conversationId) {
    for (const ConversationSummary& c : state.conversations)
        if (c.id == conversationId)
            return c.canSetNotice;
    // A conversation missing from the list gives no right, so its notice controls stay hidden.
    return false;
}

// The pointer leads into state.conversations and holds only until that list changes: use it within
// one synchronous call and never keep it across a co_await.
const ConversationSummary* summaryOf(const AppState& state, const QString& conversationId) {
    for (const ConversationSummary& c : state.conversations)
        if (c.id == conversationId)
            return &c;
    return nullptr;
}

// Takes every item out of a layout; their widgets stay where they are until discard().
QList<QLayoutItem*> takeAll(QLayout* layout) {
    // takeAt() hands ownership of each item to the caller, so the returned list has to reach
    // discard(), which deletes the items.
    QList<QLayoutItem*> items;
    // Index 0 every time: the remaining items move down as each one leaves, and an empty layout
    // gives null.
    while (QLayoutItem* item = layout->takeAt(0))
        items.append(item);
    return items;
}

// Hides the widgets of taken items and deletes them later: the press that asked for the rebuild may come
// from one of them. Called once the rebuilt content has the keyboard's focus, so hiding moves it nowhere.
void discard(const QList<QLayoutItem*>& items) {
    for (QLayoutItem* item : items) {
        if (QWidget* w = item->widget()) {
            w->hide();
            // Deletion waits for the event loop because a clicked button may still be further up
            // the call stack, delivering the signal that led here.
            w->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            // Widgets in a nested layout, such as the post's title row, belong to the dialog and
            // not to that layout. Deleting the layout alone would leave them on screen, so its
            // items are emptied out first.
            discard(takeAll(inner));
        }
        // Deleting a widget's layout item does not delete the widget, which is why the widget got
        // its own deleteLater() above. Spacers and stretches need nothing more than this.
        delete item;
    }
}

QLabel* noticeMark(QWidget* parent) {
    QLabel* mark = plainLabel(L10n::current().boardNoticeTag(), parent);
    mark->setObjectName(QStringLiteral("noticeMark"));
    const ColorScheme& c = themeOf(parent).scheme;
    mark->setFont(themeFont(parent, TextRole::labelSmall));
    mark->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; border-radius: 4px; padding: 1px 6px; }")
            .arg(c.primaryContainer.name(), c.onPrimaryContainer.name()));
    // Fixed in both directions, so the title beside it, added with stretch 1, gets all the spare
    // width of the row.
    mark->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return mark;
}

// One line of the board: the notice tag, the title, and the author with the time.
class PostRow : public QAbstractButton {
public:
    PostRow(const BoardPost& post, QWidget* parent)
        : QAbstractButton(parent)
        , post_(post) {
        setObjectName(QStringLiteral("post"));
        // The row paints its text itself, so a screen reader finds none in it; the name and
        // description carry the same title and byline.
        setAccessibleName(post.title);
        setAccessibleDescription(L10n::current().boardByline(post.authorName, boardTime(post.createdAt)));
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override { return {400, 60}; }
    qint64 id() const { return post_.id; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme& c = themeOf(this).scheme;
        if (underMouse())
            p.fillRect(rect(), c.surfaceContainerLow);
        // x is the left edge of the title and moves right when a tag is drawn; w is the row's
        // width without its 16 pixel margins.
        qreal x = 16;
        const qreal w = width() - 32;
        QFont title = themeFont(this, TextRole::bodyLarge);
        title.setWeight(QFont::DemiBold);
        const QFont small = themeFont(this, TextRole::bodySmall);
        const QFontMetricsF tm(title), sm(small);
        // Centres title, 4 pixel gap and byline as one block. With a height of 60, a title line of
        // 20 and a byline of 16, top is (60 - 20 - 4 - 16) / 2 = 10.
        const qreal top = (height() - tm.height() - 4 - sm.height()) / 2;
        if (post_.isNotice) {
            QFont tagFont = themeFont(this, TextRole::labelSmall);
            const QString tag = L10n::current().boardNoticeTag();
            // The tag is 18 high, centred on the title line, with 6 pixels of padding on each side
            // of its text. A text 30 wide gives a box from 16 to 58, and the title then starts at
            // 64.
            const QRectF box(x, top + (tm.height() - 18) / 2,
                             QFontMetricsF(tagFont).horizontalAdvance(tag) + 12, 18);
            p.setPen(Qt::NoPen);
            p.setBrush(c.primaryContainer);
            p.drawRoundedRect(box, 4, 4);
            p.setFont(tagFont);
            p.setPen(c.onPrimaryContainer);
            p.drawText(box, Qt::AlignCenter, tag);
            x = box.right() + 6;
        }
        p.setFont(title);
        p.setPen(c.onSurface);
        // The title ends at the right margin wherever it starts. In a row 400 wide, w is 368: with
        // no tag the title gets 368 pixels, and starting at 64 it gets 16 + 368 - 64 = 320.
        const qreal tw = 16 + w - x;
        p.drawText(QRectF(x, top, tw, tm.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   tm.elidedText(post_.title, Qt::ElideRight, tw));
        p.setFont(small);
        p.setPen(c.onSurfaceVariant);
        p.drawText(QRectF(16, top + tm.height() + 4, w, sm.height()), Qt::AlignLeft | Qt::TextSingleLine,
                   sm.elidedText(L10n::current().boardByline(post_.authorName, boardTime(post_.createdAt)),
                                 Qt::ElideRight, w));
    }
    // paintEvent() reads underMouse() for the hover background, so entering and leaving must each
    // ask for a repaint.
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    // A copy, so the row can still paint and report its id after load() has replaced the dialog's
    // list of posts.
    BoardPost post_;
};

QFrame* boardDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("QFrame { background: %1; border: none; }")
                            .arg(themeOf(parent).scheme.outlineVariant.name()));
    return line;
}

} // namespace

// The date is taken after the conversion to local time, so a post made near midnight shows the
// local day. Month and day are not padded: 5 March gives "3.5". The parameter hides the function
// of the same name, hence the qualified call.
QString boardTime(const QDateTime& time) {
    const QDate day = json::localTime(time).date();
    return QStringLiteral("%1.%2.%3 ").arg(day.year()).arg(day.month()).arg(day.day()) + velmora::time(time);
}

// A post's content column, and the height it takes before it scrolls.
constexpr int kPostWidth = 480;
// This caps the minimum height asked for in PostDialog::refresh(); it is not a maximum, and a
// taller dialog shows more of the post at once.
constexpr int kPostMaxContentHeight = 420;

// ---- BoardDialog

BoardDialog::BoardDialog(AppState& state, QString conversationId, QWidget* parent)
    : QDialog(parent)
    , state_(state)
    , conversationId_(std::move(conversationId)) {
    const AppLocalizations& l = L10n::current();
    setObjectName(QStringLiteral("board"));
    setWindowTitle(l.boardHeading());
    setAccessibleName(l.boardHeading());
    auto* column = new QVBoxLayout(this);
    // The top-level window under the dialog sets its size in fit(). The event filter reports when
    // that window changes, and the QPointer turns null if the window goes first.
    beneath_ = parent ? parent->window() : nullptr;
    if (beneath_)
        beneath_->installEventFilter(this);
    // The heading row is the dialog's title bar: it moves the dialog.
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    useOwnTitleBar(this, header);
    fit();
    QLabel* heading = plainLabel(l.boardHeading(), header);
    heading->setFont(themeFont(this, TextRole::titleMedium));
    headerRow->addWidget(heading, 1);
    QPushButton* write = filledButton(header, QStringLiteral("write"));
    write->setText(l.boardWrite());
    write->setIcon(iconOf(kPencil, themeOf(this).scheme.onPrimary, 16));
    connect(write, &QPushButton::clicked, this,
            [this] { spawn(this->write(), QStringLiteral("board write")); });
    headerRow->addWidget(write);
    auto* close = new IconButton(
        l.close(), icons::close, 18, [this] { reject(); }, header);
    close->setObjectName(QStringLiteral("close"));
    headerRow->addWidget(close);
    column->addWidget(header);
    column->addWidget(boardDivider(this));
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The rows take the keyboard (the list scrolls to the one reached), the list itself does not.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* body = new QWidget(scroll);
    list_ = new QVBoxLayout(body);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(0);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    // Passing this as the context object ends the connection with the dialog, so the lambda cannot
    // run on a destroyed one.
    connect(&state_, &AppState::boardChanges, this, [this](const QString& id) {
        if (id == conversationId_)
            spawn(load(), QStringLiteral("board"));
    });
    // A QCoro task runs at once up to its first wait, and load() calls refresh() before that
    // point. This call therefore has to come after list_ and its body widget exist.
    spawn(load(), QStringLiteral("board"));
}

QCoro::Task<> BoardDialog::load(bool more) {
    QPointer<BoardDialog> self(this);
    // Each load takes the next number and compares it after the wait. If load 1 is still waiting
    // when a board change starts load 2, the answer to load 1 finds generation_ at 2 and is
    // dropped, without clearing loading_, which now belongs to load 2.
    const int g = ++generation_;
    loading_ = true;
    failed_ = false;
    // Shows the loading state before the request: a progress bar when no posts are held, otherwise
    // the held rows with More disabled.
    refresh();
    // The next page is asked for by the id of the last post held. A plain reload, or More with
    // nothing held, sends no id and so asks for the first page.
    const std::optional<qint64> before =
        more && !posts_.isEmpty() ? std::optional<qint64>(posts_.last().id) : std::nullopt;
    PostPage page;
    try {
        page = co_await state_.api.posts(conversationId_, before);
    } catch (...) {
        logFailure("board not loaded: ", std::current_exception());
        // posts_ is left as it was, so a failed load keeps the rows already shown and puts the
        // failure box beneath them.
        if (self && g == generation_) {
            loading_ = false;
            failed_ = true;
            refresh();
        }
        co_return;
    }
    if (!self || g != generation_)
        co_return;
    // A plain load replaces everything held, including pages added through More; only a More load
    // appends.
    posts_ = more ? posts_ + page.posts : page.posts;
    hasMore_ = page.hasMore;
    loading_ = false;
    refresh();
}

void BoardDialog::refresh() {
    const AppLocalizations& l = L10n::current();
    QWidget* body = list_->parentWidget();
    // The keyboard keeps its place through the rebuild: on the same post, or, from More or Retry, on the
    // first post that came with the new page (on the last one held while the page loads).
    std::optional<qint64> focusedPost;
    // PostRow does not declare Q_OBJECT, so qobject_cast cannot be used on it. The id is kept
    // instead of the pointer because the row itself is about to be replaced.
    if (auto* row = dynamic_cast<PostRow*>(focusWidget()); row && body->isAncestorOf(row))
        focusedPost = row->id();
    // The old widgets leave the layout but stay visible and keep the focus until discard() at the
    // end of the rebuild.
    const QList<QLayoutItem*> old = takeAll(list_);
    QWidget* focus = nullptr;
    auto failure = [&] {
        auto* box = new QWidget(body);
        box->setObjectName(QStringLiteral("failure"));
        auto* line = new QVBoxLayout(box);
        QLabel* text = plainLabel(l.boardLoadFailed(), box);
        text->setObjectName(QStringLiteral("error"));
        text->setAlignment(Qt::AlignCenter);
        line->addWidget(text);
        QPushButton* retry = makeTextButton(box, QStringLiteral("retry"));
        retry->setText(l.retry());
        // The handler runs long after refresh() has returned, so it captures this and the button
        // by value and nothing from the enclosing lambda. A pagedFrom_ of 0 sends the focus to the
        // first post once the load succeeds, and it is set only if the keyboard was on Retry.
        connect(retry, &QPushButton::clicked, this, [this, retry] {
            if (retry->hasFocus())
                pagedFrom_ = 0;
            spawn(load(), QStringLiteral("board"));
        });
        line->addWidget(retry, 0, Qt::AlignCenter);
        return box;
    };
    if (posts_.isEmpty()) {
        if (loading_) {
            auto* progress = new QProgressBar(body);
            progress->setObjectName(QStringLiteral("progress"));
            // An empty range makes the bar a busy indicator without a percentage.
            progress->setRange(0, 0);
            progress->setTextVisible(false);
            list_->addStretch(1);
            list_->addWidget(progress);
        } else if (failed_) {
            list_->addStretch(1);
            list_->addWidget(failure());
        } else {
            list_->addStretch(1);
            QLabel* empty = plainLabel(l.boardEmpty(), body);
            empty->setObjectName(QStringLiteral("empty"));
            empty->setAlignment(Qt::AlignCenter);
            list_->addWidget(empty);
        }
        list_->addStretch(1);
        // refresh() runs at the start and at the end of a load. The mark has to survive the first
        // run, so it is cleared only when nothing is loading.
        if (!loading_)
            pagedFrom_ = -1;
        discard(old);
        return;
    }
    for (qsizetype i = 0; i < posts_.size(); ++i) {
        if (i > 0)
            list_->addWidget(boardDivider(body));
        auto* row = new PostRow(posts_[i], body);
        // Copied for the click handler: by the time of the click, posts_ may hold other posts at
        // this index.
        const qint64 id = posts_[i].id;
        connect(row, &QAbstractButton::clicked, this, [this, id] {
            spawn(showBoardPost(this, state_, conversationId_, id), QStringLiteral("board post"));
        });
        list_->addWidget(row);
        // Picks the row for the keyboard. Say More was pressed with 20 posts held, so pagedFrom_
        // is 20: while loading, index 19 is chosen, the last row held; when 20 more arrive,
        // min(20, 39) picks index 20, the first new one. If the page brings nothing, min(20, 19)
        // stays on the last row. Without a mark, the row with the remembered post id is chosen.
        if (pagedFrom_ >= 0 ? i == std::min(loading_ ? pagedFrom_ - 1 : pagedFrom_, posts_.size() - 1)
                            : focusedPost && *focusedPost == id)
            focus = row;
    }
    // The failure box takes the place of More; its Retry loads the first page again and not the
    // page that failed.
    if (failed_) {
        list_->addWidget(failure());
    } else if (hasMore_) {
        QPushButton* more = makeTextButton(body, QStringLiteral("more"));
        more->setText(l.boardMore());
        // Disabled during a load, so a second press cannot ask for the same page again.
        more->setEnabled(!loading_);
        connect(more, &QPushButton::clicked, this, [this, more] {
            // The focus moves to the new posts only if it was on this button; otherwise it stays
            // with the post that had it.
            if (more->hasFocus())
                pagedFrom_ = posts_.size();
            spawn(load(true), QStringLiteral("board"));
        });
        list_->addWidget(more, 0, Qt::AlignCenter);
    }
    list_->addStretch(1);
    if (!loading_)
        pagedFrom_ = -1;
    if (focus) {
        // A widget added to a shown layout shows only later; hidden, it could not take the focus from
        // the old row before that row is hidden.
        focus->show();
        focus->setFocus(Qt::OtherFocusReason);
    }
    discard(old);
}

// Opens an empty form and waits for it to close. The list is not touched here: a new post appears
// through the reload that boardChanges starts.
QCoro::Task<> BoardDialog::write() {
    auto* dialog = new EditPostDialog(state_, conversationId_, std::nullopt, this);
    // The form is a child of the board and is destroyed with it, possibly during the wait. The
    // QPointer is then null, and nothing after the wait touches this.
    QPointer<QDialog> held = dialog;
    co_await showDialog(dialog, OutsideClick::ignored);
    if (held)
        held->deleteLater();
}

// Recomputes the size from the window beneath. At a width of 599 the board covers that window;
// from 600 up it is a dialog of its own. Without a window beneath, it takes kMaxSize.
void BoardDialog::fit() {
    // A window narrower than kNarrowWidth shows the board over all of it; a wider one as a dialog of at
    // most kMaxSize.
    narrow_ = beneath_ && beneath_->width() < kNarrowWidth;
    if (narrow_) {
        // The limits must be lifted first: a maximum left from the wide form would clamp the
        // geometry set below.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        setGeometry(beneath_->geometry());
    } else {
        setMaximumSize(kMaxSize);
        // The smaller of the two sizes in each direction: over a window of 800 by 500 the board
        // becomes 560 by 500.
        resize(kMaxSize.boundedTo(beneath_ ? beneath_->size() : kMaxSize));
    }
}

bool BoardDialog::eventFilter(QObject* watched, QEvent* event) {
    // A move matters only while the board covers the window and has to follow it; a wide dialog
    // stays where it was put. A resize matters in both forms, since it can also switch between
    // them.
    if (watched == beneath_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move) &&
        (narrow_ || event->type() == QEvent::Resize))
        fit();
    return QDialog::eventFilter(watched, event);
}

// ---- PostDialog

PostDialog::PostDialog(AppState& state, QString conversationId, qint64 postId, QWidget* parent)
    : QDialog(parent)
    , state_(state)
    , conversationId_(std::move(conversationId))
    , postId_(postId) {
    setObjectName(QStringLiteral("boardPost"));
    setAccessibleName(L10n::current().boardHeading());
    // The title row at the top moves the dialog.
    useOwnTitleBar(this);
    auto* column = new QVBoxLayout(this);
    // An inner layout holds everything refresh() replaces, so the dialog's outer layout is never
    // rebuilt.
    content_ = new QVBoxLayout;
    column->addLayout(content_);
    connect(&state_, &AppState::boardChanges, this, [this](const QString& id) {
        if (id == conversationId_)
            spawn(load(), QStringLiteral("board post"));
    });
    // The notice button follows the right as the conversation list holds it; other changes of the state
    // leave the shown post (and a selection in it) alone.
    connect(&state_, &AppState::changed, this,
            [this, right = canSetNotice(state_, conversationId_)]() mutable {
                const bool now = canSetNotice(state_, conversationId_);
                if (now == right)
                    return;
                right = now;
                refresh();
            });
    // load() does not call refresh() before its request, so this call is what shows the progress
    // bar during the first load.
    refresh();
    spawn(load(), QStringLiteral("board post"));
}

// Loads the post, also after each board change. An earlier post_ survives a failure, and refresh()
// then shows the error below its text.
QCoro::Task<> PostDialog::load() {
    QPointer<PostDialog> self(this);
    const int g = ++generation_;
    try {
        BoardPost post = co_await state_.api.post(conversationId_, postId_);
        if (!self || g != generation_)
            co_return;
        post_ = std::move(post);
        error_.reset();
    } catch (...) {
        // The exception is held so that it can be logged first and, once the dialog is known to
        // exist and this load to be the newest, thrown again below to be sorted by type.
        const std::exception_ptr error = std::current_exception();
        logFailure("post not loaded: ", error);
        if (!self || g != generation_)
            co_return;
        try {
            std::rethrow_exception(error);
        } catch (const ApiException& e) {
            // A 404 means the post no longer exists. Nothing resets gone_, so from here on
            // refresh() shows just the notice text and Close.
            if (e.status() == 404)
                gone_ = true;
            else
                error_ = L10n::current().boardPostLoadFailed();
        } catch (...) {
            error_ = L10n::current().boardPostLoadFailed();
        }
    }
    refresh();
}

void PostDialog::refresh() {
    const AppLocalizations& l = L10n::current();
    // The keyboard stays on the button of the same name through the rebuild; while a disabled button
    // waits for the action to end, on Close.
    if (!parked_) {
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        focusedButton_ = focused && isAncestorOf(focused) ? focused->objectName() : QString();
    }
    const QList<QLayoutItem*> old = takeAll(content_);
    QPushButton* close = flatButton(this, QStringLiteral("close"), l.close());
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    QList<QPushButton*> buttons;
    // Last step of each branch, after the buttons are in the layout: it places the focus and only
    // then discards the old content. Close joins the list here, so it can be found by name like
    // the others.
    const auto done = [&] {
        buttons << close;
        QPushButton* focus = nullptr;
        for (QPushButton* b : buttons) {
            if (b->objectName() == focusedButton_)
                focus = b;
        }
        parked_ = false;
        if (!focusedButton_.isEmpty()) {
            // Say the notice button is pressed: act() rebuilds with it disabled, so Close takes
            // the focus and parked_ becomes true. At the end of the action the next rebuild finds
            // "notice" enabled again and gives the focus back. If that button is gone by then, the
            // focus stays on Close, no longer parked.
            if (!focus || !focus->isEnabled()) {
                focus = close;
                parked_ = busy_;
            }
            focus->show(); // it shows only later by itself, too late to take the focus
            focus->setFocus(Qt::OtherFocusReason);
        }
        discard(old);
    };
    if (gone_) {
        QLabel* text = plainLabel(l.boardPostGone(), this);
        text->setObjectName(QStringLiteral("gone"));
        content_->addWidget(text);
        velmora::addActions(content_, {close}, false);
        done();
        return;
    }
    if (!post_) {
        if (error_) {
            QLabel* text = plainLabel(*error_, this);
            text->setObjectName(QStringLiteral("error"));
            tint(text, themeOf(this).scheme.error);
            content_->addWidget(text);
        } else {
            auto* progress = new QProgressBar(this);
            progress->setObjectName(QStringLiteral("progress"));
            progress->setRange(0, 0);
            progress->setTextVisible(false);
            progress->setFixedHeight(80);
            content_->addWidget(progress);
        }
        velmora::addActions(content_, {close}, false);
        done();
        return;
    }
    const BoardPost& post = *post_;
    setWindowTitle(post.title);
    auto* titleRow = new QHBoxLayout;
    if (post.isNotice)
        titleRow->addWidget(noticeMark(this));
    QLabel* title = plainLabel(post.title, this);
    title->setObjectName(QStringLiteral("title"));
    title->setWordWrap(true);
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    title->setFont(themeFont(this, TextRole::titleLarge));
    titleRow->addWidget(title, 1);
    content_->addLayout(titleRow);
    // The byline, the body and the error scroll in a column 480 wide: a long post keeps the dialog on
    // the screen.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("content"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget(scroll);
    auto* pageColumn = new QVBoxLayout(page);
    pageColumn->setContentsMargins(0, 0, 0, 0);
    // Equal timestamps mean the post was never edited. The edited form of the byline still shows
    // the creation time.
    QLabel* byline = plainLabel(post.updatedAt == post.createdAt
                                    ? l.boardByline(post.authorName, boardTime(post.createdAt))
                                    : l.boardBylineEdited(post.authorName, boardTime(post.createdAt)),
                                page);
    byline->setObjectName(QStringLiteral("byline"));
    byline->setFont(themeFont(this, TextRole::bodySmall));
    pageColumn->addWidget(byline);
    if (!post.body.isEmpty()) {
        QLabel* body = plainLabel(post.body, page);
        body->setObjectName(QStringLiteral("body"));
        // A dialog's own font stays at the base size; the body follows the text size as the byline does.
        body->setFont(themeFont(this, TextRole::bodyMedium));
        body->setWordWrap(true);
        body->setTextInteractionFlags(Qt::TextSelectableByMouse);
        pageColumn->addWidget(body);
    }
    if (error_) {
        QLabel* text = plainLabel(*error_, page);
        text->setObjectName(QStringLiteral("error"));
        tint(text, themeOf(this).scheme.error);
        pageColumn->addWidget(text);
    }
    pageColumn->addStretch(1);
    scroll->setWidget(page);
    // The area is wider than the page by the scroll bar's width, so the text keeps its 480 pixels
    // whether or not the bar shows: a bar of 16 makes the area 496.
    const int scrollBar = scroll->verticalScrollBar()->sizeHint().width();
    scroll->setFixedWidth(kPostWidth + scrollBar);
    page->setFixedWidth(kPostWidth);
    // A page that needs 200 pixels at this width asks for 200; one that needs 900 asks for 420 and
    // scrolls.
    scroll->setMinimumHeight(std::min(page->heightForWidth(kPostWidth), kPostMaxContentHeight));
    content_->addWidget(scroll, 1);
    if (post.canEdit) {
        QPushButton* remove = flatButton(this, QStringLiteral("delete"), l.boardDelete());
        connect(remove, &QPushButton::clicked, this,
                [this] { spawn(this->remove(), QStringLiteral("board delete")); });
        QPushButton* edit = flatButton(this, QStringLiteral("edit"), l.edit());
        connect(edit, &QPushButton::clicked, this,
                [this] { spawn(this->edit(), QStringLiteral("board edit")); });
        buttons << remove << edit;
    }
    if (canSetNotice(state_, conversationId_)) {
        QPushButton* notice = flatButton(this, QStringLiteral("notice"),
                                         post.isNotice ? l.boardUnsetNotice() : l.boardSetNotice());
        connect(notice, &QPushButton::clicked, this,
                [this] { spawn(toggleNotice(), QStringLiteral("board notice")); });
        buttons << notice;
    }
    // Close is not in this list yet, so the dialog can still be closed while an action runs.
    for (QPushButton* b : buttons)
        b->setEnabled(!busy_);
    velmora::addActions(content_, buttons + QList<QPushButton*>{close});
    done();
}

// Waits for an action with the buttons disabled and turns an exception into the error text. A
// QCoro task starts when it is called, so the action is already under way on arrival. The result
// tells only whether the action succeeded: true can come back after the dialog is gone, so a
// caller has to check for that itself.
QCoro::Task<bool> PostDialog::act(QCoro::Task<> action, QString failure) {
    QPointer<PostDialog> self(this);
    busy_ = true;
    error_.reset();
    refresh();
    try {
        co_await std::move(action);
    } catch (...) {
        logFailure("board action failed: ", std::current_exception());
        if (self) {
            busy_ = false;
            error_ = failure;
            refresh();
        }
        co_return false;
    }
    if (self) {
        busy_ = false;
        refresh();
    }
    co_return true;
}

QCoro::Task<> PostDialog::remove() {
    if (!post_)
        co_return;
    QPointer<PostDialog> self(this);
    const AppLocalizations& l = L10n::current();
    // A copy, because a reload may replace post_ while the question is open; the post deleted is
    // the one that was asked about.
    const BoardPost post = *post_;
    QCoro::Task<bool> asking =
        confirm(this, l.boardDeletePost(), post.isNotice ? l.boardDeleteNoticeBody() : l.boardDeleteBody(),
                l.boardDelete(), {}, true);
    const bool yes = co_await std::move(asking);
    if (!yes || !self)
        co_return;
    QCoro::Task<bool> deleting = act(state_.deletePost(conversationId_, post.id), l.boardDeleteFailed());
    const bool done = co_await std::move(deleting);
    // A failed deletion leaves the dialog open, with the error that act() has put in it.
    if (done && self)
        accept();
}

QCoro::Task<> PostDialog::toggleNotice() {
    if (!post_)
        co_return;
    // No target clears the notice; otherwise this post becomes it. The choice is made before the
    // wait, from the post as shown at the press.
    const std::optional<qint64> target = post_->isNotice ? std::nullopt : std::optional<qint64>(post_->id);
    QCoro::Task<bool> marking =
        act(state_.setNotice(conversationId_, target), L10n::current().boardNoticeFailed());
    co_await std::move(marking);
}

QCoro::Task<> PostDialog::edit() {
    if (!post_)
        co_return;
    // The form gets its own copy of the post, so a reload of this dialog behind it cannot change
    // what is being typed.
    auto* dialog = new EditPostDialog(state_, conversationId_, *post_, this);
    QPointer<QDialog> held = dialog;
    co_await showDialog(dialog, OutsideClick::ignored);
    if (held)
        held->deleteLater();
}

// ---- EditPostDialog

EditPostDialog::EditPostDialog(AppState& state, QString conversationId, std::optional<BoardPost> post,
                               QWidget* parent)
    : QDialog(parent)
    , state_(state)
    , conversationId_(std::move(conversationId))
    , post_(std::move(post)) {
    const AppLocalizations& l = L10n::current();
    setObjectName(QStringLiteral("editPost"));
    QVBoxLayout* column = dialogFrame(this, post_ ? l.boardEditPost() : l.boardWrite());
    // Asks for a QLabel among the direct children; the line edit created next carries the same
    // object name.
    useOwnTitleBar(this, findChild<QLabel*>(QStringLiteral("title"), Qt::FindDirectChildrenOnly));
    title_ = makeField(this, QStringLiteral("title"));
    // Set before the text, so a stored title above the limit is cut to 100 as it is filled in.
    title_->setMaxLength(kTitleLimit);
    title_->setText(post_ ? post_->title : QString());
    title_->setMinimumWidth(480);
    auto* titleBox = new Labeled(title_, this);
    titleBox->setLabel(l.boardTitleLabel());
    column->addWidget(titleBox);
    counter_ = smallText(this, QStringLiteral("counter"));
    counter_->setAlignment(Qt::AlignRight);
    column->addWidget(counter_);
    body_ = new QPlainTextEdit(this);
    body_->setObjectName(QStringLiteral("body"));
    body_->setPlainText(post_ ? post_->body : QString());
    // Tab goes on to the next control, as from every field of a dialog; the body takes no tab characters.
    body_->setTabChangesFocus(true);
    const int line = QFontMetrics(body_->font()).lineSpacing();
    // Room for 6 to 12 lines plus 12 pixels: with a line spacing of 20, between 132 and 252.
    body_->setMinimumHeight(6 * line + 12);
    body_->setMaximumHeight(12 * line + 12);
    auto* bodyBox = new Labeled(body_, this);
    bodyBox->setLabel(l.boardBodyLabel());
    column->addWidget(bodyBox);
    notice_ = new QCheckBox(l.boardSetNotice(), this);
    notice_->setObjectName(QStringLiteral("notice"));
    column->addWidget(notice_);
    replaces_ = smallText(this, QStringLiteral("replaces"));
    replaces_->setMaximumHeight(2 * QFontMetrics(replaces_->font()).lineSpacing() + 2);
    column->addWidget(replaces_);
    error_ = new ErrorLine(this);
    column->addWidget(error_);
    cancel_ = flatButton(this, QStringLiteral("cancel"), l.cancel());
    save_ = filledButton(this, QStringLiteral("save"));
    save_->setText(l.save());
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, [this] { spawn(save(), QStringLiteral("board save")); });
    velmora::addActions(column, {cancel_, save_});

    // Connected after the fields are filled, so filling them triggers nothing; the refresh() below
    // sets the first state once every widget exists.
    connect(title_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(body_, &QPlainTextEdit::textChanged, this, [this] {
        // The body's limit, as a field's maximum length would keep it.
        const QString text = body_->toPlainText();
        if (text.size() > kBodyLimit) {
            // Replacing the text would emit textChanged again and re-enter this handler. It also
            // sends the cursor to the start, so the cursor is moved to the end afterwards. A paste
            // that brings the text to 10,005 units keeps the first 10,000.
            QSignalBlocker block(body_);
            body_->setPlainText(text.left(kBodyLimit));
            body_->moveCursor(QTextCursor::End);
        }
    });
    connect(&state_, &AppState::changed, this, [this] { refresh(); });
    refresh();
    title_->setFocus(Qt::OtherFocusReason);
}

// Updates the widgets in place, unlike the other two dialogs: a rebuild here would lose the typed
// text and the cursor. It runs on each title edit and on each state change.
void EditPostDialog::refresh() {
    counter_->setText(QStringLiteral("%1/%2").arg(title_->text().size()).arg(kTitleLimit));
    // Only a new post may become the notice, and only while the right holds.
    const bool offer = !post_ && canSetNotice(state_, conversationId_);
    notice_->setVisible(offer);
    const ConversationSummary* summary = summaryOf(state_, conversationId_);
    // The line naming the current notice appears whenever a new post could replace one, whether or
    // not the box is ticked.
    const bool replaces = offer && summary && summary->noticeId;
    replaces_->setVisible(replaces);
    if (replaces)
        replaces_->setText(L10n::current().boardReplacesNotice(summary->noticeTitle));
    cancel_->setEnabled(!busy_);
    save_->setEnabled(!busy_);
}

QCoro::Task<> EditPostDialog::save() {
    QPointer<EditPostDialog> self(this);
    // A title of spaces alone trims to nothing and is refused before busy_ is set, so the form
    // stays usable. The counter shows the untrimmed length.
    const QString title = title_->text().trimmed();
    if (title.isEmpty()) {
        error_->setError(L10n::current().boardTitleRequired());
        co_return;
    }
    busy_ = true;
    error_->setError(std::nullopt);
    refresh();
    const QString body = body_->toPlainText();
    try {
        if (post_) {
            // An edit passes no notice flag; the notice is changed from the post's own dialog.
            co_await state_.updatePost(conversationId_, post_->id, title, body);
        } else {
            // Hiding the checkbox does not untick it. If the right was lost after the tick, this
            // second check sends an ordinary post.
            const bool notice = notice_->isChecked() && canSetNotice(state_, conversationId_);
            co_await state_.createPost(conversationId_, title, body, notice);
        }
    } catch (...) {
        logFailure("post not saved: ", std::current_exception());
        if (self) {
            // The form stays open with its text and both buttons enabled again, so saving can be
            // retried.
            busy_ = false;
            error_->setError(L10n::current().saveFailed());
            refresh();
        }
        co_return;
    }
    if (self)
        accept();
}

// The parent may destroy the dialog during the wait, so the deletion afterwards goes through a
// QPointer. These viewers close on an outside click; the forms, which hold typed text, ignore it.
QCoro::Task<> showBoard(QWidget* parent, AppState& state, QString conversationId) {
    auto* dialog = new BoardDialog(state, std::move(conversationId), parent);
    QPointer<QDialog> held = dialog;
    co_await showDialog(dialog, OutsideClick::dismisses);
    if (held)
        held->deleteLater();
}

// A row of the board passes the board itself as the parent, so the post opens over it and closing
// the post returns there.
QCoro::Task<> showBoardPost(QWidget* parent, AppState& state, QString conversationId, qint64 postId) {
    auto* dialog = new PostDialog(state, std::move(conversationId), postId, parent);
    QPointer<QDialog> held = dialog;
    co_await showDialog(dialog, OutsideClick::dismisses);
    if (held)
        held->deleteLater();
}

} // namespace velmora
