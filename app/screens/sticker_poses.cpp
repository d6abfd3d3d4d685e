// The pose table and the characters' palettes.
#include "screens/sticker_art.h"

namespace velmora::stickers {

namespace {

using E = Eyes;
using M = Mouth;
using P = Prop;
using V = Move;

// Names are plain Latin-1, while labels hold Korean text and are read as UTF-8. A pose without a
// label gets an empty one, for which bubble() draws no text.
Pose pose(const char* name, E eyes, M mouth, P prop, V move, bool blush, const char* label = "") {
    return Pose{QString::fromLatin1(name), eyes, mouth, prop, move, blush, QString::fromUtf8(label)};
}

// kim and newbie say "yes" and go "home" the same way: one pose each for both packs.
const Pose sharedYes = pose("yes", E::happy, M::open, P::check, V::hop, true);
const Pose sharedHome = pose("home", E::happy, M::open, P::stars, V::bigHop, true);

// The order of the rows is the order in the pack. These ten become twelve in posesOf, which puts
// the shared "yes" before them and the shared "home" after them.
const Pose kimPoses[] = {
    pose("ok", E::round, M::smile, P::check, V::lean, false),
    pose("doing", E::sparkle, M::open, P::fist, V::bigHop, false),
    pose("wait", E::round, M::flat, P::hand, V::lean, false),
    pose("meeting", E::round, M::flat, P::laptop, V::nod, false),
    pose("sent", E::round, M::smile, P::paper, V::hop, false),
    pose("review", E::round, M::small, P::paper, V::nod, false),
    pose("goodjob", E::closed, M::smile, P::heart, V::nod, true),
    pose("thanks", E::closed, M::smile, P::hearts, V::bow, true),
    pose("sorry", E::tearful, M::frown, P::sweat, V::bow, false),
    pose("lunch", E::round, M::small, P::question, V::tilt, false),
};

// posesOf inserts the shared "yes" by position, between "learned" and "love". Adding, removing or
// moving a row above that point means changing the index there as well.
const Pose newbiePoses[] = {
    pose("wow", E::wide, M::open, P::exclaim, V::startle, true),
    pose("shock", E::wide, M::small, P::sweat, V::startle, false),
    pose("really", E::round, M::open, P::question, V::tilt, false),
    pose("best", E::sparkle, M::grin, P::stars, V::bigHop, true),
    pose("fighting", E::sparkle, M::open, P::fist, V::bigHop, true),
    pose("moved", E::tearful, M::wavy, P::tears, V::sink, true),
    pose("learned", E::happy, M::grin, P::paper, V::hop, true),
    pose("love", E::heart, M::smile, P::hearts, V::sway, true),
    pose("ok", E::happy, M::smile, P::thumb, V::hop, true),
    pose("cheer", E::sparkle, M::grin, P::confetti, V::bigHop, true),
};

// Names are unique only within a pack: "lunch", "coffee" and "goodjob" appear in other tables with
// other faces, props or moves, so a pose has to be looked up together with its character.
const Pose bossPoses[] = {
    pose("hmm", E::half, M::flat, P::none, V::tilt, false),
    pose("meh", E::half, M::wavy, P::sweat, V::lean, false),
    pose("why", E::round, M::small, P::question, V::tilt, false),
    pose("later", E::half, M::flat, P::hand, V::lean, false),
    pose("enough", E::half, M::frown, P::none, V::nod, false),
    pose("haha", E::closed, M::smile, P::none, V::nod, false),
    pose("monday", E::tired, M::wavy, P::rain, V::sink, false),
    pose("lunch", E::half, M::open, P::none, V::hop, false),
    pose("coffee", E::half, M::small, P::coffee, V::bob, false),
    pose("whatever", E::side, M::flat, P::none, V::tilt, false),
    pose("goodjob", E::closed, M::smile, P::thumb, V::hop, false),
    pose("oops", E::wide, M::open, P::exclaim, V::startle, false),
};

// The name "overtime" is more than a label: front() compares it to decide whether to draw the moon
// beside the coffee cup. Renaming the row would lose the moon.
const Pose penguinPoses[] = {
    pose("commute", E::round, M::flat, P::bag, V::hop, false),
    pose("coffee", E::tired, M::small, P::coffee, V::bob, false),
    pose("focus", E::round, M::flat, P::laptop, V::nod, false),
    pose("deadline", E::wide, M::wavy, P::exclaim, V::shake, false),
    pose("panic", E::cross, M::open, P::sweat, V::shake, false),
    pose("lunch", E::happy, M::open, P::stars, V::bigHop, true),
    pose("glance", E::side, M::small, P::none, V::tilt, false),
    pose("overtime", E::tired, M::wavy, P::coffee, V::bob, false),
    pose("payday", E::heart, M::grin, P::money, V::sway, true),
    pose("vacation", E::happy, M::grin, P::sun, V::hop, true),
    pose("weekend", E::sparkle, M::open, P::confetti, V::bigHop, true),
    pose("sleep", E::sleepy, M::small, P::zzz, V::bob, false),
};

// Each row here uses the bubble and carries a label of one or two characters. From three
// characters on, bubble() switches to a smaller font.
const Pose dustPoses[] = {
    pose("yes", E::round, M::smile, P::bubble, V::hop, false, "넵"),
    pose("ok", E::happy, M::smile, P::bubble, V::hop, false, "ㅇㅋ"),
    pose("no", E::round, M::flat, P::bubble, V::shake, false, "ㄴㄴ"),
    pose("cry", E::tearful, M::frown, P::bubble, V::sink, false, "ㅠㅠ"),
    pose("haha", E::happy, M::grin, P::bubble, V::hop, true, "ㅎㅎ"),
    pose("congrats", E::sparkle, M::open, P::bubble, V::bigHop, true, "ㅊㅋ"),
    pose("thanks", E::closed, M::smile, P::bubble, V::bow, true, "ㄱㅅ"),
    pose("sorry", E::tearful, M::wavy, P::bubble, V::bow, false, "ㅈㅅ"),
    pose("shiver", E::wide, M::small, P::bubble, V::shake, false, "ㄷㄷ"),
    pose("agree", E::round, M::smile, P::bubble, V::nod, false, "ㅇㅈ"),
    pose("bye", E::happy, M::smile, P::bubble, V::sway, false, "ㅂㅂ"),
    pose("what", E::wide, M::open, P::bubble, V::startle, false, "?!"),
};

// Takes the array by reference so that its length is deduced. The list holds pointers into that
// array, so the array must outlive it, as the tables in this namespace do.
template <size_t N> QList<const Pose*> listOf(const Pose (&poses)[N]) {
    QList<const Pose*> out;
    // The loop variable has to be a reference: the address of a copy would be no good after the
    // loop step.
    for (const Pose& p : poses)
        out.append(&p);
    return out;
}

} // namespace

// Each list is built on the first call and kept until the program ends, so callers get a reference
// to the same list every time, and the Pose pointers in it stay the same too. No caller owns or
// frees them.
const QList<const Pose*>& posesOf(Who who) {
    static const QList<const Pose*> kim = [] {
        QList<const Pose*> out{&sharedYes};
        out += listOf(kimPoses);
        out.append(&sharedHome);
        return out;
    }();
    static const QList<const Pose*> newbie = [] {
        QList<const Pose*> out = listOf(newbiePoses);
        // "learned" has index 6 in the table, so index 7 is the place right behind it; "love" and
        // the rows after it move down by one.
        out.insert(7, &sharedYes); // after "learned"
        out.append(&sharedHome);
        return out;
    }();
    static const QList<const Pose*> boss = listOf(bossPoses);
    static const QList<const Pose*> penguin = listOf(penguinPoses);
    static const QList<const Pose*> dust = listOf(dustPoses);
    switch (who) {
    case Who::kim:
        return kim;
    case Who::newbie:
        return newbie;
    case Who::boss:
        return boss;
    case Who::penguin:
        return penguin;
    case Who::dust:
        // Leaving the switch here lets the return below serve both dust and a value outside the
        // enum, so every path returns a list.
        break;
    }
    return dust;
}

// The front props paint hands in this colour. The top byte is the alpha: at FF, oval() and
// roundRect() can use their two plain fills, while any other alpha sends them to a fill with a
// stroke over it.
QRgb furOf(Who who) {
    switch (who) {
    case Who::penguin:
        return 0xFF45557A;
    case Who::dust:
        return 0xFF8C8F94;
    default:
        return kSkin;
    }
}

// Characters without a shirt colour of their own get their fur, so the sleeve that front() draws
// for the fist matches the hand at its end.
QRgb shirtOf(Who who) {
    switch (who) {
    case Who::kim:
        return kWhite;
    case Who::newbie:
        return 0xFFF5C84B;
    case Who::boss:
        return 0xFF6A7080;
    default:
        return furOf(who);
    }
}

// Zero is a colour with alpha 0, fully transparent, and stands for no trousers. Penguin and dust
// get it.
QRgb trousersOf(Who who) {
    switch (who) {
    case Who::kim:
        return 0xFF3F4656;
    case Who::newbie:
        return 0xFF4A5A7A;
    case Who::boss:
        return 0xFF4A4E58;
    default:
        return 0;
    }
}

// As with the trousers, zero means there is no hair colour for this character.
QRgb hairOf(Who who) {
    switch (who) {
    case Who::kim:
        return 0xFF2F2A2E;
    case Who::newbie:
        return 0xFF6B4A35;
    case Who::boss:
        return 0xFF9A9EA6;
    default:
        return 0;
    }
}

// Newbie falls to the default as well, so only kim and boss have a tie colour.
QRgb tieOf(Who who) {
    switch (who) {
    case Who::kim:
        return 0xFF3B5BB5;
    case Who::boss:
        return 0xFFB5433B;
    default:
        return 0;
    }
}

// The penguin's lids take the same white as its patch instead of its dark fur; for the others the
// lid has the colour of the fur.
QRgb lidOf(Who who) {
    return who == Who::penguin ? 0xFFFBFBFB : furOf(who);
}

// front() asks for the patch only for penguin and dust when it paints the raised palm. The others
// get the transparent zero, so test for it before drawing with this colour.
QRgb patchOf(Who who) {
    switch (who) {
    case Who::penguin:
        return 0xFFFBFBFB;
    case Who::dust:
        return 0xFFD8DADD;
    default:
        return 0;
    }
}

} // namespace velmora::stickers
