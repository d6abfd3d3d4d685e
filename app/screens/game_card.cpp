/*
 * Shows a game message as a card in the conversation and turns presses on it into calls on
 * AppState. gameCardView() reduces the game, the user's id and the busy flag to a plain view, and
 * GameCard::refresh() builds the whole body anew from it instead of updating widgets in place.
 * Presses that change the game end in run(), which marks the card busy, rebuilds it, awaits the
 * call and rebuilds it again. New states of the message come in through setMessage(), where the
 * step from open to started opens the game dialog. A process-wide set of keys remembers which
 * starts were already shown, so that step opens the dialog once per game.
 */
#include "screens/game_card.h"

#include "app_state.h"
#include "app_theme.h"
#include "clock.h"
#include "l10n.h"
#include "screens/confirm_dialog.h"
#include "screens/game_dialog.h"
#include "screens/game_kit.h"
#include "screens/screen_kit.h"
#include "screens/snack_bar_host.h"
#include "spawn.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QStyleOptionButton>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace velmora {

namespace {

// Created on first use and kept until the process ends; keys are added but not removed. It has no
// lock, so its users have to stay on one thread.
QSet<QString>& shownGames() {
    static QSet<QString> shown;
    return shown;
}

enum class ButtonKind { filled, tonal, outlined };

// A button of the card whose label goes on as many lines as the card's width needs at the text size in
// force, rather than being cut at its edges.
class GameButton : public QPushButton {
public:
    // label_ keeps the unbroken label, since text() may hold line breaks after wrap(). The
    // accessible name stays on one line for the same reason.
    GameButton(const QString& label, QWidget* parent)
        : QPushButton(label, parent)
        , label_(label) {
        setAccessibleName(label);
    }

    bool hasHeightForWidth() const override { return true; }
    // Uses the same line breaking as wrap(), so the height a layout reserves fits the lines that
    // are shown at that width.
    int heightForWidth(int width) const override { return sizeFor(lines(width)).height(); }
    // As narrow as its longest word: a layout with less room than the label on one line wraps it (and
    // measures its height at the width it gives).
    QSize minimumSizeHint() const override {
        // For a label of three words the minimum width is that of the widest word plus the
        // button's own edges. The height is that of one line; the real height comes from
        // heightForWidth().
        const QFontMetricsF metrics(font());
        qreal word = 0;
        for (const QString& part : label_.split(u' ', Qt::SkipEmptyParts))
            word = std::max(word, metrics.horizontalAdvance(part));
        return {chrome() + int(std::ceil(word)), sizeFor(label_).height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QPushButton::resizeEvent(event);
        wrap();
    }
    void changeEvent(QEvent* event) override {
        QPushButton::changeEvent(event);
        // Either change can alter the width of the text or of the edges around it, so the old line
        // breaks may no longer fit.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            wrap();
    }

private:
    // What the button adds around its label.
    int chrome() const {
        // Asks the style for the size of a button with content 1000 wide and takes the 1000 off
        // again: an answer of 1024 means 24 pixels of edges. The large width keeps a minimum width
        // of the style from distorting the difference.
        QStyleOptionButton option;
        initStyleOption(&option);
        constexpr int wide = 1000;
        const QSize content(wide, fontMetrics().height());
        return style()->sizeFromContents(QStyle::CT_PushButton, &option, content, this).width() - wide;
    }
    // The label broken into lines that fit a button `width` wide.
    QString lines(int width) const {
        const qreal room = width - chrome();
        // Without any room for text, as in a button not yet laid out, the label stays unbroken,
        // just as when it fits on one line.
        if (room <= 0 || QFontMetricsF(font()).horizontalAdvance(label_) <= room)
            return label_;
        QTextLayout layout(label_, font());
        QTextOption option;
        // Lines break between words where possible, and inside a word only when the word alone is
        // wider than the line.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        QStringList out;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width has to be set before textStart() and textLength() are read, since it
            // decides how much text the line takes. createLine() returns an invalid line once the
            // text is used up, which ends the loop.
            line.setLineWidth(room);
            // trimmed() drops the space at which the line was broken, which would otherwise shift
            // the centred text.
            out.append(label_.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
        return out.join(u'\n');
    }
    QSize sizeFor(const QString& text) const {
        QStyleOptionButton option;
        initStyleOption(&option);
        // The style is asked about the text being measured, which may differ from the one the
        // button shows at the moment.
        option.text = text;
        const QSize content = fontMetrics().size(Qt::TextShowMnemonic, text);
        return style()
            ->sizeFromContents(QStyle::CT_PushButton, &option, content, this)
            .expandedTo(minimumSize());
    }
    void wrap() {
        const QString shown = lines(width());
        // setText() and updateGeometry() can lead to another resize and so back here; stopping
        // when the lines are unchanged ends that circle.
        if (shown == text())
            return;
        setText(shown);
        updateGeometry();
    }

    QString label_;
};

QPushButton* gameButton(QWidget* parent, const QString& name, const QString& text, ButtonKind kind) {
    auto* b = new GameButton(text, parent);
    b->setObjectName(name);
    // Inside a dialog an auto-default button could be pressed by Enter from another field; this
    // rules it out.
    b->setAutoDefault(false);
    if (kind == ButtonKind::filled) {
        // The filled kind gets no style sheet here, only a property by which a style can recognise
        // it; the other two kinds bring their own sheets below.
        b->setProperty("filled", true);
    } else {
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
    }
    // A floor, not a fixed height: a label on two lines still makes the button taller through
    // heightForWidth().
    b->setMinimumHeight(34);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The labels follow the text size as the card's texts do (a size in a style sheet would stay fixed).
    setTextFont(b, kind == ButtonKind::outlined ? 13 : 14);
    if (kind == ButtonKind::tonal) {
        followTheme(b, [](const AppTheme& t) {
            const ColorScheme& c = t.scheme;
            // No outline: the keyboard's focus shows as the ring around the button, not a frame inside it.
            return QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px;"
                                  " padding: 6px 12px; outline: none; } QPushButton:disabled { color: %3; }")
                .arg(c.secondaryContainer.name(), c.onSecondaryContainer.name(), c.outline.name());
        });
    } else if (kind == ButtonKind::outlined) {
        followTheme(b, [](const AppTheme& t) {
            const ColorScheme& c = t.scheme;
            return QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                                  " border-radius: 8px; padding: 6px 6px; outline: none; }"
                                  " QPushButton:disabled { color: %3; }")
                .arg(c.primary.name(), c.outline.name(), c.outline.name());
        });
    }
    return b;
}

// The faces of a number row, in the text size around the card.
QFont gameLabelFont(const QWidget* context) {
    return themeOf(context).font(12, 600, textScaleOf(context));
}
QFont gameHolderFont(const QWidget* context, bool named) {
    return themeOf(context).font(13, named ? 600 : 400, textScaleOf(context));
}

// One number of the game: its label, and who holds it; a free one can be tapped to play from it. The labels
// of all rows share one column as wide as the widest of them (at most half the row, so the names keep their
// room), measured when painting so it follows the text size the row finds itself in.
class GameNumberRow : public QAbstractButton {
public:
    GameNumberRow(GameNumberRowView row, QStringList allLabels, QWidget* parent)
        : QAbstractButton(parent)
        , row_(std::move(row))
        , allLabels_(std::move(allLabels)) {
        setObjectName(QStringLiteral("gameNumber"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // A disabled button emits no clicked(), so numbers that are taken or can't be picked now
        // do not react to the mouse or the keyboard.
        setEnabled(row_.tappable);
        setCursor(row_.tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // Read out as the label followed by the holder's name, or by the invitation to pick when
        // the number is free and can be tapped.
        setAccessibleName(row_.label + u' ' +
                          row_.holder.value_or(row_.tappable ? L10n::current().gamePickHere() : QString()));
    }
    QSize sizeHint() const override {
        // Measured with the heavier face, so a row keeps its height when a name replaces the
        // invitation. A line of 17 pixels gives 35 and is raised to 36; one of 24 gives 42. The 24
        // taken off the width are the card's side margins.
        const qreal line = QFontMetricsF(gameHolderFont(this, true)).height();
        return {GameCard::kWidth - 24, std::max(36, int(std::ceil(line)) + 18)};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme& c = themeOf(this).scheme;
        // Moved in by half a pixel, so the one pixel wide outline falls on whole pixels and stays
        // sharp. The chips and the card do the same.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (row_.mine) {
            QColor fill = c.primary;
            fill.setAlphaF(0.1);
            QColor border = c.primary;
            border.setAlphaF(0.5);
            p.setBrush(fill);
            p.setPen(QPen(border, 1));
        } else {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(c.outlineVariant, 1));
        }
        p.drawRoundedRect(box, 8, 8);
        const QFont label = gameLabelFont(this);
        p.setFont(label);
        p.setPen(c.primary);
        const QRectF labelArea(12, 0, labelColumn(QFontMetricsF(label)), height());
        p.drawText(labelArea, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(label).elidedText(row_.label, Qt::ElideRight, labelArea.width()));
        // An empty holder differs from none: gameCardView() sets an empty name for a number nobody
        // holds in a started game, and such a row shows no text after its label.
        const bool named = row_.holder && !row_.holder->isEmpty();
        const QFont name = gameHolderFont(this, named);
        p.setFont(name);
        p.setPen(named ? c.onSurface : c.onSurfaceVariant);
        const QString text = named           ? *row_.holder
                             : row_.tappable ? L10n::current().gamePickHere()
                                             : QString();
        // With a label column of 52 the label runs from 12 to 64 and the name starts at 76, ending
        // 12 before the right edge. A row too narrow for that gets an area of width 0, not a
        // negative one.
        const qreal x = labelArea.right() + 12;
        const QRectF area(x, 0, std::max<qreal>(0, width() - 12 - x), height());
        p.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(name).elidedText(text, Qt::ElideRight, area.width()));
    }

private:
    qreal labelColumn(const QFontMetricsF& metrics) const {
        // At least 52, at most half of the space inside the margins: a row 300 wide allows (300 -
        // 24) / 2 = 138. All rows of a card get the same labels and width, so they arrive at the
        // same column without knowing each other.
        qreal widest = 52;
        for (const QString& label : allLabels_)
            widest = std::max(widest, std::ceil(metrics.horizontalAdvance(label)));
        return std::min<qreal>(widest, (width() - 24) / 2.0);
    }
    GameNumberRowView row_;
    QStringList allLabels_;
};

// The players as a wrapping line of chips.
class GamePlayerChips : public QWidget {
public:
    GamePlayerChips(QList<GameChipView> chips, QWidget* parent)
        : QWidget(parent)
        , chips_(std::move(chips)) {
        setObjectName(QStringLiteral("gamePlayers"));
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // The height depends on how many lines the chips need, so layouts must ask
        // heightForWidth() and not rely on the size hint alone.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const QList<QRectF> rects = place(width);
        // Chips are placed from top to bottom, so the last one lies on the lowest line and its
        // bottom edge is the height of the whole.
        return rects.isEmpty() ? 0 : int(std::ceil(rects.last().bottom()));
    }
    QSize sizeHint() const override { return {GameCard::kWidth - 24, heightForWidth(GameCard::kWidth - 24)}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme& c = themeOf(this).scheme;
        // Placed by the same function that heightForWidth() uses, so the painted lines match the
        // height that was reserved.
        const QList<QRectF> rects = place(width());
        p.setFont(chipFont());
        for (qsizetype i = 0; i < chips_.size(); ++i) {
            const GameChipView& chip = chips_[i];
            const QColor tone = chip.tone == GameChipView::Tone::primary ? c.primary
                                : chip.tone == GameChipView::Tone::amber ? QColor(0xFD, 0xCF, 0x41)
                                                                         : c.outline;
            QColor fill = tone;
            fill.setAlphaF(0.1);
            QColor border = tone;
            border.setAlphaF(0.45);
            p.setBrush(fill);
            p.setPen(QPen(border, 1));
            p.drawRoundedRect(rects[i].adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
            p.setPen(chip.muted ? c.outline : c.onSurface);
            // The 20 pixels are those place() adds around the text, so only a chip cut down to the
            // full width has its text elided.
            p.drawText(rects[i], Qt::AlignCenter,
                       QFontMetricsF(p.font()).elidedText(text(chip), Qt::ElideRight, rects[i].width() - 20));
        }
    }

private:
    static QString text(const GameChipView& chip) { return chip.name + QStringLiteral(" · ") + chip.status; }
    QFont chipFont() const { return themeOf(this).font(12, 400, textScaleOf(this)); }
    QList<QRectF> place(int width) const {
        const QFontMetricsF m(chipFont());
        const qreal h = std::max<qreal>(24, std::ceil(m.height()) + 8);
        QList<QRectF> out;
        qreal x = 0, y = 0;
        // Chips 90, 80 and 70 wide in a width of 200: the first starts at 0, the second at 96, and
        // the third would end at 252, so it moves to the next line, at y = 30 if a chip is 24
        // high. The check for x > 0 keeps a chip as wide as the row from leaving an empty line
        // before it.
        for (const GameChipView& chip : chips_) {
            const qreal w = std::min<qreal>(m.horizontalAdvance(text(chip)) + 20, width);
            if (x > 0 && x + w > width) {
                x = 0;
                y += h + 6;
            }
            out.append(QRectF(x, y, w, h));
            x += w + 6;
        }
        return out;
    }
    QList<GameChipView> chips_;
};

} // namespace

// ---- What the card shows

GameCardView gameCardView(const GameInfo& g, const std::optional<QString>& me, bool busy) {
    const AppLocalizations& l = L10n::current();
    const bool race = g.type == u"race";
    std::optional<GamePlayer> my;
    // `my` stays empty when there is no signed-in user or the user is not among the players;
    // picking and skipping are then not offered.
    if (me) {
        for (const GamePlayer& p : g.players) {
            if (p.userId == *me) {
                my = p;
                break;
            }
        }
    }
    const bool creator = me && g.creatorId == *me;
    // Players who left count as answered, since nobody has to wait for them. With five players,
    // three choices made and one player gone, the status speaks of 4 out of 5.
    const qint64 answered = std::count_if(g.players.begin(), g.players.end(), [](const GamePlayer& p) {
        return p.choice.has_value() || !p.inRoom;
    });
    const bool everyone = g.everyoneAnswered();
    const bool canStart = everyone && g.joining() > 1;
    const bool started = g.started();
    // An earlier choice does not matter here: somebody who has joined or skipped can still tap a
    // free number until the game starts.
    const bool canPick = !started && my && my->inRoom && !busy;

    GameCardView v;
    v.emoji = gameEmoji(g.type);
    v.title = gameName(g.type);
    v.caption = race                    ? l.gameResultsByPlace()
                : g.type == u"roulette" ? l.gameResultsOnWheel()
                                        : l.gameResultsAtBottom();
    // Positions are counted from 0 in the data and from 1 on the card, here and in the rows and
    // chips below.
    for (qsizetype i = 0; i < g.results.size(); ++i)
        v.results.append((race ? l.gamePlace(int(i + 1)) : QString::number(i + 1)) + u' ' + g.results[i]);
    if (!started && my && my->inRoom)
        v.pickHint = race ? l.gamePickHorse() : l.gamePickNumber();
    for (qsizetype i = 0; i < g.results.size(); ++i) {
        GameNumberRowView row;
        row.label = race ? l.gameHorse(int(i + 1)) : l.gameNumber(int(i + 1));
        const std::optional<GamePlayer> holder = g.holderOf(i);
        // Once the game has started, g.columns tells who stands at which number; before that, the
        // players' own choices do, through holderOf().
        if (started) {
            // value() gives an empty id for an index beyond the list, so a shorter list reads as
            // numbers without a player. The row then gets an empty holder, not a missing one.
            const QString user = g.columns.value(i);
            row.holder = user.isEmpty() ? QString() : g.nameOf(user);
            row.mine = me && !user.isEmpty() && user == *me;
        } else {
            if (holder)
                row.holder = holder->displayName;
            row.mine = holder && me && holder->userId == *me;
        }
        // A held number cannot be tapped, not even by the player who holds it.
        row.tappable = canPick && !holder;
        v.rows.append(row);
    }
    for (const GamePlayer& p : g.players) {
        GameChipView chip;
        chip.name = p.displayName;
        // Tested first, so a player who left is shown as gone whatever they chose before.
        if (!p.inRoom) {
            chip.status = l.gameLeft();
            chip.tone = GameChipView::Tone::outline;
            chip.muted = true;
        } else if (p.choice == u"join") {
            // Joining without picking a number is possible and shows the plain word; slot 2 shows
            // as number 3.
            chip.status = !p.slot ? l.gameJoin()
                          : race  ? l.gameHorse(int(*p.slot + 1))
                                  : l.gameNumber(int(*p.slot + 1));
        } else if (p.choice == u"skip") {
            chip.status = l.gameSkip();
            chip.tone = GameChipView::Tone::outline;
            chip.muted = true;
        } else if (!p.choice) {
            chip.status = l.gameWaiting();
            chip.tone = GameChipView::Tone::amber;
        } else {
            // A choice this program does not know: shown as waiting for one it does.
            chip.status = l.gameWaiting();
            chip.tone = GameChipView::Tone::amber;
        }
        v.chips.append(chip);
    }
    v.started = started;
    if (started) {
        // indexOf() gives -1 for somebody who only watched, and the line with the own result is
        // left out.
        const qsizetype mine = me ? g.columns.indexOf(*me) : -1;
        if (mine >= 0)
            v.myResult = l.gameMyResult(g.resultFor(mine));
        v.playAgain = creator;
        v.playAgainEnabled = creator && !busy;
        // The remaining fields belong to an open game and keep their defaults; refresh() does not
        // read them for a started one.
        return v;
    }
    if (my && my->inRoom) {
        // Skipping stays on offer after joining, so a player can change over. Once chosen, the
        // button only shows the choice and is disabled.
        v.skip = my->choice == u"skip" ? GameCardView::Skip::chosen : GameCardView::Skip::offered;
        v.skipEnabled = v.skip == GameCardView::Skip::offered && !busy;
    }
    // When everyone has answered, the text depends on whether two or more take part and on who is
    // looking, as only the creator can start. Otherwise it counts the answers.
    if (everyone)
        v.status = g.joining() > 1 ? (creator ? l.gameReadyCreator() : l.gameReadyOthers()) : l.gameNeedTwo();
    else
        v.status = l.gameWaitingForAll(int(answered), int(g.players.size()));
    v.start = creator;
    v.startEnabled = creator && canStart && !busy;
    // Offered to the creator when answers are missing but at least two players joined: with two
    // joined, one skipping and one undecided it appears, and `undecided` is 1.
    v.startWithout = creator && !everyone && g.joining() > 1;
    v.startWithoutEnabled = v.startWithout && !busy;
    // Only players still in the room without any choice count here. A choice unknown to this
    // program is not undecided, though its chip reads as waiting.
    v.undecided = std::count_if(g.players.begin(), g.players.end(),
                                [](const GamePlayer& p) { return !p.choice && p.inRoom; });
    return v;
}

QString gameCardKey(const Message& message) {
    // Conversation "c7" and number 42 give "c7/42"; the conversation keeps equal numbers in two
    // conversations apart.
    return message.conversationId + u'/' + QString::number(message.seq);
}

bool gameCardClosesOlder(const Message& message, const QDateTime& now) {
    if (!message.game || message.game->started() || !message.createdAt.isValid())
        return false;
    // An age of 59.9 seconds becomes 59 and passes, while 60.0 does not. The absolute value below
    // treats a message dated up to a minute ahead of the local clock as new as well.
    const qint64 seconds = message.createdAt.msecsTo(now) / 1000; // truncated towards zero
    return std::llabs(seconds) < 60;
}

// True only for the first call with a key, so the caller that gets true is the one to open the
// dialog. Later calls, from other cards of the same message too, get false.
bool gameMarkShown(const QString& key) {
    if (shownGames().contains(key))
        return false;
    shownGames().insert(key);
    return true;
}

bool gameWasShown(const QString& key) {
    return shownGames().contains(key);
}

// ---- The card

GameCard::GameCard(AppState& state, Message message, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , message_(std::move(message))
    , focus_(this) {
    setObjectName(QStringLiteral("gameCard"));
    // Enter presses its buttons as Space does.
    pressOnEnter(this);
    setFixedWidth(kWidth);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(12, 12, 12, 12);
    column_->setSpacing(8);
    if (message_.game) {
        // A game that had already started when its card was made counts as shown, so scrolling to
        // an old game does not open its dialog.
        if (message_.game->started())
            gameMarkShown(gameCardKey(message_));
        else if (gameCardClosesOlder(message_, Clock::current().now())) {
            // After this frame: the new game's card closes the dialog of an older game of the same room.
            QTimer::singleShot(0, this, [conversation = message_.conversationId, seq = message_.seq] {
                closeGameDialog(conversation, seq);
            });
        }
    }
    refresh();
}

GameCard::~GameCard() = default;

void GameCard::setMessage(const Message& message) {
    // Told of every change of its entry (a highlight, a new neighbour), not only of the message's.
    if (message == message_)
        return;
    // Has to be read before message_ is replaced, as the dialog opens only on the step from open
    // to started.
    const bool wasOpen = message_.game && !message_.game->started();
    message_ = message;
    const bool nowStarted = message_.game && message_.game->started();
    // gameMarkShown() stands last because it changes the set: the key is recorded only when the
    // step really happened.
    if (wasOpen && nowStarted && gameMarkShown(gameCardKey(message_))) {
        // Opened from the event loop, after refresh() below has finished. With the card as context
        // nothing opens if the card is destroyed first.
        QTimer::singleShot(0, this, [this] {
            spawn(showGameDialog(this, state_, message_), QStringLiteral("game dialog"));
        });
    }
    refresh();
}

GameCardView GameCard::view() const {
    if (!message_.game)
        return {};
    // Worked out anew on each call, so click handlers can ask again and judge by the present
    // message and busy_ instead of the state at the time the button was made.
    return gameCardView(*message_.game, state_.me() ? std::optional(state_.me()->id) : std::nullopt, busy_);
}

void GameCard::refresh() {
    // The keyboard's place is kept on the card while its body is made again.
    focus_.parkAny();
    if (body_) {
        // Taken out at once (a press on one of its buttons may still be running): only the new one counts.
        column_->removeWidget(body_);
        body_->hide();
        body_->setParent(nullptr);
        body_->deleteLater();
        body_ = nullptr;
    }
    if (!message_.game) {
        // A message without a game leaves the card hidden and without a body, and heightForWidth()
        // then gives 0.
        hide();
        return;
    }
    const AppLocalizations& l = L10n::current();
    const GameCardView v = view();
    const GameInfo& game = *message_.game;
    // What a screen reader names while the card holds the keyboard's focus for a control in flight.
    setAccessibleName(v.title);
    const ColorScheme& c = themeOf(this).scheme;
    body_ = new QWidget(this);
    auto* box = new QVBoxLayout(body_);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* emoji = plainLabel(v.emoji, body_);
    QFont emojiFont = emoji->font();
    emojiFont.setPixelSize(20);
    emoji->setFont(emojiFont);
    header->addWidget(emoji);
    auto* title = plainLabel(v.title, body_);
    title->setObjectName(QStringLiteral("gameTitle"));
    QFont titleFont = themeFont(this, TextRole::titleSmall);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    header->addWidget(title, 1);
    box->addLayout(header);

    auto* caption = plainLabel(v.caption, body_);
    caption->setObjectName(QStringLiteral("gameCaption"));
    tint(caption, c.onSurfaceVariant);
    setRoleFont(caption, TextRole::bodySmall);
    box->addWidget(caption);
    if (!v.results.isEmpty()) {
        // Each entry stays on one line; the line breaks only between entries.
        QStringList entries;
        // The spaces inside an entry become non-breaking, so word wrapping finds places to break
        // only in the ordinary spaces that join the entries.
        for (const QString& entry : v.results)
            entries.append(QString(entry).replace(u' ', QChar(0x00A0)));
        auto* results = plainLabel(entries.join(QStringLiteral("   ")), body_);
        results->setObjectName(QStringLiteral("gameResults"));
        results->setWordWrap(true);
        setRoleFont(results, TextRole::bodySmall);
        box->addWidget(results);
    }
    if (v.pickHint) {
        auto* hint = plainLabel(*v.pickHint, body_);
        hint->setObjectName(QStringLiteral("gamePickHint"));
        setRoleFont(hint, TextRole::bodySmall);
        box->addWidget(hint);
    }
    // Collected beforehand because each row needs the labels of all rows to work out the shared
    // column width.
    QStringList labels;
    for (const GameNumberRowView& row : v.rows)
        labels.append(row.label);
    for (qsizetype i = 0; i < v.rows.size(); ++i) {
        auto* row = new GameNumberRow(v.rows[i], labels, body_);
        // The row number is also the slot sent to the server. The view is checked again at the
        // press, and since busy_ makes numbers untappable, a second press during a running call
        // does nothing.
        connect(row, &QAbstractButton::clicked, this, [this, i] {
            if (message_.game && view().rows.value(i).tappable)
                spawn(run(state_.chooseInGame(message_, true, i)), QStringLiteral("game choice"));
        });
        box->addWidget(row);
    }
    if (!v.chips.isEmpty())
        box->addWidget(new GamePlayerChips(v.chips, body_));

    if (v.started) {
        if (v.myResult) {
            auto* mine = plainLabel(*v.myResult, body_);
            mine->setObjectName(QStringLiteral("gameMyResult"));
            QFont bold = themeFont(this, TextRole::bodyMedium);
            bold.setWeight(QFont::Bold);
            mine->setFont(bold);
            box->addWidget(mine);
        }
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        // Available to everybody and also while a call is running, since watching does not change
        // the game.
        auto* again =
            gameButton(body_, QStringLiteral("gameShowAgain"), l.gameShowAgain(), ButtonKind::tonal);
        connect(again, &QPushButton::clicked, this, [this] { watchAgain(); });
        row->addWidget(again, 1);
        if (v.playAgain) {
            auto* more = gameButton(body_, QStringLiteral("gameAgain"), l.gameAgain(), ButtonKind::filled);
            more->setEnabled(v.playAgainEnabled);
            connect(more, &QPushButton::clicked, this, [this] {
                if (!busy_)
                    spawn(run(state_.playGameAgain(message_)), QStringLiteral("game again"));
            });
            row->addWidget(more, 1);
        }
        box->addLayout(row);
    } else {
        if (v.skip != GameCardView::Skip::none) {
            // A skip already chosen is drawn as a tonal button to stand out as the present choice;
            // one on offer is only outlined.
            auto* skip =
                gameButton(body_, QStringLiteral("gameSkip"), l.gameSkip(),
                           v.skip == GameCardView::Skip::chosen ? ButtonKind::tonal : ButtonKind::outlined);
            skip->setEnabled(v.skipEnabled);
            connect(skip, &QPushButton::clicked, this, [this] {
                if (view().skipEnabled)
                    spawn(run(state_.chooseInGame(message_, false)), QStringLiteral("game choice"));
            });
            box->addWidget(skip);
        }
        auto* status = plainLabel(v.status, body_);
        status->setObjectName(QStringLiteral("gameStatus"));
        status->setWordWrap(true);
        tint(status, c.onSurfaceVariant);
        setRoleFont(status, TextRole::bodySmall);
        box->addWidget(status);
        if (v.start) {
            auto* start = gameButton(body_, QStringLiteral("gameStart"), l.gameStart(), ButtonKind::filled);
            start->setEnabled(v.startEnabled);
            connect(start, &QPushButton::clicked, this, [this] {
                if (view().startEnabled)
                    spawn(run(state_.startGame(message_)), QStringLiteral("game start"));
            });
            box->addWidget(start);
        }
        if (v.startWithout) {
            auto* without = gameButton(body_, QStringLiteral("gameStartWithoutUndecided"),
                                       l.gameStartWithoutUndecided(), ButtonKind::outlined);
            without->setEnabled(v.startWithoutEnabled);
            // Goes through a question to the user first, unlike the other buttons, which call
            // run() directly.
            connect(without, &QPushButton::clicked, this, [this] {
                if (view().startWithoutEnabled)
                    spawn(startWithoutUndecided(), QStringLiteral("game start"));
            });
            box->addWidget(without);
        }
    }
    (void)game;
    column_->addWidget(body_);
    body_->show();
    // Undoes the hide() from a time when the message had no game.
    show();
    updateGeometry();
    update();
    focus_.restore(busy_);
}

QCoro::Task<> GameCard::run(QCoro::Task<> action) {
    // The card may be destroyed during the await, for instance when its entry goes away, so
    // members are used afterwards only through this check.
    QPointer<GameCard> self(this);
    // A failure shows in the window the card was in, even when the card has gone meanwhile.
    QPointer<SnackBarHost> host = SnackBarHost::of(this);
    // QCoro tasks begin running when they are called, so `action` is already under way here and
    // this function only waits for its end. The rebuild shows the controls that change the game as
    // disabled meanwhile.
    busy_ = true;
    refresh();
    // The exception is kept rather than passed on, so success and failure both reach the code that
    // clears busy_; otherwise the card would stay disabled.
    std::exception_ptr failure;
    try {
        co_await std::move(action);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && host)
        host->showBar(errorText(failure, L10n::current().unknownError()));
    if (self) {
        busy_ = false;
        refresh();
    }
}

QCoro::Task<> GameCard::startWithoutUndecided() {
    QPointer<GameCard> self(this);
    const AppLocalizations& l = L10n::current();
    // Read before the question is shown, as its text names this number.
    const qint64 undecided = view().undecided;
    // Created before the dialog opens, so that the focus can go back once the dialog has closed,
    // whatever the answer was.
    FocusReturn focus;
    QCoro::Task<bool> asking = confirm(this, l.gameStartWithoutUndecided(),
                                       l.gameStartWithoutUndecidedConfirm(int(undecided)), l.gameStart());
    const bool yes = co_await std::move(asking);
    focus.giveBack();
    // Both the refusal and a card that has gone while the question was open end here without
    // starting anything.
    if (!yes || !self)
        co_return;
    QCoro::Task<> starting = run(state_.startGame(message_, true));
    co_await std::move(starting);
}

void GameCard::watchAgain() {
    // Does not consult the set of shown games, so the result can be watched any number of times.
    spawn(showGameDialog(this, state_, message_), QStringLiteral("game dialog"));
}

int GameCard::heightForWidth(int) const {
    // The width offered is ignored because the card is fixed at kWidth; the layout adds up the
    // wrapped texts, buttons and chips at that width.
    return body_ ? layout()->totalHeightForWidth(kWidth) : 0;
}

QSize GameCard::sizeHint() const {
    return {kWidth, heightForWidth(kWidth)};
}

void GameCard::paintEvent(QPaintEvent*) {
    if (!message_.game)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& c = themeOf(this).scheme;
    p.setPen(QPen(c.outlineVariant, 1));
    p.setBrush(c.surface);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

void GameCard::changeEvent(QEvent* event) {
    // Another language, theme or text size: the card shows itself anew.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::FontChange)
        refresh();
    QWidget::changeEvent(event);
}

} // namespace velmora
