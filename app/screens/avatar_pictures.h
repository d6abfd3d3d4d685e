#pragma once

// Avatars as painted rows show them, shared by the home screen's lists, the quick switcher and the
// conversation view.

#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QPointF>
#include <QString>

class QPainter;

namespace velmora {

class AppState;
struct AppTheme;
struct ConversationSummary;

// The pictures of people and conversations as painted rows show them: the picture once fetched, the
// letter or group tile before and without one, the notifier's bell. Fetches each picture once.
class AvatarPictures : public QObject {
    Q_OBJECT
public:
    explicit AvatarPictures(AppState& state, QObject* parent = nullptr);
    void paintRoom(QPainter& painter, const QPointF& topLeft, qreal size, const ConversationSummary& c,
                   const AppTheme& theme);
    void paintPerson(QPainter& painter, const QPointF& topLeft, qreal size, const QString& userId,
                     const QString& name, qint64 version, const AppTheme& theme);
    void paintName(QPainter& painter, const QPointF& topLeft, qreal size, const QString& name);

signals:
    // A picture arrived: the views that paint avatars repaint.
    void changed();

private:
    void paintPicture(QPainter& painter, const QPointF& topLeft, qreal size, const QString& key,
                      const QString& id, qint64 version, bool ofUser, const QString& name, bool group);
    AppState& state_;
    QHash<QString, QPixmap> pictures_; // a null pixmap: fetching, or no picture
};

} // namespace velmora
