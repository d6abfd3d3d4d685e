#pragma once

// Messages, their parts, polls and games (part of models.h; include that).

#include "models_people.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

struct Message;

// Metadata of an uploaded file.
struct FileInfo {
    QString id; // download key
    QString name;
    QString mimeType;
    qint64 sizeBytes = 0;

    static FileInfo fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const FileInfo&) const = default;
};

// The quoted message shown above a reply.
struct ReplyPreview {
    qint64 seq = 0;
    QString senderName;
    QString kind;
    QString body; // for a file: its name

    static ReplyPreview fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    // The preview of a message the user is about to answer.
    static ReplyPreview of(const Message& message);
    // The line shown for the quoted message, in the current language.
    QString text() const;
    bool operator==(const ReplyPreview&) const = default;
};

// A user named in a message, a reaction or a poll vote.
struct Mention {
    QString userId;
    QString displayName;

    static Mention fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const Mention&) const = default;
};

// One emoji and the users who reacted with it.
struct Reaction {
    QString emoji;
    QList<Mention> users;

    static Reaction fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool by(const QString& userId) const;
    bool operator==(const Reaction&) const = default;
};

// The groupware notice that a message of the groupware notifier relays.
struct GwRef {
    qint64 seq = 0;
    QString module = QStringLiteral("etc");
    QString link;
    QString linkPc; // address for the desktop client

    static GwRef fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    // The notice can be opened: a link or a desktop link is set (with `mobile`, only the link counts).
    bool opens(bool mobile = false) const;
    bool operator==(const GwRef&) const = default;
};

struct PollOption {
    qint64 id = 0;
    QString label;
    qint64 count = 0;
    QList<Mention> voters; // who chose it, in a poll with names
    QStringList keys;      // vote digests, in an anonymous poll

    static PollOption fromJson(const QJsonObject& o);
    bool operator==(const PollOption&) const = default;
};

// A poll as the server sends it; `raw` keeps the object unchanged for the cache.
struct PollInfo {
    QJsonObject raw;
    QString title;
    QString type = QStringLiteral("text"); // "text" or "date"
    QString creatorId;
    bool anonymous = false;
    bool multiple = false;
    bool allowAdd = false;
    std::optional<QDateTime> closesAt;
    bool closed = false;
    qint64 voters = 0;
    QList<PollOption> options;

    static PollInfo fromJson(const QJsonObject& o);
    bool isDate() const { return type == u"date"; }
    qint64 topCount() const;
    // Closed at the given moment: from the closing instant on.
    bool closedAt(const QDateTime& now) const;
    // The option ids the user chose, in option order.
    QList<qint64> chosenBy(const std::optional<User>& user, const QString& messageId) const;
    bool operator==(const PollInfo&) const = default;
};

struct GamePlayer {
    std::optional<qint64> slot; // start position, from 0
    QString userId;
    QString displayName;
    std::optional<QString> choice; // "join", "skip" or none (not answered)
    bool inRoom = true;

    static GamePlayer fromJson(const QJsonObject& o);
    bool joins() const { return choice == u"join"; }
    bool operator==(const GamePlayer&) const = default;
};

// A ladder, roulette or race game as the server sends it; `raw` keeps the object unchanged for the cache.
struct GameInfo {
    QJsonObject raw;
    QString type; // "ladder", "roulette" or "race"; anything else plays as a ladder
    QString status = QStringLiteral("open");
    QString creatorId;
    qint64 rows = 0;
    QList<qint64> rungs; // row * 1000 + column: joins column to column + 1 at that row
    QStringList columns; // user id per start position, empty for a free one
    QStringList results;
    QList<GamePlayer> players;
    qint64 spin = 0;
    QList<qint64> order; // race: start positions in finishing order

    static GameInfo fromJson(const QJsonObject& o);
    bool started() const { return status == u"started"; }
    qint64 joining() const;
    bool everyoneAnswered() const;
    std::optional<GamePlayer> holderOf(qint64 slot) const;
    QString nameOf(const QString& userId) const;
    // The columns a ladder path visits from a start column: rows + 1 entries.
    QList<qint64> path(qint64 start) const;
    QString resultFor(qint64 position) const;
    bool operator==(const GameInfo&) const = default;

    // A ladder deeper than this is not walked further (a hostile answer must not exhaust memory).
    static constexpr qint64 kMaxPathRows = 10000;
};

// One message of a conversation.
struct Message {
    QString conversationId;
    qint64 seq = 0;
    QString id;
    std::optional<QString> senderId;
    QString senderName;
    std::optional<QString> clientMsgId;
    QString kind; // "text", "file", "sticker", "game", "poll", "recalled", "system", ...
    QString body;
    std::optional<FileInfo> file;
    QDateTime createdAt;
    std::optional<ReplyPreview> replyTo;
    QList<Mention> mentions;
    QList<Reaction> reactions;
    std::optional<GwRef> groupware;
    std::optional<QString> lang;
    std::optional<QString> translation;
    std::optional<QString> translationLang;
    std::optional<GameInfo> game;
    std::optional<PollInfo> poll;

    static Message fromJson(const QJsonObject& o);
    // The same as fromJson of the parsed bytes (FormatException also for bytes that are not JSON), faster.
    static Message fromJsonBytes(const QByteArray& json);
    QJsonObject toJson() const; // the cache's form
    // The body as shown and copied: a groupware notice carries its module's name in brackets.
    QString displayBody() const;
    // The translation, when it was made for the current language.
    std::optional<QString> shownTranslation() const;
    Message translatedAs(const QString& translation, const QString& language) const;
    bool mentionsUser(const std::optional<QString>& userId) const;
    bool reactedWith(const QString& emoji, const std::optional<QString>& userId) const;
    bool operator==(const Message&) const = default;
};

// One page of a conversation's messages.
struct MessagePage {
    QList<Message> messages;
    bool hasMore = false;
    qint64 firstSeq = 1;

    static MessagePage fromJson(const QJsonObject& o);
    // The same as fromJson of the parsed bytes (FormatException also for bytes that are not JSON), faster:
    // a page is the largest answer the program reads.
    static MessagePage fromJsonBytes(const QByteArray& json);
    bool operator==(const MessagePage&) const = default;
};

namespace detail {
// The fast readers behind fromJsonBytes, without the general reader behind them: none where they give up.
// For tests and fuzzing.
std::optional<Message> messageFromBytesFast(const QByteArray& json);
std::optional<MessagePage> pageFromBytesFast(const QByteArray& json);

// A realtime frame's type and the bytes of its data (empty when it has none), the data passed over without
// being read; none where the fast reader gives up (the frame is then read the general way).
struct FrameParts {
    QString type;
    QByteArrayView data; // within the frame's bytes
};
std::optional<FrameParts> framePartsFast(const QByteArray& json);
} // namespace detail

} // namespace velmora
