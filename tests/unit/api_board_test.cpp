// Board, poll and game operations: the request each sends, the record each reads, and the server's refusals.

#include "api_operation_table.h"

using namespace velmora;
using namespace velmora::fake;
using namespace velmora::test;

// Follows posts, polls and games in the conversation r1 from creation to their final state, with
// u2, its owner, as the main caller. Rows run in order on one server, and the IDs and sequence
// numbers in the expected paths are literals, so adding or moving a row that creates something
// shifts the later ones. Values first known at run time, such as a message's sequence number, pass
// between rows through variables captured by reference. After each table the test changes user to
// check who is refused and with which code, relying on what the table left behind.
TEST_F(ApiTest, BoardOperationsSendWhatTheServerExpects) {
    signIn("u2"); // owner of r1
    const QList<OperationCase> cases = {
        {"createPost",
         [&] {
             // The first post gets ID 1 and the next row's post ID 2. The later rows address them
             // by these numbers.
             const BoardPost p = run(api.createPost("r1", "Rules", "Be kind", true));
             EXPECT_EQ(p.id, 1);
             EXPECT_EQ(p.authorName, "Alice Park");
             EXPECT_TRUE(p.isNotice);
             EXPECT_TRUE(p.canEdit);
             // Posting as a notice also changes the conversation, which now points to the post.
             // The deletion row checks that this pointer is cleared again.
             EXPECT_EQ(server.data().conversation("r1")->value("notice_id").toInteger(), 1);
         },
         {"POST",
          "/api/v1/conversations/r1/posts",
          {},
          obj({{"title", "Rules"}, {"body", "Be kind"}, {"notice", true}})}},
        {"createPost without notice",
         [&] { EXPECT_FALSE(run(api.createPost("r1", "Menu", "", false)).isNotice); },
         {"POST",
          "/api/v1/conversations/r1/posts",
          {},
          obj({{"title", "Menu"}, {"body", ""}, {"notice", false}})}},
        {"posts",
         [&] {
             // No starting point is given, so no before_id is sent and the newest page comes back.
             // At this point the room has posts 2 and 1, in that order.
             const PostPage page = run(api.posts("r1", std::nullopt));
             ASSERT_EQ(page.posts.size(), 2);
             EXPECT_EQ(page.posts[0].title, "Menu"); // newest first
             EXPECT_FALSE(page.hasMore);
         },
         {"GET", "/api/v1/conversations/r1/posts"}},
        {"posts before an id",
         [&] {
             // The bound is exclusive: before 2 returns post 1 and not post 2 itself.
             const PostPage page = run(api.posts("r1", 2));
             ASSERT_EQ(page.posts.size(), 1);
             EXPECT_EQ(page.posts[0].id, 1);
         },
         {"GET", "/api/v1/conversations/r1/posts", {{"before_id", "2"}}}},
        {"post",
         [&] { EXPECT_EQ(run(api.post("r1", 1)).body, "Be kind"); },
         {"GET", "/api/v1/conversations/r1/posts/1"}},
        {"updatePost",
         [&] {
             // Only title and body are sent. Whether the post is a notice is not part of an edit.
             const BoardPost p = run(api.updatePost("r1", 1, "Rules v2", "Be very kind"));
             EXPECT_EQ(p.title, "Rules v2");
             EXPECT_EQ(p.body, "Be very kind");
         },
         {"PATCH",
          "/api/v1/conversations/r1/posts/1",
          {},
          obj({{"title", "Rules v2"}, {"body", "Be very kind"}})}},
        {"deletePost",
         [&] {
             // Nothing is returned, so the effect is read from the server: one post of two
             // remains, and since the deleted one was the notice, the conversation has no notice
             // any more.
             run(api.deletePost("r1", 1));
             EXPECT_EQ(server.data().posts.value("r1").size(), 1);
             EXPECT_TRUE(server.data().conversation("r1")->value("notice_id").isNull());
         },
         {"DELETE", "/api/v1/conversations/r1/posts/1"}},
    };
    checkOperations(*this, server, api, cases);

    // A post that is gone is a 404, which the board treats as such.
    EXPECT_EQ(apiFailure(api.post("r1", 1))->status(), 404);
    // Members only; editing is for the author and the owner.
    signIn("u3");
    // u3 is outside the room and gets not_found. u4, used next, is a member and gets forbidden, so
    // the two codes tell apart not seeing the room and not having the right.
    EXPECT_EQ(apiFailure(api.posts("r1", std::nullopt))->code(), "not_found");
    signIn("u4");
    // Post 2 was written by u2 and survived the table, so the refusal can't come from a missing
    // post.
    EXPECT_EQ(apiFailure(api.updatePost("r1", 2, "Mine", ""))->code(), "forbidden");
    EXPECT_EQ(apiFailure(api.deletePost("r1", 2))->code(), "forbidden");
    EXPECT_EQ(apiFailure(api.createPost("r1", "Notice!", "", true))->code(), "forbidden");
}

// The first poll is created, voted on, extended and closed. The second is a date poll with
// anonymous votes, which stays open for the checks after the table.
TEST_F(ApiTest, PollOperationsSendWhatTheServerExpects) {
    signIn("u2");
    // Fetched through me() because one's own record includes the poll key, without which an
    // anonymous vote can't be matched to its voter below.
    const User alice = run(api.me());
    // Fixed IDs, so that the expected bodies can be written out in the table. The two polls need
    // different ones.
    const QString c1 = "0b6f8f7e-7d5c-4a3b-9e1d-2c3b4a5d6e7f", c2 = "5c4b3a29-1807-46f5-a4e3-d2c1b0a9f8e7";
    // Set by the rows that create a poll and read by the rows after them. The table is built
    // before the first call, when this is still 0, so the expected paths spell out 3, the number
    // the first poll receives.
    qint64 seq = 0;
    const QList<OperationCase> cases = {
        {"createPoll",
         [&] {
             // Type and anonymity are left at their defaults, and the body states them as "text"
             // and false. The unset closing time is omitted from the body and is absent in the
             // record.
             const Message m = run(api.createPoll(
                 "r1", c1,
                 {.title = "Lunch?", .options = {"Noodles", "Rice"}, .multiple = true, .allowAdd = true}));
             seq = m.seq;
             EXPECT_EQ(m.kind, "poll");
             ASSERT_TRUE(m.poll.has_value());
             EXPECT_EQ(m.poll->options.size(), 2);
             EXPECT_TRUE(m.poll->multiple);
             EXPECT_FALSE(m.poll->closesAt.has_value());
         },
         {"POST",
          "/api/v1/conversations/r1/polls",
          {},
          obj({{"client_msg_id", c1},
               {"title", "Lunch?"},
               {"type", "text"},
               {"options", QJsonArray{"Noodles", "Rice"}},
               {"anonymous", false},
               {"multiple", true},
               {"allow_add", true}})}},
        {"votePoll",
         [&] {
             const Message m = run(api.votePoll("r1", seq, {1, 2}));
             // The choices are option IDs, which start at 1, not list positions.
             EXPECT_EQ(m.poll->chosenBy(alice, m.id), (QList<qint64>{1, 2}));
             // Counts people and not choices: one user picked two options. The next row sends an
             // empty list, which withdraws the vote and brings the count to 0.
             EXPECT_EQ(m.poll->voters, 1);
         },
         {"PUT", "/api/v1/conversations/r1/polls/3/vote", {}, obj({{"options", QJsonArray{1, 2}}})}},
        {"votePoll withdrawn",
         [&] { EXPECT_EQ(run(api.votePoll("r1", seq, {})).poll->voters, 0); },
         {"PUT", "/api/v1/conversations/r1/polls/3/vote", {}, obj({{"options", QJsonArray()}})}},
        {"addPollOption",
         [&] {
             const Message m = run(api.addPollOption("r1", seq, "Bread"));
             // Two original options plus the new one. It is appended, so it is found at index 2.
             ASSERT_EQ(m.poll->options.size(), 3);
             EXPECT_EQ(m.poll->options[2].label, "Bread");
         },
         {"POST", "/api/v1/conversations/r1/polls/3/options", {}, obj({{"label", "Bread"}})}},
        {"closePoll",
         [&] { EXPECT_TRUE(run(api.closePoll("r1", seq)).poll->closed); },
         {"POST", "/api/v1/conversations/r1/polls/3/close"}},
        {"createPoll by date, anonymous, closing",
         [&] {
             // The closing time is given in UTC and must be sent as ISO text with milliseconds and
             // a Z. Reading it back must give the same moment.
             const Message m =
                 run(api.createPoll("r1", c2,
                                    {.title = "Offsite",
                                     .type = "date",
                                     .options = {"2026-03-02", "2026-03-03"},
                                     .anonymous = true,
                                     .closesAt = QDateTime(QDate(2036, 3, 1), QTime(0, 0), Qt::UTC)}));
             // From here on seq means the date poll. The closed first poll is then reachable only
             // by its literal number 3.
             seq = m.seq;
             EXPECT_TRUE(m.poll->isDate());
             EXPECT_EQ(m.poll->closesAt, QDateTime(QDate(2036, 3, 1), QTime(0, 0), Qt::UTC));
         },
         {"POST",
          "/api/v1/conversations/r1/polls",
          {},
          obj({{"client_msg_id", c2},
               {"title", "Offsite"},
               {"type", "date"},
               {"options", QJsonArray{"2026-03-02", "2026-03-03"}},
               {"anonymous", true},
               {"multiple", false},
               {"allow_add", false},
               {"closes_at", "2036-03-01T00:00:00.000Z"}})}},
    };
    checkOperations(*this, server, api, cases);

    // An anonymous vote is found again by the voter's poll key only.
    const Message voted = run(api.votePoll("r1", seq, {2}));
    // Option ID 2 sits at index 1. The vote leaves no name in the voters list, just one key.
    EXPECT_TRUE(voted.poll->options[1].voters.isEmpty());
    EXPECT_EQ(voted.poll->options[1].keys.size(), 1);
    EXPECT_EQ(voted.poll->chosenBy(alice, voted.id), QList<qint64>{2});
    // The same user and message without the poll key: the user ID alone must not reveal the
    // choice.
    EXPECT_TRUE(voted.poll->chosenBy(alice.withPollKey(std::nullopt), voted.id).isEmpty());

    // Refusals: more than one choice where one is allowed, adding where not allowed, closing someone else's.
    EXPECT_EQ(apiFailure(api.votePoll("r1", seq, {1, 2}))->status(), 400);
    // u4 is a member but not the creator. The date poll was made without allowing additions, so a
    // new option is forbidden.
    signIn("u4");
    EXPECT_EQ(apiFailure(api.addPollOption("r1", seq, "Later"))->code(), "forbidden");
    EXPECT_EQ(apiFailure(api.closePoll("r1", seq))->code(), "forbidden");
    // Aimed at the first poll, which the table closed, not at seq, which is still open. The choice
    // is otherwise valid for that poll.
    EXPECT_EQ(apiFailure(api.votePoll("r1", 3, {1}))->code(), "poll_closed");
}

// The calls are split into two tables because another player has to join between them through a
// second client. The first table takes the game up to the choices; the second starts it and then
// repeats it.
TEST_F(ApiTest, GameOperationsSendWhatTheServerExpects) {
    signIn("u2");
    const QString c1 = "7f6e5d4c-3b2a-4190-8f7e-6d5c4b3a2910", c2 = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
    qint64 seq = 0;
    checkOperations(
        *this, server, api,
        {{"createGame",
          [&] {
              // Three results go with the three players of the room. The game gets number 3, which
              // the expected paths below spell out.
              const Message m = run(api.createGame("r1", c1, {"Coffee", "Lunch", "Free"}, "ladder"));
              seq = m.seq;
              EXPECT_EQ(m.kind, "game");
              ASSERT_TRUE(m.game.has_value());
              EXPECT_EQ(m.game->type, "ladder");
              EXPECT_FALSE(m.game->started());
              EXPECT_EQ(m.game->players.size(), 3);
          },
          {"POST",
           "/api/v1/conversations/r1/games",
           {},
           obj({{"client_msg_id", c1},
                {"type", "ladder"},
                {"results", QJsonArray{"Coffee", "Lunch", "Free"}}})}},
         {"chooseInGame with a slot",
          [&] {
              // Slots count from 0, so 2 is the last of three. Declining in the next row frees it,
              // and joining again without a slot sends no slot key and leaves it open for Carol.
              const Message m = run(api.chooseInGame("r1", seq, true, 2));
              ASSERT_TRUE(m.game->holderOf(2).has_value());
              EXPECT_EQ(m.game->holderOf(2)->userId, "u2");
          },
          {"PUT", "/api/v1/conversations/r1/games/3/choice", {}, obj({{"join", true}, {"slot", 2}})}},
         {"chooseInGame declined",
          [&] { EXPECT_EQ(run(api.chooseInGame("r1", seq, false)).game->joining(), 0); },
          {"PUT", "/api/v1/conversations/r1/games/3/choice", {}, obj({{"join", false}})}},
         {"chooseInGame again",
          [&] { EXPECT_EQ(run(api.chooseInGame("r1", seq, true)).game->joining(), 1); },
          {"PUT", "/api/v1/conversations/r1/games/3/choice", {}, obj({{"join", true}})}}});

    // Carol joins; the administrator never answers.
    ApiClient carol(createHttpClient());
    // A second client keeps u2 signed in on the first one. It needs the server's address and a
    // token of its own; the token is issued by the server directly, without a login request.
    carol.apiBase = api.apiBase;
    carol.token = server.issueToken("u4");
    EXPECT_EQ(run(carol.chooseInGame("r1", seq, true, 2)).game->joining(), 2); // slot 2 is free again
    EXPECT_EQ(apiFailure(api.startGame("r1", seq))->code(), "undecided");
    // Has to follow the refused start directly, as it looks at the last request. Skipping is off
    // by default and is not sent as false; the body stays empty.
    EXPECT_TRUE(lastRequest().body.isEmpty());

    checkOperations(
        *this, server, api,
        {{"startGame skipping the undecided",
          [&] {
              const Message m = run(api.startGame("r1", seq, true));
              ASSERT_TRUE(m.game->started());
              EXPECT_EQ(m.game->columns.size(), 3);
              // Carol chose slot 2, so her column is known in advance. Alice joined without a
              // slot, so hers is not checked.
              EXPECT_EQ(m.game->columns[2], "u4");
              EXPECT_EQ(m.game->rows, 6);
              // Which result falls to the column is left open; there just has to be one.
              EXPECT_FALSE(m.game->resultFor(2).isEmpty());
          },
          {"POST", "/api/v1/conversations/r1/games/3/start", {}, obj({{"skip_undecided", true}})}},
         {"playGameAgain",
          [&] {
              // Sends the number of the earlier game and no results, and the new game still has
              // the same three. The variable seq is left unchanged: below, seq is the started game
              // and seq + 1 the new one.
              const Message m = run(api.playGameAgain("r1", c2, seq));
              EXPECT_EQ(m.seq, seq + 1);
              EXPECT_EQ(m.game->results, (QStringList{"Coffee", "Lunch", "Free"}));
              EXPECT_FALSE(m.game->started());
          },
          {"POST", "/api/v1/conversations/r1/games", {}, obj({{"client_msg_id", c2}, {"again_of", 3}})}}});

    // Only the creator starts; a started game takes no more choices.
    EXPECT_EQ(apiFailure(carol.startGame("r1", seq + 1, true))->code(), "forbidden");
    // Game 3 has been started by the second table, so even a player who joined it can't choose
    // again.
    EXPECT_EQ(apiFailure(carol.chooseInGame("r1", seq, true, 0))->code(), "game_started");
}

// A game message previews as its own game, in the current language, from the server's message onwards.
TEST_F(ApiTest, GameMessagesPreviewAsTheirGame) {
    signIn("u2");
    // Preview texts depend on the current language, and the expected ones are English.
    L10n::use(QStringLiteral("en"));
    const std::pair<QString, QString> games[] = {
        {"ladder", "🎮 Ladder game"}, {"roulette", "🎮 Roulette"}, {"race", "🎮 Running race"}};
    for (const auto& [type, preview] : games) {
        // Adds the game type to failure messages, which would otherwise not tell which pass of the
        // loop failed.
        SCOPED_TRACE(type.toStdString());
        // A new ID for each pass, as the games are separate messages in the same room.
        const QString clientMsgId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const Message m = run(api.createGame("r1", clientMsgId, {"Coffee", "Lunch"}, type));
        // The preview is made from kind and body alone, without m.game, so these two have to be
        // enough to tell the three games apart.
        EXPECT_EQ(previewText(m.kind, m.body), preview);
        // The conversation list shows it as the last message.
        const QList<ConversationSummary> list = run(api.conversations());
        // Looks the room up by ID, so the order of the conversation list doesn't matter.
        const auto r1 = std::find_if(list.begin(), list.end(), [](const auto& c) { return c.id == "r1"; });
        // The end iterator must not be dereferenced, so a missing room stops the test here.
        ASSERT_NE(r1, list.end());
        EXPECT_EQ(r1->preview, preview);
    }
}
