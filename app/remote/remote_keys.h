#pragma once

// What the viewing side's keys and pointer become on the sharing PC: keys by physical position as Windows
// scan codes (the input-mode keys as virtual keys), positions as fractions of the shared picture.

#include <QPointF>
#include <QSizeF>
#include <QtGlobal>

#include <optional>
#include <utility>

namespace velmora {

// A physical key as the platform numbers it: the keyboard page (7) in the upper 16 bits and the usage id in
// the lower (A is 458756).
using PhysicalKey = quint32;

struct ScanCode {
    int scan = 0;
    bool extended = false;
    bool operator==(const ScanCode&) const = default;
};

// The scan code of the key at the same place on a PC keyboard; none for a key that is not carried.
std::optional<ScanCode> windowsScanCode(PhysicalKey key);

// 21 for the Hangul mode key, 25 for the Hanja or Kanji mode key (Qt key codes); none for every other key.
std::optional<int> windowsModeKey(int qtKey);

// The physical key of a Linux input code (the X key code minus 8); none for a key that is not carried.
std::optional<PhysicalKey> physicalKeyOfEvdev(int evdevCode);

// A position in the video area as fractions of the picture fitted into it (whole, aspect kept, centred);
// none on the bars around it or before the first frame.
std::optional<QPointF> videoFraction(QPointF position, QSizeF area, QSizeF video);

} // namespace velmora
