#pragma once

// The views of sending and saving files in a conversation: the confirmation before files are sent, the
// layer shown while files are dragged over the conversation, the notice after a file was saved, and the
// name a pasted picture gets.

#include "models.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QString>
#include <QWidget>

#include <chrono>

namespace velmora {

// Asks before files are sent: the count in the title, a preview of a single pasted picture, one row per
// file (icon, name, size when known), the count again at the foot, OK (focused, so Enter confirms) and
// Cancel. Only OK answers yes; the close button, Cancel, Escape and closing the window answer no.
class SendFilesDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 420;
    static constexpr int kMaxHeight = 520;
    static constexpr int kPreviewHeight = 260;

    explicit SendFilesDialog(QList<OutgoingFile> files, QWidget* parent = nullptr);
    const QList<OutgoingFile>& files() const { return files_; }

    // Shows the dialog over `parent` and answers whether the files are to be sent.
    static QCoro::Task<bool> ask(QWidget* parent, QList<OutgoingFile> files);

private:
    QList<OutgoingFile> files_;
};

// The layer over the conversation while files are dragged over it: a veil with the hint to drop them. It
// follows its parent's size and lets every event through.
class FileDropHint : public QWidget {
    Q_OBJECT
public:
    explicit FileDropHint(QWidget* parent);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The name of a picture pasted at a local time, e.g. "Image_20261215_090502.png" in English.
QString pastedImageName(const QDateTime& localTime);

} // namespace velmora
