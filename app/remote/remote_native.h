#pragma once

// The sharing side's link to the desktop program's remote facilities (monitors, input, the indicator bar,
// the secure desktop and the input method), and the checks of what the peer sends before any of it is
// injected.

#include "models.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <utility>

namespace velmora {

class MethodResult;

// One monitor in desktop pixels, as the desktop program reports it.
struct RemoteMonitor {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool primary = false;

    // "left", "top", "width" and "height"; the primary mark is not sent.
    QVariantMap toMap() const;
    bool operator==(const RemoteMonitor&) const = default;
};

// A bar button: id and label.
using RemoteBarButton = std::pair<QString, QString>;

class RemoteNative {
public:
    virtual ~RemoteNative() = default;
    virtual QCoro::Task<QList<RemoteMonitor>> monitors() = 0;
    virtual QCoro::Task<> setMonitor(RemoteMonitor monitor) = 0;
    // A message that passed isRemoteInput, unchanged.
    virtual QCoro::Task<> input(QVariantMap message) = 0;
    virtual QCoro::Task<> releaseAll() = 0;
    virtual QCoro::Task<bool> secureDesktop() = 0;
    virtual QCoro::Task<> showIndicator(QList<RemoteBarButton> buttons, QDateTime startedAt,
                                        QString title) = 0;
    virtual QCoro::Task<> hideIndicator() = 0;

    // A bar button or the hot key ("end"), as the desktop program reports it.
    std::function<void(const QString& id)> onAction;
};

// RemoteNative over the "velmora/remote" channel.
class ChannelRemoteNative final : public RemoteNative {
public:
    // Listens on the channel for the desktop program's button presses when the channel is open.
    ChannelRemoteNative();
    ~ChannelRemoteNative() override;

    QCoro::Task<QList<RemoteMonitor>> monitors() override;
    QCoro::Task<> setMonitor(RemoteMonitor monitor) override;
    QCoro::Task<> input(QVariantMap message) override;
    QCoro::Task<> releaseAll() override;
    QCoro::Task<bool> secureDesktop() override;
    QCoro::Task<> showIndicator(QList<RemoteBarButton> buttons, QDateTime startedAt, QString title) override;
    QCoro::Task<> hideIndicator() override;

    // A call from the desktop program: "action" with a text "id" reaches onAction; the answer is empty.
    void handleCall(const QString& method, const QVariant& arguments, const MethodResult& result);

    static inline const QString kChannel = QStringLiteral("velmora/remote");
};

// The monitor list of a "monitors" answer: coordinates truncated to integers, primary only for exactly true.
// Throws FormatException when a coordinate is not a number.
QList<RemoteMonitor> monitorsFromAnswer(const QVariant& answer);

// "showIndicator"'s start time: whole milliseconds since the epoch, rounded down.
qint64 indicatorStartMs(const QDateTime& startedAt);

// Switches the input method of the program's window; a channel without a handler is ignored.
QCoro::Task<> setRemoteImeEnabled(bool enabled);

// What a data-channel text may be: every message either side sends is one flat object of a few hundred
// bytes (a typed text of 500 units, each escaped, stays under 4 KB).
inline constexpr qsizetype kPeerMessageMaxBytes = 16 * 1024;
inline constexpr int kPeerMessageMaxDepth = 16; // the message's own object counts as 1

// A data-channel text decoded as a JSON object whose numbers keep their literal: an integer literal becomes
// a 64-bit integer, one with a fraction or exponent a double (1.0 stays a double). Nothing when the text is
// not valid JSON, not an object, longer than kPeerMessageMaxBytes or nested deeper than kPeerMessageMaxDepth.
std::optional<QVariantMap> readPeerMessage(const QByteArray& text);

// Whether an integer literal stands under the key (see readPeerMessage).
bool isIntegerValue(const QVariant& value);

// True for the six input messages within their bounds; checked before any input reaches the desktop program.
bool isRemoteInput(const QVariantMap& message);

// A relayed signal event ({"session_id", "from", "data"}) checked against the side's current session: the
// same session, posted by the other participant (`peerId`, never the receiving user `myId`), with an object
// as data. Answers the data.
std::optional<QJsonObject> acceptedSignal(const QJsonObject& event,
                                          const std::optional<RemoteSession>& session, const QString& peerId,
                                          const QString& myId);

} // namespace velmora
