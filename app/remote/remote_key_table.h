#pragma once

// The physical keys that remote control carries: the USB HID usage id on the keyboard page, the PC
// keyboard's set-1 scan code with the 0xE0 prefix as the extended flag (the form the keys travel in), and
// the Linux input code of the same key (the form X and the kernel number keys by). The viewing side reads it
// one way, the injecting side the other.

#include <QtGlobal>

#include <array>

namespace velmora::remote_keys {

struct KeyEntry {
    quint16 usage; // keyboard page (7) usage id
    quint8 scan;
    bool extended;
    quint16 evdev; // Linux input code (X key code minus 8)
};

inline constexpr std::array<KeyEntry, 124> kKeyTable{{
    // A to Z
    {0x04, 30, false, 30},
    {0x05, 48, false, 48},
    {0x06, 46, false, 46},
    {0x07, 32, false, 32},
    {0x08, 18, false, 18},
    {0x09, 33, false, 33},
    {0x0A, 34, false, 34},
    {0x0B, 35, false, 35},
    {0x0C, 23, false, 23},
    {0x0D, 36, false, 36},
    {0x0E, 37, false, 37},
    {0x0F, 38, false, 38},
    {0x10, 50, false, 50},
    {0x11, 49, false, 49},
    {0x12, 24, false, 24},
    {0x13, 25, false, 25},
    {0x14, 16, false, 16},
    {0x15, 19, false, 19},
    {0x16, 31, false, 31},
    {0x17, 20, false, 20},
    {0x18, 22, false, 22},
    {0x19, 47, false, 47},
    {0x1A, 17, false, 17},
    {0x1B, 45, false, 45},
    {0x1C, 21, false, 21},
    {0x1D, 44, false, 44},
    // 1 to 9, 0
    {0x1E, 2, false, 2},
    {0x1F, 3, false, 3},
    {0x20, 4, false, 4},
    {0x21, 5, false, 5},
    {0x22, 6, false, 6},
    {0x23, 7, false, 7},
    {0x24, 8, false, 8},
    {0x25, 9, false, 9},
    {0x26, 10, false, 10},
    {0x27, 11, false, 11},
    // Enter, Escape, Backspace, Tab, Space
    {0x28, 28, false, 28},
    {0x29, 1, false, 1},
    {0x2A, 14, false, 14},
    {0x2B, 15, false, 15},
    {0x2C, 57, false, 57},
    // Minus to Slash; the backslash and the international hash key share one key code
    {0x2D, 12, false, 12},
    {0x2E, 13, false, 13},
    {0x2F, 26, false, 26},
    {0x30, 27, false, 27},
    {0x31, 43, false, 43},
    {0x32, 43, false, 43},
    {0x33, 39, false, 39},
    {0x34, 40, false, 40},
    {0x35, 41, false, 41},
    {0x36, 51, false, 51},
    {0x37, 52, false, 52},
    {0x38, 53, false, 53},
    // Caps Lock, F1 to F12
    {0x39, 58, false, 58},
    {0x3A, 59, false, 59},
    {0x3B, 60, false, 60},
    {0x3C, 61, false, 61},
    {0x3D, 62, false, 62},
    {0x3E, 63, false, 63},
    {0x3F, 64, false, 64},
    {0x40, 65, false, 65},
    {0x41, 66, false, 66},
    {0x42, 67, false, 67},
    {0x43, 68, false, 68},
    {0x44, 87, false, 87},
    {0x45, 88, false, 88},
    // Print Screen, Scroll Lock
    {0x46, 55, true, 99},
    {0x47, 70, false, 70},
    // Insert, Home, Page Up, Delete, End, Page Down, the arrows
    {0x49, 82, true, 110},
    {0x4A, 71, true, 102},
    {0x4B, 73, true, 104},
    {0x4C, 83, true, 111},
    {0x4D, 79, true, 107},
    {0x4E, 81, true, 109},
    {0x4F, 77, true, 106},
    {0x50, 75, true, 105},
    {0x51, 80, true, 108},
    {0x52, 72, true, 103},
    // Num Lock (reported with the prefix) and the keypad
    {0x53, 69, true, 69},
    {0x54, 53, true, 98},
    {0x55, 55, false, 55},
    {0x56, 74, false, 74},
    {0x57, 78, false, 78},
    {0x58, 28, true, 96},
    {0x59, 79, false, 79},
    {0x5A, 80, false, 80},
    {0x5B, 81, false, 81},
    {0x5C, 75, false, 75},
    {0x5D, 76, false, 76},
    {0x5E, 77, false, 77},
    {0x5F, 71, false, 71},
    {0x60, 72, false, 72},
    {0x61, 73, false, 73},
    {0x62, 82, false, 82},
    {0x63, 83, false, 83},
    // the key left of Z on international keyboards, the context menu key
    {0x64, 86, false, 86},
    {0x65, 93, true, 127},
    // F13 to F24
    {0x68, 100, false, 183},
    {0x69, 101, false, 184},
    {0x6A, 102, false, 185},
    {0x6B, 103, false, 186},
    {0x6C, 104, false, 187},
    {0x6D, 105, false, 188},
    {0x6E, 106, false, 189},
    {0x6F, 107, false, 190},
    {0x70, 108, false, 191},
    {0x71, 109, false, 192},
    {0x72, 110, false, 193},
    {0x73, 118, false, 194},
    // Ro, Kana, Yen, Convert, Non-convert, Hangul, Hanja
    {0x87, 115, false, 89},
    {0x88, 112, false, 93},
    {0x89, 125, false, 124},
    {0x8A, 121, false, 92},
    {0x8B, 123, false, 94},
    {0x90, 114, false, 122},
    {0x91, 113, false, 123},
    // the modifiers, left then right
    {0xE0, 29, false, 29},
    {0xE1, 42, false, 42},
    {0xE2, 56, false, 56},
    {0xE3, 91, true, 125},
    {0xE4, 29, true, 97},
    {0xE5, 54, false, 54},
    {0xE6, 56, true, 100},
    {0xE7, 92, true, 126},
}};

} // namespace velmora::remote_keys
