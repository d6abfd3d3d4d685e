#pragma once

// The full-window picture view: the picture on black with save and, when given, forward.

#include "models_messages.h"

#include <QByteArray>
#include <QImage>
#include <QWidget>

#include <functional>

class QToolButton;

namespace velmora {

class PictureViewer : public QWidget {
    Q_OBJECT
public:
    // `ownWindow`: the picture window's form, without a back button. `save` runs for the save button;
    // `forward`, when given, for the forward button.
    PictureViewer(FileInfo file, QByteArray bytes, std::function<void()> forward, bool ownWindow,
                  std::function<void()> save, QWidget* parent = nullptr);
    QToolButton* saveButton() const { return save_; }
    QToolButton* forwardButton() const { return forward_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshTexts();
    FileInfo file_;
    QImage image_;
    QToolButton* save_ = nullptr;
    QToolButton* forward_ = nullptr;
};

} // namespace velmora
