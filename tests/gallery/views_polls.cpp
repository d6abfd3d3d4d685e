// Poll cards (open, voted, closed, anonymous, date), the creation dialog in both tabs, and a poll card in
// the conversation's message list.
#include "gallery.h"
#include "gallery_server.h"
#include "screens/chat_screen.h"
#include "screens/poll_screens.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVBoxLayout>

namespace {

using velmora::Message;
using velmora::PollCard;
using velmora::gallery::Registration;
using velmora::gallery::ViewContext;

// Wraps a poll given as JSON text in a message, with no server involved. The id, seq and
// conversation are the same on each call, so two cards differ by their JSON alone.
Message poll(const ViewContext& ctx, const QString& json) {
    Message m;
    m.conversationId = QStringLiteral("r1");
    m.seq = 12;
    m.id = QStringLiteral("m12");
    m.kind = QStringLiteral("poll");
    m.createdAt = QDateTime::currentDateTime();
    // A syntax error in the text raises nothing: the parser returns a null document, object() is
    // then empty, and the card would be built from an empty poll.
    m.poll = velmora::PollInfo::fromJson(QJsonDocument::fromJson(json.toUtf8()).object());
    Q_UNUSED(ctx);
    return m;
}

// Builds the JSON array that pollCards splices into its templates as the "options" value. The
// count of option 1 follows its voter list: 1 with u3 alone, 2 when meVoted puts u2 in front. The
// other two options stay at 2 and 0.
QString options(const ViewContext& ctx, bool meVoted) {
    const bool ko = ctx.language() == u"ko";
    // The trailing comma belongs to the fragment. With it, u2 precedes u3 in the array; without a
    // vote the empty string leaves u3 as the sole entry, so both forms stay valid JSON.
    const QString me =
        meVoted ? QStringLiteral(R"({"user_id":"u2","display_name":"Kim Minji"},)") : QString();
    // The first arg() call fills %1 to %3 together. Each later call fills the lowest marker still
    // left, so the count has to come before the voter fragment: swapped, the fragment would land
    // in "count" and the number in "voters".
    return QStringLiteral(
               R"([{"id":1,"label":"%1","count":%4,"voters":[%5{"user_id":"u3","display_name":"Bob Lee"}]},
        {"id":2,"label":"%2","count":2,"voters":[{"user_id":"u4","display_name":"Carol Choi"},{"user_id":"u5","display_name":"Daniel Han"}]},
        {"id":3,"label":"%3","count":0,"voters":[]}])")
        .arg(ko ? QStringLiteral("국수") : QStringLiteral("Noodles"),
             ko ? QStringLiteral("비빔밥") : QStringLiteral("Bibimbap"),
             ko ? QStringLiteral("샐러드") : QStringLiteral("Salad"))
        .arg(meVoted ? 2 : 1)
        .arg(me);
}

// Builds one card per poll state. The "voters" totals are written by hand and have to agree with
// the options: without u2's vote 1 + 2 gives 3, with it 2 + 2 gives 4.
QWidget* pollCards(ViewContext& ctx) {
    ctx.signIn();
    const bool ko = ctx.language() == u"ko";
    const QString title = ko ? QStringLiteral("점심 뭐 먹을까요?") : QStringLiteral("What's for lunch?");
    // The closing time and the two days are counted from the present, so they lie ahead whenever
    // the gallery runs. Run on the 10th, the poll closes on the 12th and the date options are the
    // 13th and 14th.
    const QString closes = QDateTime::currentDateTimeUtc().addDays(2).toString(Qt::ISODate);
    const QString today = QDate::currentDate().addDays(3).toString(Qt::ISODate);
    const QString later = QDate::currentDate().addDays(4).toString(Qt::ISODate);
    // Arguments match markers by number, not by place in the text, so "voted" takes its options
    // before the closing time although %3 appears first. In "date" the counts add up to 3 with 2
    // voters, because u3 chose both days and the poll allows multiple answers. The anonymous poll
    // has keys where the others list voters.
    const QList<std::pair<QString, QString>> list = {
        {QStringLiteral("open"),
         QStringLiteral(R"({"title":"%1","creator_id":"u2","allow_add":true,"voters":3,"options":%2})")
             .arg(title, options(ctx, false))},
        {QStringLiteral("voted"),
         QStringLiteral(
             R"({"title":"%1","creator_id":"u1","multiple":true,"closes_at":"%3","voters":4,"options":%2})")
             .arg(title, options(ctx, true), closes)},
        {QStringLiteral("closed"),
         QStringLiteral(R"({"title":"%1","creator_id":"u2","closed":true,"voters":4,"options":%2})")
             .arg(title, options(ctx, true))},
        {QStringLiteral("anonymous"),
         QStringLiteral(
             R"({"title":"%1","anonymous":true,"voters":3,"options":[{"id":1,"label":"A","count":2,"keys":["x","y"]},{"id":2,"label":"B","count":1,"keys":["z"]}]})")
             .arg(title)},
        {QStringLiteral("date"),
         QStringLiteral(
             R"({"title":"%1","type":"date","multiple":true,"voters":2,"options":[{"id":1,"label":"%2","count":2,"voters":[{"user_id":"u3","display_name":"Bob Lee"},{"user_id":"u4","display_name":"Carol Choi"}]},{"id":2,"label":"%3","count":1,"voters":[{"user_id":"u3","display_name":"Bob Lee"}]}]})")
             .arg(ko ? QStringLiteral("회식 날짜") : QStringLiteral("Team dinner"), today, later)},
    };
    QList<std::pair<QString, QWidget*>> cells;
    // Each card gets the view's host as its parent at construction, before sheet() arranges the
    // cells.
    for (const auto& [name, json] : list)
        cells.append({name, new PollCard(ctx.state(), poll(ctx, json), ctx.host())});
    return velmora::gallery::sheet(cells, 3);
}

const Registration cardsReg{"polls/cards", {1000, 900}, pollCards};

// Shared by both creation views. The dialog is put into a plain widget, and that widget is
// returned as the view.
QWidget* pollDialog(ViewContext& ctx, bool date) {
    auto* host = new QWidget(ctx.host());
    auto* layout = new QVBoxLayout(host);
    auto* d = new velmora::CreatePollDialog(QStringLiteral("Kim Minji"), host);
    // A dialog is a window of its own even when it has a parent. Clearing the window type makes it
    // an ordinary child that the layout can place inside the host.
    d->setWindowFlags(Qt::Widget);
    layout->addWidget(d);
    // Switches tabs the way a user would, through the button's click, so the dialog's own handler
    // does the work. The lookup goes by object name, which has to match the name the dialog gives
    // its button.
    if (date)
        d->findChild<QAbstractButton*>(QStringLiteral("dateTab"))->click();
    return host;
}

// No tab is pressed here, so this shows the dialog as it opens.
const Registration createText{
    "polls/create-text", {420, 640}, [](ViewContext& ctx) { return pollDialog(ctx, false); }};
const Registration createDate{
    "polls/create-date", {420, 640}, [](ViewContext& ctx) { return pollDialog(ctx, true); }};

// A poll among the messages of the group room: the list hosts its card at the poll's place.
const Registration inChat{
    "polls/in-chat", {760, 720}, [](ViewContext& ctx) -> QWidget* {
        // A local copy of the sample data. All edits to it have to be made before it is moved into
        // the server further down.
        auto data = velmora::gallery::sampleFor(ctx);
        const bool ko = ctx.language() == u"ko";
        // A reference into data, so what add() appends is what the server will hold. Neither it
        // nor data may be used after the move.
        QList<QJsonObject>& stored = data.messages[QStringLiteral("r1")];
        stored.clear();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Appends one message, aged against the single `now` taken above: 40 minutes ago becomes
        // minus 2400 seconds. The sender has to exist in the sample data, since the display name
        // is read from that record.
        const auto add = [&](const char* sender, int minutesAgo, const QString& kind, const QString& body,
                             const QJsonObject& extra = {}) {
            // Numbers run from 1 without gaps because the list was cleared first: the question is
            // m1, the poll m2 and the reply m3.
            const qint64 seq = stored.size() + 1;
            QJsonObject m{{"conversation_id", "r1"},
                          {"seq", seq},
                          {"id", QStringLiteral("m%1").arg(seq)},
                          {"kind", kind},
                          {"body", body},
                          {"sender_id", sender},
                          {"sender_name", data.user(QString::fromUtf8(sender))->value("display_name")},
                          {"created_at", now.addSecs(-60LL * minutesAgo).toString(Qt::ISODate)}};
            // Inserted last, so an extra field would replace a basic one with the same key.
            for (auto it = extra.begin(); it != extra.end(); ++it)
                m.insert(it.key(), it.value());
            stored.append(m);
        };
        add("u1", 40, QStringLiteral("text"),
            ko ? QStringLiteral("금요일 회식 날짜를 정해 볼까요?")
               : QStringLiteral("Shall we pick a day for dinner?"));
        const QString title = ko ? QStringLiteral("회식 날짜") : QStringLiteral("Team dinner");
        const QString day1 = QDate::currentDate().addDays(3).toString(Qt::ISODate);
        const QString day2 = QDate::currentDate().addDays(4).toString(Qt::ISODate);
        // Voter names come from the same records as the sender names, so card and messages agree.
        // %5 stands in two places and one argument fills both.
        const QJsonObject poll =
            QJsonDocument::fromJson(
                QStringLiteral(
                    R"({"title":"%1","type":"date","creator_id":"u1","multiple":true,"allow_add":true,
                        "closed":false,"voters":2,"options":[
                        {"id":1,"label":"%2","count":2,"voters":[{"user_id":"u1","display_name":"%4"},
                                                                  {"user_id":"u4","display_name":"%5"}]},
                        {"id":2,"label":"%3","count":1,"voters":[{"user_id":"u4","display_name":"%5"}]}]})")
                    .arg(title, day1, day2, data.user(QStringLiteral("u1"))->value("display_name").toString(),
                         data.user(QStringLiteral("u4"))->value("display_name").toString())
                    .toUtf8())
                .object();
        // The votes are stated twice and have to match: u1 chose option 1, u4 chose 1 and 2, which
        // gives the counts 2 and 1 and the total of 2 voters in the poll above.
        add("u1", 39, QStringLiteral("poll"), title,
            QJsonObject{{"poll", poll},
                        {"_votes", QJsonObject{{"u1", QJsonArray{1}}, {"u4", QJsonArray{1, 2}}}}});
        add("u4", 20, QStringLiteral("text"),
            ko ? QStringLiteral("둘 다 괜찮아요!") : QStringLiteral("Either works for me!"));
        // Has to follow the last add(): the size then equals the highest seq, 3, so u2's read mark
        // covers the whole list.
        data.conversation(QStringLiteral("r1"))->insert("read", QJsonObject{{"u2", qint64(stored.size())}});
        auto* server = velmora::gallery::startSignedIn(ctx, std::move(data));
        ctx.settleMs = 900;
        auto* screen = new velmora::ChatScreen(
            ctx.state(), QStringLiteral("r1"), [] {}, ctx.host());
        // Ties the server's life to the screen. Qt deletes children in the base class destructor,
        // so the server is still there while the screen's own destructor runs.
        server->setParent(screen);
        return screen;
    }};

} // namespace
