/*
 * Tests an encrypted SQLite message cache through its public calls, and checks what reached the
 * disk by running the sqlcipher program on the same file. The fixture gives each of its tests a
 * database path in a fresh temporary folder. Small builders make messages, summaries and expected
 * seq runs, while the shell helpers read, alter or lock the file from a second process, so
 * sqlcipher must be on the search path. A change made through the shell goes between two opens of
 * the store, since what is tested is how the next open or write copes with it. The last tests
 * cover the cache key in the secure store and the default location, which they steer through
 * environment variables.
 */
#include "api_fixture.h"
#include "file_transfer_error.h"
#include "json_kit.h"
#include "l10n.h"
#include "message_store.h"
#include "secure_store.h"
#include "test_support.h"
#include "virtual_time.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>

namespace velmora {
namespace {

using test::LogCapture;

// Well formed: 64 lower-case hexadecimal digits, which is 256 bits. The letters matter, because
// the upper-case cases need toUpper() to give a different string.
const QString kKey = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
const QString kOtherKey = QStringLiteral("ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100");

std::string utf8Of(const QString& text) {
    return text.toStdString();
}

// The extra text is pasted into the JSON after created_at, so it must begin with a comma. A "body"
// in it repeats a key that is already there, and the later value wins. The seq fills each %2, so
// seq 5 gives id "m5" and body "body 5". The conversation id is pasted in unescaped and must not
// hold a double quote or a backslash.
Message storedMessage(const QString& conversationId, qint64 seq, const QString& extra = {}) {
    const QString text = QStringLiteral(R"({"conversation_id":"%1","seq":%2,"id":"m%2","kind":"text",)"
                                        R"("body":"body %2","created_at":"2026-03-13T05:00:00Z"%3})")
                             .arg(conversationId)
                             .arg(seq)
                             .arg(extra);
    return Message::fromJson(QJsonDocument::fromJson(text.toUtf8()).object());
}

// Both ends are included, and the seqs in skip are left out to make holes. With from above to the
// list is empty.
QList<Message> messages(const QString& conversationId, qint64 from, qint64 to, QList<qint64> skip = {}) {
    QList<Message> list;
    for (qint64 seq = from; seq <= to; ++seq) {
        if (!skip.contains(seq))
            list.append(storedMessage(conversationId, seq));
    }
    return list;
}

// The seqs of a run, or {} for none.
QList<qint64> seqs(const QList<Message>& run) {
    QList<qint64> list;
    for (const Message& m : run)
        list.append(m.seq);
    return list;
}

// Both ends are included: storedRange(81, 130) has 50 seqs, the most that one run holds.
QList<qint64> storedRange(qint64 from, qint64 to) {
    QList<qint64> list;
    for (qint64 seq = from; seq <= to; ++seq)
        list.append(seq);
    return list;
}

// Only the id and the title vary, so two summaries made here compare equal when those two agree.
ConversationSummary summary(const QString& id, const QString& title) {
    return ConversationSummary::fromJson(QJsonObject{{"id", id},
                                                     {"kind", "group"},
                                                     {"title", title},
                                                     {"last_seq", 9},
                                                     {"unread_count", 2},
                                                     {"member_count", 3},
                                                     {"updated_at", "2026-03-13T05:00:00Z"}});
}

// Runs the sqlcipher command-line program on the file with the script on its standard input.
struct ShellResult {
    // Stays -1 when the program could not be started, so a check for exit code 0 then fails
    // instead of passing on empty output.
    int exitCode = -1;
    QString out;
    QString err;
};
ShellResult shell(const QString& path, const QString& script) {
    QProcess process;
    process.start(QStringLiteral("sqlcipher"), {QStringLiteral("-batch"), path});
    if (!process.waitForStarted(5000))
        return {};
    process.write(script.toUtf8());
    // Ends the program's input, which makes it quit. Without this it would wait for more
    // statements and the wait below would run to its 10-second limit.
    process.closeWriteChannel();
    process.waitForFinished(10000);
    // Both texts are trimmed, so expected values are written without the final line break.
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
            QString::fromUtf8(process.readAllStandardError()).trimmed()};
}
// The key and the page size come first because SQLCipher needs both before it reads the first
// page, and the page size must be the one the store uses. The script is joined on after the arg()
// calls, so a marker such as %1 inside it would stay as it is.
QString keyed(const QString& key, const QString& script) {
    return QStringLiteral("PRAGMA hexkey = '%1';\nPRAGMA cipher_page_size = %2;\n")
               .arg(key)
               .arg(kMessageStorePageSize) +
           script;
}

// A second process on the file: it takes the write lock and keeps it until told to go on.
class LockHolder {
public:
    // BEGIN IMMEDIATE takes the write lock at once instead of at the first write. The row 'held'
    // with seq 7 is a mark: tests look for it later to see that this process's transaction was
    // kept.
    LockHolder(const QString& path, const QString& key) {
        process_.start(QStringLiteral("sqlcipher"), {QStringLiteral("-batch"), path});
        process_.waitForStarted(5000);
        send(keyed(key, QStringLiteral("BEGIN IMMEDIATE;\n"
                                       "INSERT INTO sync (conversation_id, synced_seq) VALUES ('held', 7);\n"
                                       "SELECT 'locked';\n")));
        QByteArray out;
        // The word is printed after the program has dealt with the two statements before it, so
        // the constructor does not return while they are still pending. The 5 seconds apply to
        // each wait for output; if one runs out, locked() is false, which callers must check.
        while (!out.contains("locked") && process_.waitForReadyRead(5000))
            out += process_.readAllStandardOutput();
        locked_ = out.contains("locked");
    }
    // An ASSERT that ends a test early skips finish(), leaving the program running with the lock.
    // Killing it releases the lock, and a transaction still open is not committed.
    ~LockHolder() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    bool locked() const { return locked_; }
    // Written at once; the program reads it while the test's own statements wait.
    void send(const QString& script) {
        process_.write(script.toUtf8());
        process_.waitForBytesWritten(5000);
    }
    // Ends the program, committing first unless the test already had it commit.
    bool finish(bool commit = true) {
        // Pass false when COMMIT was already sent, since a second one would find no open
        // transaction and be an error. True comes back only if the program ends within 10 seconds
        // with exit code 0.
        send(commit ? QStringLiteral("COMMIT;\n.quit\n") : QStringLiteral(".quit\n"));
        process_.closeWriteChannel();
        return process_.waitForFinished(10000) && process_.exitCode() == 0;
    }

private:
    QProcess process_;
    bool locked_ = false;
};

class MessageStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    std::unique_ptr<SqliteMessageStore> open(const QString& owner = QStringLiteral("u1"),
                                             const QString& key = kKey) {
        return SqliteMessageStore::open(path, owner, key);
    }
    // Returns just the standard output, so a failed query shows up as an empty string.
    QString query(const QString& sql, const QString& key = kKey) { return shell(path, keyed(key, sql)).out; }

    // Must stay declared before path, whose initializer calls it: members are initialized in the
    // order of declaration.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("messages.db"));
};

TEST_F(MessageStoreTest, NewFileIsEncryptedWithSchemaOwnerAndWriteAheadJournal) {
    auto store = open();
    store->save(QStringLiteral("c1"),
                {storedMessage(QStringLiteral("c1"), 1, R"(,"body":"plainly-visible-words")")}, 1);
    // When the last connection closes, SQLite moves the write-ahead journal into the main file.
    // The message is then in the bytes searched below, where it would be found if it were stored
    // in plain form.
    store->close();

    // One line for each result: schema version 2, the owner, the journal mode, then the schema's
    // entries in the order they were made. sqlite_master lists indexes and triggers too, so adding
    // one of those also changes this text.
    EXPECT_EQ(
        utf8Of(query(QStringLiteral("PRAGMA user_version;\nSELECT id FROM owner;\nPRAGMA journal_mode;\n"
                                    "SELECT name FROM sqlite_master ORDER BY rowid;\n"))),
        "2\nu1\nwal\nmessages\nsync\nowner\nconversation_list");

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // An unencrypted SQLite file begins with these words.
    EXPECT_FALSE(bytes.startsWith("SQLite format 3"));
    EXPECT_FALSE(bytes.contains("plainly-visible-words"));

    // Neither without a key nor with another key does the file read.
    for (const QString& script : {QStringLiteral("SELECT count(*) FROM messages;\n"),
                                  keyed(kOtherKey, QStringLiteral("SELECT count(*) FROM messages;\n"))}) {
        const ShellResult result = shell(path, script);
        // A program that did not start would pass this check with its -1; the error text below
        // shows that it ran and rejected the file.
        EXPECT_NE(result.exitCode, 0);
        EXPECT_TRUE(result.out.isEmpty()) << utf8Of(result.out);
        EXPECT_TRUE(result.err.contains(QStringLiteral("not a database"))) << utf8Of(result.err);
    }
}

TEST_F(MessageStoreTest, ReopenedBySameOwnerKeepsEverything) {
    {
        // The scope destroys this store without a close() call, so what the second open finds was
        // kept by the saves and the destructor alone.
        auto store = open();
        store->save(QStringLiteral("c1"), messages(QStringLiteral("c1"), 1, 3), 3);
        store->saveConversations({summary(QStringLiteral("c1"), QStringLiteral("Team"))});
    }
    auto store = open();
    EXPECT_EQ(seqs(store->latest(QStringLiteral("c1"))), storedRange(1, 3));
    EXPECT_EQ(store->latest(QStringLiteral("c1")), messages(QStringLiteral("c1"), 1, 3));
    EXPECT_EQ(store->conversations(), QList{summary(QStringLiteral("c1"), QStringLiteral("Team"))});
}

// Any file that is not this owner's current schema is emptied before anything is read from it.
TEST_F(MessageStoreTest, ForeignOrOutdatedFileIsEmptiedAndTakenOver) {
    struct Case {
        const char* name;
        QString owner;
        QString tamper; // run on the file between the two opens
    };
    // The cases differ in one thing each. The last adds a second row with the same id, so it is
    // the number of owner rows that is wrong there, not the name.
    const QList<Case> cases = {
        {"another user", QStringLiteral("u2"), {}},
        {"schema version 1", QStringLiteral("u1"), QStringLiteral("PRAGMA user_version = 1;\n")},
        {"no owner table", QStringLiteral("u1"), QStringLiteral("DROP TABLE owner;\n")},
        {"two owners", QStringLiteral("u1"), QStringLiteral("INSERT INTO owner (id) VALUES ('u1');\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path, so each starts by removing what the one before left.
        deleteMessageStoreFiles(path);
        {
            auto store = open();
            store->save(QStringLiteral("c1"), messages(QStringLiteral("c1"), 1, 3), 3);
            store->saveConversations({summary(QStringLiteral("c1"), QStringLiteral("Team"))});
        }
        if (!c.tamper.isEmpty())
            ASSERT_EQ(shell(path, keyed(kKey, c.tamper)).exitCode, 0);

        auto store = open(c.owner);
        EXPECT_TRUE(store->latest(QStringLiteral("c1")).isEmpty());
        // latest() is also empty when just the run end is gone. older() works without a run end,
        // so this line shows that the messages themselves were deleted.
        EXPECT_TRUE(store->older(QStringLiteral("c1"), 4).isEmpty());
        EXPECT_TRUE(store->conversations().isEmpty());
        store->save(QStringLiteral("c2"), messages(QStringLiteral("c2"), 5, 6), 6);
        EXPECT_EQ(seqs(store->latest(QStringLiteral("c2"))), storedRange(5, 6));
        store->close();
        EXPECT_EQ(utf8Of(query(QStringLiteral("PRAGMA user_version;\nSELECT id FROM owner;\n"))),
                  "2\n" + utf8Of(c.owner));
    }
}

// A file that does not decrypt, is no database at all or has a damaged page is deleted and made anew; the
// store is usable.
TEST_F(MessageStoreTest, UnreadableFileIsRecreated) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        int code; // SQLite's primary result code in the log line
    };
    // In SQLite, 26 means that the file is not a database, which is also how a wrong key appears,
    // and 11 means that it is corrupt.
    const QList<Case> cases = {
        {"another key",
         [&] {
             auto store = open(QStringLiteral("u1"), kOtherKey);
             store->save(QStringLiteral("c1"), messages(QStringLiteral("c1"), 1, 3), 3);
         },
         26},
        {"not a database",
         [&] {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(QByteArray(4096, 'x'));
         },
         26},
        {"owner table's page damaged (fails its authentication code)",
         [&] {
             // The temporary store is destroyed at the end of this statement, which closes the
             // database and moves its journal into the file. Damage done to the file could
             // otherwise be hidden by a newer copy of the page in the journal.
             open()->save(QStringLiteral("c1"), messages(QStringLiteral("c1"), 1, 3), 3);
             ASSERT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal"))); // all pages in the file
             const qint64 page =
                 query(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'owner';\n"))
                     .toLongLong();
             // A failed query turns into 0 here, and page 1 holds the schema, so a greater number
             // is needed for the damage to land in the owner table.
             ASSERT_GT(page, 1);
             QFile file(path);
             // ReadWrite keeps the content; WriteOnly would empty the file and test something
             // else.
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             // SQLite counts pages from 1, so page 4 begins after three full pages. The offset of
             // 100 puts the change inside the page, whose content then no longer matches its
             // authentication code.
             ASSERT_TRUE(file.seek((page - 1) * kMessageStorePageSize + 100));
             file.write("damaged");
         },
         11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deleteMessageStoreFiles(path);
        // A failed ASSERT inside prepare() leaves just that function, and the loop goes on with
        // the open below.
        c.prepare();

        // Made after prepare(), so that a line logged during the preparation cannot satisfy the
        // check.
        LogCapture log;
        auto store = open();
        EXPECT_TRUE(log.lines.contains(QStringLiteral("message store unusable, recreating: %1").arg(c.code)))
            << utf8Of(log.lines.join(u'\n'));
        EXPECT_TRUE(store->latest(QStringLiteral("c1")).isEmpty());
        store->save(QStringLiteral("c1"), messages(QStringLiteral("c1"), 8, 9), 9);
        EXPECT_EQ(seqs(store->latest(QStringLiteral("c1"))), storedRange(8, 9));
        store->close();
        EXPECT_EQ(utf8Of(query(QStringLiteral("SELECT id FROM owner;\n"))), "u1");
    }
}

TEST_F(MessageStoreTest, KeyThatIsNotSixtyFourLowerCaseHexDigitsIsRefused) {
    // Lengths 0, 63 and 65 fail by size. The last three have exactly 64 characters (62 + 2 in the
    // one with the quote, padding with spaces in the final one), so only a check of the characters
    // themselves can refuse them.
    const QStringList keys = {
        {},
        kKey.left(63),
        kKey + u'0',
        kKey.toUpper(),
        kKey.left(62) + QStringLiteral("'x"),
        QStringLiteral("'; PRAGMA key = ''; --").leftJustified(64, u' '),
    };
    // An existing file must survive a bad key untouched.
    {
        auto store = open();
        store->save(QStringLiteral("c1"), messages(QStringLiteral("c1"), 1, 2), 2);
    }
    for (const QString& key : keys) {
        SCOPED_TRACE(utf8Of(key));
        try {
            SqliteMessageStore::open(path, QStringLiteral("u1"), key);
            ADD_FAILURE() << "opened";
        } catch (const InvalidKeyException& error) {
            EXPECT_EQ(utf8Of(error.message()), "not a 256-bit key");
        }
    }
    // Opening with the right key still finds both messages, so the refused keys did not lead to
    // the file being made anew.
    EXPECT_EQ(seqs(open()->latest(QStringLiteral("c1"))), storedRange(1, 2));
}

TEST_F(MessageStoreTest, OpenInMissingFolderFailsWithoutRecreating) {
    try {
        // The open does not make folders. Compare openDefaultMessageStore(), which succeeds below
        // although the folders of its path are not there yet.
        SqliteMessageStore::open(dir.filePath(QStringLiteral("missing/messages.db")), QStringLiteral("u1"),
                                 kKey);
        ADD_FAILURE() << "opened";
    } catch (const SqliteException& error) {
        EXPECT_EQ(error.primaryCode(), 14); // cannot open
        EXPECT_EQ(utf8Of(error.typeName()), "SqliteException");
    }
}

// The run ends at the stored synced seq (latest) or just below a seq (older), is unbroken and holds at
// most 50 messages.
TEST_F(MessageStoreTest, RunsStopAtTheFirstHole) {
    struct Case {
        const char* name;
        QList<qint64> missing; // of 1..130
        // Without a value the case calls latest(), with one it calls older() with that seq.
        std::optional<qint64> olderThan;
        QList<qint64> expected;
    };
    // A run is found by going down from its end. All 130 stored: 130 - 49 = 81, so 81 to 130. With
    // 100 missing it stops at 101. With 130 itself missing it is empty, although 129 is stored,
    // because it must begin at the run end. For older than 81 it begins at 80 and reaches 80 - 49
    // = 31.
    const QList<Case> cases = {
        {"latest, all there", {}, {}, storedRange(81, 130)},
        {"latest, 100 missing", {100}, {}, storedRange(101, 130)},
        {"latest, 130 missing", {130}, {}, {}},
        {"latest, 80 missing (just outside)", {80}, {}, storedRange(81, 130)},
        {"older than 81", {}, 81, storedRange(31, 80)},
        {"older than 81, 50 missing", {50}, 81, storedRange(51, 80)},
        {"older than 81, 80 missing", {80}, 81, {}},
        {"older than 20", {}, 20, storedRange(1, 19)},
        {"older than 1", {}, 1, {}},
    };
    auto store = open();
    for (int i = 0; i < cases.size(); ++i) {
        const Case& c = cases.at(i);
        SCOPED_TRACE(c.name);
        // Each case has a conversation of its own, so one store serves them all. The pages are 1
        // to 50, 51 to 100 and 101 to 130, each saved with 130 as the run end, so the end is ahead
        // of the stored messages until the last page arrives.
        const QString id = QStringLiteral("c%1").arg(i);
        // Saved in pages, as the state does.
        for (qint64 from = 1; from <= 130; from += 50)
            store->save(id, messages(id, from, qMin(from + 49, 130), c.missing), 130);
        const QList<Message> run = c.olderThan ? store->older(id, *c.olderThan) : store->latest(id);
        EXPECT_EQ(seqs(run), c.expected);
    }
}

TEST_F(MessageStoreTest, LatestNeedsAStoredRunAndKeepsConversationsApart) {
    auto store = open();
    EXPECT_TRUE(store->latest(QStringLiteral("c1")).isEmpty());
    store->save(QStringLiteral("c1"), messages(QStringLiteral("c1"), 1, 5), 5);
    store->save(QStringLiteral("c2"), messages(QStringLiteral("c2"), 1, 9), 9);
    // A later save replaces messages of the same seq and moves the run's end.
    Message edited = storedMessage(QStringLiteral("c1"), 5, R"(,"body":"edited")");
    store->save(QStringLiteral("c1"), {edited, storedMessage(QStringLiteral("c1"), 6)}, 6);
    const QList<Message> c1 = store->latest(QStringLiteral("c1"));
    EXPECT_EQ(seqs(c1), storedRange(1, 6));
    // The run begins at seq 1, so index 4 is seq 5. The edited message took the place of the old
    // one instead of being added beside it.
    EXPECT_EQ(utf8Of(c1.at(4).body), "edited");
    EXPECT_EQ(seqs(store->latest(QStringLiteral("c2"))), storedRange(1, 9));
    // A run end lowered below stored messages hides the newer ones from latest.
    store->save(QStringLiteral("c1"), {}, 3);
    EXPECT_EQ(seqs(store->latest(QStringLiteral("c1"))), storedRange(1, 3));
}

TEST_F(MessageStoreTest, TranslationIsKeptOnlyWithItsLanguage) {
    // The language chosen here differs from the translation's "en", and the translation is still
    // kept: what counts is that a language was stored with it.
    L10n::use(QStringLiteral("ko"));
    auto store = open();
    Message withLanguage =
        storedMessage(QStringLiteral("c1"), 1, R"(,"translation":"hello","translation_lang":"en")");
    Message withoutLanguage = storedMessage(QStringLiteral("c1"), 2);
    // Set on the object itself, so that the saved JSON has a translation without a language.
    withoutLanguage.translation = QStringLiteral("stale");
    store->save(QStringLiteral("c1"), {withLanguage, withoutLanguage}, 2);
    // The text did reach the file, so it is the reading in latest() that drops it, not the save.
    ASSERT_TRUE(query(QStringLiteral("SELECT json FROM messages WHERE seq = 2;\n")).contains(u"stale"));

    const QList<Message> run = store->latest(QStringLiteral("c1"));
    ASSERT_EQ(run.size(), 2);
    EXPECT_EQ(run.at(0), withLanguage);
    EXPECT_EQ(run.at(0).translation, QStringLiteral("hello"));
    EXPECT_FALSE(run.at(1).translation);
    EXPECT_FALSE(run.at(1).translationLang);
}

TEST_F(MessageStoreTest, RetainForgetsConversationsWithARunOutsideTheSet) {
    auto store = open();
    for (const char* id : {"a", "b", "c"})
        store->save(QString::fromLatin1(id), messages(QString::fromLatin1(id), 1, 3), 3);
    store->save(QStringLiteral("orphan"), messages(QStringLiteral("orphan"), 1, 3), 3);
    store->close();
    // Leaves the messages of 'orphan' without a run end. latest() cannot find them any more, but
    // older() can.
    ASSERT_EQ(shell(path, keyed(kKey, QStringLiteral("DELETE FROM sync WHERE conversation_id = 'orphan';\n")))
                  .exitCode,
              0);
    store = open();

    // An id in the set that has nothing stored is simply ignored. Conversations to forget are
    // found by their run ends, so 'orphan' stays although it is not in the set.
    store->retain({QStringLiteral("b"), QStringLiteral("unknown")});
    EXPECT_TRUE(store->latest(QStringLiteral("a")).isEmpty());
    EXPECT_TRUE(store->older(QStringLiteral("a"), 4).isEmpty()); // the messages went too
    EXPECT_EQ(seqs(store->latest(QStringLiteral("b"))), storedRange(1, 3));
    EXPECT_TRUE(store->older(QStringLiteral("c"), 4).isEmpty());
    EXPECT_EQ(seqs(store->older(QStringLiteral("orphan"), 4)), storedRange(1, 3));

    // An empty set is no special case: it forgets every conversation that has a run end.
    store->retain({});
    EXPECT_TRUE(store->older(QStringLiteral("b"), 4).isEmpty());
    EXPECT_EQ(seqs(store->older(QStringLiteral("orphan"), 4)), storedRange(1, 3));
    store->close();
    // No run ends are left, and the three messages are those of 'orphan'.
    EXPECT_EQ(utf8Of(query(QStringLiteral("SELECT count(*) FROM sync;\nSELECT count(*) FROM messages;\n"))),
              "0\n3");
}

TEST_F(MessageStoreTest, ForgetAndDropBefore) {
    auto store = open();
    store->save(QStringLiteral("c1"), messages(QStringLiteral("c1"), 1, 10), 10);
    store->save(QStringLiteral("c2"), messages(QStringLiteral("c2"), 1, 10), 10);

    // Deletes 1 to 4; the floor itself, seq 5, stays. The run end must remain 10, because latest()
    // starts from there.
    store->dropBefore(QStringLiteral("c1"), 5);
    EXPECT_EQ(seqs(store->latest(QStringLiteral("c1"))), storedRange(5, 10)); // run end kept
    EXPECT_EQ(seqs(store->older(QStringLiteral("c1"), 5)), QList<qint64>{});

    store->dropBefore(QStringLiteral("c1"),
                      20); // the floor passed the run: its end moves up to just below the floor
    EXPECT_TRUE(store->older(QStringLiteral("c1"), 11).isEmpty());
    // The floor 20 is above the old end 10, so the end becomes 20 - 1 = 19. No message is stored
    // at or below it, which leaves latest() with an empty run.
    EXPECT_EQ(utf8Of(query(QStringLiteral("SELECT synced_seq FROM sync WHERE conversation_id = 'c1';\n"))),
              "19");

    store->forget(QStringLiteral("c2"));
    // older() shows that the messages are gone and the count below that the run end is gone too;
    // an empty latest() alone could not tell the two apart.
    EXPECT_TRUE(store->older(QStringLiteral("c2"), 11).isEmpty());
    EXPECT_TRUE(store->latest(QStringLiteral("c2")).isEmpty());
    EXPECT_EQ(utf8Of(query(QStringLiteral("SELECT count(*) FROM sync WHERE conversation_id = 'c2';\n"))),
              "0");
}

TEST_F(MessageStoreTest, ConversationListIsReplacedWhole) {
    auto store = open();
    EXPECT_TRUE(store->conversations().isEmpty());
    const QList<ConversationSummary> first = {
        summary(QStringLiteral("c1"), QStringLiteral("One")),
        summary(QStringLiteral("c2"), QStringLiteral("Two \"quoted\" '"))};
    store->saveConversations(first);
    EXPECT_EQ(store->conversations(), first);
    store->saveConversations({summary(QStringLiteral("c3"), QStringLiteral("Three"))});
    EXPECT_EQ(store->conversations(), QList{summary(QStringLiteral("c3"), QStringLiteral("Three"))});
    store->saveConversations({});
    EXPECT_TRUE(store->conversations().isEmpty());
    store->close();
    // The whole list is one row holding a JSON array. Saving an empty list writes "[]" rather than
    // removing the row, and the shell puts "|" between the two columns.
    EXPECT_EQ(utf8Of(query(QStringLiteral("SELECT count(*), min(json) FROM conversation_list;\n"))), "1|[]");

    ASSERT_EQ(
        shell(path, keyed(kKey, QStringLiteral("UPDATE conversation_list SET json = '{}';\n"))).exitCode, 0);
    // Valid JSON that is not an array is reported to the caller instead of being taken for an
    // empty list.
    EXPECT_THROW(open()->conversations(), FormatException);
}

// Every write is one transaction: when its last statement fails (a trigger put into the file refuses it for
// c1 or c9), the earlier statements are undone, the failure reaches the caller and the next write works.
TEST_F(MessageStoreTest, FailedWriteLeavesNothingHalfDone) {
    struct Case {
        const char* name;
        QString trigger; // refuses the operation's last statement
        std::function<void(MessageStore&)> write;
    };
    // Each condition names c1 or c9, so writes for other conversations still pass. In the save
    // case 4 to 6 are already stored and 7 and 8 are new; in the last case the old list has to
    // survive the refused new one.
    const QList<Case> cases = {
        {"save", QStringLiteral("BEFORE INSERT ON sync WHEN NEW.conversation_id = 'c1'"),
         [](MessageStore& s) { s.save(QStringLiteral("c1"), messages(QStringLiteral("c1"), 4, 8), 8); }},
        {"dropBefore", QStringLiteral("BEFORE UPDATE ON sync WHEN OLD.conversation_id = 'c1'"),
         [](MessageStore& s) { s.dropBefore(QStringLiteral("c1"), 10); }},
        {"forget", QStringLiteral("BEFORE DELETE ON sync WHEN OLD.conversation_id = 'c1'"),
         [](MessageStore& s) { s.forget(QStringLiteral("c1")); }},
        {"retain", QStringLiteral("BEFORE DELETE ON sync WHEN OLD.conversation_id = 'c1'"),
         [](MessageStore& s) { s.retain({}); }},
        {"saveConversations", QStringLiteral("BEFORE INSERT ON conversation_list WHEN NEW.json LIKE '%c9%'"),
         [](MessageStore& s) {
             s.saveConversations({summary(QStringLiteral("c9"), QStringLiteral("Nine"))});
         }},
    };
    const QList<ConversationSummary> list = {summary(QStringLiteral("c1"), QStringLiteral("One"))};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deleteMessageStoreFiles(path);
        {
            auto store = open();
            store->save(QStringLiteral("c1"), messages(QStringLiteral("c1"), 1, 6), 6);
            store->saveConversations(list);
        }
        // The trigger goes in after the first store has saved, or it would refuse that preparation
        // as well. RAISE(ABORT) undoes just the statement that hit it and leaves the transaction
        // open, so undoing the earlier statements is up to the store.
        ASSERT_EQ(shell(path, keyed(kKey, QStringLiteral("CREATE TRIGGER refuse %1 BEGIN SELECT RAISE(ABORT, "
                                                         "'refused'); END;\n")
                                              .arg(c.trigger)))
                      .exitCode,
                  0);

        auto store = open();
        EXPECT_THROW(c.write(*store), SqliteException);
        // The run still ends at 6, so neither the messages nor the run end kept a part of the
        // failed write.
        EXPECT_EQ(seqs(store->latest(QStringLiteral("c1"))), storedRange(1, 6));
        EXPECT_EQ(seqs(store->older(QStringLiteral("c1"), 7)), storedRange(1, 6));
        EXPECT_TRUE(store->older(QStringLiteral("c1"), 9).isEmpty()); // the failed save's 7 and 8
        EXPECT_EQ(store->conversations(), list);
        // No transaction was left open: another write goes through.
        store->save(QStringLiteral("c2"), messages(QStringLiteral("c2"), 1, 2), 2);
        EXPECT_EQ(seqs(store->latest(QStringLiteral("c2"))), storedRange(1, 2));
    }
}

// Texts with quotes and SQL in them are stored as they are: every value is a bound parameter.
TEST_F(MessageStoreTest, ValuesNeverBecomeSql) {
    // The id closes a quoted value and adds a statement, which would drop the table if it were
    // pasted into SQL. It has no double quote, so storedMessage() can still put it into JSON.
    const QString id = QStringLiteral("c'); DROP TABLE messages; --");
    auto store = open(QStringLiteral("o'wner"));
    store->save(id, {storedMessage(id, 1, R"(,"body":"'); DELETE FROM sync; --")")}, 1);
    // No seq lies below 1, so this deletes nothing; like retain() with the same id, it is here to
    // send the id through one more statement.
    store->dropBefore(id, 1);
    store->retain({id});
    const QList<Message> run = store->latest(id);
    ASSERT_EQ(run.size(), 1);
    EXPECT_EQ(run.front().conversationId, id);
    EXPECT_EQ(utf8Of(run.front().body), "'); DELETE FROM sync; --");
    store.reset();
    // The owner with the quote must be read back equal to the one given, or the file would count
    // as another user's and be emptied.
    EXPECT_EQ(seqs(open(QStringLiteral("o'wner"))->latest(id)), QList<qint64>{1});
}

TEST_F(MessageStoreTest, ClosedStoreFailsItsOperations) {
    auto store = open();
    store->close();
    // Closing a second time does nothing and does not throw.
    store->close();
    EXPECT_THROW(store->latest(QStringLiteral("c1")), SqliteException);
    EXPECT_THROW(store->save(QStringLiteral("c1"), messages(QStringLiteral("c1"), 1, 1), 1), SqliteException);
}

// Another process holds the write lock for about a second: the save waits for it and succeeds.
TEST_F(MessageStoreTest, WriteWaitsForAnotherProcessesLock) {
    auto store = open();
    store->save(QStringLiteral("c1"), messages(QStringLiteral("c1"), 1, 2), 2);

    LockHolder holder(path, kKey);
    ASSERT_TRUE(holder.locked());
    // Readers are not blocked by the writer.
    EXPECT_EQ(seqs(store->latest(QStringLiteral("c1"))), storedRange(1, 2));
    // Sent before the timer starts: the program sleeps for a second with the lock held and then
    // commits, while the save below is already waiting.
    holder.send(QStringLiteral(".shell sleep 1\nCOMMIT;\n"));

    QElapsedTimer timer;
    timer.start();
    store->save(QStringLiteral("c1"), messages(QStringLiteral("c1"), 3, 4), 4);
    // The sleep may begin a little before the timer, so the bounds are loose. At least 500 ms
    // shows that the save waited, and less than 4500 ms that it did not run into the 5-second
    // limit.
    EXPECT_GE(timer.elapsed(), 500);
    EXPECT_LT(timer.elapsed(), 4500);
    EXPECT_EQ(seqs(store->latest(QStringLiteral("c1"))), storedRange(1, 4));
    // The commit was already sent together with the sleep, so the program is just told to quit.
    EXPECT_TRUE(holder.finish(false));
    store->close();
    EXPECT_EQ(utf8Of(query(QStringLiteral("SELECT synced_seq FROM sync WHERE conversation_id = 'held';\n"))),
              "7");
}

// The lock stays held past the 5-second wait while the file must be taken over by another user: the open
// fails as busy, and the file (in use by the other process) is neither deleted nor emptied.
TEST_F(MessageStoreTest, OpenFailsBusyAndLeavesFileAloneWhenLockIsHeldTooLong) {
    {
        auto store = open();
        store->save(QStringLiteral("c1"), messages(QStringLiteral("c1"), 1, 2), 2);
    }
    LockHolder holder(path, kKey);
    ASSERT_TRUE(holder.locked());

    LogCapture log;
    QElapsedTimer timer;
    timer.start();
    try {
        // Another owner makes the open write, because the file has to be emptied first, and that
        // write needs the lock held by the other process.
        open(QStringLiteral("u2"));
        ADD_FAILURE() << "opened";
    } catch (const SqliteException& error) {
        EXPECT_EQ(error.primaryCode(), 5); // busy
    }
    // Half a second below the 5-second wait, to allow for inexact timing.
    EXPECT_GE(timer.elapsed(), 4500);
    EXPECT_FALSE(log.mentions(QStringLiteral("recreating")));
    EXPECT_TRUE(QFileInfo::exists(path));

    // The other process can still commit, as its file was not replaced underneath it.
    EXPECT_TRUE(holder.finish());
    // Opened as u1 again: the messages are still there, so the failed takeover did not change the
    // owner either.
    auto store = open();
    EXPECT_EQ(seqs(store->latest(QStringLiteral("c1"))), storedRange(1, 2));
    EXPECT_EQ(seqs(store->latest(QStringLiteral("held"))), QList<qint64>{}); // run end 7 but no message 7
    store->close();
    EXPECT_EQ(utf8Of(query(QStringLiteral("SELECT synced_seq FROM sync WHERE conversation_id = 'held';\n"))),
              "7");
}

TEST_F(MessageStoreTest, DeletingFilesSkipsMissingCompanions) {
    // Leaves out the "-wal" companion, so deletion has to go on past a missing file to reach
    // "-shm".
    for (const QString& name : {path, path + QStringLiteral("-shm")}) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    deleteMessageStoreFiles(path);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-shm")));
    deleteMessageStoreFiles(path); // nothing left: still fine

    // A companion that cannot be deleted is a failure.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("messages.db-wal/inside")));
    // The folder with another folder inside stands where the "-wal" file would be and cannot be
    // deleted as a file. The main file is already gone, so the failure comes from the companion.
    EXPECT_THROW(deleteMessageStoreFiles(path), FileSystemException);
}

// Sets or clears an environment variable for the scope.
class StoreScopedEnv {
public:
    // The old value is read in the initializers, before the body overwrites it. Nested objects for
    // the same variable restore correctly because they are destroyed in reverse order.
    StoreScopedEnv(const char* name, const QByteArray& value)
        : name_(name)
        , had_(qEnvironmentVariableIsSet(name))
        , old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~StoreScopedEnv() { had_ ? qputenv(name_, old_) : qunsetenv(name_); }

private:
    // Just the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    // Tells an unset variable from an empty one, as qgetenv() gives an empty value for both.
    bool had_;
    QByteArray old_;
};

TEST(MessageCacheKey, KeepsAWellFormedKeyAndReplacesOthers) {
    ScopedVirtualTime time;
    struct Case {
        const char* name;
        std::optional<QString> stored;
        bool kept;
    };
    // The last case has the right length of 63 + 1 = 64 characters and fails by its 'g' alone.
    const QList<Case> cases = {
        {"well formed", kKey, true},
        {"absent", std::nullopt, false},
        {"upper case", kKey.toUpper(), false},
        {"too short", kKey.left(62), false},
        {"not hexadecimal", kKey.left(63) + u'g', false},
    };
    const QRegularExpression form(QStringLiteral("^[0-9a-f]{64}$"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto secure = std::make_shared<MemorySecureStore>();
        if (c.stored)
            secure->setValue(QStringLiteral("message_cache_key"), *c.stored);
        const QString key = test::await(messageCacheKey(secure));
        EXPECT_TRUE(form.match(key).hasMatch()) << utf8Of(key);
        // A new key must be stored before it is handed out, or the next start could not read a
        // file encrypted with it.
        EXPECT_EQ(secure->value(QStringLiteral("message_cache_key")), key);
        EXPECT_EQ(key == kKey, c.kept);
        // A key that is kept must not be written again. The setValue() call above leaves no
        // "write:" entry, so an entry here comes from messageCacheKey().
        EXPECT_EQ(secure->journal().contains(QStringLiteral("write:message_cache_key")), !c.kept);
    }
}

TEST(MessageCacheKey, NewKeysAreRandom) {
    // Two separate stores are needed: with a single one the second call would return the key
    // stored by the first.
    auto first = std::make_shared<MemorySecureStore>();
    auto second = std::make_shared<MemorySecureStore>();
    EXPECT_NE(test::await(messageCacheKey(first)), test::await(messageCacheKey(second)));
}

TEST(DefaultMessageStore, PathIsBelowLocalAppDataElseBelowTheXdgDataHome) {
    StoreScopedEnv xdg("XDG_DATA_HOME", QByteArray("/tmp/velmora-xdg"));
    {
        // The trailing slash must not be doubled in the path. XDG_DATA_HOME is set as well, so
        // this also shows which of the two goes first.
        StoreScopedEnv local("LOCALAPPDATA", QByteArray("/tmp/velmora-local/"));
        EXPECT_EQ(utf8Of(defaultMessageStorePath()), "/tmp/velmora-local/Quenrith/Velmora/messages.db");
    }
    // An empty value counts as not given, so the path falls back to XDG_DATA_HOME.
    StoreScopedEnv local("LOCALAPPDATA", QByteArray());
    EXPECT_EQ(utf8Of(defaultMessageStorePath()), "/tmp/velmora-xdg/Quenrith/Velmora/messages.db");
}

TEST(DefaultMessageStore, LivesInTheLocalDataFolderUnderTheStoredKey) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    StoreScopedEnv local("LOCALAPPDATA", dir.path().toUtf8());
    const QString path = dir.filePath(QStringLiteral("Quenrith/Velmora/messages.db"));
    EXPECT_EQ(defaultMessageStorePath(), path);

    auto secure = std::make_shared<MemorySecureStore>();
    {
        std::shared_ptr<MessageStore> store =
            test::await(openDefaultMessageStore(secure, QStringLiteral("u1")));
        store->save(QStringLiteral("c1"), messages(QStringLiteral("c1"), 1, 2), 2);
    }
    ASSERT_TRUE(QFileInfo::exists(path));
    // The key was made and stored by the first open. That the shell can read the file with it
    // shows that the file is encrypted under this very key.
    const std::optional<QString> key = secure->value(QStringLiteral("message_cache_key"));
    ASSERT_TRUE(key);
    EXPECT_EQ(utf8Of(shell(path, keyed(*key, QStringLiteral("SELECT id FROM owner;\n"))).out), "u1");

    {
        std::shared_ptr<MessageStore> store =
            test::await(openDefaultMessageStore(secure, QStringLiteral("u1")));
        EXPECT_EQ(seqs(store->latest(QStringLiteral("c1"))), storedRange(1, 2));
        store->close();
    }
    test::await(deleteDefaultMessageStore());
    for (const QString& name : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")})
        EXPECT_FALSE(QFileInfo::exists(name)) << utf8Of(name);
    // Deleting when nothing is left must not fail.
    test::await(deleteDefaultMessageStore());
}

// The messages are the user's alone: the cache's folder 0700 and its files 0600, whatever the process's
// umask, also where an earlier run left them open to others.
TEST(DefaultMessageStore, TheFolderAndItsFilesAreTheUsersAlone) {
    struct Case {
        const char* name;
        bool leftOpen; // an earlier run made the folder 0755 and the files 0644
    };
    for (const Case& c : {Case{"new", false}, Case{"left open by an earlier run", true}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        StoreScopedEnv local("LOCALAPPDATA", dir.path().toUtf8());
        const QString path = defaultMessageStorePath();
        const QString folder = QFileInfo(path).path();
        const QStringList files{path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")};
        auto secure = std::make_shared<MemorySecureStore>();
        // With 022 new folders would get 0755 and new files 0644 by default, so the modes checked
        // below have to be set by the store itself.
        const mode_t umaskBefore = ::umask(022);
        if (c.leftOpen) {
            test::await(openDefaultMessageStore(secure, QStringLiteral("u1")))
                ->save(QStringLiteral("c1"), messages(QStringLiteral("c1"), 1, 2), 2);
            // Companions as an ended process can leave them.
            for (const QString& name : files) {
                // Append creates a missing companion but leaves the content of the database alone,
                // which must still be readable afterwards.
                QFile file(name);
                ASSERT_TRUE(file.open(QIODevice::Append)) << utf8Of(name);
                file.close();
                ASSERT_EQ(::chmod(QFile::encodeName(name).constData(), 0644), 0);
            }
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        }

        std::shared_ptr<MessageStore> store =
            test::await(openDefaultMessageStore(secure, QStringLiteral("u1")));
        // The store stays open during the checks, because SQLite removes the "-wal" and "-shm"
        // files when the last connection closes.
        store->save(QStringLiteral("c1"), messages(QStringLiteral("c1"), 3, 4), 4);
        ::umask(umaskBefore);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
        // The mask leaves out the file type bits, which st_mode holds too.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        for (const QString& name : files) {
            ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &info), 0) << utf8Of(name);
            EXPECT_EQ(info.st_mode & 0777, 0600u) << utf8Of(name);
        }
        // With an earlier run its 1 and 2 join up with 3 and 4, so tightening the modes did not
        // cost any messages. In a new store the run stops at 3, as 2 is missing.
        EXPECT_EQ(seqs(store->latest(QStringLiteral("c1"))), storedRange(c.leftOpen ? 1 : 3, 4));
    }
}

TEST(DefaultMessageStore, SecureStoreFailureReachesTheCaller) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    StoreScopedEnv local("LOCALAPPDATA", dir.path().toUtf8());
    auto secure = std::make_shared<MemorySecureStore>();
    secure->setFailing(true);
    EXPECT_THROW(test::await(openDefaultMessageStore(secure, QStringLiteral("u1"))), SecureStoreException);
    // The key is asked for before the database is made, so a failure there leaves no file behind.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("Quenrith/Velmora/messages.db"))));
}

} // namespace
} // namespace velmora
