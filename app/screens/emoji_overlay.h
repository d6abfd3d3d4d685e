#pragma once

// The composer's floating layer for the emoji and sticker panel: shows the panel over the sticker button in
// the window, keeps it there when the window changes size, and closes it on a press outside the panel and
// outside the button (a press on the button is the button's own: it toggles).

#include "models.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>
#include <optional>

class QWidget;

namespace velmora {

class AppState;
class EmojiPanel;

// The panel's card in window coordinates for a window of `window` size and the sticker button's top left
// corner in it (none while the button is not laid out: then only the size holds).
QRect emojiPanelRect(QSize window, std::optional<QPoint> button);

class EmojiOverlay : public QObject {
    Q_OBJECT
public:
    // `button` is the anchor; `state` gives the groupware pictures.
    EmojiOverlay(AppState* state, QWidget* button, QObject* parent);
    ~EmojiOverlay() override;

    std::function<void(const QString&)> onEmojiPicked;
    std::function<void(const QString&)> onStickerPicked;
    // A press outside, or the panel's close button: the owner decides (it closes the panel).
    std::function<void()> onDismiss;

    // Shows the panel with these packs, or takes it away.
    void open(const QList<GwStickerPack>& packs);
    void close();
    void setPacks(const QList<GwStickerPack>& packs);
    void retranslate();
    EmojiPanel* panel() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    AppState* state_;
    QPointer<QWidget> button_;
    QPointer<QWidget> window_;
    QPointer<EmojiPanel> panel_;
};

} // namespace velmora
