// The conversation screen's composer: the text field that keeps the draft, the mention suggestions, the
// reply bar, the buttons and the sends.

#include "screens/chat_screen_composer.h"

#include "app_error.h"
#include "app_state.h"
#include "app_theme.h"
#include "chat_screen.h"
#include "icon_views.h"
#include "l10n.h"
#include "message_layout.h"
#include "screens/chat_screen_parts.h"
#include "screens/chat_screen_voice.h"
#include "screens/emoji_overlay.h"
#include "screens/emoji_panel.h"
#include "screens/entry_bubble.h"
#include "screens/game_create_dialog.h"
#include "screens/key_input.h"
#include "screens/message_list.h"
#include "screens/poll_screens.h"
#include "screens/screen_kit.h"
#include "screens/snack_bar_host.h"
#include "screens/sticker_strip.h"
#include "spawn.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora {

// ---- Rules

QList<Member> mentionSuggestions(const QList<Member>& members, const QString& myId,
                                 const std::optional<QString>& query) {
    // No query means the caret is not in a mention and gives no suggestions. An empty query, by
    // contrast, matches every name and lists the members other than the user.
    QList<Member> found;
    if (!query)
        return found;
    for (const Member& m : members) {
        if (m.userId == myId || !m.displayName.contains(*query, Qt::CaseInsensitive))
            continue;
        found.append(m);
        // The first matches in the members' own order are kept; there is no ranking, and the
        // search stops once the limit is reached.
        if (found.size() == kMaxSuggestions)
            break;
    }
    return found;
}

QString mentionSign(const QString& text, qsizetype position) {
    // The range is tested before the character is read, so a position at the start or outside the
    // text gives a bare sign. For "hi" at position 2 the answer is " @", and for "hi " at position
    // 3 it is "@".
    if (position <= 0 || position > text.size() || text[position - 1].isSpace())
        return QStringLiteral("@");
    return QStringLiteral(" @");
}

QStringList mentionIdsIn(const QList<Mention>& mentions, const QString& text) {
    QStringList ids;
    for (const Mention& m : mentions) {
        // The text decides: a member who was chosen but whose name was since deleted or altered is
        // left out. Since choose() keeps one entry per user, no id comes twice.
        if (text.contains(u'@' + m.displayName))
            ids.append(m.userId);
    }
    return ids;
}

// Decides from its arguments alone and changes nothing, so the field and the surrounding frame can
// share it. The order of the tests is the priority: suggestions come before the Escape chain, and
// sending comes last.
ComposerKeyAnswer composerKey(const ComposerKeyPress& press, const ComposerKeyState& state) {
    ComposerKeyAnswer answer;
    // Holding Enter or Escape down therefore acts once, not once per repeat.
    if (press.autoRepeat)
        return answer;
    // The keypad flag is dropped so that it does not count as a held modifier. The Enter test
    // below reads the unmasked modifiers because it needs that flag.
    const Qt::KeyboardModifiers mods = press.modifiers & ~Qt::KeypadModifier;
    // Set beside the action, not instead of it: onKey handles the paste first and then still looks
    // at the action. It goes by the physical key, so Ctrl+V works in keyboard layouts where that
    // key types another letter.
    answer.pasteImage = press.physicalV && (mods & Qt::ControlModifier);
    // The keypad's Enter is not the send key: it breaks the line like any other typing.
    const bool enter = press.key == Qt::Key_Return ||
                       (press.key == Qt::Key_Enter && !(press.modifiers & Qt::KeypadModifier));
    const bool shift = mods & Qt::ShiftModifier;
    if (state.suggestions) {
        if (press.key == Qt::Key_Down) {
            answer.action = ComposerKey::nextSuggestion;
            return answer;
        }
        if (press.key == Qt::Key_Up) {
            answer.action = ComposerKey::previousSuggestion;
            return answer;
        }
        // While a syllable is being composed, Enter does not choose; it falls through to the last
        // test and commits the composition instead. Shift+Enter falls through as well and keeps
        // its line break.
        if ((press.key == Qt::Key_Tab || press.key == Qt::Key_Backtab || (enter && !shift)) &&
            !state.composing) {
            answer.action = ComposerKey::chooseSuggestion;
            return answer;
        }
        if (press.key == Qt::Key_Escape) {
            answer.action = ComposerKey::dismissSuggestions;
            return answer;
        }
    }
    // Each press undoes one thing. With the panel open during a reply, the first Escape closes the
    // panel and the second cancels the reply.
    if (press.key == Qt::Key_Escape) {
        if (state.emojiOpen)
            answer.action = ComposerKey::closeEmoji;
        else if (state.stickerHeld)
            answer.action = ComposerKey::cancelSticker;
        else if (state.replying)
            answer.action = ComposerKey::cancelReply;
        return answer;
    }
    // During a composition Enter only commits it, so a second press is needed to send. With Shift
    // the answer stays at its default and the field breaks the line.
    if (enter && !shift)
        answer.action = state.composing ? ComposerKey::commitComposition : ComposerKey::send;
    return answer;
}

// Local files (or folders) are on the clipboard, as a file manager copies them.
static bool clipboardHoldsLocalFiles() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    // One local file among the addresses is enough; web addresses alone do not count.
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

// The composer's rounded, bordered cards (its box, the suggestions).
static void paintComposerCard(QWidget* card, qreal radius) {
    QPainter p(card);
    p.setRenderHint(QPainter::Antialiasing);
    const ChatColors& colors = ChatColors::of(card);
    p.setPen(QPen(colors.composerBorder, 1));
    p.setBrush(colors.composer);
    // The half-pixel inset centres the one-pixel pen on the pixels, so the border stays sharp and
    // inside the widget.
    p.drawRoundedRect(QRectF(card->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// ---- ComposerButton

ComposerButton::ComposerButton(QString tooltip, AppIconData icon, std::function<void()> onPressed,
                               QWidget* parent, bool filled)
    : IconButton(tooltip, icon, 19, onPressed, parent, 34)
    , icon_(std::move(icon))
    , filled_(filled) {
    // Only Tab brings the focus here, so a click leaves it where it was, usually in the field. The
    // base class was given copies of the icon and the callback, so the icon could be moved into
    // icon_ and the callback can still be tested below.
    setFocusPolicy(Qt::TabFocus);
    setEnabled(bool(onPressed));
}

void ComposerButton::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Only bare arrows move along the row. The keypad flag is let through because arrow keys may
    // carry it.
    if ((key != Qt::Key_Left && key != Qt::Key_Right && key != Qt::Key_Up && key != Qt::Key_Down) ||
        event->modifiers() & ~Qt::KeypadModifier) {
        IconButton::keyPressEvent(event);
        return;
    }
    // The buttons of this row that can take the focus, left to right (the voice rows' Start among them).
    QList<QAbstractButton*> row;
    for (QAbstractButton* b : parentWidget()->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly)) {
        if (b->isVisible() && b->isEnabled() && (b->focusPolicy() & Qt::TabFocus))
            row.append(b);
    }
    // The children come in the order they were created or stacked, which need not be the order on
    // screen, so they are sorted by position.
    std::sort(row.begin(), row.end(), [](const QWidget* a, const QWidget* b) { return a->x() < b->x(); });
    const bool forward = key == Qt::Key_Right || key == Qt::Key_Down;
    const qsizetype at = row.indexOf(this);
    const qsizetype to = at + (forward ? 1 : -1);
    // There is no wrapping: in a row of three, Right on the last button gives index 3 and nothing
    // moves. The key is accepted all the same, so it does not travel on to the composer.
    if (at >= 0 && to >= 0 && to < row.size())
        row[to]->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    event->accept();
}

void ComposerButton::setTooltip(const QString& tooltip) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
}

// Dimming changes only the look. The button stays enabled and can still be pressed, and only a
// filled button shows it.
void ComposerButton::setDimmed(bool dimmed) {
    if (dimmed_ == dimmed)
        return;
    dimmed_ = dimmed;
    update();
}

void ComposerButton::paintEvent(QPaintEvent* event) {
    const AppTheme& theme = themeOf(this);
    // The base class paints the ordinary enabled button. A disabled one is drawn here as a faded
    // icon, and a filled one as a disc with the icon on it.
    if (!filled_ && isEnabled()) {
        IconButton::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!filled_) {
        QColor color = theme.scheme.onSurfaceVariant;
        color.setAlphaF(0.38);
        paintIcon(p, icon_, QRectF(rect()), 19, color);
        return;
    }
    QColor fill = theme.scheme.primary;
    if (dimmed_)
        fill.setAlphaF(0.35);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QRectF(rect()));
    paintIcon(p, icon_, QRectF(rect()), 18, theme.scheme.onPrimary);
}

// ---- ComposerField

ComposerField::ComposerField(QWidget* parent)
    : QPlainTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    // The composer's box is the field's background.
    setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: transparent; border: none; padding: 12px 13px; }"));
    viewport()->setAutoFillBackground(false);
    // Lets Tab reach keyPressEvent, where the suggestions get the first chance at it.
    setTabChangesFocus(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(document(), &QTextDocument::contentsChanged, this, &ComposerField::fitHeight);
    fitHeight();
}

// Text under composition is not part of the document yet; it sits in the layout of the caret's
// block, so toPlainText does not include it.
bool ComposerField::composing() const {
    const QTextBlock block = textCursor().block();
    return block.isValid() && block.layout() && !block.layout()->preeditAreaText().isEmpty();
}

void ComposerField::commitComposition() {
    if (!composing())
        return;
    // The input method is asked first, since it holds the composition, but it serves only the
    // object with the focus.
    if (QGuiApplication::focusObject() == this)
        QGuiApplication::inputMethod()->commit();
    if (!composing())
        return;
    // When the input method did not finish it, the same text is committed through an event made
    // here. That event carries an empty preedit, which ends the composition, and sendEvent
    // delivers it before returning, so the caller can read the text straight away.
    QInputMethodEvent commit;
    commit.setCommitString(textCursor().block().layout()->preeditAreaText());
    QCoreApplication::sendEvent(this, &commit);
}

void ComposerField::keyPressEvent(QKeyEvent* event) {
    // The screen sees the key first. A true answer means it was used, and the editor then types
    // nothing.
    if (onKey && onKey(event)) {
        event->accept();
        return;
    }
    // Tab belongs to the suggestions; otherwise it moves the focus on like in any other field.
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        // Calls the QWidget version on purpose: the text edit's own refuses to move the focus
        // while Tab is set to belong to the editor. Tab without Shift goes forward, everything
        // else back.
        QWidget::focusNextPrevChild(event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier));
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ComposerField::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    // A new width wraps the lines differently and so changes the height needed.
    fitHeight();
}

// Makes the field as high as its wrapped lines, within kMinLines and kMaxLines; longer text
// scrolls. Runs on every content change and every resize.
void ComposerField::fitHeight() {
    // Measured from the laid-out lines, so fallback fonts (Korean, emoji) taller than the field's own count.
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    int lines = 0;
    qreal pixels = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        // Must come before the line count below, which is valid only once the block has been laid
        // out.
        pixels += layout->blockBoundingRect(block).height(); // lays the block out when it is not yet
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    }
    shownLines_ = std::clamp(lines, kMinLines, kMaxLines);
    // Uses the average height of the laid-out lines, but at least the font's own spacing. Three
    // lines measuring 66 pixels with a spacing of 18 give 22 each, so if all three are shown the
    // field is 66 high plus its margins.
    const qreal perLine = std::max<qreal>(fontMetrics().lineSpacing(), lines ? pixels / lines : 0);
    const int margins =
        int(2 * document()->documentMargin()) + contentsMargins().top() + contentsMargins().bottom();
    const int height = int(std::ceil(shownLines_ * perLine)) + margins;
    // Setting the height causes another resize, which calls this again; the comparison ends that
    // cycle.
    if (height != this->height())
        setFixedHeight(height);
}

// ---- ReplyQuote

ReplyQuote::ReplyQuote(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("replyQuote"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void ReplyQuote::setPreview(const ReplyPreview& preview) {
    // refreshComposer sets the preview on every keystroke while a reply is held, so an unchanged
    // one must not cost a new layout.
    if (preview_ == preview)
        return;
    preview_ = preview;
    setAccessibleName(preview.senderName + u' ' + preview.text());
    updateGeometry();
    update();
}

QSize ReplyQuote::sizeHint() const {
    // The height depends on how the quote wraps at the current width. The floor of 60 keeps the
    // measurement usable before the layout has given the widget a size.
    return {200, int(quoteHeight(preview_.text(), std::max(60, width()), ListStyle::of(this)))};
}

QSize ReplyQuote::minimumSizeHint() const {
    // The minimum height is the full height, so the layout cannot squeeze the quote and cut it
    // off.
    return {60, sizeHint().height()};
}

// Drawn as the quotes in the list's bubbles.
void ReplyQuote::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintQuote(p, QRectF(rect()), preview_.senderName, preview_.text(), false, ListStyle::of(this));
}

// ---- ReplyBar

ReplyBar::ReplyBar(std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("replyBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 4, 0);
    row->setSpacing(8);
    auto* arrow = new AppIcon(icons::reply, 18.0, std::nullopt, this);
    arrow->setColor(ChatColors::of(this).accent);
    row->addWidget(arrow, 0, Qt::AlignVCenter);
    quote_ = new ReplyQuote(this);
    row->addWidget(quote_, 1);
    close_ = new ComposerButton(L10n::current().chatCancelReply(), icons::close, std::move(onCancel), this);
    close_->setObjectName(QStringLiteral("cancelReply"));
    row->addWidget(close_, 0, Qt::AlignVCenter);
}

void ReplyBar::setMessage(const Message& message) {
    quote_->setPreview(ReplyPreview::of(message));
}

// Called by refreshComposer on every pass, so a change of language shows without rebuilding the
// bar.
void ReplyBar::retranslate() {
    close_->setTooltip(L10n::current().chatCancelReply());
    quote_->update();
}

// ---- SuggestionList

namespace {

// One member in the suggestions; a press chooses them.
class SuggestionRow : public QWidget {
public:
    SuggestionRow(AppState& state, const Member& member, std::function<void()> onPress, QWidget* parent)
        : QWidget(parent)
        , onPress_(std::move(onPress)) {
        setObjectName(QStringLiteral("suggestion"));
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(member.displayName);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 5, 10, 5);
        row->setSpacing(10);
        row->addWidget(new PersonAvatar(state, member.userId, member.displayName, member.avatarVersion, 26,
                                        false, this));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto* name = new ElidedLabel(this);
        setRoleFont(name, TextRole::bodyMedium);
        name->setFullText(member.displayName);
        texts->addWidget(name);
        // Without a job title the row has a single line, so rows can differ in height.
        if (!member.jobTitle.isEmpty()) {
            auto* title = new ElidedLabel(this);
            setRoleFont(title, TextRole::bodySmall);
            QPalette pal = title->palette();
            pal.setColor(QPalette::WindowText, themeOf(this).scheme.onSurfaceVariant);
            title->setPalette(pal);
            title->setFullText(member.jobTitle);
            texts->addWidget(title);
        }
        row->addLayout(texts, 1);
    }
    // Written directly by SuggestionList, which must follow it with update() for the change to
    // show.
    bool highlighted = false;

protected:
    void paintEvent(QPaintEvent*) override {
        if (!highlighted)
            return;
        QPainter p(this);
        p.fillRect(rect(), themeOf(this).scheme.secondaryContainer);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onPress_)
            onPress_();
    }

private:
    std::function<void()> onPress_;
};

} // namespace

SuggestionList::SuggestionList(AppState& state, QWidget* parent)
    : QFrame(parent)
    , state_(state) {
    setObjectName(QStringLiteral("mentionSuggestions"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rows_ = new QWidget;
    rows_->setAutoFillBackground(false);
    column_ = new QVBoxLayout(rows_);
    column_->setContentsMargins(0, 4, 0, 4);
    column_->setSpacing(0);
    scroll_->setWidget(rows_);
    scroll_->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll_);
}

void SuggestionList::setSuggestions(const QList<Member>& members, int highlighted) {
    // The rows are rebuilt only when the members differ. Moving the highlight keeps the widgets
    // and just repaints them.
    if (members != members_) {
        members_ = members;
        // Later: a row's own click may be what changed the list.
        while (QLayoutItem* item = column_->takeAt(0)) {
            // takeAt hands over the layout item but not its widget, so the two are disposed of
            // separately. Hiding the widget at once keeps the old row from showing beside the new
            // ones until it is deleted.
            item->widget()->hide();
            item->widget()->deleteLater();
            delete item;
        }
        for (const Member& m : members_) {
            column_->addWidget(new SuggestionRow(
                state_, m,
                [this, m] {
                    if (onChoose)
                        onChoose(m);
                },
                rows_));
        }
    }
    // With three members, an index of 5 becomes 2. An empty list gives -1, which matches no row
    // and skips the scrolling below.
    highlighted_ = members_.isEmpty() ? -1 : std::clamp(highlighted, 0, int(members_.size()) - 1);
    for (int i = 0; i < column_->count(); ++i) {
        // The cast relies on this layout holding nothing but SuggestionRow widgets.
        auto* row = static_cast<SuggestionRow*>(column_->itemAt(i)->widget());
        row->highlighted = i == highlighted_;
        row->update();
    }
    rows_->adjustSize();
    // The 2 makes up for the outer layout's one-pixel margins above and below. Past the maximum
    // height the rows scroll.
    const int height = std::min(kMaxHeight, rows_->sizeHint().height() + 2);
    setFixedHeight(height);
    if (highlighted_ >= 0)
        scroll_->ensureWidgetVisible(column_->itemAt(highlighted_)->widget(), 0, 0);
}

void SuggestionList::paintEvent(QPaintEvent*) {
    paintComposerCard(this, 10);
}

// ---- The composer of the screen

namespace {

// The composer's rounded, bordered box.
class ComposerBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { paintComposerCard(this, 16); }
};

// The whole composer: keys that its buttons and rows leave unanswered come here on their way up.
class ComposerFrame : public QWidget {
public:
    using QWidget::QWidget;
    std::function<bool(QKeyEvent*)> onKey;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (onKey && onKey(event)) {
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
    }
};

} // namespace

// Builds the controls once; what is shown and enabled afterwards is up to refreshComposer. From
// top to bottom the box holds the suggestions, the reply bar, the voice rows, the field and the
// buttons.
QWidget* ChatScreen::buildComposer(QWidget* parent) {
    const AppLocalizations& l = L10n::current();
    auto* composer = new ComposerFrame(parent);
    composer->setObjectName(QStringLiteral("composer"));
    // A key that a focused button ignores travels up through its parents to this frame, so Escape
    // works from the buttons too.
    composer->onKey = [this](QKeyEvent* event) { return onComposerKey(event); };
    composer_ = composer;
    auto* outer = new QVBoxLayout(composer);
    outer->setContentsMargins(12, 6, 12, 10);
    auto* box = new ComposerBox(composer);
    box->setObjectName(QStringLiteral("composerBox"));
    outer->addWidget(box);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(4);

    suggestionList_ = new SuggestionList(state_, box);
    suggestionList_->onChoose = [this](const Member& m) { choose(m); };
    suggestionList_->hide();
    column->addWidget(suggestionList_);

    replyBar_ = new ReplyBar([this] { setReplyTo(std::nullopt); }, box);
    replyBar_->hide();
    column->addWidget(replyBar_);

    // The voice rows (ready to record, recording) take the place of the field and the buttons.
    voiceRows_ = buildVoiceRows(box);
    voiceRows_->hide();
    column->addWidget(voiceRows_);

    auto* field = new ComposerField(box);
    field->setObjectName(QStringLiteral("composerInput"));
    field->setPlaceholderText(l.chatSendHint());
    field->setAccessibleName(l.chatSendHint());
    field->onKey = [this](QKeyEvent* event) { return onKey(event); };
    input_ = field;
    column->addWidget(field);
    // Typing and caret movement share a handler because both can enter or leave a mention. The
    // handler refreshes controls created further down, so the field's text must not change before
    // they exist.
    connect(field, &QPlainTextEdit::textChanged, this, &ChatScreen::onInputChanged);
    connect(field, &QPlainTextEdit::cursorPositionChanged, this, &ChatScreen::onInputChanged);

    composerButtons_ = new QWidget(box);
    composerButtons_->setObjectName(QStringLiteral("composerButtons"));
    auto* buttons = new QHBoxLayout(composerButtons_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(2);
    // The wrapper gives the keyboard back once the dialog is done. The other buttons that open a
    // menu or dialog through a task, except the emoji panel, use it as well.
    attachButton_ = new ComposerButton(
        l.fileAttach(), icons::attach, [this] { spawn(returningFocus(attach()), QStringLiteral("attach")); },
        box);
    attachButton_->setObjectName(QStringLiteral("attachButton"));
    buttons->addWidget(attachButton_);
    captureButton_ = new ComposerButton(
        l.captureSend(), icons::capture,
        [this] { spawn(returningFocus(captureMenu()), QStringLiteral("capture menu")); }, composerButtons_);
    captureButton_->setObjectName(QStringLiteral("captureButton"));
    buttons->addWidget(captureButton_);
    voiceButton_ = new ComposerButton(
        l.voiceRecord(), icons::mic, [this] { readyVoice(); }, composerButtons_);
    voiceButton_->setObjectName(QStringLiteral("voiceButton"));
    buttons->addWidget(voiceButton_);
    mentionButton_ = new ComposerButton(
        l.chatMention(), icons::mention, [this] { insertMentionSign(); }, box);
    mentionButton_->setObjectName(QStringLiteral("mentionButton"));
    mentionButton_->hide();
    buttons->addWidget(mentionButton_);
    // The emoji and sticker panel floats over this button; a press on the button toggles it.
    stickerButton_ = new ComposerButton(
        l.chatSticker(), icons::emoji, [this] { setEmojiOpen(!emojiOpen_); }, box);
    stickerButton_->setObjectName(QStringLiteral("stickerButton"));
    // Reached by Tab from the field, so the panel opens from the keyboard too; a click leaves the caret
    // where it is.
    stickerButton_->setFocusPolicy(Qt::TabFocus);
    buttons->addWidget(stickerButton_);
    emojiOverlay_ = new EmojiOverlay(&state_, stickerButton_, this);
    emojiOverlay_->onEmojiPicked = [this](const QString& emoji) {
        // When the emoji was picked with the keyboard inside the panel, the focus stays there so
        // that several can be picked in a row; otherwise it goes to the field.
        insertText(emoji, !emojiPanelHoldsFocus());
    };
    emojiOverlay_->onStickerPicked = [this](const QString& reference) { pickSticker(reference); };
    emojiOverlay_->onDismiss = [this] { setEmojiOpen(false); };
    gameButton_ = new ComposerButton(
        l.gameTooltip(), icons::game,
        [this] { spawn(returningFocus(chooseGame()), QStringLiteral("game menu")); }, box);
    gameButton_->setObjectName(QStringLiteral("gameButton"));
    buttons->addWidget(gameButton_);
    pollButton_ = new ComposerButton(
        l.pollLabel(), icons::chart,
        [this] {
            spawn(returningFocus(showCreatePollDialog(this, state_, conversationId_)),
                  QStringLiteral("create poll"));
        },
        box);
    pollButton_->setObjectName(QStringLiteral("pollButton"));
    buttons->addWidget(pollButton_);
    buttons->addStretch(1);
    sendButton_ = new ComposerButton(
        l.send(), icons::arrowUp, [this] { send(); }, box, true);
    sendButton_->setObjectName(QStringLiteral("sendButton"));
    buttons->addWidget(sendButton_);
    column->addWidget(composerButtons_);

    // The field takes the focus once the screen is first shown.
    QTimer::singleShot(0, field, [field] { field->setFocus(Qt::OtherFocusReason); });
    return composer;
}

// Runs in two steps, a menu for the type of game and then a dialog for that type. Dismissing the
// menu ends it.
QCoro::Task<> ChatScreen::chooseGame() {
    QPointer<ChatScreen> self(this);
    if (!gameButton_ || !gameButton_->isVisible())
        co_return;
    const AppLocalizations& l = L10n::current();
    const QPoint corner = gameButton_->mapToGlobal(QPoint(0, 0));
    QList<std::optional<IconMenuEntry>> entries;
    // The first of each pair is the value the menu answers with, and it is passed unchanged to the
    // dialog; only the second is shown.
    for (const auto& [type, label] :
         {std::pair{"ladder", l.gameLadder()}, std::pair{"roulette", l.gameRoulette()},
          std::pair{"race", l.gameRace()}})
        entries.append(iconMenuItem(QString::fromLatin1(type), icons::game, label));
    const std::optional<QVariant> chosen = co_await showIconMenu(this, corner, entries);
    // The dialog needs the screen's state and conversation, so the screen must still exist after
    // the menu closes.
    if (!chosen || !self)
        co_return;
    QCoro::Task<> creating = showCreateGameDialog(this, state_, conversationId_, chosen->toString());
    co_await std::move(creating);
}

bool ChatScreen::inputLocked() const {
    const auto summary = room();
    // A conversation without a summary does not count as locked, unless it is the notifier room.
    return (summary && summary->inputLocked) || isNotifierRoom();
}

// Brings every control in line with the screen's state. It sets absolute values rather than
// toggling, so it can be called after any change and more than once; code that changes the state
// read here must call it for the change to show.
void ChatScreen::refreshComposer() {
    // Before anything below hides or disables the control that has the focus.
    const bool focusWasHere = composerHoldsFocus();
    const AppLocalizations& l = L10n::current();
    const auto summary = room();
    const bool locked = inputLocked();
    const QString hint = isNotifierRoom() ? l.chatNotifierHint()
                         : locked         ? l.chatInputLockedHint()
                                          : l.chatSendHint();
    input_->setPlaceholderText(hint);
    input_->setAccessibleName(hint);
    input_->setEnabled(!locked);

    // The list must be worked out again from the text and caret before it is shown below.
    updateSuggestions();
    suggestionList_->setSuggestions(suggestions_, suggestionIndex_);
    suggestionList_->setVisible(!suggestions_.isEmpty());

    replyBar_->retranslate();
    if (replyTo_)
        replyBar_->setMessage(*replyTo_);
    replyBar_->setVisible(replyTo_.has_value());

    attachButton_->setTooltip(l.fileAttach());
    // A running transfer also blocks capture and voice, but not typing or sending text.
    attachButton_->setEnabled(!transfer_ && !locked);
    captureButton_->setTooltip(l.captureSend());
    captureButton_->setEnabled(!transfer_ && !locked);
    mentionButton_->setTooltip(l.chatMention());
    // Mentions are offered only in groups, and the button stays hidden while the conversation has
    // no summary.
    mentionButton_->setVisible(summary && summary->isGroup());
    mentionButton_->setEnabled(!locked);
    gameButton_->setTooltip(l.gameTooltip());
    gameButton_->setEnabled(!locked && !isNotifierRoom());
    stickerButton_->setTooltip(l.chatSticker());
    stickerButton_->setEnabled(!locked);
    if (locked && emojiOpen_)
        setEmojiOpen(false);
    emojiOverlay_->setPacks(state_.gwStickerPacks);
    pollButton_->setTooltip(l.pollLabel());
    pollButton_->setEnabled(!locked && !isNotifierRoom());
    sendButton_->setTooltip(l.send());
    // Only the look changes with nothing to send; send() makes its own check and ignores the
    // press.
    sendButton_->setDimmed(input_->toPlainText().trimmed().isEmpty() && !heldSticker_);
    // Locking hides a held sticker without dropping it, so it reappears if the conversation is
    // unlocked.
    stickerStrip_->setReference(locked ? std::nullopt : heldSticker_);
    voiceButton_->setTooltip(l.voiceRecord());
    voiceButton_->setEnabled(!transfer_ && !locked);
    refreshVoiceRows();
    // Must come last, when the visibility and enabled state that decide the target are final.
    keepComposerFocus(focusWasHere);
}

ChatScreen::ComposerMode ChatScreen::composerMode() const {
    // The recorder is tested first, so a recording counts as one even if the ready flag is still
    // set.
    if (recorder_)
        return ComposerMode::recording;
    return voiceReady_ ? ComposerMode::ready : ComposerMode::text;
}

bool ChatScreen::composerHoldsFocus() const {
    const QWidget* focus = QApplication::focusWidget();
    // A focused control that is hidden or disabled does not count, which lets keepComposerFocus
    // notice that the focus was lost.
    return composer_ && focus && composer_->isAncestorOf(focus) && focus->isVisible() && focus->isEnabled();
}

bool ChatScreen::emojiPanelHoldsFocus() const {
    const QWidget* focus = QApplication::focusWidget();
    const EmojiPanel* panel = emojiPanel();
    return panel && focus && panel->isAncestorOf(focus);
}

// Chooses a new place for the keyboard when the composer changes mode or the focused control goes
// away. `focusWasHere` must be taken before the controls change; without it the focus is left to
// whatever holds it outside the composer.
void ChatScreen::keepComposerFocus(bool focusWasHere) {
    const ComposerMode mode = composerMode();
    // The new mode is stored even when the method returns early, so the next call compares against
    // the right one.
    const ComposerMode was = std::exchange(composerMode_, mode);
    // In an unchanged mode a focus that is still usable stays put; otherwise every keystroke's
    // refresh could move it.
    if (!focusWasHere || (mode == was && composerHoldsFocus()))
        return;
    const auto usable = [](QWidget* w) { return w && w->isVisible() && w->isEnabled(); };
    QWidget* target = nullptr;
    switch (mode) {
    case ComposerMode::text:
        // Back where the ready row came from; after a recording, or when a focused button went, the field.
        if (was == ComposerMode::ready && usable(voiceButton_))
            target = voiceButton_;
        else
            target = usable(input_) ? static_cast<QWidget*>(input_) : sendButton_;
        break;
    case ComposerMode::ready:
        // Start is disabled while the recorder starts.
        target = usable(voiceStart_) ? static_cast<QWidget*>(voiceStart_) : voiceReadyClose_;
        break;
    case ComposerMode::recording:
        target = voiceSend_;
        break;
    }
    if (target)
        target->setFocus(Qt::OtherFocusReason);
}

// Handles only a plain Escape. False means nothing was open to cancel, and the key then goes on to
// the composer's parent.
bool ChatScreen::onComposerKey(QKeyEvent* event) {
    if (event->key() != Qt::Key_Escape || event->isAutoRepeat() || (event->modifiers() & ~Qt::KeypadModifier))
        return false;
    // The innermost first: a voice row, then as in the field the panel, the held sticker, the reply.
    if (recorder_) {
        spawn(cancelVoice(), QStringLiteral("voice cancel"));
        return true;
    }
    if (voiceReady_) {
        voiceReady_ = false;
        refreshComposer();
        return true;
    }
    // Suggestions and composition are left at their defaults here, because they concern keys typed
    // in the field.
    ComposerKeyState now;
    now.emojiOpen = emojiOpen_;
    now.stickerHeld = heldSticker_.has_value();
    now.replying = replyTo_.has_value();
    // Goes through the same rules as the field, so Escape cancels in the same order wherever the
    // focus is in the composer.
    switch (composerKey({event->key(), event->modifiers()}, now).action) {
    case ComposerKey::closeEmoji:
        setEmojiOpen(false);
        return true;
    case ComposerKey::cancelSticker:
        cancelSticker();
        return true;
    case ComposerKey::cancelReply:
        setReplyTo(std::nullopt);
        return true;
    default:
        return false;
    }
}

// Puts the keyboard back where it was once `task` has finished. A QCoro task starts when it is
// called, so `task` has already run up to its first wait when the focus is noted here.
QCoro::Task<> ChatScreen::returningFocus(QCoro::Task<> task) {
    QPointer<ChatScreen> self(this);
    QWidget* focus = QApplication::focusWidget();
    const bool here = focus && isAncestorOf(focus);
    QPointer<QWidget> from = here ? focus : nullptr;
    co_await std::move(task);
    // If the focus was not in this screen to begin with, it is not pulled here afterwards.
    if (!self || !here)
        co_return;
    // The control may have been disabled or hidden in the meantime, as the attach button is during
    // a transfer; then the field takes the focus, if it can.
    if (from && from->isVisible() && from->isEnabled())
        from->setFocus(Qt::OtherFocusReason);
    else if (self->input_->isVisible() && self->input_->isEnabled())
        self->focusInput();
}

void ChatScreen::updateSuggestions() {
    const QTextCursor cursor = input_->textCursor();
    // A dismissed list is treated as if the caret were in no mention, which leaves the suggestions
    // empty.
    const auto query =
        suggestionsDismissed_ ? std::nullopt : mentionQueryAt(input_->toPlainText(), cursor.anchor());
    const QString myId = state_.me() ? state_.me()->id : QString();
    suggestions_ = mentionSuggestions(state_.membersOf(conversationId_), myId, query);
}

void ChatScreen::setReplyTo(std::optional<Message> message) {
    replyTo_ = std::move(message);
    refreshComposer();
}

void ChatScreen::focusInput() {
    input_->setFocus(Qt::OtherFocusReason);
}

void ChatScreen::setEmojiOpen(bool open) {
    // Besides saving work, this stops a second close that arrives through the overlay's onDismiss.
    if (open == emojiOpen_)
        return;
    emojiOpen_ = open;
    if (open) {
        // Opened from the keyboard (the button takes the focus only from Tab): the keyboard goes on in the
        // panel.
        const bool fromKeyboard = stickerButton_->hasFocus();
        emojiOverlay_->open(state_.gwStickerPacks);
        if (EmojiPanel* panel = emojiPanel(); panel && fromKeyboard)
            panel->focusTabs();
        // At most every few minutes; the panel follows the packs when they change.
        spawn(state_.loadGwStickers(), QStringLiteral("sticker load"));
    } else {
        // Closed while the keyboard was in it (Escape, its close button): typing goes on in the field.
        const bool focusInPanel = emojiPanelHoldsFocus();
        emojiOverlay_->close();
        if (focusInPanel)
            focusInput();
    }
    refreshComposer();
}

EmojiPanel* ChatScreen::emojiPanel() const {
    return emojiOverlay_ ? emojiOverlay_->panel() : nullptr;
}

// Holds the sticker instead of sending it; it goes out with the next send(). A second pick
// replaces the first.
void ChatScreen::pickSticker(const QString& reference) {
    setEmojiOpen(false);
    heldSticker_ = reference;
    refreshComposer();
    focusInput();
}

void ChatScreen::cancelSticker() {
    heldSticker_.reset();
    refreshComposer();
    focusInput();
}

// Returns true when the key was used and false to let the field type it. The state is gathered
// here, composerKey decides, and the switch carries the decision out.
bool ChatScreen::onKey(QKeyEvent* event) {
    auto* field = static_cast<ComposerField*>(input_);
    ComposerKeyPress press{event->key(), event->modifiers(), isPhysicalKey(event, Qt::Key_V),
                           event->isAutoRepeat()};
    ComposerKeyState now;
    now.suggestions = !suggestions_.isEmpty();
    now.composing = field->composing();
    now.emojiOpen = emojiOpen_;
    now.stickerHeld = heldSticker_.has_value();
    now.replying = replyTo_.has_value();
    const ComposerKeyAnswer answer = composerKey(press, now);
    if (answer.pasteImage) {
        // Looked up before the paste starts, so both judge the clipboard as the key press found
        // it.
        const bool files = clipboardHoldsLocalFiles();
        spawn(pasteImage(), QStringLiteral("paste"));
        // Copied files are offered, not their paths typed: a file manager puts those beside them as text,
        // and the next Enter would send them. Otherwise the field still pastes the clipboard's text.
        if (files)
            return true;
    }
    const int count = int(suggestions_.size());
    // The stored index may be beyond a list that has since become shorter, so it is brought into
    // range first. The test for zero is needed because clamp requires its lower bound not to
    // exceed the upper.
    const int index = count ? std::clamp(suggestionIndex_, 0, count - 1) : 0;
    switch (answer.action) {
    case ComposerKey::ignored:
        return false;
    case ComposerKey::nextSuggestion:
        // Moves in a circle: with three suggestions, down from index 2 gives 0, and up from 0
        // gives (0 - 1 + 3) % 3 = 2. The count is not zero here, because these answers come only
        // with suggestions showing.
        suggestionIndex_ = (index + 1) % count;
        break;
    case ComposerKey::previousSuggestion:
        suggestionIndex_ = (index - 1 + count) % count;
        break;
    case ComposerKey::chooseSuggestion:
        choose(suggestions_[index]);
        return true;
    case ComposerKey::dismissSuggestions:
        suggestionsDismissed_ = true;
        break;
    case ComposerKey::closeEmoji:
        setEmojiOpen(false);
        return true;
    case ComposerKey::cancelSticker:
        cancelSticker();
        return true;
    case ComposerKey::cancelReply:
        // Cleared directly instead of through setReplyTo, because the refresh after the switch
        // would otherwise run twice.
        replyTo_.reset();
        break;
    case ComposerKey::send:
        send();
        return true;
    case ComposerKey::commitComposition:
        field->commitComposition();
        return true;
    }
    // Reached only by the cases that break, which changed the state without refreshing the
    // composer themselves.
    refreshComposer();
    return true;
}

void ChatScreen::onInputChanged() {
    const QString text = input_->toPlainText();
    // A dismissal lasts as long as the caret stays in a mention. Once it leaves, the next mention
    // offers suggestions again.
    if (!mentionQueryAt(text, input_->textCursor().anchor()))
        suggestionsDismissed_ = false;
    suggestionIndex_ = 0;
    // One keystroke can arrive here twice, as a text change and as a caret move. Comparing with
    // the last text keeps caret moves from being reported as typing, and clearing the field is not
    // reported either.
    if (text != lastText_) {
        lastText_ = text;
        if (!text.trimmed().isEmpty() && !isNotifierRoom())
            state_.sendTyping(conversationId_);
    }
    refreshComposer();
}

// Replaces the typed part of a mention with the full name. For "hi @an" with the caret at 6, the
// sign is found at 3, and choosing Anna gives "hi @Anna " with the caret after the space.
void ChatScreen::choose(const Member& member) {
    const QString text = input_->toPlainText();
    QTextCursor cursor = input_->textCursor();
    const int caret = cursor.anchor();
    const qsizetype at = caret > 0 ? text.lastIndexOf(u'@', caret - 1) : -1;
    // Any earlier entry for the member goes first, so the list holds each user once, with the name
    // as last chosen.
    mentions_.removeIf([&](const Mention& m) { return m.userId == member.userId; });
    mentions_.append(Mention{member.userId, member.displayName});
    if (at < 0)
        return;
    // Selects from the sign to the caret, so that the insertion below replaces exactly that part.
    cursor.setPosition(int(at));
    cursor.setPosition(caret, QTextCursor::KeepAnchor);
    cursor.insertText(u'@' + member.displayName + u' ');
    input_->setTextCursor(cursor);
    focusInput();
}

void ChatScreen::insertMentionSign() {
    const QTextCursor cursor = input_->textCursor();
    const QString text = input_->toPlainText();
    // The start of a selection counts, not the caret, because insertText replaces the selection
    // and the sign ends up there.
    const int position = cursor.isNull() ? int(text.size()) : cursor.selectionStart();
    insertText(mentionSign(text, position));
}

void ChatScreen::insertText(const QString& text, bool focusField) {
    QTextCursor cursor = input_->textCursor();
    if (cursor.isNull()) {
        cursor = QTextCursor(input_->document());
        cursor.movePosition(QTextCursor::End);
    }
    // Replaces the selection if there is one. The changed cursor must be set back on the field,
    // since textCursor() returned a copy.
    cursor.insertText(text);
    input_->setTextCursor(cursor);
    if (focusField)
        focusInput();
}

void ChatScreen::send() {
    // A syllable still being composed belongs to the text.
    static_cast<ComposerField*>(input_)->commitComposition();
    const QString text = input_->toPlainText().trimmed();
    const std::optional<QString> sticker = heldSticker_;
    // A sticker alone is enough to send. The lock is checked again here because the conversation
    // may have been locked since the composer was last refreshed.
    if ((text.isEmpty() && !sticker) || inputLocked())
        return;
    // The reply and the mentions are copied out before the composer is cleared below, which
    // empties their sources.
    const std::optional<Message> replyTo = replyTo_;
    const QStringList mentionIds = mentionIdsIn(mentions_, text);
    // Clears everything before the server has answered, so the user can go on typing. This call
    // already triggers onInputChanged while the reply and the sticker are still set, so the
    // refresh further down is needed to show the final state.
    input_->clear();
    replyTo_.reset();
    mentions_.clear();
    heldSticker_.reset();
    refreshComposer();
    focusInput();
    if (sticker) {
        // With a sticker, the text goes through the same coroutine so that the two are sent one
        // after the other.
        spawn(deliver(*sticker, text, replyTo, mentionIds), QStringLiteral("sticker"));
    } else {
        spawn(state_.sendText(conversationId_, text, mentionIds,
                              replyTo ? std::optional(ReplyPreview::of(*replyTo)) : std::nullopt),
              QStringLiteral("send"));
    }
    if (list_)
        list_->setOffset(0);
}

// Sends the sticker and waits for it, then sends the text as a message of its own. The state
// pointer and the conversation id are copied first, so closing the screen does not stop the text
// from going out.
QCoro::Task<> ChatScreen::deliver(QString sticker, QString text, std::optional<Message> replyTo,
                                  QStringList mentionIds) {
    QPointer<ChatScreen> self(this);
    QPointer<SnackBarHost> host = SnackBarHost::of(this);
    AppState* state = &state_;
    const QString id = conversationId_;
    try {
        QCoro::Task<> sending = state->sendSticker(
            id, sticker, replyTo ? std::optional(ReplyPreview::of(*replyTo)) : std::nullopt);
        co_await std::move(sending);
    } catch (...) {
        qDebug().noquote() << QStringLiteral("sticker not sent: ") +
                                  exceptionTypeName(std::current_exception());
        if (host)
            host->showBar(L10n::current().chatStickerSendFailed());
        // Back for another try, unless another sticker is held by now.
        if (self && !self->heldSticker_) {
            self->heldSticker_ = sticker;
            self->refreshComposer();
        }
    }
    // Sent even if the sticker failed, since the field has already been cleared. The reply goes
    // with the sticker only, while the mentions go with the text.
    if (!text.isEmpty()) {
        QCoro::Task<> sending = state->sendText(id, text, mentionIds);
        co_await std::move(sending);
    }
}

} // namespace velmora
