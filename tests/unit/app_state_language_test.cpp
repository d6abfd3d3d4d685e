// A language switch while signed in: the server's texts come again in the new language.

#include "state_fixture.h"

namespace velmora {
namespace {

using test::await;

class AppStateLanguageTest : public test::StateFixture {
protected:
    // Waits until the server has received nothing new for a while.
    void quiet() {
        for (qsizetype seen = -1; seen != server.requests().size();) {
            seen = server.requests().size();
            settle(300);
        }
    }
};

TEST_F(AppStateLanguageTest, SignedInTheProfileTheLinkAndTheCatchUpFollowTheNewLanguage) {
    signInSettled();
    // The sign-in's own calls and the link's greeting must be over before the new language's are counted.
    quiet();
    server.clearRequests();

    await(state->setLanguage(QStringLiteral("en")));

    // The profile comes again, the link reconnects with a new ticket, and the list is caught up, each
    // asked in English. The new link's greeting asks for the profile and the list once more.
    ASSERT_TRUE(waitFor([&] {
        return state->connectionStatus == ConnectionStatus::online &&
               callsTo("GET", QStringLiteral("/api/v1/me")) >= 2 &&
               callsTo("POST", QStringLiteral("/api/v1/ws-ticket")) >= 1 &&
               callsTo("GET", QStringLiteral("/api/v1/conversations")) >= 1;
    })) << "profile "
        << callsTo("GET", QStringLiteral("/api/v1/me")) << ", tickets "
        << callsTo("POST", QStringLiteral("/api/v1/ws-ticket")) << ", lists "
        << callsTo("GET", QStringLiteral("/api/v1/conversations"));
    settle(300);
    EXPECT_EQ(callsTo("POST", QStringLiteral("/api/v1/ws-ticket")), 1); // one reconnection
    for (const QString path : {QStringLiteral("/api/v1/me"), QStringLiteral("/api/v1/conversations")}) {
        for (const auto& request : server.requestsTo("GET", path))
            EXPECT_EQ(request.header("Accept-Language"), "en") << path.toStdString();
    }
}

TEST_F(AppStateLanguageTest, TheSameLanguageOrNobodySignedInAsksTheServerNothing) {
    await(state->setLanguage(QStringLiteral("en")));
    settle();
    EXPECT_TRUE(server.requests().isEmpty());

    signIn();
    ASSERT_TRUE(waitFor([&] { return state->connectionStatus == ConnectionStatus::online; }));
    quiet(); // the sign-in's own list refresh and catch-up
    server.clearRequests();
    await(state->setLanguage(QStringLiteral("en")));
    settle();
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
} // namespace velmora
