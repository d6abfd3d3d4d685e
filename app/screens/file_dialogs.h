#pragma once

// The open-file dialogs of the screens, replaceable as a whole so tests answer them without a window.
// Saving and choosing a folder go through desktopFiles() (file_transfer_io.h).

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace velmora {

struct OpenDialogOptions {
    QWidget* parent = nullptr;
    QString title;           // empty: the platform's own
    QStringList nameFilters; // e.g. "Images (*.png *.jpg)"; empty: every file
    bool imagesOnly = false; // pictures only (png, jpg, jpeg, gif, webp, bmp)
    bool multiple = false;
};

struct FileDialogs {
    // The chosen paths; empty when cancelled. Never runs a nested event loop.
    std::function<QCoro::Task<QStringList>(OpenDialogOptions)> openFiles;

    static FileDialogs platform();
};

// The process's file dialogs.
FileDialogs& fileDialogs();

// One picture chosen in the images-only dialog: its path, or none when cancelled.
QCoro::Task<std::optional<QString>> choosePicture(QWidget* parent);
// A chosen file's whole content; AppException with the system's reason when it cannot be read.
QByteArray readChosenFile(const QString& path);

} // namespace velmora
