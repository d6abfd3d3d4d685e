/*
 * Passes web addresses to openAddress and encodes the clipboard's picture as PNG in memory,
 * returning no value when there is no picture or encoding fails.
 */
#include "desktop_hooks.h"

#include "file_transfer_io.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QUrl>

namespace velmora {

bool DesktopHooks::launchUrl(const QUrl& address) {
    return openAddress(address);
}

std::optional<QByteArray> DesktopHooks::clipboardImage() {
    // The clipboard belongs to QGuiApplication, so a process with only a core application has none
    // to ask.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return std::nullopt;
    const QImage image = QGuiApplication::clipboard()->image();
    if (image.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return std::nullopt;
    return png;
}

} // namespace velmora
