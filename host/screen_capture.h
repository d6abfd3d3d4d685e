#pragma once

// Pictures of the screen as the X server shows it, shared by the screen channel and the region selection.

#include <QByteArray>
#include <QImage>

namespace velmora::host {

// The whole virtual screen (every monitor) in physical pixels, as the X server shows it now; a null image
// when it cannot be read.
QImage captureVirtualScreen();

// PNG bytes of the image; empty when it cannot be encoded.
QByteArray encodePng(const QImage& image);

// The virtual screen as PNG; empty on failure.
QByteArray captureScreenPng();

} // namespace velmora::host
