#include "media_screen.h"

#include "app_icons.h"
#include "app_theme.h"

#include <QVBoxLayout>

namespace velmora {

// Slot: the media view lands with the rich content; until then the page is an empty pane.
MediaScreen::MediaScreen(AppState& state, QString conversationId, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , conversationId_(std::move(conversationId)) {
    setObjectName(QStringLiteral("mediaScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new EmptyPane(icons::image, QString(), this));
}

} // namespace velmora
