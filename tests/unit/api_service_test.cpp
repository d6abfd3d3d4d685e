// Diagnostics, groupware sign-on, stickers, notification muting, the realtime ticket and address, and the
// configuration values.

#include "api_operation_table.h"
#include "json_kit.h"

using namespace velmora;
using namespace velmora::fake;
using namespace velmora::test;

// The cases run against one server whose state carries over, so the muting cases depend on their
// order.
TEST_F(ApiTest, ServiceOperationsSendWhatTheServerExpects) {
    signIn("u2");
    const QList<OperationCase> cases = {
        {"uploadDiagnostics",
         [&] {
             // The arguments are the log text, the device, the note and the system; the form sends
             // them in another order, with the log last as the file part.
             run(api.uploadDiagnostics("line 1\nline 2\n", "ThinkPad X1", "the list froze", "Debian 12"));
             ASSERT_EQ(server.diagnostics().size(), 1);
             const DiagnosticsReport& report = server.diagnostics().first();
             EXPECT_EQ(report.userId, "u2");
             QList<std::pair<QString, QByteArray>> fields;
             for (const FormPart& part : report.parts)
                 fields.append({part.name, part.body});
             // Compares the whole list, so an extra, absent or reordered part fails. The
             // app_version part matches no argument: the client adds it by itself.
             EXPECT_EQ(fields, (QList<std::pair<QString, QByteArray>>{{"app_version", "0.3.62"},
                                                                      {"os", "Debian 12"},
                                                                      {"device", "ThinkPad X1"},
                                                                      {"note", "the list froze"},
                                                                      {"file", "line 1\nline 2\n"}}));
             EXPECT_EQ(report.parts.last().fileName, "logs.txt");
             EXPECT_EQ(report.parts.last().contentType, "application/octet-stream");
         },
         {"POST", "/api/v1/diagnostics", {}, QJsonValue(), ExpectedRequest::Form}},
        {"groupwareSso",
         [&] {
             // The number 42 is sent as notification_seq and comes back as seq in the address. The
             // next case passes neither argument and expects an empty object, so an absent value
             // is left out of the body instead of being sent as null.
             const std::optional<QUrl> url = run(api.groupwareSso(QString("pc"), 42));
             // The result is optional, so it is checked before it is dereferenced.
             ASSERT_TRUE(url.has_value());
             EXPECT_EQ(url->host(), "gw.example.test");
             EXPECT_EQ(QUrlQuery(*url).queryItemValue("seq"), "42");
         },
         {"POST", "/api/v1/groupware/sso", {}, obj({{"notification_seq", 42}, {"platform", "pc"}})}},
        {"groupwareSso without arguments",
         [&] { EXPECT_TRUE(run(api.groupwareSso(std::nullopt, std::nullopt))); },
         {"POST", "/api/v1/groupware/sso", {}, QJsonObject()}},
        {"gwStickers",
         [&] {
             const QList<GwStickerPack> packs = run(api.gwStickers());
             ASSERT_EQ(packs.size(), 2);
             EXPECT_EQ(packs[0].stickers.size(), 2);
             // The name carries a prefix, x/s1, while the picture is fetched further down with the
             // plain id s1.
             EXPECT_EQ(packs[0].stickers[0].name(), "x/s1");
             EXPECT_EQ(packs[1].name, "Party");
             EXPECT_EQ(packs[1].stickers.size(), 3);
         },
         {"GET", "/api/v1/stickers"}},
        {"gwStickerImage",
         [&] { EXPECT_EQ(run(api.gwStickerImage("s1")), server.data().stickerImages.value("s1")); },
         {"GET", "/api/v1/stickers/s1"}},
        {"gwMutedModules",
         [&] { EXPECT_TRUE(run(api.gwMutedModules()).isEmpty()); },
         {"GET", "/api/v1/notifications"}},
        {"muteGwModules",
         [&] {
             // The repeated "mail" is dropped before sending and the first occurrence keeps its
             // place: mail, board, mail becomes mail, board, both in the request body and in what
             // the server stores.
             run(api.muteGwModules({"mail", "board", "mail"}));
             EXPECT_EQ(server.data().mutedModules.value("u2"), (QStringList{"mail", "board"}));
         },
         {"PUT", "/api/v1/notifications/muted", {}, obj({{"modules", QJsonArray{"mail", "board"}}})}},
        {"gwMutedModules after muting",
         [&] {
             // Reads back what the case before it stored; the same call returned an empty list
             // earlier in the table.
             EXPECT_EQ(run(api.gwMutedModules()), (QStringList{"mail", "board"}));
         },
         {"GET", "/api/v1/notifications"}},
        {"webSocketTicket",
         [&] { EXPECT_FALSE(run(api.webSocketTicket()).isEmpty()); },
         {"POST", "/api/v1/ws-ticket"}},
        {"maxUploadBytes",
         [&] { EXPECT_EQ(run(api.maxUploadBytes()), 104857600); },
         {"GET", "/api/v1/config"}},
        {"serverVersion", [&] { EXPECT_EQ(run(api.serverVersion()), "2.3.1"); }, {"GET", "/api/v1/config"}},
        {"remoteSupportAllowed",
         [&] { EXPECT_TRUE(run(api.remoteSupportAllowed())); },
         {"GET", "/api/v1/config"}},
        {"retentionNotice",
         [&] {
             // With no pending change in the configuration both values are absent, not zero or an
             // invalid date.
             const RetentionNotice n = run(api.retentionNotice());
             EXPECT_FALSE(n.pendingRetentionDays.has_value());
             EXPECT_FALSE(n.pendingRetentionAt.has_value());
         },
         {"GET", "/api/v1/config"}},
    };
    checkOperations(*this, server, api, cases);
}

TEST_F(ApiTest, StickersOfAServerWithoutThemAreAnEmptyListNotAFailure) {
    signIn("u2");
    // An empty list of packs is an ordinary answer, so nothing may be written to the log for it
    // either.
    server.data().stickerPacks = QJsonArray();
    EXPECT_TRUE(run(api.gwStickers()).isEmpty());
    EXPECT_TRUE(log.apiLines().isEmpty());
    // A real failure must still reach the caller and not be mistaken for a server without
    // stickers.
    server.failNext("GET", "/api/v1/stickers", 500, "server_busy");
    EXPECT_EQ(apiFailure(api.gwStickers())->status(), 500);
    // A null in place of the list is read as no packs.
    server.answerNext("GET", "/api/v1/stickers", HttpResponse::json(200, obj({{"packs", QJsonValue()}})));
    EXPECT_TRUE(run(api.gwStickers()).isEmpty());
    // A picture differs from the list: one that does not exist is an error, not an empty result.
    server.data().stickerImages.clear();
    EXPECT_EQ(apiFailure(api.gwStickerImage("s1"))->code(), "not_found");
    // The space at the end of the expected line is where the path would follow, so it must stay.
    EXPECT_EQ(log.apiLines().last(), "api: 404 not_found "); // a picture: no path
}

TEST_F(ApiTest, SingleSignOnWithoutAUsableAddressGivesNone) {
    signIn("u2");
    // In turn: an empty body, no url, a null url, a url with a space in its host, and an empty
    // url. All five count as "no address" and not as errors.
    const QList<HttpResponse> answers = {
        HttpResponse::text(200, ""),
        HttpResponse::json(200, QJsonObject()),
        HttpResponse::json(200, obj({{"url", QJsonValue()}})),
        HttpResponse::json(200, obj({{"url", "http://exa mple.test/sso"}})),
        HttpResponse::json(200, obj({{"url", ""}})),
    };
    for (const HttpResponse& answer : answers) {
        // The prepared answer serves one request, so it is set again in each round.
        server.answerNext("POST", "/api/v1/groupware/sso", answer);
        EXPECT_FALSE(run(api.groupwareSso(QString("pc"), std::nullopt)).has_value())
            << answer.body.constData();
    }
    // A url of the wrong type is a malformed answer and throws, unlike a null or absent one.
    server.answerNext("POST", "/api/v1/groupware/sso", HttpResponse::json(200, obj({{"url", 7}})));
    failure<FormatException>(api.groupwareSso(QString("pc"), std::nullopt));
}

TEST_F(ApiTest, ConfigurationValuesHaveTheirDefaults) {
    signIn("u2");
    // Replaces the whole configuration, so the version, the upload limit and the remote-support
    // switch are absent in the checks that follow.
    server.data().config =
        obj({{"pending_retention_days", 30}, {"pending_retention_at", "2026-04-01T00:00:00Z"}});
    // An absent version reads as empty and an absent switch as off, but the upload limit has no
    // default: without it the call fails.
    EXPECT_EQ(run(api.serverVersion()), "");
    EXPECT_FALSE(run(api.remoteSupportAllowed()));
    failure<FormatException>(api.maxUploadBytes());
    const RetentionNotice n = run(api.retentionNotice());
    EXPECT_EQ(n.pendingRetentionDays, 30);
    // The Z in the text is kept as UTC; reading it as local time would shift the moment.
    EXPECT_EQ(n.pendingRetentionAt, QDateTime(QDate(2026, 4, 1), QTime(0, 0), Qt::UTC));
    // A limit written as a floating-point number is accepted and gives the whole number 5900000.
    server.data().config = obj({{"max_upload_bytes", 5.9e6}});
    EXPECT_EQ(run(api.maxUploadBytes()), 5900000);
    // An answer without a ticket throws instead of handing on an empty one.
    server.answerNext("POST", "/api/v1/ws-ticket", HttpResponse::json(200, QJsonObject()));
    failure<FormatException>(api.webSocketTicket());
}

// Needs no server, since the address is built from apiBase and the ticket alone.
TEST(ApiRealtimeAddress, FollowsTheBaseSchemeHostPortAndPath) {
    ApiClient api(createHttpClient());
    struct Case {
        QString base;
        QString ticket;
        QString expected;
    };
    // https becomes wss and http becomes ws; a port and a path such as /m stay in front of
    // /api/v1/ws. In the last ticket + becomes %2B, & %26, = %3D and / %2F; a bare & would end the
    // ticket at "a+b".
    const QList<Case> cases = {
        {"https://chat.example.test/m", "T", "wss://chat.example.test/m/api/v1/ws?ticket=T"},
        {"http://127.0.0.1:8080", "T", "ws://127.0.0.1:8080/api/v1/ws?ticket=T"},
        {"https://chat.example.test:8443", "a+b&c=d/e",
         "wss://chat.example.test:8443/api/v1/ws?ticket=a%2Bb%26c%3Dd%2Fe"},
    };
    for (const Case& c : cases) {
        api.apiBase = c.base;
        const QUrl url = api.webSocketUri(c.ticket);
        EXPECT_EQ(url.toString(QUrl::FullyEncoded), c.expected);
        // Decoding the query has to give back the exact ticket, which shows that it was escaped
        // once and not twice.
        EXPECT_EQ(QUrlQuery(url).queryItemValue("ticket", QUrl::FullyDecoded), c.ticket);
    }
}
