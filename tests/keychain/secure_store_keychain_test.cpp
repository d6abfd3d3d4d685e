#include "secure_store.h"
#include "test_support.h"

#include <QProcess>
#include <QStandardPaths>
#include <QUuid>
#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::await;

// Runs against the user's real secret service (a private D-Bus session with an unlocked gnome-keyring in the
// test run). Each test uses its own service name so runs never see each other's entries.
class KeychainStoreTest : public ::testing::Test {
protected:
    QString service = QStringLiteral("Velmora.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    KeychainSecureStore store{service};
    QStringList written;

    void write(const QString& key, const QString& value) {
        written.append(key);
        await(store.write(key, value));
    }
    void TearDown() override {
        for (const QString& key : written) {
            try {
                await(store.remove(key));
            } catch (...) {
            }
        }
    }
};

TEST_F(KeychainStoreTest, WritesReadsReplacesAndRemoves) {
    write(QStringLiteral("session_token"), QStringLiteral("tok-1"));
    EXPECT_EQ(await(store.read(QStringLiteral("session_token"))), QStringLiteral("tok-1"));
    write(QStringLiteral("session_token"), QStringLiteral("tok-2"));
    EXPECT_EQ(await(store.read(QStringLiteral("session_token"))), QStringLiteral("tok-2"));

    await(store.remove(QStringLiteral("session_token")));
    EXPECT_EQ(await(store.read(QStringLiteral("session_token"))), std::nullopt);
}

TEST_F(KeychainStoreTest, AnAbsentKeyReadsAsNothingAndRemovingItSucceeds) {
    EXPECT_EQ(await(store.read(QStringLiteral("never_written"))), std::nullopt);
    EXPECT_NO_THROW(await(store.remove(QStringLiteral("never_written"))));
}

TEST_F(KeychainStoreTest, KeepsUnicodeEmptyAndLargeValuesExactly) {
    const QString record = QStringLiteral(R"({"name":"김민지","title":"チーム · 越南 Việt 🎉"})");
    QString large;
    for (int i = 0; i < 500; ++i)
        large += QStringLiteral("\"file-%1\":\"/home/user/Documents/Velmora/보고서 %1.pdf\",").arg(i);
    write(QStringLiteral("session_user"), record);
    write(QStringLiteral("font_choice"), QString());
    write(QStringLiteral("saved_files"), large);

    EXPECT_EQ(await(store.read(QStringLiteral("session_user"))), record);
    const auto empty = await(store.read(QStringLiteral("font_choice")));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->isEmpty());
    EXPECT_EQ(await(store.read(QStringLiteral("saved_files"))), large);
}

TEST_F(KeychainStoreTest, EntriesOfDifferentServicesAreSeparate) {
    KeychainSecureStore other(service + QStringLiteral(".other"));
    write(QStringLiteral("language"), QStringLiteral("ja"));
    EXPECT_EQ(await(other.read(QStringLiteral("language"))), std::nullopt);
}

// Another process of the same user sees what this one wrote, and the other way round: the value lives in
// the system's secret service, not in this process.
TEST_F(KeychainStoreTest, ValuesAreSharedWithOtherProcessesThroughTheSecretService) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("secret-tool"));
    if (tool.isEmpty())
        GTEST_SKIP() << "secret-tool is not installed";
    write(QStringLiteral("language"), QStringLiteral("zh"));

    QProcess lookup;
    lookup.start(tool, {"lookup", "server", service, "user", "language"});
    ASSERT_TRUE(lookup.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(lookup.readAllStandardOutput()).trimmed(), QStringLiteral("zh"));

    written.append(QStringLiteral("theme_mode"));
    QProcess storeTool;
    storeTool.start(tool, {"store", "--label=velmora test", "server", service, "user", "theme_mode", "type",
                           "plaintext"});
    ASSERT_TRUE(storeTool.waitForStarted(10000));
    storeTool.write("dark");
    storeTool.closeWriteChannel();
    ASSERT_TRUE(storeTool.waitForFinished(10000));
    ASSERT_EQ(storeTool.exitCode(), 0) << storeTool.readAllStandardError().toStdString();
    EXPECT_EQ(await(store.read(QStringLiteral("theme_mode"))), QStringLiteral("dark"));
}

// Reading several keys in one search answers what reading each answers: text exactly (Unicode and empty
// included), nothing for an absent key, the byte form another program stored, the text form before the byte
// form, and nothing of another service.
TEST_F(KeychainStoreTest, ReadingManyAnswersWhatSingleReadsAnswer) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("secret-tool"));
    if (tool.isEmpty())
        GTEST_SKIP() << "secret-tool is not installed";
    // An entry in QtKeychain's byte form, as another program of the user may have left it.
    const auto storeBytes = [&](const QString& key, const QByteArray& bytes) {
        written.append(key);
        QProcess storeTool;
        storeTool.start(tool,
                        {"store", "--label=velmora test", "server", service, "user", key, "type", "base64"});
        ASSERT_TRUE(storeTool.waitForStarted(10000));
        storeTool.write(bytes.toBase64());
        storeTool.closeWriteChannel();
        ASSERT_TRUE(storeTool.waitForFinished(10000));
        ASSERT_EQ(storeTool.exitCode(), 0) << storeTool.readAllStandardError().toStdString();
    };
    const QString record = QStringLiteral(R"({"name":"김민지","title":"チーム · Việt 🎉"})");
    write(QStringLiteral("session_user"), record);
    write(QStringLiteral("font_choice"), QString());
    write(QStringLiteral("language"), QStringLiteral("ja"));
    storeBytes(QStringLiteral("pin_salt"), QStringLiteral("소금 salt").toUtf8());
    write(QStringLiteral("pin_hash"), QStringLiteral("text form"));
    storeBytes(QStringLiteral("pin_hash"), QByteArrayLiteral("byte form"));
    KeychainSecureStore other(service + QStringLiteral(".other"));
    await(other.write(QStringLiteral("theme_mode"), QStringLiteral("dark")));

    const QStringList keys{"session_user", "font_choice", "language",     "pin_salt",
                           "pin_hash",     "theme_mode",  "never_written"};
    const QHash<QString, QString> many = await(store.readMany(keys));
    await(other.remove(QStringLiteral("theme_mode")));

    QHash<QString, QString> single;
    for (const QString& key : keys) {
        if (const std::optional<QString> value = await(store.read(key)))
            single.insert(key, *value);
    }
    EXPECT_EQ(many, single);
    QStringList found = many.keys();
    found.sort();
    EXPECT_EQ(found, (QStringList{"font_choice", "language", "pin_hash", "pin_salt", "session_user"}));
    EXPECT_EQ(many.value("session_user"), record);
    EXPECT_TRUE(many.value("font_choice", QStringLiteral("absent")).isEmpty());
    EXPECT_EQ(many.value("pin_salt"), QStringLiteral("소금 salt"));
    EXPECT_EQ(many.value("pin_hash"), QStringLiteral("text form"));
}

// A window process reads the session in one search while the main process keeps writing: every answer holds
// every key, each with a value that was written (an entry replaced between the search and the loading of its
// secret is read again, never dropped).
TEST_F(KeychainStoreTest, ReadingManyWhileAnotherProcessWritesNeverLosesAKey) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("secret-tool"));
    if (tool.isEmpty())
        GTEST_SKIP() << "secret-tool is not installed";
    const QStringList keys{"server_api_base",   "server_address", "session_token",
                           "session_ephemeral", "session_locked", "pin_hash"};
    for (const QString& key : keys)
        write(key, QStringLiteral("v0"));

    // Another process replaces the values of half the keys, one after another, until it is stopped.
    QProcess writer;
    writer.start(QStringLiteral("bash"),
                 {"-c", R"(i=0; while :; do i=$((i + 1)); for k in server_api_base session_token pin_hash; do
                               printf "v$i" | "$0" store --label=velmora server "$1" user "$k" type plaintext
                           done; done)",
                  tool, service});
    ASSERT_TRUE(writer.waitForStarted(10000));
    for (int round = 0; round < 15; ++round) {
        const QHash<QString, QString> many = await(store.readMany(keys));
        QStringList found = many.keys();
        found.sort();
        QStringList expected = keys;
        expected.sort();
        EXPECT_EQ(found, expected) << "round " << round;
        for (auto it = many.cbegin(); it != many.cend(); ++it)
            EXPECT_TRUE(it.value().startsWith(QLatin1Char('v'))) << it.key().toStdString();
    }
    writer.kill();
    writer.waitForFinished(5000);
}

// On a desktop where QtKeychain keeps its entries elsewhere the keys are read one by one, with the same
// answer.
TEST_F(KeychainStoreTest, ReadingManyWhereTheEntriesMayLieElsewhereReadsOneByOne) {
    write(QStringLiteral("language"), QStringLiteral("vi"));
    write(QStringLiteral("theme_mode"), QStringLiteral("system"));
    const QByteArray saved = qgetenv("XDG_CURRENT_DESKTOP");
    const bool had = qEnvironmentVariableIsSet("XDG_CURRENT_DESKTOP");
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    const QHash<QString, QString> many = await(store.readMany({"language", "theme_mode", "never_written"}));
    if (had)
        qputenv("XDG_CURRENT_DESKTOP", saved);
    else
        qunsetenv("XDG_CURRENT_DESKTOP");
    EXPECT_EQ(many, (QHash<QString, QString>{{"language", "vi"}, {"theme_mode", "system"}}));
}

// The main window's start searches before the state exists. Only a reading of the same keys of the same
// service takes that answer; any other reading answers for itself.
TEST_F(KeychainStoreTest, ASearchStartedAheadAnswersOnlyAReadingOfItsKeysAndService) {
    write(QStringLiteral("language"), QStringLiteral("ko"));
    write(QStringLiteral("theme_mode"), QStringLiteral("dark"));
    write(QStringLiteral("font_choice"), QStringLiteral("NanumGothic"));
    KeychainSecureStore other(service + QStringLiteral(".other"));
    await(other.write(QStringLiteral("language"), QStringLiteral("vi")));
    const QStringList keys{"language", "theme_mode"};

    KeychainSecureStore::searchAhead(keys, service);
    EXPECT_EQ(await(other.readMany(keys)), (QHash<QString, QString>{{"language", "vi"}}));
    EXPECT_EQ(await(store.readMany({"language", "font_choice"})),
              (QHash<QString, QString>{{"language", "ko"}, {"font_choice", "NanumGothic"}}));
    EXPECT_EQ(await(store.readMany(keys)),
              (QHash<QString, QString>{{"language", "ko"}, {"theme_mode", "dark"}}));
    // Taken once: the next reading searches again and sees what was written since.
    write(QStringLiteral("theme_mode"), QStringLiteral("light"));
    EXPECT_EQ(await(store.readMany(keys)),
              (QHash<QString, QString>{{"language", "ko"}, {"theme_mode", "light"}}));
    await(other.remove(QStringLiteral("language")));
}

} // namespace
} // namespace velmora
