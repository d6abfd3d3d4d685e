#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVariant>

namespace velmora {
class MethodResult;
}

namespace velmora::host {

// The whole virtual screen (every monitor) in physical pixels, as the X server shows it now; a null image
// when it cannot be read.
QImage captureVirtualScreen();

// PNG bytes of the image; empty when it cannot be encoded.
QByteArray encodePng(const QImage& image);

// The virtual screen as PNG; empty on failure.
QByteArray captureScreenPng();

// The error every capture failure answers.
void replyCaptureFailed(const MethodResult& result);

// Answers one call of "velmora/screen": "capture" at once, "captureRegion" when the selection ends.
void handleScreenCall(const QString& method, const QVariant& arguments, const MethodResult& result);

} // namespace velmora::host
