// In-memory caches of the session: file contents, user and conversation pictures, and the groupware's
// sticker packs and sticker pictures. Nothing of this reaches the disk.

#include "app_state_caches.h"

#include "app_state.h"
#include "message_log.h"
#include "secure_store.h"

#include "app_error.h"

#include <QDebug>

namespace velmora {

namespace {

// Answers repeated requests for files, pictures and stickers from maps held in AppState. Files and
// sticker pictures are kept as shared futures, so a caller that arrives during a load waits for
// that same load; user and room pictures are kept as finished bytes. After its wait a load checks
// whether its result still belongs here: files by a serial per download, the others by a
// generation that clearing raises. A failed file download reaches its callers, while other failed
// loads are logged and end as an empty result or an unchanged sticker list.
void logFailure(const QString& phrase) {
    qWarning().noquote() << phrase + exceptionTypeName(std::current_exception());
}

} // namespace

StateCaches::StateCaches(AppState& state, StateNotices& notices)
    : state_(state)
    , notices_(notices) {}

// ---- File contents ------------------------------------------------------------------------------------

QCoro::Task<QByteArray> StateCaches::fileBytes(QString fileId) {
    SharedFuture<QByteArray> download;
    if (const SharedFuture<QByteArray>* held = state_.fileDownloads.find(fileId)) {
        // Copied out of the cache, so this caller's future stays valid even if the entry is
        // evicted while it waits.
        download = *held;
        state_.fileDownloads.touch(fileId);
    } else {
        // Serials start at 1, so the 0 that value() gives for an unknown file never matches a real
        // download.
        const quint64 serial = ++nextFileDownload_;
        // Must be entered before the download starts: the coroutine runs at once up to its first
        // wait, and a failure in that stretch looks for this serial to remove it.
        fileDownloadSerials_.insert(fileId, serial);
        download = SharedFuture<QByteArray>(downloadIntoCache(fileId, serial));
        // A download that failed before it ever waited has let go of its serial already: nothing to keep.
        if (fileDownloadSerials_.value(fileId) == serial)
            state_.fileDownloads.insert(fileId, download);
    }
    co_return co_await download;
}

// Loads one file and then does the bookkeeping for it: records the size and evicts older files
// until the total fits the limit. It touches the cache only while its serial is the current one
// for the file.
QCoro::Task<QByteArray> StateCaches::downloadIntoCache(QString fileId, quint64 serial) {
    const QPointer<AppState> self(&state_);
    QByteArray bytes;
    try {
        QCoro::Task<QByteArray> downloading = state_.api.downloadFile(fileId);
        bytes = co_await std::move(downloading);
    } catch (...) {
        // The next call downloads again; the failure itself reaches every waiting caller.
        if (self && fileDownloadSerials_.value(fileId) == serial) {
            // Serial and future go together; a future left behind would hand the old failure to
            // later callers.
            fileDownloadSerials_.remove(fileId);
            state_.fileDownloads.remove(fileId);
        }
        throw;
    }
    // Only the download the cache still holds counts: one dropped meanwhile (evicted while running, or the
    // session cleared) must not leave a size behind that no entry accounts for.
    if (!self || fileDownloadSerials_.value(fileId) != serial)
        co_return bytes;
    state_.fileSizes.insert(fileId, bytes.size());
    // The total is summed afresh each time. With a limit of 100 and sizes A 60, B 30 and the new C
    // 40 it is 130; dropping A gives 70, and B stays.
    qint64 total = 0;
    for (const qint64 size : std::as_const(state_.fileSizes))
        total += size;
    // Least recently used first; the file just finished and everything used after it stay.
    for (auto it = state_.fileDownloads.begin();
         total > state_.fileCacheLimit && it != state_.fileDownloads.end();) {
        // Stopping here means that a single file larger than the whole limit is still kept.
        if (it->first == fileId)
            break;
        // The key is copied and the iterator moved on first, because removing the entry
        // invalidates both.
        const QString victim = it->first;
        ++it;
        total -= state_.fileSizes.take(victim); // 0 for a download still running
        state_.fileDownloads.remove(victim);
        fileDownloadSerials_.remove(victim);
    }
    co_return bytes;
}

// ---- Pictures -----------------------------------------------------------------------------------------

QCoro::Task<std::optional<QByteArray>> StateCaches::userAvatar(QString userId, qint64 version) {
    // The prefix keeps user entries apart from conversation entries, which share the same map
    // under their bare id.
    return picture(QStringLiteral("user:") + userId, userId, version, true);
}

QCoro::Task<std::optional<QByteArray>> StateCaches::roomAvatar(QString conversationId, qint64 version) {
    return picture(conversationId, conversationId, version, false);
}

QCoro::Task<std::optional<QByteArray>> StateCaches::picture(QString key, QString id, qint64 version,
                                                            bool ofUser) {
    if (version < 1)
        co_return std::nullopt; // no picture
    // An entry counts only for exactly the version asked for; any other version is loaded and
    // replaces it, so there is one picture per key.
    if (const auto it = state_.pictureCache.constFind(key);
        it != state_.pictureCache.constEnd() && it->first == version)
        co_return QByteArray(it->second);
    const QPointer<AppState> self(&state_);
    const quint64 generation = cacheGeneration_;
    QByteArray bytes;
    try {
        QCoro::Task<QByteArray> loading = ofUser ? state_.api.userAvatar(id) : state_.api.roomAvatar(id);
        bytes = co_await std::move(loading);
    } catch (...) {
        logFailure(QStringLiteral("picture not loaded: "));
        // Nothing is stored for a failure, so the next call asks the server again.
        co_return std::nullopt;
    }
    // The bytes still go to the caller after a clear; they are just not put into the emptied
    // cache.
    if (self && cacheGeneration_ == generation)
        state_.pictureCache.insert(key, {version, bytes});
    co_return bytes;
}

// ---- Groupware stickers -------------------------------------------------------------------------------

QCoro::Task<> StateCaches::loadGwStickers(bool force) {
    const QDateTime now = Clock::current().now();
    if (!force && state_.gwStickersLoadedAt &&
        state_.gwStickersLoadedAt->msecsTo(now) < AppState::kStickerReloadSpacing.count())
        co_return;
    // Noted before asking, so a failed request also waits for the next unforced try.
    state_.gwStickersLoadedAt = now;
    // Versions are noted before the request, since the old packs are overwritten by the answer.
    QHash<QString, QString> knownVersions;
    for (const GwStickerPack& pack : std::as_const(state_.gwStickerPacks)) {
        for (const GwSticker& sticker : pack.stickers)
            knownVersions.insert(sticker.id, sticker.version);
    }
    const QPointer<AppState> self(&state_);
    const quint64 generation = cacheGeneration_;
    QList<GwStickerPack> packs;
    try {
        QCoro::Task<QList<GwStickerPack>> loading = state_.api.gwStickers();
        packs = co_await std::move(loading);
    } catch (...) {
        logFailure(QStringLiteral("stickers not loaded: "));
        co_return;
    }
    if (!self || cacheGeneration_ != generation)
        co_return;
    state_.gwStickerPacks = packs;
    // A changed picture is fetched again; new, unchanged and vanished stickers keep their entries.
    for (const GwStickerPack& pack : std::as_const(state_.gwStickerPacks)) {
        for (const GwSticker& sticker : pack.stickers) {
            const auto known = knownVersions.constFind(sticker.id);
            // A sticker known as version a and now listed as b loses its held picture, so the next
            // request for it loads the new one.
            if (known != knownVersions.constEnd() && *known != sticker.version)
                state_.gwStickerImages.remove(sticker.id);
        }
    }
    notices_.notify(StateChanges::ofSession());
}

SharedFuture<std::optional<QByteArray>> StateCaches::gwStickerImage(const QString& stickerId) {
    const QDateTime now = Clock::current().now();
    // A failed load stays in the image map as an empty result and is handed out until the retry
    // delay has passed. Then the failure and the held result are both dropped, so the lookup below
    // misses and a new load starts.
    if (const auto failed = state_.gwStickerFailures.constFind(stickerId);
        failed != state_.gwStickerFailures.constEnd() &&
        failed->msecsTo(now) > AppState::kStickerRetryDelay.count()) {
        state_.gwStickerFailures.erase(failed);
        state_.gwStickerImages.remove(stickerId);
    }
    if (const auto held = state_.gwStickerImages.constFind(stickerId);
        held != state_.gwStickerImages.constEnd())
        return *held;
    SharedFuture<std::optional<QByteArray>> load(fetchGwStickerImage(stickerId));
    // Held while still running, so further requests for this sticker join it.
    state_.gwStickerImages.insert(stickerId, load);
    return load;
}

// Never passes the load's failure on: waiting callers get an empty result, and the time noted here
// tells gwStickerImage when to try again.
QCoro::Task<std::optional<QByteArray>> StateCaches::fetchGwStickerImage(QString stickerId) {
    const QPointer<AppState> self(&state_);
    const quint64 generation = cacheGeneration_;
    try {
        QCoro::Task<QByteArray> loading = state_.api.gwStickerImage(stickerId);
        QByteArray bytes = co_await std::move(loading);
        co_return bytes;
    } catch (...) {
        logFailure(QStringLiteral("sticker picture not loaded: "));
    }
    // After a clear, a late failure must not put a retry time into the new generation.
    if (self && cacheGeneration_ == generation)
        state_.gwStickerFailures.insert(stickerId, Clock::current().now());
    co_return std::nullopt;
}

// ---- Clearing -----------------------------------------------------------------------------------------

void StateCaches::clearCaches() {
    // Raised so that picture and sticker loads still running discard their results when they end.
    ++cacheGeneration_;
    state_.fileDownloads.clear();
    state_.fileSizes.clear();
    // Does the same for running file downloads: without a serial they still answer their callers
    // but record no size.
    fileDownloadSerials_.clear();
    state_.pictureCache.clear();
    state_.gwStickerPacks.clear();
    state_.gwStickersLoadedAt.reset();
    state_.gwStickerImages.clear();
    state_.gwStickerFailures.clear();
}

// ---- The state's operations of this area ------------------------------------------------------------

QCoro::Task<QByteArray> AppState::fileBytes(QString fileId) {
    // This and the operations below only forward; the returned task is the cache's own.
    return caches_->fileBytes(std::move(fileId));
}

QCoro::Task<std::optional<QByteArray>> AppState::userAvatar(QString userId, qint64 version) {
    return caches_->userAvatar(std::move(userId), version);
}

QCoro::Task<std::optional<QByteArray>> AppState::roomAvatar(QString conversationId, qint64 version) {
    return caches_->roomAvatar(std::move(conversationId), version);
}

QCoro::Task<> AppState::loadGwStickers(bool force) {
    return caches_->loadGwStickers(force);
}

SharedFuture<std::optional<QByteArray>> AppState::gwStickerImage(const QString& stickerId) {
    return caches_->gwStickerImage(stickerId);
}

void AppState::clearCaches() {
    caches_->clearCaches();
}

} // namespace velmora
