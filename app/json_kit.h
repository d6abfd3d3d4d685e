#pragma once

// Typed reading of JSON objects that come from the server, the secure store or the cache.
//
// Rules shared by every reader: a required key must be present with a value of the stated type; a key
// with a default takes the default when it is absent or null, and a present value of another type fails.
// Integers take the integer part of any JSON number, clamped to the 64-bit range. Lists are read whole or
// not at all. Every failure is a FormatException naming the key path.

#include "app_error.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <type_traits>

namespace velmora {

// A value read from outside does not have the expected shape.
class FormatException : public AppException {
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("FormatException"); }
};

namespace json {

// A key given as a string literal; no allocation at the call site.
struct Key {
    QLatin1StringView name;
    template <qsizetype N>
    constexpr Key(const char (&literal)[N])
        : name(literal, N - 1) {}
    constexpr Key(QLatin1StringView n)
        : name(n) {}
};

// Absent and null are the same thing for every default.
inline bool isMissing(const QJsonValue& v) {
    return v.isUndefined() || v.isNull();
}

[[noreturn]] void fail(const QString& message);
[[noreturn]] void failMissing(Key key);
[[noreturn]] void failType(Key key, const char* expected);

// The integer part of a number, clamped to the 64-bit range; NaN fails. Never undefined behaviour.
qint64 truncateToInt(double value);

// A JSON value as the stated type, or FormatException naming the key.
QString asString(const QJsonValue& v, Key key);
qint64 asInt(const QJsonValue& v, Key key);
bool asBool(const QJsonValue& v, Key key);
QJsonObject asObject(const QJsonValue& v, Key key);
QJsonArray asArray(const QJsonValue& v, Key key);
QDateTime asTime(const QJsonValue& v, Key key);

// Required keys.
QString string(const QJsonObject& o, Key key);
qint64 integer(const QJsonObject& o, Key key);
bool boolean(const QJsonObject& o, Key key);
QJsonObject object(const QJsonObject& o, Key key);
QJsonArray array(const QJsonObject& o, Key key);
QDateTime time(const QJsonObject& o, Key key);

// Keys with a default.
QString stringOr(const QJsonObject& o, Key key, const QString& fallback = {});
qint64 intOr(const QJsonObject& o, Key key, qint64 fallback);
bool boolOr(const QJsonObject& o, Key key, bool fallback);
QJsonArray arrayOr(const QJsonObject& o, Key key); // empty when absent or null

// Keys whose default is none.
std::optional<QString> optString(const QJsonObject& o, Key key);
std::optional<qint64> optInt(const QJsonObject& o, Key key);
std::optional<QJsonObject> optObject(const QJsonObject& o, Key key);
std::optional<QDateTime> optTime(const QJsonObject& o, Key key);

// Reads the keys of one object, each at most once. Once every key of the object has been taken, the rest are
// known to be absent without a lookup: records read their common keys first and skip the rare ones cheaply.
class Reader {
public:
    explicit Reader(const QJsonObject& o)
        : object_(o)
        , left_(o.size()) {}

    // The value under the key (undefined when absent). Taking a key twice breaks the count: never do it.
    QJsonValue take(Key key) {
        if (left_ == 0)
            return QJsonValue(QJsonValue::Undefined);
        QJsonValue v = object_.value(key.name);
        if (!v.isUndefined())
            --left_;
        return v;
    }

    QString string(Key key) { return asString(take(key), key); }
    qint64 integer(Key key) { return asInt(take(key), key); }
    bool boolean(Key key) { return asBool(take(key), key); }
    QJsonObject object(Key key) { return asObject(take(key), key); }
    QJsonArray array(Key key) { return asArray(take(key), key); }
    QDateTime time(Key key) { return asTime(take(key), key); }
    QString stringOr(Key key, const QString& fallback = {});
    qint64 intOr(Key key, qint64 fallback);
    bool boolOr(Key key, bool fallback);
    QJsonArray arrayOr(Key key);
    std::optional<QString> optString(Key key);
    std::optional<qint64> optInt(Key key);
    std::optional<QJsonObject> optObject(Key key);
    std::optional<QDateTime> optTime(Key key);

private:
    const QJsonObject& object_;
    qsizetype left_;
};

// Runs a nested reader; a failure inside names the key it was read under.
[[noreturn]] void rethrowInside(const FormatException& inner, const QString& where);

// Each element of a list read by `read(const QJsonValue&, Key)`; one bad element fails the whole list.
template <class Read> auto readEach(const QJsonArray& a, Key key, Read&& read) {
    using T = std::decay_t<std::invoke_result_t<Read&, const QJsonValue&, Key>>;
    QList<T> out;
    out.reserve(a.size());
    qsizetype i = 0;
    try {
        for (; i < a.size(); ++i)
            out.append(read(a.at(i), key));
    } catch (const FormatException& e) {
        rethrowInside(e, QString(key.name) + u'[' + QString::number(i) + u']');
    }
    return out;
}

// A list of records, each element an object read by T::fromJson.
template <class T> QList<T> records(const QJsonArray& a, Key key) {
    return readEach(a, key, [](const QJsonValue& v, Key k) {
        const QJsonObject o = asObject(v, k);
        return T::fromJson(o);
    });
}
template <class T> QList<T> recordsOr(const QJsonObject& o, Key key) { // empty when absent or null
    return records<T>(arrayOr(o, key), key);
}
template <class T> QList<T> recordsOr(Reader& r, Key key) {
    return records<T>(r.arrayOr(key), key);
}
template <class T> QList<T> requiredRecords(const QJsonObject& o, Key key) {
    return records<T>(array(o, key), key);
}
template <class T> QList<T> requiredRecords(Reader& r, Key key) {
    return records<T>(r.array(key), key);
}

// A nested record read by T::fromJson, or none when absent or null.
template <class T> std::optional<T> recordIn(const std::optional<QJsonObject>& inner, Key key) {
    if (!inner)
        return std::nullopt;
    try {
        return T::fromJson(*inner);
    } catch (const FormatException& e) {
        rethrowInside(e, QString(key.name));
    }
}
template <class T> std::optional<T> optRecord(const QJsonObject& o, Key key) {
    return recordIn<T>(optObject(o, key), key);
}
template <class T> std::optional<T> optRecord(Reader& r, Key key) {
    return recordIn<T>(r.optObject(key), key);
}

QStringList stringList(const QJsonArray& a, Key key);
QStringList stringListOr(const QJsonObject& o, Key key); // empty when absent or null
QStringList stringListOr(Reader& r, Key key);
QList<qint64> intListOr(const QJsonObject& o, Key key); // empty when absent or null
QList<qint64> intListOr(Reader& r, Key key);

// ISO-8601 times. Accepted: date, date with time (minutes, seconds and fraction optional, "T" or a blank
// between), an optional "Z" or offset. Without a zone the time is local. The result shows local time: its
// date() and time() are the local wall clock (held with the local UTC offset of that instant; compare
// times as instants, never by timeSpec()). Fractions below a millisecond are dropped.
std::optional<QDateTime> tryParseTime(QStringView text);
QDateTime parseTime(QStringView text); // FormatException when unreadable
// UTC with milliseconds, ending in "Z": the form this program writes for its own storage.
QString formatTime(const QDateTime& time);
// The same instant with its date() and time() on the local wall clock, as toLocalTime() gives them, but
// without reading the system's zone file again on every call (Qt does, per conversion): the zone is the
// process's as last set (TZ, then tzset()). A time held in local time or invalid is given back as it is.
QDateTime localTime(const QDateTime& time);

// Whole documents.
QJsonObject parseObject(const QByteArray& bytes);
QJsonArray parseArray(const QByteArray& bytes);
QByteArray compact(const QJsonObject& o);
QByteArray compact(const QJsonArray& a);

// JSON writing helpers: none becomes null.
inline QJsonValue orNull(const std::optional<QString>& v) {
    return v ? QJsonValue(*v) : QJsonValue();
}
inline QJsonValue orNull(const std::optional<qint64>& v) {
    return v ? QJsonValue(*v) : QJsonValue();
}

} // namespace json
} // namespace velmora
