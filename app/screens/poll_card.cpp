// The poll card: draws what pollCardView derives and sends the user's actions to the server.

#include "app_state.h"
#include "app_theme.h"
#include "l10n.h"
#include "screens/confirm_dialog.h"
#include "screens/poll_screens.h"
#include "screens/screen_kit.h"
#include "screens/snack_bar_host.h"
#include "spawn.h"

#include <QBoxLayout>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {

namespace {

const AppIconData kBarChart{{QStringLiteral("M5 20V11"), QStringLiteral("M12 20V4"),
                             QStringLiteral("M19 20v-6"), QStringLiteral("M3 20h18")},
                            {}};
constexpr int kOptionRowHeight = 40;

} // namespace

// One option line: tick, label and count over a bar filling the option's share of the voters.
class PollOptionRow : public QAbstractButton {
public:
    explicit PollOptionRow(QWidget* parent)
        : QAbstractButton(parent) {
        setObjectName(QStringLiteral("pollOption"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        // Ticked or not, as assistive technology reads the line. The card decides the tick: a click leaves it
        // (nextCheckState), and assistive technology's toggle is taken back and asks the card as a tap does.
        setCheckable(true);
        // nextCheckState does nothing, so an unguarded toggle comes from outside the row's own
        // code. setting_ filters out the row's own setChecked calls; without it, taking the toggle
        // back would count as another tap.
        connect(this, &QAbstractButton::toggled, this, [this](bool) {
            if (setting_)
                return;
            // The tick goes back before the card is asked, so it shows the card's state even when
            // the card ignores the tap.
            showTick();
            if (onTap)
                onTap();
        });
        // countHit_ is set only during a mouse release, so a click from the keyboard goes to
        // onTap.
        connect(this, &QAbstractButton::clicked, this, [this] {
            if (countHit_ && onVoters)
                onVoters();
            else if (onTap)
                onTap();
        });
    }

    void set(const PollRowView& row, bool voting, bool multiple) {
        // Stored first, because showTick reads the tick from row_.
        row_ = row;
        voting_ = voting;
        multiple_ = multiple;
        setAccessibleName(row.label);
        setAccessibleDescription(L10n::current().pollVotes(int(row.count)));
        showTick();
        // A row that takes no votes stays enabled while its count opens the voters;
        // mouseReleaseEvent then drops releases elsewhere on it.
        setEnabled(row.tappable || row.showsVoters);
        update();
    }
    const PollRowView& row() const { return row_; }

    std::function<void()> onTap;
    std::function<void()> onVoters;

    QSize sizeHint() const override { return {PollCard::kWidth - 24, kOptionRowHeight}; }

protected:
    // A press only asks the card; the tick follows the picks the card then hands back (set).
    void nextCheckState() override {}

    // Splits the row into two targets: the count on the right, when it shows voters, and the rest,
    // which picks the option. The hit is worked out before the base class runs, because that emits
    // clicked from within its own handler.
    void mouseReleaseEvent(QMouseEvent* event) override {
        countHit_ = row_.showsVoters && countRect().contains(event->position());
        if (!countHit_ && !row_.tappable) {
            // The base class is skipped here, so the pressed state has to be cleared by hand or
            // the row would stay down.
            setDown(false);
            return;
        }
        QAbstractButton::mouseReleaseEvent(event);
        // Cleared so that a later keyboard click is not taken for one on the count. The row still
        // exists here even if the click led to its removal, since refresh deletes rows with
        // deleteLater.
        countHit_ = false;
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme& c = themeOf(this).scheme;
        const bool highlighted = row_.selected || row_.top;
        // Half a pixel inwards on each side, so the 1 pixel border falls on whole pixels and is
        // not cut at the edge.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath outline;
        outline.addRoundedRect(box, 8, 8);
        p.save();
        // The bar is a plain rectangle, and the clip keeps its corners inside the rounded outline.
        // The restore below lifts the clip before the border is drawn, which would otherwise lose
        // its outer half.
        p.setClipPath(outline);
        QColor bar = c.primary;
        bar.setAlphaF(highlighted ? 0.16 : 0.08);
        // The share is held between 0 and 1, so the bar cannot run past the box: a ratio of 0.25
        // on a box 300 wide fills 75.
        p.fillRect(
            QRectF(box.left(), box.top(), box.width() * std::clamp(row_.ratio, 0.0, 1.0), box.height()), bar);
        p.restore();
        p.setPen(QPen(highlighted ? c.primary : c.outlineVariant, 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(outline);

        // The tick: round for one choice, square for several.
        const QRectF tick(10, (height() - 18) / 2.0, 18, 18);
        // Inset by half of the 1.5 pen, so the stroke stays inside the 18×18 square.
        const QRectF inner = tick.adjusted(0.75, 0.75, -0.75, -0.75);
        if (row_.selected) {
            p.setPen(QPen(c.primary, 1.5));
            p.setBrush(c.primary);
        } else {
            QColor border = c.outline;
            if (!voting_)
                border.setAlphaF(0.4);
            p.setPen(QPen(border, 1.5));
            p.setBrush(Qt::NoBrush);
        }
        if (multiple_)
            p.drawRoundedRect(inner, 4, 4);
        else
            p.drawEllipse(inner);
        if (row_.selected)
            paintIcon(p, icons::check, tick, 12, c.onPrimary);

        // Placed before the label, which gets only the width the count leaves over.
        const QRectF count = countRect();
        QFont countFont = themeFont(this, TextRole::labelSmall);
        countFont.setWeight(QFont::DemiBold);
        p.setFont(countFont);
        p.setPen(highlighted ? c.primary : c.onSurfaceVariant);
        p.drawText(count, Qt::AlignRight | Qt::AlignVCenter, L10n::current().pollVotes(int(row_.count)));

        QFont labelFont = themeFont(this, TextRole::bodyMedium);
        if (highlighted)
            labelFont.setWeight(QFont::DemiBold);
        p.setFont(labelFont);
        p.setPen(c.onSurface);
        // Starts 10 after the tick and ends 6 before the count. With the tick ending at 28 and the
        // count starting at 200, the label runs from 38 for 156, up to 194.
        const QRectF label(tick.right() + 10, 0, count.left() - tick.right() - 16, height());
        p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetricsF(labelFont).elidedText(row_.label, Qt::ElideRight, label.width()));
    }

private:
    // Puts the button's checked state in line with row_ without the toggled handler taking it for
    // a user's action.
    void showTick() {
        setting_ = true;
        setChecked(row_.selected);
        setting_ = false;
    }
    // Serves both drawing and hit testing, so the font here must match the one paintEvent uses for
    // the count; otherwise the clickable area and the visible text drift apart. The area spans the
    // full row height and is 8 wider than the text.
    QRectF countRect() const {
        QFont f = themeFont(this, TextRole::labelSmall);
        f.setWeight(QFont::DemiBold);
        const qreal w = QFontMetricsF(f).horizontalAdvance(L10n::current().pollVotes(int(row_.count))) + 8;
        return QRectF(width() - 10 - w, 0, w, height());
    }

    PollRowView row_;
    bool voting_ = false;
    bool multiple_ = false;
    // True only while a mouse release on the count is being handled.
    bool countHit_ = false;
    // True only while showTick changes the checked state.
    bool setting_ = false;
};

// Builds the fixed widgets once and without content; refresh fills them in and creates the option
// rows. Later changes go through refresh too, so the widgets keep their identity and their
// connections.
PollCard::PollCard(AppState& state, Message message, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , message_(std::move(message))
    , focus_(this) {
    setObjectName(QStringLiteral("pollCard"));
    // Enter presses its buttons as Space does.
    pressOnEnter(this);
    setFixedWidth(kWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Everything visible sits in this one child, so that a message without a poll can hide it all
    // with a single call.
    body_ = new QWidget(this);
    outer->addWidget(body_);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(12, 12, 12, 10);
    column->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    icon_ = new QLabel(body_);
    icon_->setFixedSize(16, 16);
    header->addWidget(icon_);
    kindLabel_ = new QLabel(body_);
    kindLabel_->setObjectName(QStringLiteral("pollKind"));
    kindLabel_->setTextFormat(Qt::PlainText);
    header->addWidget(kindLabel_);
    tags_ = new ElidedLabel(body_);
    tags_->setObjectName(QStringLiteral("pollTags"));
    header->addWidget(tags_, 1);
    column->addLayout(header);

    title_ = plainLabel(QString(), body_);
    title_->setObjectName(QStringLiteral("pollTitle"));
    title_->setWordWrap(true);
    column->addWidget(title_);
    status_ = plainLabel(QString(), body_);
    status_->setObjectName(QStringLiteral("pollStatus"));
    status_->setWordWrap(true); // a closing time or a hint that does not fit at a large text size
    column->addWidget(status_);

    rowsBox_ = new QVBoxLayout;
    rowsBox_->setSpacing(6);
    column->addLayout(rowsBox_);

    add_ = new QPushButton(body_);
    add_->setObjectName(QStringLiteral("pollAddOption"));
    add_->setFlat(true);
    connect(add_, &QPushButton::clicked, this, [this] { spawn(addOption(), QStringLiteral("poll option")); });
    column->addWidget(add_, 0, Qt::AlignLeft);

    main_ = filledButton(body_, QStringLiteral("pollMain"));
    connect(main_, &QPushButton::clicked, this, [this] {
        // The busy flag is checked here as well as in the view, so a second press while a request
        // runs does nothing.
        if (card_.busy)
            return;
        // Changing a vote is local at first: this press only reopens the choices, and nothing is
        // sent until the next press goes to vote(). Withdrawing goes to vote() directly.
        if (pollCardView(message_, state_.me(), Clock::current().now(), card_).main ==
            PollMainButton::revote) {
            card_.revoting = true;
            refresh();
            return;
        }
        spawn(vote(), QStringLiteral("poll vote"));
    });
    column->addWidget(main_);

    footer_ = new QBoxLayout(QBoxLayout::LeftToRight);
    voterCount_ = new QPushButton(body_);
    voterCount_->setObjectName(QStringLiteral("pollVoterCount"));
    voterCount_->setFlat(true);
    connect(voterCount_, &QPushButton::clicked, this, [this] { openVoters(); });
    footer_->addWidget(voterCount_, 0, Qt::AlignLeft);
    footer_->addStretch(1);
    close_ = new QPushButton(body_);
    close_->setObjectName(QStringLiteral("pollClose"));
    close_->setFlat(true);
    connect(close_, &QPushButton::clicked, this,
            [this] { spawn(closePoll(), QStringLiteral("poll close")); });
    footer_->addWidget(close_, 0, Qt::AlignRight);
    column->addLayout(footer_);

    watchClose();
    refresh();
}

PollCard::~PollCard() = default;

// Takes over a newer state of the message while card_ is left alone, so picks not yet sent survive
// an update from elsewhere.
void PollCard::setMessage(const Message& message) {
    // Told of every change of its entry (a highlight, a new neighbour), not only of the message's.
    if (message == message_)
        return;
    const auto closesAt = [](const Message& m) { return m.poll ? m.poll->closesAt : std::nullopt; };
    // Compared before message_ is overwritten. The timer is armed again only when the closing time
    // differs, so an update that merely brings new votes leaves it running.
    const bool rearm = closesAt(message) != closesAt(message_);
    message_ = message;
    if (rearm)
        watchClose();
    refresh();
}

// Keeps at most one timer, as the earlier one is cancelled first. Without a poll or a delay none
// is started. When it fires, the card is only derived again with the current time; nothing is
// sent.
void PollCard::watchClose() {
    closeTimer_.cancel();
    if (!message_.poll)
        return;
    if (const auto delay = pollCloseDelay(message_.poll->closesAt, Clock::current().now()))
        closeTimer_ = Scheduler::current().singleShot(*delay, [this] { refresh(); });
}

// Derives the whole card from the message, the local state in card_ and the current time, so it
// can be called at any moment and as often as needed. Whoever changes one of these has to call it
// afterwards. Focus is parked before a control is disabled or hidden and restored at the very end,
// when the controls have their final state.
void PollCard::refresh() {
    const PollCardView v = pollCardView(message_, state_.me(), Clock::current().now(), card_);
    // A message without a poll draws nothing.
    body_->setVisible(v.hasPoll);
    const AppLocalizations& l = L10n::current();
    const ColorScheme& c = themeOf(this).scheme;

    icon_->setPixmap(iconPixmap(kBarChart, c.primary, 16, devicePixelRatioF()));
    // Every text in the text size in force: a card hosted by the message list inherits no scaled font.
    const QFont body = themeFont(this, TextRole::bodyMedium);
    for (QWidget* w : std::initializer_list<QWidget*>{kindLabel_, tags_, add_, main_, close_})
        w->setFont(body);
    kindLabel_->setText(l.pollLabel());
    tint(kindLabel_, c.primary);
    tags_->setFullText(v.tags);
    tags_->setVisible(!v.tags.isEmpty());
    tint(tags_, c.onSurfaceVariant);

    QFont titleFont = themeFont(this, TextRole::titleSmall);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    title_->setText(v.title);
    // What a screen reader names while the card holds the keyboard's focus for a control in flight.
    setAccessibleName(v.title);
    status_->setText(v.status);
    status_->setFont(themeFont(this, TextRole::bodySmall));
    tint(status_, v.statusIsError ? c.error : c.onSurfaceVariant);

    // Rows are reused by position, so only surplus ones at the end go. A refresh can run inside a
    // row's own click, which is why the row is hidden now and deleted later rather than at once.
    while (rows_.size() > v.rows.size()) {
        PollOptionRow* gone = rows_.takeLast();
        focus_.park(gone);
        gone->hide();
        gone->deleteLater();
    }
    while (rows_.size() < v.rows.size()) {
        auto* row = new PollOptionRow(body_);
        rowsBox_->addWidget(row);
        rows_.append(row);
        // Reads the id at the time of the tap, not when the row is made, because a reused row may
        // stand for another option by then.
        row->onTap = [this, row] { tap(row->row().id); };
        row->onVoters = [this] { openVoters(); };
    }
    for (qsizetype i = 0; i < v.rows.size(); ++i) {
        // Before set(), which disables such a row and would make it lose the focus.
        if (!v.rows[i].tappable && !v.rows[i].showsVoters)
            focus_.park(rows_[i]);
        rows_[i]->set(v.rows[i], v.voting, v.multiple);
    }

    // A control about to be disabled or put away hands the keyboard's focus to the card until it is back.
    if (!v.showAdd || !v.addEnabled)
        focus_.park(add_);
    if (v.main == PollMainButton::none || !v.mainEnabled)
        focus_.park(main_);
    if (!v.votersOpen)
        focus_.park(voterCount_);
    if (!v.showClose || !v.closeEnabled)
        focus_.park(close_);
    add_->setVisible(v.showAdd);
    add_->setEnabled(v.addEnabled);
    add_->setText(l.pollAddOption());
    add_->setIcon(iconOf(icons::plus, c.primary, 14));

    main_->setVisible(v.main != PollMainButton::none);
    main_->setEnabled(v.mainEnabled);
    main_->setText(v.main == PollMainButton::withdraw ? l.pollWithdraw()
                   : v.main == PollMainButton::revote ? l.pollRevote()
                                                      : l.pollVote());
    // Filled while voting, outlined for changing a vote.
    const bool outlined = v.main == PollMainButton::revote;
    main_->setProperty("filled", !outlined);
    // The tint keeps its transparency only through the HexArgb name used below; a plain name()
    // drops the alpha and would give a solid colour.
    QColor hover = c.primary;
    hover.setAlphaF(0.08);
    // The empty sheet matters as well: it removes the outlined look left from an earlier state.
    main_->setStyleSheet(
        outlined ? QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                                  " border-radius: 14px; padding: 7px 16px; outline: none; }"
                                  "QPushButton:hover { background: %3; }"
                                  "QPushButton:disabled { color: %4; border-color: %4; }")
                       .arg(c.primary.name(), c.outline.name(), hover.name(QColor::HexArgb),
                            c.onSurfaceVariant.name())
                 : QString());
    main_->setAccessibleName(main_->text());

    voterCount_->setText(v.voterCount);
    voterCount_->setEnabled(v.votersOpen);
    // The count is muted, whether or not it opens the voters.
    QPalette muted = voterCount_->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        muted.setColor(group, QPalette::ButtonText, c.onSurfaceVariant);
    voterCount_->setPalette(muted);
    voterCount_->setFont(themeFont(this, TextRole::bodySmall));
    close_->setVisible(v.showClose);
    close_->setEnabled(v.closeEnabled);
    close_->setText(l.pollClose());
    close_->setAccessibleName(l.pollClose());
    // The count and the close button share a line while both fit at the text size in force; else the close
    // button goes under the count rather than being cut.
    const QMargins margins = body_->layout()->contentsMargins();
    // The width inside the body's side margins, here kWidth - 24.
    const int room = kWidth - margins.left() - margins.right();
    const int gap = std::max(0, footer_->spacing());
    // Relies on the size hints, so it has to come after the texts and fonts are set. With a room
    // of 240 and a gap of 6, widths of 150 and 84 just fit, since 150 + 6 + 84 = 240; one pixel
    // more puts the close button below. A hidden close button takes no room, so then the line is
    // kept.
    const bool oneLine =
        !v.showClose || voterCount_->sizeHint().width() + gap + close_->sizeHint().width() <= room;
    footer_->setDirection(oneLine ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // The height depends on the texts and the number of rows, so the surrounding layout has to ask
    // for the size hint again.
    updateGeometry();
    update();
    focus_.restore(card_.busy);
}

// Changes only the local picks; they are sent when the main button is pressed. It starts from the
// picks of the derived view, because card_.picks may be unset, as it is after each successful
// action.
void PollCard::tap(qint64 id) {
    const PollCardView v = pollCardView(message_, state_.me(), Clock::current().now(), card_);
    if (!v.voting || card_.busy)
        return;
    card_.picks = pollTap(v.picks, id, v.multiple);
    refresh();
}

void PollCard::openVoters() {
    // The card and the message are passed as parameters, not captured: parameters are kept in the
    // coroutine's frame, while captures would vanish with this temporary lambda at its first
    // suspension. The message is a copy, so the voters shown do not depend on later changes to the
    // card.
    spawn(
        [](QPointer<PollCard> self, Message message) -> QCoro::Task<> {
            FocusReturn focus;
            QCoro::Task<> voters = showPollVoters(self, std::move(message));
            co_await std::move(voters);
            focus.giveBack();
        }(this, message_),
        QStringLiteral("poll voters"));
}

// Wraps each server action of the card: marks it busy, waits, then reports a failure or clears the
// local state. The card can be destroyed during the wait, so members are touched afterwards only
// when self is still set.
QCoro::Task<> PollCard::run(QCoro::Task<> action) {
    QPointer<PollCard> self(this);
    // A failure shows in the window the card was in, even when the card has gone meanwhile.
    QPointer<SnackBarHost> host = SnackBarHost::of(this);
    card_.busy = true;
    refresh();
    // The exception is kept and handled after the catch block, so that success and failure share
    // the clean-up at the end.
    std::exception_ptr failure;
    try {
        co_await std::move(action);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (host)
            host->showBar(errorText(failure, L10n::current().unknownError()));
    } else if (self) {
        // Only success drops the picks and the revoting state. After a failure they stay, so the
        // user can try again without choosing anew.
        card_.revoting = false;
        card_.picks.reset();
    }
    // Runs for both outcomes; otherwise a failed action would leave the card locked.
    if (self) {
        card_.busy = false;
        refresh();
    }
}

// Derives the view again instead of relying on the button's state, because the poll may have
// closed since the last refresh. The picks sent are those of this same view.
QCoro::Task<> PollCard::vote() {
    const PollCardView v = pollCardView(message_, state_.me(), Clock::current().now(), card_);
    if (!v.voting || !v.mainEnabled)
        co_return;
    QCoro::Task<> voting = run(state_.votePoll(message_, v.picks));
    co_await std::move(voting);
}

QCoro::Task<> PollCard::closePoll() {
    QPointer<PollCard> self(this);
    const AppLocalizations& l = L10n::current();
    FocusReturn focus;
    QCoro::Task<bool> asking = confirm(this, l.pollClose(), l.pollCloseConfirm(), l.pollClose());
    const bool yes = co_await std::move(asking);
    // Before the check below, so that the focus returns after a refusal too.
    focus.giveBack();
    // The card may have gone while the question was open, and the lines below use its members.
    // message_ is read only after the answer, so an update that arrived meanwhile is taken into
    // account.
    if (!yes || !self)
        co_return;
    QCoro::Task<> closing = run(state_.closePoll(message_));
    co_await std::move(closing);
}

// Asks for a day in a date poll and for free text otherwise; both end as one label. An unset label
// means nothing was chosen, and one of only spaces counts as nothing too, while " Friday " is sent
// as "Friday".
QCoro::Task<> PollCard::addOption() {
    QPointer<PollCard> self(this);
    std::optional<QString> label;
    FocusReturn focus;
    if (message_.poll && message_.poll->isDate()) {
        const std::optional<QDate> day = co_await pickPollDay(this, std::nullopt);
        if (day)
            label = pollDay(*day);
    } else {
        label = co_await askNewPollOption(this);
    }
    focus.giveBack();
    if (!label || label->trimmed().isEmpty() || !self)
        co_return;
    QCoro::Task<> adding = run(state_.addPollOption(message_, label->trimmed()));
    co_await std::move(adding);
}

// The argument is ignored because the card's width is fixed. isVisibleTo asks whether the body was
// hidden on purpose; isVisible would be false until the card itself is on screen and would give a
// height of 0 too early. A message without a poll takes no height.
int PollCard::heightForWidth(int) const {
    return body_->isVisibleTo(this) ? layout()->totalHeightForWidth(kWidth) : 0;
}

QSize PollCard::sizeHint() const {
    return {kWidth, heightForWidth(kWidth)};
}

void PollCard::paintEvent(QPaintEvent*) {
    // Without this, a message without a poll could still show an empty frame.
    if (!body_->isVisibleTo(this))
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& c = themeOf(this).scheme;
    p.setPen(QPen(c.outlineVariant, 1));
    p.setBrush(c.surface);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

void PollCard::changeEvent(QEvent* event) {
    // Another language, theme or text size: the same card shows itself anew, its picks kept.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::FontChange)
        refresh();
    QWidget::changeEvent(event);
}

} // namespace velmora
