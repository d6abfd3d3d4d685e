#include "admin_screen.h"

#include "app_icons.h"
#include "app_theme.h"

#include <QVBoxLayout>

namespace velmora {

// Slot: the administration view lands in its own change; until then it shows an empty pane.
AdminScreen::AdminScreen(AppState& state, QWidget* parent)
    : QWidget(parent)
    , state_(state) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new EmptyPane(icons::idCard, QString(), this));
}

} // namespace velmora
