// Records far beyond what a real client sends, as the conversation's list shows them once read: a text of
// 1 MB without a blank (cut, and broken anywhere into the bubble's lines), a file whose name is 1 MB (two
// lines), a reply quoting 1 MB (two lines), many mentions and reactions (the reactions cut), and a sticker
// whose picture was too large to decode (the fallback text).
#include "gallery.h"
#include "screens/message_list.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

using namespace velmora;
using velmora::gallery::Registration;
using velmora::gallery::ViewContext;

const QString kMegabyte(1 << 20, u'x');

Message read(qint64 seq, const QString& kind, const QString& body, QJsonObject parts = {}) {
    parts.insert("conversation_id", "r1");
    parts.insert("seq", seq);
    parts.insert("id", QStringLiteral("m%1").arg(seq));
    parts.insert("sender_id", "u4");
    parts.insert("sender_name", "Carol Choi");
    parts.insert("kind", kind);
    parts.insert("body", body);
    parts.insert("created_at", QStringLiteral("2026-03-09T09:%1:00").arg(seq, 2, 10, QLatin1Char('0')));
    return Message::fromJson(parts);
}

QList<ListEntry> entries() {
    QJsonArray mentions, reactions;
    QString mentioning;
    for (int i = 0; i < 100000; ++i) {
        mentions.append(QJsonObject{{"user_id", QStringLiteral("p%1").arg(i)},
                                    {"display_name", QStringLiteral("P%1").arg(i)}});
        reactions.append(QJsonObject{{"emoji", i % 2 ? QStringLiteral("👍") + QString::number(i) : "😂"},
                                     {"users", QJsonArray{mentions.last()}}});
        if (i < 40)
            mentioning += QStringLiteral("@P%1 ").arg(i);
    }
    const QList<Message> messages{
        read(1, "text", kMegabyte),
        read(2, "file", "",
             QJsonObject{{"file", QJsonObject{{"id", "f1"},
                                              {"name", kMegabyte},
                                              {"mime_type", "application/pdf"},
                                              {"size_bytes", 123456}}}}),
        read(3, "text", "a reply",
             QJsonObject{{"reply_to", QJsonObject{{"seq", 9.0e18}, {"kind", "text"}, {"body", kMegabyte}}}}),
        read(4, "text", mentioning, QJsonObject{{"mentions", mentions}, {"reactions", reactions}}),
        read(5, "sticker", "x/huge"),
    };
    QList<ListEntry> out;
    for (const Message& m : messages) {
        ListEntry e;
        e.layout = MessageLayout{m, m.seq == 1, false, true, true};
        e.myId = QStringLiteral("u2");
        e.senderName = m.senderName;
        if (m.kind == u"sticker")
            e.pictureState = PictureState::failed;
        out.prepend(e);
    }
    return out;
}

const Registration hostile{"chat/items-bounded", {760, 1100}, [](ViewContext& ctx) -> QWidget* {
                               ctx.signIn();
                               auto* list = new MessageList;
                               list->setEntries(entries());
                               QPalette palette = list->palette();
                               palette.setColor(QPalette::Window,
                                                ChatColors::forBrightness(ctx.brightness()).background);
                               list->setPalette(palette);
                               list->setAutoFillBackground(true);
                               return list;
                           }};

} // namespace
