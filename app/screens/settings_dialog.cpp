#include "settings_dialog.h"

#include "app_theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace velmora {

SettingsSection::SettingsSection(QString title, std::optional<QString> subtitle, QWidget* child,
                                 QWidget* parent)
    : QWidget(parent)
    , title_(new QLabel(this))
    , subtitle_(new QLabel(this))
    , child_(child) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    title_->setTextFormat(Qt::PlainText);
    QFont titleFont = title_->font();
    titleFont.setPixelSize(15);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setWordWrap(true);
    QFont subtitleFont = subtitle_->font();
    subtitleFont.setPixelSize(12);
    subtitle_->setFont(subtitleFont);
    subtitle_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(title_);
    layout->addWidget(subtitle_);
    if (child_)
        layout->addWidget(child_);
    setTitle(title);
    setSubtitle(subtitle);
}

void SettingsSection::setTitle(const QString& title) {
    title_->setText(title);
}

void SettingsSection::setSubtitle(const std::optional<QString>& subtitle) {
    subtitle_->setText(subtitle.value_or(QString()));
    subtitle_->setVisible(subtitle.has_value());
}

SettingsButton::SettingsButton(QString label, QIcon icon, std::function<void()> onPressed, QWidget* parent)
    : QPushButton(icon, label, parent) {
    setIconSize(QSize(17, 17));
    const ColorScheme& scheme = themeOf(parent).scheme;
    setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                                 " border-radius: 14px; padding: 6px 14px; }"
                                 "QPushButton:hover { background: %3; }")
                      .arg(scheme.primary.name(), scheme.outline.name(),
                           themeOf(parent).hoverColor.name(QColor::HexArgb)));
    connect(this, &QPushButton::clicked, this, [this] {
        if (onPressed_)
            onPressed_();
    });
    setOnPressed(std::move(onPressed));
}

void SettingsButton::setOnPressed(std::function<void()> onPressed) {
    onPressed_ = std::move(onPressed);
    setEnabled(bool(onPressed_));
}

// Slots: the dialog's tabs and the install confirmation land in their own change.
QCoro::Task<> showSettings(QWidget*, AppState&) {
    co_return;
}

QCoro::Task<> confirmInstallUpdate(QWidget*, AppState&) {
    co_return;
}

} // namespace velmora
