/*
 * Carries remote control calls to the desktop program over one method channel and checks the
 * peer's messages before they are passed on. A data-channel text goes through readPeerMessage,
 * which builds variants with BoundedReader, and then through isRemoteInput;
 * ChannelRemoteNative::input sends its message on without checking again. Button presses come the
 * other way, through handleCall to onAction. The checks compare exact variant types, so they
 * depend on the types the reader stores for each JSON literal.
 */
#include "remote_native.h"

#include "json_kit.h"
#include "method_channel.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <vector>

namespace velmora {

namespace {

const QString kChannelName = QStringLiteral("velmora/remote");

// Takes its arguments by value: a coroutine keeps its own copies while suspended, where references
// to a caller's temporaries would dangle.
QCoro::Task<QVariant> call(QString method, QVariant arguments = {}) {
    co_return co_await MethodChannel::invokeMethod(kChannelName, std::move(method), std::move(arguments));
}

bool isNumber(const QVariant& v) {
    return isIntegerValue(v) || v.typeId() == QMetaType::Double;
}

std::optional<double> finiteNumber(const QVariant& v) {
    if (!isNumber(v))
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

bool isBool(const QVariant& v) {
    return v.typeId() == QMetaType::Bool;
}

bool fraction(const QVariantMap& m, const QString& key) {
    const auto v = finiteNumber(m.value(key));
    return v && *v >= 0.0 && *v <= 1.0;
}

bool pointer(const QVariantMap& m) {
    return fraction(m, QStringLiteral("x")) && fraction(m, QStringLiteral("y"));
}

// An absent amount is fine, but a present one must be a finite number. A JSON null counts as
// present and fails.
bool wheelAmount(const QVariantMap& m, const QString& key) {
    const auto it = m.constFind(key);
    return it == m.cend() || finiteNumber(*it).has_value();
}

// A key message names its key either by "vk" or by "scan" with "ext". Once "vk" is present it
// alone decides: a bad "vk" fails the message even when a valid "scan" stands beside it.
bool key(const QVariantMap& m) {
    if (!isBool(m.value(QStringLiteral("down"))))
        return false;
    const auto vk = m.constFind(QStringLiteral("vk"));
    if (vk != m.cend())
        return isIntegerValue(*vk) && (vk->toLongLong() == 21 || vk->toLongLong() == 25);
    const QVariant scan = m.value(QStringLiteral("scan"));
    if (!isIntegerValue(scan) || scan.toLongLong() < 1 || scan.toLongLong() > 255)
        return false;
    return isBool(m.value(QStringLiteral("ext")));
}

// Builds the message as the parser reads it, without recursion, and gives up at the first value nested
// deeper than the bound: a peer's text never reaches a depth that would exhaust the stack.
class BoundedReader {
public:
    using json = nlohmann::json;
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    // Set when the outermost value is complete; empty while containers are still open or when the
    // parse stopped early.
    std::optional<QVariant> root;

    // Stored as a valid variant holding a null pointer, so the key stays in the map and can be
    // told apart from a missing one.
    bool null() { return value(QVariant::fromValue(nullptr)); }
    bool boolean(bool b) { return value(b); }
    bool number_integer(number_integer_t n) { return value(qint64(n)); }
    // The parser reports integers without a minus sign here and negative ones to number_integer,
    // so 5 is stored as unsigned and -5 as signed. isIntegerValue has to accept both.
    bool number_unsigned(number_unsigned_t n) { return value(quint64(n)); }
    bool number_float(number_float_t d, const string_t&) { return value(double(d)); }
    bool string(string_t& s) { return value(QString::fromStdString(s)); }
    bool binary(binary_t&) { return false; }
    bool start_object(std::size_t) { return open(true); }
    // The parser calls this inside an open object, just before the member's value, so open_ is not
    // empty and the key waits there for value().
    bool key(string_t& k) {
        open_.back().key = QString::fromStdString(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // A container that has begun but not ended. The open ones form an explicit stack in open_,
    // innermost last, which takes the place of recursive calls.
    struct Open {
        bool object = false;
        QVariantMap map;
        QVariantList list;
        QString key;
    };

    bool open(bool object) {
        // Returning false makes the parser stop at once. With a bound of 16, sixteen nested
        // containers are accepted and the opening of the seventeenth is refused.
        if (open_.size() >= std::size_t(kPeerMessageMaxDepth))
            return false;
        open_.push_back(Open{object, {}, {}, {}});
        return true;
    }
    bool close() {
        // The finished container is moved out before its entry is popped; value() then sees the
        // parent on top and puts the container there, or makes it the root if no parent is left.
        Open done = std::move(open_.back());
        open_.pop_back();
        return value(done.object ? QVariant(std::move(done.map)) : QVariant(std::move(done.list)));
    }
    bool value(QVariant v) {
        if (open_.empty()) {
            root = std::move(v);
            return true;
        }
        Open& into = open_.back();
        // Inserting replaces an earlier value, so for a key given twice the last one counts, both
        // for the checks and for what is sent on.
        if (into.object)
            into.map.insert(into.key, std::move(v));
        else
            into.list.append(std::move(v));
        return true;
    }

    std::vector<Open> open_;
};

// Truncates toward zero: 1920.9 becomes 1920 and -10.5 becomes -10. A missing key, a text, a bool
// or a value that is not finite throws.
int coordinate(const QVariantMap& m, const char* key) {
    const QVariant v = m.value(QLatin1String(key));
    if (isIntegerValue(v) || v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
        const double d = v.toDouble();
        if (std::isfinite(d))
            return int(std::trunc(d));
    }
    throw FormatException(QStringLiteral("monitor ") + QLatin1String(key) +
                          QStringLiteral(" is not a number"));
}

} // namespace

QVariantMap RemoteMonitor::toMap() const {
    return {{QStringLiteral("left"), left},
            {QStringLiteral("top"), top},
            {QStringLiteral("width"), width},
            {QStringLiteral("height"), height}};
}

ChannelRemoteNative::ChannelRemoteNative() {
    if (MethodChannel* channel = MethodChannel::find(kChannelName)) {
        // The handler holds a bare pointer to this object, so the destructor has to remove it
        // before the object goes.
        channel->setApplicationHandler(
            [this](const QString& method, const QVariant& arguments, MethodResult result) {
                handleCall(method, arguments, result);
            });
    }
}

ChannelRemoteNative::~ChannelRemoteNative() {
    if (MethodChannel* channel = MethodChannel::find(kChannelName))
        channel->setApplicationHandler({});
}

void ChannelRemoteNative::handleCall(const QString& method, const QVariant& arguments,
                                     const MethodResult& result) {
    if (method == QLatin1String("action") && arguments.typeId() == QMetaType::QVariantMap) {
        const QVariant id = arguments.toMap().value(QStringLiteral("id"));
        // An empty std::function throws when called, so onAction is tested first. It runs before
        // the answer below is given.
        if (id.typeId() == QMetaType::QString && onAction)
            onAction(id.toString());
    }
    // Every call is answered with success, including unknown methods and malformed arguments, so
    // the caller is not left waiting for a result.
    result.success();
}

// One bad entry fails the whole list: an item that is not a map reads as an empty map, and its
// missing "left" throws. An invalid answer gives an empty list.
QList<RemoteMonitor> monitorsFromAnswer(const QVariant& answer) {
    QList<RemoteMonitor> out;
    for (const QVariant& item : answer.toList()) {
        const QVariantMap m = item.toMap();
        RemoteMonitor monitor;
        monitor.left = coordinate(m, "left");
        monitor.top = coordinate(m, "top");
        monitor.width = coordinate(m, "width");
        monitor.height = coordinate(m, "height");
        const QVariant primary = m.value(QStringLiteral("primary"));
        monitor.primary = primary.typeId() == QMetaType::Bool && primary.toBool();
        out.append(monitor);
    }
    return out;
}

qint64 indicatorStartMs(const QDateTime& startedAt) {
    // Milliseconds are whole already; the floor matters only for a clock that carries less.
    return startedAt.toMSecsSinceEpoch();
}

QCoro::Task<QList<RemoteMonitor>> ChannelRemoteNative::monitors() {
    QCoro::Task<QVariant> calling = call(QStringLiteral("monitors"));
    const QVariant answer = co_await std::move(calling);
    co_return monitorsFromAnswer(answer);
}

QCoro::Task<> ChannelRemoteNative::setMonitor(RemoteMonitor monitor) {
    QCoro::Task<QVariant> calling = call(QStringLiteral("setMonitor"), monitor.toMap());
    co_await std::move(calling);
}

QCoro::Task<> ChannelRemoteNative::input(QVariantMap message) {
    QCoro::Task<QVariant> calling = call(QStringLiteral("input"), message);
    co_await std::move(calling);
}

QCoro::Task<> ChannelRemoteNative::releaseAll() {
    QCoro::Task<QVariant> calling = call(QStringLiteral("releaseAll"));
    co_await std::move(calling);
}

// An answer of any type other than bool counts as false; toBool alone would also convert numbers
// and texts.
QCoro::Task<bool> ChannelRemoteNative::secureDesktop() {
    QCoro::Task<QVariant> calling = call(QStringLiteral("secureDesktop"));
    const QVariant answer = co_await std::move(calling);
    co_return answer.typeId() == QMetaType::Bool&& answer.toBool();
}

// The buttons are sent in the order given, each as a map with "id" and "label".
QCoro::Task<> ChannelRemoteNative::showIndicator(QList<RemoteBarButton> buttons, QDateTime startedAt,
                                                 QString title) {
    QVariantList list;
    for (const auto& [id, label] : buttons) {
        QVariantMap button;
        button.insert(QStringLiteral("id"), id);
        button.insert(QStringLiteral("label"), label);
        list.append(button);
    }
    QVariantMap arguments;
    arguments.insert(QStringLiteral("title"), title);
    arguments.insert(QStringLiteral("buttons"), list);
    arguments.insert(QStringLiteral("startedAt"), indicatorStartMs(startedAt));
    QCoro::Task<QVariant> calling = call(QStringLiteral("showIndicator"), arguments);
    co_await std::move(calling);
}

QCoro::Task<> ChannelRemoteNative::hideIndicator() {
    QCoro::Task<QVariant> calling = call(QStringLiteral("hideIndicator"));
    co_await std::move(calling);
}

QCoro::Task<> setRemoteImeEnabled(bool enabled) {
    QVariantMap arguments;
    arguments.insert(QStringLiteral("enabled"), enabled);
    // Only the missing handler is swallowed; any other exception from the call reaches whoever
    // awaits this task.
    try {
        QCoro::Task<QVariant> calling = call(QStringLiteral("setIme"), arguments);
        co_await std::move(calling);
    } catch (const MissingPluginException&) {
    }
}

std::optional<QVariantMap> readPeerMessage(const QByteArray& text) {
    // The size is checked before parsing, so an oversized text costs no parsing work.
    if (text.size() > kPeerMessageMaxBytes)
        return std::nullopt;
    BoundedReader reader;
    // Both tests are needed: in "{} x" the root is already set when the parser fails on the
    // trailing text, and a valid text such as "5" parses but is not an object.
    if (!nlohmann::json::sax_parse(text.constBegin(), text.constEnd(), &reader) || !reader.root ||
        reader.root->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return reader.root->toMap();
}

bool isIntegerValue(const QVariant& value) {
    const int type = value.typeId();
    return type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt ||
           type == QMetaType::ULongLong;
}

// Chooses the check by the text under "t"; an unknown kind is refused. Button messages need a
// valid position as well as a known button, for "up" just as for "down".
bool isRemoteInput(const QVariantMap& message) {
    const QVariant t = message.value(QStringLiteral("t"));
    if (t.typeId() != QMetaType::QString)
        return false;
    const QString kind = t.toString();
    if (kind == QLatin1String("move"))
        return pointer(message);
    if (kind == QLatin1String("down") || kind == QLatin1String("up")) {
        const QVariant b = message.value(QStringLiteral("b"));
        if (b.typeId() != QMetaType::QString)
            return false;
        const QString button = b.toString();
        if (button != QLatin1String("left") && button != QLatin1String("right") &&
            button != QLatin1String("middle"))
            return false;
        return pointer(message);
    }
    if (kind == QLatin1String("wheel"))
        return wheelAmount(message, QStringLiteral("dx")) && wheelAmount(message, QStringLiteral("dy"));
    if (kind == QLatin1String("text")) {
        const QVariant s = message.value(QStringLiteral("s"));
        if (s.typeId() != QMetaType::QString)
            return false;
        // Counts UTF-16 units, not characters: an emoji outside the basic plane takes two, so 250
        // of them fill the limit.
        const qsizetype units = s.toString().size();
        return units >= 1 && units <= 500;
    }
    if (kind == QLatin1String("key"))
        return key(message);
    return false;
}

std::optional<QJsonObject> acceptedSignal(const QJsonObject& event,
                                          const std::optional<RemoteSession>& session, const QString& peerId,
                                          const QString& myId) {
    if (!session)
        return std::nullopt;
    const QJsonValue id = event.value(QLatin1String("session_id"));
    if (!id.isString() || id.toString() != session->id)
        return std::nullopt;
    const QJsonValue from = event.value(QLatin1String("from"));
    // An empty peerId is refused explicitly; otherwise it would match an event whose "from" is an
    // empty text.
    if (!from.isString() || peerId.isEmpty() || from.toString() != peerId || from.toString() == myId)
        return std::nullopt;
    const QJsonValue data = event.value(QLatin1String("data"));
    if (!data.isObject())
        return std::nullopt;
    return data.toObject();
}

} // namespace velmora
