// The poll creation dialog and the call that creates the poll from its draft.

#include "app_icons.h"
#include "app_state.h"
#include "app_theme.h"
#include "json_kit.h"
#include "l10n.h"
#include "screens/confirm_dialog.h"
#include "screens/key_input.h"
#include "screens/keyboard_focus.h"
#include "screens/poll_screens.h"
#include "screens/screen_kit.h"
#include "screens/snack_bar_host.h"
#include "spawn.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {

namespace {

// The remove button's mark: a 12-pixel minus in a thin 18-pixel circle, drawn together at 18 pixels.
const AppIconData kCircledMinus{{QStringLiteral("M2.500 12a9.500 9.500 0 1 0 19 0a9.500 9.500 0 1 0 -19 0"),
                                 QStringLiteral("M7.330 12h9.340")},
                                {}};

// The add button's mark: a 12-pixel plus in an 18-pixel circle of the primary colour at 12 %.
QIcon circledPlus(const QColor& primary, qreal ratio) {
    // The pixmap has 18 × ratio device pixels a side, 36 at a ratio of 2, yet the painting below
    // stays in 18-pixel coordinates because the ratio is set on the pixmap.
    QPixmap pixmap(QSize(18, 18) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined, so it is cleared before the half-transparent circle is
    // blended onto it.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QColor tint = primary;
    tint.setAlphaF(0.12);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawEllipse(QRectF(0, 0, 18, 18));
    paintIcon(p, icons::plus, QRectF(0, 0, 18, 18), 12, primary);
    return QIcon(pixmap);
}

// A date row: shows its day (or the hint, muted) in a field's box; a press opens the date picker.
class DayField : public QAbstractButton {
public:
    DayField(const QString& name, QWidget* parent)
        : QAbstractButton(parent) {
        setObjectName(name);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    // The text holds either the day or the hint, so shown_ is kept beside it to tell paintEvent
    // which colour applies.
    void set(const std::optional<QString>& shown, const QString& hint) {
        shown_ = shown;
        setText(shown.value_or(hint));
        setAccessibleName(hint);
        update();
    }
    // The 24 added pixels leave 12 above and 12 below one line of text. The width is only a start,
    // as the row stretches the field.
    QSize sizeHint() const override {
        return {200, QFontMetrics(themeFont(this, TextRole::bodyLarge)).height() + 24};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme& c = themeOf(this).scheme;
        // The focus outline is stroked centred on the box's edge. The half-pixel inset keeps 1.25
        // of its 1.5 pixels inside the widget.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(hasFocus() ? QPen(c.primary, 1.5) : Qt::NoPen);
        p.setBrush(c.surfaceContainerHigh);
        p.drawRoundedRect(box, 12, 12);
        p.setFont(themeFont(this, TextRole::bodyLarge));
        p.setPen(shown_ ? c.onSurface : c.onSurfaceVariant);
        p.drawText(rect().adjusted(16, 0, -16, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   text());
    }

private:
    std::optional<QString> shown_;
};

// One of the two type tabs: bold and underlined in the primary colour when selected. As a pair of choices,
// Tab stops at the selected one and the arrows select the other.
class TypeTab : public QAbstractButton {
public:
    TypeTab(const QString& name, QWidget* parent)
        : QAbstractButton(parent) {
        setObjectName(name);
        setCursor(Qt::PointingHandCursor);
        setCheckable(true);
        // Exclusive among siblings, so both tabs need the same parent. Checking one unchecks the
        // other, and both then emit toggled.
        setAutoExclusive(true);
    }
    QSize sizeHint() const override { return {120, 36}; }
    // Set by the dialog once both tabs exist. While it is null, the arrows fall through to the
    // base class.
    TypeTab* other = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (other && event->modifiers() == Qt::NoModifier) {
                // The click checks the other tab, which switches the rows through its toggled
                // signal. Focus then follows the choice, since refresh() leaves only the selected
                // tab as a Tab stop.
                other->click();
                other->setFocus(Qt::TabFocusReason);
                return;
            }
            break;
        default:
            break;
        }
        QAbstractButton::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const ColorScheme& c = themeOf(this).scheme;
        QFont f = themeFont(this, TextRole::labelLarge);
        f.setWeight(isChecked() ? QFont::Bold : QFont::Normal);
        p.setFont(f);
        p.setPen(isChecked() ? c.primary : c.onSurfaceVariant);
        p.drawText(rect(), Qt::AlignCenter, text());
        if (isChecked())
            p.fillRect(QRect(0, height() - 2, width(), 2), c.primary);
    }
};

// A text row's field: Enter reports itself instead of finishing the dialog.
class OptionField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    std::function<void()> onEnter;

protected:
    // Enter is swallowed even without a handler. Passed on, it would reach QDialog, which presses
    // its default button.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (onEnter)
                onEnter();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

} // namespace

// Builds the fixed widgets from top to bottom and leaves the option rows to rebuildRows(). From
// then on each change of the form ends in refresh(), which brings the widgets in line with the
// stored state.
CreatePollDialog::CreatePollDialog(QString creatorName, QWidget* parent)
    : QDialog(parent) {
    const AppLocalizations& l = L10n::current();
    setObjectName(QStringLiteral("createPoll"));
    setWindowTitle(l.pollCreateTitle());
    setAccessibleName(l.pollCreateTitle());
    setMaximumSize(400, 680);
    resize(400, 600);
    auto* outer = new QVBoxLayout(this);

    auto* header = new QHBoxLayout;
    // Offsets the close button on the other side, so that the centred heading sits near the middle
    // of the dialog.
    header->addSpacing(32);
    auto* heading = plainLabel(l.pollCreateTitle(), this);
    QFont bold = themeFont(this, TextRole::titleMedium);
    bold.setWeight(QFont::Bold);
    heading->setFont(bold);
    heading->setAlignment(Qt::AlignCenter);
    header->addWidget(heading, 1);
    // Its own header instead of the platform's title bar: the heading moves it.
    useOwnTitleBar(this, heading);
    close_ = new IconButton(
        l.close(), icons::close, 18, [this] { reject(); }, this);
    auto* close = close_;
    close->setObjectName(QStringLiteral("close"));
    header->addWidget(close);
    outer->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A scrolling frame is no control: Tab goes to the controls inside it.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    // An empty name adds no label at all, so no blank line stands above the question.
    if (!creatorName.isEmpty()) {
        QLabel* creator = smallText(body, QStringLiteral("creator"));
        creator->setText(creatorName);
        column->addWidget(creator);
    }
    title_ = new QLineEdit(body);
    title_->setObjectName(QStringLiteral("title"));
    title_->setFrame(false);
    title_->setPlaceholderText(l.pollTitleHint());
    title_->setAccessibleName(l.pollTitleHint());
    title_->setMaxLength(100);
    title_->setFont(themeFont(this, TextRole::titleMedium));
    connect(title_, &QLineEdit::textChanged, this, [this] { refresh(); });
    // Enter in the question goes on to the first option.
    onEnter(title_, [this] {
        // Looked up at the key press, because the date rows are replaced by each rebuild and a
        // pointer kept from here would go stale.
        if (QWidget* first = firstOption())
            first->setFocus(Qt::TabFocusReason);
    });
    column->addWidget(title_);
    auto* divider = new QFrame(body);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("QFrame { background: %1; border: none; }")
                               .arg(themeOf(this).scheme.outlineVariant.name()));
    column->addWidget(divider);

    auto* tabs = new QHBoxLayout;
    textTab_ = new TypeTab(QStringLiteral("textTab"), body);
    textTab_->setText(l.pollTypeText());
    // Checked before the toggled handlers are connected, so the starting choice does not run
    // setDate().
    textTab_->setChecked(true);
    dateTab_ = new TypeTab(QStringLiteral("dateTab"), body);
    dateTab_->setText(l.pollTypeDate());
    // The members are plain QAbstractButton pointers because TypeTab is local to this source. The
    // casts hold since both were created as TypeTab just above.
    static_cast<TypeTab*>(textTab_)->other = static_cast<TypeTab*>(dateTab_);
    static_cast<TypeTab*>(dateTab_)->other = static_cast<TypeTab*>(textTab_);
    // A switch makes both tabs emit toggled, one with false and one with true. Only the tab being
    // checked acts, so the rows are rebuilt once.
    connect(textTab_, &QAbstractButton::toggled, this, [this](bool on) {
        if (on)
            setDate(false);
    });
    connect(dateTab_, &QAbstractButton::toggled, this, [this](bool on) {
        if (on)
            setDate(true);
    });
    tabs->addWidget(textTab_, 1);
    tabs->addWidget(dateTab_, 1);
    column->addLayout(tabs);

    // Holds one widget per option and nothing else. rebuildRows() and orderTabs() rely on that
    // when they take item i as row i.
    rowsBox_ = new QVBoxLayout;
    column->addLayout(rowsBox_);
    duplicate_ = plainLabel(l.pollDuplicateOption(), body);
    duplicate_->setObjectName(QStringLiteral("duplicate"));
    duplicate_->setFont(themeFont(this, TextRole::bodySmall));
    tint(duplicate_, themeOf(this).scheme.error);
    column->addWidget(duplicate_);

    add_ = new QPushButton(l.pollAddOption(), body);
    add_->setObjectName(QStringLiteral("addOption"));
    add_->setFlat(true);
    // Drawn at twice the size or more: a ratio of 1 still gives a 36-pixel pixmap, a ratio of 3
    // one of 54.
    add_->setIcon(circledPlus(themeOf(this).scheme.primary, std::max(2.0, devicePixelRatioF())));
    add_->setIconSize(QSize(18, 18));
    connect(add_, &QPushButton::clicked, this, [this] { addRow(); });
    column->addWidget(add_, 0, Qt::AlignLeft);

    // Each call also appends its box to the column, so the order of the calls is the order on
    // screen.
    auto check = [&](const QString& name, const QString& label) {
        auto* box = new QCheckBox(label, body);
        box->setObjectName(name);
        column->addWidget(box);
        return box;
    };
    anonymous_ = check(QStringLiteral("anonymous"), l.pollAnonymous());
    multiple_ = check(QStringLiteral("multiple"), l.pollMultiple());
    allowAdd_ = check(QStringLiteral("allowAdd"), l.pollAllowAdd());
    autoClose_ = check(QStringLiteral("autoClose"), l.pollAutoClose());
    for (QCheckBox* box : {anonymous_, multiple_, allowAdd_})
        connect(box, &QCheckBox::toggled, this, [this] { refresh(); });
    // Toggled, not clicked: a screen reader's toggle ticks the box without a click. The form's own
    // refresh sets the box to the closing time it already has, which changes nothing here.
    connect(autoClose_, &QCheckBox::toggled, this, [this](bool on) {
        if (on != closesAt_.has_value())
            toggleAutoClose(on);
    });
    closesAtButton_ = new QPushButton(body);
    closesAtButton_->setObjectName(QStringLiteral("closesAt"));
    closesAtButton_->setFlat(true);
    connect(closesAtButton_, &QPushButton::clicked, this,
            [this] { spawn(pickClose(), QStringLiteral("poll close time")); });
    auto* indented = new QHBoxLayout;
    indented->addSpacing(24);
    indented->addWidget(closesAtButton_, 0, Qt::AlignLeft);
    column->addLayout(indented);
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    create_ = filledButton(this, QStringLiteral("create"));
    create_->setText(l.pollCreateTitle());
    create_->setMinimumHeight(44);
    connect(create_, &QPushButton::clicked, this, [this] { finish(); });
    outer->addWidget(create_);

    // Both types start with two empty options. After this the two lists grow and shrink
    // independently, each only while its type is shown.
    for (int i = 0; i < 2; ++i) {
        auto* field = new OptionField(body);
        optionFields_.append(field);
        days_.append(std::nullopt);
    }
    // Has to follow the creation of every widget: it runs orderTabs() and refresh(), which use the
    // buttons and boxes through pointers that have no initial value.
    rebuildRows();
    title_->setFocus(Qt::OtherFocusReason);
}

CreatePollDialog::~CreatePollDialog() = default;

// Takes a snapshot of the widgets and the stored state. The texts and the days are both copied
// whichever type is shown, and isDate tells which of them counts. refresh() and finish() both
// judge this same snapshot.
PollForm CreatePollDialog::form() const {
    PollForm f;
    f.title = title_->text();
    f.isDate = isDate_;
    for (const QLineEdit* field : optionFields_)
        f.texts << field->text();
    f.days = days_;
    f.anonymous = anonymous_->isChecked();
    f.multiple = multiple_->isChecked();
    f.allowAdd = allowAdd_->isChecked();
    f.closesAt = closesAt_;
    return f;
}

// Wraps an existing field in a new row for rebuildRows(). The row has no parent here and gets one
// when it is added to rowsBox_.
QWidget* CreatePollDialog::makeTextRow(QLineEdit* field) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    // Names and hints count from 1 and are renewed on each rebuild: when the first of three
    // options is removed, the former option2 becomes option1.
    const qsizetype i = optionFields_.indexOf(field);
    // The button looks up the field's position when pressed. A field no longer in the list gives
    // -1, which removeRow() turns away.
    auto* remove = new IconButton(
        L10n::current().pollRemoveOption(), kCircledMinus, 18,
        [this, field] { removeRow(optionFields_.indexOf(field)); }, row, 24);
    remove->setObjectName(QStringLiteral("remove"));
    // The last remaining option cannot be removed. removeRow() keeps the same limit.
    remove->setEnabled(optionFields_.size() > 1);
    line->addWidget(remove);
    field->setParent(row);
    field->setObjectName(QStringLiteral("option%1").arg(i + 1));
    field->setPlaceholderText(L10n::current().pollOptionHint(int(i + 1)));
    field->setAccessibleName(field->placeholderText());
    field->setMaxLength(50);
    // rebuildRows() hid the field explicitly, and a child hidden that way stays hidden when its
    // parent appears.
    field->show();
    // Valid because optionFields_ is only ever filled with OptionField objects, in the constructor
    // and in addRow().
    auto* optionField = static_cast<OptionField*>(field);
    optionField->onEnter = [this, field] {
        // Only the last row adds one, and only below the limit.
        if (optionFields_.indexOf(field) == optionFields_.size() - 1 &&
            optionFields_.size() < kPollMaxOptions)
            addRow();
    };
    // The field keeps its connections from one rebuild to the next. Without this, three rebuilds
    // would make each typed character run refresh() three times.
    disconnect(field, &QLineEdit::textChanged, this, nullptr);
    connect(field, &QLineEdit::textChanged, this, [this] { refresh(); });
    line->addWidget(field, 1);
    return row;
}

// Replaces all rows with new ones for the current type, after a type switch, an added or removed
// option or a picked day. Date rows are made afresh from days_, while text rows are new frames
// around the same fields. The fields must leave the old rows first, or they would be deleted
// together with them.
void CreatePollDialog::rebuildRows() {
    // The text fields outlive their rows: they move to the new row (typed texts survive a type switch).
    for (QLineEdit* field : optionFields_) {
        field->hide();
        // While dates are shown, the dialog itself owns the fields and they stay hidden with their
        // texts.
        field->setParent(this);
    }
    // Later: the press that asked for this may come from a button of an old row.
    while (QLayoutItem* item = rowsBox_->takeAt(0)) {
        // Deletion waits for the event loop, so the old row is hidden now to keep it from showing
        // beside the new ones.
        item->widget()->hide();
        item->widget()->deleteLater();
        // takeAt() hands the layout item to the caller. Deleting the item does not delete its
        // widget, which is why the row is dealt with separately.
        delete item;
    }
    const AppLocalizations& l = L10n::current();
    if (isDate_) {
        for (qsizetype i = 0; i < days_.size(); ++i) {
            auto* row = new QWidget;
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            // Capturing the index is enough here, since each change to the length of days_
            // rebuilds the rows with new indexes.
            auto* remove = new IconButton(
                l.pollRemoveOption(), kCircledMinus, 18, [this, i] { removeRow(i); }, row, 24);
            remove->setObjectName(QStringLiteral("remove"));
            remove->setEnabled(days_.size() > 1);
            line->addWidget(remove);
            auto* day = new DayField(QStringLiteral("day%1").arg(i + 1), row);
            // A picked day goes through its "YYYY-MM-DD" form to the display text. An unset one
            // passes none, so the field shows its hint.
            day->set(days_[i] ? std::optional<QString>(pollDateText(pollDay(*days_[i]))) : std::nullopt,
                     l.pollDateHint(int(i + 1)));
            connect(day, &QAbstractButton::clicked, this,
                    [this, i] { spawn(pickOptionDay(i), QStringLiteral("poll day")); });
            line->addWidget(day, 1);
            rowsBox_->addWidget(row);
        }
    } else {
        for (QLineEdit* field : optionFields_)
            rowsBox_->addWidget(makeTextRow(field));
    }
    // New rows join the end of the focus chain, so the Tab order is laid again after each rebuild.
    orderTabs();
    refresh();
}

// The day fields are not kept in a member, so the first is found by name. The search starts from
// the row in the layout, which leaves out old rows still waiting for deletion. Null when there is
// no row.
QWidget* CreatePollDialog::firstOption() const {
    if (!isDate_)
        return optionFields_.value(0);
    QLayoutItem* row = rowsBox_->itemAt(0);
    return row && row->widget() ? row->widget()->findChild<QAbstractButton*>(QStringLiteral("day1"))
                                : nullptr;
}

void CreatePollDialog::orderTabs() {
    // As the dialog reads, top to bottom: the question, the type, each option's row (its remove button,
    // then its field), the add button, the switches, the closing time, Create, and last the header's close
    // button.
    QList<QWidget*> order{title_, textTab_, dateTab_};
    for (int i = 0; i < rowsBox_->count(); ++i) {
        QWidget* row = rowsBox_->itemAt(i)->widget();
        if (!row)
            continue;
        // Each row's button has the same name, so the search is limited to the row.
        if (auto* remove = row->findChild<QAbstractButton*>(QStringLiteral("remove")))
            order << remove;
        if (isDate_) {
            if (auto* day = row->findChild<QAbstractButton*>(QStringLiteral("day%1").arg(i + 1)))
                order << day;
        } else if (i < optionFields_.size()) {
            order << optionFields_[i];
        }
    }
    order << add_ << anonymous_ << multiple_ << allowAdd_ << autoClose_ << closesAtButton_ << create_
          << close_;
    // Each call puts the second widget right after the first, so the pairs must be linked from
    // front to back. Two text options give 15 widgets (3 + 4 + 8) and 14 calls.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

// Sets the tabs, the limits, the duplicate notice, the closing time and the create button from the
// current state. It changes none of that state itself, so it can be called after any change.
void CreatePollDialog::refresh() {
    const PollForm f = form();
    // Read once, so that the closing time's colour and the create button are judged at the same
    // moment.
    const QDateTime now = Clock::current().now();
    textTab_->setChecked(!isDate_);
    dateTab_->setChecked(isDate_);
    // Click focus takes the unselected tab out of the Tab order but still lets a press focus it.
    textTab_->setFocusPolicy(isDate_ ? Qt::ClickFocus : Qt::StrongFocus);
    dateTab_->setFocusPolicy(isDate_ ? Qt::StrongFocus : Qt::ClickFocus);
    duplicate_->setVisible(f.hasDuplicate());
    const qsizetype rows = isDate_ ? days_.size() : optionFields_.size();
    // Counts the rows of the type shown. addRow() checks the same limit again, because Enter in a
    // field gets there without this button.
    add_->setEnabled(rows < kPollMaxOptions);
    autoClose_->setChecked(closesAt_.has_value());
    closesAtButton_->setVisible(closesAt_.has_value());
    if (closesAt_) {
        closesAtButton_->setText(L10n::current().pollClosesAt(pollWhen(*closesAt_)));
        // A button draws its text in the button-text colour: red once the time has passed.
        const QColor colour =
            f.closingPassed(now) ? themeOf(this).scheme.error : themeOf(this).scheme.primary;
        tint(closesAtButton_, colour);
        // The palette is a copy, so it has to be set again after the change. The colours of the
        // disabled state are left as they were.
        QPalette pal = closesAtButton_->palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            pal.setColor(group, QPalette::ButtonText, colour);
        closesAtButton_->setPalette(pal);
    }
    create_->setEnabled(f.ready(now));
}

// Only the flag changes: the typed texts and the picked days are both kept, so switching back
// shows them again.
void CreatePollDialog::setDate(bool isDate) {
    if (isDate_ == isDate)
        return;
    isDate_ = isDate;
    rebuildRows();
}

// Appends an empty option to the list of the type shown, and does nothing at the limit.
void CreatePollDialog::addRow() {
    if (isDate_) {
        if (days_.size() >= kPollMaxOptions)
            return;
        days_.append(std::nullopt);
        rebuildRows();
        return;
    }
    if (optionFields_.size() >= kPollMaxOptions)
        return;
    // Owned by the dialog until the rebuild puts it into a row.
    auto* field = new OptionField(this);
    optionFields_.append(field);
    rebuildRows();
    // Must come after the rebuild, which hides and moves the fields, and a hidden field cannot
    // hold the focus.
    field->setFocus(Qt::OtherFocusReason);
}

// Ignores an index outside the list and keeps at least one option. With the texts A, B and C,
// index 1 drops B and C moves up to become option2.
void CreatePollDialog::removeRow(qsizetype i) {
    if (isDate_) {
        if (days_.size() <= 1 || i < 0 || i >= days_.size())
            return;
        days_.removeAt(i);
    } else {
        if (optionFields_.size() <= 1 || i < 0 || i >= optionFields_.size())
            return;
        // Taken off the list before the rebuild, so that the field is not moved into a new row and
        // goes away with the old one.
        QLineEdit* field = optionFields_.takeAt(i);
        field->deleteLater();
    }
    rebuildRows();
}

// Ticking sets a default closing time reckoned from now. Unticking forgets the time, so a picked
// one does not return when the box is ticked again.
void CreatePollDialog::toggleAutoClose(bool on) {
    closesAt_ = on ? std::optional<QDateTime>(pollAutoClose(Clock::current().now())) : std::nullopt;
    refresh();
}

QCoro::Task<> CreatePollDialog::pickOptionDay(qsizetype i) {
    // The dialog may be destroyed while the picker is open. The guarded pointer then turns null,
    // and no member may be touched.
    QPointer<CreatePollDialog> self(this);
    if (i >= days_.size())
        co_return;
    QCoro::Task<std::optional<QDate>> picking = pickPollDay(this, days_[i]);
    const std::optional<QDate> day = co_await std::move(picking);
    // The order matters: self is tested before days_ is read. The index is checked again because
    // the list may have become shorter during the wait.
    if (!day || !self || i >= days_.size())
        co_return;
    days_[i] = *day;
    rebuildRows();
}

// Asks for the day and then for the time, and stores nothing until both are given. Dismissing
// either picker leaves the closing time as it was.
QCoro::Task<> CreatePollDialog::pickClose() {
    QPointer<CreatePollDialog> self(this);
    // Starts from the current closing time or, without one, from 24 hours ahead, on the local
    // calendar because the pickers work with local days and times.
    const QDateTime start = json::localTime(closesAt_.value_or(Clock::current().now().addSecs(24 * 60 * 60)));
    QCoro::Task<std::optional<QDate>> pickingDay = pickPollDay(this, start.date());
    const std::optional<QDate> day = co_await std::move(pickingDay);
    // Checked between the two pickers as well, since the second one takes this dialog as its
    // parent.
    if (!day || !self)
        co_return;
    QCoro::Task<std::optional<QTime>> pickingTime =
        pickPollTime(this, QTime(start.time().hour(), start.time().minute()));
    const std::optional<QTime> time = co_await std::move(pickingTime);
    if (!time || !self)
        co_return;
    // A past time is taken; it only keeps the create button disabled.
    closesAt_ = QDateTime(*day, QTime(time->hour(), time->minute()), Qt::LocalTime);
    refresh();
}

// Checks the form again with a fresh time, because the closing time may have passed since the last
// refresh() enabled the button.
void CreatePollDialog::finish() {
    const PollForm f = form();
    if (!f.ready(Clock::current().now()))
        return;
    // Stored before accept(), since the draft is read from the dialog once it has been accepted.
    result_ = f.draft();
    accept();
}

// The conversation id is taken by value so that it lives through the waits. The state is held by
// reference and must outlive the whole task.
QCoro::Task<> showCreatePollDialog(QWidget* parent, AppState& state, QString conversationId) {
    // Found before the first wait and guarded, because the bar may be gone by the time the server
    // answers.
    QPointer<SnackBarHost> host = SnackBarHost::of(parent);
    const QString name = state.me() ? state.me()->displayName : QString();
    // However it closes, the keyboard goes on where it was (the composer).
    FocusReturn focus;
    // The draft can be dereferenced because finish() is the only place that accepts the dialog,
    // and it fills the result first.
    QCoro::Task<std::optional<PollDraft>> drafting = dialogResult<PollDraft>(
        new CreatePollDialog(name, parent), [](CreatePollDialog& d) { return *d.result(); },
        OutsideClick::dismisses);
    const std::optional<PollDraft> draft = co_await std::move(drafting);
    // Done before the poll is sent, so the keyboard does not wait for the server. A dismissed
    // dialog gives the focus back too.
    focus.giveBack();
    if (!draft)
        co_return;
    try {
        // The dialog has already closed here, so a failure is reported in the bar and does not
        // reopen the form.
        co_await state.createPoll(conversationId, *draft);
    } catch (...) {
        if (host)
            host->showBar(errorText(std::current_exception(), L10n::current().unknownError()));
    }
}

} // namespace velmora
