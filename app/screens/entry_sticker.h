#pragma once

// A sticker. Until stickers are drawn by the list, its bubble shows "sent a sticker"; a click on it does
// nothing, the secondary press opens the message's menu.

namespace velmora {

class EntryKind;

const EntryKind& stickerKind();

} // namespace velmora
