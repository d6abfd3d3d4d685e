/*
 * Checks the JSON helpers from typed field access up to whole documents, and then the reading,
 * writing and local display of times. Most tests are tables: a case holds an input and its
 * expected value, and a loop runs the helper under SCOPED_TRACE so that a failure names its case.
 * Refusals are expected as FormatException, except where an optional or an invalid time is the
 * answer. Tests that depend on a local zone set it through InTimeZone, which changes the
 * environment of the whole process, so the guard has to be alive before a time is converted.
 */
#include "json_kit.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTimeZone>

#include <ctime>

#include <functional>
#include <limits>

using namespace velmora;

namespace {

// A text that does not parse yields an empty object without any error, so a typo in a test's JSON
// shows up as absent keys.
QJsonObject obj(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

// Runs with the process's time zone set to the given one; restores the previous one after.
class InTimeZone {
public:
    // The initialisers save the old state before the body overwrites TZ. Guards may follow one
    // another, but the state is process-wide, so two of them must not run in parallel threads.
    explicit InTimeZone(const char* zone)
        : previous_(qgetenv("TZ"))
        , hadOne_(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        // Makes the C library read TZ again; changing the variable alone need not affect
        // conversions that have already loaded a zone.
        tzset();
    }
    ~InTimeZone() {
        // qgetenv() returns an empty array both for an unset variable and for an empty one, so
        // hadOne_ decides whether to write the old value back or remove the variable.
        if (hadOne_)
            qputenv("TZ", previous_);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray previous_;
    bool hadOne_;
};

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

} // namespace

TEST(JsonKit, FormatExceptionIsAnAppExceptionWithItsTypeName) {
    try {
        // The key is absent, so the required getter must throw. Catching by the base class shows
        // that callers who handle only AppException still get the type name and the name of the
        // offending key.
        json::string(obj(R"({})"), "id");
        FAIL() << "no exception";
    } catch (const AppException& e) {
        EXPECT_EQ(e.typeName(), "FormatException");
        EXPECT_TRUE(e.message().contains("id")) << e.message().toStdString();
    }
}

// Each getter on each kind of value: absent and null take the default or fail when required; a value of
// another type fails even where a default exists.
TEST(JsonKit, GettersApplyDefaultsAndRefuseWrongTypes) {
    // One key for each kind of JSON value, with "z" as the explicit null. The cases use "x" as the
    // absent key, so it must not be added here.
    const QJsonObject o = obj(R"({"s":"text","n":2.9,"b":true,"a":[1],"o":{"k":1},"z":null})");
    struct Case {
        const char* what;
        // Results are wrapped in QVariant so that getters of different types fit in one table.
        // Optional and container results are reduced to has_value() or size() for the same reason.
        std::function<QVariant()> read;
        std::optional<QVariant> expected; // none: FormatException
    };
    // Wrong types are never coerced: a number is not a bool, and a bool is neither text nor an
    // integer. The one loosening is that a fractional number is accepted as an integer and cut,
    // 2.9 to 2. The opt getters follow the same rule, answering none for absent or null but
    // throwing for a value of another type.
    const Case cases[] = {
        {"string present", [&] { return QVariant(json::string(o, "s")); }, QVariant("text")},
        {"string absent", [&] { return QVariant(json::string(o, "x")); }, std::nullopt},
        {"string null", [&] { return QVariant(json::string(o, "z")); }, std::nullopt},
        {"string wrong", [&] { return QVariant(json::string(o, "n")); }, std::nullopt},
        {"stringOr absent", [&] { return QVariant(json::stringOr(o, "x", "d")); }, QVariant("d")},
        {"stringOr null", [&] { return QVariant(json::stringOr(o, "z", "d")); }, QVariant("d")},
        {"stringOr wrong", [&] { return QVariant(json::stringOr(o, "b", "d")); }, std::nullopt},
        {"int truncates", [&] { return QVariant(json::integer(o, "n")); }, QVariant(qint64(2))},
        {"int wrong", [&] { return QVariant(json::integer(o, "s")); }, std::nullopt},
        {"intOr null", [&] { return QVariant(json::intOr(o, "z", 7)); }, QVariant(qint64(7))},
        {"intOr wrong", [&] { return QVariant(json::intOr(o, "b", 7)); }, std::nullopt},
        {"bool present", [&] { return QVariant(json::boolean(o, "b")); }, QVariant(true)},
        {"bool from number", [&] { return QVariant(json::boolean(o, "n")); }, std::nullopt},
        {"boolOr absent", [&] { return QVariant(json::boolOr(o, "x", true)); }, QVariant(true)},
        {"boolOr text", [&] { return QVariant(json::boolOr(o, "s", true)); }, std::nullopt},
        {"optString absent", [&] { return QVariant(json::optString(o, "x").has_value()); }, QVariant(false)},
        {"optString wrong", [&] { return QVariant(json::optString(o, "a").has_value()); }, std::nullopt},
        {"optInt null", [&] { return QVariant(json::optInt(o, "z").has_value()); }, QVariant(false)},
        {"object wrong", [&] { return QVariant(json::object(o, "a").size()); }, std::nullopt},
        {"optObject list", [&] { return QVariant(json::optObject(o, "a").has_value()); }, std::nullopt},
        {"arrayOr null", [&] { return QVariant(json::arrayOr(o, "z").size()); }, QVariant(qsizetype(0))},
        {"arrayOr object", [&] { return QVariant(json::arrayOr(o, "o").size()); }, std::nullopt},
        {"optTime text not a time", [&] { return QVariant(json::optTime(o, "s").has_value()); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.expected) {
            EXPECT_EQ(c.read(), *c.expected);
        } else {
            EXPECT_THROW(c.read(), FormatException);
        }
    }
}

TEST(JsonKit, IntegersTakeTheIntegerPartAndClampHugeNumbers) {
    // The values surround the limits of qint64. "e" is 2^63 - 1 and fits exactly, "h" is one more
    // and must clamp, and "i" lies just below the minimum of about -9.22e18. "f" is 2^60 + 1;
    // doubles of that size are 256 apart, so a detour through double would lose the final 1.
    const QJsonObject o = obj(R"({"a":2.9,"b":-2.9,"c":1e300,"d":-1e300,"e":9223372036854775807,
        "f":1152921504606846977,"g":-0.5,"h":9223372036854775808,"i":-9.3e18})");
    EXPECT_EQ(json::integer(o, "a"), 2);
    // Cutting goes toward zero, not down: -2.9 gives -2 where a floor would give -3, and -0.5
    // gives 0.
    EXPECT_EQ(json::integer(o, "b"), -2);
    EXPECT_EQ(json::integer(o, "c"), kMax);
    EXPECT_EQ(json::integer(o, "d"), kMin);
    EXPECT_EQ(json::integer(o, "e"), kMax);
    EXPECT_EQ(json::integer(o, "f"), 1152921504606846977LL); // above 2^53: not rounded through a double
    EXPECT_EQ(json::integer(o, "g"), 0);
    EXPECT_EQ(json::integer(o, "h"), kMax);
    EXPECT_EQ(json::integer(o, "i"), kMin);
}

TEST(JsonKit, NotANumberAndInfinitiesMadeInCodeNeverReachAnInteger) {
    QJsonObject o;
    // JSON text has no notation for these values, so the object is built in code. Infinities have
    // a direction and clamp to the nearest limit; not-a-number has none and must be refused, since
    // converting it to an integer is undefined in C++.
    o.insert("nan", std::numeric_limits<double>::quiet_NaN());
    o.insert("inf", std::numeric_limits<double>::infinity());
    o.insert("-inf", -std::numeric_limits<double>::infinity());
    EXPECT_THROW(json::integer(o, "nan"), FormatException);
    EXPECT_EQ(json::integer(o, "inf"), kMax);
    EXPECT_EQ(json::integer(o, "-inf"), kMin);
    EXPECT_THROW(json::truncateToInt(std::numeric_limits<double>::quiet_NaN()), FormatException);
}

TEST(JsonKit, ListsAreReadWholeOrNotAtAllAndNameTheBadElement) {
    // The index in the error counts from zero: in "bad" the 2 is the second element, hence
    // "bad[1]". Numbers in a list are cut like single ones, so 2.5 reads as 2.
    const QJsonObject o = obj(R"({"ok":["a","b"],"bad":["a",2,"c"],"nums":[1,2.5,-3],"mixed":[1,"x"]})");
    EXPECT_EQ(json::stringListOr(o, "ok"), QStringList({"a", "b"}));
    EXPECT_EQ(json::stringListOr(o, "absent"), QStringList());
    EXPECT_EQ(json::intListOr(o, "nums"), QList<qint64>({1, 2, -3}));
    try {
        json::stringListOr(o, "bad");
        FAIL() << "no exception";
    } catch (const FormatException& e) {
        EXPECT_TRUE(e.message().contains("bad[1]")) << e.message().toStdString();
    }
    try {
        json::intListOr(o, "mixed");
        FAIL() << "no exception";
    } catch (const FormatException& e) {
        EXPECT_TRUE(e.message().contains("mixed[1]")) << e.message().toStdString();
    }
}

// A reader that skips lookups once every key is taken must still find each present key, in any order.
TEST(JsonKit, ReaderFindsEveryPresentKeyInAnyOrder) {
    const QJsonObject o = obj(R"({"a":1,"b":null,"c":"x"})");
    // The absent keys "y" and "z" are mixed in to catch a reader that counts look-ups instead of
    // hits. In the second order, z, c and y would already make three for an object of three keys,
    // and b and a would then be missed.
    const QList<QStringList> orders = {
        {"a", "b", "c", "z"}, {"z", "c", "y", "b", "a"}, {"c", "z", "a", "b"}, {"b", "y", "z", "c", "a"}};
    for (const QStringList& order : orders) {
        SCOPED_TRACE(order.join(',').toStdString());
        json::Reader r(o);
        for (const QString& key : order) {
            // Named so that the bytes outlive the view passed to take().
            const QByteArray latin = key.toLatin1();
            const QJsonValue v = r.take(QLatin1StringView(latin));
            // For an absent key o.value() gives an undefined value, which differs from null, so
            // the reader has to keep the two apart as well.
            EXPECT_EQ(v, o.value(key)) << key.toStdString();
        }
    }
    json::Reader r(o);
    EXPECT_EQ(r.intOr("a", 0), 1);
    EXPECT_EQ(r.stringOr("b", "d"), "d"); // null takes the default
    EXPECT_THROW(r.intOr("c", 0), FormatException);
    EXPECT_FALSE(r.optString("z"));
}

TEST(JsonKit, ReadsIsoTimesWithZonesAsInstantsHeldInLocalTime) {
    // 06:07:08 UTC as milliseconds since 1970; the expected values below are offsets from it.
    const qint64 base = QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8), QTimeZone::utc()).toMSecsSinceEpoch();
    struct Case {
        const char* text;
        qint64 utcMs;
    };
    // An offset is subtracted to reach UTC: 15:07:08 at +09:00 is 06:07:08Z, and 22:37:08 at
    // -07:30 is 06:07:08Z on the next day. Fractions are cut, not rounded, so .9999999 gives 999
    // ms instead of the next second. Parts left out count as zero: without seconds the time is
    // 8000 ms earlier, and without minutes a further 7 * 60000 ms.
    const Case cases[] = {
        {"2024-03-05T06:07:08Z", base},
        {"2024-03-05T06:07:08.123Z", base + 123},
        {"2024-03-05T06:07:08.123456Z", base + 123}, // microseconds dropped
        {"2024-03-05T06:07:08.9999999z", base + 999},
        {"2024-03-05T06:07:08.5+00:00", base + 500},
        {"2024-03-05T15:07:08+09:00", base},
        {"2024-03-05T15:07:08+0900", base},
        {"2024-03-05T15:07:08+09", base},
        {"2024-03-04T22:37:08-07:30", base},
        {"2024-03-05 06:07:08Z", base},
        {"20240305T060708Z", base},
        {"2024-03-05T06:07Z", base - 8000},
        {"2024-03-05T06Z", base - 7 * 60000 - 8000},
        {"2024-03-05T06:07:08,25Z", base + 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QDateTime> t = json::tryParseTime(QString::fromLatin1(c.text));
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->toMSecsSinceEpoch(), c.utcMs);
        // Equal instants could still be held in UTC. Comparing the date and time fields shows that
        // the result itself carries local time, whatever zone the test runs in.
        EXPECT_EQ(t->date(), t->toLocalTime().date());
        EXPECT_EQ(t->time(), t->toLocalTime().time());
    }
}

TEST(JsonKit, TimesShowTheLocalWallClockOfTheirInstant) {
    struct Case {
        const char* zone;
        const char* text;
        QDate date;
        QTime time;
    };
    // Seoul is nine hours ahead, so 20:30Z falls on the next day at 05:30. New York changes from
    // -5 to -4 hours at 07:00Z on 8 March 2026: one second earlier reads 01:59:59, and the change
    // itself reads 03:00. The 1969 case is 500 ms before the epoch, so its count of milliseconds
    // is negative.
    const Case cases[] = {
        {"Asia/Seoul", "2026-03-13T05:00:00Z", QDate(2026, 3, 13), QTime(14, 0)},
        {"Asia/Seoul", "2026-03-12T20:30:00.250Z", QDate(2026, 3, 13), QTime(5, 30, 0, 250)},
        {"Asia/Seoul", "2026-03-13T05:00:00+09:00", QDate(2026, 3, 13), QTime(5, 0)},
        // Each instant takes the offset in force at that instant, across a daylight-saving change.
        {"America/New_York", "2026-03-08T06:59:59Z", QDate(2026, 3, 8), QTime(1, 59, 59)},
        {"America/New_York", "2026-03-08T07:00:00Z", QDate(2026, 3, 8), QTime(3, 0)},
        {"America/New_York", "2026-07-01T12:00:00Z", QDate(2026, 7, 1), QTime(8, 0)},
        {"America/New_York", "1969-12-31T23:59:59.500Z", QDate(1969, 12, 31), QTime(18, 59, 59, 500)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zone << " " << c.text);
        // Must come before parseTime(), which converts to the zone in force. It ends with the
        // iteration, so the next case starts from the original zone.
        InTimeZone zone(c.zone);
        const QDateTime t = json::parseTime(QString::fromLatin1(c.text));
        EXPECT_EQ(t.date(), c.date);
        EXPECT_EQ(t.time(), c.time);
        EXPECT_EQ(t, t.toLocalTime());
        EXPECT_EQ(json::parseTime(json::formatTime(t)), t);
    }
}

TEST(JsonKit, TimesWithoutZoneAreLocal) {
    InTimeZone zone("Asia/Seoul");
    // The same text would be another instant in another zone, which is why the test fixes one. A
    // date alone means local midnight at its start.
    const QDateTime t = json::parseTime(u"2024-07-01T09:30:00");
    EXPECT_EQ(t, QDateTime(QDate(2024, 7, 1), QTime(9, 30), Qt::LocalTime));
    EXPECT_EQ(json::parseTime(u"2024-07-01"), QDateTime(QDate(2024, 7, 1), QTime(0, 0), Qt::LocalTime));
}

TEST(JsonKit, RefusesTextsThatAreNotTimes) {
    // Covers fields out of range (month 13, 29 February in a common year, hour 24, second 61,
    // offset 25:00) and shapes cut short or mixed (a dot without digits, a one-digit or
    // three-digit time, a dangling colon, a date with only one of its hyphens). The whole text
    // must match, so trailing characters are refused too.
    const char* bad[] = {"",
                         "yesterday",
                         "2024-13-01T00:00:00Z",
                         "2023-02-29T00:00:00Z",
                         "2024-01-32",
                         "2024-01-01T24:00:00Z",
                         "2024-01-01T10:60Z",
                         "2024-01-01T10:00:61Z",
                         "2024-01-01T10:00:00.Z",
                         "2024-01-01T10:00:00Zjunk",
                         "2024-01-01T10:00:00+25:00",
                         "2024-01-01T1",
                         "2024-01-01T035",
                         "2024-01-01T03:",
                         "0000-01-01",
                         "24-01-01",
                         "2024-0101",
                         "2024-01-01T10:00:00+09:"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        // Both entry points are checked on the same text: the "try" form answers none and the
        // other throws, so they must agree on what counts as a time.
        EXPECT_FALSE(json::tryParseTime(QString::fromLatin1(text)).has_value());
        EXPECT_THROW(json::parseTime(QString::fromLatin1(text)), FormatException);
    }
}

TEST(JsonKit, WritesUtcWithMillisecondsAndReadsItBack) {
    // Starts from a time held in local form, so formatTime() has to convert back to UTC. The 7 ms
    // must be padded to .007, since .7 would read back as 700 ms.
    const QDateTime t = QDateTime(QDate(2026, 3, 13), QTime(14, 5, 9, 7), QTimeZone::utc()).toLocalTime();
    EXPECT_EQ(json::formatTime(t), "2026-03-13T14:05:09.007Z");
    EXPECT_EQ(json::parseTime(json::formatTime(t)), t);
    // This instant is -1 ms from the epoch. Splitting it into seconds and milliseconds by a
    // division that cuts toward zero would give second 0 with a remainder of -1, not 23:59:59.999.
    const QDateTime early = QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc());
    EXPECT_EQ(json::formatTime(early), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(json::parseTime(json::formatTime(early)), early);
    // An invalid time has no text form and is written as an empty string rather than raising an
    // error.
    EXPECT_EQ(json::formatTime(QDateTime()), QString());
}

TEST(JsonKit, WholeDocumentsMustHaveTheExpectedShape) {
    EXPECT_EQ(json::parseObject(R"({"a":1})").value("a").toInt(), 1);
    EXPECT_EQ(json::parseArray("[1,2]").size(), 2);
    // Valid JSON of the wrong outer kind is refused just like broken JSON. The number 1e400 is
    // beyond the range of a double and fails the whole document.
    EXPECT_THROW(json::parseObject("[1]"), FormatException);
    EXPECT_THROW(json::parseObject("{\"a\":"), FormatException);
    EXPECT_THROW(json::parseObject("{\"a\":1e400}"), FormatException);
    EXPECT_THROW(json::parseArray("{}"), FormatException);
    EXPECT_THROW(json::parseObject(""), FormatException);
    EXPECT_EQ(json::parseObject(json::compact(QJsonObject{{"k", "v"}})), (QJsonObject{{"k", "v"}}));
}

// The list's dates and times go through json::localTime: the wall clock toLocalTime() gives, on either side
// of a daylight-saving change and of midnight, in the zone set last.
TEST(JsonKit, LocalTimeIsTheWallClockOfToLocalTimeAcrossDaylightSavingChanges) {
    struct Case {
        const char* utc;
        QDate date;
        QTime time;
        int offset;
    };
    // Berlin moves from +1 to +2 hours at 01:00Z on 29 March 2026, so 01:59:59 is followed by
    // 03:00. On 25 October it moves back at 01:00Z: 02:59:59.999 is followed by 02:00, and that
    // hour occurs twice. The last three cases sit at local midnight, which is 23:00Z in winter and
    // 22:00Z in summer.
    const Case cases[] = {
        {"2026-03-29T00:59:59Z", QDate(2026, 3, 29), QTime(1, 59, 59), 3600},
        {"2026-03-29T01:00:00Z", QDate(2026, 3, 29), QTime(3, 0), 7200},
        {"2026-10-25T00:59:59.999Z", QDate(2026, 10, 25), QTime(2, 59, 59, 999), 7200},
        {"2026-10-25T01:00:00Z", QDate(2026, 10, 25), QTime(2, 0), 3600},
        {"2026-03-28T22:59:59Z", QDate(2026, 3, 28), QTime(23, 59, 59), 3600},
        {"2026-03-28T23:00:00Z", QDate(2026, 3, 29), QTime(0, 0), 3600},
        {"2026-07-01T22:00:00Z", QDate(2026, 7, 2), QTime(0, 0), 7200},
    };
    {
        // Lives only in this block, so Berlin is undone before the next zone is set.
        InTimeZone zone("Europe/Berlin");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.utc);
            const QDateTime utc = QDateTime::fromString(QString::fromLatin1(c.utc), Qt::ISODateWithMs);
            ASSERT_TRUE(utc.isValid());
            const QDateTime local = json::localTime(utc);
            EXPECT_EQ(local.date(), c.date);
            EXPECT_EQ(local.time(), c.time);
            // The offset is needed to tell the two passes through 02:00 to 03:00 in October apart,
            // as their date and time fields are the same.
            EXPECT_EQ(local.offsetFromUtc(), c.offset);
            // QDateTime compares instants, so this holds although one side is local and the other
            // UTC.
            EXPECT_EQ(local, utc);
        }
        // Every quarter of an hour through both change days reads as toLocalTime() reads it.
        for (const QDate day : {QDate(2026, 3, 29), QDate(2026, 10, 25)}) {
            // The 32 hours run from 20:00Z on the day before to 04:00Z on the day after, so both
            // local midnights of the change day are covered as well as the change.
            const qint64 start =
                QDateTime(day.addDays(-1), QTime(20, 0), QTimeZone::utc()).toMSecsSinceEpoch();
            for (qint64 at = start; at < start + 32 * 3600000; at += 15 * 60000) {
                const QDateTime utc = QDateTime::fromMSecsSinceEpoch(at, QTimeZone::utc());
                // Assertions stop at the first mismatch, which keeps one wrong offset from
                // flooding the output with the remaining steps.
                ASSERT_EQ(json::localTime(utc).date(), utc.toLocalTime().date()) << at;
                ASSERT_EQ(json::localTime(utc).time(), utc.toLocalTime().time()) << at;
            }
        }
    }
    // Another zone set later is followed.
    InTimeZone seoul("Asia/Seoul");
    // 01:00Z is 10:00 in Seoul but 03:00 in Berlin, so an offset kept from the block above would
    // show here.
    const QDateTime utc = QDateTime::fromString(QStringLiteral("2026-03-29T01:00:00Z"), Qt::ISODate);
    EXPECT_EQ(json::localTime(utc).time(), QTime(10, 0));
    // A time held in local time, or none, comes back as it is.
    const QDateTime local(QDate(2026, 3, 29), QTime(2, 30), Qt::LocalTime);
    // 02:30 on this date is skipped in Berlin but exists in Seoul, so the value is an ordinary
    // valid time under the zone now set.
    EXPECT_EQ(json::localTime(local).timeSpec(), Qt::LocalTime);
    EXPECT_EQ(json::localTime(local).time(), QTime(2, 30));
    EXPECT_FALSE(json::localTime(QDateTime()).isValid());
}
