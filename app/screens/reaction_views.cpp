#include "reaction_views.h"

namespace velmora {

const QStringList& quickReactions() {
    static const QStringList emoji{
        QString::fromUtf8("\U0001F44D"), QString::fromUtf8("\u2764\uFE0F"), QString::fromUtf8("\U0001F602"),
        QString::fromUtf8("\U0001F62E"), QString::fromUtf8("\U0001F622"),   QString::fromUtf8("\U0001F64F"),
    };
    return emoji;
}

QFont emojiFont(qreal pixelSize) {
    QFont font;
    font.setFamilies({QStringLiteral("Noto Color Emoji"), QStringLiteral("Segoe UI Emoji"),
                      QStringLiteral("Apple Color Emoji")});
    font.setPixelSize(qRound(pixelSize));
    return font;
}

QCoro::Task<std::optional<QString>> pickReaction(QWidget*, QPoint) {
    // Slot: the pop-up lands with the reaction views.
    co_return std::nullopt;
}

} // namespace velmora
