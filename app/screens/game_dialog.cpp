/*
 * Shows a started game: a draw that runs from 0 to 1, then the list of results under it. Every
 * step of the draw, whether animated, held or skipped, goes through one frame function, which
 * moves the view and brings out the results at 1. The rows are made once, up front, and are only
 * hidden and shown after that. A single record in the process names the open dialog; showing a
 * game closes the recorded one first and then replaces the record, and closing from outside goes
 * through it.
 */
#include "screens/game_dialog.h"

#include "app_state.h"
#include "app_theme.h"
#include "l10n.h"
#include "reduced_motion.h"
#include "screens/avatar_pictures.h"
#include "screens/confirm_dialog.h"
#include "screens/keyboard_focus.h"
#include "screens/screen_kit.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {

namespace {

const AppIconData kCloseCross{{QStringLiteral("M6 6l12 12M18 6L6 18")}, {}};
const AppIconData kReplay{{QStringLiteral("M5 12a7 7 0 107-7H8"), QStringLiteral("M11 2L8 5l3 3")}, {}};

// The one game dialog of the process.
struct OpenDialog {
    QString conversationId;
    QPointer<GameDialog> dialog;
    qint64 seq = 0;
    // Tells one showing from the next, even of the same game, so a showing that ends clears the
    // record only when it is still its own.
    quint64 serial = 0;
};
std::optional<OpenDialog> openDialog;
quint64 dialogSerial = 0;

} // namespace

// ---- Pieces

GameIconTile::GameIconTile(QString emoji, int size, QWidget* parent)
    : QWidget(parent)
    , emoji_(std::move(emoji))
    , size_(size) {
    setFixedSize(size, size);
}

void GameIconTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor tint = themeOf(this).scheme.primary;
    tint.setAlphaF(0.1);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(QRectF(rect()), 0.28 * size_, 0.28 * size_);
    QFont font(QStringLiteral("Segoe UI Emoji"));
    font.setFamilies({QStringLiteral("Segoe UI Emoji"), QStringLiteral("Apple Color Emoji"),
                      QStringLiteral("Noto Color Emoji")});
    // Half the tile, so 22 pixels in one of 44; at least 1, since Qt rejects a pixel size of 0.
    font.setPixelSize(std::max(1, size_ / 2));
    p.setFont(font);
    p.setPen(themeOf(this).scheme.onSurface);
    p.drawText(rect(), Qt::AlignCenter, emoji_);
}

GameResultRow::GameResultRow(QString place, QString name, QString result, QWidget* parent)
    : QWidget(parent)
    , place_(std::move(place))
    , name_(std::move(name))
    , result_(std::move(result)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(place_ + u' ' + name_ + u' ' + result_);
}

QSize GameResultRow::sizeHint() const {
    return {240, 44};
}

void GameResultRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& c = themeOf(this).scheme;
    const bool prize = gameIsPrize(result_);
    QColor background = c.surfaceContainerHighest;
    background.setAlphaF(0.6);
    QColor pill = c.outlineVariant;
    pill.setAlphaF(0.6);
    // The prize background is a fixed light colour in any theme, so the texts on it take fixed
    // colours below too; the theme's own text colour could be light in a dark theme.
    if (prize)
        background = QColor(0xFF, 0xF3, 0xD6);
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawRoundedRect(QRectF(rect()), 12, 12);

    QFont pillFont = font();
    pillFont.setPixelSize(13);
    pillFont.setWeight(QFont::Bold);
    const QFontMetricsF pm(pillFont);
    const qreal mid = height() / 2.0;
    const qreal placeWidth = pm.horizontalAdvance(place_) + 16;
    const QRectF placePill(10, mid - 13, placeWidth, 26);
    p.setBrush(prize ? QColor(0xFF, 0xD9, 0x8A) : pill);
    p.drawRoundedRect(placePill, 13, 13);
    p.setFont(pillFont);
    p.setPen(prize ? QColor(0x7A, 0x4A, 0x00) : c.onSurfaceVariant);
    p.drawText(placePill, Qt::AlignCenter, place_);

    // Capped at half the row, so a long result leaves space for the name: in a row 240 wide it
    // gets at most 120 and is elided to 108.
    const qreal resultWidth = std::min<qreal>(pm.horizontalAdvance(result_) + 20, width() / 2.0);
    const QRectF resultPill(width() - 10 - resultWidth, mid - 13, resultWidth, 26);
    p.setPen(Qt::NoPen);
    p.setBrush(prize ? QColor(0xE0, 0x8A, 0x00) : pill);
    p.drawRoundedRect(resultPill, 13, 13);
    p.setPen(prize ? QColor(Qt::white) : c.onSurfaceVariant);
    p.drawText(resultPill, Qt::AlignCenter, pm.elidedText(result_, Qt::ElideRight, resultWidth - 12));

    QColor divider = c.outlineVariant;
    p.fillRect(QRectF(placePill.right() + 10, mid - 9, 1, 18), divider);

    QFont nameFont = themeFont(this, TextRole::titleSmall);
    nameFont.setWeight(QFont::Bold);
    const QFontMetricsF nm(nameFont);
    // The 21 is a gap of 10, the divider's 1 and another 10; the 31 adds the 10 before the result
    // pill.
    const QRectF nameBox(placePill.right() + 21, 0, resultPill.left() - placePill.right() - 31, height());
    p.setFont(nameFont);
    p.setPen(prize ? QColor(0x3A, 0x2A, 0x10) : c.onSurface);
    p.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
               nm.elidedText(name_, Qt::ElideRight, nameBox.width()));
}

// ---- The dialog

GameDialog::GameDialog(AppState& state, GameInfo game, qint64 seq,
                       std::function<qint64(const QString&)> versionOf, int windowWidth, QWidget* parent)
    : QDialog(parent)
    , game_(std::move(game))
    , seq_(seq)
    , avatars_(new AvatarPictures(state, this)) {
    const AppLocalizations& l = L10n::current();
    setObjectName(QStringLiteral("gameDialog"));
    setWindowTitle(gameName(game_.type));
    setAccessibleName(gameName(game_.type));
    const int width = gameDialogWidth(game_, windowWidth);

    auto* outer = new QVBoxLayout(this);
    // Clear of the dialog's outline.
    outer->setContentsMargins(1, 1, 1, 1);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    content->setFixedWidth(width + 48);
    scroll->setWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new GameIconTile(gameEmoji(game_.type), 44, content));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    auto* title = plainLabel(gameName(game_.type), content);
    title->setObjectName(QStringLiteral("title"));
    QFont titleFont = themeFont(this, TextRole::titleLarge);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    titles->addWidget(title);
    // Its own header instead of the platform's title bar: the title moves it.
    useOwnTitleBar(this, title);
    auto* count = plainLabel(l.gamePlayerCount(int(gameOccupied(game_).size())), content);
    count->setObjectName(QStringLiteral("playerCount"));
    tint(count, themeOf(this).scheme.onSurfaceVariant);
    titles->addWidget(count);
    header->addLayout(titles, 1);
    auto* close = new IconButton(
        l.close(), kCloseCross, 20, [this] { reject(); }, content);
    close->setObjectName(QStringLiteral("closeButton"));
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);

    // Without a version function every avatar is painted with version 0.
    GameAvatarPainter avatar = [this, versionOf](QPainter& p, QPointF topLeft, qreal size,
                                                 const QString& userId, const QString& name) {
        avatars_->paintPerson(p, topLeft, size, userId, name, versionOf ? versionOf(userId) : 0,
                              themeOf(this));
    };
    view_ = new GameView(game_, seq_, width, std::move(avatar), content);
    connect(avatars_, &AvatarPictures::changed, view_, qOverload<>(&QWidget::update));
    column->addWidget(view_, 0, Qt::AlignHCenter);

    results_ = new QWidget(content);
    results_->setObjectName(QStringLiteral("results"));
    resultList_ = new QVBoxLayout(results_);
    resultList_->setContentsMargins(0, 0, 0, 0);
    resultList_->setSpacing(6);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(10);
    heading->addWidget(new GameIconTile(QStringLiteral("🏆"), 32, results_));
    auto* resultsTitle = plainLabel(l.gameResults(), results_);
    QFont resultsFont = themeFont(this, TextRole::titleMedium);
    resultsFont.setWeight(QFont::Bold);
    resultsTitle->setFont(resultsFont);
    heading->addWidget(resultsTitle, 1);
    resultList_->addLayout(heading);
    for (const qint64 slot : gameRanked(game_)) {
        // A race counts by finishing order: with the order 2, 0, 1, slot 0 stands at index 1 and
        // takes place 2. Other types show the slot's own number, so slot 0 is 1.
        const QString place = game_.type == u"race" ? l.gamePlace(int(game_.order.indexOf(slot) + 1))
                                                    : l.gameNumber(int(slot + 1));
        const QString user = game_.columns.value(slot);
        resultList_->addWidget(new GameResultRow(place, user.isEmpty() ? QString() : game_.nameOf(user),
                                                 game_.resultFor(slot), results_));
    }
    results_->hide();
    column->addWidget(results_);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    footer->addStretch(1);
    auto* replayButton = iconTextButton(content, QStringLiteral("replayButton"), kReplay, true);
    replayButton->setText(l.gameReplay());
    connect(replayButton, &QPushButton::clicked, this, [this] { replay(); });
    footer->addWidget(replayButton);
    auto* closeButton = filledButton(content, QStringLiteral("doneButton"));
    closeButton->setText(l.close());
    connect(closeButton, &QPushButton::clicked, this, [this] { reject(); });
    footer->addWidget(closeButton);
    column->addLayout(footer);
    column->addStretch(1);

    // As tall as the content once the results are in, within the window.
    const int window = parent && parent->window() ? parent->window()->height() : 900;
    content->adjustSize();
    // The results are hidden and so missing from the size hint; 44 pixels for each ranked slot and
    // for the heading are added for them. Five slots add 264.
    const int full = content->sizeHint().height() + int(44 * (gameRanked(game_).size() + 1));
    // The 48 is the content's side margins and the 2 the outline. With a window 900 high the
    // dialog gets at most 860, and 200 is the least; what does not fit scrolls.
    resize(width + 48 + 2, std::max(200, std::min(full, window - 40)));
    // Without this the draw would go on sending frames to a closed dialog.
    connect(this, &QDialog::finished, this, [this] { run_.stop(); });
    // Switched off while the draw runs, it goes to its end at once.
    connect(&ReducedMotion::instance(), &ReducedMotion::changed, this, [this](bool reduced) {
        if (reduced && run_.running()) {
            run_.stop();
            frame(1);
        }
    });
    replay();
}

GameDialog::~GameDialog() = default;

// Asks for the widget's own hidden flag: isVisible would also be false while the dialog itself is
// not on screen.
bool GameDialog::resultsShown() const {
    return !results_->isHidden();
}

QList<GameResultRow*> GameDialog::resultRows() const {
    return results_->findChildren<GameResultRow*>();
}

void GameDialog::replay() {
    results_->hide();
    // With animations switched off on the desktop the draw shows as it ends.
    if (animationsReduced()) {
        run_.stop();
        frame(1);
        return;
    }
    run_.start(kRun, [this](qreal t) { frame(t); });
}

// Stops the run first, or its next frame would overwrite the held one. A value outside 0 to 1 is
// clamped, so 1.5 is held at 1, where the results come out again.
void GameDialog::holdAt(double t) {
    run_.stop();
    results_->setVisible(false);
    frame(std::clamp(t, 0.0, 1.0));
}

// Only ever shows the results, never hides them, so whoever sets the draw back must hide them
// first, as replay and holdAt do.
void GameDialog::frame(double t) {
    t_ = t;
    view_->setProgress(t);
    if (t >= 1)
        results_->show();
}

// ---- Opening and closing

QCoro::Task<> showGameDialog(QWidget* context, AppState& state, Message message) {
    if (!message.game || !message.game->started())
        co_return;
    // Collected once: the dialog gets its own copy, so it keeps these versions for as long as it
    // is open. An id that is not a member's gives 0.
    QHash<QString, qint64> versions;
    for (const Member& m : state.membersOf(message.conversationId))
        versions.insert(m.userId, m.avatarVersion);
    // Has to come before the record is overwritten below, because it finds the earlier dialog
    // through it.
    closeGameDialog();
    QWidget* window = context ? context->window() : nullptr;
    auto* dialog = new GameDialog(
        state, *message.game, message.seq, [versions](const QString& id) { return versions.value(id, 0); },
        window ? window->width() : 1200, window);
    const quint64 serial = ++dialogSerial;
    openDialog = OpenDialog{message.conversationId, dialog, message.seq, serial};
    // The dialog may be destroyed during the wait, for instance together with its parent window;
    // the guard is then null and the deletion is skipped.
    QPointer<GameDialog> guard = dialog;
    // However it closes, the keyboard goes on where it was (the card's button).
    FocusReturn focus;
    co_await showDialog(dialog, OutsideClick::dismisses);
    focus.giveBack();
    // Another game may have been shown during the wait: if this one was serial 1 and the record
    // now holds 2, it stays.
    if (openDialog && openDialog->serial == serial)
        openDialog.reset();
    if (guard)
        guard->deleteLater();
}

void closeGameDialog(std::optional<QString> conversationId, std::optional<qint64> before) {
    if (!openDialog)
        return;
    if (!gameDialogCloses(openDialog->conversationId, openDialog->seq, conversationId, before))
        return;
    // The record is cleared before the reject, so code that runs as the dialog closes, such as the
    // waiting coroutine above, no longer finds it there.
    const QPointer<GameDialog> dialog = openDialog->dialog;
    openDialog.reset();
    if (dialog)
        dialog->reject();
}

// Null both when nothing is recorded and when the recorded dialog has been destroyed.
GameDialog* openGameDialog() {
    return openDialog ? openDialog->dialog.data() : nullptr;
}

} // namespace velmora
