// The sticker catalogue: references, older pack words, mood words, captions and pack names.
#include "l10n.h"
#include "screens/gw_stickers.h"
#include "screens/stickers.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Checks the lookups that turn a sticker reference into a sticker, a caption or a pack name,
// against literal expected text. The language is state shared by the whole process, so the fixture
// selects English before each test and Korean after it; a test may switch language midway and
// leave the reset to the fixture. References go through stickerNamed, which understands older pack
// words and mood words. The caption and pack name lookups take canonical names and hand back what
// they do not know.
class StickerCatalogue : public testing::Test {
protected:
    void SetUp() override { L10n::use(QStringLiteral("en")); }
    void TearDown() override { L10n::use(QStringLiteral("ko")); }
};

TEST_F(StickerCatalogue, ReferencesResolveToTheirCanonicalSticker) {
    // reference -> canonical name, or "" for none
    const std::pair<const char*, const char*> cases[] = {
        {"kim/yes", "kim/yes"},
        {"bear/ok", "kim/ok"},
        {"rabbit/home", "newbie/home"},
        {"cat/why", "boss/why"},
        {"penguin/sleep", "penguin/sleep"},
        {"dust/what", "dust/what"},
        {"penguin/yes", ""},
        {"penguin/thanks", "penguin/payday"},
        {"kim/thanks", "kim/thanks"}, // a pose of that name wins over the mood word
        {"boss/ok", "boss/hmm"},
        {"kim/sleepy", "kim/wait"},
        {"penguin/home", "penguin/weekend"},
        {"dust/curious", "dust/yes"}, // no candidate is a dust pose: the pack's first
        {"cat/sad", "boss/monday"},
        {"bear/like", "kim/ok"},
        {"kim/hello", ""},
        {"kim/", ""},
        {"kim", ""},
        {"kim/yes/extra", ""},
        {"Kim/yes", ""},
        {"kim/Yes", ""},
        {" kim/yes", ""},
        {"", ""},
        {"x/123", ""},
        {"dust/bear", ""},
        {"dustbunny/yes", ""},
    };
    for (const auto& [reference, expected] : cases) {
        const auto sticker = stickerNamed(QString::fromLatin1(reference));
        // An empty expected name marks a reference that must not resolve. "penguin/yes" is one:
        // "yes" is a pose of kim, but other packs are not searched for it.
        if (!*expected) {
            EXPECT_FALSE(sticker.has_value()) << reference;
            continue;
        }
        // Reading an empty optional is undefined, so a failure here ends the test and later rows
        // go unchecked.
        ASSERT_TRUE(sticker.has_value()) << reference;
        EXPECT_EQ(sticker->name(), QString::fromLatin1(expected)) << reference;
    }
}

TEST_F(StickerCatalogue, EveryStickerHasItsOwnCaptionAndEveryPackItsName) {
    QSet<QString> captions;
    int count = 0;
    for (const StickerPack& pack : stickerPacks()) {
        EXPECT_NE(pack.name(), pack.id);
        const QList<Sticker> all = pack.stickers();
        ASSERT_EQ(all.size(), 12);
        for (const Sticker& sticker : all) {
            ++count;
            // Compares the optional itself, so a name that fails to resolve is a plain mismatch.
            EXPECT_EQ(stickerNamed(sticker.name()), sticker);
            EXPECT_NE(sticker.caption(), sticker.name());
            // The pack id is part of the key, so two packs may use the same caption and still
            // count as two entries.
            captions.insert(pack.id + sticker.caption());
        }
    }
    EXPECT_EQ(count, 60);
    // No two stickers of a pack share a caption, so no entry was looked up twice.
    EXPECT_EQ(captions.size(), 60);
    EXPECT_EQ(stickerCaption(QStringLiteral("kim/yes")), QStringLiteral("Yes!"));
    EXPECT_EQ(stickerCaption(QStringLiteral("penguin/deadline")), QStringLiteral("Deadline tomorrow"));
    EXPECT_EQ(stickerCaption(QStringLiteral("newbie/fighting")), QStringLiteral("We can do it!"));
    EXPECT_EQ(stickerPackName(QStringLiteral("dust")), QStringLiteral("Dust bunny"));
}

TEST_F(StickerCatalogue, NamesOutsideTheCatalogueComeBackUnchanged) {
    // stickerNamed resolves "bear/yes" to "kim/yes", but the caption lookup does not apply older
    // pack words. Resolve a reference first, then ask for the caption of its canonical name.
    EXPECT_EQ(stickerCaption(QStringLiteral("bear/yes")), QStringLiteral("bear/yes"));
    EXPECT_EQ(stickerCaption(QStringLiteral("x/5")), QStringLiteral("x/5"));
    EXPECT_EQ(stickerPackName(QStringLiteral("x")), QStringLiteral("x"));
    EXPECT_EQ(stickerPackName(QStringLiteral("bear")), QStringLiteral("bear"));
}

TEST_F(StickerCatalogue, CaptionsFollowTheLanguage) {
    for (const char* code : {"ko", "en", "ja", "zh", "vi"}) {
        L10n::use(QString::fromLatin1(code));
        EXPECT_EQ(stickerCaption(QStringLiteral("dust/what")), QStringLiteral("?!")) << code;
    }
    // The next lookup already answers in the new language, so a caption held from before the
    // switch would be stale.
    L10n::use(QStringLiteral("ko"));
    EXPECT_EQ(stickerCaption(QStringLiteral("kim/yes")), QString::fromUtf8("넵!"));
    EXPECT_EQ(stickerCaption(QStringLiteral("dust/congrats")), QString::fromUtf8("ㅊㅋㅊㅋ"));
}

TEST_F(StickerCatalogue, AliasesAndMoods) {
    EXPECT_EQ(stickerAliases().size(), 4);
    // "dust" is a pack id in its own right, so it needs no translation to another pack.
    EXPECT_FALSE(stickerAliases().contains(QStringLiteral("dust")));
    EXPECT_EQ(stickerMoods().size(), 16);
    EXPECT_EQ(stickerMoods().first().first, QStringLiteral("like"));
    // List equality includes order, so reordering these candidate poses fails here even if the set
    // stays the same.
    EXPECT_EQ(stickerMoods().last().second, (QStringList{QStringLiteral("moved"), QStringLiteral("monday"),
                                                         QStringLiteral("panic"), QStringLiteral("sorry")}));
}

TEST_F(StickerCatalogue, GroupwareReferences) {
    EXPECT_TRUE(isGwSticker(QStringLiteral("x/123")));
    // The prefix alone decides, so a true result does not promise an id after the slash.
    // stickerNamed finds nothing for "x/123", so callers have to ask this separately.
    EXPECT_TRUE(isGwSticker(QStringLiteral("x/")));
    EXPECT_FALSE(isGwSticker(QStringLiteral("x")));
    EXPECT_FALSE(isGwSticker(QStringLiteral("X/1")));
}

} // namespace
} // namespace velmora
