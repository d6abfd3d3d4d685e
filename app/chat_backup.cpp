/*
 * Builds a plain-text backup as a stream of UTF-8 chunks and suggests a file name for it. The
 * stream yields a header first, then walks the conversations one after another, requesting a page
 * of messages, turning each message into an entry and yielding the page as one chunk before it
 * asks for the next. A page's text is thus all that is held at a time, however long the history
 * is. The sequence number of the last message read links one request to the next.
 */
#include "chat_backup.h"

#include "json_kit.h"
#include "l10n.h"
#include "message_layout.h"

namespace velmora {

namespace {

constexpr qsizetype kMaxNameLength = 40;
constexpr qsizetype kMaxQuoteLength = 30;

// A quoted text on one line, at most kMaxQuoteLength characters and an ellipsis.
QString shortText(QString text) {
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (text.size() <= kMaxQuoteLength)
        return text;
    return text.left(kMaxQuoteLength) + QChar(0x2026);
}

// Control characters are replaced along with the punctuation that Windows does not accept in file
// names.
bool forbiddenInFileName(QChar c) {
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    return c.unicode() < 0x20 || forbidden.contains(c);
}

QString banner(const QString& title) {
    return QStringLiteral("\n==================== ") + title + QStringLiteral(" ====================\n");
}

QString dayLine(const QDateTime& time) {
    return QStringLiteral("\n--------------- ") + formatDateHeading(time) +
           QStringLiteral(" ---------------\n");
}

QString content(const Message& m) {
    const AppLocalizations& t = L10n::current();
    // A recalled message gets a fixed text, so any body it still carries stays out of the backup.
    if (m.kind == u"recalled")
        return t.modelDeletedMessage();
    if (m.kind == u"sticker")
        return t.backupSticker();
    if (m.kind == u"poll")
        return QStringLiteral("📊 ") + m.body;
    // A file message without file details falls through to its body.
    if (m.kind == u"file" && m.file) {
        // A body that repeats the file name is not a caption; printing both would show the name
        // twice.
        if (m.body.isEmpty() || m.body == m.file->name)
            return t.backupFile(m.file->name);
        return t.backupFileWithCaption(m.file->name, m.body);
    }
    return m.body;
}

// Conversations and callbacks are taken by value, so they live in the coroutine's frame across
// suspensions; the client is merely pointed to.
QCoro::AsyncGenerator<QByteArray> backupPages(ApiClient* api, QList<ConversationSummary> conversations,
                                              std::function<bool()> cancelled, QDateTime createdAt,
                                              std::function<void(qint64)> onProgress) {
    const AppLocalizations& t = L10n::current();
    QByteArray chunk("\xEF\xBB\xBF");
    co_yield chunk;

    const QDate created = createdAt.toLocalTime().date();
    chunk = (t.backupTitle() + u'\n' +
             t.backupCreatedAt(created.year(), created.month(), created.day(), time(createdAt)) + u'\n' +
             t.backupRoomCount(conversations.size()) + u'\n')
                .toUtf8();
    co_yield chunk;

    qint64 total = 0;
    for (const ConversationSummary& conversation : conversations) {
        chunk = banner(conversation.title).toUtf8();
        co_yield chunk;

        // Requests ask for what follows a sequence number, so a firstSeq of 57 starts after 56; a
        // firstSeq of 0 would give -1 and is raised to 0.
        qint64 after = std::max<qint64>(conversation.firstSeq - 1, 0);
        std::optional<QDate> lastDay; // tracked per conversation
        while (true) {
            if (cancelled && cancelled())
                throw BackupCancelled();
            auto request =
                api->messages(conversation.id, MessagesQuery{after, std::nullopt, kBackupPageSize});
            const MessagePage page = co_await std::move(request);

            QString text;
            for (const Message& m : page.messages) {
                const QDate day = m.createdAt.toLocalTime().date();
                // The empty lastDay differs from every date, so a conversation's first message
                // gets a day line too, and it carries over from page to page.
                if (day != lastDay) {
                    text += dayLine(m.createdAt);
                    lastDay = day;
                }
                text += backupLine(m) + u'\n';
                // The last message of the page sets where the next request starts, which relies on
                // ascending order within a page.
                after = m.seq;
            }
            chunk = text.toUtf8();
            co_yield chunk;

            // Runs when the consumer comes back for more, so the count covers chunks it has
            // already received.
            total += page.messages.size();
            if (onProgress)
                onProgress(total);
            // An empty page ends the conversation even if more is announced: after would not move,
            // and the same request would repeat forever.
            if (!page.hasMore || page.messages.isEmpty())
                break;
        }
    }
}

} // namespace

QString backupFileName(const std::optional<QString>& title, const QDateTime& createdAt) {
    const AppLocalizations& t = L10n::current();
    const QDate day = createdAt.toLocalTime().date();
    // Month and day are padded to two digits, so 5 March 2024 gives 20240305.
    const QString date = QString::number(day.year()) + QStringLiteral("%1%2")
                                                           .arg(day.month(), 2, 10, QLatin1Char('0'))
                                                           .arg(day.day(), 2, 10, QLatin1Char('0'));

    QString name = title ? *title : t.backupAllRooms();
    for (QChar& c : name) {
        if (forbiddenInFileName(c))
            c = QLatin1Char('_');
    }
    // Trimmed before the length is tested, so outer spaces do not use up the 40 characters.
    name = name.trimmed();
    if (name.size() > kMaxNameLength) {
        // Never keep half of a surrogate pair: the name would not be valid text any more.
        qsizetype cut = kMaxNameLength;
        // With a pair at indexes 39 and 40, the cut moves back to 39 and drops the whole pair.
        if (name.at(cut - 1).isHighSurrogate())
            --cut;
        name.truncate(cut);
    }
    return t.backupFileName(name, date);
}

QString backupLine(const Message& m) {
    const AppLocalizations& t = L10n::current();
    // System messages have neither sender nor time in their entry, so they return before the head
    // is built.
    if (m.kind == u"system")
        return QStringLiteral("※ ") + systemText(m.body);

    const QString sender = m.senderName.isEmpty() ? t.backupUnknownSender() : m.senderName;
    const QString head = u'[' + sender + QStringLiteral("] [") + time(m.createdAt) + u']';
    if (m.replyTo)
        return head + u' ' + t.backupReplyTo(m.replyTo->senderName, shortText(m.replyTo->text())) + u'\n' +
               content(m);
    return head + u' ' + content(m);
}

// Not a coroutine itself: it moves its arguments into backupPages, which starts running when the
// first chunk is asked for.
QCoro::AsyncGenerator<QByteArray> backupStream(ApiClient& api, QList<ConversationSummary> conversations,
                                               std::function<bool()> cancelled, QDateTime createdAt,
                                               std::function<void(qint64)> onProgress) {
    return backupPages(&api, std::move(conversations), std::move(cancelled), std::move(createdAt),
                       std::move(onProgress));
}

} // namespace velmora
