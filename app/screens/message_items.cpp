/*
 * Decodes message pictures for the list, opens web links, and shows a picture large. The window
 * opener is held once for the whole process, and showPicture reads it at each call, so it must be
 * set before the first picture is shown. Without one, or when it answers false, the dialog takes
 * over.
 */
#include "message_items.h"

#include "app_error.h"
#include "app_state.h"
#include "l10n.h"
#include "screens/picture_viewer.h"
#include "screens/snack_bar_host.h"

#include <QBuffer>
#include <QImageReader>
#include <QPointer>
#include <QUrl>

namespace velmora {

namespace {

PictureWindowOpener& pictureWindowOpener() {
    static PictureWindowOpener opener;
    return opener;
}

} // namespace

void setPictureWindowOpener(PictureWindowOpener opener) {
    pictureWindowOpener() = std::move(opener);
}

QImage decodeChatPicture(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // Pictures come from other people: their size is checked before anything is decoded.
    const QSize size = reader.size();
    // The qint64 cast keeps the product from overflowing int: 50000 x 50000 is 2.5 billion. A
    // header that gives no size is refused too.
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() > kMaxPicturePixels)
        return {};
    // The reader scales before it rotates, so the box is fitted to the turned shape and turned
    // back: 4000 x 3000 stored sideways gives 460 x 345 here and 345 x 460 once read.
    QSize target = size;
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        target.transpose();
    target.scale(kPictureDecodeBox, kPictureDecodeBox, Qt::KeepAspectRatio);
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        target.transpose();
    // A 10000 x 10 strip scales to 460 x 0; this makes it 460 x 1.
    reader.setScaledSize(target.expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void openMessageLink(QWidget* context, const AppState& state, const QString& target) {
    const QUrl url(target, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == u"http" || scheme == u"https")) {
        try {
            if (state.launchUrl(url))
                return;
        } catch (...) {
            // A throwing launcher ends like one that returned false, in the snack bar below.
            qDebug().noquote() << QStringLiteral("link not opened: ") +
                                      exceptionTypeName(std::current_exception());
        }
    }
    SnackBarHost::show(context, L10n::current().chatLinkOpenFailed());
}

QCoro::Task<> showPicture(QWidget* context, AppState& state, FileInfo file, QByteArray bytes,
                          std::function<void()> onForward) {
    // The widget may be destroyed during the wait below; the pointer then turns null and no dialog
    // opens.
    QPointer<QWidget> self(context);
    const PictureWindowOpener open = pictureWindowOpener();
    bool shown = false;
    if (open) {
        // Started in a statement of its own: GCC 12 destroys argument temporaries inside co_await twice.
        QCoro::Task<bool> opening = open(file, bytes, onForward);
        shown = co_await std::move(opening);
    }
    if (!shown && self) {
        // The opener was given copies, so the originals are still whole here and can be moved.
        QCoro::Task<> showing =
            showPictureDialog(self, state, std::move(file), std::move(bytes), std::move(onForward));
        co_await std::move(showing);
    }
}

} // namespace velmora
