/*
 * Converts server answers about remote sessions, board posts, sign-in, administration and stickers
 * into plain records. Each conversion stands alone and shares no state; lists of companies, issued
 * passwords and stickers are built through the element type's own conversion. Fields read with a
 * fallback or as optional may be missing from the answer, while the others are required and fail
 * the whole record.
 */
#include "json_kit.h"
#include "models.h"

namespace velmora {

RemoteSession RemoteSession::fromJson(const QJsonObject& o) {
    RemoteSession s;
    s.id = json::string(o, "id");
    const QJsonObject requester = json::object(o, "requester");
    const QJsonObject target = json::object(o, "target");
    // Both people use the same keys, id and name, so an error from either is passed on with the
    // name of its object; otherwise it would not show which one was malformed.
    try {
        s.requesterId = json::string(requester, "id");
        s.requesterName = json::string(requester, "name");
    } catch (const FormatException& e) {
        json::rethrowInside(e, QStringLiteral("requester"));
    }
    try {
        s.targetId = json::string(target, "id");
        s.targetName = json::string(target, "name");
    } catch (const FormatException& e) {
        json::rethrowInside(e, QStringLiteral("target"));
    }
    s.status = json::string(o, "status");
    s.control = json::string(o, "control");
    s.expiresAt = json::optTime(o, "expires_at");
    s.acceptedAt = json::optTime(o, "accepted_at");
    s.endReason = json::stringOr(o, "end_reason");
    s.createdAt = json::optTime(o, "created_at");
    s.controlGrantedAt = json::optTime(o, "control_granted_at");
    s.endedAt = json::optTime(o, "ended_at");
    return s;
}

RemoteSession RemoteSession::withControl(const QString& newControl) const {
    // Only the control word changes; the status and the times, including the one of granting
    // control, are carried over.
    RemoteSession copy = *this;
    copy.control = newControl;
    return copy;
}

BoardPost BoardPost::fromJson(const QJsonObject& o) {
    BoardPost p;
    p.id = json::integer(o, "id");
    p.title = json::string(o, "title");
    p.body = json::stringOr(o, "body");
    p.authorName = json::stringOr(o, "author_name");
    p.createdAt = json::time(o, "created_at");
    p.updatedAt = json::time(o, "updated_at");
    p.isNotice = json::boolOr(o, "is_notice", false);
    p.canEdit = json::boolOr(o, "can_edit", false);
    return p;
}

Company Company::fromJson(const QJsonObject& o) {
    // The values are matched to the fields by position, so reordering the struct's members would
    // silently swap two texts.
    return Company{json::string(o, "id"), json::string(o, "name")};
}

LoginOptions LoginOptions::fromJson(const QJsonObject& o) {
    LoginOptions l;
    l.companies = json::requiredRecords<Company>(o, "companies");
    l.languages = json::stringListOr(o, "languages");
    return l;
}

IssuedPassword IssuedPassword::fromJson(const QJsonObject& o) {
    return IssuedPassword{json::string(o, "login_id"), json::string(o, "temporary_password")};
}

CsvImportResult CsvImportResult::fromJson(const QJsonObject& o) {
    CsvImportResult r;
    r.created = json::requiredRecords<IssuedPassword>(o, "created");
    r.updated = json::integer(o, "updated");
    return r;
}

RetentionNotice RetentionNotice::fromJson(const QJsonObject& o) {
    // Both values are optional, so an answer without them reads as nothing announced.
    return RetentionNotice{json::optInt(o, "pending_retention_days"),
                           json::optTime(o, "pending_retention_at")};
}

GwSticker GwSticker::fromJson(const QJsonObject& o) {
    return GwSticker{json::string(o, "id"), json::stringOr(o, "label"), json::stringOr(o, "version")};
}

GwStickerPack GwStickerPack::fromJson(const QJsonObject& o) {
    GwStickerPack p;
    p.id = json::string(o, "id");
    p.name = json::stringOr(o, "name");
    p.stickers = json::recordsOr<GwSticker>(o, "stickers");
    return p;
}

} // namespace velmora
