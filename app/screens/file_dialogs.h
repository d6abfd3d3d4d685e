#pragma once

// The open-file dialogs of the screens, replaceable as a whole so tests answer them without a window.
// Saving and choosing a folder go through desktopFiles() (file_transfer_io.h).

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>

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

} // namespace velmora
