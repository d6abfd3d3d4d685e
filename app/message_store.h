#pragma once

#include "app_error.h"
#include "models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>

struct sqlite3;

namespace velmora {

class SecureStore;

// A statement or call of the cache's SQLite library failed. resultCode() is SQLite's extended result code;
// primaryCode() its low 8 bits (26 for a file that does not decrypt with the key).
class SqliteException : public AppException {
public:
    SqliteException(int resultCode, QString message);
    QString typeName() const override { return QStringLiteral("SqliteException"); }
    int resultCode() const { return resultCode_; }
    int primaryCode() const { return resultCode_ & 0xff; }

private:
    int resultCode_;
};

// The cache key is not 64 lower-case hexadecimal digits.
class InvalidKeyException : public AppException {
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("InvalidKeyException"); }
};

// The SQLite library in use does not encrypt (it does not answer "PRAGMA cipher_version"). The cache then
// refuses to open rather than write messages in plain text.
class CipherUnavailableException : public AppException {
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("CipherUnavailableException"); }
};

inline constexpr int kMessageStoreVersion = 2;     // SQLite's user_version of the current schema
inline constexpr int kMessageStoreBusyMs = 5000;   // how long a statement waits for another process's lock
inline constexpr int kMessageStoreRunLimit = 50;   // messages answered by latest and older at most
inline constexpr int kMessageStorePageSize = 4096; // "PRAGMA cipher_page_size" of the file, set after the key

// The signed-in user's encrypted message cache. Every operation is synchronous, runs on the caller's
// thread and throws SqliteException (or FormatException for a stored record that no longer reads) on
// failure; a failed write leaves nothing half done.
class MessageStore {
public:
    virtual ~MessageStore() = default;

    // Forgets the messages below the server's retention floor and lowers the run's end to just below it.
    virtual void dropBefore(const QString& conversationId, qint64 firstSeq) = 0;
    // Forgets a conversation's messages and run.
    virtual void forget(const QString& conversationId) = 0;
    // Forgets every conversation with a stored run that is not in the set.
    virtual void retain(const QSet<QString>& conversationIds) = 0;
    // Replaces the stored conversation list.
    virtual void saveConversations(const QList<ConversationSummary>& conversations) = 0;
    // Stores messages (replacing those with the same seq) and the end of the conversation's unbroken run.
    virtual void save(const QString& conversationId, const QList<Message>& messages, qint64 syncedSeq) = 0;
    // The stored run ending at the stored run's end: at most 50 consecutive messages, ascending; empty
    // when no run is stored or its last message is missing.
    virtual QList<Message> latest(const QString& conversationId) = 0;
    // The stored run ending just below oldestSeq, as latest.
    virtual QList<Message> older(const QString& conversationId, qint64 oldestSeq) = 0;
    // The stored conversation list; empty when none was stored.
    virtual QList<ConversationSummary> conversations() = 0;
    // Closes the connection; later operations fail. Closing twice is harmless.
    virtual void close() = 0;
};

// The cache on SQLCipher: one file per user of the machine, shared by all of the user's processes through
// write-ahead logging and a 5-second lock wait. Closes its connection when destroyed.
class SqliteMessageStore final : public MessageStore {
public:
    // Opens (creating when missing) the file at path, keyed with the 64-digit hexadecimal key, for the
    // user ownerId. The file and its companions are readable by this user alone. A file of another user or an
    // older schema is emptied and taken over. A file that is not a database or does not decrypt is deleted
    // with its companions and made anew; a lock held too long by another process, a full disk or an I/O error
    // fails the open and leaves the file alone.
    static std::unique_ptr<SqliteMessageStore> open(const QString& path, const QString& ownerId,
                                                    const QString& key);
    ~SqliteMessageStore() override;
    SqliteMessageStore(const SqliteMessageStore&) = delete;
    SqliteMessageStore& operator=(const SqliteMessageStore&) = delete;

    void dropBefore(const QString& conversationId, qint64 firstSeq) override;
    void forget(const QString& conversationId) override;
    void retain(const QSet<QString>& conversationIds) override;
    void saveConversations(const QList<ConversationSummary>& conversations) override;
    void save(const QString& conversationId, const QList<Message>& messages, qint64 syncedSeq) override;
    QList<Message> latest(const QString& conversationId) override;
    QList<Message> older(const QString& conversationId, qint64 oldestSeq) override;
    QList<ConversationSummary> conversations() override;
    void close() override;

private:
    explicit SqliteMessageStore(sqlite3* database);
    sqlite3* connection() const; // throws when closed
    void forgetIn(const QString& conversationId);
    QList<Message> unbrokenRunEndingAt(const QString& conversationId, qint64 end);

    sqlite3* database = nullptr;
};

// Opens the cache of the user ownerId in the application's local data folder ("messages.db"), creating
// the folder (this user's alone) and the key (kept in the secure store under "message_cache_key") when
// missing.
QCoro::Task<std::shared_ptr<MessageStore>> openDefaultMessageStore(std::shared_ptr<SecureStore> secureStore,
                                                                   QString ownerId);
// Deletes the default cache file and its companions. Call after the store was closed.
QCoro::Task<> deleteDefaultMessageStore();
// Deletes path, path + "-wal" and path + "-shm" where they exist; a failure throws FileSystemException.
void deleteMessageStoreFiles(const QString& path);
// The cache key from the secure store; a missing or malformed one is replaced by a new random key.
QCoro::Task<QString> messageCacheKey(std::shared_ptr<SecureStore> secureStore);
// Where the default cache lives ("<local data folder>/Quenrith/Velmora/messages.db"); empty when the
// system names no data folder.
QString defaultMessageStorePath();

} // namespace velmora
