#pragma once

// Small pieces shared by the server client's operation files.

#include "json_kit.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>

namespace velmora::api_json {

// A whole answer that must be a JSON object.
inline QJsonObject answerObject(const QJsonValue& v) {
    return json::asObject(v, "answer");
}

inline QJsonArray intArray(const QList<qint64>& values) {
    QJsonArray a;
    for (const qint64 v : values)
        a.append(v);
    return a;
}

} // namespace velmora::api_json
