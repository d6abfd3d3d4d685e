#include "message_store.h"

#include "app_log.h"
#include "clock.h"
#include "file_transfer_error.h"
#include "json_kit.h"
#include "private_files.h"
#include "secure_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace velmora {

namespace {

const QString kKeyName = QStringLiteral("message_cache_key");

// "^[0-9a-f]{64}$" without a regular expression.
bool isCacheKey(const QString& key) {
    if (key.size() != 64)
        return false;
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

// The failure of a call that answered rc, with the connection's extended code and text when it has them.
// The connection may report an older error when the failing call left none of its own.
SqliteException failure(sqlite3* db, int rc, const char* text = nullptr) {
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    if (!text)
        text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return SqliteException((code & 0xff) == (rc & 0xff) ? code : rc, QString::fromUtf8(text));
}

[[noreturn]] void failSqlite(sqlite3* db, int rc) {
    throw failure(db, rc);
}

void exec(sqlite3* db, const char* sql) {
    char* text = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &text);
    if (rc == SQLITE_OK)
        return;
    const SqliteException error = failure(db, rc, text);
    sqlite3_free(text);
    throw error;
}

// One prepared statement, finalized when it goes out of scope (also when a step throws).
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
        : db_(db) {
        const int rc = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(statement_);
            statement_ = nullptr;
            failSqlite(db, rc);
        }
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int index, qint64 value) { check(sqlite3_bind_int64(statement_, index, value)); }
    // The bytes must stay alive until the statement is reset or finalized.
    void bind(int index, const QByteArray& utf8) {
        check(sqlite3_bind_text(statement_, index, utf8.constData(), int(utf8.size()), SQLITE_STATIC));
    }

    // True while a row is there; false when the statement is done.
    bool step() {
        const int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        failSqlite(db_, rc);
    }
    void run() {
        while (step()) {
        }
    }
    void reset() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }

    qint64 int64(int column) const { return sqlite3_column_int64(statement_, column); }
    QByteArray bytes(int column) const {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
        return QByteArray(data, sqlite3_column_bytes(statement_, column));
    }
    QString text(int column) const { return QString::fromUtf8(bytes(column)); }

private:
    void check(int rc) {
        if (rc != SQLITE_OK)
            failSqlite(db_, rc);
    }
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

// BEGIN IMMEDIATE takes the write lock at once (waiting for another process up to the lock wait), so a
// transaction never fails half way for want of it. Whatever fails, the transaction is rolled back.
template <typename Body> void transaction(sqlite3* db, Body&& body) {
    exec(db, "BEGIN IMMEDIATE");
    try {
        body();
        exec(db, "COMMIT");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void reset(sqlite3* db, const QString& ownerId) {
    transaction(db, [&] {
        exec(
            db,
            "DROP TABLE IF EXISTS messages;"
            "DROP TABLE IF EXISTS sync;"
            "DROP TABLE IF EXISTS owner;"
            "DROP TABLE IF EXISTS conversation_list;"
            "CREATE TABLE messages (conversation_id TEXT NOT NULL, seq INTEGER NOT NULL, json TEXT NOT NULL,"
            " PRIMARY KEY (conversation_id, seq)) WITHOUT ROWID;"
            "CREATE TABLE sync (conversation_id TEXT PRIMARY KEY, synced_seq INTEGER NOT NULL) WITHOUT ROWID;"
            "CREATE TABLE owner (id TEXT NOT NULL);"
            "CREATE TABLE conversation_list (json TEXT NOT NULL);");
        Statement insert(db, "INSERT INTO owner (id) VALUES (?)");
        const QByteArray owner = ownerId.toUtf8();
        insert.bind(1, owner);
        insert.run();
        exec(db, "PRAGMA user_version = 2");
    });
}

// Whether the file is already the owner's and of the current schema. A schema-2 file without the owner
// table is simply not ready: it is rebuilt like an older one.
bool belongsTo(sqlite3* db, const QString& ownerId) {
    Statement version(db, "PRAGMA user_version");
    if (!version.step() || version.int64(0) != kMessageStoreVersion)
        return false;
    std::optional<Statement> owners;
    try {
        owners.emplace(db, "SELECT id FROM owner");
    } catch (const SqliteException& error) {
        if (error.primaryCode() == SQLITE_ERROR) // no such table
            return false;
        throw;
    }
    QStringList ids;
    while (owners->step())
        ids.append(owners->text(0));
    return ids.size() == 1 && ids.front() == ownerId;
}

// Makes the file at path this user's alone, creating it empty when asked and missing. What cannot be opened
// here (a missing folder, a folder in the file's place) is left to SQLite, which reports it.
void makePrivateFile(const QString& path, bool create) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0)
        return;
    struct stat info {};
    const bool ours = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
    const bool closed = ours && ((info.st_mode & 0777) == 0600 || ::fchmod(fd, 0600) == 0);
    const int error = errno;
    ::close(fd);
    if (!ours)
        throw FileSystemException(QStringLiteral("message cache: not a file of this user: ") + path);
    if (!closed)
        throwFileSystemError(QStringLiteral("chmod"), path, error);
}

// The messages are the user's alone. SQLite gives the companions it creates the mode of the database file,
// so that file is made private before SQLite opens it; companions left by an earlier run are put right.
void makeCachePrivate(const QString& path) {
    makePrivateFile(path, true);
    makePrivateFile(path + QStringLiteral("-wal"), false);
    makePrivateFile(path + QStringLiteral("-shm"), false);
}

sqlite3* openDatabase(const QString& path, const QString& ownerId, const QString& key) {
    makeCachePrivate(path);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        const SqliteException error = failure(db, rc);
        sqlite3_close(db);
        throw error;
    }
    try {
        sqlite3_extended_result_codes(db, 1);
        // Before the journal switch, which already needs the file: another process may hold its lock.
        sqlite3_busy_timeout(db, kMessageStoreBusyMs);
        if (!isCacheKey(key))
            throw InvalidKeyException(QStringLiteral("not a 256-bit key"));
        // The key is checked above to be hexadecimal digits only, so it cannot change the statement.
        exec(db, (QByteArrayLiteral("PRAGMA hexkey = '") + key.toLatin1() + '\'').constData());
        // Pages of SQLite's own default size: with the cipher's smaller default every message of a few
        // hundred bytes spills to an overflow page, and each page costs an encryption.
        exec(db, ("PRAGMA cipher_page_size = " + QByteArray::number(kMessageStorePageSize)).constData());
        {
            // A library without the cipher ignores the key pragma and would write plain text.
            Statement cipher(db, "PRAGMA cipher_version");
            if (!cipher.step() || cipher.bytes(0).isEmpty())
                throw CipherUnavailableException(QStringLiteral("the SQLite library does not encrypt"));
        }
        exec(db, "PRAGMA journal_mode = WAL");
        exec(db, "PRAGMA synchronous = NORMAL");
        exec(db, "PRAGMA busy_timeout = 5000");
        if (!belongsTo(db, ownerId))
            reset(db, ownerId);
        return db;
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
}

QByteArray messageJson(const Message& message) {
    return QJsonDocument(message.toJson()).toJson(QJsonDocument::Compact);
}

// A translation stored without its language would otherwise be taken for one in the language in use.
Message readStoredMessage(const QByteArray& json) {
    Message message = Message::fromJsonBytes(json);
    if (!message.translation)
        return message;
    const QJsonDocument document = QJsonDocument::fromJson(json);
    QJsonObject object = document.object();
    if (!object.contains(QStringLiteral("translation_lang")))
        object.remove(QStringLiteral("translation"));
    return Message::fromJson(object);
}

} // namespace

SqliteException::SqliteException(int resultCode, QString message)
    : AppException(std::move(message))
    , resultCode_(resultCode) {}

SqliteMessageStore::SqliteMessageStore(sqlite3* database)
    : database(database) {}

SqliteMessageStore::~SqliteMessageStore() {
    close();
}

std::unique_ptr<SqliteMessageStore> SqliteMessageStore::open(const QString& path, const QString& ownerId,
                                                             const QString& key) {
    sqlite3* db = nullptr;
    try {
        db = openDatabase(path, ownerId, key);
    } catch (const SqliteException& error) {
        // Only a file SQLite refuses as such is thrown away. A lock, a full disk or an I/O error says
        // nothing about the file, and another process may be using it.
        if (error.primaryCode() != SQLITE_NOTADB && error.primaryCode() != SQLITE_CORRUPT)
            throw;
        qWarning().noquote() << QStringLiteral("message store unusable, recreating: ") +
                                    QString::number(error.primaryCode());
        deleteMessageStoreFiles(path);
        db = openDatabase(path, ownerId, key);
    }
    return std::unique_ptr<SqliteMessageStore>(new SqliteMessageStore(db));
}

sqlite3* SqliteMessageStore::connection() const {
    if (!database)
        throw SqliteException(SQLITE_MISUSE, QStringLiteral("the message store is closed"));
    return database;
}

void SqliteMessageStore::close() {
    if (database) {
        sqlite3_close_v2(database);
        database = nullptr;
    }
}

void SqliteMessageStore::dropBefore(const QString& conversationId, qint64 firstSeq) {
    sqlite3* db = connection();
    const QByteArray id = conversationId.toUtf8();
    transaction(db, [&] {
        Statement drop(db, "DELETE FROM messages WHERE conversation_id = ? AND seq < ?");
        drop.bind(1, id);
        drop.bind(2, firstSeq);
        drop.run();
        Statement lower(db, "UPDATE sync SET synced_seq = ? WHERE conversation_id = ? AND synced_seq < ?");
        lower.bind(1, firstSeq - 1);
        lower.bind(2, id);
        lower.bind(3, firstSeq - 1);
        lower.run();
    });
}

void SqliteMessageStore::forgetIn(const QString& conversationId) {
    sqlite3* db = connection();
    const QByteArray id = conversationId.toUtf8();
    transaction(db, [&] {
        Statement messages(db, "DELETE FROM messages WHERE conversation_id = ?");
        messages.bind(1, id);
        messages.run();
        Statement sync(db, "DELETE FROM sync WHERE conversation_id = ?");
        sync.bind(1, id);
        sync.run();
    });
}

void SqliteMessageStore::forget(const QString& conversationId) {
    forgetIn(conversationId);
}

void SqliteMessageStore::retain(const QSet<QString>& conversationIds) {
    QStringList gone;
    {
        Statement synced(connection(), "SELECT conversation_id FROM sync");
        while (synced.step()) {
            QString id = synced.text(0);
            if (!conversationIds.contains(id))
                gone.append(std::move(id));
        }
    }
    for (const QString& id : gone)
        forgetIn(id);
}

void SqliteMessageStore::saveConversations(const QList<ConversationSummary>& conversations) {
    sqlite3* db = connection();
    QJsonArray entries;
    for (const ConversationSummary& conversation : conversations)
        entries.append(conversation.toJson());
    const QByteArray json = QJsonDocument(entries).toJson(QJsonDocument::Compact);
    transaction(db, [&] {
        exec(db, "DELETE FROM conversation_list");
        Statement insert(db, "INSERT INTO conversation_list (json) VALUES (?)");
        insert.bind(1, json);
        insert.run();
    });
}

void SqliteMessageStore::save(const QString& conversationId, const QList<Message>& messages,
                              qint64 syncedSeq) {
    sqlite3* db = connection();
    const QByteArray id = conversationId.toUtf8();
    transaction(db, [&] {
        {
            // A stored message of the same seq goes first, then the new one is inserted: the same as INSERT OR
            // REPLACE, whose possible second row change makes SQLite journal each page the statement touches,
            // which SQLCipher encrypts once more for every message; each of these statements changes one row.
            Statement remove(db, "DELETE FROM messages WHERE conversation_id = ? AND seq = ?");
            Statement insert(db, "INSERT INTO messages (conversation_id, seq, json) VALUES (?, ?, ?)");
            for (const Message& message : messages) {
                const QByteArray json = messageJson(message);
                remove.bind(1, id);
                remove.bind(2, message.seq);
                remove.run();
                remove.reset();
                insert.bind(1, id);
                insert.bind(2, message.seq);
                insert.bind(3, json);
                insert.run();
                insert.reset();
            }
        }
        Statement sync(db, "INSERT OR REPLACE INTO sync (conversation_id, synced_seq) VALUES (?, ?)");
        sync.bind(1, id);
        sync.bind(2, syncedSeq);
        sync.run();
    });
}

QList<Message> SqliteMessageStore::latest(const QString& conversationId) {
    std::optional<qint64> end;
    {
        Statement synced(connection(), "SELECT synced_seq FROM sync WHERE conversation_id = ?");
        const QByteArray id = conversationId.toUtf8();
        synced.bind(1, id);
        if (synced.step())
            end = synced.int64(0);
    }
    if (!end)
        return {};
    return unbrokenRunEndingAt(conversationId, *end);
}

QList<Message> SqliteMessageStore::older(const QString& conversationId, qint64 oldestSeq) {
    return unbrokenRunEndingAt(conversationId, oldestSeq - 1);
}

QList<Message> SqliteMessageStore::unbrokenRunEndingAt(const QString& conversationId, qint64 end) {
    Statement rows(
        connection(),
        "SELECT seq, json FROM messages WHERE conversation_id = ? AND seq <= ? ORDER BY seq DESC LIMIT ?");
    const QByteArray id = conversationId.toUtf8();
    rows.bind(1, id);
    rows.bind(2, end);
    rows.bind(3, qint64(kMessageStoreRunLimit));
    QList<Message> run;
    qint64 expected = end;
    while (rows.step() && rows.int64(0) == expected) {
        run.append(readStoredMessage(rows.bytes(1)));
        --expected;
    }
    std::reverse(run.begin(), run.end());
    return run;
}

QList<ConversationSummary> SqliteMessageStore::conversations() {
    QByteArray json;
    {
        Statement list(connection(), "SELECT json FROM conversation_list");
        if (!list.step())
            return {};
        json = list.bytes(0);
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        throw FormatException(QStringLiteral("stored conversation list is not a JSON array"));
    QList<ConversationSummary> conversations;
    const QJsonArray entries = document.array();
    conversations.reserve(entries.size());
    for (const QJsonValue& entry : entries) {
        if (!entry.isObject())
            throw FormatException(QStringLiteral("stored conversation is not an object"));
        conversations.append(ConversationSummary::fromJson(entry.toObject()));
    }
    return conversations;
}

void deleteMessageStoreFiles(const QString& path) {
    for (const QString& file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
        if (::unlink(QFile::encodeName(file).constData()) != 0 && errno != ENOENT)
            throwFileSystemError(QStringLiteral("delete"), file, errno);
    }
}

QString defaultMessageStorePath() {
    // In the product's own folder below the company's, beside the logs.
    const std::optional<QString> base = localDataDirectory();
    if (!base)
        return {};
    return QDir::cleanPath(*base + QStringLiteral("/Quenrith/Velmora/messages.db"));
}

QCoro::Task<QString> messageCacheKey(std::shared_ptr<SecureStore> secureStore) {
    const std::optional<QString> stored = co_await secureStore->read(kKeyName);
    if (stored && isCacheKey(*stored))
        co_return QString(*stored);
    // Each byte as two lower-case digits, leading zero included.
    const QString key = QString::fromLatin1(Random::current().bytes(32).toHex());
    co_await secureStore->write(kKeyName, key);
    co_return QString(key);
}

QCoro::Task<std::shared_ptr<MessageStore>> openDefaultMessageStore(std::shared_ptr<SecureStore> secureStore,
                                                                   QString ownerId) {
    const QString path = defaultMessageStorePath();
    if (path.isEmpty())
        throw FileSystemException(QStringLiteral("no local data folder for the message store"));
    // The company's folder as the logs make it; the cache's own folder for this user alone.
    const QString folder = QFileInfo(path).path();
    const QString parent = QFileInfo(folder).path();
    if (!QDir().mkpath(parent))
        throw FileSystemException(QStringLiteral("create folder failed: ") + parent);
    makePrivateFolder(folder, QStringLiteral("message cache folder"));
    const QString key = co_await messageCacheKey(std::move(secureStore));
    co_return std::shared_ptr<MessageStore>(SqliteMessageStore::open(path, ownerId, key));
}

QCoro::Task<> deleteDefaultMessageStore() {
    const QString path = defaultMessageStorePath();
    if (!path.isEmpty())
        deleteMessageStoreFiles(path);
    co_return;
}

} // namespace velmora
