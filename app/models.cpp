/*
 * Turns a message's kind and raw body into the text shown for it, and names the groupware modules.
 * Wording is fetched from L10n::current() at each call, so no text from an earlier language is
 * kept here. previewText hands system notices to systemText and recalled messages to
 * deletedMessageText.
 */
#include "models.h"

#include "l10n.h"

namespace velmora {

QString deletedMessageText() {
    return L10n::current().modelDeletedMessage();
}

// Tests the same prefix as the table in systemText, so the two must change together.
bool isLeftNotice(const QString& kind, const QString& body) {
    return kind == u"system" && body.startsWith(u"left: ");
}

QString previewText(const QString& kind, const QString& body) {
    const AppLocalizations& l = L10n::current();
    if (kind == u"file")
        return body.isEmpty() ? l.modelSentFile() : body;
    if (kind == u"sticker")
        return l.modelSentSticker();
    if (kind == u"game") {
        // The server names the game in Korean.
        if (body == u"룰렛")
            return QStringLiteral("🎮 ") + l.gameRoulette();
        if (body == u"경마" || body == u"달리기")
            return QStringLiteral("🎮 ") + l.gameRace();
        // Any other game body, an unknown one included, shows as the ladder game.
        return QStringLiteral("🎮 ") + l.gameLadder();
    }
    if (kind == u"poll")
        return QStringLiteral("📊 ") + body;
    if (kind == u"recalled")
        return deletedMessageText();
    if (kind == u"system")
        return systemText(body);
    return body;
}

// Matches the body against fixed prefixes and passes the remainder to that notice's sentence:
// "renamed: Team" loses its 9 leading characters and modelRoomRenamed receives "Team". A body
// without a known prefix comes back unchanged.
QString systemText(const QString& body) {
    const AppLocalizations& l = L10n::current();
    struct Line {
        QStringView prefix;
        QString (AppLocalizations::*text)(const QString&) const;
    };
    const Line lines[] = {
        {u"renamed: ", &AppLocalizations::modelRoomRenamed}, {u"invited: ", &AppLocalizations::modelInvited},
        {u"left: ", &AppLocalizations::modelLeft},           {u"removed: ", &AppLocalizations::modelRemoved},
        {u"owner: ", &AppLocalizations::modelNewOwner},
    };
    for (const Line& line : lines)
        if (body.startsWith(line.prefix))
            return (l.*line.text)(body.mid(line.prefix.size()));
    return body;
}

QList<QPair<QString, QString>> gwModuleNames() {
    const AppLocalizations& l = L10n::current();
    return {
        {QStringLiteral("approval"), l.modelGwApproval()}, {QStringLiteral("mail"), l.modelGwMail()},
        {QStringLiteral("schedule"), l.modelGwSchedule()}, {QStringLiteral("memo"), l.modelGwMemo()},
        {QStringLiteral("board"), l.chatBoard()},          {QStringLiteral("resource"), l.modelGwResource()},
        {QStringLiteral("report"), l.modelGwReport()},     {QStringLiteral("etc"), l.modelGwEtc()},
    };
}

} // namespace velmora
