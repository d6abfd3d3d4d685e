#include "secure_store.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::await;

TEST(MemorySecureStoreTest, AnAbsentKeyReadsAsNothingAndAnEmptyValueIsNotAbsent) {
    MemorySecureStore store;
    EXPECT_EQ(await(store.read(QStringLiteral("language"))), std::nullopt);
    await(store.write(QStringLiteral("font_choice"), QString()));
    const auto empty = await(store.read(QStringLiteral("font_choice")));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->isEmpty());
}

TEST(MemorySecureStoreTest, WriteReplacesAndRemoveForgets) {
    MemorySecureStore store;
    await(store.write(QStringLiteral("language"), QStringLiteral("en")));
    await(store.write(QStringLiteral("language"), QStringLiteral("vi")));
    await(store.write(QStringLiteral("session_user"), QStringLiteral(R"({"name":"김민지"})")));
    EXPECT_EQ(await(store.read(QStringLiteral("language"))), QStringLiteral("vi"));
    EXPECT_EQ(await(store.read(QStringLiteral("session_user"))), QStringLiteral(R"({"name":"김민지"})"));
    EXPECT_EQ(store.keys(), (QStringList{"language", "session_user"}));

    await(store.remove(QStringLiteral("language")));
    EXPECT_EQ(await(store.read(QStringLiteral("language"))), std::nullopt);
    await(store.remove(QStringLiteral("language"))); // removing again is fine
    EXPECT_EQ(store.keys(), QStringList{"session_user"});
}

TEST(MemorySecureStoreTest, KeysAreExactNotCaseFolded) {
    MemorySecureStore store;
    store.setValue(QStringLiteral("theme_mode"), QStringLiteral("dark"));
    EXPECT_EQ(await(store.read(QStringLiteral("Theme_Mode"))), std::nullopt);
    EXPECT_EQ(await(store.read(QStringLiteral("theme_mode "))), std::nullopt);
    EXPECT_EQ(store.value(QStringLiteral("theme_mode")), QStringLiteral("dark"));
}

TEST(MemorySecureStoreTest, AFailingStoreRaisesAndChangesNothing) {
    MemorySecureStore store;
    store.setValue(QStringLiteral("pin_hash"), QStringLiteral("h"));
    store.setFailing(true);
    EXPECT_THROW(await(store.read(QStringLiteral("pin_hash"))), SecureStoreException);
    EXPECT_THROW(await(store.write(QStringLiteral("pin_hash"), QStringLiteral("x"))), SecureStoreException);
    EXPECT_THROW(await(store.remove(QStringLiteral("pin_hash"))), SecureStoreException);
    store.setFailing(false);
    EXPECT_EQ(await(store.read(QStringLiteral("pin_hash"))), QStringLiteral("h"));

    try {
        store.setFailing(true);
        await(store.read(QStringLiteral("language")));
        FAIL() << "no failure";
    } catch (const AppException& e) {
        EXPECT_EQ(e.typeName(), QStringLiteral("SecureStoreException"));
    }
}

TEST(MemorySecureStoreTest, TheJournalListsOperationsWithoutValues) {
    MemorySecureStore store;
    await(store.write(QStringLiteral("session_token"), QStringLiteral("secret-token")));
    await(store.read(QStringLiteral("session_token")));
    await(store.remove(QStringLiteral("session_token")));
    EXPECT_EQ(store.journal(),
              (QStringList{"write:session_token", "read:session_token", "remove:session_token"}));
    EXPECT_FALSE(store.journal().join(' ').contains(QStringLiteral("secret-token")));
    store.clearJournal();
    EXPECT_TRUE(store.journal().isEmpty());
}

// The store is used through the interface by the state; the failure type is what callers catch.
TEST(MemorySecureStoreTest, WorksThroughTheInterface) {
    MemorySecureStore memory;
    SecureStore& store = memory;
    await(store.write(QStringLiteral("notify_sound"), QStringLiteral("false")));
    EXPECT_EQ(await(store.read(QStringLiteral("notify_sound"))), QStringLiteral("false"));
    EXPECT_EQ(memory.value(QStringLiteral("notify_sound")), QStringLiteral("false"));
}

} // namespace
} // namespace velmora
