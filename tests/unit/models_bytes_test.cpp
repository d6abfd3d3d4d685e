// Messages and pages read straight from bytes must give exactly what the general reader gives from the
// parsed document: the same record, or a FormatException where it fails.

#include "json_kit.h"
#include "l10n.h"
#include "models.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <functional>
#include <optional>
#include <utility>

using namespace velmora;

namespace {

// Sets the language for one scope. The destructor puts back "ko", not the language that was in use
// before, so two of these must not be nested: the inner one would leave the rest of the outer
// scope in Korean. It also runs when an ASSERT leaves the test early, so later tests in the same
// process don't inherit the language.
struct InLanguage {
    explicit InLanguage(const char* code) { L10n::use(QString::fromLatin1(code)); }
    ~InLanguage() { L10n::use(QStringLiteral("ko")); }
};

// The extra text goes in as it is between the last value and the closing brace, so it has to bring
// its own leading comma, as in ,"seq":8 and may be broken on purpose: "} trailing" gives a closed
// object followed by " trailing}". It is a C string, so it would end at a raw NUL byte; the NUL in
// the cases is therefore written as the JSON escape.
QByteArray bytesMessage(const char* extra) {
    return QByteArray(
               R"({"conversation_id":"c1","seq":7,"id":"m7","kind":"text","created_at":"2026-03-13T05:00:00Z")") +
           extra + "}";
}

// The general reader's answer: a record, or none when it fails.
template <class T> std::optional<T> general(const QByteArray& bytes) {
    // Text that is not JSON and JSON that is not a valid record both end as none. Another kind of
    // exception is not caught here and fails the test, since FormatException is the only failure
    // the readers may report.
    try {
        return T::fromJson(json::parseObject(bytes));
    } catch (const FormatException&) {
        return std::nullopt;
    }
}

// Turns a failure into none just as general() does, so one EXPECT_EQ covers both outcomes: equal
// records, or two failures. A record on one side and a failure on the other compare as different.
template <class T> std::optional<T> fromBytes(const QByteArray& bytes) {
    try {
        return T::fromJsonBytes(bytes);
    } catch (const FormatException&) {
        return std::nullopt;
    }
}

// Says whether giving up counts as an error. With Reads the fast reader has to deliver a record;
// with MayGiveUp it may return none. In both cases a record it does deliver has to be the right
// one.
enum class Fast { Reads, MayGiveUp };

// Holds two readers against the general one, whose answer is the reference, so the cases need no
// expected records of their own. A new case is only a text and the choice of Fast.
void expectSameMessage(const QByteArray& bytes, Fast fast) {
    SCOPED_TRACE(bytes.toStdString());
    const std::optional<Message> expected = general<Message>(bytes);
    EXPECT_EQ(fromBytes<Message>(bytes), expected);
    // Called directly because the result of fromJsonBytes does not tell which reader made it. A
    // fast reader that gave up on everything would otherwise go unnoticed.
    const std::optional<Message> quick = detail::messageFromBytesFast(bytes);
    if (fast == Fast::Reads)
        EXPECT_TRUE(quick.has_value()) << "the fast reader gave up";
    // Giving up is skipped here, but a record is compared even where the general reader failed.
    // Expected is none then, so a fast reader that accepts input the general one refuses fails the
    // test.
    if (quick)
        EXPECT_EQ(quick, expected);
}

} // namespace

// Ordinary messages: absent and null fields, escapes, text in several scripts, nested unknown keys
// and blanks between tokens. Each has to be taken by the fast reader itself, so a case that starts
// to give up fails even though the final record would still be right.
TEST(ModelsBytes, MessagesTheFastReaderTakes) {
    const char* cases[] = {
        "",
        R"(,"sender_id":"u1","sender_name":"Kim","client_msg_id":"cm","body":"hi","lang":"ko")",
        R"(,"sender_id":null,"sender_name":null,"client_msg_id":null,"body":null,"lang":null,"mentions":null,
            "reactions":null,"file":null,"reply_to":null,"groupware":null,"translation":null,"game":null,"poll":null)",
        R"(,"body":"line\nbreak \"quoted\" \\ \/ \b\f\r\t \u00e9\u0000 \ud83d\ude00 end")",
        R"(,"body":"한국어 本文 😀 é","sender_name":"김민준")",
        R"(,"body":"\u4e2d\u6587","sender_name":"a\"b")",
        R"(,"mentions":[{"user_id":"u2","display_name":"Lee","extra":[1,{"x":null}]},{"display_name":"Park","user_id":"u3"}])",
        R"(,"reactions":[{"emoji":"👍","users":[{"user_id":"u2","display_name":"Lee"}]},{"emoji":"❤","users":null},{"emoji":"x"}])",
        R"(,"file":{"id":"f1","name":"a.pdf","mime_type":"application/pdf","size_bytes":1234.9},
            "reply_to":{"seq":3,"kind":"text"},"groupware":{"seq":9,"module":"mail"})",
        R"(,"game":{"type":"ladder","rows":2,"rungs":[[0,0],[1,1,"x"]],"prize":"coffee","future":{"a":[1,2.5,null]}},
            "poll":{"title":"Lunch","options":[{"id":1,"label":"A","added_by":"u2"}],"unknown":true})",
        R"(,"translation":"hello")",
        R"(,"translation":"hello","translation_lang":"ja")",
        R"(,"translation_lang":"en")",
        R"(,"unknown":{"deep":[[[{"k":"v"}]]],"n":-0.5e-3,"t":true,"f":false,"z":null},"other":"x")",
        R"( , "spaced" : [ 1 , 2 ] , "lang" : "en" )",
    };
    // Stays alive for the whole loop, so the readers compared for a case all run in the same
    // language.
    InLanguage english("en");
    for (const char* extra : cases)
        expectSameMessage(bytesMessage(extra), Fast::Reads);
}

// The expected numbers are not written out: whatever the parsed document makes of each text is
// right. The list covers fractions, exponents and both ends of the qint64 range. 9007199254740993
// is 2^53 + 1, which a double cannot hold, so a reader that took every number through a double
// would come out at 9007199254740992.
TEST(ModelsBytes, NumbersReadAsTheDocumentReadsThem) {
    const char* seqs[] = {"0",
                          "-0",
                          "2.9",
                          "-2.9",
                          "1e2",
                          "1E+2",
                          "25e-1",
                          "1e300",
                          "-1e300",
                          "9007199254740993",
                          "9223372036854775806",
                          "9223372036854775807",
                          "9223372036854775808",
                          "-9223372036854775808",
                          "-9223372036854775809",
                          "12345678901234567890",
                          "0.000000000000000000001"};
    for (const char* seq : seqs) {
        // The message is spelled out here because bytesMessage() already carries "seq":7. A second
        // "seq" would be a repeated key, on which the fast reader gives up, and no number would be
        // tested.
        const QByteArray bytes =
            QByteArray(
                R"({"conversation_id":"c1","id":"m7","kind":"text","created_at":"2026-03-13T05:00:00Z","seq":)") +
            seq + "}";
        expectSameMessage(bytes, Fast::Reads);
    }
}

// Where the fast reader gives up, the general reader decides: the answer is still the same.
TEST(ModelsBytes, UnusualInputGivesTheGeneralAnswer) {
    const QByteArray cases[] = {
        bytesMessage(R"(,"seq":8)"), // a repeated key
        R"({"conversation_id":"c1","s\u0065q":7,"id":"m7","kind":"text","created_at":"2026-03-13T05:00:00Z"})",
        bytesMessage(R"(,"body":"\ud800")"), // a lone surrogate
        bytesMessage(R"(,"body":"\udc00\ud800")"),
        bytesMessage(",\"body\":\"\xC0\x80\""),     // overlong UTF-8
        bytesMessage(",\"body\":\"\xED\xA0\x80\""), // a surrogate in UTF-8
        bytesMessage(",\"body\":\"\xF5\x80\x80\x80\""),
        bytesMessage(",\"body\":\"\xEF\xBF\xBE\""), // a noncharacter
        bytesMessage(",\"body\":\"tab\there\""),    // a raw control character
        bytesMessage(",\"body\":\"cut"),            // cut short
        bytesMessage(R"(,"body":"\x41")"),          // an unknown escape
        bytesMessage(R"(,"n":01)"),                 // a leading zero
        bytesMessage(R"(,"n":1.)"),
        bytesMessage(R"(,"n":.5)"),
        bytesMessage(R"(,"n":+1)"),
        bytesMessage(R"(,"n":1e400)"), // out of range for a double
        bytesMessage(R"(,"n":NaN)"),
        bytesMessage(R"(,"n":tru)"),
        bytesMessage(R"(,)"), // a trailing comma
        bytesMessage(R"(,"a":[1,])"),
        bytesMessage(R"(} trailing)"),
        QByteArray("\xEF\xBB\xBF") + bytesMessage(""), // a byte-order mark
        bytesMessage(
            R"(,"deep":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]])"),
        // wrong types and missing keys: both fail
        bytesMessage(R"(,"body":5)"),
        bytesMessage(R"(,"mentions":[{"user_id":"u1"}])"),
        bytesMessage(R"(,"mentions":{})"),
        bytesMessage(R"(,"reactions":[{"users":[]}])"),
        bytesMessage(R"(,"file":{"id":"f"})"),
        bytesMessage(R"(,"game":[])"),
        bytesMessage(R"(,"created_at":"tomorrow")"),
        bytesMessage(R"(,"translation":"t","translation_lang":5)"),
        bytesMessage(R"(,"translation_lang":5)"), // ignored without a translation
        R"({"seq":7,"id":"m7","kind":"text","created_at":"2026-03-13T05:00:00Z"})",
        R"({"conversation_id":null,"seq":7,"id":"m7","kind":"text","created_at":"2026-03-13T05:00:00Z"})",
        "[]",
        "",
        "null",
    };
    // Not all of these fail: some are read by the general reader, and the fast one may then either
    // give up or return the same record.
    for (const QByteArray& bytes : cases)
        expectSameMessage(bytes, Fast::MayGiveUp);
    // For these two giving up is required, not just allowed. The loop above would also pass if the
    // fast reader returned a matching record.
    EXPECT_FALSE(detail::messageFromBytesFast(bytesMessage(R"(,"seq":8)")));
    EXPECT_FALSE(detail::messageFromBytesFast(bytesMessage(R"(,"body":"\ud800")")));
}

// The same three-way comparison as for single messages, with pageFromBytesFast() as the fast
// reader.
TEST(ModelsBytes, Pages) {
    // Both messages have seq 7 and id "m7"; only the body and the mentions tell them apart, which
    // is enough for the comparison to notice a wrong order.
    const QByteArray one = bytesMessage(R"(,"body":"a")");
    const QByteArray two = bytesMessage(R"(,"body":"b","mentions":[{"user_id":"u2","display_name":"Lee"}])");
    struct Case {
        QByteArray page;
        Fast fast;
    };
    // The page with one bad message is not a failure for the general reader: it drops that message
    // and keeps the other. A fast reader that does not give up there has to do the same.
    const Case cases[] = {
        {"{\"messages\":[" + one + "," + two + "],\"has_more\":true,\"first_seq\":3}", Fast::Reads},
        {"{\"first_seq\":null,\"has_more\":false,\"messages\":[]}", Fast::Reads},
        {"{\"has_more\":false,\"messages\":[" + one + "],\"extra\":{\"x\":[1]}}", Fast::Reads},
        {"{\"messages\":[" + one + "]}", Fast::MayGiveUp},                               // no has_more: fails
        {"{\"messages\":[" + one + ",{\"seq\":2}],\"has_more\":true}", Fast::MayGiveUp}, // one bad message
        {"{\"messages\":[],\"has_more\":\"yes\"}", Fast::MayGiveUp},
        {"{\"messages\":[],\"messages\":[],\"has_more\":true}", Fast::MayGiveUp},
        {"{\"messages\":null,\"has_more\":true}", Fast::MayGiveUp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page.toStdString());
        const std::optional<MessagePage> expected = general<MessagePage>(c.page);
        EXPECT_EQ(fromBytes<MessagePage>(c.page), expected);
        // As with messages, the fast reader is asked directly, since fromJsonBytes gives no sign
        // of which reader answered.
        const std::optional<MessagePage> quick = detail::pageFromBytesFast(c.page);
        if (c.fast == Fast::Reads)
            EXPECT_TRUE(quick.has_value()) << "the fast reader gave up";
        if (quick)
            EXPECT_EQ(quick, expected);
    }
}

// Goes the whole way round: bytes to record, record to stored JSON, stored JSON back through the
// fast reader. A cached row that made the fast reader give up would fail here.
TEST(ModelsBytes, TheCachesFormReadsBackFast) {
    const Message m = Message::fromJsonBytes(bytesMessage(
        R"(,"sender_id":"u1","body":"x\ny","translation":"t","game":{"type":"race","draw":{"order":[1,0]}},
            "reply_to":{"seq":1,"kind":"file","body":"a.pdf"},"mentions":[{"user_id":"u2","display_name":"Lee"}])"));
    const QByteArray stored = QJsonDocument(m.toJson()).toJson(QJsonDocument::Compact);
    // The comparison is with the record itself, not with the general reader's answer, so a field
    // that toJson() loses shows up too. An empty optional never equals a record, so giving up
    // fails without a separate check.
    EXPECT_EQ(detail::messageFromBytesFast(stored), m);
}

// Games and polls keep their first results, columns, players and options: longer lists are passed over
// while they are read, and the record is the one the general reader makes of the whole list.
TEST(ModelsBytes, LongListsOfGamesAndPollsGiveTheGeneralAnswer) {
    // Builds a JSON array from element(0) to element(count - 1). A comma goes before each element
    // except the first: list(3, result) gives ["r0","r1","r2"], and a count of 0 gives [].
    auto list = [](int count, const std::function<QByteArray(int)>& element) {
        QByteArray out = "[";
        for (int i = 0; i < count; ++i)
            out += (i ? "," : "") + element(i);
        return out + "]";
    };
    auto result = [](int i) { return "\"r" + QByteArray::number(i) + "\""; };
    auto player = [](int i) {
        return R"({"user_id":"p)" + QByteArray::number(i) + R"(","display_name":"P)" + QByteArray::number(i) +
               "\"}";
    };
    auto option = [](int i) { return R"({"id":)" + QByteArray::number(i) + R"(,"label":"o","voters":[]})"; };
    // Beyond the kept elements, ones of the wrong type: the general reader never reads them either.
    auto mixed = [&](int i) { return i < 1000 ? result(i) : QByteArray("{\"not\":\"a result\"}"); };
    // The type stands before the lists in some games and after them in others. How many results
    // are kept depends on it (8 for a race, 12 for a roulette, 30 for a ladder), so in the second
    // case the reader meets 2000 results before it knows that the game is a race. The wrong
    // elements there start at index 1000, far beyond those 8.
    const QByteArray cases[] = {
        R"({"type":"roulette","results":)" + list(5000, result) + R"(,"players":)" + list(3000, player) + "}",
        R"({"results":)" + list(2000, mixed) + R"(,"type":"race","columns":)" + list(1500, result) + "}",
        R"({"type":"ladder","results":)" + list(1000, result) + R"(,"columns":)" + list(1001, result) + "}",
        R"({"type":"roulette","results":[],"players":)" + list(1000, player) + "}",
        // Lists the reader keeps whole, and keys it does not read, stay whole.
        R"({"type":"ladder","rungs":)" +
            list(1200, [](int i) { return "[" + QByteArray::number(i % 3) + ",0]"; }) + R"(,"later":)" +
            list(1500, result) + "}",
        // An escaped key is read the general way, whole.
        R"({"type":"race","resul\u0074s":)" + list(1200, result) + "}",
        R"({ "type" : "race" , "players" : )" + list(1100, player) + " , \"results\" : [ \"a\" , \"b\" ] }",
    };
    // Passing over the surplus must not count as giving up, hence Reads. The joined text holds no
    // NUL byte, so it survives the way through a C string whole.
    for (const QByteArray& game : cases)
        expectSameMessage(bytesMessage((",\"game\":" + game).constData()), Fast::Reads);
    const QByteArray polls[] = {
        R"({"title":"Lunch","options":)" + list(5000, option) + "}",
        R"({"options":)" + list(30, option) + R"(,"title":"Thirty"})",
        R"({"options":)" + list(31, option) + R"(,"extra":)" + list(2000, result) + "}",
    };
    for (const QByteArray& poll : polls)
        expectSameMessage(bytesMessage((",\"poll\":" + poll).constData()), Fast::Reads);
    // Bad elements beyond the kept ones are still bad JSON: the answer is the general reader's failure.
    expectSameMessage(bytesMessage(R"(,"poll":{"options":[)" + list(40, option).chopped(1).mid(1) + ",nope]}"),
                      Fast::MayGiveUp);
}

TEST(ModelsBytes, FramePartsAreTheTypeAndTheBytesOfTheData) {
    struct Case {
        QByteArray frame;
        std::optional<std::pair<QString, QByteArray>> parts; // none: the fast reader gives up
    };
    using Parts = std::pair<QString, QByteArray>;
    const Case cases[] = {
        {R"({"type":"message.new","data":{"seq":1,"body":"a"}})",
         Parts{"message.new", R"({"seq":1,"body":"a"})"}},
        {R"( { "data" : [ 1 , {"x":null} ] , "type" : "typing" , "id" : 7 } )",
         Parts{"typing", R"([ 1 , {"x":null} ])"}},
        {R"({"type":"hello"})", Parts{"hello", ""}},
        {R"({"type":"message.n\u0065w","data":"text"})", Parts{"message.new", R"("text")"}},
        {R"({"type":"a","type":"b"})", std::nullopt},        // a repeated key: the document decides
        {R"({"type":"a","data":1,"data":2})", std::nullopt}, // the same
        {R"({"t\u0079pe":"a"})", std::nullopt},              // an escaped key
        {R"({"type":7,"data":{}})", std::nullopt},
        {R"({"data":{}})", std::nullopt},
        {R"({"type":"a","data":{"b":}})", std::nullopt},
        {R"({"type":"a"} trailing)", std::nullopt},
        {"not json", std::nullopt},
        {"[]", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame.toStdString());
        const std::optional<detail::FrameParts> parts = detail::framePartsFast(c.frame);
        // Has to be an ASSERT: the lines below read c.parts whenever parts is set, and that would
        // be undefined if the case expected none.
        ASSERT_EQ(parts.has_value(), c.parts.has_value());
        if (parts) {
            EXPECT_EQ(parts->type, c.parts->first);
            EXPECT_EQ(parts->data.toByteArray(), c.parts->second);
        }
    }
}
