#include "message_layout.h"

#include "json_kit.h"
#include "l10n.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace velmora {

namespace {

bool sameDay(const QDateTime& a, const QDateTime& b) {
    return json::localTime(a).date() == json::localTime(b).date();
}

// Runs never cross a system line, a change of sender, or a change of the clock's minute.
bool sameRun(const Message& earlier, const Message& later) {
    if (earlier.kind == u"system" || later.kind == u"system")
        return false;
    if (earlier.senderId != later.senderId)
        return false;
    const QDateTime a = json::localTime(earlier.createdAt);
    const QDateTime b = json::localTime(later.createdAt);
    return a.date() == b.date() && a.time().hour() == b.time().hour() &&
           a.time().minute() == b.time().minute();
}

// The link's scheme is spelled out in both cases rather than matched caselessly: a caseless match would
// also take letters such as U+017F or U+212A for "s" and "k", which are not part of any address.
const QRegularExpression& linkPattern() {
    static const QRegularExpression pattern(QStringLiteral(
        R"((?:[hH][tT][tT][pP][sS]?://|[wW][wW][wW]\.)[A-Za-z0-9\-._~:/?#\[\]@!$&'()*+,;=%]+)"));
    return pattern;
}

// Sentence punctuation after a link is not part of it; a closing bracket is, while it has its opening one.
QString withoutTrailing(QString link) {
    // Brackets counted once: a long run of them is taken off in one pass.
    qsizetype round = link.count(u')') - link.count(u'(');
    qsizetype square = link.count(u']') - link.count(u'[');
    while (!link.isEmpty()) {
        const QChar last = link.back();
        if (QStringView(u".,;:!?'\"").contains(last)) {
            link.chop(1);
        } else if (last == u')' && round > 0) {
            link.chop(1);
            --round;
        } else if (last == u']' && square > 0) {
            link.chop(1);
            --square;
        } else {
            break;
        }
    }
    return link;
}

// White space as the message texts' other readers count it: the ASCII controls, the space separators,
// the line and paragraph separators and the byte-order mark.
bool isWhiteSpace(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0xA0 || u == 0x1680 ||
           (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F ||
           u == 0x3000 || u == 0xFEFF;
}

// The catalogue's weekday names, Monday first, read anew at each call so a language switch applies.
std::array<QString, 7> weekdays() {
    const AppLocalizations& t = L10n::current();
    return {t.chatWeekdayMon(), t.chatWeekdayTue(), t.chatWeekdayWed(), t.chatWeekdayThu(),
            t.chatWeekdayFri(), t.chatWeekdaySat(), t.chatWeekdaySun()};
}

// Far beyond what a message of real mentions needs.
constexpr qint64 kMentionCompareBudget = 4'000'000;

} // namespace

MessageLayout layoutMessage(const Message& m, const Message* previous, const Message* next,
                            std::optional<qint64> lastRead) {
    const auto isFirstUnread = [&](const Message& message) {
        return lastRead && message.seq == *lastRead + 1;
    };
    MessageLayout layout;
    layout.message = m;
    layout.firstUnread = isFirstUnread(m);
    layout.showDayHeading = !previous || !sameDay(previous->createdAt, m.createdAt);
    layout.startsRun = layout.firstUnread || !previous || !sameRun(*previous, m);
    layout.endsRun = !next || !sameRun(m, *next) || isFirstUnread(*next);
    return layout;
}

QList<MessageLayout> layoutMessages(const QList<Message>& messages, std::optional<qint64> lastRead) {
    QList<MessageLayout> out;
    out.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const Message* previous = i > 0 ? &messages[i - 1] : nullptr;
        const Message* next = i + 1 < messages.size() ? &messages[i + 1] : nullptr;
        out.append(layoutMessage(messages[i], previous, next, lastRead));
    }
    return out;
}

QList<TextPiece> splitLinks(const QString& text) {
    QList<TextPiece> pieces;
    qsizetype last = 0;
    auto matches = linkPattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QString link = withoutTrailing(match.captured());
        if (!link.contains(u'.') || link.endsWith(u"://"))
            continue;
        const qsizetype start = match.capturedStart();
        if (start > last)
            pieces.append({text.mid(last, start - last), std::nullopt});
        const bool bare = link.startsWith(u"www.", Qt::CaseInsensitive);
        pieces.append({link, bare ? QStringLiteral("https://") + link : link});
        last = start + link.size();
    }
    if (last < text.size())
        pieces.append({text.mid(last), std::nullopt});
    return pieces;
}

QList<MessagePart> splitMentions(const QString& text, const QList<Mention>& mentions) {
    if (mentions.isEmpty())
        return {MessagePart{text, std::nullopt}};
    QList<Mention> byLength = mentions;
    std::stable_sort(byLength.begin(), byLength.end(), [](const Mention& a, const Mention& b) {
        return a.displayName.size() > b.displayName.size();
    });
    QList<MessagePart> parts;
    qsizetype last = 0;
    qsizetype i = 0;
    // Characters the names may be compared over: a text of many "@" with many long names is cut into
    // mentions as far as this reaches, the rest stays plain, so no message holds the program up.
    qint64 budget = kMentionCompareBudget;
    while (i < text.size()) {
        const Mention* hit = nullptr;
        if (text[i] == u'@' && budget > 0) {
            for (const Mention& m : byLength) {
                budget -= m.displayName.size() + 1;
                if (QStringView(text).mid(i + 1).startsWith(m.displayName)) {
                    hit = &m;
                    break;
                }
            }
        }
        if (!hit) {
            ++i;
            continue;
        }
        if (i > last)
            parts.append({text.mid(last, i - last), std::nullopt});
        const qsizetype end = i + 1 + hit->displayName.size();
        parts.append({text.mid(i, end - i), *hit});
        last = i = end;
    }
    if (last < text.size())
        parts.append({text.mid(last), std::nullopt});
    return parts;
}

std::optional<QString> mentionQueryAt(const QString& text, int caret) {
    if (caret < 0 || caret > text.size())
        return std::nullopt;
    // The query runs back from the caret to the nearest "@" or white space; only an "@" that starts the
    // text or follows white space opens a mention.
    for (qsizetype i = caret - 1; i >= 0; --i) {
        const QChar c = text[i];
        if (isWhiteSpace(c))
            return std::nullopt;
        if (c == u'@') {
            if (i > 0 && !isWhiteSpace(text[i - 1]))
                return std::nullopt;
            return text.mid(i + 1, caret - i - 1);
        }
    }
    return std::nullopt;
}

QString weekdayName(const QDateTime& date) {
    const int day = json::localTime(date).date().dayOfWeek(); // 1 = Monday; 0 for an invalid date
    if (day < 1 || day > 7)
        return {};
    return weekdays()[std::size_t(day - 1)];
}

QString formatDateHeading(const QDateTime& date) {
    const QDate day = json::localTime(date).date();
    return L10n::current().chatDateHeading(day.year(), day.month(), day.day(), weekdayName(date));
}

QString time(const QDateTime& time) {
    const AppLocalizations& t = L10n::current();
    const QTime local = json::localTime(time).time();
    const int hour = local.hour() % 12 == 0 ? 12 : local.hour() % 12;
    const QString clock =
        QString::number(hour) + u':' + QStringLiteral("%1").arg(local.minute(), 2, 10, QLatin1Char('0'));
    return t.timeOfDay(local.hour() >= 12 ? t.pm() : t.am(), clock);
}

QString formatListTime(const QDateTime& time, const QDateTime& now) {
    const QDate day = json::localTime(time).date();
    const QDate today = json::localTime(now).date();
    if (day == today)
        return velmora::time(time);
    if (day == today.addDays(-1))
        return L10n::current().chatYesterday();
    if (day.year() == today.year())
        return L10n::current().chatMonthDay(day.month(), day.day());
    return QStringLiteral("%1.%2.%3").arg(day.year()).arg(day.month()).arg(day.day());
}

} // namespace velmora
