// Files in a conversation: the send-files dialog with one pasted picture and with three files, and the drop
// hint over a conversation while files are dragged onto it.
#include "../support/picture_bytes.h"
#include "gallery.h"
#include "l10n.h"
#include "screens/chat_screen.h"
#include "screens/chat_screen_files.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QImage>
#include <QLinearGradient>
#include <QMimeData>
#include <QPainter>
#include <QTimer>

namespace {

using velmora::OutgoingFile;
using velmora::SendFilesDialog;
using velmora::gallery::Registration;
using velmora::gallery::ViewContext;

// The dialog as it opens over a conversation: embedded in the conversation's colour, at its own size.
QWidget* overConversation(ViewContext& ctx, QList<OutgoingFile> files) {
    // Taken by value into the paint function below, which runs long after this function has
    // returned.
    const QColor background = velmora::ChatColors::forBrightness(ctx.brightness()).background;
    auto* backdrop = new velmora::gallery::PaintedView(
        [background](QPainter& p, const QRect& r) { p.fillRect(r, background); }, ctx.host());
    // The backdrop is the dialog's parent, so it owns the dialog, and returning the backdrop hands
    // over both.
    auto* dialog = new SendFilesDialog(std::move(files), backdrop);
    // Read while the dialog is still a window with the size it chose for itself, then put back
    // with the geometry below.
    const QSize size = dialog->size();
    dialog->setWindowFlags(Qt::Widget);
    // As a child widget the dialog would let the backdrop show through, so it has to fill its own
    // background.
    dialog->setAutoFillBackground(true);
    dialog->setGeometry(QRect(QPoint(40, 40), size));
    // Changing the window flags hides a widget, so it must be shown again explicitly.
    dialog->show();
    return backdrop;
}

// A photo-like picture: a sky over a hill.
QByteArray landscapePng() {
    QImage picture(1200, 800, QImage::Format_RGB32);
    QPainter p(&picture);
    QLinearGradient sky(0, 0, 0, 800);
    sky.setColorAt(0, QColor(0x4f, 0x8f, 0xd8));
    sky.setColorAt(1, QColor(0xcf, 0xe4, 0xf5));
    p.fillRect(picture.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xf3, 0xc6, 0x4b));
    p.drawEllipse(QPointF(900, 220), 90, 90);
    p.setBrush(QColor(0x3f, 0x8a, 0x4e));
    // The centre lies below the picture, so only the top of the ellipse is seen: it starts at 1150
    // - 520 = 630 and fills the lowest 170 rows as a gentle hill.
    p.drawEllipse(QPointF(500, 1150), 900, 520);
    // Painting has to be finished before the picture is encoded.
    p.end();
    return velmora::test::pngBytes(picture);
}

const Registration onePicture{
    "chat/files-dialog-picture", {500, 600}, [](ViewContext& ctx) -> QWidget* {
        const QByteArray png = landscapePng();
        // The date is fixed, so the name made from it is the same on each run. The bytes travel
        // with the entry, and the size is taken from them.
        return overConversation(
            ctx, {OutgoingFile{velmora::pastedImageName(QDateTime(QDate(2026, 12, 15), QTime(9, 5, 2))),
                               png.size(),
                               {},
                               png}});
    }};

const Registration threeFiles{
    "chat/files-dialog-three", {500, 420}, [](ViewContext& ctx) -> QWidget* {
        const bool ko = ctx.language() == u"ko";
        // The entries cover a short name, a name too long for one line at this width, and a file
        // whose size is not known. None of them carries bytes, unlike the pasted picture.
        return overConversation(
            ctx,
            {
                OutgoingFile{ko ? QStringLiteral("2026년 4분기 배포 계획.pdf")
                                : QStringLiteral("Q4 release plan.pdf"),
                             2'411'724,
                             {},
                             std::nullopt},
                OutgoingFile{ko ? QStringLiteral("설치 프로그램 점검 목록 - 최종본 (검토 완료, 서명 전).xlsx")
                                : QStringLiteral(
                                      "Installer checklist - final version (reviewed, before sign-off).xlsx"),
                             48'213,
                             {},
                             std::nullopt},
                OutgoingFile{QStringLiteral("build-0.3.62.log"), std::nullopt, {}, std::nullopt},
            });
    }};

// A conversation with files dragged over it.
const Registration dropHint{
    "chat/files-drop-hint", {760, 560}, [](ViewContext& ctx) -> QWidget* {
        // Opening fails without a server; the veil covers the conversation anyway.
        ctx.signIn();
        // With no server to fill the list, the conversation is added by hand, before the screen
        // that looks it up by its id is built.
        velmora::ConversationSummary room;
        room.id = QStringLiteral("r1");
        room.kind = QStringLiteral("group");
        room.title = ctx.language() == u"ko" ? QStringLiteral("개발팀") : QStringLiteral("Engineering");
        ctx.state().conversations.append(room);
        auto* screen = new velmora::ChatScreen(
            ctx.state(), QStringLiteral("r1"), [] {}, ctx.host());
        QTimer::singleShot(400, screen, [screen] {
            // Both the data and the event can live on the stack, because sendEvent returns only
            // after the screen has handled them. A posted event would outlive them.
            QMimeData mime;
            mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/report.pdf"))});
            QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            // No leave or drop event follows, so the hint stays up until the picture is taken.
            QCoreApplication::sendEvent(screen, &enter);
        });
        ctx.settleMs = 900;
        return screen;
    }};

} // namespace
