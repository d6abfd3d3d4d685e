/*
 * Reads messages and their parts from JSON, writes them back for storing, and answers small
 * questions about them, such as who reacted or what text to show. Message::fromJson drives the
 * reading: it takes its own keys, then hands nested objects to the fromJson of each part, cutting
 * texts and lists to the limits as they come in. Message::toJson goes the same way back under the
 * same keys, so a key renamed on one side must be renamed on the other. The types are plain values
 * without shared state; the current language, asked of L10n at each call, is the one outside
 * influence on what is shown.
 */
#include "json_kit.h"
#include "l10n.h"
#include "models.h"
#include "models_bounds.h"

#include <QJsonArray>

namespace velmora {

// --- FileInfo --------------------------------------------------------------------------------------

FileInfo FileInfo::fromJson(const QJsonObject& o) {
    FileInfo f;
    f.id = json::string(o, "id");
    // Name and type are only shown or compared, so they may be cut; the id is the download key and
    // stays whole, as a shortened key would no longer name the file.
    f.name = cutText(json::string(o, "name"), kMaxFileName);
    f.mimeType = cutText(json::string(o, "mime_type"), kMaxNameText);
    f.sizeBytes = json::integer(o, "size_bytes");
    return f;
}

QJsonObject FileInfo::toJson() const {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("mime_type"), mimeType},
                       {QStringLiteral("size_bytes"), sizeBytes}};
}

// --- ReplyPreview ----------------------------------------------------------------------------------

ReplyPreview ReplyPreview::fromJson(const QJsonObject& o) {
    ReplyPreview r;
    r.seq = json::integer(o, "seq");
    r.senderName = cutText(json::stringOr(o, "sender_name"), kMaxNameText);
    r.kind = json::string(o, "kind");
    r.body = cutText(json::stringOr(o, "body"), kMaxMessageText);
    return r;
}

QJsonObject ReplyPreview::toJson() const {
    return QJsonObject{{QStringLiteral("seq"), seq},
                       {QStringLiteral("sender_name"), senderName},
                       {QStringLiteral("kind"), kind},
                       {QStringLiteral("body"), body}};
}

ReplyPreview ReplyPreview::of(const Message& message) {
    // The values are matched to the struct's fields by position. Three of them are strings, so
    // reordering the fields in the header would still compile and mix them up. For a message with
    // a file, the file's name takes the place of the body, which is what text() expects for kind
    // "file".
    return ReplyPreview{message.seq, message.senderName, message.kind,
                        message.file ? message.file->name : message.body};
}

QString ReplyPreview::text() const {
    // The wording is chosen at each call and not stored, so a quoted message follows a change of
    // language. Stickers and recalled messages ignore the body; any kind not named here shows it
    // as it is.
    const AppLocalizations& l = L10n::current();
    if (kind == u"file")
        return l.modelFilePrefix(body);
    if (kind == u"sticker")
        return l.modelSticker();
    if (kind == u"recalled")
        return l.modelDeletedMessage();
    return body;
}

// --- Mention, Reaction -----------------------------------------------------------------------------

Mention Mention::fromJson(const QJsonObject& o) {
    // The id is kept uncut because by() and mentionsUser() compare it for equality.
    return Mention{json::string(o, "user_id"), cutText(json::string(o, "display_name"), kMaxNameText)};
}

QJsonObject Mention::toJson() const {
    return QJsonObject{{QStringLiteral("user_id"), userId}, {QStringLiteral("display_name"), displayName}};
}

namespace {

// Works for any list whose items have a toJson() that returns an object. An empty list gives an
// empty array, not null.
QJsonArray toJsonList(const auto& items) {
    QJsonArray a;
    for (const auto& item : items)
        a.append(item.toJson());
    return a;
}

} // namespace

Reaction Reaction::fromJson(const QJsonObject& o) {
    Reaction r;
    r.emoji = cutText(json::string(o, "emoji"), kMaxNameText);
    // The array is shortened before it is converted, so entries beyond kMaxPeople never become
    // Mention objects. by() sees only the users kept here.
    r.users = json::records<Mention>(firstOf(json::arrayOr(o, "users"), kMaxPeople), "users");
    return r;
}

QJsonObject Reaction::toJson() const {
    return QJsonObject{{QStringLiteral("emoji"), emoji}, {QStringLiteral("users"), toJsonList(users)}};
}

bool Reaction::by(const QString& userId) const {
    return std::any_of(users.begin(), users.end(), [&](const Mention& m) { return m.userId == userId; });
}

// --- GwRef -----------------------------------------------------------------------------------------

GwRef GwRef::fromJson(const QJsonObject& o) {
    GwRef g;
    g.seq = json::integer(o, "seq");
    // The fallback is the same as the member's default in the header; keep the two equal.
    g.module = json::stringOr(o, "module", QStringLiteral("etc"));
    g.link = json::stringOr(o, "link");
    g.linkPc = json::stringOr(o, "link_pc");
    return g;
}

QJsonObject GwRef::toJson() const {
    return QJsonObject{{QStringLiteral("seq"), seq},
                       {QStringLiteral("module"), module},
                       {QStringLiteral("link"), link},
                       {QStringLiteral("link_pc"), linkPc}};
}

bool GwRef::opens(bool mobile) const {
    // With only linkPc set, opens() is true and opens(true) is false. With link set, both are
    // true.
    return !link.isEmpty() || (!mobile && !linkPc.isEmpty());
}

// --- Message ---------------------------------------------------------------------------------------

Message Message::fromJson(const QJsonObject& o) {
    // Common keys first: once all keys of the object are taken, the rare parts need no lookup.
    json::Reader r(o);
    Message m;
    m.conversationId = r.string("conversation_id");
    m.seq = r.integer("seq");
    m.id = r.string("id");
    m.kind = r.string("kind");
    m.createdAt = r.time("created_at");
    m.body = cutText(r.stringOr("body"), kMaxMessageText);
    // An absent sender stays none, which is not the same as an empty id; toJson writes it as null.
    m.senderId = r.optString("sender_id");
    m.senderName = cutText(r.stringOr("sender_name"), kMaxNameText);
    m.clientMsgId = r.optString("client_msg_id");
    m.mentions = json::records<Mention>(firstOf(r.arrayOr("mentions"), kMaxMentions), "mentions");
    m.reactions = json::records<Reaction>(firstOf(r.arrayOr("reactions"), kMaxReactions), "reactions");
    m.lang = r.optString("lang");
    m.file = json::optRecord<FileInfo>(r, "file");
    m.replyTo = json::optRecord<ReplyPreview>(r, "reply_to");
    m.groupware = json::optRecord<GwRef>(r, "groupware");
    m.translation = r.optString("translation");
    // The language is read only together with a translation, so a language without a text is
    // dropped.
    if (m.translation) {
        m.translation = cutText(*m.translation, kMaxMessageText);
        // A translation without its language was made for the language in use.
        m.translationLang = r.optString("translation_lang");
        // This fixes the language at the moment of reading. If the user switches language later,
        // shownTranslation() no longer returns this text.
        if (!m.translationLang)
            m.translationLang = L10n::language();
    }
    m.game = json::optRecord<GameInfo>(r, "game");
    m.poll = json::optRecord<PollInfo>(r, "poll");
    return m;
}

QJsonObject Message::toJson() const {
    // These keys are written each time, with null for a part that is none. Translation, game and
    // poll are added below only when they are set.
    QJsonObject o{
        {QStringLiteral("conversation_id"), conversationId},
        {QStringLiteral("seq"), seq},
        {QStringLiteral("id"), id},
        {QStringLiteral("sender_id"), json::orNull(senderId)},
        {QStringLiteral("sender_name"), senderName},
        {QStringLiteral("client_msg_id"), json::orNull(clientMsgId)},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("body"), body},
        {QStringLiteral("file"), file ? QJsonValue(file->toJson()) : QJsonValue()},
        {QStringLiteral("created_at"), json::formatTime(createdAt)},
        {QStringLiteral("reply_to"), replyTo ? QJsonValue(replyTo->toJson()) : QJsonValue()},
        {QStringLiteral("mentions"), toJsonList(mentions)},
        {QStringLiteral("reactions"), toJsonList(reactions)},
        {QStringLiteral("groupware"), groupware ? QJsonValue(groupware->toJson()) : QJsonValue()},
        {QStringLiteral("lang"), json::orNull(lang)},
    };
    if (translation)
        o.insert(QStringLiteral("translation"), *translation);
    if (translationLang)
        o.insert(QStringLiteral("translation_lang"), *translationLang);
    // Games and polls go back exactly as the server sent them.
    if (game)
        o.insert(QStringLiteral("game"), game->raw);
    // Only raw is written for a game or a poll. A change to their parsed fields is lost on the way
    // through JSON unless raw is changed too.
    if (poll)
        o.insert(QStringLiteral("poll"), poll->raw);
    return o;
}

QString Message::displayBody() const {
    if (!groupware)
        return body;
    // Starts with the key itself, so a module without an entry in the list still gets a label:
    // module "xyz" with body "Hi" then gives "[xyz] Hi".
    QString moduleName = groupware->module;
    for (const auto& [key, name] : gwModuleNames()) {
        if (key == groupware->module) {
            moduleName = name;
            break;
        }
    }
    return u'[' + moduleName + QStringLiteral("] ") + body;
}

std::optional<QString> Message::shownTranslation() const {
    // A missing language never equals the current one. A translation for another language is held
    // back but stays in the message, so it shows again once the user returns to that language.
    if (translation && translationLang == L10n::language())
        return translation;
    return std::nullopt;
}

Message Message::translatedAs(const QString& text, const QString& language) const {
    Message copy = *this;
    // The same limit as in fromJson, so a translation added later is no longer than one that was
    // read. The language is stored as given; shownTranslation() decides whether it fits.
    copy.translation = cutText(text, kMaxMessageText);
    copy.translationLang = language;
    return copy;
}

bool Message::mentionsUser(const std::optional<QString>& userId) const {
    // Without a user the answer is no, and the check must come before userId is dereferenced
    // below.
    if (!userId)
        return false;
    return std::any_of(mentions.begin(), mentions.end(),
                       [&](const Mention& m) { return m.userId == *userId; });
}

bool Message::reactedWith(const QString& emoji, const std::optional<QString>& userId) const {
    if (!userId)
        return false;
    // Emoji and user must match within the same entry; a user who reacted with another emoji does
    // not count.
    return std::any_of(reactions.begin(), reactions.end(),
                       [&](const Reaction& r) { return r.emoji == emoji && r.by(*userId); });
}

// --- MessagePage -----------------------------------------------------------------------------------

MessagePage MessagePage::fromJson(const QJsonObject& o) {
    MessagePage p;
    p.messages = readableMessages(json::array(o, "messages"));
    p.hasMore = json::boolean(o, "has_more");
    // The same fallback as the member's default and as first_seq in ConversationSummary::fromJson.
    p.firstSeq = json::intOr(o, "first_seq", 1);
    return p;
}

} // namespace velmora
