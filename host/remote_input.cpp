/*
 * Turns one message of the remote-support channel into a typed input value and does the arithmetic
 * for carrying it out. readRemoteInput picks a reader by the message's "t", and a field of the
 * wrong type counts as missing instead of being converted. Those readers keep no state.
 * pointerTarget then maps fractions to pixels, while WheelAccumulator and HeldInput remember what
 * is left over between inputs.
 */
#include "remote_input.h"

#include <algorithm>
#include <cmath>

namespace velmora::host {

namespace {

// An integer of any width and sign: the application reads the peer's messages with non-negative integer
// literals as unsigned values and hands them on as they are.
bool isIntegerValue(const QVariant& v) {
    const int type = v.typeId();
    return type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt ||
           type == QMetaType::ULongLong;
}

// An unsigned value past the signed 64-bit range counts as a number but not as an integer.
bool fitsSigned(const QVariant& v) {
    return v.typeId() != QMetaType::ULongLong || v.toULongLong() <= quint64(INT64_MAX);
}

// Takes doubles and integers only; a numeric string or a boolean gives nothing. NaN and infinity
// pass through, so callers have to deal with them.
std::optional<double> number(const QVariantMap& m, const QString& key) {
    const auto it = m.constFind(key);
    if (it == m.cend())
        return std::nullopt;
    if (it->typeId() == QMetaType::Double)
        return it->toDouble();
    // Read as signed, 2^63 would come out negative, so values past the signed range go through the
    // unsigned reading.
    if (isIntegerValue(*it))
        return fitsSigned(*it) ? double(it->toLongLong()) : double(it->toULongLong());
    return std::nullopt;
}

// Stricter than number(): a double is refused even when it is whole, such as 30.0.
std::optional<qint64> integer(const QVariantMap& m, const QString& key) {
    const auto it = m.constFind(key);
    if (it == m.cend() || !isIntegerValue(*it) || !fitsSigned(*it))
        return std::nullopt;
    return it->toLongLong();
}

std::optional<bool> boolean(const QVariantMap& m, const QString& key) {
    const auto it = m.constFind(key);
    if (it == m.cend() || it->typeId() != QMetaType::Bool)
        return std::nullopt;
    return it->toBool();
}

QString string(const QVariantMap& m, const QString& key) {
    const auto it = m.constFind(key);
    if (it == m.cend() || it->typeId() != QMetaType::QString)
        return {};
    return it->toString();
}

std::optional<RemoteInput> readPointer(const QVariantMap& m, PointerInput::Kind kind) {
    const auto x = number(m, QStringLiteral("x"));
    const auto y = number(m, QStringLiteral("y"));
    // Checked before the clamp, because std::clamp hands NaN back unchanged and would turn
    // infinity into an edge of the monitor.
    if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y))
        return std::nullopt;
    PointerInput p;
    p.kind = kind;
    p.x = std::clamp(*x, 0.0, 1.0);
    p.y = std::clamp(*y, 0.0, 1.0);
    // A press or release without a known button name drops the whole message, so the default Left
    // is never pressed by mistake.
    if (kind != PointerInput::Kind::Move) {
        const QString b = string(m, QStringLiteral("b"));
        if (b == QLatin1String("left"))
            p.button = MouseButton::Left;
        else if (b == QLatin1String("right"))
            p.button = MouseButton::Right;
        else if (b == QLatin1String("middle"))
            p.button = MouseButton::Middle;
        else
            return std::nullopt;
    }
    return p;
}

// A missing amount counts as 0 and an infinite one ends at the limit. The clamp comes before the
// cast, since converting a double outside int's range is undefined; -7.9 becomes -7.
int wheelAmount(const QVariantMap& m, const QString& key) {
    const double v = number(m, key).value_or(0.0);
    if (std::isnan(v))
        return 0;
    return int(std::trunc(std::clamp(v, -1200.0, 1200.0)));
}

// "vk" takes precedence: once present, a bad value refuses the message even if "scan" is valid. A
// missing or non-boolean "down" means a press.
std::optional<RemoteInput> readKey(const QVariantMap& m) {
    const bool down = boolean(m, QStringLiteral("down")).value_or(true);
    if (m.contains(QStringLiteral("vk"))) {
        const auto vk = integer(m, QStringLiteral("vk"));
        if (!vk || (*vk != 21 && *vk != 25))
            return std::nullopt;
        return VirtualKeyInput{quint16(*vk), down};
    }
    const auto scan = integer(m, QStringLiteral("scan"));
    // The range check comes before the cast to quint16, which would otherwise wrap: 65537 would
    // turn into 1.
    if (!scan || *scan < 1 || *scan > 255)
        return std::nullopt;
    return ScanKeyInput{quint16(*scan), boolean(m, QStringLiteral("ext")).value_or(false), down};
}

} // namespace

std::optional<QList<char32_t>> readTypedText(const QString& text) {
    QList<char32_t> out;
    int bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t cp = text.at(i).unicode();
        if (QChar::isHighSurrogate(cp)) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
                return std::nullopt;
            cp = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        } else if (QChar::isLowSurrogate(cp)) {
            return std::nullopt;
        }
        // UTF-8 length of the code point: "é" adds 2, "€" adds 3, and a joined surrogate pair adds
        // 4. A carriage return is counted here although it is dropped below, so a text of nothing
        // but "\r" passes with an empty list.
        bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        if (cp != U'\r')
            out.append(cp);
    }
    if (bytes == 0 || bytes > kMaxTextBytes)
        return std::nullopt;
    return out;
}

std::optional<RemoteInput> readRemoteInput(const QVariantMap& message) {
    const QString kind = string(message, QStringLiteral("t"));
    if (kind == QLatin1String("move"))
        return readPointer(message, PointerInput::Kind::Move);
    if (kind == QLatin1String("down"))
        return readPointer(message, PointerInput::Kind::Down);
    if (kind == QLatin1String("up"))
        return readPointer(message, PointerInput::Kind::Up);
    // Never refused: without usable amounts it yields a WheelInput of zeros.
    if (kind == QLatin1String("wheel"))
        return WheelInput{wheelAmount(message, QStringLiteral("dy")),
                          wheelAmount(message, QStringLiteral("dx"))};
    if (kind == QLatin1String("text")) {
        auto codePoints = readTypedText(string(message, QStringLiteral("s")));
        if (!codePoints)
            return std::nullopt;
        return TextInput{std::move(*codePoints)};
    }
    if (kind == QLatin1String("key"))
        return readKey(message);
    return std::nullopt;
}

QPoint PointerTarget::pixel() const {
    return QPoint(int(std::lround(pixelX)), int(std::lround(pixelY)));
}

// The span is width - 1, so 1.0 lands on the last pixel and not on the exclusive right edge. With
// a monitor from 1920 to 3840 on a virtual screen from 0 to 3840, x = 0.5 gives pixelX 2879.5 and
// absoluteX 49156.
PointerTarget pointerTarget(const MonitorRect& monitor, const MonitorRect& virtualScreen, double x,
                            double y) {
    PointerTarget t;
    t.pixelX = double(monitor.width() - 1) * x + monitor.left;
    t.pixelY = double(monitor.height() - 1) * y + monitor.top;
    // At least 2, so the divisions by vw - 1 and vh - 1 never divide by zero.
    const double vw = std::max(virtualScreen.width(), 2);
    const double vh = std::max(virtualScreen.height(), 2);
    t.absoluteX = std::lround((t.pixelX - virtualScreen.left) * 65535.0 / (vw - 1));
    t.absoluteY = std::lround((t.pixelY - virtualScreen.top) * 65535.0 / (vh - 1));
    return t;
}

int WheelAccumulator::clicks(int amount) {
    // Zero has no direction; without this return it would look like a turn against a positive rest
    // and wipe it.
    if (amount == 0)
        return 0;
    if ((amount > 0) != (rest_ > 0) && rest_ != 0)
        rest_ = 0;
    // From a rest of 0, 100 gives no click; another 50 makes 150, which is one click with 30 kept.
    // A following -50 drops the 30 and leaves -50.
    rest_ += amount;
    const int n = rest_ / 120; // toward zero, so the rest keeps the sign of the turn
    rest_ -= n * 120;
    return n;
}

// Sends nothing itself: the caller has to release what it gets, as a second call returns empty
// lists. The sets hold a key once however often its press was repeated, and hand out their entries
// in ascending order.
HeldInput::Release HeldInput::takeAll() {
    Release r;
    for (const auto& k : scanKeys_)
        r.scanKeys.append(k);
    for (quint16 vk : virtualKeys_)
        r.virtualKeys.append(vk);
    for (quint32 b : buttons_)
        r.buttons.append(MouseButton(b));
    scanKeys_.clear();
    virtualKeys_.clear();
    buttons_.clear();
    return r;
}

} // namespace velmora::host
