#pragma once

// A sticker. A drawn sticker is painted by the list without a bubble: its quote when it replies, its
// caption, and the animated drawing (ListStickers keeps the time); a reference that names no sticker shows
// that the app cannot show it. A groupware sticker shows its picture alone, as the screen loaded it into the
// entry, or that it cannot be shown. A click on the drawing plays it again once it rests; the secondary press
// opens the message's menu.

namespace velmora {

class EntryKind;
struct Message;

const EntryKind& stickerKind(const Message& message);

} // namespace velmora
