#include "lazy_library.h"
#include "main.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>

#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

using namespace velmora;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// The file this program's libapp was loaded from.
QString appLibraryPath() {
    Dl_info info{};
    EXPECT_NE(dladdr(reinterpret_cast<void*>(&rootPageFor), &info), 0);
    return QString::fromLocal8Bit(info.dli_fname);
}

// The libraries an ELF shared object names as needed, read from its dynamic section on disk.
QStringList neededLibraries(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Mapped, not read: an instrumented build's library runs to hundreds of megabytes.
    const char* base = reinterpret_cast<const char*>(file.map(0, file.size()));
    if (!base)
        return {};
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(base);
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(base + header->e_shoff);
    QStringList needed;
    for (int i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNAMIC)
            continue;
        const char* strings = base + sections[sections[i].sh_link].sh_offset;
        const auto* entry = reinterpret_cast<const Elf64_Dyn*>(base + sections[i].sh_offset);
        for (; entry->d_tag != DT_NULL; ++entry) {
            if (entry->d_tag == DT_NEEDED)
                needed << QString::fromLatin1(strings + entry->d_un.d_val);
        }
    }
    return needed;
}

} // namespace

TEST(LazyLibraryTest, FindsAndCallsAFunctionOfALibraryOpenedAtItsFirstUse) {
    LazyLibrary library("libsqlcipher.so.0");
    std::string why;
    auto* version = reinterpret_cast<const char* (*)()>(library.find("sqlite3_libversion", why));
    ASSERT_NE(version, nullptr) << why;
    EXPECT_STRNE(version(), "");
    // Asked again, the same address from the handle opened once.
    EXPECT_EQ(reinterpret_cast<void*>(version), library.function("sqlite3_libversion"));
}

TEST(LazyLibraryTest, SaysWhichLibraryOrFunctionIsMissing) {
    struct Case {
        const char* library;
        const char* function;
        const char* named;
    };
    for (const Case& c :
         {Case{"libvelmora-not-installed.so.7", "anything", "libvelmora-not-installed.so.7"},
          Case{"libsqlcipher.so.0", "sqlite3_no_such_function", "sqlite3_no_such_function"}}) {
        LazyLibrary library(c.library);
        std::string why;
        EXPECT_EQ(library.find(c.function, why), nullptr) << c.library;
        EXPECT_THAT(why, HasSubstr(c.named)) << c.library;
        // The first failure is remembered, not tried again with a different answer.
        std::string again;
        library.find(c.function, again);
        EXPECT_EQ(again, why);
    }
}

// The start-up only pays for what the first screen needs: the database, crypto and secret-service
// libraries come at their first use, never as libraries the application library needs.
TEST(LazyLibraryTest, TheApplicationLibraryNeedsNoneOfTheLibrariesItOpensLater) {
    const QStringList needed = neededLibraries(appLibraryPath());
    ASSERT_THAT(needed, Not(IsEmpty())) << appLibraryPath().toStdString();
    for (const char* later : {"libsqlcipher", "libcrypto", "libsecret", "libgobject"}) {
        for (const QString& library : needed)
            EXPECT_FALSE(library.startsWith(QLatin1String(later))) << library.toStdString();
    }
}

// The forwarding functions serve libapp's own calls only: exported, they would take the place of the real
// library's functions for every other library in the process that calls them.
TEST(LazyLibraryTest, TheForwardingFunctionsAreNotExported) {
    void* app = dlopen(appLibraryPath().toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(app, nullptr);
    for (const char* name : {"sqlite3_open_v2", "sqlite3_step", "EVP_sha256", "CRYPTO_memcmp",
                             "secret_service_open_sync", "g_object_unref"}) {
        void* address = dlsym(app, name);
        if (!address)
            continue; // not in libapp, nor in anything it loaded
        Dl_info info{};
        ASSERT_NE(dladdr(address, &info), 0) << name;
        EXPECT_THAT(std::string(info.dli_fname), Not(HasSubstr("libapp"))) << name;
    }
    dlclose(app);
}
