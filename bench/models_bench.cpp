// Reading a page of 1,000 messages from its JSON bytes, beside the bare parse of the same bytes.

#include "bench_support.h"
#include "models.h"

#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QJsonDocument>

using namespace velmora;

namespace {

// A page that looks like a busy group conversation: mostly text, some files, replies, mentions,
// reactions and translations, an occasional poll or game.
QByteArray pageBytes(int count) {
    // Every choice below depends on i alone, so a given count yields the same page content on each
    // run as long as the names and bench::textMessageJson stay the same.
    QJsonArray messages;
    // The list needs at least four names: the loop takes i modulo its size, and the branches below
    // read indexes 1 to 3 directly.
    const QStringList& names = bench::senderNames();
    for (int i = 0; i < count; ++i) {
        // Minutes, seconds and milliseconds all come from i, so i = 125 is stamped 05:02:05.125,
        // and the stamps rise with seq throughout a page of 1,000.
        QJsonObject m = bench::textMessageJson({
            .conversationId = QStringLiteral("c-7f3a9b2e"),
            .seq = 100000 + i,
            .senderId = QStringLiteral("u-%1").arg(i % names.size()),
            .senderName = names[i % names.size()],
            .clientNumber = i,
            .bodyChoice = i,
            .bodyNumber = i,
            .createdAt = QStringLiteral("2026-03-13T05:%1:%2.%3Z")
                             .arg(i / 60 % 60, 2, 10, QChar('0'))
                             .arg(i % 60, 2, 10, QChar('0'))
                             .arg(i % 1000, 3, 10, QChar('0')),
        });
        // Both keys are set on every message, empty by default. This must come before the branches
        // below, which replace the whole array; set afterwards, it would wipe their entries.
        m["mentions"] = QJsonArray();
        m["reactions"] = QJsonArray();
        // The remainders spread the variants out: in 1,000 messages this gives 100 files, and the
        // next branch 100 replies, each directly after a file.
        if (i % 10 == 1) {
            m["kind"] = "file";
            m["body"] = "";
            m["file"] = QJsonObject{{"id", QStringLiteral("f-%1").arg(i)},
                                    {"name", QStringLiteral("분기 보고서 %1.pdf").arg(i)},
                                    {"mime_type", "application/pdf"},
                                    {"size_bytes", 1048576 + i}};
        }
        if (i % 10 == 2)
            m["reply_to"] = QJsonObject{{"seq", 100000 + i - 1},
                                        {"sender_name", names[(i + 1) % names.size()]},
                                        {"kind", "text"},
                                        {"body", "앞의 메시지"}};
        if (i % 7 == 3)
            m["mentions"] = QJsonArray{QJsonObject{{"user_id", "u-1"}, {"display_name", names[1]}},
                                       QJsonObject{{"user_id", "u-2"}, {"display_name", names[2]}}};
        if (i % 5 == 4)
            m["reactions"] = QJsonArray{QJsonObject{
                {"emoji", "👍"},
                {"users", QJsonArray{QJsonObject{{"user_id", "u-3"}, {"display_name", names[3]}}}}}};
        // These conditions can overlap: i = 21 is both a file and translated, so that message has
        // an empty body beside a translation.
        if (i % 8 == 5) {
            m["translation"] =
                QStringLiteral("The meeting starts at 3 today. Materials are in the shared folder (%1)")
                    .arg(i);
            m["translation_lang"] = "en";
        }
        // Indexes ending in 50 are never files or replies, so the kind set here replaces plain
        // text only. The text body stays in place.
        if (i % 100 == 50) {
            m["kind"] = "poll";
            // The option counts 2 and 1 add up to the 3 voters. The second option has no voters
            // key, so readers also meet an absent list.
            m["poll"] = QJsonObject{
                {"title", "점심 메뉴"},
                {"type", "text"},
                {"creator_id", "u-0"},
                {"voters", 3},
                {"closes_at", "2026-03-14T00:00:00Z"},
                {"options",
                 QJsonArray{QJsonObject{{"id", 1},
                                        {"label", "김밥"},
                                        {"count", 2},
                                        {"voters", QJsonArray{QJsonObject{{"user_id", "u-1"},
                                                                          {"display_name", names[1]}}}}},
                            QJsonObject{{"id", 2}, {"label", "라면"}, {"count", 1}}}}};
        }
        // Indexes ending in 75 miss the file, reply and poll branches, so no earlier kind is lost.
        if (i % 100 == 75) {
            m["kind"] = "game";
            m["body"] = "사다리";
            m["game"] = QJsonObject{
                {"type", "ladder"},
                {"status", "started"},
                {"rows", 8},
                {"rungs", QJsonArray{QJsonArray{0, 0}, QJsonArray{1, 1}, QJsonArray{3, 2}, QJsonArray{5, 0}}},
                {"columns", QJsonArray{"u-0", "u-1", ""}},
                {"results", QJsonArray{"커피", "꽝", "간식"}},
                {"players", QJsonArray{QJsonObject{{"slot", 0}, {"user_id", "u-0"}, {"choice", "join"}}}}};
        }
        // The array stores the object as it is now, so every change to m has to come before this
        // line.
        messages.append(m);
    }
    return QJsonDocument(QJsonObject{{"messages", messages}, {"has_more", true}, {"first_seq", 1}})
        .toJson(QJsonDocument::Compact);
}

const QByteArray& page() {
    // Built once, on the first call, then shared, so both benchmarks read identical bytes.
    static const QByteArray bytes = pageBytes(1000);
    return bytes;
}

// What the program does with a page answer, records straight from the bytes, beside the bare parse of the
// same bytes into a document.
void BM_ReadMessagePage(benchmark::State& state) {
    // Fetched before the loop, which keeps building the page out of the measured rounds.
    const QByteArray& bytes = page();
    bench::SideBySide measure;
    for (auto _ : state)
        measure.round([&] { benchmark::DoNotOptimize(QJsonDocument::fromJson(bytes)); },
                      [&] { benchmark::DoNotOptimize(MessagePage::fromJsonBytes(bytes)); });
    measure.report(state, "parse", "read");
    // Doubled because each round is given two lambdas and both go through the whole buffer.
    state.SetBytesProcessed(state.iterations() * bytes.size() * 2);
    // One more read after the loop, outside the timing, shows how many records came out: 1000 if
    // none were lost.
    state.counters["messages"] = MessagePage::fromJsonBytes(bytes).messages.size();
}
BENCHMARK(BM_ReadMessagePage)->Unit(benchmark::kMicrosecond);

// The general way, for comparison: the document first, then the records from it.
void BM_ReadMessagePageViaDocument(benchmark::State& state) {
    const QByteArray& bytes = page();
    bench::SideBySide measure;
    for (auto _ : state)
        measure.round([&] { benchmark::DoNotOptimize(QJsonDocument::fromJson(bytes)); },
                      [&] {
                          // The bytes are parsed again here instead of reusing the first lambda's
                          // document, so "read" covers parsing plus building the records,
                          // comparable with the direct read above.
                          benchmark::DoNotOptimize(
                              MessagePage::fromJson(QJsonDocument::fromJson(bytes).object()));
                      });
    measure.report(state, "parse", "read");
    state.SetBytesProcessed(state.iterations() * bytes.size() * 2);
}
BENCHMARK(BM_ReadMessagePageViaDocument)->Unit(benchmark::kMicrosecond);

} // namespace

// Stands outside the unnamed namespace because it defines the program's main, which must be
// global.
BENCHMARK_MAIN();
