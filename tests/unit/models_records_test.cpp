/*
 * Checks how JSON replies become typed records: remote sessions, board posts, login options, CSV
 * import results, retention notices and sticker packs. Each test parses literal text through
 * recordJson and hands the object to the type's fromJson, then compares fields or expects a
 * FormatException. Together the cases draw the line between keys that may be absent, which give
 * empty values, and keys whose absence rejects the record. The session tests share one complete
 * sample, so a change to it reaches several tests.
 */
#include "json_kit.h"
#include "models.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace velmora;

namespace {

// The parse check is non-fatal: malformed text is reported along with its content, but an empty
// object is still returned, so the caller's own checks run and may fail as well.
QJsonObject recordJson(const char* text) {
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(text, &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return o;
}

// A session with all the times set. The control time carries a +09:00 offset and the end time has
// milliseconds, and the tests below depend on both details.
const char* kSession = R"({"id":"r1","requester":{"id":"u1","name":"Kim"},"target":{"id":"u2","name":"Lee"},
    "status":"active","control":"granted","expires_at":"2026-03-13T05:00:00Z","accepted_at":"2026-03-13T05:00:01Z",
    "created_at":"2026-03-13T04:59:00Z","control_granted_at":"2026-03-13T05:01:00+09:00",
    "ended_at":"2026-03-13T05:09:00.250Z"})";

} // namespace

TEST(ModelsRecords, RemoteSessionStatusWords) {
    struct Case {
        const char* status;
        bool pending, active, over;
    };
    // Exactly one flag is true in each row. Anything other than the exact words "pending" and
    // "active" counts as over, so an unknown word or a different case such as "Active" ends the
    // session instead of keeping it open.
    const Case cases[] = {
        {"pending", true, false, false},  {"active", false, true, false},    {"rejected", false, false, true},
        {"expired", false, false, true},  {"cancelled", false, false, true}, {"ended", false, false, true},
        {"whatever", false, false, true}, {"Active", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        RemoteSession s = RemoteSession::fromJson(recordJson(kSession));
        // The status is replaced after parsing, so these rows exercise the three predicates and
        // not how fromJson treats an odd status.
        s.status = QString::fromLatin1(c.status);
        EXPECT_EQ(s.pending(), c.pending);
        EXPECT_EQ(s.active(), c.active);
        EXPECT_EQ(s.over(), c.over);
    }
}

TEST(ModelsRecords, RemoteSessionReadsNamesAndTimes) {
    const RemoteSession s = RemoteSession::fromJson(recordJson(kSession));
    EXPECT_EQ(s.requesterId, "u1");
    EXPECT_EQ(s.requesterName, "Kim");
    EXPECT_EQ(s.targetId, "u2");
    EXPECT_EQ(s.targetName, "Lee");
    EXPECT_EQ(s.endReason, "");
    // Instants are compared, not clock readings: 05:01 at +09:00 is 20:01 UTC on the previous day.
    // The value is dereferenced without a check, so kSession must keep this key.
    EXPECT_EQ(s.controlGrantedAt->toMSecsSinceEpoch(),
              QDateTime::fromString("2026-03-12T20:01:00Z", Qt::ISODate).toMSecsSinceEpoch());
    // The fraction .250 must survive parsing; a reader that stops at whole seconds would give 0
    // here.
    EXPECT_EQ(s.endedAt->toMSecsSinceEpoch() % 1000, 250);
    // This record lacks the requester and the times too, so the case shows that it is refused, not
    // which key caused it.
    EXPECT_THROW(
        RemoteSession::fromJson(recordJson(R"({"id":"r1","target":{"id":"u2","name":"Lee"},"status":"active",
                                                 "control":"none"})")),
        FormatException);
}

TEST(ModelsRecords, ControlChangeKeepsEverythingElse) {
    const RemoteSession s = RemoteSession::fromJson(recordJson(kSession));
    const RemoteSession none = s.withControl("none");
    EXPECT_EQ(none.control, "none");
    // Changing one field of a copy and comparing whole records catches a withControl that loses or
    // alters another compared field, without listing them here.
    RemoteSession expected = s;
    expected.control = QStringLiteral("none");
    EXPECT_EQ(none, expected);
    EXPECT_EQ(s.control, "granted"); // the original is untouched
}

TEST(ModelsRecords, BoardPostDefaultsAndRequiredTimes) {
    const BoardPost p = BoardPost::fromJson(recordJson(
        R"({"id":5.7,"title":"Rules","created_at":"2026-03-13T05:00:00Z","updated_at":"2026-03-13T06:00:00Z"})"));
    // A fractional id is cut, not rounded: 5.7 becomes 5, where rounding would give 6.
    EXPECT_EQ(p.id, 5);
    EXPECT_EQ(p.body, "");
    EXPECT_EQ(p.authorName, "");
    EXPECT_FALSE(p.isNotice);
    EXPECT_FALSE(p.canEdit);
    EXPECT_EQ(p.createdAt.secsTo(p.updatedAt), 3600);
    // Unlike body or author name, updated_at has no default, so a post without it is refused.
    EXPECT_THROW(
        BoardPost::fromJson(recordJson(R"({"id":5,"title":"Rules","created_at":"2026-03-13T05:00:00Z"})")),
        FormatException);
}

TEST(ModelsRecords, LoginOptionsCsvResultsAndRetention) {
    const LoginOptions options =
        LoginOptions::fromJson(recordJson(R"({"companies":[{"id":"c1","name":"Acme"}]})"));
    EXPECT_EQ(options.companies, QList<Company>({{"c1", "Acme"}}));
    // A missing languages key gives an empty list, whereas a missing companies key throws below,
    // even when languages are present.
    EXPECT_TRUE(options.languages.isEmpty());
    EXPECT_EQ(LoginOptions::fromJson(recordJson(R"({"companies":[],"languages":["vi","en"]})")).languages,
              QStringList({"vi", "en"}));
    EXPECT_THROW(LoginOptions::fromJson(recordJson(R"({"languages":["en"]})")), FormatException);
    // One null entry rejects the whole reply; it is neither skipped nor turned into an empty
    // string.
    EXPECT_THROW(LoginOptions::fromJson(recordJson(R"({"companies":[],"languages":["en",null]})")),
                 FormatException);

    const CsvImportResult csv = CsvImportResult::fromJson(recordJson(R"({"created":[],"updated":3})"));
    EXPECT_TRUE(csv.created.isEmpty());
    EXPECT_EQ(csv.updated, 3);
    EXPECT_EQ(CsvImportResult::fromJson(
                  recordJson(R"({"created":[{"login_id":"kim","temporary_password":"Xy7!"}],"updated":0})"))
                  .created,
              QList<IssuedPassword>({{"kim", "Xy7!"}}));

    // The current retention period alone does not announce a change, so both pending values stay
    // unset.
    const RetentionNotice nothing = RetentionNotice::fromJson(recordJson(R"({"retention_days":90})"));
    EXPECT_FALSE(nothing.pendingRetentionDays);
    EXPECT_FALSE(nothing.pendingRetentionAt);
    const RetentionNotice shorter = RetentionNotice::fromJson(
        recordJson(R"({"pending_retention_days":30,"pending_retention_at":"2026-04-01T00:00:00Z"})"));
    EXPECT_EQ(shorter.pendingRetentionDays, 30);
    // Both sides must show the same wall clock: at UTC+9, midnight UTC has to read 09:00 already,
    // before any conversion by the caller.
    EXPECT_EQ((*shorter.pendingRetentionAt).time(),
              (*shorter.pendingRetentionAt).toLocalTime().time()); // shown in local time
}

TEST(ModelsRecords, GroupwareStickersKeepTheServerOrderAndNameTheirReference) {
    // s2 comes before s1 so that sorting by id would be noticed. Each sticker also omits a
    // different optional key, and the unknown "extra" key must be ignored.
    const GwStickerPack pack = GwStickerPack::fromJson(recordJson(
        R"({"id":"p1","stickers":[{"id":"s2","version":"3"},{"id":"s1","label":"Hi"}],"extra":1})"));
    EXPECT_EQ(pack.name, "");
    ASSERT_EQ(pack.stickers.size(), 2);
    EXPECT_EQ(pack.stickers[0], (GwSticker{"s2", "", "3"}));
    EXPECT_EQ(pack.stickers[1], (GwSticker{"s1", "Hi", ""}));
    // The reference is built from the sticker's own id behind "x/"; the pack id p1 plays no part
    // in it.
    EXPECT_EQ(pack.stickers[0].name(), "x/s2");
    // One sticker without an id rejects the whole pack, including the valid sticker before it.
    EXPECT_THROW(
        GwStickerPack::fromJson(recordJson(R"({"id":"p1","stickers":[{"id":"s2"},{"label":"no id"}]})")),
        FormatException);
}
