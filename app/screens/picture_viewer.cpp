#include "picture_viewer.h"

#include "app_icons.h"
#include "l10n.h"
#include "screens/screen_kit.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmora {

namespace {

QToolButton* barButton(const AppIconData& icon, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(iconOf(icon, Qt::white, 20));
    button->setIconSize(QSize(20, 20));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { background: rgba(255,255,255,30); border: none;"
                                         " border-radius: 18px; padding: 8px; }"
                                         "QToolButton:hover { background: rgba(255,255,255,60); }"));
    return button;
}

} // namespace

// The zoom of 1× to 6× comes with the rich content; this form shows the picture fitted to the view.
PictureViewer::PictureViewer(FileInfo file, QByteArray bytes, std::function<void()> forward, bool ownWindow,
                             std::function<void()> save, QWidget* parent)
    : QWidget(parent)
    , file_(std::move(file)) {
    Q_UNUSED(ownWindow); // this form never has a back button
    setObjectName(QStringLiteral("pictureViewer"));
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    image_ = reader.read();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    auto* bar = new QHBoxLayout;
    bar->addStretch();
    if (forward) {
        forward_ = barButton(icons::forward, this);
        connect(forward_, &QToolButton::clicked, this, [forward] { forward(); });
        bar->addWidget(forward_);
    }
    save_ = barButton(icons::download, this);
    connect(save_, &QToolButton::clicked, this, [save] {
        if (save)
            save();
    });
    bar->addWidget(save_);
    layout->addLayout(bar);
    layout->addStretch();
    refreshTexts();
}

void PictureViewer::refreshTexts() {
    const AppLocalizations& texts = L10n::current();
    save_->setToolTip(texts.save());
    save_->setAccessibleName(texts.save());
    if (forward_) {
        forward_->setToolTip(texts.forwardAction());
        forward_->setAccessibleName(texts.forwardAction());
    }
}

void PictureViewer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    update();
}

void PictureViewer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (image_.isNull())
        return;
    const QSizeF fitted = QSizeF(image_.size()).scaled(size(), Qt::KeepAspectRatio);
    // Never larger than the picture itself.
    const QSizeF shown = fitted.width() > image_.width() ? QSizeF(image_.size()) : fitted;
    QRectF target(QPointF(), shown);
    target.moveCenter(QRectF(rect()).center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image_);
}

} // namespace velmora
