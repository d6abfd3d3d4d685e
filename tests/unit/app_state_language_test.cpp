// A language switch while signed in: the server's texts come again in the new language.

#include "state_fixture.h"

namespace velmora {
namespace {

using test::await;

class AppStateLanguageTest : public test::StateFixture {};

TEST_F(AppStateLanguageTest, SignedInTheProfileTheLinkAndTheCatchUpFollowTheNewLanguage) {
    signIn();
    ASSERT_TRUE(waitFor([&] { return state->connectionStatus == ConnectionStatus::online; }));
    settle();
    server.clearRequests();

    await(state->setLanguage(QStringLiteral("en")));

    // The profile comes again, the link reconnects with a new ticket, and the list is caught up, each
    // asked in English.
    ASSERT_TRUE(waitFor([&] {
        return callsTo("GET", QStringLiteral("/api/v1/me")) == 1 &&
               callsTo("POST", QStringLiteral("/api/v1/ws-ticket")) == 1 &&
               callsTo("GET", QStringLiteral("/api/v1/conversations")) >= 1;
    }));
    for (const QString path : {QStringLiteral("/api/v1/me"), QStringLiteral("/api/v1/conversations")})
        EXPECT_EQ(server.requestsTo("GET", path).constFirst().header("Accept-Language"), "en")
            << path.toStdString();
    ASSERT_TRUE(waitFor([&] { return state->connectionStatus == ConnectionStatus::online; }));
}

TEST_F(AppStateLanguageTest, TheSameLanguageOrNobodySignedInAsksTheServerNothing) {
    await(state->setLanguage(QStringLiteral("en")));
    settle();
    EXPECT_TRUE(server.requests().isEmpty());

    signIn();
    ASSERT_TRUE(waitFor([&] { return state->connectionStatus == ConnectionStatus::online; }));
    settle(300); // the sign-in's own list refresh and catch-up
    server.clearRequests();
    await(state->setLanguage(QStringLiteral("en")));
    settle();
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
} // namespace velmora
