/*
 * Checks the translated texts of five languages against each other and against fixed expectations.
 * catalogueSamples() renders the entries of a catalogue with recognisable marker arguments, which
 * lets the broad tests walk all samples without naming them; the narrower tests call single
 * getters. The broad tests look for empty or unfilled texts, differing key lists, texts left in
 * English and wrong punctuation. The narrow ones pin shared words, exact outputs and the way
 * arguments are inserted. A new or changed entry may therefore need its key added to an exception
 * set or the expected total adjusted.
 */
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_samples.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <functional>

using namespace velmora;

namespace {

// Korean comes first, so its key list is the reference that the other languages are compared with.
const QStringList kLanguages{"ko", "en", "ja", "zh", "vi"};

// Builds the catalogue from a bare language code and hands ownership to the caller. Callers that
// use it more than once keep it in a variable; elsewhere it lives just for one expression.
std::unique_ptr<AppLocalizations> catalogue(const QString& code) {
    return lookupAppLocalizations(QLocale(code));
}

// Every entry exists in every language with a non-empty text, and every argument lands in the text: each
// parameter's marker appears, no placeholder is left unfilled and nothing else is inserted.
TEST(L10nCatalogue, EveryEntryHasAFilledTextInEveryLanguage) {
    // Matches a numbered placeholder such as {0} or {12} that was left in a rendered text.
    const QRegularExpression leftover(QStringLiteral("\\{\\d+\\}"));
    QStringList keysOfFirst;
    for (const QString& code : kLanguages) {
        SCOPED_TRACE(code.toStdString());
        const auto l10n = catalogue(code);
        QStringList keys;
        // The samples are rendered in the language of l10n, while their keys are the same names in
        // each language. That is what makes the lists comparable.
        for (const CatalogueSample& s : catalogueSamples(*l10n)) {
            SCOPED_TRACE(s.key.toStdString());
            keys.append(s.key);
            EXPECT_FALSE(s.text.trimmed().isEmpty());
            EXPECT_FALSE(leftover.match(s.text).hasMatch()) << s.text.toStdString();
            for (int i = 0; i < s.parameterKinds.size(); ++i) {
                // The kind 't' stands for a text argument and other kinds are treated as integers.
                // The marker depends on the argument's position, so a dropped argument is noticed
                // even when its neighbours are present.
                const QString marker = s.parameterKinds[i] == 't' ? sampleTextArgument(i)
                                                                  : QString::number(sampleIntegerArgument(i));
                EXPECT_TRUE(s.text.contains(marker))
                    << "argument " << i << " missing: " << s.text.toStdString();
            }
            // Markers of arguments the entry does not have must not show up.
            const int n = int(s.parameterKinds.size());
            // n is one past the last argument, so these are the markers that the next argument
            // would have. An entry with two parameters is checked for the markers of index 2.
            EXPECT_FALSE(s.text.contains(sampleTextArgument(n)));
            EXPECT_FALSE(s.text.contains(QString::number(sampleIntegerArgument(n))));
        }
        // A set drops duplicates, so its size falls below the list's as soon as one key occurs
        // twice.
        EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), keys.size()) << "a key repeats";
        if (keysOfFirst.isEmpty())
            keysOfFirst = keys;
        // Compares order as well as content. The next test relies on that order when it pairs
        // samples by index.
        EXPECT_EQ(keys, keysOfFirst);
    }
    // The catalogue entries plus the shared words that the screens name, plus the program's own two texts
    // of an unavailable secure store.
    EXPECT_EQ(keysOfFirst.size(), 775 + 13 + 2);
}

// Japanese, Chinese and Vietnamese are translated throughout: a text equal to the English one is a name, a
// symbol or a layout of arguments that reads the same in that language, never a stand-in.
TEST(L10nCatalogue, NoLanguageFallsBackToEnglish) {
    // Entries that may equal the English text in each of the three languages. The sets below add
    // exceptions for a single language. Both are permissions, not demands: a listed entry may
    // still differ from English.
    const QSet<QString> sameEverywhere{
        "themeFontMalgunGothic", "themeFontNanumGothic", "switcherRoomAndSender", "stickerDustWhat",
        "settingsPreviewSender", "boardByline",          "mediaFileLine"};
    // Korean is not part of this check. Chinese has no exceptions of its own, so there only the
    // common set above applies.
    const std::pair<QString, QSet<QString>> languages[] = {
        {"ja", {"loginPin", "adminLoginIdLine", "orgLoginId", "ok"}},
        {"zh", {}},
        {"vi",
         {"timeOfDay", "homeEmail", "homeTabGroupware", "stickerDustOk", "pollDateLabel",
          "settingsReportItemFile", "ok"}},
    };
    // The English catalogue is a temporary that is gone after this statement, while the samples
    // are used through the rest of the test, so they have to hold their texts themselves.
    const QList<CatalogueSample> english = catalogueSamples(*catalogue(QStringLiteral("en")));
    for (const auto& [code, alsoSame] : languages) {
        const QList<CatalogueSample> samples = catalogueSamples(*catalogue(code));
        // An assertion, because the loop uses one index for both lists and would read past the
        // shorter one.
        ASSERT_EQ(samples.size(), english.size());
        for (qsizetype i = 0; i < samples.size(); ++i) {
            const QString& key = samples[i].key;
            // Equality with the English sample is what gives away an untranslated entry. Both
            // sides were rendered with the same marker arguments, so a text made up only of
            // arguments and symbols is equal as well and needs an exception, as "boardByline"
            // does.
            if (samples[i].text == english[i].text)
                EXPECT_TRUE(sameEverywhere.contains(key) || alsoSame.contains(key))
                    << code.toStdString() << " " << key.toStdString()
                    << " reads as English: " << samples[i].text.toStdString();
        }
    }
}

// An entry that repeats another entry's texts, or the toolkit's words, does so in every language.
TEST(L10nCatalogue, SharedWordsRepeatTheirEntries) {
    using Getter = std::function<QString(const AppLocalizations&)>;
    // Pairs of an alias and the entry whose text it must repeat. The getters are stored as member
    // pointers in std::function and called with the catalogue as their argument, so one table
    // serves all the languages. Rewording one side of a pair in one language makes the test fail
    // until the other side follows.
    const std::pair<Getter, Getter> same[] = {
        {&AppLocalizations::listMore, &AppLocalizations::mediaMore},
        {&AppLocalizations::boardMore, &AppLocalizations::mediaMore},
        {&AppLocalizations::mediaRetry, &AppLocalizations::forwardLoadFailedRetry},
        {&AppLocalizations::forwardAction, &AppLocalizations::forwardTitle},
        {&AppLocalizations::boardHeading, &AppLocalizations::chatBoard},
        {&AppLocalizations::boardDelete, &AppLocalizations::delete_},
        {&AppLocalizations::gameCreate, &AppLocalizations::chatRoomNameStart},
    };
    for (const QString& code : kLanguages) {
        SCOPED_TRACE(code.toStdString());
        const auto l10n = catalogue(code);
        for (const auto& [alias, original] : same)
            EXPECT_EQ(alias(*l10n), original(*l10n));
    }
    struct Toolkit {
        QString code, back, del, ok, copy;
    };
    // The words for back, delete, OK and copy that each language must use, written out in full.
    // Comparing with literals catches a change that hits an entry and its alias together, which
    // the pairs above would let through.
    const Toolkit toolkit[] = {
        {"en", "Back", "Delete", "OK", "Copy"}, {"ja", "戻る", "削除", "OK", "コピー"},
        {"ko", "뒤로", "삭제", "확인", "복사"}, {"vi", "Quay lại", "Xóa", "OK", "Sao chép"},
        {"zh", "返回", "删除", "确定", "复制"},
    };
    for (const Toolkit& t : toolkit) {
        const auto l10n = catalogue(t.code);
        EXPECT_EQ(l10n->pictureBack(), t.back);
        EXPECT_EQ(l10n->delete_(), t.del);
        EXPECT_EQ(l10n->ok(), t.ok);
        EXPECT_EQ(l10n->copy(), t.copy);
    }
}

// The documented outputs of entries with arguments, language by language.
TEST(L10nCatalogue, DocumentedExamples) {
    using Render = std::function<QString(const AppLocalizations&)>;
    // The render function receives the catalogue of the case's language, so a case may build an
    // argument from another entry of that language, as the ones that pass l.pm() do.
    struct Case {
        QString code;
        Render render;
        QString expected;
    };
    // Shared by five cases. The weekday is taken from the same catalogue, so the heading comes out
    // in one language throughout. The arguments go in as year, month and day, and each language
    // orders them itself: 3/5/2024 in English, 5/3/2024 in Vietnamese.
    const auto heading = [](const AppLocalizations& l) {
        return l.chatDateHeading(2024, 3, 5, l.chatWeekdayTue());
    };
    // These outputs fix habits that a rewrite could easily change. Counts get no plural forms ("1
    // people", "1 new messages") and no digit grouping (1234567), and months and days are not
    // padded with zeros. An empty name is inserted as it is, which leaves "'s screen". Spaces and
    // brackets vary by language too: Japanese puts a file size in narrow brackets without a space,
    // Chinese in wide ones.
    const Case cases[] = {
        {"ko", [](auto& l) { return l.loginPinWrong(2); }, "간편 비밀번호가 맞지 않습니다. (2번 남음)"},
        {"en", [](auto& l) { return l.peopleCount(1); }, "1 people"},
        {"en", [](auto& l) { return l.peopleCount(1234567); }, "1234567 people"},
        {"ko", [](auto& l) { return l.peopleCount(1234567); }, "1234567명"},
        {"zh", [](auto& l) { return l.timeOfDay(QStringLiteral("下午"), QStringLiteral("3:05")); },
         "下午3:05"},
        {"en", [](auto& l) { return l.timeOfDay(QStringLiteral("PM"), QStringLiteral("3:05")); }, "3:05 PM"},
        {"ko", [](auto& l) { return l.timeOfDay(l.pm(), QStringLiteral("3:05")); }, "오후 3:05"},
        {"ja", [](auto& l) { return l.timeOfDay(l.am(), QStringLiteral("9:30")); }, "午前9:30"},
        {"vi", [](auto& l) { return l.timeOfDay(l.pm(), QStringLiteral("3:05")); }, "3:05 CH"},
        {"en", [](auto& l) { return l.discoverNotFoundStatus(404); },
         "No Velmora server was found at this address. Check the address or contact your administrator. "
         "(Response 404)"},
        {"en", [](auto& l) { return l.discoverNoResponse(503); },
         "The server isn't responding. Try again later. (Response 503)"},
        {"en", [](auto& l) { return l.discoverBadAddress(); },
         "Check the address. Example: gw.example.com (only https is supported)"},
        {"ja", [](auto& l) { return l.discoverBadAddress(); },
         "アドレスをご確認ください。例: gw.example.com(httpsのみ使用できます)"},
        {"zh", [](auto& l) { return l.discoverBadAddress(); },
         "请检查地址。例如：gw.example.com（仅支持 https）"},
        {"ko", [](auto& l) { return l.backupFileName(QStringLiteral("Team"), QStringLiteral("20260313")); },
         "Velmora_대화백업_Team_20260313.txt"},
        {"en", [](auto& l) { return l.backupFileName(QStringLiteral("Team"), QStringLiteral("20260313")); },
         "Velmora_ChatBackup_Team_20260313.txt"},
        {"en",
         [](auto& l) { return l.backupCreatedAt(2026, 3, 13, l.timeOfDay(l.pm(), QStringLiteral("2:05"))); },
         "Created: 3/13/2026 2:05 PM"},
        {"vi",
         [](auto& l) { return l.backupCreatedAt(2026, 3, 13, l.timeOfDay(l.pm(), QStringLiteral("2:05"))); },
         "Ngày tạo: 13/3/2026 2:05 CH"},
        {"en", [](auto& l) { return l.backupReceivedCount(1); }, "1 messages received."},
        {"ko", [](auto& l) { return l.apiRequestFailed(502); }, "요청을 처리하지 못했습니다. (502)"},
        {"en", [](auto& l) { return l.homeRetentionNotice(30, 4, 1); },
         "The chat retention period is changing to 30 days. Starting 4/1, messages and files older than 30 "
         "days "
         "will be deleted."},
        {"ko", [](auto& l) { return l.adminCsvSummary(3, 0); }, "새 계정 3명, 정보 갱신 0명"},
        {"en", heading, "Tuesday, 3/5/2024"},
        {"ko", heading, "2024년 3월 5일 화요일"},
        {"ja", heading, "2024年3月5日(火)"},
        {"zh", heading, "2024年3月5日 周二"},
        {"vi", heading, "Thứ Ba, 5/3/2024"},
        {"en", [](auto& l) { return l.chatMonthDay(3, 5); }, "3/5"},
        {"vi", [](auto& l) { return l.chatMonthDay(3, 5); }, "5/3"},
        {"ko", [](auto& l) { return l.chatMonthDay(3, 5); }, "3월 5일"},
        {"ja", [](auto& l) { return l.chatMonthDay(3, 5); }, "3月5日"},
        {"zh", [](auto& l) { return l.chatMonthDay(3, 5); }, "3月5日"},
        {"en", [](auto& l) { return l.chatNewMessages(1); }, "1 new messages"},
        {"ko", [](auto& l) { return l.chatNewMessages(1); }, "새 메시지 1개"},
        {"en", [](auto& l) { return l.chatNamesAndMore(QStringLiteral("A, B, C, D, E"), 2); },
         "A, B, C, D, E and 2 more"},
        {"en", [](auto& l) { return l.chatTypingTwo(QStringLiteral("A"), QStringLiteral("B")); },
         "A and B are typing"},
        {"ja", [](auto& l) { return l.chatTypingTwo(QStringLiteral("A"), QStringLiteral("B")); },
         "A、B さんが入力中"},
        {"en", [](auto& l) { return l.voiceLimit(QStringLiteral("5:00")); }, "Max 5:00"},
        {"ko", [](auto& l) { return l.voiceLimit(QStringLiteral("5:00")); }, "최대 5:00"},
        {"en", [](auto& l) { return l.stickerSemantics(QStringLiteral("Dust bunny"), QStringLiteral("ok")); },
         "Dust bunny sticker: ok"},
        {"ko",
         [](auto& l) { return l.stickerSemantics(QStringLiteral("먼지 뭉치"), QStringLiteral("ㅇㅋ")); },
         "먼지 뭉치 이모티콘: ㅇㅋ"},
        {"vi", [](auto& l) { return l.stickerSemantics(QStringLiteral("P"), QStringLiteral("C")); },
         "Nhãn dán P: C"},
        {"en", [](auto& l) { return l.emojiStickersTitle(QStringLiteral("Overtime penguin")); },
         "Stickers (Overtime penguin)"},
        {"ko", [](auto& l) { return l.emojiStickersTitle(QStringLiteral("야근 펭귄")); },
         "이모티콘 (야근 펭귄)"},
        {"en", [](auto& l) { return l.pollVotes(3); }, "3"},
        {"ko", [](auto& l) { return l.pollVotes(3); }, "3표"},
        {"ja", [](auto& l) { return l.pollVotes(3); }, "3票"},
        {"zh", [](auto& l) { return l.pollVotes(3); }, "3票"},
        {"vi", [](auto& l) { return l.pollVotes(3); }, "3 phiếu"},
        {"en", [](auto& l) { return l.gamePlace(1); }, "#1"},
        {"ko", [](auto& l) { return l.gamePlace(1); }, "1위"},
        {"ja", [](auto& l) { return l.gamePlace(1); }, "1位"},
        {"zh", [](auto& l) { return l.gamePlace(1); }, "第1名"},
        {"vi", [](auto& l) { return l.gamePlace(1); }, "Hạng 1"},
        {"en", [](auto& l) { return l.gamePlayerCount(1); }, "1 players"},
        {"ko", [](auto& l) { return l.gamePlayerCount(1); }, "참가자 1명"},
        {"en", [](auto& l) { return l.gameWaitingForAll(2, 5); }, "Waiting for everyone to choose (2/5)"},
        {"en", [](auto& l) { return l.remoteSwitchScreen(2, 3); }, "Screen 2/3"},
        {"en", [](auto& l) { return l.remoteViewerTitle(QString()); }, "'s screen"},
        {"ko", [](auto& l) { return l.remoteViewerTitle(QString()); }, " 님의 화면"},
        {"en", [](auto& l) { return l.boardBylineEdited(QStringLiteral("A"), QStringLiteral("10:30")); },
         "A · 10:30 (edited)"},
        {"ja", [](auto& l) { return l.boardBylineEdited(QStringLiteral("A"), QStringLiteral("10:30")); },
         "A · 10:30(編集済み)"},
        {"zh", [](auto& l) { return l.boardBylineEdited(QStringLiteral("A"), QStringLiteral("10:30")); },
         "A · 10:30（已编辑）"},
        {"en", [](auto& l) { return l.settingsReportItemFile(QStringLiteral("main.log"), 12); },
         "• main.log (12KB)"},
        {"ko", [](auto& l) { return l.settingsReportItemFile(QStringLiteral("main.log"), 12); },
         "• main.log (12KB)"},
        {"vi", [](auto& l) { return l.settingsReportItemFile(QStringLiteral("main.log"), 12); },
         "• main.log (12KB)"},
        {"ja", [](auto& l) { return l.settingsReportItemFile(QStringLiteral("main.log"), 12); },
         "• main.log(12KB)"},
        {"zh", [](auto& l) { return l.settingsReportItemFile(QStringLiteral("main.log"), 12); },
         "• main.log（12KB）"},
        {"en", [](auto& l) { return l.homeLeaveRoomConfirm(QStringLiteral("Team")); },
         "Team\nIf you leave, you won't be able to see this room's messages and files."},
        {"en", [](auto& l) { return l.chatRecallWarning(); },
         "Unsend this message? It will show as \"This message was deleted.\" in the chat room."},
        {"en", [](auto& l) { return l.chatForwarding(QStringLiteral("a.txt")); }, "Forwarding a.txt..."},
        {"en", [](auto& l) { return l.loading(); }, "Loading…"},
        {"en", [](auto& l) { return l.loginRemovePin(); }, "Remove"},
        {"en", [](auto& l) { return l.settingsAwayOn(); }, "Away"},
        {"zh", [](auto& l) { return l.pollDateLabel(QStringLiteral("3/5"), QStringLiteral("周二")); },
         "3/5（周二）"},
        {"en", [](auto& l) { return l.boardByline(QStringLiteral("A"), QStringLiteral("10:30")); },
         "A · 10:30"},
        {"en", [](auto& l) { return l.mediaFileLine(QStringLiteral("2 MB"), QStringLiteral("Kim")); },
         "2 MB · Kim"},
    };
    for (const Case& c : cases) {
        const auto l10n = catalogue(c.code);
        // Rendering happens while l10n is alive, as the function takes the catalogue by reference.
        // The text is kept because the failure message prints it next to the language code.
        const QString got = c.render(*l10n);
        EXPECT_EQ(got, c.expected) << c.code.toStdString() << ": " << got.toStdString();
    }
    for (const QString& code : kLanguages) {
        // Neither result depends on the language: one is pure punctuation, the other just two
        // arguments around a dot. That is why both keys are in the set of entries allowed to equal
        // English.
        EXPECT_EQ(catalogue(code)->stickerDustWhat(), QStringLiteral("?!"));
        EXPECT_EQ(catalogue(code)->switcherRoomAndSender(QStringLiteral("R"), QStringLiteral("S")), "R · S");
    }
}

// Entries whose Japanese, Chinese and Vietnamese texts come with the catalogue as they stand: those with
// arguments, and these fixed ones (names, sample texts, weekdays, the toolkit's own words). Every other text
// in those languages is written for this program.
bool givenInEveryLanguage(const CatalogueSample& s) {
    // Built on the first call and kept, since the function runs once for every sample of three
    // languages. Adding a key here exempts its text from the punctuation rules below.
    static const QSet<QString> fixed{"adminPasswordsFileName",
                                     "am",
                                     "pm",
                                     "backupTitle",
                                     "chatWeekdayMon",
                                     "chatWeekdayTue",
                                     "chatWeekdayWed",
                                     "chatWeekdayThu",
                                     "chatWeekdayFri",
                                     "chatWeekdaySat",
                                     "chatWeekdaySun",
                                     "discoverBadAddress",
                                     "discoverNotFound",
                                     "discoverNotFoundNotConfig",
                                     "settingsGwKindsHelp",
                                     "settingsPreviewName",
                                     "settingsPreviewSender",
                                     "settingsPreviewText",
                                     "pictureBack",
                                     "delete",
                                     "ok",
                                     "copy"};
    // An entry with at least one argument counts as given whatever its key, so the set needs to
    // list just the entries without arguments.
    return !s.parameterKinds.isEmpty() || fixed.contains(s.key);
}

// Written texts that once read wrongly: a job title carried over as "proxy", a notice board named like the
// notice, a lost "attempts", stilted wording, the familiar "you" among polite texts.
TEST(L10nCatalogue, WrittenTextsReadAsMeant) {
    using Getter = std::function<QString(const AppLocalizations&)>;
    // The expected texts are exact, so any rewording of these entries has to be repeated here. The
    // two Chinese board entries are listed separately although an earlier test ties them together;
    // this one fixes which word they share.
    const std::tuple<QString, Getter, QString> cases[] = {
        {"ja", &AppLocalizations::stickerPackKim, "オフィスのキムさん"},
        {"zh", &AppLocalizations::stickerPackKim, "办公室的小金"},
        {"vi", &AppLocalizations::errTooManyAttempts,
         "Bạn đã thử đăng nhập quá nhiều lần. Vui lòng thử lại sau."},
        {"zh", &AppLocalizations::chatBoard, "讨论区"},
        {"zh", &AppLocalizations::boardHeading, "讨论区"},
        {"zh", &AppLocalizations::boardLoadFailed, "无法加载讨论区。"},
        {"vi", &AppLocalizations::voiceReadyHint, "Nhấn \"Bắt đầu ghi âm\" để bắt đầu."},
        {"vi", &AppLocalizations::settingsReportQuestion,
         "Tính năng nào không hoạt động và lỗi xảy ra thế nào?"},
        {"zh", &AppLocalizations::chatRecallWarning, "要撤回此消息吗？聊天室中将显示为“此消息已被删除。”"},
        {"zh", &AppLocalizations::remoteBusy, "您或对方已在进行远程协助。"},
    };
    for (const auto& [code, text, expected] : cases)
        EXPECT_EQ(text(*catalogue(code)), expected) << code.toStdString();
    // The notice board and the notice are told apart.
    const auto zh = catalogue(QStringLiteral("zh"));
    // Checks the relation and not just the wording: if the tag's word appeared inside the board's
    // name, a reader could take one for the other, even after both were reworded.
    EXPECT_FALSE(zh->chatBoard().contains(zh->boardNoticeTag()));
    // The quoted text is the deleted message's own.
    EXPECT_TRUE(zh->chatRecallWarning().contains(QStringLiteral("“") + zh->modelDeletedMessage() +
                                                 QStringLiteral("”")));
}

// Written Chinese texts quote with “ ” and trail off with "…", as the given ones do; no written text of the
// three languages uses "...". The given texts stay as they come, "..." included.
TEST(L10nCatalogue, WrittenTextsUseTheLanguagesPunctuation) {
    // Adds up opening quotes over all the Chinese samples checked. It has to be declared outside
    // the loops, because it is judged once at the end.
    int quoted = 0;
    // Korean and English are left out, as the split into given and written texts concerns these
    // three languages only.
    for (const QString& code : {QStringLiteral("ja"), QStringLiteral("zh"), QStringLiteral("vi")}) {
        for (const CatalogueSample& s : catalogueSamples(*catalogue(code))) {
            if (givenInEveryLanguage(s))
                continue;
            SCOPED_TRACE((code + " " + s.key).toStdString());
            EXPECT_FALSE(s.text.contains(QStringLiteral("..."))) << s.text.toStdString();
            // Japanese and Vietnamese stop here, having been checked only for three dots. The
            // quotation rules below are for Chinese, so quoted counts Chinese texts alone.
            if (code != u"zh")
                continue;
            // The straight quotes, double and single, are ruled out, so a quotation in a written
            // text has to use the curved pair.
            EXPECT_FALSE(s.text.contains(QLatin1Char('"'))) << s.text.toStdString();
            EXPECT_FALSE(s.text.contains(QLatin1Char('\''))) << s.text.toStdString();
            // Equal counts catch a quotation that was opened and not closed, or the reverse, which
            // a ban on straight quotes would not notice.
            EXPECT_EQ(s.text.count(QStringLiteral("“")), s.text.count(QStringLiteral("”")))
                << s.text.toStdString();
            // The plural of the familiar "you", which would break the polite tone of the other
            // texts.
            EXPECT_FALSE(s.text.contains(QStringLiteral("你们"))) << s.text.toStdString();
            quoted += s.text.count(QStringLiteral("“"));
        }
    }
    EXPECT_GE(quoted, 8); // the rule is not met by having no quotes at all
    const auto zh = catalogue(QStringLiteral("zh"));
    // Both entries take an argument, so the loop above skipped them. Their three dots and straight
    // quotes are pinned here, so that tidying the punctuation of given texts makes the test fail.
    EXPECT_EQ(zh->chatForwarding(QStringLiteral("a.txt")), "正在转发 a.txt...");
    EXPECT_EQ(zh->boardReplacesNotice(QStringLiteral("T")), "将替换当前公告\"T\"。");
}

// Arguments are inserted as they are, in one pass: text that looks like a placeholder stays.
TEST(L10nCatalogue, ArgumentsAreInsertedUnchanged) {
    const auto en = catalogue(QStringLiteral("en"));
    // Replacing one placeholder after another would go wrong here. Once {0} had become "{1}", the
    // second step would replace both, giving "%1 and %1 are typing".
    EXPECT_EQ(en->chatTypingTwo(QStringLiteral("{1}"), QStringLiteral("%1")), "{1} and %1 are typing");
    // The same trap for QString::arg() in a chain: with "%2" inserted first, the second call would
    // fill both places and give "{0} and {0} are typing".
    EXPECT_EQ(en->chatTypingTwo(QStringLiteral("%2"), QStringLiteral("{0}")), "%2 and {0} are typing");
    // Only the first eight characters are compared, exactly the length of "{1} (id)", so the
    // sentence after them can change without breaking this check.
    EXPECT_EQ(en->adminDisableBody(QStringLiteral("{1}"), QStringLiteral("id")).left(8), "{1} (id)");
    // A language that repeats an argument repeats it unchanged.
    EXPECT_EQ(en->homeRetentionNotice(7, 12, 31).count(QStringLiteral("7 days")), 2);
}

} // namespace
