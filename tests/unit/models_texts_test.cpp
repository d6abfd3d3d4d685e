/*
 * Checks the texts shown for messages, system lines and groupware modules in English and Korean.
 * The language is a process-wide setting, so each test switches to English inside a small scope
 * and reads the Korean text after that scope closes. Tables pair one input with both expected
 * results, which keeps the two languages in step.
 */
#include "l10n.h"
#include "models.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Sets the language for one scope. The destructor always returns to Korean, not to whichever
// language was active before, so nesting two of these would leave Korean active after the inner
// one ends.
struct TextsInLanguage {
    explicit TextsInLanguage(const char* code) { L10n::use(QString::fromLatin1(code)); }
    ~TextsInLanguage() { L10n::use(QStringLiteral("ko")); }
};

// One input with its expected text in each language; the system line test leaves kind empty
// because systemText takes only the body.
struct TextCase {
    const char* kind;
    const char* body;
    const char* english;
    const char* korean;
};

} // namespace

TEST(ModelsTexts, PreviewsInBothLanguages) {
    // For a game the body picks the title: "경마" and "달리기" both give the running race, and
    // everything else, even empty or the English word "roulette", falls back to the ladder game. A
    // kind without a rule of its own, such as "voice", shows its body unchanged.
    const TextCase cases[] = {
        {"file", "", "Sent a file", "파일을 보냈습니다"},
        {"file", "report.pdf", "report.pdf", "report.pdf"},
        {"sticker", "kim/yes", "Sent a sticker", "이모티콘을 보냈습니다"},
        {"game", "룰렛", "🎮 Roulette", "🎮 룰렛"},
        {"game", "경마", "🎮 Running race", "🎮 달리기"},
        {"game", "달리기", "🎮 Running race", "🎮 달리기"},
        {"game", "", "🎮 Ladder game", "🎮 사다리 게임"},
        {"game", "roulette", "🎮 Ladder game", "🎮 사다리 게임"},
        {"poll", "", "📊 ", "📊 "},
        {"poll", "Lunch?", "📊 Lunch?", "📊 Lunch?"},
        {"recalled", "secret", "This message was deleted.", "삭제된 메시지입니다."},
        {"system", "left: Lee", "Lee left", "Lee 님이 나갔습니다"},
        {"text", "left: Lee", "left: Lee", "left: Lee"},
        {"text", "", "", ""},
        {"voice", "memo.m4a", "memo.m4a", "memo.m4a"},
        {"File", "", "", ""}, // kinds are compared exactly
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " / " << c.body);
        {
            TextsInLanguage english("en");
            EXPECT_EQ(previewText(c.kind, QString::fromUtf8(c.body)), QString::fromUtf8(c.english));
        }
        // Runs after the English scope has closed, so this reads the Korean text; moving it inside
        // the braces would break it.
        EXPECT_EQ(previewText(c.kind, QString::fromUtf8(c.body)), QString::fromUtf8(c.korean));
    }
}

TEST(ModelsTexts, SystemLinesCutOnlyTheFirstPrefix) {
    // A prefix counts only with its exact case, colon and one space. "renamed: Team: 2026" loses
    // just "renamed: ", so the second colon stays in the name, and the extra space in "invited:
    // Lee" stays in front of the name. Unmatched lines come back unchanged.
    const TextCase cases[] = {
        {"", "renamed: Team: 2026", "The chat room was renamed to Team: 2026",
         "채팅방 이름이 Team: 2026(으)로 변경되었습니다"},
        {"", "invited: Lee", "Lee joined by invitation", "Lee 님이 초대되었습니다"},
        {"", "left: ", " left", " 님이 나갔습니다"},
        {"", "removed: Park", "Park was removed by the owner", "Park 님을 방장이 내보냈습니다"},
        {"", "owner: Choi", "Choi is now the owner", "Choi 님이 새 방장이 되었습니다"},
        {"", "left:Lee", "left:Lee", "left:Lee"},
        {"", "Left: Lee", "Left: Lee", "Left: Lee"},
        {"", "invited:  Lee", " Lee joined by invitation", " Lee 님이 초대되었습니다"},
        {"", "server restarted", "server restarted", "server restarted"},
        {"", "", "", ""},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.body);
        {
            TextsInLanguage english("en");
            EXPECT_EQ(systemText(QString::fromUtf8(c.body)), QString::fromUtf8(c.english));
        }
        EXPECT_EQ(systemText(QString::fromUtf8(c.body)), QString::fromUtf8(c.korean));
    }
}

TEST(ModelsTexts, DepartureNotices) {
    // Both parts must match: the kind has to be "system" and the body has to begin with "left: ".
    // The name after the prefix may be empty.
    EXPECT_TRUE(isLeftNotice("system", "left: Lee"));
    EXPECT_TRUE(isLeftNotice("system", "left: "));
    EXPECT_FALSE(isLeftNotice("text", "left: Lee"));
    EXPECT_FALSE(isLeftNotice("system", "left:Lee"));
    EXPECT_FALSE(isLeftNotice("system", "removed: Lee"));
}

TEST(ModelsTexts, GroupwareModuleNamesFollowTheLanguageAtEachCall) {
    const QStringList keys = {"approval", "mail", "schedule", "memo", "board", "resource", "report", "etc"};
    QList<QPair<QString, QString>> english;
    {
        TextsInLanguage inEnglish("en");
        // The list is fetched once per language, so names cached from the first call would show up
        // as English in the Korean comparison.
        english = gwModuleNames();
        EXPECT_EQ(deletedMessageText(), "This message was deleted.");
    }
    const QList<QPair<QString, QString>> korean = gwModuleNames();
    // Fatal size checks, since the loop indexes both lists by the position of the key.
    ASSERT_EQ(english.size(), keys.size());
    ASSERT_EQ(korean.size(), keys.size());
    const QStringList englishNames = {"Approval", "Mail",      "Schedule", "Memo",
                                      "Board",    "Resources", "Reports",  "Other"};
    const QStringList koreanNames = {"결재", "메일", "일정", "쪽지", "게시판", "자원", "보고", "기타"};
    for (qsizetype i = 0; i < keys.size(); ++i) {
        // Keys and their order do not depend on the language; only the second half of each pair is
        // translated.
        EXPECT_EQ(english[i].first, keys[i]);
        EXPECT_EQ(english[i].second, englishNames[i]);
        EXPECT_EQ(korean[i].first, keys[i]);
        EXPECT_EQ(korean[i].second, koreanNames[i]);
    }
    EXPECT_EQ(deletedMessageText(), "삭제된 메시지입니다.");
}
