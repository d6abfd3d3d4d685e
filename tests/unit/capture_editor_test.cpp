// The capture editor: strokes drawn on its surface land in picture pixels at full resolution, the rendered
// PNG measured by its pixels, the PNG header reader, undo and clear, and Send and a failed render.

#include "api_fixture.h"
#include "app_theme.h"
#include "desktop_style.h"
#include "file_transfer_io.h"
#include "json_kit.h"
#include "screen_fixture.h"
#include "screens/capture_editor.h"
#include "screens/confirm_dialog.h"
#include "screens/snack_bar_host.h"
#include "window_drag.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>

using namespace velmora;

namespace {

// Turns mouse drags on the capture editor into strokes in picture pixels, renders them onto flat
// PNGs and measures the result pixel by pixel. The helpers build, decode and measure pictures. The
// fixture tests first call openEditor, since drag and the button lookups go through the editor it
// creates, and then work it as a user would, by drags, keys and buttons found by object name. The
// CaptureRender tests need no window: they call renderCapture, decodeCapture, pngSize and
// StrokesPainter directly with strokes made by hand. Expected coordinates in the editor tests are
// twice the surface coordinates, as a 2560-pixel picture lies on a surface 1280 wide.
QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The format carries no alpha, so a translucent stroke drawn on the picture blends with the fill
// colour alone and its shade can be worked out beforehand.
QByteArray solidPng(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return pngOf(image);
}

// The conversion gives one pixel format to read whatever the PNG was stored as. Bytes that do not
// decode give a null image, whose size then fails the size checks.
QImage decoded(const QByteArray& png) {
    return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
}

// How many pixels of column x are brighter than `threshold` (0..255, grey value).
int litRun(const QImage& image, int x, int threshold) {
    // Lit pixels count whether or not they touch, so an image with several strokes has to be
    // cropped to one of them first. A value equal to the threshold counts as dark.
    int lit = 0;
    for (int y = 0; y < image.height(); ++y)
        lit += qGray(image.pixel(x, y)) > threshold;
    return lit;
}

// The list must not be empty: its first point goes to the constructor, and then the whole list
// replaces whatever points the constructor set.
CaptureStroke strokeThrough(CaptureTool tool, QColor colour, double width, const QList<QPointF>& points) {
    CaptureStroke stroke(tool, colour, points.first(), width);
    stroke.points = points;
    return stroke;
}

// Relative luminance, from 0 for black to 1 for white. The channels are made linear before they
// are weighted, because sRGB values do not grow in step with light. The alpha of the colour is
// ignored.
double swatchLuminance(const QColor& c) {
    auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// The contrast ratio, the same in either order of the arguments: 1 for equal colours, and (1 +
// 0.05) / (0 + 0.05) = 21 for black against white.
double swatchContrast(const QColor& a, const QColor& b) {
    const double la = swatchLuminance(a), lb = swatchLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The fixture owns the editor, which as a member of the derived class is destroyed before the
// members of the base fixture.
class CaptureEditorTest : public test::ScreenFixture {
protected:
    // The editor over a 2560 × 1440 black capture, sized so that its surface is 1280 pixels wide.
    CaptureEditor* openEditor(const QByteArray& bytes) {
        // A second call in one test builds the new editor before the old one is deleted. Pointers
        // to the old editor or its children are invalid from then on, so the tests look their
        // buttons up again. The file name is the one the save test expects to be suggested.
        editor.reset(new CaptureEditor(bytes, QStringLiteral("screenshot-20260305-090703.png")));
        // The extra 32 are what lies beside the surface. With 1280 left for the surface, a picture
        // 2560 wide has a scale of 2, and a surface point (10, 10) becomes (20, 20) in the
        // picture.
        editor->resize(1280 + 32, 1100);
        editor->show();
        settle(30);
        return editor.get();
    }
    // A drag on the surface through the points, in surface coordinates, as the mouse makes it.
    void drag(const QList<QPointF>& points) {
        // The first point is the press, the others are moves, and the release repeats the last
        // point. A list of one point is therefore a click without movement. The release must not
        // add a point of its own: three points passed here are expected as exactly three in the
        // stroke.
        QWidget* surface = editor->surface();
        auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
            // A mouse event's last button argument is the state after the event, which is why the
            // release passes no button. The event is delivered inside sendEvent, so the strokes
            // can be read as soon as drag returns.
            QMouseEvent event(type, at, surface->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(surface, &event);
        };
        send(QEvent::MouseButtonPress, points.first(), Qt::LeftButton);
        for (qsizetype i = 1; i < points.size(); ++i)
            send(QEvent::MouseMove, points[i], Qt::LeftButton);
        send(QEvent::MouseButtonRelease, points.last(), Qt::NoButton);
    }
    // The lookup goes by type as well as by name, and gives null for a button that is not a
    // QPushButton. Undo, the tools and the swatches are fetched through anyButton, which accepts
    // any QAbstractButton.
    QPushButton* pushButton(const char* name) const { return editor->findChild<QPushButton*>(name); }
    QAbstractButton* anyButton(const char* name) const { return editor->findChild<QAbstractButton*>(name); }

    std::unique_ptr<CaptureEditor> editor;
};

} // namespace

TEST_F(CaptureEditorTest, StrokesAreKeptInPicturePixelsAndRenderAtFullResolution) {
    const QByteArray black = solidPng({2560, 1440}, Qt::black);
    openEditor(black);
    // The expected coordinates below rest on this width, so a different layout stops the test here
    // instead of failing number after number.
    ASSERT_EQ(editor->surface()->width(), 1280);
    EXPECT_DOUBLE_EQ(editor->inputScale(), 2.0);
    EXPECT_EQ(editor->pictureSize(), QSizeF(2560, 1440));

    // The pen in white across the upper half, the highlighter in white across the lower half.
    anyButton("swatchFFFFFF")->click();
    // Doubled, these are (200, 300), (600, 300) and (1000, 300), the points expected of the
    // stroke.
    drag({{100, 150}, {300, 150}, {500, 150}});
    anyButton("captureToolHighlighter")->click();
    drag({{100, 500}, {500, 500}});
    ASSERT_EQ(editor->strokes().size(), 2);
    const CaptureStroke& pen = editor->strokes()[0];
    EXPECT_EQ(pen.tool, CaptureTool::pen);
    // Widths are in picture pixels like the points: 8 in the picture covers 4 on the surface at
    // this scale.
    EXPECT_EQ(pen.width, 8);
    EXPECT_EQ(pen.points, (QList<QPointF>{{200, 300}, {600, 300}, {1000, 300}}));
    EXPECT_EQ(editor->strokes()[1].tool, CaptureTool::highlighter);
    EXPECT_EQ(editor->strokes()[1].width, 36);

    const QImage out = decoded(renderCapture(black, editor->strokes()));
    ASSERT_EQ(out.size(), QSize(2560, 1440));
    // Measured across the middle of each line, in the rendered picture's pixels: the pen is 8 ± 1 wide
    // (half-lit edges counted at half), the highlighter 36 ± 1.
    const QImage upper = out.copy(0, 0, 2560, 720);
    // The pen's line lies at y 300 and the highlighter's at 1000, so each half holds one of them
    // and column 600 crosses just that one. Each threshold is half of the full shade of its line:
    // 127 for white, 0x66 / 2 = 51 for the highlighter.
    const QImage lower = out.copy(0, 720, 2560, 720);
    EXPECT_NEAR(litRun(upper, 600, 127), 8, 1);
    EXPECT_NEAR(litRun(lower, 600, 0x66 / 2), 36, 1);
    // A white highlighter over black: white at 40 %.
    const QRgb middle = out.pixel(600, 1000);
    // 0.4 × 255 = 102, which is 0x66. The point (600, 1000) lies on the line's centre, away from
    // its soft edges.
    EXPECT_NEAR(qRed(middle), 0x66, 3);
    EXPECT_NEAR(qGreen(middle), 0x66, 3);
    EXPECT_NEAR(qBlue(middle), 0x66, 3);
    // Nothing is drawn beyond the ends the strokes reached.
    EXPECT_EQ(qGray(out.pixel(1100, 300)), 0);
}

TEST(CaptureRender, OneHighlighterStrokeKeepsOneShadeWhereItCrossesItselfAndTwoStrokesDarken) {
    const QByteArray black = solidPng({400, 400}, Qt::black);
    // The first and the last leg are the two diagonals of a square and meet at (200, 200). The leg
    // between them runs along x 300, far from both measured points.
    const QList<QPointF> cross{{100, 100}, {300, 300}, {300, 100}, {100, 300}};
    const QImage one =
        decoded(renderCapture(black, {strokeThrough(CaptureTool::highlighter, Qt::white, 20, cross)}));
    // (150, 150) is covered by one leg and (200, 200) by two. Blending leg by leg would make the
    // crossing brighter, so the stroke has to be laid on as one shape.
    EXPECT_NEAR(qGray(one.pixel(200, 200)), qGray(one.pixel(150, 150)), 1);
    EXPECT_NEAR(qGray(one.pixel(200, 200)), 0x66, 3);

    // The same diagonals as separate strokes. The second covers 40 % of what the first left dark:
    // 0.4 + 0.6 × 0.4 = 0.64, and 0.64 × 255 is about 163.
    const QImage two = decoded(renderCapture(
        black, {strokeThrough(CaptureTool::highlighter, Qt::white, 20, {{100, 100}, {300, 300}}),
                strokeThrough(CaptureTool::highlighter, Qt::white, 20, {{300, 100}, {100, 300}})}));
    // 40 % over 40 %: 64 % white.
    EXPECT_NEAR(qGray(two.pixel(200, 200)), 163, 3);
}

TEST(CaptureRender, OnePointIsARoundPenDotOrASquareHighlighterDot) {
    const QByteArray black = solidPng({100, 100}, Qt::black);
    const QImage pen =
        decoded(renderCapture(black, {strokeThrough(CaptureTool::pen, Qt::white, 20, {{50, 50}})}));
    const QImage marker =
        decoded(renderCapture(black, {strokeThrough(CaptureTool::highlighter, Qt::white, 20, {{50, 50}})}));
    // The centre is covered either way; a corner of the 20-pixel square only by the square dot.
    EXPECT_GT(qGray(pen.pixel(50, 50)), 200);
    // The dot's radius is 10 around (50, 50). The middle of pixel (58, 58) is 8.5 away in both
    // directions, about 12 in a straight line: outside the circle, yet inside the square from 40
    // to 60. Pixel (41, 41) is its mirror image.
    EXPECT_EQ(qGray(pen.pixel(58, 58)), 0);
    EXPECT_EQ(qGray(pen.pixel(41, 41)), 0);
    EXPECT_NEAR(qGray(marker.pixel(58, 58)), 0x66, 3);
    EXPECT_NEAR(qGray(marker.pixel(41, 41)), 0x66, 3);
    // Column 62 is past the square's edge at 60, which keeps the dot from being larger than the
    // width of the stroke.
    EXPECT_EQ(qGray(marker.pixel(62, 50)), 0);
}

TEST(CaptureRender, TheOutputHasTheInputsSizeAndNoStrokesGiveTheBytesBack) {
    // Uneven sides and a stroke that begins and ends outside the picture: the drawing has to be
    // clipped, without growing or shifting the picture.
    const QByteArray odd = solidPng({333, 217}, Qt::darkBlue);
    const QByteArray out =
        renderCapture(odd, {strokeThrough(CaptureTool::pen, Qt::red, 4, {{-50, -50}, {400, 300}})});
    EXPECT_EQ(QImage::fromData(out, "PNG").size(), QSize(333, 217));
    EXPECT_EQ(pngSize(out), QSizeF(333, 217));

    // Equal bytes, not just equal pixels: encoding the picture again could change the file while
    // it looks the same.
    EXPECT_EQ(renderCapture(odd, {}), odd);
    // Without strokes nothing is decoded: even bytes that are no picture come back as they are.
    const QByteArray garbage("not a picture at all");
    EXPECT_EQ(renderCapture(garbage, {}), garbage);
    EXPECT_THROW(renderCapture(garbage, {strokeThrough(CaptureTool::pen, Qt::red, 4, {{1, 1}})}),
                 FormatException);
}

TEST(CaptureRender, PngSizeTable) {
    auto header = [](quint32 width, quint32 height, QByteArray type = "IHDR") {
        // The length of 12 is given because the literal holds zero bytes, at which a plain C
        // string would end. It covers the signature and the chunk length. With four bytes of type
        // and two numbers of four bytes the header is 24 bytes long, so the row cut to 23 lacks
        // the last byte of the height.
        QByteArray bytes("\x89PNG\r\n\x1a\n\0\0\0\x0d", 12);
        bytes += type;
        char number[4];
        // PNG stores its numbers with the highest byte first, whatever the byte order of the
        // machine.
        qToBigEndian(width, number);
        bytes += QByteArray(number, 4);
        qToBigEndian(height, number);
        bytes += QByteArray(number, 4);
        return bytes;
    };
    // Each row changes one thing about a valid header. The largest width shows that the numbers
    // are read as unsigned, as a signed reading would give -1. The row with another signature
    // replaces the first six bytes and keeps the length, so the signature alone decides it.
    const struct {
        const char* name;
        QByteArray bytes;
        std::optional<QSizeF> size;
    } cases[] = {
        {"a header", header(2560, 1440), QSizeF(2560, 1440)},
        {"the largest numbers", header(0xFFFFFFFF, 1), QSizeF(4294967295.0, 1)},
        {"the chunk type is not examined", header(7, 9, "abcd"), QSizeF(7, 9)},
        {"one byte short", header(7, 9).left(23), std::nullopt},
        {"no bytes", QByteArray(), std::nullopt},
        {"another signature", QByteArray("GIF89a") + header(7, 9).mid(6), std::nullopt},
        {"zero width", header(0, 9), std::nullopt},
        {"zero height", header(7, 0), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pngSize(c.bytes), c.size) << c.name;
}

TEST(CaptureRender, APictureAboveQtsAllocationLimitIsDecodedAndTheLimitStays) {
    // The limit brought down to 4 MB for the test, so that a small picture stands for several large
    // monitors: 1100 × 1000 in 32 bits is 4.2 MB.
    const int usual = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(4);
    QImage big(1100, 1000, QImage::Format_RGB32);
    big.fill(Qt::darkCyan);
    const QByteArray png = pngOf(big);
    // The control of this test: if Qt decoded the picture under the lowered limit, the success of
    // decodeCapture below would prove nothing.
    EXPECT_TRUE(QImage::fromData(png, "PNG").isNull()) << "Qt's limit no longer refuses this size";
    const QImage decoded = decodeCapture(png);
    EXPECT_EQ(decoded.size(), QSize(1100, 1000));
    // A pixel from the middle shows that the picture was really decoded, and not just an image of
    // the right size returned.
    EXPECT_EQ(decoded.pixelColor(550, 500), QColor(Qt::darkCyan));
    // decodeCapture has to leave the limit as it found it, because other image readers in the
    // process go by the same number.
    EXPECT_EQ(QImageReader::allocationLimit(), 4);
    // The render decodes the same way.
    EXPECT_EQ(pngSize(renderCapture(png, {strokeThrough(CaptureTool::pen, Qt::red, 4, {{1, 1}})})),
              QSizeF(1100, 1000));
    QImageReader::setAllocationLimit(usual);
}

TEST_F(CaptureEditorTest, UndoClearAndTheirButtons) {
    const QByteArray black = solidPng({2560, 1440}, Qt::black);
    openEditor(black);
    EXPECT_FALSE(anyButton("captureUndo")->isEnabled());
    EXPECT_FALSE(pushButton("captureClear")->isEnabled());
    // Ctrl+Z with nothing drawn does nothing.
    QTest::keyClick(editor.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(editor->strokes().isEmpty());

    // The starts differ by one surface pixel, so each stroke can be told apart: in the picture
    // they begin at x 20, 22, 24 and 26.
    for (int i = 0; i < 4; ++i)
        drag({{10.0 + i, 10}, {200, 200}});
    EXPECT_TRUE(anyButton("captureUndo")->isEnabled());
    EXPECT_TRUE(pushButton("captureClear")->isEnabled());
    anyButton("captureUndo")->click();
    EXPECT_EQ(editor->strokes().size(), 3);
    // The stroke drawn last began at x 26 and is gone. The newest one left is the third, from (12,
    // 10) on the surface, which is (24, 20) in the picture.
    EXPECT_EQ(editor->strokes().last().points.first(), QPointF(24, 20));
    // The key held down: each repeat undoes one more.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
    QCoreApplication::sendEvent(editor.get(), &press);
    // The last argument marks the event as an auto-repeat. The first press takes the strokes from
    // three to two, and the repeat from two to one.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier, QString(), true);
    QCoreApplication::sendEvent(editor.get(), &repeat);
    EXPECT_EQ(editor->strokes().size(), 1);
    // Two strokes are there again, so a Clear that removed just the newest would be noticed.
    drag({{10, 10}, {20, 20}});
    pushButton("captureClear")->click();
    EXPECT_TRUE(editor->strokes().isEmpty());
    EXPECT_FALSE(anyButton("captureUndo")->isEnabled());
}

TEST_F(CaptureEditorTest, AClickWithoutMovementLeavesADotAndTheSwatchesAndToolsFollow) {
    openEditor(solidPng({2560, 1440}, Qt::black));
    EXPECT_EQ(editor->tool(), CaptureTool::pen);
    EXPECT_EQ(editor->color(), QColor(0xE5, 0x39, 0x35));
    // A press and a release with no move between them still have to leave a stroke, with its
    // single point doubled to (80, 80).
    drag({{40, 40}});
    ASSERT_EQ(editor->strokes().size(), 1);
    EXPECT_EQ(editor->strokes()[0].points, QList<QPointF>{QPointF(80, 80)});
    EXPECT_EQ(editor->strokes()[0].color, QColor(0xE5, 0x39, 0x35));
    // The colour is chosen before the tool, so the second stroke also shows that changing the tool
    // keeps the colour.
    anyButton("swatch43A047")->click();
    anyButton("captureToolHighlighter")->click();
    EXPECT_TRUE(anyButton("swatch43A047")->isChecked());
    EXPECT_FALSE(anyButton("swatchE53935")->isChecked());
    EXPECT_TRUE(anyButton("captureToolHighlighter")->isChecked());
    EXPECT_FALSE(anyButton("captureToolPen")->isChecked());
    drag({{40, 40}, {41, 41}});
    EXPECT_EQ(editor->strokes()[1].color, QColor(0x43, 0xA0, 0x47));
    EXPECT_EQ(editor->strokes()[1].width, 36);
}

TEST_F(CaptureEditorTest, SendAnswersTheBytesUntouchedWithoutStrokesAndTheDrawingWithThem) {
    const QByteArray black = solidPng({2560, 1440}, Qt::black);
    openEditor(black);
    pushButton("captureSend")->click();
    waitFor([&] { return !editor->isVisible(); });
    EXPECT_EQ(editor->result(), black);

    // A new editor, because the first one has already closed with its result.
    openEditor(black);
    drag({{10, 10}, {100, 10}});
    pushButton("captureSend")->click();
    // While the picture is drawn: Save, Cancel and Send wait, the tools stay usable.
    EXPECT_TRUE(editor->busy());
    EXPECT_FALSE(pushButton("captureSend")->isEnabled());
    EXPECT_FALSE(pushButton("captureCancel")->isEnabled());
    EXPECT_FALSE(pushButton("captureSave")->isEnabled());
    EXPECT_TRUE(anyButton("captureUndo")->isEnabled());
    waitFor([&] { return !editor->isVisible(); });
    ASSERT_TRUE(editor->result());
    EXPECT_NE(*editor->result(), black);
    // The line runs from (20, 20) to (200, 20) in the picture, and (100, 20) is in its middle. The
    // pen's first colour has a red of 0xE5 = 229 over a black of 0.
    EXPECT_GT(qRed(decoded(*editor->result()).pixel(100, 20)), 200);
}

TEST_F(CaptureEditorTest, AFailedRenderSaysSoAndKeepsTheEditorAndItsStrokes) {
    // Created before the editor, so that it is already listening when the render fails.
    test::LogCapture log;
    openEditor(QByteArray("this is no picture"));
    // Without a size from the header, the surface is square and a pixel is as wide as the surface.
    EXPECT_EQ(editor->pictureSize(), QSizeF(1, 1));
    const QWidget* surface = editor->surface();
    EXPECT_EQ(surface->width(), surface->height());
    drag({{10, 10}, {100, 10}});
    pushButton("captureSend")->click();
    // The failure arrives some time after the click, and the message in the snack bar is the sign
    // that it was handled. The state of the editor is checked after that.
    waitFor([&] { return !SnackBarHost::of(editor.get())->currentText().isEmpty(); });
    EXPECT_EQ(SnackBarHost::of(editor.get())->currentText(),
              "The drawing could not be added to the picture.");
    EXPECT_TRUE(log.mentions(QStringLiteral("capture not drawn: FormatException")));
    EXPECT_TRUE(editor->isVisible());
    // An empty result and a visible editor are what sets a failure apart from a sent picture,
    // after which the editor closes.
    EXPECT_FALSE(editor->result());
    EXPECT_EQ(editor->strokes().size(), 1);
    EXPECT_FALSE(editor->busy());
    EXPECT_TRUE(pushButton("captureSend")->isEnabled());
}

TEST(CaptureRender, TheSurfaceRepaintsOnlyWhenItsNumbersChange) {
    QList<CaptureStroke> strokes{strokeThrough(CaptureTool::pen, Qt::red, 4, {{1, 1}, {2, 2}})};
    // This painter is kept while the list changes below. It has to hold its own copy of the
    // numbers: if it looked into the list, it would see the added point as well and find nothing
    // new to paint.
    const StrokesPainter before = StrokesPainter::of(strokes, 0.5);
    EXPECT_FALSE(StrokesPainter::of(strokes, 0.5).shouldRepaint(before));
    EXPECT_TRUE(StrokesPainter::of(strokes, 0.25).shouldRepaint(before));
    strokes.first().points.append({3, 3});
    EXPECT_TRUE(StrokesPainter::of(strokes, 0.5).shouldRepaint(before));
    // Two strokes of one point each instead of one of two: the same points, another count of strokes.
    QList<CaptureStroke> split{strokeThrough(CaptureTool::pen, Qt::red, 4, {{1, 1}}),
                               strokeThrough(CaptureTool::pen, Qt::red, 4, {{2, 2}})};
    // Laid end to end, the points, tool, colour and width of both lists are the same, so comparing
    // the points alone would miss the difference.
    QList<CaptureStroke> joined{strokeThrough(CaptureTool::pen, Qt::red, 4, {{1, 1}, {2, 2}})};
    EXPECT_TRUE(StrokesPainter::of(split, 1).shouldRepaint(StrokesPainter::of(joined, 1)));
}

TEST_F(CaptureEditorTest, SaveWritesTheDrawingAndKeepsTheEditorOpenWithItsStrokes) {
    // Copies the shared dialog functions before the test replaces one, and puts them back when the
    // test ends, also after an ASSERT that returns early. The replacement refers to local
    // variables of this test and must not be left behind.
    struct Restore {
        DesktopFiles saved = desktopFiles();
        ~Restore() { desktopFiles() = saved; }
    } restore;
    QTemporaryDir dir;
    std::optional<QString> answer;
    QStringList suggested;
    // Stands in for the file dialog: it notes the suggested name and answers with whatever answer
    // holds at that moment. It starts empty, which is a cancelled dialog, and the path assigned
    // later is seen through the reference.
    desktopFiles().saveDialog = [&](SaveDialogOptions o) -> QCoro::Task<std::optional<QString>> {
        suggested << o.suggestedName;
        co_return std::optional<QString>(answer);
    };
    const QByteArray black = solidPng({2560, 1440}, Qt::black);
    openEditor(black);
    drag({{10, 10}, {100, 10}});

    // A cancelled dialog shows nothing.
    pushButton("captureSave")->click();
    // The name is noted while the dialog is being asked, before Save has finished. Waiting for
    // busy to end as well makes sure that a message, if one were shown, would have had its time.
    waitFor([&] { return !suggested.isEmpty() && !editor->busy(); });
    settle(20);
    EXPECT_EQ(suggested, QStringList{"screenshot-20260305-090703.png"});
    EXPECT_TRUE(SnackBarHost::of(editor.get())->currentText().isEmpty());

    answer = dir.filePath("mine.png");
    pushButton("captureSave")->click();
    waitFor([&] { return !SnackBarHost::of(editor.get())->currentText().isEmpty(); });
    // The message gives the capture's own name, although the file was written as mine.png.
    EXPECT_EQ(SnackBarHost::of(editor.get())->currentText(), "screenshot-20260305-090703.png saved");
    QFile file(*answer);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QImage written = decoded(file.readAll());
    EXPECT_EQ(written.size(), QSize(2560, 1440));
    EXPECT_GT(qRed(written.pixel(100, 20)), 200);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->strokes().size(), 1);
    // Saving is not an answer: the result stays empty, and the drawing can still be sent or
    // changed.
    EXPECT_FALSE(editor->result());
}

TEST_F(CaptureEditorTest, TheEditorIsFramelessAndItsToolBarMovesIt) {
    openEditor(solidPng({400, 300}, Qt::black));
    EXPECT_TRUE(editor->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(usesOwnTitleBar(editor.get()));
    QWidget* title = editor->findChild<QWidget*>("captureTitle");
    ASSERT_NE(title, nullptr);
    const QPoint before = editor->pos();
    // The drag is aimed at the editor's window, so the middle of the title has to be given in the
    // editor's coordinates.
    const QPoint at = title->mapTo(editor.get(), title->rect().center());
    test::dragOnScreen(editor->windowHandle(), at, {{3, 3}, {25, 15}});
    settle(10);
    // The window follows the last position of the drag. The steps do not add up, which would give
    // (28, 18).
    EXPECT_EQ(editor->pos(), before + QPoint(25, 15));
}

TEST_F(CaptureEditorTest, EverySwatchShowsItsCircleOnTheDialogInBothThemes) {
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        SCOPED_TRACE(brightness == Brightness::dark ? "dark" : "light");
        // The theme is set before the editor is built, so the editor and its palette start out in
        // it.
        applyTheme(buildTheme(brightness, QString()));
        openEditor(solidPng({400, 300}, Qt::black));
        editor->setColor(QColor::fromRgba(kCaptureSwatches[2])); // none of the checked ones below
        // The contrast is measured against the colour the dialog really has in this theme, not
        // against a fixed one.
        const QColor dialog = editor->palette().color(QPalette::Window);
        int seen = 0;
        for (QAbstractButton* swatch : editor->findChildren<QAbstractButton*>()) {
            if (!swatch->objectName().startsWith(QStringLiteral("swatch")) || swatch->isChecked())
                continue;
            ++seen;
            const QImage shot = swatch->grab().toImage();
            // The circle's edge at its left and at its top, against the dialog around it.
            const double left = swatchContrast(shot.pixelColor(3, shot.height() / 2), dialog);
            // Both edges are measured in the middle of their side, three pixels in. The lower of
            // the two contrasts counts, so a circle that fades into the dialog on one side fails.
            const double top = swatchContrast(shot.pixelColor(shot.width() / 2, 3), dialog);
            EXPECT_GE(std::min(left, top), 3.0) << swatch->objectName().toStdString();
        }
        // Without this count the test would pass if no swatch were found. One more swatch is
        // checked and skipped above.
        EXPECT_EQ(seen, 5);
        // The editor goes before the next round changes the theme, so none is open while that
        // happens.
        editor.reset();
    }
}
