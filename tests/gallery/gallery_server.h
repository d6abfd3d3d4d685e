#pragma once

// The sample organisation on an in-process test server for the gallery's conversation views: the people's
// names in the view's language, and the view's state signed in to the server as one of them.

#include "fake_server.h"
#include "gallery.h"

namespace velmora::gallery {

// The sample data with the people's Korean names (and job titles) when the view is in Korean.
inline fake::FakeData sampleFor(const ViewContext& ctx, bool jobTitles = false) {
    auto data = fake::FakeData::sample();
    if (ctx.language() != u"ko")
        return data;
    const std::tuple<const char*, const char*, const char*> people[] = {{"u1", "김도윤", "이사"},
                                                                        {"u2", "김민지", "엔지니어"},
                                                                        {"u3", "이보람", "영업 팀장"},
                                                                        {"u4", "최서연", "엔지니어"}};
    for (const auto& [id, name, title] : people) {
        data.userMut(QString::fromUtf8(id))->insert("display_name", QString::fromUtf8(name));
        if (jobTitles)
            data.userMut(QString::fromUtf8(id))->insert("job_title", QString::fromUtf8(title));
    }
    return data;
}

// Starts the server and signs the view's state in as `userId`, with that user's conversation list.
inline fake::FakeServer* startSignedIn(ViewContext& ctx, fake::FakeData data,
                                       const QString& userId = QStringLiteral("u2")) {
    auto* server = new fake::FakeServer(std::move(data));
    server->start();
    ctx.api().apiBase = server->baseUrl();
    ctx.api().token = server->issueToken(userId);
    ctx.state().setMe(User::fromJson(server->userJson(*server->data().user(userId), true)));
    for (const QJsonObject& conversation : server->data().conversations)
        ctx.state().conversations.append(
            ConversationSummary::fromJson(server->summaryFor(conversation, userId)));
    return server;
}

} // namespace velmora::gallery
