#pragma once

// Reactions as the conversation view shows them: the six quick reactions, the emoji font, and the pop-up
// that asks for one emoji.

#include <QCoro/QCoroTask>
#include <QFont>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace velmora {

// The quick reactions, in the order the bar and the pop-up show them.
const QStringList& quickReactions();

// A font that draws colour emoji at `pixelSize`.
QFont emojiFont(qreal pixelSize);

// Shows the six emoji at a global screen position and answers the chosen one, or nothing when the pop-up
// was dismissed.
QCoro::Task<std::optional<QString>> pickReaction(QWidget* context, QPoint globalPos);

} // namespace velmora
