// The profile card and the small views the directory, its dialogs and administration share.

#include "org_screen.h"

#include "api.h"
#include "app_state.h"
#include "app_theme.h"
#include "l10n.h"
#include "screens/login_screen_parts.h"
#include "screens/org_screen_parts.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmora {

namespace orgparts {

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QVBoxLayout* dialogFrame(QDialog* dialog, const QString& text) {
    auto* layout = new QVBoxLayout(dialog);
    dialog->setWindowTitle(text);
    dialog->setAccessibleName(text);
    auto* title = plainLabel(text, dialog);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(themeFont(dialog, TextRole::titleLarge));
    title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    title->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(title);
    return layout;
}

void addActions(QVBoxLayout* layout, const QList<QPushButton*>& buttons, bool pushDown) {
    layout->setContentsMargins(24, 20, 24, 16);
    if (pushDown)
        layout->addStretch(1);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 12, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    for (QPushButton* b : buttons)
        row->addWidget(b);
    layout->addLayout(row);
}

QPushButton* flatButton(QWidget* parent, const QString& objectName, const QString& text) {
    QPushButton* button = login::makeTextButton(parent, objectName);
    button->setText(text);
    return button;
}

void addProgressAndErrorPages(QStackedWidget* pages, QLabel*& errorText, QPushButton*& retry) {
    auto* progressPage = new QWidget(pages);
    auto* progressLayout = new QVBoxLayout(progressPage);
    auto* progress = new QProgressBar(progressPage);
    progress->setObjectName(QStringLiteral("progress"));
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(120, 4);
    progressLayout->addWidget(progress, 0, Qt::AlignCenter);
    pages->addWidget(progressPage);

    auto* errorPage = new QWidget(pages);
    auto* errorLayout = new QVBoxLayout(errorPage);
    errorLayout->addStretch();
    errorText = plainLabel(QString(), errorPage);
    errorText->setObjectName(QStringLiteral("error"));
    errorText->setWordWrap(true);
    errorText->setAlignment(Qt::AlignCenter);
    errorLayout->addWidget(errorText);
    retry = login::makeTextButton(errorPage, QStringLiteral("retry"));
    retry->setText(L10n::current().retry());
    errorLayout->addWidget(retry, 0, Qt::AlignCenter);
    errorLayout->addStretch();
    pages->addWidget(errorPage);
}

void tint(QWidget* widget, const QColor& colour) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, colour);
    pal.setColor(QPalette::Text, colour);
    widget->setPalette(pal);
}

QPushButton* iconButton(QWidget* parent, const QString& objectName, const AppIconData& icon, bool outlined) {
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    const ColorScheme& s = themeOf(parent).scheme;
    button->setIcon(QIcon(login::iconPixmap(icon, outlined ? s.primary : s.onPrimary, 18,
                                            parent ? parent->devicePixelRatioF() : 1.0)));
    button->setIconSize(QSize(18, 18));
    if (outlined) {
        QColor hover = s.primary;
        hover.setAlphaF(0.08);
        button->setStyleSheet(
            QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                           " border-radius: 14px; padding: 7px 16px; }"
                           "QPushButton:hover { background: %3; }"
                           "QPushButton:disabled { color: %4; border-color: %4; }")
                .arg(s.primary.name(), s.outline.name(), hover.name(QColor::HexArgb),
                     s.onSurfaceVariant.name()));
    }
    return button;
}

ElidedLabel::ElidedLabel(QString text, QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
    full_ = text;
    setAccessibleName(text);
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(width(), 1)));
    updateGeometry();
}

QSize ElidedLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(full_) + 2, QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {20, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
}

} // namespace orgparts

using orgparts::plainLabel;
using orgparts::tint;

// ---- PersonCheckList
// ---------------------------------------------------------------------------------------

PersonCheckList::PersonCheckList(AppState& state, bool avatars,
                                 std::function<void(const User&, bool)> onToggled, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , avatars_(avatars)
    , onToggled_(std::move(onToggled)) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("people"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column_->addWidget(scroll);
}

void PersonCheckList::setPeople(const QList<User>& people, const QStringList& chosen) {
    auto* scroll = findChild<QScrollArea*>(QStringLiteral("people"));
    auto* host = new QWidget;
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const AppTheme& theme = themeOf(this);
    for (const User& user : people) {
        auto* line = new QWidget(host);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(4, 4, 4, 4);
        row->setSpacing(10);
        auto* box = new QCheckBox(line);
        box->setObjectName(QStringLiteral("pick:") + user.id);
        box->setAccessibleName(user.displayName);
        box->setChecked(chosen.contains(user.id));
        row->addWidget(box);
        if (avatars_)
            row->addWidget(
                new PersonAvatar(state_, user.id, user.displayName, user.avatarVersion, 32, false, line));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto* name = new orgparts::ElidedLabel(user.displayName, line);
        name->setFont(themeFont(this, TextRole::bodyMedium));
        texts->addWidget(name);
        if (!avatars_ || !user.jobTitle.isEmpty()) {
            auto* title = new orgparts::ElidedLabel(user.jobTitle, line);
            title->setFont(themeFont(this, TextRole::bodySmall));
            tint(title, theme.scheme.onSurfaceVariant);
            texts->addWidget(title);
        }
        row->addLayout(texts, 1);
        connect(box, &QCheckBox::toggled, this, [this, user](bool on) {
            if (onToggled_)
                onToggled_(user, on);
        });
        column->addWidget(line);
    }
    column->addStretch();
    // The old rows go once the event that rebuilt them is over: a row may be the sender of it.
    if (QWidget* old = scroll->takeWidget())
        old->deleteLater();
    scroll->setWidget(host);
    host_ = host;
}

// ---- ProfileCard
// -------------------------------------------------------------------------------------------

namespace {

// One detail of the card: icon, a 48-pixel label and the value as selectable text.
QWidget* detailLine(QWidget* parent, const AppIconData& icon, const QString& label, const QString& value,
                    const QString& name) {
    const AppTheme& theme = themeOf(parent);
    auto* line = new QWidget(parent);
    line->setObjectName(name);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(10);
    row->addWidget(new AppIcon(icon, 18, theme.scheme.onSurfaceVariant, line), 0, Qt::AlignTop);
    auto* caption = plainLabel(label, line);
    caption->setObjectName(QStringLiteral("caption"));
    caption->setMinimumWidth(48);
    caption->setFont(themeFont(parent, TextRole::bodySmall));
    tint(caption, theme.scheme.onSurfaceVariant);
    row->addWidget(caption, 0, Qt::AlignTop);
    auto* text = plainLabel(value, line);
    text->setObjectName(QStringLiteral("value"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(text, 1, Qt::AlignTop);
    return line;
}

} // namespace

ProfileCard::ProfileCard(AppState& state, PersonDetails details, std::function<void()> onStartChat,
                         std::function<void()> onClose, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , details_(std::move(details))
    , onStartChat_(std::move(onStartChat))
    , onClose_(std::move(onClose)) {
    const AppLocalizations& t = L10n::current();
    const AppTheme& theme = themeOf(this);
    const User& user = details_.user;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    auto* host = new QWidget;
    auto* centre = new QHBoxLayout(host);
    centre->setContentsMargins(24, 24, 24, 24);
    auto* content = new QWidget(host);
    content->setMaximumWidth(340);
    centre->addWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);
    column->addWidget(
        new PersonAvatar(state_, user.id, user.displayName, user.avatarVersion, 76, false, content), 0,
        Qt::AlignHCenter);
    column->addSpacing(14);
    auto* name = plainLabel(user.displayName, content);
    name->setObjectName(QStringLiteral("name"));
    name->setFont(themeFont(this, TextRole::titleLarge));
    name->setAlignment(Qt::AlignCenter);
    name->setWordWrap(true);
    column->addWidget(name);
    if (!user.jobTitle.isEmpty()) {
        column->addSpacing(2);
        auto* title = plainLabel(user.jobTitle, content);
        title->setObjectName(QStringLiteral("jobTitle"));
        title->setFont(themeFont(this, TextRole::bodySmall));
        title->setAlignment(Qt::AlignCenter);
        tint(title, theme.scheme.onSurfaceVariant);
        column->addWidget(title);
    }
    if (!user.awayMessage.isEmpty()) {
        column->addSpacing(8);
        auto* away = plainLabel(t.orgAway(user.awayMessage), content);
        away->setObjectName(QStringLiteral("away"));
        away->setAlignment(Qt::AlignCenter);
        away->setWordWrap(true);
        tint(away, theme.scheme.primary);
        column->addWidget(away);
    }
    column->addSpacing(20);
    if (!details_.posts.isEmpty())
        column->addWidget(
            detailLine(content, icons::company, t.orgDepartment(), details_.posts, QStringLiteral("posts")));
    if (!user.email.isEmpty())
        column->addWidget(
            detailLine(content, icons::mail, t.homeEmail(), user.email, QStringLiteral("email")));
    column->addWidget(
        detailLine(content, icons::idCard, t.orgLoginId(), user.loginId, QStringLiteral("loginId")));
    if (onStartChat_) {
        column->addSpacing(20);
        auto* start = orgparts::iconButton(content, QStringLiteral("startChat"), icons::chat, false);
        start->setText(t.orgStartChat());
        start->setMinimumHeight(40);
        connect(start, &QPushButton::clicked, this, [this] {
            if (onStartChat_)
                onStartChat_();
        });
        column->addWidget(start);
    }
    // The labels share one column: 48 pixels, or the widest label where a language needs more.
    int captionWidth = 48;
    const auto captions = content->findChildren<QLabel*>(QStringLiteral("caption"));
    for (QLabel* caption : captions)
        captionWidth = std::max(captionWidth, caption->sizeHint().width());
    for (QLabel* caption : captions)
        caption->setFixedWidth(captionWidth);
    // Slot: asking for remote support needs this process's remote viewer, which lands with remote support;
    // until then canAskRemote() never holds and the card offers no such button.
    column->addStretch(1);
    scroll->setWidget(host);

    if (onClose_) {
        auto* close = new QToolButton(this);
        close->setObjectName(QStringLiteral("close"));
        close->setToolTip(t.close());
        close->setAccessibleName(t.close());
        close->setIcon(
            QIcon(login::iconPixmap(icons::close, theme.scheme.onSurfaceVariant, 20, devicePixelRatioF())));
        close->setIconSize(QSize(20, 20));
        close->setFixedSize(36, 36);
        connect(close, &QToolButton::clicked, this, [this] {
            if (onClose_)
                onClose_();
        });
        closeButton_ = close;
        close->raise();
    }
}

bool ProfileCard::canAskRemote() const {
    if (!state_.remoteViewer || !state_.remoteSupportAllowed)
        return false;
    return !state_.me() || state_.me()->id != details_.user.id;
}

void ProfileCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (closeButton_)
        closeButton_->move(width() - closeButton_->width() - 8, 8);
}

} // namespace velmora
