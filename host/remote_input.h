#pragma once

#include <QList>
#include <QPoint>
#include <QString>
#include <QVariant>

#include <chrono>

#include <optional>
#include <set>
#include <utility>
#include <variant>

namespace velmora::host {

// A rectangle in virtual-screen pixels, right and bottom exclusive.
struct MonitorRect {
    qint32 left = 0;
    qint32 top = 0;
    qint32 right = 0;
    qint32 bottom = 0;
    qint32 width() const { return right - left; }
    qint32 height() const { return bottom - top; }
    bool operator==(const MonitorRect&) const = default;
};

// Mouse buttons by the value that releases them, which also gives the release order.
enum class MouseButton : quint32 { Left = 4, Right = 16, Middle = 64 };

struct PointerInput {
    enum class Kind { Move, Down, Up } kind = Kind::Move;
    double x = 0; // fractions of the monitor, clamped to [0, 1]
    double y = 0;
    MouseButton button = MouseButton::Left; // not read for Move
};

struct WheelInput {
    int dy = 0; // clamped to ±1200 and truncated toward zero
    int dx = 0;
};

struct TextInput {
    QList<char32_t> codePoints; // line feed stands for Enter; carriage returns are already gone
};

struct ScanKeyInput {
    quint16 scan = 0;
    bool extended = false;
    bool down = true;
};

struct VirtualKeyInput {
    quint16 virtualKey = 0;
    bool down = true;
};

using RemoteInput = std::variant<PointerInput, WheelInput, TextInput, ScanKeyInput, VirtualKeyInput>;

// Reads one input message of the remote-support data channel; nothing when it is not accepted.
std::optional<RemoteInput> readRemoteInput(const QVariantMap& message);

// Longest typed text, in UTF-8 bytes.
inline constexpr int kMaxTextBytes = 2000;

// How long typing rests when it has to give a key code another character: long enough for the clients to
// read the keys pressed with the old one.
inline constexpr std::chrono::milliseconds kTypingPause{30};

// The code points of a typed text: nothing when it is empty, longer than the limit, or not valid Unicode
// (an unpaired surrogate cannot be written as UTF-8). Surrogate pairs are joined; "\r" is dropped.
std::optional<QList<char32_t>> readTypedText(const QString& text);

// Where a pointer fraction lands: the pixel of the monitor (as a real number before rounding) and the
// normalised absolute coordinate (0..65535 over the virtual screen) that such a position has on Windows.
struct PointerTarget {
    double pixelX = 0;
    double pixelY = 0;
    long absoluteX = 0;
    long absoluteY = 0;
    QPoint pixel() const; // rounded half away from zero
};
PointerTarget pointerTarget(const MonitorRect& monitor, const MonitorRect& virtualScreen, double x, double y);

// Turns wheel amounts into clicks of 120 units. The part of a turn below a click is kept for the next turn
// in the same direction; a turn the other way starts afresh.
class WheelAccumulator {
public:
    int clicks(int amount);

private:
    int rest_ = 0;
};

// Mouse buttons and keys that injected input pressed and did not release.
class HeldInput {
public:
    using ScanKey = std::pair<quint16, bool>; // scan code, extended

    void press(MouseButton button) { buttons_.insert(quint32(button)); }
    void release(MouseButton button) { buttons_.erase(quint32(button)); }
    void press(ScanKey key) { scanKeys_.insert(key); }
    void release(ScanKey key) { scanKeys_.erase(key); }
    void pressVirtual(quint16 vk) { virtualKeys_.insert(vk); }
    void releaseVirtual(quint16 vk) { virtualKeys_.erase(vk); }

    // Everything to let go of, in release order (scan-code keys, then virtual keys, then buttons), and
    // forgets it all.
    struct Release {
        QList<ScanKey> scanKeys;
        QList<quint16> virtualKeys;
        QList<MouseButton> buttons;
    };
    Release takeAll();
    bool empty() const { return buttons_.empty() && scanKeys_.empty() && virtualKeys_.empty(); }

private:
    std::set<quint32> buttons_;
    std::set<ScanKey> scanKeys_;
    std::set<quint16> virtualKeys_;
};

// Where injected input goes: the X server through XTest in the program, a recorder in tests.
class InputSender {
public:
    virtual ~InputSender() = default;
    // The virtual screen in pixels (on X11 the root window, whose origin is 0, 0).
    virtual MonitorRect virtualScreen() = 0;
    virtual void movePointer(QPoint pixel) = 0;
    // X button numbers: 1 left, 2 middle, 3 right, 4 and 5 the wheel up and down, 6 and 7 left and right.
    virtual void button(int number, bool down) = 0;
    virtual void key(quint8 keycode, bool down) = 0;
    // Types code points in order from `from` on, at most `most` of them; a line feed presses Enter. Answers
    // how many it took (one that cannot be typed counts as taken) and whether it stopped for a pause: the
    // next one needs a key code that this run of typing already pressed, and the clients must read what was
    // typed so far before that key code means something else (the caller goes on after kTypingPause).
    struct Typed {
        qsizetype count = 0;
        bool pause = false;
    };
    virtual Typed type(const QList<char32_t>& codePoints, qsizetype from, qsizetype most) = 0;
    // Sends everything queued to the server.
    virtual void flush() = 0;
};

} // namespace velmora::host
