// A language switch while signed in: the server's texts come again in the new language.

#include "state_fixture.h"

namespace velmora {
namespace {

using test::await;

class AppStateLanguageTest : public test::StateFixture {};

TEST_F(AppStateLanguageTest, SignedInTheProfileTheLinkAndTheCatchUpFollowTheNewLanguage) {
    signInSettled();
    // The sign-in's own calls and the link's greeting must be over before the new language's are counted.
    for (qsizetype seen = -1; seen != server.requests().size();) {
        seen = server.requests().size();
        settle(300);
    }
    server.clearRequests();

    await(state->setLanguage(QStringLiteral("en")));

    // The profile comes again, the link reconnects with a new ticket, and the list is caught up, each
    // asked in English.
    ASSERT_TRUE(waitFor([&] {
        return callsTo("GET", QStringLiteral("/api/v1/me")) == 1 &&
               callsTo("POST", QStringLiteral("/api/v1/ws-ticket")) == 1 &&
               callsTo("GET", QStringLiteral("/api/v1/conversations")) >= 1;
    })) << "profile "
        << callsTo("GET", QStringLiteral("/api/v1/me")) << ", tickets "
        << callsTo("POST", QStringLiteral("/api/v1/ws-ticket")) << ", lists "
        << callsTo("GET", QStringLiteral("/api/v1/conversations"));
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
