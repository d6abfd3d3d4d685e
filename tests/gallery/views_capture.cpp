// Screen capture: the capture editor over a sample capture with strokes of both tools in every swatch, the
// capture menu with its check entry on and off, and the menu as it opens over the composer's button.
#include "gallery.h"
#include "gallery_server.h"
#include "screens/capture_editor.h"
#include "screens/chat_screen.h"
#include "screens/chat_screen_capture.h"
#include "screens/chat_screen_composer.h"

#include <QBuffer>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QTimer>

#include <cmath>

namespace {

using velmora::CaptureEditor;
using velmora::CaptureStroke;
using velmora::CaptureTool;
using velmora::gallery::Registration;
using velmora::gallery::ViewContext;

// A 2560 × 1440 desktop: a backdrop, two windows with title bars and lines of text, a task bar.
QByteArray sampleCapture() {
    // Format_RGB32 has no alpha, and a new QImage starts with undefined pixels, so the backdrop
    // fill has to cover the whole rectangle before anything else is drawn.
    QImage image(2560, 1440, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient backdrop(0, 0, 2560, 1440);
    backdrop.setColorAt(0, QColor(0x2B, 0x4A, 0x6F));
    backdrop.setColorAt(1, QColor(0x6A, 0x8C, 0xAF));
    p.fillRect(image.rect(), backdrop);
    const auto window = [&](QRect r, QColor bar) {
        p.fillRect(r, QColor(0xFA, 0xFA, 0xFA));
        p.fillRect(QRect(r.topLeft(), QSize(r.width(), 56)), bar);
        p.setPen(Qt::NoPen);
        for (int line = 0; line * 44 + 110 < r.height() - 40; ++line) {
            const int width = (r.width() - 120) * (60 + (line * 37) % 40) / 100;
            p.fillRect(QRect(r.left() + 60, r.top() + 100 + line * 44, width, 18), QColor(0xC8, 0xCE, 0xD6));
        }
    };
    window(QRect(180, 160, 1300, 900), QColor(0x1B, 0x4F, 0xA3));
    // Painted second, so it covers the lower right part of the first window where they overlap,
    // from x 1260 and y 420.
    window(QRect(1260, 420, 1100, 780), QColor(0x43, 0x43, 0x4B));
    p.fillRect(QRect(0, 1380, 2560, 60), QColor(0x20, 0x22, 0x28));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

const Registration editor{"capture/editor", {1052, 672}, [](ViewContext&) -> QWidget* {
                              auto* dialog = new CaptureEditor(
                                  sampleCapture(), QStringLiteral("screenshot-20260305-090703.png"));
                              // A dialog is a top-level window by default. Qt::Widget makes it an
                              // ordinary widget that can be embedded in the gallery's page.
                              dialog->setWindowFlags(Qt::Widget);
                              // A wavy pen line and a highlighter bar in each swatch, drawn as the mouse
                              // would, once the surface has its size.
                              auto draw = [dialog] {
                                  int row = 0;
                                  for (const QRgb rgb : velmora::kCaptureSwatches) {
                                      dialog->setColor(QColor::fromRgba(rgb));
                                      // Rows are 62 pixels apart, so row 2 is centred on y 164.
                                      // The pen wave swings 12 pixels to each side, which leaves a
                                      // clear gap between neighbouring rows.
                                      const double y = 40 + row * 62;
                                      dialog->setTool(CaptureTool::pen);
                                      // sin(2.0) is sin(60 / 30.0), the height the loop below
                                      // computes for its first x, so the stroke begins on the
                                      // curve instead of with a jump.
                                      dialog->startStroke({60, y + 12 * std::sin(2.0)});
                                      for (int x = 60; x <= 360; x += 10)
                                          dialog->extendStroke({double(x), y + 12 * std::sin(x / 30.0)});
                                      dialog->setTool(CaptureTool::highlighter);
                                      dialog->startStroke({420, y + 4});
                                      dialog->extendStroke({720, y + 4});
                                      ++row;
                                  }
                                  // The loop leaves the last swatch chosen. This sets a fixed
                                  // final state, the highlighter with the second swatch, and needs
                                  // at least two swatches in the array.
                                  dialog->setTool(CaptureTool::highlighter);
                                  dialog->setColor(QColor::fromRgba(velmora::kCaptureSwatches[1]));
                              };
                              // The dialog is the timer's context object, so the call is dropped
                              // if the dialog is destroyed within the 100 ms, and the captured
                              // pointer is never used after that.
                              QTimer::singleShot(100, dialog, draw);
                              return dialog;
                          }};

QWidget* menuView(bool hides) {
    QMenu* menu = velmora::buildCaptureMenu(nullptr, hides);
    menu->setWindowFlags(Qt::Widget);
    // The fixed size keeps a layout from stretching the menu beyond the size it asks for.
    menu->setFixedSize(menu->sizeHint());
    return menu;
}

const Registration menu{
    "capture/menu", {520, 260}, [](ViewContext& ctx) -> QWidget* {
        const bool ko = ctx.language() == u"ko";
        return velmora::gallery::sheet(
            {{ko ? QStringLiteral("창 숨기기 켬") : QStringLiteral("Hiding on"), menuView(true)},
             {ko ? QStringLiteral("창 숨기기 끔") : QStringLiteral("Hiding off"), menuView(false)}},
            2);
    }};

// The conversation with the menu held where it pops up: its lower left corner at the capture button's top
// left.
const Registration composerMenu{"capture/composer-menu", {760, 560}, [](ViewContext& ctx) -> QWidget* {
                                    auto* server = velmora::gallery::startSignedIn(
                                        ctx, velmora::gallery::sampleFor(ctx, true));
                                    ctx.settleMs = 1000;
                                    auto* screen = new velmora::ChatScreen(
                                        ctx.state(), QStringLiteral("r1"), [] {}, ctx.host());
                                    // The screen becomes the server's owner, so the server lives
                                    // as long as the screen that talks to it and is deleted with
                                    // it.
                                    server->setParent(screen);
                                    // The delay gives the screen time to be laid out. The button's
                                    // position is read just once, so a later layout change would
                                    // leave the menu in the wrong place.
                                    QTimer::singleShot(600, screen, [screen] {
                                        QWidget* button = screen->captureButton();
                                        QMenu* menu = velmora::buildCaptureMenu(screen, true);
                                        menu->setWindowFlags(Qt::Widget);
                                        menu->setFixedSize(menu->sizeHint());
                                        const QPoint top = button->mapTo(screen, QPoint(0, 0));
                                        // Coordinates are relative to the screen. With the button
                                        // at (20, 500) and a menu 100 high, the menu goes to (20,
                                        // 400) and its lower edge meets the button's top.
                                        menu->move(top - QPoint(0, menu->height()));
                                        // A child added to a parent that is already visible stays
                                        // hidden until it is shown, and raising it puts it above
                                        // its siblings.
                                        menu->show();
                                        menu->raise();
                                    });
                                    return screen;
                                }};

} // namespace
