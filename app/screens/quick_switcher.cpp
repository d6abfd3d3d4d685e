/*
 * Runs the quick switcher, a popup that finds conversations, people and messages by typed text and
 * returns the id of the conversation to open. Each edit filters the local conversations at once,
 * while a debounced search asks the server for people and messages. Both paths, like the arrow
 * keys and app state changes, end in `rebuild()`, which merges everything into the model, resizes
 * the list and places the dialog. Server answers are stored only while the dialog exists and its
 * text is still the one searched for. A choice sets `chosen_` and accepts the dialog, and
 * `showQuickSwitcher` reads it afterwards.
 */
#include "screens/quick_switcher.h"

#include "app_icons.h"
#include "app_state.h"
#include "app_theme.h"
#include "l10n.h"
#include "models.h"
#include "screens/avatar_pictures.h"
#include "screens/confirm_dialog.h"
#include "screens/screen_kit.h"
#include "spawn.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace velmora {

namespace {
// Used both for the delegate's size hint and for the list height computed in `rebuild()`; the two
// must agree or rows get cut off.
constexpr int kRowHeight = 48;
constexpr qreal kAvatar = 32;
} // namespace

QList<SwitcherResult> switcherResults(const QList<ConversationSummary>& conversations, const QString& text,
                                      const QList<User>& people, const QList<Message>& messages) {
    const QString q = text.trimmed().toLower();
    // Any title contains the empty text, so an empty field lists the first 8 conversations as they
    // come; a typed text allows up to 20 matches.
    const qsizetype limit = q.isEmpty() ? 8 : 20;
    QList<SwitcherResult> out;
    qsizetype taken = 0;
    for (const auto& c : conversations) {
        if (taken >= limit)
            break;
        if (c.title.toLower().contains(q)) {
            out.append(SwitcherResult{c, std::nullopt, std::nullopt});
            ++taken;
        }
    }
    // People and messages are not filtered here, because the server has already matched them. They
    // always follow the conversations, and the position in this list is the row number that
    // `choose()` receives.
    for (const auto& p : people)
        out.append(SwitcherResult{std::nullopt, std::nullopt, p});
    for (qsizetype i = 0; i < messages.size() && i < 10; ++i)
        out.append(SwitcherResult{std::nullopt, messages[i], std::nullopt});
    return out;
}

// ---- Model and rows --------------------------------------------------------------------------------------

int SwitcherModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(results_.size());
}

namespace {
const ConversationSummary* findConversation(const QList<ConversationSummary>& list, const QString& id) {
    // The result points into the given list, so it is good only until that list changes.
    for (const auto& c : list)
        if (c.id == id)
            return &c;
    return nullptr;
}
} // namespace

std::pair<QString, QString> SwitcherModel::texts(const SwitcherResult& r,
                                                 const QList<ConversationSummary>& conversations) {
    if (r.conversation)
        return {r.conversation->title, r.conversation->preview};
    if (r.person)
        return {r.person->displayName, r.person->jobTitle};
    // Relies on each result holding exactly one of the three, as `switcherResults` builds them; an
    // empty result would be dereferenced here.
    const Message& m = *r.message;
    const QString subtitle = m.kind == u"file" ? (m.file ? m.file->name : QString()) : m.body;
    // A message may belong to a conversation that isn't in the local list; then the sender's name
    // alone is the title.
    if (const auto* c = findConversation(conversations, m.conversationId))
        return {L10n::current().switcherRoomAndSender(c->title, m.senderName), subtitle};
    return {m.senderName, subtitle};
}

QVariant SwitcherModel::data(const QModelIndex& index, int role) const {
    if (index.row() < 0 || index.row() >= results_.size())
        return {};
    const auto& r = results_[index.row()];
    // The delegate paints from `results()` directly, so the accessible roles are there to give
    // screen readers the same two texts.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return texts(r, conversations).first;
    if (role == Qt::AccessibleDescriptionRole)
        return texts(r, conversations).second;
    return {};
}

void SwitcherModel::setResults(QList<SwitcherResult> results, int selected) {
    // The selection changes within the same reset as the rows, so the view never sees new rows
    // with the old highlight.
    beginResetModel();
    results_ = std::move(results);
    selected_ = selected;
    endResetModel();
}

// Paints a row as avatar, title, subtitle and, for people and messages, a label at the right edge.
// It reads the result and the highlighted row from the model itself, because the view's own
// selection is switched off.
class SwitcherDelegate : public QStyledItemDelegate {
public:
    SwitcherDelegate(SwitcherModel* model, AvatarPictures* avatars, QWidget* parent)
        : QStyledItemDelegate(parent)
        , model_(model)
        , avatars_(avatars)
        , view_(parent) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {200, kRowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto& results = model_->results();
        if (index.row() >= results.size())
            return;
        const SwitcherResult& r = results[index.row()];
        const AppTheme& theme = themeOf(view_);
        const qreal scale = textScaleOf(view_);
        // The inset leaves a gap between the highlight and the neighbouring rows.
        const QRectF row = QRectF(option.rect).adjusted(6, 1, -6, -1);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (index.row() == model_->selected()) {
            painter->setPen(Qt::NoPen);
            // A theme may leave `secondaryContainer` unset; an invalid colour would not give a
            // usable highlight.
            painter->setBrush(theme.scheme.secondaryContainer.isValid() ? theme.scheme.secondaryContainer
                                                                        : theme.scheme.secondary);
            painter->drawRoundedRect(row, 8, 8);
        }
        const QPointF avatarAt(row.left() + 10, row.center().y() - kAvatar / 2);
        QString kind;
        if (r.conversation) {
            avatars_->paintRoom(*painter, avatarAt, kAvatar, *r.conversation, theme);
        } else if (r.person) {
            avatars_->paintPerson(*painter, avatarAt, kAvatar, r.person->id, r.person->displayName,
                                  r.person->avatarVersion, theme);
            kind = L10n::current().switcherKindMember();
        } else {
            // A message shows its room's picture when the room is known locally, otherwise one
            // made from the sender's name.
            if (const auto* c = findConversation(model_->conversations, r.message->conversationId))
                avatars_->paintRoom(*painter, avatarAt, kAvatar, *c, theme);
            else
                avatars_->paintName(*painter, avatarAt, kAvatar, r.message->senderName);
            kind = L10n::current().switcherKindMessage();
        }
        const auto [title, subtitle] = SwitcherModel::texts(r, model_->conversations);
        const QFont titleFont = theme.font(TextRole::bodyLarge, scale);
        const QFont subFont = theme.font(TextRole::bodySmall, scale);
        const QFont kindFont = theme.font(TextRole::labelSmall, scale);
        // The right edge moves in as space is taken: a label 40 wide moves it by 50, gap included,
        // and the title and subtitle are shortened to what remains.
        qreal right = row.right() - 10;
        if (!kind.isEmpty()) {
            const qreal w = QFontMetricsF(kindFont).horizontalAdvance(kind);
            painter->setFont(kindFont);
            painter->setPen(theme.scheme.onSurfaceVariant);
            painter->drawText(QRectF(right - w, row.top(), w, row.height()),
                              Qt::AlignVCenter | Qt::AlignRight, kind);
            right -= w + 10;
        }
        const qreal left = avatarAt.x() + kAvatar + 12;
        // In a very narrow row the label could reach past the left edge; the width must not turn
        // negative.
        const qreal width = std::max<qreal>(0, right - left);
        const qreal titleH = QFontMetricsF(titleFont).height();
        const qreal subH = subtitle.isEmpty() ? 0 : QFontMetricsF(subFont).height();
        // Title and subtitle are centred as one block: heights of 20 and 16 start 18 above the
        // middle. Without a subtitle the title is centred alone.
        const qreal top = row.center().y() - (titleH + subH) / 2;
        painter->setFont(titleFont);
        painter->setPen(theme.scheme.onSurface);
        painter->drawText(QRectF(left, top, width, titleH),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          QFontMetricsF(titleFont).elidedText(title, Qt::ElideRight, width));
        if (!subtitle.isEmpty()) {
            painter->setFont(subFont);
            painter->setPen(theme.scheme.onSurfaceVariant);
            // A message body may have several lines; they are joined before shortening so that the
            // row keeps to one line.
            const QString oneLine = QString(subtitle).replace(QLatin1Char('\n'), QLatin1Char(' '));
            painter->drawText(QRectF(left, top + titleH, width, subH),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              QFontMetricsF(subFont).elidedText(oneLine, Qt::ElideRight, width));
        }
        painter->restore();
    }

private:
    // None of these is owned. The dialog passes itself as `view_`, for theme and text scale, and
    // is the parent of the model, the avatars and this delegate.
    SwitcherModel* model_;
    AvatarPictures* avatars_;
    QWidget* view_;
};

// ---- Dialog ----------------------------------------------------------------------------------------------

QuickSwitcher::QuickSwitcher(AppState& state, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , state_(state)
    , peopleSearch_(state.api, kPeopleLimit)
    , input_(new QLineEdit(this))
    , debounce_(Debounce::kSwitcher, [this](const QString& q) { searchServer(q); })
    , errorLine_(new QLabel(this))
    , noResults_(new QLabel(this))
    , list_(new QListView(this))
    , model_(new SwitcherModel(this))
    , avatars_(new AvatarPictures(state, this)) {
    setObjectName(QStringLiteral("quickSwitcher"));
    const auto& t = L10n::current();
    setAccessibleName(t.switcherHint());
    const AppTheme& theme = themeOf(parent);
    setStyleSheet(
        QStringLiteral("#quickSwitcher { background: %1; border: 1px solid %2; border-radius: 12px; }")
            .arg(theme.scheme.surfaceContainerLow.name(), theme.borderColor.name()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    input_->setObjectName(QStringLiteral("switcherField"));
    input_->setPlaceholderText(t.switcherHint());
    input_->setAccessibleName(t.switcherHint());
    input_->addAction(iconOf(icons::search, theme.scheme.onSurfaceVariant, 18), QLineEdit::LeadingPosition);
    // Focus stays in the field, so the arrow keys and Enter are caught here and applied to the
    // list.
    input_->installEventFilter(this);
    layout->addWidget(input_);
    errorLine_->setObjectName(QStringLiteral("error"));
    // Plain text keeps markup in an error message from being interpreted.
    errorLine_->setTextFormat(Qt::PlainText);
    errorLine_->setWordWrap(true);
    errorLine_->setStyleSheet(QStringLiteral("color: %1;").arg(theme.scheme.error.name()));
    errorLine_->hide();
    layout->addWidget(errorLine_);
    list_->setObjectName(QStringLiteral("switcherResults"));
    list_->setAccessibleName(t.switcherHint());
    list_->setModel(model_);
    // The rows take their colours from the dialog: the list's own background is transparent.
    list_->setItemDelegate(new SwitcherDelegate(model_, avatars_, this));
    list_->setUniformItemSizes(true);
    // The highlight comes from the model's `selected()`. With no focus of its own, the list can't
    // take the keyboard from the field when clicked.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) { choose(index.row()); });
    // Pictures may arrive after the rows were painted; a repaint is enough, since the rows
    // themselves stay the same.
    connect(avatars_, &AvatarPictures::changed, list_->viewport(), qOverload<>(&QWidget::update));
    layout->addWidget(list_, 1);
    noResults_->setObjectName(QStringLiteral("noResults"));
    noResults_->setTextFormat(Qt::PlainText);
    noResults_->setText(t.switcherNoResults());
    noResults_->setAlignment(Qt::AlignCenter);
    noResults_->setMinimumHeight(60);
    layout->addWidget(noResults_);
    connect(input_, &QLineEdit::textChanged, this, &QuickSwitcher::onChanged);
    connect(&state_, &AppState::changed, this, &QuickSwitcher::rebuild);
    // The field hasn't changed yet, so no signal has filled the list; this shows the first
    // conversations straight away.
    rebuild();
    input_->setFocus();
}

QuickSwitcher::~QuickSwitcher() {
    // The pending callback captures `this` and must not run once the dialog is gone. Requests
    // already sent are covered by the `QPointer` checks in the loaders.
    debounce_.cancel();
}

QString QuickSwitcher::query() const {
    return input_->text().trimmed();
}

void QuickSwitcher::onChanged() {
    // The old position means nothing in a new result list, so the highlight returns to the first
    // row. Conversations are refiltered at once; people and messages from the previous text stay
    // until new answers arrive.
    selected_ = 0;
    rebuild();
    debounce_.cancel();
    if (!query().isEmpty()) {
        debounce_.changed(input_->text());
    } else {
        // An empty field asks the server nothing, so the earlier answers are dropped here. One
        // still under way can't bring them back, as its text no longer matches the field.
        people_.clear();
        messages_.clear();
        rebuild();
    }
}

void QuickSwitcher::rebuild() {
    // Must come before `setResults`: titles and room pictures of message rows are looked up in
    // this list.
    model_->conversations = state_.conversations;
    auto results = switcherResults(state_.conversations, input_->text(), people_, messages_);
    const bool empty = results.isEmpty();
    model_->setResults(std::move(results), selected_);
    list_->setVisible(!empty);
    noResults_->setVisible(empty);
    errorLine_->setText(error_.value_or(QString()));
    errorLine_->setVisible(error_.has_value());
    // The list takes only the height it needs, up to what the dialog allows.
    const int rows = model_->rowCount();
    // The terms mirror the layout's margins of 12 and spacing of 8 set in the constructor and must
    // change with them; the error line counts only while there is an error.
    const int fixed =
        12 + input_->sizeHint().height() + 8 + (error_ ? errorLine_->sizeHint().height() + 8 : 0) + 12;
    // Three rows take 3 * 48 + 4 = 148. Beyond the space left under `kMaxHeight`, the list
    // scrolls.
    list_->setFixedHeight(std::min(rows * kRowHeight + 4, std::max(0, kMaxHeight - fixed)));
    // An app state change can shorten the results and leave `selected_` past the end; then nothing
    // is highlighted or scrolled to.
    if (model_->selected() >= 0 && model_->selected() < rows)
        list_->scrollTo(model_->index(model_->selected()));
    place();
}

void QuickSwitcher::place() {
    QWidget* win = parentWidget() ? parentWidget()->window() : nullptr;
    // Leaves 16 on either side of the window, though the dialog never gets narrower than 200.
    const int width = win ? std::min(kMaxWidth, win->width() - 32) : kMaxWidth;
    setFixedWidth(std::max(200, width));
    adjustSize();
    if (height() > kMaxHeight)
        setFixedHeight(kMaxHeight);
    else {
        // Lifts a fixed height that an earlier call may have set; otherwise the dialog could not
        // shrink when fewer results come.
        setMinimumHeight(0);
        setMaximumHeight(kMaxHeight);
    }
    if (!win)
        return;
    // Its centre 60 % of the way from the window's centre to its top edge.
    const QPoint origin = win->mapToGlobal(QPoint(0, 0));
    const int centreY = int(win->height() / 2.0 * 0.4);
    // In a window 1000 high the centre lies at 200: a dialog 300 high starts at 50, while one 500
    // high would start at -50 and is held at 8.
    const int y = std::max(8, centreY - height() / 2);
    move(origin + QPoint((win->width() - this->width()) / 2, y));
}

void QuickSwitcher::searchServer(const QString& q) {
    // The two searches run independently and either may finish first; each one updates only its
    // own part of the results.
    QPointer<QuickSwitcher> self(this);
    spawn(loadPeople(self, &state_, q), QStringLiteral("switcher people"));
    spawn(loadMessages(self, &state_, q), QStringLiteral("switcher messages"));
}

QCoro::Task<> QuickSwitcher::loadPeople(QPointer<QuickSwitcher> self, AppState* state, QString q) {
    QSet<QString> me;
    if (state->me())
        me.insert(state->me()->id);
    // The dialog may be closed and deleted during this wait, which is why the function works
    // through `self` and tests it before touching any member again. `state` is a plain pointer and
    // has to outlive the request.
    const std::optional<PeopleSearch::Answer> answer = co_await self->peopleSearch_.find(q, me);
    // An answer (a failure empties the people) counts only while it belongs to the current text.
    if (!self || !answer || self->query() != q)
        co_return;
    self->people_ = answer->people;
    self->rebuild();
}

QCoro::Task<> QuickSwitcher::loadMessages(QPointer<QuickSwitcher> self, AppState* state, QString q) {
    QList<Message> found;
    try {
        found = co_await state->api.searchAllMessages(q);
    } catch (...) {
        // The failure of an outdated search must not wipe the messages found for the current text.
        if (self && self->query() == q) {
            self->messages_.clear();
            self->rebuild();
        }
        co_return;
    }
    if (!self || self->query() != q)
        co_return;
    self->messages_ = found;
    self->rebuild();
}

void QuickSwitcher::choose(int index) {
    const auto& results = model_->results();
    if (results.isEmpty())
        return;
    // Copied, since a rebuild during the calls below would replace the list it comes from. The
    // clamp turns -1 into the first row and a position past the end into the last.
    const SwitcherResult r = results[std::clamp<qsizetype>(index, 0, results.size() - 1)];
    if (r.conversation) {
        finishWith(r.conversation->id);
    } else if (r.message) {
        // The jump is requested before the dialog finishes, so it is already in place when the
        // caller receives the conversation id.
        state_.requestJump(r.message->conversationId, r.message->seq);
        finishWith(r.message->conversationId);
    } else if (r.person) {
        // A person has no conversation id at hand, so the dialog stays open until `openDirect`
        // delivers one.
        spawn(openPerson(QPointer<QuickSwitcher>(this), &state_, r.person->id),
              QStringLiteral("switcher person"));
    }
}

QCoro::Task<> QuickSwitcher::openPerson(QPointer<QuickSwitcher> self, AppState* state, QString userId) {
    try {
        const ConversationSummary c = co_await state->openDirect(userId);
        if (self)
            self->finishWith(c.id);
    } catch (...) {
        if (self) {
            // On failure the dialog stays open with the message above the list, and the user can
            // choose again.
            self->error_ = errorText(std::current_exception(), L10n::current().homeStartChatFailed());
            self->rebuild();
        }
    }
}

void QuickSwitcher::finishWith(const QString& conversationId) {
    // Set before `accept()`, because the waiting `showQuickSwitcher` reads it once the dialog has
    // finished.
    chosen_ = conversationId;
    accept();
}

bool QuickSwitcher::eventFilter(QObject* watched, QEvent* event) {
    if (watched != input_)
        return QDialog::eventFilter(watched, event);
    if (event->type() == QEvent::InputMethod) {
        // A non-empty preedit string means an input method is still composing. Enter then belongs
        // to it, to confirm the text, and must not choose a row.
        composing_ = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
        return false;
    }
    if (event->type() == QEvent::FocusOut) {
        // Leaving the field ends the composition, so a stale flag can't block Enter later.
        composing_ = false;
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const int count = int(model_->results().size());
    switch (key->key()) {
    case Qt::Key_Down:
        if (count == 0)
            return false;
        // Wraps from the last row to the first; of 5 rows, 4 leads to 0.
        selected_ = (selected_ + 1) % count;
        rebuild();
        return true;
    case Qt::Key_Up:
        if (count == 0)
            return false;
        // Adding `count` first keeps the remainder from being negative: of 5 rows, 0 leads to 4.
        selected_ = (selected_ + count - 1) % count;
        rebuild();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (composing_ || count == 0)
            return false;
        // Returning true keeps Enter from the field and the dialog's own key handling.
        choose(selected_);
        return true;
    default:
        return false;
    }
}

QCoro::Task<std::optional<QString>> showQuickSwitcher(QWidget* parent, AppState& state) {
    QPointer<QuickSwitcher> dialog = new QuickSwitcher(state, parent ? parent->window() : nullptr);
    // Placed before it is shown, so that it doesn't appear elsewhere first and then move.
    dialog->place();
    co_await showDialog(dialog, OutsideClick::dismisses);
    std::optional<QString> chosen;
    // If the parent window was destroyed meanwhile, the dialog went with it and the result is
    // none.
    if (dialog) {
        chosen = dialog->chosen();
        dialog->deleteLater();
    }
    co_return chosen;
}

} // namespace velmora
