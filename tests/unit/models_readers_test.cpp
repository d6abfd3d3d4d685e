// The reading rules of every record, key by key: a required key that is absent or null fails the record; a
// key with a default takes it when absent or null; a value of another type fails under every key; a bad
// element fails the record that holds its list.

#include "json_kit.h"
#include "l10n.h"
#include "models.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>

using namespace velmora;

namespace {

// Decides which edits checkRules makes to a key. Required and Default keys are tried both removed
// and set to null; an element is only set to null, as taking it out would just leave a shorter,
// valid list. A value of the wrong type is tried under all three.
enum class Rule {
    Required, // absent or null: the record fails
    Default,  // absent or null: the record takes the default
    Element,  // an element of a list: null or another type fails the record
};

template <class T> struct KeyRule {
    // Not explicit, so that a table row can be written as a plain brace list. Rows for required
    // keys and elements leave the last argument out and so hold an empty function; a Default row
    // must give one, since calling an empty std::function throws.
    KeyRule(const char* p, Rule r, std::function<bool(const T&)> d = nullptr)
        : path(p)
        , rule(r)
        , isDefault(std::move(d)) {}
    // Only the pointer is kept, so the text must outlive the row; the tables use literals.
    // "game.rungs.0.1" means the second number of the first rung.
    const char* path; // dot-separated; numbers index lists
    Rule rule;
    // Called for Default rows alone, with the record read from the edited document. It can also
    // check a neighbour, as the "notice.id" row does when it expects the title to be still there.
    std::function<bool(const T&)> isDefault;
};

// A value of another JSON type than the one given.
QJsonValue otherType(const QJsonValue& v) {
    // The replacements are near misses on purpose. A number becomes "7" and a bool becomes "true",
    // so a reader that converts such texts is caught, and a list is swapped with an object, so one
    // that takes any container is caught too.
    switch (v.type()) {
    case QJsonValue::String:
        return 7;
    case QJsonValue::Double:
        return QStringLiteral("7");
    case QJsonValue::Bool:
        return QStringLiteral("true");
    case QJsonValue::Array:
        return QJsonObject();
    case QJsonValue::Object:
        return QJsonArray();
    // Reached for null and undefined values, which have no type to differ from; any real value
    // will do.
    default:
        return QStringLiteral("x");
    }
}

// Follows the path one part at a time; parts is taken by value because each step uses up its head.
// A missing key, an index past the end or a step into a plain value comes out as undefined, which
// checkRules uses to find paths the sample does not have.
QJsonValue at(const QJsonValue& node, QStringList parts) {
    if (parts.isEmpty())
        return node;
    const QString head = parts.takeFirst();
    // Below a list the part must be a number: toInt gives 0 for other text, so a wrong path would
    // quietly look at the first element.
    return node.isArray() ? at(node.toArray().at(head.toInt()), parts)
                          : at(node.toObject().value(head), parts);
}

// The document with the value at the path replaced, or removed when none is given.
QJsonValue edited(const QJsonValue& node, QStringList parts, const std::optional<QJsonValue>& value) {
    // The path must have at least one part here. Splitting a text always yields one, and the
    // recursion below goes on only while parts are left.
    const QString head = parts.takeFirst();
    if (node.isArray()) {
        QJsonArray a = node.toArray();
        // An element is never taken out: without a value it is set to null, so the places of the
        // others do not shift. The index must exist, which checkRules has made sure of by looking
        // the path up first.
        a[head.toInt()] =
            parts.isEmpty() ? value.value_or(QJsonValue()) : edited(a.at(head.toInt()), parts, value);
        return a;
    }
    // Qt's JSON containers are values, so this changes a copy and the caller's document stays
    // whole. That is why the edits do not add up from one rule to the next.
    QJsonObject o = node.toObject();
    // The inner result has to be put back under its key, or the edit would be lost with the copy.
    // Removing "notice.id" first gives a notice without id, which then replaces the notice in the
    // outer object.
    if (!parts.isEmpty())
        o[head] = edited(o.value(head), parts, value);
    else if (value)
        o[head] = *value;
    else
        o.remove(head);
    return o;
}

// Starts from one sample that reads well and makes one change at a time, so that an exception or a
// default can be blamed on a single key. A Required or Default row costs three readings, an
// Element row two. The ASSERT macros return from this function only, and need it to return void.
template <class T> void checkRules(const char* sample, const std::vector<KeyRule<T>>& rules) {
    QJsonParseError error;
    const QJsonObject root = QJsonDocument::fromJson(sample, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << sample;
    // Must come before the rules: if the sample itself were refused, the rows that expect an
    // exception would pass for the wrong reason.
    ASSERT_NO_THROW(T::fromJson(root)) << "the full sample must read";
    for (const KeyRule<T>& r : rules) {
        SCOPED_TRACE(r.path);
        const QStringList parts = QString::fromLatin1(r.path).split(u'.');
        const QJsonValue original = at(root, parts);
        // A mistyped path would otherwise go unnoticed, since removing a key that is not there
        // leaves a good record. Null in the sample is allowed by this check, undefined is not. It
        // ends the whole table, so later rows are not tried.
        ASSERT_FALSE(original.isUndefined()) << "sample lacks the key";
        // In these lists an empty optional means that the key is removed, and one holding a
        // QJsonValue() that it is set to null. Both branches of the choice must have the same
        // type, hence the full type names.
        const auto variants = r.rule == Rule::Element
                                  ? std::vector<std::optional<QJsonValue>>{QJsonValue()}
                                  : std::vector<std::optional<QJsonValue>>{std::nullopt, QJsonValue()};
        for (const auto& missing : variants) {
            const QJsonObject doc = edited(root, parts, missing).toObject();
            if (r.rule == Rule::Default) {
                // The exception is caught so that one key that fails to take its default is
                // reported with the reader's own message and the remaining rows still run.
                try {
                    EXPECT_TRUE(r.isDefault(T::fromJson(doc)))
                        << (missing ? "null" : "absent") << ": not the default";
                } catch (const FormatException& e) {
                    ADD_FAILURE() << (missing ? "null" : "absent") << ": " << e.message().toStdString();
                }
            } else {
                // Only a FormatException counts; a reader that threw something else would fail
                // this check.
                EXPECT_THROW(T::fromJson(doc), FormatException) << (missing ? "null" : "absent");
            }
        }
        // Applies to keys with a default as well: the default stands in for a missing value, never
        // for a wrong one. For avatar_version the 3 becomes "7", and the user must be refused, not
        // read with version 0.
        EXPECT_THROW(T::fromJson(edited(root, parts, otherType(original)).toObject()), FormatException)
            << "another type";
    }
}

// Short names for the tables, as the values of an enum class would otherwise need Rule:: in front
// in each row.
constexpr auto required = Rule::Required;
constexpr auto byDefault = Rule::Default;
constexpr auto element = Rule::Element;

} // namespace

// Sample values differ from the defaults, and new keys need the same: with "member" as the
// sample's role, its row would pass even if the edit had no effect.
TEST(ModelReaders, User) {
    // The flag avatar_is_own is false in the sample because its default follows the version: with
    // version 3 a missing flag must give true. The row for the job title of a position looks at
    // positions[0], so it also relies on the position surviving without its title.
    checkRules<User>(
        R"({"poll_key":"pk","id":"u1","login_id":"kim","display_name":"Kim","job_title":"Lead","email":"k@x.io",
            "department_id":"d1","role":"admin","status":"disabled","must_change_password":true,
            "avatar_version":3,"avatar_is_own":false,"company_id":"c1","managed":true,
            "positions":[{"department_id":"d2","job_title":"Advisor"}],"away_message":"Out"})",
        {
            {"poll_key", byDefault, [](const User& u) { return !u.pollKey; }},
            {"id", required},
            {"login_id", required},
            {"display_name", required},
            {"job_title", byDefault, [](const User& u) { return u.jobTitle.isEmpty(); }},
            {"email", byDefault, [](const User& u) { return u.email.isEmpty(); }},
            {"department_id", byDefault, [](const User& u) { return !u.departmentId; }},
            {"role", byDefault, [](const User& u) { return u.role == "member"; }},
            {"status", byDefault, [](const User& u) { return u.status == "active"; }},
            {"must_change_password", byDefault, [](const User& u) { return !u.mustChangePassword; }},
            {"avatar_version", byDefault, [](const User& u) { return u.avatarVersion == 0; }},
            {"avatar_is_own", byDefault, [](const User& u) { return u.avatarIsOwn; }}, // version 3
            {"company_id", byDefault, [](const User& u) { return !u.companyId; }},
            {"managed", byDefault, [](const User& u) { return !u.managed; }},
            {"positions", byDefault, [](const User& u) { return u.positions.isEmpty(); }},
            {"positions.0", element},
            {"positions.0.department_id", required},
            {"positions.0.job_title", byDefault,
             [](const User& u) { return u.positions[0].jobTitle.isEmpty(); }},
            {"away_message", byDefault, [](const User& u) { return u.awayMessage.isEmpty(); }},
        });
}

TEST(ModelReaders, Department) {
    // Both optional ids are filled in although a department may lack them, because checkRules
    // refuses a path that the sample does not contain.
    checkRules<Department>(R"({"id":"d1","parent_id":"d0","name":"Sales","company_id":"c1"})",
                           {
                               {"id", required},
                               {"parent_id", byDefault, [](const Department& d) { return !d.parentId; }},
                               {"name", required},
                               {"company_id", byDefault, [](const Department& d) { return !d.companyId; }},
                           });
}

// The sample is a group, where the title is required. In a direct conversation with oneself the
// title would come from the catalogue, and its row could not expect a failure.
TEST(ModelReaders, ConversationSummary) {
    using S = ConversationSummary;
    // Two defaults are not zero or false: first_seq starts at 1 and share_history is true, so the
    // sample has 5 and false. A last_message may be missing, but one that is there must have its
    // kind. The notice rows check that losing the id keeps the title "Rules" and losing the title
    // keeps the id 12.
    checkRules<S>(
        R"({"id":"c1","kind":"group","title":"Team","last_seq":40,"first_seq":5,"last_read_seq":38,
            "unread_count":2,"unread_mention_count":1,"member_count":4,"last_message":{"kind":"text","body":"hi"},
            "updated_at":"2026-03-13T05:00:00Z","avatar_version":2,"pinned":true,"input_locked":true,
            "notification_sound":"bell","wallpaper":"w1","muted":true,"peer_id":"u9","peer_avatar_version":4,
            "notice":{"id":12,"title":"Rules","preview":"Be kind"},"can_set_notice":true,"share_history":false})",
        {
            {"id", required},
            {"kind", required},
            {"title", required},
            {"last_seq", required},
            {"first_seq", byDefault, [](const S& s) { return s.firstSeq == 1; }},
            {"last_read_seq", byDefault, [](const S& s) { return s.lastReadSeq == 0; }},
            {"unread_count", required},
            {"unread_mention_count", byDefault, [](const S& s) { return s.mentionCount == 0; }},
            {"member_count", required},
            {"last_message", byDefault, [](const S& s) { return s.preview.isEmpty(); }},
            {"last_message.kind", required},
            {"last_message.body", byDefault, [](const S& s) { return s.preview.isEmpty(); }},
            {"updated_at", required},
            {"avatar_version", byDefault, [](const S& s) { return s.avatarVersion == 0; }},
            {"pinned", byDefault, [](const S& s) { return !s.pinned; }},
            {"input_locked", byDefault, [](const S& s) { return !s.inputLocked; }},
            {"notification_sound", byDefault, [](const S& s) { return s.notificationSound == "default"; }},
            {"wallpaper", byDefault, [](const S& s) { return s.wallpaper.isEmpty(); }},
            {"muted", byDefault, [](const S& s) { return !s.muted; }},
            {"peer_id", byDefault, [](const S& s) { return !s.peerId; }},
            {"peer_avatar_version", byDefault, [](const S& s) { return s.peerAvatarVersion == 0; }},
            {"notice", byDefault,
             [](const S& s) { return !s.noticeId && s.noticeTitle.isEmpty() && s.noticePreview.isEmpty(); }},
            {"notice.id", byDefault, [](const S& s) { return !s.noticeId && s.noticeTitle == "Rules"; }},
            {"notice.title", byDefault,
             [](const S& s) { return s.noticeTitle.isEmpty() && s.noticeId == 12; }},
            {"notice.preview", byDefault, [](const S& s) { return s.noticePreview.isEmpty(); }},
            {"can_set_notice", byDefault, [](const S& s) { return !s.canSetNotice; }},
            {"share_history", byDefault, [](const S& s) { return s.shareHistory; }},
        });
}

TEST(ModelReaders, Member) {
    // The role survives only as isOwner, so the sample must be an owner for the default to show.
    // Here last_read_seq is required, while a conversation summary falls back to 0.
    checkRules<Member>(
        R"({"user_id":"u1","display_name":"Kim","job_title":"Lead","avatar_version":2,"away_message":"Out",
            "role":"owner","last_read_seq":10})",
        {
            {"user_id", required},
            {"display_name", required},
            {"job_title", byDefault, [](const Member& m) { return m.jobTitle.isEmpty(); }},
            {"avatar_version", byDefault, [](const Member& m) { return m.avatarVersion == 0; }},
            {"away_message", byDefault, [](const Member& m) { return m.awayMessage.isEmpty(); }},
            {"role", byDefault, [](const Member& m) { return !m.isOwner; }},
            {"last_read_seq", required},
        });
}

namespace {

// Used by the Message table directly and by the MessagePage table as the one message of its page.
// It carries a file, a groupware reference, a game and a poll together, although its kind is
// "file": the reader takes the parts that are present whatever the kind says. A key named in the
// Message table must stay in here.
const char* kFullMessage = R"({"conversation_id":"c1","seq":7,"id":"m7","sender_id":"u1","sender_name":"Kim",
    "client_msg_id":"cm","kind":"file","body":"cap",
    "file":{"id":"f1","name":"a.pdf","mime_type":"application/pdf","size_bytes":1234},
    "created_at":"2026-03-13T05:00:00Z","reply_to":{"seq":3,"sender_name":"Lee","kind":"text","body":"q"},
    "mentions":[{"user_id":"u2","display_name":"Lee"}],
    "reactions":[{"emoji":"👍","users":[{"user_id":"u2","display_name":"Lee"}]}],
    "groupware":{"seq":99,"module":"mail","link":"https://gw/l","link_pc":"https://gw/pc"},
    "lang":"ko","translation":"t","translation_lang":"en",
    "game":{"type":"roulette","status":"started","creator_id":"u1","rows":3,"rungs":[[0,1]],"columns":["u1",""],
            "results":["a","b"],"players":[{"slot":0,"user_id":"u1","display_name":"Kim","choice":"join",
            "in_room":false}],"draw":{"spin":5,"order":[1,0]},"prize":"coffee"},
    "poll":{"title":"Lunch","type":"date","creator_id":"u1","anonymous":true,"multiple":true,"allow_add":true,
            "closes_at":"2026-03-14T00:00:00Z","closed":true,"voters":2,
            "options":[{"id":1,"label":"A","count":2,"voters":[{"user_id":"u2","display_name":"Lee"}],
                        "keys":["abc"],"added_by":"u2"}]}})";

} // namespace

// Keys marked as required inside a part count only while the part is there: a message without a
// file is fine, a file without its id fails the message. The checks for inner defaults go straight
// through m.game or m.poll, as losing an inner key must not cost the part around it.
TEST(ModelReaders, Message) {
    using M = Message;
    // Some defaults lean on other values. Without a translation the language is dropped too,
    // although the sample still gives "en"; without translation_lang it is the language in use.
    // The slot of a player is 0 in the sample and empty by default, so the two must stay distinct.
    // Spin and order sit under "draw" in the JSON but directly in the game once read, so a missing
    // draw resets both.
    checkRules<M>(
        kFullMessage,
        {
            {"conversation_id", required},
            {"seq", required},
            {"id", required},
            {"sender_id", byDefault, [](const M& m) { return !m.senderId; }},
            {"sender_name", byDefault, [](const M& m) { return m.senderName.isEmpty(); }},
            {"client_msg_id", byDefault, [](const M& m) { return !m.clientMsgId; }},
            {"kind", required},
            {"body", byDefault, [](const M& m) { return m.body.isEmpty(); }},
            {"file", byDefault, [](const M& m) { return !m.file; }},
            {"file.id", required},
            {"file.name", required},
            {"file.mime_type", required},
            {"file.size_bytes", required},
            {"created_at", required},
            {"reply_to", byDefault, [](const M& m) { return !m.replyTo; }},
            {"reply_to.seq", required},
            {"reply_to.sender_name", byDefault, [](const M& m) { return m.replyTo->senderName.isEmpty(); }},
            {"reply_to.kind", required},
            {"reply_to.body", byDefault, [](const M& m) { return m.replyTo->body.isEmpty(); }},
            {"mentions", byDefault, [](const M& m) { return m.mentions.isEmpty(); }},
            {"mentions.0", element},
            {"mentions.0.user_id", required},
            {"mentions.0.display_name", required},
            {"reactions", byDefault, [](const M& m) { return m.reactions.isEmpty(); }},
            {"reactions.0", element},
            {"reactions.0.emoji", required},
            {"reactions.0.users", byDefault, [](const M& m) { return m.reactions[0].users.isEmpty(); }},
            {"reactions.0.users.0", element},
            {"reactions.0.users.0.user_id", required},
            {"groupware", byDefault, [](const M& m) { return !m.groupware; }},
            {"groupware.seq", required},
            {"groupware.module", byDefault, [](const M& m) { return m.groupware->module == "etc"; }},
            {"groupware.link", byDefault, [](const M& m) { return m.groupware->link.isEmpty(); }},
            {"groupware.link_pc", byDefault, [](const M& m) { return m.groupware->linkPc.isEmpty(); }},
            {"lang", byDefault, [](const M& m) { return !m.lang; }},
            {"translation", byDefault, [](const M& m) { return !m.translation && !m.translationLang; }},
            {"translation_lang", byDefault, [](const M& m) { return m.translationLang == L10n::language(); }},
            {"game", byDefault, [](const M& m) { return !m.game; }},
            {"game.type", byDefault, [](const M& m) { return m.game->type.isEmpty(); }},
            {"game.status", byDefault, [](const M& m) { return m.game->status == "open"; }},
            {"game.creator_id", byDefault, [](const M& m) { return m.game->creatorId.isEmpty(); }},
            {"game.rows", byDefault, [](const M& m) { return m.game->rows == 0; }},
            {"game.rungs", byDefault, [](const M& m) { return m.game->rungs.isEmpty(); }},
            {"game.rungs.0", element},
            {"game.rungs.0.1", element},
            {"game.columns", byDefault, [](const M& m) { return m.game->columns.isEmpty(); }},
            {"game.columns.0", element},
            {"game.results", byDefault, [](const M& m) { return m.game->results.isEmpty(); }},
            {"game.results.1", element},
            {"game.players", byDefault, [](const M& m) { return m.game->players.isEmpty(); }},
            {"game.players.0", element},
            {"game.players.0.slot", byDefault, [](const M& m) { return !m.game->players[0].slot; }},
            {"game.players.0.user_id", required},
            {"game.players.0.display_name", byDefault,
             [](const M& m) { return m.game->players[0].displayName.isEmpty(); }},
            {"game.players.0.choice", byDefault, [](const M& m) { return !m.game->players[0].choice; }},
            {"game.players.0.in_room", byDefault, [](const M& m) { return m.game->players[0].inRoom; }},
            {"game.draw", byDefault, [](const M& m) { return m.game->spin == 0 && m.game->order.isEmpty(); }},
            {"game.draw.spin", byDefault, [](const M& m) { return m.game->spin == 0; }},
            {"game.draw.order", byDefault, [](const M& m) { return m.game->order.isEmpty(); }},
            {"game.draw.order.0", element},
            {"poll", byDefault, [](const M& m) { return !m.poll; }},
            {"poll.title", byDefault, [](const M& m) { return m.poll->title.isEmpty(); }},
            {"poll.type", byDefault, [](const M& m) { return m.poll->type == "text"; }},
            {"poll.creator_id", byDefault, [](const M& m) { return m.poll->creatorId.isEmpty(); }},
            {"poll.anonymous", byDefault, [](const M& m) { return !m.poll->anonymous; }},
            {"poll.multiple", byDefault, [](const M& m) { return !m.poll->multiple; }},
            {"poll.allow_add", byDefault, [](const M& m) { return !m.poll->allowAdd; }},
            {"poll.closes_at", byDefault, [](const M& m) { return !m.poll->closesAt; }},
            {"poll.closed", byDefault, [](const M& m) { return !m.poll->closed; }},
            {"poll.voters", byDefault, [](const M& m) { return m.poll->voters == 0; }},
            {"poll.options", byDefault, [](const M& m) { return m.poll->options.isEmpty(); }},
            {"poll.options.0", element},
            {"poll.options.0.id", required},
            {"poll.options.0.label", byDefault,
             [](const M& m) { return m.poll->options[0].label.isEmpty(); }},
            {"poll.options.0.count", byDefault, [](const M& m) { return m.poll->options[0].count == 0; }},
            {"poll.options.0.voters", byDefault,
             [](const M& m) { return m.poll->options[0].voters.isEmpty(); }},
            {"poll.options.0.voters.0.display_name", required},
            {"poll.options.0.keys", byDefault, [](const M& m) { return m.poll->options[0].keys.isEmpty(); }},
            {"poll.options.0.keys.0", element},
        });
}

TEST(ModelReaders, MessagePage) {
    // Put together at run time so that the page holds the same full message as the table above.
    // The text must be decoded as UTF-8 because of the emoji in it.
    const QString page = QStringLiteral(R"({"messages":[%1],"has_more":true,"first_seq":3})")
                             .arg(QString::fromUtf8(kFullMessage));
    // The pointer from constData stays valid for the call, because the temporary byte array lives
    // until the end of the whole statement. The sample's first_seq is 3, since 1 is the default.
    checkRules<MessagePage>(
        page.toUtf8().constData(),
        {
            // A bad message costs only itself (ModelsBounds.OneBadMessageCostsOnlyItself).
            {"messages", required},
            {"has_more", required},
            {"first_seq", byDefault, [](const MessagePage& p) { return p.firstSeq == 1; }},
        });
}

// Both people are required along with their id and name, so a session that does not say who takes
// part cannot be read.
TEST(ModelReaders, RemoteSession) {
    using R = RemoteSession;
    // The five times are optionals, while a missing end_reason becomes an empty text. The sample
    // is "active" and yet has an end time and an end reason; it must still read, so the reader
    // does not check the status against them.
    checkRules<R>(
        R"({"id":"r1","requester":{"id":"u1","name":"Kim"},"target":{"id":"u2","name":"Lee"},"status":"active",
            "control":"granted","expires_at":"2026-03-13T05:00:00Z","accepted_at":"2026-03-13T05:00:01Z",
            "end_reason":"disconnected","created_at":"2026-03-13T04:59:00Z",
            "control_granted_at":"2026-03-13T05:01:00Z","ended_at":"2026-03-13T05:09:00Z"})",
        {
            {"id", required},
            {"requester", required},
            {"requester.id", required},
            {"requester.name", required},
            {"target", required},
            {"target.id", required},
            {"target.name", required},
            {"status", required},
            {"control", required},
            {"expires_at", byDefault, [](const R& r) { return !r.expiresAt; }},
            {"accepted_at", byDefault, [](const R& r) { return !r.acceptedAt; }},
            {"end_reason", byDefault, [](const R& r) { return r.endReason.isEmpty(); }},
            {"created_at", byDefault, [](const R& r) { return !r.createdAt; }},
            {"control_granted_at", byDefault, [](const R& r) { return !r.controlGrantedAt; }},
            {"ended_at", byDefault, [](const R& r) { return !r.endedAt; }},
        });
}

// Unlike the times of a remote session, both dates of a post are required.
TEST(ModelReaders, BoardPost) {
    // The two flags are true in the sample because a missing one must come out as false, which
    // leaves a post without can_edit closed to editing.
    checkRules<BoardPost>(
        R"({"id":5,"title":"Rules","body":"Be kind","author_name":"Kim","created_at":"2026-03-13T05:00:00Z",
            "updated_at":"2026-03-13T06:00:00Z","is_notice":true,"can_edit":true})",
        {
            {"id", required},
            {"title", required},
            {"body", byDefault, [](const BoardPost& p) { return p.body.isEmpty(); }},
            {"author_name", byDefault, [](const BoardPost& p) { return p.authorName.isEmpty(); }},
            {"created_at", required},
            {"updated_at", required},
            {"is_notice", byDefault, [](const BoardPost& p) { return !p.isNotice; }},
            {"can_edit", byDefault, [](const BoardPost& p) { return !p.canEdit; }},
        });
}

TEST(ModelReaders, LoginOptionsAndCompanies) {
    // A missing list of languages is read as empty, a missing list of companies is an error. The
    // path "languages.1" puts the null in second place, giving ["en", null], so a reader that
    // looked only at the first entry would be caught.
    checkRules<LoginOptions>(
        R"({"companies":[{"id":"c1","name":"Acme"}],"languages":["en","ko"]})",
        {
            {"companies", required},
            {"companies.0", element},
            {"companies.0.id", required},
            {"companies.0.name", required},
            {"languages", byDefault, [](const LoginOptions& l) { return l.languages.isEmpty(); }},
            {"languages.1", element},
        });
}

TEST(ModelReaders, CsvImportResultAndIssuedPasswords) {
    // There are no defaults here, so no row needs a check function. An entry without its temporary
    // password fails the whole result; it is not skipped, so a shortened list cannot pass for a
    // complete one.
    checkRules<CsvImportResult>(R"({"created":[{"login_id":"kim","temporary_password":"pw"}],"updated":3})",
                                {
                                    {"created", required},
                                    {"created.0", element},
                                    {"created.0.login_id", required},
                                    {"created.0.temporary_password", required},
                                    {"updated", required},
                                });
}

// Either value may be missing without failing the notice, and then stays an empty optional, which
// keeps "no days given" apart from 0 days. A value of the wrong type still fails it.
TEST(ModelReaders, RetentionNotice) {
    using R = RetentionNotice;
    checkRules<R>(
        R"({"pending_retention_days":30,"pending_retention_at":"2026-04-01T00:00:00Z"})",
        {
            {"pending_retention_days", byDefault, [](const R& r) { return !r.pendingRetentionDays; }},
            {"pending_retention_at", byDefault, [](const R& r) { return !r.pendingRetentionAt; }},
        });
}

TEST(ModelReaders, GroupwareStickerPacks) {
    using P = GwStickerPack;
    // Only the ids are required, of the pack and of its stickers; the name, label and version
    // become empty texts. A null sticker fails the whole pack, unlike an unreadable message, which
    // costs a page only that message.
    checkRules<P>(
        R"({"id":"p1","name":"Cats","stickers":[{"id":"s1","label":"Hi","version":"v2"}]})",
        {
            {"id", required},
            {"name", byDefault, [](const P& p) { return p.name.isEmpty(); }},
            {"stickers", byDefault, [](const P& p) { return p.stickers.isEmpty(); }},
            {"stickers.0", element},
            {"stickers.0.id", required},
            {"stickers.0.label", byDefault, [](const P& p) { return p.stickers[0].label.isEmpty(); }},
            {"stickers.0.version", byDefault, [](const P& p) { return p.stickers[0].version.isEmpty(); }},
        });
}
