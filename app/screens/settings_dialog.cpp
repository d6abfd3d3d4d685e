// The settings dialog's frame, the blocks its tabs are made of, the General tab with the away status and
// the Look tab with its preview.

#include "settings_dialog.h"

#include "app_error.h"
#include "app_icons.h"
#include "app_state.h"
#include "app_theme.h"
#include "auto_start.h"
#include "auto_start_io.h"
#include "confirm_dialog.h"
#include "key_input.h"
#include "l10n.h"
#include "login_screen_parts.h"
#include "screen_kit.h"
#include "settings_dialog_parts.h"
#include "spawn.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QRadioButton>
#include <QScrollArea>
#include <QSet>
#include <QSignalBlocker>
#include <QStyleOptionTab>
#include <QTabBar>
#include <QTabWidget>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

namespace settings {

// The column starts out with a single stretch and addSection inserts ahead of it, so the blocks
// gather at the top when the page is taller than they are. Text that is too wide has to wrap,
// because the horizontal scroll bar is off.
Page::Page(QWidget* parent)
    : QScrollArea(parent) {
    // The content follows the viewport's width. Without this it would keep its own size, and the
    // part beyond the right edge could not be scrolled to.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(20, 16, 20, 20);
    column_->setSpacing(0);
    column_->addStretch(1);
    setWidget(content);
    // QScrollArea::setWidget turns on the background fill of the widget it is given, so these two
    // lines have to come after it. With both fills off, the dialog's own background shows through.
    viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
}

// Inserts a divider and the section as a pair and remembers them together, so updateDividers can
// later hide a divider along with its section. Inserting them into the column makes both children
// of the content widget, which then owns them.
void Page::addSection(QWidget* section) {
    auto* divider = new QWidget(widget());
    divider->setFixedHeight(28);
    auto* line = new QFrame(divider);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    auto* dividerLayout = new QVBoxLayout(divider);
    dividerLayout->setContentsMargins(0, 0, 0, 0);
    dividerLayout->addWidget(line, 0, Qt::AlignVCenter);
    // With one section in place the column holds divider, section and stretch, so count() is 3 and
    // the new divider goes in at 2, its section at 3, and the stretch moves to 4.
    const int at = column_->count() - 1; // before the stretch
    column_->insertWidget(at, divider);
    column_->insertWidget(at + 1, section);
    sections_.append(std::make_pair(divider, section));
    updateDividers();
}

// Shows a divider where its section is shown and some earlier section is shown too. With sections
// hidden, shown, shown, the first two dividers stay hidden and the third appears. It has to run
// again after a section's visibility changes, as LookTab::refresh does for the language section.
void Page::updateDividers() {
    bool anyBefore = false;
    for (auto& [divider, section] : sections_) {
        // isHidden() tells whether the section itself was hidden. isVisible() would be false for
        // all sections while the dialog is not on screen yet, which is when the tabs are built.
        const bool shown = !section->isHidden();
        divider->setVisible(shown && anyBefore);
        anyBefore = anyBefore || shown;
    }
}

// A check box that does not keep the user's click by itself: the click is undone, reported to
// onChanged, and the box moves when the owner calls set() with the new value.
CheckRow::CheckRow(const QString& objectName, std::function<void(bool)> onChanged, QWidget* parent)
    : QWidget(parent)
    , box_(new QCheckBox(this))
    , error_(new ErrorLine(this))
    , onChanged_(std::move(onChanged)) {
    setObjectName(objectName);
    // The row and the box carry the same object name, so a lookup by name has to give the type as
    // well to get the one it means.
    box_->setObjectName(objectName);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(box_);
    layout->addWidget(error_);
    error_->setContentsMargins(26, 0, 0, 0);
    // clicked comes from the user's action and not from setChecked, so neither the line that puts
    // the box back nor set() can trigger onChanged_ again.
    connect(box_, &QCheckBox::clicked, this, [this](bool checked) {
        // The box shows what it was given; the owner's answer moves it.
        box_->setChecked(value_);
        // The wanted state travels as the argument, because the box already shows the old value
        // again. The owner may call set() from inside this call, as AutoStartItem does.
        if (onChanged_)
            onChanged_(checked);
    });
}

// The value is kept beside the box because the click handler needs it to undo a click. Passing no
// error clears the line below the box.
void CheckRow::set(bool value, const QString& label, const std::optional<QString>& error) {
    value_ = value;
    box_->setChecked(value);
    box_->setText(label);
    error_->setError(error);
}

// Works like CheckRow for a choice of one in several: a click reports the index, and the mark
// moves when the owner calls setSelected.
RadioGroup::RadioGroup(std::function<void(int)> onChosen, QWidget* parent)
    : QWidget(parent)
    , layout_(new QVBoxLayout(this))
    , onChosen_(std::move(onChosen)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(2);
}

// Takes the captions in index order, the same index that onChosen reports. It can be called on
// each refresh: as long as the number of labels stays the same, the existing buttons are
// relabelled in place and keep the focus.
void RadioGroup::setLabels(const QStringList& labels, const QStringList& objectNames) {
    if (buttons_.size() != labels.size()) {
        qDeleteAll(buttons_);
        buttons_.clear();
        for (int i = 0; i < labels.size(); ++i) {
            auto* button = new QRadioButton(this);
            // In an auto-exclusive group Qt refuses to uncheck the checked button. setSelected has
            // to be able to do that, both to undo a click and to show no choice at all for index
            // -1.
            button->setAutoExclusive(false);
            layout_->addWidget(button);
            buttons_.append(button);
            // The button's position is captured by value. That stays right because buttons are not
            // moved or removed one by one: a different count throws them all away and builds new
            // ones.
            connect(button, &QRadioButton::clicked, this, [this, i] {
                // The click has already toggled the button. Clicking the selected one would leave
                // it unchecked, so the stored choice is applied again before anything is reported.
                setSelected(selected_);
                if (onChosen_ && i != selected_)
                    onChosen_(i);
            });
        }
        // New buttons start unchecked, so the remembered choice has to be set on them again.
        setSelected(selected_);
    }
    // The desktop style outlines a radio button a shade darker than the window colour, which vanishes on
    // a dark surface: the buttons get a window colour of their own from the theme's outline.
    const QColor ring = themeOf(this).scheme.outline.lighter(themeOf(this).isDark() ? 150 : 110);
    for (int i = 0; i < labels.size(); ++i) {
        buttons_[i]->setText(labels[i]);
        // value(i) gives an empty name when there are fewer object names than labels, where
        // indexing would run past the end.
        buttons_[i]->setObjectName(objectNames.value(i));
        // Starting from the button's own palette keeps its other colours. The colour is worked out
        // on each call, so a refresh after a theme change brings the new outline.
        QPalette palette = buttons_[i]->palette();
        palette.setColor(QPalette::Window, ring);
        buttons_[i]->setPalette(palette);
    }
}

// An index that matches no button, such as -1, leaves all of them unchecked. The index is stored
// even while there are no buttons, and setLabels applies it once it has made them.
void RadioGroup::setSelected(int index) {
    selected_ = index;
    for (int i = 0; i < buttons_.size(); ++i)
        buttons_[i]->setChecked(i == index);
}

// A caption and a selectable value side by side. Rows with the same parent line up their captions
// through alignLabels, so the values start at the same place.
InfoRow::InfoRow(const QString& objectName, QWidget* parent)
    : QWidget(parent)
    , label_(smallText(this, objectName + QStringLiteral("Label")))
    , value_(new QLabel(this)) {
    setObjectName(objectName);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    // alignLabels measures the caption as one line of text, so it must not wrap.
    label_->setWordWrap(false);
    // The caption's font can change without a call to set(), for example with the theme. The
    // filter notices that and measures again.
    label_->installEventFilter(this);
    value_->setObjectName(objectName);
    // Server addresses and account names are shown literally, so text that looks like markup is
    // not interpreted.
    value_->setTextFormat(Qt::PlainText);
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value_->setWordWrap(true);
    layout->addWidget(label_, 0, Qt::AlignTop);
    layout->addWidget(value_, 1);
    // Assistive technology reads the caption once, as the value's label, and the value by its text.
    label_->setBuddy(value_);
}

// A new caption can change the widest width, so all the sibling rows are aligned again and not
// just this one.
void InfoRow::set(const QString& label, const QString& value) {
    label_->setText(label);
    value_->setText(value);
    alignLabels();
}

// Watches the caption without consuming the event, which still goes on to the label.
bool InfoRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == label_ && event->type() == QEvent::FontChange)
        alignLabels();
    return QWidget::eventFilter(watched, event);
}

// Finds the widest caption among the InfoRows of the same parent and fixes all their captions to
// that width. Captions of 60.2 and 84.5 pixels measure 62 and 86, so both become 86 wide. Hidden
// rows count too, so showing one later does not shift the others.
void InfoRow::alignLabels() {
    // A row without a parent has no siblings to look at and is measured alone.
    QList<InfoRow*> rows{this};
    if (QWidget* box = parentWidget()) {
        rows.clear();
        // children() lists direct children and also holds objects that are not rows, such as the
        // layout. The cast drops those.
        for (QObject* child : box->children()) {
            if (auto* row = dynamic_cast<InfoRow*>(child))
                rows.append(row);
        }
    }
    int widest = 0;
    for (const InfoRow* row : rows) {
        const QLabel* label = row->label_;
        // The width is rounded up and given one pixel more, so that fractional text widths do not
        // cut off the last letter.
        widest = std::max(widest,
                          int(std::ceil(QFontMetricsF(label->font()).horizontalAdvance(label->text()))) + 1);
    }
    for (InfoRow* row : rows)
        row->label_->setFixedWidth(widest);
}

// The icon is a pixmap painted in the theme's primary colour at the time of the call, so callers
// make it again on refresh to follow a theme change. Without a context the pixel ratio is taken as
// 1.0.
QIcon buttonIcon(const QWidget* context, const AppIconData& icon) {
    return QIcon(
        iconPixmap(icon, themeOf(context).scheme.primary, 17, context ? context->devicePixelRatioF() : 1.0));
}

// Writes the exception's type name after the given text and leaves its message out of the log, so
// the text itself should say what failed.
void logFailure(const QString& what, std::exception_ptr error) {
    qWarning().noquote() << what + exceptionTypeName(error);
}

namespace {

// Runs the change and, if it throws, runs putBack. Both failures are caught and logged here, so
// none leaves the task. The functions are taken by value because they must live in the coroutine's
// frame while it is suspended.
QCoro::Task<> runSetting(std::function<QCoro::Task<>()> apply, std::function<QCoro::Task<>()> putBack,
                         QString what) {
    // The failure is carried out of the handler in a variable because C++ does not allow co_await
    // inside a catch block.
    std::exception_ptr failure;
    try {
        co_await apply();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    logFailure(what + QStringLiteral(" not saved: "), failure);
    // If putting back fails as well there is no further attempt, and the failure is just logged.
    try {
        co_await putBack();
    } catch (...) {
        logFailure(what + QStringLiteral(" not put back: "), std::current_exception());
    }
}

} // namespace

// Starts the change without giving the caller a result: a failure leads to the log and to putBack.
// The moves hand the functions over to the task, so nothing in it refers to the caller's locals.
void changeSetting(std::function<QCoro::Task<>()> apply, std::function<QCoro::Task<>()> putBack,
                   QString what) {
    spawn(runSetting(std::move(apply), std::move(putBack), std::move(what)), QStringLiteral("setting"));
}

} // namespace settings

using namespace settings;

// ---- General tab --------------------------------------------------------------------------------------

namespace {

// Starting with the session: the switch as read when the item was made, and the failure of the last change.
class AutoStartItem : public QWidget {
public:
    // Needs a non-null autoStart, since it is read at once. GeneralTab makes the item only when it
    // has one.
    AutoStartItem(std::shared_ptr<AutoStart> autoStart, QWidget* parent)
        : QWidget(parent)
        , autoStart_(std::move(autoStart)) {
        // If the state cannot be read, value_ keeps its default and the switch shows off. This is
        // logged but does not set failed_, which stands for a failed change.
        try {
            value_ = autoStart_->enabled();
        } catch (...) {
            logFailure(QStringLiteral("auto start unknown: "), std::current_exception());
        }
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        row_ = new CheckRow(
            QStringLiteral("autoStart"), [this](bool on) { change(on); }, this);
        layout->addWidget(row_);
        refresh();
    }

    // Writes the remembered value and the current language's texts into the row. It does not read
    // the system's setting again, so it is cheap to call on each state change.
    void refresh() {
        const AppLocalizations& t = L10n::current();
        row_->set(value_, t.settingsAutoStart(),
                  failed_ ? std::optional<QString>(t.settingsAutoStartFailed()) : std::nullopt);
    }

private:
    // Runs synchronously from the row's click, and the refresh at the end is what moves the check
    // box.
    void change(bool on) {
        try {
            autoStart_->setEnabled(on);
            // Reached once setEnabled has returned without throwing. If switching from off to on
            // throws, value_ stays false and failed_ becomes true, so the box stays off with the
            // error below it. The next change that works clears the error.
            value_ = on;
            failed_ = false;
        } catch (...) {
            logFailure(QStringLiteral("auto start not changed: "), std::current_exception());
            failed_ = true;
        }
        refresh();
    }

    std::shared_ptr<AutoStart> autoStart_;
    CheckRow* row_;
    bool value_ = false;
    bool failed_ = false;
};

// The away status: a switch and the message the people one chats with see.
class AwayDialog : public QDialog {
public:
    // Builds the widgets without texts and lets refresh() fill them in. The dialog keeps a
    // reference to state, which has to outlive it.
    AwayDialog(AppState& state, QWidget* parent)
        : QDialog(parent)
        , state_(state) {
        setObjectName(QStringLiteral("awayDialog"));
        // Without an account the message counts as empty, and the dialog opens switched off.
        const QString away = state.me() ? state.me()->awayMessage : QString();
        // The away status has no flag of its own here: a non-empty message means on and an empty
        // one means off. save() follows the same rule.
        on_ = !away.isEmpty();
        auto* layout = new QVBoxLayout(this);
        title_ = makeText(this, QStringLiteral("title"), 18);
        QFont titleFont = title_->font();
        titleFont.setWeight(QFont::DemiBold);
        title_->setFont(titleFont);
        auto* switchRow = new QHBoxLayout;
        switchLabel_ = makeText(this, QStringLiteral("awayOnLabel"), 14);
        // The switch reports the wanted value. on_ holds the truth, and refresh() writes it back
        // to the switch and enables or disables the message field.
        switch_ = new SmallSwitch(on_, [this](bool on) {
            on_ = on;
            refresh();
        });
        switch_->setObjectName(QStringLiteral("awayOn"));
        switchRow->addWidget(switchLabel_, 1);
        switchRow->addWidget(switch_);
        message_ = makeField(this, QStringLiteral("awayMessage"));
        // The counter in refresh() names the same limit in its text, so the two have to change
        // together.
        message_->setMaxLength(100);
        // The text is set before textChanged is connected below. Otherwise refresh() would run
        // while the counter, the buttons and other widgets do not exist yet.
        message_->setText(away);
        messageBox_ = new Labeled(message_, this);
        counter_ = smallText(this, QStringLiteral("awayCounter"));
        counter_->setAlignment(Qt::AlignRight);
        help_ = smallText(this, QStringLiteral("awayHelp"));
        error_ = new ErrorLine(this);
        cancel_ = makeTextButton(this, QStringLiteral("cancel"));
        save_ = filledButton(this, QStringLiteral("save"));
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        buttons->addWidget(cancel_);
        buttons->addWidget(save_);
        layout->addWidget(title_);
        layout->addSpacing(8);
        layout->addLayout(switchRow);
        layout->addWidget(messageBox_);
        layout->addWidget(counter_);
        layout->addWidget(help_);
        layout->addWidget(error_);
        layout->addSpacing(8);
        layout->addLayout(buttons);
        setFixedWidth(300 + 48);
        connect(message_, &QLineEdit::textChanged, this, [this] { refresh(); });
        connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
        connect(save_, &QPushButton::clicked, this, [this] { save(); });
        refresh();
    }

private:
    // Rewrites the whole dialog from on_, saving_, errorMessage_ and the typed text. Handlers
    // change those fields and call this, so the widgets cannot drift apart from them.
    void refresh() {
        const AppLocalizations& t = L10n::current();
        setWindowTitle(t.settingsAwaySetup());
        title_->setText(t.settingsAwaySetup());
        switchLabel_->setText(t.settingsAwayOn());
        switch_->setValue(on_);
        switch_->setAccessibleName(t.settingsAwayOn());
        messageBox_->setLabel(t.settingsAwayMessage());
        message_->setPlaceholderText(t.settingsAwayMessageHint());
        // Switching off disables the field but keeps its text, so switching on again in the same
        // dialog brings the message back.
        message_->setEnabled(on_);
        // Counts the text as typed, with the spaces at its ends, just as the field's length limit
        // does. save() trims it later, so the message sent can be shorter than the number shown.
        counter_->setText(QStringLiteral("%1/100").arg(message_->text().size()));
        help_->setText(t.settingsAwayDialogHelp());
        error_->setError(errorMessage_);
        cancel_->setText(t.cancel());
        save_->setText(t.save());
        // Save is locked while a request runs. Cancel stays usable, so the dialog may close before
        // the answer arrives.
        save_->setEnabled(!saving_);
    }

    // Checks the input, locks the dialog and starts runSave, which either closes the dialog or
    // unlocks it again.
    void save() {
        if (saving_)
            return;
        const QString text = message_->text().trimmed();
        // A message of three spaces is empty after trimming, so with the switch on it gives an
        // error and nothing is sent. With the switch off, the text does not matter.
        if (on_ && text.isEmpty()) {
            errorMessage_ = L10n::current().settingsAwayMessageRequired();
            refresh();
            return;
        }
        saving_ = true;
        errorMessage_.reset();
        refresh();
        // When the switch is off an empty message is sent, which stands for no away status,
        // whatever the field still holds.
        spawn(runSave(this, on_ ? text : QString()), QStringLiteral("away status"));
    }

    // Static and with a guarded pointer, because the dialog can be deleted while the request is
    // under way. After the co_await, members may be used only once self has been checked.
    static QCoro::Task<> runSave(QPointer<AwayDialog> self, QString message) {
        // Taken before the first suspension, while the dialog is known to exist.
        AppState* state = &self->state_;
        std::optional<QString> error;
        try {
            co_await state->setAway(message);
        } catch (...) {
            error = errorText(std::current_exception(), L10n::current().settingsSaveFailed());
        }
        if (!self)
            co_return;
        // On success saving_ is left true, since the dialog is closing and must not send a second
        // time.
        if (!error) {
            self->accept();
            co_return;
        }
        // After a failure the dialog stays open with the typed text and the error, and Save works
        // again.
        self->saving_ = false;
        self->errorMessage_ = error;
        self->refresh();
    }

    AppState& state_;
    QLabel* title_;
    QLabel* switchLabel_;
    SmallSwitch* switch_;
    QLineEdit* message_;
    Labeled* messageBox_;
    QLabel* counter_;
    QLabel* help_;
    ErrorLine* error_;
    QPushButton* cancel_;
    QPushButton* save_;
    bool on_ = false;
    bool saving_ = false;
    std::optional<QString> errorMessage_;
};

// Shows the dialog and waits until it is done. The guarded pointer is needed because the parent
// owns the dialog and may be destroyed during the wait, taking the dialog with it.
QCoro::Task<> openAwayDialog(AppState* state, QPointer<QWidget> parent) {
    QPointer<QDialog> dialog = new AwayDialog(*state, parent);
    co_await showDialog(dialog);
    if (dialog)
        dialog->deleteLater();
}

// Auto start, away status and the connection with the sign-out, one section each. The constructor
// builds widgets without texts. refresh() fills them from the state and the current language, once
// at the end of construction and again on each AppState::changed.
class GeneralTab : public Page {
public:
    GeneralTab(AppState& state, std::shared_ptr<AutoStart> autoStart, QDialog* dialog)
        : state_(state) {
        setObjectName(QStringLiteral("generalTab"));
        // Without an AutoStart the section is left out, and signIn_ and autoStartItem_ stay null.
        // refresh() tests signIn_ for that reason.
        if (autoStart) {
            autoStartItem_ = new AutoStartItem(std::move(autoStart), this);
            signIn_ = new SettingsSection(QString(), std::nullopt, autoStartItem_);
            addSection(signIn_);
        }
        auto* awayRow = new QWidget;
        auto* awayLayout = new QHBoxLayout(awayRow);
        awayLayout->setContentsMargins(0, 0, 0, 0);
        awaySetup_ = new SettingsButton(QString(), QIcon(), [this] {
            spawn(openAwayDialog(&state_, this), QStringLiteral("away dialog"));
        });
        awaySetup_->setObjectName(QStringLiteral("awaySetup"));
        inUse_ = makeText(awayRow, QStringLiteral("awayInUse"), 13);
        QPalette palette = inUse_->palette();
        palette.setColor(QPalette::WindowText, login::primaryColour(this));
        inUse_->setPalette(palette);
        awayLayout->addWidget(awaySetup_);
        awayLayout->addWidget(inUse_);
        awayLayout->addStretch(1);
        away_ = new SettingsSection(QString(), QString(), awayRow);
        addSection(away_);

        auto* connection = new QWidget;
        auto* connectionLayout = new QVBoxLayout(connection);
        connectionLayout->setContentsMargins(0, 0, 0, 0);
        serverRow_ = new InfoRow(QStringLiteral("serverAddress"), connection);
        accountRow_ = new InfoRow(QStringLiteral("account"), connection);
        // The button keeps a guarded pointer to the dialog, so a click does not touch one that has
        // already been deleted.
        QPointer<QDialog> owner = dialog;
        // Closes the settings first and then starts the sign-out. The task belongs to the state
        // and not to this tab, so it does not need the dialog to stay open.
        logout_ = new SettingsButton(QString(), QIcon(), [this, owner] {
            if (owner)
                owner->close();
            spawn(state_.logout(), QStringLiteral("sign-out"));
        });
        logout_->setObjectName(QStringLiteral("logout"));
        connectionLayout->addWidget(serverRow_);
        connectionLayout->addWidget(accountRow_);
        connectionLayout->addSpacing(6);
        connectionLayout->addWidget(logout_, 0, Qt::AlignLeft);
        connection_ = new SettingsSection(QString(), std::nullopt, connection);
        addSection(connection_);
        // With this as the context object Qt drops the connection when the tab is destroyed, so a
        // later change of state cannot reach a dead tab.
        connect(&state_, &AppState::changed, this, [this] { refresh(); });
        refresh();
    }

private:
    void refresh() {
        const AppLocalizations& t = L10n::current();
        if (signIn_) {
            signIn_->setTitle(t.settingsSignIn());
            autoStartItem_->refresh();
        }
        away_->setTitle(t.settingsAway());
        away_->setSubtitle(t.settingsAwayHelp());
        awaySetup_->setText(t.settingsAwaySetup());
        // Made anew each time because the pixmap has the theme's colour painted in.
        awaySetup_->setIcon(buttonIcon(this, icons::bell));
        inUse_->setText(t.settingsInUse());
        // The mark follows the same rule as the away dialog: an account with a non-empty message
        // is away.
        inUse_->setVisible(state_.me() && !state_.me()->awayMessage.isEmpty());
        connection_->setTitle(t.settingsConnection());
        serverRow_->set(t.settingsServerAddress(), state_.serverAddress.value_or(QString()));
        // A row without a value is hidden. The empty text given to it just above is therefore not
        // seen.
        serverRow_->setVisible(state_.serverAddress.has_value());
        accountRow_->set(t.settingsAccount(), state_.me() ? state_.me()->loginId : QString());
        accountRow_->setVisible(state_.me().has_value());
        logout_->setText(t.logout());
        logout_->setIcon(buttonIcon(this, icons::leave));
    }

    AppState& state_;
    AutoStartItem* autoStartItem_ = nullptr;
    SettingsSection* signIn_ = nullptr;
    SettingsSection* away_;
    SettingsButton* awaySetup_;
    QLabel* inUse_;
    SettingsSection* connection_;
    InfoRow* serverRow_;
    InfoRow* accountRow_;
    SettingsButton* logout_;
};

// ---- Look tab -----------------------------------------------------------------------------------------

// The custom-font entry's value, which no font can have.
const QString kCustomFont = QString(QChar(0)) + QStringLiteral("custom");

// Compares exactly, including upper and lower case. A stored font that differs from the offered
// values is treated as one typed by hand.
bool isOfferedFont(const QString& choice) {
    for (const auto& [value, label] : fontChoices()) {
        if (value == choice)
            return true;
    }
    return false;
}

// A message from someone else as the chosen font and size would show it.
class Preview : public QWidget {
public:
    // A painted widget without children. layout() works out all the positions, and both the size
    // queries and paintEvent use it, so the measured height and the painted picture agree.
    explicit Preview(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("preview"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

    // A different font or size can wrap the text onto more or fewer lines, so the parent layout
    // has to ask for the height again before the repaint.
    void set(std::optional<QString> fontFamily, double scale) {
        fontFamily_ = std::move(fontFamily);
        scale_ = scale;
        updateGeometry();
        update();
    }
    const std::optional<QString>& fontFamily() const { return fontFamily_; }
    double scale() const { return scale_; }

    bool hasHeightForWidth() const override { return true; }
    // Runs the full layout for the width asked about, which need not be the widget's present
    // width.
    int heightForWidth(int width) const override { return layout(width).height; }
    QSize sizeHint() const override { return {320, heightForWidth(320)}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ChatColors& colors = ChatColors::of(this);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(box, colors.background);
        const Layout l = layout(width());
        // The avatar's size of 32 is counted again in layout() as part of the text's left edge, so
        // both have to change together.
        paintNameAvatar(painter, QPointF(kPad, kPad), 32, L10n::current().settingsPreviewName(), false);
        painter.setFont(l.senderFont);
        painter.setPen(themeOf(this).scheme.onSurfaceVariant);
        painter.drawText(l.sender, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         L10n::current().settingsPreviewSender());
        QPainterPath bubble;
        // Moving the edges in by half a pixel puts the centre of the one-pixel border on pixel
        // centres, which keeps its straight sides sharp.
        bubble.addRoundedRect(QRectF(l.bubble).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        painter.fillPath(bubble, colors.theirs);
        painter.setPen(QPen(colors.theirsBorder, 1));
        painter.drawPath(bubble);
        painter.setFont(l.bodyFont);
        painter.setPen(colors.onTheirs);
        // These insets match the 24 and 16 that layout() adds around the text. If they differed,
        // the text would wrap otherwise than measured and could be cut off.
        painter.drawText(l.bubble.adjusted(12, 8, -12, -8), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                         L10n::current().settingsPreviewText());
    }

private:
    static constexpr int kPad = 14;
    struct Layout {
        QFont senderFont;
        QFont bodyFont;
        QRect sender;
        QRect bubble;
        int height = 0;
    };

    // For a width of 320 the text column starts at 14 + 32 + 10 = 56 and is 320 - 56 - 14 = 250
    // wide. The body then wraps at 250 - 24 = 226.
    Layout layout(int width) const {
        const AppTheme& theme = themeOf(this);
        Layout l;
        l.senderFont = theme.font(TextRole::labelSmall);
        const TextStyle body = theme.text(TextRole::bodyMedium);
        // The scale applies to the message body, while the sender line keeps its size. A theme
        // style without a size falls back to 14.
        l.bodyFont = theme.font(body.size > 0 ? body.size : 14, body.weight, scale_);
        // The chosen family goes first and the theme's fallbacks after it, so characters the font
        // lacks, or a font that is not installed, still get a usable face.
        if (fontFamily_) {
            l.senderFont.setFamilies(QStringList{*fontFamily_} + theme.fallbackFamilies);
            l.bodyFont.setFamilies(QStringList{*fontFamily_} + theme.fallbackFamilies);
        }
        const int left = kPad + 32 + 10;
        // The lower limit keeps the wrap width positive: a width of 100 would leave 30, which
        // becomes 60, and the body wraps at 36.
        const int textWidth = std::max(60, width - left - kPad);
        const QFontMetrics senderMetrics(l.senderFont);
        l.sender = QRect(left, kPad, textWidth, senderMetrics.height());
        const QFontMetrics bodyMetrics(l.bodyFont);
        // The height of 10000 is just ample room. The rectangle that comes back has the size the
        // wrapped text really takes, so a short text gets a narrow bubble.
        const QRect text = bodyMetrics.boundingRect(QRect(0, 0, textWidth - 24, 10000), Qt::TextWordWrap,
                                                    L10n::current().settingsPreviewText());
        l.bubble = QRect(left, l.sender.bottom() + 5, text.width() + 24, text.height() + 16);
        l.height = l.bubble.bottom() + 1 + kPad;
        return l;
    }

    std::optional<QString> fontFamily_;
    double scale_ = 1.0;
};

// Language, text size with preview, font and theme. Controls do not store a choice themselves:
// they pass it to the state through changeSetting, and refresh() shows what the state holds. The
// exception is typing_, which belongs to the tab alone.
class LookTab : public Page {
public:
    explicit LookTab(AppState& state)
        : state_(state)
        , typing_(!state.fontChoice.isEmpty() && !isOfferedFont(state.fontChoice)) {
        setObjectName(QStringLiteral("lookTab"));

        language_ = new SmallDropdown(QVariant(), {}, [this](const QVariant& value) {
            // The dropdown is put back to the language in use before the change is requested. It
            // moves on in refresh(), once the state has changed.
            const QString old = L10n::language();
            language_->setValue(old);
            const QString code = value.toString();
            // Choosing the language already in use saves nothing. The setter captures the state's
            // address and not this tab, so the change does not depend on the tab still being
            // there.
            if (code != old)
                changeSetting<QString>([s = &state_](QString c) { return s->setLanguage(c); }, old, code,
                                       QStringLiteral("language"));
        });
        language_->comboBox()->setObjectName(QStringLiteral("language"));
        languageSection_ = new SettingsSection(QString(), QString(), language_);
        addSection(languageSection_);

        auto* size = new QWidget;
        auto* sizeLayout = new QVBoxLayout(size);
        sizeLayout->setContentsMargins(0, 0, 0, 0);
        scales_ = new RadioGroup([this](int index) {
            const auto scales = fontScales();
            // The index comes from a button made in refresh(), while the list of scales is fetched
            // again here, so it is checked before use.
            if (index >= 0 && index < scales.size())
                changeSetting<double>([s = &state_](double f) { return s->setFontScale(f); },
                                      state_.fontScale, scales[index].first, QStringLiteral("text size"));
        });
        previewHelp_ = smallText(size, QStringLiteral("previewHelp"));
        preview_ = new Preview(size);
        sizeLayout->addWidget(scales_);
        sizeLayout->addSpacing(8);
        sizeLayout->addWidget(previewHelp_);
        sizeLayout->addWidget(preview_);
        sizeSection_ = new SettingsSection(QString(), std::nullopt, size);
        addSection(sizeSection_);

        auto* font = new QWidget;
        auto* fontLayout = new QVBoxLayout(font);
        fontLayout->setContentsMargins(0, 0, 0, 0);
        auto* fontRow = new QHBoxLayout;
        fonts_ = new SmallDropdown(
            QVariant(), {}, [this](const QVariant& value) { chooseFont(value.toString()); }, true);
        fonts_->comboBox()->setObjectName(QStringLiteral("font"));
        default_ = makeTextButton(font, QStringLiteral("fontDefault"));
        fontRow->addWidget(fonts_, 1);
        fontRow->addWidget(default_);
        fontName_ = makeField(font, QStringLiteral("fontName"));
        // The stored name is filled in when it was typed by hand. For an offered font the dropdown
        // shows it and the field stays hidden.
        if (typing_)
            fontName_->setText(state.fontChoice);
        fontNameBox_ = new Labeled(fontName_, font);
        fontLayout->addLayout(fontRow);
        fontLayout->addWidget(fontNameBox_);
        fontSection_ = new SettingsSection(QString(), QString(), font);
        addSection(fontSection_);
        // Puts both the font and the text size back, as two separate changes: if one fails, the
        // other still stands. An empty font name means the theme's own font.
        connect(default_, &QPushButton::clicked, this, [this] {
            typing_ = false;
            changeSetting<QString>([s = &state_](QString f) { return s->setFont(f); }, state_.fontChoice,
                                   QString(), QStringLiteral("font"));
            changeSetting<double>([s = &state_](double f) { return s->setFontScale(f); }, state_.fontScale,
                                  1.0, QStringLiteral("text size"));
            refresh();
        });
        // A typed name is saved on Enter and not with each letter. A blank one is ignored, and
        // typing_ stays true so the field remains open for another try.
        onEnter(fontName_, [this] {
            const QString name = fontName_->text().trimmed();
            if (!name.isEmpty())
                changeSetting<QString>([s = &state_](QString f) { return s->setFont(f); }, state_.fontChoice,
                                       name, QStringLiteral("font"));
        });

        themes_ = new RadioGroup([this](int index) {
            // This order has to match the captions and the index that refresh() gives the same
            // radio group.
            static const ThemeMode modes[] = {ThemeMode::light, ThemeMode::dark, ThemeMode::system};
            if (index >= 0 && index < 3)
                changeSetting<ThemeMode>([s = &state_](ThemeMode m) { return s->setThemeMode(m); },
                                         state_.themeMode, modes[index], QStringLiteral("theme"));
        });
        themeSection_ = new SettingsSection(QString(), std::nullopt, themes_);
        addSection(themeSection_);

        connect(&state_, &AppState::changed, this, [this] { refresh(); });
        refresh();
    }

private:
    // The custom entry is no font: it opens the name field and saves nothing, so its value does
    // not reach the state. Any other entry closes the field and is saved.
    void chooseFont(const QString& value) {
        if (value == kCustomFont) {
            typing_ = true;
            // The field is hidden until refresh() has seen typing_, so this comes before giving it
            // the focus.
            refresh();
            fontName_->setFocus();
            return;
        }
        typing_ = false;
        // Back to the stored font for now, as with the language. The new one shows when the state
        // reports it.
        fonts_->setValue(state_.fontChoice);
        changeSetting<QString>([s = &state_](QString f) { return s->setFont(f); }, state_.fontChoice, value,
                               QStringLiteral("font"));
        refresh();
    }

    // Runs on each change of state, including ones that do not concern this tab, so the two
    // dropdown lists are refilled only when their contents would differ.
    void refresh() {
        const AppLocalizations& t = L10n::current();

        const QStringList offered = L10n::offered(state_.serverLanguages);
        // With fewer than two languages there is nothing to choose, and the section disappears.
        languageSection_->setVisible(offered.size() >= 2);
        languageSection_->setTitle(t.language());
        languageSection_->setSubtitle(t.languageHelp());
        // The list shown last is remembered, so unrelated changes of state leave the dropdown's
        // entries alone.
        if (offered != shownLanguages_) {
            shownLanguages_ = offered;
            QList<SmallDropdown::Item> items;
            for (const QString& code : offered)
                items.append({code, login::LanguagePick::ownName(code)});
            language_->setItems(items);
        }
        language_->setValue(L10n::language());
        // The language in use shows even when the server does not offer it (no entry is chosen then).
        language_->comboBox()->setPlaceholderText(login::LanguagePick::ownName(L10n::language()));
        language_->comboBox()->setAccessibleName(t.language());

        sizeSection_->setTitle(t.settingsFontSize());
        QStringList scaleLabels;
        // Stays -1 when the stored scale is none of the offered ones, and then no radio button is
        // marked.
        int scaleIndex = -1;
        const auto scales = fontScales();
        for (int i = 0; i < scales.size(); ++i) {
            scaleLabels.append(scales[i].second);
            // Compares with a small tolerance, because equal-looking doubles can differ in their
            // last digits: 0.1 + 0.2 and 0.3 are about 5.6e-17 apart and count as the same here.
            if (std::abs(scales[i].first - state_.fontScale) < 1e-9)
                scaleIndex = i;
        }
        scales_->setLabels(scaleLabels, {QStringLiteral("scaleSmall"), QStringLiteral("scaleNormal"),
                                         QStringLiteral("scaleLarge"), QStringLiteral("scaleLarger")});
        scales_->setSelected(scaleIndex);
        previewHelp_->setText(t.settingsPreviewHelp());
        const QString choice = state_.fontChoice;
        // Both an empty choice and "system" give the preview no family of its own, so it keeps the
        // theme's font.
        preview_->set(choice.isEmpty() || choice == u"system" ? std::nullopt : std::optional<QString>(choice),
                      state_.fontScale);

        fontSection_->setTitle(t.settingsFont());
        fontSection_->setSubtitle(t.settingsFontHelp());
        QList<SmallDropdown::Item> fontItems;
        for (const auto& [value, label] : fontChoices())
            fontItems.append({value, label});
        fontItems.append({kCustomFont, t.settingsFontCustom()});
        // The labels depend on the language, so a language change is what calls for new entries.
        // The fonts set on the entries below have to be set again along with them.
        if (shownFontLanguage_ != L10n::language()) {
            shownFontLanguage_ = L10n::language();
            fonts_->setItems(fontItems);
            // Each entry in its own font (the default one for the default entry).
            for (int i = 0; i < fontItems.size(); ++i) {
                const QString value = fontItems[i].value.toString();
                // These entries name no font family, so they keep the dropdown's own font.
                if (value.isEmpty() || value == kCustomFont || value == u"system")
                    continue;
                QFont font = fonts_->comboBox()->font();
                font.setFamilies(QStringList{value} + themeOf(this).fallbackFamilies);
                // The item's position in fontItems is also its row in the dropdown, as the list
                // was just filled from it.
                fonts_->comboBox()->setItemData(i, font, Qt::FontRole);
            }
        }
        // While a name is being typed the custom entry stays selected, even though the state still
        // holds the earlier font. Otherwise any change of state would move the dropdown away from
        // the open field.
        fonts_->setValue(typing_ ? kCustomFont : state_.fontChoice);
        fonts_->comboBox()->setAccessibleName(t.settingsFont());
        default_->setText(t.settingsDefault());
        fontNameBox_->setVisible(typing_);
        fontNameBox_->setLabel(t.settingsFontName());
        fontName_->setPlaceholderText(t.settingsFontNameHint());

        themeSection_->setTitle(t.settingsThemeMode());
        themes_->setLabels(
            {t.settingsModeLight(), t.settingsModeDark(), t.settingsModeSystem()},
            {QStringLiteral("themeLight"), QStringLiteral("themeDark"), QStringLiteral("themeSystem")});
        // Everything that is neither light nor dark falls to index 2, the system entry.
        themes_->setSelected(state_.themeMode == ThemeMode::light  ? 0
                             : state_.themeMode == ThemeMode::dark ? 1
                                                                   : 2);
        // The language section may have been shown or hidden above, and the divider before the
        // text size depends on it.
        updateDividers();
    }

    AppState& state_;
    // True while the field for a font name is open. It starts true when the stored font is not an
    // offered one and is not saved anywhere.
    bool typing_;
    QStringList shownLanguages_;
    QString shownFontLanguage_;
    SmallDropdown* language_;
    SettingsSection* languageSection_;
    RadioGroup* scales_;
    QLabel* previewHelp_;
    Preview* preview_;
    SettingsSection* sizeSection_;
    SmallDropdown* fonts_;
    QPushButton* default_;
    QLineEdit* fontName_;
    Labeled* fontNameBox_;
    SettingsSection* fontSection_;
    RadioGroup* themes_;
    SettingsSection* themeSection_;
};

} // namespace

// The page comes back without a parent, and adding it to the tab widget hands over ownership. The
// dialog is passed along so that signing out can close it.
QWidget* settings::makeGeneralTab(AppState& state, std::shared_ptr<AutoStart> autoStart, QDialog* dialog) {
    return new GeneralTab(state, std::move(autoStart), dialog);
}

QWidget* settings::makeLookTab(AppState& state) {
    return new LookTab(state);
}

namespace {

// The tab bar of the dialog: where the titles do not fit its width, those of several words go onto two
// lines, the widest first, before the bar scrolls. The titles themselves (and what screen readers hear)
// stay whole.
class FittingTabBar : public QTabBar {
public:
    using QTabBar::QTabBar;

    // Decides again which titles go onto two lines, for the width the bar has now.
    void fit() {
        // The room is the width of the tab widget around the bar. The bar's own width can depend
        // on the size hints that are being decided here.
        const int room = parentWidget() ? parentWidget()->width() : width();
        // Starts from nothing wrapped each time, so titles return to one line when the dialog gets
        // wider.
        QSet<int> wrapped;
        const auto total = [&] {
            int sum = 0;
            for (int i = 0; i < count(); ++i)
                sum += hintFor(i, wrapped.contains(i)).width();
            return sum;
        };
        // With 400 pixels of room and titles of 120, 150 and 160 the sum is 430. If the last one
        // shrinks to 100 when broken, the sum is 370 and the loop ends. Each pass adds one tab or
        // breaks off, so it cannot run forever.
        while (total() > room) {
            int widest = -1;
            for (int i = 0; i < count(); ++i) {
                // Skips titles already broken and those without a space, which twoLines returns
                // unchanged.
                if (wrapped.contains(i) || twoLines(tabText(i)) == tabText(i))
                    continue;
                // Only a wider title replaces the current pick, so of two equally wide ones the
                // left one is broken first.
                if (widest < 0 || hintFor(i, false).width() > hintFor(widest, false).width())
                    widest = i;
            }
            // Nothing is left to break. The bar is still too wide and scrolls.
            if (widest < 0)
                break;
            wrapped.insert(widest);
        }
        // An unchanged result must not lay the tabs out again, as this runs on each resize.
        if (wrapped == wrapped_)
            return;
        // Stored before the new layout is asked for, because tabSizeHint reads it there.
        wrapped_ = wrapped;
        // Setting a title lays the tabs out again.
        if (count() > 0)
            setTabText(0, tabText(0));
    }

protected:
    QSize tabSizeHint(int index) const override { return hintFor(index, wrapped_.contains(index)); }

    // Changes the text just for painting. tabText() keeps the whole title, which fit() and
    // hintFor() need to measure both forms.
    void initStyleOption(QStyleOptionTab* option, int index) const override {
        QTabBar::initStyleOption(option, index);
        if (wrapped_.contains(index))
            option->text = twoLines(tabText(index));
    }

    // A new font changes the width of all titles, so the choice made for the old one no longer
    // holds.
    void changeEvent(QEvent* event) override {
        QTabBar::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            fit();
    }

private:
    // The title broken at the space nearest its middle; the title itself when it has none.
    static QString twoLines(QString title) {
        // In "Look and feel" the middle is 6 and the spaces are at 4 and 8, both 2 away. The
        // comparison is strict, so the first wins and the break comes after "Look".
        const qsizetype middle = title.size() / 2;
        qsizetype best = -1;
        for (qsizetype i = 0; i < title.size(); ++i) {
            if (title[i] == u' ' && (best < 0 || std::abs(i - middle) < std::abs(best - middle)))
                best = i;
        }
        if (best >= 0)
            title[best] = u'\n';
        return title;
    }

    QSize hintFor(int index, bool wrap) const {
        // Names the base class on purpose: the override of tabSizeHint calls this function, and a
        // virtual call would go round in circles.
        const QSize hint = QTabBar::tabSizeHint(index);
        if (!wrap)
            return hint;
        // Swaps the one-line text size inside the hint for the two-line one and keeps the padding.
        // A hint of 120 by 30 with texts of 90 by 16 and 50 by 32 becomes 80 by 46.
        const QSize one = fontMetrics().size(Qt::TextShowMnemonic, tabText(index));
        const QSize two = fontMetrics().size(Qt::TextShowMnemonic, twoLines(tabText(index)));
        return {hint.width() - one.width() + two.width(), hint.height() - one.height() + two.height()};
    }

    // Holds tab positions, so it has to be worked out again after tabs or titles change.
    // SettingsDialog::refresh ends with fit() for that reason.
    QSet<int> wrapped_;
};

// The dialog's tabs, over a bar that fits their titles to its width.
class SettingsTabs : public QTabWidget {
public:
    explicit SettingsTabs(QWidget* parent)
        : QTabWidget(parent) {
        // Qt wants its own bar replaced before the first tab is added, so this belongs in the
        // constructor. It is also what makes the cast in bar() valid.
        setTabBar(new FittingTabBar(this));
    }
    FittingTabBar* bar() const { return static_cast<FittingTabBar*>(tabBar()); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        // The base class lays out the bar and the pages first, and the titles are then fitted to
        // the new width.
        QTabWidget::resizeEvent(event);
        bar()->fit();
    }
};

} // namespace

// ---- Frame --------------------------------------------------------------------------------------------

SettingsDialog::SettingsDialog(AppState& state, std::shared_ptr<AutoStart> autoStart, int initialTab,
                               QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , state_(state)
    , title_(new QLabel(this))
    , close_(new QPushButton(this))
    , tabs_(new SettingsTabs(this)) {
    setObjectName(QStringLiteral("settingsDialog"));
    // Lets the background and border from the style sheet in applyColours be painted. The object
    // name above is what that sheet selects.
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    // One pixel on each side leaves the border drawn by the style sheet uncovered.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(20, 14, 10, 6);
    title_->setObjectName(QStringLiteral("title"));
    title_->setTextFormat(Qt::PlainText);
    setTextFont(title_, 20, QFont::DemiBold);
    close_->setObjectName(QStringLiteral("close"));
    close_->setFlat(true);
    // In a QDialog, Enter can press an auto-default button. Enter in a field, such as the font
    // name, must not close the settings.
    close_->setAutoDefault(false);
    close_->setFixedSize(36, 36);
    close_->setIconSize(QSize(18, 18));
    titleRow->addWidget(title_, 1);
    titleRow->addWidget(close_);
    layout->addLayout(titleRow);
    tabs_->setObjectName(QStringLiteral("tabs"));
    tabs_->setDocumentMode(true);
    tabs_->tabBar()->setExpanding(false);
    tabs_->tabBar()->setUsesScrollButtons(true);
    // Titles are not shortened with dots. Those that do not fit go onto two lines, and after that
    // the bar scrolls.
    tabs_->tabBar()->setElideMode(Qt::ElideNone);
    // The tabs are added without titles. refresh() names them by position, so this order has to
    // match its list.
    tabs_->addTab(makeGeneralTab(state, std::move(autoStart), this), QString());
    tabs_->addTab(makeLookTab(state), QString());
    tabs_->addTab(makeSecurityTab(state, this), QString());
    tabs_->addTab(makeNotifyTab(state), QString());
    tabs_->addTab(makeManageTab(state), QString());
    layout->addWidget(tabs_, 1);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    connect(&state_, &AppState::changed, this, &SettingsDialog::refresh);
    refresh();
    // Comes after refresh(), which may add the groupware tab. An initialTab of 5 opens that tab
    // when it exists and is cut to 4, the last of the five fixed ones, when it does not.
    tabs_->setCurrentIndex(std::clamp(initialTab, 0, tabs_->count() - 1));
    fitToWindow();
}

// Leaves 40 pixels of the window free in each direction, up to 520 by 620. A window of 500 by 700
// gives 460 by 620, and one smaller than 40 gives 0 and not a negative size.
QSize SettingsDialog::sizeIn(const QSize& window) {
    return {std::clamp(window.width() - 40, 0, 520), std::clamp(window.height() - 40, 0, 620)};
}

// With an owner window the dialog gets a fixed size that fits into it and is centred over it.
// Without one it takes the full size and can still be resized.
void SettingsDialog::fitToWindow() {
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (!owner) {
        resize(520, 620);
        return;
    }
    const QSize size = sizeIn(owner->size());
    setFixedSize(size);
    // A dialog embedded as a plain child widget gets its size here but is not moved, because the
    // position below is in screen coordinates.
    if (!isWindow())
        return;
    const QPoint centre = owner->mapToGlobal(owner->rect().center());
    // With the centre at 800, 500 and a size of 520 by 620 the top left corner comes to 540, 190.
    move(centre - QPoint(size.width() / 2, size.height() / 2));
}

// The owner may have been moved or resized since the constructor ran, so size and place are worked
// out again on each show.
bool SettingsDialog::event(QEvent* event) {
    if (event->type() == QEvent::Show)
        fitToWindow();
    return QDialog::event(event);
}

void SettingsDialog::changeEvent(QEvent* event) {
    // A new theme reaches the dialog as a new palette, which may come after the state's notice.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyColours();
    QDialog::changeEvent(event);
}

void SettingsDialog::applyColours() {
    // The applied theme: the dialog's own palette carries the background its sheet set for the old one.
    const ColorScheme& scheme = themeOf(nullptr).scheme;
    // The selector limits the rule to the dialog itself, so the widgets inside it do not get the
    // background and the border.
    const QString sheet = QStringLiteral("#settingsDialog { background: %1; border: 1px solid %2; }")
                              .arg(scheme.surfaceContainerLow.name(), scheme.outlineVariant.name());
    // This runs on each change of state and palette, and nothing below is needed while the colours
    // stay the same.
    if (sheet == sheet_)
        return;
    // Stored before setStyleSheet, which can itself cause a palette change and lead back here
    // through changeEvent. The comparison above then ends the second call.
    sheet_ = sheet;
    setStyleSheet(sheet);
    // Where the bar scrolls, a cut title fades into the dialog's background.
    QPalette bar = tabs_->tabBar()->palette();
    bar.setColor(QPalette::Window, scheme.surfaceContainerLow);
    tabs_->tabBar()->setPalette(bar);
    close_->setIcon(QIcon(iconPixmap(icons::close, scheme.onSurfaceVariant, 18, devicePixelRatioF())));
}

// Brings colours, texts and the set of tabs in line with the state and the language. The
// constructor calls it once, and AppState::changed calls it after that.
void SettingsDialog::refresh() {
    const AppLocalizations& t = L10n::current();
    applyColours();
    setWindowTitle(t.settingsTitle());
    setAccessibleName(t.settingsTitle());
    title_->setText(t.settingsTitle());
    close_->setToolTip(t.close());
    close_->setAccessibleName(t.close());

    // The Groupware tab stands last, only while the account is managed by the groupware.
    const bool groupware = state_.groupwareAddress().has_value();
    // groupwareTab_ also records whether the tab is there, so repeated calls neither add it twice
    // nor remove it twice.
    if (groupware && !groupwareTab_) {
        groupwareTab_ = makeGwNotifyTab(state_);
        tabs_->addTab(groupwareTab_, QString());
    } else if (!groupware && groupwareTab_) {
        // removeTab takes the page out without deleting it. deleteLater is used because this can
        // run inside the signal that the page itself may be receiving.
        tabs_->removeTab(tabs_->indexOf(groupwareTab_));
        groupwareTab_->deleteLater();
        groupwareTab_ = nullptr;
    }
    const QString titles[] = {t.settingsTabGeneral(), t.settingsTabLook(),   t.settingsTabSecurity(),
                              t.settingsTabNotify(),  t.settingsTabManage(), t.settingsTabGroupware()};
    // Titles go by position. With five tabs the sixth title is left unused.
    for (int i = 0; i < tabs_->count() && i < 6; ++i)
        tabs_->setTabText(i, titles[i]);
    // Has to follow the titles, as it measures them. The cast holds because the constructor
    // creates tabs_ as a SettingsTabs.
    static_cast<SettingsTabs*>(tabs_)->bar()->fit();
}

// Opens the settings on the first tab and finishes when the dialog is done. The state is taken by
// reference and has to outlive that wait.
QCoro::Task<> showSettings(QWidget* parent, AppState& state) {
    std::shared_ptr<AutoStart> autoStart = autoStartForThisPc();
    // The parent's top-level window is the owner, so fitToWindow measures the whole window and not
    // just the widget that asked. The pointer is guarded because destroying the owner deletes the
    // dialog during the wait.
    QPointer<SettingsDialog> dialog =
        new SettingsDialog(state, std::move(autoStart), 0, parent ? parent->window() : nullptr);
    co_await showDialog(dialog);
    if (dialog)
        dialog->deleteLater();
}

} // namespace velmora
