#pragma once

#include <QtGlobal>

#include <optional>

namespace velmora::host {

// Keys arrive as PC keyboard scan codes (set 1, with the 0xE0 prefix as the extended flag) or as one of two
// virtual keys. The X server numbers keys by the kernel's input codes plus 8, so the key at the same place on
// the keyboard is found through these tables; the server's layout then decides what it types.
std::optional<quint8> keycodeForScanCode(int scanCode, bool extended);

// 21 is the Hangul (Kana) key, 25 the Hanja (Kanji) key; no other virtual key is accepted.
std::optional<quint8> keycodeForVirtualKey(int virtualKey);

// The keysym that types one Unicode code point: Latin-1 keysyms are the code point itself, a few control
// characters have their own keys, everything else uses the Unicode keysym range.
quint32 keysymForCodePoint(char32_t codePoint);

} // namespace velmora::host
