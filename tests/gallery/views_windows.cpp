// The windows that run as processes of their own: a conversation window's frame, a media window's frame and
// a picture window.
#include "chat_window.h"
#include "gallery.h"
#include "models.h"
#include "picture_window.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>

namespace {

using velmora::gallery::Registration;
using velmora::gallery::ViewContext;

// The window applies the state's own theme mode: make it the run's.
void followRun(ViewContext& ctx) {
    ctx.state().themeMode =
        ctx.brightness() == velmora::Brightness::dark ? velmora::ThemeMode::dark : velmora::ThemeMode::light;
    // With this cleared the window shows a settled state, signed in or signed out, and not one
    // still being restored.
    ctx.state().restoring = false;
    ctx.state().isPrimary = false; // as in every window process but the main one
}

// Shared by the conversation and media views, which differ only in the flag handed to the window.
QWidget* chatWindow(ViewContext& ctx, bool mediaWindow) {
    followRun(ctx);
    ctx.signIn();
    velmora::ConversationSummary room;
    room.id = QStringLiteral("r1");
    room.title = QStringLiteral("Design team");
    // Replaces the whole list with one conversation. Its id has to equal the one passed to the
    // window below, or the window would find no title for it.
    ctx.state().conversations = {room};
    return new velmora::ChatWindowApp(ctx.state(), QStringLiteral("r1"), mediaWindow, ctx.host());
}

const Registration chat{"windows/chat", {520, 720}, [](ViewContext& ctx) { return chatWindow(ctx, false); }};
const Registration mediaWindow{
    "windows/media", {520, 720}, [](ViewContext& ctx) { return chatWindow(ctx, true); }};

// The main window is signed out: the child says where to sign in.
const Registration chatSignedOut{"windows/chat-signed-out", {520, 720}, [](ViewContext& ctx) -> QWidget* {
                                     // followRun() without signIn() is what makes this the
                                     // signed-out case; no conversation is supplied either.
                                     followRun(ctx);
                                     return new velmora::ChatWindowApp(ctx.state(), QStringLiteral("r1"),
                                                                       false, ctx.host());
                                 }};

// Draws the test picture in code and returns it as PNG bytes, so the view needs no image file
// beside it.
QByteArray windowPicture() {
    QImage image(1200, 800, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 800);
    sky.setColorAt(0, QColor(0xFF2563EB));
    sky.setColorAt(1, QColor(0xFFF9A8D4));
    // A new QImage holds undefined pixels, so this fill must cover the full rectangle before the
    // shapes go on top.
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(0xFFFDE68A));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(840, 300), 120, 120);
    painter.setBrush(QColor(0xFF14532D));
    painter.drawRect(0, 620, 1200, 180);
    // Painting is finished explicitly before the image is encoded below.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QWidget* pictureWindow(ViewContext& ctx, bool readable) {
    followRun(ctx);
    // Static, so the directory and the file in it outlast this call, as the window works from a
    // path. QTemporaryDir removes its directory when it is destroyed at exit.
    static QTemporaryDir folder;
    velmora::ShownPicture picture;
    picture.file =
        velmora::FileInfo{QStringLiteral("p1"), QStringLiteral("sunset.png"), QStringLiteral("image/png"), 0};
    // The unreadable case names a file that is not created in the folder, and the PNG is drawn and
    // stored only in the readable case.
    picture.path = readable ? velmora::storePictureFile(folder.path(), picture.file.id, windowPicture())
                            : folder.filePath(QStringLiteral("missing"));
    picture.size = QSizeF(ctx.size());
    picture.forward = true;
    // The app takes the holder by reference, so the holder is created first and given to the app
    // as a child afterwards. Children are deleted after the app's own destructor body has run, so
    // the reference stays valid there.
    auto* holder = new velmora::PictureHolder(picture);
    auto* app = new velmora::PictureWindowApp(ctx.state(), *holder, ctx.host());
    holder->setParent(app);
    ctx.settleMs = 300;
    return app;
}

const Registration picture{
    "windows/picture", {800, 600}, [](ViewContext& ctx) { return pictureWindow(ctx, true); }};
const Registration pictureUnreadable{
    "windows/picture-unreadable", {480, 360}, [](ViewContext& ctx) { return pictureWindow(ctx, false); }};

} // namespace
