#include "key_map.h"

#include "remote/remote_key_table.h"

#include <array>

namespace velmora::host {

namespace {

constexpr int kEvdevOffset = 8; // X key codes are the kernel's input codes plus 8

// Scan codes without the prefix whose input code is not the scan code itself.
struct Entry {
    int scan;
    int code;
};

constexpr std::array kPlainExceptions{
    Entry{69, 119},  // without the prefix the scan code of Num Lock is Pause
    Entry{84, 99},   // Alt+Print Screen (SysRq)
    Entry{89, 117},  // keypad equals
    Entry{100, 183}, // F13 to F23
    Entry{101, 184}, Entry{102, 185}, Entry{103, 186}, Entry{104, 187}, Entry{105, 188}, Entry{106, 189},
    Entry{107, 190}, Entry{108, 191}, Entry{109, 192}, Entry{110, 193}, Entry{112, 93}, // Katakana/Hiragana
    Entry{113, 123},                                                                    // Lang2: Hanja
    Entry{114, 122},                                                                    // Lang1: Hangul
    Entry{115, 89},                                                                     // Ro
    Entry{118, 194},                                                                    // F24
    Entry{121, 92},                                                                     // Henkan (Convert)
    Entry{123, 94},  // Muhenkan (NonConvert)
    Entry{125, 124}, // Yen
    Entry{126, 121}, // keypad comma
};

constexpr std::array kExtended{
    Entry{16, 165}, // previous track
    Entry{25, 163}, // next track
    Entry{28, 96},  // keypad Enter
    Entry{29, 97},  // right Control
    Entry{32, 113}, // mute
    Entry{34, 164}, // play/pause
    Entry{36, 166}, // stop
    Entry{46, 114}, // volume down
    Entry{48, 115}, // volume up
    Entry{53, 98},  // keypad divide
    Entry{55, 99},  // Print Screen
    Entry{56, 100}, // right Alt
    Entry{69, 69},  // Num Lock is reported with the prefix
    Entry{70, 119}, // Ctrl+Break
    Entry{71, 102}, // Home
    Entry{72, 103}, // Up
    Entry{73, 104}, // Page Up
    Entry{75, 105}, // Left
    Entry{77, 106}, // Right
    Entry{79, 107}, // End
    Entry{80, 108}, // Down
    Entry{81, 109}, // Page Down
    Entry{82, 110}, // Insert
    Entry{83, 111}, // Delete
    Entry{91, 125}, // left Meta
    Entry{92, 126}, // right Meta
    Entry{93, 127}, // Menu
};

template <std::size_t N> std::optional<int> lookUp(const std::array<Entry, N>& table, int scan) {
    for (const Entry& e : table) {
        if (e.scan == scan)
            return e.code;
    }
    return std::nullopt;
}

} // namespace

std::optional<quint8> keycodeForScanCode(int scanCode, bool extended) {
    // The keys that the viewing side sends come from the shared table; the rest (media keys and the like)
    // from the lists above.
    for (const auto& e : remote_keys::kKeyTable) {
        if (e.scan == scanCode && e.extended == extended)
            return quint8(e.evdev + kEvdevOffset);
    }
    std::optional<int> code;
    if (extended) {
        code = lookUp(kExtended, scanCode);
    } else {
        code = lookUp(kPlainExceptions, scanCode);
        // Escape (1) to F12 (88): the input codes were made from these scan codes and still equal them.
        if (!code && scanCode >= 1 && scanCode <= 88)
            code = scanCode;
    }
    if (!code)
        return std::nullopt;
    return quint8(*code + kEvdevOffset);
}

std::optional<quint8> keycodeForVirtualKey(int virtualKey) {
    if (virtualKey == 21)
        return quint8(122 + kEvdevOffset); // Hangul
    if (virtualKey == 25)
        return quint8(123 + kEvdevOffset); // Hanja
    return std::nullopt;
}

quint32 keysymForCodePoint(char32_t codePoint) {
    switch (codePoint) {
    case 0x08:
        return 0xff08; // BackSpace
    case 0x09:
        return 0xff09; // Tab
    case 0x1b:
        return 0xff1b; // Escape
    case 0x7f:
        return 0xffff; // Delete
    default:
        break;
    }
    if ((codePoint >= 0x20 && codePoint <= 0x7e) || (codePoint >= 0xa0 && codePoint <= 0xff))
        return quint32(codePoint);
    return 0x01000000u | quint32(codePoint);
}

} // namespace velmora::host
