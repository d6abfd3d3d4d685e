#pragma once

// A fixed style for the message list's geometry tests: the fonts of one family at fixed pixel sizes, so
// measured widths do not depend on the desktop's theme; and the messages and entries the tests list.

#include "screens/message_list_geometry.h"

namespace velmora::test {

inline ListStyle fixedListStyle() {
    ListStyle s;
    s.body = QFont(QStringLiteral("DejaVu Sans"));
    s.body.setPixelSize(14);
    s.small = s.body;
    s.small.setPixelSize(11);
    s.name = s.body;
    s.name.setPixelSize(12);
    s.jobTitle = s.small;
    s.quoteText = s.small;
    s.emoji = s.body;
    s.id = 1;
    return s;
}

// A text message of 9 March 2026 by `sender`: "u2" is the user, Alice Park; anyone else is Carol Choi.
inline Message message(qint64 seq, const QString& body, const QString& sender = QStringLiteral("u4")) {
    Message m;
    m.seq = seq;
    m.kind = QStringLiteral("text");
    m.body = body;
    m.senderId = sender;
    m.senderName = sender == u"u2" ? QStringLiteral("Alice Park") : QStringLiteral("Carol Choi");
    m.createdAt = QDateTime(QDate(2026, 3, 9), QTime(9, 15));
    return m;
}

// The list's entry of a message as the user (u2) sees it.
inline ListEntry entryOf(const Message& m, bool startsRun = true, bool endsRun = true) {
    ListEntry e;
    e.layout = MessageLayout{m, false, false, startsRun, endsRun};
    e.myId = QStringLiteral("u2");
    e.mine = m.senderId == e.myId;
    e.senderName = m.senderName;
    return e;
}

} // namespace velmora::test
