// The drawn stickers: contact sheets of all sixty at three animation values, each pack drawn large, the
// sticker view's states, sticker messages in the list, and the held sticker's strip over the composer.
#include "fake_server.h"
#include "gallery.h"
#include "gallery_server.h"
#include "screens/chat_screen.h"
#include "screens/gw_stickers.h"
#include "screens/message_list.h"
#include "screens/sticker_view.h"
#include "screens/stickers.h"

#include <QDateTime>
#include <QPainter>
#include <QTimer>

namespace {

using namespace velmora;
using velmora::gallery::Registration;
using velmora::gallery::ViewContext;

constexpr int kCell = 100;
constexpr int kLabel = 16;
constexpr int kGap = 10;

// Every sticker of every pack, a row per pack, at one animation value and size, each under its name.
void paintSheet(QPainter& p, ViewContext& ctx, qreal value, int side, const QString& onlyPack = {}) {
    const AppTheme& theme = appliedTheme(ctx.brightness());
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(theme.font(TextRole::labelSmall));
    int row = 0;
    for (const StickerPack& pack : stickerPacks()) {
        if (!onlyPack.isEmpty() && pack.id != onlyPack)
            continue;
        int column = 0;
        const int perRow = onlyPack.isEmpty() ? 12 : 6;
        for (const Sticker& sticker : pack.stickers()) {
            const int x = kGap + (column % perRow) * (side + kGap);
            const int y = kGap + (row + column / perRow) * (side + kLabel + kGap);
            p.setPen(theme.scheme.onSurfaceVariant);
            p.drawText(QRect(x, y, side, kLabel), Qt::AlignLeft | Qt::AlignVCenter, sticker.name());
            // The design box's edge, faintly, so props that reach it can be judged.
            p.setPen(QPen(theme.scheme.outlineVariant, 1, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(x + 0.5, y + kLabel + 0.5, side - 1, side - 1));
            p.save();
            p.translate(x, y + kLabel);
            stickers::StickerPainter(pack.who, *sticker.pose).paint(p, side, value);
            p.restore();
            ++column;
        }
        row += (column + perRow - 1) / perRow;
    }
}

QSize sheetSize(int perRow, int rows, int side) {
    return {kGap + perRow * (side + kGap), kGap + rows * (side + kLabel + kGap)};
}

const Registration sheet0{"stickers/sheet-v0", sheetSize(12, 5, kCell),
                          [](QPainter& p, ViewContext& ctx) { paintSheet(p, ctx, 0, kCell); }};
const Registration sheet25{"stickers/sheet-v25", sheetSize(12, 5, kCell),
                           [](QPainter& p, ViewContext& ctx) { paintSheet(p, ctx, 0.25, kCell); }};
const Registration sheet60{"stickers/sheet-v60", sheetSize(12, 5, kCell),
                           [](QPainter& p, ViewContext& ctx) { paintSheet(p, ctx, 0.6, kCell); }};
const Registration sheet90{"stickers/sheet-v90", sheetSize(12, 5, kCell),
                           [](QPainter& p, ViewContext& ctx) { paintSheet(p, ctx, 0.9, kCell); }};

// One pack at 200 pixels, for a close look.
#define PACK_VIEW(id)                                                                                        \
    const Registration pack_##id{                                                                            \
        "stickers/pack-" #id, sheetSize(6, 2, 200),                                                          \
        [](QPainter& p, ViewContext& ctx) { paintSheet(p, ctx, 0, 200, QStringLiteral(#id)); }};
PACK_VIEW(kim)
PACK_VIEW(newbie)
PACK_VIEW(boss)
PACK_VIEW(penguin)
PACK_VIEW(dust)
#undef PACK_VIEW

// The sticker view: a caption over the drawing, a long caption cut, an older pack word, an unknown
// reference, a groupware reference without a session (it cannot be shown), and the white caption
// over the dark strip.
const Registration views{
    "stickers/views", {760, 260}, [](ViewContext& ctx) -> QWidget* {
        QList<std::pair<QString, QWidget*>> cells;
        const auto add = [&](const char* label, const char* reference, qreal size,
                             std::optional<QColor> color = std::nullopt) {
            auto* view = new StickerView(QString::fromLatin1(reference), size, 0, color, ctx.host());
            cells.append({QString::fromLatin1(label), view});
        };
        add("kim/yes", "kim/yes", 100);
        add("long caption", "kim/meeting", 100);
        add("bear/ok", "bear/ok", 100);
        add("unknown", "kim/hello", 100);
        add("groupware", "x/42", 100);
        QWidget* page = velmora::gallery::sheet(cells, 5);
        auto* dark = new QWidget(ctx.host());
        dark->setAutoFillBackground(true);
        QPalette palette = dark->palette();
        palette.setColor(QPalette::Window, QColor(60, 60, 60));
        dark->setPalette(palette);
        auto* strip = new StickerView(QStringLiteral("penguin/payday"), 92, 0, QColor(Qt::white), dark);
        strip->move(8, 8);
        dark->setFixedSize(108, 140);
        cells.clear();
        cells.append({QStringLiteral("page"), page});
        cells.append({QStringLiteral("white caption"), dark});
        return velmora::gallery::sheet(cells, 2);
    }};

Message stickerMessage(qint64 seq, const char* sender, const char* reference, int minute) {
    Message m;
    m.conversationId = QStringLiteral("r1");
    m.seq = seq;
    m.id = QStringLiteral("m%1").arg(seq);
    m.kind = QStringLiteral("sticker");
    m.body = QString::fromLatin1(reference);
    m.senderId = QString::fromLatin1(sender);
    m.senderName = m.senderId == u"u2" ? QStringLiteral("Kim Minji") : QStringLiteral("Carol Choi");
    m.createdAt = QDateTime(QDate(2026, 3, 9), QTime(9, minute));
    return m;
}

// Sticker messages in the list: a run of someone else's, one that replies, the user's own (one of them the
// jump target), an unknown reference and two groupware ones.
const Registration stickerItems{
    "stickers/items", {760, 1140}, [](ViewContext& ctx) -> QWidget* {
        ctx.signIn();
        QList<ListEntry> out;
        const auto add = [&](Message m, bool starts, bool ends, bool highlighted = false) {
            ListEntry e;
            e.layout = MessageLayout{m, false, false, starts, ends};
            e.myId = QStringLiteral("u2");
            e.mine = m.senderId == u"u2";
            e.senderName = m.senderName;
            e.highlighted = highlighted;
            out.prepend(e);
        };
        add(stickerMessage(1, "u4", "newbie/wow", 1), true, false);
        add(stickerMessage(2, "u4", "dust/what", 1), false, true);
        Message reply = stickerMessage(3, "u2", "kim/thanks", 2);
        reply.replyTo = ReplyPreview{1, QStringLiteral("Carol Choi"), QStringLiteral("sticker"),
                                     QStringLiteral("newbie/wow")};
        add(reply, true, false);
        add(stickerMessage(4, "u2", "penguin/overtime", 2), false, true, true);
        add(stickerMessage(5, "u4", "kim/hello", 3), true, false);
        add(stickerMessage(6, "u4", "x/s1", 3), false, false);
        // The groupware sticker as the screen loads it: its picture, or the text that it cannot be shown.
        out.first().showsPicture = true;
        out.first().pictureState = PictureState::loaded;
        out.first().picture = decodeGwSticker(fake::FakeData::sample().stickerImages.value("s1"), 100);
        add(stickerMessage(7, "u4", "x/42", 3), false, true);
        out.first().showsPicture = true;
        out.first().pictureState = PictureState::failed;
        auto* list = new MessageList(ctx.host());
        list->setEntries(out);
        QPalette palette = list->palette();
        palette.setColor(QPalette::Window, ChatColors::forBrightness(ctx.brightness()).background);
        list->setPalette(palette);
        list->setAutoFillBackground(true);
        return list;
    }};

// The conversation with a sticker held for the next send.
const Registration held{
    "stickers/held", {760, 560}, [](ViewContext& ctx) -> QWidget* {
        auto data = velmora::gallery::sampleFor(ctx, true);
        auto* server = velmora::gallery::startSignedIn(ctx, std::move(data));
        ctx.settleMs = 1000;
        auto* screen = new ChatScreen(
            ctx.state(), QStringLiteral("r1"), [] {}, ctx.host());
        server->setParent(screen);
        QTimer::singleShot(600, screen, [screen] { screen->pickSticker(QStringLiteral("dust/congrats")); });
        return screen;
    }};

} // namespace
