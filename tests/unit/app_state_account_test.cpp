// The account and its surroundings: password, profile, away message and picture; the groupware address,
// notice links and single sign-on; muted groupware modules; the retention notice and the remote-support
// switch; the notifier account; the update hooks.

#include "json_kit.h"
#include "message_store.h"
#include "state_fixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>

namespace velmora {
namespace {

using namespace test;

const QByteArray kPng("\x89PNG\r\n\x1a\n-picture-", 18);

class AccountTest : public StateFixture {
protected:
    void SetUp() override {
        StateFixture::SetUp();
        hooks.onLaunchUrl = [this](const QUrl& url) {
            launched << url;
            return launchAnswer;
        };
    }
    // Signed in as alice, whose account the groupware manages, on a server found from kGroupware.
    void signInManaged() {
        server.data().userMut(kAlice.id)->insert("managed", true);
        state->serverAddress = kGroupware;
        signInSettled();
    }
    User storedUser() const {
        return User::fromJson(QJsonDocument::fromJson(secureStore->value("session_user")->toUtf8()).object());
    }
    // A groupware notice relayed by the notifier account.
    static Message notice(const QString& link, const QString& linkPc, qint64 seq = 7) {
        Message m;
        m.conversationId = "r-notifier";
        m.seq = 1;
        m.senderId = AppState::kNotifierId;
        m.groupware = GwRef{seq, "mail", link, linkPc};
        return m;
    }

    inline static const QString kGroupware = QStringLiteral("gw.example.test");
    QList<QUrl> launched;
    bool launchAnswer = true;
};

// ---- Account --------------------------------------------------------------------------------------------

TEST_F(AccountTest, ProfileAwayAndPictureReplaceTheUserAndItsStoredRecord) {
    signInSettled();
    int before = notified->count();
    await(state->updateProfile("Alice P.", "alice@example.test", "Designer"));
    EXPECT_EQ(state->me()->displayName, "Alice P.");
    EXPECT_EQ(storedUser().jobTitle, "Designer");
    EXPECT_GT(notified->count(), before);

    await(state->setAway("In a meeting"));
    EXPECT_EQ(state->me()->awayMessage, "In a meeting");
    EXPECT_EQ(storedUser().awayMessage, "In a meeting");
    await(state->setAway(""));
    EXPECT_EQ(storedUser().awayMessage, "");

    await(state->setMyAvatar("me.png", kPng));
    EXPECT_EQ(state->me()->avatarVersion, 1);
    EXPECT_TRUE(state->me()->avatarIsOwn);
    EXPECT_EQ(server.data().userAvatars.value(kAlice.id), kPng);
    before = notified->count();
    await(state->deleteMyAvatar());
    EXPECT_EQ(state->me()->avatarVersion, 0);
    EXPECT_EQ(storedUser().avatarVersion, 0);
    EXPECT_GT(notified->count(), before);
    // The poll key of the user's own record survives every answer.
    EXPECT_EQ(state->me()->pollKey, storedUser().pollKey);
}

TEST_F(AccountTest, AFailedAccountChangeLeavesTheUserAsItWas) {
    signInManaged(); // the groupware owns the profile: the server refuses to change it
    const User before = *state->me();
    const QString storedBefore = *secureStore->value("session_user");
    const int notifications = notified->count();
    EXPECT_THROW(await(state->updateProfile("Other", "o@example.test", "")), ApiException);
    EXPECT_THROW(await(state->setMyAvatar("not.png", "plain text")), ApiException);
    EXPECT_THROW(await(state->changePassword("wrong", "a-much-longer-secret")), ApiException);
    server.failNext("PUT", "/api/v1/me/away", 500, "internal");
    EXPECT_THROW(await(state->setAway("Away")), ApiException);
    server.failNext("DELETE", "/api/v1/me/avatar", 503, "unavailable");
    EXPECT_THROW(await(state->deleteMyAvatar()), ApiException);
    EXPECT_EQ(*state->me(), before);
    EXPECT_EQ(secureStore->value("session_user"), storedBefore);
    EXPECT_EQ(notified->count(), notifications);
    EXPECT_TRUE(state->me()); // "invalid_credentials" is no lost session
}

TEST_F(AccountTest, ChangingThePasswordReloadsTheUser) {
    signIn();
    await(state->changePassword(kAlice.password, "a-much-longer-secret"));
    EXPECT_EQ(server.data().passwords.value("alice"), "a-much-longer-secret");
    EXPECT_FALSE(state->me()->mustChangePassword);
    EXPECT_GE(callsTo("GET", "/api/v1/me"), 1);
    EXPECT_FALSE(log.mentions("a-much-longer-secret"));
}

TEST_F(AccountTest, AnAccountChangeAnsweredAfterSignOutChangesNothing) {
    const struct {
        const char* name;
        QByteArray method;
        QString path; // the answer that lands after the sign-out
        std::function<QCoro::Task<>(AppState&)> change;
    } cases[] = {
        {"profile", "PATCH", "/api/v1/me",
         [](AppState& s) { return s.updateProfile("Late Name", "late@example.test", "Late"); }},
        {"away message", "PUT", "/api/v1/me/away", [](AppState& s) { return s.setAway("Late"); }},
        {"new picture", "PUT", "/api/v1/me/avatar",
         [](AppState& s) { return s.setMyAvatar("me.png", kPng); }},
        {"picture removed", "DELETE", "/api/v1/me/avatar", [](AppState& s) { return s.deleteMyAvatar(); }},
        // The user reloaded after the new password was taken.
        {"password", "GET", "/api/v1/me",
         [](AppState& s) { return s.changePassword(kAlice.password, "a-much-longer-secret"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        signInSettled();
        const qsizetype asked = callsTo(c.method, c.path);
        server.delayAnswerNext(c.method, c.path, Millis(1000));
        auto changing = startCall(c.change(*state));
        ASSERT_TRUE(waitFor([&] { return callsTo(c.method, c.path) == asked + 1; }));
        await(state->logout());
        ASSERT_FALSE(QFile::exists(defaultMessageStorePath()));
        const int before = notified->count();

        advance(Millis(1000));
        ASSERT_TRUE(waitFor([&] { return changing->done; }));
        settle(100);
        EXPECT_FALSE(state->me());
        EXPECT_FALSE(secureStore->value("session_user"));
        EXPECT_EQ(notified->count(), before);
        // No sign-in steps for a session that is gone: no cache, no link.
        EXPECT_FALSE(state->store);
        EXPECT_FALSE(QFile::exists(defaultMessageStorePath()));
        EXPECT_EQ(server.linkCount(kAlice.id), 0);
        server.data().passwords.insert(kAlice.loginId, kAlice.password);
    }
}

// ---- The groupware address and notice links ---------------------------------------------------------------

TEST_F(AccountTest, TheGroupwareAddressExistsOnlyForAManagedUserWithAKnownServer) {
    signIn();
    state->serverAddress = kGroupware;
    EXPECT_EQ(state->groupwareAddress(), std::nullopt); // not managed

    User managed = *state->me();
    managed.managed = true;
    state->setMe(managed);
    EXPECT_EQ(state->groupwareAddress(), QUrl("https://gw.example.test"));
    EXPECT_EQ(state->groupwareAddress()->path(), "");

    state->serverAddress = "gw.example.test:8443";
    EXPECT_EQ(state->groupwareAddress(), QUrl("https://gw.example.test:8443"));

    state->serverAddress.reset();
    EXPECT_EQ(state->groupwareAddress(), std::nullopt);
}

TEST_F(AccountTest, NoticeLinkTable) {
    signInManaged();
    state->serverAddress = "gw.example.test:8443";
    const struct {
        const char* link;
        std::optional<QString> page;
    } cases[] = {
        {"/app/mail/view?id=12&box=in", "https://gw.example.test:8443/app/mail/view?id=12&box=in"},
        {"/app/approval/doc/7#top", "https://gw.example.test:8443/app/approval/doc/7#top"},
        {"/board/", "https://gw.example.test:8443/board/"},
        {"/m/app/mail/view?id=12", std::nullopt},     // the mobile pages
        {"app/mail/view", std::nullopt},              // no leading "/"
        {"https://evil.example/app/x", std::nullopt}, // an address of its own
        {"/app.evil.example/x", std::nullopt},        // a "." in the first segment
        {"/a?b/x", std::nullopt},                     // a "?" in the first segment
        {"/a#b/x", std::nullopt},                     // a "#" in the first segment
        {"/a%2e/x", std::nullopt},                    // a "%" in the first segment
        {"//evil.example/x", std::nullopt},           // an empty first segment, and "//"
        {"/app//evil.example", std::nullopt},         // "//" anywhere
        {"/app/../../etc", std::nullopt},             // ".." anywhere
        {"/app/x..y", std::nullopt},                  // ".." even inside a name
        {"/app/mail view", std::nullopt},             // a blank
        {"/app/mail\\view", std::nullopt},            // a backslash
        {"/app/mail\tview", std::nullopt},            // a control character
        {"/app/메일", std::nullopt},                  // outside printable ASCII
        {"/app", std::nullopt},                       // no second "/"
        {"/", std::nullopt},                          // no second "/"
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const std::optional<QUrl> page = state->gwPcPage(QString::fromUtf8(c.link));
        EXPECT_EQ(page ? std::optional<QString>(page->toString()) : std::nullopt, c.page);
    }

    // Without a groupware address nothing resolves.
    state->serverAddress.reset();
    EXPECT_EQ(state->gwPcPage("/app/mail/view"), std::nullopt);
}

// ---- Single sign-on -------------------------------------------------------------------------------------

TEST_F(AccountTest, OpeningTheGroupwareFallsBackToThePlainAddress) {
    using Setup = std::function<void(fake::FakeServer&)>;
    const QString sso = "/api/v1/groupware/sso";
    const struct {
        const char* name;
        Setup setup;
        bool signedIn;      // the sign-on address was opened
        const char* logged; // a log line, or nullptr
        bool fails = false; // the ApiException reaches the caller
    } cases[] = {
        {"offered", [](fake::FakeServer&) {}, true, nullptr},
        {"not found", [&](fake::FakeServer& s) { s.failNext("POST", sso, 404, "not_found"); }, false,
         "groupware sign-in not on offer: 404"},
        {"unavailable", [&](fake::FakeServer& s) { s.failNext("POST", sso, 503, "unavailable"); }, false,
         "groupware sign-in not on offer: 503"},
        {"target refused", [&](fake::FakeServer& s) { s.failNext("POST", sso, 400, "groupware_bad_target"); },
         false, "groupware sign-in not on offer: 400"},
        {"other 400", [&](fake::FakeServer& s) { s.failNext("POST", sso, 400, "bad_request"); }, false,
         nullptr, true},
        {"account inactive", [&](fake::FakeServer& s) { s.failNext("POST", sso, 403, "groupware_inactive"); },
         false, nullptr, true},
        {"no address in the answer",
         [&](fake::FakeServer& s) {
             s.answerNext("POST", sso, fake::HttpResponse::json(200, QJsonObject{{"url", QJsonValue()}}));
         },
         false, nullptr},
        {"plain http address",
         [&](fake::FakeServer& s) {
             s.answerNext("POST", sso,
                          fake::HttpResponse::json(200, QJsonObject{{"url", "http://gw.example.test/sso"}}));
         },
         false, nullptr},
        {"unreadable answer",
         [&](fake::FakeServer& s) {
             s.answerNext("POST", sso, fake::HttpResponse::json(200, QJsonObject{{"url", 5}}));
         },
         false, "groupware sign-in not on offer: FormatException"},
    };
    signInManaged();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        launched.clear();
        log.lines.clear();
        state->ssoUsed = false;
        c.setup(server);
        if (c.fails) {
            EXPECT_THROW(await(state->openGroupware()), ApiException);
            EXPECT_TRUE(launched.isEmpty());
            continue;
        }
        EXPECT_TRUE(await(state->openGroupware()));
        ASSERT_EQ(launched.size(), 1);
        if (c.signedIn) {
            EXPECT_EQ(launched.first().host(), "gw.example.test");
            EXPECT_EQ(launched.first().path(), "/sso");
            EXPECT_TRUE(launched.first().query().contains("platform=pc"));
        } else {
            EXPECT_EQ(launched.first(), QUrl("https://gw.example.test"));
        }
        EXPECT_EQ(state->ssoUsed, c.signedIn);
        if (c.logged)
            EXPECT_TRUE(log.mentions(c.logged)) << log.lines.join('\n').toStdString();
    }
}

TEST_F(AccountTest, OpeningTheGroupwareNeedsAGroupwareAddress) {
    signIn(); // not managed
    state->serverAddress = kGroupware;
    EXPECT_FALSE(await(state->openGroupware()));
    EXPECT_TRUE(launched.isEmpty());
    EXPECT_EQ(callsTo("POST", "/api/v1/groupware/sso"), 0);
}

TEST_F(AccountTest, OpeningANoticeSignsInToItsPage) {
    signInManaged();
    EXPECT_TRUE(await(state->openGwMessage(notice("", "/app/mail/view?id=3", 7))));
    ASSERT_EQ(launched.size(), 1);
    EXPECT_TRUE(launched.first().query().contains("seq=7"));
    const QJsonObject body = server.requestsTo("POST", "/api/v1/groupware/sso").last().json().toObject();
    EXPECT_EQ(body.value("notification_seq").toInteger(), 7);
    EXPECT_EQ(body.value("platform").toString(), "pc");
}

TEST_F(AccountTest, NoticeFallbacks) {
    signInManaged();
    const QString sso = "/api/v1/groupware/sso";
    // Not offered: the notice's own page, or the groupware home for a refused link.
    server.failNext("POST", sso, 404, "not_found");
    EXPECT_TRUE(await(state->openGwMessage(notice("", "/app/mail/view?id=3"))));
    EXPECT_EQ(launched.takeLast(), QUrl("https://gw.example.test/app/mail/view?id=3"));
    server.failNext("POST", sso, 503, "unavailable");
    EXPECT_TRUE(await(state->openGwMessage(notice("https://mobile.example/x", "/m/app/mail/view?id=3"))));
    EXPECT_EQ(launched.takeLast(), QUrl("https://gw.example.test"));

    // A refused target is reported for a notice, not opened plain.
    server.failNext("POST", sso, 400, "groupware_bad_target");
    try {
        await(state->openGwMessage(notice("", "/app/mail/view?id=3")));
        ADD_FAILURE() << "no failure";
    } catch (const ApiException& e) {
        EXPECT_EQ(e.status(), 400);
        EXPECT_EQ(e.code(), "groupware_bad_target");
    }
    EXPECT_TRUE(launched.isEmpty());

    // Nothing to open.
    Message plain = notice("", "");
    EXPECT_FALSE(await(state->openGwMessage(plain)));
    plain.groupware.reset();
    EXPECT_FALSE(await(state->openGwMessage(plain)));
    EXPECT_TRUE(launched.isEmpty());

    // The browser's answer is the answer.
    launchAnswer = false;
    EXPECT_FALSE(await(state->openGwMessage(notice("", "/app/mail/view?id=3"))));
}

TEST_F(AccountTest, ANoticeWithoutAGroupwareAddressOpensOnlyWhatResolves) {
    signIn(); // not managed: no groupware address, so no page resolves either
    state->serverAddress = kGroupware;
    EXPECT_FALSE(await(state->openGwMessage(notice("https://gw.example.test/x", "/app/mail/view"))));
    EXPECT_EQ(callsTo("POST", "/api/v1/groupware/sso"), 0);
}

TEST_F(AccountTest, TheSharedComputerNoticeComesOncePerSession) {
    signInManaged();
    EXPECT_FALSE(state->takeSsoNotice()); // no sign-on yet
    await(state->openGroupware());
    EXPECT_TRUE(state->takeSsoNotice());
    await(state->openGroupware());
    EXPECT_FALSE(state->takeSsoNotice());

    await(state->logout());
    state->serverAddress = kGroupware;
    signIn();
    await(state->openGroupware());
    EXPECT_TRUE(state->takeSsoNotice());
    EXPECT_EQ(state->ssoSharedPcNotice(), L10n::current().stateSsoSharedPcNotice());
}

// ---- Muted groupware modules ----------------------------------------------------------------------------

TEST_F(AccountTest, MutedModulesAreLoadedAndSetForAManagedUser) {
    server.data().mutedModules.insert(kAlice.id, {"mail", "approval"});
    signInManaged();
    await(state->loadGwMuted());
    EXPECT_EQ(state->gwMuted, (QSet<QString>{"mail", "approval"}));

    const int before = notified->count();
    await(state->setGwMuted({"calendar"}));
    EXPECT_EQ(state->gwMuted, QSet<QString>{"calendar"});
    EXPECT_EQ(server.data().mutedModules.value(kAlice.id), QStringList{"calendar"});
    EXPECT_GT(notified->count(), before);

    server.failNext("PUT", "/api/v1/notifications/muted", 500, "internal");
    EXPECT_THROW(await(state->setGwMuted({"mail"})), ApiException);
    EXPECT_EQ(state->gwMuted, QSet<QString>{"calendar"});
}

TEST_F(AccountTest, MutedModulesAreNotAskedForWithoutAGroupware) {
    server.data().mutedModules.insert(kAlice.id, {"mail"});
    signIn();
    await(state->loadGwMuted());
    EXPECT_TRUE(state->gwMuted.isEmpty());
    EXPECT_EQ(callsTo("GET", "/api/v1/notifications"), 0);
}

// ---- Server switches ------------------------------------------------------------------------------------

TEST_F(AccountTest, TheRetentionNoticeFollowsTheServer) {
    server.data().config.insert("pending_retention_days", 30);
    server.data().config.insert("pending_retention_at", "2026-04-01T00:00:00Z");
    // The sign-in steps ask for it; let them (and the link's greeting) finish before the server changes.
    signInSettled();
    ASSERT_TRUE(waitFor([&] { return state->retentionNotice.has_value(); }));
    settle(200);
    EXPECT_EQ(state->retentionNotice->pendingRetentionDays, 30);

    server.data().config.remove("pending_retention_days");
    server.data().config.remove("pending_retention_at");
    await(state->refreshRetentionNotice());
    EXPECT_FALSE(state->retentionNotice); // nothing announced

    server.failNext("GET", "/api/v1/config", 500, "internal");
    state->retentionNotice = RetentionNotice{10, std::nullopt};
    await(state->refreshRetentionNotice());
    EXPECT_TRUE(state->retentionNotice); // kept
    EXPECT_TRUE(log.mentions("retention notice failed: ApiException"));
}

TEST_F(AccountTest, ARetentionNoticeAnsweredForAnotherSessionIsDropped) {
    signInSettled();
    server.data().config.insert("pending_retention_days", 30);
    server.delayNext("GET", "/api/v1/config", Millis(1000));
    auto asking = startCall(state->refreshRetentionNotice());
    ASSERT_TRUE(waitFor([&] { return server.requestsTo("GET", "/api/v1/config").size() >= 2; }));
    await(state->logout());
    advance(Millis(1000));
    ASSERT_TRUE(waitFor([&] { return asking->done; }));
    EXPECT_FALSE(state->retentionNotice);
}

TEST_F(AccountTest, TheRemoteSupportSwitchNotifiesOnlyWhenItChanges) {
    signInSettled();
    server.data().config.insert("remote_support", true);
    int before = notified->count();
    await(state->checkRemoteSupport());
    EXPECT_TRUE(state->remoteSupportAllowed);
    EXPECT_EQ(notified->count(), before + 1);
    await(state->checkRemoteSupport());
    EXPECT_EQ(notified->count(), before + 1);

    server.data().config.remove("remote_support"); // absent means off
    await(state->checkRemoteSupport());
    EXPECT_FALSE(state->remoteSupportAllowed);

    server.failNext("GET", "/api/v1/config", 503, "unavailable");
    await(state->checkRemoteSupport());
    EXPECT_FALSE(state->remoteSupportAllowed);
    EXPECT_TRUE(log.mentions("remote support check failed: ApiException"));
}

// ---- The notifier account -------------------------------------------------------------------------------

TEST(NotifierTest, OnlyTheFixedIdIsTheNotifier) {
    EXPECT_TRUE(AppState::isNotifier(QStringLiteral("00000000-0000-4000-8000-000000a1a1a1")));
    for (const std::optional<QString> other :
         {std::optional<QString>(), std::optional<QString>(""), std::optional<QString>("u1"),
          std::optional<QString>("00000000-0000-4000-8000-000000A1A1A1"),
          std::optional<QString>(" 00000000-0000-4000-8000-000000a1a1a1")}) {
        EXPECT_FALSE(AppState::isNotifier(other));
    }
}

// ---- Update hooks ---------------------------------------------------------------------------------------

enum class FakeUpdateStatus { idle, checking, downloading, ready };

// The parts of the installed copy's updater the state uses.
class FakeUpdater : public QObject {
    Q_OBJECT
public:
    FakeUpdateStatus status = FakeUpdateStatus::idle;
    bool offered = false;
    bool installStarts = true;
    int installs = 0;

    QCoro::Task<> check() { co_return; }
    void dismissOffer() {
        offered = false;
        emit changed();
    }
    QCoro::Task<bool> install(std::function<QCoro::Task<>()> quit) {
        ++installs;
        if (!installStarts)
            co_return false;
        co_await quit();
        co_return true;
    }
signals:
    void changed();
};

TEST_F(AccountTest, TheUpdateOfferNeedsAnOfferedReadyInstaller) {
    EXPECT_FALSE(state->updateOffered<FakeUpdater>()); // no updater
    FakeUpdater updater;
    state->setUpdater(&updater);
    const struct {
        FakeUpdateStatus status;
        bool offered;
        bool shown;
    } cases[] = {
        {FakeUpdateStatus::ready, true, true},        {FakeUpdateStatus::ready, false, false},
        {FakeUpdateStatus::downloading, true, false}, {FakeUpdateStatus::checking, true, false},
        {FakeUpdateStatus::idle, true, false},
    };
    for (const auto& c : cases) {
        updater.status = c.status;
        updater.offered = c.offered;
        EXPECT_EQ(state->updateOffered<FakeUpdater>(), c.shown);
    }
    updater.status = FakeUpdateStatus::ready;
    updater.offered = true;
    const int before = notified->count();
    state->dismissUpdateOffer<FakeUpdater>();
    EXPECT_FALSE(state->updateOffered<FakeUpdater>());
    EXPECT_EQ(notified->count(), before + 1); // through the updater's own notification
    state->setUpdater<FakeUpdater>(nullptr);
}

TEST_F(AccountTest, InstallingQuitsThroughTheUpdateHookElseThePlainOne) {
    EXPECT_FALSE(await(state->installUpdate<FakeUpdater>())); // no updater: false at once

    FakeUpdater updater;
    state->setUpdater(&updater);
    int plainQuits = 0;
    int updateQuits = 0;
    hooks.onQuit = [&] { ++plainQuits; };
    EXPECT_TRUE(await(state->installUpdate<FakeUpdater>()));
    EXPECT_EQ(plainQuits, 1);

    hooks.onQuitForUpdate = [&]() -> QCoro::Task<> {
        ++updateQuits;
        co_return;
    };
    EXPECT_TRUE(await(state->installUpdate<FakeUpdater>()));
    EXPECT_EQ(updateQuits, 1);
    EXPECT_EQ(plainQuits, 1);

    updater.installStarts = false;
    EXPECT_FALSE(await(state->installUpdate<FakeUpdater>()));
    EXPECT_EQ(updater.installs, 3);
    state->setUpdater<FakeUpdater>(nullptr);
}

TEST_F(AccountTest, RetryingAfterARefusedVersionClearsTheFlagUntilTheNextRefusal) {
    signInSettled(); // the sign-in's own calls must not meet the refusals below
    server.failNext("GET", "/api/v1/me", 426, "app_update_required");
    EXPECT_THROW(await(api.me()), ApiException);
    EXPECT_TRUE(state->updateRequired);
    const int before = notified->count();
    state->retryAfterUpdateRequired();
    EXPECT_FALSE(state->updateRequired);
    EXPECT_EQ(notified->count(), before + 1);
    server.failNext("GET", "/api/v1/me", 426, "app_update_required");
    EXPECT_THROW(await(api.me()), ApiException);
    EXPECT_TRUE(state->updateRequired);
}

} // namespace
} // namespace velmora

#include "app_state_account_test.moc"
