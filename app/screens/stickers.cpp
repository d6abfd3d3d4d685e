/*
 * Resolves sticker references of the form "pack/pose" to a pack and one of its poses, and supplies
 * their localized captions and pack names. stickerNamed() does the lookup: it translates an old or
 * alternative pack word through stickerAliases(), finds the pack, then tries the second word as a
 * pose and after that as a mood. The tables are built on first use and stay unchanged for the rest
 * of the run, so a Sticker can hold plain pointers to its pack and pose. Texts are fetched on each
 * call and follow the current language.
 */
#include "screens/stickers.h"

#include "l10n.h"

namespace velmora {

namespace {

using stickers::Who;
using Text = QString (AppLocalizations::*)() const;

// Holds a pointer to the localization method rather than its text, so that one table serves
// whichever language is current.
struct Caption {
    const char* name;
    Text text;
};

// Keys follow "sticker" + Pack + Pose, each capitalised.
const Caption kCaptions[] = {
    {"kim/yes", &AppLocalizations::stickerKimYes},
    {"kim/ok", &AppLocalizations::stickerKimOk},
    {"kim/doing", &AppLocalizations::stickerKimDoing},
    {"kim/wait", &AppLocalizations::stickerKimWait},
    {"kim/meeting", &AppLocalizations::stickerKimMeeting},
    {"kim/sent", &AppLocalizations::stickerKimSent},
    {"kim/review", &AppLocalizations::stickerKimReview},
    {"kim/goodjob", &AppLocalizations::stickerKimGoodjob},
    {"kim/thanks", &AppLocalizations::stickerKimThanks},
    {"kim/sorry", &AppLocalizations::stickerKimSorry},
    {"kim/lunch", &AppLocalizations::stickerKimLunch},
    {"kim/home", &AppLocalizations::stickerKimHome},
    {"newbie/wow", &AppLocalizations::stickerNewbieWow},
    {"newbie/shock", &AppLocalizations::stickerNewbieShock},
    {"newbie/really", &AppLocalizations::stickerNewbieReally},
    {"newbie/best", &AppLocalizations::stickerNewbieBest},
    {"newbie/fighting", &AppLocalizations::stickerNewbieFighting},
    {"newbie/moved", &AppLocalizations::stickerNewbieMoved},
    {"newbie/learned", &AppLocalizations::stickerNewbieLearned},
    {"newbie/yes", &AppLocalizations::stickerNewbieYes},
    {"newbie/love", &AppLocalizations::stickerNewbieLove},
    {"newbie/ok", &AppLocalizations::stickerNewbieOk},
    {"newbie/cheer", &AppLocalizations::stickerNewbieCheer},
    {"newbie/home", &AppLocalizations::stickerNewbieHome},
    {"boss/hmm", &AppLocalizations::stickerBossHmm},
    {"boss/meh", &AppLocalizations::stickerBossMeh},
    {"boss/why", &AppLocalizations::stickerBossWhy},
    {"boss/later", &AppLocalizations::stickerBossLater},
    {"boss/enough", &AppLocalizations::stickerBossEnough},
    {"boss/haha", &AppLocalizations::stickerBossHaha},
    {"boss/monday", &AppLocalizations::stickerBossMonday},
    {"boss/lunch", &AppLocalizations::stickerBossLunch},
    {"boss/coffee", &AppLocalizations::stickerBossCoffee},
    {"boss/whatever", &AppLocalizations::stickerBossWhatever},
    {"boss/goodjob", &AppLocalizations::stickerBossGoodjob},
    {"boss/oops", &AppLocalizations::stickerBossOops},
    {"penguin/commute", &AppLocalizations::stickerPenguinCommute},
    {"penguin/coffee", &AppLocalizations::stickerPenguinCoffee},
    {"penguin/focus", &AppLocalizations::stickerPenguinFocus},
    {"penguin/deadline", &AppLocalizations::stickerPenguinDeadline},
    {"penguin/panic", &AppLocalizations::stickerPenguinPanic},
    {"penguin/lunch", &AppLocalizations::stickerPenguinLunch},
    {"penguin/glance", &AppLocalizations::stickerPenguinGlance},
    {"penguin/overtime", &AppLocalizations::stickerPenguinOvertime},
    {"penguin/payday", &AppLocalizations::stickerPenguinPayday},
    {"penguin/vacation", &AppLocalizations::stickerPenguinVacation},
    {"penguin/weekend", &AppLocalizations::stickerPenguinWeekend},
    {"penguin/sleep", &AppLocalizations::stickerPenguinSleep},
    {"dust/yes", &AppLocalizations::stickerDustYes},
    {"dust/ok", &AppLocalizations::stickerDustOk},
    {"dust/no", &AppLocalizations::stickerDustNo},
    {"dust/cry", &AppLocalizations::stickerDustCry},
    {"dust/haha", &AppLocalizations::stickerDustHaha},
    {"dust/congrats", &AppLocalizations::stickerDustCongrats},
    {"dust/thanks", &AppLocalizations::stickerDustThanks},
    {"dust/sorry", &AppLocalizations::stickerDustSorry},
    {"dust/shiver", &AppLocalizations::stickerDustShiver},
    {"dust/agree", &AppLocalizations::stickerDustAgree},
    {"dust/bye", &AppLocalizations::stickerDustBye},
    {"dust/what", &AppLocalizations::stickerDustWhat},
};

// Built once for lookup by full name. As it stores methods and not strings, a change of language
// needs no rebuild.
const QHash<QString, Text>& captionTexts() {
    static const QHash<QString, Text> texts = [] {
        QHash<QString, Text> out;
        for (const Caption& c : kCaptions)
            out.insert(QString::fromLatin1(c.name), c.text);
        return out;
    }();
    return texts;
}

// Expects a real pack id, with aliases already translated; the match is exact and case-sensitive.
// The loop goes by reference because the returned pointer must lead into the static list, not to a
// copy. Null when there is no such pack.
const StickerPack* packById(const QString& id) {
    for (const StickerPack& pack : stickerPacks()) {
        if (pack.id == id)
            return &pack;
    }
    return nullptr;
}

// Looks for an exact pose name only, and gives null when the pack lacks it; the detour through
// moods is left to stickerNamed().
const stickers::Pose* poseNamed(const StickerPack& pack, const QString& name) {
    for (const stickers::Pose* pose : pack.poses) {
        if (pose->name == name)
            return pose;
    }
    return nullptr;
}

} // namespace

QString StickerPack::name() const {
    return stickerPackName(id);
}

// Each sticker points back to this pack, so the pack must outlive the list. The packs from
// stickerPacks() do; a temporary copy would not.
QList<Sticker> StickerPack::stickers() const {
    QList<Sticker> out;
    for (const stickers::Pose* pose : poses)
        out.append(Sticker{this, pose});
    return out;
}

// Built from the resolved pack and pose, not from the text that was looked up: a sticker found
// through "bear/ok" has a name that starts with "kim/". This is the form the caption table uses as
// its key.
QString Sticker::name() const {
    return pack->id + u'/' + pose->name;
}

QString Sticker::caption() const {
    return stickerCaption(name());
}

// The list is never changed after it is built, which keeps pointers to its elements valid. A new
// pack also needs its captions in kCaptions and a branch in stickerPackName(); until then its raw
// name and id are shown instead.
const QList<StickerPack>& stickerPacks() {
    static const QList<StickerPack> packs = [] {
        QList<StickerPack> out;
        for (const auto& [id, who] :
             {std::pair{"kim", Who::kim}, std::pair{"newbie", Who::newbie}, std::pair{"boss", Who::boss},
              std::pair{"penguin", Who::penguin}, std::pair{"dust", Who::dust}})
            out.append(StickerPack{QString::fromLatin1(id), who, stickers::posesOf(who)});
        return out;
    }();
    return packs;
}

// Maps other words for a pack to its id. A word not listed here is taken as the id itself by
// stickerNamed().
const QHash<QString, QString>& stickerAliases() {
    static const QHash<QString, QString> aliases{
        {QStringLiteral("bear"), QStringLiteral("kim")},
        {QStringLiteral("rabbit"), QStringLiteral("newbie")},
        {QStringLiteral("cat"), QStringLiteral("boss")},
        {QStringLiteral("penguin"), QStringLiteral("penguin")},
    };
    return aliases;
}

// For each mood, the poses that can express it, best first. The packs have different poses, so a
// list names several and the first one that the pack has wins. The order within a line therefore
// decides which sticker is shown.
const QList<std::pair<QString, QStringList>>& stickerMoods() {
    static const QList<std::pair<QString, QStringList>> moods = [] {
        const std::pair<const char*, const char*> table[] = {
            {"like", "ok yes goodjob lunch"},
            {"thanks", "thanks goodjob haha payday love"},
            {"fighting", "doing fighting enough focus"},
            {"ok", "ok yes hmm commute"},
            {"wait", "wait really later glance"},
            {"meeting", "meeting learned hmm focus"},
            {"home", "home weekend haha"},
            {"overtime", "overtime coffee meeting learned"},
            {"congrats", "best cheer haha weekend home"},
            {"sorry", "sorry shock meh panic"},
            {"love", "love thanks haha payday"},
            {"shock", "wow shock oops panic sorry"},
            {"curious", "really why lunch glance"},
            {"angry", "enough deadline sorry shock"},
            {"sleepy", "sleep coffee later wait moved"},
            {"sad", "moved monday panic sorry"},
        };
        QList<std::pair<QString, QStringList>> out;
        // The poses are split at single spaces, so a double space in the table would add an empty
        // candidate.
        for (const auto& [word, poses] : table)
            out.append({QString::fromLatin1(word), QString::fromLatin1(poses).split(u' ')});
        return out;
    }();
    return moods;
}

std::optional<Sticker> stickerNamed(const QString& reference) {
    const QStringList parts = reference.split(u'/');
    // Exactly one slash is required: "kim" gives one part and "kim/ok/2" three, and both are
    // refused. "kim/" passes here with an empty second part, which no mood matches.
    if (parts.size() != 2)
        return std::nullopt;
    const QString packWord = stickerAliases().value(parts[0], parts[0]);
    const StickerPack* pack = packById(packWord);
    if (!pack)
        return std::nullopt;
    // Poses come before moods because some words are both: "thanks" shows the pack's own thanks
    // pose if it has one, and only otherwise the candidates for that mood.
    if (const stickers::Pose* pose = poseNamed(*pack, parts[1]))
        return Sticker{pack, pose};
    for (const auto& [mood, candidates] : stickerMoods()) {
        if (mood != parts[1])
            continue;
        // If boss has a goodjob pose but none called like, ok or yes, then "cat/like" becomes
        // "boss/like", passes over ok and yes, and ends as boss/goodjob.
        for (const QString& candidate : candidates) {
            if (const stickers::Pose* pose = poseNamed(*pack, candidate))
                return Sticker{pack, pose};
        }
        // A known mood always yields a sticker, if need be the pack's first pose, so a pack must
        // have at least one. A word that is neither pose nor mood falls through to no result.
        return Sticker{pack, pack->poses.first()};
    }
    return std::nullopt;
}

// Expects a resolved name as Sticker::name() gives it; an alias such as "bear/ok" is not a key. A
// name without an entry is returned unchanged, so a missing caption shows as its key rather than
// as an empty label.
QString stickerCaption(const QString& name) {
    const auto text = captionTexts().constFind(name);
    if (text == captionTexts().constEnd())
        return name;
    // The outer parentheses are needed, since a call binds tighter than the .* operator.
    return (L10n::current().*(*text))();
}

// Takes a pack id, not an alias, and returns an id it does not know as it is.
QString stickerPackName(const QString& packId) {
    const AppLocalizations& l = L10n::current();
    if (packId == u"kim")
        return l.stickerPackKim();
    if (packId == u"newbie")
        return l.stickerPackNewbie();
    if (packId == u"boss")
        return l.stickerPackBoss();
    if (packId == u"penguin")
        return l.stickerPackPenguin();
    if (packId == u"dust")
        return l.stickerPackDust();
    return packId;
}

} // namespace velmora
