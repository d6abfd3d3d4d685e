// Conversation readers: a list entry, the cached list (a JSON array of entries), members and users.

#include "fuzz_support.h"

#include <QJsonArray>

using namespace velmora;
using namespace velmora::fuzz;

namespace {

void exerciseSummary(const ConversationSummary& s) {
    s.isGroup();
    Message m;
    m.seq = s.lastSeq;
    m.kind = QStringLiteral("system");
    m.body = QStringLiteral("left: x");
    m.createdAt = s.updatedAt;
    for (bool unread : {false, true}) {
        const ConversationSummary after = s.afterMessage(m, unread, true);
        check(after.unreadCount >= s.unreadCount || s.unreadCount < 0, "unread count never wraps");
        const ConversationSummary read = after.read();
        check(read.unreadCount == 0 && read.lastReadSeq == read.lastSeq, "read entry");
    }
    // Written and read again, the entry settles after one round (a notice without id and a fractional
    // member count are not kept by the cache's form).
    const ConversationSummary once = ConversationSummary::fromJson(throughBytes(s.toJson()));
    const ConversationSummary twice = ConversationSummary::fromJson(throughBytes(once.toJson()));
    check(once == twice, "summary round trip settles");
}

template <class Read> void tolerate(Read&& read) {
    try {
        read();
    } catch (const FormatException&) {
        // Refusing a malformed record is the expected outcome.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (doc.isArray()) {
        const QJsonArray list = doc.array();
        tolerate([&] {
            for (const ConversationSummary& s : json::records<ConversationSummary>(list, "conversations"))
                exerciseSummary(s);
        });
        return 0;
    }
    if (!doc.isObject())
        return 0;
    const QJsonObject o = doc.object();
    tolerate([&] { exerciseSummary(ConversationSummary::fromJson(o)); });
    tolerate([&] {
        const User u = User::fromJson(o);
        check(User::fromJson(throughBytes(u.toJson())) == u, "user round trip");
        u.titleIn(QStringLiteral("d1"));
        check(u.withPollKey(std::nullopt).pollKey == std::nullopt, "poll key removed");
    });
    tolerate([&] { Member::fromJson(o); });
    tolerate([&] { Department::fromJson(o); });
    return 0;
}
