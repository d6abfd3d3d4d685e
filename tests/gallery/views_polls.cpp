// Poll cards (open, voted, closed, anonymous, date) and the creation dialog in both tabs.
#include "gallery.h"
#include "screens/poll_screens.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QJsonDocument>
#include <QVBoxLayout>

namespace {

using velmora::Message;
using velmora::PollCard;
using velmora::gallery::Registration;
using velmora::gallery::ViewContext;

Message poll(const ViewContext& ctx, const QString& json) {
    Message m;
    m.conversationId = QStringLiteral("r1");
    m.seq = 12;
    m.id = QStringLiteral("m12");
    m.kind = QStringLiteral("poll");
    m.createdAt = QDateTime::currentDateTime();
    m.poll = velmora::PollInfo::fromJson(QJsonDocument::fromJson(json.toUtf8()).object());
    Q_UNUSED(ctx);
    return m;
}

QString options(const ViewContext& ctx, bool meVoted) {
    const bool ko = ctx.language() == u"ko";
    const QString me =
        meVoted ? QStringLiteral(R"({"user_id":"u2","display_name":"Kim Minji"},)") : QString();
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

QWidget* cards(ViewContext& ctx) {
    ctx.signIn();
    const bool ko = ctx.language() == u"ko";
    const QString title = ko ? QStringLiteral("점심 뭐 먹을까요?") : QStringLiteral("What's for lunch?");
    const QString closes = QDateTime::currentDateTimeUtc().addDays(2).toString(Qt::ISODate);
    const QString today = QDate::currentDate().addDays(3).toString(Qt::ISODate);
    const QString later = QDate::currentDate().addDays(4).toString(Qt::ISODate);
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
    for (const auto& [name, json] : list)
        cells.append({name, new PollCard(ctx.state(), poll(ctx, json))});
    return velmora::gallery::sheet(cells, 3);
}

const Registration cardsReg{"polls/cards", {1000, 900}, cards};

QWidget* dialog(ViewContext& ctx, bool date) {
    auto* host = new QWidget;
    auto* layout = new QVBoxLayout(host);
    auto* d = new velmora::CreatePollDialog(QStringLiteral("Kim Minji"), host);
    d->setWindowFlags(Qt::Widget);
    layout->addWidget(d);
    if (date)
        d->findChild<QAbstractButton*>(QStringLiteral("dateTab"))->click();
    Q_UNUSED(ctx);
    return host;
}

const Registration createText{
    "polls/create-text", {420, 640}, [](ViewContext& ctx) { return dialog(ctx, false); }};
const Registration createDate{
    "polls/create-date", {420, 640}, [](ViewContext& ctx) { return dialog(ctx, true); }};

} // namespace
