#pragma once

// The groupware's own stickers, which travel as "x/" followed by the sticker's id, and the view that shows
// one of them by its id. The bytes come from the session state's shared fetch (AppState::gwStickerImage),
// so every view of an id waits on the same request and a failure is not asked again for a while.

#include "shared_future.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace velmora {

class AppState;

// True when a reference names a groupware sticker: it starts with "x/" (case-sensitive).
inline bool isGwSticker(const QString& reference) {
    return reference.startsWith(QLatin1String("x/"));
}

// The sticker id of a groupware reference: the reference without its "x/".
inline QString gwStickerId(const QString& reference) {
    return reference.mid(2);
}

// One groupware sticker's picture in a square of `size`: nothing while its bytes load, the picture scaled to
// fit without cropping once they came, or the "cannot show" text when the load ended without bytes or the
// bytes are no picture. Without a state (a window without a session) it shows that text at once.
class GwStickerImage : public QWidget {
    Q_OBJECT
public:
    enum class Shown { nothing, picture, missing };

    GwStickerImage(AppState* state, const QString& id, qreal size, QWidget* parent = nullptr);

    // Another id loads again; the same id changes nothing. The picture shown stays until the new one is
    // decoded.
    void setId(const QString& id);
    const QString& id() const { return id_; }
    Shown shown() const { return shown_; }
    const QImage& picture() const { return picture_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void load();
    void finish(quint64 serial, const std::optional<QByteArray>& bytes);
    void applyTexts();

    AppState* state_;
    QString id_;
    qreal size_;
    quint64 serial_ = 0;
    Shown shown_ = Shown::nothing;
    QImage picture_;
    QLabel* missing_;
};

// The largest picture a groupware sticker may be, in pixels (its width times its height).
inline constexpr qint64 kMaxGwStickerPixels = 2048 * 2048;

// Decodes a groupware sticker's bytes for a square of `side` device pixels, keeping the aspect; a null image
// when they are no picture or a picture larger than kMaxGwStickerPixels.
QImage decodeGwSticker(const QByteArray& bytes, int side);

} // namespace velmora
