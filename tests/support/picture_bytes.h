#pragma once

// Small encoded pictures for the tests of views and windows that show them.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

namespace velmora::test {

// A picture encoded as PNG.
inline QByteArray pngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A PNG picture of one colour.
inline QByteArray pngBytes(int width, int height, const QColor& colour) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return pngBytes(image);
}

} // namespace velmora::test
