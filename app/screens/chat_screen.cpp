#include "chat_screen.h"

#include "app_icons.h"
#include "app_theme.h"

#include <QVBoxLayout>

namespace velmora {

// Slot: the conversation view lands in its own change; until then the screen shows an empty pane.
ChatScreen::ChatScreen(AppState& state, QString conversationId, std::function<void()> onClose,
                       QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , conversationId_(std::move(conversationId))
    , onClose_(std::move(onClose)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new EmptyPane(icons::chat, QString(), this));
}

} // namespace velmora
