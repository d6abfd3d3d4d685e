// Pieces of the oversized records that the hostile-record tests and their benchmark build.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>

namespace velmora::test {

// A JSON array of n elements, element(i) the i-th.
inline QJsonArray repeated(qsizetype n, const std::function<QJsonValue(qsizetype)>& element) {
    QJsonArray a;
    for (qsizetype i = 0; i < n; ++i)
        a.append(element(i));
    return a;
}

// The i-th of many people as a record names one: "p<i>", shown as "P<i>".
inline QJsonObject personRecord(qsizetype i) {
    return QJsonObject{{"user_id", QStringLiteral("p%1").arg(i)},
                       {"display_name", QStringLiteral("P%1").arg(i)}};
}

} // namespace velmora::test
