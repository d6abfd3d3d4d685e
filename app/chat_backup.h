#pragma once

// Plain-text backups of conversations, written page by page while the server's history is read.

#include "api.h"
#include "app_error.h"
#include "models.h"

#include <QByteArray>
#include <QCoro/QCoroAsyncGenerator>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace velmora {

// The user cancelled a backup; ends the backup stream.
class BackupCancelled : public CancelledException {
public:
    BackupCancelled()
        : CancelledException(QStringLiteral("backup cancelled")) {}
    QString typeName() const override { return QStringLiteral("BackupCancelled"); }
};

// Messages fetched per request while backing up.
inline constexpr qint64 kBackupPageSize = 200;

// The suggested file name of a backup of one conversation (its title) or of all (none), made at
// createdAt: the localized "Velmora_ChatBackup_<name>_<yyyyMMdd>.txt".
QString backupFileName(const std::optional<QString>& title, const QDateTime& createdAt);

// The backup file as UTF-8 chunks: the byte order mark, the header, then per conversation its banner and
// one chunk per page of messages. Before each page `cancelled` is asked; true ends the stream with
// BackupCancelled. After each page `onProgress` gets the number of messages written so far over all
// conversations. A failed page request ends the stream with its error; what was produced before stays.
// The client must outlive the stream.
QCoro::AsyncGenerator<QByteArray> backupStream(ApiClient& api, QList<ConversationSummary> conversations,
                                               std::function<bool()> cancelled, QDateTime createdAt,
                                               std::function<void(qint64)> onProgress);

// One message's entry, without the final line feed; a reply takes two lines.
QString backupLine(const Message& message);

} // namespace velmora
