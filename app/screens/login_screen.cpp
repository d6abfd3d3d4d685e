// Server set-up, sign-in and the server dialog, with the language chooser, the link dot and the server pill
// of the sign-in footer.

#include "login_screen.h"

#include "api.h"
#include "app_icons.h"
#include "app_state.h"
#include "app_theme.h"
#include "confirm_dialog.h"
#include "key_input.h"
#include "l10n.h"
#include "login_screen_parts.h"
#include "screens/screen_kit.h"
#include "server_discovery.h"
#include "spawn.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

namespace velmora {

namespace {

const QString kAddressHint = QStringLiteral("groupware.example.com");
const QString kRunningVersion = QStringLiteral(VELMORA_VERSION);

// An empty widget instead of layout spacing: its height can be changed and it can be hidden later,
// as LoginScreen::refresh() does with the gaps it keeps.
QWidget* gap(QWidget* parent, int height) {
    auto* spacer = new QWidget(parent);
    spacer->setFixedHeight(height);
    return spacer;
}

// Without the zero margins the layout would keep the style's default border around the card.
QVBoxLayout* fillWith(QWidget* screen, login::CenteredCard* card) {
    auto* layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card);
    return layout;
}

// Focuses a field once its window shows it (a hidden widget cannot take the focus yet).
void focusWhenShown(QWidget* field) {
    field->setFocus(Qt::OtherFocusReason);
    QMetaObject::invokeMethod(
        field,
        [field] {
            // Runs on the next turn of the event loop, when the code that made the screen has had
            // the chance to show it. A window that already has a focus widget is left alone, so
            // the focus is not taken from a control chosen in the meantime. With the field as
            // context, the call is dropped if the field is destroyed first.
            if (field->isVisible() && !field->window()->focusWidget())
                field->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

// The dialog that switches the server from the sign-in screen. Accepted means "changed".
class ServerDialog : public QDialog {
public:
    // `address` is the server in use: it fills the field, and save() compares the entry with it to
    // tell whether anything changed. refresh() has to come last, as it writes to the widgets made
    // here.
    ServerDialog(QString address, std::function<QCoro::Task<>(QString)> onSave, QWidget* parent)
        : QDialog(parent)
        , given_(std::move(address))
        , onSave_(std::move(onSave)) {
        setObjectName(QStringLiteral("serverDialog"));
        auto* layout = new QVBoxLayout(this);
        title_ = makeText(this, QStringLiteral("title"), 18);
        QFont titleFont = title_->font();
        titleFont.setWeight(QFont::DemiBold);
        title_->setFont(titleFont);
        auto* building = new QLabel(this);
        building->setPixmap(
            iconPixmap(icons::company, themeOf(this).scheme.primary, 22, devicePixelRatioF()));
        auto* titleRow = new QHBoxLayout;
        titleRow->setSpacing(8);
        titleRow->addWidget(building);
        titleRow->addWidget(title_, 1);
        help_ = makeText(this, QStringLiteral("help"), 12);
        address_ = makeField(this, QStringLiteral("address"));
        address_->setPlaceholderText(kAddressHint);
        address_->setText(given_);
        errorLine_ = new ErrorLine(this);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        cancel_ = makeTextButton(this, QStringLiteral("cancel"));
        save_ = new QPushButton(this);
        save_->setObjectName(QStringLiteral("save"));
        save_->setProperty("filled", true);
        // Push buttons in a dialog are auto-default unless told otherwise and would then answer
        // Enter themselves. Here Enter in the field goes through onEnter() to save().
        save_->setAutoDefault(false);
        buttons->addWidget(cancel_);
        buttons->addWidget(save_);
        layout->addLayout(titleRow);
        layout->addSpacing(8);
        layout->addWidget(help_);
        layout->addSpacing(8);
        layout->addWidget(address_);
        layout->addWidget(errorLine_);
        layout->addSpacing(12);
        layout->addLayout(buttons);
        setFixedWidth(320 + 48);
        onEnter(address_, [this] { save(); });
        connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
        connect(save_, &QPushButton::clicked, this, [this] { save(); });
        address_->setFocus();
        refresh();
    }

private:
    // Brings the texts and the enabled states in line with busy_ and error_. Code that changes
    // either of them calls this afterwards; while busy, the field and both buttons are disabled.
    void refresh() {
        const AppLocalizations& t = L10n::current();
        setWindowTitle(t.loginServerDialogTitle());
        title_->setText(t.loginServerDialogTitle());
        help_->setText(t.loginServerDialogHelp());
        address_->setAccessibleName(t.loginServerDialogTitle());
        address_->setEnabled(!busy_);
        cancel_->setText(t.cancel());
        cancel_->setEnabled(!busy_);
        save_->setText(busy_ ? t.loginChecking() : t.save());
        save_->setEnabled(!busy_);
        errorLine_->setError(error_);
        // The switch goes on once started: closing now would report "not changed" for a server that
        // changes after all.
        holdOpen(this, busy_);
    }

    void save() {
        if (busy_)
            return;
        const QString entry = address_->text().trimmed();
        // Saving the address already in use counts as a cancel, spaces around it aside. Accepting
        // would make the sign-in screen drop its company list and ask for it again although the
        // server is the same.
        if (entry == given_.trimmed()) {
            reject();
            return;
        }
        busy_ = true;
        error_.reset();
        refresh();
        spawn(runSave(this, entry), QStringLiteral("server dialog"));
    }

    // Static and given a QPointer because the dialog can be destroyed while the switch is awaited.
    // A QCoro task starts running at the call, so `self` is still there for the first use; after
    // the await it has to be checked again.
    static QCoro::Task<> runSave(QPointer<ServerDialog> self, QString entry) {
        std::optional<QString> error;
        try {
            co_await self->onSave_(entry);
        } catch (const ServerAddressException& e) {
            // This exception carries a text meant for the user and is shown as it is. Other
            // failures are logged by type name and shown as an unreachable server.
            error = e.message();
        } catch (...) {
            qWarning().noquote() << QStringLiteral("server not switched: ") +
                                        exceptionTypeName(std::current_exception());
            error = L10n::current().discoverUnreachable();
        }
        if (!self)
            co_return;
        self->busy_ = false;
        if (!error) {
            self->accept();
            co_return;
        }
        // The dialog stays open with the entry still in the field, so the user can correct it and
        // save again.
        self->error_ = error;
        self->refresh();
    }

    QString given_;
    std::function<QCoro::Task<>(QString)> onSave_;
    QLabel* title_;
    QLabel* help_;
    QLineEdit* address_;
    ErrorLine* errorLine_;
    QPushButton* cancel_;
    QPushButton* save_;
    bool busy_ = false;
    std::optional<QString> error_;
};

} // namespace

// ---- Language chooser, link dot, server pill ------------------------------------------------------------

namespace login {

LanguagePick::LanguagePick(AppState& state, QWidget* parent)
    : QPushButton(parent)
    , state_(state) {
    setObjectName(QStringLiteral("languagePick"));
    setFlat(true);
    setAutoDefault(false);
    setTextFont(this, 11, QFont::Medium);
    connect(this, &QPushButton::clicked, this, [this] { openMenu(); });
    // Stays hidden until setLanguages() is given at least two codes; with fewer there is nothing
    // to choose.
    hide();
}

// A code without a known name is returned unchanged, so the button and the menu still have a text
// to show.
QString LanguagePick::ownName(const QString& code) {
    for (const auto& [c, name] : L10n::languageNames()) {
        if (c == code)
            return name;
    }
    return code;
}

// Also takes the current language's name and the theme's colour anew, so a repeated call with the
// same codes still refreshes the button.
void LanguagePick::setLanguages(const QStringList& codes) {
    codes_ = codes;
    const QString tip = L10n::current().language();
    setText(ownName(L10n::language()));
    setIcon(QIcon(iconPixmap(icons::globe, themeOf(parentWidget()).scheme.primary, 16, devicePixelRatioF())));
    setIconSize(QSize(16, 16));
    setToolTip(tip);
    setAccessibleName(tip);
    setVisible(codes.size() >= 2);
}

void LanguagePick::openMenu() {
    auto* menu = new QMenu(this);
    // popup() returns while the menu is still open, so the menu lives on the heap and deletes
    // itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; padding: 0 24px; }"
                                       "QMenu::item:selected { background: %1; }")
                            .arg(themeOf(this).highlightColor.name(QColor::HexArgb)));
    for (const QString& code : codes_) {
        QAction* entry = menu->addAction(ownName(code));
        entry->setCheckable(true);
        entry->setChecked(code == L10n::language());
        connect(entry, &QAction::triggered, this, [this, code] {
            // The coroutine gets its values as parameters, which are copied into its frame.
            // Captures would belong to the lambda object, which is gone once this handler returns,
            // while the coroutine may still be waiting for setLanguage().
            auto run = [](QPointer<LanguagePick> self, AppState* state, QString code) -> QCoro::Task<> {
                co_await state->setLanguage(code);
                // The button may have been destroyed during the switch, hence the check before its
                // callback is used.
                if (self && self->onChanged)
                    self->onChanged();
            };
            spawn(run(this, &state_, code), QStringLiteral("language switch"));
        });
    }
    // Opens the menu upwards from the button: with 3 languages it starts 3 * 48 = 144 pixels above
    // the button's top edge. The 48 is the item height from the style sheet above, so the two must
    // change together.
    menu->popup(mapToGlobal(QPoint(0, 0)) - QPoint(0, int(codes_.size()) * 48));
}

LinkDot::LinkDot(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("linkDot"));
    setFixedSize(14, 14);
    setLink(Link::checking);
}

// The accessible name carries the same state as the colour, which a screen reader cannot convey.
void LinkDot::setLink(Link link) {
    link_ = link;
    const AppLocalizations& t = L10n::current();
    setAccessibleName(link == Link::ok       ? t.loginLinkOk()
                      : link == Link::failed ? t.loginLinkFailed()
                                             : t.loginLinkChecking());
    update();
}

void LinkDot::paintEvent(QPaintEvent*) {
    const QColor colour = link_ == Link::ok       ? QColor(0xFF2EB872)
                          : link_ == Link::failed ? QColor(0xFFD92D20)
                                                  : QColor(0xFF9AA3AD);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor glow = colour;
    glow.setAlphaF(0.3);
    painter.setBrush(glow);
    // The faint disc fills the 14 pixel widget; the solid one, 8 pixels wide, starts at (14 - 8) /
    // 2 = 3 and so sits in its middle.
    painter.drawEllipse(QRectF(0, 0, 14, 14));
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(3, 3, 8, 8));
}

ServerPill::ServerPill(QWidget* parent)
    : QPushButton(parent)
    , dot_(new LinkDot(this))
    , label_(new QLabel(this)) {
    setObjectName(QStringLiteral("serverPill"));
    setFlat(true);
    setAutoDefault(false);
    setFixedHeight(30);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(60);
    label_->setTextFormat(Qt::PlainText);
    // The label and the dot cover much of the button. Being transparent for the mouse, they leave
    // clicks and hovering to the button itself.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    dot_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setTextFont(label_, 12, QFont::DemiBold);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 12, 0);
    row->setSpacing(6);
    row->addWidget(dot_);
    row->addWidget(label_, 1);
}

void ServerPill::set(LinkDot::Link link, const QString& label, const QString& tooltip) {
    dot_->setLink(link);
    text_ = label;
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setAccessibleDescription(label);
    // A new text needs shortening although the size is unchanged. The null event asks for just
    // that step; text_ must be set before, as the shortening reads it.
    resizeEvent(nullptr);
}

// The full text, not the shortened one that the inner label may be showing.
QString ServerPill::label() const {
    return text_;
}

void ServerPill::resizeEvent(QResizeEvent* event) {
    if (event)
        QPushButton::resizeEvent(event);
    // What the row leaves for the label: its margins of 10 and 12, the spacing of 6 and the dot
    // are taken off, so a pill 200 wide has 200 - 28 - 14 = 158. The numbers repeat those of the
    // constructor's layout and must follow them. The lower bound of 10 keeps the room positive in
    // a very narrow pill.
    const int room = qMax(10, width() - 10 - 12 - 6 - dot_->width());
    label_->setText(QFontMetrics(label_->font()).elidedText(text_, Qt::ElideRight, room));
}

// Replaces the button's own drawing altogether; the dot and the label are child widgets and paint
// themselves on top.
void ServerPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The extra pixel at the bottom is for the shadow, the same shape moved down by one. At a
    // height of 30 the pill covers 1 to 28 and its shadow 2 to 29, so neither is cut off.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -2);
    // The button's own palette is the style sheet's (transparent): the theme comes from the footer.
    const QWidget* context = parentWidget() ? parentWidget() : this;
    const bool dark = isDark(context);
    QColor shadow(0, 0, 0, dark ? 60 : 24);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shadow);
    painter.drawRoundedRect(r.translated(0, 1), r.height() / 2, r.height() / 2);
    const ColorScheme& scheme = themeOf(context).scheme;
    QColor fill = dark ? scheme.surfaceContainerHigh : QColor(Qt::white);
    // Hovering shifts the fill slightly: lighter on a dark theme, darker on a light one, where
    // white could not get any lighter.
    if (underMouse())
        fill = dark ? fill.lighter(115) : fill.darker(104);
    QColor border = scheme.outline;
    border.setAlphaF(0.35);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

} // namespace login

// ---- Server set-up ------------------------------------------------------------------------------------

ServerSetupScreen::ServerSetupScreen(AppState& state, QWidget* parent)
    : QWidget(parent)
    , state_(state) {
    setObjectName(QStringLiteral("serverSetupScreen"));
    auto* card = new login::CenteredCard(this);
    fillWith(this, card);
    QVBoxLayout* column = card->column();
    heading_ = new login::Heading(card);
    intro_ = makeText(card, QStringLiteral("intro"), 12);
    intro_->setForegroundRole(QPalette::PlaceholderText);
    address_ = makeField(card, QStringLiteral("address"));
    address_->setPlaceholderText(kAddressHint);
    addressBox_ = new Labeled(address_, card);
    errorLine_ = new ErrorLine(card);
    next_ = login::makeMainButton(card, QStringLiteral("next"));

    column->addWidget(gap(card, 20));
    column->addWidget(new login::Brand(card));
    column->addWidget(gap(card, 44));
    column->addWidget(heading_);
    column->addWidget(gap(card, 8));
    column->addWidget(intro_);
    column->addWidget(gap(card, 20));
    column->addWidget(addressBox_);
    column->addWidget(gap(card, 10));
    column->addWidget(errorLine_);
    column->addWidget(gap(card, 14));
    column->addWidget(next_);

    onEnter(address_, [this] { submit(); });
    connect(next_, &QPushButton::clicked, this, [this] { submit(); });
    connect(&state_, &AppState::changed, this, [this] { refresh(); });
    refresh();
    focusWhenShown(address_);
    spawn(offerLastAddress(this), QStringLiteral("last server address"));
}

// Sets the texts again along with the state, so one call is enough after a change of busy_, of
// error_ or in the app state.
void ServerSetupScreen::refresh() {
    const AppLocalizations& t = L10n::current();
    heading_->set(t.loginGroupwareAddress(), t.loginSetupOnce(), false);
    intro_->setText(t.loginEnterGroupwareAddress());
    addressBox_->setLabel(t.loginGroupwareAddress());
    errorLine_->setError(error_);
    next_->setText(busy_ ? t.loginChecking() : t.next());
    next_->setEnabled(!busy_);
}

QCoro::Task<> ServerSetupScreen::offerLastAddress(QPointer<ServerSetupScreen> self) {
    const std::optional<QString> address = co_await self->state_.lastServerAddress();
    // Reading the address takes a while, so the screen may be gone or the user may have begun
    // typing; a text already in the field is kept.
    if (self && address && self->address_->text().isEmpty())
        self->address_->setText(*address);
}

void ServerSetupScreen::submit() {
    // Enter and the button both lead here, and a second attempt must not start while one is
    // running.
    if (busy_)
        return;
    busy_ = true;
    error_.reset();
    refresh();
    spawn(runSubmit(this, address_->text()), QStringLiteral("server set-up"));
}

QCoro::Task<> ServerSetupScreen::runSubmit(QPointer<ServerSetupScreen> self, QString address) {
    // Taken before the first await, so the app state is not reached through a screen that may have
    // been destroyed by then. The app state itself has to outlive the task.
    AppState* state = &self->state_;
    std::optional<QString> error;
    try {
        co_await state->connectServer(address);
    } catch (const ServerAddressException& e) {
        error = e.message();
    } catch (...) {
        // Only storing the found server can fail otherwise; the busy state must end all the same.
        qWarning().noquote() << QStringLiteral("server set-up failed: ") +
                                    exceptionTypeName(std::current_exception());
        error = L10n::current().unknownError();
    }
    if (!self)
        co_return;
    self->busy_ = false;
    // Success passes here too: the empty error clears the line and the button is enabled again.
    self->error_ = error;
    self->refresh();
}

// ---- Sign-in ------------------------------------------------------------------------------------------

LoginScreen::LoginScreen(AppState& state, QWidget* parent)
    : QWidget(parent)
    , state_(state) {
    setObjectName(QStringLiteral("loginScreen"));
    card_ = new login::CenteredCard(this);
    fillWith(this, card_);
    QVBoxLayout* column = card_->column();
    brand_ = new login::Brand(card_);
    heading_ = new login::Heading(card_);
    company_ = new QComboBox(card_);
    company_->setObjectName(QStringLiteral("company"));
    // The box takes the column's width; a long company name is cut in it instead of widening the form.
    company_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    company_->setMinimumContentsLength(8);
    companyBox_ = new Labeled(company_, card_);
    id_ = makeField(card_, QStringLiteral("loginId"));
    idBox_ = new Labeled(id_, card_);
    password_ = makeField(card_, QStringLiteral("password"), true);
    passwordBox_ = new Labeled(password_, card_);
    stay_ = new QCheckBox(card_);
    stay_->setObjectName(QStringLiteral("staySignedIn"));
    setTextFont(stay_, 12);
    stayRow_ = stay_;
    stayLabel_ = nullptr;
    errorLine_ = new ErrorLine(card_);
    signIn_ = login::makeMainButton(card_, QStringLiteral("signIn"));
    gapTop_ = gap(card_, 20);
    gapBrand_ = gap(card_, 44);
    gapHeading_ = gap(card_, 20);
    gapFields_ = gap(card_, 14);

    column->addWidget(gapTop_);
    column->addWidget(brand_);
    column->addWidget(gapBrand_);
    column->addWidget(heading_);
    column->addWidget(gapHeading_);
    column->addWidget(companyBox_);
    column->addWidget(gapFields_);
    column->addWidget(idBox_);
    column->addWidget(gap(card_, 10));
    column->addWidget(passwordBox_);
    column->addWidget(gap(card_, 6));
    column->addWidget(stayRow_);
    column->addWidget(gap(card_, 4));
    column->addWidget(errorLine_);
    column->addWidget(gap(card_, 10));
    column->addWidget(signIn_);

    QHBoxLayout* footer = card_->footer();
    footer_ = footer->parentWidget();
    pill_ = new login::ServerPill(footer_);
    languagePick_ = new login::LanguagePick(state_, footer_);
    // After a language switch the list is requested again. The new request gets a new serial, so
    // an older answer still on its way is ignored.
    languagePick_->onChanged = [this] { loadCompanies(); };
    version_ = new QLabel(kRunningVersion, footer_);
    version_->setObjectName(QStringLiteral("version"));
    setTextFont(version_, 11);
    footer->addWidget(pill_, 1);
    footer->addWidget(languagePick_);
    footer->addWidget(version_);

    // Enter in the id field only moves on to the password; the sign-in starts from the password
    // field or the button.
    onEnter(id_, [this] { password_->setFocus(Qt::TabFocusReason); });
    onEnter(password_, [this] { submit(); });
    connect(signIn_, &QPushButton::clicked, this, [this] { submit(); });
    connect(pill_, &QPushButton::clicked, this, [this] { editServer(); });
    connect(stay_, &QCheckBox::toggled, this, [this](bool on) {
        // refresh() calls setChecked(), which emits toggled as well. The flag tells that apart
        // from a click, and just the click counts as the user's choice.
        if (!refreshing_)
            staySignedIn_ = on;
    });
    // activated is emitted for a choice by the user and not for setCurrentIndex(), so the index
    // set in refresh() does not come back here.
    connect(company_, &QComboBox::activated, this, [this](int index) {
        chosenCompany_ = company_->itemData(index).toString();
        refresh();
    });
    connect(&state_, &AppState::changed, this, [this] { refresh(); });
    refresh();
    focusWhenShown(id_);
    // The two loads run side by side. They may finish in either order, since one fills the
    // companies, languages and link state and the other the id and the check box.
    loadCompanies();
    spawn(loadRemembered(this), QStringLiteral("remembered sign-in"));
}

// The first that applies: the chosen company's name, the number of companies when there are at
// least two, the server's address. With three companies and none chosen the pill shows the count;
// with an empty list it shows the address.
QString LoginScreen::serverLabel() const {
    for (const Company& c : companies_) {
        if (chosenCompany_ && c.id == *chosenCompany_)
            return c.name;
    }
    if (companies_.size() >= 2)
        return L10n::current().loginCompanyCount(companies_.size());
    return state_.serverAddress.value_or(QString());
}

// Writes the whole state of the screen to its widgets. It runs on each change of the app state,
// even while the user is typing, so it leaves the contents of the id and password fields alone.
void LoginScreen::refresh() {
    refreshing_ = true;
    const AppLocalizations& t = L10n::current();
    const bool isCompact = compact();
    brand_->setCompact(isCompact);
    gapTop_->setFixedHeight(isCompact ? 8 : 20);
    gapBrand_->setFixedHeight(isCompact ? 14 : 44);
    gapHeading_->setFixedHeight(isCompact ? 12 : 20);
    gapFields_->setFixedHeight(isCompact ? 10 : 14);

    std::optional<QString> chosenName;
    for (const Company& c : companies_) {
        if (chosenCompany_ && c.id == *chosenCompany_)
            chosenName = c.name;
    }
    heading_->set(t.loginTitle(),
                  chosenName ? t.loginCompanyMessengerOf(*chosenName) : t.loginCompanyMessenger(), isCompact);

    // The drop-down's entries are replaced only when the list itself changed, so an open popup survives
    // other notifications.
    QStringList ids;
    for (const Company& c : companies_)
        ids << c.id;
    QStringList shownIds;
    for (int i = 0; i < company_->count(); ++i)
        shownIds << company_->itemData(i).toString();
    if (ids != shownIds) {
        company_->clear();
        for (const Company& c : companies_)
            company_->addItem(c.name, c.id);
    }
    company_->setPlaceholderText(t.loginPickOne());
    // Follows the refill above, because clear() resets the index. No choice, or a chosen id that
    // is not in the list, gives -1 and the box shows its placeholder.
    company_->setCurrentIndex(chosenCompany_ ? int(ids.indexOf(*chosenCompany_)) : -1);
    companyBox_->setLabel(t.loginCompany());
    companyBox_->setVisible(isCompact);
    gapFields_->setVisible(isCompact);

    idBox_->setLabel(t.orgLoginId());
    passwordBox_->setLabel(t.loginPassword());
    stay_->setText(t.loginStaySignedIn());
    stay_->setChecked(staySignedIn_);
    errorLine_->setError(error_);
    signIn_->setText(busy_ ? t.loginSigningIn() : t.loginTitle());
    signIn_->setEnabled(!busy_);

    footer_->setVisible(state_.serverAddress.has_value());
    // palette() hands out the widget's palette for reading, so a changed copy has to be set back.
    // Doing it in refresh() lets the colour follow the theme.
    QPalette versionPalette = version_->palette();
    versionPalette.setColor(QPalette::WindowText, themeOf(card_).scheme.outline);
    version_->setPalette(versionPalette);
    const auto dot = link_ == Link::ok       ? login::LinkDot::Link::ok
                     : link_ == Link::failed ? login::LinkDot::Link::failed
                                             : login::LinkDot::Link::checking;
    pill_->set(dot, serverLabel(), t.loginServerTooltip(state_.serverAddress.value_or(QString())));
    languagePick_->setLanguages(L10n::offered(languages_));
    refreshing_ = false;
}

void LoginScreen::loadCompanies() {
    // Taking the next serial makes the requests still running outdated; runLoadCompanies() drops
    // their answers.
    spawn(runLoadCompanies(this, companiesSerial_.next()), QStringLiteral("company list"));
}

QCoro::Task<> LoginScreen::runLoadCompanies(QPointer<LoginScreen> self, quint64 serial) {
    AppState* state = &self->state_;
    LoginOptions options;
    std::optional<QString> last;
    bool failed = false;
    try {
        options = co_await state->api.loginOptions(state->serverAddress);
        if (self)
            last = co_await state->lastLoginCompany();
    } catch (...) {
        // Either call above can lead here: a failure to read the last company counts as a failed
        // load just like a failed request.
        qWarning().noquote() << QStringLiteral("company list failed: ") +
                                    exceptionTypeName(std::current_exception());
        failed = true;
    }
    // A slow answer must not overwrite a newer one. If the server is switched while the first
    // request is still running, that request's companies belong to the former server and are
    // dropped here.
    if (!self || !self->companiesSerial_.isCurrent(serial))
        co_return;
    if (failed) {
        // The companies and the choice from an earlier load stay as they are; only the dot turns
        // to failed.
        self->link_ = Link::failed;
        self->refresh();
        co_return;
    }
    // Spawned and not awaited, so the form does not wait for the languages to be stored.
    spawn(state->rememberServerLanguages(options.languages), QStringLiteral("server languages"));
    if (!options.languages.isEmpty()) {
        const QStringList offered = L10n::offered(options.languages);
        // The current language stays when the server offers it; otherwise the first offered one is
        // taken. A server that names no languages changes nothing.
        if (!offered.contains(L10n::language()))
            spawn(state->setLanguage(offered.first()), QStringLiteral("language switch"));
    }
    auto offeredId = [&](const std::optional<QString>& id) {
        if (!id)
            return false;
        for (const Company& c : options.companies) {
            if (c.id == *id)
                return true;
        }
        return false;
    };
    // The choice made on the screen goes before the one remembered from the last sign-in, and
    // either must still be in the new list. With companies A and B, a chosen C and a remembered B,
    // the result is B. A single company is chosen in any case, and without a match nothing is.
    std::optional<QString> chosen;
    if (offeredId(self->chosenCompany_))
        chosen = self->chosenCompany_;
    else if (offeredId(last))
        chosen = last;
    if (options.companies.size() == 1)
        chosen = options.companies.first().id;
    self->companies_ = options.companies;
    self->languages_ = options.languages;
    self->chosenCompany_ = chosen;
    self->link_ = Link::ok;
    self->refresh();
}

QCoro::Task<> LoginScreen::loadRemembered(QPointer<LoginScreen> self) {
    AppState* state = &self->state_;
    // These values hold when reading fails: the box is ticked and no id is filled in. If just the
    // id cannot be read, the choice read before it is kept.
    bool stay = true;
    std::optional<QString> id;
    try {
        stay = co_await state->autoLoginChoice();
        if (self)
            id = co_await state->lastLoginId();
    } catch (...) {
        qWarning().noquote() << QStringLiteral("remembered sign-in not read: ") +
                                    exceptionTypeName(std::current_exception());
    }
    if (!self)
        co_return;
    self->staySignedIn_ = stay;
    // An id the user has begun to type is not replaced. Once the remembered one is filled in, the
    // password is what remains to be entered, so the focus goes there.
    if (id && self->id_->text().isEmpty()) {
        self->id_->setText(*id);
        self->password_->setFocus(Qt::OtherFocusReason);
    }
    self->refresh();
}

void LoginScreen::submit() {
    // An incomplete form is ignored without a message. The id is judged without surrounding
    // spaces, while a password made of spaces counts as filled in.
    if (busy_ || id_->text().trimmed().isEmpty() || password_->text().isEmpty())
        return;
    // The drop-down is visible just in the compact form, so only there can a missing choice be
    // asked for. Otherwise the sign-in goes on without a company id.
    if (compact() && !chosenCompany_) {
        error_ = L10n::current().errCompanyRequired();
        refresh();
        return;
    }
    busy_ = true;
    error_.reset();
    refresh();
    // The task gets copies of the entries, so typing on, or the screen going away, does not change
    // the attempt under way.
    spawn(runSubmit(this, id_->text().trimmed(), password_->text(), chosenCompany_, staySignedIn_),
          QStringLiteral("sign-in"));
}

QCoro::Task<> LoginScreen::runSubmit(QPointer<LoginScreen> self, QString id, QString password,
                                     std::optional<QString> companyId, bool stay) {
    AppState* state = &self->state_;
    std::optional<QString> error;
    bool reloadCompanies = false;
    try {
        co_await state->login(id, password, companyId, stay);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        error = login::describe(failure);
        try {
            // Thrown again to look at its type: describe() has made the text for the user, and
            // this finds out whether the server asked for a company. Exceptions of other types end
            // in the empty handler and leave the flag false.
            std::rethrow_exception(failure);
        } catch (const ApiException& e) {
            reloadCompanies = e.code() == u"company_required";
        } catch (...) {
        }
    }
    if (!self)
        co_return;
    // Asks for the companies again so that one can be picked. That load does not touch error_, so
    // the message set below stays visible when its answer arrives.
    if (reloadCompanies)
        self->loadCompanies();
    self->busy_ = false;
    self->error_ = error;
    self->refresh();
}

void LoginScreen::editServer() {
    spawn(runEditServer(this), QStringLiteral("server dialog"));
}

QCoro::Task<> LoginScreen::runEditServer(QPointer<LoginScreen> self) {
    AppState* state = &self->state_;
    // The dialog is a child of this screen and is destroyed with it, even while it is open. The
    // QPointer then turns null, which the check after the await relies on.
    QPointer<QDialog> dialog = new ServerDialog(
        state->serverAddress.value_or(QString()),
        [state](QString address) { return state->switchServer(std::move(address)); }, self);
    const int result = co_await showDialog(dialog);
    if (dialog)
        dialog->deleteLater();
    // A rejected dialog means the server is the same, so the list, the choice and the dot stay.
    if (!self || result != QDialog::Accepted)
        co_return;
    // The companies and the choice belong to the former server. They are cleared and shown as
    // cleared at once, with the dot on checking, before the new server is asked; otherwise a
    // sign-in in between could send an old company id.
    self->companies_.clear();
    self->chosenCompany_.reset();
    self->link_ = Link::checking;
    self->refresh();
    self->loadCompanies();
}

} // namespace velmora
