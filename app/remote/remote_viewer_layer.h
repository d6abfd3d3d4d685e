#pragma once

// The viewing side over a window: the waiting card while a request is open, the ended card after a
// session, and while connecting or connected the remote screen over the whole window, which turns the
// local mouse, wheel and keys into input for the sharing PC while control is granted.

#include "remote/remote_keys.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

namespace velmora {

class AppState;
class RemoteViewer;

// The video area of the remote screen: draws the newest picture fitted into it and maps input onto it.
class RemoteVideoArea : public QWidget {
    Q_OBJECT
public:
    explicit RemoteVideoArea(RemoteViewer* viewer, QWidget* parent = nullptr);
    ~RemoteVideoArea() override;

    // The received video's size (0 x 0 before the first frame).
    QSize videoSize() const;
    // Sends "up" for every held button and key (through the viewer, so only while control holds).
    void releaseAll();

    // The held input, in the order it went down.
    const QList<QString>& heldButtons() const { return heldButtons_; }
    const QList<ScanCode>& heldScans() const { return heldScans_; }
    const QList<int>& heldVirtualKeys() const { return heldVirtualKeys_; }
    // A test picture in place of a connection's frames (the gallery).
    void setStillPicture(const QImage& picture);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    void followViewer();
    void watchFrames();
    // The event's position as fractions of the picture; none on the bars or before the first frame.
    std::optional<QPointF> fraction(const QPointF& position) const;
    void send(const QJsonObject& message);
    bool handleKey(QKeyEvent* event);

    QPointer<RemoteViewer> viewer_;
    QImage still_;
    QList<QString> heldButtons_;
    QList<ScanCode> heldScans_;
    QList<int> heldVirtualKeys_;
    QPointF lastPosition_{0.5, 0.5};
    double wheelRest_ = 0;
    bool imeOff_ = false;
    const void* watchedFrames_ = nullptr;
};

class RemoteViewerLayer : public QWidget {
    Q_OBJECT
public:
    // Without a viewer the layer shows the child alone.
    RemoteViewerLayer(RemoteViewer* viewer, QWidget* child, QWidget* parent = nullptr);

    QWidget* child() const { return child_; }
    // Shows nothing over the child while nobody is signed in or the session is locked: the remote screen
    // and its control come back with the unlock.
    void followSession(AppState& state);
    // The covering part for the viewer's phase: the waiting or ended card on its barrier, or the remote
    // screen; none in the phases idle and elsewhere.
    QWidget* cover() const { return cover_; }
    RemoteVideoArea* videoArea() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class Cover { none, waiting, ended, screen };
    void refresh();

    QPointer<RemoteViewer> viewer_;
    AppState* session_ = nullptr;
    QWidget* child_;
    QWidget* cover_ = nullptr;
    Cover shown_ = Cover::none;
    std::function<void()> refreshCard_; // the waiting card's countdown and name
};

} // namespace velmora
