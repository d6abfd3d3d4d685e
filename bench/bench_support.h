// What the benchmarks share: their messages (text messages of a busy group conversation, two in three in
// Korean, the rest in English), how they are run, and two ways of one piece of work measured side by side.
#pragma once

#include <benchmark/benchmark.h>

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <ctime>
#include <string>

namespace velmora::bench {

// Senders of the models and message cache benchmarks, Korean and romanised names mixed.
inline const QStringList& senderNames() {
    static const QStringList names = {"김민준", "Lee Seo-yeon", "Park Ji-ho", "Choi Yuna", "Jung Hana"};
    return names;
}

struct TextMessage {
    QString conversationId;
    qint64 seq = 0;
    QString senderId;
    QString senderName;
    qint64 clientNumber = 0; // the last group of the client's message id
    qint64 bodyChoice = 0;   // Korean unless divisible by 3
    qint64 bodyNumber = 0;   // quoted in the body
    QString createdAt;
};

// A message as the server sends it: the fields that every benchmark sets, "lang" "ko" included.
inline QJsonObject textMessageJson(const TextMessage& m) {
    return QJsonObject{
        {"conversation_id", m.conversationId},
        {"seq", m.seq},
        {"id", QStringLiteral("m-%1").arg(m.seq)},
        {"sender_id", m.senderId},
        {"sender_name", m.senderName},
        {"client_msg_id",
         QStringLiteral("5b1c0f7e-3d2a-4c8b-9e6f-%1").arg(m.clientNumber, 12, 10, QChar('0'))},
        {"kind", "text"},
        {"body", m.bodyChoice % 3
                     ? QStringLiteral("오늘 회의는 3시에 시작합니다. 자료는 공유 폴더에 있어요 (%1)")
                           .arg(m.bodyNumber)
                     : QStringLiteral("Sounds good, I'll bring the draft for item %1.").arg(m.bodyNumber)},
        {"created_at", m.createdAt},
        {"lang", "ko"},
    };
}

// Runs the benchmarks the command line names, with the program's log lines silenced: they are not part of
// what is measured. The Qt application object must exist already.
inline int runBenchmarks(int argc, char** argv) {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Two ways of doing the same work, measured side by side: each round runs both, the first one first in even
// rounds and the second one first in odd ones, and adds up each one's processor time on this thread. Load
// that comes and goes on the machine then falls on both alike, and a ratio of two benchmarks run one after
// the other, which such load can push either way, is not needed.
class SideBySide {
public:
    template <typename First, typename Second> void round(First&& first, Second&& second) {
        if (rounds_++ % 2 == 0) {
            first_ += timed(first);
            second_ += timed(second);
        } else {
            second_ += timed(second);
            first_ += timed(first);
        }
    }

    // Counters of the benchmark: "<first>_ms" and "<second>_ms" per round, and "ratio", second to first.
    void report(benchmark::State& state, const std::string& first, const std::string& second) const {
        const double rounds = rounds_ > 0 ? double(rounds_) : 1.0;
        state.counters[first + "_ms"] = first_ * 1e3 / rounds;
        state.counters[second + "_ms"] = second_ * 1e3 / rounds;
        state.counters["ratio"] = first_ > 0 ? second_ / first_ : 0.0;
    }

private:
    template <typename Work> static double timed(Work& work) {
        const double start = threadSeconds();
        work();
        return threadSeconds() - start;
    }
    static double threadSeconds() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
    }

    double first_ = 0;
    double second_ = 0;
    qint64 rounds_ = 0;
};

} // namespace velmora::bench
