// What the benchmarks' messages look like: text messages of a busy group conversation, two in three in
// Korean, the rest in English.
#pragma once

#include <benchmark/benchmark.h>

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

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

} // namespace velmora::bench
