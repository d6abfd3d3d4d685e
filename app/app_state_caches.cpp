// In-memory caches of the session: file contents, user and conversation pictures, and the groupware's
// sticker packs and sticker pictures. Nothing of this reaches the disk.

#include "app_state.h"

#include "app_error.h"

#include <QDebug>

namespace velmora {

namespace {

void logFailure(const QString& phrase) {
    qWarning().noquote() << phrase + exceptionTypeName(std::current_exception());
}

} // namespace

// ---- File contents ------------------------------------------------------------------------------------

QCoro::Task<QByteArray> AppState::fileBytes(QString fileId) {
    SharedFuture<QByteArray> download;
    if (const SharedFuture<QByteArray>* held = fileDownloads.find(fileId)) {
        download = *held;
        fileDownloads.touch(fileId);
    } else {
        const quint64 serial = ++nextFileDownload_;
        fileDownloadSerials_.insert(fileId, serial);
        download = SharedFuture<QByteArray>(downloadIntoCache(fileId, serial));
        // A download that failed before it ever waited has let go of its serial already: nothing to keep.
        if (fileDownloadSerials_.value(fileId) == serial)
            fileDownloads.insert(fileId, download);
    }
    co_return co_await download;
}

QCoro::Task<QByteArray> AppState::downloadIntoCache(QString fileId, quint64 serial) {
    const QPointer<AppState> self(this);
    QByteArray bytes;
    try {
        QCoro::Task<QByteArray> downloading = api.downloadFile(fileId);
        bytes = co_await std::move(downloading);
    } catch (...) {
        // The next call downloads again; the failure itself reaches every waiting caller.
        if (self && fileDownloadSerials_.value(fileId) == serial) {
            fileDownloadSerials_.remove(fileId);
            fileDownloads.remove(fileId);
        }
        throw;
    }
    // Only the download the cache still holds counts: one dropped meanwhile (evicted while running, or the
    // session cleared) must not leave a size behind that no entry accounts for.
    if (!self || fileDownloadSerials_.value(fileId) != serial)
        co_return bytes;
    fileSizes.insert(fileId, bytes.size());
    qint64 total = 0;
    for (const qint64 size : std::as_const(fileSizes))
        total += size;
    // Least recently used first; the file just finished and everything used after it stay.
    for (auto it = fileDownloads.begin(); total > fileCacheLimit && it != fileDownloads.end();) {
        if (it->first == fileId)
            break;
        const QString victim = it->first;
        ++it;
        total -= fileSizes.take(victim); // 0 for a download still running
        fileDownloads.remove(victim);
        fileDownloadSerials_.remove(victim);
    }
    co_return bytes;
}

// ---- Pictures -----------------------------------------------------------------------------------------

QCoro::Task<std::optional<QByteArray>> AppState::userAvatar(QString userId, qint64 version) {
    return picture(QStringLiteral("user:") + userId, userId, version, true);
}

QCoro::Task<std::optional<QByteArray>> AppState::roomAvatar(QString conversationId, qint64 version) {
    return picture(conversationId, conversationId, version, false);
}

QCoro::Task<std::optional<QByteArray>> AppState::picture(QString key, QString id, qint64 version,
                                                         bool ofUser) {
    if (version < 1)
        co_return std::nullopt; // no picture
    if (const auto it = pictureCache.constFind(key); it != pictureCache.constEnd() && it->first == version)
        co_return QByteArray(it->second);
    const QPointer<AppState> self(this);
    const quint64 generation = cacheGeneration_;
    QByteArray bytes;
    try {
        QCoro::Task<QByteArray> loading = ofUser ? api.userAvatar(id) : api.roomAvatar(id);
        bytes = co_await std::move(loading);
    } catch (...) {
        logFailure(QStringLiteral("picture not loaded: "));
        co_return std::nullopt;
    }
    if (self && cacheGeneration_ == generation)
        pictureCache.insert(key, {version, bytes});
    co_return bytes;
}

// ---- Groupware stickers -------------------------------------------------------------------------------

QCoro::Task<> AppState::loadGwStickers(bool force) {
    const QDateTime now = Clock::current().now();
    if (!force && gwStickersLoadedAt && gwStickersLoadedAt->msecsTo(now) < kStickerReloadSpacing.count())
        co_return;
    // Noted before asking, so a failed request also waits for the next unforced try.
    gwStickersLoadedAt = now;
    QHash<QString, QString> knownVersions;
    for (const GwStickerPack& pack : std::as_const(gwStickerPacks)) {
        for (const GwSticker& sticker : pack.stickers)
            knownVersions.insert(sticker.id, sticker.version);
    }
    const QPointer<AppState> self(this);
    const quint64 generation = cacheGeneration_;
    QList<GwStickerPack> packs;
    try {
        QCoro::Task<QList<GwStickerPack>> loading = api.gwStickers();
        packs = co_await std::move(loading);
    } catch (...) {
        logFailure(QStringLiteral("stickers not loaded: "));
        co_return;
    }
    if (!self || cacheGeneration_ != generation)
        co_return;
    gwStickerPacks = packs;
    // A changed picture is fetched again; new, unchanged and vanished stickers keep their entries.
    for (const GwStickerPack& pack : std::as_const(gwStickerPacks)) {
        for (const GwSticker& sticker : pack.stickers) {
            const auto known = knownVersions.constFind(sticker.id);
            if (known != knownVersions.constEnd() && *known != sticker.version)
                gwStickerImages.remove(sticker.id);
        }
    }
    notify(StateChanges::ofSession());
}

SharedFuture<std::optional<QByteArray>> AppState::gwStickerImage(const QString& stickerId) {
    const QDateTime now = Clock::current().now();
    if (const auto failed = gwStickerFailures.constFind(stickerId);
        failed != gwStickerFailures.constEnd() && failed->msecsTo(now) > kStickerRetryDelay.count()) {
        gwStickerFailures.erase(failed);
        gwStickerImages.remove(stickerId);
    }
    if (const auto held = gwStickerImages.constFind(stickerId); held != gwStickerImages.constEnd())
        return *held;
    SharedFuture<std::optional<QByteArray>> load(fetchGwStickerImage(stickerId));
    gwStickerImages.insert(stickerId, load);
    return load;
}

QCoro::Task<std::optional<QByteArray>> AppState::fetchGwStickerImage(QString stickerId) {
    const QPointer<AppState> self(this);
    const quint64 generation = cacheGeneration_;
    try {
        QCoro::Task<QByteArray> loading = api.gwStickerImage(stickerId);
        QByteArray bytes = co_await std::move(loading);
        co_return bytes;
    } catch (...) {
        logFailure(QStringLiteral("sticker picture not loaded: "));
    }
    if (self && cacheGeneration_ == generation)
        gwStickerFailures.insert(stickerId, Clock::current().now());
    co_return std::nullopt;
}

// ---- Clearing -----------------------------------------------------------------------------------------

void AppState::clearCaches() {
    ++cacheGeneration_;
    fileDownloads.clear();
    fileSizes.clear();
    fileDownloadSerials_.clear();
    pictureCache.clear();
    gwStickerPacks.clear();
    gwStickersLoadedAt.reset();
    gwStickerImages.clear();
    gwStickerFailures.clear();
}

} // namespace velmora
