// The conversation screen's composer: its key rules, the mention suggestions and picks, the mention
// button, sends and their order on the fake server, a held sticker delivered before its text, and the draft
// kept across conversations.

#include "chat_fixture.h"

#include "message_log.h"
#include "screens/chat_screen_composer.h"
#include "screens/home_screen.h"

#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUrl>

using namespace velmora;
using namespace velmora::test;

namespace {

// ---- Pure rules

TEST(ChatComposerRules, TheKeyTable) {
    using K = ComposerKey;
    using M = Qt::KeyboardModifiers;
    // The table checks composerKey as a pure function: a key press and the composer's state go in,
    // an answer comes out, and no widget is needed.
    const M none = Qt::NoModifier;
    const M shift = Qt::ShiftModifier;
    const M ctrl = Qt::ControlModifier;
    const M keypad = Qt::KeypadModifier;
    const ComposerKeyState idle;
    ComposerKeyState suggesting;
    suggesting.suggestions = true;
    ComposerKeyState suggestingComposing = suggesting;
    suggestingComposing.composing = true;
    ComposerKeyState composing;
    composing.composing = true;
    // The next four states peel off one layer each, in the order Escape must close them:
    // suggestions, emoji panel, held sticker, reply. Each Escape row in the table uses one of
    // them.
    ComposerKeyState everything;
    everything.suggestions = everything.emojiOpen = everything.stickerHeld = everything.replying = true;
    ComposerKeyState panelReplySticker = everything;
    panelReplySticker.suggestions = false;
    ComposerKeyState replySticker = panelReplySticker;
    replySticker.emojiOpen = false;
    ComposerKeyState replyOnly = replySticker;
    replyOnly.stickerHeld = false;

    struct Case {
        const char* what;
        // Key and modifiers, then whether it is the physical V key, then whether the press is a
        // repeat from holding the key. Rows that leave the last two out get their defaults.
        ComposerKeyPress press;
        ComposerKeyState state;
        // What the composer does, then whether the clipboard is to be looked at for a paste. An
        // ignored key is left to the text field, which types it, moves the caret or breaks the
        // line.
        ComposerKeyAnswer answer;
    };
    // Enter is told apart by the keypad modifier and not by its key code: Key_Enter without the
    // modifier sends, with it the line breaks. Composing goes before suggestions, so Enter then
    // commits the syllable even when the list is open.
    const Case cases[] = {
        {"enter sends", {Qt::Key_Return, none}, idle, {K::send}},
        {"main enter reported as Enter sends", {Qt::Key_Enter, none}, idle, {K::send}},
        {"shift+enter breaks the line", {Qt::Key_Return, shift}, idle, {K::ignored}},
        {"keypad enter breaks the line", {Qt::Key_Enter, keypad}, idle, {K::ignored}},
        {"enter while composing commits", {Qt::Key_Return, none}, composing, {K::commitComposition}},
        {"a held enter repeats nothing", {Qt::Key_Return, none, false, true}, idle, {K::ignored}},
        {"letters are typed", {Qt::Key_A, none}, idle, {K::ignored}},
        {"escape with nothing open", {Qt::Key_Escape, none}, idle, {K::ignored}},
        {"ctrl+v pastes a picture and the text", {Qt::Key_V, ctrl, true}, idle, {K::ignored, true}},
        {"ctrl+v by the physical key on another layout", {Qt::Key_M, ctrl, true}, idle, {K::ignored, true}},
        {"the V letter elsewhere on the board is not it", {Qt::Key_V, ctrl, false}, idle, {K::ignored}},
        {"plain v is typed", {Qt::Key_V, none, true}, idle, {K::ignored}},
        {"ctrl+v with suggestions still pastes", {Qt::Key_V, ctrl, true}, suggesting, {K::ignored, true}},
        {"down moves on", {Qt::Key_Down, none}, suggesting, {K::nextSuggestion}},
        {"up moves back", {Qt::Key_Up, none}, suggesting, {K::previousSuggestion}},
        {"up without suggestions moves the caret", {Qt::Key_Up, none}, idle, {K::ignored}},
        {"tab chooses", {Qt::Key_Tab, none}, suggesting, {K::chooseSuggestion}},
        {"shift+tab chooses", {Qt::Key_Backtab, shift}, suggesting, {K::chooseSuggestion}},
        {"enter chooses", {Qt::Key_Return, none}, suggesting, {K::chooseSuggestion}},
        {"shift+enter with suggestions breaks the line", {Qt::Key_Return, shift}, suggesting, {K::ignored}},
        {"tab while composing", {Qt::Key_Tab, none}, suggestingComposing, {K::ignored}},
        {"enter while composing with suggestions",
         {Qt::Key_Return, none},
         suggestingComposing,
         {K::commitComposition}},
        {"keypad enter with suggestions", {Qt::Key_Enter, keypad}, suggesting, {K::ignored}},
        {"escape: suggestions first", {Qt::Key_Escape, none}, everything, {K::dismissSuggestions}},
        {"escape: then the panel", {Qt::Key_Escape, none}, panelReplySticker, {K::closeEmoji}},
        {"escape: then the sticker", {Qt::Key_Escape, none}, replySticker, {K::cancelSticker}},
        {"escape: then the reply", {Qt::Key_Escape, none}, replyOnly, {K::cancelReply}},
    };
    // The row's description is printed on a mismatch, and the loop goes on, so one run shows every
    // wrong row.
    for (const Case& c : cases)
        EXPECT_EQ(composerKey(c.press, c.state), c.answer) << c.what;
}

// Builds a member with just an id and a name. The name is read as UTF-8 so that Korean names
// survive.
Member member(const char* id, const char* name) {
    Member m;
    m.userId = QString::fromUtf8(id);
    m.displayName = QString::fromUtf8(name);
    return m;
}

// Keeps the order of the list, so comparisons also check which suggestion comes first.
QStringList namesOf(const QList<Member>& members) {
    QStringList names;
    for (const Member& m : members)
        names.append(m.displayName);
    return names;
}

TEST(ChatComposerRules, SuggestionsOfferTheFirstFourOthersWhoseNameHoldsTheQuery) {
    // The signed-in user is u2, Alice Park. She sits second in the list, so a limit applied before
    // leaving her out would give three names instead of four.
    const QList<Member> members{member("u1", "Admin Kim"), member("u2", "Alice Park"),
                                member("u3", "Bob Lee"),   member("u4", "Carol Choi"),
                                member("u5", "Dana Kim"),  member("u6", "Erin Kimball"),
                                member("u7", "김민지")};
    // No query means no mention is being written; an empty one means only the sign has been typed.
    // The match ignores case and may start anywhere in a name: "KI" finds three people, and "al"
    // finds Erin Kimball through "ball".
    const std::pair<std::optional<QString>, QStringList> cases[] = {
        {std::nullopt, {}},
        {QString(), {"Admin Kim", "Bob Lee", "Carol Choi", "Dana Kim"}}, // me (Alice) left out
        {QStringLiteral("KI"), {"Admin Kim", "Dana Kim", "Erin Kimball"}},
        {QStringLiteral("al"), {"Erin Kimball"}}, // not Alice herself
        {QStringLiteral("민"), {"김민지"}},
        {QStringLiteral("zz"), {}},
    };
    for (const auto& [query, names] : cases)
        EXPECT_EQ(namesOf(mentionSuggestions(members, QStringLiteral("u2"), query)), names)
            << query.value_or(QStringLiteral("<none>")).toStdString();
}

TEST(ChatComposerRules, TheMentionSignAndTheMentionsATextStillHolds) {
    // The sign gets a blank in front only when the character before the caret is not white space.
    // At 2 in "hi" that is "i", giving " @"; at 0, or after a space or a newline, the bare sign is
    // enough.
    const std::tuple<const char*, int, const char*> signs[] = {
        {"", 0, "@"}, {"hi", 2, " @"}, {"hi ", 3, "@"}, {"hi", 0, "@"}, {"a\n", 2, "@"}, {"a\tb", 3, " @"}};
    for (const auto& [text, at, sign] : signs)
        EXPECT_EQ(mentionSign(QString::fromUtf8(text), at), sign) << text << " at " << at;

    // Carol was picked before Admin Kim, while the text below names them the other way round; the
    // result has to follow this list.
    const QList<Mention> picked{{"u4", "Carol Choi"}, {"u1", "Admin Kim"}, {"u3", "Bob Lee"}};
    EXPECT_EQ(mentionIdsIn(picked, QStringLiteral("@Admin Kim and @Carol Choi")),
              QStringList({"u4", "u1"})); // in picking order
    // A mention counts only as the sign plus the exact name. Here one name differs in case and the
    // other lacks its sign, so nobody is mentioned.
    EXPECT_EQ(mentionIdsIn(picked, QStringLiteral("@carol choi, Bob Lee")), QStringList());
}

// ---- The composer on a screen

class ChatComposerTest : public ChatFixture {
protected:
    // Reads through screen, so a test must have opened a conversation and set that pointer first.
    QPlainTextEdit* input() const { return screen->input(); }
    std::string text() const { return input()->toPlainText().toStdString(); }
    // Sends a real key click to the field and then lets pending events run, so the screen has
    // reacted before the next check.
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(input(), Qt::Key(k), mods);
        settle(5);
    }
    void typeText(const QString& text) {
        QTest::keyClicks(input(), text);
        settle(5);
    }
    QStringList suggested() const { return namesOf(screen->suggestions()); }
    // The messages stored on the server after the first `from`.
    QList<QJsonObject> storedAfter(const QString& id, qsizetype from) {
        // Tests pass the message count they took at the start, which leaves only what they sent
        // themselves. While nothing new is stored the list is empty.
        return server.data().messages.value(id).mid(from);
    }
    // Looks in the client's own log, so the conversation has to be loaded. If the number is
    // missing, the failure is recorded and an empty message lets the test run on.
    Message messageOf(const QString& id, qint64 seq) {
        for (const Message& m : state->logFor(id)->messages()) {
            if (m.seq == seq)
                return m;
        }
        ADD_FAILURE() << "no message " << seq;
        return {};
    }
    // Not owned by the fixture. After window.reset() it must be set again before input() or the
    // other helpers are used.
    ChatScreen* screen = nullptr;
};

// One text is edited step by step and each part starts from what the last one left, so the order
// of the keys matters throughout.
TEST_F(ChatComposerTest, SuggestionsFollowTheCaretAndKeysMoveAndChoose) {
    screen = openChat(QStringLiteral("r1"));
    EXPECT_TRUE(input()->hasFocus());
    EXPECT_TRUE(child<QWidget>("mentionButton")->isVisible());
    auto* list = child<SuggestionList>("mentionSuggestions");
    EXPECT_FALSE(list->isVisible());

    typeText(QStringLiteral("mail@"));
    EXPECT_TRUE(suggested().isEmpty()); // an "@" right after a letter opens nothing
    input()->clear();
    typeText(QStringLiteral("hi @"));
    EXPECT_EQ(suggested(), QStringList({"Admin Kim", "Carol Choi"})); // never the signed-in user
    EXPECT_TRUE(list->isVisible());
    EXPECT_LE(list->height(), SuggestionList::kMaxHeight);
    typeText(QStringLiteral("CH"));
    EXPECT_EQ(suggested(), QStringList({"Carol Choi"}));
    // Takes "CH" away again, which leaves "hi @" and both names in the list for the highlight
    // checks.
    key(Qt::Key_Backspace);
    key(Qt::Key_Backspace);

    // The highlight wraps both ways.
    EXPECT_EQ(screen->suggestionIndex(), 0);
    // With two names, Up from 0 wraps to 1 and Down from 1 wraps to 0.
    key(Qt::Key_Up);
    EXPECT_EQ(screen->suggestionIndex(), 1);
    EXPECT_EQ(list->highlighted(), 1);
    key(Qt::Key_Down);
    EXPECT_EQ(screen->suggestionIndex(), 0);

    // Escape hides them while the caret stays in the mention; they come back after it leaves.
    key(Qt::Key_Escape);
    EXPECT_TRUE(suggested().isEmpty());
    // Both names contain an "a", so the empty list comes from the Escape and not from a query
    // without matches.
    typeText(QStringLiteral("a"));
    EXPECT_TRUE(suggested().isEmpty());
    // The caret now stands between the sign and the "a", which is still inside the mention, so the
    // list stays hidden.
    key(Qt::Key_Left);
    EXPECT_TRUE(suggested().isEmpty());
    key(Qt::Key_Home); // the caret leaves the mention
    EXPECT_TRUE(suggested().isEmpty());
    key(Qt::Key_End);
    EXPECT_EQ(suggested(), QStringList({"Admin Kim", "Carol Choi"}));
    // The three presses remove "a", "@" and the blank, leaving "hi". Typing a blank and a sign
    // then starts a new mention that no Escape has dismissed.
    key(Qt::Key_Backspace);
    key(Qt::Key_Backspace);
    key(Qt::Key_Backspace); // the caret left it
    typeText(QStringLiteral(" @"));
    EXPECT_EQ(suggested(), QStringList({"Admin Kim", "Carol Choi"}));

    // Tab chooses the highlighted one; choosing the same person again keeps one mention.
    key(Qt::Key_Down);
    // Down has moved the highlight from Admin Kim to Carol Choi. Choosing replaces the typed sign
    // with the full name and adds a blank.
    key(Qt::Key_Tab);
    EXPECT_EQ(text(), "hi @Carol Choi ");
    EXPECT_TRUE(suggested().isEmpty());
    EXPECT_FALSE(list->isVisible());
    typeText(QStringLiteral("and @car"));
    // With the list open Enter picks the name and must not send.
    key(Qt::Key_Return);
    EXPECT_EQ(text(), "hi @Carol Choi and @Carol Choi ");
    ASSERT_EQ(screen->mentions().size(), 1);
    EXPECT_EQ(screen->mentions()[0], (Mention{"u4", "Carol Choi"}));
    // The fixture's conversation starts with two messages, so two is the unchanged count.
    EXPECT_TRUE(storedAfter("r1", 0).size() == 2); // choosing sent nothing

    // A click on a row chooses too.
    typeText(QStringLiteral("@ad"));
    // Only Admin Kim matches "ad", so there is exactly one row to click.
    ASSERT_EQ(list->findChildren<QWidget*>(QStringLiteral("suggestion")).size(), 1);
    QWidget* row = list->findChildren<QWidget*>(QStringLiteral("suggestion"))[0];
    settle(20); // laid out
    QTest::mouseClick(row, Qt::LeftButton);
    settle(5);
    EXPECT_EQ(text(), "hi @Carol Choi and @Carol Choi @Admin Kim ");
    EXPECT_EQ(screen->mentions().size(), 2);
}

TEST_F(ChatComposerTest, EnterSendsInOrderTrimmedWithTheReplyAndTheMentionsStillWritten) {
    screen = openChat(QStringLiteral("r1"));
    // Both counts are taken before any key, because the fixture and the opening of the screen may
    // already have added to them.
    const qsizetype before = server.data().messages.value("r1").size();
    const qsizetype typingBefore = callsTo("POST", QStringLiteral("/api/v1/conversations/r1/typing"));

    // Blanks alone send nothing and stay in the field, by key and by button.
    typeText(QStringLiteral("   "));
    key(Qt::Key_Return);
    child<QAbstractButton>("sendButton")->click();
    settle(20);
    EXPECT_EQ(text(), "   ");
    EXPECT_TRUE(child<ComposerButton>("sendButton")->dimmed());
    // Blanks are no text worth announcing, so the other members are not told that the user is
    // typing.
    EXPECT_EQ(callsTo("POST", QStringLiteral("/api/v1/conversations/r1/typing")), typingBefore);
    input()->clear();

    // A reply with two picked people, one of them edited away again.
    screen->setReplyTo(messageOf("r1", 2));
    EXPECT_TRUE(child<QWidget>("replyBar")->isVisible());
    EXPECT_EQ(child<ReplyQuote>("replyQuote")->preview().body, "Hello everyone!");
    typeText(QStringLiteral("@ad"));
    key(Qt::Key_Tab);
    typeText(QStringLiteral("@ca"));
    key(Qt::Key_Tab);
    EXPECT_EQ(screen->mentions().size(), 2);
    // Twelve presses: the sign, the ten characters of "Carol Choi" and the blank after it.
    for (int i = 0; i < 12; ++i)
        key(Qt::Key_Backspace); // "@Carol Choi " gone
    typeText(QStringLiteral("look"));
    EXPECT_FALSE(child<ComposerButton>("sendButton")->dimmed());
    // Many keys were pressed but virtual time stood still, so only one typing notice goes out.
    EXPECT_EQ(callsTo("POST", QStringLiteral("/api/v1/conversations/r1/typing")), typingBefore + 1);
    // Shift+Enter and the keypad's Enter break the line instead of sending.
    key(Qt::Key_Return, Qt::ShiftModifier);
    key(Qt::Key_Enter, Qt::KeypadModifier);
    // These two line breaks now end the text. The body checked below has none, since blanks around
    // a text are cut off when it is sent.
    EXPECT_EQ(storedAfter("r1", before).size(), 0);
    key(Qt::Key_Return);
    EXPECT_TRUE(input()->toPlainText().isEmpty()); // emptied before the server answers
    EXPECT_FALSE(screen->replyTo().has_value());
    EXPECT_TRUE(screen->mentions().isEmpty());
    EXPECT_FALSE(child<QWidget>("replyBar")->isVisible());
    // Written and sent without waiting for the first message to be stored, so the check below also
    // covers the order of two sends in a row.
    typeText(QStringLiteral("  second"));
    // Puts a line break and a blank behind the word, so trimming is tested at both ends: "
    // second\n " must arrive as "second".
    input()->insertPlainText(QStringLiteral("\n "));
    child<QAbstractButton>("sendButton")->click();
    waitFor([&] { return storedAfter("r1", before).size() == 2; });

    const QList<QJsonObject> sent = storedAfter("r1", before);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].value("body").toString(), "@Admin Kim look");
    EXPECT_EQ(sent[0].value("reply_to").toObject().value("seq").toInteger(), 2);
    const QJsonArray mentions = sent[0].value("mentions").toArray();
    // Two people were picked, but only the one whose name is still in the text is sent along.
    ASSERT_EQ(mentions.size(), 1);
    EXPECT_EQ(mentions[0].toObject().value("user_id").toString(), "u1");
    EXPECT_EQ(sent[1].value("body").toString(), "second");
    // The reply belonged to the first message alone and must not stick to the next one.
    EXPECT_FALSE(sent[1].contains("reply_to"));
    EXPECT_EQ(screen->list()->offset(), 0);
}

TEST_F(ChatComposerTest, EnterWhileComposingAndCtrlVAndEscapeOrder) {
    screen = openChat(QStringLiteral("r1"));
    const qsizetype before = server.data().messages.value("r1").size();
    typeText(QStringLiteral("hi"));
    {
        // The first argument is the text still being composed, which the field shows without
        // making it part of its document.
        QInputMethodEvent composing(QStringLiteral("ㅎ"), {});
        QApplication::sendEvent(input(), &composing);
    }
    EXPECT_TRUE(static_cast<ComposerField*>(input())->composing());
    // During composition this Enter belongs to the input method, so it may finish the syllable but
    // must not send.
    key(Qt::Key_Return);
    settle(20);
    EXPECT_EQ(storedAfter("r1", before).size(), 0);
    {
        QInputMethodEvent commit;
        // An event with a commit string and no composing text ends the composition, as an input
        // method does when a syllable is complete.
        commit.setCommitString(QStringLiteral("한"));
        QApplication::sendEvent(input(), &commit);
    }
    EXPECT_FALSE(static_cast<ComposerField*>(input())->composing());
    EXPECT_TRUE(input()->toPlainText().endsWith(QStringLiteral("한"))) << text();
    EXPECT_EQ(storedAfter("r1", before).size(), 0);

    // Ctrl+V still pastes the text of the clipboard.
    input()->clear();
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    key(Qt::Key_V, Qt::ControlModifier);
    // The composer answers this key as ignored, so the field's ordinary paste still has to run.
    EXPECT_EQ(text(), "pasted");

    // Escape: the panel first, then the held sticker, then the reply.
    screen->setReplyTo(messageOf("r1", 1));
    screen->pickSticker(QStringLiteral("bear/wave"));
    // Panel, sticker and reply are now all present. Each Escape below may remove just one, so the
    // checks after it also look at what must remain.
    screen->setEmojiOpen(true);
    key(Qt::Key_Escape);
    EXPECT_FALSE(screen->emojiOpen());
    EXPECT_TRUE(screen->heldSticker().has_value());
    key(Qt::Key_Escape);
    EXPECT_FALSE(screen->heldSticker().has_value());
    EXPECT_TRUE(screen->replyTo().has_value());
    key(Qt::Key_Escape);
    EXPECT_FALSE(screen->replyTo().has_value());
    // None of the three presses touched the text.
    EXPECT_EQ(text(), "pasted");
}

// What an input method is still composing belongs to the text: a send and the draft take it in.
TEST_F(ChatComposerTest, TheSyllableStillComposedIsSentAndKeptInTheDraft) {
    screen = openChat(QStringLiteral("r1"));
    // Commits the first part and then starts composing the second. After it the document holds
    // only the committed part, so a send that read the document alone would lose the last
    // syllable.
    const auto compose = [&](const QString& committed, const QString& composing) {
        QInputMethodEvent commit;
        commit.setCommitString(committed);
        QApplication::sendEvent(input(), &commit);
        QInputMethodEvent preedit(composing, {});
        QApplication::sendEvent(input(), &preedit);
        ASSERT_TRUE(static_cast<ComposerField*>(input())->composing());
    };
    // Reads the server anew on each call, so it can be polled. It needs a stored message, which
    // the fixture's r1 has from the start.
    const auto lastBody = [&] { return server.data().messages.value("r1").last().value("body").toString(); };

    compose(QStringLiteral("안녕하세"), QStringLiteral("요"));
    child<QAbstractButton>("sendButton")->click();
    waitFor([&] { return lastBody() == "안녕하세요"; });
    EXPECT_EQ(lastBody(), "안녕하세요");
    EXPECT_EQ(text(), "");
    EXPECT_FALSE(static_cast<ComposerField*>(input())->composing());

    // Enter while composing keeps the composition and sends nothing; the next Enter sends it all.
    const qsizetype sent = server.data().messages.value("r1").size();
    compose(QStringLiteral("반갑습니"), QStringLiteral("다"));
    key(Qt::Key_Return);
    // The first Enter has moved the composed syllable into the document, while the message count
    // below shows that nothing left the composer.
    EXPECT_EQ(text(), "반갑습니다");
    EXPECT_FALSE(static_cast<ComposerField*>(input())->composing());
    settle(20);
    EXPECT_EQ(server.data().messages.value("r1").size(), sent);
    key(Qt::Key_Return);
    waitFor([&] { return lastBody() == "반갑습니다"; });
    EXPECT_EQ(lastBody(), "반갑습니다");

    // Closing the conversation keeps it in the draft, as typed (taking it in is no typing).
    const QString typingPath = QStringLiteral("/api/v1/conversations/r1/typing");
    const qsizetype typing = callsTo("POST", typingPath);
    compose(QStringLiteral("내일 봐"), QStringLiteral("요"));
    // The typing notice for this text must be out before the count is compared again after
    // closing.
    waitFor([&] { return callsTo("POST", typingPath) == typing + 1; });
    // Moves past the interval between typing notices. Otherwise a notice wrongly caused by closing
    // would be held back and the check below could not see it.
    advance(AppState::kTypingInterval);
    // Closing the window destroys the screen, and the draft has to take in the unfinished syllable
    // on the way.
    window.reset();
    settle(200);
    ASSERT_TRUE(state->drafts.contains("r1"));
    EXPECT_EQ(state->drafts["r1"].text, "내일 봐요");
    EXPECT_EQ(callsTo("POST", typingPath), typing + 1);

    // So does switching to another conversation in the home screen's pane.
    auto* home = show<HomeScreen>();
    window->resize(1000, 640);
    settle(20);
    home->open(QStringLiteral("r2"));
    settle(20);
    // The pane shows another screen after each open, so the pointer is fetched again and checked
    // before it is used.
    screen = qobject_cast<ChatScreen*>(home->paneView());
    ASSERT_NE(screen, nullptr);
    waitFor([&] { return !screen->loading(); });
    input()->setFocus();
    compose(QStringLiteral("회의는 세 시"), QStringLiteral("에"));
    // No send and no close here: replacing the conversation in the pane must be enough to store
    // the draft of r2.
    home->open(QStringLiteral("r1"));
    settle(20);
    ASSERT_TRUE(state->drafts.contains("r2"));
    EXPECT_EQ(state->drafts["r2"].text, "회의는 세 시에");
    screen = qobject_cast<ChatScreen*>(home->paneView());
    ASSERT_NE(screen, nullptr);
    // The draft saved when the window was closed earlier comes back in the pane, with its last
    // syllable now ordinary text.
    EXPECT_EQ(text(), "내일 봐요");
}

// Files copied in a file manager are offered as files; the paths it puts beside them as text are not typed.
TEST_F(ChatComposerTest, CtrlVOfCopiedFilesTypesNoPath) {
    screen = openChat(QStringLiteral("r1"));
    // The folder and the file in it are deleted when this goes out of scope at the end of the
    // test.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("plan.txt"));
    {
        // The inner block closes the file, so its contents are on disk before the path is put on
        // the clipboard.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("plan");
    }
    struct Case {
        const char* what;
        QList<QUrl> urls;
        QString text;
        std::string typed; // what the field holds afterwards
    };
    // Only local paths count as copied files. A web address also arrives as a URL, but its text is
    // what the user wants and is pasted; without any URL the text is pasted as usual.
    const Case cases[] = {
        {"a copied file", {QUrl::fromLocalFile(path)}, path, ""},
        {"a copied folder", {QUrl::fromLocalFile(folder.path())}, folder.path(), ""},
        {"a web address",
         {QUrl(QStringLiteral("https://example.com/a"))},
         "https://example.com/a",
         "https://example.com/a"},
        {"text", {}, "hello", "hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        input()->clear();
        // The clipboard takes ownership of the data, so it is not deleted here.
        auto* mime = new QMimeData;
        if (!c.urls.isEmpty())
            mime->setUrls(c.urls);
        mime->setText(c.text);
        QGuiApplication::clipboard()->setMimeData(mime);
        key(Qt::Key_V, Qt::ControlModifier);
        settle(20);
        EXPECT_EQ(text(), c.typed);
        // The copied file is offered; answering no sends nothing.
        for (QDialog* d : window->findChildren<QDialog*>())
            if (d->isVisible())
                d->reject();
        settle(20);
    }
    // The field still holds "hello" from the last case. Sending it must add exactly one message,
    // which shows that none of the declined files was sent earlier or follows now.
    const qsizetype before = server.data().messages.value("r1").size();
    key(Qt::Key_Return);
    waitFor([&] { return server.data().messages.value("r1").size() > before; });
    settle(20);
    EXPECT_EQ(server.data().messages.value("r1").size(), before + 1);
    EXPECT_EQ(server.data().messages.value("r1").last().value("body").toString(), "hello");
}

TEST_F(ChatComposerTest, TheMentionButtonInsertsTheSignItNeeds) {
    screen = openChat(QStringLiteral("r1"));
    auto* button = child<QAbstractButton>("mentionButton");
    // Text before, caret position, text after. In "hello" at 2 the caret follows an "e", so " @"
    // goes in and gives "he @llo".
    const std::tuple<const char*, int, const char*> cases[] = {
        {"", 0, "@"}, {"hi", 2, "hi @"}, {"hi ", 3, "hi @"}, {"hello", 2, "he @llo"}};
    for (const auto& [before, caret, after] : cases) {
        input()->setPlainText(QString::fromUtf8(before));
        QTextCursor cursor = input()->textCursor();
        cursor.setPosition(caret);
        // textCursor() returns a copy, so the moved cursor has to be set back on the field.
        input()->setTextCursor(cursor);
        button->click();
        settle(5);
        EXPECT_EQ(text(), after) << before;
        // The caret must stand right behind the sign, ready for a name: in "he @llo" the sign is
        // at 3, so the caret is at 4.
        EXPECT_EQ(input()->textCursor().position(), QString::fromUtf8(after).indexOf(u'@') + 1) << before;
        EXPECT_TRUE(input()->hasFocus()) << before;
    }
    // With a selection the sign replaces it.
    input()->setPlainText(QStringLiteral("a xyz"));
    QTextCursor cursor = input()->textCursor();
    cursor.setPosition(2);
    // Keeping the anchor at 2 while moving to 5 selects "xyz".
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    input()->setTextCursor(cursor);
    button->click();
    // The character before the selection is a blank, so the sign needs no second one.
    EXPECT_EQ(text(), "a @");
    EXPECT_EQ(suggested(), QStringList({"Admin Kim", "Carol Choi"}));

    // A direct conversation has no mention button, but "@" still offers the other person.
    window.reset();
    settle(20);
    screen = show<ChatScreen>(QStringLiteral("r2"), std::function<void()>());
    // Suggestions are drawn from the member list, so the test waits for that as well as for the
    // messages.
    waitFor([&] { return !screen->loading() && !state->membersOf("r2").isEmpty(); });
    EXPECT_FALSE(child<QWidget>("mentionButton")->isVisible());
    input()->setFocus();
    typeText(QStringLiteral("@"));
    EXPECT_EQ(suggested(), QStringList({"Bob Lee"}));
}

TEST_F(ChatComposerTest, ALockedConversationTakesNoInput) {
    // Points into the fake server's own data, so the change takes effect there. It is made before
    // the screen opens, which therefore loads the conversation already locked.
    QJsonObject* c = server.data().conversation(QStringLiteral("r1"));
    c->insert("input_locked", true);
    screen = openChat(QStringLiteral("r1"));
    ASSERT_TRUE(screen->inputLocked());
    EXPECT_FALSE(input()->isEnabled());
    EXPECT_EQ(input()->placeholderText(), L10n::current().chatInputLockedHint());
    EXPECT_FALSE(child<QWidget>("attachButton")->isEnabled());
    EXPECT_FALSE(child<QWidget>("mentionButton")->isEnabled());
    // The send button stays enabled, unlike the other two, so the lock has to hold in the send
    // itself; the click below checks that.
    EXPECT_TRUE(child<QWidget>("sendButton")->isEnabled());
    // A draft written before the lock stays, and sending does nothing.
    input()->setPlainText(QStringLiteral("held back"));
    screen->setReplyTo(messageOf("r1", 1));
    const qsizetype before = server.data().messages.value("r1").size();
    child<QAbstractButton>("sendButton")->click();
    // Gives a wrongly started send time to reach the server before the count is compared.
    settle(50);
    EXPECT_EQ(server.data().messages.value("r1").size(), before);
    EXPECT_EQ(text(), "held back");
    EXPECT_TRUE(screen->replyTo().has_value());
    child<QAbstractButton>("cancelReply")->click(); // the reply bar can still be cancelled
    EXPECT_FALSE(screen->replyTo().has_value());
}

TEST_F(ChatComposerTest, AHeldStickerGoesFirstWithTheReplyAndTheTextFollows) {
    screen = openChat(QStringLiteral("r1"));
    const qsizetype before = server.data().messages.value("r1").size();

    // A sticker alone is one message.
    screen->pickSticker(QStringLiteral("bear/wave"));
    // The field is empty here: a held sticker is enough to make the button ready.
    EXPECT_FALSE(child<ComposerButton>("sendButton")->dimmed());
    key(Qt::Key_Return);
    EXPECT_FALSE(screen->heldSticker().has_value());
    waitFor([&] { return storedAfter("r1", before).size() == 1; });
    // Waits on after the first message, so that an extra empty text following the sticker would be
    // caught.
    settle(50);
    ASSERT_EQ(storedAfter("r1", before).size(), 1);
    EXPECT_EQ(storedAfter("r1", before)[0].value("kind").toString(), "sticker");

    // A sticker, a reply and a text: the sticker carries the reply, the text follows without one.
    screen->setReplyTo(messageOf("r1", 2));
    screen->pickSticker(QStringLiteral("bear/hug"));
    typeText(QStringLiteral("@ca"));
    key(Qt::Key_Tab);
    typeText(QStringLiteral("thanks"));
    key(Qt::Key_Return);
    // Three counts the lone sticker from above, so the new pair is at 1 and 2.
    waitFor([&] { return storedAfter("r1", before).size() == 3; });
    const QList<QJsonObject> sent = storedAfter("r1", before);
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[1].value("kind").toString(), "sticker");
    EXPECT_EQ(sent[1].value("reply_to").toObject().value("seq").toInteger(), 2);
    EXPECT_EQ(sent[2].value("kind").toString(), "text");
    EXPECT_EQ(sent[2].value("body").toString(), "@Carol Choi thanks");
    EXPECT_FALSE(sent[2].contains("reply_to"));
    // The mention belongs to the text, so it travels with the second message and not with the
    // sticker.
    EXPECT_EQ(sent[2].value("mentions").toArray().size(), 1);
}

TEST_F(ChatComposerTest, AFailedStickerComesBackUnlessAnotherIsHeldAndTheTextStillGoes) {
    screen = openChat(QStringLiteral("r1"));
    const qsizetype before = server.data().messages.value("r1").size();
    const QString path = QStringLiteral("/api/v1/conversations/r1/messages");

    // Only the next request to this path fails. The sticker goes out before the text, so it is the
    // one that is hit and the text gets through.
    server.failNext("POST", path, 500, QStringLiteral("boom"), QStringLiteral("Busy."));
    screen->pickSticker(QStringLiteral("bear/wave"));
    typeText(QStringLiteral("after"));
    key(Qt::Key_Return);
    waitFor([&] { return storedAfter("r1", before).size() == 1; });
    EXPECT_EQ(snackText(), "Couldn't send the sticker.");
    // The failed sticker is held again, so the user can retry without picking it a second time.
    EXPECT_EQ(screen->heldSticker(), QStringLiteral("bear/wave"));
    EXPECT_TRUE(log.lines.join('\n').contains("sticker not sent: ")) << log.lines.join('\n').toStdString();
    ASSERT_EQ(storedAfter("r1", before).size(), 1);
    EXPECT_EQ(storedAfter("r1", before)[0].value("body").toString(), "after");

    // Failing while the user already holds another one: the other stays.
    server.failNext("POST", path, 500, QStringLiteral("boom"), QStringLiteral("Busy."));
    // Clicks directly instead of through key(), which would let events run: the failure could then
    // arrive before the other sticker is picked.
    QTest::keyClick(input(), Qt::Key_Return); // sends the restored sticker, alone
    EXPECT_FALSE(screen->heldSticker().has_value());
    screen->pickSticker(QStringLiteral("bear/hug"));
    // Three requests in all: the failed sticker, the text and the second failed try.
    waitFor([&] { return callsTo("POST", path) >= 3; });
    settle(50);
    EXPECT_EQ(screen->heldSticker(), QStringLiteral("bear/hug"));
    // Still just the text: neither attempt left a sticker on the server.
    EXPECT_EQ(storedAfter("r1", before).size(), 1);
}

// Takes a draft with a reply and a picked mention through two closed windows, then sends it, which
// shows that it returned as working data and not only as visible text.
TEST_F(ChatComposerTest, TheDraftSurvivesSwitchingConversations) {
    screen = openChat(QStringLiteral("r1"));
    const qsizetype typing = callsTo("POST", QStringLiteral("/api/v1/conversations/r1/typing"));
    screen->setReplyTo(messageOf("r1", 2));
    typeText(QStringLiteral("see @car"));
    key(Qt::Key_Tab);
    typeText(QStringLiteral("later"));
    window.reset();
    settle(20);

    screen = show<ChatScreen>(QStringLiteral("r2"), std::function<void()>());
    waitFor([&] { return !screen->loading(); });
    // Another conversation must start blank, so drafts are kept apart by conversation.
    EXPECT_TRUE(input()->toPlainText().isEmpty());
    EXPECT_FALSE(screen->replyTo().has_value());
    window.reset();
    settle(20);

    screen = show<ChatScreen>(QStringLiteral("r1"), std::function<void()>());
    waitFor([&] { return !screen->loading(); });
    EXPECT_EQ(text(), "see @Carol Choi later");
    ASSERT_TRUE(screen->replyTo().has_value());
    EXPECT_EQ(screen->replyTo()->seq, 2);
    EXPECT_TRUE(child<QWidget>("replyBar")->isVisible());
    // The picked person is restored along with the text; the name alone would not tell the send
    // which user is meant.
    EXPECT_EQ(screen->mentions(), QList<Mention>({{"u4", "Carol Choi"}}));
    // Goes well past the interval between typing notices, so a notice caused by restoring the text
    // would not be held back. The one expected below comes from the keys typed before the first
    // close.
    advance(AppState::kTypingInterval * 2);
    settle(20);
    // The draft coming back is not typing.
    EXPECT_EQ(callsTo("POST", QStringLiteral("/api/v1/conversations/r1/typing")), typing + 1);
    key(Qt::Key_Return);
    waitFor(
        [&] { return server.data().messages.value("r1").last().value("body") == "see @Carol Choi later"; });
    const QJsonObject last = server.data().messages.value("r1").last();
    EXPECT_EQ(last.value("reply_to").toObject().value("seq").toInteger(), 2);
    // The restored mention and reply reach the server just as they would have without the switch.
    EXPECT_EQ(last.value("mentions").toArray().size(), 1);
}

TEST_F(ChatComposerTest, TheFieldGrowsFromTwoToSixLines) {
    screen = openChat(QStringLiteral("r1"));
    // The screen hands its field out as a plain text edit; the cast gives access to the line
    // count.
    auto* field = static_cast<ComposerField*>(input());
    EXPECT_EQ(field->shownLines(), ComposerField::kMinLines);
    const int two = field->height();
    // Four lines lie between the limits, so the field shows exactly as many as the text has.
    field->setPlainText(QStringLiteral("1\n2\n3\n4"));
    settle(5);
    EXPECT_EQ(field->shownLines(), 4);
    EXPECT_GT(field->height(), two);
    field->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9"));
    settle(5);
    EXPECT_EQ(field->shownLines(), ComposerField::kMaxLines);
    // A plain text edit measures its document's height in lines, not pixels, so it is multiplied
    // by the line spacing. Nine lines then need more room than the field takes.
    EXPECT_LT(field->height(), field->document()->size().height() * field->fontMetrics().lineSpacing());
    // The lines that do not fit must be reachable by scrolling.
    EXPECT_GT(field->verticalScrollBar()->maximum(), 0);
}

TEST_F(ChatComposerTest, TheNotifierConversationShowsItsHintAndHearsNoTyping) {
    screen = openChat(QStringLiteral("r2"));
    const QString typingPath = QStringLiteral("/api/v1/conversations/r2/typing");
    // Turns the open direct conversation into the notifier's by changing its peer in the client's
    // state, without going through the server.
    for (ConversationSummary& c : state->conversations) {
        if (c.id == u"r2")
            c.peerId = AppState::kNotifierId;
    }
    // Writing to the list directly tells nobody, so the screen picks up the new peer only after
    // this call.
    state->notifyListeners();
    settle(10);
    EXPECT_EQ(input()->placeholderText(), L10n::current().chatNotifierHint());
    EXPECT_FALSE(input()->isEnabled());
    // Setting the text from code works on a disabled field too, so this reaches the path that
    // would report typing.
    input()->setPlainText(QStringLiteral("not typed here"));
    settle(50);
    // The count is absolute: not one typing notice may have gone out since the test began.
    EXPECT_EQ(callsTo("POST", typingPath), 0);
}

} // namespace
