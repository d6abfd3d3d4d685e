// Message readers: a message, a page of messages, and the game and poll parts alone; the readers straight
// from bytes against the general ones. Input that is not JSON is also read as an ISO-8601 time.

#include "fuzz_support.h"

#include <QJsonArray>

using namespace velmora;
using namespace velmora::fuzz;

namespace {

void exerciseTime(const QString& text) {
    const std::optional<QDateTime> t = json::tryParseTime(text);
    if (!t)
        return;
    check(t->isValid(), "a read time is valid");
    const std::optional<QDateTime> back = json::tryParseTime(json::formatTime(*t));
    check(back && *back == *t, "time round trip");
}

// The general reader's answer for the bytes: the record, or none when it fails. The program's own document
// reader, which also takes malformed UTF-8 (as U+FFFD), not Qt's alone.
template <class T> std::optional<T> general(const QByteArray& bytes) {
    try {
        return T::fromJson(json::parseObject(bytes));
    } catch (const FormatException&) {
        return std::nullopt;
    }
}

// Reading straight from the bytes gives what the general reader gives, and the fast reader, where it does
// not give up, the same.
template <class T, class Fast> void compareReaders(const QByteArray& bytes, Fast&& fast) {
    const std::optional<T> expected = general<T>(bytes);
    std::optional<T> viaBytes;
    try {
        viaBytes = T::fromJsonBytes(bytes);
    } catch (const FormatException&) {
    }
    check(viaBytes == expected, "bytes reader differs from the general reader");
    if (const std::optional<T> quick = fast(bytes))
        check(quick == expected, "fast reader differs from the general reader");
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
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    const bool parsed = error.error == QJsonParseError::NoError;
    compareReaders<Message>(bytes, detail::messageFromBytesFast);
    compareReaders<MessagePage>(bytes, detail::pageFromBytesFast);
    if (!parsed) {
        exerciseTime(QString::fromUtf8(bytes));
        return 0;
    }
    if (doc.isArray()) {
        const QJsonArray list = doc.array();
        tolerate([&] {
            for (const Message& m : json::records<Message>(list, "messages"))
                exerciseMessage(m);
        });
        return 0;
    }
    const QJsonObject o = doc.object();
    tolerate([&] { exerciseMessage(Message::fromJson(o)); });
    tolerate([&] {
        for (const Message& m : MessagePage::fromJson(o).messages)
            exerciseMessage(m);
    });
    tolerate([&] { exerciseGame(GameInfo::fromJson(o)); });
    tolerate([&] { exercisePoll(PollInfo::fromJson(o), QStringLiteral("m1")); });
    tolerate([&] { ReplyPreview::fromJson(o).text(); });
    return 0;
}
