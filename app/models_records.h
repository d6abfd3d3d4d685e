#pragma once

// Remote sessions, board posts, sign-in options, administration answers, discovery, outgoing files and
// groupware stickers (part of models.h; include that).

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// One remote-support session between two users.
struct RemoteSession {
    QString id;
    QString requesterId; // the viewing user
    QString requesterName;
    QString targetId; // the sharing user
    QString targetName;
    QString status;  // "pending", "active", or a word of a session that is over
    QString control; // "none", "requested" or "granted"
    std::optional<QDateTime> expiresAt;
    std::optional<QDateTime> acceptedAt;
    QString endReason; // "disconnected": the connection was lost
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> controlGrantedAt;
    std::optional<QDateTime> endedAt;

    static RemoteSession fromJson(const QJsonObject& o);
    bool pending() const { return status == u"pending"; }
    bool active() const { return status == u"active"; }
    bool over() const { return !pending() && !active(); }
    RemoteSession withControl(const QString& control) const;
    bool operator==(const RemoteSession&) const = default;
};

// One post of a conversation's notice board.
struct BoardPost {
    qint64 id = 0;
    QString title;
    QString body;
    QString authorName;
    QDateTime createdAt;
    QDateTime updatedAt;
    bool isNotice = false;
    bool canEdit = false;

    static BoardPost fromJson(const QJsonObject& o);
    bool operator==(const BoardPost&) const = default;
};

struct Company {
    QString id;
    QString name;

    static Company fromJson(const QJsonObject& o);
    bool operator==(const Company&) const = default;
};

// What a server offers at sign-in.
struct LoginOptions {
    QList<Company> companies;
    QStringList languages;

    static LoginOptions fromJson(const QJsonObject& o);
    bool operator==(const LoginOptions&) const = default;
};

struct IssuedPassword {
    QString loginId;
    QString temporaryPassword;

    static IssuedPassword fromJson(const QJsonObject& o);
    bool operator==(const IssuedPassword&) const = default;
};

struct CsvImportResult {
    QList<IssuedPassword> created;
    qint64 updated = 0;

    static CsvImportResult fromJson(const QJsonObject& o);
    bool operator==(const CsvImportResult&) const = default;
};

// An announced shortening of the time for which the server keeps messages; both none: nothing announced.
struct RetentionNotice {
    std::optional<qint64> pendingRetentionDays;
    std::optional<QDateTime> pendingRetentionAt;

    static RetentionNotice fromJson(const QJsonObject& o);
    bool operator==(const RetentionNotice&) const = default;
};

// The result of a successful server discovery.
struct ServerInfo {
    QString address; // authority of the entered address, without scheme or path
    QString apiBase; // without trailing slashes
    bool operator==(const ServerInfo&) const = default;
};

// A file about to be sent; made on the client.
struct OutgoingFile {
    QString name;
    std::optional<qint64> size;
    // A new stream of the content from its beginning, at each call.
    std::function<std::unique_ptr<QIODevice>()> open;
    std::optional<QByteArray> bytes; // the content, when already in memory
};

// One groupware sticker; a message refers to it as "x/" followed by its id.
struct GwSticker {
    QString id;
    QString label;
    QString version; // changes when the picture changes

    static GwSticker fromJson(const QJsonObject& o);
    QString name() const { return QStringLiteral("x/") + id; }
    bool operator==(const GwSticker&) const = default;
};

// One sticker pack of the groupware.
struct GwStickerPack {
    QString id;
    QString name;
    QList<GwSticker> stickers; // in the server's order

    static GwStickerPack fromJson(const QJsonObject& o);
    bool operator==(const GwStickerPack&) const = default;
};

} // namespace velmora
