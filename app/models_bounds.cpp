/*
 * Applies size limits to texts and lists read from outside, and reads a page's messages one by
 * one. The input stays unchanged; each function returns its own result.
 */
#include "models_bounds.h"

#include <QDebug>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace velmora {

qsizetype maxGameResults(const QString& type) {
    if (type == u"roulette")
        return 12;
    if (type == u"race")
        return 8;
    return 30;
}

QString cutText(const QString& text, qsizetype max) {
    if (max < 0 || text.size() <= max)
        return text;
    // Not even the ellipsis fits.
    if (max == 0)
        return {};
    // Room for the ellipsis; the cut falls between two user-perceived characters, which only the few
    // characters around it decide.
    const QStringView head = QStringView(text).left(max + 16);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, head);
    // One unit is reserved for the ellipsis: with max 5, "abcdefgh" becomes "abcd…". If position 4
    // falls inside a surrogate pair that starts at 3, the cut moves back to 3.
    finder.setPosition(max - 1);
    qsizetype keep = max - 1;
    if (!finder.isAtBoundary())
        keep = std::max<qsizetype>(0, finder.toPreviousBoundary());
    return text.left(keep) + QChar(0x2026);
}

QJsonArray firstOf(const QJsonArray& list, qsizetype max) {
    if (max < 0 || list.size() <= max)
        return list;
    QJsonArray first;
    for (qsizetype i = 0; i < max; ++i)
        first.append(list.at(i));
    return first;
}

QList<Message> readableMessages(const QJsonArray& list) {
    QList<Message> out;
    out.reserve(list.size());
    qsizetype skipped = 0;
    for (const QJsonValue& v : list) {
        // Inside the loop, so a FormatException ends one record and the next is still read.
        try {
            const QJsonObject o = json::asObject(v, "messages");
            out.append(Message::fromJson(o));
        } catch (const FormatException&) {
            ++skipped;
        }
    }
    if (skipped > 0)
        qWarning().noquote() << QStringLiteral("messages not read: ") + QString::number(skipped);
    return out;
}

} // namespace velmora
