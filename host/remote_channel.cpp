/*
 * Translates the calls of the remote channel into calls on a RemoteCallTarget and sends back the
 * replies. The argument readers turn loosely typed maps into plain values, and a missing or
 * mistyped entry gives a default or is skipped instead of failing the call. handleRemoteCall()
 * picks the method by name, checks what that method needs, and answers exactly once on every path.
 * No state is kept here between calls.
 */
#include "remote_channel.h"

#include "method_channel.h"

namespace velmora::host {

namespace {

// Strict on purpose of type, not value: a double such as 640.0 or a string "640" is not accepted,
// and intArgument() then yields 0.
bool isInteger(const QVariant& v) {
    return v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong;
}

QVariantList monitorList(const QList<MonitorEntry>& monitors) {
    QVariantList list;
    for (const MonitorEntry& m : monitors) {
        // The same left, top, width and height keys that monitorArgument() reads, as 64-bit
        // integers, which isInteger() accepts; an entry sent back unchanged therefore selects that
        // monitor.
        list.append(QVariantMap{{QStringLiteral("left"), qint64(m.rect.left)},
                                {QStringLiteral("top"), qint64(m.rect.top)},
                                {QStringLiteral("width"), qint64(m.rect.width())},
                                {QStringLiteral("height"), qint64(m.rect.height())},
                                {QStringLiteral("primary"), m.primary}});
    }
    return list;
}

} // namespace

// Keeps a missing key apart from one that is present with a null value; the callers check the type
// before using it.
std::optional<QVariant> findArgument(const QVariantMap& arguments, const QString& key) {
    const auto it = arguments.constFind(key);
    if (it == arguments.cend())
        return std::nullopt;
    return *it;
}

qint64 intArgument(const QVariantMap& arguments, const QString& key) {
    const auto v = findArgument(arguments, key);
    return v && isInteger(*v) ? v->toLongLong() : 0;
}

QString stringArgument(const QVariantMap& arguments, const QString& key) {
    const auto v = findArgument(arguments, key);
    return v && v->typeId() == QMetaType::QString ? v->toString() : QString();
}

bool imeEnabledArgument(const QVariant& arguments) {
    if (arguments.typeId() != QMetaType::QVariantMap)
        return true;
    const auto v = findArgument(arguments.toMap(), QStringLiteral("enabled"));
    // Needs a real boolean: "enabled" given as the integer 0 still means on.
    return v && v->typeId() == QMetaType::Bool ? v->toBool() : true;
}

MonitorRect monitorArgument(const QVariantMap& arguments) {
    const qint64 left = intArgument(arguments, QStringLiteral("left"));
    const qint64 top = intArgument(arguments, QStringLiteral("top"));
    const qint64 width = intArgument(arguments, QStringLiteral("width"));
    const qint64 height = intArgument(arguments, QStringLiteral("height"));
    // The sums are made in 64 bits and narrowed afterwards: left 1920 with width 2560 gives right
    // 4480. Missing keys count as 0, so an empty map yields an empty rectangle at the origin.
    return MonitorRect{qint32(left), qint32(top), qint32(left + width), qint32(top + height)};
}

QList<IndicatorButton> indicatorButtonsArgument(const QVariantMap& arguments) {
    QList<IndicatorButton> buttons;
    const auto list = findArgument(arguments, QStringLiteral("buttons"));
    if (!list || list->typeId() != QMetaType::QVariantList)
        return buttons;
    for (const QVariant& entry : list->toList()) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap map = entry.toMap();
        const auto id = findArgument(map, QStringLiteral("id"));
        if (!id || id->typeId() != QMetaType::QString)
            continue;
        // The id is required because it names the pressed button; a missing label just leaves the
        // text empty, and the button stays.
        buttons.append({id->toString(), stringArgument(map, QStringLiteral("label"))});
    }
    return buttons;
}

void replyUnsupported(const MethodResult& result) {
    result.error(QStringLiteral("unsupported"), QStringLiteral("Not supported on this display server."));
}

// The order of the checks decides the reply. Methods handled before the map check work with any
// arguments, null included, so input can be released and the indicator hidden without a map. After
// it, an unknown method with non-map arguments gets "bad_args" rather than "not implemented".
void handleRemoteCall(RemoteCallTarget& target, const QString& method, const QVariant& arguments,
                      const MethodResult& result) {
    const bool isMap = arguments.typeId() == QMetaType::QVariantMap;
    const QVariantMap map = isMap ? arguments.toMap() : QVariantMap();

    if (method == QLatin1String("monitors")) {
        if (!target.supported())
            return replyUnsupported(result);
        return result.success(monitorList(target.monitors()));
    }
    if (method == QLatin1String("setIme")) {
        target.setIme(imeEnabledArgument(arguments));
        return result.success();
    }
    if (method == QLatin1String("secureDesktop"))
        return result.success(target.secureDesktop());
    if (method == QLatin1String("releaseAll")) {
        target.releaseAll();
        return result.success();
    }
    if (method == QLatin1String("hideIndicator")) {
        target.hideIndicator();
        return result.success();
    }
    if (!isMap)
        return result.error(QStringLiteral("bad_args"), QStringLiteral("arguments must be a map"));
    // A new method that needs the display has to be named here too, or it would reach the target
    // even where supported() is false.
    const bool platformMethod = method == QLatin1String("setMonitor") || method == QLatin1String("input") ||
                                method == QLatin1String("showIndicator");
    if (platformMethod && !target.supported())
        return replyUnsupported(result);
    if (method == QLatin1String("setMonitor")) {
        target.setMonitor(monitorArgument(map));
        return result.success();
    }
    if (method == QLatin1String("input"))
        return result.success(target.inject(map));
    if (method == QLatin1String("showIndicator")) {
        const QList<IndicatorButton> buttons = indicatorButtonsArgument(map);
        target.showIndicator(stringArgument(map, QStringLiteral("title")), buttons,
                             intArgument(map, QStringLiteral("startedAt")));
        return result.success();
    }
    result.notImplemented();
}

} // namespace velmora::host
