/*
 * Reads typed values out of JSON, turns ISO-8601 texts into times and back, and parses and writes
 * whole documents. Lookups by key, from an object or a Reader, fetch a QJsonValue and hand it to
 * the matching as... function, which checks the type and throws FormatException naming the key.
 * The ...Or and opt... forms step in for missing values alone; a value of the wrong type still
 * throws. Times are parsed by a small cursor and converted with integer calendar arithmetic, then
 * given the local offset.
 */
#include "json_kit.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace velmora::json {

namespace {

constexpr double kTwoPow53 = 9007199254740992.0;
// Exact as a double, while the highest qint64, one less, is not and would round up to this. Range
// checks therefore compare against 2^63 with >=.
constexpr double kTwoPow63 = 9223372036854775808.0;

QString keyText(Key key) {
    return QString(key.name);
}

} // namespace

// The checks here end in this throw, so the code after a failed check relies on fail never
// returning.
void fail(const QString& message) {
    throw FormatException(message);
}

void failMissing(Key key) {
    fail(QStringLiteral("missing ") + keyText(key));
}

// For a key named "age" and "a number" the message reads "age: not a number".
void failType(Key key, const char* expected) {
    fail(keyText(key) + QStringLiteral(": not ") + QLatin1StringView(expected));
}

// Puts the outer place in front of the inner message, as in "items[3] > missing id". Repeated at
// each level, it builds a path from the outside in.
void rethrowInside(const FormatException& inner, const QString& where) {
    throw FormatException(where + QStringLiteral(" > ") + inner.message());
}

qint64 truncateToInt(double value) {
    // NaN compares false with both bounds below and would reach the cast, where the result is
    // undefined.
    if (std::isnan(value))
        fail(QStringLiteral("not a number"));
    // Casting a double outside the 64-bit range is undefined behaviour: clamp first.
    if (value >= kTwoPow63)
        return std::numeric_limits<qint64>::max();
    // -2^63 is itself the lowest qint64, so the minimum is exact for it and a clamp for anything
    // below.
    if (value <= -kTwoPow63)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(value); // truncates toward zero
}

// The type is checked first; a value that fails is then sorted into missing or wrong type, so the
// message says which. The other as... functions follow the same pattern.
QString asString(const QJsonValue& v, Key key) {
    if (!v.isString()) {
        if (isMissing(v))
            failMissing(key);
        failType(key, "a text");
    }
    return v.toString();
}

qint64 asInt(const QJsonValue& v, Key key) {
    if (!v.isDouble()) {
        if (isMissing(v))
            failMissing(key);
        failType(key, "a number");
    }
    const double d = v.toDouble();
    // NaN would fail the next comparison too and come out as the lowest 64-bit number.
    if (std::isnan(d))
        failType(key, "a number");
    // 12.9 becomes 12 and -3.7 becomes -3 here. The bound is exclusive because 9007199254740993
    // reads as exactly 2^53 when taken as a double, and must go on to toInteger to keep its last
    // digit.
    if (std::fabs(d) < kTwoPow53)
        return static_cast<qint64>(d); // exact for every integer held, truncates fractions
    // Beyond 2^53 every double is whole: an integer keeps its exact digits (the double may have rounded it
    // up to 2^63), and what does not fit the 64-bit range clamps.
    return v.toInteger(d > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min());
}

bool asBool(const QJsonValue& v, Key key) {
    if (!v.isBool()) {
        if (isMissing(v))
            failMissing(key);
        failType(key, "a bool");
    }
    return v.toBool();
}

QJsonObject asObject(const QJsonValue& v, Key key) {
    if (!v.isObject()) {
        if (isMissing(v))
            failMissing(key);
        failType(key, "an object");
    }
    return v.toObject();
}

QJsonArray asArray(const QJsonValue& v, Key key) {
    if (!v.isArray()) {
        if (isMissing(v))
            failMissing(key);
        failType(key, "a list");
    }
    return v.toArray();
}

// Two failures are possible: a value that is no text, reported by asString, and a text that does
// not parse, reported here with the key.
QDateTime asTime(const QJsonValue& v, Key key) {
    const QString text = asString(v, key);
    std::optional<QDateTime> t = tryParseTime(text);
    if (!t)
        fail(keyText(key) + QStringLiteral(": not an ISO-8601 time"));
    return *t;
}

// An absent key yields an undefined value, which has none of the expected types, so this and the
// five lookups below throw for it.
QString string(const QJsonObject& o, Key key) {
    return asString(o.value(key.name), key);
}
qint64 integer(const QJsonObject& o, Key key) {
    return asInt(o.value(key.name), key);
}
bool boolean(const QJsonObject& o, Key key) {
    return asBool(o.value(key.name), key);
}
QJsonObject object(const QJsonObject& o, Key key) {
    return asObject(o.value(key.name), key);
}
QJsonArray array(const QJsonObject& o, Key key) {
    return asArray(o.value(key.name), key);
}
QDateTime time(const QJsonObject& o, Key key) {
    return asTime(o.value(key.name), key);
}

// The fallback does not hide bad data: a number under a text key throws instead of giving the
// fallback.
QString stringOr(const QJsonObject& o, Key key, const QString& fallback) {
    const QJsonValue v = o.value(key.name);
    return isMissing(v) ? fallback : asString(v, key);
}

qint64 intOr(const QJsonObject& o, Key key, qint64 fallback) {
    const QJsonValue v = o.value(key.name);
    return isMissing(v) ? fallback : asInt(v, key);
}

bool boolOr(const QJsonObject& o, Key key, bool fallback) {
    const QJsonValue v = o.value(key.name);
    return isMissing(v) ? fallback : asBool(v, key);
}

QJsonArray arrayOr(const QJsonObject& o, Key key) {
    const QJsonValue v = o.value(key.name);
    return isMissing(v) ? QJsonArray() : asArray(v, key);
}

// None means missing. An empty text is a present value and comes back as such.
std::optional<QString> optString(const QJsonObject& o, Key key) {
    const QJsonValue v = o.value(key.name);
    if (isMissing(v))
        return std::nullopt;
    return asString(v, key);
}

std::optional<qint64> optInt(const QJsonObject& o, Key key) {
    const QJsonValue v = o.value(key.name);
    if (isMissing(v))
        return std::nullopt;
    return asInt(v, key);
}

std::optional<QJsonObject> optObject(const QJsonObject& o, Key key) {
    const QJsonValue v = o.value(key.name);
    if (isMissing(v))
        return std::nullopt;
    return asObject(v, key);
}

// A text that is present but malformed throws through asTime; it does not become none.
std::optional<QDateTime> optTime(const QJsonObject& o, Key key) {
    const QJsonValue v = o.value(key.name);
    if (isMissing(v))
        return std::nullopt;
    return asTime(v, key);
}

// Follows the same rules as the function on a QJsonObject, as do the Reader methods below, but
// gets its value through take.
QString Reader::stringOr(Key key, const QString& fallback) {
    const QJsonValue v = take(key);
    return isMissing(v) ? fallback : asString(v, key);
}

qint64 Reader::intOr(Key key, qint64 fallback) {
    const QJsonValue v = take(key);
    return isMissing(v) ? fallback : asInt(v, key);
}

bool Reader::boolOr(Key key, bool fallback) {
    const QJsonValue v = take(key);
    return isMissing(v) ? fallback : asBool(v, key);
}

QJsonArray Reader::arrayOr(Key key) {
    const QJsonValue v = take(key);
    return isMissing(v) ? QJsonArray() : asArray(v, key);
}

std::optional<QString> Reader::optString(Key key) {
    const QJsonValue v = take(key);
    if (isMissing(v))
        return std::nullopt;
    return asString(v, key);
}

std::optional<qint64> Reader::optInt(Key key) {
    const QJsonValue v = take(key);
    if (isMissing(v))
        return std::nullopt;
    return asInt(v, key);
}

std::optional<QJsonObject> Reader::optObject(Key key) {
    const QJsonValue v = take(key);
    if (isMissing(v))
        return std::nullopt;
    return asObject(v, key);
}

std::optional<QDateTime> Reader::optTime(Key key) {
    const QJsonValue v = take(key);
    if (isMissing(v))
        return std::nullopt;
    return asTime(v, key);
}

// Fails on the first element that is not a text, null included, and names its index counted from
// 0, as in "tags[2]: not a text". No partial list is returned.
QStringList stringList(const QJsonArray& a, Key key) {
    QStringList out;
    out.reserve(a.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        const QJsonValue v = a.at(i);
        if (!v.isString())
            fail(keyText(key) + u'[' + QString::number(i) + QStringLiteral("]: not a text"));
        out.append(v.toString());
    }
    return out;
}

// A missing key gives an empty list, because arrayOr supplies an empty array.
QStringList stringListOr(const QJsonObject& o, Key key) {
    return stringList(arrayOr(o, key), key);
}
QStringList stringListOr(Reader& r, Key key) {
    return stringList(r.arrayOr(key), key);
}

namespace {

// Elements go through asInt, so fractions are truncated and numbers beyond 64 bits clamp, as for
// single values.
QList<qint64> intList(const QJsonArray& a, Key key) {
    return readEach(a, key, [](const QJsonValue& v, Key k) { return asInt(v, k); });
}

} // namespace

QList<qint64> intListOr(const QJsonObject& o, Key key) {
    return intList(arrayOr(o, key), key);
}
QList<qint64> intListOr(Reader& r, Key key) {
    return intList(r.arrayOr(key), key);
}

// --- ISO-8601 -------------------------------------------------------------------------------------

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
constexpr qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
    // Counts years from March, so that the leap day is the last day of its year. January and
    // February belong to the year before.
    y -= m <= 2;
    // Division truncates toward zero; the -399 makes it round down for negative years, which keeps
    // yoe within 0..399.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year, from 0: the month term gives 0 for March, 31 for April and 61
    // for May.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and the last term moves day 0 to 1970-01-01. That date gives y
    // 1969, era 4, yoe 369, doy 306 and doe 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<qint64>(doe) - 719468;
}

struct Civil {
    qint64 y;
    unsigned m, d;
};

// The inverse of daysFromCivil: day 0 gives doe 135080, yoe 369, doy 306 and mp 10, which is 1
// January 1970 once the year is moved back to its January start.
constexpr Civil civilFromDays(qint64 z) {
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365; otherwise the last days of a cycle would
    // spill into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 y = static_cast<qint64>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

// 2000 is a leap year and 1900 is not.
bool isLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must already be within 1..12, as it indexes the table unchecked.
int daysInMonth(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Walks over a text one character at a time for tryParseTime. It holds a view, so the text must
// outlive it.
class Cursor {
public:
    explicit Cursor(QStringView t)
        : text_(t) {}
    bool atEnd() const { return pos_ >= text_.size(); }
    // The end reads as a null character, which is no digit or separator, so callers can test for
    // either without checking the length first.
    char16_t peek() const { return atEnd() ? u'\0' : text_[pos_].unicode(); }
    bool take(char16_t c) {
        if (peek() != c)
            return false;
        ++pos_;
        return true;
    }
    bool isDigit() const { return peek() >= u'0' && peek() <= u'9'; }
    // Exactly n digits, or false.
    bool digits(int n, int& out) {
        // On failure the position goes back to the start and out stays untouched, so the parser
        // can try an optional field and carry on from the same place.
        const qsizetype start = pos_;
        int v = 0;
        for (int i = 0; i < n; ++i) {
            if (!isDigit()) {
                pos_ = start;
                return false;
            }
            v = v * 10 + (peek() - u'0');
            ++pos_;
        }
        out = v;
        return true;
    }

private:
    QStringView text_;
    qsizetype pos_ = 0;
};

// The instant with the local UTC offset in force at that instant: its date and time of day are local, and
// no time-zone lookup happens per value (Qt's own local-time conversion re-reads the zone file each time,
// which dominated reading a page of messages).
QDateTime localTimeAt(qint64 epochMs) {
#ifdef Q_OS_UNIX
    // Rounds down before 1970: -1 ms belongs to second -1, while plain division would give 0.
    const qint64 seconds = epochMs >= 0 ? epochMs / 1000 : (epochMs - 999) / 1000;
    const time_t t = static_cast<time_t>(seconds);
    struct tm parts {};
    // tm_gmtoff is in seconds east of UTC, the unit Qt expects here. If the lookup fails, Qt's own
    // conversion below takes over.
    if (localtime_r(&t, &parts))
        return QDateTime::fromMSecsSinceEpoch(epochMs, Qt::OffsetFromUTC, static_cast<int>(parts.tm_gmtoff));
#endif
    return QDateTime::fromMSecsSinceEpoch(epochMs, Qt::LocalTime);
}

} // namespace

// Reads a date with an optional time and zone, and returns none for anything else, including
// leftover characters. The result with a zone carries a fixed offset; the one without is in Qt's
// local time.
std::optional<QDateTime> tryParseTime(QStringView text) {
    Cursor c(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    if (!c.digits(4, year))
        return std::nullopt;
    const bool dashed = c.take(u'-');
    // Dashes come in pairs or not at all: 2024-05-01 and 20240501 pass, 2024-0501 does not.
    if (!c.digits(2, month) || (dashed && !c.take(u'-')) || !c.digits(2, day))
        return std::nullopt;
    // The month is checked before daysInMonth runs, which needs it in range. 30 February is
    // refused here, not carried over into March.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return std::nullopt;

    std::optional<int> offsetMinutes; // none: local time
    if (!c.atEnd()) {
        if (!(c.take(u'T') || c.take(u't') || c.take(u' ')))
            return std::nullopt;
        if (!c.digits(2, hour))
            return std::nullopt;
        // Minutes and seconds may be absent and colons may be left out, but a colon must be
        // followed by digits: 12, 1230 and 12:30:45 pass, 12: and 12:30: do not.
        const bool colons = c.take(u':');
        if (c.digits(2, minute)) {
            const bool colon2 = c.take(u':');
            if (c.digits(2, second)) {
                if (c.take(u'.') || c.take(u',')) {
                    if (!c.isDigit())
                        return std::nullopt;
                    // Each digit weighs a tenth of the one before: .5 gives 500 and .1239 gives
                    // 123, since scale has reached 0 by the fourth digit.
                    int scale = 100;
                    while (c.isDigit()) { // digits past milliseconds are dropped, not rounded
                        ms += (c.peek() - u'0') * scale;
                        scale /= 10;
                        c.take(c.peek());
                    }
                }
            } else if (colon2) {
                return std::nullopt;
            }
        } else if (colons) {
            return std::nullopt;
        }
        // Hour 24 and the leap second 60 are refused.
        if (hour > 23 || minute > 59 || second > 59)
            return std::nullopt;
        // Allows one space between the time and its zone.
        c.take(u' ');
        if (c.take(u'Z') || c.take(u'z')) {
            offsetMinutes = 0;
        } else if (c.peek() == u'+' || c.peek() == u'-') {
            const int sign = c.peek() == u'-' ? -1 : 1;
            c.take(c.peek());
            int oh = 0, om = 0;
            if (!c.digits(2, oh))
                return std::nullopt;
            const bool colon = c.take(u':');
            // The offset's minutes are optional: +05, +0530 and +05:30 pass, +05: does not.
            if (!c.digits(2, om)) {
                if (colon)
                    return std::nullopt;
                om = 0;
            }
            if (oh > 23 || om > 59)
                return std::nullopt;
            // The sign covers the minutes too, so -05:30 is -330.
            offsetMinutes = sign * (oh * 60 + om);
        }
        if (!c.atEnd())
            return std::nullopt;
    }

    // A text without a zone, a date alone included, is taken as local time.
    if (!offsetMinutes) {
        QDateTime local(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::LocalTime);
        if (!local.isValid())
            return std::nullopt;
        return local;
    }
    // Subtracting the offset gives UTC: for 1970-01-02T01:00+02:00 the minutes are (1 * 24 + 1) *
    // 60 - 120 = 1380, which is 23:00 on 1 January. The day count is 64-bit and keeps the whole
    // product from overflowing.
    const qint64 epochMs =
        ((daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 24 + hour) * 60 +
         minute - *offsetMinutes) *
            60000 +
        second * 1000 + ms;
    return localTimeAt(epochMs);
}

// Changes how the time is shown, not the instant. Invalid times and those already local come back
// as they are.
QDateTime localTime(const QDateTime& time) {
    if (!time.isValid() || time.timeSpec() == Qt::LocalTime)
        return time;
    return localTimeAt(time.toMSecsSinceEpoch());
}

// The throwing form of tryParseTime; the message quotes at most 40 characters of the text.
QDateTime parseTime(QStringView text) {
    std::optional<QDateTime> t = tryParseTime(text);
    if (!t)
        fail(QStringLiteral("not an ISO-8601 time: ") + text.left(40).toString());
    return *t;
}

// Writes UTC with exactly three digits of milliseconds, a form tryParseTime reads back for the
// years 1 to 9999. An invalid time gives an empty text.
QString formatTime(const QDateTime& time) {
    if (!time.isValid())
        return {};
    const qint64 epochMs = time.toMSecsSinceEpoch();
    qint64 days = epochMs / 86400000;
    qint64 rest = epochMs % 86400000;
    // The remainder is negative before 1970, so a day is borrowed: -1 ms becomes day -1 with
    // 86399999 left, written as 1969-12-31T23:59:59.999Z.
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    const Civil civil = civilFromDays(days);
    // 64-bit milliseconds span under 300 million years either way, so the text needs at most 30
    // characters.
    char buf[40];
    const int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ",
                                static_cast<long long>(civil.y), civil.m, civil.d,
                                static_cast<int>(rest / 3600000), static_cast<int>(rest / 60000 % 60),
                                static_cast<int>(rest / 1000 % 60), static_cast<int>(rest % 1000));
    return QString::fromLatin1(buf, n);
}

// --- documents ------------------------------------------------------------------------------------

namespace {

QJsonDocument parseDocument(const QByteArray& bytes) {
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // A text that is not valid UTF-8 costs its malformed characters (each read as U+FFFD), not the document.
    if (error.error != QJsonParseError::NoError) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        // The type must stay QString: the decoder converts only when its result is turned into a
        // string, and hasError() is meaningful after that.
        const QString text = decoder(bytes);
        if (decoder.hasError())
            doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    }
    // After a second attempt the error and its offset are those of the repaired text, not of the
    // original bytes.
    if (error.error != QJsonParseError::NoError)
        fail(QStringLiteral("not JSON: ") + error.errorString() + QStringLiteral(" at ") +
             QString::number(error.offset));
    return doc;
}

} // namespace

// An array at the top level is valid JSON but still fails here, as an object does in parseArray.
QJsonObject parseObject(const QByteArray& bytes) {
    const QJsonDocument doc = parseDocument(bytes);
    if (!doc.isObject())
        fail(QStringLiteral("not a JSON object"));
    return doc.object();
}

QJsonArray parseArray(const QByteArray& bytes) {
    const QJsonDocument doc = parseDocument(bytes);
    if (!doc.isArray())
        fail(QStringLiteral("not a JSON list"));
    return doc.array();
}

// Keys come out in QJsonObject's sorted order, not in the order they were inserted.
QByteArray compact(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}
QByteArray compact(const QJsonArray& a) {
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

} // namespace velmora::json
