#pragma once

// People and conversation lists (part of models.h; include that).

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace velmora {

struct Message;

// An extra post of a user in another department.
struct Position {
    QString departmentId;
    QString jobTitle;

    static Position fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const Position&) const = default;
};

// A person of the organisation.
struct User {
    std::optional<QString> pollKey; // key for anonymous polls; only the signed-in user's record has it
    QString id;
    QString loginId;
    QString displayName;
    QString jobTitle;
    QString email;
    std::optional<QString> departmentId;
    QString role = QStringLiteral("member");
    QString status = QStringLiteral("active");
    bool mustChangePassword = false;
    qint64 avatarVersion = 0; // 0: no picture
    bool avatarIsOwn = false;
    std::optional<QString> companyId;
    bool managed = false; // managed by the groupware
    QList<Position> positions;
    QString awayMessage; // empty: not away

    static User fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    User withPollKey(std::optional<QString> key) const;
    bool isAdmin() const { return role == u"admin"; }
    bool isDisabled() const { return status == u"disabled"; }
    // The job title to show inside a department: a concurrent post there wins over the main title.
    QString titleIn(const QString& departmentId) const;
    bool operator==(const User&) const = default;
};

// A node of the organisation's department tree.
struct Department {
    QString id;
    std::optional<QString> parentId; // none for a top department
    QString name;
    std::optional<QString> companyId;

    static Department fromJson(const QJsonObject& o);
    bool operator==(const Department&) const = default;
};

// One entry of the user's conversation list.
struct ConversationSummary {
    QString id;
    QString kind; // "direct" or "group"
    QString title;
    qint64 lastSeq = 0;
    qint64 firstSeq = 1;
    qint64 lastReadSeq = 0;
    qint64 unreadCount = 0;
    qint64 mentionCount = 0;
    qint64 memberCount = 0;
    QString preview;
    QDateTime updatedAt;
    qint64 avatarVersion = 0;
    bool pinned = false;
    bool inputLocked = false;
    QString notificationSound = QStringLiteral("default");
    QString wallpaper;
    bool muted = false;
    std::optional<QString> peerId;
    qint64 peerAvatarVersion = 0;
    std::optional<qint64> noticeId;
    QString noticeTitle;
    QString noticePreview;
    bool canSetNotice = false;
    bool shareHistory = true;

    static ConversationSummary fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool isGroup() const { return kind == u"group"; }
    // The entry after a new message of this conversation; the caller decides unread and mentioned.
    ConversationSummary afterMessage(const Message& message, bool unread, bool mentioned) const;
    // The entry once everything is read.
    ConversationSummary read() const;
    // The entry with the preview of its last message changed (a recall, an edit of a poll or a game).
    ConversationSummary withPreviewOf(const Message& message) const;
    bool operator==(const ConversationSummary&) const = default;

private:
    struct Changes {
        std::optional<qint64> lastSeq{};
        std::optional<qint64> lastReadSeq{};
        std::optional<qint64> unreadCount{};
        std::optional<qint64> mentionCount{};
        std::optional<QString> preview{};
        std::optional<QDateTime> updatedAt{};
    };
    ConversationSummary with(const Changes& changes) const;
};

// One member of a conversation.
struct Member {
    QString userId;
    QString displayName;
    QString jobTitle;
    qint64 avatarVersion = 0;
    QString awayMessage;
    bool isOwner = false;
    qint64 lastReadSeq = 0;

    static Member fromJson(const QJsonObject& o);
    bool operator==(const Member&) const = default;
};

} // namespace velmora
