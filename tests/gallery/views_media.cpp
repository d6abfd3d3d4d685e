// The media screen's tabs with content and empty, the picture viewer in its window and as a page, the
// picture dialog, a conversation on each drawn wallpaper, and the wallpapers' small previews.
#include "fake_files.h"
#include "fake_server.h"
#include "gallery.h"
#include "gallery_server.h"
#include "screens/chat_screen.h"
#include "screens/media_screen.h"
#include "screens/picture_viewer.h"
#include "wallpapers.h"

#include <QBuffer>
#include <QDateTime>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QTabBar>

namespace {

using velmora::gallery::Registration;
using velmora::gallery::ViewContext;
namespace fake = velmora::fake;

// Prepares sample content and shows it in the application's real screens. The conversation views
// copy the sample data, replace the messages of r1, move the data into a fake server that signs
// the user in, and then open a screen on the context's state. Data must therefore be complete
// before the server starts, and the server becomes a child of the screen so that both end
// together. The picture viewers need no server: they get the bytes of a drawn landscape directly.
// The wallpaper previews are plain widgets laid out in a sheet.
QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A small landscape in the given colours: sky, a sun and a field.
QByteArray photo(QSize size, QRgb top, QRgb bottom, QRgb field) {
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    // Both ends share x = 0, so the colour changes from top to bottom only.
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor::fromRgb(top));
    sky.setColorAt(1, QColor::fromRgb(bottom));
    p.fillRect(image.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFFFDE68A));
    // Positions are fractions of the size, so each shape of picture keeps the same scene. At 1200
    // by 800 the sun has its centre at (840, 240) and a radius of 96.
    p.drawEllipse(QPointF(size.width() * 0.7, size.height() * 0.3), size.height() * 0.12,
                  size.height() * 0.12);
    p.setBrush(QColor::fromRgb(field));
    // The field starts at 72 percent of the height and takes the other 28, so it reaches the lower
    // edge: 576 to 800 in a picture 800 high.
    p.drawRect(QRectF(0, size.height() * 0.72, size.width(), size.height() * 0.28));
    // The painter must let go of the image before png() reads it.
    p.end();
    return png(image);
}

QByteArray samplePhoto() {
    // Larger than the 800 by 600 viewer views in both directions, so the whole picture fits there
    // only when scaled down.
    return photo({1200, 800}, 0xFF2563EB, 0xFFF9A8D4, 0xFF14532D);
}

// r1 with pictures, files and links over two days, as Kim Minji (u2) sees it; `empty` leaves it bare.
fake::FakeServer* serveMedia(ViewContext& ctx, bool empty) {
    // A copy for this run, so the changes below do not reach other views.
    auto data = velmora::gallery::sampleFor(ctx);
    const bool ko = ctx.language() == u"ko";
    // A reference into data: it must not be used once data has been moved into the server.
    QList<QJsonObject>& stored = data.messages[QStringLiteral("r1")];
    stored.clear();
    // Taken once, so the ages of all messages count back from the same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto add = [&](const char* sender, int hoursAgo, const QString& kind, const QString& body,
                         const QJsonObject& file = {}) {
        // Numbering starts at 1 in the cleared list and follows the order of the calls, while
        // created_at comes from hoursAgo alone.
        const qint64 seq = stored.size() + 1;
        // The sender must be a user of the sample data, because the display name is read from that
        // entry.
        QJsonObject m{{"conversation_id", "r1"},
                      {"seq", seq},
                      {"id", QStringLiteral("m%1").arg(seq)},
                      {"kind", kind},
                      {"body", body},
                      {"sender_id", QString::fromUtf8(sender)},
                      {"sender_name", data.user(QString::fromUtf8(sender))->value("display_name")},
                      {"created_at", now.addSecs(-3600LL * hoursAgo).toString(Qt::ISODate)}};
        // Text messages carry no "file" key at all, rather than an empty object.
        if (!file.isEmpty())
            m.insert("file", file);
        stored.append(m);
    };
    // storeFile puts the bytes into data and returns the description that the message carries as
    // its file, so message and stored file belong together. The body stays empty.
    const auto addFile = [&](const char* sender, int hoursAgo, const QString& name, const QByteArray& bytes) {
        add(sender, hoursAgo, QStringLiteral("file"), QString(),
            fake::storeFile(data, QStringLiteral("r1"), QString::fromUtf8(sender), name, bytes));
    };
    // The ages form two groups, 26 to 32 hours and 1 to 3 hours. The gap of 23 hours between them
    // keeps the older items apart from the recent ones.
    if (!empty) {
        // Each row is in the order photo() takes: top of the sky, bottom of the sky, field. The
        // first three rows serve the older pictures and the last two the recent ones.
        const QRgb colours[][3] = {{0xFF2563EB, 0xFFF9A8D4, 0xFF14532D},
                                   {0xFF0EA5E9, 0xFFE0F2FE, 0xFF65A30D},
                                   {0xFF7C3AED, 0xFFFBCFE8, 0xFF1E3A8A},
                                   {0xFFF97316, 0xFFFEF3C7, 0xFF78350F},
                                   {0xFF0F766E, 0xFFCCFBF1, 0xFF064E3B}};
        // Gives IMG_2040 to IMG_2042, with heights of 420, 480 and 540 at a width of 640, so the
        // tab gets pictures of different proportions.
        for (int i = 0; i < 3; ++i)
            addFile("u4", 30 + i, QStringLiteral("IMG_20%1.png").arg(40 + i),
                    photo({640, 420 + 60 * i}, colours[i][0], colours[i][1], colours[i][2]));
        // The content is filler: the name and the length are what count. 184,320 bytes are exactly
        // 180 KiB.
        addFile("u1", 28, ko ? QStringLiteral("분기 보고서.pdf") : QStringLiteral("Quarterly report.pdf"),
                QByteArray(184'320, 'p'));
        // A long name without a space, so it cannot be wrapped between words.
        addFile("u4", 27, QStringLiteral("release-notes-0.3.62-final-reviewed.docx"),
                QByteArray(52'000, 'd'));
        add("u1", 26, QStringLiteral("text"),
            ko ? QStringLiteral("설치 안내는 https://docs.example.com/install 에 있어요.")
               : QStringLiteral("Install notes are at https://docs.example.com/install"));
        addFile("u2", 3, QStringLiteral("whiteboard.png"),
                photo({500, 500}, 0xFFF8FAFC, 0xFFE2E8F0, 0xFF94A3B8));
        addFile("u4", 2, QStringLiteral("demo-recording.mp4"), QByteArray(2000, 'v'));
        addFile("u1", 2, QStringLiteral("logo.svg"), "<svg/>");
        // Continues the numbering with IMG_2043 and IMG_2044, this time upright, 420 by 640.
        for (int i = 3; i < 5; ++i)
            addFile("u4", 1, QStringLiteral("IMG_20%1.png").arg(40 + i),
                    photo({420, 640}, colours[i][0], colours[i][1], colours[i][2]));
        addFile("u2", 1, ko ? QStringLiteral("회의록.xlsx") : QStringLiteral("Meeting minutes.xlsx"),
                QByteArray(9'800, 'x'));
        // Two links in one message. The second has no scheme and ends in a bracket that belongs to
        // the address, which tests where link detection stops.
        add("u4", 1, QStringLiteral("text"),
            ko ? QStringLiteral("데모: https://demo.example.com 와 www.example.com/docs/release_(draft) 참고")
               : QStringLiteral("Demo: https://demo.example.com and www.example.com/docs/release_(draft)"));
    }
    // The data is handed over here, so later changes to the sample must go above this line.
    auto* server = velmora::gallery::startSignedIn(ctx, std::move(data));
    ctx.settleMs = 1200;
    return server;
}

// Opens the media screen on r1 with one tab in front: 0 for pictures, 1 for files, 2 for links.
// The server has to be running first, since the screen is built on the signed-in state.
QWidget* mediaTab(ViewContext& ctx, int tab, bool empty) {
    auto* server = serveMedia(ctx, empty);
    auto* screen = new velmora::MediaScreen(ctx.state(), QStringLiteral("r1"), ctx.host());
    // The server now lives exactly as long as the screen that asks it for content, and is deleted
    // with it.
    server->setParent(screen);
    screen->tabBar()->setCurrentIndex(tab);
    return screen;
}

// The filled and the empty view of a tab differ in the last argument alone.
const Registration pictures{
    "media/pictures", {520, 720}, [](ViewContext& ctx) { return mediaTab(ctx, 0, false); }};
// Here r1 still exists but has no messages, so the screen shows an empty conversation and not a
// missing one.
const Registration picturesEmpty{
    "media/pictures-empty", {520, 720}, [](ViewContext& ctx) { return mediaTab(ctx, 0, true); }};
const Registration files{"media/files", {520, 720}, [](ViewContext& ctx) { return mediaTab(ctx, 1, false); }};
const Registration filesEmpty{
    "media/files-empty", {520, 720}, [](ViewContext& ctx) { return mediaTab(ctx, 1, true); }};
const Registration links{"media/links", {520, 720}, [](ViewContext& ctx) { return mediaTab(ctx, 2, false); }};
const Registration linksEmpty{
    "media/links-empty", {520, 720}, [](ViewContext& ctx) { return mediaTab(ctx, 2, true); }};

// Describes the file only; the picture's bytes are passed separately, from samplePhoto().
const velmora::FileInfo kPhoto{QStringLiteral("p1"), QStringLiteral("sunset.png"),
                               QStringLiteral("image/png"), 0};

// The viewer as the picture window shows it: no back button, forward offered.
const Registration viewerWindow{"media/picture-viewer", {800, 600}, [](ViewContext& ctx) -> QWidget* {
                                    return new velmora::PictureViewer(
                                        kPhoto, samplePhoto(), [] {}, true, [] {}, ctx.host());
                                }};

// The viewer as a page, zoomed in: back at the top left.
const Registration viewerPage{"media/picture-viewer-page", {800, 600}, [](ViewContext& ctx) -> QWidget* {
                                  // Differs from the window view in two arguments: the first
                                  // callback is empty and the flag after it is false.
                                  auto* viewer = new velmora::PictureViewer(
                                      kPhoto, samplePhoto(), {}, false, [] {}, ctx.host());
                                  // The size is set before the zoom, because the zoom is applied
                                  // at once, while the viewer has not yet been laid out by the
                                  // gallery.
                                  viewer->resize(ctx.size());
                                  viewer->zoomView()->zoomTo(2.5, QPointF(560, 220));
                                  return viewer;
                              }};

const Registration dialog{"media/picture-dialog", {640, 520}, [](ViewContext& ctx) -> QWidget* {
                              QDialog* d = velmora::makePictureDialog(nullptr, ctx.state(), kPhoto,
                                                                      samplePhoto(), [] {});
                              // Replaces the dialog's window flags with those of a plain widget,
                              // so that it can be placed inside another widget instead of opening
                              // as a window.
                              d->setWindowFlags(Qt::Widget);
                              return d;
                          }};

// A conversation on a drawn wallpaper.
QWidget* onWallpaper(ViewContext& ctx, const char* wallpaper) {
    // Prepared like serveMedia(): a copy of the sample, with the messages of r1 replaced.
    auto data = velmora::gallery::sampleFor(ctx);
    const bool ko = ctx.language() == u"ko";
    QList<QJsonObject>& stored = data.messages[QStringLiteral("r1")];
    stored.clear();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Sender, English text, Korean text. A language other than Korean gets the English one.
    const std::tuple<const char*, const char*, const char*> talk[] = {
        {"u1", "The numbers for the second quarter are in.", "2분기 실적이 나왔습니다."},
        {"u4", "Sales look good. Development is a bit over plan.",
         "영업은 좋네요. 개발은 계획보다 조금 많아요."},
        {"u2", "I'll put the sheet on the board.", "시트는 게시판에 올릴게요."},
        {"u1", "Thanks!", "감사합니다!"}};
    // Each message is a minute later than the one before: created_at is -600 + 60 * seq seconds
    // from now, so the first is nine minutes old and the fourth six.
    for (const auto& [sender, en, kor] : talk) {
        const qint64 seq = stored.size() + 1;
        stored.append(
            QJsonObject{{"conversation_id", "r1"},
                        {"seq", seq},
                        {"id", QStringLiteral("m%1").arg(seq)},
                        {"kind", "text"},
                        {"body", QString::fromUtf8(ko ? kor : en)},
                        {"sender_id", QString::fromUtf8(sender)},
                        {"sender_name", data.user(QString::fromUtf8(sender))->value("display_name")},
                        {"created_at", now.addSecs(-600 + 60 * seq).toString(Qt::ISODate)}});
    }
    // Points into data, so both inserts have to happen before the move below.
    QJsonObject* c = data.conversation(QStringLiteral("r1"));
    // The read mark equals the last seq, 4, so u2 has nothing unread here. insert() replaces the
    // whole "read" object, including marks of other users.
    c->insert("read", QJsonObject{{"u2", qint64(stored.size())}});
    // The wallpaper is stored under the user's id, so it is u2's own setting. Earlier settings of
    // the conversation are replaced as a whole.
    c->insert("settings", QJsonObject{{"u2", QJsonObject{{"wallpaper", QString::fromUtf8(wallpaper)}}}});
    auto* server = velmora::gallery::startSignedIn(ctx, std::move(data));
    ctx.settleMs = 900;
    auto* screen = new velmora::ChatScreen(
        ctx.state(), QStringLiteral("r1"), [] {}, ctx.host());
    // Ties the server to the screen, as in mediaTab().
    server->setParent(screen);
    return screen;
}

// The three conversation views share their messages and size and differ in the wallpaper id, which
// also appears in the list of previews below.
const Registration hills{
    "chat/wallpaper-hills", {760, 640}, [](ViewContext& ctx) { return onWallpaper(ctx, "hills"); }};
const Registration city{
    "chat/wallpaper-city", {760, 640}, [](ViewContext& ctx) { return onWallpaper(ctx, "city"); }};
const Registration excel{
    "chat/wallpaper-excel", {760, 640}, [](ViewContext& ctx) { return onWallpaper(ctx, "excel"); }};

// Every wallpaper id as the settings' list previews it (22 × 16), and eight times as large beside it.
const Registration previews{"media/wallpaper-previews", {520, 840}, [](ViewContext& ctx) -> QWidget* {
                                const bool dark = ctx.brightness() == velmora::Brightness::dark;
                                // The colours are light tones and count in light mode only.
                                const QList<std::pair<QString, QRgb>> ids{{"", 0},
                                                                          {"white", 0xFFFFFFFF},
                                                                          {"sky", 0xFFDCEBFA},
                                                                          {"mint", 0xFFDDF3EA},
                                                                          {"peach", 0xFFFCE8DC},
                                                                          {"lavender", 0xFFE8E4F8},
                                                                          {"hills", 0xFFEAF3F9},
                                                                          {"city", 0xFFEFE8F2},
                                                                          {"excel", 0xFFFFFFFF}};
                                QList<std::pair<QString, QWidget*>> cells;
                                for (const auto& [id, rgb] : ids) {
                                    // In dark mode, or for an empty id, the chat background of the
                                    // theme takes the place of the listed colour. The test for an
                                    // empty id matters because fromRgba keeps the alpha, so a
                                    // listed value of 0 would be fully transparent.
                                    const QColor colour =
                                        dark || id.isEmpty()
                                            ? velmora::ChatColors::forBrightness(ctx.brightness()).background
                                            : QColor::fromRgba(rgb);
                                    auto* pair = new QWidget(ctx.host());
                                    auto* row = new QHBoxLayout(pair);
                                    row->setContentsMargins(0, 0, 0, 0);
                                    // Both previews get the same id and colour, so they differ in
                                    // size alone. They have no parent yet; the row makes them
                                    // children of pair.
                                    auto* small = new velmora::ChatWallpaper(id, colour);
                                    small->setFixedSize(22, 16);
                                    auto* large = new velmora::ChatWallpaper(id, colour);
                                    large->setFixedSize(176, 128);
                                    // Without the alignment the small preview would be centred
                                    // against the 128 px height of the large one.
                                    row->addWidget(small, 0, Qt::AlignTop);
                                    row->addWidget(large);
                                    // An empty id would leave the cell without a caption, so it
                                    // gets a label of its own.
                                    cells.append({id.isEmpty() ? QStringLiteral("(default)") : id, pair});
                                }
                                return velmora::gallery::sheet(cells, 2);
                            }};

} // namespace
