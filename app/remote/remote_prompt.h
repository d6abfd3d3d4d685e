#pragma once

// The incoming remote-support request over a window: a darkened barrier over everything with a card that
// names the requester, counts down to the request's expiry and offers Decline and Allow.

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace velmora {

class AppState;
class RemoteHost;
class RequestCard;

// Whole seconds from now until the expiry, truncated, kept within 0 to 999.
int remoteCountdownSeconds(const QDateTime& expiresAt, qint64 nowMs);

class RemoteRequestLayer : public QWidget {
public:
    // Without a host (every process but the main one) the layer shows the child alone.
    RemoteRequestLayer(RemoteHost* host, QWidget* child, QWidget* parent = nullptr);

    // From then on no request shows while nobody is signed in or the session is locked, as nothing of the
    // session shows over the lock screen; a request still waiting shows again once the session opens.
    void followSession(AppState& state);

    QWidget* child() const { return child_; }
    // The barrier with the card while a request is shown; none otherwise.
    QWidget* barrier() const;
    RequestCard* card() const { return card_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    QPointer<RemoteHost> host_;
    QPointer<AppState> session_;
    QWidget* child_;
    QWidget* barrier_ = nullptr;
    RequestCard* card_ = nullptr;
};

} // namespace velmora
