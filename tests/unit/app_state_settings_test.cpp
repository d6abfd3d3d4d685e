// Device settings and the stored keys: reading at start, the setters, the language switch, the reset, the
// remembered sign-in choices and the saved files.

#include "app_state.h"
#include "json_kit.h"

#include "api_fixture.h"
#include "http_client_io.h"
#include "l10n.h"
#include "secure_store.h"
#include "test_support.h"
#include "virtual_time.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>

namespace velmora {
namespace {

using test::await;

// Drives AppState against an in-memory key store and checks both sides of a setting: the field in
// memory and the text under its key. Reading tests fill the store, await restoreDeviceSettings and
// compare fields; setter tests go the other way and look at the store, its journal and the change
// signal. Tests that need a fresh state over chosen keys get one from stateWith, which also swaps
// the fixture's store. The rest use the ready-made state, whose signals the fixture's spy counts.
class AppStateSettingsTest : public ::testing::Test {
protected:
    // The language is held behind static functions of L10n, not in the fixture, so without this a
    // test that switches it would hand its choice to the next one.
    void TearDown() override { L10n::use(QStringLiteral("ko")); }

    // A fresh state over a store holding exactly these keys.
    std::unique_ptr<AppState> stateWith(const QList<std::pair<QString, QString>>& keys) {
        // A new store for each call, so no key of an earlier case is left over. The member then
        // points at it, and a test can inspect or fail the very store the returned state was built
        // on.
        store = std::make_shared<MemorySecureStore>();
        for (const auto& [k, v] : keys)
            store->setValue(k, v);
        // The states share the fixture's one client, so an acceptLanguage set through one state is
        // still there when the next is built.
        return std::make_unique<AppState>(api, store);
    }

    // Declared before the state, so it is in place while the state is built and is destroyed after
    // it.
    test::LogCapture log;
    // Must stay above the state, which refers to this object: a language set through the state
    // shows up here. Members are destroyed in reverse order, so the client outlives it.
    ApiClient api{createHttpClient()};
    std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
    AppState state{api, store};
    // Connected to the fixture's own state only. A test that works on a state from stateWith has
    // to make its own spy.
    QSignalSpy notified{&state, &AppState::changed};
};

// ---- Reading at start ---------------------------------------------------------------------------------

TEST_F(AppStateSettingsTest, EachStoredTextGivesItsValueOrTheDefault) {
    using Check = std::function<void(const AppState&)>;
    // An absent key (nullopt) and a stored empty text are separate cases. Words are matched
    // exactly, so "Dark" falls back to light. The switches default to on and only the exact text
    // "false" turns them off: "FALSE", "0" and "no" leave them on. A font scale needs a decimal
    // point and a finite value, so "1,25", "nan" and "inf" all give 1.0.
    const struct {
        const char* key;
        std::optional<QString> stored;
        Check check;
    } cases[] = {
        {"theme_mode", std::nullopt, [](const AppState& s) { EXPECT_EQ(s.themeMode, ThemeMode::light); }},
        {"theme_mode", "system", [](const AppState& s) { EXPECT_EQ(s.themeMode, ThemeMode::system); }},
        {"theme_mode", "dark", [](const AppState& s) { EXPECT_EQ(s.themeMode, ThemeMode::dark); }},
        {"theme_mode", "Dark", [](const AppState& s) { EXPECT_EQ(s.themeMode, ThemeMode::light); }},
        {"theme_mode", "", [](const AppState& s) { EXPECT_EQ(s.themeMode, ThemeMode::light); }},
        {"font_choice", std::nullopt, [](const AppState& s) { EXPECT_EQ(s.fontChoice, QString()); }},
        {"font_choice", "system", [](const AppState& s) { EXPECT_EQ(s.fontChoice, QString()); }},
        {"font_choice", "Noto Sans KR", [](const AppState& s) { EXPECT_EQ(s.fontChoice, "Noto Sans KR"); }},
        {"font_scale", std::nullopt, [](const AppState& s) { EXPECT_EQ(s.fontScale, 1.0); }},
        {"font_scale", "1.25", [](const AppState& s) { EXPECT_EQ(s.fontScale, 1.25); }},
        {"font_scale", "3.0", [](const AppState& s) { EXPECT_EQ(s.fontScale, 3.0); }}, // not limited here
        {"font_scale", "big", [](const AppState& s) { EXPECT_EQ(s.fontScale, 1.0); }},
        {"font_scale", "", [](const AppState& s) { EXPECT_EQ(s.fontScale, 1.0); }},
        {"font_scale", "1,25", [](const AppState& s) { EXPECT_EQ(s.fontScale, 1.0); }},
        {"font_scale", "nan", [](const AppState& s) { EXPECT_EQ(s.fontScale, 1.0); }},
        {"font_scale", "inf", [](const AppState& s) { EXPECT_EQ(s.fontScale, 1.0); }},
        {"notify_sound", std::nullopt, [](const AppState& s) { EXPECT_TRUE(s.notifySound); }},
        {"notify_sound", "false", [](const AppState& s) { EXPECT_FALSE(s.notifySound); }},
        {"notify_sound", "FALSE", [](const AppState& s) { EXPECT_TRUE(s.notifySound); }},
        {"notify_sound", "0", [](const AppState& s) { EXPECT_TRUE(s.notifySound); }},
        {"notify_popup", "false", [](const AppState& s) { EXPECT_FALSE(s.notifyPopup); }},
        {"notify_popup", "no", [](const AppState& s) { EXPECT_TRUE(s.notifyPopup); }},
        {"capture_hides_window", "false", [](const AppState& s) { EXPECT_FALSE(s.captureHidesWindow); }},
        {"capture_hides_window", std::nullopt, [](const AppState& s) { EXPECT_TRUE(s.captureHidesWindow); }},
        {"download_dir", std::nullopt, [](const AppState& s) { EXPECT_EQ(s.downloadDir, QString()); }},
        {"download_dir", "/home/me/Files",
         [](const AppState& s) { EXPECT_EQ(s.downloadDir, "/home/me/Files"); }},
        {"server_languages", std::nullopt,
         [](const AppState& s) { EXPECT_EQ(s.serverLanguages, QStringList()); }},
        {"server_languages", "ko,,en,",
         [](const AppState& s) {
             // Empty parts are dropped: the text splits into "ko", "", "en" and "", and two codes
             // remain.
             EXPECT_EQ(s.serverLanguages, QStringList({"ko", "en"}));
         }},
        {"server_languages", ",vi",
         [](const AppState& s) { EXPECT_EQ(s.serverLanguages, QStringList({"vi"})); }},
        {"language", std::nullopt,
         [](const AppState& s) {
             // The loop sets "en" before each case, so an absent key is seen to switch to Korean
             // and not merely to leave the language alone.
             EXPECT_EQ(L10n::language(), "ko");
             EXPECT_EQ(s.api.acceptLanguage, "ko");
         }},
        {"language", "ja",
         [](const AppState& s) {
             // The restore has to update the client along with L10n, or requests would ask for
             // another language than the one on screen.
             EXPECT_EQ(L10n::language(), "ja");
             EXPECT_EQ(s.api.acceptLanguage, "ja");
         }},
        {"language", "fr",
         [](const AppState& s) {
             // A code that is not supported is treated like an absent key; it neither keeps the
             // "en" from before nor reaches the client.
             EXPECT_EQ(L10n::language(), "ko");
             EXPECT_EQ(s.api.acceptLanguage, "ko");
         }},
    };
    for (const auto& c : cases) {
        // The trace tells an absent key from an empty text, which would otherwise look the same in
        // a failure message.
        SCOPED_TRACE(std::string(c.key) + " = " + (c.stored ? c.stored->toStdString() : "<absent>"));
        // No case expects English, so a language check can pass only if the restore itself set the
        // language.
        L10n::use(QStringLiteral("en"));
        auto s = stateWith(c.stored ? QList<std::pair<QString, QString>>{{c.key, *c.stored}}
                                    : QList<std::pair<QString, QString>>{});
        await(s->restoreDeviceSettings());
        c.check(*s);
    }
}

// The settings come in one request to the store; where that request fails, each is read on its own with
// the same result, and nothing is logged for a key that reads well.
TEST_F(AppStateSettingsTest, ReadingAllAtOnceOrOneByOneGivesTheSameSettings) {
    const QList<std::pair<QString, QString>> keys{{"language", "en"},
                                                  {"theme_mode", "dark"},
                                                  {"font_choice", "Noto Sans KR"},
                                                  {"font_scale", "1.25"},
                                                  {"notify_sound", "false"},
                                                  {"capture_hides_window", "false"},
                                                  {"download_dir", "/home/me/Files"},
                                                  {"saved_files", R"({"f2":"/b","f1":"/a"})"}};
    // The second pass makes the joint request fail, which forces the key-by-key path over the same
    // stored texts.
    for (const bool batchFails : {false, true}) {
        SCOPED_TRACE(batchFails ? "one by one" : "all at once");
        // The first pass leaves English behind; without this the second would find the expected
        // language already set.
        L10n::use(QStringLiteral("ko"));
        auto s = stateWith(keys);
        // Has to follow stateWith, which replaces the store; set earlier, the switch would act on
        // the store being thrown away.
        store->setReadManyFailing(batchFails);
        await(s->restoreDeviceSettings());
        EXPECT_EQ(L10n::language(), "en");
        EXPECT_EQ(s->themeMode, ThemeMode::dark);
        EXPECT_EQ(s->fontChoice, "Noto Sans KR");
        EXPECT_EQ(s->fontScale, 1.25);
        EXPECT_FALSE(s->notifySound);
        // notify_popup is not among the stored keys, so this checks that both paths also give an
        // absent key its default.
        EXPECT_TRUE(s->notifyPopup);
        EXPECT_FALSE(s->captureHidesWindow);
        EXPECT_EQ(s->downloadDir, "/home/me/Files");
        // f2 comes before f1 in the stored text, so neither path may sort the entries.
        EXPECT_EQ(s->savedFiles.keys(), (QStringList{"f2", "f1"}));
        // The journal has this entry only in the pass where the joint request fails, which shows
        // that each pass really took the path it is meant to test.
        EXPECT_EQ(store->journal().contains("readMany"), batchFails);
        EXPECT_FALSE(log.mentions("setting not read"));
    }
}

// Two stored settings differ from their defaults, yet one signal is expected: it belongs to the
// whole restore, not to each field, so listeners never refresh on a half-read set.
TEST_F(AppStateSettingsTest, ReadingNotifiesOnceAtTheEnd) {
    store->setValue("theme_mode", "dark");
    store->setValue("notify_sound", "false");
    await(state.restoreDeviceSettings());
    EXPECT_EQ(notified.count(), 1);
}

TEST_F(AppStateSettingsTest, AFailingStoreGivesTheDefaultsAndALogLine) {
    // The fields start away from their defaults, so the values checked below must come from the
    // restore and not from construction.
    state.themeMode = ThemeMode::dark;
    state.fontScale = 2.0;
    state.notifySound = false;
    state.downloadDir = "/somewhere";
    state.savedFiles.insert("f1", "/tmp/kept");
    store->setValue("theme_mode", "dark");
    store->setValue("download_dir", "/private/folder");
    // Switched on only after the keys are stored, because a failing store refuses writes as well
    // as reads.
    store->setFailing(true);

    await(state.restoreDeviceSettings());
    EXPECT_EQ(state.themeMode, ThemeMode::light);
    EXPECT_EQ(state.fontScale, 1.0);
    EXPECT_TRUE(state.notifySound);
    EXPECT_EQ(state.downloadDir, QString());
    EXPECT_EQ(state.savedFiles.keys(), QStringList{"f1"}); // an unreadable list leaves the one held
    EXPECT_EQ(L10n::language(), "ko");
    // Listeners are told even when nothing could be read, since the fields have still moved to
    // their defaults.
    EXPECT_EQ(notified.count(), 1);
    // The line carries the key and the type of the error, which is enough to find the setting
    // without its content.
    EXPECT_TRUE(log.lines.contains("setting not read: theme_mode SecureStoreException"));
    EXPECT_FALSE(log.mentions("/private/folder"));
}

// ---- Saved files --------------------------------------------------------------------------------------

TEST_F(AppStateSettingsTest, SavedFilesAreReadInTheirStoredOrder) {
    // A sorted container would give a1, m5, z9. The order has to survive because it decides which
    // entry is the oldest and so the first to be dropped.
    store->setValue("saved_files", R"({"z9":"/d/z","a1":"/d/a","m5":"/d/m"})");
    await(state.restoreDeviceSettings());
    EXPECT_EQ(state.savedFiles.keys(), (QStringList{"z9", "a1", "m5"}));
    EXPECT_EQ(*state.savedFiles.find("a1"), "/d/a");
}

// Entries are taken one at a time until the first fault. In the fourth case "a" is kept, the
// number under "b" stops the reading, and "c" is lost although its own value is fine. Text that is
// not an object with string values from the start gives an empty list.
TEST_F(AppStateSettingsTest, UnreadableSavedFilesKeepWhatCameBeforeTheFault) {
    const struct {
        const char* stored;
        QStringList keys;
    } cases[] = {
        {"not json", {}},
        {R"(["a","b"])", {}},
        {R"("text")", {}},
        {R"({"a":"/x","b":5,"c":"/y"})", {"a"}},
        {R"({"a":"/x","b":null})", {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // The log is shared by all cases; an earlier case's line would otherwise satisfy the check
        // below.
        log.lines.clear();
        auto s = stateWith({{"saved_files", c.stored}});
        // No case expects this entry back: text that was read but is faulty still replaces the
        // held list, unlike an absent key or a store that cannot be read.
        s->savedFiles.insert("old", "/before");
        await(s->restoreDeviceSettings());
        EXPECT_EQ(s->savedFiles.keys(), c.keys);
        // The same line is expected whether the text is not JSON, has the wrong outer shape or
        // holds a value of the wrong type.
        EXPECT_TRUE(log.lines.contains("saved files not read: FormatException"));
    }
}

// A missing key says nothing about the list, so it is not taken as an empty one; the settings with
// a default behave differently.
TEST_F(AppStateSettingsTest, AbsentSavedFilesLeaveTheHeldOnes) {
    state.savedFiles.insert("f1", "/held");
    await(state.restoreDeviceSettings());
    EXPECT_EQ(state.savedFiles.keys(), QStringList{"f1"});
}

// The list keeps at most 500 entries, ordered from oldest to newest by the last save. Starting
// from f1 to f500, saving f1 again moves it to the end and leaves f2 first; adding f501 then
// pushes out f2, and f3 becomes the oldest.
TEST_F(AppStateSettingsTest, SavingAgainMakesAnEntryTheNewestAndThe501stDropsTheOldest) {
    QStringList entries;
    // Exactly as many entries as the limit, so the restore drops none and the next new key has to
    // push one out.
    for (int i = 1; i <= 500; ++i)
        entries << QStringLiteral(R"("f%1":"/d/%1")").arg(i);
    store->setValue("saved_files", u'{' + entries.join(u',') + u'}');
    await(state.restoreDeviceSettings());
    EXPECT_EQ(state.savedFiles.size(), 500);

    // The key is already held, so the list does not grow and nothing is dropped to make room.
    await(state.rememberSaved("f1", "/d/again"));
    EXPECT_EQ(state.savedFiles.size(), 500);
    EXPECT_EQ(state.savedFiles.keys().first(), "f2");
    EXPECT_EQ(state.savedFiles.keys().last(), "f1");

    // f2 goes and f1 stays, although f1 was the first one stored: age counts from the latest save.
    await(state.rememberSaved("f501", "/d/501"));
    EXPECT_EQ(state.savedFiles.size(), 500);
    EXPECT_FALSE(state.savedFiles.contains("f2"));
    EXPECT_EQ(state.savedFiles.keys().first(), "f3");
    EXPECT_EQ(state.savedFiles.keys().last(), "f501");

    // The stored list reads back in the same order.
    auto fresh = stateWith({{"saved_files", *store->value("saved_files")}});
    await(fresh->restoreDeviceSettings());
    EXPECT_EQ(fresh->savedFiles.keys(), state.savedFiles.keys());
    // The move to the end also replaced the path; the one read at the start was "/d/1".
    EXPECT_EQ(*fresh->savedFiles.find("f1"), "/d/again");
}

// The call stops before any effect: no entry, no write to the store and no signal.
TEST_F(AppStateSettingsTest, AnEmptyPathIsNotRemembered) {
    await(state.rememberSaved("f1", ""));
    EXPECT_TRUE(state.savedFiles.isEmpty());
    EXPECT_TRUE(store->journal().isEmpty());
    EXPECT_EQ(notified.count(), 0);
}

// The quotes and the backslash must be escaped in the stored JSON, in keys as well as in paths,
// and the Korean letters must come back unchanged. The comma shows that the text is not simply
// split.
TEST_F(AppStateSettingsTest, StoredPathsWithUnusualCharactersRoundTrip) {
    const QString path = QStringLiteral("/home/김민지/문서/\"quoted\" \\ back,comma.txt");
    await(state.rememberSaved("f\"1", path));
    // The argument is built before stateWith runs, so the value is still read from the old store
    // and then placed in the new one.
    auto fresh = stateWith({{"saved_files", *store->value("saved_files")}});
    await(fresh->restoreDeviceSettings());
    // An assertion that stops the test, because the next line dereferences the result.
    ASSERT_TRUE(fresh->savedFiles.find("f\"1"));
    EXPECT_EQ(*fresh->savedFiles.find("f\"1"), path);
}

// savedPathOf looks at the disk when asked. A recorded path is given back only if a file is there
// at that moment; a folder, a deleted file and an unknown key all give nullopt.
TEST_F(AppStateSettingsTest, ASavedPathCountsOnlyWhileAFileIsThere) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("report.pdf");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    await(state.rememberSaved("f1", file));
    // The folder exists, so this separates "something is there" from "a file is there".
    await(state.rememberSaved("folder", dir.path()));
    EXPECT_EQ(state.savedPathOf("f1"), file);
    EXPECT_EQ(state.savedPathOf("folder"), std::nullopt);
    EXPECT_EQ(state.savedPathOf("unknown"), std::nullopt);

    // Deleted after a successful lookup, to show that the earlier answer is not remembered.
    QFile::remove(file);
    EXPECT_EQ(state.savedPathOf("f1"), std::nullopt);
    EXPECT_TRUE(state.savedFiles.contains("f1")); // the entry stays recorded
}

// ---- Setters ------------------------------------------------------------------------------------------

TEST_F(AppStateSettingsTest, EachSetterChangesItsFieldNotifiesAndWritesItsKey) {
    // Each row pairs a setter with a test of its field and the exact text it must store. The texts
    // have to match what the restore accepts: "false" for a switch, a decimal point in a scale,
    // commas between language codes.
    const struct {
        const char* name;
        std::function<QCoro::Task<>(AppState&)> set;
        std::function<bool(const AppState&)> changed;
        QString key;
        QString value;
    } cases[] = {
        {"theme", [](AppState& s) { return s.setThemeMode(ThemeMode::dark); },
         [](const AppState& s) { return s.themeMode == ThemeMode::dark; }, "theme_mode", "dark"},
        {"theme system", [](AppState& s) { return s.setThemeMode(ThemeMode::system); },
         [](const AppState& s) { return s.themeMode == ThemeMode::system; }, "theme_mode", "system"},
        {"font", [](AppState& s) { return s.setFont("Nanum Gothic"); },
         [](const AppState& s) { return s.fontChoice == "Nanum Gothic"; }, "font_choice", "Nanum Gothic"},
        {"font scale", [](AppState& s) { return s.setFontScale(1.25); },
         [](const AppState& s) { return s.fontScale == 1.25; }, "font_scale", "1.25"},
        {"whole font scale", [](AppState& s) { return s.setFontScale(2); },
         [](const AppState& s) { return s.fontScale == 2.0; }, "font_scale", "2.0"},
        {"sound", [](AppState& s) { return s.setNotifySound(false); },
         [](const AppState& s) { return !s.notifySound; }, "notify_sound", "false"},
        {"pop-ups", [](AppState& s) { return s.setNotifyPopup(false); },
         [](const AppState& s) { return !s.notifyPopup; }, "notify_popup", "false"},
        {"capture", [](AppState& s) { return s.setCaptureHidesWindow(false); },
         [](const AppState& s) { return !s.captureHidesWindow; }, "capture_hides_window", "false"},
        {"download folder", [](AppState& s) { return s.setDownloadDir("/data/in"); },
         [](const AppState& s) { return s.downloadDir == "/data/in"; }, "download_dir", "/data/in"},
        {"server languages",
         [](AppState& s) {
             return s.rememberServerLanguages({"ko", "en", "vi"});
         },
         [](const AppState& s) {
             return s.serverLanguages == QStringList({"ko", "en", "vi"});
         },
         "server_languages", "ko,en,vi"},
        {"auto lock", [](AppState& s) { return s.setAutoLock(15); },
         [](const AppState& s) { return s.autoLockMinutes == 15; }, "auto_lock_minutes", "15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No keys are stored here, so the journal compared below holds nothing but the work of
        // this one setter.
        auto s = stateWith({});
        // Connected before the setter runs, and to this state, since the fixture's spy watches
        // another one.
        QSignalSpy spy(s.get(), &AppState::changed);
        await(c.set(*s));
        EXPECT_TRUE(c.changed(*s));
        EXPECT_EQ(spy.count(), 1);
        EXPECT_EQ(store->value(c.key), c.value);
        // Comparing the whole journal rules out a second write or a write to some other key, which
        // checking the value alone would miss.
        EXPECT_EQ(store->journal(), QStringList{"write:" + c.key});
    }
}

// A setter changes the field and signals before it writes, and does not undo either when the write
// throws. The choice then holds in memory while the store lacks it, and the caller has to handle
// the exception.
TEST_F(AppStateSettingsTest, AFailedWriteReachesTheCallerAfterTheFieldChanged) {
    store->setFailing(true);
    EXPECT_THROW(await(state.setThemeMode(ThemeMode::dark)), SecureStoreException);
    EXPECT_EQ(state.themeMode, ThemeMode::dark);
    EXPECT_EQ(notified.count(), 1);
}

// The text has the fewest digits that still read back as the same double, and a whole number keeps
// ".0", so 1 becomes "1.0". The sum 0.1 + 0.2 is not the double nearest to 0.3, so it needs all 17
// digits.
TEST_F(AppStateSettingsTest, FontScaleTextIsShortestAndReadsBackTheSame) {
    const struct {
        double value;
        QString text;
    } cases[] = {{1.25, "1.25"}, {1, "1.0"},     {0.9, "0.9"},
                 {1.1, "1.1"},   {100, "100.0"}, {0.1 + 0.2, "0.30000000000000004"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(AppState::fontScaleText(c.value), c.text);
        auto s = stateWith({{"font_scale", AppState::fontScaleText(c.value)}});
        await(s->restoreDeviceSettings());
        // An exact comparison is right here: a text that lost even the last bit would make the
        // scale drift with each save and restore.
        EXPECT_EQ(s->fontScale, c.value);
    }
}

// ---- Language -----------------------------------------------------------------------------------------

TEST_F(AppStateSettingsTest, SwitchingTheLanguageReachesTheServerClient) {
    fake::FakeServer server;
    ASSERT_TRUE(server.start());
    api.apiBase = server.baseUrl();
    // The request further down asks for the signed-in user, so the client needs a token this
    // server issued.
    api.token = server.issueToken("u1");

    await(state.setLanguage("en"));
    EXPECT_EQ(L10n::language(), "en");
    EXPECT_EQ(api.acceptLanguage, "en");
    EXPECT_EQ(store->value("language"), "en");
    EXPECT_EQ(notified.count(), 1);

    // The header is read from a request sent after the switch, which shows that the client uses
    // the current field and not a value fixed when it was created.
    await(api.me());
    EXPECT_EQ(server.requests().last().header("Accept-Language"), "en");
}

TEST_F(AppStateSettingsTest, TheCurrentLanguageChangesNothing) {
    // Sets the language past the state, without a write or a signal, so that whatever is recorded
    // below would come from setLanguage.
    L10n::use("ja");
    await(state.setLanguage("ja"));
    EXPECT_TRUE(store->journal().isEmpty());
    EXPECT_EQ(notified.count(), 0);
}

// The code is replaced before it is stored: "ko" is written, not "xx", so the next start reads a
// language that exists.
TEST_F(AppStateSettingsTest, AnUnknownLanguageStoresKorean) {
    L10n::use("en");
    // The client keeps its own copy of the code, so both start at English and the change to Korean
    // is visible in each.
    api.acceptLanguage = "en";
    await(state.setLanguage("xx"));
    EXPECT_EQ(L10n::language(), "ko");
    EXPECT_EQ(api.acceptLanguage, "ko");
    EXPECT_EQ(store->value("language"), "ko");
}

// ---- Reset and the sign-in choices --------------------------------------------------------------------

TEST_F(AppStateSettingsTest, ResetRestoresAppearanceNotificationsFolderAndLockAndRemovesThePin) {
    // The settings hold something other than their defaults, so a field the reset forgets shows
    // up. The last four keys belong to things it must leave alone or, for the automatic sign-in,
    // to one it must remove.
    const QList<std::pair<QString, QString>> stored{
        {"language", "vi"},
        {"theme_mode", "dark"},
        {"font_choice", "Nanum"},
        {"font_scale", "1.5"},
        {"notify_sound", "false"},
        {"notify_popup", "false"},
        {"download_dir", "/x"},
        {"auto_lock_minutes", "10"},
        {"pin_hash", "h"},
        {"pin_salt", "s"},
        {"pin_failures", "2"},
        {"auto_login", "false"},
        {"capture_hides_window", "false"},
        {"saved_files", R"({"f1":"/p"})"},
        {"session_token", "t"},
    };
    auto s = stateWith(stored);
    await(s->restoreDeviceSettings());
    // The lock fields are set by hand, so the reset has something to clear whether or not the
    // restore fills them.
    s->pinSet = true;
    s->autoLockMinutes = 10;
    EXPECT_FALSE(await(s->autoLoginChoice()));
    // Connected after the restore, whose own signal would otherwise satisfy the count.
    QSignalSpy spy(s.get(), &AppState::changed);

    await(s->resetAppSettings());
    EXPECT_EQ(s->themeMode, ThemeMode::light);
    EXPECT_EQ(s->fontChoice, QString());
    EXPECT_EQ(s->fontScale, 1.0);
    EXPECT_TRUE(s->notifySound);
    EXPECT_TRUE(s->notifyPopup);
    EXPECT_EQ(s->downloadDir, QString());
    EXPECT_EQ(s->autoLockMinutes, 0);
    EXPECT_FALSE(s->pinSet);
    EXPECT_GE(spy.count(), 1);

    // Settings with a default are written back as that default's text, not removed; an empty text
    // stands for no chosen font or folder.
    EXPECT_EQ(store->value("theme_mode"), "light");
    EXPECT_EQ(store->value("font_choice"), "");
    EXPECT_EQ(store->value("font_scale"), "1.0");
    EXPECT_EQ(store->value("notify_sound"), "true");
    EXPECT_EQ(store->value("notify_popup"), "true");
    EXPECT_EQ(store->value("download_dir"), "");
    EXPECT_EQ(store->value("auto_lock_minutes"), "0");
    // These keys must be gone altogether: nullopt is expected, and an empty text would fail.
    for (const char* gone : {"pin_hash", "pin_salt", "pin_failures", "auto_login"})
        EXPECT_EQ(store->value(gone), std::nullopt) << gone;
    // A missing key counts as on, so removing auto_login is what brings its default back.
    EXPECT_TRUE(await(s->autoLoginChoice()));
    // Kept: the language, the capture switch, the saved files and the session.
    EXPECT_EQ(L10n::language(), "vi");
    EXPECT_EQ(store->value("language"), "vi");
    EXPECT_FALSE(s->captureHidesWindow);
    EXPECT_EQ(store->value("capture_hides_window"), "false");
    EXPECT_EQ(s->savedFiles.keys(), QStringList{"f1"});
    EXPECT_EQ(store->value("session_token"), "t");
}

// With the last activity left at 1970, a limit of 5 minutes would count as long exceeded the
// moment it was set.
TEST_F(AppStateSettingsTest, SettingTheAutomaticLockCountsIdleTimeFromNow) {
    // Under virtual time the setter's clock reading and the one compared below can be exactly
    // equal.
    ScopedVirtualTime virtualTime;
    state.lastActivity = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    await(state.setAutoLock(5));
    EXPECT_EQ(state.lastActivity, Clock::current().now());
}

// The choices are read from the store on each call, so values put there directly between calls
// count at once. Each has an answer for a missing key: on for the automatic sign-in, nullopt for
// the texts.
TEST_F(AppStateSettingsTest, TheRememberedSignInChoices) {
    EXPECT_TRUE(await(state.autoLoginChoice()));
    EXPECT_EQ(await(state.lastLoginId()), std::nullopt);
    EXPECT_EQ(await(state.lastLoginCompany()), std::nullopt);
    EXPECT_EQ(await(state.lastServerAddress()), std::nullopt);

    // As with the switches, only the exact text "false" means off.
    store->setValue("auto_login", "no");
    EXPECT_TRUE(await(state.autoLoginChoice()));
    store->setValue("auto_login", "false");
    EXPECT_FALSE(await(state.autoLoginChoice()));
    store->setValue("last_login_id", "alice");
    store->setValue("login_company", "c1");
    store->setValue("last_server_address", "gw.example.test:8443");
    EXPECT_EQ(await(state.lastLoginId()), "alice");
    EXPECT_EQ(await(state.lastLoginCompany()), "c1");
    EXPECT_EQ(await(state.lastServerAddress()), "gw.example.test:8443");

    // "false" and "alice" are still stored, yet the answers are those of missing keys: a read
    // error does not reach the caller.
    store->setFailing(true);
    EXPECT_TRUE(await(state.autoLoginChoice()));
    EXPECT_EQ(await(state.lastLoginId()), std::nullopt);
}

// An empty downloadDir means no choice was made and gives a Velmora folder under Documents. A
// chosen folder is returned as it stands, with no subfolder added.
TEST_F(AppStateSettingsTest, TheDownloadFolderFallsBackToTheDocumentsFolder) {
    EXPECT_EQ(state.downloadFolder(),
              QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath("Velmora"));
    state.downloadDir = "/data/downloads";
    EXPECT_EQ(state.downloadFolder(), "/data/downloads");
}

} // namespace
} // namespace velmora
