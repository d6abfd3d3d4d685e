#pragma once

#include "indicator_windows.h"
#include "monitors.h"
#include "remote_input.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

namespace velmora {
class MethodResult;
}

namespace velmora::host {

// Readers of a call's argument map.
std::optional<QVariant> findArgument(const QVariantMap& arguments, const QString& key);
// A 32- or 64-bit integer; 0 when the key is missing or holds another type.
qint64 intArgument(const QVariantMap& arguments, const QString& key);
// A string; empty when the key is missing or holds another type.
QString stringArgument(const QVariantMap& arguments, const QString& key);

// "setIme": on unless the arguments are a map whose "enabled" is the boolean false.
bool imeEnabledArgument(const QVariant& arguments);
// "setMonitor": left, top, left + width, top + height, each as a signed 32-bit number.
MonitorRect monitorArgument(const QVariantMap& arguments);
// "showIndicator": the buttons in order, leaving out entries that are not maps or whose id is not a string.
QList<IndicatorButton> indicatorButtonsArgument(const QVariantMap& arguments);

// What the remote channel drives. The program's implementation sits on the native remote control and the
// system queries; it is not supported where the display is not X11.
class RemoteCallTarget {
public:
    virtual ~RemoteCallTarget() = default;
    virtual bool supported() const = 0;
    virtual QList<MonitorEntry> monitors() = 0;
    virtual void setIme(bool enabled) = 0;
    virtual bool secureDesktop() = 0;
    virtual void releaseAll() = 0;
    virtual void hideIndicator() = 0;
    virtual void setMonitor(const MonitorRect& rect) = 0;
    virtual bool inject(const QVariantMap& message) = 0;
    virtual void showIndicator(const QString& title, const QList<IndicatorButton>& buttons,
                               qint64 startedAtMs) = 0;
};

// Answers one call of "velmora/remote" before it returns.
void handleRemoteCall(RemoteCallTarget& target, const QString& method, const QVariant& arguments,
                      const MethodResult& result);

// The answer where the display gives no global input, placement or screen access (Wayland).
void replyUnsupported(const MethodResult& result);

} // namespace velmora::host
