/*
 * Keeps two desktop settings and an optional forced answer, and works out from them whether motion
 * is reduced. The constructor subscribes to the portal's changes and then asks for both values;
 * answers and later signals alike end in take(), which unwraps the value and stores it. Writes to
 * the three go through follow(), so changed() is emitted only when the combined answer flips.
 */
#include "reduced_motion.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

namespace velmora {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kReducedMotion = QStringLiteral("reduced-motion");
const QString kGnomeInterface = QStringLiteral("org.gnome.desktop.interface");
const QString kEnableAnimations = QStringLiteral("enable-animations");

// Older portals answer Read with the value in a variant of its own.
QVariant unwrap(QVariant value) {
    // A plain value passes untouched; the limit of four layers bounds the loop whatever is sent.
    for (int depth = 0; depth < 4 && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

ReducedMotion& ReducedMotion::instance() {
    // Never deleted, so it stays usable while other static objects are being destroyed.
    static auto* motion = new ReducedMotion(QDBusConnection::sessionBus());
    return *motion;
}

ReducedMotion::ReducedMotion(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , bus_(bus) {
    if (!bus_.isConnected())
        return;
    // Subscribed before the reads, so a change made while they are under way is not missed.
    bus_.connect(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("SettingChanged"), this,
                 SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    read(kAppearance, kReducedMotion);
    read(kGnomeInterface, kEnableAnimations);
}

void ReducedMotion::read(const QString& ns, const QString& key) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("Read"));
    call << ns << key;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, ns, key](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // Counted before the reply is looked at: an error or a timeout after 2000 ms counts too.
        ++answered_;
        const QDBusMessage reply = w->reply();
        // A setting the desktop does not have is an error answer: it asks for nothing.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            take(ns, key, reply.arguments().constFirst());
    });
}

bool ReducedMotion::reduced() const {
    if (forced_)
        return *forced_;
    // A setting not yet answered counts as false.
    return appearance_.value_or(false) || gnome_.value_or(false);
}

void ReducedMotion::take(const QString& ns, const QString& key, const QVariant& value) {
    const QVariant plain = unwrap(value);
    if (ns == kAppearance && key == kReducedMotion) {
        bool ok = false;
        const uint code = plain.toUInt(&ok);
        // Code 1 gives true; 0, 2 or a value that is no number gives false.
        follow([&] { appearance_ = ok && code == 1; });
    } else if (ns == kGnomeInterface && key == kEnableAnimations) {
        // Only a true boolean counts: a value of another type asks for nothing.
        follow([&] { gnome_ = plain.userType() == QMetaType::Bool && !plain.toBool(); });
    }
}

void ReducedMotion::force(std::optional<bool> reduced) {
    follow([&] { forced_ = reduced; });
}

// Compares the answer before and after the change: with gnome_ already true, appearance_ turning
// true emits nothing.
void ReducedMotion::follow(const std::function<void()>& change) {
    const bool before = this->reduced();
    change();
    if (this->reduced() != before)
        emit changed(this->reduced());
}

void ReducedMotion::onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value) {
    take(ns, key, value.variant());
}

bool animationsReduced() {
    return ReducedMotion::instance().reduced();
}

void setAnimationsReduced(bool reduced) {
    ReducedMotion::instance().force(reduced);
}

} // namespace velmora
