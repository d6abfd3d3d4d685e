// Conversation and message operations: the request each sends, the record each reads, and the server's
// refusals (members only, owners only) as ApiException.

#include "api_operation_table.h"
#include "json_kit.h"

using namespace velmora;
using namespace velmora::fake;
using namespace velmora::test;

namespace {

// The eight PNG signature bytes followed by 16 filler bytes, 24 in all. The roomAvatar case
// compares what it downloads with this constant byte for byte, so the upload case has to store
// this same array first.
const QByteArray kConversationPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(16, 'r');

QStringList idsOf(const QList<ConversationSummary>& list) {
    QStringList out;
    for (const auto& c : list)
        out.append(c.id);
    return out;
}

// Reads the membership from the fake server's own data instead of asking through the client, so
// the member cases check what the server stored, not what an answer claims. The id must name an
// existing conversation, because the lookup result is dereferenced directly.
QStringList memberIds(FakeServer& server, const QString& conversationId) {
    QStringList out;
    for (const auto& v : server.data().conversation(conversationId)->value("member_ids").toArray())
        out.append(v.toString());
    return out;
}

} // namespace

// The cases share one server and run as a sequence: later ones build on what earlier ones stored.
// A new case that changes r1 must be placed with that in mind, and one that needs ownership
// belongs before transferOwner.
TEST_F(ApiTest, ConversationOperationsSendWhatTheServerExpects) {
    // Set before the calls because the title of the conversation with oneself is compared below as
    // English text.
    L10n::use("en");
    signIn("u2"); // Alice: owner of r1, in a direct conversation r2 with Bob and alone in r3
    // Gives r1 a post with id 1, so that the setNotice case has something to point at.
    server.data().posts["r1"].append(obj({{"id", 1},
                                          {"title", "Rules"},
                                          {"body", "Be kind"},
                                          {"author_id", "u2"},
                                          {"created_at", "2026-01-05T09:00:00.000Z"},
                                          {"updated_at", "2026-01-05T09:00:00.000Z"}}));
    // A row holds a name, the call with its own checks, and the request expected from it: method,
    // path, query, body. The query and body are left out where nothing is expected in them, and a
    // form upload is marked by a last entry.
    const QList<OperationCase> cases = {
        {"conversations",
         [&] {
             const QList<ConversationSummary> list = run(api.conversations());
             EXPECT_EQ(idsOf(list).size(), 3);
             for (const auto& c : list) {
                 if (c.id == "r2") {
                     // A direct conversation has the other member's name as its title, and peerId
                     // names that member.
                     EXPECT_EQ(c.title, "Bob Lee");
                     EXPECT_EQ(c.peerId, "u3");
                     EXPECT_EQ(c.unreadCount, 1);
                 } else if (c.id == "r3") {
                     EXPECT_EQ(c.title, "Chat with myself");
                 } else {
                     // Whatever is neither r2 nor r3 must be r1, so an unexpected id fails here
                     // instead of being skipped.
                     EXPECT_EQ(c.id, "r1");
                     EXPECT_EQ(c.memberCount, 3);
                     EXPECT_EQ(c.lastSeq, 2);
                 }
             }
         },
         {"GET", "/api/v1/conversations"}},
        {"createDirect",
         [&] {
             const ConversationSummary c = run(api.createDirect("u4"));
             EXPECT_EQ(c.kind, "direct");
             EXPECT_EQ(c.peerId, "u4");
             EXPECT_EQ(c.title, "Carol Choi");
         },
         {"POST", "/api/v1/conversations", {}, obj({{"kind", "direct"}, {"user_id", "u4"}})}},
        {"createGroup",
         [&] {
             // Three members come from two ids: the signed-in user u2 is counted along with u3 and
             // u4, although the request lists only the other two.
             const ConversationSummary c = run(api.createGroup("Lunch", {"u3", "u4"}));
             EXPECT_TRUE(c.isGroup());
             EXPECT_EQ(c.title, "Lunch");
             EXPECT_EQ(c.memberCount, 3);
         },
         {"POST",
          "/api/v1/conversations",
          {},
          obj({{"kind", "group"}, {"title", "Lunch"}, {"member_ids", QJsonArray{"u3", "u4"}}})}},
        {"members",
         [&] {
             const QList<Member> members = run(api.members("r1"));
             ASSERT_EQ(members.size(), 3);
             // Checks the flag both ways: it must be set for u2 and clear for the other two
             // members.
             for (const auto& m : members)
                 EXPECT_EQ(m.isOwner, m.userId == "u2");
         },
         {"GET", "/api/v1/conversations/r1"}},
        {"renameConversation",
         [&] {
             // Renaming has two effects on the server: the title changes, and a message "renamed:
             // Eng" becomes the last one in the room. Both are read from the server's data.
             run(api.renameConversation("r1", "Eng"));
             EXPECT_EQ(server.data().conversation("r1")->value("title").toString(), "Eng");
             EXPECT_EQ(server.data().messages.value("r1").last().value("body").toString(), "renamed: Eng");
         },
         {"PATCH", "/api/v1/conversations/r1", {}, obj({{"title", "Eng"}})}},
        {"updateRoomSettings with muted only",
         [&] { EXPECT_FALSE(run(api.updateRoomSettings("r1", {.muted = false})).muted); },
         {"PATCH", "/api/v1/conversations/r1/settings", {}, obj({{"muted", false}})}},
        {"updateRoomSettings with everything",
         [&] {
             // Only the settings named in the initializer are sent. The case above sets muted to
             // false and sends exactly that, so false is a value and not the same as unset; the
             // case below names nothing and sends an empty object. Here all five are named, and
             // each must come back in the summary.
             const ConversationSummary c = run(api.updateRoomSettings("r1", {.pinned = true,
                                                                             .inputLocked = true,
                                                                             .notificationSound = "chime",
                                                                             .wallpaper = "w3",
                                                                             .muted = true}));
             EXPECT_TRUE(c.pinned);
             EXPECT_TRUE(c.inputLocked);
             EXPECT_EQ(c.notificationSound, "chime");
             EXPECT_EQ(c.wallpaper, "w3");
             EXPECT_TRUE(c.muted);
         },
         {"PATCH",
          "/api/v1/conversations/r1/settings",
          {},
          obj({{"pinned", true},
               {"input_locked", true},
               {"notification_sound", "chime"},
               {"wallpaper", "w3"},
               {"muted", true}})}},
        {"updateRoomSettings with nothing",
         [&] { run(api.updateRoomSettings("r1", {})); },
         {"PATCH", "/api/v1/conversations/r1/settings", {}, QJsonObject()}},
        {"setShareHistory",
         [&] { EXPECT_FALSE(run(api.setShareHistory("r1", false)).shareHistory); },
         {"PUT", "/api/v1/conversations/r1/share-history", {}, obj({{"share_history", false}})}},
        {"setRoomAvatar",
         [&] {
             // The picture travels as a form, not as JSON, hence the Form mark on the expected
             // request. The first upload takes avatar_version to 1.
             run(api.setRoomAvatar("r1", "room.png", kConversationPng));
             EXPECT_EQ(server.data().conversation("r1")->value("avatar_version").toInteger(), 1);
         },
         {"PUT", "/api/v1/conversations/r1/avatar", {}, QJsonValue(), ExpectedRequest::Form}},
        {"roomAvatar",
         [&] { EXPECT_EQ(run(api.roomAvatar("r1")), kConversationPng); },
         {"GET", "/api/v1/conversations/r1/avatar"}},
        {"addMembers",
         [&] {
             // u3 starts outside r1. Adding u3 here is also what gives the removeMember case
             // somebody to remove.
             run(api.addMembers("r1", {"u3"}));
             EXPECT_TRUE(memberIds(server, "r1").contains("u3"));
         },
         {"POST", "/api/v1/conversations/r1/members", {}, obj({{"user_ids", QJsonArray{"u3"}}})}},
        {"removeMember",
         [&] {
             run(api.removeMember("r1", "u3"));
             EXPECT_FALSE(memberIds(server, "r1").contains("u3"));
         },
         {"DELETE", "/api/v1/conversations/r1/members/u3"}},
        {"setNotice",
         [&] {
             run(api.setNotice("r1", 1));
             EXPECT_EQ(server.data().conversation("r1")->value("notice_id").toInteger(), 1);
         },
         {"PUT", "/api/v1/conversations/r1/notice", {}, obj({{"post_id", 1}})}},
        {"setNotice without a post",
         [&] {
             // No post is sent as an explicit null, {"post_id": null}, not as a missing key. The
             // check is just as strict: QJsonValue::isNull() is false for a key that does not
             // exist, so the server must have stored a null.
             run(api.setNotice("r1", std::nullopt));
             EXPECT_TRUE(server.data().conversation("r1")->value("notice_id").isNull());
         },
         {"PUT", "/api/v1/conversations/r1/notice", {}, obj({{"post_id", QJsonValue()}})}},
        {"markRead",
         [&] {
             run(api.markRead("r2", 1));
             // The read positions are kept per user id inside the conversation, so only the entry
             // of the signed-in u2 is looked at.
             EXPECT_EQ(server.data().conversation("r2")->value("read").toObject().value("u2").toInteger(), 1);
         },
         {"POST", "/api/v1/conversations/r2/read", {}, obj({{"seq", 1}})}},
        {"typing", [&] { run(api.typing("r1")); }, {"POST", "/api/v1/conversations/r1/typing"}},
        {"transferOwner",
         [&] {
             // From here on u2 no longer owns r1. Renaming, the picture, the history switch and
             // removing members are refused to non-owners, so their cases have to come earlier.
             run(api.transferOwner("r1", "u4"));
             EXPECT_EQ(server.data().conversation("r1")->value("owner_id").toString(), "u4");
         },
         {"PUT", "/api/v1/conversations/r1/owner", {}, obj({{"user_id", "u4"}})}},
        {"leave",
         [&] {
             // Comes last because u2 is outside r1 afterwards, and the server answers someone who
             // is not a member with not_found.
             run(api.leave("r1"));
             EXPECT_FALSE(memberIds(server, "r1").contains("u2"));
         },
         {"POST", "/api/v1/conversations/r1/leave"}},
    };
    // Building the table sends nothing. The lambdas capture by reference and run only from here,
    // so each sees the server as the earlier cases left it.
    checkOperations(*this, server, api, cases);
}

// Like the conversation cases, these depend on their order. r1 starts with messages 1 and 2; the
// three sends add 3, 4 and 5; the recall then takes back 3, and the media case finds the file
// message sent before it.
TEST_F(ApiTest, MessageOperationsSendWhatTheServerExpects) {
    signIn("u2");
    // The translate case expects texts starting with "[en]", yet its request body holds only the
    // seqs. The language reaches the server through the Accept-Language header, which is filled
    // from this field.
    api.acceptLanguage = "en";
    // The file has to exist in r1 before a message can refer to it by id. The send case reads its
    // name back, and the media case later finds it by kind.
    server.data().files.insert("f1", obj({{"id", "f1"},
                                          {"name", "plan.pdf"},
                                          {"mime_type", "application/pdf"},
                                          {"size_bytes", 10},
                                          {"conversation_id", "r1"}}));
    // Constants rather than generated ids, so the expected bodies can name them. There is one for
    // each of the three sends.
    const QString id1 = "3f0e9a8c-5b1d-4c1e-9f7a-0d2b6c4e8a11", id2 = "9b7c5a3e-1d2f-4e6a-8b0c-2d4f6a8c0e13",
                  id3 = "1a2b3c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d";
    const QList<OperationCase> cases = {
        {"messages",
         [&] {
             const MessagePage page = run(api.messages("r1"));
             // ASSERT leaves the lambda when the size is wrong, which keeps the indexing below
             // within the list.
             ASSERT_EQ(page.messages.size(), 2);
             EXPECT_EQ(page.messages[0].seq, 1);
             EXPECT_EQ(page.messages[1].senderName, "Carol Choi");
             // With no position given, only the default limit of 50 goes into the query. Both
             // messages fit in it, so nothing more is left to load.
             EXPECT_FALSE(page.hasMore);
             EXPECT_EQ(page.firstSeq, 1);
         },
         {"GET", "/api/v1/conversations/r1/messages", {{"limit", "50"}}}},
        {"messages after a seq",
         [&] { EXPECT_TRUE(run(api.messages("r1", {.afterSeq = 120, .limit = 200})).messages.isEmpty()); },
         {"GET", "/api/v1/conversations/r1/messages", {{"after_seq", "120"}, {"limit", "200"}}}},
        {"messages before a seq",
         [&] {
             // Below seq 3 there are messages 1 and 2. A limit of 1 keeps the newest of them, 2,
             // and because 1 is still left over hasMore is true. Of the two positions only the one
             // that was set appears in the query.
             const MessagePage page = run(api.messages("r1", {.beforeSeq = 3, .limit = 1}));
             ASSERT_EQ(page.messages.size(), 1);
             EXPECT_EQ(page.messages[0].seq, 2);
             EXPECT_TRUE(page.hasMore);
         },
         {"GET", "/api/v1/conversations/r1/messages", {{"before_seq", "3"}, {"limit", "1"}}}},
        {"sendMessage text",
         [&] {
             // Fields that are not set, here the sticker and the file, are left out of the body.
             // The answer comes back with the reply target and the mentions as records, not just
             // the seq and ids that were sent.
             const Message m =
                 run(api.sendMessage("r1", id1, {.body = "Hi Carol", .mentionIds = {"u4"}, .replyToSeq = 1}));
             EXPECT_EQ(m.seq, 3);
             EXPECT_EQ(m.clientMsgId, id1);
             EXPECT_EQ(m.kind, "text");
             ASSERT_TRUE(m.replyTo.has_value());
             EXPECT_EQ(m.replyTo->seq, 1);
             ASSERT_EQ(m.mentions.size(), 1);
             EXPECT_EQ(m.mentions[0].userId, "u4");
         },
         {"POST",
          "/api/v1/conversations/r1/messages",
          {},
          obj({{"client_msg_id", id1},
               {"body", "Hi Carol"},
               {"reply_to_seq", 1},
               {"mention_ids", QJsonArray{"u4"}}})}},
        {"sendMessage sticker",
         [&] {
             // The body key is sent even when there is no text, as an empty string, while
             // mention_ids is missing when nobody is mentioned.
             const Message m = run(api.sendMessage("r1", id2, {.sticker = "cat/happy"}));
             EXPECT_EQ(m.kind, "sticker");
         },
         {"POST",
          "/api/v1/conversations/r1/messages",
          {},
          obj({{"client_msg_id", id2}, {"body", ""}, {"sticker", "cat/happy"}})}},
        {"sendMessage file",
         [&] {
             // An explicitly empty mention list is treated like none at all: the expected request
             // has no mention_ids key.
             const Message m = run(api.sendMessage("r1", id3, {.fileId = "f1", .mentionIds = {}}));
             EXPECT_EQ(m.kind, "file");
             ASSERT_TRUE(m.file.has_value());
             EXPECT_EQ(m.file->name, "plan.pdf");
         },
         {"POST",
          "/api/v1/conversations/r1/messages",
          {},
          obj({{"client_msg_id", id3}, {"body", ""}, {"file_id", "f1"}})}},
        {"recallMessage",
         [&] {
             // Takes back the text message that u2 sent above as seq 3; recalling another person's
             // message is refused. The message keeps its place and seq and only its kind changes.
             const Message m = run(api.recallMessage("r1", 3));
             EXPECT_EQ(m.kind, "recalled");
             EXPECT_EQ(m.seq, 3);
         },
         {"DELETE", "/api/v1/conversations/r1/messages/3"}},
        {"react",
         [&] {
             // The last argument picks the method: true sends PUT, false sends DELETE to the same
             // path. The DELETE carries a JSON body too, because the emoji is named there and not
             // in the path.
             const Message m = run(api.react("r1", 1, "👍", true));
             ASSERT_EQ(m.reactions.size(), 1);
             EXPECT_TRUE(m.reactedWith("👍", QString("u2")));
         },
         {"PUT", "/api/v1/conversations/r1/messages/1/reactions", {}, obj({{"emoji", "👍"}})}},
        {"react taken back",
         [&] { EXPECT_TRUE(run(api.react("r1", 1, "👍", false)).reactions.isEmpty()); },
         {"DELETE", "/api/v1/conversations/r1/messages/1/reactions", {}, obj({{"emoji", "👍"}})}},
        {"searchMessages",
         [&] {
             // The lower-case query finds "Welcome to the engineering room.", so letter case does
             // not matter to the search. An empty query, in the next case, is still sent as an
             // empty q and gives an empty list.
             const QList<Message> found = run(api.searchMessages("r1", "welcome"));
             ASSERT_EQ(found.size(), 1);
             EXPECT_EQ(found[0].seq, 1);
         },
         {"GET", "/api/v1/conversations/r1/messages/search", {{"q", "welcome"}}}},
        {"searchMessages with an empty query",
         [&] { EXPECT_TRUE(run(api.searchMessages("r1", "")).isEmpty()); },
         {"GET", "/api/v1/conversations/r1/messages/search", {{"q", ""}}}},
        {"searchAllMessages",
         [&] {
             const QList<Message> found = run(api.searchAllMessages("MINUTE"));
             ASSERT_EQ(found.size(), 1);
             EXPECT_EQ(found[0].conversationId, "r2");
         },
         {"GET", "/api/v1/messages/search", {{"q", "MINUTE"}}}},
        {"media",
         [&] {
             // Without a position, before_seq is left out of the query; the next case passes 10
             // and sends it. The one file found is f1, attached by the sendMessage file case.
             const MediaPage page = run(api.media("r1", "file", std::nullopt));
             ASSERT_EQ(page.messages.size(), 1);
             EXPECT_EQ(page.messages[0].file->id, "f1");
             EXPECT_FALSE(page.hasMore);
         },
         {"GET", "/api/v1/conversations/r1/media", {{"kind", "file"}}}},
        {"media before a seq",
         [&] { EXPECT_TRUE(run(api.media("r1", "image", 10)).messages.isEmpty()); },
         {"GET", "/api/v1/conversations/r1/media", {{"kind", "image"}, {"before_seq", "10"}}}},
        {"translate",
         [&] {
             // The result is keyed by seq, so a caller can match each text to its message without
             // relying on the order of the answer.
             const QMap<qint64, QString> t = run(api.translate("r1", {1, 2}));
             EXPECT_EQ(t, (QMap<qint64, QString>{{1, "[en] Welcome to the engineering room."},
                                                 {2, "[en] Hello everyone!"}}));
         },
         {"POST", "/api/v1/conversations/r1/translations", {}, obj({{"seqs", QJsonArray{1, 2}}})}},
        {"translationAvailable",
         [&] { EXPECT_TRUE(run(api.translationAvailable())); },
         {"GET", "/api/v1/translation"}},
    };
    checkOperations(*this, server, api, cases);
}

// Someone outside a conversation gets 404 not_found, the same answer as for a conversation that
// does not exist. A member who lacks ownership gets 403 forbidden. The remaining rows are requests
// refused with 400 for their content.
TEST_F(ApiTest, ConversationRefusalsArriveAsTheirApiException) {
    struct Refusal {
        const char* name;
        const char* user;
        // Deferred so that the loop can sign in as the row's user first: the token is read when
        // the request is built, not when the table is.
        std::function<std::optional<ApiException>()> call;
        int status;
        const char* code;
    };
    // A title of two spaces counts as empty. The u3 mentioned in r1 is a real user but not a
    // member there, which is enough for invalid_mentions.
    const QList<Refusal> refusals = {
        {"not a member reads members", "u1", [&] { return apiFailure(api.members("r2")); }, 404, "not_found"},
        {"not a member reads messages", "u1", [&] { return apiFailure(api.messages("r2")); }, 404,
         "not_found"},
        {"not a member sends", "u3", [&] { return apiFailure(api.sendMessage("r1", "c-1", {.body = "hi"})); },
         404, "not_found"},
        {"not a member marks read", "u3", [&] { return apiFailure(api.markRead("r1", 1)); }, 404,
         "not_found"},
        {"non-owner renames", "u4", [&] { return apiFailure(api.renameConversation("r1", "Mine")); }, 403,
         "forbidden"},
        {"non-owner locks input", "u4",
         [&] { return apiFailure(api.updateRoomSettings("r1", {.inputLocked = true})); }, 403, "forbidden"},
        {"non-owner removes", "u4", [&] { return apiFailure(api.removeMember("r1", "u1")); }, 403,
         "forbidden"},
        {"non-owner hands over", "u4", [&] { return apiFailure(api.transferOwner("r1", "u4")); }, 403,
         "forbidden"},
        {"non-owner stops sharing history", "u4",
         [&] { return apiFailure(api.setShareHistory("r1", false)); }, 403, "forbidden"},
        {"non-owner sets the picture", "u4",
         [&] { return apiFailure(api.setRoomAvatar("r1", "a.png", kConversationPng)); }, 403, "forbidden"},
        {"rename a direct conversation", "u2", [&] { return apiFailure(api.renameConversation("r2", "x")); },
         400, "not_group"},
        {"empty group title", "u2", [&] { return apiFailure(api.createGroup("  ", {"u3"})); }, 400,
         "invalid_title"},
        {"reply to nothing", "u2",
         [&] { return apiFailure(api.sendMessage("r1", "c-2", {.body = "re", .replyToSeq = 99})); }, 400,
         "invalid_reply"},
        {"mention a stranger", "u2",
         [&] { return apiFailure(api.sendMessage("r1", "c-3", {.body = "hey", .mentionIds = {"u3"}})); }, 400,
         "invalid_mentions"},
        {"too long", "u2",
         [&] { return apiFailure(api.sendMessage("r1", "c-4", {.body = QString(10001, 'x')})); }, 400,
         "message_too_long"},
        {"recall someone else's", "u2", [&] { return apiFailure(api.recallMessage("r1", 2)); }, 403,
         "forbidden"},
        {"unknown conversation", "u2", [&] { return apiFailure(api.typing("r404")); }, 404, "not_found"},
    };
    for (const Refusal& r : refusals) {
        signIn(r.user);
        const auto e = r.call();
        // Stops on an empty result, since the lines below dereference it.
        ASSERT_TRUE(e) << r.name;
        EXPECT_EQ(e->status(), r.status) << r.name;
        EXPECT_EQ(e->code(), r.code) << r.name;
    }
    // A locked conversation takes messages from its owner only.
    signIn("u2");
    run(api.updateRoomSettings("r1", {.inputLocked = true}));
    signIn("u4");
    EXPECT_EQ(apiFailure(api.sendMessage("r1", "c-5", {.body = "hi"}))->code(), "forbidden");
    signIn("u2");
    // Seq 3 directly follows the two messages r1 started with, so this also shows that none of the
    // refused sends above was stored.
    EXPECT_EQ(run(api.sendMessage("r1", "c-6", {.body = "hi"})).seq, 3);
}

// Uses prepared answers to pin down which fields may be missing. Each prepared answer serves one
// request, so it is set right before the call that consumes it.
TEST_F(ApiTest, MessageAnswersAreReadByTheirRules) {
    signIn("u2");
    const QString page = "/api/v1/conversations/r1/messages";
    server.answerNext("GET", page,
                      HttpResponse::json(200, obj({{"messages", QJsonArray()}, {"has_more", false}})));
    // The answer has no first seq, and 1 is used in its place.
    EXPECT_EQ(run(api.messages("r1")).firstSeq, 1);
    server.answerNext("GET", page, HttpResponse::json(200, obj({{"messages", QJsonArray()}})));
    // has_more has no such fallback: without it the page is rejected as badly formed. The media
    // page below follows the same rule.
    failure<FormatException>(api.messages("r1"));

    const QString media = "/api/v1/conversations/r1/media";
    server.answerNext("GET", media, HttpResponse::json(200, obj({{"messages", QJsonArray()}})));
    failure<FormatException>(api.media("r1", "link", std::nullopt));

    const QString tr = "/api/v1/conversations/r1/translations";
    server.answerNext("POST", tr, HttpResponse::json(200, QJsonObject()));
    // A missing translations list means no translations and is not an error.
    EXPECT_TRUE(run(api.translate("r1", {1})).isEmpty());
    server.answerNext(
        "POST", tr,
        HttpResponse::json(200, obj({{"translations", QJsonArray{obj({{"seq", 1}, {"text", "a"}}),
                                                                 obj({{"seq", 1.7}, {"text", "b"}})}}})));
    // The seq 1.7 is cut to 1, so both entries land on the same key and "b" replaces "a".
    EXPECT_EQ(run(api.translate("r1", {1})), (QMap<qint64, QString>{{1, "b"}})); // the later entry wins
    server.answerNext("POST", tr,
                      HttpResponse::json(200, obj({{"translations", QJsonArray{obj({{"seq", 1}})}}})));
    // Once an entry is present it must be complete: one without a text fails the whole call
    // instead of being skipped.
    failure<FormatException>(api.translate("r1", {1}));

    server.answerNext("GET", "/api/v1/translation", HttpResponse::json(200, QJsonObject()));
    // A missing flag reads as unavailable. The second check gets the same result from the server's
    // regular answer with its flag switched off.
    EXPECT_FALSE(run(api.translationAvailable()));
    server.data().translationAvailable = false;
    EXPECT_FALSE(run(api.translationAvailable()));
}

TEST_F(ApiTest, ConversationIdsWithPathCharactersStayInTheirSegment) {
    signIn("u2");
    // Ids that would step out of their segment: each reaches the conversation routes and finds nothing.
    for (const QString& id : {QString("r1/../r2"), QString("r1?x=1"), QString("r1#top"), QString("r%31")}) {
        // Each id would reach something else if it were not escaped. "r1/../r2" would resolve to
        // r2, the "?" and "#" forms would be cut back to r1, and "r%31" would decode to r1. As u2
        // is a member of both rooms, such a request would succeed and leave no failure to read.
        const auto e = apiFailure(api.messages(id));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code(), "not_found");
        EXPECT_EQ(lastRequest().segments, (QStringList{"api", "v1", "conversations", id, "messages"}));
    }
    // Unescaped, the two steps up would cancel "members" and "r1" and leave
    // /api/v1/conversations/users. u2 owns r1, so the not_found is about the unknown member and
    // not about rights.
    const auto e = apiFailure(api.removeMember("r1", "../../users"));
    EXPECT_EQ(lastRequest().segments,
              (QStringList{"api", "v1", "conversations", "r1", "members", "../../users"}));
    EXPECT_EQ(e->code(), "not_found");
}
