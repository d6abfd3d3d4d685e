/*
 * Paints avatars for rows and fetches the pictures behind them on demand. Room and person painting
 * choose between the notifier's bell, a name tile and a picture. The picture path looks in a map
 * shared by all rows; a miss starts a background fetch, and the tile is painted meanwhile. Once
 * the picture has been stored under its key, changed() is emitted so that the next repaint finds
 * it.
 */
#include "screens/avatar_pictures.h"

#include "app_icons.h"
#include "app_state.h"
#include "app_theme.h"
#include "spawn.h"

#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <functional>
#include <optional>

namespace velmora {

AvatarPictures::AvatarPictures(AppState& state, QObject* parent)
    : QObject(parent)
    , state_(state) {}

void AvatarPictures::paintRoom(QPainter& painter, const QPointF& topLeft, qreal size,
                               const ConversationSummary& c, const AppTheme& theme) {
    if (c.isGroup()) {
        // Versions below 1 have no picture to fetch. The version is part of the key, so a step
        // from room:7:2 to room:7:3 misses the map and loads the new picture.
        if (c.avatarVersion < 1)
            paintNameAvatar(painter, topLeft, size, c.title, true);
        else
            paintPicture(painter, topLeft, size, QStringLiteral("room:%1:%2").arg(c.id).arg(c.avatarVersion),
                         c.id, c.avatarVersion, false, c.title, true);
        return;
    }
    const auto [userId, version] = directAvatarPerson(c, state_);
    paintPerson(painter, topLeft, size, userId, c.title, version, theme);
}

void AvatarPictures::paintPerson(QPainter& painter, const QPointF& topLeft, qreal size, const QString& userId,
                                 const QString& name, qint64 version, const AppTheme& theme) {
    if (AppState::isNotifier(userId)) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.scheme.primaryContainer);
        const QRectF square(topLeft, QSizeF(size, size));
        painter.drawEllipse(square);
        paintIcon(painter, icons::bell, square, 0.5 * size, theme.scheme.onPrimaryContainer);
        painter.restore();
        return;
    }
    // The user: prefix keeps a person's entry apart from a room's with the same id and version.
    if (version > 0 && !userId.isEmpty())
        paintPicture(painter, topLeft, size, QStringLiteral("user:%1:%2").arg(userId).arg(version), userId,
                     version, true, name, false);
    else
        paintNameAvatar(painter, topLeft, size, name, false);
}

void AvatarPictures::paintName(QPainter& painter, const QPointF& topLeft, qreal size, const QString& name) {
    paintNameAvatar(painter, topLeft, size, name, false);
}

namespace {
QCoro::Task<> fetchPicture(QPointer<AvatarPictures> self, AppState* state, QString key, QString id,
                           qint64 version, bool ofUser, std::function<void(QString, QPixmap)> store) {
    QPointer<AppState> guard(state);
    std::optional<QByteArray> bytes;
    if (ofUser) {
        QCoro::Task<std::optional<QByteArray>> loading = state->userAvatar(id, version);
        bytes = co_await std::move(loading);
    } else {
        QCoro::Task<std::optional<QByteArray>> loading = state->roomAvatar(id, version);
        bytes = co_await std::move(loading);
    }
    // Either object may be gone after the wait. Missing bytes, like bytes that do not decode
    // below, store nothing, so the map keeps its null entry and the tile stays for that key.
    if (!self || !guard || !bytes)
        co_return;
    QPixmap picture;
    if (picture.loadFromData(*bytes))
        store(key, picture);
}
} // namespace

void AvatarPictures::paintPicture(QPainter& painter, const QPointF& topLeft, qreal size, const QString& key,
                                  const QString& id, qint64 version, bool ofUser, const QString& name,
                                  bool group) {
    const auto found = pictures_.constFind(key);
    if (found == pictures_.constEnd()) {
        // The null entry goes in before the fetch starts, so a repaint in the meantime finds it
        // and starts no second fetch.
        pictures_.insert(key, QPixmap());
        QPointer<AvatarPictures> self(this);
        spawn(fetchPicture(self, &state_, key, id, version, ofUser,
                           [self](QString k, QPixmap p) {
                               if (!self)
                                   return;
                               self->pictures_.insert(k, p);
                               emit self->changed();
                           }),
              QStringLiteral("avatar"));
    }
    // Looked up afresh: the inserts above can invalidate the iterator, and a fetch that completes
    // at once has already stored its picture.
    const QPixmap picture = pictures_.value(key);
    if (picture.isNull()) {
        paintNameAvatar(painter, topLeft, size, name, group);
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipPath(avatarShape(topLeft, size));
    const QSizeF source = picture.size();
    // The larger ratio makes the picture cover the whole square, and the clip cuts the excess. A
    // 200 by 100 picture at size 40 gives max(0.2, 0.4) = 0.4, so it is drawn 80 by 40, starting
    // 20 left of the square.
    const qreal scale = std::max(size / source.width(), size / source.height());
    const QSizeF scaled = source * scale;
    painter.drawPixmap(
        QRectF(topLeft + QPointF((size - scaled.width()) / 2, (size - scaled.height()) / 2), scaled), picture,
        QRectF(QPointF(0, 0), source));
    painter.restore();
}

} // namespace velmora
