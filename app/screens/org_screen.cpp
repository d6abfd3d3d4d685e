#include "org_screen.h"

#include "app_icons.h"
#include "app_theme.h"

#include <QVBoxLayout>

namespace velmora {

// Slots: the directory and the card land in their own change; until then they show empty panes and the
// dialog creates nothing.

ProfileCard::ProfileCard(AppState& state, PersonDetails details, std::function<void()> onStartChat,
                         std::function<void()> onClose, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , details_(std::move(details))
    , onStartChat_(std::move(onStartChat))
    , onClose_(std::move(onClose)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new EmptyPane(icons::person, details_.user.displayName, this));
}

OrgScreen::OrgScreen(AppState& state, std::function<void(const PersonDetails&)> onShowPerson,
                     std::function<void(const User&)> onStartChat, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , onShowPerson_(std::move(onShowPerson))
    , onStartChat_(std::move(onStartChat)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new EmptyPane(icons::people, QString(), this));
}

QCoro::Task<std::optional<QString>> showNewGroupDialog(QWidget*, AppState&) {
    co_return std::nullopt;
}

} // namespace velmora
