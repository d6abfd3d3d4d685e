#pragma once

// The cache part of the state: file contents, user and conversation pictures and the groupware's
// stickers, in memory only. Owns which download is current and the generation that clearing raises.

#include "clock.h"
#include "models.h"
#include "shared_future.h"

#include <QCoro/QCoroTask>
#include <QHash>

#include <optional>

namespace velmora {

class AppState;
class StateNotices;

class StateCaches {
public:
    StateCaches(AppState& state, StateNotices& notices);
    StateCaches(const StateCaches&) = delete;
    StateCaches& operator=(const StateCaches&) = delete;

    // The operations AppState hands over (documented there).
    QCoro::Task<QByteArray> fileBytes(QString fileId);
    QCoro::Task<std::optional<QByteArray>> userAvatar(QString userId, qint64 version);
    QCoro::Task<std::optional<QByteArray>> roomAvatar(QString conversationId, qint64 version);
    QCoro::Task<> loadGwStickers(bool force = false);
    SharedFuture<std::optional<QByteArray>> gwStickerImage(const QString& stickerId);
    void clearCaches();

private:
    QCoro::Task<QByteArray> downloadIntoCache(QString fileId, quint64 serial);
    // key: the picture cache's key; id: whose picture the server is asked for.
    QCoro::Task<std::optional<QByteArray>> picture(QString key, QString id, qint64 version, bool ofUser);
    QCoro::Task<std::optional<QByteArray>> fetchGwStickerImage(QString stickerId);

    AppState& state_;
    StateNotices& notices_;
    // Which download is the current one of a file id, so a download that was dropped or replaced meanwhile
    // does not write its size when it ends.
    QHash<QString, quint64> fileDownloadSerials_;
    quint64 nextFileDownload_ = 0;
    // Raised by clearCaches(): a load started before it does not store its result.
    quint64 cacheGeneration_ = 0;
};

} // namespace velmora
