/*
 * Supplies the quick reactions and their font, and runs the pop-up that asks for one of them.
 * pickReaction() makes a ReactionChoices, places it on the screen and waits for its finished
 * signal. A click on a cell leads to choose(), which stores the emoji and closes the pop-up; any
 * other way of closing stores nothing. The answer lives in a shared pointer that the coroutine and
 * the pop-up both hold, because the pop-up deletes itself once closed.
 */
#include "reaction_views.h"

#include "app_theme.h"
#include "l10n.h"

#include <QAbstractButton>
#include <QCoro/QCoroSignal>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>

namespace velmora {

namespace {

constexpr int kPadding = 0; // the cells fill the pop-up
constexpr qreal kChoiceEmoji = 22;

// One emoji of the pop-up; its accessible name says what a tap does.
class ChoiceCell : public QAbstractButton {
public:
    ChoiceCell(const QString& emoji, QWidget* parent)
        : QAbstractButton(parent) {
        setText(emoji);
        setAccessibleName(L10n::current().chatReactionWith(emoji));
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        // A cell never takes the focus, so keys keep going to the pop-up, which handles Escape.
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(themeOf(this).highlightColor);
            // Leaves 2 pixels free on each side: a 40 pixel cell gets a disc 36 pixels wide.
            p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
        }
        p.setFont(emojiFont(kChoiceEmoji));
        p.setPen(themeOf(this).scheme.onSurface);
        p.drawText(rect(), Qt::AlignCenter, text());
    }
    // paintEvent() draws the disc according to underMouse(), so a repaint is asked for when the
    // pointer comes and when it goes.
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
};

} // namespace

// The position in this list is also the index that cellRect(), choose() and the cells' object
// names use.
const QStringList& quickReactions() {
    static const QStringList emoji{
        QString::fromUtf8("\U0001F44D"), QString::fromUtf8("\u2764\uFE0F"), QString::fromUtf8("\U0001F602"),
        QString::fromUtf8("\U0001F62E"), QString::fromUtf8("\U0001F622"),   QString::fromUtf8("\U0001F64F"),
    };
    return emoji;
}

QFont emojiFont(qreal pixelSize) {
    QFont font;
    font.setFamilies({QStringLiteral("Noto Color Emoji"), QStringLiteral("Segoe UI Emoji"),
                      QStringLiteral("Apple Color Emoji")});
    font.setPixelSize(qRound(pixelSize));
    return font;
}

// ---- ReactionChoices
// -----------------------------------------------------------------------------------------

ReactionChoices::ReactionChoices(QWidget* context, std::shared_ptr<std::optional<QString>> chosen)
    : QWidget(context, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
    , chosen_(std::move(chosen)) {
    setObjectName(QStringLiteral("reactionChoices"));
    setAttribute(Qt::WA_DeleteOnClose);
    const QStringList& emoji = quickReactions();
    for (int i = 0; i < emoji.size(); ++i) {
        auto* cell = new ChoiceCell(emoji[i], this);
        cell->setObjectName(QStringLiteral("reaction%1").arg(i));
        cell->setGeometry(cellRect(i));
        connect(cell, &QAbstractButton::clicked, this, [this, i] { choose(i); });
    }
    // Six cells of 40 pixels make 240 by 40. The size is fixed here because pickReaction() needs
    // it before the pop-up is shown.
    setFixedSize(int(emoji.size()) * kCell + 2 * kPadding, kCell + 2 * kPadding);
}

// When the context is destroyed, the pop-up can go without a close event; the signal must still go
// out, or pickReaction() would wait for good.
ReactionChoices::~ReactionChoices() {
    finish();
}

void ReactionChoices::finish() {
    if (finished_)
        return;
    // Closing and the destructor both come here. The flag is set before the signal because the
    // code it wakes may lead back to this method.
    finished_ = true;
    emit finished();
}

void ReactionChoices::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    finish();
}

QRect ReactionChoices::cellRect(int index) const {
    return QRect(kPadding + index * kCell, kPadding, kCell, kCell);
}

void ReactionChoices::choose(int index) {
    *chosen_ = quickReactions().value(index);
    // The emoji has to be stored by now: closing emits finished, and the waiting coroutine then
    // reads the answer.
    close();
}

void ReactionChoices::paintEvent(QPaintEvent*) {
    const AppTheme& theme = themeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme.borderColor, 1));
    p.setBrush(theme.scheme.surface);
    // The half pixel inset centres the 1 pixel outline on the pixels and keeps it inside the
    // widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

void ReactionChoices::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Without a compositor a translucent corner shows black: the window itself is cut round.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void ReactionChoices::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Leaves the shared answer unset, which pickReaction() returns as none.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

QCoro::Task<std::optional<QString>> pickReaction(QWidget* context, QPoint globalPos) {
    auto chosen = std::make_shared<std::optional<QString>>();
    QPointer<ReactionChoices> popup = new ReactionChoices(context, chosen);
    // At the position, kept inside the screen that holds it.
    QRect area(globalPos, popup->size());
    if (const QScreen* screen = QGuiApplication::screenAt(globalPos)) {
        const QRect available = screen->availableGeometry();
        // Example: on an available area from 0 to 1919, a pop-up 240 wide asked for at x 1900
        // moves to 1919 - 240 = 1679. The inner max keeps the upper bound from falling below the
        // lower one when the pop-up is wider than the area, which std::clamp requires.
        area.moveLeft(std::clamp(area.left(), available.left(),
                                 std::max(available.left(), available.right() - area.width())));
        area.moveTop(std::clamp(area.top(), available.top(),
                                std::max(available.top(), available.bottom() - area.height())));
    }
    popup->move(area.topLeft());
    animatePopup(popup);
    popup->show();
    auto finishing = qCoro(popup.data(), &ReactionChoices::finished);
    co_await std::move(finishing);
    // The pop-up may be gone by now, so only the shared answer is read.
    co_return *chosen;
}

} // namespace velmora
