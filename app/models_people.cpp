/*
 * Reads users, departments, conversation summaries and members from JSON, and writes users and
 * summaries back. A summary does not keep its last message: reading boils it down to one preview
 * line, and toJson wraps that line as a text message so that it survives being read again. Later
 * changes, such as a new message or reading the conversation, return a changed copy made by
 * ConversationSummary::with, and the original stays as it was. Titles that depend on the language
 * are taken from L10n at the time of the call.
 */
#include "json_kit.h"
#include "l10n.h"
#include "models.h"
#include "models_bounds.h"

#include <QJsonArray>

#include <limits>

namespace velmora {

namespace {

// Counts from the server may be anything; one more must not overflow.
qint64 plusOne(qint64 n) {
    // Signed overflow is undefined behaviour in C++, so the largest value stays where it is; 41
    // becomes 42.
    return n == std::numeric_limits<qint64>::max() ? n : n + 1;
}

} // namespace

// --- Position, User --------------------------------------------------------------------------------

Position Position::fromJson(const QJsonObject& o) {
    Position p;
    p.departmentId = json::string(o, "department_id");
    // A missing title becomes an empty one, which titleIn() answers with a general wording.
    p.jobTitle = json::stringOr(o, "job_title");
    return p;
}

QJsonObject Position::toJson() const {
    return QJsonObject{{QStringLiteral("department_id"), departmentId},
                       {QStringLiteral("job_title"), jobTitle}};
}

User User::fromJson(const QJsonObject& o) {
    User u;
    u.pollKey = json::optString(o, "poll_key");
    u.id = json::string(o, "id");
    u.loginId = json::string(o, "login_id");
    u.displayName = json::string(o, "display_name");
    u.jobTitle = json::stringOr(o, "job_title");
    u.email = json::stringOr(o, "email");
    u.departmentId = json::optString(o, "department_id");
    u.role = json::stringOr(o, "role", QStringLiteral("member"));
    u.status = json::stringOr(o, "status", QStringLiteral("active"));
    u.mustChangePassword = json::boolOr(o, "must_change_password", false);
    u.avatarVersion = json::intOr(o, "avatar_version", 0);
    // Needs avatarVersion from the line above, so the order matters. Without the flag, version 3
    // counts as the user's own picture and version 0 does not.
    u.avatarIsOwn = json::boolOr(o, "avatar_is_own", u.avatarVersion > 0);
    u.companyId = json::optString(o, "company_id");
    u.managed = json::boolOr(o, "managed", false);
    u.positions = json::recordsOr<Position>(o, "positions");
    u.awayMessage = json::stringOr(o, "away_message");
    return u;
}

QJsonObject User::toJson() const {
    QJsonArray positionList;
    for (const Position& p : positions)
        positionList.append(p.toJson());
    QJsonObject o{
        {QStringLiteral("id"), id},
        {QStringLiteral("login_id"), loginId},
        {QStringLiteral("display_name"), displayName},
        {QStringLiteral("job_title"), jobTitle},
        {QStringLiteral("email"), email},
        {QStringLiteral("department_id"), json::orNull(departmentId)},
        {QStringLiteral("role"), role},
        {QStringLiteral("status"), status},
        {QStringLiteral("must_change_password"), mustChangePassword},
        {QStringLiteral("avatar_version"), avatarVersion},
        {QStringLiteral("avatar_is_own"), avatarIsOwn},
        {QStringLiteral("company_id"), json::orNull(companyId)},
        {QStringLiteral("managed"), managed},
        {QStringLiteral("positions"), positionList},
        {QStringLiteral("away_message"), awayMessage},
    };
    // Left out when there is none, unlike department_id and company_id, which are written as null.
    if (pollKey)
        o.insert(QStringLiteral("poll_key"), *pollKey);
    return o;
}

User User::withPollKey(std::optional<QString> key) const {
    // Writing and reading back changes nothing else, so a plain copy is the same user.
    User copy = *this;
    // Passing none removes the key from the copy.
    copy.pollKey = std::move(key);
    return copy;
}

QString User::titleIn(const QString& department) const {
    // The first position in the given department wins. Take a user with job title "Engineer" and a
    // position "Advisor" in department d2: titleIn("d2") gives the concurrent-post wording with
    // "Advisor", while titleIn("d1") falls through to "Engineer".
    for (const Position& p : positions) {
        if (p.departmentId != department)
            continue;
        const AppLocalizations& l = L10n::current();
        return p.jobTitle.isEmpty() ? l.modelConcurrentPost() : l.modelConcurrentPostWith(p.jobTitle);
    }
    return jobTitle;
}

// --- Department ------------------------------------------------------------------------------------

Department Department::fromJson(const QJsonObject& o) {
    Department d;
    // Only the id and the name are read as plain strings; parent and company stay none when
    // absent, which differs from an empty id.
    d.id = json::string(o, "id");
    d.parentId = json::optString(o, "parent_id");
    d.name = json::string(o, "name");
    d.companyId = json::optString(o, "company_id");
    return d;
}

// --- ConversationSummary ---------------------------------------------------------------------------

ConversationSummary ConversationSummary::fromJson(const QJsonObject& o) {
    ConversationSummary s;
    s.id = json::string(o, "id");
    s.kind = json::string(o, "kind");
    s.lastSeq = json::integer(o, "last_seq");
    s.firstSeq = json::intOr(o, "first_seq", 1);
    // With both keys missing, the read mark 0 lies below the first number 1, so no message counts
    // as read.
    s.lastReadSeq = json::intOr(o, "last_read_seq", 0);
    s.unreadCount = json::integer(o, "unread_count");
    s.mentionCount = json::intOr(o, "unread_mention_count", 0);
    s.memberCount = json::integer(o, "member_count");
    s.updatedAt = json::time(o, "updated_at");
    s.avatarVersion = json::intOr(o, "avatar_version", 0);
    s.pinned = json::boolOr(o, "pinned", false);
    s.inputLocked = json::boolOr(o, "input_locked", false);
    s.notificationSound = json::stringOr(o, "notification_sound", QStringLiteral("default"));
    s.wallpaper = json::stringOr(o, "wallpaper");
    s.muted = json::boolOr(o, "muted", false);
    s.peerId = json::optString(o, "peer_id");
    s.peerAvatarVersion = json::intOr(o, "peer_avatar_version", 0);
    s.canSetNotice = json::boolOr(o, "can_set_notice", false);
    // The one flag here that is on when the key is missing.
    s.shareHistory = json::boolOr(o, "share_history", true);

    // The user's conversation with oneself has no title of its own.
    const bool withOneself =
        s.kind == u"direct" && o.value(QLatin1StringView("member_count")).toDouble() == 1.0 && !s.peerId;
    // All three conditions are needed: a direct conversation with one member but a peer_id keeps
    // the title it was sent with. The peer id must therefore be read before this point. For the
    // conversation with oneself the title key is not even looked up, so it may be missing.
    s.title =
        withOneself ? L10n::current().modelSelfChatTitle() : cutText(json::string(o, "title"), kMaxNameText);

    // Without a last message the preview stays empty.
    if (const std::optional<QJsonObject> last = json::optObject(o, "last_message")) {
        try {
            const QString lastKind = json::string(*last, "kind");
            const QString lastBody = json::stringOr(*last, "body");
            // In a group the notice is kept, since the others there may want to know who left.
            if (s.kind != u"group" && isLeftNotice(lastKind, lastBody))
                s.preview.clear(); // a departure says nothing in a conversation of two
            else
                s.preview = cutText(previewText(lastKind, lastBody), kMaxPreviewText);
        } catch (const FormatException& e) {
            // The error is passed on together with the key of the object it arose in, because the
            // inner reads know only their own keys.
            json::rethrowInside(e, QStringLiteral("last_message"));
        }
    }
    if (const std::optional<QJsonObject> notice = json::optObject(o, "notice")) {
        try {
            // The id may be none here, but toJson writes a notice only when it has one.
            s.noticeId = json::optInt(*notice, "id");
            s.noticeTitle = cutText(json::stringOr(*notice, "title"), kMaxPreviewText);
            s.noticePreview = cutText(json::stringOr(*notice, "preview"), kMaxPreviewText);
        } catch (const FormatException& e) {
            json::rethrowInside(e, QStringLiteral("notice"));
        }
    }
    return s;
}

QJsonObject ConversationSummary::toJson() const {
    // Stored as kind "text", whose preview is the body itself: the finished text comes back unchanged.
    const QJsonValue lastMessage =
        preview.isEmpty() ? QJsonValue()
                          : QJsonValue(QJsonObject{{QStringLiteral("kind"), QStringLiteral("text")},
                                                   {QStringLiteral("body"), preview}});
    // The id decides: without it null is written, whatever title and preview hold.
    const QJsonValue notice = noticeId ? QJsonValue(QJsonObject{{QStringLiteral("id"), *noticeId},
                                                                {QStringLiteral("title"), noticeTitle},
                                                                {QStringLiteral("preview"), noticePreview}})
                                       : QJsonValue();
    // The title is written for a conversation with oneself as well, but fromJson ignores it there
    // and takes the title in the language then in use.
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("title"), title},
        {QStringLiteral("last_seq"), lastSeq},
        {QStringLiteral("last_read_seq"), lastReadSeq},
        {QStringLiteral("unread_count"), unreadCount},
        {QStringLiteral("unread_mention_count"), mentionCount},
        {QStringLiteral("member_count"), memberCount},
        {QStringLiteral("last_message"), lastMessage},
        {QStringLiteral("updated_at"), json::formatTime(updatedAt)},
        {QStringLiteral("avatar_version"), avatarVersion},
        {QStringLiteral("pinned"), pinned},
        {QStringLiteral("input_locked"), inputLocked},
        {QStringLiteral("notification_sound"), notificationSound},
        {QStringLiteral("wallpaper"), wallpaper},
        {QStringLiteral("muted"), muted},
        {QStringLiteral("peer_id"), json::orNull(peerId)},
        {QStringLiteral("peer_avatar_version"), peerAvatarVersion},
        {QStringLiteral("first_seq"), firstSeq},
        {QStringLiteral("notice"), notice},
        {QStringLiteral("can_set_notice"), canSetNotice},
        {QStringLiteral("share_history"), shareHistory},
    };
}

// An unset field of the changes keeps the old value, while a field set to 0 is a real change;
// read() relies on this to clear the counts. Values are taken as given, so a lower lastSeq
// replaces a higher one. The preview is cut here, which is why afterMessage() and withPreviewOf()
// can pass it at full length.
ConversationSummary ConversationSummary::with(const Changes& c) const {
    ConversationSummary copy = *this;
    if (c.lastSeq)
        copy.lastSeq = *c.lastSeq;
    if (c.lastReadSeq)
        copy.lastReadSeq = *c.lastReadSeq;
    if (c.unreadCount)
        copy.unreadCount = *c.unreadCount;
    if (c.mentionCount)
        copy.mentionCount = *c.mentionCount;
    if (c.preview)
        copy.preview = cutText(*c.preview, kMaxPreviewText);
    if (c.updatedAt)
        copy.updatedAt = *c.updatedAt;
    return copy;
}

ConversationSummary ConversationSummary::afterMessage(const Message& message, bool unread,
                                                      bool mentioned) const {
    const QString newPreview = previewText(message.kind, message.body);
    // The read mark stays where it was. With lastSeq 10, 2 unread and 1 mention, a message with
    // number 11 that mentions the user gives lastSeq 11, 3 unread and 2 mentions. Designated
    // initializers must follow the order in which Changes declares its fields.
    if (unread)
        return with({.lastSeq = message.seq,
                     .unreadCount = plusOne(unreadCount),
                     .mentionCount = mentioned ? plusOne(mentionCount) : mentionCount,
                     .preview = newPreview,
                     .updatedAt = message.createdAt});
    // A message that counts as read moves the read mark along with lastSeq. The mentioned argument
    // plays no part here, and both counts keep their values; read() is what clears them.
    return with({.lastSeq = message.seq,
                 .lastReadSeq = message.seq,
                 .preview = newPreview,
                 .updatedAt = message.createdAt});
}

ConversationSummary ConversationSummary::withPreviewOf(const Message& message) const {
    // Changes the preview alone: numbers, counts and time stay. Whether the message is really the
    // last one is not checked, so the caller has to know.
    return with({.preview = previewText(message.kind, message.body)});
}

ConversationSummary ConversationSummary::read() const {
    // The three values go together, as a read mark at the end with unread messages left would
    // contradict itself. With lastSeq 57, lastReadSeq 50 and 7 unread, the copy has lastReadSeq 57
    // and no unread messages or mentions.
    return with({.lastReadSeq = lastSeq, .unreadCount = 0, .mentionCount = 0});
}

// --- Member ----------------------------------------------------------------------------------------

Member Member::fromJson(const QJsonObject& o) {
    Member m;
    m.userId = json::string(o, "user_id");
    m.displayName = json::string(o, "display_name");
    m.jobTitle = json::stringOr(o, "job_title");
    m.avatarVersion = json::intOr(o, "avatar_version", 0);
    m.awayMessage = json::stringOr(o, "away_message");
    // Only the exact role "owner" counts; a missing or unknown role makes an ordinary member.
    m.isOwner = json::stringOr(o, "role") == u"owner";
    m.lastReadSeq = json::integer(o, "last_read_seq");
    return m;
}

} // namespace velmora
