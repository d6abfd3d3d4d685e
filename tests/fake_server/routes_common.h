#pragma once

// Small helpers shared by the route files of the fake server.

#include "fake_server.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <optional>

namespace velmora::fake::routes {

// The request's JSON object body, or none when the body is not one.
inline std::optional<QJsonObject> bodyObject(const HttpRequest& request) {
    const QJsonValue v = request.json();
    if (!v.isObject())
        return std::nullopt;
    return v.toObject();
}

inline HttpResponse ok(const QJsonValue& value) {
    return HttpResponse::json(200, value);
}
inline HttpResponse noContent() {
    return HttpResponse::empty(204);
}
inline HttpResponse badRequest(const QString& code = QStringLiteral("bad_request")) {
    return HttpResponse::error(400, code);
}
inline HttpResponse notFound() {
    return HttpResponse::error(404, QStringLiteral("not_found"));
}
inline HttpResponse forbidden() {
    return HttpResponse::error(403, QStringLiteral("forbidden"));
}

// Whether a value is a JSON integer (a number without a fraction).
inline bool isInteger(const QJsonValue& v) {
    return v.isDouble() && v.toDouble() == double(v.toInteger());
}

// A list of texts, or none when the value is not one.
inline std::optional<QStringList> textList(const QJsonValue& v) {
    if (!v.isArray())
        return std::nullopt;
    QStringList out;
    for (const auto& e : v.toArray()) {
        if (!e.isString())
            return std::nullopt;
        out.append(e.toString());
    }
    return out;
}

// A decimal path segment or query value as a number; none when it is not one.
inline std::optional<qint64> number(const QString& text) {
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// PNG, JPEG, GIF or WebP, by their first bytes.
inline bool isPicture(const QByteArray& bytes) {
    return bytes.startsWith("\x89PNG") || bytes.startsWith("\xFF\xD8\xFF") || bytes.startsWith("GIF8") ||
           (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP");
}

inline constexpr qsizetype kMaxPicture = 5 * 1024 * 1024;

} // namespace velmora::fake::routes
