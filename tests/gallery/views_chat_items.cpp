// Every kind of message item in the conversation's list, drawn from hand-made entries: runs of other
// people's and own messages with avatars, names and times, mentions and links, quotes, reaction chips and
// unread counts, translations, groupware notices, file cards saved and not, inline pictures (loaded,
// loading, failed), deleted messages, the kinds whose views land later, and pending sends.
#include "gallery.h"
#include "screens/message_list.h"

#include <QDateTime>
#include <QPainter>

namespace {

using namespace velmora;
using velmora::gallery::Registration;
using velmora::gallery::ViewContext;

// Holds the language choice once, so a call such as t("Lunch place?", "점심 어디서?") gives the second
// text when ko is true and the first otherwise. Both are read as UTF-8, which the Korean literals
// need.
struct Texts {
    bool ko;
    QString operator()(const char* en, const char* kr) const { return QString::fromUtf8(ko ? kr : en); }
};

// Fills in what every sample message shares and leaves kind at "text"; callers overwrite kind and
// set the matching extra field afterwards. The id follows from the number, so seq 14 becomes
// "m14", and minute must lie in 0 to 59 for the time to be valid.
Message make(qint64 seq, const char* sender, const QString& body, int minute) {
    Message m;
    m.conversationId = QStringLiteral("r1");
    m.seq = seq;
    m.id = QStringLiteral("m%1").arg(seq);
    m.kind = QStringLiteral("text");
    m.body = body;
    m.senderId = QString::fromLatin1(sender);
    const QString s = QString::fromLatin1(sender);
    // Any sender other than u2 and u4 falls through to the last name, so a new sample sender needs
    // its own branch here.
    m.senderName = s == u"u2"   ? QStringLiteral("Kim Minji")
                   : s == u"u4" ? QStringLiteral("Carol Choi")
                                : QStringLiteral("Admin Kim");
    // A fixed day keeps the drawn times and day headings the same on every run; minute 12 gives
    // 09:12.
    m.createdAt = QDateTime(QDate(2026, 3, 9), QTime(9, minute));
    return m;
}

// Paints a picture in memory so that the inline picture entries need no image file. A QImage made
// from a size starts with undefined pixels, so the gradient has to cover the whole rectangle
// before anything else is drawn.
QImage samplePicture() {
    QImage image(460, 300, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 300);
    sky.setColorAt(0, QColor(0x7F, 0xB8, 0xF0));
    sky.setColorAt(1, QColor(0xF7, 0xD2, 0x9B));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor(0x3C, 0x7A, 0x4A));
    p.setPen(Qt::NoPen);
    // The centre lies below the bottom edge at 300, so only the top of the ellipse shows, from y
    // 330 - 120 = 210 downwards. The next one starts at 340 - 110 = 230.
    p.drawEllipse(QPointF(120, 330), 220, 120);
    p.drawEllipse(QPointF(380, 340), 200, 110);
    p.setBrush(QColor(0xFF, 0xE0, 0x70));
    p.drawEllipse(QPointF(360, 80), 36, 36);
    return image;
}

// Entries in reading order; the list wants them newest first.
QList<ListEntry> items(bool ko, int part) {
    // Part 0 gives the text samples and the pending sends; any other value gives the files,
    // pictures and remaining kinds. Entries are appended oldest first and turned round once at the
    // end, so new samples belong at their place in reading order.
    const Texts t{ko};
    const QString me = QStringLiteral("u2");
    QList<ListEntry> out;
    // Wraps a message in a list entry, with the run flags given by the caller because no layout
    // pass runs over these samples. Neighbouring calls must therefore agree: a run of three is
    // (true, false), (false, false), (false, true).
    const auto add = [&](Message m, bool startsRun, bool endsRun,
                         const std::function<void(ListEntry&)>& more = {}) {
        ListEntry e;
        e.layout = MessageLayout{m, false, false, startsRun, endsRun};
        e.myId = me;
        // Ownership follows from the sender id alone, so giving a message the sender u2 is enough
        // to make it one of the user's own.
        e.mine = m.senderId == me;
        e.senderName = m.senderName;
        // Only u4 and u1 get a member record with a job title; entries from u2 keep sender unset.
        if (m.senderId == u"u4")
            e.sender = Member{QStringLiteral("u4"), m.senderName, t("Designer", "디자이너")};
        if (m.senderId == u"u1") {
            e.sender = Member{QStringLiteral("u1"), m.senderName, t("Team lead", "팀장")};
            // The owner flag is written through the optional, so the member has to be assigned on
            // the line before.
            e.sender->isOwner = true;
            e.ownerBadge = true;
        }
        // An empty std::function tests false, and calling it would throw, hence the check. The
        // callback runs after the defaults are set, so it can override any of them.
        if (more)
            more(e);
        out.append(e);
    };
    // Carries the same id as the signed-in user, so it stands for that user both as a mention and
    // among the people who reacted.
    const Mention mentionMe{me, QStringLiteral("Kim Minji")};
    if (part == 0) {
        Message first = make(1, "u1",
                             t("Morning all. The release checklist is in the board.",
                               "좋은 아침입니다. 릴리스 체크리스트를 게시판에 올렸어요."),
                             1);
        // The list takes its day heading from this flag, and the first entry of each part switches
        // it on by hand.
        add(first, true, false, [](ListEntry& e) { e.layout->showDayHeading = true; });
        Message mention = make(2, "u1",
                               t("@Kim Minji could you check www.example.com/docs before noon?",
                                 "@Kim Minji 정오 전에 www.example.com/docs 확인해 주실래요?"),
                               1);
        // The body holds the name only as plain text; this list ties it to a user. The spelling
        // after the @ matches the mention's name in both languages.
        mention.mentions = {mentionMe};
        add(mention, false, false);
        Message reacted = make(
            3, "u1",
            t("<b>Not bold</b>: markup stays as typed.", "<b>굵게 아님</b>: 태그는 쓴 그대로 보입니다."), 2);
        // Six others plus the user make seven people on the first chip, against a single person on
        // the second, so a large and a small count stand side by side.
        QList<Mention> six;
        for (const char* n : {"Ann", "Bob", "Cy", "Dee", "Eve", "Fay"})
            six.append(Mention{QString::fromLatin1(n), QString::fromLatin1(n)});
        reacted.reactions = {
            Reaction{QStringLiteral("👍"), six + QList<Mention>{mentionMe}},
            Reaction{QStringLiteral("😂"), {Mention{QStringLiteral("u4"), QStringLiteral("Carol")}}}};
        add(reacted, false, true, [](ListEntry& e) { e.unreadCount = 1; });
        Message reply =
            make(4, "u2", t("Yes, on it. I'll report back with notes.", "네, 확인하고 메모 남길게요."), 4);
        // The leading 2 is the number of the message quoted, the one above that asks for the docs
        // to be checked.
        reply.replyTo =
            ReplyPreview{2, QStringLiteral("Admin Kim"), QStringLiteral("text"),
                         t("could you check the docs before noon?", "정오 전에 문서 확인해 주실래요?")};
        add(reply, true, false, [](ListEntry& e) { e.unreadCount = 2; });
        Message highlighted =
            make(5, "u2", t("This one is the jump target.", "이 메시지로 이동했습니다."), 4);
        highlighted.reactions = {
            Reaction{QStringLiteral("❤️"), {Mention{QStringLiteral("u4"), QStringLiteral("Carol")}}}};
        add(highlighted, false, true, [](ListEntry& e) {
            e.highlighted = true;
            e.unreadCount = 2;
        });
        // The body stays Korean in both languages while the translation follows the gallery's
        // language. With showOriginal set below, the entry carries both texts to show.
        Message translated =
            make(6, "u4", QStringLiteral("번역 기능이 켜져 있어요. 원문도 볼 수 있어요."), 6);
        translated.translation =
            t("Translation is on. You can see the original too.", "번역 기능이 켜져 있어요.");
        translated.translationLang = ko ? QStringLiteral("ko") : QStringLiteral("en");
        add(translated, true, false, [](ListEntry& e) {
            e.showOriginal = true;
            e.layout->firstUnread = true;
        });
        // The body is empty here, so whatever the entry shows must come from its kind. It also
        // closes the run that the translated message began.
        Message recalled = make(7, "u4", QString(), 6);
        recalled.kind = QStringLiteral("recalled");
        add(recalled, false, true);
        Message gw = make(8, "u1", t("Approval request: travel expenses", "결재 요청: 출장비"), 8);
        gw.groupware =
            GwRef{8, QStringLiteral("approval"), QStringLiteral("https://gw.example.com/a/8"), QString()};
        add(gw, true, true);
        Message mineRecalled = make(9, "u2", QString(), 9);
        mineRecalled.kind = QStringLiteral("recalled");
        add(mineRecalled, true, true);
        // A pending send has no message yet, so it bypasses the add helper: layout stays unset,
        // and mine must be set by hand because there is no sender to derive it from.
        ListEntry sending;
        sending.pending = PendingMessage{
            QStringLiteral("c1"), t("On my way!", "가는 중이에요!"), {}, {}, PendingState::sending};
        sending.mine = true;
        ListEntry failed;
        // Quotes message 5 as well, so the failed state is drawn together with a reply preview.
        failed.pending =
            PendingMessage{QStringLiteral("c2"),
                           t("This one did not go out.", "이 메시지는 전송되지 않았어요."),
                           ReplyPreview{5, QStringLiteral("Kim Minji"), QStringLiteral("text"),
                                        t("This one is the jump target.", "이 메시지로 이동했습니다.")},
                           {},
                           PendingState::failed};
        failed.mine = true;
        out.append(sending);
        out.append(failed);
    } else {
        Message file = make(11, "u4", QStringLiteral("quarterly-report-final-v3.pdf"), 10);
        file.kind = QStringLiteral("file");
        file.file = FileInfo{QStringLiteral("f1"), file.body, QStringLiteral("application/pdf"), 2'621'440};
        add(file, true, false, [](ListEntry& e) { e.layout->showDayHeading = true; });
        Message saved = make(12, "u4", QStringLiteral("notes.txt"), 10);
        saved.kind = QStringLiteral("file");
        // The file name is taken from the body, so the two cannot drift apart. Unlike the card
        // before it, this one gets a savedPath in its callback, which marks it as already
        // downloaded.
        saved.file = FileInfo{QStringLiteral("f2"), saved.body, QStringLiteral("text/plain"), 1200};
        add(saved, false, true,
            [](ListEntry& e) { e.savedPath = QStringLiteral("/home/kim/Downloads/notes.txt"); });
        Message mineFile = make(13, "u2", QStringLiteral("budget.xlsx"), 11);
        mineFile.kind = QStringLiteral("file");
        mineFile.file =
            FileInfo{QStringLiteral("f3"), mineFile.body, QStringLiteral("application/vnd.ms-excel"), 48'000};
        add(mineFile, true, true);
        // Builds only the message of a picture: seq 14 gives the file id "p14" and the name
        // "photo-14.jpg". Whether it is loaded, loading or failed belongs to the entry, so each
        // caller sets that in its callback.
        const auto picture = [](qint64 seq, const char* sender, int minute) {
            Message m = make(seq, sender, QStringLiteral("photo-%1.jpg").arg(seq), minute);
            m.kind = QStringLiteral("file");
            m.file = FileInfo{QStringLiteral("p%1").arg(seq), m.body, QStringLiteral("image/jpeg"), 320'000};
            return m;
        };
        // One image serves two entries; QImage shares its pixels on copy, so this costs little.
        // The callbacks may capture it by reference because add calls them before it returns.
        const QImage sample = samplePicture();
        add(picture(14, "u1", 12), true, false, [&](ListEntry& e) {
            e.showsPicture = true;
            e.pictureState = PictureState::loaded;
            e.picture = sample;
        });
        // Loading and failed entries leave the picture field at its default, since only the loaded
        // state has an image to give.
        add(picture(15, "u1", 12), false, false, [](ListEntry& e) {
            e.showsPicture = true;
            e.pictureState = PictureState::loading;
        });
        add(picture(16, "u1", 12), false, true, [](ListEntry& e) {
            e.showsPicture = true;
            e.pictureState = PictureState::failed;
        });
        // The quoted name is written out below and has to match what the picture helper builds for
        // number 14.
        Message minePicture = picture(17, "u2", 13);
        minePicture.replyTo = ReplyPreview{14, QStringLiteral("Admin Kim"), QStringLiteral("file"),
                                           QStringLiteral("photo-14.jpg")};
        add(minePicture, true, false, [&](ListEntry& e) {
            e.showsPicture = true;
            e.pictureState = PictureState::loaded;
            e.picture = sample;
            e.highlighted = true;
        });
        // A tall picture under a quote wider than itself.
        Message tallPicture = picture(18, "u2", 13);
        tallPicture.replyTo =
            ReplyPreview{12, QStringLiteral("Carol Choi"), QStringLiteral("text"),
                         t("Could you send the photo of the whiteboard from this morning's meeting?",
                           "오늘 아침 회의 때 찍은 화이트보드 사진 좀 보내 주실래요?")};
        QImage tall(160, 460, QImage::Format_ARGB32_Premultiplied);
        tall.fill(QColor(0xE8, 0xEC, 0xF2));
        {
            // The inner braces end the painter before the image is copied into an entry, so the
            // drawing is finished by then.
            QPainter p(&tall);
            p.setPen(QPen(QColor(0x3B, 0x6E, 0xF5), 6));
            // Draws six lines, at y 60, 130, 200, 270, 340 and 410; the next step, 480, is past
            // the limit. Running from x 24 to 136 leaves 24 pixels free on both sides of the 160
            // wide image.
            for (int y = 60; y < 420; y += 70)
                p.drawLine(24, y, 136, y);
        }
        add(tallPicture, false, true, [&](ListEntry& e) {
            e.showsPicture = true;
            e.pictureState = PictureState::loaded;
            e.picture = tall;
        });
        Message sticker = make(19, "u4", QStringLiteral("bear/hello"), 14);
        sticker.kind = QStringLiteral("sticker");
        add(sticker, true, false);
        // A voice message has the same kind as any other file; only its name and its audio MIME
        // type set it apart here.
        Message voice = make(20, "u4", QStringLiteral("voice-20260309-091400.m4a"), 14);
        voice.kind = QStringLiteral("file");
        voice.file = FileInfo{QStringLiteral("v1"), voice.body, QStringLiteral("audio/mp4"), 40'000};
        add(voice, false, false);
        Message poll = make(21, "u4", t("Lunch place?", "점심 어디서?"), 14);
        poll.kind = QStringLiteral("poll");
        // A default-made PollInfo is enough to give the entry its poll data; the game entry below
        // does likewise.
        poll.poll = PollInfo{};
        add(poll, false, false);
        Message game = make(22, "u4", QStringLiteral("룰렛"), 14);
        game.kind = QStringLiteral("game");
        game.game = GameInfo{};
        add(game, false, true);
        Message system = make(23, "u1", QStringLiteral("invited: Bob Lee"), 15);
        system.kind = QStringLiteral("system");
        add(system, false, false);
    }
    // After this the newest entry is at index 0, which in part 0 is the failed send, followed by
    // the one still sending.
    std::reverse(out.begin(), out.end());
    return out;
}

// The host becomes the parent and so owns the list. Any language other than "ko" gives the English
// texts.
QWidget* listOf(ViewContext& ctx, int part) {
    auto* list = new MessageList(ctx.host());
    list->setEntries(items(ctx.language() == u"ko", part));
    // The conversation's background behind the painted list.
    QPalette palette = list->palette();
    // The palette colour alone would paint nothing; setAutoFillBackground below makes Qt fill the
    // widget with it.
    palette.setColor(QPalette::Window, ChatColors::forBrightness(ctx.brightness()).background);
    list->setPalette(palette);
    list->setAutoFillBackground(true);
    return list;
}

// Objects at namespace scope are built before main, when no QApplication exists and no widget may
// be created. The lambda puts that work off until it is called with a context.
const Registration texts{"chat/items-texts", {760, 1180}, [](ViewContext& ctx) -> QWidget* {
                             ctx.signIn();
                             return listOf(ctx, 0);
                         }};

// Shares the list builder with the view above and differs in the part it asks for and in its
// greater height.
const Registration media{"chat/items-media", {760, 1760}, [](ViewContext& ctx) -> QWidget* {
                             ctx.signIn();
                             return listOf(ctx, 1);
                         }};

} // namespace
