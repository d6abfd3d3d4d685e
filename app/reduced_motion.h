#pragma once

// Whether the desktop asks for animations to be switched off (reduced motion). The freedesktop settings
// portal tells it over D-Bus, in one of two settings: the appearance setting "reduced-motion" (1: reduced)
// and GNOME's "enable-animations" (false: reduced), which desktops without the former publish. Either asking
// for it is enough. Both are read without waiting and followed while the program runs; without a portal,
// animations run.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QDBusVariant;

namespace velmora {

class ReducedMotion : public QObject {
    Q_OBJECT
public:
    // The process's, on the session bus; the first call asks the portal.
    static ReducedMotion& instance();
    // One that asks the portal on `bus` and follows its changes.
    explicit ReducedMotion(const QDBusConnection& bus, QObject* parent = nullptr);

    bool reduced() const;
    // Takes a setting as the portal answers or sends it (namespace, key, value); others are left alone.
    void take(const QString& ns, const QString& key, const QVariant& value);
    // Holds the answer whatever the desktop says (tests); none follows the desktop again.
    void force(std::optional<bool> reduced);
    // How many of its questions the portal (or the bus, for want of one) has answered.
    int answered() const { return answered_; }

signals:
    void changed(bool reduced);

private:
    Q_SLOT void onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);
    void read(const QString& ns, const QString& key);
    void follow(const std::function<void()>& change);

    QDBusConnection bus_;
    std::optional<bool> appearance_; // "reduced-motion" asks for reduced motion
    std::optional<bool> gnome_;      // "enable-animations" is off
    std::optional<bool> forced_;
    int answered_ = 0;
};

// The process's answer (ReducedMotion::instance()).
bool animationsReduced();
// Holds the process's answer (tests).
void setAnimationsReduced(bool reduced);

} // namespace velmora
