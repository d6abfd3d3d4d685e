/*
 * Reads the X root window into a QImage and encodes it as PNG. The capture asks the server for the
 * size and the raw pixels, then uses the connection's setup data to work out how those pixels are
 * laid out. Rows already in QImage's layout are copied whole, others are converted pixel by pixel.
 * Failures travel as a null image and then as empty bytes.
 */
#include "screen_capture.h"

#include "x11_connection.h"

#include <QBuffer>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace velmora::host {

namespace {

// Visuals are listed under their depths, so both levels are searched for the root's id. The result
// carries the colour masks and points into the connection's setup data, so it is not freed.
const xcb_visualtype_t* rootVisual(const xcb_screen_t* screen) {
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths)) {
        for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == screen->root_visual)
                return v.data;
        }
    }
    return nullptr;
}

// Returns 0 for a depth the server does not list and then leaves *scanlinePad untouched.
int bitsPerPixel(const xcb_setup_t* setup, quint8 depth, int* scanlinePad) {
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == depth) {
            *scanlinePad = f.data->scanline_pad;
            return f.data->bits_per_pixel;
        }
    }
    return 0;
}

// One colour channel of a pixel value, scaled to 8 bits.
int channel(quint32 pixel, quint32 mask) {
    // An empty mask would make the shift 32 and the divisor 0.
    if (!mask)
        return 0;
    // For the mask 0x07e0 the shift is 5 and max is 63, so a field value of 32 becomes 32 * 255 /
    // 63 = 129.
    const int shift = std::countr_zero(mask);
    const quint32 max = mask >> shift;
    return int(((pixel & mask) >> shift) * 255 / max);
}

} // namespace

QImage captureVirtualScreen() {
    const auto x = qtX11();
    if (!x)
        return {};
    xcb_connection_t* c = x->connection;
    const xcb_setup_t* setup = xcb_get_setup(c);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    // Asked anew for each capture, because the size in the setup data dates from when the
    // connection was opened. xcb replies are malloc'ed, hence std::free.
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, x->root), nullptr), &std::free);
    const xcb_visualtype_t* visual = rootVisual(screen);
    if (!geometry || !visual || geometry->width == 0 || geometry->height == 0)
        return {};
    const int width = geometry->width;
    const int height = geometry->height;
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
        xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x->root, 0, 0, quint16(width), quint16(height), ~0u),
            nullptr),
        &std::free);
    if (!image)
        return {};
    int pad = 32;
    const int bpp = bitsPerPixel(setup, image->depth, &pad);
    if (bpp != 32 && bpp != 16 && bpp != 24)
        return {};
    // Bytes per row, rounded up to the pad: 1366 pixels of 24 bits are 32784 bits, padded to
    // 32800, so 4100 bytes.
    const int stride = ((width * bpp + pad - 1) / pad) * pad / 8;
    const quint8* data = xcb_get_image_data(image.get());
    // The loop below trusts stride and height, so a shorter reply has to be turned away first.
    if (xcb_get_image_data_length(image.get()) < stride * height)
        return {};
    const bool lsb = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;

    QImage out(width, height, QImage::Format_RGB32);
    const bool direct = bpp == 32 && lsb && visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 &&
                        visual->blue_mask == 0xff && QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    for (int y = 0; y < height; ++y) {
        const quint8* row = data + qsizetype(y) * stride;
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        if (direct) {
            std::memcpy(dst, row, size_t(width) * 4);
            // The top byte of a 32-bit X pixel need not be set, while Format_RGB32 expects 0xff
            // there.
            for (int i = 0; i < width; ++i)
                dst[i] |= 0xff000000u;
            continue;
        }
        const int bytes = bpp / 8;
        for (int i = 0; i < width; ++i) {
            const quint8* p = row + i * bytes;
            quint32 pixel = 0;
            // Builds the value from its lowest byte up; with the most significant byte first, a
            // 16-bit pixel takes p[1] as the low byte and p[0] as the high one.
            for (int b = 0; b < bytes; ++b)
                pixel |= quint32(p[lsb ? b : bytes - 1 - b]) << (8 * b);
            dst[i] = qRgb(channel(pixel, visual->red_mask), channel(pixel, visual->green_mask),
                          channel(pixel, visual->blue_mask));
        }
    }
    return out;
}

QByteArray encodePng(const QImage& image) {
    if (image.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return bytes;
}

// A failed capture needs no check here, since encodePng turns a null image into empty bytes.
QByteArray captureScreenPng() {
    return encodePng(captureVirtualScreen());
}

} // namespace velmora::host
