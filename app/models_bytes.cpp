// Messages and pages read straight from their JSON bytes, without building a JSON document first: a page of
// messages is the largest answer the program reads, and building the document cost more than the records.
//
// The fast reader takes only input it fully understands: strict JSON, every known key once, every value of
// the expected type. On anything else it gives up and the bytes are read the general way (document, then
// fromJson), which also makes every failure the same FormatException as there. So both ways always give
// the same result; the fuzz targets check this.

#include "json_kit.h"
#include "l10n.h"
#include "models.h"
#include "models_bounds.h"

#include <QJsonDocument>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <initializer_list>

namespace velmora {

namespace {

// The fast reader cannot decide; the general reader reads the bytes.
struct GiveUp {};

[[noreturn]] void giveUp() {
    throw GiveUp{};
}

constexpr int kMaxDepth = 64;
constexpr qsizetype kMaxBytes = 64 * 1024 * 1024;

class Scanner {
public:
    explicit Scanner(const QByteArray& bytes)
        : p_(reinterpret_cast<const uchar*>(bytes.constData()))
        , end_(p_ + bytes.size()) {}

    void skipSpace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }
    uchar peek() {
        skipSpace();
        if (p_ >= end_)
            giveUp();
        return *p_;
    }
    void expect(uchar c) {
        if (peek() != c)
            giveUp();
        ++p_;
    }
    bool take(uchar c) {
        if (peek() != c)
            return false;
        ++p_;
        return true;
    }
    void expectEnd() {
        skipSpace();
        if (p_ != end_)
            giveUp();
    }
    // Walks an object: calls onKey(key bytes) for each key with the scanner at its value.
    template <class OnKey> void object(OnKey&& onKey) {
        expect('{');
        if (take('}'))
            return;
        do {
            const QByteArrayView key = plainKey();
            expect(':');
            onKey(key);
        } while (take(','));
        expect('}');
    }

    // Walks a list: calls onElement() with the scanner at each element.
    template <class OnElement> void list(OnElement&& onElement) {
        expect('[');
        if (take(']'))
            return;
        do
            onElement();
        while (take(','));
        expect(']');
    }

    bool isNull() {
        if (peek() != 'n')
            return false;
        literal("null");
        return true;
    }

    bool boolean() {
        if (peek() == 't') {
            literal("true");
            return true;
        }
        literal("false");
        return false;
    }

    QString string() {
        if (peek() != '"')
            giveUp();
        const uchar* start = ++p_;
        bool ascii = true;
        while (true) {
            if (p_ >= end_)
                giveUp();
            const uchar c = *p_;
            if (c == '"')
                break;
            if (c == '\\')
                return escapedString(start);
            if (c < 0x20)
                giveUp();
            if (c < 0x80) {
                ++p_;
            } else {
                ascii = false;
                p_ += utf8Length(p_);
            }
        }
        const auto* text = reinterpret_cast<const char*>(start);
        const qsizetype size = p_ - start;
        ++p_;
        return ascii ? QString::fromLatin1(text, size) : QString::fromUtf8(text, size);
    }

    // The integer part of a number, as json::asInt takes it from a parsed document.
    qint64 integer() {
        const char* start = reinterpret_cast<const char*>(number());
        const char* stop = reinterpret_cast<const char*>(p_);
        qint64 whole = 0;
        if (isPlainInteger(start, stop)) {
            const auto [end, error] = std::from_chars(start, stop, whole);
            if (error == std::errc() && end == stop)
                return whole; // a document keeps such a number exactly too
        }
        double d = 0;
        const auto [end, error] = std::from_chars(start, stop, d);
        if (error != std::errc() || end != stop)
            giveUp();
        return json::truncateToInt(d);
    }

    // Passes over any value, checking it as strictly as everything else.
    void skipValue(int depth = 0) {
        if (depth > kMaxDepth)
            giveUp();
        switch (peek()) {
        case '{':
            object([&](QByteArrayView) { skipValue(depth + 1); });
            return;
        case '[':
            list([&] { skipValue(depth + 1); });
            return;
        case '"':
            skipString();
            return;
        case 't':
        case 'f':
            boolean();
            return;
        case 'n':
            literal("null");
            return;
        default: {
            const char* start = reinterpret_cast<const char*>(number());
            double d = 0;
            const auto [end, error] = std::from_chars(start, reinterpret_cast<const char*>(p_), d);
            if (error != std::errc() || end != reinterpret_cast<const char*>(p_))
                giveUp(); // out of range: a document refuses what does not fit a double
            return;
        }
        }
    }

    // The bytes of any value, checked as skipValue checks them.
    QByteArrayView rawValue() {
        skipSpace();
        const uchar* start = p_;
        skipValue();
        return QByteArrayView(reinterpret_cast<const char*>(start), p_ - start);
    }

    // A list under one of an object's keys of which a reader keeps no more than the first `most` elements.
    struct Cut {
        QByteArrayView key;
        qsizetype most;
    };

    // An object value kept whole, as the general reader would see it, but for the lists under the keys of
    // `cuts`: beyond their first elements they are checked and passed over, not built, since the reader
    // would drop the rest anyway.
    QJsonObject rawObject(std::initializer_list<Cut> cuts = {}) {
        if (peek() != '{')
            giveUp();
        const uchar* start = p_;
        const uchar* copied = start; // bytes before it are in `kept`
        QByteArray kept;
        ++p_;
        if (!take('}')) {
            do {
                skipSpace();
                const uchar* keyStart = p_;
                skipString();
                const QByteArrayView key(reinterpret_cast<const char*>(keyStart) + 1, p_ - keyStart - 2);
                expect(':');
                const auto cut =
                    std::find_if(cuts.begin(), cuts.end(), [&](const Cut& c) { return c.key == key; });
                if (cut == cuts.end() || peek() != '[') {
                    skipValue(1);
                    continue;
                }
                ++p_;
                const uchar* keptEnd = p_; // after the elements that stay
                qsizetype count = 0;
                if (!take(']')) {
                    do {
                        skipValue(2);
                        if (++count <= cut->most)
                            keptEnd = p_;
                    } while (take(','));
                    expect(']');
                }
                if (count > cut->most) {
                    kept.append(reinterpret_cast<const char*>(copied), keptEnd - copied);
                    kept.append(']');
                    copied = p_;
                }
            } while (take(','));
            expect('}');
        }
        const auto* rest = reinterpret_cast<const char*>(copied);
        const QByteArray bytes =
            copied == start ? QByteArray::fromRawData(rest, p_ - copied) : kept.append(rest, p_ - copied);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            giveUp();
        return doc.object();
    }

private:
    void literal(const char* word) {
        const size_t n = std::strlen(word);
        if (size_t(end_ - p_) < n || std::memcmp(p_, word, n) != 0)
            giveUp();
        p_ += n;
    }

    // A key without escapes, as raw bytes (escaped keys are left to the general reader).
    QByteArrayView plainKey() {
        if (peek() != '"')
            giveUp();
        const uchar* start = ++p_;
        while (true) {
            if (p_ >= end_)
                giveUp();
            const uchar c = *p_;
            if (c == '"')
                break;
            if (c == '\\' || c < 0x20)
                giveUp();
            p_ += c < 0x80 ? 1 : utf8Length(p_);
        }
        const QByteArrayView key(reinterpret_cast<const char*>(start), p_ - start);
        ++p_;
        return key;
    }

    void skipString() {
        if (peek() != '"')
            giveUp();
        ++p_;
        while (true) {
            if (p_ >= end_)
                giveUp();
            const uchar c = *p_;
            if (c == '"')
                break;
            if (c == '\\') {
                escape();
                continue;
            }
            if (c < 0x20)
                giveUp();
            p_ += c < 0x80 ? 1 : utf8Length(p_);
        }
        ++p_;
    }

    QString escapedString(const uchar* start) {
        QString out;
        const uchar* run = start; // text since the last escape, copied in one piece
        auto flush = [&] { out.append(QString::fromUtf8(reinterpret_cast<const char*>(run), p_ - run)); };
        while (true) {
            if (p_ >= end_)
                giveUp();
            const uchar c = *p_;
            if (c == '"')
                break;
            if (c == '\\') {
                flush();
                const char32_t code = escape();
                if (QChar::requiresSurrogates(code)) {
                    out.append(QChar(QChar::highSurrogate(code)));
                    out.append(QChar(QChar::lowSurrogate(code)));
                } else {
                    out.append(QChar(char16_t(code)));
                }
                run = p_;
                continue;
            }
            if (c < 0x20)
                giveUp();
            p_ += c < 0x80 ? 1 : utf8Length(p_);
        }
        flush();
        ++p_;
        return out;
    }

    // One escape at the scanner; answers the code point. Lone surrogates are left to the general reader.
    char32_t escape() {
        ++p_; // the backslash
        if (p_ >= end_)
            giveUp();
        const uchar c = *p_++;
        switch (c) {
        case '"':
            return u'"';
        case '\\':
            return u'\\';
        case '/':
            return u'/';
        case 'b':
            return u'\b';
        case 'f':
            return u'\f';
        case 'n':
            return u'\n';
        case 'r':
            return u'\r';
        case 't':
            return u'\t';
        case 'u': {
            const char32_t first = hex4();
            if (QChar::isLowSurrogate(first))
                giveUp();
            if (!QChar::isHighSurrogate(first))
                return first;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
                giveUp();
            p_ += 2;
            const char32_t second = hex4();
            if (!QChar::isLowSurrogate(second))
                giveUp();
            return QChar::surrogateToUcs4(char16_t(first), char16_t(second));
        }
        default:
            giveUp();
        }
    }

    char32_t hex4() {
        if (end_ - p_ < 4)
            giveUp();
        char32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const uchar c = *p_++;
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= c - '0';
            else if (c >= 'a' && c <= 'f')
                v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                v |= c - 'A' + 10;
            else
                giveUp();
        }
        return v;
    }

    // Length of one well-formed UTF-8 sequence at s (not ASCII); surrogates, overlong forms, code points
    // above U+10FFFF and noncharacters are left to the general reader.
    qsizetype utf8Length(const uchar* s) const {
        const qsizetype left = end_ - s;
        const uchar b0 = s[0];
        auto cont = [&](qsizetype i, uchar lo = 0x80, uchar hi = 0xBF) {
            if (i >= left || s[i] < lo || s[i] > hi)
                giveUp();
            return char32_t(s[i] & 0x3F);
        };
        char32_t cp = 0;
        qsizetype n = 0;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            cp = (char32_t(b0 & 0x1F) << 6) | cont(1);
            n = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            const uchar lo = b0 == 0xE0 ? 0xA0 : 0x80;
            const uchar hi = b0 == 0xED ? 0x9F : 0xBF;
            cp = (char32_t(b0 & 0x0F) << 12) | (cont(1, lo, hi) << 6) | cont(2);
            n = 3;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            const uchar lo = b0 == 0xF0 ? 0x90 : 0x80;
            const uchar hi = b0 == 0xF4 ? 0x8F : 0xBF;
            cp = (char32_t(b0 & 0x07) << 18) | (cont(1, lo, hi) << 12) | (cont(2) << 6) | cont(3);
            n = 4;
        } else {
            giveUp();
        }
        if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE)
            giveUp();
        return n;
    }

    // Passes over a number in the strict JSON form; answers where it began.
    const uchar* number() {
        skipSpace();
        const uchar* start = p_;
        if (p_ < end_ && *p_ == '-')
            ++p_;
        if (p_ >= end_)
            giveUp();
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9')
                ++p_;
        } else {
            giveUp();
        }
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            digits();
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            digits();
        }
        if (p_ - start > 64)
            giveUp(); // long numbers are rare enough for the general reader
        return start;
    }

    void digits() {
        const uchar* start = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9')
            ++p_;
        if (p_ == start)
            giveUp();
    }

    static bool isPlainInteger(const char* start, const char* stop) {
        for (const char* c = start; c < stop; ++c)
            if (*c == '.' || *c == 'e' || *c == 'E')
                return false;
        return true;
    }

    const uchar* p_;
    const uchar* end_;
};

// Known keys, each once.
class Seen {
public:
    void mark(int bit) {
        if (bits_ & (1u << bit))
            giveUp(); // a repeated key: which one counts is the document's business
        bits_ |= 1u << bit;
    }
    bool has(int bit) const { return bits_ & (1u << bit); }

private:
    quint32 bits_ = 0;
};

std::optional<QString> optString(Scanner& s) {
    if (s.isNull())
        return std::nullopt;
    return s.string();
}

QString stringOrEmpty(Scanner& s) {
    return s.isNull() ? QString() : s.string();
}

Mention readMention(Scanner& s) {
    Mention m;
    Seen seen;
    s.object([&](QByteArrayView key) {
        if (key == "user_id") {
            seen.mark(0);
            m.userId = s.string();
        } else if (key == "display_name") {
            seen.mark(1);
            m.displayName = cutText(s.string(), kMaxNameText);
        } else {
            s.skipValue(1);
        }
    });
    if (!seen.has(0) || !seen.has(1))
        giveUp();
    return m;
}

// The first `max` elements of a list are read; the rest are passed over, as the general reader leaves them.
QList<Mention> readMentions(Scanner& s, qsizetype max) {
    QList<Mention> out;
    if (!s.isNull())
        s.list([&] {
            if (out.size() < max)
                out.append(readMention(s));
            else
                s.skipValue(1);
        });
    return out;
}

Reaction readReaction(Scanner& s) {
    Reaction r;
    Seen seen;
    s.object([&](QByteArrayView key) {
        if (key == "emoji") {
            seen.mark(0);
            r.emoji = cutText(s.string(), kMaxNameText);
        } else if (key == "users") {
            seen.mark(1);
            r.users = readMentions(s, kMaxPeople);
        } else {
            s.skipValue(1);
        }
    });
    if (!seen.has(0))
        giveUp();
    return r;
}

// A part that is rare in a page: kept as its object and read by its own reader.
template <class T> std::optional<T> readPart(Scanner& s, std::initializer_list<Scanner::Cut> cuts = {}) {
    if (s.isNull())
        return std::nullopt;
    try {
        return T::fromJson(s.rawObject(cuts));
    } catch (const FormatException&) {
        giveUp();
    }
}

enum MessageKey {
    kConversationId,
    kSeq,
    kId,
    kSenderId,
    kSenderName,
    kClientMsgId,
    kKind,
    kBody,
    kFile,
    kCreatedAt,
    kReplyTo,
    kMentions,
    kReactions,
    kGroupware,
    kLang,
    kTranslation,
    kTranslationLang,
    kGame,
    kPoll,
};

Message readMessage(Scanner& s) {
    Message m;
    Seen seen;
    std::optional<QString> translationLang;
    s.object([&](QByteArrayView key) {
        auto is = [&](const char* name, int bit) {
            if (key != name)
                return false;
            seen.mark(bit);
            return true;
        };
        if (is("conversation_id", kConversationId)) {
            m.conversationId = s.string();
        } else if (is("seq", kSeq)) {
            m.seq = s.integer();
        } else if (is("id", kId)) {
            m.id = s.string();
        } else if (is("sender_id", kSenderId)) {
            m.senderId = optString(s);
        } else if (is("sender_name", kSenderName)) {
            m.senderName = cutText(stringOrEmpty(s), kMaxNameText);
        } else if (is("client_msg_id", kClientMsgId)) {
            m.clientMsgId = optString(s);
        } else if (is("kind", kKind)) {
            m.kind = s.string();
        } else if (is("body", kBody)) {
            m.body = cutText(stringOrEmpty(s), kMaxMessageText);
        } else if (is("created_at", kCreatedAt)) {
            std::optional<QDateTime> t = json::tryParseTime(s.string());
            if (!t)
                giveUp();
            m.createdAt = *t;
        } else if (is("mentions", kMentions)) {
            m.mentions = readMentions(s, kMaxMentions);
        } else if (is("reactions", kReactions)) {
            if (!s.isNull())
                s.list([&] {
                    if (m.reactions.size() < kMaxReactions)
                        m.reactions.append(readReaction(s));
                    else
                        s.skipValue(1);
                });
        } else if (is("lang", kLang)) {
            m.lang = optString(s);
        } else if (is("translation", kTranslation)) {
            m.translation = optString(s);
            if (m.translation)
                m.translation = cutText(*m.translation, kMaxMessageText);
        } else if (is("translation_lang", kTranslationLang)) {
            translationLang = optString(s);
        } else if (is("file", kFile)) {
            m.file = readPart<FileInfo>(s);
        } else if (is("reply_to", kReplyTo)) {
            m.replyTo = readPart<ReplyPreview>(s);
        } else if (is("groupware", kGroupware)) {
            m.groupware = readPart<GwRef>(s);
        } else if (is("game", kGame)) {
            // No game keeps more results, columns or players than this.
            m.game = readPart<GameInfo>(
                s,
                {{"results", kMaxGamePlayers}, {"columns", kMaxGamePlayers}, {"players", kMaxGamePlayers}});
        } else if (is("poll", kPoll)) {
            m.poll = readPart<PollInfo>(s, {{"options", kMaxPollOptions}});
        } else {
            s.skipValue(1);
        }
    });
    for (int required : {kConversationId, kSeq, kId, kKind, kCreatedAt})
        if (!seen.has(required))
            giveUp();
    if (m.translation) // as Message::fromJson: the language in use when none is given
        m.translationLang = translationLang ? translationLang : std::optional<QString>(L10n::language());
    return m;
}

template <class Read>
auto fast(const QByteArray& bytes, Read&& read) -> std::optional<decltype(read(std::declval<Scanner&>()))> {
    if (bytes.size() > kMaxBytes)
        return std::nullopt;
    try {
        Scanner s(bytes);
        auto result = read(s);
        s.expectEnd();
        return result;
    } catch (const GiveUp&) {
        return std::nullopt;
    }
}

} // namespace

namespace detail {

std::optional<Message> messageFromBytesFast(const QByteArray& bytes) {
    return fast(bytes, readMessage);
}

std::optional<MessagePage> pageFromBytesFast(const QByteArray& bytes) {
    return fast(bytes, [](Scanner& s) {
        MessagePage p;
        Seen seen;
        s.object([&](QByteArrayView key) {
            if (key == "messages") {
                seen.mark(0);
                s.list([&] { p.messages.append(readMessage(s)); });
            } else if (key == "has_more") {
                seen.mark(1);
                p.hasMore = s.boolean();
            } else if (key == "first_seq") {
                seen.mark(2);
                p.firstSeq = s.isNull() ? 1 : s.integer();
            } else {
                s.skipValue(1);
            }
        });
        if (!seen.has(0) || !seen.has(1))
            giveUp();
        return p;
    });
}

std::optional<FrameParts> framePartsFast(const QByteArray& bytes) {
    return fast(bytes, [](Scanner& s) {
        FrameParts parts;
        Seen seen;
        s.object([&](QByteArrayView key) {
            if (key == "type") {
                seen.mark(0);
                parts.type = s.string();
            } else if (key == "data") {
                seen.mark(1);
                parts.data = s.rawValue();
            } else {
                s.skipValue(1);
            }
        });
        if (!seen.has(0))
            giveUp();
        return parts;
    });
}

} // namespace detail

Message Message::fromJsonBytes(const QByteArray& bytes) {
    if (std::optional<Message> m = detail::messageFromBytesFast(bytes))
        return std::move(*m);
    return fromJson(json::parseObject(bytes));
}

MessagePage MessagePage::fromJsonBytes(const QByteArray& bytes) {
    if (std::optional<MessagePage> page = detail::pageFromBytesFast(bytes))
        return std::move(*page);
    // The general reader takes malformed UTF-8 and leaves out the messages it cannot read.
    return fromJson(json::parseObject(bytes));
}

} // namespace velmora
