// The emoji and sticker panel with the sample server's two groupware packs: on a drawn pack (one sticker
// under the pointer), on a groupware pack, on the emoji tab, and opened over the composer in a conversation.
#include "fake_server.h"
#include "gallery.h"
#include "gallery_server.h"
#include "screens/chat_screen.h"
#include "screens/emoji_panel.h"

#include <QTimer>

namespace {

using namespace velmora;
using velmora::gallery::Registration;
using velmora::gallery::ViewContext;

constexpr QSize kPanel{360 + 2 * EmojiPanel::kShadowMargin, 420 + 2 * EmojiPanel::kShadowMargin};

// The panel signed in to the sample server, on a tab, over the conversation's background.
QWidget* panelOn(ViewContext& ctx, int tab, int group = 0, const QString& hovered = {}) {
    auto* server = velmora::gallery::startSignedIn(ctx, velmora::gallery::sampleFor(ctx));
    QList<GwStickerPack> packs;
    for (const auto& pack : std::as_const(server->data().stickerPacks))
        packs.append(GwStickerPack::fromJson(pack.toObject()));
    ctx.settleMs = 800; // the groupware pictures come from the server
    auto* page = new QWidget(ctx.host());
    server->setParent(page);
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, ChatColors::forBrightness(ctx.brightness()).background);
    page->setPalette(palette);
    EmojiPanel::setLastTab(tab);
    auto* panel = new EmojiPanel(&ctx.state(), packs, page);
    panel->setGeometry(QRect(QPoint(0, 0), kPanel));
    panel->chooseGroup(group);
    if (!hovered.isEmpty())
        panel->hoverSticker(hovered, true);
    EmojiPanel::setLastTab(0);
    return page;
}

const Registration builtIn{"emoji/panel-stickers", kPanel,
                           [](ViewContext& ctx) { return panelOn(ctx, 0, 0, QStringLiteral("kim/ok")); }};
const Registration dust{"emoji/panel-dust", kPanel, [](ViewContext& ctx) { return panelOn(ctx, 4); }};
const Registration groupware{"emoji/panel-groupware", kPanel,
                             [](ViewContext& ctx) { return panelOn(ctx, 6); }};
const Registration faces{"emoji/panel-emoji", kPanel, [](ViewContext& ctx) { return panelOn(ctx, 7); }};
const Registration work{"emoji/panel-emoji-work", kPanel,
                        [](ViewContext& ctx) { return panelOn(ctx, 7, 2); }};

// The conversation with the panel open over the composer's sticker button.
const Registration open{"emoji/panel-open", {760, 640}, [](ViewContext& ctx) -> QWidget* {
                            auto data = velmora::gallery::sampleFor(ctx, true);
                            auto* server = velmora::gallery::startSignedIn(ctx, std::move(data));
                            ctx.settleMs = 1200;
                            auto* screen = new ChatScreen(
                                ctx.state(), QStringLiteral("r1"), [] {}, ctx.host());
                            server->setParent(screen);
                            // Opening asks the server for the packs, as the composer does.
                            QTimer::singleShot(500, screen, [screen] {
                                EmojiPanel::setLastTab(0);
                                screen->setEmojiOpen(true);
                            });
                            return screen;
                        }};

} // namespace
