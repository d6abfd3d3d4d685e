/*
 * Builds one conversation's settings drawer and keeps it in step with AppState. The constructor
 * creates the widgets once, mostly without text, and ends with refresh(), which finds the
 * conversation's summary by id and fills in labels, values and visibility; AppState::changed runs
 * refresh() again. In the other direction, a control's handler packs its new value into a
 * RoomSettingsChange, or calls AppState directly, and the call runs inside attempt(), which turns
 * an exception into a snack bar message. The small classes at the top paint the shortcut rows and
 * the group picture with its badge, and ask for a new title. Actions that leave the panel close it
 * first and then run a copied callback.
 */
#include "screens/chat_settings.h"

#include "api.h"
#include "app_error.h"
#include "app_icons.h"
#include "app_state.h"
#include "app_theme.h"
#include "l10n.h"
#include "notification_sound_io.h"
#include "screens/backup_dialog.h"
#include "screens/confirm_dialog.h"
#include "screens/file_dialogs.h"
#include "screens/screen_kit.h"
#include "screens/snack_bar_host.h"
#include "spawn.h"
#include "wallpapers.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace velmora {

namespace {

QLabel* plainLabel(TextRole role, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Plain text keeps Qt from treating a text that looks like HTML as markup.
    label->setTextFormat(Qt::PlainText);
    setRoleFont(label, role);
    return label;
}

// A row of the panel: the label fills the row, the control stands at the trailing side.
QWidget* settingRow(QWidget* parent, QLabel*& label, QWidget* control) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(20, 6, 16, 6);
    line->setSpacing(12);
    // The label is handed back through the reference parameter, because refresh() sets its text
    // later and again when the language changes.
    label = plainLabel(TextRole::bodyMedium, row);
    label->setWordWrap(true);
    line->addWidget(label, 1);
    // The drop-downs and switches are created without a parent; this makes the row their owner.
    control->setParent(row);
    line->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

// A wallpaper's swatch: its colour in a small rounded box with the outline colour's border.
QIcon swatch(const QString& wallpaper, const QColor& fill, const QColor& border, qreal ratio) {
    // The pixmap is sized in device pixels and then told its ratio, so the drawing below stays in
    // 22 by 16 logical units. At a ratio of 2 it holds 44 by 32 pixels.
    QPixmap pixmap(QSize(22, 16) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // The half-pixel inset puts the middle of the 1-pixel border on pixel centres: the box runs
    // from 0.5 to 21.5, so its stroke covers exactly 0 to 22 across and 0 to 16 down.
    box.addRoundedRect(QRectF(0.5, 0.5, 21, 15), 4, 4);
    p.fillPath(box, fill);
    // The scenes show in the previews in both themes: the list tells what each one looks like.
    p.save();
    p.setClipPath(box);
    p.translate(0.5, 0.5);
    paintWallpaperScene(p, wallpaper, QSizeF(21, 15));
    // Dropping the clip before the border is drawn matters: the outer half of the stroke lies
    // outside the box and would be cut away.
    p.restore();
    p.setPen(QPen(border, 1));
    p.drawPath(box);
    return QIcon(pixmap);
}

// A shortcut to another view: icon, label and a chevron towards the trailing side; the whole row is a button.
class ShortcutRow : public QAbstractButton {
public:
    ShortcutRow(AppIconData icon, QWidget* parent)
        : QAbstractButton(parent)
        , icon_(std::move(icon)) {
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(44);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setLabel(const QString& label) {
        // The row paints its own text, so the label is kept in the button's text property and read
        // back in paintEvent().
        setText(label);
        setAccessibleName(label);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const AppTheme& theme = themeOf(this);
        if (underMouse())
            p.fillRect(rect(), theme.hoverColor);
        const bool rtl = isRightToLeft();
        // Positions are worked out by hand for both directions. At a width of 310, left to right,
        // the icon starts at 20, the chevron at 278 and the text runs from 50 to 270. Right to
        // left, the icon starts at 272, the chevron at 16 and the text runs from 40 to 260. The
        // text is 220 wide either way, with 12 pixels to the icon and 8 to the chevron.
        const int lead = rtl ? width() - 20 - 18 : 20;
        paintIcon(p, icon_, QRectF(lead, (height() - 18) / 2.0, 18, 18), 18, theme.scheme.onSurfaceVariant);
        const int trail = rtl ? 16 : width() - 16 - 16;
        paintIcon(p, rtl ? icons::chevronLeft : icons::chevronRight,
                  QRectF(trail, (height() - 16) / 2.0, 16, 16), 16, theme.scheme.onSurfaceVariant);
        p.setPen(theme.scheme.onSurface);
        p.setFont(themeFont(this, TextRole::bodyMedium));
        const QRect textArea = rtl ? QRect(16 + 16 + 8, 0, lead - 12 - 40, height())
                                   : QRect(lead + 18 + 12, 0, trail - 8 - (lead + 30), height());
        p.drawText(textArea, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft),
                   fontMetrics().elidedText(text(), Qt::ElideRight, textArea.width()));
    }
    // The hover fill depends on underMouse() at paint time, so entering and leaving must each ask
    // for a repaint.
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    AppIconData icon_;
};

// The picture of a group with its camera badge at the lower trailing corner; a click picks a new picture.
class PictureButton : public QAbstractButton {
public:
    explicit PictureButton(QWidget* parent)
        : QAbstractButton(parent) {
        setFixedSize(80, 80);
        setCursor(Qt::PointingHandCursor);
    }
    // Set by refresh() for groups. It decides both whether BadgeLayer paints and whether a click
    // opens the picture chooser.
    bool badge = false;

protected:
    // QAbstractButton leaves paintEvent() pure virtual, so it must be defined. It stays empty
    // because the avatar, a child widget, supplies the picture.
    void paintEvent(QPaintEvent*) override {}
    void paintBadge(QPainter& p) const {
        const ColorScheme& s = themeOf(this).scheme;
        // In the 80 by 80 button the badge takes the square from 54 to 80 both ways, or from 0 to
        // 26 across when the layout runs right to left.
        const QRectF circle(isRightToLeft() ? 0 : width() - 26, height() - 26, 26, 26);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(s.surface, 2));
        p.setBrush(s.primary);
        // Shrinking the circle by 1 pixel on each side leaves room for the outer half of the
        // 2-pixel ring, which would otherwise be cut off at the button's edge.
        p.drawEllipse(circle.adjusted(1, 1, -1, -1));
        paintIcon(p, icons::camera, circle, 15, s.onPrimary);
    }
    friend class BadgeLayer;
};

// Paints the badge above the avatar (a child paints over its parent, so the badge needs a layer of its own).
class BadgeLayer : public QWidget {
public:
    explicit BadgeLayer(PictureButton* owner)
        : QWidget(owner)
        , owner_(owner) {
        // The layer covers the whole button, so without this it would swallow the clicks meant for
        // the picture.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The size is taken once and not followed afterwards; that is enough because PictureButton
        // has a fixed size set in its constructor.
        setGeometry(owner->rect());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!owner_->badge)
            return;
        QPainter p(this);
        owner_->paintBadge(p);
    }

private:
    PictureButton* owner_;
};

// The rename dialog: the field starts with the present title; the answer is sent as typed.
class RenameDialog : public QDialog {
public:
    RenameDialog(const QString& current, QWidget* parent)
        : QDialog(parent) {
        setObjectName(QStringLiteral("renameDialog"));
        const AppLocalizations& l = L10n::current();
        QVBoxLayout* layout = dialogFrame(this, l.roomRenameTitle());
        field_ = new QLineEdit(current, this);
        field_->setObjectName(QStringLiteral("name"));
        // The limit applies to the starting text as well: a title longer than 100 characters
        // appears cut to its first 100.
        field_->setMaxLength(100);
        field_->setMinimumWidth(320);
        field_->setAccessibleName(l.roomRenameTitle());
        layout->addWidget(field_);
        auto* cancel = flatButton(this, QStringLiteral("cancel"), l.cancel());
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        auto* change = new QPushButton(l.change(), this);
        change->setObjectName(QStringLiteral("filled"));
        // Enter in the field is already connected to accept() below. As an auto-default button
        // this one could be pressed by the same key as well.
        change->setAutoDefault(false);
        connect(change, &QPushButton::clicked, this, &QDialog::accept);
        connect(field_, &QLineEdit::returnPressed, this, &QDialog::accept);
        velmora::addActions(layout, {cancel, change});
        field_->setFocus();
    }
    QString answer() const { return field_->text(); }

private:
    QLineEdit* field_;
};

} // namespace

// The first part of each pair is the value sent to the server and matched against the summary's
// notificationSound, so it must not be translated; the second is what the list shows. "none" is
// also the value the sound handler tests to stay silent.
QList<std::pair<QString, QString>> ChatSettingsPanel::sounds() {
    const AppLocalizations& l = L10n::current();
    return {{QStringLiteral("default"), l.roomDefault()},
            {QStringLiteral("rising"), l.roomSoundRising()},
            {QStringLiteral("falling"), l.roomSoundFalling()},
            {QStringLiteral("none"), l.none()}};
}

QList<std::pair<QString, QString>> ChatSettingsPanel::wallpapers() {
    const AppLocalizations& l = L10n::current();
    // The default wallpaper is the empty string, unlike the default sound, which has the value
    // "default". swatchColor() relies on this.
    return {{QString(), l.roomDefault()},
            {QStringLiteral("white"), l.roomWallpaperWhite()},
            {QStringLiteral("sky"), l.roomWallpaperSky()},
            {QStringLiteral("mint"), l.roomWallpaperMint()},
            {QStringLiteral("peach"), l.roomWallpaperPeach()},
            {QStringLiteral("lavender"), l.roomWallpaperLavender()},
            {QStringLiteral("hills"), l.roomWallpaperHills()},
            {QStringLiteral("city"), l.roomWallpaperCity()},
            {QStringLiteral("excel"), l.roomWallpaperExcel()}};
}

QColor ChatSettingsPanel::swatchColor(const QString& wallpaper) {
    static const QHash<QString, QRgb> colours{
        {QStringLiteral("sky"), 0xFFDCEBFA},   {QStringLiteral("mint"), 0xFFDDF3EA},
        {QStringLiteral("peach"), 0xFFFCE8DC}, {QStringLiteral("lavender"), 0xFFE8E4F8},
        {QStringLiteral("hills"), 0xFFEAF3F9}, {QStringLiteral("city"), 0xFFEFE8F2}};
    // The default wallpaper has no colour of its own and takes the light chat background, so its
    // swatch follows a change to ChatColors.
    if (wallpaper.isEmpty())
        return ChatColors::light().background;
    // A value missing from the table falls through to white, so a newly added wallpaper needs an
    // entry here unless white suits it.
    if (const auto it = colours.constFind(wallpaper); it != colours.cend())
        return QColor::fromRgba(*it);
    return Qt::white; // "white" and the spreadsheet
}

ChatSettingsPanel::ChatSettingsPanel(AppState& state, QString conversationId, std::function<void()> onLeave,
                                     std::function<void()> onBoard, std::function<void()> onMedia,
                                     QWidget* parent)
    : QWidget(parent)
    , playSound(playNotificationSound)
    , state_(state)
    , conversationId_(std::move(conversationId))
    , onLeave_(std::move(onLeave))
    , onBoard_(std::move(onBoard))
    , onMedia_(std::move(onMedia)) {
    setObjectName(QStringLiteral("chatSettings"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    outer->addWidget(pages_);
    pages_->addWidget(new QWidget(pages_)); // no conversation: an empty panel

    auto* content = new QWidget(pages_);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The order of the two pages matters: refresh() selects index 0 for the empty page and index 1
    // for this one.
    pages_->addWidget(content);

    // The header: the title centred, the close button 6 pixels in from the leading side.
    auto* header = new QWidget(content);
    header->setFixedHeight(52);
    auto* headerLine = new QHBoxLayout(header);
    headerLine->setContentsMargins(6, 0, 6, 0);
    // The name is empty here and set in refresh() through setLook(), as for the rename button.
    closeButton_ = new IconButton(
        QString(), icons::close, 20, [this] { close(); }, header, 36);
    closeButton_->setObjectName(QStringLiteral("closeSettings"));
    headerLine->addWidget(closeButton_);
    heading_ = plainLabel(TextRole::titleMedium, header);
    heading_->setAlignment(Qt::AlignCenter);
    headerLine->addWidget(heading_, 1);
    headerLine->addSpacing(36); // balances the close button, so the title stays centred
    column->addWidget(header);

    auto* scroll = new QScrollArea(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(body);
    rows->setContentsMargins(0, 8, 0, 16);
    rows->setSpacing(0);

    auto* picture = new PictureButton(body);
    picture->setObjectName(QStringLiteral("roomPicture"));
    // PictureButton is local to this file, so the header can hold it only as a QAbstractButton and
    // later uses cast it back. The same widget is also kept as avatarHost_, the parent of the
    // avatar.
    pictureButton_ = picture;
    avatarHost_ = picture;
    connect(picture, &QAbstractButton::clicked, this, [this] {
        if (static_cast<PictureButton*>(pictureButton_)->badge)
            spawn(pickPicture(), QStringLiteral("room picture"));
    });
    rows->addWidget(picture, 0, Qt::AlignHCenter);

    auto* titleLine = new QHBoxLayout;
    titleLine->setContentsMargins(20, 8, 20, 12);
    titleLine->setSpacing(4);
    titleLine->addStretch(1);
    title_ = new ElidedLabel(body);
    title_->setObjectName(QStringLiteral("roomTitle"));
    setRoleFont(title_, TextRole::titleMedium);
    titleLine->addWidget(title_);
    renameButton_ = new IconButton(
        QString(), icons::pen, 16,
        [this] {
            // The title is looked up at the moment of the click, so the dialog starts with the
            // present one even if it changed after the panel was built.
            for (const ConversationSummary& c : state_.conversations) {
                if (c.id == conversationId_)
                    spawn(rename(c.title), QStringLiteral("rename"));
            }
        },
        body, 26);
    renameButton_->setObjectName(QStringLiteral("rename"));
    titleLine->addWidget(renameButton_);
    titleLine->addStretch(1);
    rows->addLayout(titleLine);

    // Both rows and the divider share one container, so refresh() can hide the divider and the
    // spacing together with them when neither shortcut is given.
    shortcuts_ = new QWidget(body);
    auto* shortcutColumn = new QVBoxLayout(shortcuts_);
    shortcutColumn->setContentsMargins(0, 0, 0, 4);
    shortcutColumn->setSpacing(0);
    auto* board = new ShortcutRow(icons::notes, shortcuts_);
    board->setObjectName(QStringLiteral("boardShortcut"));
    // The callback member is read when the row is clicked, so one replaced through setShortcuts()
    // takes effect without a new connection.
    connect(board, &QAbstractButton::clicked, this, [this] { leaveFor(onBoard_); });
    boardRow_ = board;
    auto* media = new ShortcutRow(icons::image, shortcuts_);
    media->setObjectName(QStringLiteral("mediaShortcut"));
    connect(media, &QAbstractButton::clicked, this, [this] { leaveFor(onMedia_); });
    mediaRow_ = media;
    auto* divider = new QFrame(shortcuts_);
    divider->setFrameShape(QFrame::HLine);
    shortcutColumn->addWidget(board);
    shortcutColumn->addWidget(media);
    shortcutColumn->addWidget(divider);
    rows->addWidget(shortcuts_);

    sound_ = new SmallDropdown(QString(), {});
    sound_->setObjectName(QStringLiteral("sound"));
    sound_->setOnChanged([this](const QVariant& value) {
        // The choice is copied out before refresh() sets the drop-down back to the stored sound.
        const QString chosen = value.toString();
        refresh(); // the drop-down shows the stored sound until the server has answered
        // The preview plays at once, without waiting for the server, so it is heard even if saving
        // then fails. An empty playSound turns previews off.
        if (chosen != u"none" && playSound)
            playSound(chosen);
        RoomSettingsChange change;
        change.notificationSound = chosen;
        update(change);
    });
    rows->addWidget(settingRow(body, soundLabel_, sound_));

    auto* wallpaperBlock = new QWidget(body);
    auto* wallpaperColumn = new QVBoxLayout(wallpaperBlock);
    wallpaperColumn->setContentsMargins(0, 0, 0, 0);
    wallpaperColumn->setSpacing(0);
    wallpaper_ = new SmallDropdown(QString(), {});
    // Long wallpaper names shorten in the box (the list shows them whole), so the row's label keeps its words
    // on one line.
    wallpaper_->comboBox()->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    wallpaper_->comboBox()->setMinimumContentsLength(9);
    wallpaper_->setObjectName(QStringLiteral("wallpaper"));
    // The same size as the image swatch() draws; change the two together.
    wallpaper_->comboBox()->setIconSize(QSize(22, 16));
    wallpaperColumn->addWidget(settingRow(wallpaperBlock, wallpaperLabel_, wallpaper_));
    wallpaperNote_ = plainLabel(TextRole::bodySmall, wallpaperBlock);
    wallpaperNote_->setObjectName(QStringLiteral("wallpaperNote"));
    wallpaperNote_->setWordWrap(true);
    wallpaperNote_->setContentsMargins(20, 0, 16, 6);
    wallpaperColumn->addWidget(wallpaperNote_);
    rows->addWidget(wallpaperBlock);

    inputLock_ = new SmallSwitch(false, [this](bool on) {
        RoomSettingsChange change;
        change.inputLocked = on;
        update(change);
    });
    inputLock_->setObjectName(QStringLiteral("inputLock"));
    rows->addWidget(settingRow(body, inputLockLabel_, inputLock_));

    pin_ = new SmallSwitch(false, [this](bool on) {
        RoomSettingsChange change;
        change.pinned = on;
        update(change);
    });
    pin_->setObjectName(QStringLiteral("pin"));
    rows->addWidget(settingRow(body, pinLabel_, pin_));

    shareRow_ = new QWidget(body);
    auto* shareColumn = new QVBoxLayout(shareRow_);
    shareColumn->setContentsMargins(0, 0, 0, 0);
    shareColumn->setSpacing(0);
    // History sharing has its own AppState call instead of a field sent through update(). The
    // action captures the state pointer and a copy of the id rather than the panel, so it can
    // finish after the panel is gone.
    share_ = new SmallSwitch(false, [this](bool on) {
        AppState* state = &state_;
        const QString id = conversationId_;
        spawn(attempt([state, id, on]() -> QCoro::Task<> { co_await state->setShareHistory(id, on); }),
              QStringLiteral("share history"));
    });
    share_->setObjectName(QStringLiteral("shareHistory"));
    shareColumn->addWidget(settingRow(shareRow_, shareLabel_, share_));
    shareNote_ = plainLabel(TextRole::bodySmall, shareRow_);
    shareNote_->setObjectName(QStringLiteral("shareHistoryNote"));
    shareNote_->setWordWrap(true);
    shareNote_->setContentsMargins(20, 0, 16, 6);
    shareColumn->addWidget(shareNote_);
    rows->addWidget(shareRow_);

    backupButton_ = flatButton(body, QStringLiteral("backup"), QString());
    setRoleFont(backupButton_, TextRole::bodyMedium);
    connect(backupButton_, &QPushButton::clicked, this, [this] {
        for (const ConversationSummary& c : state_.conversations) {
            if (c.id == conversationId_)
                spawn(showBackup(this, state_, c), QStringLiteral("backup"));
        }
    });
    rows->addWidget(settingRow(body, backupLabel_, backupButton_));
    rows->addStretch(1);
    scroll->setWidget(body);
    // QScrollArea::setWidget() switches the body's autoFillBackground on, so it has to be switched
    // off after that call. With the viewport also unfilled, the colour painted in paintEvent()
    // shows through behind the rows.
    scroll->viewport()->setAutoFillBackground(false);
    body->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    leaveButton_ = iconTextButton(content, QStringLiteral("leaveRoom"), icons::leave, true);
    setRoleFont(leaveButton_, TextRole::bodyMedium);
    const ColorScheme& scheme = themeOf(this).scheme;
    leaveButton_->setIcon(QIcon(iconPixmap(icons::leave, scheme.error, 18, devicePixelRatioF())));
    connect(leaveButton_, &QPushButton::clicked, this, [this] {
        // The callback is copied to a local first, because close() runs the owner's onClose, which
        // may destroy the panel and onLeave_ with it.
        const auto leave = onLeave_;
        close();
        if (leave)
            leave();
    });
    auto* leaveLine = new QHBoxLayout;
    leaveLine->setContentsMargins(16, 8, 16, 16);
    leaveLine->addWidget(leaveButton_);
    column->addLayout(leaveLine);

    connect(&state_, &AppState::changed, this, &ChatSettingsPanel::refresh);
    // The first fill must come last, as refresh() touches the widgets created above without
    // checking them for null.
    refresh();
}

void ChatSettingsPanel::paintEvent(QPaintEvent*) {
    // Painted rather than set in the palette, so the panel keeps following the window's theme.
    QPainter p(this);
    p.fillRect(rect(), themeOf(this).scheme.surfaceContainerLow);
}

void ChatSettingsPanel::setShortcuts(std::function<void()> onBoard, std::function<void()> onMedia) {
    // An empty function hides its row: refresh() shows a shortcut only when its callback is set.
    onBoard_ = std::move(onBoard);
    onMedia_ = std::move(onMedia);
    refresh();
}

void ChatSettingsPanel::refresh() {
    // The pointer leads into the state's own list, so it is looked up afresh in each run and must
    // not be kept beyond it.
    const ConversationSummary* summary = nullptr;
    for (const ConversationSummary& c : state_.conversations) {
        if (c.id == conversationId_)
            summary = &c;
    }
    // With no such conversation in the list the empty page is shown, and the controls keep their
    // old values until a later refresh finds it.
    if (!summary) {
        pages_->setCurrentIndex(0);
        return;
    }
    pages_->setCurrentIndex(1);
    const AppLocalizations& l = L10n::current();
    const AppTheme& theme = themeOf(this);
    const bool dark = theme.isDark();
    // The address of the string table serves as the mark of the language. It starts as null, so
    // the first refresh that finds the conversation sets the texts; later runs skip this block
    // until L10n::current() returns another object.
    if (shownLanguage_ != &l) {
        shownLanguage_ = &l;
        heading_->setText(l.chatRoomSettings());
        static_cast<IconButton*>(closeButton_)->setLook(l.close(), icons::close);
        static_cast<IconButton*>(renameButton_)->setLook(l.roomRename(), icons::pen);
        static_cast<ShortcutRow*>(boardRow_)->setLabel(l.chatBoard());
        static_cast<ShortcutRow*>(mediaRow_)->setLabel(l.chatMedia());
        soundLabel_->setText(l.roomSound());
        QList<SmallDropdown::Item> soundItems;
        for (const auto& [value, label] : sounds())
            soundItems.append({value, label});
        // Replacing the items must come before the setValue() calls further down, which select the
        // stored value among the new items.
        sound_->setItems(soundItems);
        sound_->comboBox()->setAccessibleName(l.roomSound());
        wallpaperLabel_->setText(l.roomWallpaper());
        QList<SmallDropdown::Item> wallpaperItems;
        for (const auto& [value, label] : wallpapers())
            wallpaperItems.append({value, label});
        wallpaper_->setItems(wallpaperItems);
        // Items and combo box entries share one order, so the index serves both. In the dark theme
        // the swatches all get the dark chat background as their fill and differ only by the scene
        // painted on it.
        for (int i = 0; i < wallpaperItems.size(); ++i) {
            const QString value = wallpaperItems[i].value.toString();
            wallpaper_->comboBox()->setItemIcon(
                i, swatch(value, dark ? ChatColors::dark().background : swatchColor(value),
                          theme.scheme.outline, devicePixelRatioF()));
        }
        wallpaper_->comboBox()->setAccessibleName(l.roomWallpaper());
        wallpaperNote_->setText(l.roomWallpaperDarkNote());
        inputLockLabel_->setText(l.roomInputLock());
        inputLock_->setAccessibleName(l.roomInputLock());
        pinLabel_->setText(l.roomPin());
        pin_->setAccessibleName(l.roomPin());
        shareLabel_->setText(l.roomShareHistory());
        share_->setAccessibleName(l.roomShareHistory());
        backupLabel_->setText(l.backupRoomTitle());
        backupButton_->setText(l.save());
        backupButton_->setAccessibleName(l.backupRoomTitle());
        leaveButton_->setText(l.chatLeaveTitle());
    }

    const bool group = summary->isGroup();
    // The avatar needs a summary to be built, so it waits for the first refresh that has one;
    // later runs hand it the new summary instead.
    if (!avatar_) {
        avatar_ = new RoomAvatar(state_, *summary, 76, avatarHost_);
        avatar_->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A 76-pixel avatar in the 80-pixel button leaves 4 pixels, so an offset of 2 centres it.
        avatar_->move(2, 2);
        (new BadgeLayer(static_cast<PictureButton*>(pictureButton_)))->show();
    } else {
        avatar_->setConversation(*summary);
    }
    auto* picture = static_cast<PictureButton*>(pictureButton_);
    picture->badge = group;
    picture->setToolTip(group ? l.roomChangePicture() : QString());
    picture->setAccessibleName(group ? l.roomChangePicture() : summary->title);
    picture->setCursor(group ? Qt::PointingHandCursor : Qt::ArrowCursor);
    picture->update();
    // The loop raises the avatar too, so lowering it has to come afterwards; that leaves it at the
    // bottom with the badge layer above it.
    for (QWidget* layer : picture->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        layer->raise();
    avatar_->lower();

    title_->setFullText(summary->title);
    renameButton_->setVisible(group);
    boardRow_->setVisible(bool(onBoard_));
    mediaRow_->setVisible(bool(onMedia_));
    shortcuts_->setVisible(onBoard_ || onMedia_);

    sound_->setValue(summary->notificationSound);
    wallpaper_->setValue(summary->wallpaper);
    // Under the dark theme the drop-down gets an empty handler, so a choice there sends nothing,
    // and the note below it is shown. Under the light theme the handler is set again. The test
    // runs with each refresh, which is how a change of theme is picked up.
    if (dark) {
        wallpaper_->setOnChanged({});
    } else {
        wallpaper_->setOnChanged([this](const QVariant& value) {
            refresh();
            RoomSettingsChange change;
            change.wallpaper = value.toString();
            update(change);
        });
    }
    wallpaperNote_->setVisible(dark);
    inputLock_->setValue(summary->inputLocked);
    pin_->setValue(summary->pinned);

    // Ownership is read from the member list. It stays false when no member has the user's own id,
    // for example while the list is still empty, and the sharing row is then hidden.
    bool owner = false;
    const QString myId = state_.me() ? state_.me()->id : QString();
    for (const Member& m : state_.membersOf(conversationId_)) {
        if (m.userId == myId)
            owner = m.isOwner;
    }
    shareRow_->setVisible(group && owner);
    share_->setValue(summary->shareHistory);
    // The note describes the stored setting, not a change that is still on its way to the server.
    shareNote_->setText(summary->shareHistory ? l.roomShareHistoryOn() : l.roomShareHistoryOff());
    // A conversation that is neither a group nor has a peer offers no way to leave it.
    leaveButton_->setVisible(group || summary->peerId.has_value());
}

// The action is taken by value so that it lives in this coroutine's frame. The actions passed in
// are coroutine lambdas, whose captures stay in the function object and not in their own frame, so
// a reference to a temporary would leave them dangling after the first suspension.
QCoro::Task<> ChatSettingsPanel::attempt(std::function<QCoro::Task<>()> action) {
    // The host is found before the wait, and the panel is not touched after it, so the panel may
    // be gone by then. If the host has gone too, the pointer is null and the message is dropped.
    QPointer<SnackBarHost> host = SnackBarHost::of(this);
    try {
        QCoro::Task<> running = action();
        co_await std::move(running);
    } catch (...) {
        const QString text = errorText(std::current_exception(), L10n::current().saveFailed());
        if (host)
            host->showBar(text);
    }
}

// Inside this class the name hides QWidget::update(), so a repaint of the panel has to be asked
// for with the qualified name.
void ChatSettingsPanel::update(RoomSettingsChange change) {
    AppState* state = &state_;
    const QString id = conversationId_;
    spawn(attempt([state, id, change]() -> QCoro::Task<> { co_await state->updateRoomSettings(id, change); }),
          QStringLiteral("room settings"));
}

// The title is passed by value because the caller's string need not outlive the wait for the
// dialog.
QCoro::Task<> ChatSettingsPanel::rename(QString current) {
    QPointer<ChatSettingsPanel> self(this);
    QCoro::Task<std::optional<QString>> asking =
        dialogResult<QString>(new RenameDialog(current, this), [](RenameDialog& d) { return d.answer(); });
    const std::optional<QString> answer = co_await std::move(asking);
    // A cancelled dialog gives no answer. The panel may also have been destroyed while the dialog
    // was open, so this test must come before state_ and conversationId_ are read.
    if (!answer || !self)
        co_return;
    AppState* state = &state_;
    const QString id = conversationId_;
    const QString title = *answer;
    std::function<QCoro::Task<>()> renaming = [state, id, title]() -> QCoro::Task<> {
        co_await state->renameRoom(id, title);
    };
    QCoro::Task<> trying = attempt(std::move(renaming));
    co_await std::move(trying);
}

QCoro::Task<> ChatSettingsPanel::pickPicture() {
    QPointer<ChatSettingsPanel> self(this);
    const std::optional<QString> path = co_await choosePicture(this);
    // The same two cases as in rename(): nothing was chosen, or the panel went away while the
    // chooser was open.
    if (!self || !path)
        co_return;
    AppState* state = &state_;
    const QString id = conversationId_;
    std::function<QCoro::Task<>()> sending = [state, id, path = *path]() -> QCoro::Task<> {
        // Reading the file inside the action means that an exception from it reaches attempt() and
        // is shown like a failed upload.
        const QByteArray bytes = readChosenFile(path);
        // Only the last part of the path is passed on as the name: "/home/me/cat.png" becomes
        // "cat.png".
        QCoro::Task<> setting = state->setRoomAvatar(id, QFileInfo(path).fileName(), bytes);
        co_await std::move(setting);
    };
    QCoro::Task<> trying = attempt(std::move(sending));
    co_await std::move(trying);
}

void ChatSettingsPanel::leaveFor(const std::function<void()>& action) {
    // The parameter refers to onBoard_ or onMedia_ inside the panel. The copy keeps the callback
    // usable if closing destroys the panel.
    const auto run = action;
    close();
    if (run)
        run();
}

// This hides QWidget::close() within the class: the panel does not close itself but asks its
// holder to, and without an onClose nothing happens.
void ChatSettingsPanel::close() {
    if (onClose)
        onClose();
}

} // namespace velmora
