// The quick bar over a message (below an older bubble, above the newest one at the bottom), the reaction
// pop-up, the reactions dialog and the readers dialog.
#include "gallery.h"
#include "message_layout.h"
#include "screens/hover_bar.h"
#include "screens/message_list.h"
#include "screens/reaction_views.h"

#include <QApplication>
#include <QDateTime>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {

using velmora::ListEntry;
using velmora::Member;
using velmora::Mention;
using velmora::Message;
using velmora::gallery::Registration;
using velmora::gallery::ViewContext;

// Plain pointers to literals keep the table free of QString work at start-up; the text is
// converted from UTF-8 at each use, in the language then asked for.
struct Person {
    const char* id;
    const char* en;
    const char* ko;
    const char* jobEn;
    const char* jobKo;
};

// The last person has empty job titles, which gives the dialogs a member without one. Ids must
// stay unique, since the lookups below rely on it.
const Person kPeople[] = {
    {"u1", "Admin Kim", "김도윤", "Director", "이사"},
    {"u2", "Kim Minji", "김민지", "Engineer", "엔지니어"},
    {"u3", "Bob Lee", "이보람", "Sales lead", "영업 팀장"},
    {"u4", "Carol Choi", "최서연", "Engineer", "엔지니어"},
    {"u5", "Daniel Han", "한지훈", "", ""},
};

// An id that is not in the table comes back unchanged, so "u9" is its own name. The reactions
// dialog below uses that for a person who is not among the members.
QString nameOf(const ViewContext& ctx, const QString& id) {
    for (const Person& p : kPeople) {
        if (id == QString::fromUtf8(p.id))
            return QString::fromUtf8(ctx.language() == u"ko" ? p.ko : p.en);
    }
    return id;
}

Mention mention(const ViewContext& ctx, const char* id) {
    return Mention{QString::fromUtf8(id), nameOf(ctx, QString::fromUtf8(id))};
}

// Builds members in the order of the pairs given, each with the sequence number that person has
// read up to. An id missing from the table adds nothing, and an id given twice adds two members.
QList<Member> members(const ViewContext& ctx, const QList<std::pair<const char*, qint64>>& reads) {
    QList<Member> out;
    for (const auto& [id, read] : reads) {
        for (const Person& p : kPeople) {
            // Compares the characters; == on these pointers would only compare addresses.
            if (qstrcmp(p.id, id) != 0)
                continue;
            Member m;
            m.userId = QString::fromUtf8(id);
            m.displayName = nameOf(ctx, m.userId);
            m.jobTitle = QString::fromUtf8(ctx.language() == u"ko" ? p.jobKo : p.jobEn);
            m.lastReadSeq = read;
            out << m;
        }
    }
    return out;
}

// A short talk in a message list on the conversation's background, with the quick bar installed; once
// shown, the pointer rests on the message `hoverSeq` until the bar is up.
QWidget* talkWithBar(ViewContext& ctx, qint64 hoverSeq) {
    ctx.signIn();
    const bool ko = ctx.language() == u"ko";
    const std::tuple<const char*, const char*, const char*> lines[] = {
        {"u4", "Is the build for the release ready?", "릴리스용 빌드 준비됐나요?"},
        {"u2", "Yes, it passed every test this morning.", "네, 오늘 아침에 모든 테스트를 통과했어요."},
        {"u1", "Great work. Let's ship it at three.", "수고했어요. 3시에 배포합시다."},
        {"u4", "I'll tell the support team.", "지원팀에 알릴게요."},
        {"u2", "Thanks, everyone!", "모두 감사합니다!"},
    };
    QList<Message> messages;
    // Counted back from the present, so the talk is always about an hour old. The messages follow
    // a minute apart: number 1 at one minute after this start, number 5 at five.
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3600);
    for (const auto& [sender, en, kor] : lines) {
        Message m;
        m.conversationId = QStringLiteral("r1");
        // Taken before the append, so the numbers run from 1 to 5. The hoverSeq of the two views
        // below refers to these numbers.
        m.seq = messages.size() + 1;
        m.id = QStringLiteral("m%1").arg(m.seq);
        m.kind = QStringLiteral("text");
        m.senderId = QString::fromUtf8(sender);
        m.senderName = nameOf(ctx, *m.senderId);
        m.body = QString::fromUtf8(ko ? kor : en);
        m.createdAt = start.addSecs(60 * m.seq);
        messages << m;
    }
    // Index 2 is message 3, the one the first quick bar view points at, so that the bar is shown
    // with a message that already has a reaction.
    messages[2].reactions = {{velmora::quickReactions()[0], {mention(ctx, "u2"), mention(ctx, "u4")}}};
    QList<ListEntry> entries;
    // The layout pass works on messages oldest first, while the list wants them newest first;
    // prepending each entry does the turning.
    for (const velmora::MessageLayout& layout : velmora::layoutMessages(messages, std::nullopt)) {
        ListEntry entry;
        entry.layout = layout;
        entry.mine = layout.message.senderId == u"u2";
        // The name goes only on the first message of someone else's run. Own messages and later
        // ones in a run get an empty string.
        entry.senderName = layout.startsRun && !entry.mine ? layout.message.senderName : QString();
        entries.prepend(entry);
    }

    auto* page = new QWidget(ctx.host());
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, velmora::chatBackground(ctx.brightness(), QString()));
    page->setPalette(palette);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* list = new velmora::MessageList(page);
    list->setEntries(entries);
    layout->addWidget(list);
    new velmora::HoverBar(list, {}, {});
    // The body rectangle is only meaningful once the list has its size, so the pointer move waits
    // 200 ms. Passing the list as context drops the call if the list is destroyed first.
    QTimer::singleShot(200, list, [list, hoverSeq] {
        // A number that no entry has gives no index, and the view is then drawn without the bar.
        const auto index = list->indexOfSeq(hoverSeq);
        if (!index)
            return;
        const QPointF at = list->bodyRect(*index).center();
        // The event needs the position twice, in viewport and in screen coordinates. No button is
        // held, so it reads as plain hovering.
        QMouseEvent move(QEvent::MouseMove, at, list->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        // Delivery is finished when sendEvent returns, so an event on the stack is fine here;
        // postEvent would need one on the heap.
        QApplication::sendEvent(list->viewport(), &move);
    });
    // Must stay well above the 200 ms of the timer: the remaining 800 ms are what the bar has to
    // appear in.
    ctx.settleMs = 1000;
    return page;
}

const Registration barBelow{
    "chat/hover-bar-below", {520, 480}, [](ViewContext& ctx) -> QWidget* { return talkWithBar(ctx, 3); }};

// Message 5 is the newest and sits at the bottom of the list, with no later message beneath it.
const Registration barAbove{
    "chat/hover-bar-above", {520, 480}, [](ViewContext& ctx) -> QWidget* { return talkWithBar(ctx, 5); }};

const Registration reactions{
    "chat/reactions-dialog", {320, 440}, [](ViewContext& ctx) -> QWidget* {
        ctx.signIn();
        const QStringList& emoji = velmora::quickReactions();
        // Only the number, kind and reactions are filled in; the message never goes through a list
        // or a layout.
        Message m;
        m.seq = 3;
        m.kind = QStringLiteral("text");
        // The counts fall from three to two to one. The id u9 is absent from the member table made
        // below, so the dialog also meets a person it has only a mention for.
        m.reactions = {{emoji[0], {mention(ctx, "u2"), mention(ctx, "u4"), mention(ctx, "u1")}},
                       {emoji[1], {mention(ctx, "u4"), mention(ctx, "u9")}},
                       {emoji[2], {mention(ctx, "u5")}}};
        // Keyed by user id so that a person in a reaction can be matched to a member. The read
        // numbers are 0 because this view has no use for them.
        QHash<QString, Member> byId;
        for (const Member& member : members(ctx, {{"u1", 0}, {"u2", 0}, {"u4", 0}, {"u5", 0}}))
            byId.insert(member.userId, member);
        return new velmora::ReactionsDialog(ctx.state(), m, byId);
    }};

const Registration readers{"chat/readers-dialog", {320, 440}, [](ViewContext& ctx) -> QWidget* {
                               ctx.signIn();
                               Message m;
                               m.seq = 7;
                               m.senderId = QStringLiteral("u2");
                               // The read numbers surround message 7: u3 at 2 and u5 at 6 are
                               // short of it, u1 is exactly at it and u4 is past it at 9. The
                               // sender, u2, is in the list as well.
                               const auto split = velmora::splitReaders(
                                   members(ctx, {{"u1", 7}, {"u2", 7}, {"u3", 2}, {"u4", 9}, {"u5", 6}}), m);
                               return new velmora::ReadersDialog(ctx.state(), split.unread, split.read);
                           }};

const Registration readersAllRead{
    "chat/readers-dialog-all-read", {320, 440}, [](ViewContext& ctx) -> QWidget* {
        ctx.signIn();
        Message m;
        m.seq = 7;
        m.senderId = QStringLiteral("u2");
        // Nobody here is below 7, which is the case of a message that no one has left to read.
        const auto split = velmora::splitReaders(members(ctx, {{"u1", 7}, {"u2", 7}, {"u4", 9}}), m);
        return new velmora::ReadersDialog(ctx.state(), split.unread, split.read);
    }};

// The reaction pop-up as it opens, held in the page instead of a pop-up window.
const Registration choices{"chat/reaction-choices", {320, 100}, [](ViewContext& ctx) -> QWidget* {
                               auto* page = new QWidget(ctx.host());
                               auto* popup = new velmora::ReactionChoices(
                                   page, std::make_shared<std::optional<QString>>());
                               // Replaces the pop-up window flags, so it becomes an ordinary child
                               // drawn inside the page. Changing the flags hides a visible widget,
                               // so this is done before the page is shown.
                               popup->setWindowFlags(Qt::Widget);
                               popup->move(20, 20);
                               return page;
                           }};

} // namespace
