/*
 * Builds and paints the conversation screen's frame with plain widgets that hold no room logic.
 * The header gets its whole look from setModel and reports clicks through std::function callbacks
 * that its owner may assign, replace or leave empty. The notice banner and the typing row are
 * painted by hand: a setter stores the text and asks for a repaint, and paintEvent works out the
 * layout from the current size, font and theme. The typing row also runs a timer between its show
 * and hide events, which drives the number of dots.
 */
#include "chat_screen_parts.h"

#include "app_state.h"
#include "app_theme.h"
#include "font_memo.h"
#include "l10n.h"
#include "screens/message_list_text.h"
#include "screens/screen_kit.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

// ---- ChatHeader

ChatHeader::ChatHeader(AppState& state, QWidget* parent)
    : QWidget(parent)
    , state_(state) {
    setObjectName(QStringLiteral("chatHeader"));
    setFixedHeight(52);
    const AppLocalizations& l = L10n::current();
    auto* row = new QHBoxLayout(this);
    // The one pixel at the bottom keeps the children off the divider that paintEvent draws on the
    // last row of the 52.
    row->setContentsMargins(12, 0, 8, 1);
    row->setSpacing(0);
    avatarSlot_ = new QHBoxLayout;
    avatarSlot_->setContentsMargins(0, 0, 0, 0);
    row->addLayout(avatarSlot_);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(2);
    title_ = new ElidedLabel(this);
    title_->setObjectName(QStringLiteral("chatTitle"));
    setRoleFont(title_, TextRole::titleMedium);
    // The title takes no stretch and a stretch item follows the bell, so the bell sits right
    // behind a short title instead of at the far end of the row.
    titleRow->addWidget(title_, 0);
    bell_ = new IconButton(
        l.homeMute(), icons::bell, 15,
        [this] {
            if (onToggleMuted)
                onToggleMuted();
        },
        this, 26);
    bell_->setObjectName(QStringLiteral("bell"));
    titleRow->addWidget(bell_);
    titleRow->addStretch(1);
    column->addLayout(titleRow);

    subtitleRow_ = new QWidget(this);
    subtitleRow_->setObjectName(QStringLiteral("subtitleRow"));
    // The row is a plain QWidget without a click signal, so eventFilter watches it for mouse
    // releases.
    subtitleRow_->installEventFilter(this);
    auto* sub = new QHBoxLayout(subtitleRow_);
    sub->setContentsMargins(0, 0, 0, 0);
    sub->setSpacing(2);
    subtitle_ = new ElidedLabel(subtitleRow_);
    subtitle_->setObjectName(QStringLiteral("chatSubtitle"));
    setRoleFont(subtitle_, TextRole::bodySmall);
    QPalette pal = subtitle_->palette();
    pal.setColor(QPalette::WindowText, themeOf(this).scheme.onSurfaceVariant);
    subtitle_->setPalette(pal);
    sub->addWidget(subtitle_, 0);
    chevron_ = new AppIcon(icons::chevronDown, 16, themeOf(this).scheme.onSurfaceVariant, subtitleRow_);
    chevron_->setToolTip(l.chatShowMembers());
    sub->addWidget(chevron_);
    sub->addStretch(1);
    column->addWidget(subtitleRow_);
    row->addLayout(column, 1);

    // Each button keeps the address of a callback member, not a copy of it. The members are still
    // empty here, and whatever the owner assigns later is what a click runs; an empty one makes
    // the click do nothing.
    const auto button = [this, row](const QString& name, const QString& tip, const AppIconData& icon,
                                    qreal size, std::function<void()>* action) {
        auto* b = new IconButton(
            tip, icon, size,
            [action] {
                if (*action)
                    (*action)();
            },
            this);
        b->setObjectName(name);
        row->addWidget(b);
        return b;
    };
    search_ = button(QStringLiteral("searchButton"), l.chatSearchTooltip(), icons::search, 19, &onSearch);
    newWindow_ = button(QStringLiteral("newWindowButton"), l.chatOpenInNewWindow(), icons::newWindow, 18,
                        &onNewWindow);
    board_ = button(QStringLiteral("boardButton"), l.chatBoard(), icons::notes, 19, &onBoard);
    media_ = button(QStringLiteral("mediaButton"), l.chatMedia(), icons::image, 19, &onMedia);
    settings_ = button(QStringLiteral("settingsButton"), l.chatRoomSettings(), icons::more, 19, &onSettings);
    row->addSpacing(8);
}

void ChatHeader::setModel(const HeaderModel& model, const ConversationSummary* summary) {
    const AppLocalizations& l = L10n::current();
    const AppTheme& theme = themeOf(this);
    // Texts follow a language switch.
    for (const auto& [button, tip] : {std::pair{search_, l.chatSearchTooltip()},
                                      {newWindow_, l.chatOpenInNewWindow()},
                                      {board_, l.chatBoard()},
                                      {media_, l.chatMedia()},
                                      {settings_, l.chatRoomSettings()}}) {
        button->setToolTip(tip);
        button->setAccessibleName(tip);
    }
    chevron_->setToolTip(l.chatShowMembers());
    // The avatar is built on the first summary and reused for later ones, so a refresh only hands
    // it new data. The slot then holds two items, the avatar and the 10 pixel gap behind it.
    if (summary) {
        if (!avatar_) {
            avatar_ = new RoomAvatar(state_, *summary, 36, this);
            avatar_->setObjectName(QStringLiteral("roomAvatar"));
            avatarSlot_->addWidget(avatar_);
            avatarSlot_->addSpacing(10);
        } else {
            avatar_->setConversation(*summary);
        }
        avatar_->setAccessibleName(l.chatRoomProfile());
    } else if (avatar_) {
        // The conversation left the list: no picture until it is back.
        while (QLayoutItem* item = avatarSlot_->takeAt(0)) {
            // takeAt passes ownership of the item to the caller, and the item does not own its
            // widget, so both are deleted. For the gap widget() is null, and deleting null does
            // nothing.
            delete item->widget();
            delete item;
        }
        // The null pointer makes the next summary build a new avatar; without it setConversation
        // would run on a deleted widget.
        avatar_ = nullptr;
    }
    title_->setFullText(model.title);
    bell_->setVisible(model.hasMembers);
    if (model.muted)
        bell_->setLook(l.homeUnmute(), icons::bellOff, theme.scheme.error);
    else
        bell_->setLook(l.homeMute(), icons::bell, theme.scheme.onSurfaceVariant);
    // Kept for eventFilter, which sees the clicks between two calls of setModel and must ignore
    // them when there is no member list to open.
    hasMembers_ = model.hasMembers;
    // The row stays for either of its two parts: with members but an empty subtitle it shows the
    // chevron alone, and that can still be clicked.
    subtitleRow_->setVisible(!model.subtitle.isEmpty() || model.hasMembers);
    subtitle_->setFullText(model.subtitle);
    subtitle_->setVisible(!model.subtitle.isEmpty());
    chevron_->setVisible(model.hasMembers);
    chevron_->setIcon(model.membersOpen ? icons::chevronUp : icons::chevronDown);
    subtitleRow_->setCursor(model.hasMembers ? Qt::PointingHandCursor : Qt::ArrowCursor);
    subtitleRow_->setToolTip(model.hasMembers ? l.chatShowMembers() : QString());
    subtitleRow_->setAccessibleName(model.hasMembers ? l.chatShowMembers() : QString());
    newWindow_->setVisible(model.newWindow);
    board_->setVisible(model.boardAndMedia);
    media_->setVisible(model.boardAndMedia);
}

void ChatHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), themeOf(this).scheme.surface);
    p.fillRect(QRect(0, height() - 1, width(), 1), themeOf(this).scheme.outlineVariant);
}

bool ChatHeader::eventFilter(QObject* watched, QEvent* event) {
    // Acts on the release of the left button only. Returning true ends the event here; everything
    // else goes on to the row as usual.
    if (watched == subtitleRow_ && event->type() == QEvent::MouseButtonRelease && hasMembers_ &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (onToggleMembers)
            onToggleMembers();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- NoticeBanner

NoticeBanner::NoticeBanner(QWidget* parent)
    : QAbstractButton(parent) {
    setObjectName(QStringLiteral("noticeBanner"));
    setCursor(Qt::PointingHandCursor);
    // Laid out as the plain card it was; the pointer, the keyboard (Tab, then Enter or Space) and assistive
    // technology press it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onTap)
            onTap();
    });
}

void NoticeBanner::set(const QString& title, const QString& preview) {
    title_ = title;
    preview_ = preview;
    setAccessibleName(title);
    // sizeHint depends on whether there is a preview, so the layout has to ask again; update()
    // alone would repaint at the old height.
    updateGeometry();
    update();
}

void NoticeBanner::keyPressEvent(QKeyEvent* event) {
    // Enter presses it as Space does.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // Holding Enter down sends repeated key events. They are accepted but press nothing, so
        // one long press gives one click. The keypad's Enter carries KeypadModifier, which is why
        // that modifier is masked out above.
        if (!event->isAutoRepeat())
            animateClick();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

QSize NoticeBanner::sizeHint() const {
    // Less the 6 pixels above and below the card, this leaves 44 pixels for the title alone and 52
    // for title and preview.
    return {200, preview_.isEmpty() ? 56 : 64};
}

void NoticeBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTheme& theme = themeOf(this);
    // The side margins leave room for the shadow, which is the same shape moved down by 1.5 and
    // drawn first so that the card covers the rest of it.
    const QRectF card = QRectF(rect()).adjusted(8, 6, -8, -6);
    // A raised card: a soft shadow under the surface.
    p.setPen(Qt::NoPen);
    QColor shadow = theme.scheme.shadow;
    shadow.setAlphaF(0.12);
    p.setBrush(shadow);
    p.drawRoundedRect(card.translated(0, 1.5), 12, 12);
    p.setBrush(theme.scheme.surfaceContainerLow);
    p.drawRoundedRect(card, 12, 12);

    const QRectF circle(card.left() + 12, card.center().y() - 16, 32, 32);
    QColor tint = theme.scheme.primary;
    tint.setAlphaF(0.12);
    p.setBrush(tint);
    p.drawEllipse(circle);
    paintIcon(p, icons::megaphone, circle, 18, theme.scheme.primary);
    const QRectF chevron(card.right() - 32, card.center().y() - 10, 20, 20);
    paintIcon(p, icons::chevronRight, chevron, 18, theme.scheme.onSurfaceVariant);

    const qreal textLeft = circle.right() + 12;
    // The text gets what the circle and the chevron leave. In a banner 400 wide the card spans 8
    // to 392, the circle ends at 52, the text starts at 64 and the chevron at 360, so the width is
    // 360 - 8 - 64 = 288.
    const qreal textWidth = chevron.left() - 8 - textLeft;
    QFont bold = themeFont(this, TextRole::bodyMedium);
    bold.setWeight(QFont::Bold);
    const QFont small = themeFont(this, TextRole::bodySmall);
    const QFontMetricsF bm(bold), sm(small);
    const qreal total = bm.height() + (preview_.isEmpty() ? 0 : 2 + sm.height());
    // Title and preview are centred as one block, with 2 pixels between them. Without a preview
    // the title alone is centred.
    qreal y = card.center().y() - total / 2;
    p.setFont(bold);
    p.setPen(theme.scheme.onSurface);
    p.drawText(QRectF(textLeft, y, textWidth, bm.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               bm.elidedText(title_, Qt::ElideRight, textWidth));
    if (!preview_.isEmpty()) {
        y += bm.height() + 2;
        p.setFont(small);
        p.setPen(theme.scheme.onSurfaceVariant);
        QString line = preview_;
        // The preview is drawn on a single line, so its line breaks become spaces first; only then
        // is it cut to the width.
        line.replace(u'\n', u' ');
        p.drawText(QRectF(textLeft, y, textWidth, sm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   sm.elidedText(line, Qt::ElideRight, textWidth));
    }
}

// ---- TypingRow

QString typingText(const QStringList& names) {
    const AppLocalizations& l = L10n::current();
    switch (names.size()) {
    case 0:
        return {};
    case 1:
        return l.chatTypingOne(names[0]);
    case 2:
        return l.chatTypingTwo(names[0], names[1]);
    default:
        // The count leaves out the person named: three names give the first name and 2.
        return l.chatTypingMany(names[0], int(names.size() - 1));
    }
}

TypingRow::TypingRow(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("typingRow"));
    // It paints the conversation's backdrop under its text: what lies beneath is not painted for it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TypingRow::setNames(const QStringList& names) {
    names_ = names;
    setAccessibleName(text());
    update();
}

QSize TypingRow::sizeHint() const {
    // Rounded up so that a fractional font height is not clipped, plus 8 pixels of air that the
    // centred text shares above and below.
    return {200, int(std::ceil(QFontMetricsF(themeFont(this, TextRole::bodySmall)).height())) + 8};
}

void TypingRow::showEvent(QShowEvent*) {
    // Every showing starts a new cycle at one dot, whatever the row showed when it was hidden.
    startedAt_ = Clock::current().nowMs();
    dots_ = 1;
    // The count follows 3t + 1 for t running 0..1 every cycle: each count shows for a third of it.
    ticker_ = Scheduler::current().periodic(kDotsCycle / 3, [this] {
        // The phase comes from the clock and not from counting ticks, so a late tick does not
        // shift the later ones. With a cycle of 1200, phases 0 to 399 give 1, 400 to 799 give 2
        // and 800 to 1199 give 3. The clamp keeps the count at one dot or more should the clock
        // step back and the phase turn negative.
        const qint64 phase = (Clock::current().nowMs() - startedAt_) % kDotsCycle.count();
        dots_ = std::clamp(int(3 * phase / kDotsCycle.count()) + 1, 1, 3);
        update();
    });
}

void TypingRow::hideEvent(QHideEvent*) {
    // No timer runs for a hidden row; showEvent starts a new one.
    ticker_.cancel();
}

void TypingRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ChatColors::of(this).background);
    const AppTheme& theme = themeOf(this);
    const QFont font = themeFont(this, TextRole::bodySmall);
    p.setFont(font);
    p.setPen(theme.scheme.onSurfaceVariant);
    // The names are cut once for a width and font, not at every step of the dots.
    const QString key = text() + QChar(0) + QString::number(width()) + QChar(0) + fontKey(font);
    if (key != cutFor_) {
        const QFontMetricsF m(font);
        // Room for three dots is set aside even while one is drawn, so the names keep the same cut
        // through the whole cycle. The 32 are the 16 pixel margins on both sides.
        const qreal avail = width() - 32 - m.horizontalAdvance(QStringLiteral("..."));
        cut_ = m.elidedText(text(), Qt::ElideRight, avail);
        cutFor_ = key;
    }
    drawLine(p, QRectF(16, 0, width() - 32, height()), cut_ + QString(dots_, u'.'));
}

} // namespace velmora
