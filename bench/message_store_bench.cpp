// The message cache's cost of encryption: saving 10,000 messages in pages of 50 and reading the latest 50
// of a 100,000-message conversation, each through the encrypted store and through the same statements on
// an unkeyed (plain) file of the same library, side by side (bench::SideBySide). The key derivation at open
// is measured apart.

#include "bench_support.h"
#include "message_store.h"
#include "models.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace velmora;

namespace {

const QString kKey = QStringLiteral("5f0c3a7e91d24b6c8e0f1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f");
const QString kOwner = QStringLiteral("u-1");
const QString kConversation = QStringLiteral("c-7f3a9b2e");
// Must stay a multiple of kPage: pages() builds whole pages only (10000 / 50 = 200), and BM_Save
// counts exactly kSaved messages per file.
constexpr int kSaved = 10000;
constexpr int kPage = 50;
// Must stay a multiple of the 1,000 that fillLong writes at a time, or the file would end up with
// more messages than this.
constexpr int kLong = 100000;

// Messages that look like a busy group conversation: Korean and English text, some replies and mentions.
QList<Message> makeMessages(qint64 from, int count) {
    const QStringList& names = bench::senderNames();
    QList<Message> messages;
    messages.reserve(count);
    for (int i = 0; i < count; ++i) {
        const qint64 seq = from + i;
        // The time advances one second per message: i = 125 gives minute 125 / 60 % 60 = 2 and
        // second 5, so 05:02:05. The padding to two digits keeps the text a valid ISO time.
        QJsonObject m = bench::textMessageJson({
            .conversationId = kConversation,
            .seq = seq,
            .senderId = QStringLiteral("u-%1").arg(i % names.size()),
            .senderName = names[i % names.size()],
            .clientNumber = seq,
            .bodyChoice = i,
            .bodyNumber = seq,
            .createdAt = QStringLiteral("2026-03-13T05:%1:%2Z")
                             .arg(i / 60 % 60, 2, 10, QChar('0'))
                             .arg(i % 60, 2, 10, QChar('0')),
        });
        if (i % 7 == 3)
            m["mentions"] = QJsonArray{QJsonObject{{"user_id", "u-2"}, {"display_name", "Park Ji-ho"}}};
        // The smallest i here is 5, so seq - 3 always names a message of the same batch.
        if (i % 11 == 5)
            m["reply_to"] = QJsonObject{
                {"seq", seq - 3}, {"sender_name", names[0]}, {"kind", "text"}, {"body", "어제 보낸 자료요"}};
        messages.append(Message::fromJson(m));
    }
    return messages;
}

// Call it straight after the failing call, since the next SQLite call on the connection can
// replace the message. The exception keeps its own copy of the text.
[[noreturn]] void fail(sqlite3* db) {
    throw std::runtime_error(sqlite3_errmsg(db));
}
void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db);
}

// The store's statements, run on a connection of the same library that may or may not be keyed.
class Raw {
public:
    // Without a key the file stays plain. The file is created when missing, and an existing one is
    // opened with its contents.
    Raw(const QString& path, std::optional<QString> key) {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            fail(db_);
        sqlite3_busy_timeout(db_, 5000);
        // The key and the page size have to be set before anything reads the database, so they
        // come ahead of journal_mode. The page size must equal the one the store writes with, or
        // its file could not be decrypted here.
        if (key) {
            exec(db_, ("PRAGMA hexkey = '" + key->toLatin1() + "'").constData());
            exec(db_, QByteArray("PRAGMA cipher_page_size = " + QByteArray::number(kMessageStorePageSize))
                          .constData());
        }
        exec(db_, "PRAGMA journal_mode = WAL");
        exec(db_, "PRAGMA synchronous = NORMAL");
        exec(db_, "PRAGMA busy_timeout = 5000");
        // IF NOT EXISTS lets the long files be reopened without losing their rows. WITHOUT ROWID
        // keeps the rows themselves in primary key order, so the newest messages of a conversation
        // lie next to each other for latest().
        exec(db_,
             "CREATE TABLE IF NOT EXISTS messages (conversation_id TEXT NOT NULL, seq INTEGER NOT NULL,"
             " json TEXT NOT NULL, PRIMARY KEY (conversation_id, seq)) WITHOUT ROWID;"
             "CREATE TABLE IF NOT EXISTS sync (conversation_id TEXT PRIMARY KEY, synced_seq INTEGER NOT NULL)"
             " WITHOUT ROWID;");
    }
    ~Raw() { sqlite3_close_v2(db_); }

    // Writes one page and its synced seq in a single transaction, so a reader never sees one
    // without the other. Deleting before inserting replaces a message saved earlier instead of
    // failing on the primary key. latest() starts from syncedSeq, so it should be the seq of a
    // stored message; the callers pass the last one of the page.
    void save(const QString& id, const QList<Message>& messages, qint64 syncedSeq) {
        const QByteArray conversation = id.toUtf8();
        // Takes the write lock at once, so waiting for another writer happens here and not halfway
        // through the page.
        exec(db_, "BEGIN IMMEDIATE");
        sqlite3_stmt* remove = prepare("DELETE FROM messages WHERE conversation_id = ? AND seq = ?");
        sqlite3_stmt* insert = prepare("INSERT INTO messages (conversation_id, seq, json) VALUES (?, ?, ?)");
        for (const Message& m : messages) {
            const QByteArray json = QJsonDocument(m.toJson()).toJson(QJsonDocument::Compact);
            // SQLITE_STATIC means SQLite keeps the pointer without copying, so the bytes must
            // outlive the step. conversation lives for the whole call.
            sqlite3_bind_text(remove, 1, conversation.constData(), int(conversation.size()), SQLITE_STATIC);
            sqlite3_bind_int64(remove, 2, m.seq);
            if (sqlite3_step(remove) != SQLITE_DONE)
                fail(db_);
            sqlite3_reset(remove);
            sqlite3_bind_text(insert, 1, conversation.constData(), int(conversation.size()), SQLITE_STATIC);
            sqlite3_bind_int64(insert, 2, m.seq);
            sqlite3_bind_text(insert, 3, json.constData(), int(json.size()), SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE)
                fail(db_);
            sqlite3_reset(insert);
            // A reset keeps the bindings, and json is destroyed at the end of this pass; clearing
            // them leaves no pointer to freed bytes.
            sqlite3_clear_bindings(insert);
        }
        sqlite3_finalize(remove);
        sqlite3_finalize(insert);
        sqlite3_stmt* sync =
            prepare("INSERT OR REPLACE INTO sync (conversation_id, synced_seq) VALUES (?, ?)");
        sqlite3_bind_text(sync, 1, conversation.constData(), int(conversation.size()), SQLITE_STATIC);
        sqlite3_bind_int64(sync, 2, syncedSeq);
        if (sqlite3_step(sync) != SQLITE_DONE)
            fail(db_);
        sqlite3_finalize(sync);
        exec(db_, "COMMIT");
    }

    // Returns the unbroken run of messages that ends at the synced seq, oldest first and at most
    // kMessageStoreRunLimit long. With synced seq 10 and rows 10, 9 and 7, it returns 9 and 10. A
    // conversation without a sync row gives an empty list.
    QList<Message> latest(const QString& id) {
        const QByteArray conversation = id.toUtf8();
        sqlite3_stmt* synced = prepare("SELECT synced_seq FROM sync WHERE conversation_id = ?");
        sqlite3_bind_text(synced, 1, conversation.constData(), int(conversation.size()), SQLITE_STATIC);
        const bool found = sqlite3_step(synced) == SQLITE_ROW;
        // The column has to be read before the statement is finalized.
        const qint64 end = found ? sqlite3_column_int64(synced, 0) : 0;
        sqlite3_finalize(synced);
        if (!found)
            return {};
        sqlite3_stmt* rows = prepare("SELECT seq, json FROM messages WHERE conversation_id = ? AND seq <= ? "
                                     "ORDER BY seq DESC LIMIT ?");
        sqlite3_bind_text(rows, 1, conversation.constData(), int(conversation.size()), SQLITE_STATIC);
        sqlite3_bind_int64(rows, 2, end);
        sqlite3_bind_int64(rows, 3, kMessageStoreRunLimit);
        QList<Message> run;
        qint64 expected = end;
        // expected falls by one per row, so the first gap ends the run. If the row for the synced
        // seq itself is absent, the run is empty.
        while (sqlite3_step(rows) == SQLITE_ROW && sqlite3_column_int64(rows, 0) == expected) {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(rows, 1));
            // The column's memory is valid only until the next step; this QByteArray constructor
            // makes a copy.
            run.append(Message::fromJsonBytes(QByteArray(data, sqlite3_column_bytes(rows, 1))));
            --expected;
        }
        sqlite3_finalize(rows);
        // The query runs newest first so that LIMIT keeps the newest rows; callers get them in
        // ascending order.
        std::reverse(run.begin(), run.end());
        return run;
    }

    // Reads the first page, which is when a keyed connection derives its key.
    void touch() { exec(db_, "SELECT count(*) FROM sqlite_master"); }

private:
    // The caller owns the statement and must finalize it.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
            fail(db_);
        return statement;
    }
    sqlite3* db_ = nullptr;
};

// Created on first use and removed with its files at program exit, so the long files survive from
// one benchmark to the next.
QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}
QString pathOf(const char* name) {
    return folder().filePath(QString::fromLatin1(name));
}

// Built once and shared by all iterations, so generating messages is not repeated: pages start at
// seq 1, 51, ... 9951.
const QList<QList<Message>>& pages() {
    static const QList<QList<Message>> all = [] {
        QList<QList<Message>> list;
        for (int from = 1; from <= kSaved; from += kPage)
            list.append(makeMessages(from, kPage));
        return list;
    }();
    return all;
}

// --- saving 10,000 messages in pages of 50 (fresh files each time; opening them is not timed)
// ---------------

// Page by page, the plain file and the encrypted store in turn.
void BM_Save(benchmark::State& state) {
    const QString plainPath = pathOf("save-plain.db");
    const QString encryptedPath = pathOf("save-encrypted.db");
    bench::SideBySide measure;
    for (auto _ : state) {
        state.PauseTiming();
        // Without fresh files, later iterations would replace existing rows instead of adding new
        // ones.
        deleteMessageStoreFiles(plainPath);
        deleteMessageStoreFiles(encryptedPath);
        auto raw = std::make_unique<Raw>(plainPath, std::nullopt);
        auto store = SqliteMessageStore::open(encryptedPath, kOwner, kKey);
        state.ResumeTiming();
        for (const QList<Message>& page : pages())
            measure.round([&] { raw->save(kConversation, page, page.last().seq); },
                          [&] { store->save(kConversation, page, page.last().seq); });
        state.PauseTiming();
        // Both connections are closed before the next iteration deletes their files, and outside
        // the timed part.
        raw.reset();
        store.reset();
        state.ResumeTiming();
    }
    measure.report(state, "plain", "encrypted");
    // Twice, because each message is saved once to each file: 20,000 per iteration.
    state.SetItemsProcessed(state.iterations() * kSaved * 2);
}

// --- reading the latest 50 of 100,000 ------------------------------------------------------------------

// Both files hold the same 100,000 messages, written once for all runs.
void fillLong(const std::function<void(const QList<Message>&)>& save) {
    for (int from = 1; from <= kLong; from += 1000)
        save(makeMessages(from, 1000));
}
// The first call writes the file; later calls only return the path. The connection closes when the
// lambda ends, before any benchmark opens the file.
const QString& longPlain() {
    static const QString path = [] {
        const QString p = pathOf("long-plain.db");
        Raw raw(p, std::nullopt);
        fillLong([&](const QList<Message>& page) { raw.save(kConversation, page, page.last().seq); });
        return p;
    }();
    return path;
}
// Written through the store itself, so BM_Latest reads back what the store wrote.
const QString& longEncrypted() {
    static const QString path = [] {
        const QString p = pathOf("long-encrypted.db");
        auto store = SqliteMessageStore::open(p, kOwner, kKey);
        fillLong([&](const QList<Message>& page) { store->save(kConversation, page, page.last().seq); });
        return p;
    }();
    return path;
}

// Guards against timing a read that found too little: a short or empty run would look fast. On
// false the caller must leave its loop, as the run is already marked as failed.
bool fullRun(benchmark::State& state, const QList<Message>& run) {
    if (run.size() == kMessageStoreRunLimit)
        return true;
    state.SkipWithError("short run");
    return false;
}

// On one open connection each: the pages the read needs stay in SQLite's cache after the first run.
void BM_Latest(benchmark::State& state) {
    Raw raw(longPlain(), std::nullopt);
    auto store = SqliteMessageStore::open(longEncrypted(), kOwner, kKey);
    bench::SideBySide measure;
    for (auto _ : state) {
        QList<Message> plain, encrypted;
        measure.round([&] { plain = raw.latest(kConversation); },
                      [&] { encrypted = store->latest(kConversation); });
        if (!fullRun(state, plain) || !fullRun(state, encrypted))
            break;
    }
    measure.report(state, "plain", "encrypted");
}

// On a new connection each time (what a conversation window does once): every page is read from the file
// and, when keyed, decrypted. The key derivation is done before the timed part.
void BM_LatestNewConnection(benchmark::State& state) {
    bench::SideBySide measure;
    for (auto _ : state) {
        state.PauseTiming();
        auto plain = std::make_unique<Raw>(longPlain(), std::nullopt);
        // Both sides use Raw, so they run the same statements and differ only in the key.
        auto encrypted = std::make_unique<Raw>(longEncrypted(), kKey);
        plain->touch();
        encrypted->touch();
        state.ResumeTiming();
        measure.round([&] { benchmark::DoNotOptimize(plain->latest(kConversation)); },
                      [&] { benchmark::DoNotOptimize(encrypted->latest(kConversation)); });
        state.PauseTiming();
        // Dropping the connections also drops their page caches, so the next iteration starts
        // cold.
        plain.reset();
        encrypted.reset();
        state.ResumeTiming();
    }
    measure.report(state, "plain", "encrypted");
}

// --- opening: the keyed open derives the key from the hexadecimal text --------------------------------

void BM_OpenPlain(benchmark::State& state) {
    // Each iteration also times closing the connection, since raw is destroyed at the end of the
    // body.
    for (auto _ : state) {
        Raw raw(longPlain(), std::nullopt);
        raw.touch();
    }
}

// Goes through the store, not Raw, so the difference from BM_OpenPlain includes whatever else the
// store does on opening.
void BM_OpenEncrypted(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(SqliteMessageStore::open(longEncrypted(), kOwner, kKey));
}

} // namespace

BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Latest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LatestNewConnection)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenEncrypted)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
